// Objects: an Object that keeps the name index of the objects below it and serves as their root.
// Object::getRoot climbs the parent chain to the nearest Objects, Object::setName enters a named
// object in its index, and lookups by name end in Objects::getObject.
//
// Thread-safety: every reader and writer of the index holds `lock` (re-entrant); no object hook or
// destructor runs while it is held, so hooks may use the container. Walks of the index go through
// forEachObject, under the lock. Links are not locked: code that changes the tree from several
// threads (parents, names, links to indexed objects, deleting) holds this lock around the whole
// change, as the console commands do; lookups may run on any thread at any time.
// Ownership: the container does not own the objects in its index while it lives; only deleteObject
// and deleteAllObjects delete them. Besides its index it holds, through links of its own, the
// placeholders it retired (replaced by the object that arrived under their name, so nothing else
// reaches them) and the objects handed to it by adoptObject; deleteAllObjects deletes both.
// Destroying the container destroys the index and its retired placeholders, no other object.
#pragma once

#include "framework/reflection/Object.h"
#include "framework/reflection/ObjectsList.h"
#include "system/List.h"
#include "system/Lock.h"

class Objects : public Object {
public:
    typedef Objects SelfType;
    typedef Empty OuterType;

    // Empty; does not index itself.
    Objects();
    // Named; indexes itself, so its own name is found through it.
    explicit Objects(String const& name);
    Objects(Objects const& other);
    Objects& operator=(Objects const& other);
    ~Objects() override;

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();
    Objects* getRoot() const override { return const_cast<Objects*>(this); }
    Object* getObject(Name const& name) const override;
    Object* editObject(Name const& name) override { return getObject(name); }
    // The value named by "object name$field path" (FieldPath.cpp): the object looked up by name,
    // then the path walked from it. A text without '$', or beginning with it, is an object name
    // alone. The null instance when the object is absent or the path does not resolve.
    Instance getInstance(String const& text) const;

    ObjectsInternal::ObjectsList const& getItems() const { return items; }
    ObjectsInternal::ObjectsList& getItems() { return items; }

    // Advances the process-wide automatic-name counter; its new value.
    static unsigned generateID();
    // Whether this container's process owns the name.
    bool getIsOwner(Name const& name) const;

    // Enters the object under its current name. A placeholder of that name is replaced by it.
    // -1 (reported) when another live object already holds the name; nothing changes then.
    Status addObject(Object* object);
    // Under the lock, with one look-up of the new name: refuses (reported, caller named) a name
    // another live object holds, with nothing changed; else the object leaves its old entry, takes
    // the name and is entered as addObject enters it. Its onAddedToRoot is the caller's to run.
    Status renameObject(Object* object, Name const& full, char const* caller);
    // Under the lock, with one look-up of the full name: the object that holds the name (a
    // placeholder too), else the one make() returns (made under the lock, unnamed or holding that
    // name already; null: nothing is made or entered), named and entered as renameObject enters
    // an unnamed object, with `made` set.
    // The made object's onAddedToRoot is the caller's to run.
    template <class Make>
    Object* findOrEnter(Name const& full, Make const& make, bool& made)
    {
        made = false;
        LockScope scope(lock);
        U32 hash;
        int found = items.findIndex(full, hash);
        if (found >= 0) return items.mItems[found].data;
        Object* object = make();
        if (object == nullptr) return nullptr;
        // make() hands over an unnamed object or one that holds the name already.
        if (object->name.isEmpty()) object->name = full;
        // No live object holds the name: the entry is always made (under the hash just computed
        // when the name was looked up).
        enterLocked(object, found, hash);
        made = true;
        return object;
    }
    // renameObject with one difference: a name another live object holds is refused, with
    // nothing changed and no report, even when it is the object's name already (taken set).
    // `expected` (null: none) is the object the caller believes holds the name (ObjectsList::
    // findIndexExpecting); a wrong belief costs the look-up it would have spared.
    Status renameObjectUnlessTaken(Object* object, Name const& full, bool& taken, Object const* expected = nullptr);
    // Under the lock: for a placeholder no entry of this index holds any more (handed over to the
    // object that arrived under its name), the live object that holds the name now; else null.
    Object* getArrivedObjectOf(Object const* placeholder) const;
    // Under the lock, room in the index for that many more entries (a reader that will enter
    // them soon, such as a decode of a list of links, spares the entries' moves as the index
    // grows). Only the room changes; nothing when no memory could be had.
    void reserveEntries(int more);
    // Removes the object's entry (only when it refers to that object); null changes nothing.
    void removeObject(Object* object);
    // Unloads, unregisters and deletes one object; null does nothing.
    void deleteObject(Object* object);
    // Unloads and deletes every indexed object (placeholders included), newest first, then the
    // objects held outside the index; the container itself stays.
    void deleteAllObjects();

    // Takes an object that no index holds (an unnamed object made for a link field) into this
    // container's keeping: deleteAllObjects deletes it. An object deleted elsewhere first just
    // leaves the keeping. Null, a placeholder or an object already held change nothing.
    void adoptObject(Object* object);
    // Whether a container holds the object outside its index (a retired placeholder or an adopted
    // object): that container deletes it, nobody else may.
    static bool isHeldOutsideIndex(Object const* object);

    typedef Delegate<void(Object*)> ObjectVisitor;
    // Calls the visitor, under the lock, for every object of the history, newest first
    // (placeholders included). The visitor must not delete objects of this container.
    void forEachObject(ObjectVisitor const& visitor) const;

    // Under the lock, removes the entry of the name when it refers to that object (an entry of
    // another object under the same name is left alone); true when one was removed.
    bool removeEntryOf(Object const* object, Name const& entryName);

    ObjectsInternal::ObjectsList items;
    mutable Lock lock;

    static bool registrator;

private:
    // A container's link to an object it holds outside its index; the tag finds it in the ring.
    class HeldLink : public Link<Object> {
    public:
        // Joins and leaves the ring only as a whole HeldLink: a walker of the ring reads the tag.
        explicit HeldLink(Object const* object) { attach(object); }
        // Empty, to be joined to a ring later (as a whole HeldLink too).
        HeldLink() {}
        ~HeldLink() override { detach(); }
        void const* getTag() const override;
    };
    enum RenameResult { RENAMED, RENAME_TAKEN, RENAME_NOT_ENTERED };
    // Under the lock: renameObject's change; refuseHeldName refuses a name another live object
    // holds even when it is the object's own already.
    RenameResult renameLocked(Object* object, Name const& full, bool refuseHeldName, Object const* expected = nullptr);
    // Under the lock: enters the object under its name, whose entry position (findIndex) the
    // caller has found, with the hash of the name's key it computed meanwhile. False, with nothing
    // changed, when another live object holds the name.
    bool enterLocked(Object* object, int found, U32 hash);
    // Under the lock: keeps the object unless already held.
    void holdLocked(Object* object);
    // The same for an object whose ring holds no link (the answer of isHeldOutsideIndex is known).
    void holdUnlinkedLocked(Object* object);
    // Under the lock: an empty held link in the keeping, for the caller to join to the object it
    // keeps; null when no memory could be had.
    HeldLink* makeHeldLocked();

    // The held links' cells; declared first, so the links are gone before it is.
    ObjectsInternal::LinkPool<HeldLink> mHeldPool;
    // Held by pointer, so that growing the list moves no link (no other object's ring is touched).
    List<HeldLink*> mHeld;
    int mHeldSweepAt = 16;
};
