#include "system/Lock.h"

#include "system/Mutex.h"

static_assert(sizeof(pthread_t) == sizeof(U64), "a pthread_t is one 64-bit word");

namespace {
// Locks held by this thread; a thread counts each Lock once however deep it re-enters. Touched by
// every first acquire and last release: the initial-exec model reaches it at a fixed offset from
// the thread pointer instead of through a look-up call (this library is loaded with the program,
// and an int fits the static TLS that the C library keeps for libraries opened later).
thread_local int tHeldLocks __attribute__((tls_model("initial-exec"))) = 0;

U64 selfToken() { return static_cast<U64>(pthread_self()); }
}  // namespace

// Priority inheritance: the real-time loop and service threads share Locks (reference counts), and
// a preempted SCHED_OTHER holder must not stall the step.
Lock::Lock() : mOwner(0), mDepth(0) { Posix::initPriorityInheritanceMutex(mMutex, true); }

Lock::Lock(Lock const&) : Lock() {}

Lock::~Lock() { pthread_mutex_destroy(&mMutex); }

void Lock::noteAcquired() {
    // Only the holder gets here, so mDepth is ours to change.
    if (mDepth++ == 0) {
        __atomic_store_n(&mOwner, selfToken(), __ATOMIC_RELAXED);
        ++tHeldLocks;
    }
}

void Lock::acquire() {
    if (pthread_mutex_lock(&mMutex) != 0) return;
    noteAcquired();
}

bool Lock::tryAcquire() {
    if (pthread_mutex_trylock(&mMutex) != 0) return false;
    noteAcquired();
    return true;
}

void Lock::release() {
    // A release by a thread that does not hold the lock must not touch the holder's state.
    if (!isHeldByCurrentThread()) return;
    if (--mDepth == 0) {
        __atomic_store_n(&mOwner, U64(0), __ATOMIC_RELAXED);
        --tHeldLocks;
    }
    pthread_mutex_unlock(&mMutex);
}

bool Lock::isHeldByCurrentThread() const {
    // A thread writes its own token only while it holds the lock and clears it before letting
    // go, so reading its own token means it holds the lock now; others only write their tokens.
    return __atomic_load_n(&mOwner, __ATOMIC_RELAXED) == selfToken();
}

bool Lock::ThreadHasLock() { return tHeldLocks > 0; }

int Lock::getThreadLockCount() { return tHeldLocks; }
