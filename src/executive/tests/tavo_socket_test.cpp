// TCP and UDP helpers over loopback: exact-length transfers (including partial writes and signals),
// peers that close or reset, readiness tests, addresses and the bounded formatter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "executive/TavoPrint.h"
#include "executive/TavoSocket.h"
#include "executive/TavoText.h"

namespace {

bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

std::vector<char> pattern(size_t n)
{
    std::vector<char> data(n);
    for (size_t i = 0; i < n; ++i) {
        data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    return data;
}

void onAlarm(int) {}

}  // namespace

// A connected loopback pair: mServer (accepted) and mClient (connected).
class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char port[16] = "";
        mListener = TavoListenEx("127.0.0.1:0", port, sizeof port, 1, 1, 1, 1, 0);
        ASSERT_GT(mListener, 0);
        ASSERT_GT(atoi(port), 0);
        std::string address = std::string("127.0.0.1:") + port;
        mClient = TavoInitializeSend(address.c_str(), 5);
        ASSERT_GT(mClient, 0);
        mServer = TavoAcceptNC(mListener, 5);
        ASSERT_GT(mServer, 0);
    }
    void TearDown() override
    {
        for (int fd : {mServer, mClient, mListener}) {
            if (fd > 0 && isOpen(fd)) {
                close(fd);
            }
        }
    }
    void shrinkBuffers()
    {
        int small = 16384;
        setsockopt(mClient, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    int mListener = -1;
    int mClient = -1;
    int mServer = -1;
};

TEST_F(LoopbackTest, ExactLengthRoundTrip)
{
    std::vector<char> data = pattern(10000);
    ASSERT_EQ(TavoSend(mClient, static_cast<int>(data.size()), data.data()), 10000);
    std::vector<char> got(data.size());
    ASSERT_EQ(TavoReceive(mServer, static_cast<int>(got.size()), got.data()), 10000);
    EXPECT_EQ(got, data);
}

TEST_F(LoopbackTest, NonBlockingSendFinishesARecordAfterAPartialWrite)
{
    shrinkBuffers();
    int flags = fcntl(mClient, F_GETFL);
    fcntl(mClient, F_SETFL, flags | O_NONBLOCK);
    const size_t size = 1 << 20;
    std::vector<char> data = pattern(size);
    std::vector<char> got(size);
    std::thread reader([&] {
        size_t done = 0;
        while (done < size) {
            ssize_t n = read(mServer, got.data() + done, std::min<size_t>(7000, size - done));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    });
    int sent = TavoSend(mClient, static_cast<int>(size), data.data());
    reader.join();
    EXPECT_EQ(sent, static_cast<int>(size));
    EXPECT_TRUE(got == data);
}

TEST_F(LoopbackTest, SignalsDuringABlockingSendAreRetried)
{
    shrinkBuffers();
    struct sigaction action = {};
    action.sa_handler = onAlarm;  // no SA_RESTART: write and read see EINTR
    struct sigaction previous;
    sigaction(SIGALRM, &action, &previous);
    struct itimerval timer = {{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &timer, nullptr);

    const size_t size = 1 << 20;
    std::vector<char> data = pattern(size);
    std::vector<char> got(size);
    std::atomic<int> received{0};
    std::thread reader([&] {
        // Keeps SIGALRM on the sending thread.
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        received = TavoReceive(mServer, static_cast<int>(size), got.data());
    });
    int sent = TavoSend(mClient, static_cast<int>(size), data.data());
    reader.join();

    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(sent, static_cast<int>(size));
    EXPECT_EQ(received.load(), static_cast<int>(size));
    EXPECT_TRUE(got == data);
}

TEST_F(LoopbackTest, WouldBlockBeforeAnyByteIsReported)
{
    shrinkBuffers();
    int flags = fcntl(mClient, F_GETFL);
    fcntl(mClient, F_SETFL, flags | O_NONBLOCK);
    std::vector<char> chunk(65536, 'x');
    while (send(mClient, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    EXPECT_EQ(TavoSend(mClient, 100, chunk.data()), -4);
    EXPECT_TRUE(isOpen(mClient));
}

TEST_F(LoopbackTest, AStopEndsAReceiveThatAwaitsMoreButTakesWhatCame)
{
    // A receive time-out makes a read that ignores the stop end too, with EAGAIN, not hang the test.
    struct timeval limit = {2, 0};
    setsockopt(mServer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    TavoStopEvent_Raise();
    char buffer[8];
    // The whole record is there: it is read, the stop notwithstanding.
    EXPECT_EQ(TavoSend(mClient, 8, "abcdefgh"), 8);
    EXPECT_EQ(TavoReceive(mServer, 8, buffer), 8);
    // Part of it: the ND form returns what came; the other ends, closing the socket.
    EXPECT_EQ(TavoSend(mClient, 3, "abc"), 3);
    EXPECT_EQ(TavoReceiveND(mServer, 8, buffer), 3);
    EXPECT_EQ(TavoSend(mClient, 3, "abc"), 3);
    errno = 0;
    EXPECT_EQ(TavoReceive(mServer, 8, buffer), -1);
    EXPECT_EQ(errno, ECANCELED) << "the receive waited for the rest after the stop";
    EXPECT_FALSE(isOpen(mServer));
    mServer = -1;
    TavoStopEvent_Reset();
    // A stop raised before its descriptor existed left the descriptor quiet: its flag tells it.
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(3, write(pair[1], "abc", 3));
    TavoStopRequested = 1;
    errno = 0;
    EXPECT_EQ(TavoReceive(pair[0], 8, buffer), -1);
    EXPECT_EQ(errno, ECANCELED) << "a stop told by its flag only was not seen";
    TavoStopRequested = 0;
    close(pair[1]);
}

TEST_F(LoopbackTest, PeerClosingEndsAReceive)
{
    ASSERT_EQ(TavoSend(mClient, 3, "abc"), 3);
    close(mClient);
    mClient = -1;
    char buffer[10];
    // Three bytes came before the close; the rest never will.
    EXPECT_EQ(TavoReceive(mServer, 10, buffer), -1);
    EXPECT_FALSE(isOpen(mServer));
    mServer = -1;
}

TEST_F(LoopbackTest, PeerClosingIsSeenByTheNonClosingReceive)
{
    close(mClient);
    mClient = -1;
    char buffer[4];
    EXPECT_EQ(TavoReceiveND(mServer, 4, buffer), -1);
    EXPECT_TRUE(isOpen(mServer));  // ND leaves the socket to its owner
}

TEST_F(LoopbackTest, SendToAResetPeerClosesAndReportsEbadf)
{
    struct linger hard = {1, 0};
    setsockopt(mServer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(mServer);  // sends a reset
    mServer = -1;
    std::vector<char> data(65536, 'r');
    int rc = 0;
    for (int i = 0; i < 100 && rc >= 0; ++i) {  // the first write may still be accepted locally
        rc = TavoSend(mClient, static_cast<int>(data.size()), data.data());
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(isOpen(mClient));  // and no SIGPIPE ended the test
    mClient = -1;
}

TEST_F(LoopbackTest, AvailableLengthAndReadiness)
{
    EXPECT_EQ(TavoRecvAvailLen(mServer), 0);
    EXPECT_EQ(TavoRecvAvailLenWait(mServer, 100), 0);
    EXPECT_EQ(ReceiveAvail(mServer, 0), 0);
    ASSERT_EQ(TavoSend(mClient, 5, "hello"), 5);
    EXPECT_EQ(ReceiveAvail(mServer, 2000), 1);
    EXPECT_EQ(TavoRecvAvailLenWait(mServer, 2000), 5);
    char buffer[5];
    ASSERT_EQ(TavoReceive(mServer, 5, buffer), 5);
    close(mClient);
    mClient = -1;
    EXPECT_EQ(TavoRecvAvailLenWait(mServer, 2000), -1);  // peer closed
}

TEST(SocketTest, ListenOnAllAddressesWritesTheChosenPort)
{
    char port[16] = "";
    int fd = TavoListenEx("0.0.0.0:0", port, sizeof port, 1, 1, 1, 1, 0);
    ASSERT_GT(fd, 0);
    EXPECT_GT(atoi(port), 0);
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(ntohs(sa.sin_port), atoi(port));
    TavoTerminateReceive(fd);
}

TEST(SocketTest, AcceptTimeOutClosesOnlyTheClosingVariant)
{
    char port[16] = "";
    int keep = TavoListenEx("127.0.0.1:0", port, sizeof port, 1, 1, 1, 1, 0);
    ASSERT_GT(keep, 0);
    EXPECT_EQ(TavoAcceptNC(keep, 0), -2);
    EXPECT_TRUE(isOpen(keep));
    EXPECT_EQ(TavoAccept(keep, 0), -2);
    EXPECT_FALSE(isOpen(keep));
}

TEST(SocketTest, ConnectFailures)
{
    EXPECT_EQ(TavoInitializeSend("127.0.0.1", 1), -1);  // no port
    EXPECT_EQ(TavoInitializeSend("no-such-host.invalid:80", 1), -1);
    // A port nobody listens on: the time is over at once.
    char port[16] = "";
    int fd = TavoListenEx("127.0.0.1:0", port, sizeof port, 1, 1, 1, 1, 0);
    ASSERT_GT(fd, 0);
    // A port with text after its digits names no port, even when its digits name a listener.
    std::string trailing = std::string("127.0.0.1:") + port + "ab";
    EXPECT_EQ(TavoInitializeSend(trailing.c_str(), 0), -1);
    TavoTerminateReceive(fd);
    std::string address = std::string("127.0.0.1:") + port;
    EXPECT_EQ(TavoInitializeSend(address.c_str(), 0), -2);
}

// A peer that starts listening a moment after the first attempt is still reached within a bound
// of one second (the retries pause briefly, not a whole second).
TEST(SocketTest, ConnectReachesAPeerThatListensAMomentLater)
{
    char port[16] = "";
    int probe = TavoListenEx("127.0.0.1:0", port, sizeof port, 1, 1, 1, 1, 0);
    ASSERT_GT(probe, 0);
    TavoTerminateReceive(probe);
    std::string address = std::string("127.0.0.1:") + port;
    int listener = -1;
    std::thread late([&] {
        usleep(50000);
        char again[16] = "";
        listener = TavoListenEx(address.c_str(), again, sizeof again, 1, 1, 1, 1, 0);
    });
    int client = TavoInitializeSend(address.c_str(), 1);
    late.join();
    ASSERT_GT(listener, 0);
    EXPECT_GT(client, 0);
    if (client > 0) TavoTerminateSend(client);
    TavoTerminateReceive(listener);
}

TEST(SocketTest, InitializeReceiveAcceptsOneConnection)
{
    char port[16] = "";
    int probe = TavoListenEx("127.0.0.1:0", port, sizeof port, 1, 1, 1, 1, 0);
    ASSERT_GT(probe, 0);
    TavoTerminateReceive(probe);
    std::string address = std::string("127.0.0.1:") + port;
    int client = -1;
    std::thread connector([&] { client = TavoInitializeSend(address.c_str(), 5); });
    int server = TavoInitializeReceive(address.c_str(), 5);
    connector.join();
    ASSERT_GT(server, 0);
    ASSERT_GT(client, 0);
    ASSERT_EQ(TavoSend(server, 2, "ok"), 2);
    char buffer[2];
    EXPECT_EQ(TavoReceive(client, 2, buffer), 2);
    TavoTerminateSend(client);
    TavoTerminateReceive(server);
}

TEST(SocketTest, UdpBindsAndReportsItsPort)
{
    int port = 0;
    int receiver = TavoOpenUdpSock("127.0.0.1:0", &port);
    ASSERT_GT(receiver, 0);
    ASSERT_GT(port, 0);
    int sender = TavoOpenUdpSock(nullptr, nullptr);
    ASSERT_GT(sender, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = TvInetAddr("127.0.0.1");
    ASSERT_EQ(sendto(sender, "dgram", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
    char buffer[16];
    ASSERT_EQ(ReceiveAvail(receiver, 2000), 1);
    EXPECT_EQ(recv(receiver, buffer, sizeof buffer, 0), 5);
    TavoCloseUdpSock(sender);
    TavoCloseUdpSock(receiver);
    EXPECT_EQ(TavoOpenUdpSock("bad host name.invalid:1", nullptr), -1);
}

TEST(SocketTest, InetAddrParsesClassicForms)
{
    struct Case {
        const char* text;
        unsigned char bytes[4];
    } cases[] = {
        {"10.1.2.3", {10, 1, 2, 3}},   {"10.258", {10, 0, 1, 2}},    {"10.1.258", {10, 1, 1, 2}},
        {"167772161", {10, 0, 0, 1}},  {"127-0-0-1", {127, 0, 0, 1}}, {"x10.1.2.3", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        unsigned int value = TvInetAddr(c.text);
        EXPECT_EQ(memcmp(&value, c.bytes, 4), 0) << c.text;
    }
    EXPECT_STREQ(TvInetNtoa(0x0A010203ul), "10.1.2.3");
}

TEST(SocketTest, DebugSwitchesToggle)
{
    EXPECT_EQ(toggleInitSendDebug(), 1);
    EXPECT_EQ(toggleInitSendDebug(), 0);
    EXPECT_EQ(toggleInitReceiveDebug(), 1);
    EXPECT_EQ(toggleInitReceiveDebug(), 0);
}

TEST(TextTest, SafeSprintfBoundsPrefixAndFormat)
{
    struct Case {
        int size;
        const char* prefix;
        const char* expected;
    } cases[] = {
        {10, "abcdefghij", "abcdefghi"},  // prefix fills the buffer: nothing formatted
        {32, "pre:", "pre:42-x"},
        {7, "ab", "ab42-"},               // the formatted part leaves one byte unused
        {32, nullptr, "42-x"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        memset(buffer, '#', sizeof buffer);
        safesprintf(buffer, c.size, c.prefix, "%d-%s", 42, "x");
        EXPECT_STREQ(buffer, c.expected) << c.size;
    }
    char untouched[4] = "abc";
    safesprintf(untouched, 1, "p", "%d", 1);
    safesprintf(untouched, 4, "p", nullptr);
    EXPECT_STREQ(untouched, "abc");
}

// A fixed port that another socket holds fails within a few seconds, naming the port and the
// process that listens on it (here this one).
TEST(SocketTest, TakenFixedPortFailsSoonNamingItsHolder)
{
    char port[16] = "";
    int holder = TavoListenAt("127.0.0.1", 0, port, sizeof port);
    ASSERT_GE(holder, 0);
    std::string said;
    TavoSetPrintSink(
        [](void* context, const char*, const char* text, int length) {
            static_cast<std::string*>(context)->append(text, static_cast<size_t>(length));
        },
        &said);
    const auto start = std::chrono::steady_clock::now();
    char out[16];
    EXPECT_EQ(TavoListenAt("127.0.0.1", atoi(port), out, sizeof out), -1);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TavoSetPrintSink(nullptr, nullptr);
    EXPECT_LT(took, 4.0);
    EXPECT_NE(said.find(std::string("cannot listen on 127.0.0.1:") + port + ": Address already in use (process " +
                        std::to_string(getpid()) + " listens on it)"),
              std::string::npos)
        << said;
    close(holder);
}

// The process behind a loopback connection, as the kernel names it: this one for both ends here;
// none for a socket that is not connected.
TEST(SocketTest, PeerProcessOfALoopbackConnection)
{
    char port[16] = "";
    int listener = TavoListenAt("127.0.0.1", 0, port, sizeof port);
    ASSERT_GE(listener, 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(atoi(port)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    EXPECT_EQ(TavoSocketPeerPid(served), getpid());
    EXPECT_EQ(TavoSocketPeerPid(client), getpid());
    EXPECT_EQ(TavoSocketPeerPid(listener), -1);
    close(served);
    close(client);
    close(listener);
}

// The non-blocking listener: accept answers at once when nobody connects, and takes a connection
// that came; an address that is none is refused.
TEST(SocketTest, NonBlockingListenerAnswersAtOnce)
{
    char port[16] = "";
    int listener = TavoListenNB("127.0.0.1:0", port, sizeof port);
    ASSERT_GE(listener, 0);
    EXPECT_NE(fcntl(listener, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(accept(listener, nullptr, nullptr), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(atoi(port)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    int served = accept(listener, nullptr, nullptr);
    EXPECT_GE(served, 0);
    if (served >= 0) close(served);
    close(client);
    close(listener);
    EXPECT_EQ(TavoListenNB("300.1.1.1:0", port, sizeof port), -1);
}
