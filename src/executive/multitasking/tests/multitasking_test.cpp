// A two-rate model run by the rate threads: the base rate on the loop's thread, the slower rate on
// its own thread at every second step; each rate's steps are counted, and a slow rate that is still
// running at its next hit is counted as an overrun and run again.
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoExecLoopModel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInit.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoRatesMem.h"
#include "executive/TavoStatusExchange.h"
#include "executive/multitasking/TavoMultiTasking.h"
#include "executive/parameters/TavoParameters.h"
#include "executive/tests/loop_globals.h"
#include "executive/tests/startup_doubles_fixture.h"
#include "one_change_record.h"

namespace {

long gSteps[2];
long gLimit = 100;
int gSlowUs = 0;  // time a slow-rate run takes
int gHits[2];
long gSchedulerCalls = 0;
long gTaskTimes[2];

double scheduler(int, void*, int* hits, int*) {
    hits[1] = (gSchedulerCalls++ % 2) == 0;
    return 0.0;
}

void taskTimes(double*, void*, int tid) { ++gTaskTimes[tid & 1]; }

// Scripts that hold a slow-rate run, or the base rate, until the other side reached a point. Each
// wait is bounded (a script that never meets its point fails the test rather than hanging it).
std::atomic<bool> gScriptStuck{false};
// The stuck script: the first slow run lasts until the test lets it go, past the run's stop.
std::atomic<bool> gHoldFirstSlowRun{false};
template <typename Cond>
void holdUntil(Cond cond) {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!cond()) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 20) {
            gScriptStuck = true;
            return;
        }
        sched_yield();
    }
}
long baseSteps() { return __atomic_load_n(&gSteps[0], __ATOMIC_ACQUIRE); }
long slowSteps() { return __atomic_load_n(&gSteps[1], __ATOMIC_ACQUIRE); }

// The overrun script: the slow run released at base step 4j+1 lasts until the base rate ends step
// 4j+4, so the hit at 4j+3 finds it running; at 4j+4 the base rate waits for both runs to end.
bool gOverrunScript = false;

// The parameter scripts: a slow run that began at step 1 lasts until the base rate ends step 8 (or,
// paused, until 3 pause cycles passed), while a change is ordered at step 3 (or at the first pause
// cycle); the writes of the model's parameters are watched.
enum class ParamScript { None, Run, Pause };
ParamScript gParamScript = ParamScript::None;
std::atomic<bool> gSlowInRun{false};
std::atomic<bool> gSlowEntered{false};
std::atomic<bool> gWrittenBesideASlowRun{false};
std::atomic<int> gParamWrites{0};
std::atomic<int> gPauseCycles{0};
std::atomic<bool> gPauseDone{false};
double gParams[2];
volatile double gSlowSeen = 0.0;

// Before the script's pause (and after it) every pause is left at once.
void pauseScript(void*) {
    if (TavoExecState != TAVO_STATE_PAUSE) return;
    if (gParamScript != ParamScript::Pause || baseSteps() < 2 || gPauseDone) {
        ButtonCommand = TAVO_BUTTON_EXECUTE;
        return;
    }
    const int cycle = ++gPauseCycles;
    if (cycle == 1) __atomic_store_n(&statusParam, 2, __ATOMIC_RELEASE);
    if (gParamWrites > 0 || cycle > 100000) {
        gPauseDone = true;
        ButtonCommand = TAVO_BUTTON_EXECUTE;
    }
}

}  // namespace

