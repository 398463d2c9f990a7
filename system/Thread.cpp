/*
 * Runs an object's body() on a pthread and gives control over cores, scheduling and sleeping.
 * start() builds explicit attributes and hands the object to run(), which records it in a
 * thread-local pointer, calls body(), stores the result and clears the running flag; join() then
 * collects that result. The affinity mask saved once per process is what new threads receive and
 * what setCore() checks against. The high-performance mode keeps its saved settings per OS thread,
 * so it also works for threads without a Thread object.
 */
#include "system/Thread.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace {

thread_local Thread* tCurrent = nullptr;
// Its address keys the per-thread slots of threads that have no Thread object.
thread_local char tSentinel = 0;

// What the calling thread had before it entered the mode; policy and param are used as a pair when
// it leaves.
struct HighPerformanceState {
    bool active = false;
    bool haveAffinity = false;
    cpu_set_t affinity;
    int policy = SCHED_OTHER;
    sched_param param{};
};
thread_local HighPerformanceState tHighPerformance;

struct ProcessAffinity {
    bool valid;
    cpu_set_t mask;
    ProcessAffinity() {
        CPU_ZERO(&mask);
        valid = sched_getaffinity(0, sizeof mask, &mask) == 0;
    }
};

// Built by the first caller; the load-time constructor below makes that the library's load.
ProcessAffinity const& processAffinity() {
    // Initialisation of a local static is thread-safe, and the object is never deleted, so it can
    // still be read while other statics are destroyed at exit.
    static ProcessAffinity const* saved = new ProcessAffinity;
    return *saved;
}

__attribute__((constructor)) void saveAffinityAtLoad() { processAffinity(); }

// The deadline is absolute, so a signal that interrupts the wait does not lengthen the sleep.
void sleepUntil(timespec const& deadline) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

timespec after(long long nanoseconds) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Adds the sub-second parts first and carries the overflow. With tv_nsec 700000000 and a wait
    // of 2500000000, total is 1200000000: tv_sec grows by 2 + 1 and tv_nsec becomes 200000000.
    long long total = t.tv_nsec + nanoseconds % 1000000000LL;
    t.tv_sec += time_t(nanoseconds / 1000000000LL + total / 1000000000LL);
    t.tv_nsec = long(total % 1000000000LL);
    return t;
}

}  // namespace

Thread::Thread() : mHandle(), mJoinable(false), mRunning(false), mResult(STATUS_SUCCESS) {}

Thread::~Thread() {
    // Never joins; an unjoined thread is detached so its resources go when it ends.
    if (mJoinable) pthread_detach(mHandle);
}

bool Thread::isRunning() const { return mRunning.load(std::memory_order_acquire); }

BaseCircularProcessor* Thread::getAsCircularProcessor() { return nullptr; }

void* Thread::run(void* self) {
    Thread* thread = static_cast<Thread*>(self);
    tCurrent = thread;
    thread->mResult = thread->body();
    tCurrent = nullptr;
    // The last touch of the object: once not running, the owner may destroy it.
    thread->mRunning.store(false, std::memory_order_release);
    return nullptr;
}

