// The step monitor: overrun counting from a start step, the "StepOverrun" pass-on, resets, the
// phase timers' figures (a new minimum may also be the maximum), names, and the acquisition
// sources it publishes and withdraws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dil/simcore/StepMonitor.h"
#include "acquisition_root_fixture.h"
#include "framework/reflection/SystemInit.h"
#include "framework/reflection/tests/log_capture.h"

using namespace Tavo;

namespace {

// Stores the payload pointers themselves, not copies, so a test can check that the very same
// object was handed on. The tests compare or count them and never dereference them, since a
// payload may be gone by then.
struct Passed {
    void onStepOverrun(OverrunStats* s) { seen.push_back(s); }
    std::vector<OverrunStats*> seen;
};

// A monitor on a manager, with a "StepOverrun" listener.
struct MonitorTest : ::testing::Test {
    // Monitor and notifier are initialised on the same manager, which is how notifier.raise()
    // reaches the monitor's counters without a direct call.
    void SetUp() override {
        System::initialize();
        ASSERT_EQ(monitor.initialize(manager), STATUS_SUCCESS);
        manager.registerCallback<OverrunStats>(String(SimEvents::StepOverrun), &passed, &Passed::onStepOverrun);
        ASSERT_EQ(notifier.initialize(manager), STATUS_SUCCESS);
    }
    void steps(int n) {
        for (int i = 0; i < n; ++i) monitor.stepDone();
    }
    // Declared first, so it is constructed before the monitor and notifier that are initialised on
    // it and destroyed after them.
    SyncExchangerManager manager;
    StepMonitor monitor;
    OverrunNotifier notifier;
    Passed passed;
};

}  // namespace

TEST_F(MonitorTest, OverrunsCountFromTheStartStepOn) {
    steps(50);
    // The argument is counted from the current step, not from step 0: set at step 50, an allowance
    // of 100 makes 50 + 100 = 150 the first step that counts.
    monitor.setOverrunDetectionStartStep(100);
    for (int i = 50; i < 150; ++i) {
        // Raised before stepDone(), so the overrun belongs to step i; the last pass raises at 149
        // and leaves the monitor at step 150.
        notifier.raise(true);
        monitor.stepDone();
    }
    EXPECT_EQ(monitor.getOverrunsCount(), 0u) << "steps 50 to 149 are ignored";
    notifier.raise(true);  // step 150
    EXPECT_EQ(monitor.getOverrunsCount(), 1u);
    EXPECT_EQ(monitor.getFirstOverrunStep(), 150u);
    EXPECT_EQ(monitor.getLastOverrunStep(), 150u);
    // After a reset the same allowance applies again from the current step.
    monitor.resetOverrunStats();
    // Still step 150, where an overrun counted a moment ago; the reset moved the first counted
    // step to 150 + 100 = 250, so this one is ignored.
    notifier.raise(true);
    EXPECT_EQ(monitor.getOverrunsCount(), 0u);
}

TEST_F(MonitorTest, EveryCountedOverrunIsPassedOnOnceAndCorrectionsOnlyCount) {
    OverrunStats late(true, false), correcting(false, true);
    monitor.stepDone();
    // Called directly instead of through the notifier, because the check below needs to know the
    // payload's address.
    monitor.onOverrun(&late);
    ASSERT_EQ(passed.seen.size(), 1u);
    EXPECT_EQ(passed.seen[0], &late) << "the same payload goes on";
    monitor.onOverrun(&correcting);
    EXPECT_EQ(passed.seen.size(), 1u) << "a correction raises nothing";
    EXPECT_EQ(monitor.getCorrectingsCount(), 1u);
    notifier.raise(false, false);
    EXPECT_EQ(monitor.getOverrunsCount(), 1u) << "{false,false} is never raised";
}

TEST_F(MonitorTest, FirstOverrunAtStepZeroIsReplacedByTheNext) {
    notifier.raise(true);
    // The value is the same as with no overrun at all, so a first overrun at step 0 cannot be told
    // from none. The next one, at step 7, therefore takes its place, while the count still holds
    // both.
    EXPECT_EQ(monitor.getFirstOverrunStep(), 0u);
    steps(7);
    notifier.raise(true);
    EXPECT_EQ(monitor.getFirstOverrunStep(), 7u);
    EXPECT_EQ(monitor.getOverrunsCount(), 2u);
}

TEST_F(MonitorTest, ResetClearsOverrunsButKeepsCorrections) {
    for (int i = 0; i < 3; ++i) {
        steps(1);
        notifier.raise(true);
    }
    notifier.raise(false, true);
    // The overruns fall at steps 1, 2 and 3: the distance from first to last, 3 - 1 = 2, over a
    // count of 3 gives 2/3. The correction raised just before does not enter the figure.
    EXPECT_EQ(monitor.getAverageOverrunStep(), 2.0 / 3.0);
    monitor.resetOverrunStats();
    EXPECT_EQ(monitor.getOverrunsCount(), 0u);
    EXPECT_EQ(monitor.getFirstOverrunStep(), 0u);
    EXPECT_EQ(monitor.getLastOverrunStep(), 0u);
    EXPECT_EQ(monitor.getCorrectingsCount(), 1u);
    EXPECT_EQ(monitor.getAverageOverrunStep(), 0.0) << "no overrun: 0";
}

