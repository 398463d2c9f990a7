// The manager's step, its connection lists and its commands, on connections that record what they
// are made to do.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "dil/manager/ManagerCommands.h"
#include "framework/formats/InstanceText.h"
#include "dil/manager/SyncExchangerManager.h"
#include "framework/reflection/tests/log_capture.h"
#include "manager_model_fixture.h"

using namespace Tavo;

namespace {

// Exchangers and connections here append each call to one shared journal, so a pass can be checked
// as a list of strings such as "wait A-", "A1", "ready A-". List changes, events and commands go
// through the manager, and waitForNextStep serves as the drain: tests look at the state before it
// and again after it. The journal has no lock, so one thread at a time may run passes, and others
// read it after joining that thread. SetUp empties it between the StepsTest cases, while the
// command and event tests build their own manager and collect results in local vectors or an
// EventSink.
std::vector<std::string>& journal() {
    static std::vector<std::string> j;
    return j;
}

// An exchanger that writes its handshake calls, with its groups' flags, into the journal.
class JournalExchanger : public SyncExchanger {
public:
    explicit JournalExchanger(char const* name) : SyncExchanger(ExchangerId()), mName(name) {}
    // The pull and push variants write the same words, so one expected list format serves input
    // and output passes alike.
    void waitUntilReceiveDone(ConnectionGroup* g) override { note("wait", g); }
    void readyToReceive(ConnectionGroup* g) override { note("ready", g); }
    void waitUntilSendDone(ConnectionGroup* g) override { note("wait", g); }
    void readyToSend(ConnectionGroup* g) override { note("ready", g); }
    void note(char const* what, ConnectionGroup* g) {
        // Both flags must be set to give "+", so a single false flag gives "-". Exchanger A with
        // mPullsDone false is written as "wait A-" or "ready A-".
        journal().push_back(std::string(what) + " " + mName + (g->mPullsDone && g->mPushesDone ? "+" : "-"));
    }
    std::string mName;
};

// A connection without data points or a modifier: its transfer writes its bare name, which places
// it between the "wait" and "ready" entries of its group's exchanger.
class JournalConnection : public Connection {
public:
    // Counts destructor runs over all instances. It is static and outlives a test, so a test that
    // checks it depends on SetUp setting it back to 0.
    static int& destroyed() {
        static int n = 0;
        return n;
    }
    JournalConnection(ConnectionGroup& g, char const* name) : Connection(g), mName(name) {}
    ~JournalConnection() override { ++destroyed(); }
    ConnectionPoint rebuildDataPointFrom() override { return ConnectionPoint(); }
    ConnectionPoint rebuildDataPointTo() override { return ConnectionPoint(); }
    SharedPtr<Modifiers::Modifier> rebuildModifier() override { return SharedPtr<Modifiers::Modifier>(); }
    void doTransfer() override { journal().push_back(mName); }
    std::string mName;
};

// Returns a raw pointer. Once addConnection accepts it the manager destroys it; a connection that
// was never listed stays with the test, which has to delete it.
JournalConnection* make(ConnectionGroup& g, char const* name) { return makeConnection<JournalConnection>(g, name); }

// Fixture with one manager and three groups, each tied to its own exchanger. The exchangers are
// declared before the groups because the groups take their addresses.
struct StepsTest : ::testing::Test {
    void SetUp() override {
        journal().clear();
        JournalConnection::destroyed() = 0;
    }
    SyncExchangerManager manager;
    JournalExchanger a{"A"}, b{"B"}, c{"C"};
    ConnectionGroup ga{&a, -1}, gb{&b, -1}, gc{&c, -1};
};

// Connections of one group listed next to each other share one handshake: wait before the first
// transfer, ready after the last. Three connections in two groups therefore give two waits and two
// readies, seven entries in all.
TEST_F(StepsTest, InputPassRunsOneHandshakePerGroupAndFlagsTheLastGroup) {
    manager.addConnection(make(ga, "A1"), InOrOut::INPUT);
    manager.addConnection(make(ga, "A2"), InOrOut::INPUT);
    manager.addConnection(make(gb, "B1"), InOrOut::INPUT);
    EXPECT_EQ(ga.mConnectionsCount, 2) << "the list command counts";
    EXPECT_EQ(gb.mConnectionsCount, 1);
    // Forces "-" for group A whatever value the flag started with, so that a "+" in the journal
    // can belong only to the last group, B.
    ga.mPullsDone = false;
    manager.executeInputs();
    // B has a single connection, which is both the first of its group and the last of the pass, so
    // its wait already carries "+".
    std::vector<std::string> expected = {"wait A-", "A1", "A2", "ready A-", "wait B+", "B1", "ready B+"};
    EXPECT_EQ(journal(), expected);
    EXPECT_FALSE(gb.mPullsDone) << "cleared after the last connection";
    EXPECT_EQ(ga.mProcessedCount, 0);
    EXPECT_EQ(gb.mProcessedCount, 0);
}

TEST_F(StepsTest, LastGroupOfTwoSeesItsFlagOnlyAtItsReadyFromTheSecondStep) {
    manager.addConnection(make(gc, "C1"), InOrOut::OUTPUT);
    manager.addConnection(make(gc, "C2"), InOrOut::OUTPUT);
    // This pass is run for its effect on the flags and its journal is thrown away. The next pass
    // then starts from the state that a finished pass leaves behind, not from the constructor's
    // values.
    manager.executeOutputs();
    journal().clear();
    manager.executeOutputs();
    // The flag goes up when the last connection of the list is reached. C1 is not the last, so the
    // wait before it shows "-"; after C2 the ready shows "+".
    std::vector<std::string> expected = {"wait C-", "C1", "C2", "ready C+"};
    EXPECT_EQ(journal(), expected);
    journal().clear();
    manager.executeInputs();
    EXPECT_TRUE(journal().empty()) << "an empty list calls no exchanger";
}

// Removal looks in the list of the given direction. A miss returns STATUS_FAILURE and must leave
// the group's count and the connection untouched, since the connection may still be in use in the
// other list.
TEST_F(StepsTest, RemovingAConnectionAbsentFromTheListNeitherUncountsNorDestroysIt) {
    JournalConnection* in = make(ga, "A1");
    manager.addConnection(in, InOrOut::INPUT);
    EXPECT_EQ(manager.removeConnection(in, InOrOut::OUTPUT), STATUS_FAILURE) << "wrong direction";
    EXPECT_EQ(ga.mConnectionsCount, 1);
    EXPECT_EQ(JournalConnection::destroyed(), 0);
    manager.executeInputs();
    // Three entries are the wait, the transfer of A1 and the ready.
    EXPECT_EQ(journal().size(), 3u) << "still runs in its own list";
    EXPECT_EQ(manager.removeConnection(in, InOrOut::INPUT), STATUS_SUCCESS);
    EXPECT_EQ(ga.mConnectionsCount, 0);
    EXPECT_EQ(manager.getInputConnections().count, 0);
    // Removal takes the connection off the list, and its destruction is checked after the executed
    // commands are cleaned up. A caller must not use the pointer once a removal has succeeded.
    manager.cleanupRTCommands();
    EXPECT_EQ(JournalConnection::destroyed(), 1);
    JournalConnection* stranger = make(ga, "never listed");
    EXPECT_EQ(manager.removeConnection(stranger, InOrOut::INPUT), STATUS_FAILURE);
    EXPECT_EQ(ga.mConnectionsCount, 0);
    EXPECT_EQ(JournalConnection::destroyed(), 1) << "not destroyed: it was never the manager's";
    // A failed removal leaves ownership where it was, so the test frees the connection itself.
    delete stranger;
}

TEST_F(StepsTest, AConnectionIsListedOnce) {
    JournalConnection* in = make(ga, "A1");
    EXPECT_EQ(manager.addConnection(in, InOrOut::INPUT), STATUS_SUCCESS);
    // A second entry would transfer twice per pass, and the group's count would no longer match a
    // single removal.
    EXPECT_EQ(manager.addConnection(in, InOrOut::INPUT), STATUS_FAILURE);
    EXPECT_EQ(ga.mConnectionsCount, 1) << "no double count";
}

TEST_F(StepsTest, WhileRunningListChangesWaitForTheSteppingThreadsDrain) {
    manager.setRunning(true, 50000);
    manager.addConnection(make(ga, "A1"), InOrOut::INPUT);
    manager.addConnection(make(ga, "A2"), InOrOut::INPUT);
    EXPECT_EQ(manager.getInputConnections().count, 0) << "not before the step";
    EXPECT_EQ(ga.mConnectionsCount, 0) << "counts change with the swap";
    // The failure reports that there is no clock to wait for, but the queued changes have been
    // drained all the same. Other tests rely on this and call waitForNextStep as a plain drain,
    // ignoring its result.
    EXPECT_EQ(manager.waitForNextStep(), STATUS_FAILURE) << "no clock exchanger";
    // The second addition has to start from the list that the first one produced. If both had
    // copied the empty list when they were queued, the count here would be 1.
    EXPECT_EQ(manager.getInputConnections().count, 2) << "both changes took effect, built on each other";
    EXPECT_EQ(ga.mConnectionsCount, 2);
    manager.setRunning(false, 50000);
}

TEST_F(StepsTest, ProducersAndTheSteppingThreadNeverShareAList) {
    // Two producers add and remove connections while the stepping thread drains and runs passes;
    // the thread sanitizer build checks that no list is read while it is swapped or freed.
    manager.setRunning(true, 50000);
    std::atomic<bool> stop{false};
    // The only thread that runs passes, and so the only one that writes the journal while the
    // others work. It drains first in each round, so list swaps fall between passes.
    std::thread stepper([&] {
        while (!stop.load()) {
            manager.waitForNextStep();
            manager.beginNextStep();
            manager.executeInputs();
            manager.executeOutputs();
            std::this_thread::yield();
        }
    });
    // Each round adds a fresh connection and removes it at once, in 200 rounds. An ASSERT inside
    // the lambda leaves only the lambda, so the main thread still reaches its joins.
    auto producer = [&](ConnectionGroup& g, InOrOut::Type d) {
        for (int i = 0; i < 200; ++i) {
            JournalConnection* c = make(g, "x");
            ASSERT_EQ(manager.addConnection(c, d), STATUS_SUCCESS);
            ASSERT_EQ(manager.removeConnection(c, d), STATUS_SUCCESS);
        }
    };
    std::thread p1(producer, std::ref(ga), InOrOut::INPUT);
    std::thread p2(producer, std::ref(gb), InOrOut::OUTPUT);
    p1.join();
    p2.join();
    // Paused: producers drain themselves, still never during a pass.
    manager.setRunning(false, 50000);
    std::thread p3(producer, std::ref(gc), InOrOut::INPUT);
    // A peer asks for exchangers meanwhile; the stepping thread walks the registry each step.
    ManagerTest::registerTestFactory();
    // Every name from "0" to "49" is used once, so 50 exchangers must exist after the join, even
    // though they were requested while the stepping thread was at work.
    std::thread peer([&] {
        for (int i = 0; i < 50; ++i) {
            std::string n = std::to_string(i);
            ASSERT_EQ(manager.requestSyncExchanger(ManagerTest::items({"TestIO", "peer", n.c_str()})), STATUS_SUCCESS);
        }
    });
    p3.join();
    peer.join();
    EXPECT_EQ(manager.getSyncExchangers().getCount(), 50);
    stop.store(true);
    stepper.join();
    // The stepper has been joined, so this thread may take its place. It drains what is still
    // queued, and the cleanup then frees the executed commands before lists and counts are
    // checked.
    manager.waitForNextStep();
    manager.cleanupRTCommands();
    EXPECT_EQ(manager.getInputConnections().count, 0);
    EXPECT_EQ(manager.getOutputConnections().count, 0);
    EXPECT_EQ(ga.mConnectionsCount + gb.mConnectionsCount + gc.mConnectionsCount, 0);
    // Three producers with 200 connections each make 600. A lower number would mean a leak, a
    // higher one a double delete.
    EXPECT_EQ(JournalConnection::destroyed(), 600);
    journal().clear();
}

// Appends its id when it runs, so the vector shows the order of execution. It keeps a reference,
// so the vector must outlive the command and must not be read while another thread may still
// drain.
class OrderCommand : public SyncExchangerCommand {
public:
    OrderCommand(std::vector<int>& out, int id) : mOut(out), mId(id) {}
    void execute() override { mOut.push_back(mId); }
    std::vector<int>& mOut;
    int mId;
};

TEST(CommandQueue, CommandsOfSeveralProducersRunOnceInQueueOrder) {
    SyncExchangerManager manager;
    manager.setRunning(true, 1000);
    std::vector<int> executed;
    std::atomic<bool> stop{false};
    std::thread drainer([&] {
        while (!stop.load()) {
            manager.waitForNextStep();
            std::this_thread::yield();
        }
    });
    std::vector<int> queued;
    std::mutex queuedMutex;
    // The bases 0 and 1000 give ids 0 to 299 and 1000 to 1299. They never overlap, so a lost,
    // repeated or swapped command shows up in the comparison.
    auto producer = [&](int base) {
        for (int i = 0; i < 300; ++i) {
            // The lock is held over both the queueing and the note of the id. If it were released
            // in between, the other producer could slip in and the two orders would differ
            // although the queue was right.
            manager.getCommandsLock().acquire();
            manager.queueRTCommandAsync(new OrderCommand(executed, base + i));
            {
                std::lock_guard<std::mutex> g(queuedMutex);
                queued.push_back(base + i);
            }
            manager.getCommandsLock().release();
        }
    };
    std::thread p1(producer, 0), p2(producer, 1000);
    p1.join();
    p2.join();
    stop.store(true);
    drainer.join();
    // Runs the commands queued after the drainer's last round; without it the tail of the list
    // could be missing from executed.
    manager.waitForNextStep();
    EXPECT_EQ(executed, queued);
    manager.getCommandsLock().acquire();
    manager.cleanupRTCommands();
    EXPECT_EQ(manager.getOutstandingCommands(), 0);
    manager.getCommandsLock().release();
}

TEST(CommandQueue, TheThirtyFourthProducerWaitsForADrainAndFailsWithoutOne) {
    SyncExchangerManager manager;
    manager.setRunning(true, 1000);
    std::vector<int> executed;
    manager.getCommandsLock().acquire();
    for (int i = 0; i < 33; ++i) ASSERT_EQ(manager.queueRTCommandAsync(new OrderCommand(executed, i)), STATUS_SUCCESS);
    EXPECT_EQ(manager.getOutstandingCommands(), 33);
    // The main thread holds the commands lock while it waits for room, so this drain has to get by
    // without that lock. The wait for room must also outlast the 30 ms pause.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        manager.waitForNextStep();
    });
    EXPECT_EQ(manager.queueRTCommandAsync(new OrderCommand(executed, 33)), STATUS_SUCCESS) << "a drain frees the way";
    late.join();
    // The late drain may have finished before command 33 was queued, so a second one makes sure
    // that all 34 have run.
    manager.waitForNextStep();
    EXPECT_EQ(executed.size(), 34u);
    for (int i = 0; i < 33; ++i) manager.queueRTCommandAsync(new OrderCommand(executed, 100 + i));
    EXPECT_EQ(manager.getOutstandingCommands(), 33) << "the executed ones were deleted first";
    LogCapture log;
    EXPECT_EQ(manager.queueRTCommandAsync(new OrderCommand(executed, 999)), STATUS_FAILURE)
        << "nobody drains: the producer gives up instead of waiting for ever";
    EXPECT_EQ(log.count("took no command"), 1);
    manager.getCommandsLock().release();
    manager.waitForNextStep();
    // The 34 from the first round and the 33 from the second make 67; the refused command 999
    // never runs.
    EXPECT_EQ(executed.size(), 67u);
}

