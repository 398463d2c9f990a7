// Processor facts, placement settings and the overrun hook.
#include "executive/TavoCpu.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"

namespace {

// Runs `body` in a child process (the error status is sticky for a process's life); its exit code.
int inChild(const std::function<int()>& body) {
    pid_t pid = fork();
    // The child leaves through _exit, so it neither runs the exit handlers inherited from the test
    // process nor flushes a second copy of its buffered output. The body's result travels as the
    // exit code, of which the parent sees only the low 8 bits.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 100 plus the signal number, for example 111 for signal 11,
    // so a crash never looks like the 0 that the tests expect, nor like the small codes their
    // bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Pid 0 means the calling thread, so the result depends on the thread this runs in. Only cores 0
// to 31 fit the mask; higher ones are left out.
unsigned affinityMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    unsigned mask = 0;
    for (int c = 0; c < 32; ++c) {
        if (CPU_ISSET(c, &set)) mask |= 1u << c;
    }
    return mask;
}

TEST(CpuListTest, ParsesCoreLists) {
    struct Case {
        const char* text;
        unsigned mask;
    };
    // Bit n stands for core n: "2,5-6" gives 0x4 + 0x20 + 0x40 = 0x64. The first part that cannot
    // be used ends the parse and what came before it stays: "1,4-2,7" keeps core 1 and never
    // reaches 7. A range is taken whole or not at all, so "30-32" yields nothing although 30 and
    // 31 would fit. A line end closes the list, which is why "3\n5" gives core 3 only.
    const Case cases[] = {
        {"0-3", 0xF},         {"2,5-6", 0x64},     {"4-2", 0x0},        {"1,4-2,7", 0x2},  {"0-3\n", 0xF},
        {"3\n5", 0x8},        {"31", 0x80000000u}, {"30-32", 0x0},      {"32", 0x0},       {"x,1", 0x0},
        {"", 0x0},            {"1,,2", 0x2},       {"0-", 0x0},         {"7,9", 0x280},    {"99999999999", 0x0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TvParseCpuList(c.text), c.mask) << "'" << c.text << "'";
    }
    EXPECT_EQ(TvParseCpuList(nullptr), 0u);
}

TEST(CpuFactsTest, MaskFollowsAffinityWithoutCpusets) {
    // With cpusets present the mask need not equal the thread's affinity, so the comparison holds
    // only without them.
    if (access("/cpusets/cpuset.cpus", F_OK) == 0) GTEST_SKIP() << "this machine has cpusets";
    int mask = 0;
    EXPECT_EQ(TvGetPhysCpuMask(&mask), affinityMask());
    EXPECT_EQ(static_cast<unsigned>(mask), affinityMask());
    EXPECT_EQ(TvGetNumCpus(), __builtin_popcount(affinityMask()));
    // Leading zeros turn the top set bit into a core number: mask 0xF has 28 of them, and 31 - 28
    // = 3. The builtin has no defined result for 0, so the mask must hold at least one core.
    EXPECT_EQ(TvHighestCpuNum(), 31 - __builtin_clz(affinityMask()));
}

TEST(CpuFactsTest, AssignsTheCallingThreadOnly) {
    unsigned all = affinityMask();
    // Adding 1 to the complement gives the two's complement negative, which shares only the lowest
    // set bit with the mask: for 0xC it is 0xFFFFFFF4, and the AND leaves 0x4.
    unsigned one = all & (~all + 1);  // lowest core
    // Affinity belongs to a thread on Linux, so the change is made in a thread that ends here. The
    // join comes before the checks below, so they look at the main thread after the other's change
    // has been made.
    std::thread([&] {
        EXPECT_EQ(TvAssignCpuMask(one), 0);
        int got = 0;
        EXPECT_EQ(TvGetAssignedCpuMask(&got), 0);
        EXPECT_EQ(static_cast<unsigned>(got), one);
        EXPECT_EQ(TvAssignCpuMask(0), 22) << "an empty mask cannot be set";
    }).join();
    int main = 0;
    EXPECT_EQ(TvGetAssignedCpuMask(&main), 0);
    EXPECT_EQ(static_cast<unsigned>(main), all) << "other threads keep their affinity";
}

TEST(CpuFactsTest, CounterFrequencyMatchesTheMonotonicClock) {
    unsigned long long hz = 0;
    unsigned long long returned = GetCpuSpeedHz(&hz);
    ASSERT_GT(hz, 0u);
    EXPECT_EQ(returned, hz);
    EXPECT_EQ(GetCpuSpeedHz(nullptr), hz) << "calibrated once, the same value afterwards";
    // Counting 200 ms of the monotonic clock in counter ticks must give the calibrated rate.
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    // Each counter read sits next to its clock read, because time lost between the two counts as
    // error. The 3 percent allowed below is about 6 ms of the 200 ms.
    uint64_t c0 = TvReadCycleCounter();
    usleep(200000);
    uint64_t c1 = TvReadCycleCounter();
    clock_gettime(CLOCK_MONOTONIC, &b);
    double seconds = static_cast<double>(b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
    double measured = static_cast<double>(c1 - c0) / seconds;
    EXPECT_NEAR(measured / static_cast<double>(hz), 1.0, 0.03);
    // 0xFFFFFFFF / 100 is 42949672, so the rate must be above roughly 43 MHz.
    EXPECT_GT(hz, 0xFFFFFFFFull / 100) << "kept in 64 bits, no MHz rounding to 32 bits";
}

// The rate measured once per boot is kept in a cache file; the next process reads it instead of
// calibrating. A cache of another boot or of another form is measured again and replaced.
TEST(CpuFactsTest, CounterFrequencyIsCachedForThisBootOnly) {
    // The process id keeps test runs in parallel from sharing a file, and the unlink makes the
    // first call start without a cache.
    std::string path = "/tmp/tavo_cpu_speed_test_" + std::to_string(getpid());
    unlink(path.c_str());
    int measured = 0;
    unsigned long long hz = TavoCounterHzCached(path.c_str(), &measured);
    ASSERT_GT(hz, 1000000ull);
    EXPECT_EQ(measured, 1) << "no cache: measured";
    EXPECT_EQ(TavoCounterHzCached(path.c_str(), &measured), hz);
    EXPECT_EQ(measured, 0) << "read back from the cache";
    char boot[64] = "";
    FILE* f = fopen("/proc/sys/kernel/random/boot_id", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(fgets(boot, sizeof boot, f), nullptr);
    fclose(f);
    // The line end that fgets keeps has to go, since the cache line is built as boot id, one
    // space, the rate and then its own line end.
    boot[strcspn(boot, "\n")] = '\0';
    const std::string b = boot;
    // Only the first text is a valid cache. The others each break one rule: another boot's id, a
    // rate far too low, a character after the number, a missing line end as a cut-off write would
    // leave, a number beyond 64 bits, and an empty file.
    struct Case {
        std::string text;
        int measured;
    } cases[] = {
        {b + " 2400000000\n", 0},
        {"00000000-0000-0000-0000-000000000000 2400000000\n", 1},
        {b + " 5\n", 1},
        {b + " 2400000000x\n", 1},
        {b + " 2400000000", 1},
        {b + " 999999999999999999999\n", 1},
        {"", 1},
    };
    for (const Case& c : cases) {
        // Opening for writing empties the file, so the valid line which the previous case left
        // behind cannot answer for this one.
        FILE* w = fopen(path.c_str(), "w");
        ASSERT_NE(w, nullptr);
        fputs(c.text.c_str(), w);
        fclose(w);
        unsigned long long got = TavoCounterHzCached(path.c_str(), &measured);
        EXPECT_EQ(measured, c.measured) << c.text;
        if (c.measured == 0) {
            EXPECT_EQ(got, 2400000000ull) << c.text;
        }
        // The second call must return the same rate without measuring, which can only come from a
        // file rewritten by the first call.
        if (c.measured == 1) {
            EXPECT_EQ(TavoCounterHzCached(path.c_str(), &measured), got) << "replaced by the measurement";
            EXPECT_EQ(measured, 0);
        }
    }
    unlink(path.c_str());
}

// The kernel's figure is taken only for a counter of constant rate and only when a short
// measurement confirms it; a figure that is not the counter's (a processor changing its clock) is
// refused, so the caller calibrates.
TEST(CpuFactsTest, KernelFigureIsTakenOnlyWhenAMeasurementConfirmsIt) {
#if !defined(__x86_64__) && !defined(__i386__)
    GTEST_SKIP() << "the counter's rate is read from the processor here";
#endif
    int measured = 0;
    const unsigned long long hz = TavoCounterHzCached(nullptr, &measured);
    ASSERT_GT(hz, 1000000ull);
    const std::string path = "/tmp/tavo_cpuinfo_test_" + std::to_string(getpid());
    auto write = [&path](const std::string& text) {
        FILE* w = fopen(path.c_str(), "w");
        ASSERT_NE(w, nullptr);
        fputs(text.c_str(), w);
        fclose(w);
    };
    // Three decimals of a MHz figure are whole kHz: 2400000000 Hz becomes "2400.000". The digits
    // lost here are why the accepted rate is compared with a tolerance of 1000 Hz.
    auto mhzLine = [](double mhz) {
        char line[64];
        snprintf(line, sizeof line, "cpu MHz\t\t: %.3f\n", mhz);
        return std::string(line);
    };
    const std::string flags = "flags\t\t: fpu tsc constant_tsc nonstop_tsc rep_good\n";
    // Each text is refused for a single reason, the rest being as in the accepted one. For a
    // counter of 2400 MHz the first says 2424.000, with flags that would pass.
    struct Case {
        const char* name;
        std::string text;
    } refused[] = {
        {"one percent off the counter", "processor\t: 0\n" + mhzLine(hz / 1e6 * 1.01) + flags},
        {"a counter whose rate may change", mhzLine(hz / 1e6) + "flags\t\t: fpu tsc rep_good\n"},
        {"no figure", flags},
        {"not a number", "cpu MHz\t\t: fast\n" + flags},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        write(c.text);
        EXPECT_EQ(TavoCounterHzFromKernel(path.c_str()), 0ull);
    }
    EXPECT_EQ(TavoCounterHzFromKernel("/nonexistent/cpuinfo"), 0ull);
    // The counter's own rate is taken, to the kHz (a preempted measurement refuses it: tried again).
    write("processor\t: 0\n" + mhzLine(hz / 1e6) + flags);
    unsigned long long got = 0;
    // A refusal is returned as 0, so the loop ends at the first accepted figure and gives up after
    // five tries.
    for (int i = 0; i < 5 && got == 0; ++i) got = TavoCounterHzFromKernel(path.c_str());
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(hz), 1000.0);
    unlink(path.c_str());
}

// Placement: the priority chosen from mode and environment, for a node alone on its machine.
class PlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* var : {"DEBUG_MAIN_PROC", "USER_MAIN_PRIORITY", "NO_MULTIPLE_CORE_ASSIGNATION",
                                "nODE_mAP_lOG_nAME"}) {
            const char* v = getenv(var);
            // The value is copied into a string because the pointer from getenv may not outlive
            // the unsetenv that follows. An empty optional records that the variable was unset,
            // which TearDown must tell apart from set but empty.
            mSaved.emplace_back(var, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(var);
        }
        // The map is pairs of node and machine: nodes 2 and 3 share rtA, node 4 has rtB to itself.
        // TearDown restores only the environment; the globals below are set afresh before each
        // test instead.
        setenv("nODE_mAP_lOG_nAME", "2 rtA 3 rtA 4 rtB", 1);
        TavoLogicalNode = 3;
        TavoSimulationMode = 0;
        TavoSyncOS = 0;
        TavoSimulationHighPrio = 0;
        FIRST_TID = -1;
        TavoNumCpus = TvGetNumCpus();
    }
    void TearDown() override {
        for (auto& [var, value] : mSaved) {
            if (value) {
                setenv(var, value->c_str(), 1);
            } else {
                unsetenv(var);
            }
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> mSaved;
};

TEST_F(PlacementTest, PriorityTable) {
    const int maxFifo = sched_get_priority_max(SCHED_FIFO);
    const int minFifo = sched_get_priority_min(SCHED_FIFO);
    struct Case {
        int mode;
        int syncOS;
        int highPrio;
        const char* debugMainProc;
        std::string userPriority;  // "" unset
        int algo;
        int prio;
    };
    // Mode 0 gives the highest FIFO priority; mode 1 gives SCHED_OTHER unless syncOS or highPrio
    // is set. "on" in either case forces SCHED_OTHER. A user priority counts only above minFifo
    // and up to maxFifo, and anything else falls back to maxFifo. 4294967346 is 2^32 + 50: cut to
    // 32 bits it would pass as 50, so it must be refused before any narrowing.
    const Case cases[] = {
        {0, 0, 0, nullptr, "", SCHED_FIFO, maxFifo},
        {0, 1, 0, nullptr, "", SCHED_FIFO, maxFifo},
        {1, 0, 0, nullptr, "", SCHED_OTHER, 0},
        {1, 1, 0, nullptr, "", SCHED_FIFO, maxFifo},
        {1, 0, 1, nullptr, "", SCHED_FIFO, maxFifo},
        {0, 0, 0, "on", "", SCHED_OTHER, 0},
        {0, 0, 0, "ON", "", SCHED_OTHER, 0},
        {0, 0, 0, "yes", "", SCHED_FIFO, maxFifo},
        {0, 0, 0, nullptr, std::to_string(maxFifo), SCHED_FIFO, maxFifo},
        {0, 0, 0, nullptr, std::to_string(minFifo + 1), SCHED_FIFO, minFifo + 1},
        {0, 0, 0, nullptr, std::to_string(minFifo), SCHED_FIFO, maxFifo},
        {0, 0, 0, nullptr, std::to_string(maxFifo + 1), SCHED_FIFO, maxFifo},
        {0, 0, 0, nullptr, "abc", SCHED_FIFO, maxFifo},
        // Parsed whole: no trailing text, no wrap-around of a value beyond the int range.
        {0, 0, 0, nullptr, std::to_string(minFifo + 1) + "abc", SCHED_FIFO, maxFifo},
        {0, 0, 0, nullptr, std::to_string(4294967296LL + minFifo + 1), SCHED_FIFO, maxFifo},
        {0, 0, 0, nullptr, "4294967346", SCHED_FIFO, maxFifo},
        {0, 0, 0, nullptr, " ", SCHED_FIFO, maxFifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " sync " + std::to_string(c.syncOS) + " high " +
                     std::to_string(c.highPrio) + " debug " + (c.debugMainProc ? c.debugMainProc : "-") +
                     " user '" + c.userPriority + "'");
        TavoSimulationMode = c.mode;
        TavoSyncOS = c.syncOS;
        TavoSimulationHighPrio = c.highPrio;
        // Both variables are set or removed for each row, so that a row with none does not inherit
        // the previous row's value.
        if (c.debugMainProc) {
            setenv("DEBUG_MAIN_PROC", c.debugMainProc, 1);
        } else {
            unsetenv("DEBUG_MAIN_PROC");
        }
        if (!c.userPriority.empty()) {
            setenv("USER_MAIN_PRIORITY", c.userPriority.c_str(), 1);
        } else {
            unsetenv("USER_MAIN_PRIORITY");
        }
        ASSERT_EQ(_set_target_topology(TvHighestCpuNum()), 0);
        EXPECT_EQ(desiredAlgo, c.algo);
        EXPECT_EQ(desiredPrio, c.prio);
    }
}

TEST_F(PlacementTest, IndexAndCoreOnTheMachine) {
    ASSERT_EQ(_set_target_topology(TvHighestCpuNum()), 0);
    EXPECT_EQ(_indexAssignedToPhysNode, 1) << "node 3 is the second node of rtA";
    unsigned mask = TvGetPhysCpuMask(nullptr);
    int core = _assignedCpuMap[_indexAssignedToPhysNode];
    // The range is tested before the shift, because shifting by a negative count or by 32 and more
    // is undefined.
    EXPECT_TRUE(core >= 0 && core < 32 && (mask & (1u << core))) << "core " << core;
    EXPECT_EQ(TavoDisableInt, 0);
}

TEST_F(PlacementTest, UnsupportedConfigurationsSetErrorStatus35) {
    // The bodies return a different code for each failed check: 1 for the wrong result, 2 for the
    // wrong error status or source. The argument is the highest core number, so 63 is the last one
    // accepted.
    EXPECT_EQ(inChild([] {
                  if (_set_target_topology(64) != 1) return 1;
                  return TavoGetErrorStatus() == TAVO_ERR_MODE_NOT_SUPPORTED && strcmp(TavoGetSourceError(), "TavoInit") == 0 ? 0 : 2;
              }),
              0);
    EXPECT_EQ(inChild([] { return _set_target_topology(63) == 0 && TavoGetErrorStatus() == 0 ? 0 : 1; }), 0);
    // Several rates with several partitions on a machine of several cores.
    EXPECT_EQ(inChild([] {
                  // These assignments change the child's copy of the globals only; the parent and
                  // the children forked after this one still have the values from SetUp. Node 3
                  // shares rtA with node 2, which makes this the refused combination.
                  FIRST_TID = 0;
                  TavoNumCpus = 2;
                  if (_set_target_topology(1) != 1) return 1;
                  return TavoGetErrorStatus() == TAVO_ERR_MODE_NOT_SUPPORTED ? 0 : 2;
              }),
              0);
    // The same alone on its machine is fine.
    EXPECT_EQ(inChild([] {
                  FIRST_TID = 0;
                  TavoNumCpus = 2;
                  TavoLogicalNode = 4;
                  return _set_target_topology(1) == 0 && TavoGetErrorStatus() == 0 ? 0 : 1;
              }),
              0);
    // A node missing from a non-empty map cannot be placed.
    EXPECT_EQ(inChild([] {
                  TavoLogicalNode = 9;
                  return _set_target_topology(1);
              }),
              1);
}

// The overrun hook, driven through the step counter.
class OverrunHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        mSavedStep = TavoActualStep;
        // The hook reads the step through this pointer, so a test moves the run forward by
        // assigning mStep. TearDown must put the old pointer back, since mStep goes away with the
        // fixture.
        TavoActualStep = &mStep;
        TavoNbOverrun = 0;
        TavoLastOverrunStep = 0.0;
        OSLastPause = 0.0;
        gNbStepWithoutOverruns = 10;
        TavoStatusDecimation = 1;
        TavoStopOnOverrun = 0;
        Overrun = nullptr;
    }
    void TearDown() override {
        TavoActualStep = mSavedStep;
        Overrun = nullptr;
    }
    void overrunAt(double step) {
        mStep = step;
        onOverrunDetected();
    }
    double mStep = 0.0;
    double* mSavedStep = nullptr;
};