Status Thread::start(U32 stackBytes) {
    // A thread that has finished but was not joined still owns mHandle, so a restart has to wait
    // for join().
    if (mJoinable || isRunning()) return STATUS_FAILURE;
    size_t stack = stackBytes ? stackBytes : 1048576u;
    // pthread_attr_setstacksize rejects sizes below this minimum, so small requests are raised
    // instead of failing.
    if (stack < size_t(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return STATUS_FAILURE;
    bool ok = pthread_attr_setstacksize(&attr, stack) == 0;
    // Explicit scheduling: a thread started by the real-time thread must not inherit SCHED_FIFO.
    sched_param param{};
    param.sched_priority = 0;
    ok = ok && pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0;
    ok = ok && pthread_attr_setschedpolicy(&attr, SCHED_OTHER) == 0;
    ok = ok && pthread_attr_setschedparam(&attr, &param) == 0;
    ProcessAffinity const& affinity = processAffinity();
    // Without this the new thread would inherit its creator's mask, perhaps a single pinned core.
    if (ok && affinity.valid) ok = pthread_attr_setaffinity_np(&attr, sizeof affinity.mask, &affinity.mask) == 0;
    if (ok) {
        mResult = STATUS_SUCCESS;
        // Set before the create call: a short body may end and store false before pthread_create
        // returns, and a later store of true would then stick.
        mRunning.store(true, std::memory_order_release);
        if (pthread_create(&mHandle, &attr, &Thread::run, this) == 0) {
            mJoinable = true;
        } else {
            mRunning.store(false, std::memory_order_release);
            ok = false;
        }
    }
    pthread_attr_destroy(&attr);
    return ok ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status Thread::join() {
    // A thread cannot wait for its own end, so that call is refused.
    if (!mJoinable || pthread_equal(mHandle, pthread_self())) return STATUS_FAILURE;
    if (pthread_join(mHandle, nullptr) != 0) return STATUS_FAILURE;
    mJoinable = false;
    // pthread_join has made the thread's write of mResult visible here, and the cleared mJoinable
    // permits another start().
    return mResult;
}

Status Thread::setCore(int core) {
    // Callers pin themselves at the top of body(), possibly before pthread_create has returned
    // in the starting thread: mHandle and mJoinable are not theirs to read yet.
    bool self = tCurrent == this;
    // The range check comes before the CPU_ISSET and CPU_SET below, which index a mask of
    // CPU_SETSIZE bits.
    if ((!self && (!mJoinable || !isRunning())) || core < 0 || core >= CPU_SETSIZE) return STATUS_FAILURE;
    ProcessAffinity const& affinity = processAffinity();
    if (!affinity.valid || !CPU_ISSET(core, &affinity.mask)) return STATUS_FAILURE;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    pthread_t handle = self ? pthread_self() : mHandle;
    return pthread_setaffinity_np(handle, sizeof one, &one) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

void Thread::sleep(int ms) {
    if (ms <= 0) {
        yield();
        return;
    }
    sleepUntil(after(ms * 1000000LL));
}

void Thread::sleepMicro(U32 us) {
    if (us == 0) {
        yield();
        return;
    }
    // The wait is relative; an interrupted call writes the remaining time back into left, so the
    // loop sleeps only the rest.
    timespec left{time_t(us / 1000000u), long(us % 1000000u) * 1000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

void Thread::yield() { sched_yield(); }

Thread* Thread::getCurrentThread() { return tCurrent; }

int Thread::getCurrentCore() { return sched_getcpu(); }

bool Thread::isCurrentThreadRealTime() {
    // The flag is tested first because the mode counts as real-time even if the switch to
    // SCHED_FIFO failed.
    if (tHighPerformance.active) return true;
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return false;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

U64 Thread::getCurrentThreadId() { return U64(syscall(SYS_gettid)); }

Status Thread::enterHighPerformanceMode(U32 cpu) {
    HighPerformanceState& state = tHighPerformance;
    pthread_t self = pthread_self();
    // Only the first enter saves the settings. A second one, say to move to another cpu, must not
    // overwrite them with the mode's own.
    if (!state.active) {
        state.haveAffinity = pthread_getaffinity_np(self, sizeof state.affinity, &state.affinity) == 0;
        if (pthread_getschedparam(self, &state.policy, &state.param) != 0) {
            state.policy = SCHED_OTHER;
            state.param = sched_param{};
        }
    }
    state.active = true;
    bool ok = true;
    if (cpu < U32(CPU_SETSIZE)) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(int(cpu), &one);
        ok = pthread_setaffinity_np(self, sizeof one, &one) == 0;
    } else {
        // An out-of-range cpu leaves the affinity alone but still goes on to the policy switch;
        // the call then reports failure.
        ok = false;
    }
    sched_param fifo{};
    // On Linux the maximum is 99, which gives 98.
    fifo.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
    if (pthread_setschedparam(self, SCHED_FIFO, &fifo) != 0) ok = false;
    return ok ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status Thread::leaveHighPerformanceMode() {
    HighPerformanceState& state = tHighPerformance;
    if (!state.active) return STATUS_SUCCESS;
    pthread_t self = pthread_self();
    bool ok = true;
    // A mask that could not be read on entry is not written back; the policy is restored either
    // way.
    if (state.haveAffinity) ok = pthread_setaffinity_np(self, sizeof state.affinity, &state.affinity) == 0;
    if (pthread_setschedparam(self, state.policy, &state.param) != 0) ok = false;
    state.active = false;
    return ok ? STATUS_SUCCESS : STATUS_FAILURE;
}

bool Thread::getProcessAffinity(cpu_set_t& mask) {
    ProcessAffinity const& affinity = processAffinity();
    if (!affinity.valid) return false;
    mask = affinity.mask;
    return true;
}

Thread* ThreadLocalValueHelper::getCurrentThread() {
    Thread* thread = Thread::getCurrentThread();
    return thread ? thread : reinterpret_cast<Thread*>(&tSentinel);
}