TEST(CommandQueue, BeginSimulationDrainsBeforeStartingExchangers) {
    // Static because a local struct cannot use the automatic variables of its function. The value
    // -1 means not run, 0 means run before the exchanger started, and 1 would mean run after it.
    static int startsSeen = -1;
    struct Note : SyncExchangerCommand {
        explicit Note(ManagerTest::TestExchanger* e) : io(e) {}
        void execute() override { startsSeen = io->starts; }
        ManagerTest::TestExchanger* io;
    };
    ManagerTest::registerTestFactory();
    SyncExchangerManager manager;
    auto* io = static_cast<ManagerTest::TestExchanger*>(manager.createSyncExchanger(ManagerTest::items({"TestIO", "b"})));
    manager.getCommandsLock().acquire();
    manager.queueRTCommandAsync(new Note(io));
    manager.getCommandsLock().release();
    EXPECT_EQ(startsSeen, -1) << "queued, not yet run";
    manager.beginSimulation();
    EXPECT_EQ(io->starts, 1);
    EXPECT_EQ(startsSeen, 0) << "the command ran before the exchanger started";
}

// Handlers that write what they received. The step handlers turn a null payload into 0, while
// onTimings needs a real record. onStep and onSecond differ in their prefix so that their order
// can be told apart.
struct EventSink {
    std::vector<std::string> seen;
    void onStep(unsigned long long* step) { seen.push_back("step " + std::to_string(step ? *step : 0)); }
    void onTimings(StepTimings* t) { seen.push_back("timings " + std::to_string(t->stepTime)); }
    void onNothing() { seen.push_back("nothing"); }
    void onSecond(unsigned long long* step) { seen.push_back("second " + std::to_string(step ? *step : 0)); }
};

