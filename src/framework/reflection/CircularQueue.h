// CircularQueue<T>: a bounded ring of T (pointers, in this system) over a preallocated array.
// One entry always stays free, so a ring of capacity N holds at most N - 1 items.
// Thread-safety: none of its own; head and tail are atomic so that the emptiness and fullness
// tests may be read from any thread while one producer and one consumer, each serialised by the
// caller, store and take (ThreadSafeCircularQueue does that). Never allocates after construction.
// Ownership: the ring owns its array, not what the entries point to.
#pragma once

#include "system/Atomic.h"
#include "system/Memory.h"
#include "system/Types.h"

template <class T>
class CircularQueue {
public:
    // A capacity of 0 or less (or an array that cannot be allocated) makes a ring that is always
    // both full and empty.
    explicit CircularQueue(I32 entries) : data(nullptr), capacity(0), head(0), tail(0)
    {
        if (entries <= 0) return;
        data = static_cast<T*>(Memory::allocateBuffer(MemSize(sizeof(T)) * MemSize(entries)));
        if (data == nullptr) return;
        Memory::zeroRange(data, MemSize(sizeof(T)) * MemSize(entries));
        capacity = entries;
    }
    ~CircularQueue()
    {
        Memory::release(data);
        data = nullptr;
        capacity = 0;
        head.set(0);
        tail.set(0);
    }
    CircularQueue(CircularQueue const&) = delete;
    CircularQueue& operator=(CircularQueue const&) = delete;

    bool isEmpty() const { return head.get() == tail.get(); }
    bool isFull() const { return capacity <= 0 || (tail.get() + 1) % capacity == head.get(); }
    I32 getCount() const
    {
        I32 h = head.get();
        I32 t = tail.get();
        return t >= h ? t - h : t + capacity - h;
    }
    I32 getCapacity() const { return capacity; }

    // The producer's store at tail; false when full. The caller serialises producers.
    bool put(T const& item)
    {
        if (isFull()) return false;
        I32 t = tail.get();
        data[t] = item;
        tail.set((t + 1) % capacity);
        return true;
    }
    // The consumer's take at head; false when empty. The caller serialises consumers.
    bool take(T& item)
    {
        if (isEmpty()) return false;
        I32 h = head.get();
        item = data[h];
        data[h] = T();
        head.set((h + 1) % capacity);
        return true;
    }

    T* data;
    I32 capacity;
    Atomic head;
    Atomic tail;
};
