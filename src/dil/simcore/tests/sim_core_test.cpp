// The simulation core: the manager's name, the internal clock, the order of one step around the
// model, a step time of 0, the monitored step (every timer measured), the displays, the refusal
// of connections, and the overrun path from a late clock to the model on the stepping thread
// without allocation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/exchangers/tests/allocation_counter.h"
#include "dil/simcore/SimCore.h"
#include "dil/simcore/SoftwareClock.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/SystemInit.h"
#include "framework/reflection/tests/log_capture.h"

using namespace Tavo;

namespace {

// One list shared by the clock, the connections and the model, so the relative order of their
// entries is the order of the calls. It has no lock: these tests step the core on the test's own
// thread.
std::vector<std::string>& journal() {
    static std::vector<std::string> j;
    return j;
}

// A clock exchanger that notes its waits and can report a late step.
class JournalClock : public SyncExchanger {
public:
    JournalClock() : SyncExchanger(ExchangerId()) {}
    // Binds the notifier to the manager before the base class initialises, so that a later wait
    // can raise an overrun. A null manager skips the binding and is still passed on to the base.
    Status initialize(SyncExchangerManager* manager, SyncExchangerConfig const* config) override {
        if (manager) notifier.initialize(*manager);
        return SyncExchanger::initialize(manager, config);
    }
    // Works in one of two ways. Normally it journals "wait" and raises nothing; when quiet it
    // reports the current `late` flag on every step and leaves the journal alone, since pushing a
    // string could allocate and spoil the allocation count.
    void waitUntilNextStep() override {
        if (quiet) {
            notifier.raise(late, false);
            return;
        }
        journal().push_back("wait");
    }
    void beginNextStep() override {
        if (!quiet) journal().push_back("begin");
    }
    OverrunNotifier notifier;
    bool late = false;
    bool quiet = false;
};

// Ignores the id list and makes a new clock per call; the manager that asked for it becomes the
// owner.
struct JournalClockFactory : SyncExchangerAbstractFactory {
    SyncExchanger* create(SyncExchangerManager*, List<String> const&) override { return new JournalClock(); }
};

// Asks to drive the process thread, which is what makes the exchanger the manager's master;
// setUpClocked checks that outcome before any connection is added.
struct ClockDriving : SyncExchangerConfig {
    ExecutionMode getDesiredExecutionMode() const override {
        return ExecutionMode(ExecutionMode::DRIVE_PROCESS_THREAD, ExecutionMode::SYNCHRONOUS_WITH_MAIN_PROCESS,
                             ThreadMode());
    }
};

// Moves no data: a transfer only journals the connection's name, which places it within the step.
// The static `quiet` also silences NoteModel, so one switch covers both.
class NoteConnection : public Connection {
public:
    NoteConnection(ConnectionGroup& g, char const* name) : Connection(g), mName(name) {}
    ConnectionPoint rebuildDataPointFrom() override { return ConnectionPoint(); }
    ConnectionPoint rebuildDataPointTo() override { return ConnectionPoint(); }
    SharedPtr<Modifiers::Modifier> rebuildModifier() override { return SharedPtr<Modifiers::Modifier>(); }
    void doTransfer() override {
        if (!quiet) journal().push_back(mName);
    }
    std::string mName;
    static bool quiet;
};
bool NoteConnection::quiet = false;

class NoteModel : public Sim::Model {
public:
    void step() override {
        if (!NoteConnection::quiet) journal().push_back("step");
    }
    // Counts only reports whose overrun flag is set. The quiet clock raises on every step,
    // including punctual ones with `late` false, and those must not add to the count.
    void onOverrunDetected(OverrunStats* stats) override {
        if (stats != nullptr && stats->overrun) ++overruns;
    }
    int overruns = 0;
};

// An exchanger whose groups the note connections use.
class GroupHolder : public SyncExchanger {
public:
    // The holder is never initialised on a manager; it exists only to lend its two groups to the
    // connections.
    GroupHolder() : SyncExchanger(ExchangerId()), in(this, -1), out(this, -1) {}
    ConnectionGroup in, out;
};

struct SimCoreTest : ::testing::Test {
    void SetUp() override {
        System::initialize();
        journal().clear();
        // The flag is static and outlives a test, so one left set by an earlier test would keep
        // the journal empty here.
        NoteConnection::quiet = false;
    }
    // A core with a journal clock as its clock exchanger and one input and one output connection.
    void setUpClocked() {
        core.initialize(&model, ThreadMode(), String("Core7"));
        SyncExchangerManager& m = *core.getManager();
        static JournalClockFactory factory;
        // The factory is registered by address, hence the static object: it must outlive this
        // fixture, and later tests register the same one again.
        SyncExchangerManager::registerFactory(String("JournalClock"), &factory);
        List<String> id;
        id.pushBackItem(String("JournalClock"));
        clock = static_cast<JournalClock*>(m.createSyncExchanger(id));
        // A failed ASSERT leaves only this helper, not the calling test, which would carry on with
        // a half-built core.
        ASSERT_NE(clock, nullptr);
        // The manager can replace the pointer it is handed, so it gets a base-typed one of its own
        // and `clock` keeps its value.
        SyncExchanger* asExchanger = clock;
        ClockDriving config;
        ASSERT_EQ(m.initializeSyncExchanger(asExchanger, &config), STATUS_SUCCESS);
        ASSERT_EQ(m.getSyncExchangerMaster(), clock);
        m.addConnection(makeConnection<NoteConnection>(holder.in, "in"), InOrOut::INPUT);
        m.addConnection(makeConnection<NoteConnection>(holder.out, "out"), InOrOut::OUTPUT);
    }

