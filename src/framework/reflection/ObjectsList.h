// ObjectsInternal::ObjectsList: the name index of one Objects container: a hash set of entries
// keyed by the objects' full paths, plus an insertion history that gives an order (keys 0, -1,
// -2, ... in insertion order; the newest has the lowest key).
// Thread-safety: none of its own; every reader and writer holds the owning container's lock.
// Ownership: the list owns its entries and history links, never the objects they refer to.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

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

// The storage of an index's own links (history links, held links): a link is a ring member, so
// it keeps its address while it lives; cells come from chunks that never move (the first small,
// each next twice as large up to a cap, so n links cost O(log n + n / cap) allocations), the cells
// of destroyed links are reused first, and every chunk is freed when the last link goes.
// Thread-safety: none of its own; the owner's lock guards it. Ownership: the pool owns the cells,
// its owner the links (made by make, destroyed by destroy, never deleted).
template <class T>
class LinkPool {
    // Chunks come from malloc, aligned for the fundamental types only.
    static_assert(alignof(T) <= alignof(std::max_align_t), "a pooled link needs no extended alignment");

public:
    LinkPool() {}
    LinkPool(LinkPool const&) = delete;
    LinkPool& operator=(LinkPool const&) = delete;
    // Every link made here must have been destroyed.
    ~LinkPool() { releaseChunks(); }

    // A link constructed in a free cell; null when no cell could be had.
    template <class... Args>
    T* make(Args const&... args)
    {
        Cell* cell = takeCell();
        if (cell == nullptr) return nullptr;
        ++mLive;
        return ::new (static_cast<void*>(cell)) T(args...);
    }
    // Destroys a link made by this pool and frees its cell; null does nothing.
    void destroy(T* item)
    {
        if (item == nullptr) return;
        item->~T();
        Cell* cell = reinterpret_cast<Cell*>(item);
        cell->nextFree = mFree;
        mFree = cell;
        if (--mLive == 0) releaseChunks();
    }
    int getLiveCount() const { return mLive; }

private:
    union Cell {
        Cell* nextFree;
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    struct alignas(Cell) Chunk {
        Chunk* older;
        int capacity;
        int used;
        Cell* cells() { return reinterpret_cast<Cell*>(this + 1); }
    };
    static constexpr int kFirstChunk = 8;
    static constexpr int kLargestChunk = 512;

    Cell* takeCell()
    {
        if (Cell* cell = mFree) {
            mFree = cell->nextFree;
            return cell;
        }
        if (mChunk == nullptr || mChunk->used == mChunk->capacity) {
            int capacity = mChunk == nullptr ? kFirstChunk : mChunk->capacity * 2;
            if (capacity > kLargestChunk) capacity = kLargestChunk;
            void* raw = std::malloc(sizeof(Chunk) + sizeof(Cell) * static_cast<size_t>(capacity));
            if (raw == nullptr) return nullptr;
            Chunk* chunk = static_cast<Chunk*>(raw);
            chunk->older = mChunk;
            chunk->capacity = capacity;
            chunk->used = 0;
            mChunk = chunk;
        }
        return mChunk->cells() + mChunk->used++;
    }
    void releaseChunks()
    {
        while (Chunk* chunk = mChunk) {
            mChunk = chunk->older;
            std::free(chunk);
        }
        mFree = nullptr;
    }

    Chunk* mChunk = nullptr;  // the newest chunk; each links to the one before it
    Cell* mFree = nullptr;
    int mLive = 0;
};

// The insertion history: key -> link (owned, from the history's pool), keys 0, -1, -2, ... in
// insertion order. A history link carries its key and its history, so the key of an object is
// found by walking the object's own ring of links: it follows the object through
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
        // A copy that belongs to another history, tagged with it before it joins the ring.
        HistoryLink(HistoryLink const& other, OrderedItems const* owner) : Link<Object>(), history(owner), key(other.key)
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
    // Declared first, so the links are gone (clear) before it is.
    LinkPool<HistoryLink> mPool;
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
    // The same, giving back the hash of the name's key (set whatever the answer).
    int findIndex(Name const& name, U32& hash) const;
    // findIndex(name, hash), answered by the entry of this list that `expected` (null: none) holds
    // under that name, when it holds one: its stored hash is the key's, and no bucket is walked.
    int findIndexExpecting(Object const* expected, Name const& name, U32& hash) const;
    // Enters an entry whose name the list does not hold (the caller has looked), and records its
    // object in the history.
    void insertAbsentItem(ObjectLink const& entry);
    // The same for an entry of the object (not null) made in its place: no entry is copied.
    void insertAbsentEntryOf(Object* object);
    // The same with the hash of the object's full path already computed (findIndex).
    void insertAbsentEntryOf(Object* object, U32 hash);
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
