// Shared-memory links whose count is already posted when the transfer begins (the buffer handed back
// long ago, a quick peer): the count is taken before the segment is read, so the checks after the
// take must still fail a segment written over before the transfer, by name. This process is node 1,
// which creates both segments of its links with node 2; the test maps them to act as node 2.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "links/CommRt.h"
#include "links/CommRtRecords.h"
#include "links/shm/CommRtShmem.h"

namespace {

class ShmTake : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostA", 1);
        setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_master 2 ss_lv4", 1);
        setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1", 1);
        setenv("TAVO_LINK_TIMEOUT", "10", 1);
        TavoLogicalNode = 1;
        TavoAutoRunMode = 1;
        TavoExecState = 3;
        TavoCommrtPollingMode = 0;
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
        toMe = map(2, 1);
        fromMe = map(1, 2);
        ASSERT_NE(toMe, nullptr);
        ASSERT_NE(fromMe, nullptr);
    }
    RT_ShmemData* map(int sender, int receiver)
    {
        char name[96];
        snprintf(name, sizeof name, "/S%d_R%d_%hu_%lu_mem", sender, receiver, TavoInstanceId, (unsigned long)TavoLoadId);
        int fd = shm_open(name, O_RDWR, 0);
        if (fd < 0) return nullptr;
        void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        return p == MAP_FAILED ? nullptr : static_cast<RT_ShmemData*>(p);
    }
    void TearDown() override
    {
        if (toMe != nullptr) munmap(toMe, kSize);
        if (fromMe != nullptr) munmap(fromMe, kSize);
        for (COMMRT_CONN* c : {&send, &recv}) {
            free(c->dataDescr);
            *c = COMMRT_CONN{};
        }
        CommRtClose();
        CommRtReset();
        TavoAutoRunMode = 0;
        TavoExecState = 1;
        TavoErrorStatus = 0;
        for (const char* v : {"nODE_mAP_lOG_nAME", "nODE_mAP_lOG_sUBsYSnAME", "nODE_mAP_nAME_iPaDDR", "TAVO_LINK_TIMEOUT"}) unsetenv(v);
    }
    static constexpr size_t kSize = 4 * sizeof(double) + RT_SHMEM_EXTRA;
    double out[4] = {}, in[4] = {};
    COMMRT_CONN send{}, recv{};
    RT_ShmemData* toMe = nullptr;
    RT_ShmemData* fromMe = nullptr;
};

// Node 2's data arrives (its count posted), then a word is written over before our receive; or our
// send's buffer is free (its count posted at start-up) and a word is written over before the send.
// The transfer fails by name and passes nothing on: the received values stay, the peer gets no count.
TEST_F(ShmTake, WordsWrittenOverBeforeAPostedCountIsTakenFailTheTransfer)
{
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
        SetUp();
    }
}

}  // namespace
