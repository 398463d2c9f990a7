// Slave threads: the target's points seen from the slave model, exchanger-to-exchanger copies
// made through the private manager's registration, two slaves under one owner running a fixed
// number of steps in order, the wait for a first connection, stopping (also before any
// connection), the separate-task branch with its failures, and events passed on to the slaves;
// then the same through an owning manager: its initialisation, begin, end, events, destruction.
// Tests assert order and counts only; waits on the threads are bounded polls, never rates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dil/connections/ConnectionFactory.h"
#include "dil/connections/Modifiers.h"
#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/simcore/Slave.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/SystemInit.h"
#include "framework/reflection/tests/log_capture.h"

using namespace Tavo;

namespace {

// Wraps the bare address of the double without owning it, so the result is good only as long as
// the exchanger that holds the value.
DataPoint::QueryResult pointOf(double* value, ConnectionGroup* group) {
    return DataPoint::QueryResult(Instance(value, DescriptorHelper<double>::getDescriptor()), group,
                                  SharedPtr<DataPoint::ExtraData>(), 1);
}

// Written on a slave thread and read by the test, hence the lock on both sides. Readers get a
// copy, so they can compare lines without holding up the writer.
struct Journal {
    void note(std::string what) {
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(std::move(what));
    }
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> g(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The exchanger a slave drives: points "x" and "y". Its send handshake records what arrived;
// after `stopAfter` records it stops its slave (from the slave thread).
class TestTarget : public SyncExchanger {
public:
    explicit TestTarget(ExchangerId const& id) : SyncExchanger(id), group(this, -1) {}
    // Lets a test observe the deletion without touching the deleted object; the flag must outlive
    // the target.
    ~TestTarget() override {
        if (witness != nullptr) witness->store(true);
    }
    DataPoint::QueryResult getDataPoint(String const& name, InOrOut::Type direction) override {
        // Noted before the lookup, so a request for an unknown name is recorded as well.
        asked.push_back(direction);
        if (name == "x") return pointOf(&x, &group);
        if (name == "y") return pointOf(&y, &group);
        return DataPoint::QueryResult();
    }
    Connection* executeCreateConnection(ConnectionPoint const& point, DataPointInfo const& info,
                                        DataPoint::QueryResult const& result, InOrOut::Type direction,
                                        Modifiers::Modifier const& modifier) override {
        // Null here is how a target declines a connection, which the slave has to report as a
        // failure to whoever offered it.
        if (refuse) return nullptr;
        return SyncExchanger::executeCreateConnection(point, info, result, direction, modifier);
    }
    Status initialize(SyncExchangerManager* manager, SyncExchangerConfig const* config) override {
        // Recorded ahead of the forced failure, so the manager is known even when initialisation
        // is refused.
        initializedOn = manager;
        if (failInit) return STATUS_FAILURE;
        return SyncExchanger::initialize(manager, config);
    }
    void waitUntilSendDone(ConnectionGroup*) override { journal.note("target.wait"); }
    // Runs after the step's copies, so x and y hold the values of this step. It records them
    // together with the thread, then may stop its own slave from inside the step. That step still
    // completes and is counted: stopping at record 200 leaves a step count of 200.
    void readyToSend(ConnectionGroup*) override {
        journal.note("target.ready");
        steppedOn.push_back(std::this_thread::get_id());
        received.push_back({x, y});
        if (slave != nullptr && static_cast<int>(received.size()) == stopAfter) slave->stop();
    }

    double x = 0, y = 0;
    ConnectionGroup group;
    std::vector<InOrOut::Type> asked;
    bool refuse = false, failInit = false;
    SyncExchangerManager* initializedOn = nullptr;
    Journal journal;
    std::vector<std::pair<double, double>> received;  // slave thread only
    std::vector<std::thread::id> steppedOn;             // slave thread only
    std::atomic<bool>* witness = nullptr;               // set true when deleted
    Sim::Slave* slave = nullptr;
    // The record count is never negative, so -1 means the target never stops its slave.
    int stopAfter = -1;
};

// The proxy in the slave's private manager: points "p" and "q"; each receive wait brings the
// next values (k, 1000 + k).
class TestProxy : public SyncExchanger {
public:
    explicit TestProxy(ExchangerId const& id) : SyncExchanger(id), group(this, -1) {}
    DataPoint::QueryResult getDataPoint(String const& name, InOrOut::Type) override {
        if (name == "p") return pointOf(&p, &group);
        if (name == "q") return pointOf(&q, &group);
        return DataPoint::QueryResult();
    }
    // Produces the step's input: the first call gives p = 1 and q = 1001, the next 2 and 1002. The
    // target's records can therefore reveal a lost, repeated or reordered copy.
    void waitUntilReceiveDone(ConnectionGroup*) override {
        ++k;
        // Counted before the optional hold, so a test can tell that the slave has entered the wait
        // while it is still stuck there.
        waits.fetch_add(1);
        // Checks at the start of a step whether the target has already been deleted. Only
        // `targetGone` is tested for null, so `stepsAfterTargetGone` has to be set along with it.
        if (targetGone != nullptr && targetGone->load()) stepsAfterTargetGone->fetch_add(1);
        while (holdWait && !released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Assigned after the hold, so a held step publishes nothing until it is released.
        p = k;
        q = 1000 + k;
        if (journal) journal->note("proxy.wait");
    }
    void readyToReceive(ConnectionGroup*) override {
        if (journal) journal->note("proxy.ready");
    }
    void start() override { ++starts; }
    // Ends a held wait as well as counting. `released` is never set back, so a proxy once stopped
    // does not hold again.
    void stop() override {
        ++stops;
        released = true;
    }
    double p = 0, q = 0;
    int k = 0;
    // Atomic because the test polls them while the slave thread is running; `k`, `p` and `q` are
    // plain and change only inside the receive wait.
    std::atomic<int> starts{0}, stops{0}, waits{0};
    std::atomic<bool> holdWait{false}, released{false};  // a wait that only the proxy's stop ends
    ConnectionGroup group;
    Journal* journal = nullptr;
    std::atomic<bool> const* targetGone = nullptr;  // counts steps begun after it reads true
    std::atomic<int>* stepsAfterTargetGone = nullptr;
};

// Passes the requested id on to the exchanger, so that it can be found again under that id.
template <class E>
struct Factory : SyncExchangerAbstractFactory {
    SyncExchanger* create(SyncExchangerManager*, List<String> const& id) override { return new E(id); }
};

// A function-local switch shared by the factory and the tests. It is static, so its value carries
// over from one test to the next unless reset.
bool& synchronousProxies() {
    static bool allowed = false;
    return allowed;
}
template <class E>
struct SwitchedFactory : SyncExchangerAbstractFactory {
    SyncExchanger* create(SyncExchangerManager*, List<String> const& id) override {
        // Null stands for a proxy that cannot be made, which drives the failure branch of the
        // separate-task setup.
        return synchronousProxies() ? new E(id) : nullptr;
    }
};

// Asks for a task of its own. The timing decides which proxy is requested: as fast as possible
// leads to "slave_async", synchronous to "slave".
struct SeparateTask : SyncExchangerConfig {
    explicit SeparateTask(ExecutionMode::TimingMode timing) : timing(timing) {}
    ExecutionMode getDesiredExecutionMode() const override {
        return ExecutionMode(ExecutionMode::RUN_IN_SEPARATE_TASK, timing, ThreadMode(ThreadMode::NON_BOLT, 0));
    }
    ExecutionMode::TimingMode timing;
};

// The model point "x" of a slave (the target's memory) and the input connection from the proxy's
// "p" to it, as the private manager's registration makes it (the caller owns it).
ConnectionPoint targetPoint(TestTarget& target) {
    return ConnectionPoint(DataPointInfo(String("x"), String()), pointOf(&target.x, &target.group));
}
// Builds the copy from the proxy's p to the given point without registering it. The caller owns
// the result until newConnectionMade succeeds; after a refusal it must still delete it.
Connection* offerInput(TestProxy& proxy, ConnectionPoint const& point) {
    ConnectionPoint from(DataPointInfo(String("p"), String()), pointOf(&proxy.p, &proxy.group));
    return ConnectionFactory::createConnection(from, point, Modifiers::Copy(), proxy.group);
}

// Keeps the items in order, which matters: in {"TestTarget", "A"} the first item selects the
// factory and the second tells the exchangers apart.
ExchangerId idOf(std::initializer_list<char const*> items) {
    ExchangerId id;
    for (char const* item : items) id.pushBackItem(String(item));
    return id;
}

// Polls until done() or 30 s; the bound only keeps a broken build from hanging.
bool eventually(std::function<bool()> const& done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look after the final sleep, so a condition that came true during it still counts.
    return done();
}

struct SlaveTest : ::testing::Test {
    void SetUp() override {
        System::initialize();
        // Static, as the registry is given addresses that have to stay valid beyond this one
        // fixture object.
        static Factory<TestTarget> targets;
        static Factory<TestProxy> proxies;
        SyncExchangerManager::registerFactory(String("TestTarget"), &targets);
        // Only the asynchronous proxy exists here; "slave" makes one only where a test allows it.
        static SwitchedFactory<TestProxy> synchronous;
        SyncExchangerManager::registerFactory(String("slave"), &synchronous);
        // Back to refusing synchronous proxies, whatever an earlier test left behind.
        synchronousProxies() = false;
        SyncExchangerManager::registerFactory(String("slave_async"), &proxies);
    }
    // A target in the owner's registry, given a slave; the proxy replaces it.
    TestTarget* makeSlave(char const* name, TestProxy** proxy, Sim::Slave** slave) {
        // Created through the owner, so the owner keeps the target, while the slave goes into the
        // fixture's own `tasks`. These tests thus drive SlaveTasks directly, without the owner's
        // slave handling.
        TestTarget* target = static_cast<TestTarget*>(owner.createSyncExchanger(idOf({"TestTarget", name})));
        SyncExchanger* exchanger = target;
        SeparateTask config(ExecutionMode::AS_FAST_AS_POSSIBLE);
        // On success the call exchanges the target pointer for the proxy, which is why `target` is
        // kept separately. EXPECT is used because ASSERT cannot return from a function with a
        // result.
        EXPECT_EQ(tasks.initializeInSeparateTask(exchanger, config), STATUS_SUCCESS);
        *proxy = dynamic_cast<TestProxy*>(exchanger);
        *slave = tasks.get(tasks.getCount() - 1);
        // Gives the target the slave it may stop from its own send handshake.
        target->slave = *slave;
        return target;
    }
    // Registers an input on the private manager: connect(slave, proxy, "x", "p") makes each step
    // copy the proxy's p into the target's x.
    static Status connect(Sim::Slave& slave, TestProxy& proxy, char const* model, char const* exchanger) {
        Modifiers::Copy copy;
        return slave.getManager()->registerConnection(String(model), proxy.getId(), String(exchanger), InOrOut::INPUT,
                                                      copy);
    }

    SyncExchangerManager owner;
    Sim::SlaveTasks tasks;  // after the owner: the slaves go first
};

}  // namespace

// Checks who ends up where: the caller holds the proxy, the private manager lists that proxy, and
// the target is initialised on the private manager rather than on the owner.
TEST_F(SlaveTest, SeparateTaskPutsTheProxyInPlaceAndTheTargetOnThePrivateManager) {
    TestProxy* proxy = nullptr;
    Sim::Slave* slave = nullptr;
    TestTarget* target = makeSlave("A", &proxy, &slave);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(tasks.getCount(), 1);
    EXPECT_EQ(target->initializedOn, slave->getManager());
    EXPECT_EQ(slave->getSimCore().getClockExchanger(), target) << "as fast as possible: the target paces";
    EXPECT_EQ(slave->getManager()->getSyncExchanger(proxy->getId()), proxy);
    EXPECT_EQ(proxy->getId()[0], String("slave_async"));
    // The proxy's id carries the core name, the same name that prefixes the private manager, so
    // proxies of different slaves stay distinct.
    EXPECT_EQ(proxy->getId()[2], slave->getCoreName());
    EXPECT_EQ(slave->getManager()->getName().getFullName(),
              slave->getCoreName() + String("/sync_exchanger_manager"));
}

// Called directly, the task list nulls the caller's pointer on failure but keeps the slave it had
// begun. Through the owner the slave is removed as well, as a later test shows.
TEST_F(SlaveTest, SeparateTaskFailuresLeaveNoExchangerButKeepTheSlave) {
    LogCapture log;
    TestTarget* target = static_cast<TestTarget*>(owner.createSyncExchanger(idOf({"TestTarget", "S"})));
    SyncExchanger* exchanger = target;
    SeparateTask synchronous(ExecutionMode::SYNCHRONOUS_WITH_MAIN_PROCESS);
    EXPECT_EQ(tasks.initializeInSeparateTask(exchanger, synchronous), STATUS_FAILURE);
    EXPECT_EQ(exchanger, nullptr);
    EXPECT_EQ(log.count("I/O Manager: Error during I/O slave creation - Aborting."), 1) << "no \"slave\" factory here";
    EXPECT_EQ(tasks.getCount(), 1);
    EXPECT_EQ(tasks.get(0)->getSimCore().getClockExchanger(), nullptr) << "a synchronous target does not pace";

    // The first failure left the target alive in the owner's registry, so the same object can
    // serve the second case.
    exchanger = target;
    target->failInit = true;
    SeparateTask fast(ExecutionMode::AS_FAST_AS_POSSIBLE);
    EXPECT_EQ(tasks.initializeInSeparateTask(exchanger, fast), STATUS_FAILURE);
    EXPECT_EQ(exchanger, nullptr);
    EXPECT_EQ(tasks.getCount(), 2);
}

TEST_F(SlaveTest, ModelPointsAreTheTargetsInTheOppositeDirection) {
    TestProxy* proxy = nullptr;
    Sim::Slave* slave = nullptr;
    TestTarget* target = makeSlave("A", &proxy, &slave);
    // Forgets requests made during setup, so the list compared below holds just the three that
    // follow.
    target->asked.clear();
    EXPECT_EQ(slave->requestDataPoint(String("x"), InOrOut::INPUT).instance.getData(), &target->x);
    EXPECT_EQ(slave->requestDataPoint(String("y"), InOrOut::OUTPUT).instance.getData(), &target->y);
    EXPECT_EQ(slave->requestDataPoint(String("none"), InOrOut::INPUT).instance.getData(), nullptr);
    // A model input is fed by what the target puts out, so INPUT reaches the target as OUTPUT and
    // the other way round. The unknown name is asked for too, hence three entries.
    EXPECT_EQ(target->asked, std::vector<InOrOut::Type>({InOrOut::OUTPUT, InOrOut::INPUT, InOrOut::OUTPUT}));
}

TEST_F(SlaveTest, TargetThatGivesNoConnectionLeavesTheModelEmpty) {
    LogCapture log;
    TestProxy* proxy = nullptr;
    Sim::Slave* slave = nullptr;
    TestTarget* target = makeSlave("A", &proxy, &slave);
    target->refuse = true;
    ConnectionPoint point = targetPoint(*target);
    Connection* offered = offerInput(*proxy, point);
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(slave->newConnectionMade(point, offered, InOrOut::INPUT), STATUS_FAILURE);
    EXPECT_EQ(slave->getModel().getMadeCount(), 0);
    delete offered;  // refused: still the caller's
}

// Runs both slaves side by side to show that they share neither values, counters nor manager
// names. Each is stopped by its own target at step 200, so the result does not depend on speed.
TEST_F(SlaveTest, TwoSlavesRunAFixedNumberOfStepsInOrder) {
    constexpr int kSteps = 200;
    TestProxy* proxies[2];
    Sim::Slave* slaves[2];
    TestTarget* targets[2];
    Journal proxyJournals[2];
    for (int s = 0; s < 2; ++s) {
        targets[s] = makeSlave(s == 0 ? "A" : "B", &proxies[s], &slaves[s]);
        proxies[s]->journal = &proxyJournals[s];
        targets[s]->stopAfter = kSteps;
        // Connected before the start, so both copies take part from the first step on.
        ASSERT_EQ(connect(*slaves[s], *proxies[s], "x", "p"), STATUS_SUCCESS);
        ASSERT_EQ(connect(*slaves[s], *proxies[s], "y", "q"), STATUS_SUCCESS);
        EXPECT_EQ(slaves[s]->getModel().getMadeCount(), 2);
    }
    EXPECT_NE(slaves[0]->getManager()->getName().getFullName(), slaves[1]->getManager()->getName().getFullName());
    tasks.startAll();
    // `received` has no lock, so it may be read only once the slave has been seen to stop running.
    for (int s = 0; s < 2; ++s) ASSERT_TRUE(eventually([&] { return !slaves[s]->isRunning(); })) << "slave " << s;
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(slaves[s]->getSimCore().stepMonitor.getStepsCount(), U64(kSteps)) << "stopped by its own last step";
        std::vector<std::pair<double, double>> expected;
        // Runs from (1, 1001) to (200, 1200); a pair mixing values of two steps would show that
        // the two copies did not happen in the same step.
        for (int k = 1; k <= kSteps; ++k) expected.push_back({double(k), 1000.0 + k});
        EXPECT_EQ(targets[s]->received, expected) << "both connections copied once per step, in order";
        // Each step: one wait on each side before the copies, one ready on each side after both.
        std::vector<std::string> t = targets[s]->journal.copy();
        std::vector<std::string> p = proxyJournals[s].copy();
        ASSERT_EQ(t.size(), 2u * kSteps);
        ASSERT_EQ(p.size(), 2u * kSteps);
        // Each step leaves two lines, the wait at 2k and the ready at 2k + 1; step 0 fills places
        // 0 and 1. A ready sent per copy instead of per step would have doubled those lines.
        for (int k = 0; k < kSteps; ++k) {
            EXPECT_EQ(t[2 * k], "target.wait");
            EXPECT_EQ(t[2 * k + 1], "target.ready");
            EXPECT_EQ(p[2 * k], "proxy.wait");
            EXPECT_EQ(p[2 * k + 1], "proxy.ready");
        }
        EXPECT_EQ(proxies[s]->group.mConnectionsCount, 2) << "each group counts the two copies once";
        EXPECT_EQ(proxies[s]->starts.load(), 1);
        EXPECT_EQ(proxies[s]->stops.load(), 1) << "the private simulation ends once";
        EXPECT_FALSE(proxies[s]->started);
        EXPECT_FALSE(slaves[s]->getManager()->isRunning()) << "the last setRunning reports not running";
    }
    tasks.endAll();
    // The slaves had already stopped by themselves; ending them again must not stop the proxies a
    // second time.
    for (int s = 0; s < 2; ++s) EXPECT_EQ(proxies[s]->stops.load(), 1);
    // The proxies point at journals local to this test, so the slaves are cleared while those
    // still exist.
    tasks.clear();
}

TEST_F(SlaveTest, SlaveWaitsForItsFirstConnectionThenSteps) {
    TestProxy* proxy = nullptr;
    Sim::Slave* slave = nullptr;
    makeSlave("A", &proxy, &slave);
    tasks.startAll();
    ASSERT_TRUE(eventually([&] { return proxy->starts.load() == 1; })) << "the private simulation began";
    // Gives a slave that wrongly steps without connections time to show it; the wait count must
    // still be 0 afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(slave->isRunning());
    EXPECT_EQ(proxy->waits.load(), 0);
    // Handed over directly, as the private manager's registration does, while the slave waits.
    TestTarget* target = static_cast<TestTarget*>(slave->getTarget());
    ConnectionPoint point = targetPoint(*target);
    Connection* offered = offerInput(*proxy, point);
    ASSERT_NE(offered, nullptr);
    // On success the slave has taken the connection over, so unlike the refused one it is not
    // deleted here.
    ASSERT_EQ(slave->newConnectionMade(point, offered, InOrOut::INPUT), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return proxy->waits.load() > 0; })) << "the first connection starts the steps";
    tasks.endAll();
    ASSERT_TRUE(eventually([&] { return !slave->isRunning(); }));
    // How many steps ran depends on timing, so the test asks only for more than none.
    EXPECT_GT(slave->getSimCore().stepMonitor.getStepsCount(), 0u);
    EXPECT_EQ(slave->getModel().getRunCount(), 1);
    EXPECT_EQ(proxy->stops.load(), 1);
}

