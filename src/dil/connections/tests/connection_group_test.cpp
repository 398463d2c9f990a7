// Connection groups and their handshake: which push or pull waits, which hands the data on, the
// counts of exchanger-to-exchanger connections, and where the group's addConnection points go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dil/connections/Connection.h"
#include "dil/connections/ConnectionFactory.h"
#include "dil/exchangers/SyncExchanger.h"
#include "framework/descriptors/DescriptorHelper.h"

using namespace Tavo;

namespace {

// Drives connection groups through exchangers and connections that only log their calls, so a test
// can compare the exact order of waits, transfers and hand-overs with an expected list. The fakes
// all append to gCalls, and take() empties it, so a check sees just what happened since the
// previous take(). A test that leaves entries behind would pass them on to the next one in the
// same process. The last test uses connections made by the group itself and checks source pointers
// and a copied value instead of the log.
std::vector<std::string> gCalls;

// The name goes in front of each entry, so two exchangers can share one log: "s:waitSend" and
// "r:waitReceive" stay apart. Nothing here blocks.
class RecordingExchanger : public SyncExchanger {
public:
    explicit RecordingExchanger(char const* name) : SyncExchanger(ExchangerId()), mName(name) {}
    void waitUntilSendDone(ConnectionGroup*) override { gCalls.push_back(mName + ":waitSend"); }
    void readyToSend(ConnectionGroup*) override { gCalls.push_back(mName + ":readySend"); }
    void waitUntilReceiveDone(ConnectionGroup*) override { gCalls.push_back(mName + ":waitReceive"); }
    void readyToReceive(ConnectionGroup*) override { gCalls.push_back(mName + ":readyReceive"); }
    std::string mName;
};

// Logs a bare "transfer" without a name: the log shows when a transfer ran, not which connection
// made it.
class CountingConnection : public Connection {
public:
    explicit CountingConnection(ConnectionGroup& g) : Connection(g) {}
    ConnectionPoint rebuildDataPointFrom() override { return ConnectionPoint(); }
    ConnectionPoint rebuildDataPointTo() override { return ConnectionPoint(); }
    SharedPtr<Modifiers::Modifier> rebuildModifier() override { return SharedPtr<Modifiers::Modifier>(); }
    void doTransfer() override { gCalls.push_back("transfer"); }
};

// The base class does the counting under test, in its constructor and destructor. The null data
// type is enough because doTransfer moves no data.
class CountingE2E : public ExchangerToExchangerConnection {
public:
    CountingE2E(ConnectionGroup& s, ConnectionGroup& r) : ExchangerToExchangerConnection(s, r) {}
    Descriptor const* getDataType() override { return nullptr; }
    void doTransfer() override { gCalls.push_back("transfer"); }
};

// Swapping leaves gCalls empty, so a second take() in a row returns an empty list.
std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(gCalls);
    return out;
}

TEST(ConnectionGroupTest, DefaultsAndInitialize) {
    OutputGroup group;
    EXPECT_EQ(group.mConnectionsCount, 0);
    EXPECT_EQ(group.mProcessedCount, 0);
    EXPECT_EQ(group.mSyncExchanger, nullptr);
    EXPECT_EQ(group.mGroupId, -1);
    EXPECT_TRUE(group.mPushesDone && group.mPullsDone);
    RecordingExchanger e("e");
    group.initialize(&e);
    EXPECT_EQ(group.mSyncExchanger, &e);
    EXPECT_EQ(&ConnectionGroup::getDummyGroup(), &ConnectionGroup::getDummyGroup());
    EXPECT_EQ(ConnectionGroup::getDummyGroup().mSyncExchanger, nullptr);
}

// With three connections the processed count goes 0, 1, 2 and back to 0. The push that finds 0
// waits, and the one that reaches the group's count hands on and resets.
TEST(ConnectionGroupTest, OnlyTheFirstPushOfAPassWaitsAndOnlyTheLastHandsOn) {
    RecordingExchanger e("e");
    OutputGroup group(&e, -1);
    CountingConnection a(group), b(group), c(group);
    EXPECT_EQ(group.mConnectionsCount, 0) << "a connection does not count itself";
    a.increment();
    b.increment();
    c.increment();
    a.pushToSyncExchanger();
    b.pushToSyncExchanger();
    EXPECT_EQ(group.mProcessedCount, 2);
    c.pushToSyncExchanger();
    EXPECT_EQ(take(), (std::vector<std::string>{"e:waitSend", "transfer", "transfer", "transfer", "e:readySend"}));
    EXPECT_EQ(group.mProcessedCount, 0);
    // The fourth push opens a new pass: it waits again, but as one of three it does not hand on.
    a.pushToSyncExchanger();
    EXPECT_EQ(take(), (std::vector<std::string>{"e:waitSend", "transfer"}));
}