extern "C" {
// Counted, not slept: the close-down must not wait a fixed time for nothing.
unsigned gFixedSleeps = 0;
unsigned int sleep(unsigned int) {
    ++gFixedSleeps;
    return 0;
}
void* testDefaultParam(void*) {
    if (gSlowInRun) gWrittenBesideASlowRun = true;
    ++gParamWrites;
    return gParams;
}
int testNumBlockParams(void*) { return 2; }
void testOutputs(int tid) {
    if (tid != 0 || gParamScript == ParamScript::None) return;
    const long step = baseSteps() + 1;
    // The slow run of step 1 has begun before the change is ordered (or the pause asked).
    if (step == 2 && gParamScript == ParamScript::Pause) {
        holdUntil([] { return gSlowEntered.load(); });
        ButtonCommand = TAVO_BUTTON_PAUSE;
    }
    if (step == 3 && gParamScript == ParamScript::Run) {
        holdUntil([] { return gSlowEntered.load(); });
        __atomic_store_n(&statusParam, 2, __ATOMIC_RELEASE);
    }
}
void testUpdate(int tid) {
    if (tid == 1) {
        const long run = slowSteps() + 1;
        gSlowInRun = true;
        gSlowEntered = true;
        gSlowSeen = gParams[0] + gParams[1];  // a rate's run reads the parameters, as a model's does
        if (gSlowUs) usleep(gSlowUs);
        if (run == 1) holdUntil([] { return !gHoldFirstSlowRun; });
        if (gOverrunScript && run % 2 == 1) holdUntil([run] { return baseSteps() >= 2 * run + 2; });
        if (run == 1 && gParamScript == ParamScript::Run) holdUntil([] { return baseSteps() >= 8; });
        if (run == 1 && gParamScript == ParamScript::Pause) holdUntil([] { return gPauseCycles >= 3 || gPauseDone; });
        gSlowSeen = gParams[0] + gParams[1];
        gSlowInRun = false;
        __atomic_fetch_add(&gSteps[1], 1, __ATOMIC_RELEASE);
        return;
    }
    const long step = __atomic_add_fetch(&gSteps[0], 1, __ATOMIC_RELEASE);
    if (gOverrunScript && step % 4 == 0) holdUntil([step] { return slowSteps() >= step / 2; });
    // Every slow run released so far has ended before the dispatch of step 11.
    if (gParamScript != ParamScript::None && step == 10) holdUntil([] { return slowSteps() >= 5; });
    if (step >= gLimit) GBLbuf.stopExecutionFlag = 1;
}
int* testSampleHits(void*) { return gHits; }
double testSampleTime(void*, int i) { return i == 0 ? 0.001 : 0.002; }
}

// The partition's steps and accessors that these tests script, put in place of the doubles' own.
namespace {
const bool gHooksSet = [] {
    gTavoTestHooks.getDefaultParam = testDefaultParam;
    gTavoTestHooks.getNumBlockParams = testNumBlockParams;
    gTavoTestHooks.outputs = testOutputs;
    gTavoTestHooks.update = testUpdate;
    gTavoTestHooks.getSampleHitPtr = testSampleHits;
    gTavoTestHooks.getSampleTime = testSampleTime;
    return true;
}();
}  // namespace

class MultiTaskingTest : public ::testing::Test {
protected:
    void SetUp() override {
        memset(gSteps, 0, sizeof gSteps);
        memset(gTaskTimes, 0, sizeof gTaskTimes);
        gSchedulerCalls = 0;
        gSlowUs = 0;
        gOverrunScript = false;
        gHoldFirstSlowRun = false;
        gParamScript = ParamScript::None;
        gScriptStuck = false;
        gSlowInRun = gSlowEntered = gWrittenBesideASlowRun = false;
        gParamWrites = 0;
        gPauseCycles = 0;
        gPauseDone = false;
        TavoIoCallbacks_Reset();
        Register_CB_DuringPause(nullptr, pauseScript);
        TavoActualStep = &mStep;
        resetLoopGlobals();
        NUMST = 2;
        FIRST_TID = 0;
        FWrate = 1;
        desiredPrio = 0;
    }
    void TearDown() override {
        TavoIoCallbacks_Reset();
        TavoActualStep = &tmpStep;
        NUMST = 1;
        FIRST_TID = -1;
    }
    double mStep = 0.0;
};

TEST_F(MultiTaskingTest, BothRatesRunAndEachRatesStepsAreCounted) {
    static int model;
    TavoMultiTasking(&model, nullptr, taskTimes, scheduler);
    EXPECT_EQ(TavoErrorStatus, 0);
    EXPECT_EQ(gSteps[0], gLimit);
    EXPECT_EQ(gSteps[1], gLimit / 2) << "the slow rate runs at every second base step";
    EXPECT_EQ(TavoRateRuns[0], gLimit);
    EXPECT_EQ(TavoRateRuns[1], gLimit / 2);
    EXPECT_EQ(gTaskTimes[1], gLimit / 2) << "each slow run advances its own task time";
    EXPECT_EQ(gTaskTimes[0], gLimit);
}

TEST_F(MultiTaskingTest, ASlowRateStillRunningIsCountedAsOverrunAndReleasedAgain) {
    static int model;
    gSlowUs = 3000;  // far longer than two free-running base steps
    gLimit = 20;
    TavoMultiTasking(&model, nullptr, taskTimes, scheduler);
    EXPECT_EQ(gSteps[0], 20);
    EXPECT_EQ(gSteps[1], 10) << "queued releases still run before the threads stop";
    EXPECT_GT(TavoNbOverrun, 0);
    gLimit = 100;
}

