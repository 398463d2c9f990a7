// One contract for every link medium: two processes (this test and a forked peer) exchange numbered
// steps over a send and a receive link, in order and intact; a receive with no data ends with the
// stop flag; close leaves nothing behind. Run over shared
// memory (one host), UDP (two hosts on loopback), SCI (two hosts on our SCI library, meeting
// through the extra-information rounds of a controller thread) and FireWire (two hosts, one card
// each on a bus of our fake OHCI controller, meeting the same way).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "links/CommRt.h"
#include "links/CommRtRecords.h"
#include "executive/TavoUnitServices.h"
#include "links/udp/CommRtUdp.h"
#include "FakeOhci.h"
#include "links/firewire/CommRtOhci.h"
#include "links/firewire/OhciInternal.h"
#include "silent_wait.h"

namespace {
// ShmBolt: both ends poll (Bolt); ShmOneBolt: node 1 polls, node 2 sleeps on the semaphores;
// UdpLossy: UDP with 2 % of the datagrams of both ends left out by the send seam; UdpFiltered: 2 %
// refused by the send call, as a packet filter of the machine refuses them.
enum class Medium { Shm, Udp, Sci, Firewire, ShmBolt, ShmOneBolt, UdpLossy, UdpFiltered };
bool shm(Medium m) { return m == Medium::Shm || m == Medium::ShmBolt || m == Medium::ShmOneBolt; }
// The FireWire ends meet through extra-information rounds like SCI.
bool meets(Medium m) { return m == Medium::Sci || m == Medium::Firewire; }
std::string gBus;  // the fake FireWire bus of a test, named before the fork
// Instance ids of the two FireWire machines: from the parent's pid, so no two runs share a local map.
unsigned short gInstanceBase = 0;
const int kRounds = 300;

struct End {
    double out[6] = {};
    int32_t tag = 0;   // a second, separate block on the same link
    double in[6] = {};
    int32_t inTag = 0;
    COMMRT_CONN send{}, recv{};
    uint16_t port = 0;  // own UDP receive port
    End() = default;
    End(const End&) = delete;
    End& operator=(const End&) = delete;
    // The block lists the registration built are the caller's (the registry only points at them).
    ~End()
    {
        free(send.dataDescr);
        free(recv.dataDescr);
    }
};

void configure(Medium m, int node)
{
    setenv("nODE_mAP_lOG_nAME", shm(m) ? "1 hostA 2 hostA" : "1 hostA 2 hostB", 1);
    setenv("nODE_mAP_lOG_eXEnAME", "1 exeA 2 exeB", 1);
    if (m == Medium::ShmBolt) setenv("DISABLE_INT", "ON", 1);
    else if (m == Medium::ShmOneBolt) setenv("DISABLE_INT", "exeA", 1);
    else unsetenv("DISABLE_INT");
    CommRtUdpSetLoss(m == Medium::UdpLossy ? 20 : 0);
    CommRtUdpSetRefusal(m == Medium::UdpFiltered ? 20 : 0);
    // FireWire tells machines apart by address (no traffic goes to it).
    setenv("nODE_mAP_nAME_iPaDDR", m == Medium::Firewire ? "hostA 127.0.0.1 hostB 127.0.0.2" : "hostA 127.0.0.1 hostB 127.0.0.1", 1);
    TavoLogicalNode = static_cast<unsigned short>(node);
    // SCI and FireWire ends meet through the start-up exchanges, which auto-run mode leaves out.
    TavoAutoRunMode = meets(m) ? 0 : 1;
    if (m == Medium::Firewire) {
        TavoMaster = node == 1;
        // Each machine has a local map of its own: on this one machine the two need two names.
        TavoInstanceId = static_cast<unsigned short>(gInstanceBase + node - 1);
        FakeOhci_AddCards(gBus.c_str(), 1, 0x00A0B0C0u);
    }
    TavoExecState = 3;
    subSysSampleTime = 0.001;
    // SCI gives a frame six steps to arrive: room enough for a loaded machine.
    TavoCalculationStep = 0.1;
    GBLbuf.stopExecutionFlag = 0;
}

// Registers both links and initialises; the UDP port goes out on `toPeer`, the peer's comes in.
int open(Medium m, End& e, int remote, int toPeer, int fromPeer)
{
    COMMRT_DATA_BLOCK_LIST* values = CommRtMakeBlockList(e.out, 6, sizeof(double));
    COMMRT_DATA_BLOCK_LIST* tag = CommRtMakeBlockList(&e.tag, 1, sizeof e.tag);
    COMMRT_DATA_BLOCK_LIST* inValues = CommRtMakeBlockList(e.in, 6, sizeof(double));
    COMMRT_DATA_BLOCK_LIST* inTag = CommRtMakeBlockList(&e.inTag, 1, sizeof e.inTag);
    int r = CommRtSendInit(&e.send, remote, values);
    if (r == 0) r = CommRtSendInit(&e.send, remote, tag);
    if (r == 0) r = CommRtRecvInit(&e.recv, remote, inValues);
    if (r == 0) r = CommRtRecvInit(&e.recv, remote, inTag);
    free(values), free(tag), free(inValues), free(inTag);
    e.send.sampleTime = e.recv.sampleTime = 0.001;
    uint16_t& port = e.port;
    int type = m == Medium::Sci ? COMMRT_TYPE_SCI : m == Medium::Firewire ? COMMRT_TYPE_OHCI : COMMRT_TYPE_UDP;
    if (r == 0) r = CommRtInit(type, &port, nullptr);
    if (r != 0) return r;
    uint16_t peerPort = 0;
    if (write(toPeer, &port, 2) != 2 || read(fromPeer, &peerPort, 2) != 2) return 99;
    COMMRT_NODE_ADDR_PARAMS p{};
    p.numNodes = 1;
    p.naParams[0].logicalNode = static_cast<uint16_t>(remote);
    p.naParams[0].udpRecvPort = peerPort;
    CommRtSetNodeAddresses(&p);
    return 0;
}

// The peer: answers every step with twice the values and the tag + 1.
int peer(Medium m, int toParent, int fromParent)
{
    configure(m, 2);
    End e;
    int r = open(m, e, 1, toParent, fromParent);
    if (r != 0) return 10 + r;
    for (int i = 0; i < kRounds; ++i) {
        if (CommRtRecv(&e.recv) != 0) return 2;
        for (int k = 0; k < 6; ++k) e.out[k] = 2 * e.in[k];
        e.tag = e.inTag + 1;
        if (CommRtSend(&e.send) != 0) return 3;
    }
    char done;
    if (read(fromParent, &done, 1) != 1) return 4;
    CommRtClose();
    FakeOhci_Remove();
    return 0;
}

int leftSegments(unsigned long load)
{
    int n = 0;
    char tailText[40];
    snprintf(tailText, sizeof tailText, "_%lu_mem", load);
    const std::string tail = tailText;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) ++n;
        }
        closedir(d);
    }
    return n;
}

