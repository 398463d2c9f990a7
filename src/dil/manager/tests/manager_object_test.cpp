// The manager as an object (descriptor, reflected calls, what it owns), the exchanger-id helpers,
// driver interfaces and connections to typed value handlers.
#include <gtest/gtest.h>

#include "dil/connections/GenericTypeHandlerBase.h"
#include "dil/exchangers/SyncExchangerTranslator.h"
#include "dil/manager/ManagerRemote.h"
#include "dil/manager/SyncExchangerManager.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/tests/log_capture.h"
#include "manager_model_fixture.h"

using namespace Tavo;
using namespace ManagerTest;

namespace {

TEST(ManagerObject, FreshManagerAndItsDescriptor) {
    SyncExchangerManager manager;
    // Every default is checked before anything is set, since the calls below change the thread
    // mode.
    EXPECT_EQ(manager.getSyncExchangers().getCount(), 0);
    EXPECT_EQ(manager.getSyncExchangerMaster(), nullptr);
    EXPECT_FALSE(manager.isRunning());
    EXPECT_EQ(manager.getSimulationState().stepTime, 0u);
    EXPECT_EQ(manager.mSimulationMode.data, SyncExchangerManager::SEM_SimulationMode::Not_Set);
    Descriptor const* d = SyncExchangerManager::getClassDescriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(SyncExchangerManager::getClassDescriptor(), d);
    EXPECT_EQ(Descriptors::get(String("SyncExchangerManager")), d);
    for (char const* m : {"getCurrentThreadMode", "requestSyncExchanger", "raiseEvent"})
        EXPECT_NE(d->getMethod(String(m)), nullptr) << m;
    EXPECT_EQ(d->getFields().getCount(), 0) << "no reflected fields of its own";
    // Called by name, as a peer does.
    ThreadModes mode(ThreadModes::BOLT);
    ObjectRef ref(manager);
    EXPECT_EQ(ref.call(String("getCurrentThreadMode"), &mode), STATUS_SUCCESS);
    EXPECT_EQ(mode.data, ThreadModes::UNKNOWN);
    // The second read goes through the helper instead of a direct call, and must see the mode just
    // set on the same object.
    manager.setThreadMode(ThreadMode(ThreadMode::NON_BOLT, 3));
    EXPECT_EQ(getRemoteThreadMode(ref, mode), STATUS_SUCCESS);
    EXPECT_EQ(mode.data, ThreadModes::NON_BOLT);
    EXPECT_EQ(ref.call(String("raiseEvent"), String("_overrun"), String()), STATUS_FAILURE);
    // An empty reference has no object to ask, so the helper must report a failure.
    EXPECT_EQ(getRemoteThreadMode(ObjectRef(), mode), STATUS_FAILURE);
}

TEST(ManagerObject, SimulationModeEnumerationAndNames) {
    Descriptor const* d = SyncExchangerManager::SEM_SimulationMode::getClassDescriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Descriptors::get(String("SyncExchangerManager::SEM_SimulationMode")), d);
    // Converts a text to the enumeration through the descriptor's set, with a String as the
    // source, and returns the number stored.
    auto valueOf = [&](char const* text) {
        SyncExchangerManager::SEM_SimulationMode mode;
        String s(text);
        d->set(Instance(&mode, d), Instance(&s, Descriptors::get(String("String"))));
        return static_cast<int>(mode.data);
    };
    EXPECT_EQ(valueOf("SimWLowPrio"), 4);
    EXPECT_EQ(valueOf("Not_Set"), -1);
    // "Sim" is also the beginning of "SimWLowPrio", so 1 here and 4 above show that the whole name
    // decides.
    EXPECT_EQ(valueOf("Sim"), 1);
    EXPECT_EQ(SyncExchangerManager::getSimulationModeName(3), String("Simulation with no data loss"));
    // The unset mode is a valid enumeration value, -1, yet it has no display name.
    EXPECT_TRUE(SyncExchangerManager::getSimulationModeName(-1).isEmpty());
}

TEST(ManagerObject, ExchangerIdTextSplitsBack) {
    // The text is cut at the semicolons into three items, and getUniqueID joins them to the same
    // text again, so either form can stand for an exchanger.
    ExchangerId id = SyncExchangerManager::getExchangerID(String("subsystem;node1;sub2"));
    ASSERT_EQ(id.getCount(), 3);
    EXPECT_EQ(id[0], String("subsystem"));
    EXPECT_EQ(id[2], String("sub2"));
    EXPECT_EQ(SyncExchanger::getUniqueID(id), String("subsystem;node1;sub2"));
}

