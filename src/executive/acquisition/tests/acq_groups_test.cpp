// Acquisition groups: environment tables, registration and its guards, the default trigger and its
// blob, frame memory, release.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "executive/TavoInit.h"
#include "executive/acquisition/TavoAcqGroups.h"
#include "executive/blobs/TavoBlobs.h"

namespace {

struct Groups : ::testing::Test {
    Main_Memory* mm = nullptr;
    void SetUp() override
    {
        unsetenv("MaxDynamicSignals");
        unsetenv("AcquisitionMemory");
        memset(&StatusLocal, 0, sizeof StatusLocal);
        memset(&StatusRequest, 0, sizeof StatusRequest);
        memset(&StatusAcqSync, 0, sizeof StatusAcqSync);
        nbSubSys = 1;
        TavoMaster = 1;
        TavoBlobs_Reset();
    }
    void TearDown() override
    {
        TavoAcq_CloseAll();
        for (int g = 0; g < TAVO_ACQ_GROUPS; ++g)
            if (mm) CS_FreeClient(mm, g + CS_CLIENT_FIRST_GROUP);
        if (mm) {
            CS_ClearMainMemory(0, 0);
            free(mm);
        }
        TavoBlobs_Reset();
        unsetenv("MaxDynamicSignals");
        unsetenv("AcquisitionMemory");
    }
    int init(const char* dyn)
    {
        if (dyn) setenv("MaxDynamicSignals", dyn, 1);
        AcqParam* p = nullptr;
        int r = TavoAcqGroups_Init(&p);
        EXPECT_EQ(p, &LD.param[0]);
        return r;
    }
};

TEST_F(Groups, MaxDynamicSignalsTable)
{
    struct Case {
        const char* text;
        int result;
        int group;
        int capacity;
    } cases[] = {
        {"2/3/10/24/8", 0, 3, 10},  {"1/25/4", -2, -1, 0},  {"1/-1/4", -2, -1, 0}, {"1/2/-5", -3, -1, 0},
        {"1/2/70000", -3, -1, 0},   {"x/2/4", -2, -1, 0},   {"1/2x/4", -2, -1, 0}, {"1/5/7/6/9", 0, 5, 7},
        {"", 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(init(c.text), c.result);
        if (c.group >= 0) {
            EXPECT_EQ(LD.param[c.group].maxDynSignals, c.capacity);
            ASSERT_NE(LD.control[c.group].dynIdx, nullptr);
            EXPECT_EQ(LD.control[c.group].dynIdx[0], 0xFFFFFFFFu);
        }
        EXPECT_EQ(LD.param[24].maxDynSignals, 0);  // the monitoring group sizes itself
        TavoAcq_Close(3);
        TavoAcq_Close(5);
    }
}

TEST_F(Groups, RegisterSetsRecordsBitsAndRefusesRepeatsAndBadGroups)
{
    ASSERT_EQ(init("1/2/3"), 0);
    double a = 1, b = 2;
    const double* sig[] = {&a, &b};
    ASSERT_EQ(TavoAcq_Register(sig, 2, 2), 0);
    const AcqControl& C = LD.control[2];
    EXPECT_EQ(C.active, 1);
    EXPECT_EQ(C.state, 1);
    EXPECT_EQ(C.nbFixed, 2);
    EXPECT_EQ(C.signals[1], &b);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(C.signals[i], &TavoAcqDummmy);
    EXPECT_EQ(C.conn.id, 8);
    EXPECT_EQ(C.conn.nb_frames, 2);
    EXPECT_EQ(TvVectPtrOutp, C.signals);
    EXPECT_EQ(TavoAcqBits(&StatusLocal, 2), 1u);
    EXPECT_EQ(TavoAcqBits(&ACTIVE_ACQGR_MASK, 2), 15u);
    EXPECT_EQ(StatusLocal.w[1], 1u << 8);

    EXPECT_EQ(TavoAcq_Register(sig, 2, 2), -1);  // second SEND block with the same group
    EXPECT_EQ(TavoAcq_Register(sig, 2, 25), -1);
    EXPECT_EQ(TavoAcq_Register(sig, 2, -1), -1);
    EXPECT_EQ(TavoAcq_Register(nullptr, 3, 4), -1);
    EXPECT_EQ(LD.registeredCount, 1);
}

TEST_F(Groups, FinishRegisterAddsDynamicOnlyGroupsDefaultTriggersAndTheBlob)
{
    ASSERT_EQ(init("1/7/4"), 0);
    double a = 0;
    const double* sig[] = {&a};
    ASSERT_EQ(TavoAcq_Register(sig, 1, 0), 0);
    TavoAcq_FinishRegister();
    EXPECT_EQ(LD.control[7].active, 1);
    EXPECT_EQ(LD.control[7].nbDyn, 1);
    EXPECT_EQ(LD.param[7].widthP, 1);
    EXPECT_EQ(LD.registeredCount, 2);
    for (int g : {0, 7}) {
        EXPECT_EQ(LD.control[g].trigRegistered, 1);
        EXPECT_EQ(LD.param[g].trig_type, 3);
        EXPECT_EQ(LD.param[g].trigSignal, nullptr);
        EXPECT_EQ(TavoAcqBits(&StatusLocal, g), 3u);
    }
    EXPECT_TRUE(TavoBlobs_IdHasCallbackRegistered("STATIC_ACQ_INFO"));
    TavoAcq_FinishRegister();  // repeatable: registers nothing twice
    EXPECT_EQ(LD.registeredCount, 2);

    double t = 0, *tp = &t;
    LD.param[7].trigSignal = &tp;
    LD.param[7].trig_offset = -5;
    TavoLogicalNode = 3;
    BlobType data = nullptr;
    BlobSize size = 0;
    ASSERT_EQ(AcqStatic_cb_fct(SUBSYS_TO_HOST_CB, &data, &size, nullptr), 0);
    EXPECT_EQ(size, 300u);
    const TvTrigNodeRecord* rec = static_cast<const TvTrigNodeRecord*>(data);
    EXPECT_EQ(rec[7].hasTrigSignal, 1);
    EXPECT_EQ(rec[0].hasTrigSignal, 0);
    EXPECT_EQ(rec[20].logicalNode, 3);
    EXPECT_EQ(rec[20].group, 20);
    EXPECT_EQ(TvTrigInfoData[7].trig_offset, -5);
}

TEST_F(Groups, StatusRecordChoice)
{
    struct Case {
        int master, parts;
        Union_Status *probe, *acq;
    } cases[] = {{1, 1, &StatusLocal, &StatusLocal},
                 {1, 2, &StatusRequest, &StatusAcqSync},
                 {0, 2, &StatusLocal, &StatusAcqSync}};
    for (const Case& c : cases) {
        TavoMaster = c.master;
        nbSubSys = c.parts;
        ASSERT_EQ(init(nullptr), 0);
        EXPECT_EQ(ProbeStatus, c.probe);
        EXPECT_EQ(pStatusAcqSync, c.acq);
    }
}

TEST_F(Groups, AcquisitionMemoryGivesFramesToValidPairsOnly)
{
    mm = static_cast<Main_Memory*>(calloc(1, sizeof(Main_Memory)));
    ASSERT_EQ(CS_SetMainMemory(0, 0, mm), 0);
    ASSERT_EQ(init(nullptr), 0);
    double a = 0;
    const double* sig[] = {&a};
    ASSERT_EQ(TavoAcq_Register(sig, 1, 0), 0);
    ASSERT_EQ(TavoAcq_Register(sig, 1, 7), 0);
    ASSERT_EQ(TavoAcq_Register(sig, 1, 3), 0);
    ASSERT_EQ(TavoAcq_Register(sig, 1, 5), 0);
    setenv("AcquisitionMemory", "0,500,7,,30,4,3,-2,x,6,1,9,5,8", 1);
    ASSERT_EQ(TavoAcqGroups_MemInit(nullptr), 0);
    EXPECT_EQ(LD.control[0].memSize, 500);
    // Two frames of 8 * 500 + 8 * 500 * 1 + 4168 bytes, with the block's 554 extra bytes padded
    // to 16: each frame's data block starts on an 8-byte boundary.
    EXPECT_EQ(LD.control[0].conn.buffer_size, (8u * 500 + 8u * 500 * 1 + 4168) * 2 + 6);
    for (int g : {0, 5, 7})
        for (int f = 0; f < LD.control[g].conn.nb_frames; ++f)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(LD.control[g].conn.dnd_data[f]) % 8, 0u) << "group " << g << " frame " << f;
    ASSERT_NE(LD.control[0].conn.mem, nullptr);
    EXPECT_EQ(LD.control[0].conn.mem->multi_buffer, 1);
    EXPECT_EQ(LD.control[0].conn.mem->frame[0].replyOffset, 4096);
    ASSERT_NE(LD.control[0].conn.dnd_data[1], nullptr);
    EXPECT_EQ(LD.control[0].conn.dnd_data[1]->flagDone.postCount, 1u);
    EXPECT_EQ(LD.control[0].conn.dnd_data[0]->flagDone.postCount, 0u);
    EXPECT_EQ(LD.headerSize, 4142);
    EXPECT_NE(LD.control[7].conn.mem, nullptr);  // empty size: registered with 0 samples
    EXPECT_EQ(LD.control[7].memSize, 0);
    EXPECT_EQ(LD.control[3].conn.mem, nullptr);  // negative size skipped
    EXPECT_EQ(LD.control[1].conn.mem, nullptr);  // not active
    EXPECT_EQ(LD.control[5].memSize, 8);          // parsing goes on after refused pairs
}

TEST_F(Groups, HugeMemoryIsRefusedNotWrapped)
{
    mm = static_cast<Main_Memory*>(calloc(1, sizeof(Main_Memory)));
    ASSERT_EQ(CS_SetMainMemory(0, 0, mm), 0);
    ASSERT_EQ(init(nullptr), 0);
    double a = 0;
    const double* sig[] = {&a};
    ASSERT_EQ(TavoAcq_Register(sig, 1, 0), 0);
    setenv("AcquisitionMemory", "0,2000000000", 1);
    ASSERT_EQ(TavoAcqGroups_MemInit(nullptr), 0);
    EXPECT_EQ(LD.control[0].conn.mem, nullptr);
    EXPECT_EQ(LD.control[0].memSize, 0);
}

TEST_F(Groups, CloseChecksTheGroupAndReleases)
{
    ASSERT_EQ(init("1/1/2"), 0);
    double a = 0;
    const double* sig[] = {&a};
    ASSERT_EQ(TavoAcq_Register(sig, 1, 1), 0);
    EXPECT_EQ(TavoAcq_Close(30), -1);
    EXPECT_EQ(TavoAcq_Close(-1), -1);
    EXPECT_EQ(TavoAcq_Close(1), 0);
    EXPECT_EQ(LD.control[1].signals, nullptr);
    EXPECT_EQ(LD.control[1].parkBuffer, nullptr);
    EXPECT_EQ(LD.param[1].listIdxDynSign, nullptr);
    EXPECT_EQ(TvVectPtrOutp, nullptr);
    EXPECT_EQ(LD.control[1].active, 1);
}

TEST_F(Groups, MonitoringInitSizesGroup24)
{
    ASSERT_EQ(init(nullptr), 0);
    AcqParam rec{};
    rec.skip = 2;
    rec.widthP = 6;
    rec.maxDynSignals = 6;
    ASSERT_EQ(TavoAcqGroups_MonitoringInit(&rec), 0);
    EXPECT_EQ(LD.param[24].maxDynSignals, 6);
    EXPECT_NE(LD.param[24].listIdxDynSign, nullptr);
    ASSERT_EQ(TavoAcqGroups_MemInit(nullptr), 0);
    EXPECT_EQ(LD.control[24].active, 1);
}

std::vector<uint8_t> gAnswer;
std::vector<uint8_t> gSent;
int answer(int, void* own, void** common)
{
    const uint8_t* o = static_cast<const uint8_t*>(own);
    gSent.assign(o, o + 246);
    *common = malloc(gAnswer.size());
    memcpy(*common, gAnswer.data(), gAnswer.size());
    return 0;
}

void addRecord(uint16_t infoLen, uint16_t node, int group, int trig, int32_t offset)
{
    uint8_t head[6] = {uint8_t(infoLen), uint8_t(infoLen >> 8), uint8_t(node), uint8_t(node >> 8), 0, 0};
    gAnswer.insert(gAnswer.end(), head, head + 6);
    std::vector<uint8_t> info(infoLen, 0);
    if (group >= 0 && 8 * group + 8 <= infoLen) {
        info[8 * group] = 1;
        info[8 * group + 1] = uint8_t(trig);
        memcpy(&info[8 * group + 4], &offset, 4);
    }
    gAnswer.insert(gAnswer.end(), info.begin(), info.end());
}

TEST_F(Groups, SynchronizeMarksSharedGroupsAndTakesTheTriggerHoldersOffset)
{
    nbSubSys = 2;
    TavoAutoRunMode = 0;
    TavoLogicalNode = 1;
    ASSERT_EQ(init(nullptr), 0);
    double a = 0;
    const double* sig[] = {&a};
    ASSERT_EQ(TavoAcq_Register(sig, 1, 2), 0);
    ASSERT_EQ(TavoAcq_Register(sig, 1, 4), 0);
    TavoAcq_FinishRegister();
    TavoAcq_SetExchange(answer);
    gAnswer = {2, 0};
    addRecord(240, 1, 2, 0, 0);
    addRecord(240, 2, 2, 1, -7);
    ASSERT_EQ(TavoAcqGroups_Synchronize(), 0);
    EXPECT_EQ(gSent[0], 240);
    EXPECT_EQ(gSent[2], 1);
    EXPECT_EQ(gSent[6 + 16], 1);  // group 2 registered here
    EXPECT_EQ(LD.control[2].shared, 1);
    EXPECT_EQ(LD.param[2].trig_offset, -7);
    EXPECT_EQ(LD.control[4].shared, 0);

    gAnswer = {2, 0};  // a short second record: refused before anything is applied
    addRecord(240, 2, 4, 1, 9);
    addRecord(10, 3, 0, 0, 0);
    EXPECT_EQ(TavoAcqGroups_Synchronize(), -2);
    EXPECT_EQ(LD.control[4].shared, 0);
    gAnswer = {200, 0};
    EXPECT_EQ(TavoAcqGroups_Synchronize(), -2);
    TavoAcq_SetExchange(nullptr);
    nbSubSys = 1;
    EXPECT_EQ(TavoAcqGroups_Synchronize(), 0);  // one partition: nothing to exchange
}

}  // namespace

