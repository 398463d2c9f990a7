// UDP receive links against a scripted peer (a plain socket standing for node 2): packets taken in
// number order, a missing one asked for again at the peer's port (learnt by a process without UDP
// send links), past ones dropped, datagrams from another address refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "links/CommRt.h"
#include "links/CommRtMedia.h"
#include "links/CommRtRecords.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "links/udp/CommRtUdp.h"
#include "silent_wait.h"

namespace {
// A socket on another loopback address than the peer's: a stranger.
int strangerSocket()
{
    int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.2");
    EXPECT_EQ(bind(stranger, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return stranger;
}

class UdpReceive : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostB", 1);
        setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1 hostB 127.0.0.1", 1);
        setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_one 2 ss_two", 1);
        TavoLogicalNode = 1;
        TavoErrorStatus = 0;
        TavoAutoRunMode = 1;
        TavoExecState = 3;
        GBLbuf.stopExecutionFlag = 0;
        list = CommRtMakeBlockList(in, 2, sizeof(double));
        ASSERT_EQ(CommRtRecvInit(&conn, 2, list), 0);
        conn.sampleTime = 0.001;
        ASSERT_EQ(CommRtInit(COMMRT_TYPE_UDP, &port, nullptr), 0);
        ASSERT_NE(port, 0);
        peer = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len);
        COMMRT_NODE_ADDR_PARAMS p{};
        p.numNodes = 2;
        p.naParams[0].logicalNode = 1;
        p.naParams[0].udpRecvPort = port;
        p.naParams[1].logicalNode = 2;
        p.naParams[1].udpRecvPort = ntohs(a.sin_port);
        CommRtSetNodeAddresses(&p);
    }
    void TearDown() override
    {
        CommRtClose();
        CommRtReset();
        free(conn.dataDescr);
        free(list);
        close(peer);
        unsetenv("nODE_mAP_lOG_nAME");
        unsetenv("nODE_mAP_nAME_iPaDDR");
        unsetenv("nODE_mAP_lOG_sUBsYSnAME");
        unsetenv("TAVO_LINK_TIMEOUT");
        TavoErrorStatus = 0;
        TavoAutoRunMode = 0;
        TavoExecState = 1;
    }
    void sendPacket(uint32_t count, double a, double b, uint32_t length = 16)
    {
        uint8_t d[64] = {};
        CommRtUdpEncodeHeader(d, 2, COMMRT_UDP_CMD_DATA, length, count);
        memcpy(d + 16, &a, 8);
        memcpy(d + 24, &b, 8);
        sendRaw(d, COMMRT_UDP_OVERHEAD + length);
    }
    // Sends bytes to this process's links from the socket `from` (the peer's by default).
    void sendRaw(void const* d, size_t bytes, int from = -1)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ASSERT_EQ(sendto(from < 0 ? peer : from, d, bytes, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  (ssize_t)bytes);
    }
    // The next repeat request the peer receives (its wanted number), or 0 after 2 s.
    uint32_t repeatRequest()
    {
        pollfd p{peer, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return 0;
        uint8_t d[64];
        ssize_t n = recv(peer, d, sizeof d, 0);
        COMMRT_UDP_DATA h;
        memcpy(&h, d, 16);
        return n == COMMRT_UDP_OVERHEAD && h.cmd == COMMRT_UDP_CMD_REPEAT && h.srcLogicalNode == 1 ? h.count : 0;
    }
    double in[2] = {};
    COMMRT_DATA_BLOCK_LIST* list = nullptr;
    COMMRT_CONN conn{};
    uint16_t port = 0;
    int peer = -1;
};
}  // namespace

TEST_F(UdpReceive, PacketsAreTakenInOrderAndAMissingOneIsAskedForAgain)
{
    sendPacket(1, 1, 10);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    EXPECT_EQ(in[0], 1);
    EXPECT_EQ(in[1], 10);

    // 3 comes before 2: 3 is kept, 2 is asked for at the peer's port (this process has no UDP send
    // link), and the receive returns 2; 3 is then taken at once.
    int rc = -1;
    std::thread receiver([&] { rc = CommRtRecv(&conn); });
    sendPacket(3, 3, 30);
    EXPECT_EQ(repeatRequest(), 2u);
    sendPacket(2, 2, 20);
    receiver.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(in[0], 2);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    EXPECT_EQ(in[0], 3);

    // A past packet is dropped; the next one is taken.
    sendPacket(2, -2, -20);
    sendPacket(4, 4, 40);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    EXPECT_EQ(in[0], 4);
}

// With the monitoring logger on, a receive stamps its wait for the packet on the link: start before
// the wait, stop once the packet is taken (a packet sent 50 ms into the wait).
class UdpMonitored : public UdpReceive {
protected:
    void SetUp() override
    {
        logger.bEnabled = 1;
        pMonLogger = &logger;
        UdpReceive::SetUp();
    }
    void TearDown() override
    {
        UdpReceive::TearDown();
        pMonLogger = nullptr;
    }
    MON_LOGGER_OBJECT_TYPE logger{};
};