TEST(Events, FirstRegistrationFixesThePayloadType) {
    SyncExchangerManager manager;
    EventSink sink;
    LogCapture log;
    EXPECT_EQ(manager.registerCallback<unsigned long long>(String("ModelResumed"), &sink, &EventSink::onStep), STATUS_SUCCESS);
    EXPECT_EQ(manager.registerCallback<StepTimings>(String("ModelResumed"), &sink, &EventSink::onTimings), STATUS_FAILURE);
    EXPECT_EQ(log.count("U64 is forced payload type, StepTimings is incompatible"), 1);
    EXPECT_EQ(manager.registerCallback<void>(String("ModelResumed"), &sink, &EventSink::onNothing), STATUS_FAILURE);
    EXPECT_EQ(log.count("void is incompatible"), 1);
    // The two refused registrations leave the event intact: a further handler of the first type is
    // still accepted, and the refused ones do not appear in the expected list.
    EXPECT_EQ(manager.registerCallback<unsigned long long>(String("ModelResumed"), &sink, &EventSink::onSecond), STATUS_SUCCESS);
    manager.setRunning(true, 50000);
    std::vector<std::string> expected = {"step 50000", "second 50000"};
    EXPECT_EQ(sink.seen, expected) << "in registration order, before setRunning returns";
}