// The slave is still waiting for its first connection when it is stopped. It has to wake up and
// leave without taking a single step.
TEST_F(SlaveTest, SlaveStoppedBeforeAnyConnectionLeavesItsWait) {
    TestProxy* proxy = nullptr;
    Sim::Slave* slave = nullptr;
    makeSlave("A", &proxy, &slave);
    tasks.startAll();
    ASSERT_TRUE(eventually([&] { return proxy->starts.load() == 1; }));
    tasks.endAll();
    // Checked ahead of clear(), so that a slave stuck in its wait is reported as a failed
    // expectation before anything joins it.
    ASSERT_TRUE(eventually([&] { return !slave->isRunning(); })) << "the destructor's join would hang";
    EXPECT_EQ(slave->getSimCore().stepMonitor.getStepsCount(), 0u);
    EXPECT_FALSE(slave->getManager()->isRunning());
    tasks.clear();
}

TEST_F(SlaveTest, EventsRaisedOnTheOwnerReachEverySlaveManager) {
    // One counter per slave shows that each manager got the event exactly once; a shared counter
    // could hide one manager receiving it twice.
    struct Seen {
        void on() { ++count; }
        int count = 0;
    } seen[2];
    for (int s = 0; s < 2; ++s) {
        TestProxy* proxy = nullptr;
        Sim::Slave* slave = nullptr;
        makeSlave(s == 0 ? "A" : "B", &proxy, &slave);
        slave->getManager()->registerCallback<void>(String("Custom"), &seen[s], &Seen::on);
    }
    tasks.raiseEvent(String("Custom"), String());
    // An event without a callback must pass without effect: the counts below remain 1.
    tasks.raiseEvent(String("Unknown"), String());
    for (int s = 0; s < 2; ++s) {
        // The slaves were never started, so no step drains the raised events; the test does it by
        // hand on its own thread.
        tasks.get(s)->getManager()->processRTCommands();
        EXPECT_EQ(seen[s].count, 1);
    }
}

