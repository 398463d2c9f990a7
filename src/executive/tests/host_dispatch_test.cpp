// Host request dispatch and the system commands: every request is consumed (bad client ids and
// clients without handler included), and each command changes the loop state and sends (or
// leaves pending) the feedback the host expects. The replies are read back from the system
// memory's reply slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "executive/TavoHostChannel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoSysReply.h"

namespace {

// Feeds requests to the dispatcher by linking byte buffers into the receive ring by hand, then
// calling TavoHostRequest_Handle on the test's own thread. The checks compare its return code, the
// global loop variables such as ButtonCommand, calcStep and modelStopTime, and the replies copied
// out of the system memory's slots into this struct. System memory and the request layer are
// opened once for the suite and shared, so SetUp puts globals, ring and reply counters back before
// each test. Table tests that need a fresh state per row call SetUp again themselves.
struct Reply {
    int cmdCode;
    int cmdInst;
    int status;
    int nbSubsys;
    std::string text;
};

std::string gMemName;

class HostDispatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static because MODEL_NAME keeps pointing at this buffer after the function returns. The
        // process id in the name keeps test processes running at the same time on different system
        // memory names.
        static char model[64];
        snprintf(model, sizeof model, "dispatchtest%d", static_cast<int>(getpid()));
        MODEL_NAME = model;
        gMemName = std::string("TV_TR_SYS_") + model;
        ASSERT_EQ(0, TavoSystemCtrl_Init(gMemName.c_str(), &sysMem, &sysMem_hd, 1000));
        TavoHostPeer_SetController(nullptr);
        // Its address goes into the init structure, so it must outlive this function; a plain
        // local would leave a dangling pointer.
        static char initDone = 0;
        HR_Init_Struct init{};
        init.recvProtocol = HOST_COMM_TCP;
        init.threadLocation = 0;
        init.bAutorun = 1;
        init.pbModelInitDone = &initDone;
        ASSERT_EQ(0, TavoHostRequest_Init(&init));
        TavoFromHost_TimeoutReset();
    }
    static void TearDownTestSuite()
    {
        TavoHostRequest_Close();
        TavoSystemCtrl_Stop(&sysMem, &sysMem_hd);
        // The log file name was only reserved; nothing was written to it.
    }

    void SetUp() override
    {
        Sys_Mem* m = TavoSysMem();
        ASSERT_NE(nullptr, m);
        m->pDataClient = 0;
        m->maxCount = 0;
        // As many done posts as slots, and no waits counted, lets replies be posted although no
        // host is reading them. The request count below starts at zero because replies() takes it
        // as the number of slots to read from slot 0.
        m->dnd_data.flagDone.postCount = static_cast<uint32_t>(gSysMemSlots);
        m->dnd_data.flagDone.waitCount = 0;
        m->nbRequest.postCount = 0;
        m->nbRequest.waitCount = 0;
        ButtonCommand = 0;
        calcStep = 0.001;
        speedFactor = 1;
        modelStopTime = modelPauseTime = 0;
        TavoExecState = TAVO_STATE_PAUSE;
        TavoMaster = 1;
        // 1 means no feedback is owed. A command that leaves its feedback to the loop turns this
        // to 0, which the command table checks.
        gSysFeedbackSent = 1;
        TavoSystemCtrl_SetClockQuery(nullptr);
        TavoHostRequest_ResetHandlers();
        TavoHostRequest_SetBuffers();
        // Frees the bytes of earlier requests, so nothing pushed before a SetUp call may be
        // handled after it.
        requests.clear();
    }

    // Queues a request as the receive machine would (the test owns the bytes).
    void push(int32_t client, const void* data, int32_t len)
    {
        // A negative length gets a buffer holding the header alone, while the header still carries
        // the length as given.
        std::vector<char> buf(sizeof(HostRequestHeader) + static_cast<size_t>(len > 0 ? len : 0));
        HostRequestHeader h{client, len};
        memcpy(buf.data(), &h, sizeof h);
        if (len > 0) memcpy(buf.data() + sizeof h, data, static_cast<size_t>(len));
        // The ring stores a raw pointer into this buffer. Moving the vector keeps its heap block,
        // so the pointer stays good even when the outer vector grows.
        requests.push_back(std::move(buf));
        HostReqIf* r = &TvHostReqIf;
        // A slot still holding a pointer means a request nobody consumed. The assertion leaves
        // push before the slot is overwritten, and so also detects a full ring.
        ASSERT_EQ(nullptr, *r->ppServer);
        *r->ppServer = requests.back().data();
        // Steps to the next slot and wraps at the end: with four elements, the slot after index 3
        // is index 0.
        r->ppServer = r->ppServer + 1 >= r->buf + r->maxElems ? r->buf : r->ppServer + 1;
    }

    // The whole command is built first and `len` then decides how many of its bytes are queued,
    // which is how the short-request test cuts fields off. `len` must not exceed the size of
    // SYSTEM_COMMAND, nor `argsLen` that of its argument union.
    void pushSystem(uint8_t code, const void* args = nullptr, size_t argsLen = 0, int32_t len = sizeof(SYSTEM_COMMAND))
    {
        SYSTEM_COMMAND cmd;
        memset(&cmd, 0, sizeof cmd);
        cmd.h.commandCode = code;
        // A recognisable value that the command table expects to find again in the reply.
        cmd.h.nbSubsys = 3;
        if (args) memcpy(&cmd.u, args, argsLen);
        push(TAVO_HOST_CLIENT_SYSTEM, &cmd, len);
    }

    // Every posted reply other than the system prints, in order.
    static std::vector<Reply> replies(bool printsToo = false)
    {
        Sys_Mem* m = TavoSysMem();
        std::vector<Reply> out;
        const char* data = m->dnd_data.pData;
        // Slot k is read at k times the slot size without wrapping, so the result holds only while
        // no more replies than there are slots were posted since SetUp.
        for (uint32_t k = 0; k < m->nbRequest.postCount; ++k) {
            const char* s = data + k * TAVO_SYS_SLOT_SIZE;
            CS_REPLY r;
            // Copied out instead of cast, so the slot's alignment does not matter.
            memcpy(&r, s, sizeof r);
            if (r.cmdCode == SYS_PRINT && !printsToo) continue;
            // msgLen counts the terminating zero: 6 gives a text of five characters, and 0 gives
            // an empty one.
            out.push_back(Reply{r.cmdCode, r.cmdInst, r.status, r.nbSubsys,
                                std::string(s + TAVO_SYS_SLOT_TEXT_OFFSET, r.msgLen > 0 ? r.msgLen - 1 : 0)});
        }
        return out;
    }

    // Searches all prints since the last SetUp, so a match may come from an earlier request of the
    // same test.
    static bool printed(const std::string& part)
    {
        for (const Reply& r : replies(true))
            if (r.cmdCode == SYS_PRINT && r.text.find(part) != std::string::npos) return true;
        return false;
    }

    std::vector<std::vector<char>> requests;
};

