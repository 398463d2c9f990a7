// Element functions of the containers: construct, destroy and relocate items in raw slots, chosen
// at compile time by TypeTraits<Type>::isNative (natives: nothing to construct or destroy).
// Also the pre-delete hook of safeDelete. Stateless; safe from any thread on distinct items.
#pragma once

#include <new>

#include "system/TypeTraits.h"

// --- helpers, dispatched on Meta::ID<1> (native) or Meta::ID<0> (generic) ---

template <class Type>
inline void constructItemHelper(Type*, Meta::ID<1>) {}

template <class Type>
inline void constructItemHelper(Type* slot, Meta::ID<0>) {
    new (static_cast<void*>(slot)) Type();
}

template <class Type>
inline void constructRangeHelper(Type*, int, Meta::ID<1>) {}

template <class Type>
inline void constructRangeHelper(Type* first, int n, Meta::ID<0>) {
    for (int i = 0; i < n; ++i) new (static_cast<void*>(first + i)) Type();
}

template <class Type>
inline void destructRangeHelper(Type*, Type*, Meta::ID<1>) {}

template <class Type>
inline void destructRangeHelper(Type* first, Type* last, Meta::ID<0>) {
    for (; first != last; ++first) first->~Type();
}

// Copy-constructs source into the raw slot target, then destroys source (it becomes raw memory).
template <class Type>
inline void moveConstructHelper(Type& source, Type& target, Meta::ID<2>) {
    new (static_cast<void*>(&target)) Type(source);
    source.~Type();
}

// Relocates [first, last) to target, ascending; returns one past the last relocated item.
template <class Iterator, class Target>
inline Target moveConstructRangeHelper(Iterator first, Iterator last, Target target, Meta::ID<0>) {
    for (; first != last; ++first, ++target) moveConstructHelper(*first, *target, Meta::ID<2>());
    return target;
}

// Relocates [first, last) so that it ends at targetEnd, descending; returns the lowest item.
template <class Iterator, class Target>
inline Target moveConstructRangeBackwardHelper(Iterator first, Iterator last, Target targetEnd,
                                               Meta::ID<0>) {
    while (last != first) {
        --last;
        --targetEnd;
        moveConstructHelper(*last, *targetEnd, Meta::ID<2>());
    }
    return targetEnd;
}

template <class Type>
struct ElementTag {
    typedef Meta::ID<TypeTraits<Type>::isNative ? 1 : 0> TagType;
};

// --- the element functions ---

// Default-constructs one item in a raw slot; a native slot keeps its bytes.
template <class Type>
inline void constructItem(Type* slot) {
    constructItemHelper(slot, typename ElementTag<Type>::TagType());
}

template <class Type, class Iterator = Type*>
inline void constructRange(Iterator first, int n) {
    constructRangeHelper<Type>(first, n, typename ElementTag<Type>::TagType());
}

// Destroys [first, last) in increasing address order; nothing for natives.
template <class Type, class Iterator = Type*>
inline void destructRange(Iterator first, Iterator last) {
    destructRangeHelper<Type>(first, last, typename ElementTag<Type>::TagType());
}

// Hook run just before safeDelete deletes an item; a type may provide its own overload.
template <class Type>
inline void preSafeDelete(Type*) {}

// Runs the pre-delete hook, deletes the item and nulls the pointer; nothing for null.
template <class Type>
inline void safeDelete(Type*& item) {
    if (item == nullptr) return;
    preSafeDelete(item);
    delete item;
    item = nullptr;
}
