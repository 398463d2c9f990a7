// A slave partition (lv4, the one with its own block count) as the executive drives it: its child
// table against the model, the root it registers, and whole steps through its entry points with
// the blocks played by stubs: the master's values from the receive block, the solvers' outputs
// set by the test, the totals the send block carries one step later, a failing solver update.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/tests/PartitionStubs.h"
#include "../zelnet_6_ss_lv4.h"
#include "phasor/TvOrvo.h"
#include "simulink/HostBlocks.h"
#include "simulink/RtLinkBlocks.h"

extern SlaveParameters zelnet_6_ss_lv4_P;
extern SlaveBlockIO zelnet_6_ss_lv4_B;
extern SlaveWork zelnet_6_ss_lv4_DW;
extern TavoRoot zelnet_6_ss_lv4_M_;

namespace {

using namespace PartitionTesting;

SlaveParameters const kInitial = slaveInitialParameters(kZelnet6SsLv4);

struct SlavePartition : ::testing::Test {
    void SetUp() override
    {
        zelnet_6_ss_lv4_P = kInitial;
        slaveSetModelName("");
    }
};

TEST_F(SlavePartition, ChildTableMatchesTheModel)
{
    TavoPartitionDesc const* d = slaveDescription();
    ASSERT_EQ(d->numChildren, 9);
    EXPECT_STREQ(d->modelName, "zelnet_6_ss_lv4");
    EXPECT_EQ(d->numBlocks, 151);
    EXPECT_EQ(d->numBlockIO, 52);
    EXPECT_EQ(d->numBlockParams, 613);
    EXPECT_EQ(d->numSampleTimes, 1);
    EXPECT_EQ(d->childTaskIndex, 0);
    struct Row {
        char const* path;
        char const* name;
        SFunMethod kind;
        int params;
        long firstParam;
        TavoWorkKind work;
        int workWidth;
        void const* workAt;
    } const rows[9] = {
        {"quarn_send_subsystem/Subsystem2/Send2/S-Function", "S-Function", send_rt, 3, 17, TAVO_WORK_INT, 5, zelnet_6_ss_lv4_DW.sendIntegerWork},
        {"quarn_send_subsystem/Subsystem1/Send1/S-Function", "S-Function", TV_SEND, 1, 30, TAVO_WORK_INT, 5, zelnet_6_ss_lv4_DW.acqIntegerWork},
        {"zzzTvComm/Receive_1/S-Function", "S-Function", recv_rt, 3, 33, TAVO_WORK_PTR, 1, &zelnet_6_ss_lv4_DW.recvPointerWork},
        {"B56/Solver", "Solver", TvOrvo, 22, 44, TAVO_WORK_NONE, 0, nullptr},
        {"B57/Solver", "Solver", TvOrvo, 22, 148, TAVO_WORK_NONE, 0, nullptr},
        {"B58/Solver", "Solver", TvOrvo, 22, 252, TAVO_WORK_NONE, 0, nullptr},
        {"B60/Solver", "Solver", TvOrvo, 22, 356, TAVO_WORK_NONE, 0, nullptr},
        {"B62/Solver", "Solver", TvOrvo, 22, 460, TAVO_WORK_NONE, 0, nullptr},
        {"TvMonitor", "TvMonitor", tvmonitor, 6, 562, TAVO_WORK_PTR, 1, &zelnet_6_ss_lv4_DW.monitorPointerWork},
    };
    for (int c = 0; c < 9; ++c) {
        SCOPED_TRACE("child " + std::to_string(c));
        TavoChildDesc const& ch = d->children[c];
        Row const& r = rows[c];
        EXPECT_EQ(std::string(ch.path), std::string("zelnet_6_ss_lv4/ss_lv4/") + r.path);
        EXPECT_STREQ(ch.name, r.name);
        EXPECT_EQ(ch.registration, r.kind);
        ASSERT_EQ(ch.numParams, r.params);
        EXPECT_EQ(elementIn(zelnet_6_ss_lv4_P, ch.params[0]), r.firstParam);
        EXPECT_EQ(ch.workKind, r.work);
        EXPECT_EQ(ch.workWidth, r.workWidth);
        EXPECT_EQ(ch.work, r.workAt);
    }
    // Each parameter is a dimension field: the solver's 22 at the group offsets of the model.
    long const offsets[22] = {0, 10, 13, 27, 30, 36, 38, 49, 59, 62, 65, 68, 71, 74, 77, 80, 83, 86, 89, 92, 94, 97};
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < 22; ++i)
            EXPECT_EQ(elementIn(zelnet_6_ss_lv4_P, d->children[3 + k].params[i]), 44 + 104 * k + offsets[i]) << k << " " << i;
    // The solver-name parameter reads "System" and the block's digits.
    double const* name = d->children[6].params[0];
    std::string text;
    for (int i = 0; i < static_cast<int>(name[1]); ++i) text += static_cast<char>(name[2 + i]);
    EXPECT_EQ(text, "System60");
    // Ports: the links and the acquisition read the delayed totals element by element; the
    // solvers read their contiguous inputs; outputs 0, 3 and 4 of a solver are wired to nothing.
    for (int c : {0, 1}) {
        ASSERT_EQ(d->children[c].numInputs, 1);
        TavoInputDesc const& in = d->children[c].inputs[0];
        EXPECT_EQ(in.width, 2);
        EXPECT_EQ(in.contiguous, nullptr);
        EXPECT_EQ(elementIn(zelnet_6_ss_lv4_B, in.elements[0]), 1);
        EXPECT_EQ(elementIn(zelnet_6_ss_lv4_B, in.elements[1]), 2);
    }
    EXPECT_EQ(d->children[2].outputs[0].width, 5);
    EXPECT_EQ(elementIn(zelnet_6_ss_lv4_B, d->children[2].outputs[0].signal), 3);
    int const widths[7] = {55, 6, 6, 6, 6, 55, 55}, at[7] = {12, 67, 73, 79, 85, 91, 146}, connected[7] = {0, 1, 1, 0, 0, 1, 1};
    for (int k = 0; k < 5; ++k) {
        TavoChildDesc const& s = d->children[3 + k];
        ASSERT_EQ(s.numInputs, 2);
        EXPECT_EQ(elementIn(zelnet_6_ss_lv4_B, s.inputs[0].contiguous), 8 + 201 * k);
        EXPECT_EQ(elementIn(zelnet_6_ss_lv4_B, s.inputs[1].contiguous), 14 + 201 * k);
        ASSERT_EQ(s.numOutputs, 7);
        for (int o = 0; o < 7; ++o) {
            EXPECT_EQ(s.outputs[o].width, widths[o]);
            EXPECT_EQ(elementIn(zelnet_6_ss_lv4_B, s.outputs[o].signal), 8 + 201 * k + at[o]);
            EXPECT_EQ(s.outputs[o].connected, connected[o]);
        }
    }
    ASSERT_EQ(d->children[8].numOutputs, 2);
    EXPECT_EQ(elementIn(zelnet_6_ss_lv4_B, d->children[8].outputs[0].signal), 1015);
    EXPECT_EQ(elementIn(zelnet_6_ss_lv4_B, d->children[8].outputs[1].signal), 1016);
}

