// The plain functions the executive calls, over a model with address tables and data files.
#include <gtest/gtest.h>

#include <cmath>

#include "dil/manager/TavoExchangeManagerC.h"
#include "dil/manager/TavoRtModel.h"
#include "dil/manager/TavoSyncExchangerManager.h"
#include "framework/reflection/tests/log_capture.h"
#include "manager_model_fixture.h"

using namespace ManagerTest;

namespace {

class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        enterFreshFolder("interface");
        buildTables();
        registerTestFactory();
        useLocalRoot();
        // Makes the adapter but no manager; a test calls Initialize itself, so it can also
        // exercise the functions without one.
        TavoSyncExchangerManager_SystemInitialize();
    }
    void TearDown() override {
        // Also runs after tests that have shut down already, so a second Uninitialize must do no
        // harm.
        TavoSyncExchangerManager_Uninitialize();
        // The adapter stays after Uninitialize, and with it this flag and the time step: left
        // alone, a later test could miss the post at its first run or start with another step than
        // 50 us.
        gSyncExchangerManager->mConnectionsDonePosted = false;
        gSyncExchangerManager->setTimeStep(0.00005);
        // The entries hold addresses taken from the tables, so they go before the tables do.
        TavoRtModel::getRtModelInstance()->getParameters().clear();
        TavoRtModel::getRtModelInstance()->getAcquisitionSources().clear();
        clearTables();
        leaveFolder();
    }
    SyncExchangerManager* manager() { return gSyncExchangerManager->getManager(); }
};

TEST_F(InterfaceTest, StepTimeInNanosecondsAndTheInitialFiftyMicroseconds) {
    ASSERT_EQ(TavoSyncExchangerManager_Initialize(), 0);
    TavoSyncExchangerManager_Start();
    EXPECT_EQ(manager()->getSimulationState().stepTime, 50000u) << "the adapter's initial step";
    TavoSyncExchangerManager_SetTimeStep(0.0001);
    // 0.0001 s * 10^9 = 100000 ns; the change reaches a manager that has already started, not just
    // the adapter's own copy.
    EXPECT_EQ(manager()->getSimulationState().stepTime, 100000u);
    EXPECT_DOUBLE_EQ(gSyncExchangerManager->getTimeStep(), 0.0001);
}

TEST_F(InterfaceTest, SecondsToNanosecondsNeverWrapsOrGoesNegative) {
    // A U32 holds up to 4294967295 ns, about 4.29 s: 4.0 s fits as 4000000000, while 5.0 s would
    // need 5000000000 and saturates. Positive infinity saturates as well; NaN of either sign and
    // negative infinity give 0.
    struct Case { double seconds; U32 ns; } cases[] = {
        {0.0001, 100000u}, {0.00005, 50000u}, {-1.0, 0u}, {0.0, 0u}, {5.0, 4294967295u}, {4.0, 4000000000u},
        {std::nan(""), 0u}, {-std::nan(""), 0u}, {HUGE_VAL, 4294967295u}, {-HUGE_VAL, 0u}};
    for (auto const& c : cases) EXPECT_EQ(TavoSyncExchangerManager::secondsToNs(c.seconds), c.ns) << c.seconds;
}

TEST_F(InterfaceTest, SimulationModeOutsideTheModesIsNotSet) {
    struct Case { int given; int recorded; } cases[] = {{7, -1}, {-1, -1}, {0, 0}, {1, 1}, {4, 4}, {5, -1}};
    for (auto const& c : cases) {
        // Set while no manager exists: the adapter keeps both values and Initialize hands them on.
        // Every round gets a new manager, so -1 is its own unset value, and the 5 that follows 4
        // does not show the 4 again.
        TavoSyncExchangerManager_SetSimulationMode(c.given);
        TavoSyncExchangerManager_SetRtaMode(1);
        ASSERT_EQ(TavoSyncExchangerManager_Initialize(), 0);
        EXPECT_EQ(manager()->mSimulationMode.data, c.recorded) << c.given;
        EXPECT_TRUE(manager()->mRtaSimulationMode);
        TavoSyncExchangerManager_Uninitialize();
    }
}

TEST_F(InterfaceTest, EmptyManagerStepsAndReportsNoClock) {
    ASSERT_EQ(TavoSyncExchangerManager_Initialize(), 0);
    TavoSyncExchangerManager_Start();
    EXPECT_EQ(TavoSyncExchangerManager_IsMasterConfigured(), 0);
    TavoSyncExchangerManager_BeforeStep();
    TavoSyncExchangerManager_BeforeStepNoWait();
    TavoSyncExchangerManager_WaitBeforeNextStep();
    EXPECT_EQ(TavoSyncExchangerManager_AfterStep(), 1) << "1 even with no output";
    TavoSyncExchangerManager_Uninitialize();
    TavoSyncExchangerManager_Uninitialize();
    EXPECT_EQ(gSyncExchangerManager->getManager(), nullptr);
}

TEST_F(InterfaceTest, AFailedStartUpLeavesNothingToStep) {
    // No Initialize: the executive abandons start-up, but its close-down still runs.
    TavoSyncExchangerManager_Start();
    TavoSyncExchangerManager_BeforeStep();
    EXPECT_EQ(TavoSyncExchangerManager_AfterStep(), 1);
    TavoSyncExchangerManager_SetRunning(1, 1000);
    EXPECT_EQ(TavoSyncExchangerManager_IsMasterConfigured(), 0);
}

