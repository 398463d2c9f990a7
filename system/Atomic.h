// A 32-bit atomic counter or flag in a 128-byte block of its own.
// Thread-safe and process-safe: every operation is one lock-free, address-free instruction, so an
// Atomic works in memory shared by several processes, including memory that was never constructed
// (zero bytes read as the value 0). Usable on the real-time path.
#pragma once

#include "system/Types.h"

class alignas(128) Atomic {
public:
    Atomic(I32 v = 0) : mValue(v) {}
    // A copy takes the current value; the two counters are independent afterwards.
    Atomic(Atomic const& other) : mValue(other.get()) {}
    Atomic& operator=(Atomic const& other) {
        set(other.get());
        return *this;
    }

    // Sequentially consistent load.
    I32 get() const { return __atomic_load_n(&mValue, __ATOMIC_SEQ_CST); }
    // Sequentially consistent store.
    void set(I32 v) { __atomic_store_n(&mValue, v, __ATOMIC_SEQ_CST); }
    // Full barrier; returns the value held before.
    I32 exchange(I32 v) { return __atomic_exchange_n(&mValue, v, __ATOMIC_SEQ_CST); }
    // Both return the new value.
    I32 increment() { return __atomic_add_fetch(&mValue, 1, __ATOMIC_SEQ_CST); }
    I32 decrement() { return __atomic_sub_fetch(&mValue, 1, __ATOMIC_SEQ_CST); }
    // Stores newValue when the value is expected; true when it did. Full barrier.
    bool tryCompareAndSwap(I32 newValue, I32 expected) {
        return __atomic_compare_exchange_n(&mValue, &expected, newValue, false, __ATOMIC_SEQ_CST,
                                           __ATOMIC_SEQ_CST);
    }

    // Stores newValue at *address when it holds expected; returns the value found there, so the
    // swap succeeded exactly when the result equals expected. Full barrier.
    static void* compare_and_swap_ptr(void* volatile* address, void* newValue, void* expected) {
        void* found = expected;
        __atomic_compare_exchange_n(const_cast<void**>(address), &found, newValue, false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        return found;
    }

private:
    I32 mValue;
};

static_assert(sizeof(Atomic) == 128 && alignof(Atomic) == 128, "an Atomic fills a 128-byte block");
static_assert(__atomic_always_lock_free(sizeof(I32), 0), "Atomic must be lock-free to work across processes");
static_assert(__atomic_always_lock_free(sizeof(void*), 0), "pointer CAS must be lock-free");
