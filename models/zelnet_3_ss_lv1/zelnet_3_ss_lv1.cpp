// The slave partition lv1 (logical node 3): its 8 children, the entry points the executive calls,
// and the model's sorted order of children and arithmetic. Each step it sends its total powers of
// the previous step to the master, receives the master's five values, feeds its five phasor
// solver blocks and sums their three-phase powers.
#include "zelnet_3_ss_lv1.h"

#include "common/PartitionEntry.h"
#include "common/PartitionRename.h"
#include "phasor/TvOrvo.h"
#include "simulink/HostBlocks.h"
#include "simulink/RtLinkBlocks.h"
#include "zelnet_3_ss_lv1_step.h"

TavoRoot zelnet_3_ss_lv1_M_;
TavoRoot* const zelnet_3_ss_lv1_M = &zelnet_3_ss_lv1_M_;

namespace {

Lv1::Params& P = zelnet_3_ss_lv1_P;
Lv1::BlockIO& B = zelnet_3_ss_lv1_B;
Lv1::Work& DW = zelnet_3_ss_lv1_DW;

#define LV1_PATH(sub) "zelnet_3_ss_lv1/ss_lv1/" sub

// The send and the acquisition group both take the delayed totals, element by element.
const double* const kTotalsElements[2] = {&zelnet_3_ss_lv1_B.DelayedTotals[0], &zelnet_3_ss_lv1_B.DelayedTotals[1]};
const TavoInputDesc kTotalsInput[1] = {{2, nullptr, kTotalsElements}};

double* const kSendParams[3] = TAVO_LINK_PARAM_REFS(zelnet_3_ss_lv1_P, Send2);
double* const kAcquisitionParams[1] = {zelnet_3_ss_lv1_P.Send1_Group_Size};
double* const kReceiveParams[3] = TAVO_LINK_PARAM_REFS(zelnet_3_ss_lv1_P, Receive_1);
const TavoOutputDesc kReceiveOutput[1] = {{5, zelnet_3_ss_lv1_B.Received, 1}};

// A solver block's two contiguous inputs and seven outputs; outputs 1, 2, 5 and 6 are connected,
// output 3 too where `out3` is 1.
#define LV1_SOLVER(b, out3)                                                                             \
    double* const k##b##Params[22] = TAVO_ORVO_PARAM_REFS(zelnet_3_ss_lv1_P, b);                       \
    const TavoInputDesc k##b##Inputs[2] = {{6, zelnet_3_ss_lv1_B.b##_In0, nullptr},                    \
                                           {6, zelnet_3_ss_lv1_B.b##_In1, nullptr}};                   \
    const TavoOutputDesc k##b##Outputs[7] = {                                                          \
        {55, zelnet_3_ss_lv1_B.b##_Out0, 0}, {6, zelnet_3_ss_lv1_B.b##_Out1, 1},                       \
        {6, zelnet_3_ss_lv1_B.b##_Out2, 1},  {6, zelnet_3_ss_lv1_B.b##_Out3, out3},                    \
        {6, zelnet_3_ss_lv1_B.b##_Out4, 0},  {55, zelnet_3_ss_lv1_B.b##_Out5, 1},                      \
        {55, zelnet_3_ss_lv1_B.b##_Out6, 1}};
LV1_SOLVER(B36, 0)
LV1_SOLVER(B39, 0)
LV1_SOLVER(B33, 1)
LV1_SOLVER(B34, 1)
LV1_SOLVER(B35, 0)
#undef LV1_SOLVER

#define LV1_SOLVER(b) \
    {"Solver", LV1_PATH(#b "/Solver"), TvOrvo, 22, k##b##Params, 2, k##b##Inputs, 7, k##b##Outputs, TAVO_WORK_NONE, 0, nullptr}

const TavoChildDesc kChildren[Lv1::kNumChildren] = {
    {"S-Function", LV1_PATH("quarn_send_subsystem/Subsystem2/Send2/S-Function"), send_rt, 3, kSendParams, 1,
     kTotalsInput, 0, nullptr, TAVO_WORK_INT, 5, zelnet_3_ss_lv1_DW.Send2_IWORK},
    {"S-Function", LV1_PATH("quarn_send_subsystem/Subsystem1/Send1/S-Function"), TV_SEND, 1, kAcquisitionParams, 1,
     kTotalsInput, 0, nullptr, TAVO_WORK_INT, 5, zelnet_3_ss_lv1_DW.Send1_IWORK},
    {"S-Function", LV1_PATH("zzzTvComm/Receive_1/S-Function"), recv_rt, 3, kReceiveParams, 0, nullptr, 1,
     kReceiveOutput, TAVO_WORK_PTR, 1, &zelnet_3_ss_lv1_DW.Receive_1_PWORK},
    LV1_SOLVER(B36),
    LV1_SOLVER(B39),
    LV1_SOLVER(B33),
    LV1_SOLVER(B34),
    LV1_SOLVER(B35),
};
#undef LV1_SOLVER

const TavoPartitionDesc kPartition = PartitionEntry::singleRate("zelnet_3_ss_lv1", kChildren, zelnet_3_ss_lv1_B,
                                                                zelnet_3_ss_lv1_P, zelnet_3_ss_lv1_DW, 144,
                                                                Lv1::kNumSignalEntries, Lv1::kNumParamElements);

TavoRoot* const R = &zelnet_3_ss_lv1_M_;

constexpr int kFirstSolver = 3;  // children 3 to 7

}  // namespace

namespace Lv1 {

const TavoChildDesc* childTable() { return kChildren; }
const TavoPartitionDesc* partition() { return &kPartition; }

}  // namespace Lv1

extern "C" {

void* zelnet_3_ss_lv1(void) {
    return PartitionRename::registerRenamed<Lv1::kNumChildren>(R, kPartition);
}

void MdlStart(void) {
    int solvers[Lv1::kNumSolvers];
    for (int k = 0; k < Lv1::kNumSolvers; ++k) solvers[k] = kFirstSolver + k;
    if (TavoPartition_StartChildren(R, solvers, Lv1::kNumSolvers)) return;
    DW.State0 = P.State0Initial[0];
    DW.State1[0] = P.State1Initial[0];
    DW.State1[1] = P.State1Initial[1];
    // Acquisition group, receive link, solvers; the send link last.
    for (int i = 1; i <= 7; ++i)
        if (TavoPartition_InitChild(R, i)) return;
    TavoPartition_InitChild(R, 0);
}

void zelnet_3_ss_lv1_output(void) {
    if (Lv1::stopAndDelays(P, B, DW)) R->timing.stopRequested = 1;
    TavoPartition_OutputChild(R, 0);  // send the delayed totals to the master
    TavoPartition_OutputChild(R, 1);  // acquisition group 1 (registered, read by the executive)
    TavoPartition_OutputChild(R, 2);  // receive the master's five values
    Lv1::Power powers[Lv1::kNumSolvers];
    for (int k = 0; k < Lv1::kNumSolvers; ++k) {
        Lv1::solverInputs(P, B, k);
        TavoPartition_OutputChild(R, kFirstSolver + k);
        powers[k] = Lv1::blockPower(P, B, k);
    }
    Lv1::totals(B, powers);
}

void MdlOutputs(int) { zelnet_3_ss_lv1_output(); }

void MdlUpdate(int) {
    Lv1::updateStates(B, DW);
    for (int k = 0; k < Lv1::kNumSolvers; ++k)
        if (TavoPartition_UpdateChild(R, kFirstSolver + k)) return;
    TavoPartition_AdvanceClock(R);
}

void MdlTerminate(void) { TavoPartition_TerminateAll(R); }

}  // extern "C"
