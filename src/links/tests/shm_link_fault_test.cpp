// Shared-memory links against a peer played by the test itself: this process is node 1, which
// creates both segments of its links with node 2, and the test maps them to act as node 2. A silent
// peer ends the transfer after the link's bound with a message naming the peer; a damaged segment
// ends it at once; the first transfer waits with the start-up bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoPrint.h"
#include "links/CommRt.h"
#include "links/CommRtMedia.h"
#include "links/CommRtRecords.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "links/shm/CommRtShmem.h"
#include "silent_wait.h"

namespace {
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

using LinkTest::expectWaited;
using LinkTest::kMarginMs;

class ShmFault : public ::testing::Test {
protected:
    void open(bool polling, const char* bound)
    {
        setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostA", 1);
        setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_master 2 ss_lv4", 1);
        setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1", 1);
        if (bound != nullptr) setenv("TAVO_LINK_TIMEOUT", bound, 1);
        TavoLogicalNode = 1;
        TavoAutoRunMode = 1;
        TavoExecState = 3;
        TavoCommrtPollingMode = polling ? 1 : 0;
        subSysSampleTime = 0.001;
        TavoInstanceId = 9;
        TavoLoadId = static_cast<uint32_t>(getpid());
        GBLbuf.stopExecutionFlag = 0;
        TavoErrorStatus = 0;
        COMMRT_DATA_BLOCK_LIST* o = CommRtMakeBlockList(out, 4, sizeof(double));
        COMMRT_DATA_BLOCK_LIST* i = CommRtMakeBlockList(in, 4, sizeof(double));
        ASSERT_EQ(CommRtSendInit(&send, 2, o), 0);
        ASSERT_EQ(CommRtRecvInit(&recv, 2, i), 0);
        free(o), free(i);
        send.sampleTime = recv.sampleTime = 0.001;
        uint16_t port = 0;
        ASSERT_EQ(CommRtInit(COMMRT_TYPE_SHMEM, &port, nullptr), 0);
        toMe = map(false);
        fromMe = map(true);
        ASSERT_NE(toMe, nullptr);
        ASSERT_NE(fromMe, nullptr);
    }
    // The segment of node 2's send link (to us) or of ours, as node 2 maps it.
    RT_ShmemData* map(bool mine)
    {
        char name[96];
        snprintf(name, sizeof name, "/S%d_R%d_%hu_%lu_mem", mine ? 1 : 2, mine ? 2 : 1, TavoInstanceId, (unsigned long)TavoLoadId);
        int fd = shm_open(name, O_RDWR, 0);
        if (fd < 0) return nullptr;
        void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        return p == MAP_FAILED ? nullptr : static_cast<RT_ShmemData*>(p);
    }
    // Node 2's send: the data, then the hand-over the way the creator chose.
    void peerSends(double v)
    {
        for (int k = 0; k < 4; ++k) memcpy(toMe->u + 8 * k, &v, 8);
        if (toMe->len != 0) __atomic_store_n(&toMe->availFlag, 1, __ATOMIC_RELEASE);
        else TvSemPost(&toMe->avail);
    }
    void TearDown() override
    {
        if (toMe != nullptr) munmap(toMe, kSize);
        if (fromMe != nullptr) munmap(fromMe, kSize);
        toMe = fromMe = nullptr;
        for (COMMRT_CONN* c : {&send, &recv}) {
            free(c->dataDescr);
            *c = COMMRT_CONN{};
        }
        GBLbuf.stopExecutionFlag = 0;
        CommRtClose();
        CommRtReset();
        TavoCommrtPollingMode = 0;
        TavoAutoRunMode = 0;
        TavoExecState = 1;
        TavoErrorStatus = 0;
        for (const char* v : {"nODE_mAP_lOG_nAME", "nODE_mAP_lOG_sUBsYSnAME", "nODE_mAP_nAME_iPaDDR", "TAVO_LINK_TIMEOUT", "DISABLE_INT",
                              "nODE_mAP_lOG_eXEnAME"})
            unsetenv(v);
        pMonLogger = nullptr;
    }
    static constexpr size_t kSize = 4 * sizeof(double) + RT_SHMEM_EXTRA;
    double out[4] = {}, in[4] = {};
    COMMRT_CONN send{}, recv{};
    RT_ShmemData* toMe = nullptr;
    RT_ShmemData* fromMe = nullptr;
};
}  // namespace

