// Per-step acquisition: decimation and frames for the host, trigger kinds at the frame start,
// pre-trigger samples, requests a full list refuses (never counted as sent), file packets with
// their offset table and the writer falling behind (the samples it costs counted and said).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "executive/TavoExecLoop.h"
#include "executive/TavoHostChannel.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "executive/acquisition/TavoAcqTrigger.h"
#include "executive/acquisition/TavoAcquisition.h"
#include "executive/acquisition/TavoProbeCtrl.h"
#include "executive/TavoExternal.h"
#include "executive/TavoModelLink.h"

namespace {

struct Model {
    double t = 0;
} gModel;

}  // namespace

extern "C" double Tavo_rtmGetT(void*) { return gModel.t; }
extern "C" double Tavo_rtsiGetFixedStepSize(void*) { return 0.001; }
// The object side's capture, as its count of steps it could not take.
extern "C" uint64_t acquisitionLostSteps(void* service) { return service ? *static_cast<uint64_t*>(service) : 0; }

namespace {

struct Steps : ::testing::Test {
    Main_Memory* mm = nullptr;
    CS_Request* lists = nullptr;
    double sig[2] = {0, 0};
    double level = 0;
    double* sigPtr = &sig[0];
    double* levelPtr = &level;
    double trigOut = 0;
    long k = 0;

    void SetUp() override
    {
        unsetenv("MaxDynamicSignals");
        nbSubSys = 1;
        TavoMaster = 1;
        FWrate = 1;
        memset(&StatusLocal, 0, sizeof StatusLocal);
        memset(&StatusRequest, 0, sizeof StatusRequest);
        memset(&StatusAcqSync, 0, sizeof StatusAcqSync);
        mm = static_cast<Main_Memory*>(calloc(1, sizeof(Main_Memory)));
        lists = static_cast<CS_Request*>(calloc(2, sizeof(CS_Request)));
        mm->pReqLists = lists;
        ASSERT_EQ(CS_SetMainMemory(0, 0, mm), 0);
        ASSERT_EQ(TavoAcq_Init(nullptr), 0);
        gModel.t = 0;
        k = 0;
    }
    void TearDown() override
    {
        TavoAcq_CloseAll();
        for (int g = 0; g < TAVO_ACQ_GROUPS; ++g) CS_FreeClient(mm, g + CS_CLIENT_FIRST_GROUP);
        CS_ClearMainMemory(0, 0);
        free(mm);
        free(lists);
        unsetenv("AcquisitionMemory");
    }
    // A host group 0 of two signals (k, 2k) with memory for `samples`, and a block trigger.
    void hostGroup(int samples, int kind, double lvl)
    {
        const double* s[] = {&sig[0], &sig[1]};
        ASSERT_EQ(TavoAcq_Register(s, 2, 0), 0);
        level = lvl;
        ASSERT_EQ(TavoAcq_TriggerRegister(&sigPtr, &levelPtr, &trigOut, 0, kind, 0), 0);
        std::string env = "0," + std::to_string(samples);
        setenv("AcquisitionMemory", env.c_str(), 1);
        ASSERT_EQ(TavoAcq_MemInit(nullptr), 0);
        LD.param[0].samples = LD.param[0].samples_in_packet = samples;  // the host's commands 35 and 36
        ASSERT_EQ(update_param(0), 0);
    }
    void step(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            sig[0] = static_cast<double>(k);
            sig[1] = 2.0 * k;
            gModel.t = 0.001 * k;
            TavoAcq_Data(&gModel, 1);
            ++k;
        }
    }
    // File group 26 of the one signal `a`, `samples` a packet and room for `packets`, its file
    // open as the open's completion leaves it: the group's file state, or NULL.
    int32_t* fileGroup(const double* a, const char* name, int samples, int packets, int decimation = 1)
    {
        const double* s[] = {a};
        int32_t* state = TavoAcq_WriteFileRegister(1, s, 0.001, "", name, "v", 25, decimation, samples,
                                                   packets * 8 * 2 * samples + 26, 0);
        if (state == nullptr) return nullptr;
        AcqControl& C = LD.control[25];
        C.fileState = TAVO_FILE_OPEN;
        if (update_param(25) != 0) return nullptr;
        C.state = TAVO_ACQ_READY;
        return state;
    }
    uint32_t posted() { return TvFlagPending(&lists[TR_PRIORITY_NORMAL].reqAvail); }
    // The unit's prints from now on into `out` (TavoSetPrintSink(nullptr, nullptr) ends it).
    static void printsInto(std::string& out)
    {
        TavoSetPrintSink([](void* to, const char*, const char* text, int n) { static_cast<std::string*>(to)->append(text, n); },
                         &out);
    }
    // The frame's samples, oldest first, as the target request layer reads them.
    std::vector<double> frameSamples(int g)
    {
        const AcqControl& C = LD.control[g];
        const Frame& f = C.conn.mem->frame[C.frame];
        const char* base = C.conn.dnd_data[C.frame]->pData + TAVO_ACQ_HEADER_SIZE + TAVO_ACQ_HEADER_FIXED + 8 * C.nbIds;
        long cap = static_cast<long>(C.samples) * C.valuesPerSample;
        std::vector<double> out;
        for (long i = 0; i < C.ringCount; ++i) {
            double v;
            memcpy(&v, base + 8 * ((f.data_start / 8 + i) % cap), 8);
            out.push_back(v);
        }
        return out;
    }
    // When group 0 posted a frame since `seen`: its first signal's samples and its first sample's
    // time stamp appended, as the host receives them; true then.
    bool takeNewFrame(uint32_t& seen, std::vector<double>& samples, std::vector<double>& firsts)
    {
        if (posted() <= seen) return false;
        seen = posted();
        const AcqControl& C = LD.control[0];
        std::vector<double> f = frameSamples(0);
        for (size_t v = 0; v < f.size(); v += 2) samples.push_back(f[v]);
        double ts;
        memcpy(&ts, C.conn.dnd_data[C.frame]->pData + TAVO_ACQ_HEADER_SIZE + 10, 8);
        firsts.push_back(ts);
        return true;
    }
};

TEST_F(Steps, DecimatedFrameIsSentWhenTheHostIsReady)
{
    ASSERT_NO_FATAL_FAILURE(hostGroup(5, 4, 3.0));  // level: k >= 3
    LD.param[0].skip = 3;
    LD.param[0].skipChanged = 1;
    LD.param[0].parameterChange = 1;
    TavoAcqSetBits(&StatusLocal, 0, TAVO_ACQ_BIT_HOST_READY);
    step(3);
    EXPECT_EQ(LD.control[0].state, TAVO_ACQ_READY) << "below the trigger level";
    step(1);  // k = 3 fires
    EXPECT_EQ(trigOut, 1.0);
    EXPECT_EQ(LD.control[0].state, TAVO_ACQ_ACQUIRE);
    step(12);  // samples at 3, 6, 9, 12, 15
    ASSERT_EQ(posted(), 1u) << "one packet for the whole frame";
    EXPECT_EQ(LD.control[0].state, TAVO_ACQ_WAIT);
    EXPECT_EQ(TavoAcqBits(&StatusLocal, 0) & TAVO_ACQ_BIT_HOST_READY, 0u) << "each frame takes one ready signal";
    const Frame& f = LD.control[0].conn.mem->frame[LD.control[0].frame];
    EXPECT_EQ(f.actualDataSize, 5 * 8 * 2 + 26);
    std::vector<double> want = {3, 6, 6, 12, 9, 18, 12, 24, 15, 30};
    EXPECT_EQ(frameSamples(0), want);
    const char* h = LD.control[0].conn.dnd_data[LD.control[0].frame]->pData + TAVO_ACQ_HEADER_SIZE;
    int32_t skip;
    uint16_t fix;
    double ts;
    memcpy(&skip, h, 4);
    memcpy(&fix, h + 4, 2);
    memcpy(&ts, h + 10, 8);
    EXPECT_EQ(skip, 3);
    EXPECT_EQ(fix, 2);
    EXPECT_EQ(ts, 3.0) << "the first sample's pass";
}

