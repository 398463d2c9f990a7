// HashSet<Type, Traits>: the hashed container of the object side. The items lie contiguously in
// `list` in insertion order; the buckets are chains through item indices kept in two flat arrays:
// `heads` holds the first item index of every bucket (-1: empty) and `chains`, parallel to `list`,
// the next index of each item's bucket and the hash the item was placed under. Every item index
// stands in exactly one bucket, the one numbered getHash(item) mod bucket count, and a bucket lists
// its indices in ascending order until a removal recycles a place. Look-ups compare the stored
// hash before the item. Only the three arrays are ever allocated (growing, or a rebuild of `heads`).
// Rehashing never moves items; removing without shrinking moves the last item into the freed place.
// Also HashTraits (the bucket sizing rule) and HashSetTraits<T> (hash and equality per item type).
// Not thread-safe and takes no lock: the owner guards it. No operation reports an error; absent
// keys give -1 or nothing, a failed allocation gives a null item address and adds nothing.
#pragma once

#include <concepts>
#include <type_traits>

#include "system/Hashing.h"
#include "system/List.h"
#include "system/String.h"

// Sizing rule of the bucket array, n being the item count before the change.
struct HashTraits {
    // Adding an absent key: rebuild with getBucketCountForMore(n) buckets when the bucket count is
    // below this.
    static int getThresholdForMore(int n) { return (3 * n) / 2 + 8; }
    static int getBucketCountForMore(int n) { return 2 * n + 16; }
    // Removing: close the gap and rebuild with getBucketCountForLess(n) buckets when the bucket
    // count is above this; otherwise recycle the place with the last item.
    static int getThresholdForLess(int n) { return 2 * n + 16; }
    static int getBucketCountForLess(int n) { return (3 * n) / 2 + 8; }
};

namespace HashingStuff {

template <class T>
concept HasGetHash = requires(T const& t) {
    { t.getHash() } -> std::convertible_to<U32>;
};

// The default hash of a key: String by its characters, integers and enumerations by identity,
// pointers by address, classes through their own getHash().
inline U32 hashOf(String const& s) { return Hashing::computeSimpleKeyOver(s.getBegin(), s.getCount()); }
inline U32 hashOf(char const* s)
{
    return s == nullptr ? Hashing::computeSimpleKeyOver(nullptr, 0) : hashOf(String::view(s));
}
template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
inline U32 hashOf(T v)
{
    if constexpr (sizeof(T) > 4) {
        U64 u = static_cast<U64>(v);
        return static_cast<U32>(u) ^ static_cast<U32>(u >> 32);
    } else {
        return Hashing::computeSimpleKeyFrom(static_cast<int>(v));
    }
}
template <class T>
inline U32 hashOf(T* p)
{
    U64 u = reinterpret_cast<U64>(p);
    return static_cast<U32>(u >> 4) ^ static_cast<U32>(u >> 36);
}
template <class T>
    requires(HasGetHash<T> && !std::is_base_of_v<String, T>)
inline U32 hashOf(T const& t)
{
    return t.getHash();
}

}  // namespace HashingStuff

// Hash and equality of an item type (and of keys that designate an item). Specialise it for item
// types whose lookup key differs from the item.
template <class T>
struct HashSetTraits : HashTraits {
    template <class K>
    static U32 getHash(K const& key)
    {
        if constexpr (std::is_base_of_v<String, K>)
            return HashingStuff::hashOf(static_cast<String const&>(key));
        else
            return HashingStuff::hashOf(key);
    }
    template <class K>
    static bool areEqual(T const& item, K const& key)
    {
        return item == key;
    }
};

// The chain entry of one item, parallel to the item list: the next item index of its bucket (-1
// ends the bucket) and the hash the item was placed under. Relocated as raw bytes.
struct HashSetChain {
    int next;
    U32 hash;
};

template <>
struct TypeTraits<HashSetChain> : NativeTypeTraits {};

template <class Type, class Traits = HashSetTraits<Type>>
class HashSet {
public:
    typedef Type ItemType;
    typedef Traits TraitsType;

    // -1 when there are no buckets, else the key's hash modulo the bucket count.
    template <class K>
    int findBucket(K const& key) const
    {
        return bucketOfHash(Traits::getHash(key));
    }

    // The position within the bucket (0 for its first entry) of the entry whose item equals the
    // key, or -1. The walk stops at an entry that is not below the item count.
    template <class K>
    int findBucketItem(int bucket, K key) const
    {
        if (bucket < 0 || bucket >= heads.getCount()) return -1;
        U32 n = static_cast<U32>(list.getCount());
        int p = 0;
        for (int i = heads[bucket]; static_cast<U32>(i) < n; i = chains[i].next, ++p)
            if (Traits::areEqual(list[i], key)) return p;
        return -1;
    }

    // The first item index of the bucket of h (in bucket order) whose item was placed under h and
    // for which matches(index) is true, or -1. The look-up of callers whose keys the traits cannot
    // compare; items placed under another hash are never offered.
    template <class F>
    int findInBucketOfHash(U32 h, F const& matches) const
    {
        int const* link = findLink(h, matches);
        return link == nullptr ? -1 : *link;
    }

