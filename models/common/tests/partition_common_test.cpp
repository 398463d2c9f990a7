// The shared partition code: child registration from a description table (bindings, the forced
// sample time, errors a block leaves while it registers, port widths checked at binding), the
// two-word clock, the timing engine that leaves the task times to the partition, the address
// tables and the guarded hypotenuse and arctangent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <dirent.h>
#include <unistd.h>

#include "common/TavoAddressTables.h"
#include "common/TavoPartition.h"
#include "common/TavoPartitionData.h"
#include "executive/TavoExternal.h"
#include "system/tests/full_disk.h"

namespace {

// Taken from the standard library, so the arithmetic tables do not depend on the runtime's own
// rtGetInf and rtGetNaN, which are under test too.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- A small partition: two blocks over records of its own ----

#define T_P_FIELDS(F)              \
    F(Gain, 1, (2.0))              \
    F(Blk_P1_Size, 2, (1, 3))      \
    F(Blk_P1, 3, TAVO_TEXT("abc")) \
    F(Blk_P2_Size, 2, (0, 0))      \
    F(Vec, 4, (1, 2, 3, 4))
#define T_B_FIELDS(F) \
    F(In, 2)          \
    F(Out, 5)         \
    F(Last, 1)

// One list declares, fills and describes the record, so a field added to the list reaches the
// three together. The counts add up to 1 + 2 + 3 + 2 + 4 = 12 doubles, the number desc() and the
// table tests repeat by hand.
struct TP {
    T_P_FIELDS(TAVO_P_DECLARE)
};
// 2 + 5 + 1 = 8 doubles, so Last sits at element 7.
struct TB {
    T_B_FIELDS(TAVO_B_DECLARE)
};
// Builds the record from the third column of the list. SetUp calls it again so that a test starts
// from the default parameters whatever ran before.
constexpr TP makeP() {
    TP p{};
    T_P_FIELDS(TAVO_P_FILL)
    return p;
}
#define TAVO_P_RECORD TP
#define TAVO_B_RECORD TB
// Entries keep the list order, and the tests index them by position: entry 2 is Blk_P1, which
// starts after 1 + 2 doubles, at byte 24.
const TavoField kPFields[] = {T_P_FIELDS(TAVO_P_ENTRY)};
const TavoField kBFields[] = {T_B_FIELDS(TAVO_B_ENTRY)};

TP gP = makeP();
TB gB;
// The work record the description hands to registration. x belongs to no block and only shows
// whether the record was cleared; iwork is bound by both children.
struct TDW {
    double x;
    int iwork[5];
    void* pwork[1];
} gDW;
// One static root serves the whole process. A test that needs a clean one registers again, which
// is also how the loops below reset it between cases.
TavoRoot gRoot;

// The counts 5 and 3 must match the field lists above. The null and 0 at the end mean no control
// signals.
const TavoAddressTableLayout kLayout = {&gP, kPFields, 5, &gB, kBFields, 3, nullptr, 0};

// What the test block does and saw.
struct Probe {
    // 5 equals the width bound in kBlkOut and the dynamic input width accepts the bound one, so a
    // default Probe registers without error. A test changes one member before registering to
    // provoke a single failure.
    int declaredOutWidth = 5;
    int declaredInWidth = SFUN_DYNAMIC_WIDTH;
    const char* sizesError = nullptr;
    const char* laterSizesError = nullptr;  // set by every block after the first
    int sizesCalls = 0;
    const char* startError = nullptr;
    // Unlike the two sizes errors, the start and update errors apply to both blocks, so a test
    // sets them between calls to choose which block fails.
    const char* updateError = nullptr;
    int starts = 0, outputs = 0, updates = 0, terminates = 0, lastTid = -1;
} gProbe;

// Declares what the block expects, which registration then compares with the bound widths. The
// counts of 2 parameters, 1 input, 1 output and 5 work integers agree with kChildren.
void blkSizes(SimStruct* S) {
    sfSetNumSFcnParams(S, 2);
    sfSetNumInputPorts(S, 1);
    sfSetInputPortWidth(S, 0, gProbe.declaredInWidth);
    sfSetNumOutputPorts(S, 1);
    sfSetOutputPortWidth(S, 0, gProbe.declaredOutWidth);
    sfSetNumIWork(S, 5);
    // The counter is 0 only on the first call after a Probe reset, so child 0 gets sizesError and
    // child 1 gets laterSizesError. Reusing a Probe for a second registration would give both
    // blocks the later error.
    const char* error = gProbe.sizesCalls++ == 0 ? gProbe.sizesError : gProbe.laterSizesError;
    if (error) sfSetErrorStatus(S, error);
}
// Asks for a time that differs from the partition's on purpose: the binding test expects period
// 0.01 and offset 0 instead of 0 and 1.
void blkSampleTimes(SimStruct* S) {
    sfSetSampleTime(S, 0, 0.0);
    sfSetOffsetTime(S, 0, 1.0);
}
void blkStart(SimStruct* S) {
    ++gProbe.starts;
    if (gProbe.startError) sfSetErrorStatus(S, gProbe.startError);
}
// Adds both input elements and the output index, so a wrong input address or a shifted output
// shows in the values. The 5 is the bound width of Out and is not read from the port.
void blkOutputs(SimStruct* S, int tid) {
    ++gProbe.outputs;
    gProbe.lastTid = tid;
    const double* const* in = sfGetInputPortRealSignalPtrs(S, 0);
    double* out = sfGetOutputPortRealSignal(S, 0);
    for (int i = 0; i < 5; ++i) out[i] = *in[0] + *in[1] + i;
}
void blkUpdate(SimStruct* S, int) {
    ++gProbe.updates;
    if (gProbe.updateError) sfSetErrorStatus(S, gProbe.updateError);
}
void blkTerminate(SimStruct*) { ++gProbe.terminates; }
// Only installs the callbacks; registration then calls the sizes and sample time ones, and the
// helpers under test call the rest.
void blkRegister(SimStruct* S) {
    S->mdlInitializeSizes = blkSizes;
    S->mdlInitializeSampleTimes = blkSampleTimes;
    S->mdlStart = blkStart;
    S->mdlOutputs = blkOutputs;
    S->mdlUpdate = blkUpdate;
    S->mdlTerminate = blkTerminate;
}

// The two parameters are passed by the address of their size fields, not of their values:
// parameter 0 is Blk_P1_Size, with the text of Blk_P1 right behind it in the record.
double* const kBlkParams[] = {gP.Blk_P1_Size, gP.Blk_P2_Size};
// The elements are crossed, In[1] before In[0], so that a binding which ignored the address list
// and walked the signal in order would be noticed.
const double* const kBlkIn0[] = {&gB.In[1], &gB.In[0]};
const TavoInputDesc kBlkIn[] = {{2, nullptr, kBlkIn0}};
const TavoOutputDesc kBlkOut[] = {{5, gB.Out, 1}};
// Both children share the callbacks, parameters, signals and work vector; only their names and
// paths differ. Running either one writes the same Out, and the Probe counters add up over the
// two.
const TavoChildDesc kChildren[] = {
    {"Blk", "tmodel/sub/Blk", blkRegister, 2, kBlkParams, 1, kBlkIn, 1, kBlkOut, TAVO_WORK_INT, 5, gDW.iwork},
    {"Blk2", "tmodel/sub/Blk2", blkRegister, 2, kBlkParams, 1, kBlkIn, 1, kBlkOut, TAVO_WORK_INT, 5, gDW.iwork},
};

// A valid description of the small partition, returned by value so that a test can alter its own
// copy. Task 0 has period 0 and task 1 has 0.01; childTaskIndex 1 puts the children on the second.
TavoPartitionDesc desc() {
    TavoPartitionDesc d{};
    d.modelName = "tmodel";
    d.numSampleTimes = 2;
    d.fixedStep = 0.01;
    d.samplePeriods[0] = 0.0;
    d.samplePeriods[1] = 0.01;
    d.taskIds[0] = 0;
    d.taskIds[1] = 1;
    d.finalTime = 100.0;
    d.childTaskIndex = 1;
    d.blockIO = &gB;
    d.blockIOSize = sizeof gB;
    d.params = &gP;
    d.paramsSize = sizeof gP;
    d.dwork = &gDW;
    d.dworkSize = sizeof gDW;
    d.numChildren = 2;
    d.children = kChildren;
    d.numBlocks = 7;
    d.numBlockIO = 3;
    // The 12 counts parameter elements, while the 3 before it counts signal fields, not their 8
    // elements.
    d.numBlockParams = 12;
    return d;
}

class PartitionCommonTest : public ::testing::Test {
protected:
    void SetUp() override {
        gProbe = Probe{};
        gP = makeP();
        memset(&gB, 0x55, sizeof gB);  // registration must clear it
        // Any value but 0 would do: the binding test expects registration to have cleared it.
        gDW.x = 7.0;
    }
    // Must be called after the Probe is set up, because the blocks' sizes callback runs during
    // registration and reads it there.
    TavoRoot* registerModel() {
        TavoPartitionDesc d = desc();
        return static_cast<TavoRoot*>(TavoPartition_Register(&gRoot, &d));
    }
};

}  // namespace