TEST_F(SlavePartition, ACopyAtAnotherNodeNamesItsPathsAfterItsNode)
{
    slaveSetModelName("zelnet_7_ss_lv4");
    TavoPartitionDesc const* d = slaveDescription();
    EXPECT_STREQ(d->modelName, "zelnet_7_ss_lv4");
    EXPECT_EQ(std::string(d->children[2].path), "zelnet_7_ss_lv4/ss_lv4/zzzTvComm/Receive_1/S-Function");
}

TEST_F(SlavePartition, StepsRunTheBlocksAndSendTheTotalsOneStepLater)
{
    StubbedPartition partition(*slaveDescription(), &zelnet_6_ss_lv4_M_);
    TavoRoot* root = &zelnet_6_ss_lv4_M_;
    EXPECT_EQ(root->sizes.numBlocks, 151);
    // The master's values, enabling the received inputs; every solver gives 100 V and 2 A in
    // phase on phase a only, 200 W each.
    stubs().outputs[2] = [](SimStruct*) {
        double const r[5] = {1.0, 2.0, 6000.0, 5.0, 1.0};
        std::memcpy(zelnet_6_ss_lv4_B.received, r, sizeof r);
    };
    for (int k = 0; k < 5; ++k)
        stubs().outputs[3 + k] = [k](SimStruct*) {
            SlaveSolverSignals& s = zelnet_6_ss_lv4_B.solver[k];
            double const v[6] = {100, 0, 0, 0, 0, 0}, i[6] = {2, 0, 0, 0, 0, 0};
            std::memcpy(s.out1, v, sizeof v);
            std::memcpy(s.out2, i, sizeof i);
        };
    double sent[2] = {-1, -1};
    stubs().outputs[0] = [&sent](SimStruct* S) {
        sent[0] = inputElement(S, 0, 0);
        sent[1] = inputElement(S, 0, 1);
    };
    MdlStart();
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"start 3", "start 4", "start 5", "start 6", "start 7", "init 1",
                                                     "init 2", "init 3", "init 4", "init 5", "init 6", "init 7",
                                                     "init 8", "init 0"}));
    EXPECT_EQ(tavoSizeBlockIO, 8136);
    EXPECT_EQ(tavoSizeRTP, 4904);
    EXPECT_EQ(tavoSizeDwork, static_cast<int>(sizeof(SlaveWork)));
    MdlOutputs(0);
    EXPECT_EQ(sent[0], 0.0);
    EXPECT_EQ(zelnet_6_ss_lv4_B.solver[4].in0[5], 125.0);
    EXPECT_DOUBLE_EQ(zelnet_6_ss_lv4_B.totalP[0], 5 * 200 * 1e-6);
    MdlUpdate(0);
    EXPECT_EQ(root->timing.tArray[0], 0.01);
    MdlOutputs(0);
    EXPECT_EQ(sent[0], zelnet_6_ss_lv4_B.totalP[0]);
    EXPECT_EQ(sent[1], 0.0);
    EXPECT_EQ(root->timing.stopRequested, 0);
    takeCalls();
    // A solver's failing update leaves the clock where it was.
    stubs().failUpdate = 5;
    MdlUpdate(0);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"update 3", "update 4", "update 5"}));
    EXPECT_EQ(root->timing.tArray[0], 0.01);
    MdlTerminate();
    EXPECT_EQ(takeCalls(), sequence("end", {{0, 8}}));
}

TEST_F(SlavePartition, AStopIncrementSetAtRunTimeRequestsTheStop)
{
    StubbedPartition partition(*slaveDescription(), &zelnet_6_ss_lv4_M_);
    MdlStart();
    MdlOutputs(0);
    EXPECT_EQ(zelnet_6_ss_lv4_M_.timing.stopRequested, 0);
    zelnet_6_ss_lv4_P.stopIncrement[0] = 1.0;
    MdlOutputs(0);
    EXPECT_EQ(zelnet_6_ss_lv4_M_.timing.stopRequested, 1);
}

}  // namespace
