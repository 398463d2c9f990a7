// Thread: an OS thread that runs the body() of an object derived from it.
// start/join/setCore are for the owner (one thread at a time); isRunning and the static
// operations are thread-safe. The destructor does not join: the owner joins before destroying
// a started thread. Threads start with SCHED_OTHER and the process's affinity as saved when the
// library loaded, whatever the policy and core of the thread that starts them.
#pragma once

#include <pthread.h>

#include <atomic>

#include "system/RefCounted.h"
#include "system/Types.h"

class BaseCircularProcessor;

class Thread : public Tavo::RefCounted {
public:
    Thread();
    Thread(Thread const&) = delete;
    Thread& operator=(Thread const&) = delete;
    virtual ~Thread();

    // True from a successful start until body returns.
    virtual bool isRunning() const;
    // Null here; circular processors return themselves.
    virtual BaseCircularProcessor* getAsCircularProcessor();
    virtual Status body() = 0;

    // Runs body on a new thread with a stack of stackBytes (0: 1 MiB). -1 when the thread could
    // not be created or a previous run has not been joined yet.
    Status start(U32 stackBytes = 1048576);
    // Waits for body to return and gives its Status; -1 when not started or called by the thread
    // itself.
    Status join();
    // Pins this thread to core; -1, changing nothing, when the thread is not started or the core
    // is not in the process's saved affinity.
    Status setCore(int core);

    static void sleep(int ms);
    // 0 yields.
    static void sleepMicro(U32 us);
    static void yield();
    // The Thread object of the calling thread; null for threads not started by a Thread (main,
    // C-side threads).
    static Thread* getCurrentThread();
    // The core the caller runs on; negative on failure.
    static int getCurrentCore();
    // True under SCHED_FIFO or SCHED_RR, or inside the high-performance mode.
    static bool isCurrentThreadRealTime();
    // The kernel's id of the calling thread.
    static U64 getCurrentThreadId();
    // Both act on the calling OS thread. Enter pins it to cpu and switches it to SCHED_FIFO at the
    // highest priority - 1; leave restores the affinity and policy it had. -1 when a step failed
    // (the thread counts as real-time inside the mode even then).
    static Status enterHighPerformanceMode(U32 cpu);
    static Status leaveHighPerformanceMode();

    // The process's affinity as saved at library load; false when it could not be read.
    static bool getProcessAffinity(cpu_set_t& mask);

private:
    static void* run(void* self);

    pthread_t mHandle;
    bool mJoinable;  // started and not yet joined; owner only
    std::atomic<bool> mRunning;
    Status mResult;  // written by the thread before it ends, read after join
};

// Keys of per-thread slots.
class ThreadLocalValueHelper {
public:
    // The calling thread's Thread object, or for other threads a distinct key of their own
    // (never dereferenced).
    static Thread* getCurrentThread();
};
