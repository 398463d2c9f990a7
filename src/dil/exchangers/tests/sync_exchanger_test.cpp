// The sync exchanger base: identity, the monitoring data points, the order and spans of the phase
// timings (a manual clock that only the phases advance), initialisation from a configuration,
// and connection creation with its default groups.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "dil/connections/ConnectionFactory.h"
#include "dil/datapoints/ConnectionPoint.h"
#include "dil/exchangers/SyncExchanger.h"
#include "dil/exchangers/SyncExchangerConfig.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/tests/log_capture.h"

using Tavo::ConnectionGroup;
using Tavo::SyncExchanger;
using Tavo::InOrOut::INPUT;
using Tavo::InOrOut::OUTPUT;
using Phase = Tavo::SyncExchangerMonitoring::RTMethod;

namespace {

// Every phase of TimedExchanger adds to this counter, with or without a ManualClock in place, and
// nothing sets it back between tests. Checks must therefore rest on differences between readings,
// not on absolute values.
U64 gNow = 1000;
U64 manualClock() { return gNow; }

// Installs manualClock for one scope. The destructor withdraws it even when a fatal assertion
// leaves the test early, so the clock cannot leak into a later test that wants real time.
struct ManualClock {
    ManualClock() { PerformanceCounter::setTestClock(&manualClock); }
    ~ManualClock() { PerformanceCounter::setTestClock(nullptr); }
};

List<String> idOf(std::vector<char const*> parts) {
    List<String> id;
    for (char const* p : parts) id.pushBackItem(String(p));
    return id;
}

// Each phase advances the clock by its own amount, so every slot is known exactly.
class TimedExchanger : public SyncExchanger {
public:
    TimedExchanger() : SyncExchanger(idOf({"test", "timed", "Timed"})) {}
    void waitUntilNextStep() override { gNow += 100; }
    void beginNextStep() override { gNow += 10; }
    // The post-increment moves on to the next wait, and the following ready phase looks back with
    // calls - 1. The first wait adds waits[0] = 5 and leaves calls at 1, then its ready adds
    // readies[0] = 2. A ready phase without an earlier wait would index -1, and a fourth wait
    // without resetting calls would run past the three default entries.
    void waitUntilReceiveDone(ConnectionGroup*) override { gNow += waits[calls++]; }
    void readyToReceive(ConnectionGroup*) override { gNow += readies[calls - 1]; }
    void waitUntilSendDone(ConnectionGroup*) override { gNow += waits[calls++]; }
    void readyToSend(ConnectionGroup*) override { gNow += readies[calls - 1]; }
    void setMonitoring(bool on) { monitoring = on; }
    Status isCompatibleWithHardware(Tavo::SyncExchangerConfig const&, List<String>* errors) const override {
        // The texts are appended whatever status is returned, so a test can combine a successful
        // status with reported errors. The errors pointer must not be null once
        // compatibilityErrors has entries.
        for (char const* e : compatibilityErrors) errors->pushBackItem(String(e));
        return compatibility;
    }

