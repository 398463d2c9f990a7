// Vector<T, N>: a fixed array of N items without a count (the timing table of a sync exchanger).
// The items start uninitialised. Not thread-safe: the owner guards it.
#pragma once

template <class T, int N>
struct VectorBase {
    T items[N];
};

template <class T, int N>
struct Vector : VectorBase<T, N> {
    Vector() {}
    T& operator[](int i) { return this->items[i]; }
    T const& operator[](int i) const { return this->items[i]; }
    static constexpr int getCount() { return N; }
};
