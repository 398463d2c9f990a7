// Socket and Server over loopback: bound port, end-of-peer semantics, closing from another thread,
// whole writes of large buffers, peer address, descriptor flags and the bind address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "system/NetworkInterfaceManager.h"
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
    // One past the range by exactly 65536 would wrap to the listening port.
    Case const cases[] = {{"", 80}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}, {"127.0.0.1", -5},
                          {"127.0.0.1", unused.getPort()}, {"127.0.0.1", 65536 + mServer.getPort()}};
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

// A bounded read sees the peer's close as the end, as a plain read does: never as an empty success.
TEST_F(SocketTest, BoundedReadAfterThePeerCloseFailsAndCloses)
{
    connectPair();
    ASSERT_EQ(0, mClient.write("ab", 2));
    mClient.close();
    char buffer[8];
    int received = 0;
    ASSERT_EQ(0, mAccepted.readWithin(buffer, sizeof(buffer), 1000, received));
    EXPECT_EQ(2, received);
    received = 5;
    EXPECT_EQ(-1, mAccepted.readWithin(buffer, sizeof(buffer), 1000, received));
    EXPECT_EQ(0, received);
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

// Restores TAVO_PUBLIC_IP, TAVO_BIND_ADDRESS and the bind setting after a test.
class BindAddressTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 2; ++i) {
            char const* v = getenv(kNames[i]);
            mHad[i] = v != nullptr;
            if (mHad[i]) mOld[i] = v;
        }
        unsetenv("TAVO_BIND_ADDRESS");
    }
    void TearDown() override
    {
        for (int i = 0; i < 2; ++i) {
            if (mHad[i]) setenv(kNames[i], mOld[i].c_str(), 1);
            else unsetenv(kNames[i]);
        }
        Server::setDefaultBindAddress(String());
        NetworkInterfaceManager::edit().uninitialize();
    }
    static void setPublicIp(char const* ip)
    {
        setenv("TAVO_PUBLIC_IP", ip, 1);
        NetworkInterfaceManager::edit().uninitialize();
    }
    // Which of the loopback addresses 127.0.0.1..4 (those in `hosts`) accept a connection on port.
    static std::string accepting(int port, std::string const& hosts = "1234")
    {
        std::string out;
        for (char h : hosts) {
            Socket client;
            std::string host = std::string("127.0.0.") + h;
            if (client.open(String(host.c_str()), port) == 0) out += h;
        }
        return out;
    }
    // Which of the loopback addresses 127.0.0.1..4 reach a server bound by default. The port is
    // free where the server binds, not on the other addresses: another process of a parallel run
    // may listen on one of them, which shows when it still answers after the server has closed.
    static std::string reachable()
    {
        std::string out = "unbound";
        for (int attempt = 0; attempt < 10; ++attempt) {
            int port = 0;
            {
                Server server;
                if (server.initialize(0, true) != 0 || server.start(4) != 0) return "unbound";
                port = server.getPort();
                out = accepting(port);
            }
            if (accepting(port, out).empty()) break;
        }
        return out;
    }
    static constexpr char const* kNames[2] = {"TAVO_PUBLIC_IP", "TAVO_BIND_ADDRESS"};
    bool mHad[2] = {false, false};
    std::string mOld[2];
};

TEST_F(BindAddressTest, ServersListenWhereNamesPointUnlessASettingOrTheEnvironmentSaysOtherwise)
{
    // 127.0.0.2 and up stand for other hosts: each is a loopback address of its own.
    setPublicIp("127.0.0.1");
    EXPECT_EQ("1", reachable());
    setPublicIp("127.0.0.2");
    EXPECT_EQ(String("127.0.0.2"), Server::getDefaultBindAddress());
    EXPECT_EQ("2", reachable());

    setenv("TAVO_BIND_ADDRESS", "127.0.0.3", 1);
    EXPECT_EQ("3", reachable());
    setenv("TAVO_BIND_ADDRESS", "not-an-address", 1);  // warned about and ignored
    EXPECT_EQ("2", reachable());
    setenv("TAVO_BIND_ADDRESS", "all", 1);  // not bound here: nothing listens beyond loopback
    EXPECT_EQ(String("0.0.0.0"), Server::getDefaultBindAddress());

    // The setting wins over the environment; "" forgets it.
    setenv("TAVO_BIND_ADDRESS", "127.0.0.3", 1);
    EXPECT_EQ(0, Server::setDefaultBindAddress(String("127.0.0.4")));
    EXPECT_EQ(-1, Server::setDefaultBindAddress(String("localhost:1")));
    EXPECT_EQ("4", reachable());
    EXPECT_EQ(0, Server::setDefaultBindAddress(String()));
    EXPECT_EQ("3", reachable());

    // An explicit address wins over everything.
    Server explicitServer;
    ASSERT_EQ(0, explicitServer.initialize(0, true, String("127.0.0.2")));
    ASSERT_EQ(0, explicitServer.start(1));
    Socket client;
    EXPECT_EQ(-1, client.open(String("127.0.0.3"), explicitServer.getPort()));
    EXPECT_EQ(0, client.open(String("127.0.0.2"), explicitServer.getPort()));
}

// --- accept: transient failures, and a close while a call still uses the descriptor -----------

std::atomic<int> gAcceptCalls{0};
std::atomic<int> gAbortedLeft{0};
std::atomic<bool> gNoDescriptors{false};
std::atomic<bool> gHoldAccept{false};
std::atomic<bool> gInAccept{false};