// A loop held in an exchanger's wait past the grace: the stop ends the private simulation, which
// stops that exchanger and so releases the wait.
TEST_F(SlaveTest, StopReleasesALoopHeldInAnExchangersWait) {
    TestProxy* proxy = nullptr;
    Sim::Slave* slave = nullptr;
    TestTarget* target = makeSlave("A", &proxy, &slave);
    // Set before the start, so the very first step is caught in the wait.
    proxy->holdWait = true;
    ConnectionPoint point = targetPoint(*target);
    Connection* offered = offerInput(*proxy, point);
    ASSERT_NE(offered, nullptr);
    ASSERT_EQ(slave->newConnectionMade(point, offered, InOrOut::INPUT), STATUS_SUCCESS);
    tasks.startAll();
    // Makes sure the loop is really held before stopping; an earlier stop could end the slave
    // without ever entering the wait.
    ASSERT_TRUE(eventually([&] { return proxy->waits.load() == 1; })) << "the first step waits";
    tasks.endAll();  // the grace passes, then the proxy is stopped, which ends its wait
    EXPECT_TRUE(eventually([&] { return !slave->isRunning(); })) << "the loop leaves after the step in progress";
    EXPECT_EQ(proxy->stops.load(), 1);
    // Still 1: after the release no second step begins.
    EXPECT_EQ(proxy->waits.load(), 1);
}