// The hook through which TavoInitAdress finds the records to list. It stands outside the unnamed
// namespace because a function in there would have internal linkage and the shared code could not
// link to it.
extern "C" const TavoAddressTableLayout* TavoPartition_AddressLayout(void) { return &kLayout; }

namespace {

// A plain function, since TavoPartition_RegisterForRun takes the registration as a function
// pointer and a fixture method would not fit.
void* registerTestModel() {
    TavoPartitionDesc d = desc();
    return TavoPartition_Register(&gRoot, &d);
}

// Returns a marker for a file that cannot be opened, so a missing file and an empty one compare
// differently. Reads at most 511 bytes, which the short test tables stay below.
std::string readText(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) return "<missing>";
    char text[512] = {};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    return std::string(text, n);
}

}  // namespace

// The description asks for 100, and the run registration must leave 0. The child is checked
// through its own pointer, because a block reads the final time there and not from the root.
TEST_F(PartitionCommonTest, RunRegistrationClearsTheFinalTimeTheChildrenSee) {
    TavoRoot* root = static_cast<TavoRoot*>(TavoPartition_RegisterForRun(registerTestModel));
    ASSERT_EQ(root, &gRoot);
    EXPECT_EQ(root->timing.tFinal, 0.0);
    ASSERT_NE(root->records[1].sfcnInfo, nullptr);
    EXPECT_EQ(*root->records[1].sfcnInfo->tFinal, 0.0);
    EXPECT_EQ(Tavo_rtmGetNumSampleTimes(root), 2);  // the rest of the registration is untouched
    EXPECT_EQ(TavoPartition_RegisterForRun(nullptr), nullptr);
}

