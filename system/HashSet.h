// HashSet<Type, Traits>: the hashed container of the object side. The items lie contiguously in
// `list` in insertion order; `hash` holds one bucket per hash slot, each a list of item indices.
// Every item index stands in exactly one bucket, the one numbered getHash(item) mod bucket count.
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

    // The position within the bucket of the entry whose item equals the key, or -1. Entries that
    // are not below the item count are skipped.
    template <class K>
    int findBucketItem(int bucket, K key) const
    {
        if (bucket < 0 || bucket >= hash.getCount()) return -1;
        List<int> const& entries = hash[bucket];
        int n = list.getCount();
        for (int p = 0; p < entries.getCount(); ++p) {
            int i = entries[p];
            if (i < 0 || i >= n) continue;
            if (Traits::areEqual(list[i], key)) return p;
        }
        return -1;
    }

    // The index of the item equal to the key, or -1.
    template <class K>
    int indexOf(K const& key) const
    {
        int b = findBucket(key);
        if (b < 0) return -1;
        int p = findBucketItem(b, key);
        return p < 0 ? -1 : hash[b][p];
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
        int b = bucketOfHash(h);
        int p = findBucketItem(b, item);
        if (p >= 0) {
            Type* stored = list.getBegin() + hash[b][p];
            *stored = item;
            return stored;
        }
        // A rebuild moves no item, and pushBackItem copes with a source inside the list.
        if (!growFor(list.getCount(), h, b)) return nullptr;
        return appendNew(b, item);
    }

    // Adds a copy of an item that no stored item equals (the caller has looked): as insertItem
    // without the look-up.
    Type* insertAbsentItem(Type const& item)
    {
        U32 h = Traits::getHash(item);
        int b = bucketOfHash(h);
        if (!growFor(list.getCount(), h, b)) return nullptr;
        return appendNew(b, item);
    }

    // Removes the item equal to the key; nothing when there is none.
    template <class K>
    void removeItem(K const& key)
    {
        int b = findBucket(key);
        if (b < 0) return;
        int p = findBucketItem(b, key);
        if (p < 0) return;
        removeEntry(b, p);
    }

    // Removes the item at that address, which must be an item of this set.
    void removeItem(Type* item)
    {
        int d = static_cast<int>(item - list.getBegin());
        int b = bucketOfHash(Traits::getHash(*item));
        if (b < 0) return;
        List<int> const& entries = hash[b];
        for (int p = 0; p < entries.getCount(); ++p) {
            if (entries[p] == d) {
                removeEntry(b, p);
                return;
            }
        }
    }

    // Removes the item whose index stands at that position of that bucket by moving the last item
    // into its place. The bucket and position must designate an existing entry.
    void recycleItem(int bucket, int position)
    {
        List<int>& entries = hash[bucket];
        int d = entries[position];
        int last = list.getCount() - 1;
        if (d != last) list[d] = list[last];
        list.lessItems(list.getBegin() + last, 1);
        entries.lessItems(entries.getBegin() + position, 1);
        if (d == last) return;
        int moved = bucketOfHash(Traits::getHash(list[d]));
        if (moved < 0) return;
        for (int& e : hash[moved])
            if (e == last) e = d;
    }

    // Rebuilds the bucket array with bucketCount buckets (the buffer of the array is kept). False
    // when no room could be made; the set then keeps as many buckets as its buffer holds.
    bool rehashItems(int bucketCount)
    {
        if (bucketCount < 0) bucketCount = 0;
        hash.setEmpty();
        bool ok = true;
        if (!hash.reserve(bucketCount)) {
            ok = false;
            bucketCount = hash.getCapacity();
        }
        if (bucketCount > 0 && hash.addItems(bucketCount) == nullptr) return false;
        for (int i = 0; i < list.getCount(); ++i) {
            int b = bucketOfHash(Traits::getHash(list[i]));
            if (b < 0 || hash[b].pushBackItem(i) == nullptr) ok = false;
        }
        return ok;
    }

    // Destroys every item and every bucket and frees both buffers.
    void clear()
    {
        hash.clear();
        list.clear();
    }

    int getCount() const { return list.getCount(); }
    bool isEmpty() const { return list.getCount() == 0; }
    int getBucketCount() const { return hash.getCount(); }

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

    // Buckets of item indices, then the items, in this order.
    List<List<int>> hash;
    List<Type> list;

    // --- building blocks shared with HashMap ---

    int bucketOfHash(U32 h) const
    {
        U32 count = static_cast<U32>(hash.getCount());
        return count == 0 ? -1 : static_cast<int>(h % count);
    }

    // Applies the growth rule before an absent key is added; b is recomputed after a rebuild.
    // False when there is still no bucket to put the entry in.
    bool growFor(int n, U32 h, int& b)
    {
        if (hash.getCount() < Traits::getThresholdForMore(n)) {
            rehashItems(Traits::getBucketCountForMore(n));
            b = bucketOfHash(h);
        }
        return b >= 0;
    }

    // Appends the entry n to bucket b and then the item; undoes the entry when the item finds no
    // room, so no address of an unconstructed item is ever returned.
    Type* appendNew(int b, Type const& item)
    {
        int n = list.getCount();
        List<int>& entries = hash[b];
        if (entries.pushBackItem(n) == nullptr) return nullptr;
        Type* stored = list.pushBackItem(item);
        if (stored == nullptr) entries.lessItems(entries.getEnd() - 1, 1);
        return stored;
    }

    // Removes the entry at position p of bucket b, applying the shrinking rule.
    void removeEntry(int b, int p)
    {
        int n = list.getCount();
        if (hash.getCount() > Traits::getThresholdForLess(n)) {
            int d = hash[b][p];
            list.lessItems(list.getBegin() + d, 1);
            rehashItems(Traits::getBucketCountForLess(n));
        } else {
            recycleItem(b, p);
        }
    }
};