TEST_F(UdpMonitored, AReceiveStampsItsWait)
{
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sendPacket(1, 1, 10);
    });
    int rc = CommRtRecv(&conn);
    late.join();
    ASSERT_EQ(rc, 0);
    EXPECT_NE(conn.startCommTime, 0u);
    EXPECT_GT(conn.stopCommTime, conn.startCommTime);
}

TEST_F(UdpReceive, DatagramsFromAnotherAddressOrOfAnotherLengthAreDropped)
{
    int stranger = strangerSocket();
    uint8_t d[64] = {};
    CommRtUdpEncodeHeader(d, 2, COMMRT_UDP_CMD_DATA, 16, 1);
    double v = 666;
    memcpy(d + 16, &v, 8);
    unsigned long before = CommRtUdpDroppedCount();
    sendRaw(d, 35, stranger);
    close(stranger);
    sendPacket(1, 5, 6, 8);  // shorter than the link
    for (int i = 0; i < 200 && CommRtUdpDroppedCount() < before + 2; ++i) usleep(10000);
    EXPECT_EQ(CommRtUdpDroppedCount(), before + 2);
    sendPacket(1, 1, 10);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    EXPECT_EQ(in[0], 1);
}

namespace {
std::vector<std::string> gPrinted;
void keepPrint(void*, const char*, const char* text, int length)
{
    gPrinted.emplace_back(text, static_cast<size_t>(length));
}
}  // namespace

// What belongs to no link is refused and, at close, said with its count; a late copy of the packet
// just taken is only dropped.
TEST_F(UdpReceive, DatagramsOfNoLinkAreCountedAndSaidAtClose)
{
    sendPacket(1, 1, 10);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    const unsigned long before = CommRtUdpDroppedCount();
    int stranger = strangerSocket();
    uint8_t d[64] = {};
    CommRtUdpEncodeHeader(d, 2, COMMRT_UDP_CMD_DATA, 16, 2);
    sendRaw(d, 35, stranger);    // from another address
    close(stranger);
    sendRaw(d, 10);              // cut inside its header
    sendPacket(2, 5, 6, 8);      // shorter than the link
    sendPacket(2 + 1000, 6, 6);  // beyond the link's window
    sendPacket(1, 1, 10);        // a late copy of the packet taken
    for (int i = 0; i < 400 && CommRtUdpDroppedCount() < before + 5; ++i) usleep(5000);
    EXPECT_EQ(CommRtUdpDroppedCount(), before + 5);
    EXPECT_EQ(CommRtUdpForeignCount(), 4u);
    gPrinted.clear();
    TavoSetPrintSink(keepPrint, nullptr);
    CommRtClose();
    TavoSetPrintSink(nullptr, nullptr);
    int said = 0;
    for (const std::string& l : gPrinted)
        said += l.find("UDP links: 4 datagrams that belonged to no link") != std::string::npos;
    EXPECT_EQ(said, 1);
}

// The last packet before the sender waits for us is lost: no later packet shows the gap, so the
// receive must ask again on its own, once per step (2 to 50 ms), and again while the requests are
// lost too: never sooner than the interval, and not much later (a lost packet with none behind it
// is asked for again within two steps).
TEST_F(UdpReceive, ALostPacketWithNoneAfterItIsAskedForByTime)
{
    using Clock = std::chrono::steady_clock;
    struct Case {
        double step;
        long intervalMs;
    } cases[] = {{0.001, 2}, {0.02, 20}, {0.2, 50}};
    sendPacket(1, 1, 10);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    uint32_t next = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        subSysSampleTime = c.step;
        CommRtSetPeerBound();
        int rc = -1;
        const auto t0 = Clock::now();
        std::thread receiver([&] { rc = CommRtRecv(&conn); });
        // Each request "is lost": not answered. The shortest of the waits says the pace; the k-th
        // request comes no sooner than k intervals after the receive began. (Judged from the start,
        // not between two requests: a request this test sees late makes the next gap look short.)
        long last = 0, shortest = 1L << 30;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(repeatRequest(), next);
            long at = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
            long gapMs = (at - last) / 1000;
            EXPECT_GE(at, (k + 1) * (c.intervalMs - 1) * 1000) << "request " << k;
            if (gapMs < shortest) shortest = gapMs;
            last = at;
        }
        EXPECT_LE(shortest, 2 * c.intervalMs + 20);
        sendPacket(next, next, 10.0 * next);
        receiver.join();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(in[0], next);
        // The requests that came after the last one looked at.
        uint8_t d[64];
        while (recv(peer, d, sizeof d, MSG_DONTWAIT) > 0) {
        }
        ++next;
    }
}