// A peer that stops sending (stopped, hung) ends the receive after the bound, by name, with the
// error status set; the same in both hand-over modes. The first receive waits longer: at start-up
// the peers may be far apart.
TEST_F(ShmFault, SilentPeerEndsTheReceiveAfterTheBoundNamingThePeer)
{
    for (bool polling : {false, true}) {
        SCOPED_TRACE(polling ? "flags" : "semaphores");
        open(polling, "0.3");
        std::thread late([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            peerSends(7);
        });
        int first = CommRtRecv(&recv);
        late.join();
        ASSERT_EQ(first, COMMRT_OK) << "the first receive has the start-up bound";
        EXPECT_EQ(in[3], 7);
        auto t0 = Clock::now();
        timespec c0, c1;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        EXPECT_EQ(CommRtRecv(&recv), COMMRT_E_TIMEOUT);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        long waited = msSince(t0);
        EXPECT_GE(waited, 299);
        EXPECT_LT(waited, 300 + kMarginMs);
        // A peer that is late is waited for asleep, in either mode: the wait never burns the core.
        EXPECT_LT((c1.tv_sec - c0.tv_sec) * 1000 + (c1.tv_nsec - c0.tv_nsec) / 1000000, 100) << "the wait spun";
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_RT_COMM_TIMEOUT);
        expectWaited(TavoGetErrorMsg(), "no data from node 2 (ss_lv4) for ", 300, waited);
        TearDown();
    }
}

// A wait held past its bound (its thread kept off the processor) says how long it waited, not the
// bound; in both hand-over modes.
TEST_F(ShmFault, AWaitHeldPastItsBoundSaysHowLongItWaited)
{
    for (bool polling : {false, true}) {
        SCOPED_TRACE(polling ? "flags" : "semaphores");
        open(polling, "0.3");
        peerSends(1);
        ASSERT_EQ(CommRtRecv(&recv), COMMRT_OK);
        int rc = -1;
        long ms = LinkTest::heldWait([&] { rc = CommRtRecv(&recv); }, 200, 500);
        EXPECT_EQ(rc, COMMRT_E_TIMEOUT);
        EXPECT_GE(ms, 700);
        expectWaited(TavoGetErrorMsg(), "no data from node 2 (ss_lv4) for ", ms - 100, ms);
        TearDown();
    }
}