TEST_F(OverrunHookTest, NotCountedRightAfterAPause) {
    // The grace is gNbStepWithoutOverruns times TavoStatusDecimation, counted from the pause. With
    // 10 and 1, step 110 is still forgiven and 111 counts. With a decimation of 4 it is 40 steps,
    // so after the pause at 200 step 239 is forgiven and 241 counts.
    OSLastPause = 100.0;
    overrunAt(102.0);
    EXPECT_EQ(TavoNbOverrun, 0);
    overrunAt(110.0);
    EXPECT_EQ(TavoNbOverrun, 0) << "10 steps after the pause is still within the grace";
    overrunAt(111.0);
    EXPECT_EQ(TavoNbOverrun, 1);
    EXPECT_EQ(TavoLastOverrunStep, 111.0);
    TavoStatusDecimation = 4;
    OSLastPause = 200.0;
    overrunAt(239.0);
    EXPECT_EQ(TavoNbOverrun, 1) << "the grace scales with the status decimation";
    overrunAt(241.0);
    EXPECT_EQ(TavoNbOverrun, 2);
}

// A stall in the first steps of a run (a wait of a second at the run's start) is no start-up
// jitter: the grace forgives a period for each of its steps, and the rest are counted.
TEST_F(OverrunHookTest, AStallWithinTheGraceCountsThePeriodsBeyondIt) {
    const double savedPeriod = TavoCalculationStep;
    TavoCalculationStep = 1e-4;
    TavoStopOnOverrun = -1;
    OSLastPause = 100.0;
    mStep = 100.0;
    TavoOverrunPeriods_Start();
    // 50 periods of the clock pass in the run's first step.
    struct timespec from, now;
    clock_gettime(CLOCK_MONOTONIC, &from);
    // The loop spins for 51 periods of 100000 ns, 5.1 ms in all. It has to be more than the 50
    // reported, as the count is also bounded by the periods that really passed.
    do {
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - from.tv_sec) * 1000000000LL + (now.tv_nsec - from.tv_nsec) < 51 * 100000LL);
    mStep = 101.0;
    onOverrunsDetected(50);
    EXPECT_EQ(TavoNbOverrun, 39) << "11 of the 50 lost periods forgiven, one for each step of the grace";
    // Step 102 is only 2 steps after the pause, yet its overrun counts: the 11 forgiven periods
    // were used up by the stall, so 39 becomes 40.
    mStep = 102.0;
    onOverrunsDetected(1);
    EXPECT_EQ(TavoNbOverrun, 40) << "the grace is spent";
    OSLastPause = 200.0;
    mStep = 201.0;
    onOverrunsDetected(1);
    EXPECT_EQ(TavoNbOverrun, 40) << "a new pause brings a new grace";
    // SetUp does not set the period, so the test has to restore it for those that follow.
    TavoCalculationStep = savedPeriod;
}