TEST_F(HostDispatchTest, EmptyRingReturns11AndChangesNothing)
{
    // 11 is the answer for an empty ring; later tests use it to show that nothing was left behind.
    EXPECT_EQ(11, TavoHostRequest_Handle(0, nullptr));
    EXPECT_TRUE(replies().empty());
}

// A bad request must never stay in the ring: the one behind it is handled on the next call.
TEST_F(HostDispatchTest, BadRequestsAreConsumedAndRefused)
{
    int calls = 0;
    int32_t seenLen = -1;
    // The handler must be a plain function pointer, so the lambda can capture nothing and reaches
    // the counters through the context pointer.
    struct Ctx {
        int* calls;
        int32_t* len;
    } ctx{&calls, &seenLen};
    TavoHostHandlerFn handler = [](void* data, void*, int32_t len) -> int {
        auto* c = static_cast<Ctx*>(data);
        ++*c->calls;
        *c->len = len;
        return 1; // a failure is reported but the request is consumed as usual
    };
    ASSERT_EQ(0, TavoHostRequest_RegisterHandler(TAVO_HOST_CLIENT_BLOBS, handler, &ctx));
    // Ids 0 and 6 are refused at registration with 22. Ids 1 and 4 in the table below are valid
    // but have no handler, which gives 4 instead.
    EXPECT_EQ(22, TavoHostRequest_RegisterHandler(0, handler, &ctx));
    EXPECT_EQ(22, TavoHostRequest_RegisterHandler(6, handler, &ctx));

    const char data[5] = {1, 2, 3, 4, 5};
    struct Case {
        int32_t client;
        int expected;
        const char* message;
    } cases[] = {
        {6, 22, "handleReq: received invalid client id 6."},
        {-1, 22, "handleReq: received invalid client id -1."},
        {1, 4, "handleReq: client 1 handler not initialized. Please report error."},
        {4, 4, "handleReq: client 4 handler not initialized. Please report error."},
        {5, 0, nullptr},
    };
    // All rows are queued before the first is handled. A refused request that stayed in the ring
    // would be met again and give the next row the wrong code.
    for (const Case& c : cases) push(c.client, data, sizeof data);
    for (const Case& c : cases) {
        // The row for client 5 expects 0 although its handler returns 1: the handler's result is
        // not passed on to the caller.
        EXPECT_EQ(c.expected, TavoHostRequest_Handle(0, nullptr)) << "client " << c.client;
        if (c.message) {
            EXPECT_TRUE(printed(c.message)) << c.message;
        }
    }
    EXPECT_EQ(1, calls);
    // The length handed to the handler is that of the data alone, without the request header.
    EXPECT_EQ(5, seenLen);
    EXPECT_EQ(0, TavoHostRequest_IsPending());
    EXPECT_EQ(11, TavoHostRequest_Handle(0, nullptr));
}

