// System replies: the reply ring of the system memory (throttling of prints, the reserved slots
// for feedbacks, the slot layout), client replies into a client's frame, the print sink that posts
// every print as a code-5 reply, and posts from several threads at once never interleaving.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSysReply.h"

namespace {

std::string gName;

class SysReplyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static char model[64];
        snprintf(model, sizeof model, "sysreplytest%d", static_cast<int>(getpid()));
        MODEL_NAME = model;
        gName = std::string("TV_TR_SYS_") + model;
        ASSERT_EQ(0, TavoSystemCtrl_Init(gName.c_str(), &sysMem, &sysMem_hd, 1000));
    }
    static void TearDownTestSuite() { TavoSystemCtrl_Stop(&sysMem, &sysMem_hd); }

    void SetUp() override
    {
        m = TavoSysMem();
        ASSERT_NE(nullptr, m);
        Q = gSysMemSlots;
        ASSERT_EQ(2005, Q);
        m->pDataClient = 0;
        m->maxCount = 0;
        m->bReady = 0;
        setFree(static_cast<uint32_t>(Q));
        m->nbRequest.postCount = 0;
        m->nbRequest.waitCount = 0;
        memset(m->reqLists, 0, sizeof m->reqLists);
        memset(m->dnd_data.pData, 0, static_cast<size_t>(Q) * TAVO_SYS_SLOT_SIZE);
        TavoIntDisabled = 0;
    }

    void setFree(uint32_t n)
    {
        m->dnd_data.flagDone.postCount = 1000000u;
        m->dnd_data.flagDone.waitCount = 1000000u - n;
    }
    uint32_t freeSlots() const { return m->dnd_data.flagDone.postCount - m->dnd_data.flagDone.waitCount; }
    const char* slot(int k) const { return m->dnd_data.pData + static_cast<size_t>(k) * TAVO_SYS_SLOT_SIZE; }
    CS_REPLY header(int k) const
    {
        CS_REPLY r;
        memcpy(&r, slot(k), sizeof r);
        return r;
    }

    static int print(const char* text)
    {
        CS_REPLY r{};
        r.cmdCode = SYS_PRINT;
        r.cmdInst = -1;
        r.nbSubsys = 1;
        return CS_RequestSysSendData(r, const_cast<char*>(text), static_cast<int>(strlen(text)) + 1);
    }
    static int feedback16()
    {
        CS_REPLY r{};
        r.cmdCode = SYS_FEEDBACK_REQUEST;
        r.nbSubsys = 1;
        return CS_RequestSysSendData(r, nullptr, 0);
    }

    Sys_Mem* m = nullptr;
    int Q = 0;
};

TEST_F(SysReplyTest, PrintsGiveWayToFeedbacksWhenTheRingRunsLow)
{
    setFree(7);
    EXPECT_EQ(0, print("first"));
    EXPECT_EQ(6u, freeSlots());
    // Six free slots and no warning yet: the print becomes the "too many prints" warning.
    EXPECT_EQ(0, print("second"));
    CS_REPLY w = header(1);
    EXPECT_EQ(SYS_PRINT, +w.cmdCode);
    std::string text(slot(1) + TAVO_SYS_SLOT_TEXT_OFFSET, static_cast<size_t>(w.msgLen));
    EXPECT_NE(std::string::npos, text.find("max. per execution cycle = 2000")) << text;
    EXPECT_NE(std::string::npos, text.find("TAVO_PRINT_MAX")) << text;
    EXPECT_EQ(static_cast<int>(text.size()), +w.msgLen) << "warning length without terminating zero";
    EXPECT_EQ(1999u, m->maxCount);
    // Five free: prints are dropped, feedbacks still go out.
    EXPECT_EQ(-1, print("third"));
    EXPECT_EQ(0, feedback16());
    EXPECT_EQ(SYS_FEEDBACK_REQUEST, +header(2).cmdCode);
    // None free: even a feedback is dropped.
    setFree(0);
    EXPECT_EQ(-1, feedback16());
    EXPECT_EQ(0, +header(3).cmdCode);
}

