// HandedOffPool: the hand-off threads of one circular processor. A hand-off reuses an idle
// stand-by thread or creates one (up to kMaxThreadsPerPool per pool and kMaxThreadsInProcess in
// the process, each with a 1 MiB stack); a release disables one active thread and keeps it for
// reuse. Threads are deleted only by stop.
//
// Thread-safety: every operation may be called from any thread; _listLock (re-entrant) guards
// both lists. A requester holds it while the activated thread begins its period. stop takes the
// threads out of the lists under the lock but joins them after releasing it, and refuses new
// hand-offs from then on, so an item that asks for a hand-off while the pool stops gets a failure
// instead of a deadlock. Ownership: the pool owns its threads; the processor owns the pool.
#pragma once

#include "framework/reflection/HandedOffCircularProcessor.h"
#include "system/List.h"

class HandedOffPool {
public:
    // Bounds on hand-off threads: a peer that blocks many requests must not exhaust memory.
    static constexpr int kMaxThreadsPerPool = 32;
    static constexpr int kMaxThreadsInProcess = 256;

    explicit HandedOffPool(BaseCircularProcessor* root);
    // stop, then frees the lists.
    ~HandedOffPool();
    HandedOffPool(HandedOffPool const&) = delete;
    HandedOffPool& operator=(HandedOffPool const&) = delete;

    // Activates a stand-by thread that has finished its last period, or a new one. -1 (reported,
    // pool unchanged) when the pool is stopping, a limit is reached, or the thread cannot start.
    Status requestHOF();
    // Disables the first active thread that is not inside an item (else the first active one)
    // and moves it to the stand-by list; nothing without active threads.
    void releaseHOF();
    // Releases every active thread, then ends and deletes every thread but the calling one (an
    // item on a hand-off thread that stops its queue): that one stays, disabled, until the next
    // stop from another thread. Later requests fail until reopen.
    void stop();
    // Accepts requests again after stop (a processor that is run again).
    void reopen();

    // The caller holds _listLock for these three.
    Status activateHOF(HandedOffCircularProcessor** entry);
    Status createHOF();
    void disableHOF(HandedOffCircularProcessor** entry);

    // Test seam: starts a new hand-off thread in place of Thread::start (null: the real start).
    typedef Status (*ThreadStarter)(Thread& thread, U32 stackBytes);
    static void setThreadStarterForTests(ThreadStarter starter);

    int getActiveCount();
    int getStandByCount();
    bool isStopping();

    Lock _listLock;
    BaseCircularProcessor* _root;
    List<HandedOffCircularProcessor*> _activeHof;
    List<HandedOffCircularProcessor*> _standByHof;

private:
    bool mStopping;  // under _listLock
};
