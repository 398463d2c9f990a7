// The bounded command queue between the threads that change what a manager runs and the one
// thread that drains it. Producers are serialised by the CommandQueue's lock(), so each ring has
// one pusher and one popper at a time:
//   pending:  producer (under the lock) -> drainer;
//   executed: drainer -> producer (under the lock), who deletes the commands.
// At most kMaxOutstanding + 1 commands exist at once (queued, executing or waiting for deletion:
// see CommandQueue.h); the rings are larger than that, so a push under that bound never finds a
// ring full.
// Thread-safety: push/pop of one ring from one thread each; the counters are atomics.
// Ownership: the queue holds pointers; a command belongs to its producer from creation to delete.
#pragma once

#include <atomic>

#include "dil/exchangers/ExchangerTemplates.h"

namespace Tavo {

class CommandRing {
public:
    static constexpr unsigned kSlots = 64;  // a power of two above the outstanding bound

    CommandRing() : mHead(0), mTail(0) {
        for (unsigned i = 0; i < kSlots; ++i) mSlots[i] = nullptr;
    }
    CommandRing(CommandRing const&) = delete;
    CommandRing& operator=(CommandRing const&) = delete;

    // False when the ring is full (nothing stored).
    bool push(SyncExchangerCommand* command) {
        unsigned tail = mTail.load(std::memory_order_relaxed);
        if (tail - mHead.load(std::memory_order_acquire) >= kSlots) return false;
        mSlots[tail % kSlots] = command;
        mTail.store(tail + 1, std::memory_order_release);
        return true;
    }
    // Null when empty.
    SyncExchangerCommand* pop() {
        unsigned head = mHead.load(std::memory_order_relaxed);
        if (head == mTail.load(std::memory_order_acquire)) return nullptr;
        SyncExchangerCommand* command = mSlots[head % kSlots];
        mHead.store(head + 1, std::memory_order_release);
        return command;
    }
    bool isEmpty() const { return mHead.load(std::memory_order_acquire) == mTail.load(std::memory_order_acquire); }

private:
    alignas(64) std::atomic<unsigned> mHead;
    alignas(64) std::atomic<unsigned> mTail;
    SyncExchangerCommand* mSlots[kSlots];
};

}  // namespace Tavo