// A single connection is both first and last of its pass, so each pull waits, transfers and
// readies.
TEST(ConnectionGroupTest, AOneConnectionGroupBracketsEveryPull) {
    RecordingExchanger e("e");
    InputGroup group(&e, -1);
    {
        CountingConnection a(group);
        a.increment();
        for (int pass = 0; pass < 2; ++pass) {
            a.pullFromSyncExchanger();
            EXPECT_EQ(take(), (std::vector<std::string>{"e:waitReceive", "transfer", "e:readyReceive"}));
            EXPECT_EQ(group.mProcessedCount, 0);
        }
        // These three bypass the exchanger: the log holds transfers alone, although the group has
        // an exchanger set.
        a.doPush();
        a.pushToSyncExchangerNoLock();
        a.pullFromSyncExchangerNoLock();
        EXPECT_EQ(take(), (std::vector<std::string>{"transfer", "transfer", "transfer"}));
    }
    EXPECT_EQ(group.mConnectionsCount, 1) << "destroying a connection leaves the count to its lister";
}

TEST(ConnectionGroupTest, ExchangerToExchangerCountsItselfInBothGroupsAndReadiesSenderFirst) {
    RecordingExchanger sendSide("s"), receiveSide("r");
    OutputGroup sender(&sendSide, -1);
    InputGroup receiver(&receiveSide, -1);
    // Uneven counts show that each group is raised by one on its own: 2 becomes 3 and 5 becomes 6.
    sender.mConnectionsCount = 2;
    receiver.mConnectionsCount = 5;
    {
        CountingE2E e2e(sender, receiver);
        EXPECT_EQ(sender.mConnectionsCount, 3);
        EXPECT_EQ(receiver.mConnectionsCount, 6);
        // With a count of 1 on both sides, one transfer completes a pass in each group, so both
        // ready calls appear in the log.
        sender.mConnectionsCount = 1;
        receiver.mConnectionsCount = 1;
        e2e.executeTransfer();
        EXPECT_EQ(take(), (std::vector<std::string>{"s:waitSend", "r:waitReceive", "transfer", "s:readySend",
                                                    "r:readyReceive"}));
        // Put back before the scope ends, so that the destructor's decrement lands on the starting
        // values 2 and 5.
        sender.mConnectionsCount = 3;
        receiver.mConnectionsCount = 6;
    }
    EXPECT_EQ(sender.mConnectionsCount, 2);
    EXPECT_EQ(receiver.mConnectionsCount, 5);
}

TEST(ConnectionGroupTest, AddConnectionOrdersThePointsByDirectionAndRefusesPointsWithoutData) {
    ConnectionFactory::RegisterAllDataTypes();
    Descriptor const* f64 = DescriptorHelper<F64>::getDescriptor();
    F64 local = 1.5, remote = 2.5;
    ConnectionPoint localPoint(DataPointInfo(String("model/x"), String()),
                               DataPoint::QueryResult(Instance(&local, f64), 1));
    ConnectionPoint remotePoint(DataPointInfo(String("io/y"), String()),
                                DataPoint::QueryResult(Instance(&remote, f64), 1));
    ConnectionPoint empty;
    ConnectionGroup group;
    Modifiers::None none;
    // Direction 0 reads from the remote point and 1 from the local one. The 7 shows that another
    // value is handled like 1.
    struct Case {
        int direction;
        void* source;
    } const cases[] = {{0, &remote}, {1, &local}, {7, &local}};
    for (auto const& c : cases) {
        Connection* made = group.addConnection(localPoint, remotePoint, none, static_cast<InOrOut::Type>(c.direction));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->rebuildDataPointFrom().instance.getData(), c.source) << c.direction;
        EXPECT_EQ(&made->getGroup(), &group);
        // The caller owns the connection it gets. The group's count stays 0 because nothing called
        // increment().
        delete made;
    }
    EXPECT_EQ(group.mConnectionsCount, 0);
    EXPECT_EQ(group.addConnection(localPoint, empty, none, InOrOut::INPUT), nullptr);
    EXPECT_EQ(group.addConnection(empty, remotePoint, none, InOrOut::OUTPUT), nullptr);
    EXPECT_EQ(group.addConnectionFromTo(empty, remotePoint, none), nullptr);
    Connection* direct = group.addConnectionFromTo(remotePoint, localPoint, none);
    ASSERT_NE(direct, nullptr);
    // Here the first argument is the source whatever the point's role, so the remote 2.5 replaces
    // the local 1.5.
    direct->doTransfer();
    EXPECT_EQ(local, 2.5);
    delete direct;
}

}  // namespace