TEST(ManagerObject, DestructionDeletesExchangersConnectionsAndTranslators) {
    registerTestFactory();
    // The counter is static because a member function of a local class cannot use an automatic
    // variable of the enclosing function.
    static int destroyed = 0;
    struct Counted : Connection {
        explicit Counted(ConnectionGroup& g) : Connection(g) {}
        ~Counted() override { ++destroyed; }
        // The overrides only make the class concrete; the test counts destructor calls and needs
        // no data.
        ConnectionPoint rebuildDataPointFrom() override { return ConnectionPoint(); }
        ConnectionPoint rebuildDataPointTo() override { return ConnectionPoint(); }
        SharedPtr<Modifiers::Modifier> rebuildModifier() override { return SharedPtr<Modifiers::Modifier>(); }
        void doTransfer() override {}
    };
    // The group is declared outside the inner block, so it is still alive when the manager deletes
    // the connections that were made with it.
    ConnectionGroup group;
    // Other tests share this counter, so the check below is against the value before the block and
    // not against zero.
    int before = TestExchanger::alive();
    {
        SyncExchangerManager manager;
        manager.createSyncExchanger(items({"TestIO", "a", "1"}));
        manager.createSyncExchanger(items({"TestIO", "b", "2"}));
        // One connection goes in for each direction, so the expected count of 2 covers the input
        // and the output list.
        manager.addConnection(makeConnection<Counted>(group), InOrOut::INPUT);
        manager.addConnection(makeConnection<Counted>(group), InOrOut::OUTPUT);
    }
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(TestExchanger::alive(), before);
}

TEST(ExchangerIds, DecodingAndPeerManagerNames) {
    // The cases show how the parts are read: the third item is the subsystem, the fourth the guid
    // and the fifth the thread mode. Two items are too few, and the preset outputs stay as they
    // were. Without a fifth item the mode stays at BOLT, while "non_bolt" gives UNKNOWN because
    // the mode's name is case-sensitive. The guid's text comes back in capitals, "abc-def" as
    // "ABC-DEF".
    struct Case {
        std::initializer_list<char const*> id;
        Status status;
        char const* subsystem;
        char const* guid;
        ThreadModes::Type mode;
    } cases[] = {
        {{"subsystem", "n"}, STATUS_FAILURE, "preset", "00000000-0000-0000-0000-000000000000", ThreadModes::BOLT},
        {{"subsystem", "n", "s", "abc"}, STATUS_SUCCESS, "s", "00000000-0000-0000-0000-000000000000", ThreadModes::BOLT},
        {{"subsystem", "n", "s", "abc-def", "NON_BOLT"}, STATUS_SUCCESS, "s", "ABC-DEF", ThreadModes::NON_BOLT},
        {{"subsystem", "n", "s", "abc", "non_bolt"}, STATUS_SUCCESS, "s", "ABC", ThreadModes::UNKNOWN},
    };
    for (auto const& c : cases) {
        // The outputs are made anew for each case with recognisable values, so an output that
        // decoding leaves alone can be told from one it writes.
        String type, target, subsystem("preset");
        Guid guid;
        ThreadModes mode(ThreadModes::BOLT);
        EXPECT_EQ(decodeExchangerId(items(c.id), type, target, subsystem, guid, mode), c.status);
        EXPECT_EQ(subsystem, String(c.subsystem));
        EXPECT_EQ(guid.toString(), String(c.guid));
        EXPECT_EQ(mode.data, c.mode);
    }
    // With an empty subsystem its path segment disappears together with the slash, so no double
    // slash is left in the name.
    EXPECT_EQ(getRemoteManagerName(String("1.2.3.4:17511"), String()),
              String("1.2.3.4:17511/resources/root/sync_exchanger_manager"));
    EXPECT_EQ(getRemoteManagerName(String("1.2.3.4:17511"), String("core")),
              String("1.2.3.4:17511/resources/root/core/sync_exchanger_manager"));
}

TEST(DriverInterfaces, BuffersAreMadeOnceAndRefusedWithoutExchanger) {
    registerTestFactory();
    SyncExchangerManager manager;
    List<String> id = items({"TestIO", "drv", "1"});
    // The exchanger must exist before its interface is asked for; the ghost case below shows the
    // refusal otherwise.
    manager.createSyncExchanger(id);
    ConnectionPoint none = manager.getConnectionPointInDriverInterface(DataPointInfo(String("a/DriverInterface/out"), String()),
                                                                       InOrOut::OUTPUT);
    EXPECT_EQ(none.instance.getData(), nullptr) << "no braces";
    // The braces carry the exchanger's id in its joined form, and the text after the slash names
    // the point, here "out".
    DataPointInfo info(String("a/DriverInterface{TestIO;drv;1}/out"), String());
    ConnectionPoint first = manager.getConnectionPointInDriverInterface(info, InOrOut::OUTPUT);
    ASSERT_NE(first.instance.getData(), nullptr);
    EXPECT_EQ(first.instance.getType(), DescriptorHelper<double>::getDescriptor());
    // The point is asked for in the opposite direction on purpose: a buffer kept per direction
    // would give a second address here.
    ConnectionPoint again = manager.getConnectionPointInDriverInterface(info, InOrOut::INPUT);
    EXPECT_EQ(again.instance.getData(), first.instance.getData()) << "the same buffer, whatever the direction";
    DataPointInfo ghost(String("a/DriverInterface{TestIO;ghost}/out"), String());
    EXPECT_EQ(manager.getConnectionPointInDriverInterface(ghost, InOrOut::OUTPUT).instance.getData(), nullptr);
    // The refused request must not leave an empty interface behind for an exchanger that does not
    // exist.
    EXPECT_FALSE(manager.getDriverInterfaceManager().hasInterface(items({"TestIO", "ghost"})));
}

