// CircularProcessing<T>: a bounded queue of work items (pointers to T) that any thread fills and
// one consumer (a circular processor and, during a hand-off, its hand-off threads) empties
// through process(), handing each item to processItem.
//
// Item protocol: T provides isAutoDelete() (the consumer deletes the item after processing when
// true, asked before it runs), sendAcceptedReply() → Status, and cancel(), called instead of
// processing for an item still queued when the queue is destroyed: it completes the item without
// running it so that its producer does not wait for ever (an auto-delete item is then deleted).
//
// Thread-safety: every operation from any thread. _lock serialises adding against the consumer's
// test-and-take, so _newItemEvent is signalled exactly while items are queued and a wake-up is
// never lost. A producer never waits inside a lock: when the ring is full it waits outside every
// lock, and gives up with -1 after its time-out, so several producers at the limit cannot
// deadlock one another or the consumer. No lock of the queue is held while processItem runs.
// Ownership: the queue does not own its items (see the protocol above).
#pragma once

#include "framework/reflection/ThreadSafeCircularQueue.h"
#include "system/Event.h"
#include "system/Lock.h"
#include "system/PerformanceCounter.h"
#include "system/RefCounted.h"
#include "system/Thread.h"
#include "system/ThreadStorage.h"

template <class T>
class CircularProcessing : public Tavo::RefCounted {
public:
    typedef ThreadSafeCircularQueue<T*, Lock, Lock> ItemQueue;

    // Ring entries; one stays free, so at most kCapacity - 1 items are queued.
    static constexpr I32 kCapacity = 1024;
    // How long addItem waits for a free entry by default.
    static constexpr int kDefaultAddTimeoutMs = 1000;

    CircularProcessing() : _newItemEvent(false, false), _items(kCapacity), mClosed(0) {}
    // Cancels every item still queued (see the item protocol).
    virtual ~CircularProcessing()
    {
        closeQueue();
        drainItems([](T* item) {
            bool autoDelete = item->isAutoDelete();
            item->cancel();
            if (autoDelete) delete item;
        });
    }
    CircularProcessing(CircularProcessing const&) = delete;
    CircularProcessing& operator=(CircularProcessing const&) = delete;

    virtual void processItem(T* item) = 0;

    // Queues the item. While the ring is full, waits outside every lock (yielding, then in short
    // sleeps) for at most timeoutMs (0: one attempt; negative: the default). -1 when the item is
    // null, the queue is closed, or no entry freed up in time; the item then stays the caller's.
    Status addItem(T* item, int timeoutMs = kDefaultAddTimeoutMs)
    {
        if (item == nullptr) return STATUS_FAILURE;
        if (timeoutMs < 0) timeoutMs = kDefaultAddTimeoutMs;
        U64 begin = PerformanceCounter::getCurrent();
        U64 limit = U64(timeoutMs) * 1000000u;
        for (int attempt = 0;; ++attempt) {
            if (mClosed.get() != 0) return STATUS_FAILURE;
            if (!_items.isFull()) {
                LockScope guard(_lock);
                if (mClosed.get() != 0) return STATUS_FAILURE;
                // One attempt: producers are serialised by _lock, so it fails only when another
                // producer took the last entry since the test above.
                if (_items.pushItem(item, 0)) {
                    if (_items.getCount() == 1) _newItemEvent.setSignal();
                    return STATUS_SUCCESS;
                }
            }
            if (PerformanceCounter::getDelta(begin, PerformanceCounter::getCurrent()) >= limit)
                return STATUS_FAILURE;
            if (attempt < 1000)
                Thread::yield();
            else
                Thread::sleepMicro(50);
        }
    }

    Event& getNewItemEvent() { return _newItemEvent; }

    // The next item, or null (clearing _newItemEvent) when the queue is empty.
    T* getNextItem()
    {
        LockScope guard(_lock);
        if (_items.isEmpty()) {
            _newItemEvent.clearSignal();
            return nullptr;
        }
        T* item = nullptr;
        if (!_items.popItem(item, -1)) return nullptr;
        return item;
    }

    // Takes at most one item and processes it.
    void process()
    {
        T* item = getNextItem();
        if (item == nullptr) return;
        // Asked first: a producer waiting for a non-auto-delete item may destroy it the moment it
        // completes.
        bool autoDelete = item->isAutoDelete();
        T*& slot = currentItem.getValue();
        T* outer = slot;
        slot = item;
        processItem(item);
        // The slot never keeps an item that may be gone.
        slot = outer;
        if (autoDelete) delete item;
    }

    // The item the calling thread is processing; null outside processItem.
    T* getCurrentItem() { return currentItem.getValue(); }

    // addItem refuses from closeQueue until openQueue.
    void closeQueue()
    {
        LockScope guard(_lock);
        mClosed.set(1);
    }
    void openQueue()
    {
        LockScope guard(_lock);
        mClosed.set(0);
    }
    bool isClosed() const { return mClosed.get() != 0; }
    I32 getCount() const { return _items.getCount(); }

    // Takes every queued item and hands it to release(T*); the number taken.
    template <class Release>
    int drainItems(Release release)
    {
        int taken = 0;
        for (T* item = getNextItem(); item != nullptr; item = getNextItem()) {
            release(item);
            ++taken;
        }
        return taken;
    }

    ThreadLocalValue<T*, true> currentItem;
    Lock _lock;
    Event _newItemEvent;
    ItemQueue _items;

private:
    Atomic mClosed;
};
