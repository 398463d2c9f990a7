// Thread creation and priorities: see TavoThread.h.
#include "executive/TavoThread.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Bumped by every change of a state another thread may wait for (a thread's stop, a host
// connection, the stop request): a waiter sleeps on it rather than looking at its state on a
// clock, so a change is seen the moment it happens and an idle wait costs no wake-ups.
unsigned int gStopSeq = 0;

long futexWait(unsigned int* word, unsigned int expected, const struct timespec* relative)
{
    return syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
}

void futexWakeAll(unsigned int* word)
{
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Applies policy/priority (-1 keeps each); 0, or an errno value.
int applySched(pthread_t thread, int desiredPrio, int desiredAlgo, int* previous)
{
    int policy;
    struct sched_param param;
    int rc = pthread_getschedparam(thread, &policy, &param);
    if (rc != 0) {
        return rc;
    }
    if (previous != nullptr) {
        *previous = param.sched_priority;
    }
    if (desiredAlgo == -1 && desiredPrio == -1) {
        return 0;
    }
    if (desiredAlgo != -1) {
        policy = desiredAlgo;
    }
    int maxPrio = sched_get_priority_max(policy);
    int minPrio = sched_get_priority_min(policy);
    if (maxPrio < 0 || minPrio < 0) {
        return EINVAL;
    }
    int prio = desiredPrio != -1 ? desiredPrio : param.sched_priority;
    if (prio > maxPrio) {
        prio = maxPrio;
    }
    if (prio < minPrio) {
        prio = minPrio;
    }
    param.sched_priority = prio;
    return pthread_setschedparam(thread, policy, &param);
}

// Policy and priority for a thread to be created (-1 keeps each), clamped as applySched does;
// false when the policy is unknown.
bool explicitSched(pthread_attr_t* attr, int desiredPrio, int desiredAlgo)
{
    int policy = desiredAlgo;
    int maxPrio = sched_get_priority_max(policy);
    int minPrio = sched_get_priority_min(policy);
    if (maxPrio < 0 || minPrio < 0) {
        return false;
    }
    int prio = desiredPrio == -1 ? minPrio : desiredPrio;
    prio = prio > maxPrio ? maxPrio : prio < minPrio ? minPrio : prio;
    sched_param param{};
    param.sched_priority = prio;
    return pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
           pthread_attr_setschedpolicy(attr, policy) == 0 && pthread_attr_setschedparam(attr, &param) == 0;
}

// A detached thread is created with its policy: once it runs, its handle may already be gone, so
// nothing may be set on it afterwards. Without the privilege for the policy it runs with the
// creator's (errno says why).
long startDetached(TvThreadFunc func, void* args, size_t stackSize, int desiredPrio = -1, int desiredAlgo = -1)
{
    if (func == nullptr) {
        errno = EINVAL;
        return -1;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return -1;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) {
        size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attr, stackSize < minimum ? minimum : stackSize);
    }
    pthread_t thread;
    bool placed = desiredAlgo != -1 && explicitSched(&attr, desiredPrio, desiredAlgo);
    int rc = pthread_create(&thread, &attr, func, args);
    if (rc == EPERM && placed) {
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        rc = pthread_create(&thread, &attr, func, args);
        if (rc == 0) {
            pthread_attr_destroy(&attr);
            errno = EPERM;
            return static_cast<long>(thread);
        }
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return static_cast<long>(thread);
}

}  // namespace

extern "C" {

long TvBeginThread(TvThreadFunc func, void* args, size_t /*stackSize*/)
{
    return startDetached(func, args, 0);
}

long TvBeginThread2(TvThreadFunc func, void* args, size_t stackSize, int desiredPrio, int desiredAlgo)
{
    return startDetached(func, args, stackSize, desiredPrio, desiredAlgo);
}

int TvStartStoppableThread(TvThreadFunc func, size_t stackSize, int desiredPrio, volatile char* pbRunning,
                           volatile char* pbStopReq, volatile char* pbStopDone)
{
    __atomic_store_n(pbStopReq, 0, __ATOMIC_RELEASE);
    __atomic_store_n(pbStopDone, 0, __ATOMIC_RELEASE);
    *pbRunning = 1;
    long h = TvBeginThread2(func, nullptr, stackSize, desiredPrio, SCHED_RR);
    if (h == -1) {
        *pbRunning = 0;
        TvSignalThreadStop(pbStopDone);
        return -1;
    }
    return static_cast<int>(h & 0x7fffffff);
}

void TvStateChanged(void)
{
    __atomic_fetch_add(&gStopSeq, 1u, __ATOMIC_ACQ_REL);
    futexWakeAll(&gStopSeq);
}

int TvAwaitState(TvStateReady ready, void* arg, long timeoutMs)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline = now.tv_sec * 1000000000LL + now.tv_nsec + (timeoutMs > 0 ? timeoutMs : 0) * 1000000LL;
    for (;;) {
        // The sequence is read before the state: a change in between moves it and the wait
        // returns at once.
        unsigned int seq = __atomic_load_n(&gStopSeq, __ATOMIC_ACQUIRE);
        if (ready(arg)) return 1;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = deadline - (now.tv_sec * 1000000000LL + now.tv_nsec);
        if (left <= 0) return 0;
        struct timespec rel = {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
        futexWait(&gStopSeq, seq, &rel);
    }
}

void TvSignalThreadStop(volatile char* pbStopDone)
{
    __atomic_store_n(pbStopDone, 1, __ATOMIC_RELEASE);
    TvStateChanged();
}

int TvAwaitThreadStop(volatile char* pbStopDone, int timeoutSec)
{
    auto raised = [](void* flag) -> int { return __atomic_load_n(static_cast<volatile char*>(flag), __ATOMIC_ACQUIRE) ? 1 : 0; };
    return TvAwaitState(raised, const_cast<char*>(pbStopDone), timeoutSec * 1000L);
}

void TvMarkThreadGone(volatile char* pbRunning)
{
    __atomic_store_n(pbRunning, 0, __ATOMIC_RELEASE);
    TvStateChanged();
}

int TvThreadStillRunning(volatile char* pbRunning, volatile char* pbStopDone)
{
    struct Flags {
        volatile char* running;
        volatile char* stopDone;
    } flags{pbRunning, pbStopDone};
    // Woken by the thread's own TvMarkThreadGone, not looked at in a period.
    auto settled = [](void* arg) -> int {
        const Flags* f = static_cast<const Flags*>(arg);
        return !__atomic_load_n(f->running, __ATOMIC_ACQUIRE) || !__atomic_load_n(f->stopDone, __ATOMIC_ACQUIRE) ? 1 : 0;
    };
    TvAwaitState(settled, &flags, 100);
    return __atomic_load_n(pbRunning, __ATOMIC_ACQUIRE) ? 1 : 0;
}

int TvSetThreadPrio(long tid, int desiredPrio, int desiredAlgo)
{
    pthread_t thread = tid == 0 ? pthread_self() : static_cast<pthread_t>(tid);
    int previous = -1;
    int rc = applySched(thread, desiredPrio, desiredAlgo, &previous);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return previous;
}

long TvGetCurrentThreadId(void)
{
    return static_cast<long>(pthread_self());
}

short testOneProc(pid_t pid)
{
    if (pid <= 0) {
        return 0;
    }
    char path[32];
    snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
    return access(path, F_OK) == 0 ? 1 : 0;
}

}  // extern "C"
