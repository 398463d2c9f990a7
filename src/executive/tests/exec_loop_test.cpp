// The execution loop driven directly: pause, execute, single step, reset, stop, stop and pause
// times, model stop and error, overrun policy (with a fake clock and with the real software timer),
// auto-run, step-size change and refused steps; and the status merge's state rules.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoRatesMem.h"
#include "executive/TavoExecLoopModel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInfoRegister.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoPrint.h"
#include "executive/TavoStatusExchange.h"
#include "executive/TavoStepTimer.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "startup_doubles_fixture.h"
#include "executive/tests/loop_globals.h"

extern "C" {
// Declared here by hand, so each type must match its definition exactly: the linker checks only
// the names of variables, and a wrong width would read or write neighbouring memory.
extern int gPauseSleepMs;
extern int TavoDelayStopPauseOnOverrun;
extern int8_t TavoOnOverrunAction;
extern uint8_t TavoAutoStart;
extern int TavoUpdateSkipCount;
extern int nbSubSys;
extern double TavoCalculationStep;
extern int16_t TavoMultiThreadMode;
}

namespace {

// Filled by capture, one entry per print, and searched by countLines. SetUp empties it, so counts
// cover one test, or one case of a table test that calls SetUp itself.
std::vector<std::string> gLines;
// Built from the given length, so the text need not end in a zero byte.
void capture(void*, const char*, const char* text, int length) { gLines.emplace_back(text, static_cast<size_t>(length)); }

// Counts the entries that contain the text anywhere. An entry counts once however often it holds
// it, so a short beginning such as "SINGLE STEP mode" is enough to match the full line.
int countLines(const std::string& s) {
    int n = 0;
    for (auto& l : gLines)
        if (l.find(s) != std::string::npos) ++n;
    return n;
}

// The fake model: a step counter, a stop flag, an error text and scripts run at fixed points.
struct FakeModel {
    // Raised before afterStep runs, so a script sees the number of the step just taken: 1 in the
    // first.
    long steps = 0;
    uint8_t stop = 0;
    // Step counter at the moment the stop flag first rose. It starts at -1 because 0 would be a
    // possible step.
    double stopRequestedAt = -1.0;
    const char* error = nullptr;
    double h = 0.001;
    std::function<void(FakeModel&)> afterStep;
    std::function<void(int pauseCycle)> duringPause;
    // Runs only after useFakeClock, which makes fakeWait the loop's clock wait.
    std::function<void()> onWait;
    // Passed to duringPause and then raised, so the first pause cycle is 0. It goes on counting
    // over later pauses of the same run.
    int pauseCycles = 0;
};
// The pause and wait callbacks are registered with a null context, so they find the model here. It
// is set in SetUp and null outside a test, which is why its users check it.
FakeModel* gModel = nullptr;

void opStep(void* m, void*) {
    FakeModel* f = static_cast<FakeModel*>(m);
    ++f->steps;
    if (f->afterStep) f->afterStep(*f);
}
uint8_t opGetStop(void* m) { return static_cast<FakeModel*>(m)->stop; }
// Notes the step only when the flag goes from clear to set. A stop repeated on later steps
// therefore leaves the first request's step in place.
void opSetStop(void* m, uint8_t v) {
    FakeModel* f = static_cast<FakeModel*>(m);
    if (v && !f->stop) f->stopRequestedAt = *TavoActualStep;
    f->stop = v;
}
const char* opError(void* m) { return static_cast<FakeModel*>(m)->error; }
double opStepSize(void*) { return gModel != nullptr ? gModel->h : 0.001; }
// Filled by position: the order must follow the members of TavoLoopModelOps.
const TavoLoopModelOps kOps = {opStep, opGetStop, opSetStop, opError, opStepSize};

void duringPause(void*) {
    if (gModel != nullptr && gModel->duringPause) gModel->duringPause(gModel->pauseCycles++);
}
// Returns at once, so a run takes no real time unless its script does.
void fakeWait(void*) {
    if (gModel != nullptr && gModel->onWait) gModel->onWait();
}

class ExecLoopTest : public ::testing::Test {
protected:
    // Table tests call this again for each case, so everything a case may change has to be set
    // here and not only in the member initialisers.
    void SetUp() override {
        TavoIoCallbacks_Reset();
        // A fresh model also drops the scripts that run() wrapped for an earlier case.
        mModel = FakeModel();
        memset(mOverruns, 0, sizeof mOverruns);
        gLines.clear();
        TavoSetPrintSink(capture, nullptr);
        gModel = &mModel;
        TavoExecLoop_SetModelOps(&kOps);
        Register_CB_DuringPause(nullptr, duringPause);
        mStepCounter = 0.0;
        // The loop counts its steps in this fixture's member. TearDown points it back to tmpStep,
        // since the fixture dies before the next test starts.
        TavoActualStep = &mStepCounter;
        // Comes before the assignments below, so that the values a test relies on are the last
        // ones written.
        resetLoopGlobals();
        lastTavoExecState = TAVO_STATE_PAUSE;
        TavoSimulationMode = 0;
        TavoSyncOS = 0;
        TavoUpdateSkipCount = 1;
        gPauseSleepMs = 0;
        calcStep = 0.001;
        TavoCalculationStep = 0.0;
        TavoCalculationStep_us = 0;
        // With 0 there is no stop time: tests that leave it so must end their run by a reset, an
        // error or an overrun.
        modelStopTime = 0.0;
        modelPauseTime = 0.0;
        TavoDelayStopPauseOnOverrun = 0;
        // Abort is the default action; the overrun test also uses 2, which pauses.
        TavoOnOverrunAction = 1;
        Overrun = mOverruns;
        TavoAutoStart = 0;
        bTavoAskResetOverruns = 0;
    }
    // Undoes what outlives the fixture: callbacks, the print sink and pointers into its members.
    // Table tests call it after each case and the framework once more at the end, so it must bear
    // being run twice in a row.
    void TearDown() override {
        TavoSoftTimer_Delete();
        TavoExecLoop_SetModelOps(nullptr);
        TavoSetPrintSink(nullptr, nullptr);
        TavoIoCallbacks_Reset();
        TavoActualStep = &tmpStep;
        Overrun = nullptr;
        gModel = nullptr;
        TavoErrorStatus = 0;
        TavoSyncOS = 0;
        // The environment belongs to the whole process: a factor left set would reach the next
        // case and later tests.
        unsetenv("TimeFactor");
    }
    // Call it after SetUp, which clears the callbacks, and before run().
    void useFakeClock() { Register_CB_WaitForTimer(nullptr, fakeWait); }
    // Runs the loop; a guard resets the model after `maxSteps` steps or pause cycles so a broken
    // state machine cannot hang the test.
    void run(long maxSteps = 1000) {
        // The script is copied first because the assignment below replaces the function it came
        // from. Each call wraps the current scripts again, so run() is meant to be called once per
        // SetUp.
        auto userStep = mModel.afterStep;
        mModel.afterStep = [this, userStep, maxSteps](FakeModel& m) {
            if (userStep) userStep(m);
            // Comes after the test's own script, so the guard's reset wins over a button pressed
            // in the same step. With a limit of 50 it first acts in step 51.
            if (m.steps > maxSteps) ButtonCommand = TAVO_BUTTON_RESET;
        };
        auto userPause = mModel.duringPause;
        mModel.duringPause = [userPause, maxSteps](int c) {
            if (userPause) userPause(c);
            if (c > maxSteps) ButtonCommand = TAVO_BUTTON_RESET;
        };
        TavoLoopTask task = {&mModel, 0};
        TavoExecutionMainLoop(&task);
    }
    FakeModel mModel;
    double mStepCounter = 0.0;
    TavoOverrunRecord mOverruns[16];
};

// The stop time is reached after 1.25 / 0.25 = 5 steps, and the stop is asked for when the counter
// stands at 5.
TEST_F(ExecLoopTest, ExecuteRunsUntilTheStopTime) {
    useFakeClock();
    mModel.h = 0.25;
    modelStopTime = 1.25;
    mModel.duringPause = [](int c) {
        if (c == 0) ButtonCommand = TAVO_BUTTON_EXECUTE;
    };
    run();
    EXPECT_EQ(mModel.steps, 5);
    EXPECT_EQ(mModel.stopRequestedAt, 5.0);
    EXPECT_EQ(mStepCounter, 5.0);
    EXPECT_EQ(TavoExecState, TAVO_STATE_STOP_BY_MODEL);
    EXPECT_EQ(countLines("RUN mode, IO set to run value."), 1);
    EXPECT_EQ(countLines("Stop Simulation detected."), 1);
    EXPECT_EQ(countLines("STOP asked by the model."), 1);
    // The period comes from calcStep, 0.001 s, and not from the model's step of 0.25, which only
    // moves the model's time.
    EXPECT_EQ(TavoCalculationStep_us, 1000u);
}

// The loop takes its real-time priority at its first run before that run's first wait, so that the
// first tick wakes it at once; once only. On a thread of its own: the loop keeps the priority.
TEST_F(ExecLoopTest, FirstRunWaitsForItsTickAtTheRealTimePriority) {
    std::vector<int> policies;
    useFakeClock();
    mModel.h = 0.25;
    modelStopTime = 0.75;
    mModel.duringPause = [](int c) {
        if (c == 0) ButtonCommand = TAVO_BUTTON_EXECUTE;
    };
    // The wait callback runs on the loop's own thread, so pthread_self() names the thread whose
    // policy is in question.
    mModel.onWait = [&policies] {
        int policy = -1;
        sched_param p{};
        pthread_getschedparam(pthread_self(), &policy, &p);
        policies.push_back(policy);
    };
    bool refused = false;
    std::thread loop([&] {
        sched_param probe{};
        probe.sched_priority = sched_get_priority_min(SCHED_FIFO);
        // Tries the policy first, since a process without the privilege is refused and the test
        // then has nothing to show.
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &probe) != 0) {
            refused = true;
            return;
        }
        probe.sched_priority = 0;
        // Back to the ordinary policy, which takes priority 0 only. Otherwise the probe itself,
        // not the loop, would be what the waits record.
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &probe);
        desiredAlgo = SCHED_FIFO;
        desiredPrio = sched_get_priority_min(SCHED_FIFO);
        run();
    });
    // The results are read only after the join, so they need no lock.
    loop.join();
    // Put back before the skip below, which leaves the test at once.
    desiredPrio = 0;
    if (refused) GTEST_SKIP() << "no privilege for a real-time priority";
    // One wait for each of the 0.75 / 0.25 = 3 steps; the first entry is the one that shows the
    // priority was taken in time.
    ASSERT_EQ(policies.size(), 3u);
    for (int p : policies) EXPECT_EQ(p, SCHED_FIFO);
    EXPECT_EQ(countLines("Main priority set to"), 1);
}

