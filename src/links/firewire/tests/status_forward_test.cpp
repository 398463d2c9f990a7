// Status links over FireWire: two slaves of one machine without links of their own to the master's
// machine send their statuses through one of them, as the status-link records exchanged through a
// fake controller (a socket pair) decide; and the step's multi-receive checks what it received.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoUnitServices.h"
#include "executive/TavoStatusExchange.h"
#include "links/CommRt.h"
#include "links/CommRtCtrl.h"
#include "links/CommRtRecords.h"
#include "links/TavoLinkBlocks.h"

extern "C" {
extern uint32_t listRemoveStatus[RT_NUM_NODES];
extern int nbStatusToRem;
extern int PreMultiRecv_Index;
}

namespace {
const int kInfoLen = 276;

std::string gPrinted;
void sink(void*, const char*, const char* text, int length) { gPrinted.append(text, length); }

// The published status-link record of one partition.
struct Published {
    int node;
    int forward;
    std::vector<int> arrivesBefore;  // nodes it sends to before receiving
};

std::vector<uint8_t> item(int node, int onMachine, const Published& p)
{
    std::vector<uint8_t> v(COMMRT_EXTRA_INFO_HEAD + kInfoLen, 0);
    uint16_t head[3] = {kInfoLen, static_cast<uint16_t>(node), 0};
    memcpy(v.data(), head, sizeof head);
    int32_t w[4] = {onMachine, node, p.forward, 0};
    memcpy(v.data() + COMMRT_EXTRA_INFO_HEAD, w, sizeof w);
    for (int n : p.arrivesBefore) {
        int32_t one = 1;
        memcpy(v.data() + COMMRT_EXTRA_INFO_HEAD + 16 + 4 * n, &one, 4);
    }
    return v;
}

int ok(void*, void*, void*) { return 0; }

class StatusForward : public ::testing::Test {
protected:
    void SetUp() override
    {
        mem = static_cast<RT_MemRT*>(calloc(1, sizeof(RT_MemRT)));
        // The master on machine A; slaves 2 and 7 on machine B; slave 9 on machine C.
        setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostB 7 hostB 9 hostC", 1);
        setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1 hostB 127.0.0.2 hostC 127.0.0.3", 1);
        unsetenv("DISABLE_FORWARD_STATUS");
        mem->comm_rt_type = COMMRT_TYPE_OHCI;
        TavoAutoRunMode = 0;
        nbSubSys = 4;
        TavoErrorStatus = 0;
        gPrinted.clear();
        level = global_print_level;
        global_print_level = 3;
        TavoSetPrintSink(sink, nullptr);
    }
    void TearDown() override
    {
        TavoIoCallbacks_Reset();
        TavoSetPrintSink(nullptr, nullptr);
        global_print_level = level;
        TavoLinksReset(mem);
        free(mem);
        unsetenv("nODE_mAP_lOG_nAME");
        unsetenv("nODE_mAP_nAME_iPaDDR");
        unsetenv("DISABLE_FORWARD_STATUS");
        TavoAutoRunMode = 0;
        TavoErrorStatus = 0;
        TavoMaster = 0;
        tmpCtrlSock = -1;
    }
    // Runs LienMasterSlave as `node` against a controller that answers with every partition's
    // record: ours as we sent it, the others' as given. Our forward flag comes back in *sentFlag.
    int links(int node, const std::vector<Published>& others, int* sentFlag)
    {
        TavoLogicalNode = node;
        TavoMaster = node == 1;
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        tmpCtrlSock = sv[0];
        std::thread controller([&] {
            std::vector<uint8_t> sent(SYS_CTL_HEADER_SIZE + COMMRT_EXTRA_INFO_HEAD + kInfoLen);
            ASSERT_EQ(read(sv[1], sent.data(), sent.size()), (ssize_t)sent.size());
            const uint8_t* mine = sent.data() + SYS_CTL_HEADER_SIZE;
            int32_t flag = 0;
            memcpy(&flag, mine + COMMRT_EXTRA_INFO_HEAD + 8, 4);
            *sentFlag = flag;
            std::vector<uint8_t> body(2, 0);
            body[0] = static_cast<uint8_t>(others.size() + 1);
            body.insert(body.end(), mine, mine + COMMRT_EXTRA_INFO_HEAD + kInfoLen);
            for (const Published& p : others) {
                auto v = item(p.node, p.node == 2 || p.node == 7 ? 2 : 1, p);
                body.insert(body.end(), v.begin(), v.end());
            }
            std::vector<uint8_t> answer(SYS_CTL_HEADER_SIZE, 0);
            uint32_t len = static_cast<uint32_t>(SYS_CTL_HEADER_SIZE + body.size());
            memcpy(answer.data(), &len, 4);
            answer[4] = COMMRT_CODE_COMMON_EXTRA_INFO;
            answer.insert(answer.end(), body.begin(), body.end());
            ASSERT_EQ(write(sv[1], answer.data(), answer.size()), (ssize_t)answer.size());
        });
        int r = LienMasterSlave(mem);
        controller.join();
        close(sv[0]);
        close(sv[1]);
        return r;
    }
    COMMRT_DATA_BLOCK_LIST* block(double* v)
    {
        blocks.emplace_back(CommRtMakeBlockList(v, 1, sizeof(double)), free);
        return blocks.back().get();
    }
    // The words a link carries, in order.
    static std::vector<const void*> words(COMMRT_CONN* c)
    {
        std::vector<const void*> w;
        for (int i = 0; c != nullptr && c->dataDescr != nullptr && i < c->dataDescr->numDataBlocks; ++i)
            w.push_back(c->dataDescr->dataBlock[i].data);
        return w;
    }
    RT_MemRT* mem = nullptr;
    int level = 0;
    double values[4] = {};
    std::vector<std::unique_ptr<COMMRT_DATA_BLOCK_LIST, void (*)(void*)>> blocks;
};
}  // namespace

