// Socket and Server over loopback: bound port, end-of-peer semantics, closing from another thread,
// whole writes of large buffers, peer address, descriptor flags and the bind address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "system/Server.h"
#include "system/Socket.h"
#include "system/String.h"

namespace {

using namespace std::chrono_literals;

// A listening server on a system-chosen loopback port, a client and the accepted peer.
class SocketTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, mServer.initialize(0, true));
        ASSERT_EQ(0, mServer.start(4));
    }

    void connectPair()
    {
        ASSERT_EQ(0, mClient.open(String("127.0.0.1"), mServer.getPort()));
        ASSERT_EQ(0, mServer.serve(mAccepted));
        ASSERT_GE(mAccepted.getHandle(), 0);
    }

    Server mServer;
    Socket mClient;
    Socket mAccepted;
};

int localPort(int fd)
{
    sockaddr_in address;
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

TEST_F(SocketTest, PortZeroReportsTheBoundPortAndCloseForgetsIt)
{
    int port = mServer.getPort();
    ASSERT_GT(port, 0);
    connectPair();
    // The same port cannot be bound twice while it listens, flag or not.
    Server second;
    EXPECT_EQ(-1, second.getPort());
    EXPECT_EQ(-1, second.initialize(port, true));
    EXPECT_EQ(-1, second.getPort());
    mServer.close();
    EXPECT_EQ(-1, mServer.getPort());
}

TEST_F(SocketTest, BadArgumentsFail)
{
    Server server;
    EXPECT_EQ(-1, server.initialize(-1, true));
    EXPECT_EQ(-1, server.initialize(65536, true));
    EXPECT_EQ(-1, server.initialize(0, true, String("not-an-address")));
    EXPECT_EQ(-1, server.start(1));  // not initialized
    Socket client;
    EXPECT_EQ(-1, server.serve(client));
    EXPECT_EQ(-1, Server::setDefaultBindAddress(String("localhost:1")));
    EXPECT_EQ(String("127.0.0.1"), Server::getDefaultBindAddress());

    struct Case {
        char const* host;
        int port;
    };
    Server unused;  // a port nobody listens on: bound but never started
    ASSERT_EQ(0, unused.initialize(0, false));
    Case const cases[] = {{"", 80}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}, {"127.0.0.1", -5},
                          {"127.0.0.1", unused.getPort()}};
    for (Case const& c : cases) {
        Socket socket;
        EXPECT_EQ(-1, socket.open(String(c.host), c.port)) << c.host << ":" << c.port;
        EXPECT_EQ(-1, socket.getHandle());
    }
}

TEST_F(SocketTest, ClosedSocketFailsEveryOperation)
{
    Socket socket;
    char byte = 0;
    int received = 7;
    bool ready = true;
    String ip("unchanged");
    int port = 9;
    EXPECT_EQ(-1, socket.getHandle());
    EXPECT_EQ(-1, socket.read(&byte, 1, received));
    EXPECT_EQ(0, received);
    EXPECT_EQ(-1, socket.write(&byte, 1));
    EXPECT_EQ(-1, socket.waitForData(ready, 0));
    EXPECT_FALSE(ready);
    EXPECT_EQ(-1, socket.getClientAddr(ip, port));
    EXPECT_EQ(String("unchanged"), ip);
    socket.close();  // idempotent
}

TEST_F(SocketTest, PeerCloseDuringWaitGivesMinusOneAndReadCloses)
{
    connectPair();
    std::thread closer([this] {
        std::this_thread::sleep_for(50ms);
        mClient.close();
    });
    bool ready = true;
    EXPECT_EQ(-1, mAccepted.waitForData(ready, -1));
    EXPECT_FALSE(ready);
    closer.join();
    // The wait leaves the socket open; the read that sees the end closes it.
    EXPECT_GE(mAccepted.getHandle(), 0);
    char buffer[8];
    int received = 5;
    EXPECT_EQ(-1, mAccepted.read(buffer, sizeof(buffer), received));
    EXPECT_EQ(0, received);
    EXPECT_EQ(-1, mAccepted.getHandle());
}

TEST_F(SocketTest, DataBeforeThePeerCloseIsReadFirst)
{
    connectPair();
    ASSERT_EQ(0, mClient.write("abc", 3));
    mClient.close();
    bool ready = false;
    ASSERT_EQ(0, mAccepted.waitForData(ready, 1000));
    EXPECT_TRUE(ready);
    char buffer[8];
    int received = 0;
    ASSERT_EQ(0, mAccepted.read(buffer, sizeof(buffer), received));
    EXPECT_EQ(3, received);
    EXPECT_EQ(0, std::memcmp(buffer, "abc", 3));
    EXPECT_EQ(-1, mAccepted.waitForData(ready, 1000));
    EXPECT_EQ(-1, mAccepted.read(buffer, sizeof(buffer), received));
    EXPECT_EQ(-1, mAccepted.getHandle());
}

TEST_F(SocketTest, WaitTimesOutWithoutDataAndReportsData)
{
    connectPair();
    bool ready = true;
    EXPECT_EQ(0, mAccepted.waitForData(ready, 20));
    EXPECT_FALSE(ready);
    ASSERT_EQ(0, mClient.write("x", 1));
    EXPECT_EQ(0, mAccepted.waitForData(ready, -1));
    EXPECT_TRUE(ready);
}

