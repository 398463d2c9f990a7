// A two-rate model run by the rate threads: the base rate on the loop's thread, the slower rate on
// its own thread at every second step; each rate's steps are counted, and a slow rate that is still
// running at its next hit is counted as an overrun and run again.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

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
#include "executive/tests/loop_globals.h"

namespace {

long gSteps[2];
long gLimit = 100;
int gSlowUs = 0;  // time a slow-rate run takes
int gHits[2];
long gSchedulerCalls = 0;
long gTaskTimes[2];

void startRun(void*) {
    if (TavoExecState == TAVO_STATE_PAUSE) ButtonCommand = TAVO_BUTTON_EXECUTE;
}

double scheduler(int, void*, int* hits, int*) {
    hits[1] = (gSchedulerCalls++ % 2) == 0;
    return 0.0;
}

void taskTimes(double*, void*, int tid) { ++gTaskTimes[tid & 1]; }

}  // namespace

extern "C" {
// Counted, not slept: the close-down must not wait a fixed time for nothing.
unsigned gFixedSleeps = 0;
unsigned int sleep(unsigned int) {
    ++gFixedSleeps;
    return 0;
}
void MdlOutputs(int) {}
void MdlUpdate(int tid) {
    if (tid == 1) {
        if (gSlowUs) usleep(gSlowUs);
        __atomic_fetch_add(&gSteps[1], 1, __ATOMIC_RELAXED);
        return;
    }
    if (++gSteps[0] >= gLimit) GBLbuf.stopExecutionFlag = 1;
}
int* Tavo_rtmGetSampleHitPtr(void*) { return gHits; }
double Tavo_rtmGetSampleTime(void*, int i) { return i == 0 ? 0.001 : 0.002; }
}

class MultiTaskingTest : public ::testing::Test {
protected:
    void SetUp() override {
        memset(gSteps, 0, sizeof gSteps);
        memset(gTaskTimes, 0, sizeof gTaskTimes);
        gSchedulerCalls = 0;
        gSlowUs = 0;
        TavoIoCallbacks_Reset();
        Register_CB_DuringPause(nullptr, startRun);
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