// A partition whose share of a group fills no frame (never configured by its host, or disabled
// because it got no memory) must not hold the acquiring bit that the other partitions of the
// group wait on before they start a frame.
TEST_F(Steps, SlaveGroupThatFillsNoFrameReleasesTheAcquiringBit)
{
    struct Case {
        const char* name;
        const char* memory;
        bool configured;
    } cases[] = {{"memory, no configuration", "0,100", false}, {"configured without memory", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        nbSubSys = 2;
        TavoMaster = 0;
        ASSERT_EQ(TavoAcq_Init(nullptr), 0);
        const double* s[] = {&sig[0], &sig[1]};
        ASSERT_EQ(TavoAcq_Register(s, 2, 0), 0);
        setenv("AcquisitionMemory", c.memory, 1);
        ASSERT_EQ(TavoAcq_MemInit(nullptr), 0);
        if (c.configured) LD.param[0].parameterChange = 1;
        ASSERT_NE(TavoAcqBits(pStatusAcqSync, 0) & TAVO_ACQ_BIT_ACQUIRING, 0u) << "raised by the registration";
        step(3);
        EXPECT_EQ(LD.control[0].active, c.configured ? 0 : 1);
        EXPECT_EQ(TavoAcqBits(&StatusRequest, 0) & TAVO_ACQ_BIT_ACQUIRING, 0u) << "sent to the master";
    }
    nbSubSys = 1;
    TavoMaster = 1;
}

TEST_F(Steps, TriggerKindsStartTheFrameAtTheirFirstFiring)
{
    struct Case {
        int blockKind;
        std::vector<double> values;
        int firesAt;  // index of the value that starts the frame, -1 none
    } cases[] = {
        {2, {0.4, 0.5, 0.6}, 1},   // rising edge at 0.5
        {2, {0.5, 0.6, 0.7}, -1},  // already above: no edge
        {3, {0.7, 0.6, 0.4}, 2},   // falling edge through 0.5
        {1, {0.7, 0.4, 0.6}, 1},   // either edge
        {5, {0.9, 0.5, 0.2}, 1},   // level: at or below
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(hostGroup(20, c.blockKind, 0.5));
        int started = -1;
        for (size_t i = 0; i < c.values.size(); ++i) {
            sigPtr = &sig[0];
            sig[0] = c.values[i];
            TavoAcq_Data(&gModel, 1);
            if (started < 0 && LD.control[0].state == TAVO_ACQ_ACQUIRE) started = static_cast<int>(i);
        }
        EXPECT_EQ(started, c.firesAt) << "block kind " << c.blockKind;
    }
}

TEST_F(Steps, NegativeOffsetKeepsTheSamplesBeforeTheTrigger)
{
    ASSERT_NO_FATAL_FAILURE(hostGroup(10, 4, 12.0));
    LD.param[0].trig_offset = -4;
    ASSERT_EQ(update_param(0), 0);
    TavoAcqSetBits(&StatusLocal, 0, TAVO_ACQ_BIT_HOST_READY);
    while (posted() == 0 && k < 40) step();
    ASSERT_EQ(posted(), 1u);
    EXPECT_EQ(k, 18) << "sent with the sample at 17";
    std::vector<double> got = frameSamples(0);
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(got[0], 8.0) << "four samples before the trigger at 12";
    EXPECT_EQ(got[18], 17.0);
    double ts;
    memcpy(&ts, LD.control[0].conn.dnd_data[LD.control[0].frame]->pData + TAVO_ACQ_HEADER_SIZE + 10, 8);
    EXPECT_EQ(ts, 8.0) << "the header stamps the frame's first sample, after the ring wrapped";
}

TEST_F(Steps, RequestRefusedByAFullListIsSentLaterNotCounted)
{
    ASSERT_NO_FATAL_FAILURE(hostGroup(4, 4, 0.0));
    TavoAcqSetBits(&StatusLocal, 0, TAVO_ACQ_BIT_HOST_READY);
    lists[TR_PRIORITY_NORMAL].reqAvail.postCount = CS_REQUEST_ENTRIES;  // full
    uint32_t before = TavoAcqRefusedRequests;
    step(6);
    EXPECT_EQ(TavoAcqRefusedRequests, before + 1) << "one request, counted once however many steps it waits";
    EXPECT_EQ(LD.control[0].packetsSent, 0) << "a refused request is not sent";
    EXPECT_EQ(LD.control[0].state, TAVO_ACQ_ACQUIRE) << "the frame stays with the group";
    std::vector<double> frame = frameSamples(0);
    lists[TR_PRIORITY_NORMAL].reqAvail.waitCount = CS_REQUEST_ENTRIES;  // the layer took them all
    step(1);
    EXPECT_EQ(posted(), 1u);
    EXPECT_EQ(LD.control[0].state, TAVO_ACQ_WAIT);
    EXPECT_EQ(frameSamples(0), frame) << "the frame was not overwritten while its request waited";
}

// A frame sent in packets goes on sampling while a packet's request waits for room in the list:
// every step stays in the frame, in order, as its header's time base says.
TEST_F(Steps, FrameGoesOnSamplingWhileAPacketWaitsForTheList)
{
    ASSERT_NO_FATAL_FAILURE(hostGroup(10, 4, 0.0));
    LD.param[0].samples_in_packet = 2;
    ASSERT_EQ(update_param(0), 0);
    TavoAcqSetBits(&StatusLocal, 0, TAVO_ACQ_BIT_HOST_READY);
    step(2);
    ASSERT_EQ(posted(), 1u) << "the first packet";
    TV_FLAG& list = lists[TR_PRIORITY_NORMAL].reqAvail;
    list.postCount = list.waitCount + CS_REQUEST_ENTRIES;  // full
    step(4);
    list.waitCount = list.postCount;  // the layer took them all
    step(4);
    EXPECT_EQ(LD.control[0].state, TAVO_ACQ_WAIT) << "the frame went";
    EXPECT_EQ(LD.control[0].packetsSent, 5);
    std::vector<double> got = frameSamples(0);
    ASSERT_EQ(got.size(), 20u);
    for (int r = 0; r < 10; ++r) EXPECT_EQ(got[2 * r], r) << "row " << r;
}

TEST_F(Steps, FilePacketsCarryTheTimeAndWaitForTheWriter)
{
    double a = 0;
    int32_t* state = fileGroup(&a, "unit.mat", 3, 2);  // three samples a packet, room for two
    ASSERT_NE(state, nullptr);
    AcqControl& C = LD.control[25];
    Frame& f = C.conn.mem->frame[0];
    ASSERT_EQ(f.WtfMaxDataSize, 2 * 48);
    for (int i = 0; i < 9; ++i) {
        a = 100 + i;
        gModel.t = 0.001 * i;
        TavoAcq_Data(&gModel, 1);
    }
    EXPECT_EQ(posted(), 2u) << "two packets, then the writer is behind";
    EXPECT_EQ(*state, TAVO_FILE_BEHIND);
    const char* area = C.conn.dnd_data[0]->pData + TAVO_ACQ_HEADER_SIZE;
    double v[6];
    memcpy(v, area, sizeof v);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], 100.0);
    EXPECT_EQ(v[4], 0.002);
    EXPECT_EQ(v[5], 102.0);
    // The writer confirms both packets: sampling goes on from the next step.
    TvFlagPost(&C.conn.dnd_data[0]->flagDone);
    TvFlagPost(&C.conn.dnd_data[0]->flagDone);
    a = 200;
    TavoAcq_Data(&gModel, 1);
    EXPECT_EQ(*state, TAVO_FILE_OPEN);
    EXPECT_EQ(C.state, TAVO_ACQ_ACQUIRE);
    EXPECT_EQ(C.fileInFlight, 0);
}

TEST_F(Steps, FileClosesOnlyAfterItsPostedPacketsAreWritten)
{
    double a = 0;
    ASSERT_NE(nullptr, fileGroup(&a, "close.mat", 2, 4));
    AcqControl& C = LD.control[25];
    for (int i = 0; i < 4; ++i) TavoAcq_Data(&gModel, 1);
    ASSERT_EQ(posted(), 2u) << "two packets in flight";
    ASSERT_EQ(TavoAcq_WriteFileChangeName(25, nullptr, nullptr), 0);  // the block closes the file
    for (int i = 0; i < 5; ++i) TavoAcq_Data(&gModel, 1);
    EXPECT_EQ(posted(), 2u) << "no close while packets wait to be written";
    EXPECT_EQ(C.conn.mem->frame[0].type, 2) << "the packets' kind is still what the layer reads";
    TvFlagPost(&C.conn.dnd_data[0]->flagDone);
    TvFlagPost(&C.conn.dnd_data[0]->flagDone);
    for (int i = 0; i < 3; ++i) TavoAcq_Data(&gModel, 1);
    EXPECT_EQ(posted(), 3u) << "then the close";
    EXPECT_EQ(C.conn.mem->frame[0].type, 3);
    EXPECT_EQ(C.fileState, TAVO_FILE_CLOSING);
}

// A writer that falls behind leaves no free packet for the samples due meanwhile: they are counted
// on the decimation's grid, which runs on so that the file's later samples stay on it, and said
// with the file's name at the close-down. The packets of 3 samples have room for two.
TEST_F(Steps, FileSamplesLostToAWriterBehindAreCountedAndSaid)
{
    struct Case {
        int decimation;
        int confirmedAt;  // the step after which the writer confirms both packets
        uint64_t lost;
        int resumesAt;  // the step of the third packet's first sample
    } cases[] = {
        {1, 5, 0, 6},    // confirmed as the second packet goes: nothing lost
        {1, 12, 7, 13},  // steps 6 to 12
        {2, 20, 5, 22},  // steps 12, 14, .., 20
        {2, 21, 5, 22},  // step 21 is not due
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "decimation " << c.decimation << ", confirmed at " << c.confirmedAt);
        TearDown();
        SetUp();
        double a = 0;
        ASSERT_NE(nullptr, fileGroup(&a, "behind.mat", 3, 2, c.decimation));
        AcqControl& C = LD.control[25];
        for (int i = 0; posted() < 3 && i < 100; ++i) {
            a = i;
            gModel.t = 0.001 * i;
            TavoAcq_Data(&gModel, 1);
            if (i == c.confirmedAt) {
                TvFlagPost(&C.conn.dnd_data[0]->flagDone);
                TvFlagPost(&C.conn.dnd_data[0]->flagDone);
            }
        }
        ASSERT_EQ(posted(), 3u);
        EXPECT_EQ(C.fileLostSamples, c.lost);
        const char* area = C.conn.dnd_data[0]->pData + TAVO_ACQ_HEADER_SIZE;
        uint32_t start = 0;
        memcpy(&start, area + C.conn.mem->frame[0].WtfMaxDataSize, 4);
        double first[2];
        memcpy(first, area + start, sizeof first);  // the third packet, in the first slot again
        EXPECT_EQ(first[1], c.resumesAt);
        std::string out;
        printsInto(out);
        TavoAcq_FreeGroups();
        TavoSetPrintSink(nullptr, nullptr);
        const std::string said = "group 26: " + std::to_string(c.lost) + " sample(s) lost";
        if (c.lost > 0) {
            EXPECT_NE(out.find(said), std::string::npos) << out;
            EXPECT_NE(out.find("behind.mat"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("lost"), std::string::npos) << out;
        }
    }
}

