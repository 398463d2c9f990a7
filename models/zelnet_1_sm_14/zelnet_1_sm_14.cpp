// The master partition sm_14 (logical node 1): its children, the entry points the executive calls,
// and the model's sorted order of children and arithmetic. Each step it sends the same five values
// to every slave of the grid's node table, receives two powers from each, feeds their scaled sums
// to its phasor solver block and computes from the block's outputs the values sent next step.
// Children: the sends, the receives (one each per slave: 8 and 8 on the grid), then the solver,
// acquisition group 1, the two file writers and the host values.
#include "zelnet_1_sm_14.h"

#include "common/TavoPartition.h"
#include "common/PartitionEntry.h"
#include "common/PartitionRename.h"
#include "phasor/TvOrvo.h"
#include "simulink/HostBlocks.h"
#include "simulink/RtLinkBlocks.h"
#include "zelnet_1_sm_14_step.h"

TavoRoot zelnet_1_sm_14_M_;
TavoRoot* const zelnet_1_sm_14_M = &zelnet_1_sm_14_M_;

namespace {

Sm14::Params& P = zelnet_1_sm_14_P;
Sm14::BlockIO& B = zelnet_1_sm_14_B;
Sm14::Work& DW = zelnet_1_sm_14_DW;

#define SM14_PATH(sub) "zelnet_1_sm_14/sm_14/" sub

// Every send carries block I/O 1 to 5: the delayed z and e, and the step signal.
const double* const kSendElements[5] = {&zelnet_1_sm_14_B.DelayedZ[0], &zelnet_1_sm_14_B.DelayedZ[1],
                                        &zelnet_1_sm_14_B.DelayedE[0], &zelnet_1_sm_14_B.DelayedE[1],
                                        &zelnet_1_sm_14_B.StepSignal[0]};
const TavoInputDesc kSendInput[1] = {{5, nullptr, kSendElements}};

#define SM14_SEND_REFS(a, n, node) double* const kSend##n##Params[3] = TAVO_LINK_PARAM_REFS(zelnet_1_sm_14_P, Send##n);
TAVO_GRID_SENDS(SM14_SEND_REFS, _)
#undef SM14_SEND_REFS

#define SM14_RECEIVE(a, k, node)                                                                         \
    double* const kReceive##k##Params[3] = TAVO_LINK_PARAM_REFS(zelnet_1_sm_14_P, Receive_##k);          \
    const TavoOutputDesc kReceive##k##Output[1] = {{2, zelnet_1_sm_14_B.Receive_##k, 1}};
TAVO_GRID_SLAVES(SM14_RECEIVE, _)
#undef SM14_RECEIVE

double* const kSolverParams[22] = TAVO_ORVO_PARAM_REFS(zelnet_1_sm_14_P, Solver);
const TavoInputDesc kSolverInputs[2] = {{1, zelnet_1_sm_14_B.ActivePower, nullptr},
                                        {1, zelnet_1_sm_14_B.ReactivePower, nullptr}};
const TavoOutputDesc kSolverOutputs[8] = {
    {1, zelnet_1_sm_14_B.Out0, 1}, {1, zelnet_1_sm_14_B.Out1, 1}, {1, zelnet_1_sm_14_B.Out2, 1},
    {1, zelnet_1_sm_14_B.Out3, 1}, {1, zelnet_1_sm_14_B.Out4, 1}, {1, zelnet_1_sm_14_B.Out5, 1},
    {1, zelnet_1_sm_14_B.Out6, 1}, {1, zelnet_1_sm_14_B.Out7, 1}};

// Acquisition group 1: the solver's output 4 and the two powers fed to it.
double* const kAcquisitionParams[1] = {zelnet_1_sm_14_P.Send1_Group_Size};
const double* const kAcquisitionElements[3] = {&zelnet_1_sm_14_B.Out4[0], &zelnet_1_sm_14_B.ActivePower[0],
                                               &zelnet_1_sm_14_B.ReactivePower[0]};
const TavoInputDesc kAcquisitionInput[1] = {{3, nullptr, kAcquisitionElements}};

double* const kWriterParams[12] = ZELNET_1_SM_14_WRITER_REFS(zelnet_1_sm_14_P, TvWriteFile);
const double* const kWriterElements[1] = {&zelnet_1_sm_14_B.Out4[0]};
const TavoInputDesc kWriterInput[1] = {{1, nullptr, kWriterElements}};
const TavoOutputDesc kWriterOutputs[2] = {{1, zelnet_1_sm_14_B.TvWriteFile_Out0, 0},
                                          {1, zelnet_1_sm_14_B.TvWriteFile_Out1, 0}};
double* const kWriter1Params[12] = ZELNET_1_SM_14_WRITER_REFS(zelnet_1_sm_14_P, TvWriteFile1);
const double* const kWriter1Elements[1] = {&zelnet_1_sm_14_B.ActivePower[0]};
const TavoInputDesc kWriter1Input[1] = {{1, nullptr, kWriter1Elements}};
const TavoOutputDesc kWriter1Outputs[2] = {{1, zelnet_1_sm_14_B.TvWriteFile1_Out0, 0},
                                           {1, zelnet_1_sm_14_B.TvWriteFile1_Out1, 0}};

double* const kHostParams[2] = {zelnet_1_sm_14_P.Receive_Width_Size, zelnet_1_sm_14_P.Receive_Initial_Size};
const TavoOutputDesc kHostOutput[1] = {{2, zelnet_1_sm_14_B.HostValues, 1}};

#define SM14_SEND(a, n, node)                                                                            \
    {"S-Function", SM14_PATH("quarn_send_subsystem/Subsystem" #n "/Send" #n "/S-Function"), send_rt, 3,          \
     kSend##n##Params, 1, kSendInput, 0, nullptr, TAVO_WORK_INT, 5, zelnet_1_sm_14_DW.Send##n##_IWORK},
#define SM14_RECEIVE(a, k, node)                                                                         \
    {"S-Function", SM14_PATH("zzzTvComm/Receive_" #k "/S-Function"), recv_rt, 3, kReceive##k##Params, 0, nullptr, \
     1, kReceive##k##Output, TAVO_WORK_PTR, 1, &zelnet_1_sm_14_DW.Receive_PWORK[k - 1]},

const TavoChildDesc kChildren[Sm14::kNumChildren] = {
    TAVO_GRID_SENDS(SM14_SEND, _)     // 0 .. kNumSlaves - 1
    TAVO_GRID_SLAVES(SM14_RECEIVE, _)  // kNumSlaves .. kSolver - 1
    {"Solver", SM14_PATH("Solver"), TvOrvo, 22, kSolverParams, 2, kSolverInputs, 8, kSolverOutputs, TAVO_WORK_NONE,
     0, nullptr},
    {"S-Function", SM14_PATH("quarn_send_subsystem/Subsystem1/Send1/S-Function"), TV_SEND, 1, kAcquisitionParams, 1,
     kAcquisitionInput, 0, nullptr, TAVO_WORK_INT, 5, zelnet_1_sm_14_DW.Send1_IWORK},
    {"TvWriteFile", SM14_PATH("TvWriteFile"), tvwritefile, 12, kWriterParams, 1, kWriterInput, 2, kWriterOutputs,
     TAVO_WORK_PTR, 1, &zelnet_1_sm_14_DW.TvWriteFile_PWORK},
    {"TvWriteFile1", SM14_PATH("TvWriteFile1"), tvwritefile, 12, kWriter1Params, 1, kWriter1Input, 2,
     kWriter1Outputs, TAVO_WORK_PTR, 1, &zelnet_1_sm_14_DW.TvWriteFile1_PWORK},
    {"S-Function", SM14_PATH("TvComm1/Receive/S-Function"), RECV_Param, 2, kHostParams, 0, nullptr, 1, kHostOutput,
     TAVO_WORK_NONE, 0, nullptr},
};
#undef SM14_SEND
#undef SM14_RECEIVE

const TavoPartitionDesc kPartition =
    PartitionEntry::singleRate("zelnet_1_sm_14", kChildren, zelnet_1_sm_14_B, zelnet_1_sm_14_P, zelnet_1_sm_14_DW,
                               Sm14::kNumBlocks, Sm14::kNumSignalEntries, Sm14::kNumParamElements);

TavoRoot* const R = &zelnet_1_sm_14_M_;

}  // namespace

namespace Sm14 {

const TavoChildDesc* childTable() { return kChildren; }
const TavoPartitionDesc* partition() { return &kPartition; }

}  // namespace Sm14

extern "C" {

void* zelnet_1_sm_14(void) {
    return PartitionRename::registerRenamed<Sm14::kNumChildren>(R, kPartition);
}

void zelnet_1_sm_14_initialize(void) {
    using namespace Sm14;
    const int started[] = {kSolver};
    if (TavoPartition_StartChildren(R, started, 1)) return;
    DW.State0 = P.State0Initial[0];
    DW.State1[0] = P.State1Initial[0];
    DW.State1[1] = P.State1Initial[1];
    DW.State2[0] = P.State2Initial[0];
    DW.State2[1] = P.State2Initial[1];
    // The receive links are set up before the send links.
    for (int i = kFirstReceive; i < kNumChildren; ++i)
        if (TavoPartition_InitChild(R, i)) return;
    for (int i = 0; i < kFirstReceive; ++i)
        if (TavoPartition_InitChild(R, i)) return;
}

void MdlStart(void) { zelnet_1_sm_14_initialize(); }

void zelnet_1_sm_14_output(void) {
    using namespace Sm14;
    if (delaysAndStep(P, B, DW, R->timing.tArray[0])) R->timing.stopRequested = 1;
    for (int i = 0; i < kFirstReceive; ++i) TavoPartition_OutputChild(R, i);  // sends
    for (int i = kFirstReceive; i < kSolver; ++i) TavoPartition_OutputChild(R, i);  // receives
    powers(P, B);
    TavoPartition_OutputChild(R, kSolver);
    TavoPartition_OutputChild(R, kSolver + 1);  // acquisition group 1 (registered, read by the executive)
    phasors(P, B, DW);
    TavoPartition_OutputChild(R, kSolver + 2);  // file writers: block I/O 28 and 22
    TavoPartition_OutputChild(R, kSolver + 3);
    TavoPartition_OutputChild(R, kSolver + 4);  // host values (written by the executive)
}

void MdlOutputs(int) { zelnet_1_sm_14_output(); }

void MdlUpdate(int) {
    Sm14::updateStates(B, DW);
    if (TavoPartition_UpdateChild(R, Sm14::kSolver)) return;
    TavoPartition_AdvanceClock(R);
}

void MdlTerminate(void) { TavoPartition_TerminateAll(R); }

}  // extern "C"