bool readAll(int fd, void* p, size_t n)
{
    for (size_t got = 0; got < n;) {
        ssize_t r = read(fd, static_cast<char*>(p) + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The controller's side of the extra-information rounds for `n` ends: each round's items are
// combined (numNodes, then the items) and sent back to every end.
void controller(const int* socks, int rounds, int n = 2)
{
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint8_t> items;
        for (int k = 0; k < n; ++k) {
            uint8_t h[SYS_CTL_HEADER_SIZE];
            uint32_t len;
            if (!readAll(socks[k], h, sizeof h)) return;
            memcpy(&len, h, 4);
            std::vector<uint8_t> body(len - SYS_CTL_HEADER_SIZE);
            if (!readAll(socks[k], body.data(), body.size())) return;
            items.insert(items.end(), body.begin(), body.end());
        }
        uint32_t len = static_cast<uint32_t>(SYS_CTL_HEADER_SIZE + 2 + items.size());
        std::vector<uint8_t> reply(len);
        memcpy(reply.data(), &len, 4);
        reply[4] = COMMRT_CODE_COMMON_EXTRA_INFO;
        reply[7] = static_cast<uint8_t>(n);
        memcpy(reply.data() + 9, items.data(), items.size());
        for (int k = 0; k < n; ++k)
            if (write(socks[k], reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return;
    }
}

// Node lock files and segments of our SCI library on `fabric`.
int sciObjects(const std::string& fabric)
{
    int n = 0;
    std::string head = "tavosci_" + fabric + "_";
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(head, 0) == 0) ++n;
        closedir(d);
    }
    return n;
}

class LinkContract : public ::testing::TestWithParam<Medium> {
protected:
    void TearDown() override
    {
        GBLbuf.stopExecutionFlag = 0;
        CommRtClose();
        CommRtReset();
        unsetenv("nODE_mAP_lOG_nAME");
        unsetenv("nODE_mAP_nAME_iPaDDR");
        unsetenv("nODE_mAP_lOG_eXEnAME");
        unsetenv("DISABLE_INT");
        CommRtUdpSetLoss(0);
        CommRtUdpSetRefusal(0);
        TavoAutoRunMode = 0;
        TavoExecState = 1;
        TavoMaster = 0;
        FakeOhci_Remove();
        if (tmpCtrlSock > 0) close(tmpCtrlSock);
        tmpCtrlSock = -1;
    }
};
}  // namespace

TEST_P(LinkContract, StepsTravelInOrderBothWaysAndCloseLeavesNothing)
{
    const Medium m = GetParam();
    TavoInstanceId = 7;
    TavoLoadId = static_cast<uint32_t>(getpid());
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    int ctl[2][2] = {{-1, -1}, {-1, -1}};  // [end][0: the end's socket, 1: the controller's]
    std::string fabric = "contract" + std::to_string(getpid());
    gBus = fabric;
    gInstanceBase = static_cast<unsigned short>(2 + (getpid() % 30000) * 2);
    if (meets(m)) {
        for (auto& c : ctl) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, c), 0);
    }
    if (m == Medium::Sci) {
        setenv("SCIHOME", TAVO_SCI_HOME, 1);
        setenv("TAVO_SCI_FABRIC", fabric.c_str(), 1);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        tmpCtrlSock = ctl[1][0];
        _exit(peer(m, up[1], down[0]));
    }
    // A failed assertion must not leave the peer waiting.
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{child};

    std::thread ctlThread;
    if (meets(m)) {
        tmpCtrlSock = ctl[0][0];
        close(ctl[1][0]);
        ctlThread = std::thread([a = ctl[0][1], b = ctl[1][1]] {
            const int socks[2] = {a, b};
            controller(socks, 3);
        });
    }
    struct Joiner {
        std::thread& t;
        int (&c)[2][2];
        ~Joiner()
        {
            for (auto& p : c)
                if (p[1] >= 0) shutdown(p[1], SHUT_RDWR);
            if (t.joinable()) t.join();
            for (auto& p : c)
                if (p[1] >= 0) close(p[1]);
        }
    } joiner{ctlThread, ctl};
    configure(m, 1);
    End e;
    ASSERT_EQ(open(m, e, 2, down[1], up[0]), 0);
    for (int i = 0; i < kRounds; ++i) {
        for (int k = 0; k < 6; ++k) e.out[k] = i * 10 + k;
        e.tag = i;
        ASSERT_EQ(CommRtSend(&e.send), 0) << "step " << i;
        ASSERT_EQ(CommRtRecv(&e.recv), 0) << "step " << i;
        for (int k = 0; k < 6; ++k) ASSERT_EQ(e.in[k], 2.0 * (i * 10 + k)) << "step " << i;
        ASSERT_EQ(e.inTag, i + 1) << "step " << i;
    }
    if (m == Medium::Udp) {
        // A datagram that claims more data than the link holds is dropped and counted as foreign;
        // a late copy of a packet taken long ago (as a repeat that crossed a slow original) is
        // dropped but belongs to the link. The link goes on undisturbed.
        unsigned long before = CommRtUdpDroppedCount();
        unsigned long foreign = CommRtUdpForeignCount();
        uint8_t late[COMMRT_UDP_OVERHEAD + sizeof e.out + sizeof e.tag] = {};
        CommRtUdpEncodeHeader(late, 2, COMMRT_UDP_CMD_DATA, sizeof e.out + sizeof e.tag, 1);
        uint8_t bad[79] = {};
        CommRtUdpEncodeHeader(bad, 2, COMMRT_UDP_CMD_DATA, 60, kRounds + 1);
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(e.port);
        // In this order: the receiver takes them one at a time, so the foreign one is counted last.
        for (auto const& d : {std::make_pair(late, sizeof late), std::make_pair(bad, sizeof bad)})
            ASSERT_EQ(sendto(s, d.first, d.second, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), (ssize_t)d.second);
        close(s);
        for (int i = 0; i < 3000 && CommRtUdpForeignCount() == foreign; ++i) usleep(10000);
        EXPECT_EQ(CommRtUdpForeignCount(), foreign + 1);
        EXPECT_GE(CommRtUdpDroppedCount(), before + 2);
    }
    char done = 1;
    ASSERT_EQ(write(down[1], &done, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    reaper.pid = 0;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (m == Medium::Sci) {
        // The peer's segment went with it: a send that cannot be made fails by name, never as a success.
        TavoErrorStatus = 0;
        EXPECT_EQ(CommRtSend(&e.send), COMMRT_E_MEDIUM);
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_PACKET_SEND);
        EXPECT_NE(strstr(TavoGetErrorMsg(), "a send failed"), nullptr) << TavoGetErrorMsg();
        TavoErrorStatus = 0;
    }
    if (m == Medium::Firewire) {
        // A receive woken without data in its buffer fails by name and leaves the last values as
        // they were, never passes them as this step's.
        TavoErrorStatus = 0;
        OHCI_DESCRIPTOR* q = CommRtOhciRecvRequestOf(e.recv.connDescr);
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(q->buffOK[q->currReadBufIndex & 1], 0);
        q->pInt->available += 1;
        e.in[0] = -1;
        EXPECT_EQ(CommRtRecv(&e.recv), COMMRT_E_MEDIUM);
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_PACKET_RECEIVE);
        EXPECT_EQ(e.in[0], -1);
        EXPECT_NE(strstr(TavoGetErrorMsg(), "is broken: a receive without data"), nullptr) << TavoGetErrorMsg();
        // A send whose transmit context died (its program branches where the card cannot read) is
        // found out by the next send, which fails by name instead of taking it for completed.
        TavoErrorStatus = 0;
        auto* card = static_cast<OhciInfoInt*>(CommRtOhciCardOf(e.send.connDescr));
        auto* tx = static_cast<TxTransaction*>(e.send.xferDescr);
        ASSERT_NE(card, nullptr);
        uint32_t detour[4] = {};
        card->txEndOfList = detour;
        tx->lastOutputLast[2] = 0x7FFFFFF3u;
        EXPECT_EQ(CommRtSend(&e.send), COMMRT_OK);
        EXPECT_EQ(CommRtSend(&e.send), COMMRT_E_MEDIUM);
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_PACKET_SEND);
        EXPECT_NE(strstr(TavoGetErrorMsg(), "is broken: the transmit context died before the last send completed"), nullptr)
            << TavoGetErrorMsg();
        card->txEndOfList = nullptr;
        TavoErrorStatus = 0;
    }

    // No more data: the stop flag ends the wait.
    std::thread stopper([] {
        usleep(200000);
        __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
    });
    EXPECT_EQ(CommRtRecv(&e.recv), 4);
    stopper.join();
    CommRtClose();
    EXPECT_EQ(leftSegments(TavoLoadId), 0);
    EXPECT_EQ(sciObjects(fabric), 0);
    if (m == Medium::Firewire) {
        FakeOhci_Remove();
        EXPECT_EQ(access(("/dev/shm/tavo_ohci_" + fabric).c_str(), F_OK), -1) << "the bus segment outlived the test";
        for (int k = 0; k < 2; ++k) {
            std::string map = "/dev/shm/OHCI_LOCAL_MAP_" + std::to_string(gInstanceBase + k);
            EXPECT_EQ(access(map.c_str(), F_OK), -1) << map << " outlived the start-up";
        }
    }
    for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Media, LinkContract,
                         ::testing::Values(Medium::Shm, Medium::Udp, Medium::Sci, Medium::Firewire, Medium::ShmBolt,
                                           Medium::ShmOneBolt, Medium::UdpLossy, Medium::UdpFiltered),
                         [](const auto& info) {
                             return info.param == Medium::Shm          ? "SharedMemory"
                                    : info.param == Medium::ShmBolt    ? "SharedMemoryBolt"
                                    : info.param == Medium::ShmOneBolt ? "SharedMemoryOneBoltSide"
                                    : info.param == Medium::UdpLossy   ? "UdpLosingTwoPercent"
                                    : info.param == Medium::UdpFiltered ? "UdpTwoPercentRefusedByAFilter"
                                    : info.param == Medium::Udp        ? "Udp"
                                    : info.param == Medium::Sci        ? "Sci"
                                                                : "Firewire";
                         });