    // Members are destroyed in reverse order: the core with its manager and connections goes
    // first, while the groups and the model they refer to still exist.
    NoteModel model;
    GroupHolder holder;
    SimCore core;
    JournalClock* clock = nullptr;  // owned by the core's manager
};

}  // namespace

// An empty core name gives the bare manager name with no leading slash; "Core7" becomes a prefix
// before the slash. The last check covers a registration without a connection, which has to fail.
TEST_F(SimCoreTest, ManagerNameCarriesTheCoreName) {
    SimCore plain;
    plain.initialize(&model, ThreadMode(), String());
    EXPECT_EQ(plain.getManager()->getName().getFullName(), String("sync_exchanger_manager"));
    core.initialize(&model, ThreadMode(ThreadMode::NON_BOLT, 3), String("Core7"));
    EXPECT_EQ(core.getManager()->getName().getFullName(), String("Core7/sync_exchanger_manager"));
    EXPECT_EQ(core.getManager()->getThreadMode(), ThreadMode(ThreadMode::NON_BOLT, 3));
    EXPECT_EQ(core.connectionRegistrationFromModel(ConnectionPoint(), nullptr, InOrOut::INPUT), STATUS_FAILURE);
}

// With no clock exchanger registered, initializeRun has to supply one. The cast to the exact
// template instance checks both the Bolt and the HardSync choice, not merely that some clock
// exists.
TEST_F(SimCoreTest, WithoutClockTheCoreMakesItsBusyHardSyncClock) {
    LogCapture log;
    model.timeStep = 0;  // so the loop below never waits
    core.initialize(&model, ThreadMode(), String());
    core.initializeRun();
    SyncExchanger* master = core.getManager()->getSyncExchangerMaster();
    auto* made = dynamic_cast<Clocks::SoftwareClock<Clocks::SoftwareClocks::Bolt, Clocks::SoftwareClocks::HardSync>*>(master);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(log.count("SimCore : Internal software clock has been setup"), 1);
    EXPECT_EQ(made->getData().period(), 0u) << "a model step of 0 gives the clock no period";
    for (int i = 0; i < 1000; ++i) core.executeLoop();
    // With period 0 the target never moves off the start, even after 1000 loops, yet each loop
    // still counts as a step.
    EXPECT_EQ(made->getData().targetCycles, made->getData().startCycles) << "nothing was ever due";
    EXPECT_EQ(core.stepMonitor.getStepsCount(), 1000u);
    core.uninitializeRun();
    EXPECT_FALSE(core.getManager()->isRunning());
}