// One row per command: the state it meets, what it leaves in the loop variables, and whether its
// feedback went out at once (with which status) or stays pending for the loop.
TEST_F(HostDispatchTest, SystemCommandsTable)
{
    struct Case {
        const char* name;
        uint8_t code;
        int execState;
        int master;
        int expectButton;
        // True when the reply must be posted during handling, false when gSysFeedbackSent must
        // drop to 0 until TavoSystemCtrl_Feedback is called. A warning can go with either, as the
        // time vector row shows.
        bool feedbackNow;
        const char* warning;
    } cases[] = {
        {"pause while running", SYS_PAUSE, TAVO_STATE_RUN, 1, TAVO_BUTTON_PAUSE, false, nullptr},
        {"pause while paused", SYS_PAUSE, TAVO_STATE_PAUSE, 1, 0, true, "PAUSE command ignored. Model is already paused."},
        {"execute while paused", SYS_EXECUTE, TAVO_STATE_PAUSE, 1, TAVO_BUTTON_EXECUTE, false, nullptr},
        {"execute on a slave", SYS_EXECUTE, TAVO_STATE_PAUSE, 0, 0, false, nullptr},
        {"execute while running", SYS_EXECUTE, TAVO_STATE_RUN, 1, 0, true, "CONTINUE command ignored. Model is not paused."},
        {"single step while paused", SYS_SINGLE_STEP, TAVO_STATE_PAUSE, 1, TAVO_BUTTON_SINGLE_STEP, false, nullptr},
        {"single step while running", SYS_SINGLE_STEP, TAVO_STATE_RUN, 1, 0, true,
         "SINGLE_STEP command ignored. Model is not paused."},
        {"trim", SYS_TRIM, TAVO_STATE_PAUSE, 1, 0, true, "TRIM command ignored. Model has not been loaded for KALDO."},
        {"time vector", SYS_SET_TIME_VECTOR, TAVO_STATE_PAUSE, 1, 0, false,
         "SET_TIME_VECTOR command ignored. Model has not been loaded for KALDO."},
        {"reset while running", SYS_RESET, TAVO_STATE_RUN, 1, TAVO_BUTTON_RESET, false, nullptr},
        {"feedback request", SYS_FEEDBACK_REQUEST, TAVO_STATE_RUN, 1, 0, true, nullptr},
        {"unknown command", 99, TAVO_STATE_RUN, 1, 0, true, "Invalid system control command received: 99"},
    };
    for (const Case& c : cases) {
        SetUp();
        TavoExecState = c.execState;
        TavoMaster = c.master;
        // The same argument bytes go with every command, including those that take none.
        START_PARAMS p{0.0f, 12.5, 3.0};
        pushSystem(c.code, &p, sizeof p);
        EXPECT_EQ(0, TavoHostRequest_Handle(0, nullptr)) << c.name;
        // On a slave, execute leaves the button alone yet still owes its feedback, unlike an
        // ignored command on the master, which is answered at once.
        EXPECT_EQ(c.expectButton, ButtonCommand) << c.name;
        std::vector<Reply> r = replies();
        if (c.feedbackNow) {
            ASSERT_EQ(1u, r.size()) << c.name;
            EXPECT_EQ(c.code, r[0].cmdCode) << c.name;
            EXPECT_EQ(0, r[0].cmdInst) << c.name;
            EXPECT_EQ(0, r[0].status) << c.name;
            EXPECT_EQ(3, r[0].nbSubsys) << c.name;
        } else {
            EXPECT_TRUE(r.empty()) << c.name;
            EXPECT_EQ(0, gSysFeedbackSent) << c.name << ": feedback owed";
            // The unary plus passes a promoted copy, so gtest binds no reference to the field
            // itself.
            EXPECT_EQ(c.code, +gLastSysCmd.cmdCode) << c.name;
            // The loop sends it once it has acted, and only once.
            EXPECT_EQ(0, TavoSystemCtrl_Feedback(nullptr));
            EXPECT_EQ(0, TavoSystemCtrl_Feedback(nullptr));
            EXPECT_EQ(1u, replies().size()) << c.name;
        }
        if (c.warning) {
            EXPECT_TRUE(printed(c.warning)) << c.name;
        }
    }
}