// A rate thread's start (the multitasking go) runs once, with the loop's task record, before any
// cycle of the loop.
TEST_F(ExecLoopTest, ThreadStartRunsOnceBeforeTheFirstCycle) {
    // Static, so that the lambda below can use them without a capture. They are set again by hand
    // because statics keep their values if the test is repeated in one process.
    static int starts;
    static int stepsAtStart;
    static void* seenTask;
    starts = 0;
    stepsAtStart = -1;
    seenTask = nullptr;
    TavoExecLoop_SetThreadStart([](void* task) {
        ++starts;
        // The sum is 0 only if neither a step nor a pause cycle has begun.
        stepsAtStart = gModel->steps + gModel->pauseCycles;
        seenTask = task;
    });
    useFakeClock();
    mModel.h = 0.25;
    modelStopTime = 0.75;
    mModel.duringPause = [](int c) {
        if (c == 0) ButtonCommand = TAVO_BUTTON_EXECUTE;
    };
    // Built here instead of in run(), because the test needs the record's address to compare with
    // what the start received. It therefore brings its own step guard.
    TavoLoopTask task = {&mModel, 0};
    mModel.afterStep = [](FakeModel& m) {
        if (m.steps > 100) ButtonCommand = TAVO_BUTTON_RESET;
    };
    TavoExecutionMainLoop(&task);
    // TearDown does not clear this hook, so it has to be taken out here before later tests run a
    // loop.
    TavoExecLoop_SetThreadStart(nullptr);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stepsAtStart, 0);
    EXPECT_EQ(seenTask, &task);
    EXPECT_EQ(mModel.steps, 3);
}

