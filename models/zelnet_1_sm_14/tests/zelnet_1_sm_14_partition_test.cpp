// The master partition as the executive drives it: its child table against the model (identity,
// parameters, ports, work), the start, update and terminate orders with their error checks, and
// whole steps with the blocks played by stubs: the solver's outputs set by the test, the slaves'
// powers given by the receive blocks, the values the send blocks carry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "../zelnet_1_sm_14.h"
#include "common/tests/PartitionStubs.h"
#include "phasor/TvOrvo.h"
#include "simulink/HostBlocks.h"
#include "simulink/RtLinkBlocks.h"

namespace {

using namespace PartitionTesting;

// Compares the master's child table with rows written out by hand, then runs start, output, update
// and terminate with stubbed blocks, and finally registers the real ones. Rows identify storage by
// element index, so a shifted field in the parameter or signal record shows up as a wrong number.
// The step tests share the partition's global records; their fixture puts back this snapshot of
// the parameters before and after each test. In those tests stub callbacks play the solver,
// receives and sends, and takeCalls drains the log of block calls between checks.
const Sm14::Params kInitialParams = zelnet_1_sm_14_P;

// One expected port. For an output just the first element is compared, together with the width,
// since the descriptor gives one start address.
struct Port {
    int width;
    std::vector<long> elements;  // block I/O elements it binds, in element order
    int connected;
};

// One expected child. Its index in the rows is the child number used throughout: 0 to 7 sends, 8
// to 15 receives, 16 the solver, 17 the acquisition send, 18 and 19 the file writers, 20 the
// parameter receive.
struct Row {
    const char* name;
    // Null for children 0 to 15, whose paths expectedPath builds from their number.
    const char* path;  // below "zelnet_1_sm_14/sm_14/"
    SFunMethod registration;
    std::vector<long> params;  // element index in the parameter record of each parameter's dimensions
    bool contiguous;
    std::vector<Port> inputs, outputs;
    TavoWorkKind work;
    int workWidth;
};

// Turns offsets within a block into record indices: from(87, {0, 3, 6}) gives 87, 90, 93.
std::vector<long> from(long first, std::initializer_list<long> offsets) {
    std::vector<long> v;
    for (long o : offsets) v.push_back(first + o);
    return v;
}

std::vector<Row> expectedRows() {
    // The eight sends share this input: all of them read the same five signal elements.
    const Port sendInput{5, {1, 2, 3, 4, 5}, 1};
    std::vector<Row> rows;
    for (int c = 0; c < 8; ++c) {
        // Each send's parameters take 9 elements, three apiece (two dimensions and one value), so
        // child 0 starts at 6, 9, 12 and child 7 at 69, 72, 75.
        rows.push_back({"S-Function", nullptr, send_rt, from(6 + 9 * c, {0, 3, 6}), false, {sendInput}, {},
                        TAVO_WORK_INT, 5});
    }
    // Receives advance by 10 parameter elements and 2 signal elements: k = 1 starts at 87 and
    // writes elements 6 and 7, k = 8 starts at 157 and writes 20 and 21.
    for (int k = 1; k <= 8; ++k)
        rows.push_back({"S-Function", nullptr, recv_rt, from(87 + 10 * (k - 1), {0, 3, 6}), false, {},
                        {{2, {6 + 2 * (k - 1), 7 + 2 * (k - 1)}, 1}}, TAVO_WORK_PTR, 1});
    std::vector<Port> solverOut;
    for (int k = 0; k < 8; ++k) solverOut.push_back({1, {24 + k}, 1});
    // Offsets grow by two dimensions plus the value's length: the first parameter spans 8
    // elements, so it has 6 values, while a gap of 2 (41 to 43, 97 to 99) leaves room for the
    // dimensions alone. This is the one row with contiguous inputs.
    rows.push_back({"Solver", "Solver", TvOrvo,
                    from(170, {0, 8, 11, 32, 35, 41, 43, 54, 64, 67, 70, 73, 76, 79, 82, 85, 88, 91, 94, 97, 99, 102}),
                    true, {{1, {22}, 1}, {1, {23}, 1}}, solverOut, TAVO_WORK_NONE, 0});
    // Its input gathers scattered elements, solver output 4 (element 28) and the two solver inputs
    // (22 and 23), so it has to be bound element by element.
    rows.push_back({"S-Function", "quarn_send_subsystem/Subsystem1/Send1/S-Function", TV_SEND, {274}, false,
                    {{3, {28, 22, 23}, 1}}, {}, TAVO_WORK_INT, 5});
    // The writers' outputs have storage in the signal record but are marked unconnected.
    rows.push_back({"TvWriteFile", "TvWriteFile", tvwritefile, from(281, {0, 3, 17, 27, 30, 33, 36, 39, 42, 45, 48, 52}),
                    false, {{1, {28}, 1}}, {{1, {32}, 0}, {1, {33}, 0}}, TAVO_WORK_PTR, 1});
    rows.push_back({"TvWriteFile1", "TvWriteFile1", tvwritefile,
                    from(337, {0, 3, 13, 19, 22, 25, 28, 31, 34, 37, 40, 44}), false, {{1, {22}, 1}},
                    {{1, {34}, 0}, {1, {35}, 0}}, TAVO_WORK_PTR, 1});
    rows.push_back({"S-Function", "TvComm1/Receive/S-Function", RECV_Param, {387, 390}, false, {},
                    {{2, {40, 41}, 1}}, TAVO_WORK_NONE, 0});
    return rows;
}

std::string expectedPath(int c) {
    // The names are in text order, not numeric: child 0 is Send10 and child 2 is Send4.
    const char* sends[8] = {"10", "11", "4", "5", "6", "7", "8", "9"};
    std::string base = "zelnet_1_sm_14/sm_14/";
    if (c < 8) return base + "quarn_send_subsystem/Subsystem" + sends[c] + "/Send" + sends[c] + "/S-Function";
    if (c < 16) return base + "zzzTvComm/Receive_" + std::to_string(c - 7) + "/S-Function";
    return "";
}

TEST(Sm14Partition, ChildTableMatchesTheModel) {
    const std::vector<Row> rows = expectedRows();
    // An assertion rather than an expectation, because the loop below indexes rows by child
    // number.
    ASSERT_EQ(rows.size(), static_cast<size_t>(Sm14::kNumChildren));
    ASSERT_EQ(Sm14::partition()->numChildren, Sm14::kNumChildren);
    for (int c = 0; c < Sm14::kNumChildren; ++c) {
        SCOPED_TRACE("child " + std::to_string(c));
        const TavoChildDesc& d = Sm14::childTable()[c];
        const Row& r = rows[c];
        EXPECT_STREQ(d.name, r.name);
        EXPECT_EQ(d.path, r.path ? std::string("zelnet_1_sm_14/sm_14/") + r.path : expectedPath(c));
        EXPECT_EQ(d.registration, r.registration);
        ASSERT_EQ(d.numParams, static_cast<int>(r.params.size()));
        for (int k = 0; k < d.numParams; ++k) EXPECT_EQ(elementIn(zelnet_1_sm_14_P, d.params[k]), r.params[k]) << "parameter " << k;
        ASSERT_EQ(d.numInputs, static_cast<int>(r.inputs.size()));
        for (int p = 0; p < d.numInputs; ++p) {
            const TavoInputDesc& in = d.inputs[p];
            EXPECT_EQ(in.width, r.inputs[p].width);
            EXPECT_EQ(in.contiguous != nullptr, r.contiguous);
            for (int e = 0; e < in.width; ++e) {
                // An input is bound either by one base pointer or by a pointer per element; both
                // forms reduce to the same element index.
                const double* at = in.contiguous ? in.contiguous + e : in.elements[e];
                EXPECT_EQ(elementIn(zelnet_1_sm_14_B, at), r.inputs[p].elements[e]) << "input " << p << "[" << e << "]";
            }
        }
        ASSERT_EQ(d.numOutputs, static_cast<int>(r.outputs.size()));
        for (int p = 0; p < d.numOutputs; ++p) {
            EXPECT_EQ(d.outputs[p].width, r.outputs[p].width);
            EXPECT_EQ(elementIn(zelnet_1_sm_14_B, d.outputs[p].signal), r.outputs[p].elements[0]) << "output " << p;
            EXPECT_EQ(d.outputs[p].connected, r.outputs[p].connected) << "output " << p;
        }
        EXPECT_EQ(d.workKind, r.work);
        EXPECT_EQ(d.workWidth, r.workWidth);
    }
}

// The work record holds, in this order, the receives' pointers, the writers' pointers, the
// acquisition block's integers and the sends' integers from child 7 down to child 0.
TEST(Sm14Partition, WorkVectorsInTheWorkRecordOrder) {
    // Children 16 and 20 are absent because they have no work vector.
    const int order[] = {8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 17, 7, 6, 5, 4, 3, 2, 1, 0};
    // Starts one byte before the first receive pointer so that the strict comparison also accepts
    // child 8, which lies exactly at the start.
    const char* previous = reinterpret_cast<const char*>(&zelnet_1_sm_14_DW.Receive_PWORK[0]) - 1;
    for (int c : order) {
        const char* at = static_cast<const char*>(Sm14::childTable()[c].work);
        EXPECT_GT(at, previous) << "child " << c;
        EXPECT_LT(at, reinterpret_cast<const char*>(&zelnet_1_sm_14_DW) + sizeof zelnet_1_sm_14_DW) << "child " << c;
        previous = at;
    }
    EXPECT_EQ(Sm14::childTable()[8].work, &zelnet_1_sm_14_DW.Receive_PWORK[0]);
    EXPECT_EQ(Sm14::childTable()[18].work, &zelnet_1_sm_14_DW.TvWriteFile_PWORK);
}

class Sm14Steps : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests write to the global parameter record, for instance State1Initial and
        // StopIncrement, so each one must start from the snapshot.
        zelnet_1_sm_14_P = kInitialParams;
        partition = std::make_unique<StubbedPartition>(*Sm14::partition(), &zelnet_1_sm_14_M_);
    }
    void TearDown() override {
        partition.reset();
        zelnet_1_sm_14_P = kInitialParams;
    }
    SimStruct* child(int i) { return TavoPartition_Child(&zelnet_1_sm_14_M_, i); }
    // The solver block gives these outputs and shows the powers it was fed.
    void playSolver(const double (&out)[8]) {
        // Capturing out by value copies the whole array, so the callback stays valid after
        // playSolver returns. Through this it writes seenP and seenQ, which hold the inputs of the
        // latest output pass.
        stubs().outputs[16] = [this, out](SimStruct* S) {
            seenP = sfGetInputPortRealSignal(S, 0)[0];
            seenQ = sfGetInputPortRealSignal(S, 1)[0];
            for (int k = 0; k < 8; ++k) sfGetOutputPortRealSignal(S, k)[0] = out[k];
        };
    }
    // Outputs come first and the update second, since the update stores this step's values for the
    // next one and advances the clock.
    void step() {
        zelnet_1_sm_14_output();
        MdlUpdate(0);
    }
    std::unique_ptr<StubbedPartition> partition;
    double seenP = 0.0, seenQ = 0.0;
};

