// Lock-free queues between the real-time thread and the other threads of a model process.
//
//   LockFreeQueue<T>: unbounded FIFO; several pushing threads, one popping thread. Each push
//       allocates one node and each pop frees one, so it is never used on the real-time thread.
//   LockFreeQueueRT<T, GrowButMissPool<T>>: bounded FIFO of `capacity` preallocated 128-byte slots
//       for one pushing and one popping thread. Push and pop never allocate, lock or block. When
//       all slots hold unread items a push evicts the oldest one, which goes back to the pusher
//       (pushItem's `evicted` output) and is counted in getLostCount: an item is either delivered
//       to the popper or evicted, exactly once, never both and never silently. A push fails only
//       while the capacity is 0.
//
// The RT queue is a ring of slots, each with a sequence word that holds the item number and its
// state (free, being written, ready). The popper copies a ready slot and then claims it by a
// compare-and-swap ready -> free; the pusher evicts by a compare-and-swap ready -> writing; the
// one whose swap wins owns the item, so no item is ever lost between the two threads or taken
// twice, and no thread ever waits for the other. The write and read positions sit on cache lines
// of their own.
//
// Thread-safety: as stated per class; setCapacity and destruction run while neither side uses
// the queue. Ownership: a queue owns its nodes or slots; items are copied in and out (a queued
// pointer is not deleted by the queue).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "system/Types.h"

// The pool policy of the real-time queues: nodes are made only by setCapacity, and a push into a
// full queue takes the slot of the oldest item ("miss") instead of allocating.
template <class Type>
struct GrowButMissPool {};

template <class Type>
class LockFreeQueue {
public:
    typedef Type ItemType;
    typedef Type ParameterType;

    struct Node {
        Node() : value(), next(nullptr) {}
        Type value;
        std::atomic<Node*> next;
    };

    // Empty: the dummy node alone.
    LockFreeQueue() : mHead(&dummyNode), mTail(&dummyNode) {}
    LockFreeQueue(LockFreeQueue const&) = delete;
    LockFreeQueue& operator=(LockFreeQueue const&) = delete;
    virtual ~LockFreeQueue() { clear(); }

    virtual bool isFull() const { return false; }
    // Any thread. False (nothing stored) only when the node cannot be allocated.
    virtual bool pushItem(ParameterType const& item)
    {
        Node* node = new (std::nothrow) Node();
        if (node == nullptr) return false;
        node->value = item;
        Node* previous = mHead.exchange(node, std::memory_order_acq_rel);
        previous->next.store(node, std::memory_order_release);
        return true;
    }
    // The popping thread only. False (item untouched) when empty, or while the newest push is
    // between its two steps (the caller polls again).
    virtual bool popItem(ItemType& item)
    {
        Node* oldest = nullptr;
        if (!dequeue(oldest)) return false;
        item = oldest->value;
        delete oldest;
        return true;
    }
    // The popping thread only: true when no item is queued.
    bool isEmpty() const
    {
        Node* tail = mTail;
        return tail == &dummyNode && tail->next.load(std::memory_order_acquire) == nullptr;
    }
    // Drops every queued item.
    void clear()
    {
        Type dropped;
        while (popItem(dropped)) {
        }
    }

private:
    // The popping thread only: unlinks the oldest item's node and hands it out (the caller frees
    // it); false as popItem.
    bool dequeue(Node*& oldest)
    {
        Node* tail = mTail;
        Node* next = tail->next.load(std::memory_order_acquire);
        if (tail == &dummyNode) {
            if (next == nullptr) return false;
            mTail = next;
            tail = next;
            next = next->next.load(std::memory_order_acquire);
        }
        if (next != nullptr) {
            mTail = next;
            oldest = tail;
            return true;
        }
        if (tail != mHead.load(std::memory_order_acquire)) return false;
        // The last node: put the dummy node behind it so that it can leave.
        dummyNode.next.store(nullptr, std::memory_order_relaxed);
        Node* previous = mHead.exchange(&dummyNode, std::memory_order_acq_rel);
        previous->next.store(&dummyNode, std::memory_order_release);
        next = tail->next.load(std::memory_order_acquire);
        if (next == nullptr) return false;
        mTail = next;
        oldest = tail;
        return true;
    }

    alignas(128) std::atomic<Node*> mHead;  // newest node, changed by pushers
    alignas(128) Node* mTail;               // oldest node, the popper's own
    Node dummyNode;
};

template <class Type, class Pool = GrowButMissPool<Type>>
class LockFreeQueueRT {
    static_assert(std::is_trivially_copyable_v<Type>, "items are copied word by word");
    static constexpr std::size_t kWords = (sizeof(Type) + 7) / 8;

public:
    typedef Type ItemType;
    typedef Type ParameterType;

    // One preallocated slot: a sequence word, the item's words and padding up to 128 bytes.
    struct alignas(128) Node {
        std::atomic<U64> sequence{0};
        std::atomic<U64> words[kWords] = {};
    };
    static_assert(sizeof(Node) == 128, "every node fills 128 bytes");

    // No slot: every push fails until setCapacity.
    LockFreeQueueRT() : memoryPool(nullptr), capacity(0), mWrite(0), mRead(0), mPushed(0), mLost(0) {}
    LockFreeQueueRT(LockFreeQueueRT const&) = delete;
    LockFreeQueueRT& operator=(LockFreeQueueRT const&) = delete;
    virtual ~LockFreeQueueRT() { delete[] memoryPool; }