// The same times as in the single-partition test give step 5 there and 5 - 1 = 4 here.
TEST_F(ExecLoopTest, StopTimeIsOneStepEarlierWithSeveralPartitions) {
    useFakeClock();
    nbSubSys = 2;
    mModel.h = 0.25;
    modelStopTime = 1.25;
    // No status links here: the run state is set directly and the stop request ends the loop.
    mModel.duringPause = [](int c) {
        if (c == 0) TavoExecState = TAVO_STATE_RUN;
    };
    mModel.afterStep = [](FakeModel& m) {
        // Stands in for the partners: with two partitions the model's stop goes out as a request,
        // and nobody here answers it.
        if (m.stop) GBLbuf.stopExecutionFlag = 1;
    };
    run(50);
    EXPECT_EQ(mModel.stopRequestedAt, 4.0);
    EXPECT_EQ(TavoStatusCode(&StatusRequest), 6u) << "the stop request travels in the status word";
}

TEST_F(ExecLoopTest, SingleStepRunsOneStepAndReturnsToPause) {
    useFakeClock();
    // A list rather than a number: if cycle 3 is never reached it stays empty and the comparison
    // fails.
    std::vector<int> stateAfterSingle;
    mModel.duringPause = [&](int c) {
        if (c == 0) ButtonCommand = TAVO_BUTTON_SINGLE_STEP;
        if (c == 3) {
            stateAfterSingle.push_back(TavoExecState);
            ButtonCommand = TAVO_BUTTON_RESET;
        }
    };
    run();
    EXPECT_EQ(mModel.steps, 1);
    EXPECT_EQ(mStepCounter, 1.0);
    EXPECT_EQ(countLines("SINGLE STEP mode, IO set to run value."), 1);
    EXPECT_EQ(stateAfterSingle, std::vector<int>{TAVO_STATE_PAUSE});
    EXPECT_EQ(TavoExecState, TAVO_STATE_RESET);
    EXPECT_EQ(countLines("PAUSE mode, IO set to pause value."), 1) << "the single step keeps the pause announced";
}