// A file packet whose request a full list refuses holds the packet area until it goes: the samples
// of the steps it waits are counted as lost too.
TEST_F(Steps, FileSamplesLostToARefusedRequestAreCounted)
{
    double a = 0;
    ASSERT_NE(nullptr, fileGroup(&a, "full.mat", 3, 4));
    AcqControl& C = LD.control[25];
    lists[TR_PRIORITY_NORMAL].reqAvail.postCount = CS_REQUEST_ENTRIES;  // full
    for (int i = 0; i < 8; ++i) {
        a = i;
        TavoAcq_Data(&gModel, 1);
        if (i == 4) lists[TR_PRIORITY_NORMAL].reqAvail.waitCount = CS_REQUEST_ENTRIES;  // the layer took them all
    }
    EXPECT_EQ(C.fileLostSamples, 3u) << "steps 3 to 5: the packet of 0 to 2 waited, then went at step 5";
    double second[2];
    memcpy(second, C.conn.dnd_data[0]->pData + TAVO_ACQ_HEADER_SIZE + 48, sizeof second);
    EXPECT_EQ(second[1], 6.0);
    // Closing the file says its loss, once.
    std::string out;
    printsInto(out);
    ASSERT_EQ(TavoAcq_WriteFileChangeName(25, nullptr, nullptr), 0);
    for (int i = 0; i < 10 && C.fileState != TAVO_FILE_CLOSING; ++i) {
        if (C.fileInFlight > 0) TvFlagPost(&C.conn.dnd_data[0]->flagDone);  // the writer keeps up now
        TavoAcq_Data(&gModel, 1);
    }
    EXPECT_EQ(C.fileState, TAVO_FILE_CLOSING);
    EXPECT_NE(out.find("group 26: 3 sample(s) lost"), std::string::npos) << out;
    EXPECT_NE(out.find("full.mat"), std::string::npos) << out;
    out.clear();
    TavoAcq_FreeGroups();
    TavoSetPrintSink(nullptr, nullptr);
    EXPECT_EQ(out.find("lost"), std::string::npos) << "said once: " << out;
}

// Steps the object side's capture found no free buffer for are said at the close-down, with their
// count; a capture that lost none says nothing.
TEST_F(Steps, StepsTheCaptureLostAreSaidAtTheCloseDown)
{
    for (uint64_t lost : {0, 3}) {
        SCOPED_TRACE(lost);
        acquisitionService = &lost;
        std::string out;
        printsInto(out);
        TavoAcq_FreeGroups();
        TavoSetPrintSink(nullptr, nullptr);
        acquisitionService = nullptr;
        if (lost > 0) EXPECT_NE(out.find("3 step(s) not captured for the acquisition sources"), std::string::npos) << out;
        else EXPECT_EQ(out.find("not captured"), std::string::npos) << out;
    }
}

// A file's close (or open) that finds the request list full is asked again at the next steps, and
// counted once: dropped, a file switch would never open its new file.
TEST_F(Steps, FileRequestRefusedByAFullListIsAskedAgain)
{
    double a = 0;
    ASSERT_NE(nullptr, fileGroup(&a, "switch.mat", 2, 4));
    AcqControl& C = LD.control[25];
    const uint32_t before = TavoAcqRefusedRequests;
    lists[TR_PRIORITY_NORMAL].reqAvail.postCount = CS_REQUEST_ENTRIES;  // full
    ASSERT_EQ(TavoAcq_WriteFileChangeName(25, nullptr, nullptr), 0);
    for (int i = 0; i < 5; ++i) TavoAcq_Data(&gModel, 1);
    EXPECT_EQ(C.fileState, TAVO_FILE_OPEN) << "the close waits for room";
    EXPECT_EQ(TavoAcqRefusedRequests, before + 1);
    lists[TR_PRIORITY_NORMAL].reqAvail.waitCount = CS_REQUEST_ENTRIES;  // the layer took them all
    TavoAcq_Data(&gModel, 1);
    EXPECT_EQ(C.fileState, TAVO_FILE_CLOSING);
    EXPECT_EQ(posted(), 1u);
    EXPECT_EQ(C.conn.mem->frame[0].type, 3) << "a close";
}

// A file that reaches its size limit is closed, the limit said as it was given (an unlimited file
// grows past 2 GiB, so may its limit).
TEST_F(Steps, FileSizeLimitIsSaidWhole)
{
    double a = 0;
    ASSERT_NE(nullptr, fileGroup(&a, "big.mat", 2, 4));
    AcqControl& C = LD.control[25];
    C.maxFileBytes = 3000000000LL;
    C.fileBytes = C.maxFileBytes - 8;  // no room for a packet of two samples
    std::string out;
    printsInto(out);
    for (int i = 0; i < 2; ++i) TavoAcq_Data(&gModel, 1);
    TavoSetPrintSink(nullptr, nullptr);
    EXPECT_EQ(posted(), 0u);
    EXPECT_EQ(LD.param[25].fileRequest, 2) << "closed";
    EXPECT_NE(out.find("specified limit (3000000000 bytes) reached"), std::string::npos) << out;
}

// Packets the writer has not confirmed when the bounded close wait ends are reported with their
// group, count and file, not dropped in silence.
TEST_F(Steps, PacketsStillInFlightAfterTheCloseWaitAreReported)
{
    double a = 0;
    ASSERT_NE(nullptr, fileGroup(&a, "late.mat", 2, 4));
    AcqControl& C = LD.control[25];
    for (int i = 0; i < 4; ++i) TavoAcq_Data(&gModel, 1);
    ASSERT_EQ(C.fileInFlight, 2) << "two packets posted, none written";
    ASSERT_EQ(TavoAcq_WriteFileChangeName(25, nullptr, nullptr), 0);
    for (int i = 0; i < 5; ++i) TavoAcq_Data(&gModel, 1);
    ASSERT_EQ(C.fileInFlight, 2) << "the close waits for them";
    TavoAcq_SetFileWaitLimit(30);  // the close-down's bounded wait; no writer serves the packets
    std::string out;
    printsInto(out);
    TavoAcq_OpenCloseFile(25, 1);
    TavoSetPrintSink(nullptr, nullptr);
    TavoAcq_SetFileWaitLimit(0);
    EXPECT_NE(out.find("group 26: 2 packet(s) of 2 samples not confirmed written to"), std::string::npos) << out;
    EXPECT_NE(out.find("late.mat"), std::string::npos) << out;
}

// The close-down's wait counts the packets the writer confirms: once every one is written it ends
// at once, says nothing of them and goes on to the close.
TEST_F(Steps, CloseWaitEndsOnceItsPacketsAreConfirmedWritten)
{
    for (int confirmed : {2, 1}) {
        SCOPED_TRACE(testing::Message() << confirmed << " of 2 confirmed");
        TearDown();
        SetUp();
        double a = 0;
        ASSERT_NE(nullptr, fileGroup(&a, "written.mat", 2, 4));
        AcqControl& C = LD.control[25];
        for (int i = 0; i < 4; ++i) TavoAcq_Data(&gModel, 1);
        ASSERT_EQ(C.fileInFlight, 2);
        ASSERT_EQ(TavoAcq_WriteFileChangeName(25, nullptr, nullptr), 0);
        for (int i = 0; i < 5; ++i) TavoAcq_Data(&gModel, 1);
        ASSERT_EQ(C.fileInFlight, 2) << "the close waits for them";
        for (int i = 0; i < confirmed; ++i) TvFlagPost(&C.conn.dnd_data[0]->flagDone);  // written meanwhile
        TavoAcq_SetFileWaitLimit(200);
        std::string out;
        printsInto(out);
        TavoAcq_OpenCloseFile(25, 1);
        TavoSetPrintSink(nullptr, nullptr);
        TavoAcq_SetFileWaitLimit(0);
        EXPECT_EQ(posted(), 3u) << "the close went after the packets";
        EXPECT_EQ(C.conn.mem->frame[0].type, 3);
        if (confirmed == 2)
            EXPECT_EQ(out.find("not confirmed written"), std::string::npos) << out;
        else
            EXPECT_NE(out.find("group 26: 1 packet(s) of 2 samples not confirmed written"), std::string::npos) << out;
    }
}

}  // namespace

