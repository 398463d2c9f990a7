// A three-rate model whose second rate is the communication rate (two base steps): the base rate
// runs the loop on a thread of its own, the communication task runs the loop on the calling thread,
// the slowest rate on a rate thread. Run, pause, single step and stop, in the semaphore and the
// counter-pair forms; the order of the rate runs shows the lock-step.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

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
#include "executive/TavoThread.h"
#include "executive/multitasking/TavoMultiTasking.h"
#include "executive/parameters/TavoParameters.h"
#include "executive/tests/loop_globals.h"
#include "executive/tests/startup_doubles_fixture.h"
#include "one_change_record.h"

namespace {

struct RateRun {
    int tid;
    double counter;
    long thread;
};

RateRun gRuns[4096];
volatile int gNbRuns = 0;
double gStep = 0.0;
long gSchedulerCalls = 0;
int gHits[3];
bool gSlowRateHits = true;
int gSlowUs = 0;       // time a run of the slowest rate takes
double gStopAt = 0.0;  // base step at which the base rate raises the stop flag (0: never)
double gPauseAt = 0.0; // base step at which the base rate asks for a pause (0: never)
// Pause script, run by the communication thread's pause cycles.
// Atomic: the stopper thread of one test watches them.
std::atomic<int> gPhase{0};
std::atomic<int> gPauseCycles{0};
double gPausedAt = -1.0;
double gAfterSingle[2] = {-1.0, -1.0};
bool gStopInPause = false;
// Base step at which the model asks to stop, or reports an error (0: never).
double gModelStopAt = 0.0;
double gModelErrorAt = 0.0;
std::atomic<bool> gModelStop{false};
std::atomic<const char*> gModelError{nullptr};
int gPauseCyclesBeforeStep = 4;

double scheduler(int, void*, int* hits, int*) {
    hits[1] = gSchedulerCalls % 2 == 0;
    hits[2] = gSlowRateHits && gSchedulerCalls % 4 == 0;
    ++gSchedulerCalls;
    return 0.0;
}

void duringPause(void*) {
    ++gPauseCycles;
    switch (gPhase) {
        case 0:
            ButtonCommand = TAVO_BUTTON_EXECUTE;
            gPhase = 1;
            break;
        case 1:
            if (TavoExecState != TAVO_STATE_PAUSE || gPausedAt >= 0.0) break;
            gPausedAt = gStep;
            gPauseCycles = 0;
            gPhase = 2;
            break;
        case 2:
            // A few pause cycles together, then one single step.
            if (gPauseCycles < gPauseCyclesBeforeStep) break;
            ButtonCommand = TAVO_BUTTON_SINGLE_STEP;
            gPhase = 3;
            break;
        case 3:
            if (gStep == gPausedAt) break;
            gAfterSingle[0] = gStep;
            ButtonCommand = TAVO_BUTTON_SINGLE_STEP;
            gPhase = 4;
            break;
        case 4:
            if (gStep == gAfterSingle[0]) break;
            gAfterSingle[1] = gStep;
            if (gStopInPause) __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
            gPhase = 5;
            break;
        default: break;
    }
}

std::vector<RateRun> runsOf(int tid) {
    std::vector<RateRun> out;
    for (int i = 0; i < gNbRuns; ++i)
        if (gRuns[i].tid == tid) out.push_back(gRuns[i]);
    return out;
}

int indexOf(int tid, double counter) {
    for (int i = 0; i < gNbRuns; ++i)
        if (gRuns[i].tid == tid && gRuns[i].counter == counter) return i;
    return -1;
}

}  // namespace