// A paused or single-stepping run keeps no time: a peer that answers well after the run bound (held
// off the processor, slowed by the host's requests) is waited for; a running peer that stays silent
// is named after the run bound.
TEST_F(ShmFault, APausedRunWaitsForALatePeerARunningOneDoesNot)
{
    struct Case {
        const char* what;
        int state;
        bool peerAnswers;
        int result;
    } cases[] = {
        {"paused", TAVO_STATE_PAUSE, true, COMMRT_OK},
        {"single step", TAVO_STATE_SINGLE_STEP, true, COMMRT_OK},
        {"running", TAVO_STATE_RUN, false, COMMRT_E_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(false, "0.3");
        peerSends(1);
        ASSERT_EQ(CommRtRecv(&recv), COMMRT_OK);  // the first transfer, with its start-up bound
        TavoExecState = c.state;
        std::thread late([this, &c] {
            if (!c.peerAnswers) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            peerSends(7);
        });
        auto t0 = Clock::now();
        int r = CommRtRecv(&recv);
        long waited = msSince(t0);
        late.join();
        EXPECT_EQ(r, c.result);
        if (c.result == COMMRT_OK) {
            EXPECT_EQ(in[3], 7);
            EXPECT_EQ(TavoGetErrorStatus(), 0);
        } else {
            EXPECT_LT(waited, 300 + kMarginMs);
            expectWaited(TavoGetErrorMsg(), "no data from node 2 (ss_lv4) for ", 300, waited);
        }
        TearDown();
    }
}

// A receiver that stopped taking data leaves the send waiting for its buffer: bounded the same way.
TEST_F(ShmFault, SendToAPeerThatTakesNothingEndsAfterTheBound)
{
    open(false, "0.2");
    ASSERT_EQ(CommRtSend(&send), COMMRT_OK);  // the buffer starts free; now it is full
    auto t0 = Clock::now();
    EXPECT_EQ(CommRtSend(&send), COMMRT_E_TIMEOUT);
    long waited = msSince(t0);
    EXPECT_GE(waited, 199);
    EXPECT_LT(waited, 200 + kMarginMs);
    expectWaited(TavoGetErrorMsg(), "node 2 (ss_lv4) took no data for ", 200, waited);
}

namespace {
std::string gPrinted;
void capture(void*, const char*, const char* text, int length) { gPrinted.append(text, static_cast<size_t>(length)); }
// Node 2's data arrives (its count posted), then a word is written over before our receive; or our
// send's buffer is free (its count posted at start-up) and a word is written over before the send.
// The transfer fails by name and passes nothing on: the received values stay, the peer gets no count.
TEST_F(ShmFault, WordsWrittenOverBeforeAPostedCountIsTakenFailTheTransfer)
{
    open(false, "10");
    struct Case {
        const char* what;
        bool sending;
        std::function<void(RT_ShmemData*)> damage;
        const char* named;
    } const cases[] = {
        {"receive: semaphore destroyed", false, [](RT_ShmemData* d) { d->avail.magic = 0; }, "invalid semaphore"},
        {"receive: count written over", false, [](RT_ShmemData* d) { d->avail.value = 0xdeadbeefu; }, "invalid semaphore"},
        {"receive: length word", false, [](RT_ShmemData* d) { d->availLen = 12345; }, "segment length changed"},
        {"receive: mode word", false, [](RT_ShmemData* d) { d->len = 1; }, "segment mode word changed"},
        {"send: semaphore destroyed", true, [](RT_ShmemData* d) { d->done.magic = 0; }, "invalid semaphore"},
        {"send: length word", true, [](RT_ShmemData* d) { d->availLen = 7; }, "segment length changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sending) {
            out[0] = 42;
            c.damage(fromMe);
            EXPECT_EQ(CommRtSend(&send), COMMRT_E_MEDIUM);
            EXPECT_EQ(fromMe->avail.value, 0u) << "the receiver was handed a buffer of a broken link";
        } else {
            ASSERT_EQ(TvSemTryWait(&toMe->done), 0);
            const double v = 7;
            memcpy(toMe->u, &v, sizeof v);
            ASSERT_EQ(TvSemPost(&toMe->avail), 0);
            c.damage(toMe);
            EXPECT_EQ(CommRtRecv(&recv), COMMRT_E_MEDIUM);
            EXPECT_EQ(in[0], 0) << "data of a broken link was passed on";
            EXPECT_EQ(toMe->done.value, 0u) << "the sender was handed back a buffer of a broken link";
        }
        EXPECT_EQ(TavoGetErrorStatus(), c.sending ? TAVO_ERR_PACKET_SEND : TAVO_ERR_PACKET_RECEIVE);
        EXPECT_STREQ(TavoGetErrorMsg(), (std::string("link with node 2 (ss_lv4) is broken: ") + c.named).c_str());
        TearDown();
        open(false, "10");
    }
}

}  // namespace

// A refused bound names the setting and states exactly the range it enforces (0 itself is refused);
// the ends of that range are taken.
TEST_F(ShmFault, ARefusedBoundSaysTheRangeItEnforces)
{
    struct Case {
        const char* setting;
        bool refused;
    } cases[] = {{"0", true}, {"-0.5", true}, {"3600.5", true}, {"1e9", true}, {"0.001", false}, {"3600", false}};
    TavoExecState = TAVO_STATE_RUN;
    subSysSampleTime = 0.0001;
    TavoSetPrintSink(capture, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        gPrinted.clear();
        setenv("TAVO_LINK_TIMEOUT", c.setting, 1);
        CommRtSetPeerBound();
        const std::string line = std::string("TAVO_LINK_TIMEOUT \"") + c.setting + "\" is not a number of seconds above 0 and at most 3600";
        EXPECT_EQ(gPrinted.find(line) != std::string::npos, c.refused) << gPrinted;
    }
    // The refused text is quoted escaped and short: a terminal's control sequence is shown, not run.
    gPrinted.clear();
    setenv("TAVO_LINK_TIMEOUT", "2\x1b[2J\\ and then some more words after it", 1);
    CommRtSetPeerBound();
    EXPECT_NE(gPrinted.find("TAVO_LINK_TIMEOUT \"2\\x1b[2J\\x5c and then some mor...\" is not a number"), std::string::npos)
        << gPrinted;
    EXPECT_EQ(gPrinted.find('\x1b'), std::string::npos);
    TavoSetPrintSink(nullptr, nullptr);
    unsetenv("TAVO_LINK_TIMEOUT");
    subSysSampleTime = 0.001;
    CommRtSetPeerBound();
}

// The default bound: 1 s, or five steps of a slow model.
TEST_F(ShmFault, DefaultBoundIsOneSecondOrFiveSteps)
{
    struct Case {
        double step;
        const char* setting;
        int runMs;
    } cases[] = {{0.001, nullptr, 1000}, {0.5, nullptr, 2500}, {0.001, "2.5", 2500}, {0.001, "0.001", 5},
                 {0.001, "soon", 1000}, {0.001, "-1", 1000},
                 {0.001, "3600", 3600000}, {0.001, "3601", 1000},
                 // Decimal notation, the whole text: no hex float, no blank, nothing after it.
                 {0.001, "0x10", 1000}, {0.001, "0x1p1", 1000}, {0.001, " 2", 1000}, {0.001, "2 ", 1000},
                 {0.001, "2abc", 1000}, {0.001, "", 1000}, {0.001, "inf", 1000}, {0.001, "NaN", 1000}};
    TavoExecState = TAVO_STATE_RUN;  // the bound of a running partition (a paused one waits longer)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(none)");
        subSysSampleTime = c.step;
        if (c.setting) setenv("TAVO_LINK_TIMEOUT", c.setting, 1);
        else unsetenv("TAVO_LINK_TIMEOUT");
        CommRtSetPeerBound();
        EXPECT_EQ(CommRtPeerBoundMs(0), c.runMs);
        EXPECT_GE(CommRtPeerBoundMs(1), CommRtOpenTimeoutMs());
    }
    TavoExecState = TAVO_STATE_PAUSE;
    unsetenv("TAVO_LINK_TIMEOUT");
    subSysSampleTime = 0.001;
    CommRtSetPeerBound();
}

