// The executive's side of the links: block registration and its order check, status links,
// multi-receive failure, and the controller exchanges against a fake controller (a socket pair).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoUnitServices.h"
#include "executive/TavoSocket.h"
#include "executive/TavoStatusExchange.h"
#include "links/CommRtCtrl.h"
#include "links/CommRtRecords.h"
#include "links/TavoLinkBlocks.h"

namespace {
// The print sink is called from every thread that prints (a link's receive thread among them).
std::mutex gPrintedLock;
std::string gPrinted;
void sink(void*, const char*, const char* text, int length)
{
    std::lock_guard<std::mutex> hold(gPrintedLock);
    gPrinted.append(text, length);
}
std::string printedText()
{
    std::lock_guard<std::mutex> hold(gPrintedLock);
    return gPrinted;
}
void clearPrinted()
{
    std::lock_guard<std::mutex> hold(gPrintedLock);
    gPrinted.clear();
}

int failXfer(void*, void*, void*) { return 5; }

class LinkBlocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        mem = static_cast<RT_MemRT*>(calloc(1, sizeof(RT_MemRT)));
        setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostB 7 hostC", 1);
        setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_master 2 ss_two", 1);
        TavoLogicalNode = 2;
        TavoMaster = 0;
        TavoAutoRunMode = 1;
        nbSubSys = 3;
        TavoErrorStatus = 0;
        memset(&StatusLocal, 0, sizeof StatusLocal);
        memset(&StatusRequest, 0, sizeof StatusRequest);
        clearPrinted();
        TavoSetPrintSink(sink, nullptr);
    }
    void TearDown() override
    {
        TavoSetPrintSink(nullptr, nullptr);
        TavoLinksReset(mem);
        free(mem);
        unsetenv("nODE_mAP_lOG_nAME");
        unsetenv("nODE_mAP_lOG_sUBsYSnAME");
        TavoAutoRunMode = 0;
        TavoErrorStatus = 0;
        if (tmpCtrlSock > 0) close(tmpCtrlSock);
        tmpCtrlSock = -1;
    }
    COMMRT_DATA_BLOCK_LIST* block(double* v)
    {
        lists.emplace_back(CommRtMakeBlockList(v, 1, sizeof(double)), free);
        return lists.back().get();
    }
    RT_MemRT* mem = nullptr;
    double values[8] = {};
    std::vector<std::unique_ptr<COMMRT_DATA_BLOCK_LIST, void (*)(void*)>> lists;
};
}  // namespace

TEST_F(LinkBlocks, SendOrderIsCheckedAgainstTheMaster)
{
    ASSERT_EQ(TavoSendRtInit(mem, 7, 1, 0.001, block(&values[0])), 0);
    EXPECT_EQ(mem->nodeSend[7].ArriveAvantReceive, 1);
    EXPECT_EQ(mem->nodeSend[7].Nieme_send_rt, 1);
    ASSERT_EQ(TavoRecvRtInit(mem, 1, 0.001, block(&values[1])), 0);
    // After a receive: towards another slave only a warning, naming "unknow" for a missing name.
    ASSERT_EQ(TavoSendRtInit(mem, 7, 1, 0.001, block(&values[2])), 0);
    EXPECT_EQ(mem->nodeSend[7].ArriveAvantReceive, 0);
    EXPECT_NE(printedText().find("Risk of Deadlock"), std::string::npos);
    EXPECT_NE(printedText().find("'unknow'"), std::string::npos);
    EXPECT_EQ(TavoGetErrorStatus(), 0);
    // Towards the master: start-up fails with error 42.
    EXPECT_EQ(TavoSendRtInit(mem, 1, 1, 0.001, block(&values[3])), 1);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_MODEL_CONFIG);
    EXPECT_NE(printedText().find("'ss_two' must send data to the Master before receiving its input."), std::string::npos);
    EXPECT_EQ(TavoSendRtInit(mem, 65, 1, 0.001, block(&values[4])), 22);
    EXPECT_EQ(TavoRecvRtInit(mem, -1, 0.001, block(&values[4])), 22);
    EXPECT_EQ(mem->ListNodeSend[0], 3u);
    EXPECT_EQ(mem->Nb_send_rt, 3);
}

