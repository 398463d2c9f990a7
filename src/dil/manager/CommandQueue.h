// CommandQueue: how the threads that change what a manager runs hand their commands to the one
// thread that steps it, and who executes them.
//
// The drain rule:
//  - one drainer: a drain and a pass over the stepping thread's lists or registry exclude each
//    other (claimPass/releasePass); at most one runs at a time;
//  - while the model runs only the stepping thread drains (drainAsStepper, at the top of each
//    step); a producer queues and returns;
//  - while the model does not run the producer drains itself before returning (queueAndApply), so
//    the change has taken effect when the call returns; a stepping thread that tries to drain at
//    that moment skips, and what is left runs at its next step;
//  - a producer waits for a free slot at most kWaitMaxSteps * kWaitStepUs (one second); then the
//    command is deleted and the push fails.
//
// Thread-safety: producers hold lock() around push, cleanup and drainAsProducer (queueAndApply
// takes it itself), so each ring has one pusher and one popper at a time; drainAsStepper and the
// passes are for the stepping thread, and take no lock.
// Ownership: the queue owns the commands it was given from push to their deletion (after execution
// by cleanup, unexecuted by the destructor); a push that fails deletes its command.
#pragma once

#include <atomic>

#include "dil/exchangers/ExchangerTemplates.h"
#include "dil/manager/RTCommandQueue.h"
#include "system/Lock.h"

namespace Tavo {

class CommandQueue {
public:
    // A producer waits while more than this many commands exist (queued, executing or waiting for
    // deletion), so at most kMaxOutstanding + 1 exist at once.
    static constexpr int kMaxOutstanding = 32;
    static constexpr int kWaitStepUs = 200;
    static constexpr int kWaitMaxSteps = 5000;  // one second

    CommandQueue() : mRunning(0), mQueued(0), mPassOwner(0) {}
    ~CommandQueue() { discardAll(); }
    CommandQueue(CommandQueue const&) = delete;
    CommandQueue& operator=(CommandQueue const&) = delete;

    Lock& lock() { return mLock; }
    void setRunning(bool running) { mRunning.store(running ? 1 : 0, std::memory_order_release); }
    bool isRunning() const { return mRunning.load(std::memory_order_acquire) != 0; }

    // Queues one command (caller holds lock()); -1 (command deleted) for a null command or when the
    // bound of outstanding commands did not clear within the wait.
    Status push(SyncExchangerCommand* command);
    // Deletes the executed commands (caller holds lock()).
    void cleanup();
    int outstanding() const { return mQueued; }
    // Deletes every command: the executed ones as cleanup does, the others unexecuted (no drainer
    // may run any more).
    void discardAll();

    // Queues under lock() and, while the model does not run, drains before returning.
    Status queueAndApply(SyncExchangerCommand* command);
    // The producer's drain (caller holds lock()): waits for a pass to end, executes everything
    // queued, deletes what was executed.
    void drainAsProducer();
    // The stepping thread's drain: executes everything queued unless a producer is draining.
    void drainAsStepper();

    // Excludes a drain while the stepping thread walks what commands change (or while anyone
    // changes what the stepping thread walks); waits only while a drain executes built commands.
    void claimPass();
    void releasePass() { mPassOwner.store(0, std::memory_order_release); }

private:
    void drain();

    std::atomic<I32> mRunning;
    int mQueued;  // under mLock
    CommandRing mPending;
    CommandRing mExecuted;
    // 1 while a drain or a pass runs.
    std::atomic<I32> mPassOwner;
    Lock mLock;
};

}  // namespace Tavo