// The packet a file group is filling is handed to the writer as it grows, for a close that comes
// before it is full: its byte count in the client record (trimmed to the file's size limit, 0 for
// a full packet, which goes out whole) and its oldest sample in the packet's offset entry.
TEST_F(Steps, UnfinishedFilePacketIsHandedToTheWriter)
{
    struct Case {
        int steps;
        int64_t limit;
        int bytes;
    } cases[] = {
        {7, 0, 16},      // two packets of 3 posted, one sample taken into the third
        {8, 0, 32},      // two samples
        {9, 0, 0},       // the third packet is full and posted
        {8, 96 + 16, 16}, // only one of the two samples fits under the size limit
        {2, 0, 32},      // no packet filled yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        TearDown();
        SetUp();
        double a = 0;
        ASSERT_NE(nullptr, fileGroup(&a, "part.mat", 3, 4));
        AcqControl& C = LD.control[25];
        C.maxFileBytes = c.limit;
        for (int i = 0; i < c.steps; ++i) {
            a = 100 + i;
            gModel.t = 0.001 * i;
            TavoAcq_Data(&gModel, 1);
        }
        const Client_Server* R = C.conn.mem;
        EXPECT_EQ(R->partialDataSize, c.bytes);
        if (c.bytes == 0) continue;
        const char* area = C.conn.dnd_data[0]->pData + TAVO_ACQ_HEADER_SIZE;
        uint32_t start = 1;
        memcpy(&start, area + R->frame[0].WtfMaxDataSize + 4 * (R->pDataClient / R->frame[0].actualDataSize), 4);
        EXPECT_EQ(start, 0u);
        double first[2];
        memcpy(first, area + R->pDataClient + start, sizeof first);
        const int k = c.steps / 3 * 3;  // the first step of the unfinished packet
        EXPECT_DOUBLE_EQ(first[0], 0.001 * k);
        EXPECT_EQ(first[1], 100.0 + k);
    }
}