TEST_F(OverrunHookTest, WithoutLimitCountsEveryOverrunAndRecordsNone) {
    // With -1 there is no limit, and Overrun is still null from SetUp, so counting must work
    // without a record being written.
    TavoStopOnOverrun = -1;
    for (double s : {20.0, 30.0, 40.0}) overrunAt(s);
    EXPECT_EQ(TavoNbOverrun, 3);
    EXPECT_EQ(TavoLastOverrunStep, 40.0);
}

TEST_F(OverrunHookTest, WithLimitRecordsUpToTheLimitThenStops) {
    // One record more than the limit of 3 serves as a guard: its 0xAB bytes must survive the
    // fourth overrun at step 50, which also leaves the count at 3 and the last step at 40.
    TavoOverrunRecord records[4];
    memset(records, 0xAB, sizeof(records));
    Overrun = records;
    TavoStopOnOverrun = 3;
    for (double s : {20.0, 30.0, 40.0, 50.0}) overrunAt(s);
    EXPECT_EQ(TavoNbOverrun, 3);
    EXPECT_EQ(TavoLastOverrunStep, 40.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].step, 20.0 + 10.0 * i);
        EXPECT_EQ(records[i].reserved, 0.0);
    }
    unsigned char untouched[sizeof(TavoOverrunRecord)];
    memset(untouched, 0xAB, sizeof(untouched));
    EXPECT_EQ(memcmp(&records[3], untouched, sizeof(untouched)), 0) << "the fourth is not recorded";
}