// Packets taken from the kept ones without waiting leave no wake-ups behind: a later loss must still
// be asked for at the pace of time, not given up after a burst of requests on stale wake-ups.
TEST_F(UdpReceive, WakeUpsOfKeptPacketsDoNotUseUpTheRepeats)
{
    // Each packet is kept before its receive looks: taken at once, its wake-up must go with it.
    for (int k = 1; k <= 15; ++k) {
        sendPacket(k, k, 10 * k);
        usleep(10000);
        ASSERT_EQ(CommRtRecv(&conn), 0);
        ASSERT_EQ(in[0], k);
    }
    int rc = -1;
    std::thread receiver([&] { rc = CommRtRecv(&conn); });
    sendPacket(17, 17, 170);  // 16 is lost
    EXPECT_EQ(repeatRequest(), 16u);
    usleep(150000);           // the answer takes a while
    sendPacket(16, 16, 160);
    receiver.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(in[0], 16);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    EXPECT_EQ(in[0], 17);
}

// A peer that goes silent ends the receive after the bound, naming the peer; the error status is set.
TEST_F(UdpReceive, SilentPeerEndsTheReceiveNamingThePeer)
{
    setenv("TAVO_LINK_TIMEOUT", "0.3", 1);
    subSysSampleTime = 0.001;
    CommRtSetPeerBound();
    sendPacket(1, 1, 10);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(CommRtRecv(&conn), COMMRT_E_TIMEOUT);
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_GE(ms, 299);
    EXPECT_LT(ms, 300 + LinkTest::kMarginMs);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_RT_COMM_TIMEOUT);
    LinkTest::expectWaited(TavoGetErrorMsg(), "no data from node 2 (ss_two) for ", 300, ms);
}

// A wait held past its bound (its thread kept off the processor) says how long it waited, not the
// bound.
TEST_F(UdpReceive, AWaitHeldPastItsBoundSaysHowLongItWaited)
{
    setenv("TAVO_LINK_TIMEOUT", "0.3", 1);
    subSysSampleTime = 0.001;
    CommRtSetPeerBound();
    sendPacket(1, 1, 10);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    int rc = -1;
    long ms = LinkTest::heldWait([&] { rc = CommRtRecv(&conn); }, 200, 500);
    EXPECT_EQ(rc, COMMRT_E_TIMEOUT);
    EXPECT_GE(ms, 700);
    LinkTest::expectWaited(TavoGetErrorMsg(), "no data from node 2 (ss_two) for ", ms - 100, ms);
}

// Datagrams from the peer's address that no honest sender makes: numbers far ahead are dropped
// (they would be taken for data many steps later), and a number that arrives twice with other bytes
// fails the link by name rather than let either copy steer the run.
TEST_F(UdpReceive, ForgedPacketsAreDroppedOrFailTheLink)
{
    sendPacket(1, 1, 10);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    unsigned long before = CommRtUdpDroppedCount();
    sendPacket(2 + 1000, 666, 666);
    for (int i = 0; i < 200 && CommRtUdpDroppedCount() == before; ++i) usleep(5000);
    EXPECT_EQ(CommRtUdpDroppedCount(), before + 1);
    sendPacket(2, 2, 20);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    EXPECT_EQ(in[0], 2);

    // A repeat that crossed its original: the same bytes, dropped quietly.
    sendPacket(4, 4, 40);
    sendPacket(4, 4, 40);
    sendPacket(3, 3, 30);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    EXPECT_EQ(in[0], 4);

    sendPacket(6, 6, 60);
    sendPacket(6, -6, -60);
    usleep(100000);
    EXPECT_EQ(CommRtRecv(&conn), COMMRT_E_MEDIUM);
    EXPECT_NE(strstr(TavoGetErrorMsg(), "node 2 (ss_two) is broken: two different packets numbered 6"), nullptr) << TavoGetErrorMsg();
}

// A forged packet that comes first is taken (the link network is trusted); the true one, arriving
// after, shows two senders: the next receive fails by name instead of the run going on (or ending)
// on the forged data.
TEST_F(UdpReceive, TrueCopyAfterATakenForgedOneFailsTheLink)
{
    sendPacket(1, 1, 10);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    sendPacket(2, 666, 666);  // forged, ahead of the true one
    ASSERT_EQ(CommRtRecv(&conn), 0);
    EXPECT_EQ(in[0], 666);
    sendPacket(2, 2, 20);     // the true one, late
    sendPacket(2, 666, 666);  // a plain repeat of what was taken changes nothing
    usleep(100000);
    EXPECT_EQ(CommRtRecv(&conn), COMMRT_E_MEDIUM);
    EXPECT_NE(strstr(TavoGetErrorMsg(), "two different packets numbered 2"), nullptr) << TavoGetErrorMsg();
}

