// Counting semaphores for the executive: a 16-byte futex-based semaphore of our own that can live
// in a shared-memory record (the fixed layouts reserve 16 bytes for one), and the timed waits built
// on it.
//
// Thread-safety: every operation may be called from any thread or process that maps the semaphore.
// A semaphore initialised with a name (TvSemInit) is process-shared; without, process-local.
// Ownership: the caller owns the storage; TvSemDestroy only marks it unusable.
#pragma once

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdint.h>
#endif

// Layout is fixed (16 bytes): value, waiter count, shared flag, validity tag.
typedef struct TV_SEM {
    volatile uint32_t value;    // futex word: the count
    volatile uint32_t waiters;  // threads blocked in the kernel on `value`
    uint32_t shared;            // 1: futex calls are process-shared
    uint32_t magic;             // TV_SEM_MAGIC once initialised
} TV_SEM;

// Process-local use; the same object, initialised without a name.
typedef TV_SEM TV_LOCAL_SEM;

#define TV_SEM_MAGIC 0x54565345u

// Initialises `sem` with the count `init`, process-shared when `name` is non-NULL (the name itself is
// not used). 0, or -1 with errno (EINVAL for a NULL semaphore).
int TvSemInit(TV_SEM* sem, const char* name, unsigned init);
// Marks the semaphore unusable. 0, or -1 with errno EINVAL.
int TvSemDestroy(TV_SEM* sem);
// Adds one to the count and wakes one waiter. 0, or -1 with errno (EINVAL, EOVERFLOW).
int TvSemPost(TV_SEM* sem);
// Blocks until the count is positive and takes one. 0, or -1 with errno (EINTR when a signal
// interrupted the wait, EINVAL).
int TvSemWait(TV_SEM* sem);
// Takes one without blocking. 0, or -1 with errno EAGAIN (count is 0) or EINVAL (also for a count no
// post can make: the words were written over).
int TvSemTryWait(TV_SEM* sem);
// Waits at most `timeoutMs` milliseconds (CLOCK_MONOTONIC); interrupted waits resume with the
// remaining time. 0, or -1 with errno ETIMEDOUT or EINVAL (invalid, or destroyed or written over
// while the wait lasted: the waits end at once rather than wait for a post that cannot come).
int TvSemTimedWait(TV_SEM* sem, int timeoutMs);
// Stores the current count in *value. 0, or -1 with errno EINVAL.
int TvSemGetValue(TV_SEM* sem, int* value);
// Tries to take one for at most `spinUs` microseconds without blocking in the kernel, yielding the
// processor every few microseconds (a runnable task on this core, the partner perhaps, runs then).
// A post made meanwhile costs its poster no wake-up. 0 taken, or -1 with errno EAGAIN (not within
// the spin) or EINVAL.
int TvSemSpinTake(TV_SEM* sem, int spinUs);

// The timed waits' results: 0 taken, else one of these.
enum { TV_SEM_TIMED_OUT = 1, TV_SEM_WAIT_FAILED = 2, TV_SEM_NULL = 3 };

// Waits on `sem`: negative timeout (ms) blocks; otherwise polls with try-waits, sleeping
// min(remaining, step) ms between polls, step = timeout / 10 kept between 5 and 500 ms.
// 0 taken, TV_SEM_TIMED_OUT, TV_SEM_WAIT_FAILED (printed), TV_SEM_NULL.
int TavoWait(TV_SEM* sem, int timeout);
// As TavoWait with the timeout in microseconds, polling every 10 microseconds.
int TavoWaitRT(TV_SEM* sem, int timeout);
// Negative timeout: blocking wait; 0: one try; positive: polls every min(remaining, 5) ms.
// 0 taken, TV_SEM_TIMED_OUT, TV_SEM_WAIT_FAILED (printed; also a NULL semaphore).
int TvLocalTimeWait(TV_LOCAL_SEM* sem, int timeoutMilliSecs);

#ifdef __cplusplus
}
#include <cstddef>
static_assert(sizeof(TV_SEM) == 16, "TV_SEM fills the 16 bytes the shared layouts reserve");
static_assert(offsetof(TV_SEM, value) == 0 && offsetof(TV_SEM, waiters) == 4 && offsetof(TV_SEM, shared) == 8 &&
                  offsetof(TV_SEM, magic) == 12,
              "TV_SEM layout is shared between processes");
#endif