// Listed in output port order, so value k lands in signal element 24 + k.
const double kGoldenSolver[8] = {0.012, 0.034, 1.02, -29.5, 0.98, -1.3, 3.2, 1.4};

TEST_F(Sm14Steps, StartStartsTheSolverThenSetsUpTheReceivesBeforeTheSends) {
    zelnet_1_sm_14_P.State1Initial[0] = 4.0;
    MdlStart();
    std::vector<std::string> want = {"start 16"};
    // The ranges include both ends: children 8 to 20, then 0 to 7, which with the solver's start
    // makes 22 log entries.
    for (const std::string& s : sequence("init", {{8, 20}, {0, 7}})) want.push_back(s);
    EXPECT_EQ(takeCalls(), want);
    EXPECT_EQ(zelnet_1_sm_14_DW.State1[0], 4.0);
    EXPECT_EQ(tavoSizeDwork, static_cast<int>(sizeof(Sm14::Work)));
    EXPECT_EQ(tavoSizeBlockIO, 42 * 8);
    EXPECT_EQ(tavoSizeRTP, 394 * 8);
    // Counts table entries, not elements: 31 entries cover the 42 doubles. The parameter count
    // below is in elements, 394.
    EXPECT_EQ(Tavo_rtmGetNumBlockIO(&zelnet_1_sm_14_M_), 31);
    EXPECT_EQ(Tavo_rtmGetNumBlockParams(&zelnet_1_sm_14_M_), 394);
    EXPECT_EQ(Tavo_rtmGetNumSampleTimes(&zelnet_1_sm_14_M_), 1);
    MdlTerminate();
    EXPECT_EQ(takeCalls(), sequence("end", {{0, 20}}));
}