using Words = std::vector<const void*>;

TEST_F(StatusForward, TheLowerSlaveOfAMachineCarriesTheOthersStatus)
{
    int flag = -1;
    const std::vector<Published> others = {{1, 0, {}}, {7, 1, {}}, {9, 0, {}}};
    ASSERT_EQ(links(2, others, &flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_NE(gPrinted.find("Forward status option Enabled."), std::string::npos);
    // Its own status then 7's to the master; 7's status from 7, the master's back to 7 after the receive.
    EXPECT_EQ(words(TavoNodeSendConn(1)), (Words{&StatusRequest, &RecvStatus[7]}));
    EXPECT_EQ(words(TavoNodeRecvConn(1)), (Words{&RecvStatus[1]}));
    EXPECT_EQ(words(TavoNodeRecvConn(7)), (Words{&RecvStatus[7]}));
    EXPECT_EQ(words(TavoNodeSendConn(7)), (Words{&RecvStatus[1]}));
    EXPECT_EQ(mem->ListNodeSendStatusCandidat[0], 1u);
    EXPECT_EQ(mem->ListNodeSendStatusCandidat[1], 7u);
    EXPECT_EQ(static_cast<int>(mem->nodeRecv[7].needRecvStatus), 1);
    EXPECT_EQ(nbStatusToRem, 1);
    EXPECT_EQ(listRemoveStatus[0], 7u);
    EXPECT_EQ(mem->ListNodeSendStatus[0], 1u);
    EXPECT_EQ(mem->ListNodeSendStatus[1], 1u);
}

TEST_F(StatusForward, TheForwardedSlaveTalksToItsForwarderOnly)
{
    int flag = -1;
    ASSERT_EQ(links(7, {{1, 0, {}}, {2, 1, {}}, {9, 0, {}}}, &flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(words(TavoNodeSendConn(2)), (Words{&StatusRequest}));
    EXPECT_EQ(words(TavoNodeRecvConn(2)), (Words{&RecvStatus[1]}));
    EXPECT_EQ(static_cast<int>(mem->nodeSend[1].valid), 0);
    EXPECT_EQ(static_cast<int>(mem->nodeRecv[1].valid), 0);
    EXPECT_EQ(mem->ListNodeSendStatus[0], 1u);
    EXPECT_EQ(mem->ListNodeSendStatus[1], 2u);
    EXPECT_EQ(mem->ListNodeSendStatusPause[1], 2u);
    EXPECT_EQ(mem->ListNodeMaster[1], 1u);
}

TEST_F(StatusForward, TheMasterReceivesTheForwardedStatusOnTheForwardersLink)
{
    int flag = -1;
    ASSERT_EQ(links(1, {{2, 1, {}}, {7, 1, {}}, {9, 0, {}}}, &flag), 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(words(TavoNodeRecvConn(2)), (Words{&RecvStatus[2], &RecvStatus[7]}));
    EXPECT_EQ(words(TavoNodeSendConn(2)), (Words{&StatusRequest}));
    EXPECT_EQ(words(TavoNodeRecvConn(9)), (Words{&RecvStatus[9]}));
    EXPECT_EQ(static_cast<int>(mem->nodeSend[7].valid), 0);
    EXPECT_EQ(static_cast<int>(mem->nodeRecv[7].valid), 0);
    EXPECT_EQ(mem->ListNodeSendStatus[0], 2u);  // 2 and 9
    EXPECT_EQ(mem->ListNodeSlave[0], 3u);       // 7 is still a slave whose status is merged
}

// The usual layout: the forwarder sends its data to the forwarded slave before it receives, so the
// master's status, which arrives only in that receive, goes to the slave on a second link (numbered
// past the model's highest node, 9) sent after the receive; the data link carries no status.
TEST_F(StatusForward, AForwarderThatSendsBeforeReceivingHandsTheMastersStatusOnASecondLink)
{
    double toMaster = 0, toPeer = 0, fromMaster = 0, fromPeer = 0;
    int flag = -1;
    TavoLogicalNode = 2;
    ASSERT_EQ(TavoSendRtInit(mem, 1, 1, 0.001, block(&toMaster)), 0);
    ASSERT_EQ(TavoSendRtInit(mem, 7, 1, 0.001, block(&toPeer)), 0);
    ASSERT_EQ(TavoRecvRtInit(mem, 1, 0.001, block(&fromMaster)), 0);
    ASSERT_EQ(TavoRecvRtInit(mem, 7, 0.001, block(&fromPeer)), 0);
    ASSERT_EQ(links(2, {{1, 0, {}}, {7, 1, {2}}, {9, 0, {}}}, &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(nbStatusToRem, 1);
    EXPECT_EQ(words(TavoNodeSendConn(1)), (Words{&toMaster, &StatusRequest, &RecvStatus[7]}));
    EXPECT_EQ(words(TavoNodeRecvConn(7)), (Words{&fromPeer, &RecvStatus[7]}));
    EXPECT_EQ(words(TavoNodeSendConn(7)), (Words{&toPeer}));
    EXPECT_EQ(words(TavoNodeSendConn(16)), (Words{&RecvStatus[1]}));
    EXPECT_EQ(TavoNodeSendConn(16)->remoteLogicalNode, 16);
    EXPECT_EQ(mem->ListNodeSendStatusCandidat[0], 1u);
    EXPECT_EQ(mem->ListNodeSendStatusCandidat[1], 16u);

    // The slave's side of the same layout.
    TavoLinksReset(mem);
    nbStatusToRem = 0;
    TavoLogicalNode = 7;
    ASSERT_EQ(TavoSendRtInit(mem, 2, 1, 0.001, block(&toPeer)), 0);
    ASSERT_EQ(TavoRecvRtInit(mem, 2, 0.001, block(&fromPeer)), 0);
    ASSERT_EQ(links(7, {{1, 0, {}}, {2, 0, {1, 7}}, {9, 0, {}}}, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(words(TavoNodeSendConn(2)), (Words{&toPeer, &StatusRequest}));
    EXPECT_EQ(words(TavoNodeRecvConn(2)), (Words{&fromPeer}));
    EXPECT_EQ(static_cast<int>(mem->nodeRecv[2].needRecvStatus), 0);
    EXPECT_EQ(words(TavoNodeRecvConn(11)), (Words{&RecvStatus[1]}));
    EXPECT_EQ(TavoNodeRecvConn(11)->remoteLogicalNode, 11);
    EXPECT_EQ(static_cast<int>(mem->nodeRecv[11].needRecvStatus), 1);
    EXPECT_EQ(static_cast<int>(mem->nodeSend[1].valid) + static_cast<int>(mem->nodeRecv[1].valid), 0);
    EXPECT_EQ(mem->ListNodeSendStatus[0], 0u);  // its status rides on its data link to 2
    EXPECT_EQ(mem->ListNodeSendStatusPause[1], 2u);
}

// The forwarder sends 7's status to the master before it has first received it from 7: after the
// meeting it holds the same echo of the master's status as the forwarder's own (here a pause), not an
// empty word, which the master would read as 7 leaving the pause and then asking for one.
TEST_F(StatusForward, BeforeItsFirstReceiveTheForwarderPassesOnTheMeetingsEcho)
{
    int flag = -1;
    ASSERT_EQ(links(2, {{1, 0, {}}, {7, 1, {}}, {9, 0, {}}}, &flag), 1);
    memset(&RecvStatus[7], 0, sizeof RecvStatus[7]);
    memset(&StatusLocal, 0, sizeof StatusLocal);
    memset(&StatusRequest, 0, sizeof StatusRequest);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    tmpCtrlSock = sv[0];
    std::thread controller([&] {
        uint8_t rec[NODE_ADDR_PORTS_STATUS_SIZE];
        ASSERT_EQ(read(sv[1], rec, sizeof rec), (ssize_t)sizeof rec);
        Union_Status master = {};
        TavoStatusSetCode(&master, 2);
        uint8_t status[NODE_STATUS_SIZE];
        CommRtEncodeNodeStatus(status, 1, &master);
        ASSERT_EQ(write(sv[1], status, sizeof status), (ssize_t)sizeof status);
        // The node-address list: the master and the three slaves, no addresses.
        std::vector<uint8_t> addrs(SYS_CTL_HEADER_SIZE + 2 + 10 * 4, 0);
        addrs[0] = static_cast<uint8_t>(addrs.size());
        addrs[4] = COMMRT_CODE_NODE_ADDRS;
        addrs[SYS_CTL_HEADER_SIZE] = 4;
        ASSERT_EQ(write(sv[1], addrs.data(), addrs.size()), (ssize_t)addrs.size());
    });
    unsigned char hw[6] = {};
    WaitAllNodeOk(sv[0], mem, 0, hw, "m");
    controller.join();
    close(sv[1]);
    EXPECT_EQ(TavoGetErrorStatus(), 0) << gPrinted;
    EXPECT_EQ(TavoStatusCode(&StatusLocal), 2u);
    EXPECT_EQ(TavoStatusCode(&RecvStatus[7]), 2u);
    EXPECT_EQ(memcmp(&RecvStatus[7], &StatusRequest, sizeof StatusRequest), 0);
    memset(&StatusLocal, 0, sizeof StatusLocal);
    memset(&StatusRequest, 0, sizeof StatusRequest);
}

// With a highest node of 40 the second links (30 + 40, 40 + 40) are numbered past the 65-entry
// tables: their records take the highest slot no partition uses, keep their number, and their
// receive passes the step's check of received nodes.
TEST_F(StatusForward, ASecondLinkNumberedPastTheTablesTakesAFreeSlot)
{
    setenv("nODE_mAP_lOG_nAME", "1 hostA 30 hostB 40 hostB", 1);
    nbSubSys = 3;
    double toPeer = 0;
    int flag = -1;
    TavoLogicalNode = 30;
    ASSERT_EQ(TavoSendRtInit(mem, 40, 1, 0.001, block(&toPeer)), 0);
    ASSERT_EQ(links(30, {{1, 0, {}}, {40, 1, {}}}, &flag), 1);
    EXPECT_EQ(words(TavoNodeSendConn(64)), (Words{&RecvStatus[1]}));
    EXPECT_EQ(TavoNodeSendConn(64)->remoteLogicalNode, 80);
    EXPECT_EQ(mem->ListNodeSendStatusCandidat[0], 1u);
    EXPECT_EQ(mem->ListNodeSendStatusCandidat[1], 64u);

    TavoLinksReset(mem);
    nbStatusToRem = 0;
    TavoLogicalNode = 40;
    ASSERT_EQ(links(40, {{1, 0, {}}, {30, 0, {40}}}, &flag), 1);
    COMMRT_CONN* c = TavoNodeRecvConn(64);
    EXPECT_EQ(words(c), (Words{&RecvStatus[1]}));
    EXPECT_EQ(c->remoteLogicalNode, 70);
    c->commType = COMMRT_TYPE_USER;
    c->xferFunc = ok;
    c->decimation = c->skipCount = 1;
    ASSERT_EQ(TavoInitMultiRecvLists(mem), 0);
    TavoExecState = 3;
    TavoMultiReceive(mem, 0);
    EXPECT_EQ(TavoGetErrorStatus(), 0) << gPrinted;
    EXPECT_EQ(TavoStatusCode(&StatusLocal), 0u);
    // A number past the tables that is no second link is still refused.
    c->remoteLogicalNode = 81;
    TavoMultiReceive(mem, 0);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_MULTI_RECEIVE);
    memset(&StatusLocal, 0, sizeof StatusLocal);
}

// Every case from slave 7's side: when is it forwarded, and by whom?
TEST_F(StatusForward, ForwardingNeedsFireWireAMachineOfItsOwnAndNoOtherLinks)
{
    struct Case {
        const char* what;
        const char* disable;  // DISABLE_FORWARD_STATUS
        int medium;
        int dataTo;           // a data send link of 7's own (0: none)
        std::vector<Published> others;
        int flag;             // 7's forward flag
        int forwarder;        // where 7's status goes (1: the master itself)
        int forwards;         // the slave whose status 7 carries (0: none)
    } cases[] = {
        {"forwarded by the lower slave", nullptr, COMMRT_TYPE_OHCI, 0, {{1, 0, {}}, {2, 1, {}}, {9, 0, {}}}, 1, 2, 0},
        {"switched off", "ON", COMMRT_TYPE_OHCI, 0, {{1, 0, {}}, {2, 0, {}}, {9, 0, {}}}, 0, 1, 0},
        {"switched off only by ON exactly", "on", COMMRT_TYPE_OHCI, 0, {{1, 0, {}}, {2, 1, {}}, {9, 0, {}}}, 1, 2, 0},
        {"over UDP", nullptr, COMMRT_TYPE_UDP, 0, {{1, 0, {}}, {2, 0, {}}, {9, 0, {}}}, 0, 1, 0},
        // Not forwardable itself, 7 is the machine's lowest such partition: it carries 2's status.
        {"a data link to another machine", nullptr, COMMRT_TYPE_OHCI, 9, {{1, 0, {}}, {2, 1, {}}, {9, 0, {}}}, 0, 1, 2},
        {"a data link to the master", nullptr, COMMRT_TYPE_OHCI, 1, {{1, 0, {}}, {2, 1, {}}, {9, 0, {}}}, 0, 1, 2},
        {"a data link within the machine", nullptr, COMMRT_TYPE_OHCI, 2, {{1, 0, {}}, {2, 1, {}}, {9, 0, {}}}, 1, 2, 0},
        {"the lower slave links to the master itself", nullptr, COMMRT_TYPE_OHCI, 0, {{1, 0, {}}, {2, 0, {}}, {9, 0, {}}}, 1, 2, 0},
        {"the forwarder sends to it before receiving", nullptr, COMMRT_TYPE_OHCI, 0, {{1, 0, {}}, {2, 1, {7}}, {9, 0, {}}}, 1, 2, 0},
    };
    auto has = [](const Words& w, const void* p) { return std::find(w.begin(), w.end(), p) != w.end(); };
    for (const Case& c : cases) {
        TavoLinksReset(mem);
        if (c.disable)
            setenv("DISABLE_FORWARD_STATUS", c.disable, 1);
        else
            unsetenv("DISABLE_FORWARD_STATUS");
        mem->comm_rt_type = static_cast<uint16_t>(c.medium);
        TavoLogicalNode = 7;
        if (c.dataTo != 0) {
            ASSERT_EQ(TavoSendRtInit(mem, c.dataTo, 1, 0.001, block(&values[0])), 0) << c.what;
        }
        int flag = -1;
        ASSERT_GE(links(7, c.others, &flag), 0) << c.what;
        EXPECT_EQ(flag, c.flag) << c.what;
        EXPECT_TRUE(has(words(TavoNodeSendConn(c.forwarder)), &StatusRequest)) << c.what;
        // The master's status comes on a second link (past the highest node, 9) when the forwarder
        // sends to 7 before it receives.
        bool sendsFirst = false;
        for (const Published& p : c.others)
            if (p.node == c.forwarder && std::count(p.arrivesBefore.begin(), p.arrivesBefore.end(), 7)) sendsFirst = true;
        const int masterFrom = sendsFirst ? c.forwarder + 9 : c.forwarder;
        EXPECT_TRUE(has(words(TavoNodeRecvConn(masterFrom)), &RecvStatus[1])) << c.what;
        EXPECT_EQ(TavoNodeRecvConn(masterFrom)->remoteLogicalNode, masterFrom) << c.what;
        EXPECT_EQ(static_cast<int>(mem->nodeSend[1].valid), c.forwarder == 1 || c.dataTo == 1 ? 1 : 0) << c.what;
        EXPECT_EQ(nbStatusToRem, c.forwarder != 1 || c.forwards != 0 ? 1 : 0) << c.what;
        if (c.forwards != 0) {
            EXPECT_EQ(words(TavoNodeRecvConn(c.forwards)), (Words{&RecvStatus[c.forwards]})) << c.what;
            EXPECT_EQ(words(TavoNodeSendConn(1)).back(), &RecvStatus[c.forwards]) << c.what;
        }
    }
}

namespace {
int gCalls[3];
void preRecvBase(void*) { ++gCalls[0]; }
void preRecvTwo(void*) { ++gCalls[1]; }
void preRecvFive(void*) { ++gCalls[2]; }
}  // namespace

TEST_F(StatusForward, MultiReceiveCallsTheSlowerRatesOnTheirStepsAndRefusesAnUnknownSource)
{
    // The pre-receive callbacks of a slower rate come on the steps after its own (step mod m = 1).
    double rates[2] = {0.002, 0.005};
    double* savedRates = sampleTimeInterval;
    int savedCount = nbSampleTime;
    double savedBase = BaseSampleTime;
    sampleTimeInterval = rates;
    nbSampleTime = 2;
    BaseSampleTime = 0.001;
    ASSERT_EQ(Register_CB_PreMultiRecv(nullptr, preRecvBase, 50, 0.001), 0);
    ASSERT_EQ(Register_CB_PreMultiRecv(nullptr, preRecvTwo, 50, 0.002), 0);
    ASSERT_EQ(Register_CB_PreMultiRecv(nullptr, preRecvFive, 50, 0.005), 0);
    double stepNow = 0;
    double* savedStep = TavoActualStep;
    TavoActualStep = &stepNow;
    TavoExecState = 3;
    for (int s = 0; s < 10; ++s) {
        stepNow = s;
        TavoMultiReceive(mem, 0);
    }
    EXPECT_EQ(gCalls[0], 10);
    EXPECT_EQ(gCalls[1], 5);  // steps 1, 3, 5, 7 and 9
    EXPECT_EQ(gCalls[2], 2);  // steps 1 and 6
    EXPECT_EQ(PreMultiRecv_Index, 2);
    // The same step twice: said, and nothing received.
    TavoMultiReceive(mem, 0);
    EXPECT_NE(gPrinted.find("has been executed more than once per calc step"), std::string::npos);
    EXPECT_EQ(gCalls[0], 10);
    TavoIoCallbacks_Reset();
    sampleTimeInterval = savedRates;
    nbSampleTime = savedCount;
    BaseSampleTime = savedBase;

    // A receive link that names no partition fails the step with error 17.
    TavoLogicalNode = 2;
    ASSERT_EQ(TavoRecvRtInit(mem, 1, 0.001, block(&values[0])), 0);
    COMMRT_CONN* c = TavoNodeRecvConn(1);
    c->commType = COMMRT_TYPE_USER;
    c->xferFunc = ok;
    c->decimation = c->skipCount = 1;
    ASSERT_EQ(TavoInitMultiRecvLists(mem), 0);
    stepNow = 20;
    TavoMultiReceive(mem, 0);
    EXPECT_EQ(TavoGetErrorStatus(), 0);
    EXPECT_EQ(TavoStatusCode(&StatusLocal), 0u);
    c->remoteLogicalNode = 0;
    stepNow = 21;
    TavoMultiReceive(mem, 0);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_MULTI_RECEIVE);
    EXPECT_NE(gPrinted.find("TavoMultiReceive received from sourceNode 0"), std::string::npos);
    EXPECT_EQ(TavoStatusCode(&StatusLocal), 4u);
    TavoActualStep = savedStep;
    memset(&StatusLocal, 0, sizeof StatusLocal);
}