TEST_F(ExecLoopTest, SingleStepRequestRunsDecimationSteps) {
    useFakeClock();
    // One press then gives three steps, each announced with its own line.
    TavoStatusDecimation = 3;
    mModel.duringPause = [&](int c) {
        if (c == 0) ButtonCommand = TAVO_BUTTON_SINGLE_STEP;
        if (c == 2) ButtonCommand = TAVO_BUTTON_RESET;
    };
    run();
    EXPECT_EQ(mModel.steps, 3);
    EXPECT_EQ(countLines("SINGLE STEP mode"), 3);
}

// The pause is pressed in step 3 but takes effect at a later merge, so step 4 still runs. The
// pause line is counted twice, for the opening pause and for this one.
TEST_F(ExecLoopTest, PauseFromRunThenResetIsFinal) {
    useFakeClock();
    mModel.duringPause = [&](int c) {
        if (c == 0) ButtonCommand = TAVO_BUTTON_EXECUTE;
        if (c == 2) ButtonCommand = TAVO_BUTTON_RESET;
    };
    mModel.afterStep = [](FakeModel& m) {
        if (m.steps == 3) ButtonCommand = TAVO_BUTTON_PAUSE;
    };
    run();
    EXPECT_EQ(mModel.steps, 4) << "the pause is merged before the next step";
    EXPECT_EQ(countLines("PAUSE mode, IO set to pause value."), 2);
    EXPECT_EQ(TavoExecState, TAVO_STATE_RESET);
    // Reset is final: a later run code leaves it.
    TavoStatusSetCode(&StatusLocal, 1);
    ButtonCommand = TAVO_BUTTON_EXECUTE;
    // Both a run code and the execute button ask for a run here, and neither may bring the state
    // back.
    UpdateStatusGlobal(&StatusLocal, nullptr);
    EXPECT_EQ(TavoExecState, TAVO_STATE_RESET);
}

TEST_F(ExecLoopTest, PauseTimePausesInItsWindow) {
    useFakeClock();
    mModel.h = 0.25;
    modelPauseTime = 1.25;
    long stepsAtPause = -1;
    mModel.duringPause = [&](int c) {
        if (c == 0) ButtonCommand = TAVO_BUTTON_EXECUTE;
        // Keeps the step count of the first pause cycle past cycle 1; later cycles find it set and
        // leave it. The window opens at 1.25 / 0.25 = 5 steps.
        if (c > 1 && stepsAtPause < 0) {
            stepsAtPause = mModel.steps;
            ButtonCommand = TAVO_BUTTON_RESET;
        }
    };
    run();
    EXPECT_EQ(stepsAtPause, 5);
}

TEST_F(ExecLoopTest, ModelErrorStopsWithTheErrorSequence) {
    useFakeClock();
    mModel.duringPause = [](int c) {
        if (c == 0) ButtonCommand = TAVO_BUTTON_EXECUTE;
    };
    mModel.afterStep = [](FakeModel& m) {
        // Seen before another step runs, so the count stays at 2, unlike a button pressed in a
        // step, which lets one more through.
        if (m.steps == 2) m.error = "block failed";
    };
    run();
    EXPECT_EQ(mModel.steps, 2);
    EXPECT_EQ(TavoExecState, TAVO_STATE_STOP_ON_ERROR);
    EXPECT_EQ(countLines("Simulink error detected : 'block failed'"), 1);
    EXPECT_EQ(countLines("Stopping simulation."), 1);
}

