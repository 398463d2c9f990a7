// HashMap<Index, Value, Traits>: a HashSet of Pair<Index, Value> (member `data`) whose hash and
// equality look at the pair's key. Also HashMapTraits<K, V>, which applies HashSetTraits<K> to the
// pair's index. Items keep insertion order until a removal recycles a place.
// Not thread-safe and takes no lock: the owner guards it. No errors: absent keys give getEnd(),
// false or nothing; a failed allocation gives a null pair address and adds nothing.
#pragma once

#include "system/HashSet.h"

template <class K, class V>
struct HashMapTraits : HashSetTraits<K> {
    typedef HashSetTraits<K> KeyTraits;
    typedef Pair<K, V> PairType;

    static U32 getHash(PairType const& pair) { return KeyTraits::getHash(pair.index); }
    template <class Key>
    static U32 getHash(Key const& key)
    {
        return KeyTraits::getHash(key);
    }
    static bool areEqual(PairType const& item, PairType const& other)
    {
        return KeyTraits::areEqual(item.index, other.index);
    }
    template <class Key>
    static bool areEqual(PairType const& item, Key const& key)
    {
        return KeyTraits::areEqual(item.index, key);
    }
};

template <class Index, class Value, class Traits = HashMapTraits<Index, Value>>
class HashMap {
public:
    typedef Pair<Index, Value> PairType;
    typedef HashSet<PairType, Traits> SetType;
    typedef Index KeyType;
    typedef Value ValueType;

    // Stores (key, value), replacing the value (the stored key stays) when the key is present.
    // The pair's address, or null when no room could be made.
    PairType* insertItem(Index const& key, Value const& value)
    {
        U32 h = Traits::getHash(key);
        int i = data.findInBucketOfHash(h, [&](int j) { return Traits::areEqual(data[j], key); });
        if (i >= 0) {
            PairType* stored = data.getBegin() + i;
            stored->value = value;
            return stored;
        }
        PairType pair(key, value);  // copied before anything moves; key or value may be ours
        int b = data.bucketOfHash(h);
        if (!data.growFor(data.getCount(), h, b)) return nullptr;
        return data.appendHashed(b, h, pair);
    }

    // The pair with that key, or getEnd() when absent (also when there are no buckets).
    PairType* findItem(Index const& key) { return findItemLike(key); }
    PairType const* findItem(Index const& key) const { return findItemLike(key); }

    // The same with a key of another type that the traits can hash and compare.
    template <class K>
    PairType* findItemLike(K const& key)
    {
        int i = data.indexOf(key);
        return i < 0 ? data.getEnd() : data.getBegin() + i;
    }
    template <class K>
    PairType const* findItemLike(K const& key) const
    {
        int i = data.indexOf(key);
        return i < 0 ? data.getEnd() : data.getBegin() + i;
    }

    // The value under the key, or null.
    template <class K>
    Value* findValue(K const& key)
    {
        int i = data.indexOf(key);
        return i < 0 ? nullptr : &data.getBegin()[i].value;
    }
    template <class K>
    Value const* findValue(K const& key) const
    {
        int i = data.indexOf(key);
        return i < 0 ? nullptr : &data.getBegin()[i].value;
    }

    template <class K>
    bool hasItem(K const& key) const
    {
        return data.indexOf(key) >= 0;
    }
    template <class K>
    int indexOf(K const& key) const
    {
        return data.indexOf(key);
    }

    // Removes the pair with that key; nothing when absent.
    template <class K>
    void removeItem(K const& key)
    {
        data.removeItem(key);
    }
    // Removes the pair at that address, which must be a pair of this map.
    void removeItem(PairType* pair) { data.removeItem(pair); }

    void rehashItems(int bucketCount) { data.rehashItems(bucketCount); }
    void clear() { data.clear(); }

    int getCount() const { return data.getCount(); }
    bool isEmpty() const { return data.isEmpty(); }
    PairType* getBegin() { return data.getBegin(); }
    PairType const* getBegin() const { return data.getBegin(); }
    PairType* getEnd() { return data.getEnd(); }
    PairType const* getEnd() const { return data.getEnd(); }
    PairType* begin() { return data.begin(); }
    PairType* end() { return data.end(); }
    PairType const* begin() const { return data.begin(); }
    PairType const* end() const { return data.end(); }

    SetType data;
};