TEST_F(Sm14Steps, StartStopsAtTheFirstFailingChild) {
    stubs().failInit = 12;
    MdlStart();
    // Child 12 lies in the first range, so children 13 to 20 and all the sends are never reached.
    EXPECT_EQ(takeCalls().back(), "init 12");
    EXPECT_STREQ(Tavo_rtmGetErrorStatus(&zelnet_1_sm_14_M_), "stub block failed");

    // Clears the first failure by hand, so that the second start is judged by the solver's failure
    // alone.
    zelnet_1_sm_14_M_.errorStatus = nullptr;
    stubs().failInit = -1;
    stubs().failStart = 16;
    zelnet_1_sm_14_P.State0Initial[0] = 3.0;
    zelnet_1_sm_14_DW.State0 = 0.0;
    MdlStart();
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"start 16"}));
    // The parameter was set to 3.0; a state still at 0.0 shows that start returned before loading
    // the initial values.
    EXPECT_EQ(zelnet_1_sm_14_DW.State0, 0.0);
}

// The solver of the golden case; eight slaves each sending (1, 2).
TEST_F(Sm14Steps, WholeStepsAroundTheSwitch) {
    playSolver(kGoldenSolver);
    for (int c = 8; c <= 15; ++c)
        stubs().outputs[c] = [](SimStruct* S) {
            sfGetOutputPortRealSignal(S, 0)[0] = 1.0;
            sfGetOutputPortRealSignal(S, 0)[1] = 2.0;
        };
    std::vector<std::vector<double>> sent(8);
    // Holds the latest step's values only, because of the clear. The vector is captured by
    // reference and must outlive the steps; c is captured by value because the loop changes it.
    for (int c = 0; c <= 7; ++c)
        stubs().outputs[c] = [&sent, c](SimStruct* S) {
            sent[c].clear();
            for (int e = 0; e < 5; ++e) sent[c].push_back(inputElement(S, 0, e));
        };
    MdlStart();
    // Drops the start entries so that the next comparison sees a single step.
    takeCalls();

    step();  // step 0: every send carries the initial values
    for (int c = 0; c <= 7; ++c) EXPECT_EQ(sent[c], (std::vector<double>{0, 0, 0, 0, 0})) << "send " << c;
    // Output calls leave no entry in the log, and the solver is the one child with an update.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"update 16"}));
    step();  // step 1: the values of step 0
    const std::vector<double> golden = {0x1.73163da52828ap+0, 0x1.07987ed694cffp+2, 0x1.8b422a28e8795p+12,
                                        -0x1.e6bc52b3299ffp-2, 0.0};
    for (int c = 0; c <= 7; ++c) EXPECT_EQ(sent[c], golden) << "send " << c;
    for (int n = 2; n < 150; ++n) step();
    EXPECT_EQ(seenP, 3.5);  // step 149
    EXPECT_EQ(seenQ, 1.8);
    // 150 updates of 0.01 have run, steps 0 to 149, so the clock already shows the time of step
    // 150.
    EXPECT_DOUBLE_EQ(Tavo_rtmGetT(&zelnet_1_sm_14_M_), 1.5);
    step();  // step 150: the step signal is on
    // Eight slaves at (1, 2) sum to 8 and 16, replacing the 3.5 and 1.8 fed at step 149.
    EXPECT_EQ(seenP, 8.0);
    EXPECT_EQ(seenQ, 16.0);
    step();
    // The signal came on at step 150 but passes through the one-step memory, so the sends carry it
    // at step 151.
    for (int c = 0; c <= 7; ++c) EXPECT_EQ(sent[c][4], 1.0) << "send " << c;
    EXPECT_EQ(zelnet_1_sm_14_B.HostValues[0], 0.0);
    EXPECT_EQ(Tavo_rtmGetStopRequested(&zelnet_1_sm_14_M_), 0);
}