// Changing the run state drains before it returns, so its handler has run at once. raiseEvent only
// queues the call, so the handler runs in the next waitForNextStep.
TEST(Events, PauseRunsAtOnceAndLocalRaisesWaitForTheDrain) {
    SyncExchangerManager manager;
    EventSink sink;
    manager.registerCallback<void>(String("ModelPaused"), &sink, &EventSink::onNothing);
    manager.setRunning(false, 50000);
    EXPECT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(manager.raiseEvent(String("ModelPaused"), String()), STATUS_SUCCESS);
    EXPECT_EQ(sink.seen.size(), 1u) << "a raise does not drain";
    manager.waitForNextStep();
    EXPECT_EQ(sink.seen.size(), 2u);
    EXPECT_EQ(manager.raiseEvent(String("Unknown"), String()), STATUS_FAILURE) << "not a remote event";
}

TEST(Events, ARaiseTheStalledQueueCannotTakeFailsAndTheTakenOnesAllRun) {
    SyncExchangerManager manager;
    EventSink sink;
    manager.registerCallback<void>(String("ModelPaused"), &sink, &EventSink::onNothing);
    // Nothing steps: the queue fills up to its bound, then a raise waits for it and is dropped.
    int taken = 0;
    Status last = STATUS_SUCCESS;
    // Makes at most kMaxOutstanding + 2 attempts, one more than the queue takes. The loop
    // therefore ends even if the bound fails to hold, and last then stays STATUS_SUCCESS and fails
    // the check.
    for (int i = 0; i <= CommandQueue::kMaxOutstanding + 1 && last == STATUS_SUCCESS; ++i) {
        last = manager.raiseEvent(String("ModelPaused"), String());
        if (last == STATUS_SUCCESS) ++taken;
    }
    EXPECT_EQ(last, STATUS_FAILURE) << "a dropped raise is not answered as raised";
    EXPECT_EQ(taken, CommandQueue::kMaxOutstanding + 1);
    EXPECT_EQ(manager.raiseEventLocal(String("ModelPaused"), String()), STATUS_FAILURE);
    manager.waitForNextStep();
    EXPECT_EQ(sink.seen.size(), static_cast<size_t>(taken)) << "every raise answered as raised ran once";
    EXPECT_EQ(manager.raiseEvent(String("ModelPaused"), String()), STATUS_SUCCESS) << "room again after the drain";
}

