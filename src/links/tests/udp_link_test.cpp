// UDP receive links against a scripted peer (a plain socket standing for node 2): packets taken in
// number order, a missing one asked for again at the peer's port (learnt by a process without UDP
// send links), past ones dropped, datagrams from another address refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "links/CommRt.h"
#include "links/CommRtRecords.h"
#include "links/udp/CommRtUdp.h"

namespace {
class UdpReceive : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostB", 1);
        setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1 hostB 127.0.0.1", 1);
        TavoLogicalNode = 1;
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
        TavoAutoRunMode = 0;
        TavoExecState = 1;
    }
    void sendPacket(uint32_t count, double a, double b, uint32_t length = 16)
    {
        uint8_t d[64] = {};
        CommRtUdpEncodeHeader(d, 2, COMMRT_UDP_CMD_DATA, length, count);
        memcpy(d + 16, &a, 8);
        memcpy(d + 24, &b, 8);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ASSERT_EQ(sendto(peer, d, COMMRT_UDP_OVERHEAD + length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  (ssize_t)(COMMRT_UDP_OVERHEAD + length));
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

TEST_F(UdpReceive, DatagramsFromAnotherAddressOrOfAnotherLengthAreDropped)
{
    int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    uint8_t d[64] = {};
    CommRtUdpEncodeHeader(d, 2, COMMRT_UDP_CMD_DATA, 16, 1);
    double v = 666;
    memcpy(d + 16, &v, 8);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    unsigned long before = CommRtUdpDroppedCount();
    ASSERT_EQ(sendto(stranger, d, 35, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 35);
    close(stranger);
    sendPacket(1, 5, 6, 8);  // shorter than the link
    for (int i = 0; i < 200 && CommRtUdpDroppedCount() < before + 2; ++i) usleep(10000);
    EXPECT_EQ(CommRtUdpDroppedCount(), before + 2);
    sendPacket(1, 1, 10);
    ASSERT_EQ(CommRtRecv(&conn), 0);
    EXPECT_EQ(in[0], 1);
}
