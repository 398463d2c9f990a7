// The slave partition lv1 as the executive drives it: its child table against the model
// (identity, parameters, ports, work), the start and update orders with their error checks, and
// whole steps with the blocks played by stubs: the master's values given by the receive block,
// the solvers' outputs set by the test, the totals the send block carries a step later.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/tests/PartitionStubs.h"
#include "../zelnet_3_ss_lv1.h"
#include "phasor/TvOrvo.h"
#include "simulink/HostBlocks.h"
#include "simulink/RtLinkBlocks.h"

namespace {

using namespace PartitionTesting;

// Tests edit the live parameter record, so this copy is what the fixture writes back before and
// after each of its tests.
const Lv1::Params kInitialParams = zelnet_3_ss_lv1_P;

TEST(Lv1Partition, ChildTableMatchesTheModel) {
    const char* paths[8] = {"quarn_send_subsystem/Subsystem2/Send2/S-Function",
                            "quarn_send_subsystem/Subsystem1/Send1/S-Function",
                            "zzzTvComm/Receive_1/S-Function",
                            "B36/Solver", "B39/Solver", "B33/Solver", "B34/Solver", "B35/Solver"};
    const SFunMethod kinds[3] = {send_rt, TV_SEND, recv_rt};
    // The -1 entries only pad the row of the one-parameter child; the loop below stops at
    // numParams and doesn't read them.
    const long firstParams[3][3] = {{17, 20, 23}, {30, -1, -1}, {33, 36, 39}};
    const int numParams[3] = {3, 1, 3};
    ASSERT_EQ(Lv1::partition()->numChildren, 8);
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE("child " + std::to_string(c));
        const TavoChildDesc& d = Lv1::childTable()[c];
        EXPECT_EQ(d.path, std::string("zelnet_3_ss_lv1/ss_lv1/") + paths[c]);
        EXPECT_STREQ(d.name, c < 3 ? "S-Function" : "Solver");
        if (c < 3) {
            EXPECT_EQ(d.registration, kinds[c]);
            ASSERT_EQ(d.numParams, numParams[c]);
            for (int k = 0; k < d.numParams; ++k) EXPECT_EQ(elementIn(zelnet_3_ss_lv1_P, d.params[k]), firstParams[c][k]);
            continue;
        }
        // Each solver owns 104 consecutive parameter elements from 42 on, so child 3 starts at 42
        // and child 7 at 458. Its first block parameter lies two elements in, behind the group's
        // two thresholds.
        const long group = 42 + 104 * (c - 3);
        EXPECT_EQ(d.registration, TvOrvo);
        ASSERT_EQ(d.numParams, 22);
        EXPECT_EQ(elementIn(zelnet_3_ss_lv1_P, d.params[0]), group + 2);
        EXPECT_EQ(elementIn(zelnet_3_ss_lv1_P, d.params[21]), group + 99);
        // Each solver's signals take 201 elements from 8 on: child 4 starts at 209 and child 7 at
        // 812. The last output, at offset 146 with width 55, ends exactly where the next group
        // begins.
        const long io = 8 + 201 * (c - 3);
        ASSERT_EQ(d.numInputs, 2);
        EXPECT_EQ(elementIn(zelnet_3_ss_lv1_B, d.inputs[0].contiguous), io);
        EXPECT_EQ(elementIn(zelnet_3_ss_lv1_B, d.inputs[1].contiguous), io + 6);
        EXPECT_EQ(d.inputs[0].width, 6);
        ASSERT_EQ(d.numOutputs, 7);
        const int widths[7] = {55, 6, 6, 6, 6, 55, 55};
        const long at[7] = {12, 67, 73, 79, 85, 91, 146};
        const bool out3 = c == 5 || c == 6;  // B33 and B34
        // Unconnected outputs still have their width and storage checked; only the flag differs.
        // Output 3 is the one whose flag depends on the solver.
        const int connected[7] = {0, 1, 1, out3 ? 1 : 0, 0, 1, 1};
        for (int p = 0; p < 7; ++p) {
            EXPECT_EQ(d.outputs[p].width, widths[p]) << "output " << p;
            EXPECT_EQ(elementIn(zelnet_3_ss_lv1_B, d.outputs[p].signal), io + at[p]) << "output " << p;
            EXPECT_EQ(d.outputs[p].connected, connected[p]) << "output " << p;
        }
        EXPECT_EQ(d.workKind, TAVO_WORK_NONE);
    }
    // The send and the acquisition block both read the delayed totals element by element.
    for (int c : {0, 1}) {
        const TavoChildDesc& d = Lv1::childTable()[c];
        ASSERT_EQ(d.numInputs, 1);
        // A null contiguous pointer means the input is described by per-element pointers, so the
        // source elements are checked one at a time.
        EXPECT_EQ(d.inputs[0].contiguous, nullptr);
        EXPECT_EQ(elementIn(zelnet_3_ss_lv1_B, d.inputs[0].elements[0]), 1);
        EXPECT_EQ(elementIn(zelnet_3_ss_lv1_B, d.inputs[0].elements[1]), 2);
        EXPECT_EQ(d.workKind, TAVO_WORK_INT);
        EXPECT_EQ(d.workWidth, 5);
    }
    const TavoChildDesc& recv = Lv1::childTable()[2];
    EXPECT_EQ(recv.outputs[0].width, 5);
    // Five elements from 3 end at 7, directly before the first solver's inputs at 8.
    EXPECT_EQ(elementIn(zelnet_3_ss_lv1_B, recv.outputs[0].signal), 3);
    EXPECT_EQ(recv.work, &zelnet_3_ss_lv1_DW.Receive_1_PWORK);
    EXPECT_EQ(Lv1::childTable()[0].work, zelnet_3_ss_lv1_DW.Send2_IWORK);
    EXPECT_EQ(Lv1::childTable()[1].work, zelnet_3_ss_lv1_DW.Send1_IWORK);
}

