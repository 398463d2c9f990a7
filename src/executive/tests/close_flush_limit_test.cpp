// The close-down's flush of the requests to the host after a stop request: a host that still
// reads, only slowly, keeps the flush busy for as long as it is let; the flush ends at its short
// limit and the close-down goes on (its next step closes the host's request port, seen here in
// the kernel's socket table).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoClose.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSocket.h"
#include "executive/tests/host_target_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whether a socket listens on TCP `port` of this machine.
bool listening(int port)
{
    char local[16];
    snprintf(local, sizeof local, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, address, remote, state;
            fields >> slot >> address >> remote >> state;
            if (state == "0A" && address.size() > 5 && address.compare(address.size() - 5, 5, local) == 0) return true;
        }
    }
    return false;
}

int connectTo(int port, int rcvbuf)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(CloseFlushLimit, AfterAStopTheFlushToASlowHostEndsAtItsShortLimit)
{
    char initDone = 1;
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("flushlimit", "127.0.0.1", &initDone, 1000, &dir));
    MODEL_NAME = strdup(MODEL_NAME);  // the close-down frees it
    const int req = connectTo(TavoFromHost_Port(), 0);
    ASSERT_GT(req, 0);
    SendRecvConn* c = TargetComm_Get();
    for (int i = 0; i < 500 && !TAVO_CONN_LOAD(c->bRecvConnected); ++i) usleep(10000);
    ASSERT_TRUE(TAVO_CONN_LOAD(c->bRecvConnected));
    const int rep = connectTo(TavoToHost_GetTcpPort(), 4096);
    ASSERT_GT(rep, 0);
    for (int i = 0; i < 500 && !TAVO_CONN_LOAD(c->bSendConnected); ++i) usleep(10000);
    ASSERT_TRUE(TAVO_CONN_LOAD(c->bSendConnected));

    const int requestPort = TavoFromHost_Port();
    ASSERT_TRUE(listening(requestPort));

    // Until the flush is over the host reads at about 200 KB/s; then at once, so that the send
    // thread's last requests go out and it ends.
    std::atomic<bool> quit{false}, closing{false};
    std::atomic<long long> receivedInFlush{0};
    std::atomic<Clock::rep> flushEnded{0};
    std::thread watch([&] {
        while (!quit && (!closing || listening(requestPort))) usleep(2000);
        flushEnded = Clock::now().time_since_epoch().count();
    });
    std::thread host([&] {
        std::vector<char> buf(1 << 16);
        while (!quit) {
            const bool slow = flushEnded == 0;
            pollfd p{rep, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                ssize_t n = recv(rep, buf.data(), slow ? 2048 : buf.size(), MSG_DONTWAIT);
                if (n == 0) break;
                if (n > 0 && slow) receivedInFlush += n;
            }
            if (slow) usleep(10000);
        }
    });

    // Replies of 25 MB: more slices than the send thread's list holds (10000) beside what the
    // sockets' buffers take (4 MB), so the flush finds the list full for as long as it is let.
    constexpr size_t kData = 5u << 20;
    constexpr int kReplies = 5;
    static CS_Connection conn{};
    conn.id = CS_CLIENT_SIGNALS;
    conn.nb_frames = 1;
    conn.buffer_size = kReplies * (kData + TAVO_REPLY_HEADER_SIZE + 1000);
    ASSERT_EQ(0, CS_Register(0, 0, &conn, 1));
    std::vector<char> reply(TAVO_REPLY_HEADER_SIZE + kData, 7);
    CS_REPLY* r = reinterpret_cast<CS_REPLY*>(reply.data());
    r->clientId = CS_CLIENT_SIGNALS;
    r->cmdCode = 53;
    r->totalLen = static_cast<int32_t>(reply.size());
    for (int k = 0; k < kReplies; ++k) ASSERT_EQ(0, CS_RequestSendData(r, &conn)) << "reply " << k;
    constexpr long long kQueued = static_cast<long long>(kReplies * kData);

    TavoStopEvent_Raise();
    const auto started = Clock::now();
    closing = true;
    EXPECT_EQ(0, TavoClose());
    quit = true;
    watch.join();
    host.join();
    const long long flushMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  Clock::time_point(Clock::duration(flushEnded.load())) - started)
                                  .count();
    EXPECT_GT(receivedInFlush.load(), 0) << "nothing went out in the flush";
    EXPECT_LT(receivedInFlush.load(), kQueued) << "the host read everything: the flush was never held";
    // What goes out at once goes: the flush serves the host for 0.3 s, then stops (the margin is
    // for a loaded machine: the receive thread's end and this watch's look come after it).
    EXPECT_GE(flushMs, 290) << "the flush ended before its limit";
    EXPECT_LT(flushMs, 900) << "the flush after the stop took " << flushMs << " ms";
    close(rep);
    close(req);
    TavoStopEvent_Reset();
    hosttarget::stop(dir);
}

}  // namespace