// --- through the owning manager ---

struct ManagedSlaveTest : SlaveTest {
    // A target created and initialised on the owner to run in a separate task; the proxy that
    // replaces it (null on failure) comes back in *exchanger.
    TestTarget* initializeOnOwner(char const* name, ExecutionMode::TimingMode timing, SyncExchanger** exchanger,
                                  Status* status) {
        // Goes through the owner's own initialisation, which creates and keeps the slave itself.
        TestTarget* target = static_cast<TestTarget*>(owner.createSyncExchanger(idOf({"TestTarget", name})));
        *exchanger = target;
        SeparateTask config(timing);
        *status = owner.initializeSyncExchanger(*exchanger, &config);
        // Usable only when *status reports success: on failure the owner deletes the target and
        // this pointer dangles.
        return target;
    }
    // The owner's list, not the fixture's `tasks`, which stays empty in these tests.
    Sim::SlaveTasks const& slaves() const { return owner.getSlaveTasks(); }
};

TEST_F(ManagedSlaveTest, ExchangerInASeparateTaskStepsOnItsSlaveThreadInOrderAndStopsCleanly) {
    constexpr int kSteps = 100;
    SyncExchanger* exchanger = nullptr;
    Status status = STATUS_FAILURE;
    TestTarget* target = initializeOnOwner("M", ExecutionMode::AS_FAST_AS_POSSIBLE, &exchanger, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    TestProxy* proxy = dynamic_cast<TestProxy*>(exchanger);
    ASSERT_NE(proxy, nullptr) << "the caller's pointer is the proxy";
    ASSERT_EQ(slaves().getCount(), 1);
    Sim::Slave* slave = slaves().get(0);
    EXPECT_EQ(slave->getTarget(), target);
    EXPECT_EQ(owner.getSyncExchanger(target->getId()), target) << "the target stays in the owner's registry";
    EXPECT_EQ(target->initializedOn, slave->getManager());
    // Possible only now, since the slave comes into being during initialisation; it must be set
    // before the simulation begins, because the slave thread reads it.
    target->slave = slave;
    target->stopAfter = kSteps;
    Journal proxyJournal;
    proxy->journal = &proxyJournal;
    ASSERT_EQ(connect(*slave, *proxy, "x", "p"), STATUS_SUCCESS);
    ASSERT_EQ(connect(*slave, *proxy, "y", "q"), STATUS_SUCCESS);
    // The slave took both: the private manager neither lists nor counts them a second time.
    EXPECT_EQ(slave->getManager()->getInputConnections().count, 0);
    // The count decides when a group's handshake is complete. Counting the copies a second time in
    // the manager would give 4 and upset the one ready per step checked below.
    EXPECT_EQ(proxy->group.mConnectionsCount, 2) << "one count per copy, none from the manager";
    EXPECT_EQ(target->group.mConnectionsCount, 2);

    owner.beginSimulation();
    // Not running by itself would also fit a slave that never got going, so at least one step is
    // required too.
    ASSERT_TRUE(eventually([&] { return !slave->isRunning() && slave->getSimCore().stepMonitor.getStepsCount() > 0; }));
    EXPECT_EQ(slave->getSimCore().stepMonitor.getStepsCount(), U64(kSteps));
    std::vector<std::pair<double, double>> expected;
    for (int k = 1; k <= kSteps; ++k) expected.push_back({double(k), 1000.0 + k});
    EXPECT_EQ(target->received, expected);
    ASSERT_EQ(target->steppedOn.size(), size_t(kSteps));
    EXPECT_NE(target->steppedOn[0], std::this_thread::get_id()) << "stepped on the slave thread";
    // Every step must have run on the same thread, which the check above shows is not the test's.
    for (std::thread::id id : target->steppedOn) EXPECT_EQ(id, target->steppedOn[0]);
    std::vector<std::string> p = proxyJournal.copy();
    ASSERT_EQ(p.size(), 2u * kSteps);
    for (int k = 0; k < kSteps; ++k) {
        EXPECT_EQ(p[2 * k], "proxy.wait");
        EXPECT_EQ(p[2 * k + 1], "proxy.ready") << "one ready per step: the group counts each copy once";
    }

    // The slave has already stopped itself; ending the owner must cope with that and leave the
    // proxy's stop count at 1.
    owner.endSimulation();
    EXPECT_EQ(proxy->stops.load(), 1) << "the private simulation ends once";
    EXPECT_FALSE(slave->getManager()->isRunning());
    EXPECT_FALSE(target->started) << "the owner stopped its exchangers too";
}

TEST_F(ManagedSlaveTest, EndSimulationStopsASlaveThatIsStillStepping) {
    SyncExchanger* exchanger = nullptr;
    Status status = STATUS_FAILURE;
    initializeOnOwner("M", ExecutionMode::AS_FAST_AS_POSSIBLE, &exchanger, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    TestProxy* proxy = dynamic_cast<TestProxy*>(exchanger);
    Sim::Slave* slave = slaves().get(0);
    ASSERT_EQ(connect(*slave, *proxy, "x", "p"), STATUS_SUCCESS);
    owner.beginSimulation();
    // Waits until the slave is well into its steps, so the end meets a moving loop. No `stopAfter`
    // is set, so nothing but the owner stops it.
    ASSERT_TRUE(eventually([&] { return proxy->waits.load() > 10; }));
    owner.endSimulation();
    EXPECT_TRUE(eventually([&] { return !slave->isRunning(); }));
    EXPECT_EQ(proxy->stops.load(), 1);
    // Read after the slave has left its loop, then compared 50 ms later; a thread still stepping
    // would have moved the count.
    U64 steps = slave->getSimCore().stepMonitor.getStepsCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slave->getSimCore().stepMonitor.getStepsCount(), steps) << "no step after the end";
}

TEST_F(ManagedSlaveTest, EventsRaisedOnTheOwnerReachARunningSlaveEvenUnknownToTheOwner) {
    struct Seen {
        void on() {
            // The plain thread id is written before the atomic count is raised. A reader that has
            // seen the count at 1 may therefore read the id without a lock; the other order would
            // be a data race.
            thread = std::this_thread::get_id();
            count.fetch_add(1);
        }
        std::atomic<int> count{0};
        std::thread::id thread;
    } seen;
    SyncExchanger* exchanger = nullptr;
    Status status = STATUS_FAILURE;
    initializeOnOwner("M", ExecutionMode::AS_FAST_AS_POSSIBLE, &exchanger, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    TestProxy* proxy = dynamic_cast<TestProxy*>(exchanger);
    Sim::Slave* slave = slaves().get(0);
    // Registered on the slave's manager only; the owner has no callback of that name.
    ASSERT_EQ(slave->getManager()->registerCallback<void>(String("Custom"), &seen, &Seen::on), STATUS_SUCCESS);
    ASSERT_EQ(connect(*slave, *proxy, "x", "p"), STATUS_SUCCESS);
    owner.beginSimulation();
    // The owner's run state passes on while the slave sets up its loop.
    owner.setRunning(true, 1000000);
    ASSERT_TRUE(eventually([&] { return proxy->waits.load() > 0; }));
    // Must succeed although the owner itself does not know the event, because the call also passes
    // it on to its slaves.
    EXPECT_EQ(owner.raiseEventLocal(String("Custom"), String()), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return seen.count.load() == 1; })) << "drained by the slave's own steps";
    owner.endSimulation();
    ASSERT_TRUE(eventually([&] { return !slave->isRunning(); }));
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    // Looked at again after the end, in case the event was delivered twice.
    EXPECT_EQ(seen.count.load(), 1);
}

