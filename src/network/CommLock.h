// CommLock: the lock that code takes around remote communication instead of a Lock (an HTTP
// request is refused on a thread that holds a Lock). A worker thread (a circular processor) that
// must wait for a busy CommLock first sends the accepted reply of the request it is executing
// and hands its queue to a hand-off thread, so a remote call that calls back into this process
// does not wait on itself; the queue comes back when the lock is released for the last time.
// Real-time threads may not use it.
//
// Thread-safety: any non-real-time thread; acquire and release in pairs on the same thread.
// Ownership: the per-thread hand-off handles are the lock's and released with it.
#pragma once

#include "framework/reflection/HofProcessorManager.h"
#include "system/ThreadStorage.h"
#include "system/Mutex.h"
#include "system/SharedPtr.h"

class CommLock {
public:
    typedef Tavo::SharedPtr<HofProcessorManager> ChildMgr;

    CommLock() : reentrantCount(0) {}
    CommLock(CommLock const&) = delete;
    CommLock& operator=(CommLock const&) = delete;

    // True with the lock; false without it on a real-time thread (logged) or when a needed
    // hand-off failed. Call release once for each true.
    bool acquire();
    void release();
    // Prepares the calling worker's hand-off handle and, with handOff, performs the hand-off
    // (after sending the accepted reply). 0 on plain threads; -1 when the hand-off failed.
    Status initCommProcessor(bool handOff);
    // Drops the calling thread's handle (the queue comes back when it was the last). Always 0.
    Status stopCommProcessor();

private:
    Mutex mutex;
    U8 reentrantCount;
    ThreadLocalValue<ChildMgr, false> childProcMgr;
};
