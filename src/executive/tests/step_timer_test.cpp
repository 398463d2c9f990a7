// Software step timer (thread-directed SIGALRM, overruns, re-arming, long steps, refused periods)
// and polling (restart, overrun skip, no step).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInfoRegister.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoStepTimer.h"

extern "C" {
extern unsigned long long cpuSpeedHz;
extern double TavoCalculationStep;
}

namespace {

double nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void spinMs(double ms) {
    double end = nowMs() + ms;
    while (nowMs() < end) {
    }
}

double threadCpuMs() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The boundaries of a periodic schedule started at an instant known to lie within [from, to].
// Bounds on a count come from readings taken before and after the events counted, so a preempted
// reading (a loaded machine) can only widen them, never make a right count look wrong.
struct Schedule {
    double from, to, periodMs;
    // Index of the last boundary at or before t, least and greatest over the starting bracket.
    long leastBy(double t) const { return static_cast<long>(std::floor((t - to) / periodMs)); }
    long mostBy(double t) const { return static_cast<long>(std::floor((t - from) / periodMs)); }
};

template <class Start>
Schedule startSchedule(double periodMs, Start start) {
    const double from = nowMs();
    start();
    return Schedule{from, nowMs(), periodMs};
}

class StepTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TavoIoCallbacks_Reset();
        TavoActualStep = &mStep;
        mStep = 100.0;
        OSLastPause = 0.0;
        gNbStepWithoutOverruns = 10;
        TavoStatusDecimation = 1;
        TavoStopOnOverrun = 0;
        TavoNbOverrun = 0;
        TavoSyncOS = 1;
    }
    void TearDown() override {
        TavoClose_sync_OS(&mRec);
        __atomic_store_n(&GBLbuf.stopExecutionFlag, 0, __ATOMIC_RELAXED);
        TavoIoCallbacks_Reset();
        signal(SIGALRM, SIG_IGN);
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGALRM);
        pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
        signal(SIGALRM, SIG_DFL);
        TavoActualStep = &tmpStep;
        TavoSyncOS = 0;
    }
    void setStep(double seconds) {
        TavoCalculationStep = seconds;
        TavoCalculationStep_us = static_cast<unsigned>(std::lround(seconds * 1e6));
    }
    double periodOfTimer() { return mRec.periodNs / 1e9; }
    double mStep = 0.0;
    sync_OSStruct mRec{};
};

TEST_F(StepTimerTest, OverrunIsSeenOnTheRealTimeThreadAndNoOtherThreadIsInterrupted) {
    TavoInit_sync_OS(&mRec);
    setStep(0.002);
    const Schedule ticks = startSchedule(2.0, [&] { TavoSetSyncOS(&mRec); });
    ASSERT_EQ(mRec.currentPeriodUs, 2000.0);

    // A bystander thread that leaves SIGALRM open: a process-directed tick would land on it while
    // the real-time thread computes with SIGALRM blocked.
    std::atomic<bool> stop{false};
    std::atomic<int> interrupted{0};
    std::thread bystander([&]() {
        sigset_t open;
        sigemptyset(&open);
        sigaddset(&open, SIGALRM);
        pthread_sigmask(SIG_UNBLOCK, &open, nullptr);
        while (!stop) {
            struct timespec ts = {0, 50 * 1000 * 1000};
            if (nanosleep(&ts, nullptr) != 0 && errno == EINTR) interrupted++;
        }
    });
    // A wait takes every tick due when it returns. Starting the bystander can itself take longer
    // than a period on a loaded machine (or under a sanitizer): count only the steps below.
    const double beforeFirst = nowMs();
    TavoWaitForTimer_sync_OS(&mRec);
    TavoNbOverrun = 0;
    const double afterFirst = nowMs();
    double beforeLast = 0.0;
    for (int step = 0; step < 5; ++step) {
        spinMs(5.0);  // the step overruns by more than two periods
        beforeLast = nowMs();
        TavoWaitForTimer_sync_OS(&mRec);
        mStep += 1.0;
    }
    const double afterLast = nowMs();
    stop = true;
    bystander.join();
    // Every tick after those the first wait took, up to the last wait, was either stepped late or
    // lost, and each one is counted.
    EXPECT_GE(TavoNbOverrun, ticks.leastBy(beforeLast) - ticks.mostBy(afterFirst));
    EXPECT_LE(TavoNbOverrun, ticks.mostBy(afterLast) - ticks.leastBy(beforeFirst));
    EXPECT_GE(TavoNbOverrun, 10);
    EXPECT_EQ(interrupted.load(), 0);
}