    // The index of the item equal to the key, or -1.
    template <class K>
    int indexOf(K const& key) const
    {
        return findInBucketOfHash(Traits::getHash(key), [&](int i) { return Traits::areEqual(list[i], key); });
    }

    // The item equal to the key, or null.
    template <class K>
    Type* findItem(K const& key)
    {
        int i = indexOf(key);
        return i < 0 ? nullptr : list.getBegin() + i;
    }
    template <class K>
    Type const* findItem(K const& key) const
    {
        int i = indexOf(key);
        return i < 0 ? nullptr : list.getBegin() + i;
    }

    template <class K>
    bool hasItem(K const& key) const
    {
        return indexOf(key) >= 0;
    }

    // Adds a copy, or assigns the item to the equal one already stored. The stored item's address,
    // or null when no room could be made (nothing is added then).
    Type* insertItem(Type const& item)
    {
        U32 h = Traits::getHash(item);
        int i = findInBucketOfHash(h, [&](int j) { return Traits::areEqual(list[j], item); });
        if (i >= 0) {
            Type* stored = list.getBegin() + i;
            *stored = item;
            return stored;
        }
        // A rebuild moves no item, and pushBackItem copes with a source inside the list.
        int b = bucketOfHash(h);
        if (!growFor(list.getCount(), h, b)) return nullptr;
        return appendHashed(b, h, item);
    }

    // Adds a copy of an item that no stored item equals (the caller has looked): as insertItem
    // without the look-up.
    Type* insertAbsentItem(Type const& item)
    {
        U32 h = Traits::getHash(item);
        int b = bucketOfHash(h);
        if (!growFor(list.getCount(), h, b)) return nullptr;
        return appendHashed(b, h, item);
    }

    // insertAbsentItem for an item made in its place: a default item is appended under the hash h
    // and fill(item) makes it the item whose hash is h (the caller's to keep so). No temporary is
    // made and copied. The stored item, or null when no room could be made (nothing is added).
    template <class F>
    Type* emplaceAbsentItem(U32 h, F const& fill)
    {
        int b = bucketOfHash(h);
        if (!growFor(list.getCount(), h, b)) return nullptr;
        int n = list.getCount();
        if (chains.pushBackItem(HashSetChain{-1, h}) == nullptr) return nullptr;
        Type* stored = list.pushBackNewItem();
        if (stored == nullptr) {
            chains.lessItems(chains.getEnd() - 1, 1);
            return nullptr;
        }
        fill(*stored);
        int* link = heads.getBegin() + b;
        while (static_cast<U32>(*link) < static_cast<U32>(n)) link = &chains[*link].next;
        *link = n;
        return stored;
    }

    // Removes the item equal to the key; nothing when there is none.
    template <class K>
    void removeItem(K const& key)
    {
        int const* link = findLink(Traits::getHash(key), [&](int i) { return Traits::areEqual(list[i], key); });
        if (link != nullptr) removeAtLink(const_cast<int*>(link));
    }

    // Removes the item at that address, which must be an item of this set.
    void removeItem(Type* item)
    {
        int* link = findLinkTo(static_cast<int>(item - list.getBegin()));
        if (link != nullptr) removeAtLink(link);
    }

    // Removes the item whose index stands at that position of that bucket by moving the last item
    // into its place. Nothing when the bucket and position designate no entry.
    void recycleItem(int bucket, int position)
    {
        int* link = linkAt(bucket, position);
        if (link != nullptr) recycleAtLink(link);
    }

    // Rebuilds the bucket array with bucketCount buckets (the buffer of the array is kept); every
    // item is placed under its hash anew, each bucket in ascending item order. False when no room
    // could be made; the set then keeps as many buckets as its buffer holds.
    bool rehashItems(int bucketCount)
    {
        if (bucketCount < 0) bucketCount = 0;
        heads.setEmpty();
        bool ok = true;
        if (!heads.reserve(bucketCount)) {
            ok = false;
            bucketCount = heads.getCapacity();
        }
        if (bucketCount > 0 && heads.addItems(bucketCount) == nullptr) return false;
        for (int& head : heads) head = -1;
        // Descending and in front, so that every bucket ends up in ascending order.
        for (int i = list.getCount() - 1; i >= 0; --i) {
            U32 h = Traits::getHash(list[i]);
            chains[i].hash = h;
            int b = bucketOfHash(h);
            if (b < 0) {
                ok = false;
                continue;
            }
            chains[i].next = heads[b];
            heads[b] = i;
        }
        return ok;
    }

    // Makes room for count items in all, so that adding up to that many moves no item; the
    // buckets grow as they would. False when no memory could be had (the set is unchanged then,
    // save for room already made).
    bool reserve(int count) { return chains.reserve(count) && list.reserve(count); }

    // Destroys every item and frees the three buffers.
    void clear()
    {
        heads.clear();
        chains.clear();
        list.clear();
    }