TEST_F(LinkBlocks, StatusLinksFollowTheDataLinksOrStandAlone)
{
    // A slave sending to the master rides its status on that link; one without gets a status link.
    ASSERT_EQ(TavoSendRtInit(mem, 1, 1, 0.001, block(&values[0])), 0);
    EXPECT_EQ(LienMasterSlave(mem), 0);
    EXPECT_EQ(mem->ListNodeSendStatus[0], 0u);
    EXPECT_EQ(mem->ListNodeSendStatusPause[0], 1u);
    EXPECT_EQ(TavoNodeSendConn(1)->dataDescr->totalLenBytes, 8u + 24u);
    EXPECT_EQ(static_cast<int>(mem->nodeRecv[1].needRecvStatus), 1);  // a copy: the record is packed
    EXPECT_EQ(mem->ListNodeMaster[1], 1u);
    EXPECT_EQ(mem->ListNodeSlave[0], 2u);
    TavoLinksReset(mem);

    TavoLogicalNode = 1;
    TavoMaster = 1;
    EXPECT_EQ(LienMasterSlave(mem), 1);
    EXPECT_EQ(mem->ListNodeSendStatus[0], 2u);
    EXPECT_EQ(mem->ListNodeSendStatus[1], 2u);
    EXPECT_EQ(mem->ListNodeSendStatus[2], 7u);
    EXPECT_EQ(static_cast<int>(mem->nodeRecv[7].needRecvStatus), 1);
}

TEST_F(LinkBlocks, AFailedReceiveStopsThePartition)
{
    ASSERT_EQ(TavoRecvRtInit(mem, 1, 0.001, block(&values[0])), 0);
    COMMRT_CONN* c = TavoNodeRecvConn(1);
    c->commType = COMMRT_TYPE_USER;
    c->xferFunc = failXfer;
    c->decimation = c->skipCount = 1;
    ASSERT_EQ(TavoInitMultiRecvLists(mem), 0);
    TavoExecState = 3;
    TavoMultiReceive(mem, 0);
    EXPECT_EQ(TavoStatusCode(&StatusLocal), 4u);
    // A slave whose word says stop on error receives nothing more.
    EXPECT_EQ(TavoMultiReceive(mem, 0), 4);
    EXPECT_EQ(TavoExecState, 0);
}

TEST_F(LinkBlocks, ValidLinkWithoutTypeRefusesTheLists)
{
    ASSERT_EQ(TavoRecvRtInit(mem, 1, 0.001, block(&values[0])), 0);
    EXPECT_EQ(TavoInitMultiRecvLists(mem), 22);
}

