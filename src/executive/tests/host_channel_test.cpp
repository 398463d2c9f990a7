// The receive machine of the host request channel, driven over a real loopback connection in
// main-thread polling mode: framing across partial reads, the one-byte acknowledgement, placement
// of requests in the receive buffer, refusal of impossible lengths, connection changes (a request
// never continues on the next connection) and the peer policy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "executive/TavoHostChannel.h"
#include "executive/TavoHostSend.h"
#include "executive/TavoSocket.h"

namespace {

int connectFrom(const char* source, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, source, &src.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::vector<char> request(int32_t client, const std::vector<char>& data, int32_t len = -2)
{
    HostRequestHeader h{client, len == -2 ? static_cast<int32_t>(data.size()) : len};
    std::vector<char> out(sizeof h + data.size());
    memcpy(out.data(), &h, sizeof h);
    if (!data.empty()) memcpy(out.data() + sizeof h, data.data(), data.size());
    return out;
}

std::vector<char> systemCommand(uint8_t code)
{
    std::vector<char> d(TAVO_SYSCMD_MIN_LEN, 0);
    d[4] = static_cast<char>(code);
    d[5] = 1;
    return d;
}

// Waits up to 2 s for `fd` to become readable; reads what is there. -1 on EOF.
int readSome(int fd, char* buf, int size, int timeoutMs = 2000)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return 0;
    ssize_t n = recv(fd, buf, static_cast<size_t>(size), 0);
    return n <= 0 ? -1 : static_cast<int>(n);
}

class HostChannelTest : public ::testing::Test {
protected:
    void SetUp() override { start(nullptr); }
    void TearDown() override
    {
        if (client > 0) close(client);
        TavoHostRequest_Close();
        unsetenv("TAVO_HOST_ALLOWED_PEERS");
    }

    void start(const char* controller)
    {
        TavoHostPeer_SetController(controller);
        HR_Init_Struct init{};
        init.recvProtocol = HOST_COMM_TCP;
        init.threadLocation = 0;
        init.bAutorun = 1;
        init.pbModelInitDone = &initDone;
        ASSERT_EQ(0, TavoHostRequest_Init(&init));
        TavoFromHost_TimeoutReset();
        port = TavoFromHost_Port();
        ASSERT_GT(port, 0);
    }

    void connectClient(const char* source = nullptr)
    {
        client = connectFrom(source, port);
        ASSERT_GT(client, 0);
        for (int i = 0; i < 200 && !TargetComm_Get()->bRecvConnected; ++i) {
            TavoFromHost_Request(0, nullptr);
            usleep(1000);
        }
        ASSERT_TRUE(TargetComm_Get()->bRecvConnected);
    }

    void sendBytes(const char* p, size_t n) { ASSERT_EQ(static_cast<ssize_t>(n), send(client, p, n, MSG_NOSIGNAL)); }
    void sendBytes(const std::vector<char>& v) { sendBytes(v.data(), v.size()); }

    void poll(int times = 20)
    {
        for (int i = 0; i < times; ++i) {
            TavoFromHost_Request(0, nullptr);
            usleep(1000);
        }
    }

    int queued() const
    {
        HostReqIf* r = &TvHostReqIf;
        int n = 0;
        for (uint32_t i = 0; i < r->maxElems; ++i)
            if (r->buf[i]) ++n;
        return n;
    }

    // The oldest queued request's header and data; it is then consumed as the dispatch does.
    std::vector<char> take()
    {
        HostReqIf* r = &TvHostReqIf;
        char* req = *r->ppClient;
        if (req == nullptr) return {};
        HostRequestHeader h;
        memcpy(&h, req, sizeof h);
        std::vector<char> out(req, req + sizeof h + static_cast<size_t>(h.dataLen));
        char* volatile* slot = r->ppClient;
        r->ppClient = slot + 1 >= r->buf + r->maxElems ? r->buf : slot + 1;
        *slot = nullptr;
        return out;
    }

