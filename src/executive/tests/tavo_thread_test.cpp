// Detached threads with a policy and priority, and the process-existence test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "executive/TavoThread.h"

namespace {

std::atomic<int> gRan{0};
std::atomic<long> gSelf{0};

void* body(void* args)
{
    gSelf = TvGetCurrentThreadId();
    gRan += *static_cast<int*>(args);
    return nullptr;
}

void waitFor(int expected)
{
    for (int i = 0; i < 500 && gRan.load() != expected; ++i) usleep(10000);
}

}  // namespace

TEST(ThreadTest, StartsDetachedThreads)
{
    gRan = 0;
    int one = 1;
    long a = TvBeginThread(body, &one, 0);
    ASSERT_NE(a, -1);
    waitFor(1);
    EXPECT_EQ(gSelf.load(), a);
    // A time-sharing policy with a priority above its maximum is capped (at 0).
    long b = TvBeginThread2(body, &one, 65536, 99, SCHED_OTHER);
    ASSERT_NE(b, -1);
    waitFor(2);
    EXPECT_EQ(gRan.load(), 2);
    EXPECT_EQ(TvBeginThread2(nullptr, nullptr, 0, -1, -1), -1);
}

std::atomic<int> gSeenPolicy{-1};
std::atomic<int> gSeenPrio{-1};

void* recordSched(void*)
{
    int policy;
    sched_param param;
    pthread_getschedparam(pthread_self(), &policy, &param);
    gSeenPrio = param.sched_priority;
    gSeenPolicy = policy;
    return nullptr;
}

// A detached thread runs with its policy from its first instruction (it may end before its
// creator could set anything on it).
TEST(ThreadTest, DetachedThreadStartsWithItsPolicy)
{
    sched_param probe{};
    probe.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_OTHER, &probe) != 0 && pthread_setschedparam(pthread_self(), SCHED_RR, &probe) != 0)
        GTEST_SKIP() << "no privilege for a real-time policy";
    probe.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &probe);
    for (int i = 0; i < 20; ++i) {
        gSeenPolicy = -1;
        ASSERT_NE(TvBeginThread2(recordSched, nullptr, 0, 7, SCHED_RR), -1);
        for (int k = 0; k < 500 && gSeenPolicy.load() == -1; ++k) usleep(1000);
        ASSERT_EQ(SCHED_RR, gSeenPolicy.load()) << "round " << i;
        ASSERT_EQ(7, gSeenPrio.load());
    }
}

TEST(ThreadTest, SetThreadPrioReturnsThePreviousPriority)
{
    EXPECT_EQ(TvSetThreadPrio(0, -1, -1), 0);  // time-sharing: priority 0
    EXPECT_EQ(TvSetThreadPrio(0, 5, SCHED_OTHER), 0);
    int policy;
    sched_param param;
    pthread_getschedparam(pthread_self(), &policy, &param);
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(param.sched_priority, 0);
    EXPECT_EQ(TvSetThreadPrio(0, 1, 12345), -1);  // no such policy
}

TEST(ThreadTest, ProcessExistence)
{
    EXPECT_EQ(testOneProc(getpid()), 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(testOneProc(child), 0);
    EXPECT_EQ(testOneProc(0), 0);
}

namespace {

volatile char gStopReq = 0;
volatile char gStopDone = 0;
volatile char gRunning = 0;

// Stops 200 ms after being asked: long enough that a waiter looking on a clock would wake many
// times before the stop.
void* slowStopper(void*)
{
    while (!__atomic_load_n(&gStopReq, __ATOMIC_ACQUIRE)) usleep(1000);
    usleep(200000);
    gRunning = 0;
    TvSignalThreadStop(&gStopDone);
    return nullptr;
}

long voluntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

}  // namespace

// The owner's wait sleeps until the thread says it stopped, or until the bound; it never wakes on
// a clock in between (each such wake-up is a voluntary switch of the waiting thread).
TEST(ThreadTest, StopWaitSleepsUntilTheStopOrItsBound)
{
    struct Case {
        const char* name;
        bool threadRuns;
        int expected;
    } cases[] = {
        {"a thread that stops after a while", true, 1},
        {"a stop that never comes: the bound", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.threadRuns) {
            ASSERT_NE(TvStartStoppableThread(slowStopper, 0, -1, &gRunning, &gStopReq, &gStopDone), -1);
            __atomic_store_n(&gStopReq, 1, __ATOMIC_RELEASE);
        } else {
            gStopDone = 0;
        }
        long before = voluntarySwitches();
        EXPECT_EQ(TvAwaitThreadStop(&gStopDone, 1), c.expected);
        EXPECT_LT(voluntarySwitches() - before, 20);
    }
    gStopDone = 1;
    EXPECT_EQ(TvAwaitThreadStop(&gStopDone, 0), 1) << "a stop already seen needs no wait";
}

namespace {

volatile char gLateRunning = 0;
volatile char gLateDone = 0;

// Says it stopped, then keeps its record 50 ms before its last act.
void* lateLeaver(void* gone)
{
    TvSignalThreadStop(&gLateDone);
    usleep(50000);
    if (gone != nullptr) TvMarkThreadGone(&gLateRunning);
    return nullptr;
}

}  // namespace

// The owner's check that a stopped thread no longer uses its record sleeps until the thread's last
// act or the 100 ms bound; it never looks on a clock in between.
TEST(ThreadTest, StillRunningSleepsUntilTheLastActOrItsBound)
{
    struct Case {
        const char* name;
        bool leaves;
        int expected;
    } cases[] = {
        {"the thread leaves 50 ms after its stop", true, 0},
        {"a thread that never leaves: the bound", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gLateRunning = 1;
        gLateDone = 0;
        pthread_t t;
        static int marker;
        ASSERT_EQ(pthread_create(&t, nullptr, lateLeaver, c.leaves ? &marker : nullptr), 0);
        while (!__atomic_load_n(&gLateDone, __ATOMIC_ACQUIRE)) usleep(100);
        long before = voluntarySwitches();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(TvThreadStillRunning(&gLateRunning, &gLateDone), c.expected);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_LT(voluntarySwitches() - before, 20);
        // Woken by the last act itself (about 50 ms), not by the bound (100 ms).
        if (c.leaves) EXPECT_LT(waited, std::chrono::milliseconds(90));
        pthread_join(t, nullptr);
    }
}
