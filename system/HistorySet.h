// HistorySet<T>: remembers the order in which items were added, so that the most recent one still
// present can be found and removed first. `bimap` maps position numbers to items; numbers are given
// in decreasing order (0, -1, -2, ...): once `index` is up to date, the most recent item has the
// number index + 1 and the oldest the largest number. `indexNeedsUpdate` is set when removals may
// have left `index` behind.
// Inserting an item that is already present makes it the most recent one; both directions always
// agree (one number per item).
// Not thread-safe and takes no lock: the owner guards it. No errors.
#pragma once

#include "system/BiMap.h"

template <class T>
class HistorySet {
public:
    // Adds the item as the most recent one (an item already present moves there). The stored
    // item's address, or null when no room could be made (nothing changed then).
    T* insertItem(T const& item)
    {
        updateIndex();
        int number = index;
        int const* old = bimap.getRight(item);
        bool present = old != nullptr;
        int oldNumber = present ? *old : 0;
        if (bimap.forward.insertItem(number, item) == nullptr) return nullptr;
        if (bimap.backward.insertItem(item, number) == nullptr) {  // only fails when absent
            bimap.forward.removeItem(number);
            return nullptr;
        }
        if (present) bimap.forward.removeItem(oldNumber);
        --index;
        return bimap.editLeft(number);
    }

    // Removes the item (or what designates it, for item types whose traits accept such keys).
    template <class K>
    void remove(K const& item)
    {
        bimap.removeRight(item);
        indexNeedsUpdate = true;
    }

    // The most recently added item still present, or null.
    T* editLastItem()
    {
        updateIndex();
        if (index == 0) return nullptr;
        return bimap.editLeft(index + 1);
    }

    // Removes the most recently added item still present; nothing when empty.
    void removeLastItem()
    {
        updateIndex();
        if (index == 0) return;
        bimap.removeLeft(index + 1);
        ++index;
        indexNeedsUpdate = true;
    }

    // Walks from the most recent item to the oldest: first gives the most recent one and sets the
    // cursor, next the one after the cursor; null at the end.
    T* first(int& cursor)
    {
        updateIndex();
        return scanFrom(index + 1, cursor);
    }
    T* next(int& cursor) { return cursor >= 0 ? nullptr : scanFrom(cursor + 1, cursor); }

    // The item under a position number, or null.
    T* get(int number) { return bimap.editLeft(number); }

    bool contains(T const& item) const { return bimap.hasRight(item); }
    int getCount() const { return bimap.getCount(); }

    void clear()
    {
        bimap.clear();
        index = 0;
        indexNeedsUpdate = false;
    }

    // Recomputes index after removals: the first number from index + 1 up to 0 still held gives
    // index = that number - 1; none gives 0.
    void updateIndex()
    {
        if (!indexNeedsUpdate) return;
        indexNeedsUpdate = false;
        for (int k = index + 1; k <= 0; ++k) {
            if (bimap.hasLeft(k)) {
                index = k - 1;
                return;
            }
        }
        index = 0;
    }

    BiMap<int, T> bimap;
    int index = 0;
    bool indexNeedsUpdate = false;

private:
    T* scanFrom(int k, int& cursor)
    {
        for (; k <= 0; ++k) {
            if (T* item = bimap.editLeft(k)) {
                cursor = k;
                return item;
            }
        }
        cursor = 1;
        return nullptr;
    }
};