TEST_F(Sm14Steps, AFailingSolverUpdateHoldsTheClock) {
    playSolver(kGoldenSolver);
    MdlStart();
    step();
    stubs().failUpdate = 16;
    zelnet_1_sm_14_output();
    MdlUpdate(0);
    // The first step moved the clock to 0.01; a second successful update would have made it 0.02.
    EXPECT_EQ(Tavo_rtmGetT(&zelnet_1_sm_14_M_), 0.01);
    EXPECT_EQ(zelnet_1_sm_14_DW.State1[0], 0x1.73163da52828ap+0);  // the memories were copied first
}

TEST_F(Sm14Steps, ANaNStopIncrementRequestsTheStop) {
    MdlStart();
    step();
    EXPECT_EQ(Tavo_rtmGetStopRequested(&zelnet_1_sm_14_M_), 0);
    zelnet_1_sm_14_P.StopIncrement[0] = std::numeric_limits<double>::quiet_NaN();
    zelnet_1_sm_14_output();
    // The request is raised in the output pass: no update has run since the increment became NaN.
    EXPECT_EQ(Tavo_rtmGetStopRequested(&zelnet_1_sm_14_M_), 1);
}

}  // namespace

namespace {

// The real blocks take the parameters as the partition gives them: none leaves an error while it
// registers, and every child runs at the partition's rate.
TEST(Sm14Registration, TheRealBlocksRegisterWithoutError) {
    EmptyProcessRoot root;
    TavoRoot* model = static_cast<TavoRoot*>(zelnet_1_sm_14());
    // Registration returns the partition's own static root, not a newly allocated one.
    ASSERT_EQ(model, &zelnet_1_sm_14_M_);
    EXPECT_EQ(model->errorStatus, nullptr) << model->errorStatus;
    EXPECT_EQ(model->registrationError, nullptr);
    // Eight sends, eight receives and the five remaining children.
    EXPECT_EQ(model->sizes.numSFcns, 21);
    EXPECT_EQ(model->sizes.numBlocks, 89);
    EXPECT_DOUBLE_EQ(model->timing.tFinal, 100.0);
    for (int c = 0; c < Sm14::kNumChildren; ++c) {
        SimStruct* S = TavoPartition_Child(model, c);
        EXPECT_EQ(S->samplePeriods[0], 0.01) << "child " << c;
        EXPECT_EQ(S->sampleOffsets[0], 0.0) << "child " << c;
        EXPECT_EQ(S->taskIndices[0], 0) << "child " << c;
        EXPECT_STREQ(sfGetModelName(S), "zelnet_1_sm_14") << "child " << c;
    }
    MdlTerminate();
}

}  // namespace
