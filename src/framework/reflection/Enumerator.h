// Enumerable<T> and StoredEnumerator<T>: the enumerator that collection descriptors hand out.
// A StoredEnumerator holds one enumerable built in its own 64 bytes of storage, so enumerating a
// collection allocates nothing. A new enumerable replaces (destroys in place) the one held before;
// the holder destroys what it holds with itself.
// Not thread-safe: one holder is used by one thread. The enumerated collection must not change
// while it is enumerated.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

template <class T>
class Enumerable {
public:
    virtual ~Enumerable() {}
    // The next item into `item`; false at the end (item unchanged).
    virtual bool getNext(T& item) = 0;
};

template <class Base, int Size>
class LocallyStored {
public:
    LocallyStored() : ptr(nullptr) {}
    LocallyStored(LocallyStored const&) = delete;
    LocallyStored& operator=(LocallyStored const&) = delete;
    ~LocallyStored() { reset(); }

    // Destroys the held object in place (its storage is not freed).
    void reset() {
        if (ptr) {
            ptr->~Base();
            ptr = nullptr;
        }
    }
    // Replaces the held object by a new E built in the local storage.
    template <class E, class... Args>
    E* construct(Args&&... args) {
        static_assert(std::is_base_of_v<Base, E>, "LocallyStored: E derives from the base");
        static_assert(sizeof(E) <= Size, "LocallyStored: the object does not fit the storage");
        static_assert(alignof(E) <= alignof(std::max_align_t), "LocallyStored: over-aligned");
        reset();
        E* made = new (static_cast<void*>(ObjectData)) E(std::forward<Args>(args)...);
        ptr = made;
        return made;
    }
    Base* get() const { return ptr; }
    Base* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }

    Base* ptr;
    alignas(std::max_align_t) unsigned char ObjectData[Size];
};

template <class T>
using StoredEnumerator = LocallyStored<Enumerable<T>, 64>;

// Walks a StoredEnumerator: false at the end or when it holds nothing.
template <class T>
inline bool enumerateNext(StoredEnumerator<T>& holder, T& item) {
    return holder.ptr != nullptr && holder.ptr->getNext(item);
}