    char initDone = 0;
    int port = 0;
    int client = -1;
};

TEST_F(HostChannelTest, RequestInPiecesIsAcknowledgedAfterItsLastByte)
{
    connectClient();
    std::vector<char> data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::vector<char> req = request(3, data);
    char ack;

    sendBytes(req.data(), 5); // half a header
    poll();
    EXPECT_EQ(0, queued());
    sendBytes(req.data() + 5, 3 + 1000); // rest of the header and part of the data
    poll();
    EXPECT_EQ(0, queued());
    EXPECT_EQ(0, readSome(client, &ack, 1, 50)) << "no acknowledgement before the last byte";
    sendBytes(req.data() + 1008, req.size() - 1008);
    poll();
    ASSERT_EQ(1, queued());
    ASSERT_EQ(1, readSome(client, &ack, 1));
    EXPECT_EQ(static_cast<char>(2000 & 0xff), ack) << "low byte of the last read's length";
    EXPECT_EQ(req, take());
}

// With the ring empty, a request that does not fit before the end of the buffer moves to its
// start; with requests queued, it waits until the one in its way has been handled.
TEST_F(HostChannelTest, RequestsNeverOverwriteQueuedOnes)
{
    connectClient();
    char acks[16];
    std::vector<char> big(100000, 'a');
    std::vector<char> r1 = request(2, big);
    sendBytes(r1);
    poll();
    ASSERT_EQ(1, queued());
    ASSERT_EQ(1, readSome(client, acks, 1));
    char* first = *TvHostReqIf.ppClient;

    std::vector<char> next(60000, 'b'); // fits neither after r1 nor before it
    std::vector<char> r2 = request(2, next);
    sendBytes(r2);
    poll(50);
    EXPECT_EQ(1, queued()) << "r2 must wait while r1 is queued";
    EXPECT_EQ(r1, take());
    poll(50);
    ASSERT_EQ(1, queued());
    EXPECT_EQ(first, *TvHostReqIf.ppClient) << "moved to the start of the buffer";
    EXPECT_EQ(r2, take());
}

// Request after request, the ring's slot positions come round to its first slot: none ever leaves
// the ring, and every request is queued whole and in order.
TEST_F(HostChannelTest, RequestRingWrapsAfterItsLastSlot)
{
    connectClient();
    HostReqIf* r = &TvHostReqIf;
    const int rounds = 2 * static_cast<int>(r->maxElems) + 3;
    for (int i = 0; i < rounds; ++i) {
        std::vector<char> data(16 + i % 7, static_cast<char>('a' + i % 26));
        std::vector<char> req = request(1, data);
        sendBytes(req);
        char ack;
        int got = 0;
        for (int k = 0; k < 2000 && got == 0; ++k) {
            TavoFromHost_Request(0, nullptr);
            got = readSome(client, &ack, 1, 0);
        }
        ASSERT_EQ(1, got) << "request " << i;
        ASSERT_GE(r->ppServer, r->buf) << "request " << i;
        ASSERT_LT(r->ppServer, r->buf + r->maxElems) << "request " << i;
        ASSERT_EQ(1, queued()) << "request " << i;
        ASSERT_EQ(req, take()) << "request " << i;
    }
}

TEST_F(HostChannelTest, ImpossibleLengthsAreRefused)
{
    struct Case {
        int32_t len;
        bool connectionClosed;
    } cases[] = {{0, false}, {-1, true}, {TAVO_HOST_MAX_DATA_LEN + 1, true}, {INT32_MIN, true}};
    for (const Case& c : cases) {
        if (client <= 0) connectClient();
        std::vector<char> req = request(0, {}, c.len);
        sendBytes(req);
        poll();
        EXPECT_EQ(0, queued()) << c.len;
        char buf[4];
        int n = readSome(client, buf, sizeof buf, 200);
        if (c.connectionClosed) {
            EXPECT_EQ(-1, n) << c.len << ": the framing is lost, so the connection is closed";
            close(client);
            client = -1;
        } else {
            EXPECT_EQ(1, n) << c.len;
            EXPECT_EQ(0, buf[0]);
        }
    }
    // The channel still works on the next connection.
    connectClient();
    sendBytes(request(0, systemCommand(SYS_FEEDBACK_REQUEST)));
    poll();
    EXPECT_EQ(1, queued());
}

TEST_F(HostChannelTest, UnfinishedRequestIsDiscardedOnReconnect)
{
    connectClient();
    std::vector<char> partial = request(1, std::vector<char>(500, 'x'));
    sendBytes(partial.data(), 8 + 200);
    poll();
    close(client);
    client = -1;
    poll();
    EXPECT_FALSE(TargetComm_Get()->bRecvConnected);

    connectClient();
    std::vector<char> fresh = request(0, systemCommand(SYS_FEEDBACK_REQUEST));
    sendBytes(fresh);
    poll();
    ASSERT_EQ(1, queued());
    EXPECT_EQ(fresh, take()) << "the new connection starts with a header";
}

// A host lost in the middle of a header (it closed, or it stays silent) is dropped and never
// blocks the next host; while its bytes wait, the receive side waits too instead of spinning.
TEST_F(HostChannelTest, PartialHeaderBehindACloseOrASilenceIsDropped)
{
    initDone = 1;
    std::vector<char> fresh = request(0, systemCommand(SYS_FEEDBACK_REQUEST));
    connectClient();
    sendBytes(fresh.data(), 4);
    poll();
    close(client);
    client = -1;
    for (int i = 0; i < 100 && TargetComm_Get()->bRecvConnected; ++i) poll(1);
    EXPECT_FALSE(TargetComm_Get()->bRecvConnected) << "closed behind half a header: dropped at once";
    connectClient();
    sendBytes(fresh);
    poll();
    ASSERT_EQ(1, queued()) << "the next host is served";
    EXPECT_EQ(fresh, take());
    char ack;
    ASSERT_EQ(1, readSome(client, &ack, 1));

    // Silence behind half a header: the silence rule applies (the bytes do not re-arm it, or the
    // host would never be dropped), not at once, and every pass meanwhile pauses rather than
    // spins. (After the drop the pass waits in accept: a watcher notes the drop, takes the counts
    // then, and connects the next host; its wait is bounded far past the 7 s limit.)
    sendBytes(fresh.data(), 4);
    poll(2);
    const unsigned pausesBefore = TavoHostRecv_StallWaits();
    std::atomic<bool> dropped{false};
    std::atomic<long> passes{0};
    std::atomic<long> passesAtDrop{-1};
    std::atomic<long> pausesAtDrop{-1};
    std::atomic<int> next{-1};
    std::thread watcher([&] {
        for (int i = 0; i < 3000 && __atomic_load_n(&TargetComm_Get()->bRecvConnected, __ATOMIC_ACQUIRE); ++i)
            usleep(10000);
        dropped = !__atomic_load_n(&TargetComm_Get()->bRecvConnected, __ATOMIC_ACQUIRE);
        passesAtDrop = passes.load();
        pausesAtDrop = static_cast<long>(TavoHostRecv_StallWaits() - pausesBefore);
        next = connectFrom(nullptr, port);
    });
    while (next.load() < 0 || !__atomic_load_n(&TargetComm_Get()->bRecvConnected, __ATOMIC_ACQUIRE)) {
        // Only the passes of the silent host's connection count (after the drop they wait in accept).
        const bool held = __atomic_load_n(&TargetComm_Get()->bRecvConnected, __ATOMIC_ACQUIRE);
        TavoFromHost_Request(0, nullptr);
        if (held && passesAtDrop.load() < 0) ++passes;
    }
    watcher.join();
    ASSERT_TRUE(dropped.load()) << "a host silent behind half a header was never dropped";
    EXPECT_GE(pausesAtDrop.load(), passesAtDrop.load() - 2) << "the receive side spun while the bytes waited";
    // Each pause lasts 10 ms at least: fifty of them are half a second without a drop.
    EXPECT_GE(pausesAtDrop.load(), 50) << "dropped at once, not by the silence limit";
    close(client);
    client = next;
    sendBytes(fresh);
    poll();
    EXPECT_EQ(1, queued()) << "the next host is served";
}

// A host that connects and never sends a byte is dropped by the silence limit like one that
// stopped asking, and the next host is served: it cannot hold the one request connection.
TEST_F(HostChannelTest, AHostSilentFromItsConnectionIsDropped)
{
    initDone = 1;
    connectClient();
    int silent = client;
    // Bounded well past the 7 s limit.
    auto start = std::chrono::steady_clock::now();
    while (__atomic_load_n(&TargetComm_Get()->bRecvConnected, __ATOMIC_ACQUIRE) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        poll(1);
    EXPECT_FALSE(TargetComm_Get()->bRecvConnected) << "a host silent from its connection holds it";
    char byte;
    EXPECT_EQ(-1, readSome(silent, &byte, 1)) << "the silent host's connection is closed";
    close(silent);
    client = -1;
    connectClient();
    std::vector<char> fresh = request(0, systemCommand(SYS_FEEDBACK_REQUEST));
    sendBytes(fresh);
    poll();
    ASSERT_EQ(1, queued()) << "the next host is served";
    EXPECT_EQ(fresh, take());
}

TEST_F(HostChannelTest, DisconnectAndResetCommands)
{
    connectClient();
    sendBytes(request(0, systemCommand(SYS_DISCONNECT)));
    poll();
    EXPECT_EQ(1, queued()) << "the disconnect request is queued";
    char buf[4];
    EXPECT_EQ(1, readSome(client, buf, 1));
    EXPECT_EQ(-1, readSome(client, buf, 1)) << "and the connection closed after its acknowledgement";
    close(client);
    take();

    connectClient();
    sendBytes(request(0, systemCommand(SYS_RESET)));
    poll();
    EXPECT_EQ(1, queued());
    EXPECT_TRUE(TargetComm_Get()->bResetReceived);
    // The receive side has ended: later requests are not read.
    sendBytes(request(0, systemCommand(SYS_FEEDBACK_REQUEST)));
    poll();
    EXPECT_EQ(1, queued());
}

TEST_F(HostChannelTest, OnlyTheControllersHostMayConnect)
{
    TavoHostRequest_Close();
    start("127.0.0.2:7000");
    EXPECT_TRUE(TavoHostPeer_IsAllowed(inet_addr("127.0.0.2")));
    EXPECT_FALSE(TavoHostPeer_IsAllowed(inet_addr("127.0.0.1")));

    int stranger = connectFrom("127.0.0.1", port);
    ASSERT_GT(stranger, 0);
    poll();
    char buf[4];
    EXPECT_EQ(-1, readSome(stranger, buf, 1, 500)) << "refused and closed";
    EXPECT_FALSE(TargetComm_Get()->bRecvConnected);
    close(stranger);

    connectClient("127.0.0.2");
    EXPECT_EQ(inet_addr("127.0.0.2"), TargetComm_Get()->recvPeerAddr);
}

TEST_F(HostChannelTest, SettingWidensThePeers)
{
    TavoHostRequest_Close();
    setenv("TAVO_HOST_ALLOWED_PEERS", "127.0.0.3, 127.0.0.4", 1);
    start("127.0.0.2");
    EXPECT_TRUE(TavoHostPeer_IsAllowed(inet_addr("127.0.0.3")));
    EXPECT_TRUE(TavoHostPeer_IsAllowed(inet_addr("127.0.0.4")));
    EXPECT_FALSE(TavoHostPeer_IsAllowed(inet_addr("127.0.0.1")));
    TavoHostRequest_Close();
    setenv("TAVO_HOST_ALLOWED_PEERS", "any", 1);
    start("127.0.0.2");
    EXPECT_TRUE(TavoHostPeer_IsAllowed(inet_addr("10.1.2.3")));
}

} // namespace

// Requests of one length in a row are new bytes each time, never taken for the previous one's
// bytes still waiting (which would hold each acknowledgement for the stall pause).
TEST_F(HostChannelTest, EqualRequestsInARowAreAcknowledgedAtOnce)
{
    connectClient();
    const std::vector<char> req = request(0, systemCommand(16));
    const unsigned pausesBefore = TavoHostRecv_StallWaits();
    for (int i = 0; i < 20; ++i) {
        sendBytes(req);
        char ack = 0;
        int got = 0;
        for (int k = 0; k < 2000 && got == 0; ++k) {
            TavoFromHost_Request(0, nullptr);
            got = readSome(client, &ack, 1, 0);
        }
        ASSERT_EQ(1, got) << "request " << i;
        take();
    }
    EXPECT_EQ(pausesBefore, TavoHostRecv_StallWaits()) << "requests were taken for bytes already seen";
}

// A host that stops reading holds a send to it for 5 s at most (the send side then drops the
// connection): neither the send thread nor the close-down waits for it any longer.
TEST(HostSendLimitTest, SendToAHostThatStopsReadingEndsInTime)
{
    char port[16] = "";
    int listener = TavoListenAt("127.0.0.1", 0, port, sizeof port);
    ASSERT_GE(listener, 0);
    int host = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(host, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(port)));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(0, connect(host, reinterpret_cast<sockaddr*>(&a), sizeof a));
    uint32_t peer = 0;
    int fd = -1;
    for (int i = 0; i < 100 && fd <= 0; ++i) {
        fd = TavoHostPeer_Accept(listener, 0, &peer);
        if (fd <= 0) usleep(10000);
    }
    ASSERT_GT(fd, 0);
    std::vector<char> big(16 << 20, 'x');
    std::atomic<int> result{1};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        result = TavoSend(fd, static_cast<int>(big.size()), big.data());
        done = true;
    });
    const auto start = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(12)) usleep(10000);
    const bool inTime = done.load();
    close(host); // unblocks a send without a limit
    sender.join();
    EXPECT_TRUE(inTime) << "the send was still blocked after 12 s";
    EXPECT_LT(result.load(), 0);
    if (result.load() == -4) close(fd);
    close(listener);
}

