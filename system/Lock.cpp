#include "system/Lock.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

// The lock is the kernel's priority-inheritance futex, as a priority-inheritance pthread mutex is,
// without the library's generic mutex code around it: an uncontended acquire is one compare-and-
// swap of the thread id into the word, a release one back to 0. A waiter sleeps in the kernel,
// which lends its priority to the holder named by the word and hands the lock over on release.
// Re-entrance is counted here (mDepth), so only the outermost acquire and release touch the word.

namespace {
// Locks held by this thread; a thread counts each Lock once however deep it re-enters. Touched by
// every first acquire and last release: the initial-exec model reaches it at a fixed offset from
// the thread pointer instead of through a look-up call (this library is loaded with the program,
// and an int fits the static TLS that the C library keeps for libraries opened later).
thread_local int tHeldLocks __attribute__((tls_model("initial-exec"))) = 0;
// The calling thread's kernel id, asked of the kernel once per thread (0: not asked yet). A forked
// child's thread has another id: the child forgets the parent's.
thread_local U32 tThreadId __attribute__((tls_model("initial-exec"))) = 0;

void forgetThreadId() { tThreadId = 0; }
int const kForgetInChild = pthread_atfork(nullptr, nullptr, &forgetThreadId);

inline U32 threadId() {
    U32 id = tThreadId;
    if (id == 0) {
        id = static_cast<U32>(syscall(SYS_gettid)) & FUTEX_TID_MASK;
        tThreadId = id;
    }
    return id;
}

// The calling thread's token: the address of its own counter, distinct for every live thread and
// found without a call (as a pthread_t, it may be reused once its thread has ended).
inline U64 selfToken() { return reinterpret_cast<U64>(&tHeldLocks); }

inline bool takeIfFree(U32* word, U32 self) {
    U32 expected = 0;
    return __atomic_compare_exchange_n(word, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

inline long futex(U32* word, int operation) { return syscall(SYS_futex, word, operation, 0, nullptr, nullptr, 0); }

// A thread writes its own token only while it holds the lock and clears it before letting go, so
// reading its own token means it holds the lock now; others only write their tokens.
inline bool heldByCaller(U64 const* owner) { return __atomic_load_n(owner, __ATOMIC_RELAXED) == selfToken(); }
}  // namespace

Lock::Lock() : mWord(0), mDepth(0), mOwner(0) {
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_create(&mWord, __tsan_mutex_not_static);
#endif
}

Lock::Lock(Lock const&) : Lock() {}

Lock::~Lock() {
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_destroy(&mWord, __tsan_mutex_not_static);
#endif
}

inline void Lock::noteAcquired() {
    // Only the holder gets here, at its outermost acquire.
    mDepth = 1;
    __atomic_store_n(&mOwner, selfToken(), __ATOMIC_RELAXED);
    ++tHeldLocks;
}

bool Lock::acquireContended(U32 self) {
    for (;;) {
        if (futex(&mWord, FUTEX_LOCK_PI_PRIVATE) == 0) return true;
        int error = errno;
        // Interrupted, or the holder is exiting: ask again.
        if (error == EINTR || error == EAGAIN) continue;
        if (error != ENOSYS) return false;
        // A kernel without priority-inheritance futexes: wait by yielding.
        while (!takeIfFree(&mWord, self)) sched_yield();
        return true;
    }
}

void Lock::acquire() {
    if (heldByCaller(&mOwner)) {
        ++mDepth;
        return;
    }
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_lock(&mWord, 0);
#endif
    U32 self = threadId();
    bool taken = takeIfFree(&mWord, self) || acquireContended(self);
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_post_lock(&mWord, taken ? 0 : __tsan_mutex_try_lock_failed, 0);
#endif
    if (taken) noteAcquired();
}

bool Lock::tryAcquire() {
    if (heldByCaller(&mOwner)) {
        ++mDepth;
        return true;
    }
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_lock(&mWord, __tsan_mutex_try_lock);
#endif
    bool taken = takeIfFree(&mWord, threadId());
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_post_lock(&mWord, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
#endif
    if (taken) noteAcquired();
    return taken;
}

void Lock::release() {
    // A release by a thread that does not hold the lock must not touch the holder's state.
    if (!heldByCaller(&mOwner)) return;
    if (--mDepth > 0) return;
    __atomic_store_n(&mOwner, U64(0), __ATOMIC_RELAXED);
    --tHeldLocks;
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_unlock(&mWord, 0);
#endif
    // With waiters the word holds the kernel's flag too: the kernel hands the lock to the first.
    U32 expected = threadId();
    if (!__atomic_compare_exchange_n(&mWord, &expected, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
        futex(&mWord, FUTEX_UNLOCK_PI_PRIVATE);
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_post_unlock(&mWord, 0);
#endif
}

bool Lock::isHeldByCurrentThread() const { return heldByCaller(&mOwner); }

bool Lock::ThreadHasLock() { return tHeldLocks > 0; }

int Lock::getThreadLockCount() { return tHeldLocks; }