extern "C" {
// Naps of 100 ms or more are counted (the loop's end is awaited, never napped for); all sleep.
std::atomic<int> gLongNaps{0};
int usleep(useconds_t us) {
    if (us >= 100000) ++gLongNaps;
    struct timespec t = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000L};
    while (nanosleep(&t, &t) != 0) {
    }
    return 0;
}
// A parameter change ordered by the communication thread at its run of step gOrderAt: the threads
// that wrote the model's parameters.
double gOrderAt = 0.0;
double gParamValues[2];
volatile double gParamSeen = 0.0;
std::atomic<long> gParamWriter{0};
std::atomic<bool> gParamWritersDiffer{false};
void* testDefaultParam(void*) {
    long expected = 0;
    const long self = TvGetCurrentThreadId();
    if (!gParamWriter.compare_exchange_strong(expected, self) && expected != self) gParamWritersDiffer = true;
    return gParamValues;
}
int testNumBlockParams(void*) { return 2; }
void testOutputs(int tid) {
    const int i = __atomic_fetch_add(&gNbRuns, 1, __ATOMIC_ACQ_REL);
    if (i < 4096) gRuns[i] = {tid, TavoReadActualStep(), TvGetCurrentThreadId()};
    if (tid == 1 && gOrderAt != 0.0 && TavoReadActualStep() == gOrderAt) __atomic_store_n(&statusParam, 2, __ATOMIC_RELEASE);
    // The base rate's outputs read the parameters, as a model's do.
    if (tid == 0) gParamSeen = gParamValues[0] + gParamValues[1];
}
void testUpdate(int tid) {
    if (tid == 2 && gSlowUs) usleep(gSlowUs);
    if (tid != 0) return;
    if (gStopAt != 0.0 && gStep >= gStopAt) __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
    if (gPauseAt != 0.0 && gStep == gPauseAt) ButtonCommand = TAVO_BUTTON_PAUSE;
    if (gModelStopAt != 0.0 && gStep == gModelStopAt) gModelStop = true;
    if (gModelErrorAt != 0.0 && gStep == gModelErrorAt) gModelError = "division by zero";
}
uint8_t testGetStopRequested(void*) { return gModelStop ? 1 : 0; }
void testSetStopRequested(void*, uint8_t flag) { gModelStop = flag != 0; }
const char* testErrorStatus(void*) { return gModelError; }
int* testSampleHits(void*) { return gHits; }
double testSampleTime(void*, int i) { return i == 0 ? 0.001 : i == 1 ? 0.002 : 0.004; }
double testFixedStep(void*) { return 0.001; }
}

// The partition's steps and accessors that these tests script, put in place of the doubles' own.
namespace {
const bool gHooksSet = [] {
    gTavoTestHooks.getDefaultParam = testDefaultParam;
    gTavoTestHooks.getNumBlockParams = testNumBlockParams;
    gTavoTestHooks.outputs = testOutputs;
    gTavoTestHooks.update = testUpdate;
    gTavoTestHooks.getStopRequested = testGetStopRequested;
    gTavoTestHooks.setStopRequested = testSetStopRequested;
    gTavoTestHooks.getErrorStatus = testErrorStatus;
    gTavoTestHooks.getSampleHitPtr = testSampleHits;
    gTavoTestHooks.getSampleTime = testSampleTime;
    gTavoTestHooks.getFixedStepSize = testFixedStep;
    return true;
}();
}  // namespace

class CommThreadTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        gNbRuns = 0;
        gStep = 0.0;
        gSchedulerCalls = 0;
        gSlowUs = 0;
        gSlowRateHits = true;
        gStopAt = gPauseAt = 0.0;
        gPhase = 0;
        gPauseCycles = 0;
        gPausedAt = -1.0;
        gAfterSingle[0] = gAfterSingle[1] = -1.0;
        gStopInPause = false;
        gPauseCyclesBeforeStep = 4;
        gModelStopAt = gModelErrorAt = 0.0;
        gModelStop = false;
        gModelError = nullptr;
        TavoIoCallbacks_Reset();
        Register_CB_DuringPause(nullptr, duringPause);
        TavoActualStep = &gStep;
        resetLoopGlobals();
        NUMST = 3;
        FIRST_TID = 0;
        FWrate = 2;
        desiredPrio = 0;
        gPauseSleepMs = 1;
        TavoLocalBoltMode = GetParam();
    }
    void TearDown() override {
        TavoIoCallbacks_Reset();
        TavoActualStep = &tmpStep;
        NUMST = 1;
        FIRST_TID = -1;
        FWrate = 1;
        TavoLocalBoltMode = 0;
    }
    void run() {
        static int model;
        TavoMultiTasking(&model, nullptr, nullptr, scheduler);
    }
};