// A group that several partitions share, running free (no trigger, or the host's free-running
// trigger held by every partition), sends frame after frame without losing a step in between:
// each partition ends its frame at the same step, so the next starts at the step after, without
// the exchange's round trip. The exchange is played here with a delay of two steps, the host with
// the frame's flag posted a step after its request and its ready signal a step after that.
TEST_F(Steps, SharedFreeRunningGroupLosesNoStepBetweenFrames)
{
    struct Case {
        const char* what;
        bool hostTrigger;
        bool idleBefore;  // the exchange brings no acquiring bit to the first step (a grid after its pause)
    } cases[] = {{"no trigger", false, false},
                 {"the host's free-running trigger", true, false},
                 {"the host's free-running trigger, no partition acquiring before the run", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        nbSubSys = 2;
        TavoMaster = 0;
        ASSERT_EQ(TavoAcq_Init(nullptr), 0);
        const double* s[] = {&sig[0], &sig[1]};
        ASSERT_EQ(TavoAcq_Register(s, 2, 0), 0);
        setenv("AcquisitionMemory", "0,20", 1);
        ASSERT_EQ(TavoAcq_MemInit(nullptr), 0);
        if (c.hostTrigger) {
            TavoProbeTrigHolder& H = TavoProbeTrigHolders[0];
            H.pDummySignal = &H.dummySignal;
            ASSERT_EQ(TavoAcq_TriggerRegisterDynamic(&H.pDummySignal, &H.pDummySignal, &H.dummyOut, 0, 4, 0), 0);
        } else {
            TavoAcq_TriggerUnregister(0);
            StatusLocal.w[1] &= ~static_cast<uint32_t>(TAVO_ACQ_BIT_TRIGGER);  // none in any partition
        }
        LD.control[0].shared = 1;
        LD.param[0].samples = LD.param[0].samples_in_packet = 20;
        ASSERT_EQ(update_param(0), 0);
        TavoAcqSetBits(&StatusLocal, 0, TAVO_ACQ_BIT_HOST_READY);
        if (c.idleBefore) StatusLocal.w[1] &= ~static_cast<uint32_t>(TAVO_ACQ_BIT_ACQUIRING);
        std::vector<uint32_t> sent;  // this partition's acquiring bit, as the exchange carries it
        std::vector<double> firsts, samples;
        uint32_t seen = 0;
        int postIn = 0, readyIn = 0, postFrame = 0;
        for (int i = 0; i < 200; ++i) {
            step(1);
            AcqControl& C = LD.control[0];
            sent.push_back(TavoAcqBits(pStatusAcqSync, 0) & TAVO_ACQ_BIT_ACQUIRING);
            StatusLocal.w[1] &= ~static_cast<uint32_t>(TAVO_ACQ_BIT_ACQUIRING);
            if (sent.size() > 2) StatusLocal.w[1] |= sent[sent.size() - 3];
            if (readyIn > 0 && --readyIn == 0) TavoAcqSetBits(&StatusLocal, 0, TAVO_ACQ_BIT_HOST_READY);
            if (postIn > 0 && --postIn == 0) {
                TvFlagPost(&C.conn.dnd_data[postFrame]->flagDone);
                readyIn = 1;
            }
            if (takeNewFrame(seen, samples, firsts)) {
                postFrame = C.frame;
                postIn = 1;
            }
        }
        ASSERT_GE(firsts.size(), 8u);
        for (size_t f = 1; f < firsts.size(); ++f) EXPECT_EQ(firsts[f], firsts[f - 1] + 20) << "frame " << f;
        for (size_t v = 1; v < samples.size(); ++v) ASSERT_EQ(samples[v], samples[v - 1] + 1) << "sample " << v;
        EXPECT_EQ(samples[0], firsts[0]) << "the header's pass is the first sample's";
        EXPECT_EQ(firsts[0], 0) << "the steps before the exchanged start are in no frame";
    }
    nbSubSys = 1;
    TavoMaster = 1;
}


// The end-of-run release frees every group's blocks, also those of a file group and of a group
// disabled during the run (no longer active): a run that leaks them leaks them at every start.
TEST_F(Steps, EndOfRunReleaseFreesFileAndDisabledGroups)
{
    struct Case {
        const char* name;
        int group;
        bool file;
    } cases[] = {{"file group", 25, true}, {"group disabled during the run", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        double a = 0;
        if (c.file) {
            ASSERT_NE(nullptr, fileGroup(&a, "end.mat", 3, 4));
        } else {
            nbSubSys = 2;
            TavoMaster = 0;
            const double* s[] = {&sig[0], &sig[1]};
            ASSERT_EQ(TavoAcq_Register(s, 2, 0), 0);
            setenv("AcquisitionMemory", "", 1);
            ASSERT_EQ(TavoAcq_MemInit(nullptr), 0);
            LD.param[0].parameterChange = 1;
            step(3);
            ASSERT_EQ(LD.control[0].active, 0) << "the group without memory is disabled";
        }
        const AcqControl& C = LD.control[c.group];
        ASSERT_NE(C.signals, nullptr);
        ASSERT_NE(C.parkBuffer, nullptr);
        TavoAcq_CloseAll();
        EXPECT_EQ(C.signals, nullptr);
        EXPECT_EQ(C.parkBuffer, nullptr);
        EXPECT_EQ(C.spareBuffer, nullptr);
        nbSubSys = 1;
        TavoMaster = 1;
    }
}

namespace {

// A host slower than the steps: its frames' flags come back `flagLag` service rounds after the
// request, its ready signal `readyLag` rounds after. The loop serves once between two steps; a
// step that holds for the host serves as often as it waits.
struct SlowHost {
    static SlowHost* current;
    AcqControl* C = nullptr;
    int flagLag = 0, readyLag = 0;
    int flagIn = 0, readyIn = 0, frame = 0;
    long heldRounds = 0;
    bool answers = true;
    void serve()
    {
        if (!answers) return;
        if (flagIn > 0 && --flagIn == 0) TvFlagPost(&C->conn.dnd_data[frame]->flagDone);
        if (readyIn > 0 && --readyIn == 0) TavoAcqSetBits(&statusAcq, 0, TAVO_ACQ_BIT_HOST_READY);  // as its probe request does
    }
    void sent(int f)
    {
        frame = f;
        flagIn = flagLag;
        readyIn = readyLag;
    }
    static void heldService()
    {
        ++current->heldRounds;
        current->serve();
    }
};
SlowHost* SlowHost::current = nullptr;

struct Faster : Steps {
    SlowHost host;
    std::vector<double> firsts, samples;
    uint32_t seen = 0;

    // Group 0 running free on the host's trigger, frames of 5 samples, the host taking frames.
    void start(int mode, int flagLag, int readyLag, bool shared = false)
    {
        TavoSimulationMode = mode;
        if (shared) {
            nbSubSys = 2;  // the master of two partitions
            ASSERT_EQ(TavoAcq_Init(nullptr), 0);
        }
        const double* s[] = {&sig[0], &sig[1]};
        ASSERT_EQ(TavoAcq_Register(s, 2, 0), 0);
        setenv("AcquisitionMemory", "0,5", 1);
        ASSERT_EQ(TavoAcq_MemInit(nullptr), 0);
        TavoProbeTrigHolder& H = TavoProbeTrigHolders[0];
        H.pDummySignal = &H.dummySignal;
        ASSERT_EQ(TavoAcq_TriggerRegisterDynamic(&H.pDummySignal, &H.pDummySignal, &H.dummyOut, 0, 4, 0), 0);
        LD.control[0].shared = shared;
        LD.param[0].samples = LD.param[0].samples_in_packet = 5;
        ASSERT_EQ(update_param(0), 0);
        TavoAcqSetBits(&StatusLocal, 0, TAVO_ACQ_BIT_HOST_READY);
        memset(&statusAcq, 0, sizeof statusAcq);
        host.C = &LD.control[0];
        host.flagLag = flagLag;
        host.readyLag = readyLag;
        SlowHost::current = &host;
        TavoAcq_SetHoldService(&SlowHost::heldService);
    }
    // A fresh fixture for the next case of a table.
    void restart()
    {
        Faster::TearDown();
        Steps::SetUp();
        host = SlowHost{};
        firsts.clear();
        samples.clear();
        seen = 0;
    }
    void TearDown() override
    {
        TavoAcq_SetHoldService(nullptr);
        TavoSimulationMode = 0;
        nbSubSys = 1;
        __atomic_store_n(&GBLbuf.stopExecutionFlag, 0, __ATOMIC_RELAXED);
        Steps::TearDown();
    }
    // One step, then the loop's rounds between steps: the new frame's samples are taken as the
    // request layer would send them, the host is served and the exchange merges its ready bits.
    void run(int n)
    {
        for (int i = 0; i < n; ++i) {
            step(1);
            AcqControl& C = LD.control[0];
            if (takeNewFrame(seen, samples, firsts)) {
                host.sent(C.frame);
            }
            host.serve();
            for (int w = 1; w <= 5; ++w) {
                StatusLocal.w[w] |= statusAcq.w[w];
                statusAcq.w[w] = 0;
            }
        }
    }
    long lost() const { return k - static_cast<long>(samples.size()); }
};

// In a simulation the steps wait for the host's frames and ready signals: every step is in a
// frame, in order. In real time the steps never wait and the host's lag costs samples as before.
TEST_F(Faster, SimulationWaitsForTheHostRealTimeDoesNot)
{
    struct Case {
        const char* what;
        int mode, flagLag, readyLag;
        bool shared, everySample;
    } cases[] = {{"simulation, the ready signal later than a frame's steps", 1, 1, 12, false, true},
                 {"simulation, the ready signal first, the frame's flag later than a frame's steps", 1, 8, 2, false, true},
                 {"simulation, the group shared with another partition, running free", 1, 1, 12, true, true},
                 {"real time, the same host", 0, 1, 12, false, false},
                 {"real time, the flag late", 0, 8, 2, false, false},
                 {"real time, the shared group", 0, 1, 12, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        ASSERT_NO_FATAL_FAILURE(start(c.mode, c.flagLag, c.readyLag, c.shared));
        run(60);
        ASSERT_GE(firsts.size(), 2u);
        if (c.everySample) {
            EXPECT_GT(host.heldRounds, 0);
            for (size_t f = 1; f < firsts.size(); ++f) EXPECT_EQ(firsts[f], firsts[f - 1] + 5) << "frame " << f;
            size_t inOrder = 0;
            while (inOrder < samples.size() && samples[inOrder] == static_cast<double>(inOrder)) ++inOrder;
            EXPECT_EQ(inOrder, samples.size()) << "the samples from the first missing or out of order on";
            EXPECT_LE(lost(), 5) << "only the last frame's steps are unsent";
        } else {
            EXPECT_EQ(host.heldRounds, 0) << "a real-time step never waits";
            EXPECT_GT(lost(), 5);
        }
    }
}

// A hold the host leaves unserved ends within its bound (or at once at the stop flag); the group
// then loses samples as in real time instead of holding every step, until the host takes a frame.
TEST_F(Faster, AnUnservedHoldEndsAndIsNotRepeated)
{
    struct Case {
        const char* what;
        bool stop;
    } cases[] = {{"the host stops answering", false}, {"the run is stopping", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        ASSERT_NO_FATAL_FAILURE(start(1, 1, 2));
        run(12);
        ASSERT_GE(firsts.size(), 2u);
        host.answers = false;
        const size_t sent = firsts.size();
        if (c.stop) __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
        const long before = host.heldRounds;
        std::string out;
        printsInto(out);
        run(30);
        TavoSetPrintSink(nullptr, nullptr);
        EXPECT_LE(firsts.size(), sent + 1) << "at most the frame whose ready was in";
        if (c.stop) {
            EXPECT_EQ(host.heldRounds, before) << "no wait once the run stops";
        } else {
            EXPECT_GT(host.heldRounds, before) << "the first frame without a ready waited";
            EXPECT_NE(out.find("Acquisition group 1: the host asked for no next frame within 1000 ms"), std::string::npos) << out;
            const long once = host.heldRounds;
            run(30);
            EXPECT_EQ(host.heldRounds, once) << "later frames do not wait again";
            host.answers = true;
            host.sent(LD.control[0].frame);
            run(30);
            EXPECT_GT(firsts.size(), sent + 1) << "frames flow again once the host answers";
        }
    }
}

}  // namespace

namespace {

// A repeat factor writes that many rows a step. A frame of whole steps keeps every row of every
// step, each frame stamped with its first row's base step: a sample count the factor does not
// divide is cut to one it does (and said), a factor larger than the frame is refused (a step
// would overwrite itself, and the step's work grows with the factor the host sends).
TEST_F(Faster, RepeatFactorFramesHoldWholeSteps)
{
    struct Case {
        uint32_t repeat;
        int samples, kept;  // kept 0: refused
    } cases[] = {{1, 5, 5}, {2, 4, 4}, {2, 5, 4}, {3, 5, 3}, {6, 5, 0}, {0xFFFFFFFFu, 5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "repeat " << c.repeat << ", " << c.samples << " samples");
        restart();
        ASSERT_NO_FATAL_FAILURE(start(1, 1, 1));
        LD.param[0].repeatFactor = c.repeat;  // the host's command 37, applied before the first step
        LD.param[0].samples = LD.param[0].samples_in_packet = c.samples;
        std::string out;
        printsInto(out);
        const int rc = update_param(0);
        TavoSetPrintSink(nullptr, nullptr);
        if (c.kept == 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_NE(out.find("exceeds the 5 samples of a frame"), std::string::npos) << out;
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(LD.control[0].samples, c.kept);
        EXPECT_EQ(out.find("a multiple of the repeat factor") != std::string::npos, c.kept != c.samples) << out;
        run(30);
        const int rep = static_cast<int>(c.repeat);
        ASSERT_GE(firsts.size(), 2u);
        ASSERT_EQ(samples.size(), firsts.size() * c.kept);
        for (size_t r = 0; r < samples.size(); ++r) ASSERT_EQ(samples[r], static_cast<double>(r / rep)) << "row " << r;
        for (size_t f = 0; f < firsts.size(); ++f) EXPECT_EQ(firsts[f], static_cast<double>(f * c.kept)) << "frame " << f;
    }
}

}  // namespace

namespace {

// The frames of a free-running decimated group follow one another on one grid: a sample every
// `skip` steps across the frames' ends too, each frame stamped `samples * skip` after the last,
// as the host reckons them. A triggered frame still starts with its trigger's sample
// (DecimatedFrameIsSentWhenTheHostIsReady).
TEST_F(Faster, FreeRunningDecimatedFramesKeepOneGrid)
{
    for (int skip : {2, 3}) {
        SCOPED_TRACE(skip);
        restart();
        ASSERT_NO_FATAL_FAILURE(start(1, 1, 1));
        LD.param[0].skip = skip;
        LD.param[0].skipChanged = 1;
        LD.param[0].parameterChange = 1;
        run(60);
        ASSERT_GE(firsts.size(), 3u);
        for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], static_cast<double>(i * skip)) << "sample " << i;
        for (size_t f = 0; f < firsts.size(); ++f) EXPECT_EQ(firsts[f], static_cast<double>(f * 5 * skip)) << "frame " << f;
    }
}

}  // namespace

namespace {

// A frame goes at a status exchange (every `sync` steps from its first sample). One that completes
// between two would wait with its oldest samples giving way to new ones, so the sample count is
// cut to the longest frame that goes before its next sample is due (and said): every step is then
// in a frame, each frame from the step after the last.
TEST_F(Faster, FramesEndAtAStatusExchange)
{
    struct Case {
        uint32_t sync;
        int skip, samples, kept;
        bool said;  // a cut, or frames that lose samples, is said
    } cases[] = {
        {1, 1, 5, 5, false}, {2, 1, 4, 4, false}, {2, 1, 5, 4, true}, {3, 1, 5, 3, true},
        {2, 2, 5, 5, false},  // the exchange comes before the next sample is due
        {4, 2, 5, 4, true},
        {8, 1, 5, 5, true},  // no frame of 5 or fewer can go at an exchange: said, not cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sync " << c.sync << ", skip " << c.skip << ", " << c.samples << " samples");
        restart();
        ASSERT_NO_FATAL_FAILURE(start(1, 1, 1));
        LD.param[0].syncDecimation = c.sync;  // the host's command 37, applied before the first step
        LD.param[0].samples = LD.param[0].samples_in_packet = c.samples;
        LD.param[0].skip = c.skip;
        LD.param[0].skipChanged = 1;
        std::string out;
        printsInto(out);
        ASSERT_EQ(update_param(0), 0);
        TavoSetPrintSink(nullptr, nullptr);
        EXPECT_EQ(LD.control[0].samples, c.kept);
        EXPECT_EQ(out.find("status exchange") != std::string::npos, c.said) << out;
        if (c.sync > 5) {
            EXPECT_NE(out.find("frames of 5 samples end between status exchanges (every 8 steps)"), std::string::npos) << out;
            continue;
        }
        run(60);
        ASSERT_GE(firsts.size(), 3u);
        for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], static_cast<double>(i * c.skip)) << "sample " << i;
        for (size_t f = 0; f < firsts.size(); ++f)
            EXPECT_EQ(firsts[f], static_cast<double>(f * c.kept * c.skip)) << "frame " << f;
    }
}

}  // namespace

namespace {

// A pre-trigger longer than the frame is cut to the steps a frame can hold before its trigger: its
// samples / repeat steps, less the steps a shared group's start comes after its trigger (its own
// and the exchange's round trip, played here with a delay of two steps). The frame then goes with
// every step before the trigger it can hold, instead of the group stopping for want of them.
TEST_F(Steps, PreTriggerLongerThanTheFrameIsCutToWhatItHolds)
{
    struct Case {
        uint32_t repeat;
        bool shared;
        int firstStep;  // of the frame, the trigger firing at step 12
    } cases[] = {{1, false, 2}, {1, true, 5}, {2, false, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "repeat " << c.repeat << (c.shared ? ", shared" : ""));
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(hostGroup(10, 4, 12.0));  // level: k >= 12
        LD.control[0].shared = c.shared;
        LD.param[0].repeatFactor = c.repeat;
        LD.param[0].trig_offset = -40;
        ASSERT_EQ(update_param(0), 0);
        const int steps = 10 / static_cast<int>(c.repeat);
        EXPECT_EQ(LD.control[0].trigOffset, -(steps - (c.shared ? TAVO_ACQ_SHARED_START_STEPS : 0)));
        TavoAcqSetBits(&StatusLocal, 0, TAVO_ACQ_BIT_HOST_READY);
        std::vector<uint32_t> sent;  // the acquiring bit, as the exchange carries it
        while (posted() == 0 && k < 40) {
            step();
            if (!c.shared) continue;
            sent.push_back(TavoAcqBits(pStatusAcqSync, 0) & TAVO_ACQ_BIT_ACQUIRING);
            StatusLocal.w[1] &= ~static_cast<uint32_t>(TAVO_ACQ_BIT_ACQUIRING);
            if (sent.size() > 2) StatusLocal.w[1] |= sent[sent.size() - 3];
        }
        ASSERT_EQ(LD.control[0].active, 1) << "the group was stopped";
        ASSERT_EQ(posted(), 1u);
        std::vector<double> got = frameSamples(0);
        ASSERT_EQ(got.size(), 20u);
        for (int r = 0; r < 10; ++r) EXPECT_EQ(got[2 * r], c.firstStep + r / static_cast<int>(c.repeat)) << "row " << r;
    }
}

}  // namespace

namespace {

// A shared group starts when the exchange brings the trigger's acquiring bit back, some steps after
// the trigger. The partition whose trigger fired counts them, whatever the exchange's delay: the
// frame holds exactly the pre-trigger asked for. Where the trigger fired in another partition the
// round trip is taken as TAVO_ACQ_SHARED_START_STEPS; either way the header stamps the frame's
// first sample.
TEST_F(Steps, SharedGroupHoldsThePreTriggerAskedFor)
{
    struct Case {
        bool here;  // the trigger fires in this partition (else in another, at the same step)
        size_t delay;
    } cases[] = {{true, 1}, {true, 2}, {true, 3}, {false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.here ? "trigger here" : "trigger elsewhere") << ", delay " << c.delay);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(hostGroup(10, 4, c.here ? 12.0 : 1e9));  // level: k >= 12, or never
        LD.control[0].shared = 1;
        LD.param[0].trig_offset = -4;
        ASSERT_EQ(update_param(0), 0);
        TavoAcqSetBits(&StatusLocal, 0, TAVO_ACQ_BIT_HOST_READY);
        std::vector<uint32_t> sent;  // the acquiring bits, as the exchange carries them
        std::string out;
        printsInto(out);
        while (posted() == 0 && k < 40) {
            step();
            uint32_t bits = TavoAcqBits(pStatusAcqSync, 0) & TAVO_ACQ_BIT_ACQUIRING;
            if (!c.here && k - 1 >= 12) bits |= TAVO_ACQ_BIT_ACQUIRING;  // the other partition's trigger
            sent.push_back(bits);
            StatusLocal.w[1] &= ~static_cast<uint32_t>(TAVO_ACQ_BIT_ACQUIRING);
            if (sent.size() > c.delay) StatusLocal.w[1] |= sent[sent.size() - 1 - c.delay];
        }
        TavoSetPrintSink(nullptr, nullptr);
        ASSERT_EQ(posted(), 1u);
        std::vector<double> got = frameSamples(0);
        ASSERT_EQ(got.size(), 20u);
        for (int r = 0; r < 10; ++r) EXPECT_EQ(got[2 * r], 8 + r) << "row " << r << ": four steps before the trigger at 12";
        double ts;
        memcpy(&ts, LD.control[0].conn.dnd_data[LD.control[0].frame]->pData + TAVO_ACQ_HEADER_SIZE + 10, 8);
        EXPECT_EQ(ts, got[0]);
        EXPECT_EQ(out.find("before its trigger"), std::string::npos) << out;
    }
}

// An edge that comes before the ring holds the pre-trigger asked for is taken with the steps there
// are (said once; the header stamps the frame's first sample) rather than lost: an edge does not come
// again. A level still holds once the pre-trigger is in, and waits for it.
TEST_F(Steps, EarlyTriggerIsTakenWithTheStepsBeforeIt)
{
    struct Case {
        const char* what;
        int kind;      // block kind
        double level;  // the trigger's signal is k
        double first;  // of the frame
        bool said;
    } cases[] = {{"a rising edge at step 3", 2, 2.5, 0, true},
                 {"a rising edge at step 8", 2, 7.5, 2, false},
                 {"a level from step 3", 4, 3.0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(hostGroup(10, c.kind, c.level));
        LD.param[0].trig_offset = -6;
        ASSERT_EQ(update_param(0), 0);
        TavoAcqSetBits(&StatusLocal, 0, TAVO_ACQ_BIT_HOST_READY);
        std::string out;
        printsInto(out);
        while (posted() == 0 && k < 40) step();
        TavoSetPrintSink(nullptr, nullptr);
        ASSERT_EQ(posted(), 1u) << "the trigger was lost";
        ASSERT_EQ(LD.control[0].active, 1);
        std::vector<double> got = frameSamples(0);
        ASSERT_EQ(got.size(), 20u);
        for (int r = 0; r < 10; ++r) EXPECT_EQ(got[2 * r], c.first + r) << "row " << r;
        double ts;
        memcpy(&ts, LD.control[0].conn.dnd_data[LD.control[0].frame]->pData + TAVO_ACQ_HEADER_SIZE + 10, 8);
        EXPECT_EQ(ts, c.first);
        EXPECT_EQ(out.find("a frame holds 3 of the 6 steps asked for before its trigger") != std::string::npos, c.said) << out;
    }
}

// A repetitive group whose edge comes early in every frame says so once, not at every frame, and
// once more after its parameters change.
TEST_F(Steps, EarlyTriggerIsSaidOnce)
{
    ASSERT_NO_FATAL_FAILURE(hostGroup(10, 2, 0.5));  // a rising edge through 0.5
    double edge = 0;
    sigPtr = &edge;
    LD.param[0].trig_offset = -6;
    ASSERT_EQ(update_param(0), 0);
    std::string out;
    printsInto(out);
    uint32_t frames = 0;
    auto framesUpTo = [&](uint32_t n) {
        while (posted() < n && k < 200) {
            const AcqControl& C = LD.control[0];  // an edge once the ring holds two steps
            edge = C.state == TAVO_ACQ_READY && C.ringCount == 2 * 2 ? 1.0 : 0.0;
            TavoAcqSetBits(&StatusLocal, 0, TAVO_ACQ_BIT_HOST_READY);
            step();
            if (posted() > frames) {  // the host takes the frame at once
                frames = posted();
                TvFlagPost(&LD.control[0].conn.dnd_data[LD.control[0].frame]->flagDone);
            }
        }
    };
    auto said = [&out] {
        size_t n = 0;
        for (size_t at = out.find("before its trigger"); at != std::string::npos; at = out.find("before its trigger", at + 1)) ++n;
        return n;
    };
    framesUpTo(3);
    EXPECT_EQ(said(), 1u) << out;
    LD.param[0].parameterChange = 1;
    framesUpTo(6);
    TavoSetPrintSink(nullptr, nullptr);
    ASSERT_EQ(posted(), 6u);
    EXPECT_EQ(said(), 2u) << out;
}

// In real time a lagging host costs a free-running group the samples between its frames: the target
// counts them as the host reckons its gaps (from the frames' time stamps) and says them at the
// close-down. A simulation waits for the host and loses none.
TEST_F(Faster, SamplesALaggingHostCostAreCountedAndSaid)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "simulation" : "real time");
        restart();
        ASSERT_NO_FATAL_FAILURE(start(mode, 1, 12));
        run(60);
        ASSERT_GE(firsts.size(), 2u);
        uint64_t gaps = 0;
        for (size_t f = 1; f < firsts.size(); ++f) gaps += static_cast<uint64_t>(firsts[f] - (firsts[f - 1] + 5));
        EXPECT_EQ(gaps > 0, mode == 0);
        EXPECT_EQ(LD.control[0].hostLostSamples, gaps);
        std::string out;
        printsInto(out);
        TavoAcq_FreeGroups();
        TavoSetPrintSink(nullptr, nullptr);
        const std::string said = "Acquisition group 1: " + std::to_string(gaps) + " sample(s) lost between its frames";
        EXPECT_EQ(out.find(said) != std::string::npos, gaps > 0) << out;
    }
}

}  // namespace
namespace {

// A frame with a pre-trigger under a status decimation: the steps before the trigger are sampled on
// the frame's grid, and the frame goes at the exchange its sample count was cut for, counted from
// its first sample, with every step asked for before its trigger (or all there are, for an early edge).
TEST_F(Steps, PreTriggerFramesEndAtAStatusExchange)
{
    struct Case {
        uint32_t sync;
        int skip, kind;  // block kind: 4 a level, 2 a rising edge
        int at;          // the trigger's step
    } cases[] = {{2, 1, 4, 12}, {2, 1, 2, 12}, {3, 1, 4, 12}, {3, 1, 2, 12},
                 {2, 2, 4, 12}, {4, 2, 2, 12}, {2, 1, 2, 3},  {3, 1, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sync " << c.sync << ", skip " << c.skip << ", kind " << c.kind << ", at " << c.at);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(hostGroup(9, c.kind, c.at - 0.5));  // the signal is k
        LD.param[0].syncDecimation = c.sync;
        LD.param[0].skip = c.skip;
        LD.param[0].skipChanged = 1;
        LD.param[0].trig_offset = -4;
        ASSERT_EQ(update_param(0), 0);
        const int kept = LD.control[0].samples;
        TavoAcqSetBits(&StatusLocal, 0, TAVO_ACQ_BIT_HOST_READY);
        while (posted() == 0 && k < 80) step();
        ASSERT_EQ(posted(), 1u);
        std::vector<double> got = frameSamples(0);
        ASSERT_EQ(got.size(), 2u * kept);
        const double first = c.at > 4 * c.skip ? c.at - 4 * c.skip : 0;
        for (int r = 0; r < kept; ++r) EXPECT_EQ(got[2 * r], first + r * c.skip) << "row " << r;
        double ts;
        memcpy(&ts, LD.control[0].conn.dnd_data[LD.control[0].frame]->pData + TAVO_ACQ_HEADER_SIZE + 10, 8);
        EXPECT_EQ(ts, first);
        EXPECT_LE(k, first + kept * c.skip) << "sent before its next sample was due";
    }
}

}  // namespace

// The object side's capture as a test double: free buffers the consumer hands back after `lag`
// hold rounds (never when `lag` is negative); update counts a step without a buffer, tryUpdate
// answers "not yet" (1) for it. `lost` comes first: acquisitionLostSteps reads it.
namespace {
struct FakeCapture {
    uint64_t lost = 0;
    int freeBuffers = 0, captured = 0, lag = 0, rounds = 0, held = 0;
    static FakeCapture* current;
    bool take()
    {
        if (freeBuffers <= 0) return false;
        --freeBuffers;
        ++captured;
        return true;
    }
    static void heldService()
    {
        FakeCapture& f = *current;
        ++f.held;
        if (f.lag >= 0 && ++f.rounds >= f.lag) {
            f.rounds = 0;
            ++f.freeBuffers;
        }
    }
};
FakeCapture* FakeCapture::current = nullptr;
}  // namespace

extern "C" int updateAcquisitionSources(void* service, uint64_t*)
{
    FakeCapture& f = *static_cast<FakeCapture*>(service);
    if (f.take()) return 0;
    ++f.lost;
    return -1;
}
extern "C" int tryUpdateAcquisitionSources(void* service, uint64_t*)
{
    return static_cast<FakeCapture*>(service)->take() ? 0 : 1;
}

namespace {

uint64_t msSince(const timespec& t0)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000);
}

