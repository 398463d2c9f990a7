// Futex-based counting semaphore and the executive's timed waits: see TavoSem.h.
#include "executive/TavoSem.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool valid(const TV_SEM* sem)
{
    return sem != nullptr && __atomic_load_n(&sem->magic, __ATOMIC_ACQUIRE) == TV_SEM_MAGIC;
}

long futex(TV_SEM* sem, int op, uint32_t value, const struct timespec* timeout)
{
    if (!sem->shared) {
        op |= FUTEX_PRIVATE_FLAG;
    }
    return syscall(SYS_futex, const_cast<uint32_t*>(&sem->value), op, value, timeout, nullptr, 0);
}

bool tryTake(TV_SEM* sem)
{
    uint32_t value = __atomic_load_n(&sem->value, __ATOMIC_RELAXED);
    while (value > 0) {
        if (__atomic_compare_exchange_n(&sem->value, &value, value - 1, true, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            return true;
        }
    }
    return false;
}

int64_t monotonicNs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepMs(int ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void sleepUs(int us)
{
    struct timespec ts = {us / 1000000, (us % 1000000) * 1000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A count above the most a post can make means the words were written over.
bool sane(const TV_SEM* sem)
{
    return valid(sem) && __atomic_load_n(&sem->value, __ATOMIC_RELAXED) <= static_cast<uint32_t>(INT_MAX);
}

// Blocks until taken; deadlineNs < 0 means no limit. 0, or -1 with errno EINTR / ETIMEDOUT, or EINVAL
// when the semaphore was destroyed or written over while waiting (a shared one lives in a segment
// that another process may damage).
int waitUntil(TV_SEM* sem, int64_t deadlineNs)
{
    for (;;) {
        if (!sane(sem)) {
            errno = EINVAL;
            return -1;
        }
        if (tryTake(sem)) {
            return 0;
        }
        struct timespec relative;
        const struct timespec* timeout = nullptr;
        if (deadlineNs >= 0) {
            int64_t left = deadlineNs - monotonicNs();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            relative.tv_sec = left / 1000000000;
            relative.tv_nsec = left % 1000000000;
            timeout = &relative;
        }
        // The waiter count is raised before the kernel re-checks the count, so a post in between
        // either sees the waiter or makes the futex wait return at once.
        __atomic_fetch_add(&sem->waiters, 1, __ATOMIC_SEQ_CST);
        long rc = futex(sem, FUTEX_WAIT, 0, timeout);
        int cause = errno;
        __atomic_fetch_sub(&sem->waiters, 1, __ATOMIC_SEQ_CST);
        if (rc != 0 && cause == EINTR && deadlineNs < 0) {
            errno = EINTR;
            return -1;
        }
        // EAGAIN (count changed), a wake-up, a timed-out or interrupted timed wait: look again.
    }
}

// TavoWait's body in the units of `nap`: a negative timeout blocks, else try-waits with naps of
// min(remaining, step) in between. 0 taken, TV_SEM_TIMED_OUT, TV_SEM_WAIT_FAILED (printed), TV_SEM_NULL.
int pollTake(TV_SEM* sem, int timeout, int step, void (*nap)(int), const char* who)
{
    if (sem == nullptr) {
        return TV_SEM_NULL;
    }
    if (timeout < 0) {
        if (TvSemWait(sem) != 0) {
            printf("%s: Wait Failed.\n", who);
            return TV_SEM_WAIT_FAILED;
        }
        return 0;
    }
    int remaining = timeout;
    for (;;) {
        if (TvSemTryWait(sem) == 0) {
            return 0;
        }
        if (errno != EAGAIN) {
            printf("%s: Time Wait Failed.\n", who);
            return TV_SEM_WAIT_FAILED;
        }
        if (remaining <= 0) {
            return TV_SEM_TIMED_OUT;
        }
        int slice = remaining < step ? remaining : step;
        nap(slice);
        remaining -= slice;
    }
}

}  // namespace

extern "C" {

int TvSemInit(TV_SEM* sem, const char* name, unsigned init)
{
    if (sem == nullptr || init > INT_MAX) {
        errno = EINVAL;
        return -1;
    }
    sem->value = init;
    sem->waiters = 0;
    sem->shared = name != nullptr ? 1u : 0u;
    __atomic_store_n(&sem->magic, TV_SEM_MAGIC, __ATOMIC_RELEASE);
    return 0;
}

int TvSemDestroy(TV_SEM* sem)
{
    if (!valid(sem)) {
        errno = EINVAL;
        return -1;
    }
    __atomic_store_n(&sem->magic, 0u, __ATOMIC_RELEASE);
    return 0;
}

int TvSemPost(TV_SEM* sem)
{
    if (!valid(sem)) {
        errno = EINVAL;
        return -1;
    }
    uint32_t value = __atomic_load_n(&sem->value, __ATOMIC_RELAXED);
    do {
        if (value >= static_cast<uint32_t>(INT_MAX)) {
            errno = EOVERFLOW;
            return -1;
        }
    } while (!__atomic_compare_exchange_n(&sem->value, &value, value + 1, true, __ATOMIC_SEQ_CST,
                                          __ATOMIC_RELAXED));
    if (__atomic_load_n(&sem->waiters, __ATOMIC_SEQ_CST) > 0) {
        futex(sem, FUTEX_WAKE, 1, nullptr);
    }
    return 0;
}

int TvSemWait(TV_SEM* sem)
{
    if (!valid(sem)) {
        errno = EINVAL;
        return -1;
    }
    return waitUntil(sem, -1);
}

int TvSemTryWait(TV_SEM* sem)
{
    if (!sane(sem)) {
        errno = EINVAL;
        return -1;
    }
    if (tryTake(sem)) {
        return 0;
    }
    errno = EAGAIN;
    return -1;
}

int TvSemTimedWait(TV_SEM* sem, int timeoutMs)
{
    if (!valid(sem)) {
        errno = EINVAL;
        return -1;
    }
    int64_t span = timeoutMs > 0 ? static_cast<int64_t>(timeoutMs) * 1000000 : 0;
    return waitUntil(sem, monotonicNs() + span);
}

int TvSemSpinTake(TV_SEM* sem, int spinUs)
{
    const int64_t end = monotonicNs() + (spinUs > 0 ? static_cast<int64_t>(spinUs) * 1000 : 0);
    for (unsigned turn = 0;;) {
        if (!sane(sem)) {
            errno = EINVAL;
            return -1;
        }
        if (tryTake(sem)) return 0;
        if (monotonicNs() >= end) {
            errno = EAGAIN;
            return -1;
        }
        // A few microseconds awake, then the core goes to whoever else is runnable on it.
        if ((++turn & 15u) == 0) sched_yield();
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

int TvSemGetValue(TV_SEM* sem, int* value)
{
    if (!valid(sem) || value == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *value = static_cast<int>(__atomic_load_n(&sem->value, __ATOMIC_RELAXED));
    return 0;
}

int TavoWait(TV_SEM* sem, int timeout)
{
    int step = timeout / 10;
    step = step < 5 ? 5 : step > 500 ? 500 : step;
    return pollTake(sem, timeout, step, sleepMs, "TavoWait");
}

int TavoWaitRT(TV_SEM* sem, int timeout)
{
    return pollTake(sem, timeout, 10, sleepUs, "TavoWaitRT");
}

int TvLocalTimeWait(TV_LOCAL_SEM* sem, int timeoutMilliSecs)
{
    if (timeoutMilliSecs < 0) {
        if (TvSemWait(sem) != 0) {
            printf("TvLocalTimeWait: infinite wait failed, errno = %d.\n", errno);
            return TV_SEM_WAIT_FAILED;
        }
        return 0;
    }
    if (timeoutMilliSecs == 0) {
        if (TvSemTryWait(sem) == 0) {
            return 0;
        }
        if (errno == EAGAIN) {
            return TV_SEM_TIMED_OUT;
        }
        printf("TvLocalTimeWait: no wait failed.\n");
        return TV_SEM_WAIT_FAILED;
    }
    int remaining = timeoutMilliSecs;
    for (;;) {
        if (TvSemTryWait(sem) == 0) {
            return 0;
        }
        if (errno != EAGAIN) {
            int cause = errno;
            printf("TvLocalTimeWait: Time wait failed (errno %d %s).\n", cause, strerror(cause));
            return TV_SEM_WAIT_FAILED;
        }
        if (remaining <= 0) {
            return TV_SEM_TIMED_OUT;
        }
        int nap = remaining < 5 ? remaining : 5;
        sleepMs(nap);
        remaining -= nap;
    }
}

}  // extern "C"