    std::vector<U64> waits{5, 7, 9};
    std::vector<U64> readies{2, 1, 4};
    int calls = 0;
    std::vector<char const*> compatibilityErrors;
    Status compatibility = STATUS_SUCCESS;
};

TEST(SyncExchangerTest, UniqueIdJoinsThePartsAndDefaultsHold) {
    EXPECT_TRUE(SyncExchanger::getUniqueID(idOf({"a", "b", "c"})) == "a;b;c");
    // An identifier without parts yields an empty string, not a lone separator.
    EXPECT_TRUE(SyncExchanger::getUniqueID(idOf({})).isEmpty());
    TimedExchanger e;
    EXPECT_FALSE(e.started);
    EXPECT_FALSE(e.getSupportRTAMode());
    EXPECT_TRUE(e.mIOSendAtStepEnd);
    EXPECT_FALSE(e.isMonitoring());
    for (int i = 0; i < Phase::Count; ++i) EXPECT_EQ(e.getTiming(i), 0u) << i;
}

TEST(SyncExchangerTest, MonitoringDataPointsResolveOnlyAsOutputsByExactName) {
    TimedExchanger e;
    String prefix("SyncExchangerMonitoring/");
    struct Case {
        char const* name;
        Tavo::InOrOut::Type direction;
        int slot;  // -1: not resolved
    } const cases[] = {{"BeginNextStep", OUTPUT, 0},
                       {"WaitUntilNextStep (L)", OUTPUT, 11},
                       {"TransferModelToExchanger (L)", OUTPUT, 10},
                       {"waituntilnextstep (l)", OUTPUT, -1},
                       {"BeginNextStep", INPUT, -1},
                       {"BeginNextStep/extra", OUTPUT, -1},
                       {"BeginNextStepLight", OUTPUT, -1}};
    for (auto const& c : cases) {
        // A fresh capture for each case keeps the counts below at exactly one per refused lookup.
        LogCapture log;
        String pointId = prefix + String(c.name);
        Tavo::DataPoint::QueryResult r = e.getDataPoint(pointId, c.direction);
        // Only the sign of slot is read here: a negative value expects an empty instance and one
        // log line naming the exchanger and the direction, while the rest expect a live pointer
        // and a silent log.
        if (c.slot < 0) {
            EXPECT_EQ(r.instance.getData(), nullptr) << c.name;
            EXPECT_EQ(r.instance.getType(), nullptr) << c.name;
            EXPECT_EQ(log.count("test;timed;Timed driver -> failed to register connection"), 1) << c.name;
            EXPECT_EQ(log.count(c.direction == INPUT ? "(INPUT)" : "(OUTPUT)"), 1) << c.name;
        } else {
            ASSERT_NE(r.instance.getData(), nullptr) << c.name;
            EXPECT_EQ(r.instance.getType(), DescriptorHelper<unsigned long long>::getDescriptor());
            EXPECT_EQ(r.numDataPoint, 1);
            EXPECT_EQ(r.group, nullptr);
            EXPECT_EQ(*static_cast<U64*>(r.instance.getData()), 0u) << "monitoring off reads 0";
            EXPECT_EQ(log.total(), 0) << c.name;
        }
        // The count is 1 even for a refused lookup, so callers must test the instance, not
        // numDataPoint, to learn whether a point was found.
        EXPECT_EQ(r.numDataPoint, 1);
    }
}

TEST(SyncExchangerTest, WrappersStoreEveryPhaseSpan) {
    ManualClock clock;
    TimedExchanger e;
    e.setMonitoring(true);
    ConnectionGroup first, second, out;
    e.callWaitUntilNextStep();
    e.callBeginNextStep();
    e.callWaitUntilReceiveDone(&first);  // +5
    // Time added between a wait and its ready call counts as transfer. This 3 is later overwritten
    // in the plain slot by the second group's 4, but it stays part of the (L) span.
    gNow += 3;                            // transfer of the first group
    e.callReadyToReceive(&first);         // +2
    e.callWaitUntilReceiveDone(&second);  // +7
    gNow += 4;
    e.callReadyToReceive(&second);  // +1
    e.callWaitUntilSendDone(&out);  // +9
    gNow += 6;
    e.callReadyToSend(&out);  // +4

    // With a clock that reads do not advance, each "(L)" slot equals its plain slot for the
    // single-call phases; both are stored after the phase.
    U64 const expected[Phase::Count] = {
        10,  // BeginNextStep
        7,   // WaitUntilReceiveDone: the second group's
        4,   // TransferExchangerToModel: the second group's
        1,   // ReadyToReceive: the second group's
        9,   // WaitUntilSendDone
        6,   // TransferModelToExchanger
        4,   // ReadyToSend
        100, // WaitUntilNextStep
        10,  // BeginNextStep (L)
        22,  // TransferExchangerToModel (L): from the first wait to the end of the last ready
        19,  // TransferModelToExchanger (L)
        100, // WaitUntilNextStep (L)
    };
    // Plain slots keep the last call's value, whereas the (L) transfer slots span all groups of a
    // direction. Receiving gives 5 + 3 + 2 for the first group and 7 + 4 + 1 for the second, 22 in
    // total; sending gives 9 + 6 + 4 = 19.
    for (int i = 0; i < Phase::Count; ++i) EXPECT_EQ(e.getTiming(i), expected[i]) << i;

    // The next step starts the spans anew.
    e.calls = 0;
    // With calls back at 0 the next wait reads waits[0] again rather than a fourth entry that does
    // not exist. This step skips callWaitUntilNextStep, so the restart of the spans must not
    // depend on it.
    e.callBeginNextStep();
    e.callWaitUntilReceiveDone(&first);
    e.callReadyToReceive(&first);
    // One group with no transfer time gives 5 + 2 = 7. A larger value would mean that the previous
    // step's start had been carried over.
    EXPECT_EQ(e.getTiming(Phase::TransferExchangerToModelLight), 7u);
}

TEST(SyncExchangerTest, LightSlotsFollowTheirPlainSlotOnARealClock) {
    // No ManualClock is installed, so the amounts added to gNow do not show in the timings. Exact
    // values are unpredictable here, and only the order between the two slots can be checked.
    TimedExchanger e;
    e.setMonitoring(true);
    for (int step = 0; step < 100; ++step) {
        e.callWaitUntilNextStep();
        e.callBeginNextStep();
        EXPECT_GE(e.getTiming(Phase::WaitUntilNextStepLight), e.getTiming(Phase::WaitUntilNextStep));
        EXPECT_GE(e.getTiming(Phase::BeginNextStepLight), e.getTiming(Phase::BeginNextStep));
    }
}

TEST(SyncExchangerTest, MonitoringOffTouchesNoSlot) {
    // The manual clock makes the phases take visible time (100, 10, 5, 2, 7 and 1), so a slot
    // stored by mistake would show a nonzero value.
    ManualClock clock;
    TimedExchanger e;
    ConnectionGroup g;
    e.callWaitUntilNextStep();
    e.callBeginNextStep();
    e.callWaitUntilReceiveDone(&g);
    e.callReadyToReceive(&g);
    e.callWaitUntilSendDone(&g);
    e.callReadyToSend(&g);
    EXPECT_EQ(e.calls, 2) << "the phases still run";
    for (int i = 0; i < Phase::Count; ++i) EXPECT_EQ(e.getTiming(i), 0u) << i;
}

TEST(SyncExchangerTest, InitializeTakesMonitoringAndLogsEveryCompatibilityError) {
    TimedExchanger e;
    // A null configuration is accepted: initialisation succeeds and monitoring stays off.
    EXPECT_EQ(e.initialize(nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_FALSE(e.isMonitoring());

    Tavo::SyncExchangerConfig config;
    config.syncExchangerMonitoring = true;
    e.compatibilityErrors = {"no board %0 here", "second"};
    {
        LogCapture log;
        // Reported errors alone do not fail initialisation. Both texts are logged, yet the result
        // follows the status returned by isCompatibleWithHardware.
        EXPECT_EQ(e.initialize(nullptr, &config), STATUS_SUCCESS);
        EXPECT_EQ(log.count("no board %0 here"), 1) << "logged unchanged, never used as a format";
        EXPECT_EQ(log.count("second"), 1);
    }
    EXPECT_TRUE(e.isMonitoring());
    e.compatibility = STATUS_FAILURE;
    EXPECT_EQ(e.initialize(nullptr, &config), STATUS_FAILURE);
}

// Connection creation through the connection factory's built-in creators.
class GroupedExchanger : public TimedExchanger {
public:
    // Hands out the address of the base's default group, so a test can check identity and not just
    // equal contents.
    ConnectionGroup* inputGroup() { return &mDefaultInputGroup; }
    ConnectionGroup* outputGroup() { return &mDefaultOutputGroup; }
};

TEST(SyncExchangerTest, ConnectionsUseTheResultsGroupOrTheDefaultOfTheirDirection) {
    Tavo::ConnectionFactory::RegisterAllDataTypes();
    GroupedExchanger e;
    EXPECT_EQ(e.inputGroup()->mSyncExchanger, &e);
    EXPECT_EQ(e.inputGroup()->mGroupId, -1);
    EXPECT_TRUE(e.outputGroup()->mPushesDone && e.outputGroup()->mPullsDone);

    double model = 0, exchanged = 0;
    Descriptor const* f64 = DescriptorHelper<double>::getDescriptor();
    DataPointInfo modelInfo(String("model/x"), String()), exchInfo(String("exch/y"), String());
    // The point refers to the local variable model, so that variable must outlive every connection
    // made from it.
    Tavo::ConnectionPoint modelPoint(modelInfo, Tavo::DataPoint::QueryResult(Instance(&model, f64), 1));
    Tavo::DataPoint::QueryResult exchResult(Instance(&exchanged, f64), 1);
    Tavo::Modifiers::None modifier;

    struct Case {
        Tavo::InOrOut::Type direction;
        bool ownGroup;
    } const cases[] = {{INPUT, false}, {OUTPUT, false}, {INPUT, true}};
    for (auto const& c : cases) {
        // Declared before the connection is made and destroyed after the delete at the end of the
        // pass, so the connection never outlives the group it refers to.
        ConnectionGroup own;
        Tavo::DataPoint::QueryResult result = exchResult;
        if (c.ownGroup) result.group = &own;
        Tavo::Connection* made = e.executeCreateConnection(modelPoint, exchInfo, result, c.direction, modifier);
        ASSERT_NE(made, nullptr);
        // A group set in the query result wins over the direction; only without one does the
        // default input or output group apply.
        ConnectionGroup* expectedGroup = c.ownGroup ? &own : c.direction == INPUT ? e.inputGroup() : e.outputGroup();
        EXPECT_EQ(&made->getGroup(), expectedGroup);
        // An input flows from the exchanged value into the model and an output the other way, so
        // the source side changes with the direction.
        void* sourceData = c.direction == INPUT ? &exchanged : &model;
        EXPECT_EQ(made->rebuildDataPointFrom().instance.getData(), sourceData);
        // Creating a connection ties it to its group but does not count it there.
        EXPECT_EQ(expectedGroup->mConnectionsCount, 0);
        delete made;
    }

    // A point without data makes no connection.
    Tavo::DataPoint::QueryResult missing;
    EXPECT_EQ(e.executeCreateConnection(modelPoint, exchInfo, missing, INPUT, modifier), nullptr);
}

}  // namespace

#include "allocation_counter.h"

namespace {

TEST(SyncExchangerTest, WrappersAllocateNothingWithMonitoringOnOrOff) {
#ifndef TAVO_COUNTS_ALLOCATIONS
    // The skip returns from the test at once, so nothing below runs in a build that does not count
    // allocations.
    GTEST_SKIP() << "allocations are counted outside sanitizer builds";
#endif
    for (bool monitoring : {false, true}) {
        TimedExchanger e;
        e.setMonitoring(monitoring);
        // Filling the vectors allocates, so it happens before counting starts, as does building
        // the exchanger and the groups.
        e.waits.assign(3000, 0);
        e.readies.assign(3000, 0);
        ConnectionGroup in, out;
        gAllocations = 0;
        gCounting = true;
        for (int step = 0; step < 1000; ++step) {
            // Each step makes two waits, so resetting here keeps the index at 0 and 1 for all 1000
            // steps.
            e.calls = 0;
            e.callWaitUntilNextStep();
            e.callBeginNextStep();
            e.callWaitUntilReceiveDone(&in);
            e.callReadyToReceive(&in);
            e.callWaitUntilSendDone(&out);
            e.callReadyToSend(&out);
        }
        // Counting stops before the expectation, because the test framework may itself allocate
        // while reporting.
        gCounting = false;
        EXPECT_EQ(gAllocations.load(), 0) << "monitoring " << monitoring;
    }
}

}  // namespace