TEST_F(HostDispatchTest, ExecuteSetsPositiveTimesOnly)
{
    // The second field is the stop time and the third the pause time. 20.0 is taken, while -1.0
    // leaves the pause time at the 0 set by SetUp.
    START_PARAMS p{0.0f, 20.0, -1.0};
    pushSystem(SYS_EXECUTE, &p, sizeof p);
    TavoHostRequest_Handle(0, nullptr);
    EXPECT_EQ(20.0, modelStopTime);
    EXPECT_EQ(0.0, modelPauseTime);
    START_PARAMS negative{0.0f, -3.0, 0.0};
    pushSystem(SYS_EXECUTE, &negative, sizeof negative);
    TavoHostRequest_Handle(0, nullptr);
    EXPECT_EQ(20.0, modelStopTime) << "a negative stop time is no stop time";

    // A stop time of 0 counts as not given, so the earlier 20.0 must survive while the pause time
    // becomes 5.0.
    TIME_INFO t{0.0, 5.0};
    pushSystem(SYS_TIME_INFO, &t, sizeof t);
    TavoHostRequest_Handle(0, nullptr);
    EXPECT_EQ(20.0, modelStopTime);
    EXPECT_EQ(5.0, modelPauseTime);
    std::vector<Reply> r = replies();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(SYS_TIME_INFO, r.back().cmdCode);
    EXPECT_EQ(0, r.back().status);
}

TEST_F(HostDispatchTest, DisconnectRecordsNothingAndModelInfosReportsState)
{
    pushSystem(SYS_DISCONNECT);
    TavoHostRequest_Handle(0, nullptr);
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(1, gSysFeedbackSent);

    TavoExecState = TAVO_STATE_RUN;
    pushSystem(SYS_INFOS);
    TavoHostRequest_Handle(0, nullptr);
    Sys_Mem* m = TavoSysMem();
    // Read straight from slot 0, since the disconnect posted nothing before it and Reply does not
    // carry the state fields.
    const char* s = m->dnd_data.pData;
    CS_REPLY r;
    memcpy(&r, s, sizeof r);
    EXPECT_EQ(SYS_INFOS, +r.cmdCode);
    EXPECT_EQ(8, +r.u.systemReply.state);
    EXPECT_EQ(65535, +r.u.systemReply.realTimeMode);
}

// Requests whose data ends before the fields their command reads are refused with 22.
TEST_F(HostDispatchTest, ShortSystemRequestsAreRefused)
{
    struct Case {
        uint8_t code;
        int32_t len;
    } cases[] = {{SYS_PAUSE, 6}, {SYS_CALC_STEP, 10}, {SYS_EXECUTE, 26}, {SYS_TIME_INFO, 22}, {SYS_RESET, 5}};
    for (const Case& c : cases) {
        SetUp();
        TavoExecState = TAVO_STATE_PAUSE;
        // Usable values on purpose: had a cut request been applied, calcStep would become 0.5 or
        // the stop time 7.0.
        START_PARAMS p{0.5f, 7.0, 7.0};
        pushSystem(c.code, &p, sizeof p, c.len);
        TavoHostRequest_Handle(0, nullptr);
        std::vector<Reply> r = replies();
        ASSERT_EQ(1u, r.size()) << int(c.code);
        EXPECT_EQ(c.code, r[0].cmdCode);
        EXPECT_EQ(22, r[0].status);
        EXPECT_EQ(0, ButtonCommand);
        EXPECT_EQ(0.001, calcStep);
        EXPECT_EQ(0.0, modelStopTime);
    }
}