// A wait without a limit sleeps until the post comes, however late, and takes exactly that post.
TEST(HostFlagWaitTest, WaitWithoutLimitEndsWithThePost)
{
    TV_FLAG flag{};
    std::atomic<int> got{-1};
    std::thread waiter([&] { got = TvFlagWaitPost(&flag, -1); });
    usleep(100000);
    EXPECT_EQ(-1, got.load()) << "the wait returned before any post";
    TvFlagPostWake(&flag);
    waiter.join();
    EXPECT_EQ(1, got.load());
    EXPECT_EQ(0, TvFlagWaitPost(&flag, 0)) << "one post is taken once";
}

// Sleeping in the kernel (state S): a post now can only reach it through a wake-up.
bool asleep(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

// A waiter asleep on `flag`, up to 20 s; `got` takes the wait's result.
struct Sleeper {
    std::atomic<int> got{-1};
    std::atomic<pid_t> tid{0};
    std::thread t;
    explicit Sleeper(TV_FLAG* flag)
        : t([this, flag] {
              tid = static_cast<pid_t>(gettid());
              got = TvFlagWaitPost(flag, 20000);
          })
    {
        for (int i = 0; i < 20000 && (tid.load() == 0 || !asleep(tid.load())); ++i) usleep(100);
    }
    bool returnedWithin(int ms)
    {
        for (int i = 0; i < ms && got.load() == -1; ++i) usleep(1000);
        return got.load() != -1;
    }
    ~Sleeper() { t.join(); }
};

// Posts made while wake-ups are held reach the sleeper with one wake-up at the release (the
// outermost one), every post intact; a post outside a hold wakes at once.
TEST(HostFlag, HeldWakeUpsComeOnceAtTheRelease)
{
    TV_FLAG flag{};
    {
        Sleeper waiter(&flag);
        TvFlagHoldWakes();
        TvFlagHoldWakes();
        for (int i = 0; i < 3; ++i) TvFlagPostWake(&flag);
        TvFlagReleaseWakes();
        EXPECT_FALSE(waiter.returnedWithin(100)) << "a held post woke the sleeper";
        TvFlagReleaseWakes();
        EXPECT_TRUE(waiter.returnedWithin(10000)) << "the release did not wake the sleeper";
        EXPECT_EQ(1, waiter.got.load());
    }
    EXPECT_EQ(1, TvFlagWaitPost(&flag, 0));
    EXPECT_EQ(1, TvFlagWaitPost(&flag, 0));
    EXPECT_EQ(0, TvFlagWaitPost(&flag, 0)) << "three posts are taken three times";
    Sleeper again(&flag);
    TvFlagPostWake(&flag);
    EXPECT_TRUE(again.returnedWithin(10000)) << "a post after the hold did not wake the sleeper";
}

// A pass that holds its wake-up and then waits for the send thread's work wakes the thread
// first: otherwise it would wait for work that nobody was woken to do.
TEST(HostFlag, WaitingForTheSendSideWakesWhatAPassHeld)
{
    TV_FLAG flag{};
    Sleeper waiter(&flag);
    TvFlagHoldWakes();
    TvFlagPostWake(&flag);
    TavoHostSend_WaitFinished(TavoHostSend_FinishedCount(), 1);
    EXPECT_TRUE(waiter.returnedWithin(10000)) << "the held wake-up waited for the release";
    TvFlagReleaseWakes();
    EXPECT_EQ(1, waiter.got.load());
}

// The voluntary context switches of a thread: each sleep it wakes from counts one.
long sleepsOf(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// One request finished by the send side (without a send side, it is finished as it is).
void finishOne()
{
    TargetReq req{};
    req.bActive = 1;
    TavoToFile_Request(TR_MAIN_PROC, TR_SEND_THREAD, -1, nullptr, &req);
}

// A waiter for a count sleeps through the finishes short of it (the close-down that waits for a
// thousand prints is not woken a thousand times) and wakes when its count is reached; two waiters
// for different counts each get theirs.
TEST(HostSendFinished, AWaitForACountSleepsUntilThatCount)
{
    const uint32_t base = TavoHostSend_FinishedCount();
    std::atomic<int> got{-1};
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = static_cast<pid_t>(gettid());
        got = TavoHostSend_WaitFinishedCount(base + 3, 20000);
    });
    for (int i = 0; i < 20000 && (tid.load() == 0 || !asleep(tid.load())); ++i) usleep(100);
    const long before = sleepsOf(tid.load());
    finishOne();
    finishOne();
    usleep(100000);
    EXPECT_EQ(-1, got.load()) << "the wait ended short of its count";
    EXPECT_EQ(before, sleepsOf(tid.load())) << "a finish short of the count woke the waiter";
    finishOne();
    for (int i = 0; i < 10000 && got.load() == -1; ++i) usleep(1000);
    EXPECT_EQ(1, got.load());
    waiter.join();

    const uint32_t now = TavoHostSend_FinishedCount();
    std::atomic<int> near{-1}, far{-1};
    std::thread a([&] { far = TavoHostSend_WaitFinishedCount(now + 2, 20000); });
    std::thread b([&] { near = TavoHostSend_WaitFinishedCount(now + 1, 20000); });
    usleep(50000);
    finishOne();
    for (int i = 0; i < 10000 && near.load() == -1; ++i) usleep(1000);
    EXPECT_EQ(1, near.load()) << "the nearer count was not woken";
    finishOne();
    for (int i = 0; i < 10000 && far.load() == -1; ++i) usleep(1000);
    EXPECT_EQ(1, far.load()) << "the farther count was not woken";
    a.join();
    b.join();
    EXPECT_EQ(0, TavoHostSend_WaitFinishedCount(TavoHostSend_FinishedCount() + 1, 1)) << "no finish, no end";
}

