// The acknowledgement of a reply: a host that takes a reply and never acknowledges it loses its
// reply connection once the limit passes (the send side does not wait on for it), and the next
// host that connects gets its replies.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoPrint.h"
#include "executive/tests/host_target_fixture.h"

namespace {

int connectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// A feedback request of the system client, framed as a host sends it.
std::vector<char> feedbackRequest()
{
    std::vector<char> body(4104, 0);
    const int32_t len = 4104;
    memcpy(body.data(), &len, 4);
    body[4] = 16;  // feedback
    const int16_t nb = 1;
    memcpy(body.data() + 5, &nb, 2);
    std::vector<char> out(8);
    const int32_t client = 0, dataLen = static_cast<int32_t>(body.size());
    memcpy(out.data(), &client, 4);
    memcpy(out.data() + 4, &dataLen, 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Reads what comes within `ms`: bytes read, 0 when the peer closed, -1 when nothing came.
int readWithin(int fd, char* buf, int size, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    ssize_t n = recv(fd, buf, static_cast<size_t>(size), 0);
    return n < 0 ? -1 : static_cast<int>(n);
}

// Reads one whole reply (its length is at offset 35 of its header); false when none came.
bool readReply(int fd, std::vector<char>* reply, int ms)
{
    reply->clear();
    char buf[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int32_t total = -1;
    while (std::chrono::steady_clock::now() < end) {
        int n = readWithin(fd, buf, sizeof buf, 50);
        if (n == 0) return false;
        if (n > 0) reply->insert(reply->end(), buf, buf + n);
        if (total < 0 && reply->size() >= 39) memcpy(&total, reply->data() + 35, 4);
        if (total > 0 && reply->size() >= static_cast<size_t>(total)) return true;
    }
    return false;
}

bool sendRequest(int fd)
{
    const std::vector<char> req = feedbackRequest();
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
    char ack;
    return readWithin(fd, &ack, 1, 5000) == 1;
}

// Stops the loop stand-in and closes the target side however the test ends.
struct Target {
    std::string dir;
    std::atomic<bool> stop{false};
    std::thread loop;
    ~Target()
    {
        stop = true;
        if (loop.joinable()) loop.join();
        TavoToHost_SetAckLimitMs(0);
        if (!dir.empty()) hosttarget::stop(dir);
    }
};

TEST(HostAckLimit, SilentHostLosesItsReplyConnectionAtTheLimit)
{
    static char initDone = 0;
    Target t;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("acklimit", "127.0.0.1:17000", &initDone, 1000, &t.dir));
    TavoToHost_SetAckLimitMs(300);
    // The close is said with its cause (the prints are read here, not posted to the host).
    static std::mutex printsLock;
    static std::string prints;
    TavoSetPrintSink(
        [](void*, const char*, const char* text, int length) {
            std::lock_guard<std::mutex> hold(printsLock);
            prints.append(text, static_cast<size_t>(length)).push_back('\n');
        },
        nullptr);
    int req = connectTo(TavoFromHost_Port());
    ASSERT_GT(req, 0);
    int rep = connectTo(TavoToHost_GetTcpPort());
    ASSERT_GT(rep, 0);
    EXPECT_EQ(1, TavoHostRequest_FinishInit());
    EXPECT_EQ(1, TavoTargetRequest_FinishInit());
    __atomic_store_n(&initDone, 1, __ATOMIC_RELEASE);
    TavoHostRequest_SetBuffers();
    t.loop = std::thread(hosttarget::loopStandIn, &t.stop);

    ASSERT_TRUE(sendRequest(req));
    std::vector<char> reply;
    ASSERT_TRUE(readReply(rep, &reply, 5000)) << "no reply to the feedback request";
    // No acknowledgement: the connection is closed once the limit passed (well before 5 s).
    char buf[256];
    int n = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end && (n = readWithin(rep, buf, sizeof buf, 100)) != 0) {
    }
    EXPECT_EQ(0, n) << "the reply connection of a host that never acknowledged is still open";
    {
        // The send side says it after closing the socket the host just saw close.
        const std::string said = "SEND: connection to host closed: Error sending ";
        std::string seen;
        for (int i = 0; i < 500 && seen.find(said) == std::string::npos; ++i) {
            if (i > 0) usleep(10000);
            std::lock_guard<std::mutex> hold(printsLock);
            seen = prints;
        }
        TavoSysReply_EnablePrints(1);
        const size_t at = seen.find(said);
        EXPECT_NE(std::string::npos, at) << seen;
        EXPECT_NE(std::string::npos, seen.find("no acknowledgement within 300 ms", at)) << seen;
        // The send side's last error says the same to whoever asks.
        char why[1100] = "";
        EXPECT_EQ(5, TavoToHost_LastErr(why));
        EXPECT_NE(std::string::npos, std::string(why).find("no acknowledgement within 300 ms")) << why;
    }
    close(rep);
    close(req);

    // The host that comes back (and acknowledges) gets its replies.
    usleep(300000);
    req = connectTo(TavoFromHost_Port());
    ASSERT_GT(req, 0);
    usleep(200000);
    rep = connectTo(TavoToHost_GetTcpPort());
    ASSERT_GT(rep, 0);
    usleep(200000);
    ASSERT_TRUE(sendRequest(req));
    EXPECT_TRUE(readReply(rep, &reply, 5000)) << "no reply after the host reconnected";
    close(rep);
    close(req);

}

// The replies of a reply connection as they come, whole, several per read.
struct ReplyStream {
    int fd;
    std::vector<char> bytes;
    std::string prefix;              // of the texts kept
    std::vector<std::string> texts;  // the system replies' texts that start with it, in order

    // Reads what comes within `ms`: the replies completed (0 too when nothing came), -1 when the
    // connection closed.
    int read(int ms)
    {
        char buf[65536];
        int n = readWithin(fd, buf, sizeof buf, ms);
        if (n == 0) return -1;
        if (n > 0) bytes.insert(bytes.end(), buf, buf + n);
        int whole = 0;
        for (;;) {
            if (bytes.size() < 39) return whole;
            int32_t total;
            memcpy(&total, bytes.data() + 35, 4);
            if (total < 50 || bytes.size() < static_cast<size_t>(total)) return whole;
            std::string text(bytes.data() + 50, strnlen(bytes.data() + 50, static_cast<size_t>(total) - 50));
            if (text.rfind(prefix, 0) == 0) texts.push_back(text);
            bytes.erase(bytes.begin(), bytes.begin() + total);
            ++whole;
        }
    }
    bool acknowledge(int count)
    {
        const std::vector<char> acks(static_cast<size_t>(count), 0);
        return count == 0 || send(fd, acks.data(), acks.size(), MSG_NOSIGNAL) == count;
    }
};

// A burst of replies (the prints at the end of a run) goes out without waiting for the host to
// acknowledge each: a host that reads on before it acknowledges gets more than one of them, at
// most the window, and every one of them, in order, once it acknowledges.
TEST(HostAckLimit, BurstOfRepliesGoesOutBeforeItsAcknowledgements)
{
    static char initDone = 0;
    Target t;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("ackburst", "127.0.0.1:17000", &initDone, 1000, &t.dir));
    int req = connectTo(TavoFromHost_Port());
    ASSERT_GT(req, 0);
    int rep = connectTo(TavoToHost_GetTcpPort());
    ASSERT_GT(rep, 0);
    ReplyStream host{rep, {}, "burst ", {}};
    // The host acknowledges what comes during the start (its connection is then the host's).
    std::atomic<bool> started{false};
    int hostInit = 0, targetInit = 0;
    std::thread init([&] {
        hostInit = TavoHostRequest_FinishInit();
        targetInit = TavoTargetRequest_FinishInit();
        started = true;
    });
    bool open = true;
    while (!started && open) {
        int n = host.read(50);
        open = n >= 0 && host.acknowledge(n);
    }
    init.join();
    ASSERT_TRUE(open) << "the reply connection closed during the start";
    EXPECT_EQ(1, hostInit);
    EXPECT_EQ(1, targetInit);
    __atomic_store_n(&initDone, 1, __ATOMIC_RELEASE);
    TavoHostRequest_SetBuffers();
    t.loop = std::thread(hosttarget::loopStandIn, &t.stop);
    ASSERT_TRUE(sendRequest(req));
    for (int n; (n = host.read(300)) != 0;) ASSERT_TRUE(n > 0 && host.acknowledge(n));

    constexpr int kBurst = 3 * TAVO_HOST_ACK_WINDOW;
    for (int i = 0; i < kBurst; ++i) {
        char text[32];
        snprintf(text, sizeof text, "burst %d", i);
        ASSERT_EQ(0, TavoSystemCtrl_Notify(14, 0, text, 1));
    }
    int unacknowledged = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (unacknowledged <= 1 && std::chrono::steady_clock::now() < until) {
        int n = host.read(50);
        ASSERT_GE(n, 0) << "the reply connection closed";
        unacknowledged += n;
    }
    EXPECT_GT(unacknowledged, 1) << "each reply waited for its acknowledgement";
    EXPECT_LE(unacknowledged, TAVO_HOST_ACK_WINDOW);
    // Acknowledged, the rest follows.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<int>(host.texts.size()) < kBurst && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(host.acknowledge(unacknowledged));
        unacknowledged = host.read(50);
        ASSERT_GE(unacknowledged, 0) << "the reply connection closed";
    }
    ASSERT_TRUE(host.acknowledge(unacknowledged));
    ASSERT_EQ(kBurst, static_cast<int>(host.texts.size()));
    for (int i = 0; i < kBurst; ++i) EXPECT_EQ("burst " + std::to_string(i), host.texts[i]);
    close(rep);
    close(req);
}

}  // namespace

// Without a send side there is no last error, and the text is cleared.
TEST(HostAckLimit, LastErrorWithoutASendSideIsNone)
{
    char why[64] = "stale";
    EXPECT_EQ(0, TavoToHost_LastErr(why));
    EXPECT_STREQ("", why);
    EXPECT_EQ(0, TavoToHost_LastErr(nullptr));
}