// A sink connection: its destination is the typed value handler itself.
struct SinkTo : SinkConnection {
    // The handler is borrowed: it must outlive the connection, whose destructor only counts.
    SinkTo(ConnectionGroup& g, GenericTypeHandlerBase* h) : SinkConnection(g), handler(h) {}
    ~SinkTo() override { ++destroyed(); }
    // All SinkTo objects share this count, so a test sets it to zero before making its own.
    static int& destroyed() {
        static int n = 0;
        return n;
    }
    ConnectionPoint rebuildDataPointFrom() override { return ConnectionPoint(); }
    ConnectionPoint rebuildDataPointTo() override {
        ConnectionPoint p;
        // The type given is the descriptor of Descriptor itself, so the instance stands for the
        // handler object and not for a value that the handler describes.
        p.instance = Instance(handler, Descriptor::getClassDescriptor());
        return p;
    }
    SharedPtr<Modifiers::Modifier> rebuildModifier() override { return SharedPtr<Modifiers::Modifier>(); }
    void doTransfer() override {}
    GenericTypeHandlerBase* handler;
};

TEST(SinkConnections, OnlyTheExposedOneRunsAndCountsAndEachIsDestroyedOnce) {
    // The handler and the group are declared before the manager and so destroyed after it;
    // connections the manager still held at the end could refer to both.
    GenericTypeHandlerBase handler(String("ManagerTestHandler"));
    ConnectionGroup group;
    SyncExchangerManager manager;
    SinkTo::destroyed() = 0;
    SinkTo* a = makeConnection<SinkTo>(group, &handler);
    SinkTo* b = makeConnection<SinkTo>(group, &handler);
    ASSERT_EQ(manager.addConnection(a, InOrOut::OUTPUT), STATUS_SUCCESS);
    ASSERT_EQ(manager.addConnection(b, InOrOut::OUTPUT), STATUS_SUCCESS);
    // Both sinks were accepted, but the second waits as a candidate: the handler lists 2, while
    // the manager's list and the group count hold 1.
    EXPECT_EQ(manager.getOutputConnections().count, 1);
    EXPECT_EQ(group.mConnectionsCount, 1);
    EXPECT_EQ(handler.GetOutputConnectionList(0).getCount(), 2);
    ASSERT_EQ(manager.removeConnection(a, InOrOut::OUTPUT), STATUS_SUCCESS);
    EXPECT_EQ(manager.getOutputConnections().count, 1);
    EXPECT_EQ(manager.getOutputConnections().items[0], b) << "the candidate takes the exposed place";
    // The group loses a and gains b, so its count stays at 1. A wrong step on either side would
    // show as 0 or 2.
    EXPECT_EQ(group.mConnectionsCount, 1);
    EXPECT_EQ(SinkTo::destroyed(), 1);
    ASSERT_EQ(manager.removeConnection(b, InOrOut::OUTPUT), STATUS_SUCCESS);
    manager.cleanupRTCommands();
    // With no candidate left, the manager's list, the group count and the handler's list must all
    // reach zero, and the destructor count must be exactly 2, one for each sink.
    EXPECT_EQ(manager.getOutputConnections().count, 0);
    EXPECT_EQ(group.mConnectionsCount, 0);
    EXPECT_EQ(handler.GetOutputConnectionList(0).getCount(), 0);
    EXPECT_EQ(SinkTo::destroyed(), 2);
    manager.beginSimulation();
    LogCapture log;
    // It is made after the count of 2 was checked, so deleting it below does not disturb that
    // check.
    SinkTo* late = makeConnection<SinkTo>(group, &handler);
    EXPECT_EQ(manager.addConnection(late, InOrOut::OUTPUT), STATUS_FAILURE) << "its layout cannot change while running";
    EXPECT_EQ(log.count("cannot be added while the simulation runs"), 1);
    // A refused connection still belongs to the caller, so the test has to delete it.
    delete late;
}

}  // namespace