// Covers a failure on either side, the proxy that cannot be made and the target that will not
// initialise. In both the owner must drop target and slave together, since a remaining slave would
// hold a deleted target.
TEST_F(ManagedSlaveTest, FailedSeparateTaskDisablesTheTargetAndItsSlave) {
    LogCapture log;
    struct Case {
        char const* what;
        ExecutionMode::TimingMode timing;
        bool failInit;
    } const cases[] = {
        {"no \"slave\" proxy factory yet", ExecutionMode::SYNCHRONOUS_WITH_MAIN_PROCESS, false},
        {"the target's initialisation fails", ExecutionMode::AS_FAST_AS_POSSIBLE, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> deleted{false};
        // The case text doubles as the second item of the id, which gives each case an exchanger
        // of its own.
        ExchangerId id = idOf({"TestTarget", c.what});
        TestTarget* target = static_cast<TestTarget*>(owner.createSyncExchanger(id));
        ASSERT_NE(target, nullptr);
        target->failInit = c.failInit;
        // `target` must not be touched after the failed call below, so the deletion is read from
        // this local flag.
        target->witness = &deleted;
        SyncExchanger* exchanger = target;
        SeparateTask config(c.timing);
        EXPECT_EQ(owner.initializeSyncExchanger(exchanger, &config), STATUS_FAILURE);
        EXPECT_EQ(exchanger, nullptr);
        EXPECT_EQ(owner.getSyncExchanger(id), nullptr) << "an exchanger that cannot run leaves the registry";
        EXPECT_TRUE(deleted.load());
        EXPECT_EQ(slaves().getCount(), 0) << "no slave is left driving a deleted target";
    }
    // Only the missing proxy logs this message; the target's own failure does not add a second
    // one.
    EXPECT_EQ(log.count("I/O Manager: Error during I/O slave creation - Aborting."), 1);
    // With both cases removed, beginning and ending must also work on an owner that has no slaves.
    owner.beginSimulation();
    owner.endSimulation();
}

TEST_F(ManagedSlaveTest, DestroyingATargetDeletesItsSlaveFirst) {
    SyncExchanger* exchanger = nullptr;
    Status status = STATUS_FAILURE;
    TestTarget* target = initializeOnOwner("M", ExecutionMode::AS_FAST_AS_POSSIBLE, &exchanger, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    // Overwrites `exchanger`, as the first proxy is not needed again; `target` still refers to
    // "M".
    initializeOnOwner("N", ExecutionMode::AS_FAST_AS_POSSIBLE, &exchanger, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(slaves().getCount(), 2);
    // "N" was added second and so sits at index 1. Once the slave of "M" is gone it moves down to
    // 0, which proves that the right one was removed.
    Sim::Slave* other = slaves().get(1);
    EXPECT_EQ(owner.destroySyncExchanger(target->getId()), STATUS_SUCCESS);
    ASSERT_EQ(slaves().getCount(), 1);
    EXPECT_EQ(slaves().get(0), other);
}

TEST_F(ManagedSlaveTest, ClearingTheOwnerJoinsRunningSlavesBeforeDeletingTheirTargets) {
    std::atomic<bool> deleted{false};
    std::atomic<int> stepsAfterDeletion{0};
    SyncExchanger* exchanger = nullptr;
    Status status = STATUS_FAILURE;
    TestTarget* target = initializeOnOwner("M", ExecutionMode::AS_FAST_AS_POSSIBLE, &exchanger, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    target->witness = &deleted;
    TestProxy* proxy = dynamic_cast<TestProxy*>(exchanger);
    // Ties the proxy to the target's deletion flag. A step that begins after the deletion is then
    // counted, with no need to touch freed memory.
    proxy->targetGone = &deleted;
    proxy->stepsAfterTargetGone = &stepsAfterDeletion;
    Sim::Slave* slave = slaves().get(0);
    ASSERT_EQ(connect(*slave, *proxy, "x", "p"), STATUS_SUCCESS);
    owner.beginSimulation();
    ASSERT_TRUE(eventually([&] { return proxy->waits.load() > 10; }));
    // Called with no endSimulation before it, so the slave is still stepping. The owner has to
    // stop and join it before deleting the target it drives.
    owner.clearAllConnections();
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(slaves().getCount(), 0);
    // Zero means that no step began between the target's deletion and the end of the slave.
    EXPECT_EQ(stepsAfterDeletion.load(), 0) << "the slave stepped a deleted target";
}

TEST_F(ManagedSlaveTest, ASynchronousSlaveMakesItsClockWhileTheOwnerPassesEventsOn) {
    // Allowed only around the creation below; the factory consults the switch at no other time.
    synchronousProxies() = true;
    SyncExchanger* exchanger = nullptr;
    Status status = STATUS_FAILURE;
    initializeOnOwner("S", ExecutionMode::SYNCHRONOUS_WITH_MAIN_PROCESS, &exchanger, &status);
    synchronousProxies() = false;
    ASSERT_EQ(status, STATUS_SUCCESS);
    TestProxy* proxy = dynamic_cast<TestProxy*>(exchanger);
    ASSERT_NE(proxy, nullptr);
    Sim::Slave* slave = slaves().get(0);
    ASSERT_EQ(connect(*slave, *proxy, "x", "p"), STATUS_SUCCESS);
    owner.beginSimulation();
    // The slave registers its clock's events on its own thread meanwhile.
    for (int i = 0; i < 200 && proxy->waits.load() < 10; ++i) {
        // Raises events from the test thread while the slave may still be registering its own, so
        // both sides use the slave manager's events at once. The loop ends after ten receive waits
        // or 200 rounds, whichever comes first.
        owner.raiseEventLocal(String(SimEvents::ModelResumed), String("1000000"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The rounds above may run out on a slow machine, so the same condition gets the longer
    // bounded wait.
    ASSERT_TRUE(eventually([&] { return proxy->waits.load() >= 10; }));
    // A synchronous target does not pace its slave, so the master found here has to be a clock
    // that the slave supplied itself.
    EXPECT_NE(slave->getManager()->getSyncExchangerMaster(), nullptr) << "the slave made its own clock";
    owner.endSimulation();
    EXPECT_TRUE(eventually([&] { return !slave->isRunning(); }));
}
