// ObjectsInternal::ObjectsList: the name index of one Objects container: a hash set of entries
// keyed by the objects' full paths, plus an insertion history that gives an order (keys 0, -1,
// -2, ... in insertion order; the newest has the lowest key).
// Thread-safety: none of its own; every reader and writer holds the owning container's lock.
// Ownership: the list owns its entries and history links, never the objects they refer to.
#pragma once

#include "framework/reflection/Link.h"
#include "framework/reflection/ObjectLink.h"
#include "system/HashMap.h"
#include "system/HashSet.h"
#include "system/List.h"

class Objects;
class Descriptor;

namespace ObjectsInternal {

// An index fills by thousands of entries at a time (a decoded tree names every object): its
// bucket arrays grow to three entries' worth, so a filling index rebuilds them half as often; the
// shrinking rule keeps its distance, so adding and removing at a boundary rebuild nothing.
struct IndexGrowthTraits {
    static int getThresholdForMore(int n) { return (3 * n) / 2 + 8; }
    static int getBucketCountForMore(int n) { return 3 * n + 16; }
    static int getThresholdForLess(int n) { return 4 * n + 16; }
    static int getBucketCountForLess(int n) { return 2 * n + 16; }
};

// Entries hash by their stored hash; two entries are the same when their objects' names are.
struct ObjectLinkTraits : HashTraits, IndexGrowthTraits {
    using IndexGrowthTraits::getThresholdForMore;
    using IndexGrowthTraits::getBucketCountForMore;
    using IndexGrowthTraits::getThresholdForLess;
    using IndexGrowthTraits::getBucketCountForLess;
    static U32 getHash(ObjectLink const& item) { return item.getHash(); }
    static bool areEqual(ObjectLink const& item, ObjectLink const& other)
    {
        return item.data && other.data && item.getName() == other.getName();
    }
};

typedef HashSet<ObjectLink, ObjectLinkTraits> ObjectLinkSet;

// The insertion history: key -> link (owned), keys 0, -1, -2, ... in insertion order. A history link carries its key and its history, so the key
// of an object is found by walking the object's own ring of links: it follows the object through
// placeholder replacement and replaceWith, and a link whose object died is still removable by key.
class OrderedItems {
public:
    OrderedItems() {}
    OrderedItems(OrderedItems const& other);
    OrderedItems& operator=(OrderedItems const& other);
    ~OrderedItems() { clear(); }

    // Records the object under the next key unless it is already recorded; the next key moves
    // down by one in every case.
    void insert(Object* object);
    // Drops the key whose link targets the object; marks the history for renumbering.
    void removeObject(Object const* object);
    // Drops a key.
    void removeKey(int key);
    Link<Object>* get(int key);
    Link<Object> const* get(int key) const;
    // The key of the object, or 1 when it is not recorded.
    int findKeyOf(Object const* object) const;
    bool contains(Object const* object) const { return findKeyOf(object) <= 0; }
    // The newest key (next + 1), or 1 when empty.
    int first();
    // The next older key present, or 1 at the end.
    int next(int key) const;
    Link<Object>* editLast();
    void removeLast();
    void clear();
    int getCount() const { return mCount; }
    int getNextKey() const { return mNext; }
    // Moves the next key to one below the lowest key still present.
    void renumber();

    class HistoryLink : public Link<Object> {
    public:
        // Joins and leaves the ring only as a whole HistoryLink: a walker of the ring reads the tag.
        HistoryLink() : history(nullptr), key(1) {}
        HistoryLink(HistoryLink const& other) : Link<Object>(), history(other.history), key(other.key)
        {
            joinRingOf(other);
        }
        ~HistoryLink() override { detach(); }
        HistoryLink& operator=(HistoryLink const& other)
        {
            Link<Object>::operator=(other);
            history = other.history;
            key = other.key;
            return *this;
        }
        void const* getTag() const override { return history; }

        OrderedItems const* history;
        int key;
    };

private:
    void copyFrom(OrderedItems const& other);
    // Drops the null slots at the end.
    void trimSlots();

    // Slot i holds the link of key -i (null: no such key); no null slot is last. Keys are dense
    // (0, -1, -2, ... with few gaps), so the history is an array, not a map. Links are held by
    // pointer so that growing the array moves no link: only the ring of the object being
    // inserted or removed is ever touched.
    HistoryLink* const* slotOf(int key) const
    {
        return key <= 0 && -key < mSlots.getCount() ? mSlots.getBegin() - key : nullptr;
    }
    List<HistoryLink*> mSlots;
    int mCount = 0;
    int mNext = 0;
    bool mNeedsRenumber = false;
};

class ObjectsList {
public:
    typedef ObjectsList SelfType;

    ObjectsList() : mOwner(nullptr) {}
    // A copy has the same entries and history and no owner.
    ObjectsList(ObjectsList const& other);
    ObjectsList& operator=(ObjectsList const& other);
    ~ObjectsList() { clear(); }

    void initialize(Objects* owner) { mOwner = owner; }
    Objects* getOwner() const { return mOwner; }

    // The owner's ownership test; true without owner.
    bool isOwned(Name const& name) const;
    // The key text of a name: its object full path.
    String buildKeyName(Name const& name) const;
    // The entry for the name, or getEnd() (also for a name that is not owned).
    ObjectLink const* findItem(Name const& name) const;
    // The position of the entry for the name: -1 when absent, -2 when the name is not owned.
    int findIndex(Name const& name) const;
    // Enters an entry whose name the list does not hold (the caller has looked), and records its
    // object in the history.
    void insertAbsentItem(ObjectLink const& entry);
    // Enters the entry and records its object in the history.
    void insertItem(ObjectLink const& entry);
    // Removes the entry of the name; nothing when absent or not owned.
    void removeItem(Name const& name);
    // Removes the entry at that position (an entry of this list).
    void removeItem(ObjectLink const* entry);
    // Removes the entry of the name only when it refers to the object; true when removed.
    bool removeItemOf(Name const& name, Object const* object);

    ObjectLink const* getBegin() const { return mItems.getBegin(); }
    ObjectLink const* getEnd() const { return mItems.getEnd(); }
    int getCount() const { return mItems.getCount(); }

    Link<Object> const* getOrdered(int key) const { return mOrderedItems.get(key); }
    Link<Object>* editOrdered(int key) { return mOrderedItems.get(key); }
    int firstOrdered() { return mOrderedItems.first(); }
    int nextOrdered(int key) const { return mOrderedItems.next(key); }
    Link<Object>* editOrderedLast() { return mOrderedItems.editLast(); }
    void removeOrderedLast() { mOrderedItems.removeLast(); }
    int getOrderedCount() const { return mOrderedItems.getCount(); }

    // Empties the history and the set; no object is unloaded or deleted.
    void clear();

    Descriptor const* getDescriptor() const { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();

    OrderedItems mOrderedItems;
    ObjectLinkSet mItems;
    Objects* mOwner;

private:
    void copyFrom(ObjectsList const& other);
};

}  // namespace ObjectsInternal