TEST_F(SimCoreTest, ManagerWithAClockGetsNone) {
    LogCapture log;
    setUpClocked();
    core.initializeRun();
    EXPECT_EQ(core.getManager()->getSyncExchangerMaster(), clock);
    EXPECT_EQ(log.count("Internal software clock"), 0);
}

TEST_F(SimCoreTest, RunCopiesOutputsOnceThenEachStepWaitsBeginsInputsStepsOutputs) {
    setUpClocked();
    core.initializeRun();
    EXPECT_EQ(journal(), std::vector<std::string>({"out"})) << "outputs once, no input yet";
    EXPECT_TRUE(core.getManager()->isRunning());
    // Drops the single "out" written by initializeRun, so that what remains is exactly two steps
    // of five entries.
    journal().clear();
    core.executeLoop();
    core.executeLoop();
    std::vector<std::string> step = {"wait", "begin", "in", "step", "out"};
    std::vector<std::string> two(step);
    two.insert(two.end(), step.begin(), step.end());
    EXPECT_EQ(journal(), two);
    EXPECT_EQ(core.stepMonitor.getStepsCount(), 2u);
}

TEST_F(SimCoreTest, MonitoredStepTimesEveryPhaseAndTheWholeStep) {
    setUpClocked();
    core.enableMonitoring();
    core.initializeRun();
    journal().clear();
    for (int i = 0; i < 3; ++i) core.executeMonitoredLoop();
    // Three steps with five entries each: monitoring must leave the sequence of calls as it was.
    EXPECT_EQ(journal().size(), 15u);
    for (int id = StepMonitor::TimerId::STEP; id < StepMonitor::TimerId::NUMBER_OF_TIMERS; ++id) {
        MonitoredTimer* t = core.stepMonitor.getTimer(static_cast<StepMonitor::TimerId::Type>(id));
        ASSERT_NE(t, nullptr);
        // Each timer must have run once per step, and a minimum other than the initial marker
        // shows that a time was really recorded.
        EXPECT_EQ(t->getCount(), 3u) << StepMonitor::timerName(static_cast<StepMonitor::TimerId::Type>(id)).get();
        EXPECT_NE(t->getMinMicrosecondsF64(), MonitoredTimer::kNoMinimum);
    }
    // Holds whatever the machine's speed, since the whole step contains its input phase.
    EXPECT_GE(core.stepMonitor.getTimerMax(StepMonitor::TimerId::STEP),
              core.stepMonitor.getTimerMax(StepMonitor::TimerId::INPUTS));
    core.disableMonitoring();
    EXPECT_FALSE(core.stepMonitor.hasTimers());
}

TEST_F(SimCoreTest, DisplaysShowTimersOnlyWithMonitoring) {
    core.initialize(&model, ThreadMode(), String());
    // Raises one overrun at each of the steps 100, 300, 500 and 700. The total is 4, and the
    // expected average of 150 equals (700 - 100) / 4, not the gap of 200 between neighbours.
    for (U64 step : {100, 300, 500, 700}) {
        while (core.stepMonitor.getStepsCount() < step) core.stepMonitor.stepDone();
        OverrunStats late(true, false);
        core.stepMonitor.onOverrun(&late);
    }
    {
        LogCapture log;
        core.displayResults();
        EXPECT_EQ(log.count("#########################################################################################"), 3);
        EXPECT_EQ(log.count("Monitoring Results"), 1);
        EXPECT_EQ(log.count("timer"), 0);
        EXPECT_EQ(log.count("#            Total      : 4 "), 1);
        EXPECT_EQ(log.count("#            Average    : 150 "), 1);
    }
    core.enableMonitoring();
    // The first capture ended with its block, so these counts cover the second display alone.
    LogCapture log;
    core.displayResults();
    EXPECT_EQ(log.count(" timer  "), 4);
    EXPECT_EQ(log.count("# -----------------------------------------"), 4);
}