struct OverrunCase {
    const char* what;
    // Overruns allowed before the policy acts; goes to TavoStopOnOverrun.
    int limit;
    // Further steps between reaching the limit and acting: limit 3 with delay 2 acts at 3 + 2 = 5.
    int delay;
    // 1 aborts the run, 2 pauses it.
    int action;
    long stepsBeforeAction;  // steps run when the action happens
};

TEST_F(ExecLoopTest, OverrunPolicy) {
    const OverrunCase cases[] = {
        {"limit 3, pause", 3, 0, 2, 3},
        {"limit 3, delay 2, pause", 3, 2, 2, 5},
        {"limit 3, abort", 3, 0, 1, 3},
    };
    for (const OverrunCase& c : cases) {
        // The fixture is set up afresh for each case, since overrun counts, error status and
        // captured lines would carry over.
        SetUp();
        useFakeClock();
        TavoStopOnOverrun = c.limit;
        TavoDelayStopPauseOnOverrun = c.delay;
        TavoOnOverrunAction = static_cast<int8_t>(c.action);
        mModel.onWait = []() { onOverrunDetected(); };  // every step overruns
        long stepsAtPause = -1;
        mModel.duringPause = [&](int n) {
            if (n == 0) ButtonCommand = TAVO_BUTTON_EXECUTE;
            if (n > 1 && stepsAtPause < 0) {
                stepsAtPause = mModel.steps;
                ButtonCommand = TAVO_BUTTON_RESET;
            }
        };
        run(50);
        if (c.action == 2) {
            // One step more than the action's own, as the pause is merged later: 3 + 1 = 4 without
            // delay, 5 + 1 = 6 with a delay of 2.
            EXPECT_EQ(stepsAtPause, c.stepsBeforeAction + 1) << c.what;
            EXPECT_EQ(countLines("The maximum number of overruns has been reached."), 1) << c.what;
            EXPECT_EQ(countLines("Model will be paused and number of overruns will be resetted."), 1) << c.what;
            EXPECT_EQ(countLines("Total of 0 Overrun detected."), 2) << c.what;
        } else {
            EXPECT_EQ(countLines("Aborting real-time simulation."), 1) << c.what;
            EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_OVERRUNS) << c.what;
            EXPECT_EQ(TavoExecState, TAVO_STATE_STOP_ON_ERROR) << c.what;
            EXPECT_EQ(countLines("Error code 20"), 1) << c.what;
        }
        TearDown();
    }
}