// A post skips the wake-up while nobody sleeps: racing a waiter that is just going to sleep, no post
// may be lost (a lost one shows as a wait that runs out).
TEST(HostFlag, PostsRacingASleeperAreNeverLost)
{
    constexpr int kRounds = 20000;
    TV_FLAG ping{}, pong{};
    std::atomic<int> lost{0};
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (TvFlagWaitPost(&ping, 5000) != 1) {
                ++lost;
                return;
            }
            TvFlagPostWake(&pong);
        }
    });
    for (int i = 0; i < kRounds && lost.load() == 0; ++i) {
        TvFlagPostWake(&ping);
        if (TvFlagWaitPost(&pong, 5000) != 1) ++lost;
    }
    if (lost.load() != 0) TvFlagPostWake(&ping);  // lets the partner end
    partner.join();
    EXPECT_EQ(0, lost.load());
}

// Port settings outside the port range, or not whole numbers, leave the choice to the system:
// 70000 must never become port 4464.
TEST(HostPeerSettings, PortSettingsOutsideThePortRangeAreRefused)
{
    struct Case {
        const char* value;
        int port;
    } cases[] = {{"4000", 4000}, {"0", 0}, {"65535", 65535}, {"65536", 0}, {"70000", 0},
                 {"-1", 0}, {"12a", 0}, {"99999999999999999999", 0}};
    for (const Case& c : cases) {
        setenv("TAVO_HOST_RECV_PORT", c.value, 1);
        setenv("TAVO_HOST_SEND_PORT", c.value, 1);
        TavoHostPeer_SetController(nullptr);
        EXPECT_EQ(c.port, TavoHostPeer_RecvPort()) << c.value;
        EXPECT_EQ(c.port, TavoHostPeer_SendPort()) << c.value;
    }
    unsetenv("TAVO_HOST_RECV_PORT");
    unsetenv("TAVO_HOST_SEND_PORT");
    TavoHostPeer_SetController(nullptr);
}

