// ThreadSafeCircularQueue<T, ProducerLock, ConsumerLock>: a CircularQueue shared by many
// producers and many consumers, each store serialised by the producer lock and each take by the
// consumer lock. pushItem and popItem try once (time-out 0), until a time-out in nanoseconds, or
// without limit (-1); the locks are only tried, never waited for, so neither side ever blocks
// inside a lock.
// Thread-safety: every operation, from any thread. Never allocates after construction.
// Ownership: that of CircularQueue.
#pragma once

#include "framework/reflection/CircularQueue.h"
#include "system/PerformanceCounter.h"
#include "system/Thread.h"

template <class T, class ProducerLock, class ConsumerLock>
class ThreadSafeCircularQueue {
public:
    explicit ThreadSafeCircularQueue(I32 entries) : queue(entries) {}

    // One attempt to store; false when full or another producer is storing.
    bool produce(T const& item)
    {
        if (queue.isFull() || !producer.tryAcquire()) return false;
        bool stored = queue.put(item);
        producer.release();
        return stored;
    }
    // One attempt to take; false when empty or another consumer is taking.
    bool consume(T& item)
    {
        if (queue.isEmpty() || !consumer.tryAcquire()) return false;
        bool taken = queue.take(item);
        consumer.release();
        return taken;
    }

    // True when stored within the time-out (ns; 0 one attempt, -1 no limit).
    bool pushItem(T const& item, S64 timeoutNs) { return retry(timeoutNs, [&] { return produce(item); }); }
    // True when an item was taken into `item` within the time-out.
    bool popItem(T& item, S64 timeoutNs) { return retry(timeoutNs, [&] { return consume(item); }); }

    bool isEmpty() const { return queue.isEmpty(); }
    bool isFull() const { return queue.isFull(); }
    I32 getCount() const { return queue.getCount(); }

    CircularQueue<T> queue;
    ProducerLock producer;
    ConsumerLock consumer;

private:
    template <class Attempt>
    static bool retry(S64 timeoutNs, Attempt attempt)
    {
        if (attempt()) return true;
        if (timeoutNs == 0) return false;
        PerformanceCounter::initialize();
        U64 begin = PerformanceCounter::getCurrent();
        for (;;) {
            if (timeoutNs > 0 &&
                PerformanceCounter::getNanosecondsFromCycles(
                    PerformanceCounter::getDelta(begin, PerformanceCounter::getCurrent())) > U64(timeoutNs))
                return false;
            if (attempt()) return true;
            Thread::yield();
        }
    }
};