// In a simulation a step whose capture finds no free buffer waits for the consumer to give one
// back: every step is captured, none counted lost. In real time it never waits and the step is
// counted. A consumer that gives nothing back within the bound ends the wait, said once; later steps
// are counted without waiting until a capture succeeds again, then wait again.
TEST_F(Steps, SimulationCaptureWaitsForAFreeBufferRealTimeCountsTheStep)
{
    struct Case {
        const char* what;
        int mode, lag;
        uint64_t lost;
        bool waits;
    } cases[] = {{"simulation, a slow consumer", 1, 3, 0, true},
                 {"real time, the same consumer", 0, 3, 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCapture f;
        f.lag = c.lag;
        FakeCapture::current = &f;
        TavoSimulationMode = c.mode;
        TavoAcq_SetHoldService(&FakeCapture::heldService);
        for (int i = 0; i < 20; ++i) TavoAcq_UpdateAcquisition(&f, &gModel);
        TavoAcq_SetHoldService(nullptr);
        TavoSimulationMode = 0;
        EXPECT_EQ(f.lost, c.lost);
        EXPECT_EQ(f.captured, c.waits ? 20 : 0);
        EXPECT_EQ(f.held > 0, c.waits);
    }
    // A consumer that has stopped.
    FakeCapture f;
    f.lag = -1;
    FakeCapture::current = &f;
    TavoSimulationMode = 1;
    TavoAcq_SetHoldService(&FakeCapture::heldService);
    std::string out;
    printsInto(out);
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int i = 0; i < 20; ++i) TavoAcq_UpdateAcquisition(&f, &gModel);
    const uint64_t ms = msSince(t0);
    EXPECT_GE(ms, 1000u);
    EXPECT_LT(ms, 1900u) << "one wait, not one a step";
    EXPECT_EQ(f.lost, 20u) << "every step not captured is counted";
    EXPECT_NE(out.find("Acquisition sources: no capture buffer came back from the acquisition service's consumer within "
                       "1000 ms"),
              std::string::npos)
        << out;
    // It is back: the steps wait for it again.
    f.lag = 2;
    const uint64_t before = f.lost;
    f.freeBuffers = 1;
    for (int i = 0; i < 10; ++i) TavoAcq_UpdateAcquisition(&f, &gModel);
    EXPECT_EQ(f.lost, before);
    EXPECT_EQ(f.captured, 10);
    // The stop flag ends a wait at once.
    f.lag = -1;
    __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
    clock_gettime(CLOCK_MONOTONIC, &t0);
    TavoAcq_UpdateAcquisition(&f, &gModel);
    EXPECT_LT(msSince(t0), 500u);
    __atomic_store_n(&GBLbuf.stopExecutionFlag, 0, __ATOMIC_RELAXED);
    TavoSetPrintSink(nullptr, nullptr);
    TavoAcq_SetHoldService(nullptr);
    TavoSimulationMode = 0;
}