TEST_P(CommThreadTest, TheCommunicationTaskRunsEveryTwoBaseStepsInLockStep) {
    gStopAt = 40;  // an even step: the communication loop is waiting for its release then
    gSlowRateHits = false;  // only the communication task can overrun, and lock-step forbids it
    const long caller = TvGetCurrentThreadId();
    run();
    EXPECT_EQ(TavoErrorStatus, 0);
    EXPECT_EQ(ExecutionMainLoopFinished, 1) << "the base-rate loop ended within its bound";
    const std::vector<RateRun> base = runsOf(0), comm = runsOf(1);
    ASSERT_EQ(base.size(), 40u);
    ASSERT_EQ(comm.size(), 20u);
    EXPECT_NE(base[0].thread, caller) << "the base rate runs on a thread of its own";
    for (size_t k = 0; k < comm.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(comm[k].thread, caller) << "the communication task runs on the calling thread";
        EXPECT_EQ(comm[k].counter, 1.0 + 2.0 * k);
        // Released by the dispatch of base step 2k+1 (beside that step) and done before base
        // step 2k+2 starts.
        const int at = indexOf(1, comm[k].counter);
        EXPECT_GT(at, indexOf(0, 2.0 * k));
        if (k + 1 < comm.size()) {
            EXPECT_LT(at, indexOf(0, 2.0 + 2.0 * k));
        }
    }
    EXPECT_EQ(TavoNbOverrun, 0) << "the dispatch always finds the communication task done";
}

// The communication thread awaits the base-rate loop's end: a base-rate loop that ends a little
// after it (here its reset callback takes 20 ms) costs that time, not a nap of 100 ms.
TEST_P(CommThreadTest, TheBaseRateLoopsEndIsAwaitedNotNappedFor) {
    gStopAt = 40;
    gSlowRateHits = false;
    Register_CB_PreReset(nullptr, [](void*) {
        struct timespec t = {0, 20 * 1000000L};
        while (nanosleep(&t, &t) != 0) {
        }
    });
    gLongNaps = 0;
    run();
    EXPECT_EQ(ExecutionMainLoopFinished, 1) << "the base-rate loop ended within its bound";
    EXPECT_EQ(gLongNaps.load(), 0);
}

TEST_P(CommThreadTest, PauseAndSingleStepsKeepBothLoopsTogether) {
    gPauseAt = 9;
    gStopInPause = true;
    run();
    EXPECT_EQ(TavoErrorStatus, 0);
    EXPECT_EQ(ExecutionMainLoopFinished, 1);
    ASSERT_GE(gPausedAt, 9.0);
    EXPECT_EQ(gAfterSingle[0], gPausedAt + 1) << "a single step runs one base step";
    EXPECT_EQ(gAfterSingle[1], gPausedAt + 2);
    const std::vector<RateRun> base = runsOf(0), comm = runsOf(1);
    EXPECT_EQ(base.size(), static_cast<size_t>(gPausedAt + 2)) << "no step while paused";
    size_t afterPause = 0;
    for (const RateRun& r : comm) {
        EXPECT_EQ(static_cast<long>(r.counter) % 2, 1) << "only at odd base steps: " << r.counter;
        if (r.counter > gPausedAt) ++afterPause;
    }
    EXPECT_EQ(afterPause, 1u) << "of the two single steps one is at the communication rate";
    EXPECT_EQ(TavoExecState, TAVO_STATE_PAUSE);
}