TEST(MonitoredTimer, FiguresOverEveryInterval) {
    System::initialize();
    // Averages are the sum over the count: 30 / 3 = 10 for the first row, 24 / 3 = 8 for the
    // second. The empty row has nothing to divide by and must give 0, not NaN.
    struct Case {
        std::vector<U64> us;
        double min, max, average;
    } cases[] = {
        {{10, 8, 12}, 8, 12, 10},
        {{10, 8, 6}, 6, 10, 8},  // each new minimum: the maximum stays the largest interval
        {{5}, 5, 5, 5},
        {{}, MonitoredTimer::kNoMinimum, 0, 0},
    };
    for (Case const& c : cases) {
        MonitoredTimer timer(String("T"));
        // The timer takes cycles and reports microseconds, at 1000 cycles to the microsecond.
        for (U64 us : c.us) timer.addCycles(us * 1000);
        EXPECT_EQ(timer.getMinMicrosecondsF64(), c.min);
        EXPECT_EQ(timer.getMaxMicrosecondsF64(), c.max);
        EXPECT_EQ(timer.getAverageMicrosecondsF64(), c.average);
        EXPECT_EQ(timer.getCount(), c.us.size());
        timer.reset();
        // Reset restores the marker of an empty timer rather than 0, because no later interval
        // could fall below a minimum of 0.
        EXPECT_EQ(timer.getMinMicrosecondsF64(), MonitoredTimer::kNoMinimum);
        EXPECT_EQ(timer.getMaxMicrosecondsF64(), 0.0);
        EXPECT_EQ(timer.getCycles(), 0u);
    }
}

TEST(StepMonitorTimers, NamesAndMissingTimers) {
    EXPECT_EQ(StepMonitor::timerName(StepMonitor::TimerId::WAIT), String("WAIT"));
    // An id outside the named timers must get the fallback text, not an index past the names.
    EXPECT_EQ(StepMonitor::timerName(static_cast<StepMonitor::TimerId::Type>(7)), String("UNKNOWN TIMER"));
    StepMonitor monitor;
    EXPECT_EQ(monitor.getTimerMax(StepMonitor::TimerId::WAIT), 0.0) << "monitoring off";
    monitor.startTimer(StepMonitor::TimerId::WAIT);  // no timer: nothing happens
    // Passes by simply returning: an id beyond the timers has to be ignored like a timer that was
    // never created.
    monitor.stopTimer(static_cast<StepMonitor::TimerId::Type>(9));
}

struct AcquisitionRootFixture : ::testing::Test {
    void SetUp() override { SimCoreTest::installAcquisitionRoot(); }
    void TearDown() override { SimCoreTest::removeAcquisitionRoot(); }
};

TEST_F(AcquisitionRootFixture, SourcesArePublishedOnceAndWithdrawn) {
    {
        // Lives in an inner block so that its destructor runs before the last check, and before
        // TearDown removes the root its sources were published in.
        StepMonitor monitor;
        monitor.enableOverrunMonitoring();
        monitor.enableOverrunMonitoring();
        ASSERT_TRUE(SimCoreTest::hasSource("TotalOverrun"));
        monitor.enableMonitoring();
        monitor.enableMonitoring();  // keeps the first four timers: no duplicate sources
        for (char const* name : {"STEP", "WAIT", "INPUTS", "OUTPUTS"})
            for (char const* suffix : {"Max", "Min", "Avg"})
                EXPECT_TRUE(SimCoreTest::hasSource(
                    (std::string("Monitoring/") + name + "/" + suffix).c_str()))
                    << name << "/" << suffix;
        monitor.disableMonitoring();
        EXPECT_FALSE(SimCoreTest::hasSource("Monitoring/WAIT/Max")) << "withdrawn with the timer";
    }
    EXPECT_FALSE(SimCoreTest::hasSource("TotalOverrun")) << "withdrawn with the monitor";
}

TEST(StepMonitorSources, WithoutServiceTheCountersStillWork) {
    System::initialize();
    // Has to exist before monitoring is enabled, or the message logged for the missing service
    // would not be captured.
    LogCapture log;
    StepMonitor monitor;
    monitor.enableOverrunMonitoring();
    EXPECT_GE(log.count("check failed"), 1);
    OverrunStats late(true, false);
    // This monitor was never initialised on a manager, so no event can reach it and the handler is
    // called by hand.
    monitor.onOverrun(&late);
    EXPECT_EQ(monitor.getOverrunsCount(), 1u);
}
