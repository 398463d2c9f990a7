// ListSet<Type, LessType>: a List kept sorted ascending by LessType and free of equivalent items
// (a and b are equivalent when neither a < b nor b < a). Lookups are binary searches.
// Not thread-safe: the owner guards it. No errors: absent keys give negative indexes; a failed
// allocation gives a null item address and changes nothing.
#pragma once

#include "system/List.h"

template <class Type, class LessType = LessThan<Type>>
class ListSet : public LessType {
public:
    typedef Type ItemType;

    ListSet() {}
    ListSet(ListSet const& other) : LessType(other), data(other.data) {}
    ListSet& operator=(ListSet const& other) {
        if (this != &other) data = other.data;
        return *this;
    }

    // Binary search: the index of the item equivalent to key, or ~p (always negative) where p is
    // the insertion point.
    template <class K>
    int findIndexOf(K const& key) const {
        LessType const& less = *this;
        int lo = 0;
        int hi = data.getCount();
        Type const* items = data.getBegin();
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (less(items[mid], key))
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < data.getCount() && !less(items[lo], key) && !less(key, items[lo])) return lo;
        return ~lo;
    }

    template <class K>
    bool contains(K const& key) const {
        return findIndexOf(key) >= 0;
    }

    // Inserts a copy at its sorted place unless an equivalent item exists; the address of the new
    // or existing item, or null when no room could be made.
    Type* insertItem(Type const& item) {
        int i = findIndexOf(item);
        if (i >= 0) return data.getBegin() + i;
        return data.insertItemAt(~i, item);
    }

    // Removes the item equivalent to key; false when there is none.
    template <class K>
    bool removeItem(K const& key) {
        int i = findIndexOf(key);
        if (i < 0) return false;
        data.lessItems(data.getBegin() + i, 1);
        return true;
    }

    // Replaces the content with copies of the items of another sorted container (a ListSet or a
    // ListMap whose pairs are of this item type). Reuses the buffer when it is big enough.
    template <class L>
    void set(L const& other) {
        if (static_cast<void const*>(&other) == static_cast<void const*>(this)) return;
        int n = other.getCount();
        data.setEmpty();
        data.reserve(n);
        auto const* items = other.getBegin();
        for (int i = 0; i < n; ++i) insertItem(items[i]);
    }

    void clear() { data.clear(); }
    void setEmpty() { data.setEmpty(); }
    int getCount() const { return data.getCount(); }
    bool isEmpty() const { return data.isEmpty(); }
    Type* getBegin() { return data.getBegin(); }
    Type const* getBegin() const { return data.getBegin(); }
    Type* getEnd() { return data.getEnd(); }
    Type const* getEnd() const { return data.getEnd(); }
    Type* begin() { return data.begin(); }
    Type* end() { return data.end(); }
    Type const* begin() const { return data.begin(); }
    Type const* end() const { return data.end(); }
    Type const& operator[](int index) const { return data[index]; }
    List<Type> const& getList() const { return data; }

    List<Type> data;
};