// The real blocks take the parameters as the partition gives them: none leaves an error while it
// registers, and every child runs at the partition's rate.
TEST(Lv1Registration, TheRealBlocksRegisterWithoutError) {
    EmptyProcessRoot root;
    TavoRoot* model = static_cast<TavoRoot*>(zelnet_3_ss_lv1());
    ASSERT_EQ(model, &zelnet_3_ss_lv1_M_);
    EXPECT_EQ(model->errorStatus, nullptr) << model->errorStatus;
    EXPECT_EQ(model->registrationError, nullptr);
    EXPECT_EQ(model->sizes.numSFcns, 8);
    EXPECT_EQ(model->sizes.numBlocks, 144);
    for (int c = 0; c < Lv1::kNumChildren; ++c) {
        SimStruct* S = TavoPartition_Child(model, c);
        // Exact equality is intended: the children must carry the partition's own period, not one
        // that is merely close.
        EXPECT_EQ(S->samplePeriods[0], 0.01) << "child " << c;
        EXPECT_EQ(S->taskIndices[0], 0) << "child " << c;
    }
    MdlTerminate();
}

class Lv1Steps : public ::testing::Test {
protected:
    void SetUp() override {
        zelnet_3_ss_lv1_P = kInitialParams;
        // Built after the parameters are restored, so each test's partition begins from the
        // initial values; TearDown destroys it before restoring them again.
        partition = std::make_unique<StubbedPartition>(*Lv1::partition(), &zelnet_3_ss_lv1_M_);
    }
    void TearDown() override {
        partition.reset();
        zelnet_3_ss_lv1_P = kInitialParams;
    }
    // One executive step: outputs first, then the update that stores the states and advances the
    // clock.
    void step() {
        zelnet_3_ss_lv1_output();
        MdlUpdate(0);
    }
    std::unique_ptr<StubbedPartition> partition;
};

TEST_F(Lv1Steps, StartStartsTheSolversThenInitialisesTheSendLast) {
    // Edited before MdlStart so that the check on State1 shows the start copying the initial
    // condition rather than leaving a zero.
    zelnet_3_ss_lv1_P.State1Initial[1] = 2.0;
    MdlStart();
    std::vector<std::string> want = sequence("start", {{3, 7}});
    // Child 0 is expected after children 1 to 7, so the order of the two ranges matters.
    for (const std::string& s : sequence("init", {{1, 7}, {0, 0}})) want.push_back(s);
    EXPECT_EQ(takeCalls(), want);
    EXPECT_EQ(zelnet_3_ss_lv1_DW.State1[1], 2.0);
    EXPECT_EQ(tavoSizeDwork, static_cast<int>(sizeof(Lv1::Work)));
    // The sizes are in bytes: 8120 is 1015 doubles and 4512 is 564 doubles.
    EXPECT_EQ(tavoSizeBlockIO, 8120);
    EXPECT_EQ(tavoSizeRTP, 4512);
    EXPECT_EQ(Tavo_rtmGetNumBlockIO(&zelnet_3_ss_lv1_M_), 50);
    // This count is in elements, 564, whereas the block I/O count above is in signals, 50 for 1015
    // elements.
    EXPECT_EQ(Tavo_rtmGetNumBlockParams(&zelnet_3_ss_lv1_M_), 564);
    MdlTerminate();
    EXPECT_EQ(takeCalls(), sequence("end", {{0, 7}}));
}