// A packet that would change the run state (here: the high half of in[0] stands for the status
// code) is used only once its sender repeated the same bytes for that number. A forged one that came
// first is never used: the true one ends the link by name. A sender that answers no more (it ended
// after its last word) costs a bounded wait, then its word is used.
TEST_F(UdpReceive, RunStateChangeIsConfirmedWithItsSenderFirst)
{
    CommRtSetStateWords(reinterpret_cast<char*>(in) + 4, sizeof in, 1, 0xFFFFFFFFu);
    struct Case {
        const char* what;
        double sent, answer;  // answer 0: the peer does not answer the repeat request
        int rc;
        double after;
    } cases[] = {
        {"confirmed by a repeat of the same bytes", 2, 2, 0, 2},
        {"the same state needs no confirmation", 2, 0, 0, 2},
        {"no answer within the wait", 3, 0, 0, 3},
        {"a forged change, then the true packet", 666, 4, COMMRT_E_MEDIUM, 3},
    };
    uint32_t count = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int rc = -1;
        uint8_t stale[64];
        while (recv(peer, stale, sizeof stale, MSG_DONTWAIT) > 0) {
        }
        const bool change = c.sent != in[0];
        sendPacket(count, c.sent, 0);
        std::thread receiver([&] { rc = CommRtRecv(&conn); });
        if (change) {
            EXPECT_EQ(repeatRequest(), count);
            if (c.answer != 0) sendPacket(count, c.answer, 0);
        }
        receiver.join();
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(in[0], c.after);
        ++count;
    }
    EXPECT_NE(strstr(TavoGetErrorMsg(), "node 2 (ss_two) is broken: two different packets numbered 4"), nullptr) << TavoGetErrorMsg();
    CommRtSetStateWords(nullptr, 0, 0, 0);
}

TEST_F(UdpReceive, LateCopyOfATakenPacketIsDroppedQuietly)
{
    sendPacket(1, 1, 10);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    sendPacket(1, 1, 10);
    sendPacket(1, 1, 10);
    sendPacket(1, 1, 10);
    sendPacket(2, 2, 20);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    EXPECT_EQ(in[0], 2);
}

// A stop datagram that carries this node's number (forged, or a late one of an earlier run) while
// the links run does not end the receiving thread: the peer's repeat requests are still answered
// while the step thread does not look at the socket.
class UdpBothWays : public UdpReceive {
protected:
    void SetUp() override
    {
        sendList = CommRtMakeBlockList(out, 2, sizeof(double));
        ASSERT_EQ(CommRtSendInit(&sendConn, 2, sendList), 0);
        sendConn.sampleTime = 0.001;
        UdpReceive::SetUp();
    }
    void TearDown() override
    {
        UdpReceive::TearDown();
        free(sendConn.dataDescr);
        free(sendList);
    }
    // The next data datagram the peer receives (its number; its first value in *value), or 0 after 2 s.
    uint32_t dataAtPeer(double* value = nullptr)
    {
        for (;;) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1) return 0;
            uint8_t d[64];
            ssize_t n = recv(peer, d, sizeof d, 0);
            COMMRT_UDP_DATA h;
            memcpy(&h, d, 16);
            if (n != COMMRT_UDP_OVERHEAD + 16 || h.cmd != COMMRT_UDP_CMD_DATA || h.srcLogicalNode != 1) continue;
            if (value != nullptr) memcpy(value, d + 16, sizeof *value);
            return h.count;
        }
    }
    void sendCommand(uint16_t node, uint16_t cmd, uint32_t count)
    {
        uint8_t d[COMMRT_UDP_OVERHEAD] = {};
        CommRtUdpEncodeHeader(d, node, cmd, 0, count);
        sendRaw(d, sizeof d);
    }
    double out[2] = {5, 6};
    COMMRT_DATA_BLOCK_LIST* sendList = nullptr;
    COMMRT_CONN sendConn{};
};