TEST_F(ExecLoopTest, RealSoftwareTimerCountsASimulatedOverrun) {
    TavoSyncOS = 1;
    gNbStepWithoutOverruns = 10;
    calcStep = 0.002;
    mModel.h = 0.002;
    // Twenty-five steps of the model. Its step h stays 0.002 when the period changes below, so the
    // step count at the stop does not change.
    modelStopTime = 0.002 * 25;
    ASSERT_EQ(TavoSoftTimer_Create(0), 0);
    mModel.duringPause = [](int c) {
        if (c == 0) ButtonCommand = TAVO_BUTTON_EXECUTE;
    };
    mModel.afterStep = [](FakeModel& m) {
        if (m.steps == 15) {  // one long step: about three periods
            struct timespec ts = {0, 6 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
        // Halves the period in mid-run; the checks below expect the timer itself at 1000 us, not
        // just the stored step.
        if (m.steps == 18) calcStep = 0.001;  // the host's step change, taken at the next step
    };
    run();
    EXPECT_EQ(mModel.steps, 25);
    EXPECT_EQ(TavoExecState, TAVO_STATE_STOP_BY_MODEL);
    // A lower bound only: the clock is real here, and a busy machine may add overruns of its own.
    EXPECT_GE(TavoNbOverrun, 1) << "the long step must be counted";
    EXPECT_EQ(Overrun[0].step, 0.0) << "no limit: nothing recorded";
    EXPECT_EQ(sync_OS_ld->currentPeriodUs, 1000.0);
    EXPECT_EQ(TavoCalculationStep_us, 1000u);
    EXPECT_EQ(TavoLoopUsesSoftTimer(), 1);
}

TEST_F(ExecLoopTest, AutoRunAppliesOnlyAValidTimeFactor) {
    struct Case {
        const char* factor;
        // The step expected after the run: 0.001 * 2 = 0.002 for the one valid factor, and the
        // unchanged 0.001 for text that is not wholly a plain, positive, finite decimal number. A
        // null factor leaves the variable unset.
        double step;
    } cases[] = {{"2", 0.002}, {"abc", 0.001}, {"-3", 0.001}, {"nan", 0.001}, {"2x", 0.001},
                   {"0x2", 0.001}, {" 2", 0.001}, {"1e999", 0.001}, {"2\x1b[2J", 0.001}, {nullptr, 0.001}};
    for (const Case& c : cases) {
        SetUp();
        useFakeClock();
        if (c.factor != nullptr) setenv("TimeFactor", c.factor, 1);
        // No script presses execute in this test, so steps are taken only if the automatic start
        // works.
        TavoAutoStart = 1;
        mModel.afterStep = [](FakeModel& m) {
            if (m.steps == 2) ButtonCommand = TAVO_BUTTON_RESET;
        };
        run();
        EXPECT_EQ(mModel.steps, 3) << (c.factor ? c.factor : "unset");  // the reset is merged at the next step
        EXPECT_DOUBLE_EQ(calcStep, c.step) << (c.factor ? c.factor : "unset");
        // An escape byte printed as it came could act on the terminal, so a refused value has to
        // be shown without it.
        for (const std::string& l : gLines) EXPECT_EQ(l.find('\x1b'), std::string::npos) << "the value shown raw: " << l;
        TearDown();
    }
}

// A run ordered in pause (the host's execute, after idle pause cycles) takes its first step
// without the pause's idle sleep: that sleep is for a model with nothing to do, and this one has a
// step to run.
TEST_F(ExecLoopTest, ARunOrderedInPauseStepsWithoutThePausesIdleSleep) {
    useFakeClock();
    // Twice the 150 ms allowed below, so one idle sleep before the first step fails the test while
    // a slow machine still has room.
    gPauseSleepMs = 300;
    static struct timespec ordered, first;
    mModel.duringPause = [](int c) {
        // Two idle cycles go by first, so the order arrives when the pause is already sleeping
        // between its cycles.
        if (c != 2) return;
        clock_gettime(CLOCK_MONOTONIC, &ordered);
        ButtonCommand = TAVO_BUTTON_EXECUTE;
    };
    mModel.afterStep = [](FakeModel& m) {
        if (m.steps == 1) clock_gettime(CLOCK_MONOTONIC, &first);
        if (m.steps == 2) ButtonCommand = TAVO_BUTTON_RESET;
    };
    run();
    // Without a first step its time would never have been taken, and the difference would mean
    // nothing.
    ASSERT_GE(mModel.steps, 1);
    // The nanosecond part may be negative and the sum still holds: from 0.95 s to 1.05 s it is
    // 1000 - 900 = 100 ms.
    const double ms = (first.tv_sec - ordered.tv_sec) * 1e3 + (first.tv_nsec - ordered.tv_nsec) / 1e6;
    EXPECT_LT(ms, 150.0) << "the first step came after the idle sleep";
}

TEST_F(ExecLoopTest, RefusedStepsNeverReachTheStepValues) {
    // Zero, negative, not a number and far too long. Each follows a good step of 0.004, so a
    // refusal shows as that step still standing in both forms.
    const double bad[] = {0.0, -0.001, std::nan(""), 1e9};
    for (double b : bad) {
        calcStep = 0.004;
        TavoRefreshCalculationStep();
        calcStep = b;
        TavoRefreshCalculationStep();
        EXPECT_EQ(TavoCalculationStep, 0.004) << b;
        EXPECT_EQ(TavoCalculationStep_us, 4000u) << b;
    }
    // 12.5 us, exactly between two whole values.
    calcStep = 0.0000125;
    TavoRefreshCalculationStep();
    EXPECT_EQ(TavoCalculationStep_us, 13u) << "halves round up";
}

// No wait callback is registered, so every run cycle reports the missing external timer. The reset
// pressed in step 3 is merged a step later, which makes four lines.
TEST_F(ExecLoopTest, ExternalTimerLineEveryRunCycle) {
    subSysInfo.typeOfClock = TAVO_CLOCK_EXTERNAL;
    mModel.duringPause = [](int c) {
        if (c == 0) ButtonCommand = TAVO_BUTTON_EXECUTE;
    };
    mModel.afterStep = [](FakeModel& m) {
        if (m.steps == 3) ButtonCommand = TAVO_BUTTON_RESET;
    };
    run();
    EXPECT_EQ(countLines("CB_WaitForExternalTimer() Boss"), 4);
}

// ---- The status merge ----

// With monitoring on, the loop stamps each phase's probe: host and target requests, the
// execution cycle, the pre- and post-execution callbacks (besides the clock wait).
TEST_F(ExecLoopTest, LoopStampsTheProbesOfItsPhases) {
    useFakeClock();
    memset(&mon_logger, 0, sizeof mon_logger);
    mon_logger.bEnabled = 1;
    mon_logger.nbLogStep = 4;
    MON_LOGGER_Init_Struct start;
    memset(&start, 0, sizeof start);
    start.pMonLogger = &mon_logger;
    start.bIsBossOfMachine = 1;
    start.nbSubsysOnMachine = 1;
    start.totalSubsys = 1;
    start.cpuSpeedMhz = 1000;
    start.logicalNode = 1;
    start.bIsMaster = 1;
    // The logger is started first, then the analyzer, then the probes are registered, and the
    // logger is closed for setup last. A failure at any stage ends the test before the loop runs.
    ASSERT_EQ(TavoMonitoring_InitLogger(start), 0);
    ASSERT_EQ(TavoMonitoring_InitAnalyzer(&mon_logger), 0);
    ASSERT_EQ(TavoMonitoring_RegisterInternalProbes(), 0);
    ASSERT_EQ(TavoMonitoring_FinishLoggerInit(), 0);
    // Neither SetUp nor TearDown touches these two, so the test keeps and restores them itself.
    const int savedPre = PreExecute, savedPost = PostExecute;
    PreExecute = 1;
    PostExecute = 1;
    struct Seen {
        double start = 0.0, stop = 0.0;
    } seen[MON_NUM_INTERNAL_PROBES];
    mModel.duringPause = [](int c) {
        if (c == 0) ButtonCommand = TAVO_BUTTON_EXECUTE;
    };
    // Copied from inside step 3, while the logger still exists. Each probe has two values, start
    // at 2 * id and stop at 2 * id + 1, so probe 10 uses entries 20 and 21. Phases before the step
    // hold this cycle's stamps, later ones those of the cycle before.
    mModel.afterStep = [&seen](FakeModel& m) {
        if (m.steps == 3)
            for (int id = 0; id < MON_NUM_INTERNAL_PROBES; ++id)
                seen[id] = {mon_logger.pMonValues[2 * id], mon_logger.pMonValues[2 * id + 1]};
        if (m.steps == 4) ButtonCommand = TAVO_BUTTON_RESET;
    };
    run(20);
    PreExecute = savedPre;
    PostExecute = savedPost;
    TavoMonitoring_CloseLogger();
    // Cleared so that later tests do not stamp into the closed logger.
    pMonLogger = nullptr;
    // Stamped whole in this step's cycle: start and stop, in order.
    for (int id : {9, 10, 11}) {
        EXPECT_GT(seen[id].start, 0.0) << "probe " << id;
        EXPECT_GE(seen[id].stop, seen[id].start) << "probe " << id;
    }
    // The post-execution callbacks of the step before.
    EXPECT_GT(seen[14].start, 0.0);
    EXPECT_GE(seen[14].stop, seen[14].start);
    // The execution cycle runs: started in this cycle, after the host requests.
    EXPECT_GE(seen[15].start, seen[10].stop);
    EXPECT_GT(seen[15].stop, 0.0) << "the cycle before ended";
}

namespace {
// The exchange manager's answer: a lost link from this step on (0: none).
long gLinkLostFromStep = 0;

// Returns 1 with the text filled in, cut to the size if need be, once the model has reached the
// chosen step; otherwise 0 with the text untouched.
int linkLostFromStep(char* text, unsigned size) {
    if (gLinkLostFromStep == 0 || gModel == nullptr || gModel->steps < gLinkLostFromStep) return 0;
    snprintf(text, size, "I/O link subsystem;peer;lv2 with peer/lv2 is lost: the peer closed its side of the link");
    return 1;
}
// The comma expression installs the hook while statics are initialised, before any test runs. It
// stays in for every test of the program, so 0 must mean that no link is lost.
const bool gLinkLostHooked = (gTavoTestHooks.linkLost = linkLostFromStep, true);
}  // namespace

// A lost exchanger link fails the run where it is seen, once, naming the link; while the run is
// stopping already (the peer stopped first and closed its side) it is no fault.
TEST_F(ExecLoopTest, ALostExchangerLinkFailsTheRun) {
    struct Case {
        // In both cases the link is lost from step 3 on. Running, the loss ends the run at that
        // step with an error; with a stop brought in the same step, one more step runs and no
        // error is set.
        const char* what;
        long stopAt;  // the status exchange of this step brings the master's stop (0: never)
        int error;
        int state;
        long steps;
    } const cases[] = {
        {"lost while running", 0, 44, TAVO_STATE_STOP_ON_ERROR, 3},
        {"lost as the run stops", 3, 0, TAVO_STATE_STOP_BY_MODEL, 4},
    };
    for (const Case& c : cases) {
        SetUp();
        useFakeClock();
        mModel.duringPause = [](int p) {
            if (p == 0) ButtonCommand = TAVO_BUTTON_EXECUTE;
        };
        const long stopAt = c.stopAt;
        mModel.afterStep = [stopAt](FakeModel& m) {
            if (m.steps != stopAt) return;
            // Both words get the code, so the next merge finds the stop already agreed.
            TavoStatusSetCode(&StatusLocal, 6);
            TavoStatusSetCode(&StatusRequest, 6);
        };
        gLinkLostFromStep = 3;
        run(20);
        // Back to none at once, as the hook outlives this test.
        gLinkLostFromStep = 0;
        EXPECT_EQ(TavoGetErrorStatus(), c.error) << c.what;
        EXPECT_EQ(TavoExecState, c.state) << c.what;
        EXPECT_EQ(mModel.steps, c.steps) << c.what;
        // The leading bracket ties the match to the start of the message, right after a closing
        // bracket.
        EXPECT_EQ(countLines("] I/O link subsystem;peer;lv2 with peer/lv2 is lost"), c.error != 0 ? 1 : 0) << c.what;
        if (c.error != 0) {
            EXPECT_NE(strstr(TavoGetErrorMsg(), "peer/lv2"), nullptr) << c.what;
        }
        TearDown();
    }
}

// Runs without the fixture, so the globals it changes are set and put back by hand.
TEST(StatusMergeTest, RatiosNeverDivideByZeroOrGiveZero) {
    struct Case {
        // 1 / 2 would be 0 in whole numbers and is raised to 1; a zero divisor also gives 1.
        unsigned num, den;
        int expect;
    } cases[] = {{4, 2, 2}, {1, 2, 1}, {3, 0, 1}, {0, 0, 1}, {0, 5, 1}};
    for (const Case& c : cases) EXPECT_EQ(TavoRatioQuotient(c.num, c.den), c.expect) << c.num << "/" << c.den;

    // A slave in multi-thread mode whose master reports a step ratio of 0.
    TavoMaster = 0;
    nbSubSys = 2;
    TavoMultiThreadMode = 1;
    TavoExecState = TAVO_STATE_PAUSE;
    Union_Status table[RT_NUM_NODES];
    // Clears every ratio too, which makes the master's 0 for the first merge.
    memset(table, 0, sizeof table);
    TavoStatusSetCode(&table[1], 1);
    // Read as a count followed by node numbers: one master, node 1, whose status is table[1]. The
    // slave list below names node 2 in the same way.
    unsigned masterList[2] = {1, 1};
    // Writes the whole word, so the code bits start at 0. The slave's ratio of 3 against the
    // master's 0 has to give 1.
    StatusLocal.w[0] = 3u << TAVO_STATUS_RATIO_SHIFT;
    // A value the merge cannot give here, so the 1 expected below proves that it was written.
    speedFactor = 7;
    ButtonCommand = 0;
    UpdateStatusGlobal(table, masterList);
    EXPECT_EQ(speedFactor, 1);
    EXPECT_EQ(TavoExecState, TAVO_STATE_RUN) << "the slave adopts the master's code";
    // A master whose own ratio is 0.
    TavoMaster = 1;
    StatusRequest.w[0] = 0;
    TavoStatusSetCode(&StatusRequest, 1);
    // Ratio 4 with code 1: the master's 0 over 4 is 0, raised to 1.
    table[2].w[0] = (4u << TAVO_STATUS_RATIO_SHIFT) | 1u;
    unsigned slaveList[2] = {1, 2};
    UpdateStatusGlobal(table, slaveList);
    EXPECT_EQ(FWrate, 1);
    // A slave's stop order stops the master.
    TavoStatusSetCode(&table[2], 4);
    UpdateStatusGlobal(table, slaveList);
    UpdateStatusGlobal(table, slaveList);  // the master acts on its merged request at the next merge
    EXPECT_EQ(TavoExecState, TAVO_STATE_STOP_ON_ERROR);
    // Put back for the tests that follow in the same process.
    TavoMultiThreadMode = 0;
    nbSubSys = 1;
    FWrate = 1;
    speedFactor = 1;
}

}  // namespace