TEST_F(SocketTest, CloseFromAnotherThreadEndsABlockedWaitAndRead)
{
    connectPair();
    std::atomic<int> waitResult{0};
    std::atomic<int> readResult{0};
    std::thread waiter([&] {
        bool ready = false;
        waitResult = mAccepted.waitForData(ready, -1);
        char byte;
        int received;
        readResult = mAccepted.read(&byte, 1, received);
    });
    std::this_thread::sleep_for(50ms);
    mAccepted.close();
    waiter.join();
    EXPECT_EQ(-1, waitResult.load());
    EXPECT_EQ(-1, readResult.load());
    EXPECT_EQ(-1, mAccepted.getHandle());
}

TEST_F(SocketTest, ServeReturnsMinusOneOnceClosedEvenWhileBlocked)
{
    std::atomic<int> result{0};
    Socket client;
    std::thread serving([&] { result = mServer.serve(client); });
    std::this_thread::sleep_for(50ms);
    mServer.close();
    serving.join();
    EXPECT_EQ(-1, result.load());
    EXPECT_EQ(-1, client.getHandle());
    EXPECT_EQ(-1, mServer.serve(client));
}

void ignoreSignal(int) {}

TEST_F(SocketTest, LargeWritesArriveWholeThroughInterruptions)
{
    connectPair();
    // Far more than the socket buffers hold, while signals without SA_RESTART keep interrupting
    // the sender: send() returns partial counts or EINTR, and write must carry on after each.
    struct sigaction interrupting;
    std::memset(&interrupting, 0, sizeof(interrupting));
    interrupting.sa_handler = ignoreSignal;
    struct sigaction previous;
    ASSERT_EQ(0, sigaction(SIGUSR1, &interrupting, &previous));
    constexpr int SIZE = 16 * 1024 * 1024;
    std::vector<unsigned char> sent(SIZE);
    for (int i = 0; i < SIZE; ++i) sent[i] = static_cast<unsigned char>((i * 131) ^ (i >> 13));
    std::vector<unsigned char> got;
    got.reserve(SIZE);
    std::thread reader([&] {
        unsigned char buffer[4096];
        while (static_cast<int>(got.size()) < SIZE) {
            int received = 0;
            if (mAccepted.read(buffer, sizeof(buffer), received) != 0) break;
            got.insert(got.end(), buffer, buffer + received);
        }
    });
    std::atomic<bool> writing{true};
    pthread_t writer = pthread_self();
    std::thread signaller([&] {
        while (writing) {
            pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(100us);
        }
    });
    EXPECT_EQ(0, mClient.write(sent.data(), SIZE));
    writing = false;
    signaller.join();
    mClient.close();  // a short write then ends the reader instead of leaving it waiting
    reader.join();
    sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_EQ(sent.size(), got.size());
    EXPECT_TRUE(sent == got);
}

TEST_F(SocketTest, WriteToAClosedPeerFailsAndClosesWithoutSignal)
{
    connectPair();
    mAccepted.close();
    std::vector<char> block(65536, 'z');
    Status status = 0;
    for (int i = 0; i < 100 && status == 0; ++i) {
        status = mClient.write(block.data(), static_cast<int>(block.size()));
        if (status == 0) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(-1, status);  // the process is still here: no SIGPIPE
    EXPECT_EQ(-1, mClient.getHandle());
}

TEST_F(SocketTest, ClientAddressAndDescriptorFlags)
{
    connectPair();
    String ip;
    int port = 0;
    ASSERT_EQ(0, mAccepted.getClientAddr(ip, port));
    EXPECT_EQ(String("127.0.0.1"), ip);
    EXPECT_EQ(localPort(mClient.getHandle()), port);
    ASSERT_EQ(0, mClient.getClientAddr(ip, port));
    EXPECT_EQ(mServer.getPort(), port);

    for (int fd : {mClient.getHandle(), mAccepted.getHandle()}) {
        EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
        int noDelay = 0;
        socklen_t length = sizeof(noDelay);
        ASSERT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length));
        EXPECT_NE(0, noDelay);
    }
}

TEST(ServerBindAddress, LoopbackByDefaultAndAnyWhenAsked)
{
    // 127.0.0.2 is a loopback address too, but not the one a default server binds.
    Server loopback;
    ASSERT_EQ(0, loopback.initialize(0, true));
    ASSERT_EQ(0, loopback.start(1));
    Socket client;
    EXPECT_EQ(-1, client.open(String("127.0.0.2"), loopback.getPort()));
    EXPECT_EQ(0, client.open(String("127.0.0.1"), loopback.getPort()));

    Server any;
    ASSERT_EQ(0, any.initialize(0, true, String("0.0.0.0")));
    ASSERT_EQ(0, any.start(1));
    Socket other;
    EXPECT_EQ(0, other.open(String("127.0.0.2"), any.getPort()));
    Socket accepted;
    EXPECT_EQ(0, any.serve(accepted));
}

TEST(SocketUdp, ConnectedDatagramsBothWays)
{
    int peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    int port = localPort(peer);

    Socket socket(Socket::Protocol::UDP);
    ASSERT_EQ(0, socket.open(String("127.0.0.1"), port));
    ASSERT_EQ(0, socket.write("ping", 4));
    char buffer[16];
    sockaddr_in from;
    socklen_t length = sizeof(from);
    ASSERT_EQ(4, recvfrom(peer, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length));
    ASSERT_EQ(4, sendto(peer, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), length));
    bool ready = false;
    ASSERT_EQ(0, socket.waitForData(ready, 1000));
    EXPECT_TRUE(ready);
    int received = 0;
    ASSERT_EQ(0, socket.read(buffer, sizeof(buffer), received));
    EXPECT_EQ(4, received);
    EXPECT_EQ(0, std::memcmp(buffer, "pong", 4));
    close(peer);

    Server server(Socket::Protocol::UDP);
    EXPECT_EQ(-1, server.initialize(0, true));
}

}  // namespace
