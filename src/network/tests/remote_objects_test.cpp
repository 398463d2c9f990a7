// Remote objects over HTTP: the REMOTE search, remote object pointers and the communication
// cache, against an object server of this process on a system-chosen loopback port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "network/ObjectPtrRemote.h"
#include "network/RemoteObjectsManager.h"
#include "system/Lock.h"
#include "server_fixture.h"
#include "system/Server.h"
#include "system/Socket.h"
#include "system/tests/log_capture.h"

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

// A loopback relay in front of the fixture's server that can fall silent: it keeps taking
// connections and requests but, once silent, passes no answer back.
class SilenceableRelay {
public:
    explicit SilenceableRelay(int target) : mTarget(target)
    {
        mListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(mListen, 8);
        socklen_t len = sizeof a;
        getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &len);
        mPort = ntohs(a.sin_port);
        mThread = std::thread([this] { run(); });
    }
    ~SilenceableRelay()
    {
        mStop = true;
        mThread.join();
        close(mListen);
    }
    int port() const { return mPort; }
    std::atomic<bool> silent{false};

private:
    void run()
    {
        std::vector<std::pair<int, int>> pairs;  // client, server
        while (!mStop) {
            std::vector<pollfd> fds{{mListen, POLLIN, 0}};
            for (auto& p : pairs) {
                fds.push_back({p.first, POLLIN, 0});
                fds.push_back({p.second, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            // A pair accepted below has no entries in fds yet.
            const size_t polled = pairs.size();
            if (fds[0].revents & POLLIN) {
                int client = accept(mListen, nullptr, nullptr);
                int server = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(mTarget));
                if (client >= 0 && connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                    pairs.push_back({client, server});
            }
            for (size_t i = 0; i < polled; ++i) {
                char chunk[4096];
                if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP)) {
                    ssize_t n = read(pairs[i].first, chunk, sizeof chunk);
                    if (n > 0) (void)!write(pairs[i].second, chunk, static_cast<size_t>(n));
                }
                if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP)) {
                    ssize_t n = read(pairs[i].second, chunk, sizeof chunk);
                    if (n > 0 && !silent) (void)!write(pairs[i].first, chunk, static_cast<size_t>(n));
                }
            }
        }
        for (auto& p : pairs) {
            close(p.first);
            close(p.second);
        }
    }
    int mTarget;
    int mListen = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