// The accept every host connection goes through: a reply connection from another host than the
// requests' is refused although that host is allowed, and a connection that the kernel hands out
// as descriptor 0 (standard input closed) is moved rather than taken for a refusal.
TEST(HostPeerAccept, TheRequestsHostAndDescriptorZero)
{
    setenv("TAVO_HOST_ALLOWED_PEERS", "127.0.0.2", 1);
    TavoHostPeer_SetController(nullptr);
    char port[16] = "";
    int listener = TavoListenAt("127.0.0.1", 0, port, sizeof port);
    ASSERT_GE(listener, 0);
    struct Case {
        const char* source;
        uint32_t mustMatch;
        bool closeStdin;
        bool accepted;
    } cases[] = {
        {"127.0.0.2", inet_addr("127.0.0.2"), false, true},
        {"127.0.0.2", inet_addr("127.0.0.1"), false, false},
        {"127.0.0.1", inet_addr("127.0.0.2"), false, false},
        {"127.0.0.1", 0, false, true},
        {"127.0.0.1", 0, true, true},
    };
    for (const Case& c : cases) {
        int host = connectFrom(c.source, atoi(port));
        ASSERT_GT(host, 0) << c.source;
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(1, ::poll(&p, 1, 2000)) << c.source;
        int savedStdin = -1;
        if (c.closeStdin) {
            savedStdin = dup(0);
            ASSERT_GE(savedStdin, 0);
            close(0);
        }
        uint32_t peer = 0;
        int fd = TavoHostPeer_Accept(listener, c.mustMatch, &peer);
        if (savedStdin >= 0) {
            dup2(savedStdin, 0);
            close(savedStdin);
        }
        EXPECT_EQ(inet_addr(c.source), peer) << c.source;
        char buf[4];
        if (c.accepted) {
            EXPECT_GT(fd, 0) << c.source << (c.closeStdin ? " with standard input closed" : "");
            if (fd > 0) close(fd);
        } else {
            EXPECT_EQ(0, fd) << c.source << ": refused";
            EXPECT_EQ(-1, readSome(host, buf, 1, 2000)) << c.source << ": and closed";
        }
        close(host);
    }
    close(listener);
    unsetenv("TAVO_HOST_ALLOWED_PEERS");
    TavoHostPeer_SetController(nullptr);
}