TEST_F(LinkBlocks, ExtraInformationExchangeChecksTheAnswer)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    tmpCtrlSock = sv[0];
    TavoAutoRunMode = 0;
    struct Case {
        const char* what;
        std::vector<uint8_t> answer;
        int rc;
        int status;
    } cases[] = {
        {"combined record of one item", {15, 0, 0, 0, 28, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, 0, 0},
        {"count above the items", {15, 0, 0, 0, 28, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}, COMMRT_E_MEDIUM, TAVO_ERR_IP_RECEIVE},
        {"code 23 in place of 28", {7, 0, 0, 0, 23, 0, 0}, COMMRT_E_MEDIUM, TAVO_ERR_INVALID_PHYSICAL_NODE},
        {"code 23 with a well-formed body", {15, 0, 0, 0, 23, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, COMMRT_E_MEDIUM,
         TAVO_ERR_INVALID_PHYSICAL_NODE},
        {"no item: the shortest answer", {9, 0, 0, 0, 28, 0, 0, 0, 0}, 0, 0},
        {"one byte short of the item count", {8, 0, 0, 0, 28, 0, 0, 0}, COMMRT_E_MEDIUM, TAVO_ERR_INVALID_PHYSICAL_NODE},
    };
    // What a refused answer left unread goes before the next case.
    auto drain = [&] {
        uint8_t left[64];
        while (recv(sv[0], left, sizeof left, MSG_DONTWAIT) > 0) {
        }
    };
    for (auto& c : cases) {
        TavoErrorStatus = 0;
        std::vector<uint8_t> sent(13);
        std::thread controller([&] {
            ASSERT_EQ(read(sv[1], sent.data(), sent.size()), 13);
            ASSERT_EQ(write(sv[1], c.answer.data(), c.answer.size()), (ssize_t)c.answer.size());
        });
        void* common = nullptr;
        EXPECT_EQ(SendCommrtExtraInfo(0, nullptr, &common), c.rc) << c.what;
        controller.join();
        drain();
        free(common);
        EXPECT_EQ(TavoGetErrorStatus(), c.status) << c.what;
        // No information: 13 bytes, nodeInfoLen 0 and this node.
        EXPECT_EQ(sent[0], 13);
        EXPECT_EQ(sent[4], 27);
        EXPECT_EQ(sent[7], 0);
        EXPECT_EQ(sent[9], 2);
    }
    close(sv[1]);
    // The controller gone: the exchange ends with an error instead of waiting.
    EXPECT_EQ(SendCommrtExtraInfo(0, nullptr, nullptr), COMMRT_E_MEDIUM);
    tmpCtrlSock = -1;
    EXPECT_EQ(SendCommrtExtraInfo(0, nullptr, nullptr), COMMRT_E_INVALID);
}

// A controller record read ends with its length or one named result: the controller's end (before
// or within the record) is no stop, a stop is no failure, and only silence sets an error status.
TEST_F(LinkBlocks, AControllerRecordReadEndsWithItsLengthOrANamedResult)
{
    enum class Peer { Whole, InPieces, Closes, ClosesWithin, Silent, Stops };
    const struct {
        const char* what;
        Peer peer;
        int result;
        int status;
    } cases[] = {
        {"the whole record", Peer::Whole, 8, 0},
        {"the record in two pieces", Peer::InPieces, 8, 0},
        {"the controller closes", Peer::Closes, COMMRT_CTRL_RECV_CLOSED, 0},
        {"the controller closes within the record", Peer::ClosesWithin, COMMRT_CTRL_RECV_CLOSED, 0},
        {"the controller stays silent", Peer::Silent, COMMRT_CTRL_RECV_SILENT, TAVO_ERR_IP_RECEIVE},
        {"a stop request", Peer::Stops, COMMRT_CTRL_RECV_STOPPED, 0},
    };
    CommRtCtrlSetBoundMs(200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TavoErrorStatus = 0;
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::thread controller([&] {
            const char rec[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            if (c.peer == Peer::Whole) {
                EXPECT_EQ(write(sv[1], rec, 8), 8);
            }
            if (c.peer == Peer::InPieces || c.peer == Peer::ClosesWithin) {
                EXPECT_EQ(write(sv[1], rec, 3), 3);
            }
            if (c.peer == Peer::InPieces) {
                usleep(20000);
                EXPECT_EQ(write(sv[1], rec + 3, 5), 5);
            }
            if (c.peer == Peer::Closes || c.peer == Peer::ClosesWithin) shutdown(sv[1], SHUT_WR);
            if (c.peer == Peer::Stops) TavoStopEvent_Raise();
        });
        char out[8] = {};
        EXPECT_EQ(CommRtCtrlReceive(sv[0], sizeof out, out), c.result);
        controller.join();
        TavoStopEvent_Reset();
        EXPECT_EQ(TavoGetErrorStatus(), c.status);
        if (c.result == 8) {
            EXPECT_EQ(out[7], 8);
        }
        close(sv[0]);
        close(sv[1]);
    }
    CommRtCtrlSetBoundMs(0);
    TavoErrorStatus = 0;
}

// The controller took this process's record and answers nothing (or the first of two records): a
// stop request ends the wait, said, and is no failure: no error line, no error status.
TEST_F(LinkBlocks, AStopRequestEndsAWaitForTheController)
{
    struct Case {
        const char* what;
        bool master;
        size_t sent;  // the bytes of this process's record
        bool answered;  // the controller sends the combined status before the stop
        void (*exchange)(RT_MemRT*);
    } const cases[] = {
        {"extra information", false, 13, false,
         [](RT_MemRT*) { EXPECT_EQ(SendCommrtExtraInfo(0, nullptr, nullptr), COMMRT_E_STOPPED); }},
        {"the links' start-up exchanges", false, 13, false,
         [](RT_MemRT* m) {
             uint16_t port = 0;
             unsigned char hw[6] = {};
             EXPECT_EQ(CommRtInit(m->comm_rt_type, &port, hw), COMMRT_E_STOPPED);
         }},
        {"slave meeting, its status", false, NODE_ADDR_PORTS_STATUS_SIZE, false,
         [](RT_MemRT* m) { WaitAllNodeOk(tmpCtrlSock, m, 0, nullptr, "m"); }},
        {"slave meeting, the addresses", false, NODE_ADDR_PORTS_STATUS_SIZE, true,
         [](RT_MemRT* m) { WaitAllNodeOk(tmpCtrlSock, m, 0, nullptr, "m"); }},
        {"master meeting, the slaves' statuses", true, 0, false, [](RT_MemRT* m) { WaitAllNodeOk(tmpCtrlSock, m, 0, nullptr, "m"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        tmpCtrlSock = sv[0];
        TavoLogicalNode = c.master ? 1 : 2;
        TavoMaster = c.master ? 1 : 0;
        TavoAutoRunMode = 1;
        if (c.sent != 13) {
            ASSERT_EQ(LienMasterSlave(mem), 1);
        }
        TavoAutoRunMode = 0;
        TavoErrorStatus = 0;
        clearPrinted();
        std::thread controller([&] {
            std::vector<uint8_t> rec(c.sent);
            if (c.sent) {
                EXPECT_EQ(read(sv[1], rec.data(), rec.size()), (ssize_t)rec.size());
            }
            if (c.answered) {
                uint8_t st[NODE_STATUS_SIZE];
                Union_Status word{};
                CommRtEncodeNodeStatus(st, static_cast<uint16_t>(mem->ListNodeMaster[1]), &word);
                EXPECT_EQ(write(sv[1], st, sizeof st), (ssize_t)sizeof st);
                // The stop comes once the slave took the status, within its wait for the addresses.
                int left = 1;
                for (int i = 0; i < 2000 && left > 0; ++i) {
                    if (ioctl(sv[0], FIONREAD, &left) != 0) break;
                    usleep(1000);
                }
                EXPECT_EQ(left, 0);
            }
            TavoStopEvent_Raise();
        });
        c.exchange(mem);
        controller.join();
        TavoStopEvent_Reset();
        EXPECT_EQ(TavoGetErrorStatus(), 0) << printedText();
        EXPECT_NE(printedText().find("ended by a stop request"), std::string::npos) << printedText();
        EXPECT_EQ(printedText().find("Error"), std::string::npos) << printedText();
        close(sv[1]);
        if (tmpCtrlSock > 0) close(tmpCtrlSock);
        tmpCtrlSock = -1;
        TavoLinksReset(mem);
    }
}

TEST_F(LinkBlocks, SlaveMeetingEndsWhenTheControllerCloses)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    tmpCtrlSock = sv[0];
    ASSERT_EQ(LienMasterSlave(mem), 1);
    TavoAutoRunMode = 0;
    std::thread controller([&] {
        uint8_t rec[NODE_ADDR_PORTS_STATUS_SIZE];
        ASSERT_EQ(read(sv[1], rec, sizeof rec), (ssize_t)sizeof rec);
        EXPECT_EQ(CommRtCheckFixed(rec, sizeof rec, COMMRT_CODE_ADDR_STATUS, NODE_ADDR_PORTS_STATUS_SIZE), 0);
        close(sv[1]);
    });
    WaitAllNodeOk(tmpCtrlSock, mem, 0, nullptr, "m");
    controller.join();
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_IP_RECEIVE);
    EXPECT_NE(printedText().find("Error receiving initialization data (combined status)"), std::string::npos);
    EXPECT_EQ(TavoStatusCode(&StatusLocal), 4u);
    EXPECT_EQ(tmpCtrlSock, -1);
}

namespace {
// A controller of our own on loopback: a listening socket, and the partition's connection to it.
struct LoopbackController {
    int listener = -1, partition = -1, controller = -1;
    uint16_t port = 0;
    LoopbackController()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    void connectPartition()
    {
        partition = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (connect(partition, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) controller = accept(listener, nullptr, nullptr);
    }
    ~LoopbackController()
    {
        for (int fd : {listener, partition, controller})
            if (fd >= 0) close(fd);
    }
};

long threadCpuMs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
}  // namespace

// A controller that takes a process's record and falls silent, before its answer or within it,
// fails the start-up once the record's bound is over, naming the controller; the wait sleeps in
// the kernel all along (the master's meeting spun while part of a record was readable).
TEST_F(LinkBlocks, ASilentControllerFailsTheStartUpByNameWithoutSpinning)
{
    struct Case {
        const char* what;
        bool master;
        size_t sent;              // this process's record
        std::vector<uint8_t> part;  // what the controller sends of its answer
        const char* message;
    } const cases[] = {
        {"extra information, nothing", false, 13, {}, "sent no start-up record for 0.3 s (0 of its 7 bytes came)"},
        {"extra information, part of the header", false, 13, {15, 0, 0, 0}, "sent no start-up record for 0.3 s (4 of its 7 bytes came)"},
        {"master meeting, part of a slave's status", true, 0, {NODE_STATUS_SIZE, 0, 0}, "sent no start-up record for 0.3 s (3 of its"},
    };
    CommRtCtrlSetBoundMs(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackController lc;
        ASSERT_NE(lc.port, 0);
        lc.connectPartition();
        ASSERT_GE(lc.controller, 0);
        tmpCtrlSock = lc.partition;
        TavoLogicalNode = c.master ? 1 : 2;
        TavoMaster = c.master ? 1 : 0;
        TavoAutoRunMode = 1;
        if (c.master) {
            ASSERT_EQ(LienMasterSlave(mem), 1);
        }
        TavoAutoRunMode = 0;
        TavoErrorStatus = 0;
        TavoErrorMsg[0] = 0;
        std::thread controller([&] {
            std::vector<uint8_t> rec(c.sent);
            if (c.sent) {
                EXPECT_EQ(read(lc.controller, rec.data(), rec.size()), (ssize_t)rec.size());
            }
            if (!c.part.empty()) {
                EXPECT_EQ(write(lc.controller, c.part.data(), c.part.size()), (ssize_t)c.part.size());
            }
            // Without its bound the wait would end only here: a failure, never a hang.
            pollfd p{lc.controller, POLLIN, 0};
            poll(&p, 1, 5000);
            shutdown(lc.controller, SHUT_RDWR);
        });
        const auto t0 = std::chrono::steady_clock::now();
        const long cpu0 = threadCpuMs();
        if (c.master) WaitAllNodeOk(lc.partition, mem, 0, nullptr, "m");
        else EXPECT_EQ(SendCommrtExtraInfo(0, nullptr, nullptr), COMMRT_E_MEDIUM);
        const long cpu = threadCpuMs() - cpu0;
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        shutdown(lc.partition, SHUT_RDWR);
        controller.join();
        EXPECT_GE(ms, 299);
        EXPECT_LT(ms, 1500);
        EXPECT_LT(cpu, 100) << "the wait burnt the processor";
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_IP_RECEIVE);
        const std::string who = "the controller at 127.0.0.1:" + std::to_string(lc.port) + " ";
        EXPECT_EQ(std::string(TavoGetErrorMsg()).rfind(who + c.message, 0), 0u) << TavoGetErrorMsg();
        if (c.master) lc.partition = -1;  // the meeting closes its connection
        tmpCtrlSock = -1;
        TavoLinksReset(mem);
    }
    CommRtCtrlSetBoundMs(0);
    TavoMaster = 0;
}

// The process report waits for the host channel's ports: a stop request or a failure of the
// start-up ends that wait at once, and the controller gets the report without the missing ports
// (it refuses it by name) rather than waiting for one that never comes.
TEST_F(LinkBlocks, TheProcessReportEndsOnAStopOrAFailure)
{
    struct Case {
        const char* what;
        void (*end)();
        const char* printed;
    } const cases[] = {
        {"stop flag", [] { __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED); }, "ended by a stop request"},
        {"stop signal", [] { TavoStopEvent_Raise(); }, "ended by a stop request"},
        {"start-up failure", [] { TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "TheHostChannel"); }, "failed (error 23 from TheHostChannel)"},
    };
    TavoAutoRunMode = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackController lc;
        ASSERT_NE(lc.port, 0);
        TavoErrorStatus = 0;
        clearPrinted();
        uint16_t recvPort = 0, sendPort = 0;  // never filled
        uint8_t report[NODE_PID_PORTS_SIZE] = {};
        ssize_t got = -1;
        std::thread controller([&] {
            int s = accept(lc.listener, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            c.end();
            pollfd p{s, POLLIN, 0};
            if (s >= 0 && poll(&p, 1, 70000) == 1) got = recv(s, report, sizeof report, MSG_WAITALL);
            if (s >= 0) close(s);
        });
        const std::string addr = "127.0.0.1:" + std::to_string(lc.port);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(SendPidPorts(getpid(), 0, 0, &recvPort, &sendPort, addr.c_str()), 0);
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        controller.join();
        GBLbuf.stopExecutionFlag = 0;
        TavoStopEvent_Reset();
        EXPECT_LT(ms, 5000);
        EXPECT_NE(printedText().find(c.printed), std::string::npos) << printedText();
        ASSERT_EQ(got, (ssize_t)sizeof report);
        NODE_PID_PORTS r;
        memcpy(&r, report, sizeof r);
        // The record is packed: its fields are read by value, never bound to a reference.
        EXPECT_EQ(static_cast<int>(r.recvProcPort), 0);
        EXPECT_EQ(static_cast<int>(r.sendProcPort), 0);
        EXPECT_EQ(tmpCtrlSock, -1);
    }
    TavoErrorStatus = 0;
}

namespace {
int gMediumResult = 0;
int gMediumCalls = 0;
int scriptedXfer(void*, void*, void*)
{
    ++gMediumCalls;
    return gMediumResult;
}
}  // namespace

// The data send and the status send over every result a medium gives: what they return, the error
// status they set, and the word the status sends carry afterwards. A stop (or a reset) is no fault.
TEST_F(LinkBlocks, DataAndStatusSendsOverEveryResultOfTheMedium)
{
    struct Case {
        const char* what;
        int medium;
        int state;
        int sendRt;      // TavoSendRt's result
        int status;      // the error status either send leaves
        const char* message;
    } const cases[] = {
        {"sent", COMMRT_OK, TAVO_STATE_RUN, COMMRT_OK, 0, nullptr},
        {"ended by the stop", COMMRT_E_STOPPED, TAVO_STATE_RUN, COMMRT_E_STOPPED, 0, nullptr},
        {"broken medium", COMMRT_E_MEDIUM, TAVO_STATE_RUN, COMMRT_E_MEDIUM, 13, "Cannot send %s to logical node 7 (rc=5)"},
        {"silent peer", COMMRT_E_TIMEOUT, TAVO_STATE_RUN, COMMRT_E_TIMEOUT, 13, "Cannot send %s to logical node 7 (rc=11)"},
        {"invalid link", COMMRT_E_INVALID, TAVO_STATE_PAUSE, COMMRT_E_INVALID, 13, "Cannot send %s to logical node 7 (rc=22)"},
        {"cut short by a reset", COMMRT_E_MEDIUM, TAVO_STATE_RESET, COMMRT_E_STOPPED, 0, nullptr},
    };
    ASSERT_EQ(TavoSendRtInit(mem, 7, 0, 0.001, block(&values[0])), 0);
    COMMRT_CONN* c = TavoNodeSendConn(7);
    c->xferFunc = scriptedXfer;
    c->decimation = c->skipCount = 1;
    unsigned list[2] = {1, 7};
    for (const Case& k : cases) {
        for (bool status : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (status ? " (status)" : " (data)"));
            TavoErrorStatus = 0;
            TavoExecState = k.state;
            memset(&StatusRequest, 0, sizeof StatusRequest);
            clearPrinted();
            gMediumResult = k.medium;
            gMediumCalls = 0;
            if (status) TavoSendStatus(mem, list);
            else EXPECT_EQ(TavoSendRt(mem, 7), k.sendRt);
            EXPECT_EQ(gMediumCalls, 1);
            EXPECT_EQ(TavoGetErrorStatus(), k.status);
            if (k.message != nullptr) {
                char line[128];
                snprintf(line, sizeof line, k.message, status ? "status" : "data");
                EXPECT_NE(printedText().find(line), std::string::npos) << printedText();
                EXPECT_STREQ(TavoGetSourceError(), status ? "TavoSendStatus" : "TavoSendRt");
            } else {
                EXPECT_EQ(printedText().find("Cannot send"), std::string::npos) << printedText();
            }
            // The next send carries the error to the peers (state code 4), and only then.
            gMediumResult = COMMRT_OK;
            TavoExecState = TAVO_STATE_RUN;
            if (status) TavoSendStatus(mem, list);
            else EXPECT_EQ(TavoSendRt(mem, 7), COMMRT_OK);
            EXPECT_EQ(TavoStatusCode(&StatusRequest), k.status != 0 ? 4u : 0u);
        }
    }
    TavoErrorStatus = 0;
    TavoExecState = TAVO_STATE_PAUSE;
}