TEST_F(RemoteObjectsTest, aCachedOwnerThatFallsSilentFailsTheSearchWithinSeconds)
{
    SilenceableRelay relay(port);
    std::string owner = "127.0.0.1:" + std::to_string(relay.port());
    ObjectRef g = ObjectPtrsManager::getPointer(Name(String((owner + "/resources/root/g").c_str())),
                                                ObjectPtrsManager::Protocol::REMOTE);
    ASSERT_TRUE(static_cast<bool>(g));
    relay.silent = true;
    auto begin = std::chrono::steady_clock::now();
    ObjectPtr out;
    bool found = RemoteObjectsManager::remotePointerSearch(Name(String((owner + "/resources/root/w").c_str())), out);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_FALSE(found);
    // The communication's own time-out is a minute per answer; the search gives up far sooner.
    EXPECT_LT(seconds, 10.0);
    // Once the owner answers again, the cached communication serves its pointers.
    relay.silent = false;
    int count = 0;
    EXPECT_EQ(STATUS_SUCCESS, g.get(String("count"), count));
    EXPECT_EQ(3, count);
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

// The push id a sender opens is bound to its own push channel: another upload naming the id is
// closed and writes nothing, even before the owner sent anything, whether it asked for a key of
// its own or not; an open naming a channel key the server never gave is refused.
TEST_F(RemoteObjectsTest, aPushIdIsFedOnlyByTheChannelThatOpenedIt)
{
    ObjectRef g = remote("/resources/root/g");
    ASSERT_TRUE(static_cast<bool>(g));
    Tavo::SharedPtr<PushConnection> push = g.openPushConnection<int>(String("count"));
    ASSERT_TRUE(static_cast<bool>(push));
    unsigned id = 0;
    {
        LockScope hold(manager->mLock);
        ASSERT_EQ(1, manager->mConnections.getCount());
        for (auto const& entry : manager->mConnections) id = entry.index;
    }
    auto count = [&] {
        LockScope hold(root->lock);
        return this->g->count;
    };
    struct Intruder {
        char const* name;
        std::string request;
    };
    for (Intruder const& c : {Intruder{"older protocol", "PUT /push/ HTTP/1.1\r\n\r\n"},
                              Intruder{"with a key of its own", "PUT /push/ HTTP/1.1\r\nTavoRT-PushChannel: new\r\n\r\n"}}) {
        SCOPED_TRACE(c.name);
        NetTest::RawClient intruder(port);
        intruder.send(c.request);
        EXPECT_EQ(0u, intruder.readAnswer(3000).find("HTTP/1.1 200 OK"));
        PushHeader header{PushHeader::Message::RAW_DATA, id, 4};
        int value = 666;
        intruder.send(std::string(reinterpret_cast<char const*>(&header), sizeof header) +
                      std::string(reinterpret_cast<char const*>(&value), sizeof value));
        EXPECT_TRUE(intruder.closedByPeer(5000));
        EXPECT_EQ(3, count());
    }
    int value = 77;
    ASSERT_EQ(STATUS_SUCCESS, push->pushData(InstanceList::of(&value, 1, DescriptorHelper<int>::getDescriptor())));
    for (int i = 0; i < 500 && count() != 77; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(77, count());

    NetTest::RawClient forger(port);
    forger.send("PATCH /resources/root/push_connections_manager!openConnection HTTP/1.1\r\n"
                "TavoRT-PushChannel: 0123456789abcdef0123456789abcdef\r\nContent-Length: 7\r\n\r\njson:[]");
    std::string answer = forger.readAnswer(3000);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 403 ")) << answer;
    EXPECT_NE(std::string::npos, answer.find("push channel not known")) << answer;
}

TEST_F(RemoteObjectsTest, valuesPushedIntoARemoteFieldArrive)
{
    ObjectRef g = remote("/resources/root/g");
    ASSERT_TRUE(static_cast<bool>(g));
    Tavo::SharedPtr<PushConnection> push = g.openPushConnection<int>(String("count"));
    ASSERT_TRUE(static_cast<bool>(push));
    int value = 77;
    ASSERT_EQ(STATUS_SUCCESS, push->pushData(InstanceList::of(&value, 1, DescriptorHelper<int>::getDescriptor())));
    // The push writes the field under the tree's lock: it is read under that lock too.
    auto count = [&] {
        LockScope hold(root->lock);
        return this->g->count;
    };
    for (int i = 0; i < 100 && count() != 77; ++i) Thread::sleep(20);
    EXPECT_EQ(77, count());
}

// A sender that opens push connections and drops them leaves nothing open on the server (each
// would stay in its table for the server's life), whether it pushed through one or not; a closed
// connection refuses values, and the channel still serves a connection opened after.
TEST_F(RemoteObjectsTest, droppedPushConnectionsAreClosedOnTheServer)
{
    ObjectRef g = remote("/resources/root/g");
    ASSERT_TRUE(static_cast<bool>(g));
    auto open = [&] {
        manager->purgeClosedConnections();
        LockScope hold(manager->mLock);
        return manager->mConnections.getCount();
    };
    auto count = [&] {
        LockScope hold(root->lock);
        return this->g->count;
    };
    for (int i = 0; i < 5; ++i) {
        Tavo::SharedPtr<PushConnection> push = g.openPushConnection<int>(String("count"));
        ASSERT_TRUE(static_cast<bool>(push));
        EXPECT_EQ(1, open()) << "round " << i;
        int value = 100 + i;
        if (i % 2 == 0) {
            ASSERT_EQ(STATUS_SUCCESS, push->pushData(InstanceList::of(&value, 1, DescriptorHelper<int>::getDescriptor())));
        }
        for (int k = 0; k < 500 && i % 2 == 0 && count() != value; ++k) Thread::sleep(10);
    }
    EXPECT_EQ(0, open()) << "dropped push connections stay open on the server";

    Tavo::SharedPtr<PushConnection> closed = g.openPushConnection<int>(String("count"));
    ASSERT_TRUE(static_cast<bool>(closed));
    closed->close();
    EXPECT_EQ(0, open());
    int value = 666;
    EXPECT_NE(STATUS_SUCCESS, closed->pushData(InstanceList::of(&value, 1, DescriptorHelper<int>::getDescriptor())));
    Tavo::SharedPtr<PushConnection> later = g.openPushConnection<int>(String("count"));
    ASSERT_TRUE(static_cast<bool>(later));
    value = 7;
    ASSERT_EQ(STATUS_SUCCESS, later->pushData(InstanceList::of(&value, 1, DescriptorHelper<int>::getDescriptor())));
    for (int k = 0; k < 500 && count() != 7; ++k) Thread::sleep(10);
    EXPECT_EQ(7, count());
}

class IdlePushTest : public RemoteObjectsTest {
protected:
    HttpServerLimits limits() const override
    {
        HttpServerLimits l;
        l.pushIdleTimeoutMs = 200;
        return l;
    }
};

// A push channel the server closed (its idle limit) takes no value as sent: the next push is told
// the channel is gone, or its value arrives; a new open connects a new channel.
TEST_F(IdlePushTest, aPushAfterTheServerClosedTheChannelIsNeverLostAsSent)
{
    ObjectRef g = remote("/resources/root/g");
    ASSERT_TRUE(static_cast<bool>(g));
    auto count = [&] {
        LockScope hold(root->lock);
        return this->g->count;
    };
    auto reaches = [&](int v) {
        for (int i = 0; i < 100 && count() != v; ++i) Thread::sleep(20);
        return count() == v;
    };
    Tavo::SharedPtr<PushConnection> push = g.openPushConnection<int>(String("count"));
    ASSERT_TRUE(static_cast<bool>(push));
    int value = 61;
    ASSERT_EQ(STATUS_SUCCESS, push->pushData(InstanceList::of(&value, 1, DescriptorHelper<int>::getDescriptor())));
    ASSERT_TRUE(reaches(61));
    int open = server->getConnectionCount();
    // The upload falls silent past the idle limit: the server closes it.
    for (int i = 0; i < 250 && server->getConnectionCount() >= open; ++i) Thread::sleep(20);
    ASSERT_LT(server->getConnectionCount(), open);
    value = 62;
    bool told = push->pushData(InstanceList::of(&value, 1, DescriptorHelper<int>::getDescriptor())) != STATUS_SUCCESS;
    EXPECT_TRUE(told || reaches(62)) << "a value answered as sent never arrived";
    Tavo::SharedPtr<PushConnection> again = g.openPushConnection<int>(String("count"));
    ASSERT_TRUE(static_cast<bool>(again));
    value = 63;
    EXPECT_EQ(STATUS_SUCCESS, again->pushData(InstanceList::of(&value, 1, DescriptorHelper<int>::getDescriptor())));
    EXPECT_TRUE(reaches(63));
}

// A push server that refuses the first handshake with 404 and accepts the second.
TEST(RemotePushCommunicationTest, aRefusedHandshakeLeavesTheChannelFreeToConnectAgain)
{
    Server listener;
    ASSERT_EQ(STATUS_SUCCESS, listener.initialize(0, true));
    ASSERT_EQ(STATUS_SUCCESS, listener.start(4));
    int port = listener.getPort();
    std::string received;
    std::thread peer([&] {
        char const* answers[] = {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
                                 "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
        for (char const* answer : answers) {
            Socket client;
            if (listener.serve(client) != STATUS_SUCCESS) return;
            std::string head;
            char c;
            int got = 0;
            while (head.find("\r\n\r\n") == std::string::npos && client.read(&c, 1, got) == STATUS_SUCCESS && got == 1)
                head += c;
            client.write(answer, static_cast<int>(std::strlen(answer)));
            if (answer == answers[1]) {
                // Everything the channel sends after the handshake, up to its close.
                char buffer[256];
                bool ready = false;
                while (client.waitForData(ready, 3000) == STATUS_SUCCESS && ready &&
                       client.read(buffer, sizeof buffer, got) == STATUS_SUCCESS && got > 0)
                    received.append(buffer, got);
            }
            client.close();
        }
    });
    {
        RemotePushCommunication channel;
        EXPECT_EQ(STATUS_FAILURE, channel.connect(String("127.0.0.1"), port));
        EXPECT_FALSE(channel.getIsConnected());
        ASSERT_EQ(STATUS_SUCCESS, channel.connect(String("127.0.0.1"), port));
        EXPECT_EQ(STATUS_SUCCESS, channel.connect(String("127.0.0.1"), port));
    }
    peer.join();
    // Destroying a connected channel sends the closing message {3, 0, 0}.
    std::string close("\x03\0\0\0\0\0\0\0\0\0\0\0", 12);
    EXPECT_EQ(close, received);
}

// A value the channel wrote that the server never read (it closed with the value unread, or the
// value came after its close: the server resets the connection either way) is told lost by the
// sender, not only by the server; a server that read everything before its close costs no word.
TEST(RemotePushCommunicationTest, aValueTheServerNeverReadIsToldLostBySender)
{
    enum Close { WITH_THE_VALUE_UNREAD, BEFORE_THE_VALUE, AFTER_READING_IT };
    // (how the server ends the upload, whether the sender must tell a loss)
    struct Case {
        char const* what;
        Close close;
        bool lost;
    };
    Case const cases[] = {{"closed with the value unread", WITH_THE_VALUE_UNREAD, true},
                          {"closed before the value came", BEFORE_THE_VALUE, true},
                          {"closed after reading the value", AFTER_READING_IT, false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Server listener;
        ASSERT_EQ(STATUS_SUCCESS, listener.initialize(0, true));
        ASSERT_EQ(STATUS_SUCCESS, listener.start(4));
        std::atomic<bool> closed{false};
        std::atomic<int> read{0};
        std::thread peer([&] {
            Socket client;
            if (listener.serve(client) != STATUS_SUCCESS) return;
            std::string head;
            char ch;
            int got = 0;
            while (head.find("\r\n\r\n") == std::string::npos && client.read(&ch, 1, got) == STATUS_SUCCESS && got == 1)
                head += ch;
            char const* answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            client.write(answer, static_cast<int>(std::strlen(answer)));
            if (c.close != BEFORE_THE_VALUE) {
                // The value's 20 bytes (header and payload) are in; read them, or leave them unread.
                for (int i = 0; i < 300; ++i) {
                    int pending = 0;
                    if (::ioctl(client.getHandle(), FIONREAD, &pending) == 0 && pending >= 20) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                char buffer[64];
                if (c.close == AFTER_READING_IT && client.read(buffer, 20, got) == STATUS_SUCCESS) read = got;
            }
            client.close();
            closed = true;
        });
        RemotePushCommunication channel;
        // The peer is released and joined however the checks below end.
        struct Joined {
            Server& listener;
            std::thread& peer;
            ~Joined()
            {
                listener.close();
                peer.join();
            }
        } joined{listener, peer};
        ASSERT_EQ(STATUS_SUCCESS, channel.connect(String("127.0.0.1"), listener.getPort()));
        if (c.close == BEFORE_THE_VALUE) {
            for (int i = 0; i < 300 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        LogTest::Capture::instance().clear();
        // Written as an upload's push writes it, without a look at the channel first.
        Writer* writer = nullptr;
        channel.beginSend(PushHeader::Message::RAW_DATA, 5, 8, writer);
        double value = 2.5;
        ASSERT_NE(nullptr, writer);
        writer->writeBytes(&value, sizeof value);
        EXPECT_EQ(STATUS_SUCCESS, channel.endSend()) << "the kernel takes the value";
        for (int i = 0; i < 300 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(closed);
        // The close (and the reset it answers the value with) reaches the sender.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(channel.ended());
        EXPECT_EQ(c.lost ? 1u : 0u, channel.getLossesTold());
        bool told = false;
        for (std::string const& line : LogTest::Capture::instance().texts())
            told = told || line.find("closed by the server with values unread") != std::string::npos;
        EXPECT_EQ(c.lost, told);
        if (c.close == AFTER_READING_IT) {
            EXPECT_EQ(20, read.load());
        }
    }
}

}  // namespace