TEST(Events, RemoteRaisesAreLimitedAndTheirStepClamped) {
    SyncExchangerManager manager;
    EventSink sink;
    manager.registerCallback<StepTimings>(String("TimeStepChanged"), &sink, &EventSink::onTimings);
    manager.registerCallback<unsigned long long>(String("_overrun"), &sink, &EventSink::onStep);
    LogCapture log;
    // Having a registered handler does not open an event to raiseEvent: "_overrun" has one here
    // and is still refused, just like "StepOverrun", which has none.
    EXPECT_EQ(manager.raiseEvent(String("_overrun"), String("1")), STATUS_FAILURE);
    EXPECT_EQ(manager.raiseEvent(String("StepOverrun"), String("1")), STATUS_FAILURE);
    EXPECT_EQ(log.count("cannot be raised remotely"), 2);
    StepTimings zero(0, 0);
    String text;
    instanceToString(Instance(&zero, StepTimings::getClassDescriptor()), text);
    EXPECT_EQ(manager.raiseEvent(String("TimeStepChanged"), text), STATUS_SUCCESS);
    manager.waitForNextStep();
    std::vector<std::string> expected = {"timings " + std::to_string(SyncExchangerManager::kMinStepNs)};
    EXPECT_EQ(sink.seen, expected) << "a zero period never reaches a clock";
    sink.seen.clear();
    manager.setStepTime(1000000);
    expected = {"timings 1000000"};
    EXPECT_EQ(sink.seen, expected) << "the local step change ran before returning";
    EXPECT_EQ(manager.getSimulationState().simulationTime, 1000000u);
}