// However the sources report, the count never exceeds the periods that passed: a timer that
// reports a burst of merged ticks at once, or several reporters of one late step.
TEST_F(OverrunHookTest, NeverMoreOverrunsThanPeriodsPassed) {
    TavoStopOnOverrun = -1;
    mStep = 20.0;
    onOverrunsDetected(100000);
    EXPECT_LE(TavoNbOverrun, 21) << "20 steps ran: some 20 periods, not 100000";
    EXPECT_GE(TavoNbOverrun, 1);
    int after = TavoNbOverrun;
    mStep = 40.0;
    for (int i = 0; i < 5; ++i) onOverrunDetected();
    EXPECT_EQ(TavoNbOverrun, after + 1) << "one late step, reported five times, is one overrun";
    // These 360 steps report 4 overruns each, 1440 in all, while the bound after 400 steps is 401.
    for (double s = 41.0; s <= 400.0; s += 1.0) {
        mStep = s;
        onOverrunDetected();
        onOverrunsDetected(3);
    }
    EXPECT_LE(TavoNbOverrun, 401);
    OSLastPause = 1000.0;
    mStep = 1012.0;
    int beforePause = TavoNbOverrun;
    onOverrunsDetected(50);
    // From the pause at 1000 to step 1012 there are 12 steps, and one more period is allowed for
    // the step under way, hence 13.
    EXPECT_LE(TavoNbOverrun - beforePause, 13) << "after a pause the periods count from the pause";
    EXPECT_GE(TavoNbOverrun - beforePause, 1);
}

// A count set back to zero (a reset) bounds what follows by the periods alone: the overruns
// counted before it leave no room behind.
TEST_F(OverrunHookTest, ACountSetBackStartsTheBoundAgain) {
    TavoStopOnOverrun = -1;
    mStep = 20.0;
    onOverrunsDetected(100000);
    ASSERT_GE(TavoNbOverrun, 1);
    OSLastPause = 1000.0;
    mStep = 1012.0;
    onOverrunsDetected(5);
    // The reset comes between two reports of the same step. The second burst is again held to 12 +
    // 1 periods since the pause, and the overruns counted up to step 20 must not widen that. The
    // lower limit of 1 shows that counting goes on after the reset.
    TavoNbOverrun = 0;
    onOverrunsDetected(100000);
    EXPECT_LE(TavoNbOverrun, 13) << "12 steps since the pause";
    EXPECT_GE(TavoNbOverrun, 1);
}

}  // namespace