// The number after a control signal's name is its byte offset: Host_2 is entry 1 but is written as
// 8. The parameter file uses the entry index instead. Without control signals the file must not
// exist at all.
TEST(PartitionAddressTablesTest, ControlSignalsFileOnlyWithControlSignalsAndByByteOffset) {
    const TavoField controls[] = {{0, 8, 1, "Host_1"}, {8, 8, 3, "Host_2"}};
    const TavoAddressTableLayout withControls = {&gP, kPFields, 5, &gB, kBFields, 3, controls, 2};
    struct Case {
        const TavoAddressTableLayout* layout;
        const char* expected;
    } cases[] = {
        {&kLayout, "<missing>"},
        {&withControls, "Host_1\n0\nF64\n1\nHost_2\n8\nF64\n3\n"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop because mkdtemp overwrites the X characters, so each case needs
        // a fresh template.
        char dir[] = "/tmp/tavo_partition_ctl_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        ASSERT_EQ(TavoAddressTables_WriteDataFiles(c.layout, dir), 0);
        std::string folder(dir);
        EXPECT_EQ(readText(folder + "/TavoControlSignalsCreator.data"), c.expected);
        // In the case without control signals the first unlink finds nothing, which does no harm.
        // The folder has to be empty before rmdir can remove it.
        for (const char* name : {"TavoControlSignalsCreator.data", "TavoRealTimeParametersCreator.data",
                                 "TavoAcquisitionSourcesCreator.data"})
            unlink((folder + "/" + name).c_str());
        rmdir(dir);
    }
}

// Text is stored as one double per character, so Blk_P1[0] holds the code of 'a', and a
// three-letter text counts as 3 elements like any other field.
TEST(PartitionFieldsTest, RecordsFollowTheFieldList) {
    EXPECT_EQ(sizeof(TP), 12 * sizeof(double));
    EXPECT_EQ(gP.Blk_P1_Size[1], 3.0);
    EXPECT_EQ(gP.Blk_P1[0], 'a');
    EXPECT_EQ(gP.Blk_P1[2], 'c');
    EXPECT_EQ(gP.Vec[3], 4.0);
    EXPECT_EQ(kPFields[2].offset, offsetof(TP, Blk_P1));
    EXPECT_EQ(kPFields[2].count, 3u);
    EXPECT_STREQ(kPFields[4].name, "Vec");
}

// Follows one registration from the cleared records to a block's output. Child 1 is inspected
// rather than child 0, which also shows that binding goes past the first entry.
TEST_F(PartitionCommonTest, RegistrationBindsEveryChildFromItsDescription) {
    TavoRoot* root = registerModel();
    ASSERT_EQ(root, &gRoot);
    EXPECT_EQ(root->errorStatus, nullptr);
    EXPECT_EQ(gB.In[0], 0.0);
    EXPECT_EQ(gDW.x, 0.0);
    EXPECT_EQ(Tavo_rtmGetNumSampleTimes(root), 2);
    EXPECT_EQ(Tavo_rtmGetNumBlockIO(root), 3);
    EXPECT_EQ(Tavo_rtmGetNumBlockParams(root), 12);
    EXPECT_STREQ(Tavo_rtsiGetSolverName(root), "FixedStepDiscrete");
    EXPECT_EQ(Tavo_rtsiGetFixedStepSize(root), 0.01);
    EXPECT_EQ(root->timing.tFinal, 100.0);
    char* name = Tavo_rtmGetModelName();
    EXPECT_STREQ(name, "tmodel");
    // The name comes back as a heap copy that the caller owns.
    free(name);

    SimStruct* S = TavoPartition_Child(root, 1);
    EXPECT_STREQ(sfGetPath(S), "tmodel/sub/Blk2");
    EXPECT_STREQ(sfGetModelName(S), "tmodel");
    EXPECT_EQ(S->root, S);
    EXPECT_EQ(sfGetSFcnParamsCount(S), 2);
    EXPECT_EQ(sfGetSFcnParam(S, 0), gP.Blk_P1_Size);
    EXPECT_EQ(sfGetIWork(S), gDW.iwork);
    EXPECT_EQ(root->records[1].work.dataType, TAVO_WORK_INT);
    // The block asked for period 0 with offset 1; it runs at the partition's rate, task 1.
    EXPECT_EQ(sfGetSampleTime(S, 0), 0.01);
    EXPECT_EQ(sfGetOffsetTime(S, 0), 0.0);
    EXPECT_EQ(S->taskIndices[0], 1);
    // The dynamic input got the bound width and the element addresses in element order.
    EXPECT_EQ(sfGetInputPortWidth(S, 0), 2);
    EXPECT_EQ(sfGetInputPortRealSignalPtrs(S, 0)[0], &gB.In[1]);
    EXPECT_EQ(S->inputs[0].bufferDstPort, -1);
    EXPECT_EQ(S->inputs[0].connected, 1);

    // Set after registration, which clears the record. The block adds 10 + 1, and element 4 adds
    // its index, which gives 15; the crossed order does not alter a sum, so the address check
    // above covers that.
    gB.In[0] = 1.0;
    gB.In[1] = 10.0;
    TavoPartition_OutputChild(root, 0);
    EXPECT_EQ(gProbe.lastTid, 1);
    EXPECT_EQ(gB.Out[4], 15.0);
}

// The error is held in two places: errorStatus, which the executive clears, and the registration
// error, which BeginStart puts back before it returns 1. Without the second the model would start
// with a block that never registered properly.
TEST_F(PartitionCommonTest, BlockErrorAtRegistrationFailsTheStartAfterTheExecutiveClearedIt) {
    gProbe.sizesError = "S-Function send_rt needs 3 parameters.";
    TavoRoot* root = registerModel();
    EXPECT_STREQ(root->errorStatus, gProbe.sizesError);
    Tavo_rtmSetErrorStatus(root, nullptr);  // as the executive's start-up does
    EXPECT_EQ(TavoPartition_BeginStart(root), 1);
    EXPECT_STREQ(Tavo_rtmGetErrorStatus(root), gProbe.sizesError);
}

TEST_F(PartitionCommonTest, DeclaredWidthOtherThanTheBoundOneFailsAtBinding) {
    gProbe.declaredOutWidth = 7;
    TavoRoot* root = registerModel();
    ASSERT_NE(root->errorStatus, nullptr);
    EXPECT_STREQ(root->errorStatus, "tmodel/sub/Blk: output port 0 is declared with 7 elements but the model binds 5.");
    // The port keeps the bound width, so nothing writes past the model's signal.
    EXPECT_EQ(sfGetOutputPortWidth(TavoPartition_Child(root, 0), 0), 5);
    // Cleared so that the failure below can only come from the error kept since registration.
    root->errorStatus = nullptr;
    EXPECT_EQ(TavoPartition_BeginStart(root), 1);
}

// Either direction of a width disagreement is refused, naming the block, the port and both widths.
TEST_F(PartitionCommonTest, DeclaredInputWidthOtherThanTheBoundOneFailsAtBinding) {
    struct Case {
        int declared;
        const char* error;
    } const cases[] = {
        {3, "tmodel/sub/Blk: input port 0 is declared with 3 elements but the model binds 2."},
        {1, "tmodel/sub/Blk: input port 0 is declared with 1 elements but the model binds 2."},
        {2, nullptr},
        {SFUN_DYNAMIC_WIDTH, nullptr},
    };
    for (const Case& c : cases) {
        // Also sets sizesCalls back to 0, so the next registration counts its first block as the
        // first again.
        gProbe = Probe{};
        gProbe.declaredInWidth = c.declared;
        TavoRoot* root = registerModel();
        if (c.error == nullptr) {
            EXPECT_EQ(root->errorStatus, nullptr) << c.declared;
            EXPECT_EQ(TavoPartition_BeginStart(root), 0);
            continue;
        }
        ASSERT_NE(root->errorStatus, nullptr) << c.declared;
        EXPECT_STREQ(root->errorStatus, c.error);
        // The port keeps the 2 bound elements whether the block declared 3 or 1.
        EXPECT_EQ(sfGetInputPortWidth(TavoPartition_Child(root, 0), 0), 2);
        root->errorStatus = nullptr;
        EXPECT_EQ(TavoPartition_BeginStart(root), 1);
        EXPECT_STREQ(root->errorStatus, c.error);
    }
}

// Of several blocks that fail at registration, the start reports the first: the later ones
// follow from it or are independent, and the first is what the user must fix.
TEST_F(PartitionCommonTest, TheFirstRegistrationErrorIsTheOneTheStartReports) {
    gProbe.sizesError = "first block: S-Function needs 3 parameters.";
    gProbe.laterSizesError = "second block: S-Function needs 4 parameters.";
    TavoRoot* root = registerModel();
    // Both blocks were asked for their sizes, so registration carries on after the first failure
    // and the second error really had a chance to replace the first.
    EXPECT_EQ(gProbe.sizesCalls, 2);
    Tavo_rtmSetErrorStatus(root, nullptr);
    EXPECT_EQ(TavoPartition_BeginStart(root), 1);
    EXPECT_STREQ(Tavo_rtmGetErrorStatus(root), gProbe.sizesError);
}

// One input port more than a child record can hold. Registration has to report it and bind only as
// many as fit. The registration function is null, so the test also relies on it not being called.
TEST_F(PartitionCommonTest, DescriptionLargerThanTheRootsRecordsFailsTheStart) {
    static const TavoInputDesc manyInputs[TAVO_MAX_CHILD_PORTS + 1] = {};
    const TavoChildDesc big[] = {
        {"Big", "tmodel/Big", nullptr, 0, nullptr, TAVO_MAX_CHILD_PORTS + 1, manyInputs, 0, nullptr, TAVO_WORK_NONE, 0,
         nullptr},
    };
    TavoPartitionDesc d = desc();
    d.numChildren = 1;
    d.children = big;
    TavoPartition_Register(&gRoot, &d);
    EXPECT_STREQ(gRoot.errorStatus, "tmodel/Big: the model has no room for its ports.");
    EXPECT_EQ(gRoot.records[0].boundInputs, TAVO_MAX_CHILD_PORTS);
    gRoot.errorStatus = nullptr;
    EXPECT_EQ(TavoPartition_BeginStart(&gRoot), 1);
}

// Each helper returns 1 when its block left an error and 0 otherwise.
TEST_F(PartitionCommonTest, StartUpdateAndTerminateHelpers) {
    TavoRoot* root = registerModel();
    EXPECT_EQ(TavoPartition_BeginStart(root), 0);
    EXPECT_EQ(TavoPartition_StartChild(root, 0), 0);
    gProbe.startError = "start failed";
    EXPECT_EQ(TavoPartition_StartChild(root, 1), 1);
    // Clears the start error, so the 1 returned by the update comes from the update itself.
    root->errorStatus = nullptr;
    gProbe.updateError = "update failed";
    EXPECT_EQ(TavoPartition_UpdateChild(root, 0), 1);
    TavoPartition_TerminateAll(root);
    // Termination reaches both blocks although one failed to start and the other failed to update.
    EXPECT_EQ(gProbe.terminates, 2);
}

extern "C" void* pRtModel;

// The start's first phases stop at the first failure, before the sizes are written.
TEST_F(PartitionCommonTest, StartChildrenStopsAtTheFirstFailure) {
    const struct {
        const char* what;
        const char* registrationError;
        const char* startError;
        // The expected number of start calls tells the failures apart: 1 when a block's own start
        // fails, 0 when the registration error stops the sequence before any block.
        int result, starts;
        bool sizesWritten;
    } cases[] = {
        {"both start", nullptr, nullptr, 0, 2, true},
        {"the first fails", nullptr, "start failed", 1, 1, false},
        {"registration failed", "registration failed", nullptr, 1, 0, false},
    };
    for (const auto& c : cases) {
        TavoRoot* root = registerModel();
        pRtModel = root;  // the sizes are read through the executive's model
        // Written straight into the root after a good registration, which leaves errorStatus null;
        // the start has to look at this field by itself.
        root->registrationError = c.registrationError;
        gProbe.starts = 0;
        gProbe.startError = c.startError;
        // A value no real size has, so any change means the sizes were written.
        tavoSizeDwork = -1;
        // The second child starts first. When starts fail, only that child has been called, hence
        // the count of 1.
        const int order[] = {1, 0};
        EXPECT_EQ(TavoPartition_StartChildren(root, order, 2), c.result) << c.what;
        EXPECT_EQ(gProbe.starts, c.starts) << c.what;
        EXPECT_EQ(tavoSizeDwork != -1, c.sizesWritten) << c.what;
        root->errorStatus = nullptr;
        // The root outlives the test, but later tests must not find it as the executive's model.
        pRtModel = nullptr;
    }
}

// The time is (high * 2^32 + low) * 0.01. From low 4294967295 and high 1, a step wraps the low
// word to 0 and makes high 2, so the time is 2 * 4294967296 * 0.01. The comparison is exact.
TEST_F(PartitionCommonTest, ClockCarriesIntoTheHighWord) {
    TavoRoot* root = registerModel();
    struct Case {
        uint32_t low, high;
        uint32_t lowAfter, highAfter;
        double t;
    } const cases[] = {
        {0u, 0u, 1u, 0u, 0.01},
        {4294967295u, 0u, 0u, 1u, 4294967296.0 * 0.01},
        {4294967295u, 1u, 0u, 2u, 2.0 * 4294967296.0 * 0.01},
    };
    for (auto const& c : cases) {
        for (int r = 0; r < 2; ++r) {
            root->timing.clockTick[r] = c.low;
            root->timing.clockTickH[r] = c.high;
        }
        TavoPartition_AdvanceClock(root);
        for (int r = 0; r < 2; ++r) {
            EXPECT_EQ(root->timing.clockTick[r], c.lowAfter);
            EXPECT_EQ(root->timing.clockTickH[r], c.highAfter);
            // Holds for rate 0 as well, although its sample period is 0: its time follows the
            // fixed step.
            EXPECT_EQ(root->timing.tArray[r], c.t);
        }
    }
}

// The initialisation returns null on success and a message otherwise. Afterwards the partition's
// clock alone sets the task times, and the engine works out the hits and the next hit from them.
TEST_F(PartitionCommonTest, TimingEngineLeavesTheTaskTimesToThePartition) {
    TavoRoot* root = registerModel();
    ASSERT_EQ(Tavo_rtmInitTimingEngine(root), nullptr);
    EXPECT_EQ(rt_SimGetNextSampleHit(), 0.01);
    // Moves both task times to 0.01. The engine call that follows receives the same time array and
    // must leave it so; if it advanced the times too, the model would run two steps ahead per
    // step.
    TavoPartition_AdvanceClock(root);
    rt_SimUpdateDiscreteTaskSampleHits(2, Tavo_rtmGetTimingData(root), Tavo_rtmGetSampleHitPtr(root),
                                       Tavo_rtmGetTPtr(root));
    EXPECT_EQ(Tavo_rtmGetT(root), 0.01);
    EXPECT_EQ(root->timing.tArray[1], 0.01);
    EXPECT_EQ(root->timing.sampleHits[0], 1);
    EXPECT_EQ(root->timing.sampleHits[1], 1);
    EXPECT_EQ(rt_SimGetNextSampleHit(), 0.02);

    root->timing.fixedStep = 0.0;
    EXPECT_STREQ(Tavo_rtmInitTimingEngine(root), "invalid fixed step size");
    // Restored first, so the next message is due to the period alone: 0.015 / 0.01 is 1.5 steps,
    // not a whole number.
    root->timing.fixedStep = 0.01;
    root->timing.samplePeriods[1] = 0.015;
    EXPECT_STREQ(Tavo_rtmInitTimingEngine(root), "sample period is not a multiple of the step");
}

TEST(PartitionAddressTablesTest, TablesCoverTheRecordsAndReleaseCleanly) {
    TavoUnInitAdress();
    TavoUnInitAdress();  // nothing to release the second time
    EXPECT_EQ(tavoNumParameters, 0u);
    for (int round = 0; round < 2; ++round) {  // a second build replaces the first
        TavoInitAdress();
        ASSERT_EQ(tavoNumParameters, 5u);
        ASSERT_EQ(tavoNumSignals, 3u);
        EXPECT_EQ(tavoParametersAdressMapping[0], static_cast<void*>(&gP));
        // Vec starts at element 1 + 2 + 3 + 2 = 8 and has 4, so its end is byte 96, the size of
        // the record.
        char* end = static_cast<char*>(tavoParametersAdressMapping[4]) + 8 * tavoParametersNumElementsMapping[4];
        EXPECT_EQ(end, reinterpret_cast<char*>(&gP) + sizeof gP);
        uint32_t total = 0;
        for (uint32_t i = 0; i < tavoNumParameters; ++i) {
            EXPECT_EQ(tavoParametersSizeMapping[i], 8u);
            total += tavoParametersNumElementsMapping[i];
        }
        // Together with the start and end checks, the total of 12 elements shows that the counts
        // add up to exactly the record.
        EXPECT_EQ(total * 8, sizeof gP);
        EXPECT_EQ(tavoSignalsAdressMapping[2], static_cast<void*>(&gB.Last));
        EXPECT_EQ(tavoSignalsNumElementsMapping[1], 5u);
    }
    TavoUnInitAdress();
    EXPECT_EQ(tavoNumParameters, 0u);
    EXPECT_EQ(tavoNumSignals, 0u);
    // The pointers must be null as well as the counts 0, since a later build or release starts
    // from them.
    EXPECT_EQ(tavoParametersAdressMapping, nullptr);
    EXPECT_EQ(tavoSignalsNumElementsMapping, nullptr);
}

// A field takes four lines: name, entry index, type and element count. Blk_P1 is written as 2, its
// place in the list, not as byte offset 24.
TEST(PartitionAddressTablesTest, DataFilesNameEveryFieldByItsEntry) {
    char dir[] = "/tmp/tavo_partition_data_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(TavoAddressTables_WriteDataFiles(&kLayout, dir), 0);
    std::string path = std::string(dir) + "/TavoRealTimeParametersCreator.data";
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[512] = {};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(text, n), "Gain\n0\nF64\n1\nBlk_P1_Size\n1\nF64\n2\nBlk_P1\n2\nF64\n3\nBlk_P2_Size\n3\nF64\n2\nVec\n4\nF64\n4\n");
    std::string signals = std::string(dir) + "/TavoAcquisitionSourcesCreator.data";
    EXPECT_EQ(access(signals.c_str(), R_OK), 0);
    unlink(path.c_str());
    unlink(signals.c_str());
    rmdir(dir);
    // A folder that does not exist gives -1 instead of a partial result.
    EXPECT_EQ(TavoAddressTables_WriteDataFiles(&kLayout, "/nonexistent/folder"), -1);
}