// The two fields are clamped separately. A step of 1 with a simulation time of 5000 becomes 1000
// and 5000, while 1001 with 1 becomes 1001 and 1000. The value 1000 itself passes unchanged.
TEST(Events, ARemoteStepBelowTheMinimumIsClampedWhateverItsValue) {
    struct Case {
        unsigned step, simulation;
        unsigned wantStep, wantSimulation;
    } cases[] = {{0, 0, 1000, 1000},          {1, 5000, 1000, 5000},      {999, 999, 1000, 1000},
                 {1000, 1000, 1000, 1000},    {1001, 1, 1001, 1000},      {50000, 100000, 50000, 100000}};
    for (auto const& c : cases) {
        SyncExchangerManager manager;
        std::vector<StepTimings> seen;
        struct Sink {
            std::vector<StepTimings>* out;
            // Copies the record during the call, so the checks do not depend on how long the
            // payload lives.
            void on(StepTimings* t) { out->push_back(*t); }
        } sink{&seen};
        manager.registerCallback<StepTimings>(String("TimeStepChanged"), &sink, &Sink::on);
        StepTimings sent(c.step, c.simulation);
        String text;
        instanceToString(Instance(&sent, StepTimings::getClassDescriptor()), text);
        EXPECT_EQ(manager.raiseEvent(String("TimeStepChanged"), text), STATUS_SUCCESS) << c.step;
        manager.waitForNextStep();
        ASSERT_EQ(seen.size(), 1u) << c.step;
        EXPECT_EQ(seen[0].stepTime, c.wantStep) << c.step;
        EXPECT_EQ(seen[0].simulationTime, c.wantSimulation) << c.simulation;
    }
}

TEST(Events, ARemoteStepWhosePayloadDoesNotDecodeIsRefusedAndNotRaised) {
    // Covers text that is no record, numbers that are malformed, negative or too large, and fields
    // that are null or absent. Both fields are required: a step of 5000 alone is refused. This
    // differs from a zero, which decodes and is then clamped.
    char const* payloads[] = {"", "garbage", "{\"stepTime\":\"12abc\"}", "{\"stepTime\":1e999}",
                              "{\"stepTime\":-5}", "{\"stepTime\":99999999999}", "{}", "{\"stepTime\":null}",
                              "{\"simulationTime\":5000}", "{\"stepTime\":5000}", "{\"stepTime\":5000,\"simulationTime\":null}"};
    for (char const* payload : payloads) {
        SyncExchangerManager manager;
        EventSink sink;
        manager.registerCallback<StepTimings>(String("TimeStepChanged"), &sink, &EventSink::onTimings);
        LogCapture log;
        EXPECT_EQ(manager.raiseEvent(String("TimeStepChanged"), String(payload)), STATUS_FAILURE) << payload;
        // Drains before looking at the sink, since an event queued by mistake would otherwise stay
        // unseen and the test would pass.
        manager.waitForNextStep();
        EXPECT_TRUE(sink.seen.empty()) << payload;
        EXPECT_EQ(log.count("is no step record"), 1) << payload;
    }
}