TEST_F(InterfaceTest, ConnectionsDonePostedOnlyAtTheFirstRun) {
    ASSERT_EQ(TavoSyncExchangerManager_Initialize(), 0);
    Tavo::SyncExchanger* made = manager()->createSyncExchanger(items({"TestIO", "a", "b"}));
    ASSERT_NE(made, nullptr);
    auto* io = static_cast<TestExchanger*>(made);
    TavoSyncExchangerManager_SetRunning(0, 50000);
    EXPECT_EQ(io->connectionsDone, 0) << "a first call with false does not post";
    TavoSyncExchangerManager_SetRunning(1, 50000);
    TavoSyncExchangerManager_SetRunning(0, 50000);
    TavoSyncExchangerManager_SetRunning(1, 50000);
    // Of the calls false, true, false, true, the first true posts; mConnectionsDonePosted keeps
    // the second one quiet.
    EXPECT_EQ(io->connectionsDone, 1);
    TavoSyncExchangerManager_SetRunning(0, 50000);
}

// The loop asks once per step: nothing while every link holds, then the lost one, named.
TEST_F(InterfaceTest, ALostLinkIsToldWithTheLinkAndItsPeer) {
    // The preset text shows further down that a result of 0 leaves the buffer as it was.
    char text[256] = "untouched";
    EXPECT_EQ(TavoSyncExchangerManager_LinkLost(text, sizeof text), 0) << "no manager yet";
    ASSERT_EQ(TavoSyncExchangerManager_Initialize(), 0);
    auto* first = static_cast<TestExchanger*>(manager()->createSyncExchanger(items({"TestIO", "a", "1"})));
    auto* second = static_cast<TestExchanger*>(manager()->createSyncExchanger(items({"TestIO", "a", "2"})));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(TavoSyncExchangerManager_LinkLost(text, sizeof text), 0);
    EXPECT_STREQ(text, "untouched");
    // The first exchanger still holds its link, so the search has to go past it and the message
    // has to name a;2.
    second->lostBecause = "the peer closed its side of the link";
    ASSERT_EQ(TavoSyncExchangerManager_LinkLost(text, sizeof text), 1);
    EXPECT_STREQ(text, "I/O link TestIO;a;2 with peer/b is lost: the peer closed its side of the link; its inputs keep "
                       "the last values received");
    char shortText[12];
    EXPECT_EQ(TavoSyncExchangerManager_LinkLost(shortText, sizeof shortText), 1);
    // 12 bytes take 11 characters and the closing zero; the result is still 1, so the return value
    // does not tell that the text was cut.
    EXPECT_STREQ(shortText, "I/O link Te") << "cut to the room given";
}

// A file-level counter, since the callback is a plain function pointer without arguments and
// cannot carry state.
int gOverruns = 0;
void countOverrun() { ++gOverruns; }

TEST_F(InterfaceTest, OverrunCallbackRunsOncePerOverrunEvent) {
    ASSERT_EQ(TavoSyncExchangerManager_Initialize(), 0);
    TavoSyncExchangerManager_registerOnOverrunDetectedCallBack(nullptr);
    SyncExchangerManager::EventRTRaiser<OverrunStats> raiser;
    ASSERT_EQ(manager()->registerEventRTRaiser(raiser, String("_overrun")), STATUS_SUCCESS);
    EXPECT_EQ(raiser.callbacks->getCount(), 0) << "null registers nothing";
    TavoSyncExchangerManager_registerOnOverrunDetectedCallBack(&countOverrun);
    gOverruns = 0;
    OverrunStats stats(true, false);
    raiser.raise(&stats);
    raiser.raise(&stats);
    EXPECT_EQ(gOverruns, 2);
}

TEST_F(InterfaceTest, ConnectionsFileWiresAModelParameterAndSignalThroughTheExchangerEveryStep) {
    // A record is four lines: name, table index, type, element count. So gain is parameter 1 with
    // 4 elements, and gain[2] below is model().p1[2]; speed is signal 0, which is model().s0[0].
    writeFile("TavoRealTimeParametersCreator.data", "gain\n1\nF64\n4\n");
    writeFile("TavoAcquisitionSourcesCreator.data", "speed\n0\nF64\n1\n");
    writeConnectionsFile("connections.tavo", "text", items({"TestIO", "n", "s"}), items({"gain[2]", "out"}),
                         items({"speed", "in"}));
    // The files are written before the calls that read them, and both maps are filled before
    // Start, after which the names in the connections file are expected to be wired.
    ASSERT_EQ(TavoSyncExchangerManager_Initialize(), 0);
    ASSERT_EQ(TavoRtModel_InitializeAcquisitionSources(&model()), 0);
    ASSERT_EQ(TavoRtModel_InitializeParameters(&model()), 0);
    TavoSyncExchangerManager_SetTimeStep(0.001);
    TavoSyncExchangerManager_Start();
    // A lookup, not a creation: the exchanger exists because the connections file names it.
    auto* io = static_cast<TestExchanger*>(manager()->getSyncExchanger(items({"TestIO", "n", "s"})));
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->starts, 1);
    EXPECT_EQ(manager()->getInputConnections().count, 1);
    EXPECT_EQ(manager()->getOutputConnections().count, 1);
    for (int step = 1; step <= 3; ++step) {
        // In step 2, the 20 in io->in has to be in p1[2] after BeforeStep, and the -2 in s0[0] has
        // to be in io->out after AfterStep. New values with opposite signs in every step expose a
        // stale or crossed copy.
        io->in = 10.0 * step;
        model().s0[0] = -1.0 * step;
        TavoSyncExchangerManager_BeforeStep();
        EXPECT_EQ(model().p1[2], 10.0 * step) << "the exchanger's value reached the parameter";
        TavoSyncExchangerManager_AfterStep();
        EXPECT_EQ(io->out, -1.0 * step) << "the signal reached the exchanger";
    }
    EXPECT_EQ(io->readyReceive, 3);
    EXPECT_EQ(io->readySend, 3);
}

}  // namespace