TEST_F(SysReplyTest, SlotLayoutOfANotification)
{
    char abc[] = "abc";
    *TavoActualStep = 42.7;
    EXPECT_EQ(0, TavoSystemCtrl_Notify(30, 5, abc, 1));
    *TavoActualStep = -1.0;
    const char* s = slot(0);
    CS_REPLY r = header(0);
    EXPECT_EQ(39, +r.version);
    EXPECT_EQ(0, +r.clientId);
    EXPECT_EQ(30, +r.cmdCode);
    EXPECT_EQ(-1, +r.cmdInst);
    EXPECT_EQ(5, +r.status);
    EXPECT_EQ(1, +r.nbSubsys);
    EXPECT_EQ(4, +r.msgLen);
    EXPECT_EQ(54, +r.totalLen);
    EXPECT_EQ(42, +r.cycle);
    EXPECT_EQ(1, s[TAVO_SYS_SLOT_READY_OFFSET]);
    EXPECT_EQ(0, memcmp(s + 50, "abc\0", 4));
    EXPECT_EQ(0, s[54]);
}

TEST_F(SysReplyTest, LongTextIsCutInsideItsSlot)
{
    std::string big(900, 'x');
    EXPECT_EQ(0, print(big.c_str()));
    EXPECT_EQ(TAVO_SYS_SLOT_TEXT_MAX, +header(0).msgLen);
    EXPECT_EQ(0, slot(0)[TAVO_SYS_SLOT_SIZE - 1]);
    EXPECT_EQ(0, slot(1)[0]) << "the next slot is untouched";
}

// The file and folder notices carry a name the host acts on: one that does not fit the slot is not
// sent cut (it would name another file), and one that just fits is sent whole.
TEST_F(SysReplyTest, FileAndFolderNoticesAreNeverCut)
{
    struct Case {
        const char* what;
        int (*send)(char*);
    } cases[] = {
        {"file opened", [](char* n) { return TavoSendFileName(n, 'b', 0); }},
        {"file closed", TavoSendClosedFileName},
        {"model folder", TavoSendPathNotification},
    };
    TavoSysReply_EnablePrints(0);  // the refusal's own error line would take a slot
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m->pDataClient = 0;
        std::string name = "/" + std::string(TAVO_SYS_SLOT_TEXT_MAX - 1, 'p');
        EXPECT_EQ(-1, c.send(&name[0]));
        EXPECT_EQ(0, m->pDataClient) << "a cut name was posted";
        name.pop_back();
        EXPECT_EQ(0, c.send(&name[0]));
        ASSERT_EQ(1, m->pDataClient);
        EXPECT_EQ(name, std::string(slot(0) + TAVO_SYS_SLOT_TEXT_OFFSET));
    }
    TavoSysReply_EnablePrints(1);
}

TEST_F(SysReplyTest, AnnouncedThroughTheCounterUntilReady)
{
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, feedback16());
    EXPECT_EQ(3u, m->nbRequest.postCount);
    EXPECT_EQ(0u, m->reqLists[TR_PRIORITY_HIGH].reqAvail.postCount);
    m->bReady = 1;
    EXPECT_EQ(0, feedback16());
    EXPECT_EQ(3u, m->nbRequest.postCount);
    EXPECT_EQ(1u, m->reqLists[TR_PRIORITY_HIGH].reqAvail.postCount);
    EXPECT_EQ(0, m->reqLists[TR_PRIORITY_HIGH].req[0].clientId);
    EXPECT_EQ(0, m->reqLists[TR_PRIORITY_HIGH].req[0].frameId);
}

