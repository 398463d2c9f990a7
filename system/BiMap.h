// BiMap<T, U>: an association kept in both directions, `forward` (T to U) and `backward` (U to T).
// Invariant kept by every operation: (t, u) is in forward exactly when (u, t) is in backward.
// "Left" is the T side, "right" the U side.
// Not thread-safe and takes no lock: the owner guards it. No errors: absent keys remove nothing.
#pragma once

#include "system/HashMap.h"

template <class T, class U>
class BiMap {
public:
    // Associates t with u, first dropping any association either of them had. False (nothing
    // changed beyond those drops) when no room could be made.
    bool insert(T const& t, U const& u)
    {
        T left(t);  // t or u may lie inside one of the maps
        U right(u);
        removeLeft(left);
        removeRight(right);
        if (forward.insertItem(left, right) == nullptr) return false;
        if (backward.insertItem(right, left) == nullptr) {
            forward.removeItem(left);
            return false;
        }
        return true;
    }

    // The right value associated with the left key, or null.
    template <class K>
    U const* getLeft(K const& left) const
    {
        return forward.findValue(left);
    }
    template <class K>
    U* editLeft(K const& left)
    {
        return forward.findValue(left);
    }
    template <class K>
    bool hasLeft(K const& left) const
    {
        return forward.hasItem(left);
    }

    // The left value associated with something that designates a right value, or null.
    template <class K>
    T const* getRight(K const& right) const
    {
        return backward.findValue(right);
    }
    template <class K>
    bool hasRight(K const& right) const
    {
        return backward.hasItem(right);
    }

    // Removes the association of a left key. Nothing is removed unless both directions hold it.
    template <class K>
    void removeLeft(K const& left)
    {
        auto* pair = forward.findItemLike(left);
        if (pair == forward.getEnd()) return;
        if (backward.indexOf(pair->value) < 0) return;
        U right(pair->value);
        T key(pair->index);
        backward.removeItem(right);
        forward.removeItem(key);
    }

    // Removes the association of something that designates a right value. Nothing is removed
    // unless both directions hold it.
    template <class K>
    void removeRight(K const& right)
    {
        auto* pair = backward.findItemLike(right);
        if (pair == backward.getEnd()) return;
        if (forward.indexOf(pair->value) < 0) return;
        T left(pair->value);
        U key(pair->index);
        backward.removeItem(key);
        forward.removeItem(left);
    }

    void clear()
    {
        forward.clear();
        backward.clear();
    }
    int getCount() const { return forward.getCount(); }

    HashMap<T, U> forward;
    HashMap<U, T> backward;
};