// Bytes written over a live segment end the transfer at once with a failure, never a wait for the
// bound (10 s here) nor a success. Each case damages the segment while the receive waits.
TEST_F(ShmFault, DamagedSegmentEndsTheTransferAtOnce)
{
    struct Case {
        const char* what;
        bool polling;
        std::function<void(RT_ShmemData*)> damage;
    } cases[] = {
        {"semaphore destroyed", false, [](RT_ShmemData* d) { d->avail.magic = 0; }},
        {"semaphore count written over", false, [](RT_ShmemData* d) { d->avail.value = 0xdeadbeefu; }},
        {"length word", false, [](RT_ShmemData* d) { d->availLen = 12345; }},
        {"random bytes over the whole head", false,
         [](RT_ShmemData* d) {
             unsigned x = 0x9e3779b9u;
             for (size_t k = 0; k < RT_SHMEM_DATA_OFFSET; ++k) {
                 x = x * 1103515245u + 12345u;
                 reinterpret_cast<uint8_t*>(d)[k] = static_cast<uint8_t>(x >> 16);
             }
         }},
        {"hand-over flag", true, [](RT_ShmemData* d) { d->availFlag = 0x5a5a5a5a; }},
        {"mode word", true, [](RT_ShmemData* d) { d->len = 77; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.polling, "10");
        peerSends(1);
        ASSERT_EQ(CommRtRecv(&recv), COMMRT_OK);
        std::thread vandal([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            c.damage(toMe);
        });
        auto t0 = Clock::now();
        int r = CommRtRecv(&recv);
        vandal.join();
        EXPECT_EQ(r, COMMRT_E_MEDIUM);
        EXPECT_LT(msSince(t0), 3000);
        EXPECT_NE(TavoGetErrorStatus(), 0);
        EXPECT_NE(strstr(TavoGetErrorMsg(), "link with node 2 (ss_lv4) is broken"), nullptr) << TavoGetErrorMsg();
        TearDown();
    }
}

// The transfer each link gets follows which end is a Bolt end (DISABLE_INT names the programs of
// the Bolt nodes; node 1 runs exeA, node 2 exeB), and each one waits and hands back as its name
// says: a Bolt end polls its flag, a Bolt peer is handed back with its flag, semaphores otherwise.
// With the monitoring logger on, receives stamp the link's wait and the multi-receive gives the
// list's wait to the probe "Idle wait for comm".
TEST_F(ShmFault, TransferFollowsTheBoltSidesAndMonitoredReceivesStampTheirWait)
{
    struct Case {
        const char* bolt;
        bool monitoring;
        COMMRT_XFER_FUNC recvFunc, sendFunc;
        bool recvPolls, peerPolls;  // this node's waits poll / the peer's waits poll
    } cases[] = {
        {nullptr, false, RecvNonBoltFromNonBoltWithoutMonitoring, SendShmemNonBoltToNonBolt, false, false},
        {"exeA", false, RecvBoltFromNonBoltWithoutMonitoring, SendShmemBoltToNonBolt, true, false},
        {"exeB", false, RecvNonBoltFromBoltWithoutMonitoring, SendShmemNonBoltToBolt, false, true},
        {"exeA exeB", false, RecvBoltFromBoltWithoutMonitoring, SendShmemBoltToBolt, true, true},
        {nullptr, true, RecvNonBoltFromNonBoltWithMonitoring, SendShmemNonBoltToNonBolt, false, false},
        {"exeA", true, RecvBoltFromNonBoltWithMonitoring, SendShmemBoltToNonBolt, true, false},
        {"exeB", true, RecvNonBoltFromBoltWithMonitoring, SendShmemNonBoltToBolt, false, true},
        {"exeA exeB", true, RecvBoltFromBoltWithMonitoring, SendShmemBoltToBolt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bolt ? c.bolt : "no Bolt node") + (c.monitoring ? ", monitored" : ""));
        MON_LOGGER_OBJECT_TYPE logger{};
        double values[2 * MON_NUM_INTERNAL_PROBES] = {};
        logger.bEnabled = 1;
        logger.totalProbes = MON_NUM_INTERNAL_PROBES;
        logger.pMonValues = values;
        pMonLogger = c.monitoring ? &logger : nullptr;
        setenv("nODE_mAP_lOG_eXEnAME", "1 exeA 2 exeB", 1);
        if (c.bolt) setenv("DISABLE_INT", c.bolt, 1);
        open(false, "2");
        EXPECT_EQ(recv.xferFunc, c.recvFunc);
        EXPECT_EQ(send.xferFunc, c.sendFunc);
        // Node 2 sends to us: the buffer is free (both marks up, when the link has semaphores); it
        // takes both, writes, hands over.
        bool semaphores = toMe->len == 0;
        toMe->doneFlag = 0;
        if (semaphores) {
            ASSERT_EQ(TvSemTryWait(&toMe->done), 0);
        }
        for (int k = 0; k < 4; ++k) {
            double value = k + 10;
            memcpy(toMe->u + 8 * k, &value, 8);
        }
        if (c.recvPolls) {
            __atomic_store_n(&toMe->availFlag, 1, __ATOMIC_RELEASE);
        } else {
            ASSERT_EQ(TvSemPost(&toMe->avail), 0);
        }
        COMMRT_XFER_LIST one{1, recv.dataDescr->totalLenBytes, nullptr};
        COMMRT_CONN* only = &recv;
        one.connList = &only;
        COMMRT_XFER_LIST* lists[] = {&one};
        COMMRT_XFER_LISTS all{1, lists};
        ASSERT_EQ(CommRtMultiRecv(&all), COMMRT_OK);
        EXPECT_EQ(in[0], 10);
        EXPECT_EQ(in[3], 13);
        // Handed back the way node 2 waits, and only that way.
        int v = -1;
        EXPECT_EQ(toMe->doneFlag, c.peerPolls ? 1 : 0);
        if (semaphores) {
            ASSERT_EQ(TvSemGetValue(&toMe->done, &v), 0);
            EXPECT_EQ(v, c.peerPolls ? 0 : 1);
        }
        EXPECT_EQ(toMe->availFlag, 0);
        if (c.monitoring) {
            EXPECT_NE(recv.startCommTime, 0u);
            EXPECT_GE(recv.stopCommTime, recv.startCommTime);
            EXPECT_EQ(values[2 * 18], static_cast<double>(recv.startCommTime));
            EXPECT_EQ(values[2 * 18 + 1], static_cast<double>(recv.stopCommTime));
        } else {
            EXPECT_EQ(recv.startCommTime, 0u);
            EXPECT_EQ(values[2 * 18], 0.0);
        }
        // Our send: the buffer starts free; the data goes to node 2 the way node 2 waits for it.
        out[0] = 42;
        ASSERT_EQ(CommRtSend(&send), COMMRT_OK);
        double got = 0;
        memcpy(&got, fromMe->u, 8);
        EXPECT_EQ(got, 42);
        EXPECT_EQ(fromMe->availFlag, c.peerPolls ? 1 : 0);
        if (semaphores) {
            ASSERT_EQ(TvSemGetValue(&fromMe->avail, &v), 0);
            EXPECT_EQ(v, c.peerPolls ? 0 : 1);
        }
        TearDown();
    }
}