// A file writer behind, as the loop serves it: each round of the hold (or between two steps)
// confirms one packet after `lag` rounds; never when `lag` is negative.
struct SlowWriter {
    static SlowWriter* current;
    AcqControl* C = nullptr;
    int lag = 0, rounds = 0;
    long held = 0;
    void serve()
    {
        if (lag < 0 || C->fileInFlight <= 0) return;
        if (++rounds >= lag) {
            rounds = 0;
            TvFlagPost(&C->conn.dnd_data[0]->flagDone);
        }
    }
    static void heldService()
    {
        ++current->held;
        current->serve();
    }
};
SlowWriter* SlowWriter::current = nullptr;

// In a simulation a file group whose writer is behind holds the step until a packet is confirmed
// written: every sample lands in a packet, in order. In real time the steps go on and the samples
// are counted as lost. A writer that confirms nothing within the bound ends the hold, said with
// its file; the group then counts its losses without holding until the writer confirms a packet.
TEST_F(Steps, SimulationWaitsForTheFileWriterRealTimeCountsTheLoss)
{
    struct Case {
        const char* what;
        int mode, lag;
        bool holds;
    } cases[] = {{"simulation, a slow writer", 1, 4, true}, {"real time, the same writer", 0, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        TavoSimulationMode = c.mode;
        double a = 0;
        ASSERT_NE(nullptr, fileGroup(&a, "sim.mat", 3, 2));
        AcqControl& C = LD.control[25];
        SlowWriter w;
        w.C = &C;
        w.lag = c.lag;
        SlowWriter::current = &w;
        TavoAcq_SetHoldService(&SlowWriter::heldService);
        std::vector<double> written;
        const char* area = C.conn.dnd_data[0]->pData + TAVO_ACQ_HEADER_SIZE;
        uint32_t seen = 0;
        for (int i = 0; i < 60; ++i) {
            a = i;
            gModel.t = 0.001 * i;
            TavoAcq_Data(&gModel, 1);
            while (posted() > seen) {  // the packet just posted: its samples as the writer reads them
                uint32_t start = 0;
                memcpy(&start, area + C.conn.mem->frame[0].WtfMaxDataSize + 4 * (seen % 2), 4);
                for (int s = 0; s < 3; ++s) {
                    double v;
                    memcpy(&v, area + 48 * (seen % 2) + (start + 16 * s) % 48 + 8, 8);
                    written.push_back(v);
                }
                ++seen;
            }
            w.serve();  // the loop's round between two steps
        }
        TavoAcq_SetHoldService(nullptr);
        TavoSimulationMode = 0;
        EXPECT_EQ(w.held > 0, c.holds);
        if (c.holds) {
            EXPECT_EQ(C.fileLostSamples, 0u);
            ASSERT_GE(written.size(), 57u);
            for (size_t s = 0; s < written.size(); ++s) EXPECT_EQ(written[s], static_cast<double>(s)) << "sample " << s;
        } else {
            EXPECT_GT(C.fileLostSamples, 0u);
        }
    }
    // A writer that confirms nothing.
    TearDown();
    SetUp();
    TavoSimulationMode = 1;
    double a = 0;
    ASSERT_NE(nullptr, fileGroup(&a, "stuck.mat", 3, 2));
    AcqControl& C = LD.control[25];
    SlowWriter w;
    w.C = &C;
    w.lag = -1;
    SlowWriter::current = &w;
    TavoAcq_SetHoldService(&SlowWriter::heldService);
    std::string out;
    printsInto(out);
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int i = 0; i < 20; ++i) TavoAcq_Data(&gModel, 1);
    const uint64_t ms = msSince(t0);
    EXPECT_GE(ms, 1000u);
    EXPECT_LT(ms, 1900u) << "one hold, not one a step";
    EXPECT_NE(out.find("Write to file, group 26: no packet was confirmed written within 1000 ms"), std::string::npos) << out;
    EXPECT_NE(out.find("stuck.mat"), std::string::npos) << out;
    EXPECT_GT(C.fileLostSamples, 0u) << "counted once the hold gave up";
    // The writer confirms its packets: the steps hold for it again.
    TvFlagPost(&C.conn.dnd_data[0]->flagDone);
    TvFlagPost(&C.conn.dnd_data[0]->flagDone);
    w.lag = 2;
    const uint64_t lost = C.fileLostSamples;
    for (int i = 0; i < 30; ++i) {
        TavoAcq_Data(&gModel, 1);
        w.serve();
    }
    EXPECT_EQ(C.fileLostSamples, lost);
    TavoSetPrintSink(nullptr, nullptr);
    TavoAcq_SetHoldService(nullptr);
    TavoSimulationMode = 0;
}

}  // namespace