// A send the system refuses breaks the link by name, the system's error as its cause, whatever the
// error, and sets the status of a failed send; a full buffer is tried again, until the stop flag ends the send as a stop or the tries run
// out.
TEST_F(UdpBothWays, AFailedSendBreaksTheLinkByNameAndAStopIsNoFailure)
{
    struct Case {
        int err;
        bool stop;
        int rc, status;
        const char* message;
    } cases[] = {
        {EACCES, false, COMMRT_E_MEDIUM, TAVO_ERR_PACKET_SEND, "link with node 2 (ss_two) is broken: a send of 35 bytes failed: Permission denied"},
        {EIO, false, COMMRT_E_MEDIUM, TAVO_ERR_PACKET_SEND, "link with node 2 (ss_two) is broken: a send of 35 bytes failed: Input/output error"},
        {ENOMEM, false, COMMRT_E_MEDIUM, TAVO_ERR_PACKET_SEND, "link with node 2 (ss_two) is broken: a send of 35 bytes failed: Cannot allocate memory"},
        {ENOBUFS, true, COMMRT_E_STOPPED, 0, ""},
        {ENOBUFS, false, COMMRT_E_MEDIUM, TAVO_ERR_PACKET_SEND,
         "link with node 2 (ss_two) is broken: a send of 35 bytes found no room for 2500 tries: No buffer space available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TavoErrorStatus = 0;
        TavoErrorMsg[0] = 0;
        GBLbuf.stopExecutionFlag = c.stop ? 1 : 0;
        CommRtUdpSetSendErrno(c.err);
        int rc = CommRtSend(&sendConn);
        CommRtUdpSetSendErrno(0);
        GBLbuf.stopExecutionFlag = 0;
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(TavoGetErrorStatus(), c.status);
        EXPECT_STREQ(TavoGetErrorMsg(), c.message);
    }
    TavoErrorStatus = 0;
    // The link itself is not spoilt: the next send goes.
    ASSERT_EQ(CommRtSend(&sendConn), 0);
    EXPECT_NE(dataAtPeer(), 0u);
}

TEST_F(UdpBothWays, OwnNodesStopDatagramWhileRunningLeavesTheReceivingThread)
{
    ASSERT_EQ(CommRtSend(&sendConn), 0);
    ASSERT_EQ(dataAtPeer(), 1u);
    sendCommand(1, COMMRT_UDP_CMD_STOP, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sendCommand(2, COMMRT_UDP_CMD_REPEAT, 1);
    EXPECT_EQ(dataAtPeer(), 1u) << "the repeat request went unanswered";
}

// Repeat requests that no honest peer makes are not answered: one from another address, one for
// number 0 (no packet has it), one with a length or without its trailer. Each comes just before a
// true request for packet 2, so the first data datagram at the peer tells whether it was answered.
TEST_F(UdpBothWays, RepeatRequestsFromAStrangerOrMalformedAreNotAnswered)
{
    int stranger = strangerSocket();
    ASSERT_EQ(CommRtSend(&sendConn), 0);
    ASSERT_EQ(CommRtSend(&sendConn), 0);
    ASSERT_EQ(dataAtPeer(), 1u);
    ASSERT_EQ(dataAtPeer(), 2u);
    struct Case {
        const char* what;
        bool fromStranger;
        uint32_t count;
        uint32_t length;  // the header's length field
        size_t bytes;     // the datagram's size
    } const cases[] = {
        {"from another address", true, 1, 0, COMMRT_UDP_OVERHEAD},
        {"for number 0", false, 0, 0, COMMRT_UDP_OVERHEAD},
        {"with a length", false, 1, 4, COMMRT_UDP_OVERHEAD + 4},
        {"without its trailer", false, 1, 0, COMMRT_UDP_HEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t d[64] = {};
        CommRtUdpEncodeHeader(d, 2, COMMRT_UDP_CMD_REPEAT, c.length, c.count);
        sendRaw(d, c.bytes, c.fromStranger ? stranger : peer);
        sendCommand(2, COMMRT_UDP_CMD_REPEAT, 2);
        // Any data datagram of this process, whatever its size.
        uint32_t first = 0xffffffffu;
        pollfd p{peer, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        uint8_t r[64];
        ssize_t n = recv(peer, r, sizeof r, 0);
        COMMRT_UDP_DATA h;
        memcpy(&h, r, 16);
        if (n >= COMMRT_UDP_OVERHEAD && h.cmd == COMMRT_UDP_CMD_DATA) first = h.count;
        EXPECT_EQ(first, 2u) << "the request was answered";
        if (first != 2u) dataAtPeer();  // the true answer comes after it
    }
    close(stranger);
}

// A stop notice from another address is not the peer's: the peer's links stay open until the peer's
// own notice comes.
TEST_F(UdpBothWays, AStopNoticeFromAnotherAddressIsNotThePeers)
{
    int stranger = strangerSocket();
    ASSERT_EQ(CommRtSend(&sendConn), 0);
    ASSERT_EQ(dataAtPeer(), 1u);
    uint8_t d[COMMRT_UDP_OVERHEAD] = {};
    CommRtUdpEncodeHeader(d, 2, COMMRT_UDP_CMD_STOP, 0, 1);
    sendRaw(d, sizeof d, stranger);
    close(stranger);
    // Handled in order: once the answer to this request comes, the notice was handled too.
    sendCommand(2, COMMRT_UDP_CMD_REPEAT, 1);
    ASSERT_EQ(dataAtPeer(), 1u);
    EXPECT_EQ(CommRtUdpPeerClosed(2), 0);
    sendCommand(2, COMMRT_UDP_CMD_STOP, 1);
    for (int i = 0; i < 200 && CommRtUdpPeerClosed(2) == 0; ++i) usleep(10000);
    EXPECT_EQ(CommRtUdpPeerClosed(2), 1);
}

// The last packet before a stop (the one that carries it, say) is lost and nothing after it shows
// the gap; the peer asks for it by time, maybe after this process began to close. The close tells
// the peer the last number sent, goes on answering its repeat requests, and ends once the peer says
// it closes too.
TEST_F(UdpBothWays, AClosingSenderAnswersForItsLastPacketUntilThePeerCloses)
{
    ASSERT_EQ(CommRtSend(&sendConn), 0);
    ASSERT_EQ(dataAtPeer(), 1u);
    out[0] = 7;
    CommRtUdpSetLoss(1000);
    ASSERT_EQ(CommRtSend(&sendConn), 0);  // lost on the way
    CommRtUdpSetLoss(0);
    GBLbuf.stopExecutionFlag = 1;
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        CommRtClose();
        closed = true;
    });
    // The close's notice to the peer, or (without one) the close's end.
    uint32_t last = 0;
    bool noticed = false;
    while (!noticed && !closed) {
        pollfd p{peer, POLLIN, 0};
        if (poll(&p, 1, 10) != 1) continue;
        uint8_t d[64];
        ssize_t n = recv(peer, d, sizeof d, 0);
        COMMRT_UDP_DATA h;
        memcpy(&h, d, 16);
        noticed = n == COMMRT_UDP_OVERHEAD && h.cmd == COMMRT_UDP_CMD_STOP && h.srcLogicalNode == 1;
        last = h.count;
    }
    EXPECT_TRUE(noticed) << "the close told the peer nothing";
    EXPECT_EQ(last, 2u);
    sendCommand(2, COMMRT_UDP_CMD_REPEAT, 2);
    double value = 0;
    EXPECT_EQ(dataAtPeer(&value), 2u) << "the last packet was not repeated after the close began";
    EXPECT_EQ(value, 7);
    sendCommand(2, COMMRT_UDP_CMD_STOP, 0);
    closer.join();
    GBLbuf.stopExecutionFlag = 0;
}

// A receiving thread held off its core (it took a datagram from the socket and has not run since)
// must not hold up the step: the receive takes its own packet from the socket when it comes, within
// the repeat interval (100 ms before a link's first packet), so the peer is not asked for it again.
TEST_F(UdpReceive, AReceiveTakesItsPacketWhileTheReceivingThreadIsHeldOff)
{
    CommRtUdpHoldReceiver(1);
    const char junk[3] = {'x', 'y', 'z'};  // dropped once the thread handles it
    sendRaw(junk, sizeof junk);
    int held = 0;
    for (int k = 0; k < 2000 && held == 0; ++k) {
        held = CommRtUdpHoldReceiver(1);
        if (held == 0) usleep(1000);
    }
    ASSERT_EQ(held, 1) << "the receiving thread never took the datagram";
    const unsigned long droppedBefore = CommRtUdpDroppedCount();
    int rc = -1;
    std::thread receiver([&] { rc = CommRtRecv(&conn); });
    usleep(5000);  // the receive is asleep by now
    sendPacket(1, 1, 10);
    receiver.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(in[0], 1);
    pollfd p{peer, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the receive asked for a packet that was in its socket";
    CommRtUdpHoldReceiver(0);
    for (int k = 0; k < 2000 && CommRtUdpDroppedCount() == droppedBefore; ++k) usleep(1000);
    EXPECT_EQ(CommRtUdpDroppedCount(), droppedBefore + 1);
}

// A receive asleep while the receiving thread handles its packet is woken when the packet is stored,
// not at the end of its sleep (the datagram is no longer in the socket to wake it).
TEST_F(UdpReceive, AReceiveAsleepWakesWhenTheReceivingThreadStoresItsPacket)
{
    CommRtUdpHoldReceiver(1);
    sendPacket(1, 1, 10);
    int held = 0;
    for (int k = 0; k < 2000 && held == 0; ++k) {
        held = CommRtUdpHoldReceiver(1);
        if (held == 0) usleep(1000);
    }
    ASSERT_EQ(held, 1) << "the receiving thread never took the datagram";
    int rc = -1;
    std::thread receiver([&] { rc = CommRtRecv(&conn); });
    for (int k = 0; k < 2000 && CommRtUdpStepSleeping() == 0; ++k) usleep(1000);
    ASSERT_EQ(CommRtUdpStepSleeping(), 1) << "the receive never slept";
    usleep(20000);  // into its sleep (the first receive's is up to 100 ms)
    const unsigned long timeouts = CommRtUdpSleepTimeouts();
    CommRtUdpHoldReceiver(0);
    receiver.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(in[0], 1);
    EXPECT_EQ(CommRtUdpSleepTimeouts(), timeouts) << "the receive slept on after its packet was stored";
}

// A packet that comes while the step waits for it is taken by the step thread itself: the receiving
// thread keeps off the socket then, so no datagram costs a hand-off between the threads. The peer
// here answers a moment after each receive began, as a peer's step does.
TEST_F(UdpReceive, PacketsThatComeDuringTheWaitAreTakenByTheStepThread)
{
    constexpr int kSteps = 40;
    sendPacket(1, 1, 10);
    ASSERT_EQ(CommRtRecv(&conn), 0);  // the first packet, which the receiving thread may take
    const unsigned long before = CommRtUdpThreadTaken();
    std::atomic<int> step{1};
    std::thread sender([&] {
        for (uint32_t k = 2; k <= kSteps + 1; ++k) {
            while (step.load() < static_cast<int>(k)) usleep(50);
            usleep(300);  // the receive is asleep by now
            sendPacket(k, k, 10);
        }
    });
    int failures = 0;
    for (int k = 2; k <= kSteps + 1; ++k) {
        step.store(k);
        if (CommRtRecv(&conn) != 0 || in[0] != k) ++failures;
    }
    sender.join();
    EXPECT_EQ(failures, 0);
    // A race at a receive's start may let the thread take one now and then; a hand-off per packet is
    // what must not come back.
    EXPECT_LE(CommRtUdpThreadTaken() - before, static_cast<unsigned long>(kSteps / 10))
        << "the receiving thread took the packets the step waited for";
}

// Three later packets fill the kept ones while the expected one is missing: the latest goes, so the
// missing one finds room when it is repeated, and the one that went is asked for in its turn.
TEST_F(UdpReceive, ThreeLaterPacketsKeptMakeRoomForTheMissingOne)
{
    sendPacket(1, 1, 10);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    for (uint32_t n : {3u, 4u, 5u}) sendPacket(n, n, 10.0 * n);
    int rc = -1;
    std::thread receiver([&] { rc = CommRtRecv(&conn); });
    EXPECT_EQ(repeatRequest(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sendPacket(2, 2, 20);
    receiver.join();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(in[0], 2);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    EXPECT_EQ(in[0], 3);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    EXPECT_EQ(in[0], 4);
    std::thread last([&] { rc = CommRtRecv(&conn); });
    uint32_t asked = 0;
    // Requests for 2 sent while it was on its way come first.
    for (int k = 0; k < 200 && asked != 5; ++k) asked = repeatRequest();
    EXPECT_EQ(asked, 5u);
    sendPacket(5, 5, 50);
    last.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(in[0], 5);
}

namespace {
// One end of a pair of UDP links with `peer`, in a process of its own: its links, and the port its
// receiving thread got.
struct UdpEnd {
    double out = 0, in = 0;
    COMMRT_CONN send{}, recv{};
    uint16_t port = 0;
    bool open(int self, int peer)
    {
        TavoLogicalNode = static_cast<uint16_t>(self);
        COMMRT_DATA_BLOCK_LIST* o = CommRtMakeBlockList(&out, 1, sizeof out);
        COMMRT_DATA_BLOCK_LIST* i = CommRtMakeBlockList(&in, 1, sizeof in);
        bool ok = CommRtSendInit(&send, peer, o) == 0 && CommRtRecvInit(&recv, peer, i) == 0;
        free(o);
        free(i);
        send.sampleTime = recv.sampleTime = 0.001;
        return ok && CommRtInit(COMMRT_TYPE_UDP, &port, nullptr) == 0 && port != 0;
    }
    void meet(int self, int peer, uint16_t peerPort)
    {
        COMMRT_NODE_ADDR_PARAMS p{};
        p.numNodes = 2;
        p.naParams[0].logicalNode = static_cast<uint16_t>(self);
        p.naParams[0].udpRecvPort = port;
        p.naParams[1].logicalNode = static_cast<uint16_t>(peer);
        p.naParams[1].udpRecvPort = peerPort;
        CommRtSetNodeAddresses(&p);
    }
};
}  // namespace

// Two processes of this build: node 1 (a child) sends 1, 2 and 3, the last one lost on the way;
// nothing after 3 shows the gap. Node 2 (this process) takes 1 and 2 and asks for 3 only at the
// moment of each case. Asked while node 1 closes (its notice came), 3 still arrives and both end
// cleanly; asked once node 1 has closed, or after node 1 vanished, the receive fails, and its
// message tells a peer that closed from one that went silent.
TEST(UdpTwoProcesses, ThePacketLostJustBeforeTheSendersStop)
{
    setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostB", 1);
    setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1 hostB 127.0.0.1", 1);
    setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_one 2 ss_two", 1);
    setenv("TAVO_LINK_TIMEOUT", "0.3", 1);
    TavoAutoRunMode = 1;
    subSysSampleTime = 0.001;
    CommRtSetPeerBound();
    enum When { WHILE_CLOSING, AFTER_ITS_END, AFTER_A_KILL };
    struct Case {
        const char* what;
        When when;
        int rc;
        const char* message;
    } cases[] = {
        {"asked while the sender closes", WHILE_CLOSING, 0, ""},
        {"asked after the sender closed", AFTER_ITS_END, COMMRT_E_MEDIUM,
         "link with node 1 (sm_one) is broken: it closed its links after packet 3, and packet 3 never came"},
        {"the sender vanished", AFTER_A_KILL, COMMRT_E_TIMEOUT, "no data from node 1 (sm_one) for "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TavoErrorStatus = 0;
        TavoExecState = 3;
        GBLbuf.stopExecutionFlag = 0;
        int toChild[2], toParent[2];
        ASSERT_EQ(pipe(toChild), 0);
        ASSERT_EQ(pipe(toParent), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UdpEnd one;
            uint16_t peerPort = 0;
            if (!one.open(1, 2) || write(toParent[1], &one.port, 2) != 2 || read(toChild[0], &peerPort, 2) != 2) _exit(2);
            one.meet(1, 2, peerPort);
            for (int k = 1; k <= 3; ++k) {
                one.out = k;
                if (k == 3) CommRtUdpSetLoss(1000);
                if (CommRtSend(&one.send) != 0) _exit(3);
                CommRtUdpSetLoss(0);
            }
            if (c.when == AFTER_A_KILL) {
                char none;
                if (read(toChild[0], &none, 1) < 0) _exit(5);  // until killed
            }
            GBLbuf.stopExecutionFlag = 1;
            CommRtClose();
            _exit(TavoGetErrorStatus() == 0 ? 0 : 4);
        }
        UdpEnd two;
        uint16_t peerPort = 0;
        ASSERT_TRUE(two.open(2, 1));
        ASSERT_EQ(write(toChild[1], &two.port, 2), 2);
        ASSERT_EQ(read(toParent[0], &peerPort, 2), 2);
        two.meet(2, 1, peerPort);
        for (int k = 1; k <= 2; ++k) {
            ASSERT_EQ(CommRtRecv(&two.recv), 0);
            EXPECT_EQ(two.in, k);
        }
        int status = -1;
        bool ended = false;
        if (c.when == WHILE_CLOSING) {
            for (int i = 0; i < 2000 && !ended && !CommRtUdpPeerClosed(1); ++i) {
                ended = waitpid(child, &status, WNOHANG) == child;
                if (!ended) usleep(5000);
            }
        } else {
            if (c.when == AFTER_A_KILL) kill(child, SIGKILL);
            ended = waitpid(child, &status, 0) == child;
            ASSERT_TRUE(ended);
        }
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(CommRtRecv(&two.recv), c.rc) << TavoGetErrorMsg();
        long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        if (c.rc == 0) {
            EXPECT_EQ(two.in, 3);
            EXPECT_EQ(TavoGetErrorStatus(), 0) << TavoGetErrorMsg();
        } else if (c.rc == COMMRT_E_TIMEOUT) {
            EXPECT_LT(ms, 300 + LinkTest::kMarginMs);
            LinkTest::expectWaited(TavoGetErrorMsg(), c.message, 300, ms);
        } else {
            EXPECT_STREQ(TavoGetErrorMsg(), c.message);
        }
        CommRtClose();
        CommRtReset();
        if (!ended) {
            ASSERT_EQ(waitpid(child, &status, 0), child);
        }
        if (c.when != AFTER_A_KILL) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node 1 ended with status " << status;
        }
        for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
        free(two.send.dataDescr);
        free(two.recv.dataDescr);
    }
    unsetenv("nODE_mAP_lOG_nAME");
    unsetenv("nODE_mAP_nAME_iPaDDR");
    unsetenv("nODE_mAP_lOG_sUBsYSnAME");
    unsetenv("TAVO_LINK_TIMEOUT");
    CommRtSetPeerBound();
    TavoAutoRunMode = 0;
    TavoErrorStatus = 0;
    TavoExecState = 1;
}

namespace {
int openDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}
}  // namespace

// A start-up that fails after the sockets were opened (a link too large for a datagram) leaves no
// socket behind once the links are closed.
TEST(UdpStartUp, FailedStartUpClosesWhatItOpened)
{
    setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostB", 1);
    setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1 hostB 127.0.0.1", 1);
    TavoLogicalNode = 1;
    TavoAutoRunMode = 1;
    TavoErrorStatus = 0;
    int before = openDescriptors();
    std::vector<char> big(COMMRT_UDP_MAX_DATA + 1);
    COMMRT_DATA_BLOCK_LIST* l = CommRtMakeBlockList(big.data(), 1, static_cast<uint32_t>(big.size()));
    COMMRT_CONN send{};
    ASSERT_EQ(CommRtSendInit(&send, 2, l), 0);
    uint16_t port = 0;
    EXPECT_EQ(CommRtInit(COMMRT_TYPE_UDP, &port, nullptr), 5);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_FIREWIRE_INIT);
    CommRtClose();
    CommRtReset();
    EXPECT_EQ(openDescriptors(), before);
    free(send.dataDescr);
    free(l);
    unsetenv("nODE_mAP_lOG_nAME");
    unsetenv("nODE_mAP_nAME_iPaDDR");
    TavoAutoRunMode = 0;
    TavoErrorStatus = 0;
}
