// Per-thread values.
// - Posix::ThreadStorage: one untyped slot per OS thread over a pthread key; ThreadLocalStorage<T>
//   is its typed form. The values are the caller's: the storage never frees them.
// - ThreadLocalValue<T, native>: one T per thread, made on the thread's first getValue and
//   deleted with the ThreadLocalValue; natives start at 0, classes default-constructed.
// All thread-safe. A copy of a ThreadLocalStorage or ThreadLocalValue starts empty.
#pragma once

#include <pthread.h>

#include <new>

#include "system/ListMap.h"
#include "system/Mutex.h"
#include "system/Thread.h"
#include "system/TypeTraits.h"
#include "system/Types.h"

namespace Posix {

class ThreadStorage {
public:
    ThreadStorage();
    ThreadStorage(ThreadStorage const&);
    ThreadStorage& operator=(ThreadStorage const&) { return *this; }
    // Deletes the key; the values stay the caller's.
    ~ThreadStorage();

    // The calling thread's value, null when unset (or the key could not be made).
    void* getValue() const;
    void setValue(void* value);
    bool isValid() const { return mValid; }

private:
    pthread_key_t mKey;
    bool mValid;
};

}  // namespace Posix

template <class T>
class ThreadLocalStorage {
public:
    T* getValue() const { return static_cast<T*>(mStorage.getValue()); }
    void setValue(T* value) { mStorage.setValue(const_cast<void*>(static_cast<void const*>(value))); }

private:
    Posix::ThreadStorage mStorage;
};

// Makes the value of a thread's first getValue: 0 for numbers and pointers, T() otherwise.
template <class T, bool native>
struct ValueConstructor {
    static T* Construct() { return new (std::nothrow) T(); }
};

template <class T, bool native = TypeTraits<T>::isNative>
class ThreadLocalValue {
public:
    ThreadLocalValue() {}
    ThreadLocalValue(ThreadLocalValue const&) {}
    ThreadLocalValue& operator=(ThreadLocalValue const&) { return *this; }
    ~ThreadLocalValue() {
        for (auto& pair : values) {
            delete pair.value;
            pair.value = nullptr;
        }
    }

    // The calling thread's value. Should memory run out, a per-thread spare stands in.
    T& getValue() {
        mutex.acquire();
        Thread* key = ThreadLocalValueHelper::getCurrentThread();
        T** found = values.findValue(key);
        T* value = found ? *found : nullptr;
        if (!value) {
            value = ValueConstructor<T, native>::Construct();
            if (value && !values.insertItem(key, value)) {
                delete value;
                value = nullptr;
            }
        }
        mutex.release();
        if (!value) {
            thread_local T spare{};
            return spare;
        }
        return *value;
    }

private:
    ListMap<Thread*, T*, LessThan<Thread*>> values;
    Mutex mutex;
};
