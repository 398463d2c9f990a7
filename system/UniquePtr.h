// UniquePtr<T, Deleter>: the sole owner of one object, deleted with the owner.
// Not thread-safe; not copyable (ownership moves only through release() and reset()).
#pragma once

namespace UniquePtrStuff {
// Deletes through the object's (virtual) destructor.
struct DefaultDeleter {
    template <class T>
    void operator()(T* object) const {
        delete object;
    }
};
}  // namespace UniquePtrStuff

template <class T, class Deleter = UniquePtrStuff::DefaultDeleter>
class UniquePtr {
public:
    UniquePtr() : data(nullptr) {}
    explicit UniquePtr(T* object) : data(object) {}
    UniquePtr(UniquePtr const&) = delete;
    UniquePtr& operator=(UniquePtr const&) = delete;
    ~UniquePtr() { reset(); }

    // Takes ownership of object and deletes the one held before (unless it is the same).
    void reset(T* object = nullptr) {
        T* old = data;
        if (old == object) return;
        data = object;
        if (old) Deleter()(old);
    }
    // Gives up ownership without deleting; returns the object.
    T* release() {
        T* old = data;
        data = nullptr;
        return old;
    }
    T* get() const { return data; }
    T* operator->() const { return data; }
    T& operator*() const { return *data; }
    explicit operator bool() const { return data != nullptr; }

    T* data;
};