    int getCount() const { return list.getCount(); }
    bool isEmpty() const { return list.getCount() == 0; }
    int getBucketCount() const { return heads.getCount(); }

    Type* getBegin() { return list.getBegin(); }
    Type const* getBegin() const { return list.getBegin(); }
    Type* getEnd() { return list.getEnd(); }
    Type const* getEnd() const { return list.getEnd(); }
    Type* begin() { return list.begin(); }
    Type* end() { return list.end(); }
    Type const* begin() const { return list.begin(); }
    Type const* end() const { return list.end(); }
    Type& operator[](int index) { return list[index]; }
    Type const& operator[](int index) const { return list[index]; }

    // The first item index of every bucket (-1: empty), the chain entry of every item (parallel
    // to the items), then the items, in this order.
    List<int> heads;
    List<HashSetChain> chains;
    List<Type> list;

    // --- building blocks shared with HashMap ---

    int bucketOfHash(U32 h) const
    {
        U32 count = static_cast<U32>(heads.getCount());
        return count == 0 ? -1 : static_cast<int>(h % count);
    }

    // Applies the growth rule before an absent key is added; b is recomputed after a rebuild.
    // False when there is still no bucket to put the entry in.
    bool growFor(int n, U32 h, int& b)
    {
        if (heads.getCount() < Traits::getThresholdForMore(n)) {
            rehashItems(Traits::getBucketCountForMore(n));
            b = bucketOfHash(h);
        }
        return b >= 0;
    }

    // Appends the item and its entry at the end of bucket b (which must be the bucket of the
    // item's hash); null and nothing added when the item or its chain entry finds no room, so no
    // address of an unconstructed item is ever returned.
    Type* appendNew(int b, Type const& item) { return appendHashed(b, Traits::getHash(item), item); }

    // The same with the item's hash h already computed.
    Type* appendHashed(int b, U32 h, Type const& item)
    {
        int n = list.getCount();
        if (chains.pushBackItem(HashSetChain{-1, h}) == nullptr) return nullptr;
        Type* stored = list.pushBackItem(item);
        if (stored == nullptr) {
            chains.lessItems(chains.getEnd() - 1, 1);
            return nullptr;
        }
        int* link = heads.getBegin() + b;
        while (static_cast<U32>(*link) < static_cast<U32>(n)) link = &chains[*link].next;
        *link = n;
        return stored;
    }

    // Removes the entry at position p of bucket b, applying the shrinking rule.
    void removeEntry(int b, int p)
    {
        int* link = linkAt(b, p);
        if (link != nullptr) removeAtLink(link);
    }

private:
    // The place (a bucket head or a chain entry's next) that holds the index of the first match,
    // as findInBucketOfHash, or null.
    template <class F>
    int const* findLink(U32 h, F const& matches) const
    {
        int b = bucketOfHash(h);
        if (b < 0) return nullptr;
        U32 n = static_cast<U32>(list.getCount());
        HashSetChain const* chain = chains.getBegin();
        int const* link = heads.getBegin() + b;
        for (int i = *link; static_cast<U32>(i) < n; i = *link) {
            if (chain[i].hash == h && matches(i)) return link;
            link = &chain[i].next;
        }
        return nullptr;
    }

    // The place that holds item index d, found in the bucket d was placed in; null when d is no
    // item index or is in no bucket.
    int* findLinkTo(int d)
    {
        if (d < 0 || d >= list.getCount()) return nullptr;
        return const_cast<int*>(findLink(chains[d].hash, [d](int i) { return i == d; }));
    }

    // The place that holds the entry at position p of bucket b, or null.
    int* linkAt(int b, int p)
    {
        if (b < 0 || b >= heads.getCount() || p < 0) return nullptr;
        U32 n = static_cast<U32>(list.getCount());
        int* link = heads.getBegin() + b;
        for (; static_cast<U32>(*link) < n; link = &chains[*link].next)
            if (p-- == 0) return link;
        return nullptr;
    }

    // Removes the item whose index the place holds: closing the gap and rebuilding when the
    // buckets are too many for one item less, else recycling the place with the last item.
    void removeAtLink(int* link)
    {
        int n = list.getCount();
        if (heads.getCount() > Traits::getThresholdForLess(n)) {
            int d = *link;
            list.lessItems(list.getBegin() + d, 1);
            chains.lessItems(chains.getBegin() + d, 1);
            rehashItems(Traits::getBucketCountForLess(n));
        } else {
            recycleAtLink(link);
        }
    }

    // Takes the item whose index the place holds out of its bucket and moves the last item (with
    // its chain entry) into its place; the one place that held the last index now holds the freed
    // one. No allocation.
    void recycleAtLink(int* link)
    {
        int d = *link;
        int last = list.getCount() - 1;
        *link = chains[d].next;
        if (d != last) {
            int* toLast = findLinkTo(last);
            list[d] = list[last];
            chains[d] = chains[last];
            if (toLast != nullptr) *toLast = d;
        }
        list.lessItems(list.getBegin() + last, 1);
        chains.lessItems(chains.getBegin() + last, 1);
    }
};