    // Grows the ring to n slots (never shrinks), keeping the queued items in order. Allocates:
    // only while neither thread uses the queue. -1 when the slots cannot be allocated (the queue
    // is unchanged), else 0.
    Status setCapacity(Integer n)
    {
        if (n <= capacity) return STATUS_SUCCESS;
        Node* grown = new (std::nothrow) Node[static_cast<std::size_t>(n)];
        if (grown == nullptr) return STATUS_FAILURE;
        U64 written = 0;
        Type item;
        U64 evictedBefore = mLost.load(std::memory_order_relaxed);
        while (popItem(item)) {
            storeWords(grown[written], item);
            grown[written].sequence.store(written * 4 + kReady, std::memory_order_relaxed);
            ++written;
        }
        delete[] memoryPool;
        memoryPool = grown;
        capacity = n;
        mWrite.store(written, std::memory_order_relaxed);
        mPushed = written;
        mRead.store(0, std::memory_order_relaxed);
        mLost.store(evictedBefore, std::memory_order_relaxed);
        return STATUS_SUCCESS;
    }
    Integer getCapacity() const { return capacity; }

    // True when the next push evicts the oldest item (or, at capacity 0, fails).
    virtual bool isFull() const
    {
        if (capacity == 0) return true;
        U64 w = mWrite.load(std::memory_order_acquire);
        U64 r = mRead.load(std::memory_order_acquire);
        return w - r >= static_cast<U64>(capacity);
    }
    // True when no unread item is queued.
    bool isEmpty() const { return mWrite.load(std::memory_order_acquire) == mRead.load(std::memory_order_acquire); }

    // The pushing thread only. Copies the item into the next slot. When that slot still holds
    // an unread item, that item is evicted: it is stored in `evicted`, counted, and `wasEvicted`
    // is set. False only at capacity 0.
    bool pushItem(ParameterType const& item, ItemType& evicted, bool& wasEvicted)
    {
        wasEvicted = false;
        if (capacity == 0) return false;
        U64 n = mPushed;
        Node& node = memoryPool[n % static_cast<U64>(capacity)];
        U64 current = node.sequence.load(std::memory_order_acquire);
        if (n >= static_cast<U64>(capacity) && current == (n - capacity) * 4 + kReady) {
            if (node.sequence.compare_exchange_strong(current, n * 4 + kWriting, std::memory_order_acq_rel,
                                                      std::memory_order_acquire)) {
                loadWords(node, evicted);
                wasEvicted = true;
                mLost.fetch_add(1, std::memory_order_relaxed);
            }
        }
        // A slot seen free is no longer read by the popper (its claim happened before our
        // acquire), and a won eviction orders the writes below after it: no fence is needed.
        if (!wasEvicted) node.sequence.store(n * 4 + kWriting, std::memory_order_relaxed);
        storeWords(node, item);
        node.sequence.store(n * 4 + kReady, std::memory_order_release);
        mPushed = n + 1;
        mWrite.store(n + 1, std::memory_order_release);
        return true;
    }
    // As above, the evicted item dropped (it is still counted).
    virtual bool pushItem(ParameterType const& item)
    {
        Type evicted;
        bool wasEvicted;
        return pushItem(item, evicted, wasEvicted);
    }
    // The popping thread only. The oldest unread item; false (item untouched) when none.
    virtual bool popItem(ItemType& item)
    {
        if (capacity == 0) return false;
        U64 r = mRead.load(std::memory_order_relaxed);
        for (;;) {
            U64 w = mWrite.load(std::memory_order_acquire);
            if (r >= w) {
                mRead.store(r, std::memory_order_release);
                return false;
            }
            // Items older than the newest `capacity` were evicted (and counted) by the pusher.
            if (w - r > static_cast<U64>(capacity)) r = w - capacity;
            Node& node = memoryPool[r % static_cast<U64>(capacity)];
            U64 ready = r * 4 + kReady;
            if (node.sequence.load(std::memory_order_acquire) == ready) {
                Type copy;
                loadWords(node, copy);
                if (node.sequence.compare_exchange_strong(ready, r * 4 + kFree, std::memory_order_acq_rel,
                                                          std::memory_order_relaxed)) {
                    item = copy;
                    mRead.store(r + 1, std::memory_order_release);
                    return true;
                }
            }
            ++r;  // evicted meanwhile
        }
    }
    // Items evicted by pushes into a full queue since construction.
    U64 getLostCount() const { return mLost.load(std::memory_order_relaxed); }

private:
    static constexpr U64 kFree = 0, kWriting = 1, kReady = 2;

    static void storeWords(Node& node, Type const& item)
    {
        U64 raw[kWords] = {};
        __builtin_memcpy(raw, &item, sizeof(Type));
        for (std::size_t i = 0; i < kWords; ++i) node.words[i].store(raw[i], std::memory_order_relaxed);
    }
    static void loadWords(Node const& node, Type& item)
    {
        U64 raw[kWords];
        for (std::size_t i = 0; i < kWords; ++i) raw[i] = node.words[i].load(std::memory_order_relaxed);
        __builtin_memcpy(&item, raw, sizeof(Type));
    }

    Node* memoryPool;  // the capacity nodes, made by setCapacity, reused as a ring
    Integer capacity;
    alignas(128) std::atomic<U64> mWrite;  // items published by the pusher
    alignas(128) std::atomic<U64> mRead;   // the popper's position
    alignas(128) U64 mPushed;              // the pusher's own count
    std::atomic<U64> mLost;
};