// Checked while compiling: changing an event's payload type breaks the build here, before a
// handler with the old type is refused at run time.
static_assert(std::is_void_v<SimEvents::ModelPaused_t::Payload>);
static_assert(std::is_same_v<SimEvents::ModelResumed_t::Payload, U64>);
static_assert(std::is_same_v<SimEvents::TimeStepChanged_t::Payload, StepTimings>);
static_assert(std::is_same_v<SimEvents::StepOverrun_t::Payload, OverrunStats>);

TEST(Events, TheEventKeysAreTheEventNames) {
    EXPECT_EQ(SimEvents::ModelPaused_t::key, String(SimEvents::ModelPaused));
    EXPECT_EQ(SimEvents::ModelResumed_t::key, String(SimEvents::ModelResumed));
    EXPECT_EQ(SimEvents::TimeStepChanged_t::key, String(SimEvents::TimeStepChanged));
    EXPECT_EQ(SimEvents::StepOverrun_t::key, String(SimEvents::StepOverrun));
}

// These two are never called; the test compares their addresses to tell the entries apart.
void rtFirst(void*) {}
void rtSecond(void*) {}

TEST(Events, RealTimeHandlersAreKeptInOrderPerEvent) {
    SyncExchangerManager manager;
    int context = 0;
    manager.registerRTHandler(SyncExchangerManager::RT_EVENT_OVERRUN, &rtFirst, &context);
    // A null callback is dropped, but a null context is allowed, as the entry for rtSecond shows.
    // RT_EVENT_MAX and -1 lie just outside the valid range at either end.
    manager.registerRTHandler(SyncExchangerManager::RT_EVENT_OVERRUN, nullptr, &context);
    manager.registerRTHandler(SyncExchangerManager::RT_EVENT_MAX, &rtFirst, nullptr);
    manager.registerRTHandler(static_cast<SyncExchangerManager::RT_EVENT>(-1), &rtFirst, nullptr);
    manager.registerRTHandler(SyncExchangerManager::RT_EVENT_OVERRUN, &rtSecond, nullptr);
    List<SyncExchangerManager::RTHandler> const& handlers =
        manager.getRTHandlers(SyncExchangerManager::RT_EVENT_OVERRUN);
    ASSERT_EQ(handlers.getCount(), 2) << "a null callback and an event outside the list are ignored";
    EXPECT_EQ(handlers[0].callback, &rtFirst);
    EXPECT_EQ(handlers[0].context, &context);
    EXPECT_EQ(handlers[1].callback, &rtSecond);
    EXPECT_EQ(manager.getRTHandlers(SyncExchangerManager::RT_EVENT_MAX).getCount(), 0);
}

TEST(Events, RealTimeRaiserCallsTheBoundList) {
    SyncExchangerManager manager;
    EventSink sink;
    SyncExchangerManager::EventRTRaiser<unsigned long long> raiser;
    raiser.raise(nullptr);  // unbound: nothing
    // Binding comes before the callback is registered, yet the raise reaches that callback. The
    // raiser must therefore follow the event's live list, not a copy taken when it was bound.
    ASSERT_EQ(manager.registerEventRTRaiser(raiser, String("StepOverrun")), STATUS_SUCCESS);
    manager.registerCallback<unsigned long long>(String("StepOverrun"), &sink, &EventSink::onStep);
    unsigned long long v = 7;
    // The handler runs inside this call, with no drain in between, so v only has to live until
    // raise returns.
    raiser.raise(&v);
    EXPECT_EQ(sink.seen, std::vector<std::string>{"step 7"});
}

}  // namespace