// A data-file save onto a full disk fails and leaves the earlier files whole, with no
// temporary beside them.
TEST(PartitionAddressTablesTest, DataFilesSavedOntoAFullDiskKeepTheEarlierOnes) {
    char dir[] = "/tmp/tavo_partition_full_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder(dir);
    const std::string params = folder + "/TavoRealTimeParametersCreator.data";
    // The first callback leaves the earlier file and the second tries the save with no space left.
    // The outcome comes back as a number, 0 for success, and the message at the end of the test
    // explains 1 to 3.
    int r = onFullDisk(folder, [&] {
        FILE* f = fopen(params.c_str(), "w");
        if (f != nullptr) fputs("Earlier\n0\nF64\n1\n", f), fclose(f);
    }, [&] {
        if (TavoAddressTables_WriteDataFiles(&kLayout, dir) != -1) return 1;
        if (readText(params) != "Earlier\n0\nF64\n1\n") return 2;
        int entries = 0;
        if (DIR* d = opendir(dir)) {
            while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
            closedir(d);
        }
        return entries == 2 ? 0 : 3;  // the earlier file and the filler
    });
    // The clean-up stands before the skip, because GTEST_SKIP returns from the test.
    unlink(params.c_str());
    rmdir(dir);
    if (r == 77) GTEST_SKIP() << "a private mount namespace needs root";
    EXPECT_EQ(0, r) << "1 save reported, 2 earlier file lost, 3 temporary left";
}