#include "executive/TavoPrint.h"
#include "executive/acquisition/TavoAcquisition.h"
#include "executive/monitoring/TavoMonitoring.h"

namespace {

// The monitoring controller takes the logger it is given: group 24's record is sized from it (a
// start and a stop value per probe, in 16-bit counts), and its probe names are held to the probe
// client's limit. No logger (nor the process's), or a disabled one, sizes nothing.
TEST_F(Groups, MonitoringControllerTakesTheLoggerItIsGiven)
{
    struct Case {
        const char* what;
        bool given, enabled;
        uint32_t probes;
        int width;  // -1: the record untouched
    } cases[] = {{"three probes", true, true, 3, 6},
                 {"more probes than 16-bit counts hold", true, true, 100000, 2 * (UINT16_MAX / 2)},
                 {"a disabled logger", true, false, 3, -1},
                 {"no logger", false, false, 0, -1}};
    MON_LOGGER_OBJECT_TYPE* process = pMonLogger;
    pMonLogger = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MON_LOGGER_OBJECT_TYPE l;
        memset(&l, 0, sizeof l);
        l.bEnabled = c.enabled;
        l.totalProbes = c.probes;
        EXPECT_EQ(TavoMonitoring_InitController(c.given ? &l : nullptr), 0);
        AcqParam rec{};
        rec.widthP = 99;
        EXPECT_EQ(TavoMonitoring_FinishCtrlInit(&rec), 0);
        if (c.width < 0) {
            EXPECT_EQ(rec.widthP, 99);
            EXPECT_EQ(l.pCtrl, nullptr);
        } else {
            EXPECT_EQ(rec.widthP, c.width);
            EXPECT_EQ(rec.nbIds, c.width / 2);
            EXPECT_EQ(rec.maxDynSignals, c.width);
            EXPECT_EQ(rec.skip, 1);
            EXPECT_EQ(l.pCtrl, &rec);
        }
    }
    // Probe names beyond the probe client's limit refuse its start, said with both figures.
    MON_LOGGER_OBJECT_TYPE l;
    memset(&l, 0, sizeof l);
    l.bEnabled = 1;
    l.totalNamesLen = 70000;
    ASSERT_EQ(TavoMonitoring_InitController(&l), 0);
    std::string out;
    TavoSetPrintSink([](void* to, const char*, const char* text, int n) { static_cast<std::string*>(to)->append(text, n); },
                     &out);
    EXPECT_EQ(TavoProbeCtrl_Init(), 7);
    TavoSetPrintSink(nullptr, nullptr);
    EXPECT_NE(out.find("Total for monitoring probes names (70000) is greater than available limit (66048)"), std::string::npos)
        << out;
    TavoMonitoring_InitController(nullptr);
    pMonLogger = process;
}

}  // namespace