TEST_F(SimCoreTest, LateClockReachesTheModelOnTheSteppingThreadWithoutAllocating) {
    setUpClocked();
    core.initializeRun();
    // Silenced only after initializeRun, and before counting begins, so no journal entry can
    // allocate inside the measured loop.
    clock->quiet = true;
    NoteConnection::quiet = true;
    journal().reserve(64);
    core.setOverrunDetectionStartStep(2);
    // The counter is reset and switched on last, which keeps allocations made by the setup out of
    // the result.
    gAllocations = 0;
    gCounting = true;
    for (int i = 0; i < 10; ++i) {
        // Steps count from 0. With detection starting at step 2, the late step 1 is passed over
        // and 3, 5, 7 and 9 remain: four overruns, the first at 3 and the last at 9.
        clock->late = (i % 2) == 1;  // steps 1, 3, 5, 7, 9 start late
        core.executeLoop();
    }
    gCounting = false;
#ifdef TAVO_COUNTS_ALLOCATIONS
    EXPECT_EQ(gAllocations.load(), 0) << "a step and its overrun path allocate nothing";
#endif
    EXPECT_EQ(core.stepMonitor.getOverrunsCount(), 4u) << "the late step 1 comes before the start step";
    EXPECT_EQ(model.overruns, 4);
    EXPECT_EQ(core.stepMonitor.getFirstOverrunStep(), 3u);
    EXPECT_EQ(core.stepMonitor.getLastOverrunStep(), 9u);
}

TEST_F(SimCoreTest, TimeStepReachesTheClockThroughTheManager) {
    model.timeStep = 250000;
    core.initialize(&model, ThreadMode(), String());
    core.initializeRun();
    auto* made = dynamic_cast<Clocks::BaseSoftwareClock*>(core.getManager()->getSyncExchangerMaster());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getData().period(), 250000u);
    core.pause();
    // Changing the model's field alone is not enough: synchronizeStepTime carries it to the
    // existing clock, so `made` is read again rather than looked up anew. The manager must also be
    // running afterwards, although no separate resume is called.
    model.timeStep = 500000;
    core.synchronizeStepTime();
    EXPECT_EQ(made->getData().period(), 500000u);
    EXPECT_TRUE(core.getManager()->isRunning());
}

// Runs without the fixture and so without its System::initialize; the descriptor has to be there
// through the class's static registrator.
TEST(SimModelReflection, KnownByNameBeforeMainWithoutFieldsAndMakesModels) {
    Descriptor const* d = Descriptors::get(String("Sim::Model"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, Sim::Model::getClassDescriptor());
    EXPECT_TRUE(Sim::Model::registrator);
    EXPECT_EQ(d->getFields().getCount(), 0);
    auto* made = static_cast<Sim::Model*>(d->createInstance());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->timeStep, 0u);
    EXPECT_EQ(made->getDataPointInstance(String("any"), Tavo::InOrOut::INPUT).instance.getData(), nullptr);
    Sim::Model source;
    source.timeStep = 250000;
    // The descriptor lists no fields, so a field-by-field copy would carry nothing over; the step
    // time arriving shows that the object itself is assigned.
    EXPECT_EQ(d->set(Instance(made, d), Instance(&source, d)), STATUS_SUCCESS);
    EXPECT_EQ(made->timeStep, 250000u);
    // What the descriptor created is also released through the descriptor.
    d->deleteInstance(made);
}