int faultyAccept(int fd, int flags)
{
    ++gAcceptCalls;
    if (gAbortedLeft > 0) {
        --gAbortedLeft;
        errno = ECONNABORTED;
        return -1;
    }
    if (gNoDescriptors) {
        errno = EMFILE;
        return -1;
    }
    gInAccept = true;
    while (gHoldAccept) std::this_thread::sleep_for(1ms);
    int accepted = accept4(fd, nullptr, nullptr, flags);
    gInAccept = false;
    return accepted;
}

class AcceptFaultTest : public SocketTest {
protected:
    void SetUp() override
    {
        SocketTest::SetUp();
        gAcceptCalls = 0;
        gAbortedLeft = 0;
        gNoDescriptors = false;
        gHoldAccept = false;
        Server::setAcceptFunction(&faultyAccept);
    }
    void TearDown() override { Server::setAcceptFunction(nullptr); }
};

TEST_F(AcceptFaultTest, AbortedConnectionsAreSkippedAndTheNextOneServed)
{
    gAbortedLeft = 3;
    ASSERT_EQ(0, mClient.open(String("127.0.0.1"), mServer.getPort()));
    ASSERT_EQ(0, mServer.serve(mAccepted));
    EXPECT_EQ(4, gAcceptCalls.load());
    ASSERT_EQ(0, mClient.write("k", 1));
    char byte = 0;
    int received = 0;
    ASSERT_EQ(0, mAccepted.read(&byte, 1, received));
    EXPECT_EQ('k', byte);
}

TEST_F(AcceptFaultTest, LackOfDescriptorsIsRetriedWithBackOffUntilItPasses)
{
    gNoDescriptors = true;
    ASSERT_EQ(0, mClient.open(String("127.0.0.1"), mServer.getPort()));
    std::atomic<int> result{1};
    std::thread serving([&] { result = mServer.serve(mAccepted); });
    std::this_thread::sleep_for(300ms);
    int callsWhileExhausted = gAcceptCalls.load();
    gNoDescriptors = false;
    serving.join();
    EXPECT_EQ(0, result.load());
    // A retry at once would have called accept hundreds of thousands of times by now.
    EXPECT_GE(callsWhileExhausted, 2);
    EXPECT_LE(callsWhileExhausted, 30);

    // Still exhausted when the server is closed: serve ends with -1.
    gNoDescriptors = true;
    Socket another;
    std::thread closing([&] { result = mServer.serve(another); });
    std::this_thread::sleep_for(50ms);
    mServer.close();
    closing.join();
    EXPECT_EQ(-1, result.load());
}

TEST_F(AcceptFaultTest, CloseReturnsOnlyAfterTheCallUsingTheDescriptorHasLeft)
{
    gHoldAccept = true;
    std::atomic<int> result{1};
    Socket client;
    std::thread serving([&] { result = mServer.serve(client); });
    while (!gInAccept) std::this_thread::sleep_for(1ms);
    std::atomic<bool> closed{false};
    std::thread closing([&] {
        mServer.close();
        closed = true;
    });
    std::this_thread::sleep_for(100ms);
    // The call is still inside: its descriptor number must not be freed for reuse yet.
    EXPECT_FALSE(closed.load());
    gHoldAccept = false;
    closing.join();
    serving.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(-1, result.load());
}

TEST_F(SocketTest, ReadGoesOnThroughInterruptions)
{
    connectPair();
    struct sigaction interrupting;
    std::memset(&interrupting, 0, sizeof(interrupting));
    interrupting.sa_handler = ignoreSignal;  // no SA_RESTART: recv returns EINTR
    struct sigaction previous;
    ASSERT_EQ(0, sigaction(SIGUSR1, &interrupting, &previous));
    std::atomic<bool> started{false};
    std::atomic<int> result{1};
    char byte = 0;
    pthread_t readerHandle;
    std::thread reader([&] {
        readerHandle = pthread_self();
        started = true;
        int received = 0;
        result = mAccepted.read(&byte, 1, received);
    });
    while (!started) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(20ms);
        pthread_kill(readerHandle, SIGUSR1);
    }
    ASSERT_EQ(0, mClient.write("r", 1));
    reader.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(0, result.load());
    EXPECT_EQ('r', byte);
    EXPECT_GE(mAccepted.getHandle(), 0);
}

TEST(SocketConnect, OneAttemptToAHostThatNeverAnswersIsBounded)
{
    // A listener whose accept queue is full drops further SYNs, as a dead host would.
    Server full;
    ASSERT_EQ(0, full.initialize(0, true, String("127.0.0.1")));
    ASSERT_EQ(0, full.start(1));
    std::vector<std::unique_ptr<Socket>> queued;
    bool dropped = false;
    for (int i = 0; i < 8 && !dropped; ++i) {
        queued.push_back(std::make_unique<Socket>());
        auto begin = std::chrono::steady_clock::now();
        Status status = queued.back()->open(String("127.0.0.1"), full.getPort(), 300);
        auto took = std::chrono::steady_clock::now() - begin;
        if (status != 0) {
            dropped = true;
            EXPECT_GE(took, 250ms);
            EXPECT_LT(took, 5s);  // not the kernel's SYN retries (minutes)
            EXPECT_EQ(-1, queued.back()->getHandle());
        }
    }
    EXPECT_TRUE(dropped);
    static_assert(Socket::DEFAULT_CONNECT_TIMEOUT_MS > 0 && Socket::DEFAULT_CONNECT_TIMEOUT_MS <= 10000);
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