namespace {

// At the close-down the frame still being filled goes to the host short, its size giving the
// samples it holds (up to a frame's steps less one are at stake); without the host's ready for it,
// the steps it holds are said as not sent.
TEST_F(Faster, TheLastPartialFrameGoesShortOrIsSaidUnsent)
{
    struct Case {
        const char* what;
        bool ready;
        int steps;  // 5 a frame
    } cases[] = {{"the host asked for it", true, 12}, {"four steps", true, 14}, {"the host did not ask", false, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        ASSERT_NO_FATAL_FAILURE(start(1, 1, 1));
        run(c.steps);
        const AcqControl& C = LD.control[0];
        ASSERT_EQ(firsts.size(), 2u);
        if (!c.ready) {
            StatusLocal.w[1] &= ~(static_cast<uint32_t>(TAVO_ACQ_BIT_HOST_READY) << 0);  // group 0
            memset(&statusAcq, 0, sizeof statusAcq);
        }
        std::string out;
        printsInto(out);
        const int sent = TavoAcq_SendLastFrames();
        TavoSetPrintSink(nullptr, nullptr);
        const int rest = c.steps - 10;
        if (c.ready) {
            EXPECT_EQ(sent, 1);
            ASSERT_TRUE(takeNewFrame(seen, samples, firsts));
            const Frame& f = C.conn.mem->frame[C.frame];
            EXPECT_EQ(f.actualDataSize, 8 * 2 * rest + TAVO_ACQ_HEADER_FIXED) << "its size counts its samples";
            EXPECT_EQ(f.packet_size, 8 * 2 * rest);
            ASSERT_EQ(samples.size(), static_cast<size_t>(c.steps));
            for (int s = 0; s < c.steps; ++s) EXPECT_EQ(samples[s], s);
            EXPECT_EQ(firsts.back(), 10.0);
            EXPECT_EQ(out.find("not sent"), std::string::npos) << out;
        } else {
            EXPECT_EQ(sent, 0);
            EXPECT_EQ(posted(), seen);
            EXPECT_NE(out.find("Acquisition group 1: the last 2 step(s) were not sent: the host asked for no next frame"),
                      std::string::npos)
                << out;
        }
        // Nothing is sent twice.
        EXPECT_EQ(TavoAcq_SendLastFrames(), 0);
    }
}

// A run that ends while the group waits for the host's next ready (in real time the steps go on
// without it: here a whole frame is taken and waits) ran steps that reach no frame: the close-down
// says how many. A simulation waits for the host, so a run that ends at a frame's end lost none
// and says nothing.
TEST_F(Faster, TheStepsAfterTheLastSentFrameAreSaidUnsent)
{
    struct Case {
        const char* what;
        int mode, steps;
        long unsent;
    } cases[] = {{"real time, a whole frame taken while the host's ready was late", 0, 10, 5},
                 {"real time, the run ends right after a frame", 0, 5, 0},
                 {"simulation, the run ends at a frame's end", 1, 15, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        ASSERT_NO_FATAL_FAILURE(start(c.mode, 1, 12));
        run(c.steps);
        EXPECT_EQ(lost(), c.unsent);
        std::string out;
        printsInto(out);
        EXPECT_EQ(TavoAcq_SendLastFrames(), 0);
        TavoSetPrintSink(nullptr, nullptr);
        const std::string said = "Acquisition group 1: the last " + std::to_string(c.unsent) +
                                 " step(s) were not sent: the host asked for no next frame";
        if (c.unsent > 0) EXPECT_NE(out.find(said), std::string::npos) << out;
        else EXPECT_EQ(out.find("not sent"), std::string::npos) << out;
    }
}

}  // namespace

namespace {

// The request layer taking the list's requests `lag` hold rounds after a hold began.
struct SlowLayer {
    static SlowLayer* current;
    CS_Request* list = nullptr;
    int lag = 0, rounds = 0;
    static void heldService()
    {
        SlowLayer& l = *current;
        if (++l.rounds >= l.lag) l.list->reqAvail.waitCount = l.list->reqAvail.postCount;
    }
};
SlowLayer* SlowLayer::current = nullptr;

// In a simulation a file packet whose request the full list refuses holds the step until the
// layer takes the list's requests: no sample is lost to it (in real time the same costs three,
// FileSamplesLostToARefusedRequestAreCounted).
TEST_F(Steps, SimulationWaitsForRoomInTheRequestList)
{
    TavoSimulationMode = 1;
    double a = 0;
    ASSERT_NE(nullptr, fileGroup(&a, "room.mat", 3, 4));
    AcqControl& C = LD.control[25];
    SlowLayer layer;
    layer.list = &lists[TR_PRIORITY_NORMAL];
    layer.lag = 3;
    SlowLayer::current = &layer;
    TavoAcq_SetHoldService(&SlowLayer::heldService);
    lists[TR_PRIORITY_NORMAL].reqAvail.postCount = CS_REQUEST_ENTRIES;  // full
    for (int i = 0; i < 8; ++i) {
        a = i;
        TavoAcq_Data(&gModel, 1);
    }
    TavoAcq_SetHoldService(nullptr);
    TavoSimulationMode = 0;
    EXPECT_GE(layer.rounds, layer.lag) << "the step held";
    EXPECT_EQ(C.fileLostSamples, 0u);
    double second[2];
    memcpy(second, C.conn.dnd_data[0]->pData + TAVO_ACQ_HEADER_SIZE + 48, sizeof second);
    EXPECT_EQ(second[1], 3.0) << "the second packet starts where the first ended";
}

}  // namespace

namespace {

// The executive reaches this test's model functions through its model table.
TavoModelLink testModel()
{
    TavoModelLink m{};
    m.getT = Tavo_rtmGetT;
    m.getFixedStepSize = Tavo_rtsiGetFixedStepSize;
    m.updateAcquisitionSources = updateAcquisitionSources;
    m.acquisitionLostSteps = acquisitionLostSteps;
    m.tryUpdateAcquisitionSources = tryUpdateAcquisitionSources;
    return m;
}
const TavoModelLink kTestModel = testModel();
const bool gTestModelSet = (TavoModelLink_Set(&kTestModel), true);

}  // namespace