// A header is never read over a queued request: with the buffer used up to the oldest queued
// request, the next request waits until that one has been handled.
TEST_F(HostChannelTest, HeaderWaitsWhileTheBufferIsUsedUpToAQueuedRequest)
{
    connectClient();
    char ack;
    auto sendAndAck = [&](const std::vector<char>& req) {
        sendBytes(req);
        int got = 0;
        for (int k = 0; k < 2000 && got == 0; ++k) {
            TavoFromHost_Request(0, nullptr);
            got = readSome(client, &ack, 1, 0);
        }
        return got;
    };
    // r1 and r2 fill most of the buffer; r1 handled, r3 (as long as r1) moves to the start and
    // ends exactly where r2 begins.
    std::vector<char> r1 = request(2, std::vector<char>(60000, '1'));
    std::vector<char> r2 = request(2, std::vector<char>(60000, '2'));
    std::vector<char> r3 = request(2, std::vector<char>(60000, '3'));
    std::vector<char> r4 = request(0, systemCommand(SYS_FEEDBACK_REQUEST));
    ASSERT_EQ(1, sendAndAck(r1));
    ASSERT_EQ(1, sendAndAck(r2));
    EXPECT_EQ(r1, take());
    ASSERT_EQ(1, sendAndAck(r3));
    ASSERT_EQ(2, queued());
    sendBytes(r4);
    poll(50);
    EXPECT_EQ(2, queued()) << "r4 waits for room";
    EXPECT_EQ(r2, take()) << "r2 intact";
    EXPECT_EQ(r3, take());
    poll(50);
    ASSERT_EQ(1, queued());
    EXPECT_EQ(r4, take());
}