namespace {
// A peer that answers `rounds` steps, then stays alive and silent until the parent lets it close.
int silentPeer(Medium m, int toParent, int fromParent, int rounds)
{
    configure(m, 2);
    End e;
    int r = open(m, e, 1, toParent, fromParent);
    if (r != 0) return 10 + r;
    for (int i = 0; i < rounds; ++i) {
        if (CommRtRecv(&e.recv) != 0) return 2;
        e.tag = e.inTag + 1;
        if (CommRtSend(&e.send) != 0) return 3;
    }
    char done;
    if (read(fromParent, &done, 1) != 1) return 4;
    CommRtClose();
    FakeOhci_Remove();
    return 0;
}
}  // namespace

// Every medium: a peer that stops sending but stays alive ends the receive with the time-out result
// after the links' bound, with the error status set and the peer named; never a wait for ever, never
// stale data passed as new.
TEST_P(LinkContract, SilentPeerEndsTheReceiveWithTheTimeOut)
{
    const Medium m = GetParam();
    setenv("TAVO_LINK_TIMEOUT", "0.5", 1);
    setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_one 2 ss_two", 1);
    TavoErrorStatus = 0;
    TavoInstanceId = 7;
    TavoLoadId = static_cast<uint32_t>(getpid());
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    int ctl[2][2] = {{-1, -1}, {-1, -1}};
    std::string fabric = "silent" + std::to_string(getpid());
    gBus = fabric;
    gInstanceBase = static_cast<unsigned short>(2 + (getpid() % 30000) * 2);
    if (meets(m)) {
        for (auto& c : ctl) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, c), 0);
    }
    if (m == Medium::Sci) {
        setenv("SCIHOME", TAVO_SCI_HOME, 1);
        setenv("TAVO_SCI_FABRIC", fabric.c_str(), 1);
    }
    const int rounds = 5;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        tmpCtrlSock = ctl[1][0];
        _exit(silentPeer(m, up[1], down[0], rounds));
    }
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{child};
    std::thread ctlThread;
    if (meets(m)) {
        tmpCtrlSock = ctl[0][0];
        close(ctl[1][0]);
        ctlThread = std::thread([a = ctl[0][1], b = ctl[1][1]] {
            const int socks[2] = {a, b};
            controller(socks, 3);
        });
    }
    struct Joiner {
        std::thread& t;
        int (&c)[2][2];
        ~Joiner()
        {
            for (auto& p : c)
                if (p[1] >= 0) shutdown(p[1], SHUT_RDWR);
            if (t.joinable()) t.join();
            for (auto& p : c)
                if (p[1] >= 0) close(p[1]);
        }
    } joiner{ctlThread, ctl};
    configure(m, 1);
    End e;
    ASSERT_EQ(open(m, e, 2, down[1], up[0]), 0);
    for (int i = 0; i < rounds; ++i) {
        e.tag = i;
        ASSERT_EQ(CommRtSend(&e.send), 0) << "step " << i;
        ASSERT_EQ(CommRtRecv(&e.recv), 0) << "step " << i;
        ASSERT_EQ(e.inTag, i + 1);
    }
    e.tag = rounds;
    // A send may still find room (one frame of buffer); the receive cannot get an answer. Whichever
    // of the two waits, it waits the bound (0.5 s), not a few of them, and says how long it waited.
    auto t0 = std::chrono::steady_clock::now();
    int sent = CommRtSend(&e.send);
    EXPECT_TRUE(sent == COMMRT_OK || sent == COMMRT_E_TIMEOUT) << sent;
    int got = sent == COMMRT_OK ? CommRtRecv(&e.recv) : sent;
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(got, COMMRT_E_TIMEOUT);
    EXPECT_EQ(e.inTag, rounds) << "no stale data passed as new";
    EXPECT_GE(ms, 499);
    EXPECT_LT(ms, 500 + LinkTest::kMarginMs);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_RT_COMM_TIMEOUT);
    LinkTest::expectWaited(TavoGetErrorMsg(), sent == COMMRT_OK ? "no data from node 2 (ss_two) for " : "node 2 (ss_two) took no data for ",
                           500, ms);
    char done = 1;
    ASSERT_EQ(write(down[1], &done, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    reaper.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    CommRtClose();
    unsetenv("TAVO_LINK_TIMEOUT");
    unsetenv("nODE_mAP_lOG_sUBsYSnAME");
    TavoErrorStatus = 0;
    for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
}

namespace {
// A sender that sends the values the parent asks for, one frame each, until -1.
int lateSender(int toParent, int fromParent)
{
    configure(Medium::Sci, 2);
    End e;
    int r = open(Medium::Sci, e, 1, toParent, fromParent);
    if (r != 0) return 10 + r;
    for (int v; read(fromParent, &v, sizeof v) == sizeof v && v >= 0;) {
        e.out[0] = v;
        if (CommRtSend(&e.send) != 0) return 3;
    }
    CommRtClose();
    return 0;
}
}  // namespace

// A frame given up for lost that arrives later must not be taken for the same frame of the next
// cycle (stale data 99 frames old).
TEST_F(LinkContract, SciFrameLostThenArrivingLateIsNotReadACycleLater)
{
    TavoInstanceId = 7;
    TavoLoadId = static_cast<uint32_t>(getpid());
    int up[2], down[2], ctl[2][2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    for (auto& c : ctl) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, c), 0);
    std::string fabric = "late" + std::to_string(getpid());
    setenv("SCIHOME", TAVO_SCI_HOME, 1);
    setenv("TAVO_SCI_FABRIC", fabric.c_str(), 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        tmpCtrlSock = ctl[1][0];
        _exit(lateSender(up[1], down[0]));
    }
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reaper{child};
    tmpCtrlSock = ctl[0][0];
    close(ctl[1][0]);
    std::thread ctlThread([a = ctl[0][1], b = ctl[1][1]] {
        const int socks[2] = {a, b};
        controller(socks, 3);
    });
    configure(Medium::Sci, 1);
    End e;
    int r = open(Medium::Sci, e, 2, down[1], up[0]);
    ctlThread.join();
    close(ctl[0][1]);
    close(ctl[1][1]);
    ASSERT_EQ(r, 0);
    auto ask = [&](int v) { ASSERT_EQ(write(down[1], &v, sizeof v), (ssize_t)sizeof v); };
    ask(1);
    ASSERT_EQ(CommRtRecv(&e.recv), 0);
    EXPECT_EQ(e.in[0], 1);
    EXPECT_EQ(CommRtRecv(&e.recv), COMMRT_E_TIMEOUT);  // frame 2 lost
    ask(2);                              // ... and arriving late
    ask(3);
    ASSERT_EQ(CommRtRecv(&e.recv), 0);
    EXPECT_EQ(e.in[0], 3);
    for (int v = 4; v <= 100; ++v) {
        ask(v);
        ASSERT_EQ(CommRtRecv(&e.recv), 0);
        ASSERT_EQ(e.in[0], v);
    }
    // Frame 2 of the next cycle: the receive must wait for it, not take the late frame's leftovers.
    std::thread later([&] {
        usleep(100000);
        int v = 101;
        if (write(down[1], &v, sizeof v) != sizeof v) return;
    });
    int got = CommRtRecv(&e.recv);
    later.join();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(e.in[0], 101);
    ask(-1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    reaper.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CommRtClose();
    EXPECT_EQ(sciObjects(fabric), 0);
    for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
}

namespace {
// Registers a send and a receive link of `bytes` with the other node and starts the links.
int openSized(int node, int bytes, std::vector<char>& out, std::vector<char>& in, COMMRT_CONN& send, COMMRT_CONN& recv)
{
    configure(Medium::Firewire, node);
    out.assign(bytes, 1);
    in.assign(bytes, 0);
    COMMRT_DATA_BLOCK_LIST* o = CommRtMakeBlockList(out.data(), 1, static_cast<uint32_t>(bytes));
    COMMRT_DATA_BLOCK_LIST* i = CommRtMakeBlockList(in.data(), 1, static_cast<uint32_t>(bytes));
    int r = CommRtSendInit(&send, 3 - node, o);
    if (r == 0) r = CommRtRecvInit(&recv, 3 - node, i);
    free(o), free(i);
    send.sampleTime = recv.sampleTime = 0.001;
    uint16_t port = 0;
    return r != 0 ? r : CommRtInit(COMMRT_TYPE_OHCI, &port, nullptr);
}
}  // namespace

// A card takes blocks of at most its record size (2048 bytes at S400): a link one byte larger fails
// the start-up on both ends instead of losing every step's data; one of exactly that size runs.
TEST_F(LinkContract, FirewireLinkLargerThanTheCardTakesFailsTheStartUp)
{
    for (int bytes : {2048, 2049}) {
        TavoLoadId = static_cast<uint32_t>(getpid());
        int ctl[2][2];
        for (auto& c : ctl) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, c), 0);
        gBus = "size" + std::to_string(getpid());
        gInstanceBase = static_cast<unsigned short>(2 + (getpid() % 30000) * 2);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tmpCtrlSock = ctl[1][0];
            std::vector<char> out, in;
            COMMRT_CONN s{}, r{};
            int rc = openSized(2, bytes, out, in, s, r);
            if (rc == 0 && (CommRtSend(&s) != 0 || CommRtRecv(&r) != 0 || in[bytes - 1] != 1)) rc = 99;
            CommRtClose();
            FakeOhci_Remove();
            _exit(rc);
        }
        tmpCtrlSock = ctl[0][0];
        std::thread ctlThread([a = ctl[0][1], b = ctl[1][1]] {
            const int socks[2] = {a, b};
            controller(socks, 3);
        });
        std::vector<char> out, in;
        COMMRT_CONN s{}, r{};
        int rc = openSized(1, bytes, out, in, s, r);
        if (rc == 0) {
            EXPECT_EQ(CommRtSend(&s), 0);
            EXPECT_EQ(CommRtRecv(&r), 0);
            EXPECT_EQ(in[bytes - 1], 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ctlThread.join();
        for (auto& c : ctl) close(c[1]);
        close(ctl[1][0]);
        EXPECT_EQ(rc, bytes > 2048 ? 5 : 0) << bytes;
        EXPECT_TRUE(WIFEXITED(status)) << bytes;
        EXPECT_EQ(WEXITSTATUS(status), bytes > 2048 ? 5 : 0) << bytes;
        CommRtClose();
        CommRtReset();
        free(s.dataDescr), free(r.dataDescr);
        FakeOhci_Remove();
        close(tmpCtrlSock);
        tmpCtrlSock = -1;
    }
}