// Covers either argument being the larger, equal magnitudes, negative signs and zero. NaN with a
// finite value gives NaN, and an infinity of either sign gives plus infinity.
TEST(PartitionArithmeticTest, HypotenuseEdgeCases) {
    struct Case {
        double u0, u1, expected;
    } const cases[] = {
        {3, 4, 5},      {4, 3, 5},      {2, 2, 2 * 1.4142135623730951}, {-3, -4, 5}, {0, 0, 0},
        {kNaN, 1, kNaN}, {1, kNaN, kNaN}, {-kInf, 1, kInf},             {1, kInf, kInf},
    };
    // Sets up the runtime's own infinity and NaN for 8-byte reals; it has to run before the
    // guarded functions, which may return them.
    rt_InitInfAndNaN(8);
    for (auto const& c : cases) {
        double r = rt_hypotd_snf(c.u0, c.u1);
        // NaN is unequal to itself, so EXPECT_EQ would fail even on the right result.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(r)) << c.u0 << "," << c.u1;
        else
            EXPECT_EQ(r, c.expected) << c.u0 << "," << c.u1;
    }
}

// Two infinities are treated as 1 with their signs, so (inf, -inf) gives the angle of (1, -1),
// three quarters of pi. With u1 zero the result is plus or minus half of pi, and (0, 0) gives 0.
TEST(PartitionArithmeticTest, ArctangentEdgeCases) {
    struct Case {
        double u0, u1, expected;
    } const cases[] = {
        {0, 0, 0.0},
        {1, 0, 1.5707963267948966},
        {-1, 0, -1.5707963267948966},
        {kInf, -kInf, std::atan2(1.0, -1.0)},
        {-kInf, -kInf, std::atan2(-1.0, -1.0)},
        {kNaN, 1, kNaN},
        {1, kNaN, kNaN},
        {1, 1, std::atan2(1.0, 1.0)},
        {-2, -0.5, std::atan2(-2.0, -0.5)},
    };
    rt_InitInfAndNaN(8);
    for (auto const& c : cases) {
        double r = rt_atan2d_snf(c.u0, c.u1);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(r)) << c.u0 << "," << c.u1;
        else
            EXPECT_EQ(r, c.expected) << c.u0 << "," << c.u1;
    }
    EXPECT_TRUE(rtIsNaN(rtGetNaN()));
    EXPECT_TRUE(rtIsInf(rtGetInf()));
    EXPECT_FALSE(rtIsInf(1.0));
}