TEST_P(CommThreadTest, ASlowRateIsCountedAsOverrunAndStillRunsEveryRelease) {
    gSlowUs = 3000;  // far longer than four free-running base steps
    gStopAt = 40;
    run();
    EXPECT_EQ(runsOf(0).size(), 40u);
    EXPECT_EQ(runsOf(1).size(), 20u);
    EXPECT_GT(TavoNbOverrun, 0);
    EXPECT_EQ(TavoRateRuns[2], 10) << "queued releases still run before the threads stop";
}

TEST_P(CommThreadTest, AStopFromOutsideWhilePausedEndsBothLoops) {
    std::thread stopper([] {
        // Bounded: the pause script reaches phase 2 within a few pause cycles.
        for (int i = 0; i < 2000 && gPhase.load() < 2; ++i) usleep(5000);
        for (int i = 0; i < 2000 && gPauseCycles.load() < 3; ++i) usleep(5000);
        __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELEASE);
    });
    gPauseAt = 5;
    gPauseCyclesBeforeStep = 1 << 30;
    run();
    stopper.join();
    EXPECT_EQ(ExecutionMainLoopFinished, 1);
    EXPECT_EQ(gPhase.load(), 2) << "stopped in the pause, before any single step";
}

// The base-rate loop sees the model's stop or error; the communication loop owns the status words
// and the state follows them: both loops end in the state the model asked for, within a few steps.
TEST_P(CommThreadTest, AStopOrAnErrorOfTheModelEndsBothLoopsInItsState) {
    struct Case {
        const char* what;
        double* at;
        double step;
        int state;
    };
    const Case cases[] = {
        {"stop asked at an even step", &gModelStopAt, 10, TAVO_STATE_STOP_BY_MODEL},
        {"stop asked at an odd step", &gModelStopAt, 11, TAVO_STATE_STOP_BY_MODEL},
        {"model error", &gModelErrorAt, 10, TAVO_STATE_STOP_ON_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        *c.at = c.step;
        gStopAt = 200;  // the bound, should the request be lost
        run();
        EXPECT_EQ(ExecutionMainLoopFinished, 1);
        EXPECT_EQ(TavoExecState, c.state);
        EXPECT_EQ(TavoStatusCode(&StatusLocal), c.state == TAVO_STATE_STOP_ON_ERROR ? 4u : 6u);
        EXPECT_LE(runsOf(0).size(), static_cast<size_t>(c.step) + 3) << "ended within a few steps of the request";
        TearDown();
    }
}

// A change the communication thread ordered is written by the base-rate thread at the dispatch,
// where the communication task has replied and the base rate's outputs have not begun: written on
// the communication thread after its reply, the base rate's outputs would read it half written.
TEST_P(CommThreadTest, AnOrderedParameterChangeIsWrittenWhileNeitherLoopRunsTheModel) {
    const double values[2] = {4.0, 5.0};
    ParamStructDataLocal* rec = oneChangeRecord(values, 2);
    ParamStructDataLocal* const before = pTavoRecvParameterData;
    pTavoRecvParameterData = rec;
    gParamValues[0] = gParamValues[1] = 0.0;
    gParamWriter = 0;
    gParamWritersDiffer = false;
    gOrderAt = 11;
    gStopAt = 40;
    gSlowRateHits = false;
    run();
    gOrderAt = 0.0;
    pTavoRecvParameterData = before;
    statusParam = 0;
    EXPECT_EQ(gParamValues[1], 5.0);
    EXPECT_FALSE(gParamWritersDiffer.load());
    const std::vector<RateRun> base = runsOf(0);
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(gParamWriter.load(), base[0].thread) << "written by the base-rate thread";
}

INSTANTIATE_TEST_SUITE_P(Forms, CommThreadTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Bolt" : "Semaphores"; });