namespace {
// Machine A runs nodes 1 (the master, A's boss) and 3, machine B node 2; A has two cards, B one, all
// on one bus. Node 2 talks to both others.
int threeNodeEnd(int node, int rounds)
{
    setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostB 3 hostA", 1);
    setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1 hostB 127.0.0.2", 1);
    TavoLogicalNode = static_cast<unsigned short>(node);
    TavoAutoRunMode = 0;
    TavoExecState = 3;
    subSysSampleTime = 0.001;
    GBLbuf.stopExecutionFlag = 0;
    TavoMaster = node == 1;
    TavoInstanceId = static_cast<unsigned short>(gInstanceBase + (node == 2 ? 1 : 0));
    if (FakeOhci_AddMachineCards(gBus.c_str(), node == 2 ? "B" : "A", node == 2 ? 1 : 2) != 0) return 90;
    const int peers2[] = {1, 3}, peer13[] = {2};
    const int* peers = node == 2 ? peers2 : peer13;
    int n = node == 2 ? 2 : 1;
    double out[2] = {}, in[2] = {};
    COMMRT_CONN send[2] = {}, recv[2] = {};
    int r = 0;
    for (int i = 0; i < n && r == 0; ++i) {
        COMMRT_DATA_BLOCK_LIST* o = CommRtMakeBlockList(&out[i], 1, sizeof(double));
        COMMRT_DATA_BLOCK_LIST* q = CommRtMakeBlockList(&in[i], 1, sizeof(double));
        r = CommRtSendInit(&send[i], peers[i], o);
        if (r == 0) r = CommRtRecvInit(&recv[i], peers[i], q);
        free(o), free(q);
        send[i].sampleTime = recv[i].sampleTime = 0.001;
    }
    uint16_t port = 0;
    if (r == 0) r = CommRtInit(COMMRT_TYPE_OHCI, &port, nullptr);
    for (int k = 0; k < rounds && r == 0; ++k) {
        if (node == 2) {
            for (int i = 0; i < n && r == 0; ++i) r = CommRtRecv(&recv[i]) != 0 ? 20 + i : 0;
            for (int i = 0; i < n && r == 0; ++i) {
                out[i] = 2 * in[i];
                r = CommRtSend(&send[i]) != 0 ? 30 + i : 0;
            }
        } else {
            out[0] = node * 1000 + k;
            if (CommRtSend(&send[0]) != 0) r = 40;
            else if (CommRtRecv(&recv[0]) != 0) r = 41;
            else if (in[0] != 2.0 * (node * 1000 + k)) r = 42;
        }
    }
    CommRtClose();
    CommRtReset();
    for (COMMRT_CONN* c : {&send[0], &send[1], &recv[0], &recv[1]}) free(c->dataDescr);
    FakeOhci_Remove();
    return r;
}
}  // namespace