// A buffer handed back on a semaphore that was destroyed meanwhile fails the transfer: the peer
// would wait for it until its bound and blame us.
TEST_F(ShmFault, HandBackOnADestroyedSemaphoreFails)
{
    open(false, "10");
    peerSends(5);
    toMe->done.magic = 0;
    EXPECT_EQ(CommRtRecv(&recv), COMMRT_E_MEDIUM);
    EXPECT_STREQ(TavoGetErrorMsg(), "link with node 2 (ss_lv4) is broken: invalid semaphore");
}

// A broken link's status says which way the transfer failed: a send's (13), a receive's (12).
TEST_F(ShmFault, ABrokenLinkSaysWhetherASendOrAReceiveFailed)
{
    open(false, "10");
    struct Case {
        const char* what;
        COMMRT_CONN* conn;
        RT_ShmemData* segment;
        int (*transfer)(COMMRT_CONN*);
        int status;
    } const cases[] = {
        {"send", &send, fromMe, CommRtSend, TAVO_ERR_PACKET_SEND},
        {"receive", &recv, toMe, CommRtRecv, TAVO_ERR_PACKET_RECEIVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TavoErrorStatus = 0;
        const uint32_t len = c.segment->availLen;
        c.segment->availLen = 12345;
        EXPECT_EQ(c.transfer(c.conn), COMMRT_E_MEDIUM);
        c.segment->availLen = len;
        EXPECT_EQ(TavoGetErrorStatus(), c.status);
        EXPECT_STREQ(TavoGetErrorMsg(), "link with node 2 (ss_lv4) is broken: segment length changed");
    }
}

// A segment written over while its data arrives: the wait ends with the data, the transfer must
// still fail, not pass the data on as sound.
TEST_F(ShmFault, SegmentDamagedAsTheDataArrivesFails)
{
    open(true, "10");
    std::thread vandal([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        toMe->availLen = 12345;
        __atomic_store_n(&toMe->availFlag, 1, __ATOMIC_RELEASE);
    });
    int r = CommRtRecv(&recv);
    vandal.join();
    EXPECT_EQ(r, COMMRT_E_MEDIUM);
    EXPECT_STREQ(TavoGetErrorMsg(), "link with node 2 (ss_lv4) is broken: segment length changed");
}

// The opener (the higher node) adopts the creator's hand-over as the segment says, and its transfer
// follows that and the Bolt sides; a mode word that is neither fails its start-up.
TEST_F(ShmFault, OpenerAdoptsTheCreatorsHandOver)
{
    struct Case {
        uint32_t mode;
        const char* bolt;
        int init;
        COMMRT_XFER_FUNC recvFunc, sendFunc;
        // The lengths the creator wrote in the segments to us and from us (the links carry 32 bytes).
        uint32_t recvLen = 4 * sizeof(double), sendLen = 4 * sizeof(double);
        bool stop = false;  // raised before the start-up: a wait for another length ends at once
    } cases[] = {
        {0, "exeA exeB", 0, RecvNonBoltFromNonBoltWithoutMonitoring, SendShmemNonBoltToNonBolt},
        {1, nullptr, 0, RecvBoltFromBoltWithoutMonitoring, SendShmemBoltToBolt},
        {0, "exeB", 0, RecvBoltFromNonBoltWithoutMonitoring, SendShmemBoltToNonBolt},
        {2, nullptr, 5, nullptr, nullptr},
        // A receive segment shorter than the link would hand over bytes its sender never wrote.
        {0, nullptr, 7, nullptr, nullptr, 24, 32},
        // A sender fills exactly the length its receiver takes: another length is never used.
        {1, nullptr, 5, nullptr, nullptr, 32, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + (c.bolt ? c.bolt : "no Bolt node") + " " + std::to_string(c.recvLen) + "/" +
                     std::to_string(c.sendLen));
        setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostA", 1);
        setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_master 2 ss_lv4", 1);
        setenv("nODE_mAP_lOG_eXEnAME", "1 exeA 2 exeB", 1);
        if (c.bolt) setenv("DISABLE_INT", c.bolt, 1);
        TavoLogicalNode = 2;
        TavoAutoRunMode = 1;
        TavoExecState = 3;
        subSysSampleTime = 0.001;
        TavoInstanceId = 9;
        TavoLoadId = static_cast<uint32_t>(getpid());
        TavoErrorStatus = 0;
        // Node 1's segments, both directions, as node 1 creates them.
        std::string names[2];
        for (int k = 0; k < 2; ++k) {
            char name[96];
            snprintf(name, sizeof name, "/S%d_R%d_%hu_%lu_mem", k == 0 ? 1 : 2, k == 0 ? 2 : 1, TavoInstanceId, (unsigned long)TavoLoadId);
            names[k] = name;
            int fd = shm_open(name, O_RDWR | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, kSize), 0);
            auto* d = static_cast<RT_ShmemData*>(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            ::close(fd);
            ASSERT_NE(d, MAP_FAILED);
            d->availFlag = 0;
            d->doneFlag = 1;
            if (c.mode == 0) {
                TvSemInit(&d->avail, name, 0);
                TvSemInit(&d->done, name, 1);
            }
            d->len = c.mode;
            __atomic_store_n(&d->availLen, k == 0 ? c.recvLen : c.sendLen, __ATOMIC_RELEASE);
            munmap(d, kSize);
        }
        COMMRT_DATA_BLOCK_LIST* o = CommRtMakeBlockList(out, 4, sizeof(double));
        COMMRT_DATA_BLOCK_LIST* i = CommRtMakeBlockList(in, 4, sizeof(double));
        ASSERT_EQ(CommRtSendInit(&send, 1, o), 0);
        ASSERT_EQ(CommRtRecvInit(&recv, 1, i), 0);
        free(o), free(i);
        uint16_t port = 0;
        GBLbuf.stopExecutionFlag = c.stop ? 1 : 0;
        EXPECT_EQ(CommRtInit(COMMRT_TYPE_SHMEM, &port, nullptr), c.init);
        if (c.init == 0) {
            EXPECT_EQ(recv.xferFunc, c.recvFunc);
            EXPECT_EQ(send.xferFunc, c.sendFunc);
        }
        TearDown();
        for (const std::string& n : names) shm_unlink(n.c_str());
    }
}

// Once the peers have met (the meeting's node-address record came), a peer that never makes its
// first transfer is named within the run bound, not the start-up bound.
TEST_F(ShmFault, AfterTheMeetingTheFirstTransferHasTheRunBound)
{
    open(false, "0.3");
    EXPECT_GE(CommRtPeerBoundMs(1), CommRtOpenTimeoutMs());
    COMMRT_NODE_ADDR_PARAMS met{};
    ASSERT_EQ(CommRtSetNodeAddresses(&met), 0);
    EXPECT_EQ(CommRtPeerBoundMs(1), 300);
    auto t0 = Clock::now();
    EXPECT_EQ(CommRtRecv(&recv), COMMRT_E_TIMEOUT);
    long waited = msSince(t0);
    EXPECT_LT(waited, 300 + kMarginMs);
    expectWaited(TavoGetErrorMsg(), "no data from node 2 (ss_lv4) for ", 300, waited);
}