TEST_F(StepTimerTest, WaitBlocksUntilTheTickAndNoOverrunRightAfterAPause) {
    TavoInit_sync_OS(&mRec);
    setStep(0.003);
    const Schedule ticks = startSchedule(3.0, [&] { TavoSetSyncOS(&mRec); });
    TavoWaitForTimer_sync_OS(&mRec);
    double start = nowMs();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(TavoWaitForTimer_sync_OS(&mRec), -1);
    EXPECT_GT(nowMs() - start, 6.0);
    const int counted = TavoNbOverrun;  // 0 unless the machine preempted this thread
    // Within gNbStepWithoutOverruns x decimation steps of the pause, a late step is not counted.
    CB_Pause_sync_OS(&mRec);
    EXPECT_EQ(OSLastPause, 100.0);
    mStep = 105.0;
    spinMs(7.0);
    const double taken = nowMs();  // this late wait takes every tick due by then
    TavoWaitForTimer_sync_OS(&mRec);
    EXPECT_EQ(TavoNbOverrun, counted);
    mStep = 111.0;
    spinMs(7.0);  // the ticks at 3 and 6 ms: one stepped late, one lost
    TavoWaitForTimer_sync_OS(&mRec);
    const double end = nowMs();
    // A preemption of this thread can only add ticks that really passed.
    EXPECT_GE(TavoNbOverrun, counted + 2);
    EXPECT_LE(TavoNbOverrun, counted + ticks.mostBy(end) - ticks.leastBy(taken));
}

TEST_F(StepTimerTest, PeriodsOfOneSecondOrMoreAndRefusedPeriods) {
    TavoInit_sync_OS(&mRec);
    EXPECT_EQ(TavoSyncOS_ApplyPeriod(&mRec, 1.5e6), 0);
    EXPECT_DOUBLE_EQ(periodOfTimer(), 1.5);
    EXPECT_EQ(TavoSyncOS_ApplyPeriod(&mRec, 2e6), 0);
    EXPECT_DOUBLE_EQ(periodOfTimer(), 2.0);
    const double refused[] = {0.0, -1000.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e13};
    for (double p : refused) {
        EXPECT_EQ(TavoSyncOS_ApplyPeriod(&mRec, p), 22) << p;
        EXPECT_DOUBLE_EQ(periodOfTimer(), 2.0) << p;
        EXPECT_EQ(mRec.currentPeriodUs, 2e6) << p;
    }
    // The calculation step drives the re-arm; an unchanged step leaves the timer alone.
    setStep(0.5);
    TavoSetSyncOS(&mRec);
    EXPECT_DOUBLE_EQ(periodOfTimer(), 0.5);
    setStep(0.0);
    TavoSetSyncOS(&mRec);
    EXPECT_DOUBLE_EQ(periodOfTimer(), 0.5);
}

// kill, tgkill, a sigqueue that carries the record's own address and another timer aimed at the
// same thread all raise SIGALRM; none of them is this timer's expiry, so none may step the loop.
TEST_F(StepTimerTest, ForeignAlarmSignalsNeverStepTheLoop) {
    TavoInit_sync_OS(&mRec);
    setStep(0.002);
    const Schedule ticks = startSchedule(2.0, [&] { TavoSetSyncOS(&mRec); });
    const pid_t waiter = static_cast<pid_t>(syscall(SYS_gettid));

    int otherTag = 0;
    timer_t other;
    struct sigevent sev {};
    sev.sigev_notify = SIGEV_THREAD_ID;
    sev.sigev_signo = SIGALRM;
    sev.sigev_value.sival_ptr = &otherTag;
    sev._sigev_un._tid = waiter;
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &sev, &other), 0);
    struct itimerspec fast {};
    fast.it_interval.tv_nsec = 100 * 1000;
    fast.it_value = fast.it_interval;
    ASSERT_EQ(timer_settime(other, 0, &fast, nullptr), 0);

    constexpr int kStorm = 10000;
    std::atomic<int> sent{0};
    std::atomic<bool> stop{false};
    std::thread storm([&]() {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &s, nullptr);  // every kill stays for the waiter to take
        union sigval spoof;
        spoof.sival_ptr = &mRec;
        for (int i = 0; !stop; ++i) {
            switch (i % 3) {
            case 0: kill(getpid(), SIGALRM); break;
            case 1: syscall(SYS_tgkill, getpid(), waiter, SIGALRM); break;
            default: sigqueue(getpid(), SIGALRM, spoof); break;
            }
            sent.fetch_add(1);
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    const double beforeFirst = nowMs();
    long steps = 0;
    while (sent.load() < kStorm || steps < 20) {
        if (TavoWaitForTimer_sync_OS(&mRec) == -1) ++steps;
    }
    const double afterLast = nowMs();
    stop = true;
    storm.join();
    timer_delete(other);
    // Drain what the storm left pending so the next test starts clean.
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGALRM);
    struct timespec zero = {0, 0};
    while (sigtimedwait(&s, nullptr, &zero) > 0) {
    }
    EXPECT_GE(sent.load(), kStorm);
    // Each step took one tick of the 2 ms schedule: never more steps than ticks that passed.
    EXPECT_LE(steps, ticks.mostBy(afterLast) - ticks.leastBy(beforeFirst) + 1);
}

