// The connections optimizer over real typed connections.
#include <gtest/gtest.h>

#include "dil/connections/ConnectionFactory.h"
#include "dil/manager/ConnectionsOptimizer.h"
#include "dil/manager/SyncExchangerManager.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "manager_model_fixture.h"

using namespace Tavo;

namespace {

// Wraps one double as a connection point of a single element; the value is referred to by address,
// so the array behind it must outlive the connection.
ConnectionPoint pointOn(double* value, char const* name) {
    return ConnectionPoint(DataPointInfo(String(name), String()),
                           DataPoint::QueryResult(Instance(value, DescriptorHelper<double>::getDescriptor()), 1));
}

struct OptimizerTest : ::testing::Test {
    // The typed connections come from the factory, so the data types are registered before any
    // test calls connect.
    void SetUp() override { ConnectionFactory::RegisterAllDataTypes(); }
    // Links slot i of the two arrays, so an executed output should leave model[i] times factor in
    // exchanger[i].
    Connection* connect(int i, double factor, ConnectionGroup& group) {
        Modifiers::Scale scale(factor);
        return ConnectionFactory::createConnection(pointOn(&model[i], "m"), pointOn(&exchanger[i], "x"), scale, group);
    }
    SyncExchangerManager manager;
    ManagerTest::TestExchanger io{ExchangerId()};
    // Both groups belong to the same exchanger, so its handshake counters add up over the two and
    // a test can see one call for each.
    ConnectionGroup group{&io, -1};
    ConnectionGroup other{&io, -1};
    double model[6] = {1, 2, 3, 4, 5, 6};
    double exchanger[6] = {};
};

TEST_F(OptimizerTest, EqualRecordsBecomeOneConnectionAndTheGroupCountFollows) {
    // Slots 0 to 2 share group and factor and lie next to each other, so they can become one. Slot
    // 3 differs in its factor and slot 4 in its group, which makes three connections out of five.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(manager.addConnection(connect(i, 2.0, group), InOrOut::OUTPUT), STATUS_SUCCESS);
    ASSERT_EQ(manager.addConnection(connect(3, 3.0, group), InOrOut::OUTPUT), STATUS_SUCCESS) << "another factor";
    ASSERT_EQ(manager.addConnection(connect(4, 2.0, other), InOrOut::OUTPUT), STATUS_SUCCESS) << "another group";
    EXPECT_EQ(group.mConnectionsCount, 4);
    manager.optimizeAllConnections();
    EXPECT_EQ(manager.getOutputConnections().count, 3);
    EXPECT_EQ(group.mConnectionsCount, 2) << "three replaced by one";
    EXPECT_EQ(other.mConnectionsCount, 1);
    // A second pass is needed to show that the processed count starts again from zero and the
    // handshakes come out the same.
    for (int step = 0; step < 2; ++step) {
        io.waitSend = io.readySend = 0;
        manager.executeOutputs();
        EXPECT_EQ(io.waitSend, 2) << "one handshake per group and pass";
        EXPECT_EQ(io.readySend, 2);
        EXPECT_EQ(group.mProcessedCount, 0) << "counts never roll over into the next step";
    }
    // Slots 0 to 2 and 4 are doubled, slot 3 is 4 times 3, and slot 5 has no connection and keeps
    // its zero.
    double expected[6] = {2, 4, 6, 12, 10, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(exchanger[i], expected[i]) << i;
}

TEST_F(OptimizerTest, GroupsStayTogetherAfterOptimizing) {
    // Interleaved groups with two kinds of record each: afterwards each group's connections are
    // next to each other.
    ASSERT_EQ(manager.addConnection(connect(0, 2.0, group), InOrOut::OUTPUT), STATUS_SUCCESS);
    ASSERT_EQ(manager.addConnection(connect(1, 2.0, other), InOrOut::OUTPUT), STATUS_SUCCESS);
    ASSERT_EQ(manager.addConnection(connect(2, 5.0, group), InOrOut::OUTPUT), STATUS_SUCCESS);
    ASSERT_EQ(manager.addConnection(connect(3, 5.0, other), InOrOut::OUTPUT), STATUS_SUCCESS);
    manager.optimizeAllConnections();
    ConnectionList const& list = manager.getOutputConnections();
    ASSERT_EQ(list.count, 4);
    EXPECT_EQ(&list.items[0]->getGroup(), &list.items[1]->getGroup());
    EXPECT_EQ(&list.items[2]->getGroup(), &list.items[3]->getGroup());
}

}  // namespace
