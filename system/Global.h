// Global<T>: a process-wide singleton reached by text key through Globals.
// Keep each one as a function-local static of an accessor function:
//     Descriptors* descriptors() { static Global<Descriptors> g("descriptors"); return g.get(); }
// Thread-safe. The first get that finds no object under the key makes one with T's default
// constructor; concurrent first callers make exactly one and all get it. An object another
// module registered under the key is used as it is. The object is never deleted.
#pragma once

#include <new>

#include "system/Globals.h"
#include "system/String.h"

template <class T>
class Global {
public:
    explicit Global(char const* keyText) : data(nullptr), key(keyText) {}
    Global(Global const&) = delete;
    Global& operator=(Global const&) = delete;
    // Frees the key only; the object stays registered.
    ~Global() {}

    // The singleton; null only when it could not be made.
    T* get() {
        T* cached = __atomic_load_n(&data, __ATOMIC_ACQUIRE);
        if (cached) return cached;
        T* object = static_cast<T*>(Globals::getOrCreate(key, &Global::create));
        if (object) __atomic_store_n(&data, object, __ATOMIC_RELEASE);
        return object;
    }
    T* operator->() { return get(); }

private:
    static void* create() { return new (std::nothrow) T(); }

    T* data;
    String key;
};