TEST_F(SysReplyTest, FeedbackIsSentOncePerCommand)
{
    gLastSysCmd.cmdCode = SYS_PAUSE;
    gLastSysCmd.status = 0;
    gLastSysCmd.nbSubsys = 2;
    gSysFeedbackSent = 0;
    EXPECT_EQ(0, TavoSystemCtrl_Feedback(nullptr));
    EXPECT_EQ(0, TavoSystemCtrl_Feedback(nullptr));
    EXPECT_EQ(1u, m->nbRequest.postCount);
    EXPECT_EQ(SYS_PAUSE, +header(0).cmdCode);
    EXPECT_EQ(0, +header(0).cmdInst);
    EXPECT_EQ(2, +header(0).nbSubsys);
}

TEST_F(SysReplyTest, HostModelState)
{
    struct {
        int exec;
        unsigned short host;
    } cases[] = {{1, 7}, {3, 8}, {4, 8}, {0, 3}, {2, 3}, {5, 3}};
    for (auto c : cases) {
        TavoExecState = c.exec;
        EXPECT_EQ(c.host, GetHostModelState()) << c.exec;
    }
    TavoExecState = 0;
}

TEST_F(SysReplyTest, PrintsArePostedAsSystemPrints)
{
    // Every print is one line (the log file stores the texts as they come): one line end, whatever
    // the caller wrote.
    TavoPrint("hello %d\n", 5);
    TavoPrintDebug(TAVO_TRACE_WARNING, "", "careful");
    TavoPrint("two ends\n\n");
    ASSERT_EQ(3u, m->nbRequest.postCount);
    EXPECT_EQ(SYS_PRINT, +header(0).cmdCode);
    EXPECT_EQ(-1, +header(0).cmdInst);
    EXPECT_STREQ("hello 5\n", slot(0) + TAVO_SYS_SLOT_TEXT_OFFSET);
    EXPECT_STREQ("WARNING: careful\n", slot(1) + TAVO_SYS_SLOT_TEXT_OFFSET);
    EXPECT_STREQ("two ends\n", slot(2) + TAVO_SYS_SLOT_TEXT_OFFSET);
    // Never while interrupts are masked.
    TavoIntDisabled = 1;
    TavoPrintDebug(TAVO_TRACE_ERROR, "", "masked");
    TavoIntDisabled = 0;
    EXPECT_EQ(3u, m->nbRequest.postCount);
}

// Posts from several threads at once: every slot complete, every announcement present, nothing
// lost or mixed.
TEST_F(SysReplyTest, ConcurrentPostsDoNotInterleave)
{
    m->bReady = 1;
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                char text[64];
                snprintf(text, sizeof text, "thread %d message %d", t, i);
                print(text);
            }
        });
    for (auto& th : threads) th.join();
    const int total = kThreads * kEach;
    CS_Request* high = &m->reqLists[TR_PRIORITY_HIGH];
    EXPECT_EQ(static_cast<uint32_t>(total), high->reqAvail.postCount);
    EXPECT_EQ(total, high->iServer);
    std::set<std::string> seen;
    for (int k = 0; k < total; ++k) {
        CS_REPLY r = header(k);
        ASSERT_EQ(1, slot(k)[TAVO_SYS_SLOT_READY_OFFSET]) << k;
        std::string text(slot(k) + TAVO_SYS_SLOT_TEXT_OFFSET);
        EXPECT_EQ(static_cast<int>(text.size()) + 1, +r.msgLen) << text;
        seen.insert(text);
    }
    EXPECT_EQ(static_cast<size_t>(total), seen.size());
}

