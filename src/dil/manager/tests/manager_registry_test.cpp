// Exchanger creation, initialisation and start, the connections files and registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/exchangers/SyncExchangerTranslator.h"
#include "dil/datapoints/BitArray.h"
#include "dil/datapoints/VectorDescriptor.h"
#include "dil/manager/DataPointsResolver.h"
#include "framework/reflection/Descriptors.h"
#include "dil/manager/SyncExchangerManager.h"
#include "dil/manager/TavoExchangeManagerC.h"
#include "dil/manager/TavoRtModel.h"
#include "dil/manager/TavoSyncExchangerManager.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/tests/log_capture.h"
#include "manager_model_fixture.h"

using namespace Tavo;
using namespace ManagerTest;

namespace {

// The record is shared by every test in the process; LoadingTest clears it in its SetUp, so
// expected lists start from nothing.
std::vector<std::string>& createdTypes() {
    static std::vector<std::string> v;
    return v;
}

// Creates TestExchangers and records the type of each creation.
class RecordingFactory : public SyncExchangerAbstractFactory {
public:
    SyncExchanger* create(SyncExchangerManager*, List<String> const& id) override {
        // The entry comes from the id and not from the factory, so the vector gives the order in
        // which types were created. The id must have at least one item.
        createdTypes().push_back(id[0].get());
        return new TestExchanger(id);
    }
};

void registerRecordingTypes() {
    static RecordingFactory factory;
    // One factory serves all four names, which lets a test compare the creation order of different
    // types.
    for (char const* t : {"default", "TavoBoards", "NotInTheTable", "Second"})
        SyncExchangerManager::registerFactory(String(t), &factory);
}

class ClockConfig : public SyncExchangerConfig {
public:
    ExecutionMode getDesiredExecutionMode() const override {
        ExecutionMode m;
        // An exchanger initialised with this configuration asks to be the one that drives the
        // process, the clock role that getSyncExchangerMaster reports.
        m.host = ExecutionMode::DRIVE_PROCESS_THREAD;
        return m;
    }
};

TEST(Registry, ExchangerTypesThatCouldNameAPathAreRefused) {
    // Letters, digits and the underscore pass. An empty text, a dot, a slash or a space makes the
    // type invalid.
    struct Case { char const* type; bool valid; } cases[] = {
        {"TestIO", true}, {"drv_2", true}, {"", false}, {"../x", false}, {"a/b", false}, {"a.so", false}, {"a b", false}};
    for (auto const& c : cases) EXPECT_EQ(SyncExchangerManager::isValidExchangerType(String(c.type)), c.valid) << c.type;
    SyncExchangerManager manager;
    LogCapture log;
    // The same refusal is expected on both ways in, the direct creation and the request; the log
    // is counted in between so that it covers the first one only.
    EXPECT_EQ(manager.createSyncExchanger(items({"../../tmp/evil"})), nullptr);
    EXPECT_EQ(log.count("not available on this platform"), 1);
    EXPECT_EQ(manager.requestSyncExchanger(items({"../../tmp/evil"})), STATUS_FAILURE);
}

TEST(Registry, CreationFindsTheRegisteredExchangerAndNamesItemTwo) {
    registerTestFactory();
    SyncExchangerManager manager;
    LogCapture log;
    // Earlier tests may have created exchangers through the same factory, so only the difference
    // counts.
    int before = created();
    SyncExchanger* first = manager.createSyncExchanger(items({"TestIO", "node", "shown"}));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(log.count("I/O Manager: shown created"), 1);
    // The same id gives back the existing object, and the factory counter moves by one for the two
    // calls.
    EXPECT_EQ(manager.createSyncExchanger(items({"TestIO", "node", "shown"})), first);
    EXPECT_EQ(created(), before + 1);
    // This id has no third item to show, so the message falls back to the type.
    manager.createSyncExchanger(items({"TestIO", "two"}));
    EXPECT_EQ(log.count("I/O Manager: TestIO created"), 1);
    ASSERT_TRUE(first->translator);
    // The translator refers back to the exchanger it was made for, so either can be reached from
    // the other.
    EXPECT_EQ(first->translator.get()->exchanger, first);
}

TEST(Registry, RemoteCreationIsRefusedWhileTheModelRuns) {
    registerTestFactory();
    SyncExchangerManager manager;
    // Only this state refuses the request. The same id is accepted once running is false, and
    // beginSimulation alone does not bring the refusal back.
    manager.setRunning(true, 1000);
    EXPECT_EQ(manager.requestSyncExchanger(items({"TestIO", "r", "1"})), STATUS_FAILURE);
    // The refused request must not leave a half-made exchanger that could be found by its id.
    EXPECT_EQ(manager.getSyncExchanger(items({"TestIO", "r", "1"})), nullptr);
    manager.setRunning(false, 1000);
    EXPECT_EQ(manager.requestSyncExchanger(items({"TestIO", "r", "1"})), STATUS_SUCCESS);
    manager.beginSimulation();
    EXPECT_EQ(manager.requestSyncExchanger(items({"TestIO", "r", "2"})), STATUS_SUCCESS) << "paused";
}

TEST(Registry, OneClockExchangerAndStartsRunOnce) {
    registerTestFactory();
    SyncExchangerManager manager;
    ClockConfig clock;
    SyncExchanger* first = manager.createSyncExchanger(items({"TestIO", "c", "1"}));
    SyncExchanger* second = manager.createSyncExchanger(items({"TestIO", "c", "2"}));
    auto* third = static_cast<TestExchanger*>(manager.createSyncExchanger(items({"TestIO", "c", "3"})));
    // The call takes the pointer by reference and sets it to null on failure, so a copy is passed
    // and the original stays usable for comparison.
    SyncExchanger* p = first;
    EXPECT_EQ(manager.initializeSyncExchanger(p, &clock), STATUS_SUCCESS);
    EXPECT_EQ(manager.getSyncExchangerMaster(), first);
    LogCapture log;
    p = second;
    // The clock role goes to the first exchanger that asks. The second fails, is no longer found
    // by its id, and the master stays as it was.
    EXPECT_EQ(manager.initializeSyncExchanger(p, &clock), STATUS_FAILURE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(log.count("DRIVE_PROCESS_THREAD has been already registered"), 1);
    EXPECT_EQ(manager.getSyncExchangerMaster(), first);
    EXPECT_EQ(manager.getSyncExchanger(items({"TestIO", "c", "2"})), nullptr) << "disabled: never started nor stepped";
    // The manager is not running yet, so the start takes effect at once; the second call finds the
    // exchanger started and must not start it again.
    manager.startSyncExchanger(*first);
    manager.startSyncExchanger(*first);
    EXPECT_EQ(static_cast<TestExchanger*>(first)->starts, 1) << "started before returning, once";
    manager.beginSimulation();
    // The third exchanger was never initialised with a configuration nor started by hand, so this
    // start comes from beginSimulation alone.
    EXPECT_EQ(third->starts, 1) << "begin starts the rest";
    EXPECT_EQ(static_cast<TestExchanger*>(first)->starts, 1);
    manager.endSimulation();
    // Ending clears the mark that made the repeated starts above do nothing.
    EXPECT_FALSE(first->started);
    EXPECT_EQ(manager.waitForNextStep(), STATUS_SUCCESS) << "with a clock exchanger";
}

TEST(Registry, AStartTheStalledQueueDropsLeavesTheExchangerToBeStartedAgain) {
    registerTestFactory();
    SyncExchangerManager manager;
    auto* io = static_cast<TestExchanger*>(manager.createSyncExchanger(items({"TestIO", "q", "1"})));
    ASSERT_NE(io, nullptr);
    // Gives the raised events a receiver, so that each successful raise leaves a command waiting
    // in the queue.
    struct Sink {
        void on() {}
    } sink;
    manager.registerCallback<void>(String("ModelPaused"), &sink, &Sink::on);
    // Running and not stepping: the commands wait for a step that does not come.
    manager.setRunning(true, 1000);
    int raised = 0;
    // The loop normally ends with the first raise that fails, when the queue is full. The bound of
    // twice the queue's limit stops the test from looping for ever if no raise is refused.
    while (raised < 2 * CommandQueue::kMaxOutstanding &&
           manager.raiseEventLocal(String("ModelPaused"), String()) == STATUS_SUCCESS)
        ++raised;
    // The queue has no room for the start. If the exchanger were marked as started all the same,
    // every later start would be taken for a repeat and it would never run.
    EXPECT_EQ(manager.startSyncExchanger(*io), STATUS_FAILURE);
    EXPECT_FALSE(io->started) << "a start that was dropped is no start";
    // This step works off the waiting events and makes room. The start counter staying at 0 shows
    // that the refused command was not kept for later.
    manager.waitForNextStep();
    EXPECT_EQ(io->starts, 0);
    // Success only means that the command is queued; the start itself happens in the step that
    // follows.
    EXPECT_EQ(manager.startSyncExchanger(*io), STATUS_SUCCESS) << "the next start is not taken for a repeat";
    manager.waitForNextStep();
    EXPECT_EQ(io->starts, 1);
}

// This executable names nothing of the simulation core: the manager alone must bring the clocks'
// factory along from the static library.
TEST(Registry, AManagerCanAlwaysMakeASoftwareClock) {
    SyncExchangerManager manager;
    SyncExchanger* clock = manager.createSyncExchanger(items({"softwareclock", "non-bolt", "hardsync"}));
    // No factory is registered by this test, so a null here means that the clock's type was not
    // available to the manager.
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(manager.getSyncExchanger(items({"softwareclock", "non-bolt", "hardsync"})), clock);
}

TEST(Registry, AnUndecodableConfigurationFileIsAFailure) {
    enterFreshFolder("config");
    registerTestFactory();
    // The name is relative and lands in the fresh folder, where the configuration path below is
    // looked up as well.
    writeFile("broken.cfg", "not an object file");
    SyncExchangerManager manager;
    SyncExchanger* p = manager.createSyncExchanger(items({"TestIO", "cfg", "x"}));
    LogCapture log;
    EXPECT_EQ(manager.initializeSyncExchanger(p, Path("broken.cfg")), STATUS_FAILURE);
    // A file that cannot be decoded ends like a failed initialisation: the caller's pointer
    // becomes null and the exchanger is not found any more.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(log.count("Configuration file (broken.cfg) invalid for exchanger of type TestIO"), 1);
    EXPECT_EQ(manager.getSyncExchanger(items({"TestIO", "cfg", "x"})), nullptr) << "an uninitialised exchanger never starts";
    leaveFolder();
}

TEST(Registry, DestroyingAnExchangerTakesItsConnectionsAndClockRoleWithIt) {
    enterFreshFolder("destroy");
    buildTables();
    registerTestFactory();
    // A record has four lines: name, table entry, type and number of elements. Here speed is
    // signal entry 0, one F64, which agrees with the tables built above.
    writeFile("TavoAcquisitionSourcesCreator.data", "speed\n0\nF64\n1\n");
    TavoRtModel* model = TavoRtModel::getRtModelInstance();
    // The sources must be read before the manager resolves "speed", and the tables and the file
    // must be there before that.
    ASSERT_EQ(model->initializeAcquisitionSources(), STATUS_SUCCESS);
    SyncExchangerManager manager;
    // An empty registration delegate leaves new connections with the manager, so its output count
    // can be checked below.
    manager.initialize(SyncExchangerManager::GetDataPointFcn(&TavoRtModel_GetDataPoint),
                       SyncExchangerManager::ConnectionRegistrationFcn(), ThreadMode(), String());
    List<String> id = items({"TestIO", "d", "1"});
    manager.createSyncExchanger(id);
    Modifiers::None none;
    ASSERT_EQ(manager.registerConnection(String("speed"), id, String("in"), InOrOut::OUTPUT, none), STATUS_SUCCESS);
    EXPECT_EQ(manager.getOutputConnections().count, 1);
    EXPECT_EQ(manager.destroySyncExchanger(id), STATUS_SUCCESS);
    EXPECT_EQ(manager.getOutputConnections().count, 0);
    // The key has to go together with the connection. A key left behind would make a later
    // registration look like a repeat and create nothing.
    EXPECT_FALSE(manager.isConnectionRegistered(SyncExchangerManager::registrationKey(String("speed"), id, String("in"))));
    EXPECT_EQ(manager.getSyncExchanger(id), nullptr);
    LogCapture log;
    // The first call removed the exchanger, so the same id is now unknown and the second call must
    // say so.
    EXPECT_EQ(manager.destroySyncExchanger(id), STATUS_FAILURE);
    EXPECT_EQ(log.count("destroySyncExchanger not found"), 1);
    // The model is one instance for the process, so its sources are cleared here, before the
    // tables they were built from are detached.
    model->getAcquisitionSources().clear();
    clearTables();
    leaveFolder();
}

// Each test gets a model with the parameter gain, entry 1 with 4 doubles, the signal speed, entry
// 0 with 1 double, and one exchanger that the manager owns.
struct RegistrationTest : ::testing::Test {
    void SetUp() override {
        // The order matters: the files are written by relative name into the new folder, and the
        // model reads both files and tables when it is initialised.
        enterFreshFolder("registration");
        buildTables();
        registerTestFactory();
        writeFile("TavoRealTimeParametersCreator.data", "gain\n1\nF64\n4\n");
        writeFile("TavoAcquisitionSourcesCreator.data", "speed\n0\nF64\n1\n");
        model = TavoRtModel::getRtModelInstance();
        ASSERT_EQ(model->initializeParameters(), STATUS_SUCCESS);
        ASSERT_EQ(model->initializeAcquisitionSources(), STATUS_SUCCESS);
        manager.initialize(SyncExchangerManager::GetDataPointFcn(&TavoRtModel_GetDataPoint),
                           SyncExchangerManager::ConnectionRegistrationFcn(), ThreadMode(), String());
        // The cast holds because the factory registered for "TestIO" creates TestExchanger objects
        // only.
        io = static_cast<TestExchanger*>(manager.createSyncExchanger(id));
    }
    void TearDown() override {
        // The manager is a member and is destroyed after this function. Connections it still holds
        // point into the static model data, which stays in place when the tables are detached.
        model->getParameters().clear();
        model->getAcquisitionSources().clear();
        clearTables();
        leaveFolder();
    }
    TavoRtModel* model = nullptr;
    SyncExchangerManager manager;
    List<String> id = items({"TestIO", "reg", "1"});
    TestExchanger* io = nullptr;
    Modifiers::None none;
};

// The model's connection point applies the identifier's index range; a missing point has no address.
TEST_F(RegistrationTest, ModelConnectionPointsApplyTheIndexRange) {
    ConnectionPoint whole = manager.getConnectionPointInProcess(DataPointInfo(String("gain"), String()), InOrOut::INPUT);
    ConnectionPoint second = manager.getConnectionPointInProcess(DataPointInfo(String("gain[1]"), String()), InOrOut::INPUT);
    ASSERT_NE(whole.instance.getData(), nullptr);
    ASSERT_NE(second.instance.getData(), nullptr);
    // Element 1 of gain lies one double, 8 bytes, after the start of the whole parameter, and an
    // index picks out a single element.
    EXPECT_EQ(static_cast<char const*>(second.instance.getData()) - static_cast<char const*>(whole.instance.getData()),
              static_cast<long>(sizeof(double)));
    EXPECT_EQ(second.numDataPoint, 1);
    EXPECT_EQ(manager.getConnectionPointInProcess(DataPointInfo(String("nothing"), String()), InOrOut::INPUT)
                  .instance.getData(),
              nullptr);
}

TEST_F(RegistrationTest, SameKeyOnceAndMessagesNameTheMissingSide) {
    // The point "out" supplies one double, so a single element of gain is needed to match it.
    EXPECT_EQ(manager.registerConnection(String("gain[1]"), id, String("out"), InOrOut::INPUT, none), STATUS_SUCCESS);
    // A repeat counts as success but leaves the number of connections at 1, so a caller may
    // register the same thing again without harm.
    EXPECT_EQ(manager.registerConnection(String("gain[1]"), id, String("out"), InOrOut::INPUT, none), STATUS_SUCCESS);
    EXPECT_EQ(manager.getInputConnections().count, 1) << "the second call creates nothing";
    EXPECT_EQ(manager.registerConnection(String("gain[2]"), id, String("out"), InOrOut::INPUT, none), STATUS_SUCCESS)
        << "another index list is another key";
    EXPECT_EQ(manager.getInputConnections().count, 2);
    LogCapture log;
    // Each failing call below lacks one side only, so the message shows which lookup failed: the
    // exchanger, the model's point or the exchanger's point.
    EXPECT_EQ(manager.registerConnection(String("gain"), items({"TestIO", "none"}), String("out"), InOrOut::INPUT, none),
              STATUS_FAILURE);
    EXPECT_EQ(log.count("I/O TestIO;none not found."), 1);
    EXPECT_EQ(manager.registerConnection(String("nothing"), id, String("in"), InOrOut::OUTPUT, none), STATUS_FAILURE);
    EXPECT_EQ(log.count("Could not find datapoint nothing (OUTPUT) in nothing"), 1);
    // The model's side was asked for as OUTPUT above; the exchanger's side of the same connection
    // is looked up as INPUT, which the message shows.
    EXPECT_EQ(manager.registerConnection(String("speed"), id, String("nothing"), InOrOut::OUTPUT, none), STATUS_FAILURE);
    EXPECT_EQ(log.count("Could not find datapoint nothing (INPUT) in TestIO"), 1);
    // Both points exist, but two elements of gain cannot be paired with the single one behind
    // "out".
    EXPECT_EQ(manager.registerConnection(String("gain[0:1]"), id, String("out"), InOrOut::INPUT, none), STATUS_FAILURE);
    EXPECT_EQ(log.count("impossible to resolve datapoint"), 1);
}

TEST_F(RegistrationTest, RemoteFormsTakeTheDirectionAsNumberAndTheModifierAsText) {
    // The number 1 stands for OUTPUT and 0 for INPUT, as the two connection counts show.
    EXPECT_EQ(manager.remoteRegisterConnection(String("speed"), id, String("in"), 1), STATUS_SUCCESS);
    EXPECT_EQ(manager.getOutputConnections().count, 1);
    // A modifier text that cannot be read fails the whole call and leaves no connection; it is not
    // treated as no modifier, which is what the empty text below means.
    EXPECT_EQ(manager.remoteRegisterConnectionWithModifier(String("gain[0]"), id, String("out"), 0, String("{ nonsense")),
              STATUS_FAILURE);
    EXPECT_EQ(manager.getInputConnections().count, 0);
    EXPECT_EQ(manager.remoteRegisterConnectionWithModifier(String("gain[0]"), id, String("out"), 0, String()),
              STATUS_SUCCESS);
    EXPECT_EQ(manager.getInputConnections().count, 1);
}

TEST_F(RegistrationTest, UnregisteringFindsEachConnectionWhateverDirectionIsNamed) {
    ASSERT_EQ(manager.registerConnection(String("speed"), id, String("in"), InOrOut::OUTPUT, none), STATUS_SUCCESS);
    // The connection was registered as OUTPUT and is still found when INPUT is named. The group of
    // point "in" is outputGroup, and its count must fall back to 0.
    EXPECT_EQ(manager.unregisterConnection(String("speed"), id, String("in"), InOrOut::INPUT), STATUS_SUCCESS);
    EXPECT_EQ(manager.getOutputConnections().count, 0);
    EXPECT_EQ(io->outputGroup.mConnectionsCount, 0);
    // The direction is right this time, but the connection is gone, so the call fails.
    EXPECT_EQ(manager.unregisterConnection(String("speed"), id, String("in"), InOrOut::OUTPUT), STATUS_FAILURE);
}

TEST_F(RegistrationTest, AnAcceptingDelegateOwnsTheConnectionAndTheManagerLeavesItAlone) {
    struct Taker {
        Status take(ConnectionPoint const&, Connection* c, InOrOut::Type) {
            // Success from the delegate means that it now owns the connection; the pointer is kept
            // so that the test can delete it.
            taken = c;
            return STATUS_SUCCESS;
        }
        Connection* taken = nullptr;
    } taker;
    // The fixture's manager was initialised with an empty delegate, so a second one is set up with
    // the taker.
    SyncExchangerManager other;
    other.initialize(SyncExchangerManager::GetDataPointFcn(&TavoRtModel_GetDataPoint),
                     SyncExchangerManager::ConnectionRegistrationFcn(&taker, &Taker::take), ThreadMode(), String());
    List<String> otherId = items({"TestIO", "taken", "1"});
    auto* exchanger = static_cast<TestExchanger*>(other.createSyncExchanger(otherId));
    ASSERT_EQ(other.registerConnection(String("speed"), otherId, String("in"), InOrOut::OUTPUT, none), STATUS_SUCCESS);
    EXPECT_NE(taker.taken, nullptr);
    EXPECT_EQ(other.getOutputConnections().count, 0);
    // The taker (a slave thread) counts what it runs, maybe already on its own thread: a count
    // from the manager as well would be a second one, written beside that thread.
    EXPECT_EQ(exchanger->outputGroup.mConnectionsCount, 0);
    // The connection is deleted while the other manager still holds the exchanger whose group it
    // belongs to.
    delete taker.taken;
}

// Gives no connection for the second piece of a registration.
class FailSecond : public TestExchanger {
public:
    using TestExchanger::TestExchanger;
    // The counter runs over the exchanger's whole life, so only the second creation fails. A first
    // registration stops there, and a retry begins with the third call and succeeds.
    Connection* executeCreateConnection(ConnectionPoint const& p, DataPointInfo const& i, DataPoint::QueryResult const& r,
                                        InOrOut::Type d, Modifiers::Modifier const& m) override {
        if (++calls == 2) return nullptr;
        return TestExchanger::executeCreateConnection(p, i, r, d, m);
    }
    DataPoint::QueryResult getDataPoint(String const& pointId, InOrOut::Type direction) override {
        // Four doubles are needed to build a registration of several pieces. They go with
        // inputGroup, whose count shows whether a piece was left behind.
        if (pointId == "wide" && direction == InOrOut::OUTPUT)
            return DataPoint::QueryResult(Instance(wide, DescriptorHelper<double>::getDescriptor()), &inputGroup,
                                          SharedPtr<DataPoint::ExtraData>(), 4);
        return TestExchanger::getDataPoint(pointId, direction);
    }
    int calls = 0;
    double wide[4] = {};
};

TEST_F(RegistrationTest, ARegistrationFailingPartWayTakesBackWhatItMade) {
    // Registered by hand: the manager deletes what it holds, so it is taken out again below.
    SyncExchangerManager local;
    local.initialize(SyncExchangerManager::GetDataPointFcn(&TavoRtModel_GetDataPoint),
                     SyncExchangerManager::ConnectionRegistrationFcn(), ThreadMode(), String());
    struct Factory : SyncExchangerAbstractFactory {
        // Hands out an object made beforehand, so the test keeps a pointer of the derived type and
        // can look at its group.
        SyncExchanger* create(SyncExchangerManager*, List<String> const&) override { return made; }
        SyncExchanger* made = nullptr;
    };
    static Factory factory;
    auto* exchanger = new FailSecond(items({"FailSecond"}));
    // The pointer must be set before createSyncExchanger, which obtains the exchanger through this
    // factory.
    factory.made = exchanger;
    SyncExchangerManager::registerFactory(String("FailSecond"), &factory);
    ASSERT_EQ(local.createSyncExchanger(items({"FailSecond"})), exchanger);
    // The key is built from the same three texts as the registration, since a different spelling
    // of the index list makes a different key.
    String key = SyncExchangerManager::registrationKey(String("gain[0,1,2]"), items({"FailSecond"}), String("wide[0:1,2]"));
    // The two index lists are cut wherever either one has a break, which gives the pieces [0], [1]
    // and [2]. The first connection is made, the second creation returns null, and the
    // registration has to undo the first.
    EXPECT_EQ(local.registerConnection(String("gain[0,1,2]"), items({"FailSecond"}), String("wide[0:1,2]"),
                                       InOrOut::INPUT, none),
              STATUS_FAILURE);
    EXPECT_EQ(local.getInputConnections().count, 0) << "the first pair's connection is taken back";
    // Taking back the connection without lowering the group count would leave the group waiting
    // for a connection that no longer exists.
    EXPECT_EQ(exchanger->inputGroup.mConnectionsCount, 0);
    EXPECT_FALSE(local.isConnectionRegistered(key)) << "so a retry really registers";
    // Creations three, four and five succeed, so the same call now leaves three connections.
    EXPECT_EQ(local.registerConnection(String("gain[0,1,2]"), items({"FailSecond"}), String("wide[0:1,2]"),
                                       InOrOut::INPUT, none),
              STATUS_SUCCESS);
    EXPECT_EQ(local.getInputConnections().count, 3) << "pairs [0], [1], [2]";
    EXPECT_TRUE(local.isConnectionRegistered(key));
}

TEST(Resolver, IdentifierPairs) {
    static double sig[6];
    static double pt[6];
    Descriptor const* d = DescriptorHelper<double>::getDescriptor();
    // The counts give the size of the whole point before its index is applied: "sig[2:end]" with 4
    // elements covers 2 and 3, which match the two of pt. "sig[0:4]" fails because index 4 lies
    // beyond the 4 elements.
    struct Case {
        char const* first;
        int firstCount;
        char const* second;
        int secondCount;
        bool ok;
        // Pieces end where either side has a break. For "sig[0:2,3:5]" against "pt[0:1,2:3,4:5]"
        // the breaks fall after 3 on one side and after 2 and 4 on the other, which gives pieces
        // of 2, 1, 1 and 2 elements.
        std::vector<std::string> pairs;  // "first=second"
    } cases[] = {
        {"sig[0:3]", 4, "pt", 4, true, {"sig[0:3]=pt"}},
        {"sig[0:4]", 4, "pt", 4, false, {}},
        {"sig[2:end]", 4, "pt", 2, true, {"sig[2:end]=pt"}},
        {"sig[0:5]", 6, "pt[0:2,3:5]", 6, true, {"sig[0:2]=pt[0:2]", "sig[3:5]=pt[3:5]"}},
        {"sig[0:5]", 6, "pt[0:1,2:5]", 6, true, {"sig[0:1]=pt[0:1]", "sig[2:5]=pt[2:5]"}},
        {"sig[0:3]", 4, "pt[0:2]", 6, false, {}},
        // Every element is used: three pairs of two against two ranges of three.
        {"sig[0:2,3:5]", 6, "pt[0:1,2:3,4:5]", 6, true,
         {"sig[0:1]=pt[0:1]", "sig[2]=pt[2]", "sig[3]=pt[3]", "sig[4:5]=pt[4:5]"}},
        // Counts, not spans: 4 elements against 6.
        {"sig[0:1,4:5]", 6, "pt[0:5]", 6, false, {}},
        {"sig", 6, "pt", 6, true, {"sig=pt"}},
    };
    for (auto const& c : cases) {
        DataPointsResolver resolver;
        Status s = resolver.resolve(DataPointInfo(String(c.first), String()), DataPoint::QueryResult(Instance(sig, d), c.firstCount),
                                    DataPointInfo(String(c.second), String()), DataPoint::QueryResult(Instance(pt, d), c.secondCount));
        EXPECT_EQ(s == STATUS_SUCCESS, c.ok) << c.first << " / " << c.second;
        std::vector<std::string> got;
        for (int i = 0; i < resolver.mPairs.getCount(); ++i)
            got.push_back(std::string(resolver.mPairs[i].first.mId.get()) + "=" + resolver.mPairs[i].second.mId.get());
        // This runs for the refused cases too, whose expected list is empty, so a failure must not
        // leave pairs behind.
        EXPECT_EQ(got, c.pairs) << c.first << " / " << c.second;
    }
}

TEST(Resolver, VectorPointsMatchElementWiseAndBitViewsSelectBits) {
    static double vec[4];
    static double plain[4];
    Descriptor const* d = DescriptorHelper<double>::getDescriptor();
    // The vector type is looked up by its name below, so the array types of double must be
    // registered first.
    registerArrayTypes(d);
    Descriptor const* v4 = Descriptors::get(VectorDescriptor::getName(d, 4));
    ASSERT_NE(v4, nullptr);
    DataPointsResolver resolver;
    // One side is a single vector of 4 and the other 4 single doubles. The vector is opened into
    // its elements, so the counts agree and its identifier gains the range [0:3].
    ASSERT_EQ(resolver.resolve(DataPointInfo(String("v"), String()), DataPoint::QueryResult(Instance(vec, v4), 1),
                               DataPointInfo(String("p"), String()), DataPoint::QueryResult(Instance(plain, d), 4)),
              STATUS_SUCCESS);
    ASSERT_EQ(resolver.mPairs.getCount(), 1);
    EXPECT_EQ(resolver.mPairs[0].first.mId, String("v[0:3]"));
    EXPECT_EQ(resolver.mFirstResult.numDataPoint, 4);
    EXPECT_EQ(resolver.mFirstResult.instance.getType(), d) << "the vector's item type";

    static U16 word;
    static bool flag;
    Descriptor const* b = DescriptorHelper<bool>::getDescriptor();
    // The bit in the word is the view's offset plus the index, and the byte is that divided by 8:
    // offset 4 and index 3 give bit 7 in byte 0, index 9 gives byte 1. The index is checked
    // against the number of bits in the view, so index 4 fails where there are 4. A range of bits
    // keeps its identifier and the view's full count of 16.
    struct Case { unsigned nbBits, offset; char const* id; bool ok; int byte, count; char const* piece; } cases[] = {
        {16, 0, "w[3]", true, 0, 1, "w"},   // bit 3 of the word
        {4, 4, "w[3]", true, 0, 1, "w"},    // bit 7 of the word
        {16, 0, "w[9]", true, 1, 1, "w"},   // bit 9: the second byte
        {4, 4, "w[4]", false, 0, 0, ""},    // beyond the view
        {16, 0, "w[2:5]", true, 0, 16, "w[2:5]"},
    };
    for (auto const& c : cases) {
        DataPoint::QueryResult view = BitArray::getDataPoint<U16>(word, c.nbBits, c.offset);
        DataPointsResolver r;
        // The other side is chosen to fit: one flag for a single bit and four for the range
        // "w[2:5]". The refused case has count 0 and also gets four, but its index is already
        // outside the view.
        char const* other = c.count == 1 ? "f" : "f4[0:3]";
        static bool flags[4];
        Status s = r.resolve(DataPointInfo(String(c.id), String()), view, DataPointInfo(String(other), String()),
                             DataPoint::QueryResult(Instance(c.count == 1 ? &flag : flags, b), c.count == 1 ? 1 : 4));
        EXPECT_EQ(s == STATUS_SUCCESS, c.ok) << c.id << " " << c.offset;
        // A refused case has no pair to look at, so the checks below would read an empty list.
        if (!c.ok || s != STATUS_SUCCESS) continue;
        EXPECT_EQ(r.mPairs[0].first.mId, String(c.piece)) << c.id;
        EXPECT_EQ(r.mFirstResult.numDataPoint, c.count) << c.id;
        if (c.count == 1) {
            // A single bit is narrowed to the byte that holds it, so the address moves by whole
            // bytes from the start of the word.
            EXPECT_EQ(r.mFirstResult.instance.getData(), reinterpret_cast<unsigned char*>(&word) + c.byte) << c.id;
            EXPECT_EQ(r.mFirstResult.instanceExtraData.get(), nullptr) << "a single bit has no view";
        }
    }
}

struct LoadingTest : ::testing::Test {
    void SetUp() override {
        enterFreshFolder("loading");
        buildTables();
        registerRecordingTypes();
        // The hook is installed before the two start-up calls below, so the root it makes is the
        // one they work with.
        useLocalRoot();
        // Creations recorded by an earlier test would otherwise appear at the front of the
        // expected order.
        createdTypes().clear();
        // Two records of four lines: speed is entry 0 with 1 element and fast is entry 1 with 3,
        // matching the signal tables.
        writeFile("TavoAcquisitionSourcesCreator.data", "speed\n0\nF64\n1\nfast\n1\nF64\n3\n");
        TavoRtModel::getRtModelInstance()->initializeAcquisitionSources();
        TavoSyncExchangerManager_SystemInitialize();
        ASSERT_EQ(TavoSyncExchangerManager_Initialize(), 0);
        // The pointer is only borrowed from the global object and is meant for use until TearDown
        // shuts that down.
        manager = gSyncExchangerManager->getManager();
    }
    void TearDown() override {
        // The manager is shut down first, while the sources and tables that its connections were
        // resolved from are still in place.
        TavoSyncExchangerManager_Uninitialize();
        TavoRtModel::getRtModelInstance()->getAcquisitionSources().clear();
        clearTables();
        leaveFolder();
    }
    SyncExchangerManager* manager = nullptr;
};

// Writes one record for each id, in the order given, and every record gets the same outputs. An
// empty id is written as it is, which is how a test gets a record without one.
void writeRecords(char const* path, char const* format, std::vector<List<String>> const& ids,
                  List<String> const& outputs = List<String>()) {
    SyncExchangerConnectionsList list;
    for (auto const& id : ids) {
        SyncExchangerConnections r;
        r.id = id;
        // The outputs come as pairs of process point and exchanger point; a last text without a
        // partner is left out.
        for (int i = 0; i + 1 < outputs.getCount(); i += 2) {
            ConnectionDefinition d;
            d.dataInProcess = outputs[i];
            d.dataInExchanger = outputs[i + 1];
            r.outputs.pushBackItem(d);
        }
        list.pushBackItem(r);
    }
    writeConnectionsList(path, format, list);
}

TEST_F(LoadingTest, ExchangersAreCreatedByPriorityAndRecordsWithoutIdSkipped) {
    // In the file "default" comes first, yet it is expected last. "TavoBoards" goes ahead of
    // "NotInTheTable", and the record with the empty id creates nothing, so four records give
    // three exchangers.
    writeRecords("connections.tavo", "text", {items({"default"}), items({"TavoBoards"}), List<String>(), items({"NotInTheTable"})});
    gSyncExchangerManager->initializeConnections();
    std::vector<std::string> expected = {"TavoBoards", "NotInTheTable", "default"};
    EXPECT_EQ(createdTypes(), expected);
    EXPECT_EQ(manager->getSyncExchangers().getCount(), 3);
}

TEST_F(LoadingTest, TextFileBeforeJsonFileAndConnectionsDoneAfterEach) {
    // Both files connect the same signal, but to exchangers with different ids, so neither
    // registration is a repeat of the other and two connections result.
    writeRecords("connections.tavo", "text", {items({"default", "t"})}, items({"speed", "in"}));
    writeRecords("connections.json", "json", {items({"Second", "j"})}, items({"speed", "in"}));
    gSyncExchangerManager->initializeConnections();
    std::vector<std::string> expected = {"default", "Second"};
    EXPECT_EQ(createdTypes(), expected);
    auto* text = static_cast<TestExchanger*>(manager->getSyncExchanger(items({"default", "t"})));
    auto* json = static_cast<TestExchanger*>(manager->getSyncExchanger(items({"Second", "j"})));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(json, nullptr);
    // The notice goes to every exchanger present after each file: the one from the text file sees
    // both rounds, the one from the json file exists only for the second.
    EXPECT_EQ(text->connectionsDone, 2);
    EXPECT_EQ(json->connectionsDone, 1);
    // Although the first exchanger is present during both loads, it is started only once.
    EXPECT_EQ(text->starts, 1);
    EXPECT_EQ(manager->getOutputConnections().count, 2);
}

TEST_F(LoadingTest, UnknownModelPointsAreSkippedAndFailuresDoNotStopTheRest) {
    LogCapture log;
    // Three pairs are tried in turn: "ghost" is unknown to the model, "nowhere" is unknown to the
    // exchanger, and fast[0] to "in" is a valid pair of single doubles.
    writeRecords("connections.tavo", "text", {items({"default", "s"})},
                 items({"ghost", "in", "speed", "nowhere", "fast[0]", "in"}));
    // One failed definition is enough for the whole load to report a failure, even though the last
    // definition was registered.
    EXPECT_EQ(gSyncExchangerManager->loadSyncExchangerConnections(Path("connections.tavo"), String("text")), STATUS_FAILURE);
    EXPECT_EQ(log.count("Connection point (ghost) does not exist in the simulation. Skipping connection."), 1);
    EXPECT_EQ(log.count("Registering connection failed for default: speed to nowhere"), 1);
    EXPECT_EQ(log.count("Connection registered for default: fast[0] to in"), 1) << "the next definition is still tried";
    // A file that does not exist is reported as a failure too, and not taken for an empty list.
    EXPECT_EQ(gSyncExchangerManager->loadSyncExchangerConnections(Path("absent.tavo"), String("text")), STATUS_FAILURE);
}

}  // namespace
