// ListMap<Key, Type, LessType>: a sorted vector map, a ListSet of Pair<Key, Type> ordered by key;
// keys are unique. Lookups are binary searches and allocate nothing.
// Not thread-safe: the owner guards it. No errors: findItem gives getEnd() for an absent key;
// insertItem gives null when no room could be made (nothing is inserted then).
#pragma once

#include "system/ListSet.h"

template <class Key, class Type, class LessType = LessThan<Key>>
class ListMap {
public:
    typedef Pair<Key, Type> PairType;
    typedef Key KeyType;
    typedef Type ValueType;

    // Orders pairs by index; compares pair with pair, pair with key and key with pair.
    struct PairComparer : LessType {
        bool operator()(PairType const& a, PairType const& b) const {
            return LessType::operator()(a.index, b.index);
        }
        bool operator()(PairType const& a, Key const& b) const {
            return LessType::operator()(a.index, b);
        }
        bool operator()(Key const& a, PairType const& b) const {
            return LessType::operator()(a, b.index);
        }
    };

    // The pair with that key, or getEnd() when absent; never null for a valid map.
    PairType* findItem(Key const& key) {
        int i = data.findIndexOf(key);
        return i >= 0 ? data.getBegin() + i : data.getEnd();
    }
    PairType const* findItem(Key const& key) const {
        int i = data.findIndexOf(key);
        return i >= 0 ? data.getBegin() + i : data.getEnd();
    }

    // The value under key, or null when absent.
    Type* findValue(Key const& key) {
        int i = data.findIndexOf(key);
        return i >= 0 ? &data.getBegin()[i].value : nullptr;
    }
    Type const* findValue(Key const& key) const {
        int i = data.findIndexOf(key);
        return i >= 0 ? &data.getBegin()[i].value : nullptr;
    }

    bool contains(Key const& key) const { return data.findIndexOf(key) >= 0; }
    int findIndexOf(Key const& key) const { return data.findIndexOf(key); }

    // Inserts (key, value) when the key is absent; a present key keeps its value. The address of
    // the new or existing pair, or null when no room could be made.
    PairType* insertItem(Key const& key, Type const& value) {
        int i = data.findIndexOf(key);
        if (i >= 0) return data.getBegin() + i;
        PairType pair(key, value);
        return data.data.insertItemAt(~i, pair);
    }

    // The value under key, after inserting (key, default value) when absent. When no room can be
    // made the reference is to a default value private to the calling thread, not to the map.
    Type& operator[](Key const& key) {
        int i = data.findIndexOf(key);
        if (i >= 0) return data.getBegin()[i].value;
        PairType pair(key, Type());
        PairType* p = data.data.insertItemAt(~i, pair);
        if (p != nullptr) return p->value;
        static thread_local Type sNoRoom;
        sNoRoom = Type();
        return sNoRoom;
    }

    // Removes the pair with that key: true when one was removed.
    bool removeValue(Key const& key) { return data.removeItem(key); }

    // Replaces the content with copies of the pairs of another map.
    template <class L>
    void set(L const& other) {
        if (static_cast<void const*>(&other) == static_cast<void const*>(this)) return;
        data.set(other);
    }

    void clear() { data.clear(); }
    void setEmpty() { data.setEmpty(); }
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
    PairType const& getItemAt(int index) const { return data[index]; }

    bool operator==(ListMap const& other) const { return data.getList() == other.data.getList(); }
    bool operator!=(ListMap const& other) const { return !(*this == other); }

    ListSet<PairType, PairComparer> data;
};
