// ObjectsInternal::ObjectLink: one entry of a name index, a hashed reference to an Object.
// Every entry that refers to an object is chained in that object's ring of entries, anchored at
// its `mSelfLink` head, so the object can clear all its entries when it is unregistered or dies
// and placeholder replacement can re-point them all at once. The hash (of the object's full
// path) is kept when the object goes away, so a cleared entry can still be removed from its bucket.
// Thread-safety: none of its own; the index that holds the entry guards it with the root's lock.
// Ownership: an entry never owns its object.
#pragma once

#include "system/Name.h"
#include "system/Types.h"

class Object;

namespace ObjectsInternal {

class ObjectLink {
public:
    // All four fields zero.
    ObjectLink() : hashCode(0), previous(nullptr), next(nullptr), data(nullptr) {}
    // Refers to the object (joins its ring, hash of its full path); null gives a zero entry.
    explicit ObjectLink(Object const* object);
    // Refers to the source's object (hash recomputed), or copies the hash when it has none.
    ObjectLink(ObjectLink const& other);
    ObjectLink& operator=(ObjectLink const& other);
    ~ObjectLink() { clear(); }

    // For an entry in no ring: refer to the object; null refers to nothing (hash kept when the
    // entry referred to an object, else 0).
    void set(Object const* object);
    void set(ObjectLink const& other);
    // set for an object whose full path the caller has hashed already (hashOf): the hash is taken.
    void setHashed(Object const* object, U32 hash);
    // Leave the ring (neighbours joined); object null; the hash stays.
    void clear();

    U32 getHash() const { return hashCode; }
    // The object's name, or the empty name.
    Name const& getName() const;
    bool isPlaceHolder() const;
    Object* getObject() const { return data; }
    // Re-points every entry of the placeholder this entry refers to, and this one, at the object.
    void replacePlaceHolder(Object const* object) const;
    // The same, for an object whose full path the caller has hashed already (hashOf): this entry
    // takes that hash.
    void replacePlaceHolderHashed(Object const* object, U32 hash) const;

    // The hash of a key text (an object's full path).
    static U32 hashOf(String const& keyText);

    // --- ring head operations, used by Object for its mSelfLink ---
    // Makes this a ring head: hash 0, no object, a ring of itself.
    void initializeHead();
    // Appends the entry to this head's ring (just before the head).
    void appendToHead(ObjectLink* entry);
    // Clears the object of every member of this head's ring and takes each out of it (their
    // hashes stay); the head is left alone in its ring.
    void clearMembers();
    // Takes the head out of its ring.
    void leaveAsHead();
    bool isHeadAlone() const { return next == this || next == nullptr; }

    U32 hashCode;
    ObjectLink* previous;
    ObjectLink* next;
    Object* data;

private:
    void referTo(Object const* object);
    // replacePlaceHolder's walk; this entry refers to the object under the hash when one is given.
    void replacePlaceHolderWith(Object const* object, U32 const* hash) const;
    void unchain();
};

}  // namespace ObjectsInternal