TEST_F(SysReplyTest, AnotherProcessAttachesAndPosts)
{
    pid_t pid = fork();
    if (pid == 0) {
        // The child sees its own copy of the mapping; it detaches and attaches by name.
        sysMem = nullptr;
        int rc = TavoSystemCtrl_Register(const_cast<char*>(gName.c_str()));
        if (rc == 0) rc = print("from the child");
        TavoSystemCtrl_UnRegister(const_cast<char*>(gName.c_str()));
        _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_STREQ("from the child", slot(0) + TAVO_SYS_SLOT_TEXT_OFFSET);
    EXPECT_EQ(-1, TavoSystemCtrl_Register(const_cast<char*>("TV_TR_SYS_no_such_memory")));
}

class ClientReplyTest : public SysReplyTest {};

TEST_F(ClientReplyTest, RepliesFillTheClientsFrameAndAnnounceIt)
{
    // A stand-in main memory with the signal client (id 4, queue of 5).
    static Main_Memory mm;
    memset(&mm, 0, sizeof mm);
    mm.pReqLists = m->reqLists;
    CS_Connection conn{};
    conn.id = CS_CLIENT_SIGNALS;
    conn.nb_frames = 1;
    conn.buffer_size = 5 * 200;
    ASSERT_EQ(0, CS_SetMainMemory(0, 0, &mm));
    ASSERT_EQ(0, CS_Register(0, 0, &conn, 1));

    std::vector<char> buf(300, 0);
    CS_REPLY* r = reinterpret_cast<CS_REPLY*>(buf.data());
    r->clientId = CS_CLIENT_SIGNALS;
    r->totalLen = 120;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0, CS_RequestSendData(r, &conn)) << i;
    EXPECT_EQ(39, +r->version);
    EXPECT_EQ(5, mm.cs_memory[4].nbFrameToWrite);
    EXPECT_EQ(5u, m->reqLists[TR_PRIORITY_HIGH].reqAvail.postCount);
    EXPECT_EQ(4, m->reqLists[TR_PRIORITY_HIGH].req[0].clientId);
    // The queue of 5 holds 5 unsent replies: the sixth is refused and copies nothing.
    char* sixth = conn.dnd_data[0]->pData + 0; // slot 0 is next (the index wrapped)
    sixth[0] = 0x55;
    EXPECT_EQ(-7, CS_RequestSendData(r, &conn));
    EXPECT_EQ(0x55, sixth[0]);
    // A reply longer than its slot is refused; an unattached connection too.
    mm.cs_memory[4].nbFrameToWrite = 0;
    r->totalLen = 201;
    EXPECT_EQ(-9, CS_RequestSendData(r, &conn));
    CS_Connection none{};
    EXPECT_EQ(-8, CS_RequestSendData(r, &none));
    // A full request list: the reply is reported as not queued and its slot stays free, so
    // nothing waits for a reply that was never announced.
    r->totalLen = 120;
    CS_Request& list = m->reqLists[TR_PRIORITY_HIGH];
    list.reqAvail.waitCount = list.reqAvail.postCount - CS_REQUEST_ENTRIES;
    int slotBefore = mm.cs_memory[4].pDataClient;
    EXPECT_EQ(-7, CS_RequestSendData(r, &conn));
    EXPECT_EQ(0, mm.cs_memory[4].nbFrameToWrite);
    EXPECT_EQ(slotBefore, mm.cs_memory[4].pDataClient);
    list.reqAvail.waitCount = list.reqAvail.postCount;
    EXPECT_EQ(0, CS_RequestSendData(r, &conn));
    EXPECT_EQ(1, mm.cs_memory[4].nbFrameToWrite);
    CS_FreeClient(&mm, CS_CLIENT_SIGNALS);
    CS_ClearMainMemory(0, 0);
}

} // namespace

// The last notification text: kept whole up to 511 bytes, cut beyond, and left as it was by NULL.
TEST(SysNotificationMessage, KeptCutAndLeftByNull)
{
    TavoSetSysNotifcationMsg("snapshot taken");
    EXPECT_STREQ(TavoGetSysNotifcationMsg(), "snapshot taken");
    TavoSetSysNotifcationMsg(nullptr);
    EXPECT_STREQ(TavoGetSysNotifcationMsg(), "snapshot taken");
    const std::string longText(700, 'x');
    TavoSetSysNotifcationMsg(longText.c_str());
    EXPECT_EQ(std::string(TavoGetSysNotifcationMsg()), longText.substr(0, 511));
    TavoSetSysNotifcationMsg("");
    EXPECT_STREQ(TavoGetSysNotifcationMsg(), "");
}