TEST_F(Lv1Steps, AFailingSolverStartLeavesSizesStatesAndChildrenUntouched) {
    // Child 5 is the third of the five solvers, so the expected calls end with its own start: 6
    // and 7 aren't started and nothing is initialised.
    stubs().failStart = 5;
    zelnet_3_ss_lv1_P.State0Initial[0] = 3.0;
    // Cleared first, so that a size left by an earlier test can't be mistaken for one written by
    // this start.
    tavoSizeDwork = 0;
    MdlStart();
    EXPECT_EQ(takeCalls(), sequence("start", {{3, 5}}));
    EXPECT_EQ(zelnet_3_ss_lv1_DW.State0, 0.0);
    EXPECT_EQ(tavoSizeDwork, 0);
}

TEST_F(Lv1Steps, TotalsReachTheMasterOneStepLater) {
    std::vector<double> sent;
    // Captures what the send block sees at its input while the output function runs, before the
    // update can change the states.
    stubs().outputs[0] = [&](SimStruct* S) { sent = {inputElement(S, 0, 0), inputElement(S, 0, 1)}; };
    stubs().outputs[2] = [](SimStruct* S) {
        const double r[5] = {1.5, 2.5, 6000.0, 10.0, 1.0};
        for (int e = 0; e < 5; ++e) sfGetOutputPortRealSignal(S, 0)[e] = r[e];
    };
    std::vector<std::vector<double>> fed(8);
    for (int c = 3; c <= 7; ++c)
        stubs().outputs[c] = [&fed, c](SimStruct* S) {
            const int k = c - 3;
            fed[c] = {sfGetInputPortRealSignal(S, 0)[4], sfGetInputPortRealSignal(S, 1)[0]};
            // The values depend on k, so every solver contributes differently and a swapped or
            // omitted one would shift the totals. Elements 0 to 2 are magnitudes and 3 to 5
            // angles; child 5, with k = 2, starts at 232.1.
            const double v[6] = {230.1 + k, 229.7 - k, 231.3 + 0.5 * k, -0.4 + k, -120.6 + k, 119.8 - k};
            const double i[6] = {12.5 + k, 11.75 + 0.25 * k, 13.0 - 0.5 * k, -25.0 + k, -146.0 + 2 * k, 94.5 - k};
            for (int e = 0; e < 6; ++e) {
                sfGetOutputPortRealSignal(S, 1)[e] = v[e];
                sfGetOutputPortRealSignal(S, 2)[e] = i[e];
            }
        };
    MdlStart();
    // Drops the calls logged by the start, so the next check sees the step's calls alone.
    takeCalls();
    step();
    // The first step sends the initial states, although the solvers already produce outputs in it.
    EXPECT_EQ(sent, (std::vector<double>{0.0, 0.0}));
    // The received values reach the solvers within the same step: -110.0 matches the received 10.0
    // less 120, and 1.5 is the first received value.
    for (int c = 3; c <= 7; ++c) EXPECT_EQ(fed[c], (std::vector<double>{-110.0, 1.5})) << "child " << c;
    EXPECT_EQ(takeCalls(), sequence("update", {{3, 7}}));
    step();
    // The totals of the first step, about 0.0407 and 0.0185. The hexadecimal literals spell out
    // the doubles exactly and the vectors are compared without tolerance, so a changed order of
    // operations in the arithmetic can fail here.
    EXPECT_EQ(sent, (std::vector<double>{0x1.4d733bebd1ca4p-5, 0x1.2eff64ca31666p-6}));
    EXPECT_DOUBLE_EQ(Tavo_rtmGetT(&zelnet_3_ss_lv1_M_), 0.02);
    EXPECT_EQ(Tavo_rtmGetStopRequested(&zelnet_3_ss_lv1_M_), 0);
}

TEST_F(Lv1Steps, AFailingSolverUpdateHoldsTheClockAndSkipsTheRest) {
    MdlStart();
    step();
    takeCalls();
    stubs().failUpdate = 4;
    // Set after a good step, so the clock already stands at 0.01. The NaN makes the stop sum NaN,
    // which requests a stop and also marks State0, showing how far the failing update got.
    zelnet_3_ss_lv1_P.StopIncrement[0] = std::numeric_limits<double>::quiet_NaN();
    step();
    EXPECT_EQ(takeCalls(), sequence("update", {{3, 4}}));
    // Still the time reached by the first step: the failure at child 4 leaves the clock where it
    // was, and children 5 to 7 aren't updated.
    EXPECT_EQ(Tavo_rtmGetT(&zelnet_3_ss_lv1_M_), 0.01);
    EXPECT_EQ(Tavo_rtmGetStopRequested(&zelnet_3_ss_lv1_M_), 1);
    EXPECT_TRUE(std::isnan(zelnet_3_ss_lv1_DW.State0));  // copied before the children's update
}

}  // namespace