// The second process of machine A is no boss: it publishes its links in the local map the boss
// made, waits for its cards to be assigned and opens the card it was given; B's one card serves
// links to both processes of A.
TEST_F(LinkContract, FirewireProcessesOfOneMachineShareTheBossesCards)
{
    gBus = "three" + std::to_string(getpid());
    gInstanceBase = static_cast<unsigned short>(2 + (getpid() % 30000) * 2);
    int ctl[3][2];
    for (auto& c : ctl) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, c), 0);
    pid_t kids[2] = {};
    for (int i = 0; i < 2; ++i) {
        kids[i] = fork();
        ASSERT_GE(kids[i], 0);
        if (kids[i] == 0) {
            tmpCtrlSock = ctl[1 + i][0];
            _exit(threeNodeEnd(2 + i, 50));
        }
    }
    struct Reaper {
        pid_t* pids;
        ~Reaper()
        {
            for (int i = 0; i < 2; ++i)
                if (pids[i] > 0) {
                    kill(pids[i], SIGKILL);
                    waitpid(pids[i], nullptr, 0);
                }
        }
    } reaper{kids};
    tmpCtrlSock = ctl[0][0];
    std::thread ctlThread([&] {
        const int socks[3] = {ctl[0][1], ctl[1][1], ctl[2][1]};
        controller(socks, 3, 3);
    });
    int mine = threeNodeEnd(1, 50);
    int status[2] = {};
    for (int i = 0; i < 2; ++i) {
        waitpid(kids[i], &status[i], 0);
        kids[i] = 0;
    }
    ctlThread.join();
    for (auto& c : ctl) close(c[1]), close(c[0]);
    tmpCtrlSock = -1;
    EXPECT_EQ(mine, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(WIFEXITED(status[i])) << "node " << 2 + i;
        EXPECT_EQ(WEXITSTATUS(status[i]), 0) << "node " << 2 + i;
    }
    EXPECT_EQ(access(("/dev/shm/tavo_ohci_" + gBus).c_str(), F_OK), -1);
    EXPECT_EQ(access(("/dev/shm/OHCI_LOCAL_MAP_" + std::to_string(gInstanceBase)).c_str(), F_OK), -1);
}
