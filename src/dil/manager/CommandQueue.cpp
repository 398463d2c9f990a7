#include "dil/manager/CommandQueue.h"

#include <thread>

#include "dil/manager/ManagerLog.h"
#include "system/Thread.h"

namespace Tavo {

void CommandQueue::discardAll() {
    cleanup();
    while (SyncExchangerCommand* pending = mPending.pop()) {
        delete pending;
        --mQueued;
    }
}

void CommandQueue::cleanup() {
    while (SyncExchangerCommand* done = mExecuted.pop()) {
        --mQueued;
        delete done;
    }
}

Status CommandQueue::push(SyncExchangerCommand* command) {
    if (command == nullptr) return STATUS_FAILURE;
    cleanup();
    int waited = 0;
    while (mQueued > kMaxOutstanding) {
        if (waited++ >= kWaitMaxSteps) {
            logAt(8, "I/O Manager: the real-time thread took no command for %0 us; command dropped",
                  kWaitMaxSteps * kWaitStepUs);
            delete command;
            return STATUS_FAILURE;
        }
        Thread::sleepMicro(kWaitStepUs);
        cleanup();
    }
    ++mQueued;
    if (!mPending.push(command)) {
        --mQueued;
        delete command;
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

void CommandQueue::drain() {
    while (SyncExchangerCommand* command = mPending.pop()) {
        command->execute();
        // The ring is larger than the outstanding bound, so this push cannot fail.
        mExecuted.push(command);
    }
}

void CommandQueue::claimPass() {
    // A producer drain holds the claim only while it executes already built commands (a few list
    // swaps), so this wait is short and bounded by that work.
    I32 expected = 0;
    while (!mPassOwner.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        expected = 0;
        std::this_thread::yield();
    }
}

void CommandQueue::drainAsStepper() {
    I32 expected = 0;
    if (!mPassOwner.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return;  // a producer is draining; what it leaves runs at the next step
    drain();
    releasePass();
}

void CommandQueue::drainAsProducer() {
    claimPass();
    drain();
    releasePass();
    cleanup();
}

Status CommandQueue::queueAndApply(SyncExchangerCommand* command) {
    LockScope scope(mLock);
    Status status = push(command);
    if (status == STATUS_SUCCESS && !isRunning()) drainAsProducer();
    return status;
}

}  // namespace Tavo