// The clock query takes no context argument, so each table row sets its answer through this
// global.
bool gSoftTimer = false;
int softTimer() { return gSoftTimer ? 1 : 0; }

TEST_F(HostDispatchTest, StepSizeTable)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float requested;
        bool softTimer;
        int factor;
        int status;
        // The step must fit 32 bits in nanoseconds, at most 4,294,967,295. 4.0 s is 4,000,000,000
        // and passes; 5.0 s does not, nor does 3.0 s with factor 2, which makes 6.0 s. A refused
        // row keeps the 0.001 from SetUp.
        double expected; // calcStep afterwards
    } cases[] = {
        {0.0001f, false, 1, 0, 0.0001},   // rounded to microseconds: exactly 0.0001
        {0.00002f, true, 1, 0, 0.00002},  // 20 us with the software timer
        {0.000015f, true, 1, 22, 0.001},  // 15 us refused with the software timer
        {0.000015f, false, 1, 0, 0.000015},
        {0.0005f, false, 2, 0, 0.001},    // multiplied by the speed factor
        {0.25f, false, 0, 0, 0.25},       // a speed factor of 0 reads as 1
        {0.0f, false, 1, 22, 0.001},
        {-0.001f, false, 1, 22, 0.001},
        {std::nanf(""), false, 1, 22, 0.001},
        {inf, false, 1, 22, 0.001},
        {1e30f, false, 1, 22, 0.001},
        {5.0f, false, 1, 22, 0.001},       // beyond the 32-bit nanosecond step
        {3.0f, false, 2, 22, 0.001},       // too large once multiplied
        {0.0000001f, false, 1, 22, 0.001}, // rounds to 0
        {4.0f, false, 1, 0, 4.0},
    };
    TavoSystemCtrl_SetClockQuery(softTimer);
    for (const Case& c : cases) {
        SetUp();
        // Has to follow SetUp, which removes the clock query.
        TavoSystemCtrl_SetClockQuery(softTimer);
        gSoftTimer = c.softTimer;
        speedFactor = c.factor;
        START_PARAMS p{c.requested, 0, 0};
        pushSystem(SYS_CALC_STEP, &p, sizeof p);
        TavoHostRequest_Handle(0, nullptr);
        std::vector<Reply> r = replies();
        ASSERT_EQ(1u, r.size()) << c.requested;
        EXPECT_EQ(SYS_CALC_STEP, r[0].cmdCode);
        EXPECT_EQ(c.status, r[0].status) << c.requested;
        // The tolerance is a few units in the last place of a double. The float 0.0001f merely
        // widened to double would fail, so this also checks the rounding to microseconds.
        EXPECT_DOUBLE_EQ(c.expected, calcStep) << c.requested;
    }
    TavoSystemCtrl_SetClockQuery(nullptr);
}

} // namespace

namespace {
int gCounted = 0;
int countRequest(void*, void*, int32_t)
{
    ++gCounted;
    return 0;
}
} // namespace

// Every handled request frees its slot: the ring goes round more than twice and never fills.
TEST_F(HostDispatchTest, HandledRequestsFreeTheirSlots)
{
    ASSERT_EQ(0, TavoHostRequest_RegisterHandler(3, countRequest, nullptr));
    gCounted = 0;
    // Two full rounds and three more: a ring of 8 elements would take 19 requests, so each slot is
    // reused at least once.
    const uint32_t rounds = 2 * TvHostReqIf.maxElems + 3;
    const char byte = 1;
    for (uint32_t i = 0; i < rounds; ++i) {
        push(3, &byte, 1);
        ASSERT_EQ(0, TavoHostRequest_Handle(0, nullptr)) << "request " << i;
        // The request has been handled by now, so its bytes can go; the ring slot must already be
        // empty when push comes round to it.
        requests.clear();
    }
    EXPECT_EQ(static_cast<int>(rounds), gCounted);
}