// A storm of signals at the waiting thread neither steps the loop nor moves its deadline on:
// each interruption resumes the sleep on the same deadline. With the stop flag up, the next
// interruption ends the wait without a tick.
TEST_F(StepTimerTest, ASignalStormNeitherStepsTheLoopNorMovesItsDeadline) {
    TavoInit_sync_OS(&mRec);
    setStep(0.1);
    // From before the arming: the deadline is 100 ms from it, however long the storm takes to start.
    const double start = nowMs();
    TavoSetSyncOS(&mRec);
    ASSERT_EQ(mRec.currentPeriodUs, 1e5);
    const pid_t waiter = static_cast<pid_t>(syscall(SYS_gettid));
    std::atomic<bool> stop{false};
    std::atomic<bool> raiseStop{false};
    std::thread storm([&]() {
        // A signal every 2 ms for at most 3 s: a sleep restarted by each would run to the end of it.
        for (int i = 0; i < 1500 && !stop; ++i) {
            if (raiseStop && i % 25 == 0) __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
            syscall(SYS_tgkill, getpid(), waiter, SIGALRM);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const int rc = TavoWaitForTimer_sync_OS(&mRec);
    const double waited = nowMs() - start;
    EXPECT_EQ(rc, -1) << "the tick came";
    EXPECT_GE(waited, 100.0 - 1.0) << "no signal steps the loop";
    EXPECT_LT(waited, 100.0 + 400.0) << "the deadline is 100 ms from the arming";
    // The next deadline 100 ms on; the stop flag, raised on the way, ends the wait early.
    raiseStop = true;
    const double stopAt = nowMs();
    EXPECT_EQ(TavoWaitForTimer_sync_OS(&mRec), 0);
    EXPECT_LT(nowMs() - stopAt, 90.0);
    stop = true;
    storm.join();
}

// A wake-up several periods late takes one tick for all those the kernel merged into it: each of
// them is a period without a step, counted as an overrun (with the late step itself).
TEST_F(StepTimerTest, TicksMergedIntoALateWakeUpAreEachCounted) {
    TavoInit_sync_OS(&mRec);
    setStep(0.001);
    const Schedule ticks = startSchedule(1.0, [&] { TavoSetSyncOS(&mRec); });
    TavoWaitForTimer_sync_OS(&mRec);
    TavoNbOverrun = 0;
    const double afterFirst = nowMs();
    struct timespec nap = {0, 20 * 1000 * 1000};
    nanosleep(&nap, nullptr);  // the step computes for 20 periods
    const double beforeWait = nowMs();
    EXPECT_EQ(TavoWaitForTimer_sync_OS(&mRec), -1);
    const double afterWait = nowMs();
    // The ticks due after the first wait up to the second, less the one this step takes.
    EXPECT_GE(TavoNbOverrun, ticks.leastBy(beforeWait) - ticks.mostBy(afterFirst) - 1);
    EXPECT_LE(TavoNbOverrun, ticks.mostBy(afterWait) - ticks.leastBy(afterFirst - 1.0));
    EXPECT_GE(TavoNbOverrun, 15);
    // The merged ticks are behind the schedule now: steps on time after it lose nothing more.
    const int counted = TavoNbOverrun;
    for (int step = 0; step < 5; ++step) EXPECT_EQ(TavoWaitForTimer_sync_OS(&mRec), -1);
    const double afterLast = nowMs();
    EXPECT_LE(TavoNbOverrun - counted, ticks.mostBy(afterLast) - ticks.leastBy(afterWait) - 5);
}

// No signal is aimed at a thread: the one that waits is woken on the schedule, whichever armed it.
TEST_F(StepTimerTest, AnyThreadThatWaitsIsWokenOnTheSchedule) {
    TavoInit_sync_OS(&mRec);
    setStep(0.002);
    const Schedule ticks = startSchedule(2.0, [&] { TavoSetSyncOS(&mRec); });
    int rc = 0;
    double woke = 0;
    std::thread t([&]() {
        rc = TavoWaitForTimer_sync_OS(&mRec);
        woke = nowMs();
    });
    t.join();
    EXPECT_EQ(rc, -1);
    EXPECT_GE(woke, ticks.from + 2.0 - 0.01);
    EXPECT_GE(mRec.expiries, 1u);
    EXPECT_LE(mRec.expiries, static_cast<uint64_t>(std::max(1L, ticks.mostBy(woke))));
}

TEST_F(StepTimerTest, PollingRestartsAfterPauseAndSkipsMissedBoundaries) {
    cpuSpeedHz = GetCpuSpeedHz(nullptr);
    ASSERT_GT(cpuSpeedHz, 0u);
    mRec.polling = 1;
    TavoInit_sync_OS(&mRec);
    setStep(0.002);
    TavoSetSyncOS(&mRec);
    EXPECT_EQ(mRec.pollPeriodUs, 2000);
    // The schedule starts in the first wait after the restart, after t0, and its boundaries are
    // whole steps from there; each wait below ends on one. The waits spin, so their own processor
    // time shows how long they took, preempted or not.
    double t0 = nowMs();
    const double cpu0 = threadCpuMs();
    TavoWaitForTimer_sync_Polling(&mRec);  // first after the restart: at once
    EXPECT_LT(threadCpuMs() - cpu0, 1.0);
    TavoWaitForTimer_sync_Polling(&mRec);  // two steps after the first
    double t1 = nowMs();
    EXPECT_GE(t1 - t0, 3.8);
    TavoWaitForTimer_sync_Polling(&mRec);  // then one step apart (later if preempted past one)
    double t2 = nowMs();
    EXPECT_GE(t2 - t0, 5.8);
    const int before = TavoNbOverrun;  // 0 unless this thread was preempted for longer than a step
    spinMs(7.0);  // overruns by about three periods
    TavoWaitForTimer_sync_Polling(&mRec);
    double t3 = nowMs();
    // The boundaries 2, 4 and 6 ms after the last passed; the wait then ends on the one at 8 ms.
    // Each overrun moved the schedule on by the boundaries it counted: a wait ending on boundary n
    // has counted n - 4 here.
    EXPECT_GE(TavoNbOverrun, before + 3) << "every boundary passed is counted";
    EXPECT_LE(TavoNbOverrun, std::floor((t3 - t0) / 2.0 + 0.05) - 4) << "only boundaries that passed are counted";
    EXPECT_GE(t3 - t2, 7.0);
    // Missed boundaries are skipped, not caught up: the next wait ends on the next boundary.
    const int counted = TavoNbOverrun;
    TavoWaitForTimer_sync_Polling(&mRec);
    if (TavoNbOverrun == counted) {
        EXPECT_GE(nowMs() - t0, 2.0 * (5 + counted) - 0.1);
    }
    // A pause restarts the schedule; a missing step size never hangs the wait.
    CB_Pause_sync_OS(&mRec);
    EXPECT_EQ(dsSyncOS.restart, 1);
    TavoWaitForTimer_sync_Polling(&mRec);
    setStep(0.0);
    const double cpu1 = threadCpuMs();
    TavoWaitForTimer_sync_Polling(&mRec);
    EXPECT_LT(threadCpuMs() - cpu1, 5.0);
    EXPECT_EQ(TavoClose_sync_OS(&mRec), 1);
    EXPECT_EQ(TavoClose_sync_OS(nullptr), 0);
}

TEST_F(StepTimerTest, StepSizeCheck) {
    struct Case {
        int syncOS, polling, stepUs, expect;
    } cases[] = {{0, 0, 5, 1}, {1, 1, 5, 1}, {1, 0, 20, 1}, {1, 0, 19, -1}};
    for (const Case& c : cases) {
        TavoSyncOS = c.syncOS;
        sync_OSStruct rec{};
        rec.polling = c.polling;
        EXPECT_EQ(TavoCheckStepSize(&rec, c.stepUs), c.expect) << c.stepUs;
    }
}

TEST_F(StepTimerTest, SecondTimingSourceRecordsError5) {
    sync_OSStruct first{};
    first.polling = 1;
    TavoInit_sync_OS(&first);
    int before = TavoGetErrorStatus();
    sync_OSStruct second{};
    second.polling = 1;
    TavoInit_sync_OS(&second);
    if (before == 0) {
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_RT_MODE_SETTINGS);
        TavoErrorStatus = 0;
    }
}

}  // namespace
