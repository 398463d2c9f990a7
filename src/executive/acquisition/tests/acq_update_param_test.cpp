// Parameter application: dynamic signals bound only through checked indexes, counts checked against
// the group's capacity and frame memory, trigger offsets clamped, refusals reported.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "executive/TavoInit.h"
#include "executive/acquisition/TavoAcqTrigger.h"
#include "executive/TavoExternal.h"
#include "executive/TavoModelLink.h"

// Runs update_param, which turns the request in LD.param into the running state in LD.control. The
// fixture gives group 2 one fixed signal and three dynamic slots, and monitoring group 24 four
// values to pick from. Each test edits the request, applies it and reads the control back.
static double gSig[4] = {10, 11, 12, 13};
extern "C" void* TavoGetSignalAdress(unsigned s, unsigned e) { return s == 9 && e < 4 ? &gSig[e] : nullptr; }

namespace {

struct Apply : ::testing::Test {
    Main_Memory* mm = nullptr;
    double fixed = 1;
    double mon[4] = {20, 21, 22, 23};
    void SetUp() override
    {
        unsetenv("MaxDynamicSignals");
        // Pairs of a group and its size: groups 2 and 24 get frame memory, while group 5 is not
        // listed and is later refused for that reason.
        setenv("AcquisitionMemory", "2,100,24,50", 1);
        nbSubSys = 1;
        mm = static_cast<Main_Memory*>(calloc(1, sizeof(Main_Memory)));
        ASSERT_EQ(CS_SetMainMemory(0, 0, mm), 0);
        ASSERT_EQ(TavoAcqGroups_Init(nullptr), 0);
        // The slot count must be set first, because the allocation call takes only the group
        // number.
        LD.param[2].maxDynSignals = 3;
        ASSERT_EQ(TavoAcq_AllocateDynIds(2), 0);
        AcqParam rec{};
        rec.maxDynSignals = 4;
        ASSERT_EQ(TavoAcqGroups_MonitoringInit(&rec), 0);
        const double* sig[] = {&fixed};
        ASSERT_EQ(TavoAcq_Register(sig, 1, 2), 0);
        ASSERT_EQ(TavoAcqGroups_MemInit(mon), 0);
        unsetenv("AcquisitionMemory");
    }
    void TearDown() override
    {
        TavoAcq_CloseAll();
        // The clients are released while mm is still in place; the block itself is unhooked and
        // freed last.
        for (int g = 0; g < TAVO_ACQ_GROUPS; ++g) CS_FreeClient(mm, g + CS_CLIENT_FIRST_GROUP);
        CS_ClearMainMemory(0, 0);
        free(mm);
    }
    // Each dynamic signal takes two list entries, signal then element, so n signals need 2n
    // values. The count is passed separately so that a test can ask for more than it lists.
    void ask(int g, int n, std::initializer_list<uint32_t> pairs)
    {
        LD.param[g].widthP = n;
        int i = 0;
        for (uint32_t v : pairs) LD.param[g].listIdxDynSign[i++] = v;
    }
};

TEST_F(Apply, DynamicSignalsBindThroughCheckedIndexes)
{
    ask(2, 3, {9, 1, 9, 7, 4, 0});  // valid, element out of range, unknown signal
    ASSERT_EQ(update_param(2), 0);
    const AcqControl& C = LD.control[2];
    EXPECT_EQ(C.enabled, 1);
    EXPECT_EQ(C.nbDyn, 3);
    // Slot 0 holds the fixed signal, so dynamic ones start at 1. Those that do not resolve are
    // bound to the dummy instead of being dropped, which keeps the sample at 1 + 3 = 4 values.
    EXPECT_EQ(C.signals[1], &gSig[1]);
    EXPECT_EQ(C.signals[2], &TavoAcqDummmy);
    EXPECT_EQ(C.signals[3], &TavoAcqDummmy);
    EXPECT_EQ(C.valuesPerSample, 4);
}

TEST_F(Apply, MonitoringGroupIndexesStayInsideTheValues)
{
    ask(24, 2, {3, 0, 4000000, 0});
    ASSERT_EQ(update_param(24), 0);
    EXPECT_EQ(LD.control[24].signals[0], &mon[3]);
    EXPECT_EQ(LD.control[24].signals[1], &TavoAcqDummmy);
}

TEST_F(Apply, RefusalsTable)
{
    struct Case {
        const char* what;
        int widthP, nbIds, samples, packet;
    } cases[] = {
        {"more dynamic signals than slots", 4, 0, 10, 1},
        {"negative dynamic count", -1, 0, 10, 1},
        {"more ids than slots", 1, 4, 10, 1},
        {"no samples", 1, 0, 0, 1},
        {"no low water mark", 1, 0, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All four counts are set again for each row, so a refusal comes from that row's own bad
        // value and not from the row before.
        ask(2, c.widthP, {9, 0});
        LD.param[2].nbIds = c.nbIds;
        LD.param[2].samples = c.samples;
        LD.param[2].samples_in_packet = c.packet;
        EXPECT_EQ(update_param(2), -1);
        EXPECT_EQ(LD.control[2].enabled, 0);
    }
    EXPECT_EQ(update_param(5), -1);  // no frame memory
    EXPECT_EQ(update_param(30), -1);
}

TEST_F(Apply, SamplesAreCutToTheBufferAndOffsetsClamped)
{
    ask(2, 1, {9, 0});
    LD.param[2].samples = 1000000;
    LD.param[2].samples_in_packet = 10;
    LD.param[2].repetitive = 1;
    ASSERT_EQ(update_param(2), 0);
    const AcqControl& C = LD.control[2];
    // A sample is two doubles here, one fixed and one dynamic, hence 16 bytes. With a maxDataSize
    // of 1626, for example, 1600 / 16 gives room for 100 samples; a partial sample is dropped by
    // the integer division.
    int room = (C.conn.mem->frame[0].maxDataSize - 26) / 16;
    EXPECT_EQ(C.samples, room);
    EXPECT_EQ(C.samplesPerPacket, 10);
    LD.param[2].samples = 50;
    LD.param[2].trig_offset = -150;
    ASSERT_EQ(update_param(2), 0);
    // The offset reaches back at most one full frame, so -150 with 50 samples becomes -50, while
    // the value asked for is kept beside it.
    EXPECT_EQ(C.trigOffset, -50);
    EXPECT_EQ(C.trigOffsetAsked, -150);
}

TEST_F(Apply, SingleShotUsesOneFrameAndDisarms)
{
    ask(2, 1, {9, 0});
    LD.param[2].repetitive = 0;
    ASSERT_EQ(update_param(2), 0);
    EXPECT_EQ(LD.control[2].conn.nb_frames, 1);
    EXPECT_EQ(LD.control[2].armed, 1);  // trigger_button 3 re-arms at once
    EXPECT_EQ(LD.control[2].state, 3);
    LD.param[2].trigger_button = 1;
    ASSERT_EQ(update_param(2), 0);
    EXPECT_EQ(LD.control[2].armed, 0);
}

}  // namespace

namespace {

// The executive reaches this test's model functions through its model table.
TavoModelLink testModel()
{
    TavoModelLink m{};
    m.getSignalAddress = TavoGetSignalAdress;
    return m;
}
const TavoModelLink kTestModel = testModel();
// Runs during static initialisation, before any test, and after kTestModel because that is defined
// above it.
const bool gTestModelSet = (TavoModelLink_Set(&kTestModel), true);

}  // namespace