// A run that reached its overrun limit ends as soon as its rate threads have: their end is
// awaited, so no fixed pause is added.
TEST_F(MultiTaskingTest, TheOverrunLimitAddsNoFixedPauseToTheEnd) {
    static int model;
    gSlowUs = 3000;
    gLimit = 20;
    TavoStopOnOverrun = 1;
    gFixedSleeps = 0;
    TavoMultiTasking(&model, nullptr, taskTimes, scheduler);
    EXPECT_GE(TavoNbOverrun, TavoStopOnOverrun);
    EXPECT_EQ(gSteps[1], 10) << "the slow rate's releases still run before its thread ends";
    EXPECT_EQ(gFixedSleeps, 0u);
    TavoStopOnOverrun = 0;
    gLimit = 100;
}

TEST_F(MultiTaskingTest, BoltModeCountersPaceTheRatesLikeSemaphores) {
    static int model;
    TavoLocalBoltMode = 1;
    TavoMultiTasking(&model, nullptr, taskTimes, scheduler);
    TavoLocalBoltMode = 0;
    EXPECT_EQ(gSteps[0], gLimit);
    EXPECT_EQ(gSteps[1], gLimit / 2);
}

// Each hit that finds the slow rate still running is one overrun, also after an earlier overrun's
// queued release ran: the extra run must not pass for the reply of the next hit.
TEST_F(MultiTaskingTest, EveryHitThatFindsTheSlowRateRunningIsOneOverrun) {
    static int model;
    for (int bolt : {0, 1}) {
        SetUp();
        TavoLocalBoltMode = bolt;
        gOverrunScript = true;
        gLimit = 20;
        TavoMultiTasking(&model, nullptr, taskTimes, scheduler);
        TavoLocalBoltMode = 0;
        EXPECT_FALSE(gScriptStuck.load()) << "bolt " << bolt;
        EXPECT_EQ(gSteps[1], 10) << "bolt " << bolt;
        EXPECT_EQ(TavoNbOverrun, 5) << "bolt " << bolt << ": the hits at steps 3, 7, 11, 15 and 19";
    }
    gLimit = 100;
}

// A change is written only while no slower rate runs the model: not after the base rate's step
// (which released them), nor in a pause cycle that a slow run lasts into. It is written once that
// run has ended.
TEST_F(MultiTaskingTest, AParameterChangeIsNeverWrittenBesideASlowRatesRun) {
    const double values[2] = {4.0, 5.0};
    ParamStructDataLocal* rec = oneChangeRecord(values, 2);
    ParamStructDataLocal* const before = pTavoRecvParameterData;
    static int model;
    for (ParamScript script : {ParamScript::Run, ParamScript::Pause}) {
        SetUp();
        const char* name = script == ParamScript::Run ? "run" : "pause";
        pTavoRecvParameterData = rec;
        gParams[0] = gParams[1] = 0.0;
        gParamScript = script;
        gLimit = 40;
        gPauseSleepMs = 0;
        TavoMultiTasking(&model, nullptr, taskTimes, scheduler);
        pTavoRecvParameterData = before;
        statusParam = 0;
        EXPECT_FALSE(gScriptStuck.load()) << name;
        EXPECT_EQ(gParams[1], 5.0) << name << ": the change is written once the slow run ended";
        EXPECT_FALSE(gWrittenBesideASlowRun.load()) << name;
        EXPECT_EQ(gSteps[1], 20) << name;
    }
    gParamScript = ParamScript::None;
    gLimit = 100;
}

// A rate thread still running the model at the stop fails the run (its error names the cause),
// and the pacing objects it runs on are kept: the next start waits for its end before it frees them.
TEST_F(MultiTaskingTest, ARateThreadThatOutlivesTheStopFailsTheRunAndIsAwaitedByTheNextStart) {
    static int model;
    gHoldFirstSlowRun = true;
    gLimit = 2;  // one release of the slow rate, at step 1
    TavoMultiTasking(&model, nullptr, taskTimes, scheduler);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_TIMEOUT);
    EXPECT_NE(strstr(TavoGetErrorMsg(), "rate thread did not end"), nullptr) << TavoGetErrorMsg();
    EXPECT_EQ(gSteps[1], 0) << "still in its run";
    gHoldFirstSlowRun = false;
    holdUntil([] { return slowSteps() == 1; });
    SetUp();
    TavoMultiTasking(&model, nullptr, taskTimes, scheduler);
    EXPECT_FALSE(gScriptStuck.load());
    EXPECT_EQ(TavoGetErrorStatus(), 0);
    EXPECT_EQ(gSteps[0], gLimit);
    EXPECT_EQ(gSteps[1], gLimit / 2);
}
