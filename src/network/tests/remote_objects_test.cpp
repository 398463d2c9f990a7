// Remote objects over HTTP: the REMOTE search, remote object pointers and the communication
// cache, against an object server of this process on a system-chosen loopback port.
#include <gtest/gtest.h>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "network/ObjectPtrRemote.h"
#include "network/RemoteObjectsManager.h"
#include "server_fixture.h"
#include "system/Server.h"

namespace {

class RemoteObjectsTest : public NetTest::ServerFixture {
protected:
    ObjectRef remote(char const* path)
    {
        return ObjectPtrsManager::getPointer(Name(String(objectName(path).c_str())), ObjectPtrsManager::Protocol::REMOTE);
    }
};

TEST_F(RemoteObjectsTest, acceptClientsRegistersTheRemoteSearch)
{
    EXPECT_TRUE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::REMOTE));
}

TEST_F(RemoteObjectsTest, readsWritesAndCallsAnObjectOfAnotherServer)
{
    ObjectRef g = remote("/resources/root/g");
    ASSERT_TRUE(static_cast<bool>(g));
    EXPECT_EQ(nullptr, g.getLocalReference());
    EXPECT_EQ(objectName("/resources/root/g"), std::string(g.getName().getFullName().get()));

    int count = 0;
    EXPECT_EQ(STATUS_SUCCESS, g.get(String("count"), count));
    EXPECT_EQ(3, count);

    String label("desk \"lamp\"\nwith a line feed");
    EXPECT_EQ(STATUS_SUCCESS,
              g.ptrInterface->setValue(String("label"), Instance(&label, DescriptorHelper<String>::getDescriptor())));
    EXPECT_EQ(String("desk \"lamp\"\nwith a line feed"), this->g->label);

    int sum = 0;
    EXPECT_EQ(STATUS_SUCCESS, g.call(String("add"), 20, 22, &sum));
    EXPECT_EQ(42, sum);
    // A method that fails fails the request (the server answers it with an error status).
    EXPECT_EQ(STATUS_SUCCESS, g.call(String("refuse"), 0));
    EXPECT_EQ(STATUS_FAILURE, g.call(String("refuse"), 7));
    // An output text holding a line feed survives the line-based reply.
    String text;
    EXPECT_EQ(STATUS_SUCCESS, g.call(String("describe"), &text));
    EXPECT_EQ(String("desk \"lamp\"\nwith a line feed"), text);
    EXPECT_EQ(STATUS_FAILURE, g.call(String("noSuchMethod")));

    ObjectPtr copy;
    EXPECT_EQ(STATUS_SUCCESS, g.ptrInterface->getCopyFromRemote(&copy));
    ASSERT_NE(nullptr, copy.getLocalReference());
    Object* local = const_cast<Object*>(copy.getLocalReference());
    copy = ObjectPtr();
    safeDelete(local);
}

TEST_F(RemoteObjectsTest, oneCommunicationPerOwnerWhilePointersLive)
{
    RemoteObjectsManager* manager = RemoteObjectsManager::instance();
    ASSERT_NE(nullptr, manager);
    {
        ObjectRef g = remote("/resources/root/g");
        ObjectRef w = remote("/resources/root/w");
        ASSERT_TRUE(static_cast<bool>(g));
        ASSERT_TRUE(static_cast<bool>(w));
        EXPECT_EQ(1, manager->getLiveCount());
        EXPECT_EQ(1, server->getConnectionCount());
    }
    // The last pointer closed the communication; the next search connects anew.
    EXPECT_EQ(0, manager->getLiveCount());
    ObjectRef again = remote("/resources/root/g");
    EXPECT_TRUE(static_cast<bool>(again));
    EXPECT_EQ(1, manager->getLiveCount());
}

TEST_F(RemoteObjectsTest, namesThatCannotBeReachedFindNothing)
{
    // A port nobody listens on: bound and closed again.
    Server probe;
    ASSERT_EQ(STATUS_SUCCESS, probe.initialize(0, true));
    int closedPort = probe.getPort();
    probe.close();
    struct Case {
        std::string name;
    } cases[] = {
        {"/resources/root/g"},                                           // no owner
        {"127.0.0.1:0/resources/root/g"},                                // port 0
        {"127.0.0.1:" + std::to_string(closedPort) + "/resources/root/g"},  // refused
        {objectName("/resources/root/nothing")},                         // no such object
    };
    for (Case const& c : cases) {
        ObjectPtr out;
        EXPECT_FALSE(RemoteObjectsManager::remotePointerSearch(Name(String(c.name.c_str())), out)) << c.name;
        EXPECT_FALSE(static_cast<bool>(out)) << c.name;
    }
}

TEST_F(RemoteObjectsTest, requestsOnAClosedServerFail)
{
    ObjectRef g = remote("/resources/root/g");
    ASSERT_TRUE(static_cast<bool>(g));
    server->shutdown();
    int count = 0;
    EXPECT_EQ(STATUS_FAILURE, g.get(String("count"), count));
    EXPECT_EQ(STATUS_FAILURE, g.call(String("refuse"), 0));
}

}  // namespace
