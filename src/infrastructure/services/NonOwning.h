// NonOwning<T>: a plain object pointer (T = Object* or Object const*) passed by value to a
// reflected method, so that the callee can write the pointer back into the caller's variable
// (a service handing out an object it keeps). Both instances are described by the one
// "NonOwningPtr<Object>" descriptor, so a method declared over one accepts the other; the two
// have the layout of a bare pointer.
// Ownership: none; the pointed object belongs to whoever made it.
#pragma once

#include <type_traits>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"

class Object;

template <class T>
struct NonOwning {
    static_assert(std::is_same_v<T, Object*> || std::is_same_v<T, Object const*>, "object pointers only");
    NonOwning() : ptr(nullptr) {}
    NonOwning(T p) : ptr(p) {}
    NonOwning& operator=(T p)
    {
        ptr = p;
        return *this;
    }
    operator T() const { return ptr; }
    T get() const { return ptr; }
    T operator->() const { return ptr; }

    T ptr;
};
static_assert(sizeof(NonOwning<Object const*>) == sizeof(Object const*), "laid out as a pointer");

template <class T>
struct DescriptorHelper<NonOwning<T>> {
    static Descriptor const* getDescriptor() { return NonOwningDescriptor<T>::getInstance(); }
};
