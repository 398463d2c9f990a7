// The partition glue of the slave partitions lv2, lv4, lv6, lv7 and lv8 (see SlaveLv.h): the
// nine children's description over the executable's records, the registration, the executive's
// model entry points. The per-step arithmetic is SlaveLvStep.cpp, the process entry SlaveLvMain.cpp.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "SlaveLv.h"
#include "phasor/TvOrvo.h"
#include "simulink/HostBlocks.h"
#include "simulink/RtLinkBlocks.h"

namespace {

// While this is empty, slaveDescription() takes the identity's model name. The partition
// description keeps a pointer to the name, not a copy, so the buffer has to be static.
char gModelName[64];
// One slot per child, because each child description keeps a pointer to its path; a shared buffer
// would leave all nine children with the last path written.
char gPaths[SLAVE_NUM_CHILDREN][192];

// The children's description, filled once at registration from the executable's records.
struct Description {
    double* sendParams[3];
    double* acqParams[1];
    double* recvParams[3];
    double* solverParams[SLAVE_NUM_SOLVERS][22];
    double* monitorParams[6];
    // Addresses of the two delayed totals, shared by the send and the acquisition child, so both
    // read the same values.
    const double* delayedElements[2];
    TavoInputDesc sendIn[1], acqIn[1];
    TavoOutputDesc recvOut[1];
    TavoInputDesc solverIn[SLAVE_NUM_SOLVERS][2];
    TavoOutputDesc solverOut[SLAVE_NUM_SOLVERS][7];
    TavoOutputDesc monitorOut[2];
    TavoChildDesc children[SLAVE_NUM_CHILDREN];
    TavoPartitionDesc partition;
} gDesc;

// The position in this list is the parameter's index at the solver child, so the order must not
// change. The count 22 recurs in Description and in the child's entry. The group's thresholds and
// gains are not passed to the child.
void solverParams(SlaveSolverGroup& g, double** p)
{
    double* const dims[22] = {g.solverNameDim, g.timeStepDim, g.workbookDim, g.partitionsDim, g.capiPathDim,
                              g.fmuPathDim, g.capiPrefixDim, g.fmuPrefixDim, g.exportAdmittanceDim, g.unreadOptionDim,
                              g.loggingDim, g.modeDim, g.pfMaxIterationsDim, g.pfToleranceDim, g.flatStartDim,
                              g.smartStartDim, g.exportPfDim, g.threadTuningDim, g.keptFlagDim, g.keptPathDim,
                              g.perfLogDim, g.perfLogOptionsDim};
    for (int i = 0; i < 22; ++i) p[i] = dims[i];
}

// Child 3 of "zelnet_4_ss_lv2" with folder "ss_lv2" and block "B41" gets
// "zelnet_4_ss_lv2/ss_lv2/B41/Solver". Text beyond 191 characters is cut, and a second call for
// the same child overwrites its slot.
char const* path(int child, char const* model, char const* folder, char const* below)
{
    snprintf(gPaths[child], sizeof gPaths[child], "%s/%s/%s", model, folder, below);
    return gPaths[child];
}

// Fills gDesc with pointers into the executable's records, gPaths and gDesc itself. All of these
// must outlive the call, so none may become a local here.
void describe(SlaveInstance const& s, char const* model)
{
    Description& d = gDesc;
    SlaveParameters& P = *s.P;
    SlaveBlockIO& B = *s.B;
    SlaveWork& DW = *s.DW;
    char const* folder = s.id->folder;
    d.sendParams[0] = P.sendNodeDim;
    d.sendParams[1] = P.sendCheckDim;
    d.sendParams[2] = P.sendPeriodDim;
    d.acqParams[0] = P.acqGroupDim;
    d.recvParams[0] = P.recvNodeDim;
    d.recvParams[1] = P.recvWidthDim;
    d.recvParams[2] = P.recvPeriodDim;
    double* const monitor[6] = {P.monitorSel1Dim, P.monitorSel2Dim, P.monitorSel3Dim, P.monitorSel4Dim,
                                P.monitorNamesOnDim, P.monitorNamesDim};
    memcpy(d.monitorParams, monitor, sizeof monitor);
    d.delayedElements[0] = &B.delayed[0];
    d.delayedElements[1] = &B.delayed[1];
    // These inputs are given as a list of element addresses with no contiguous block; the solver
    // inputs below do the reverse.
    d.sendIn[0] = TavoInputDesc{2, nullptr, d.delayedElements};
    d.acqIn[0] = TavoInputDesc{2, nullptr, d.delayedElements};
    d.recvOut[0] = TavoOutputDesc{5, B.received, 1};
    d.monitorOut[0] = TavoOutputDesc{1, B.monitor0, 1};
    d.monitorOut[1] = TavoOutputDesc{1, B.monitor1, 1};

    // Each entry's index is the child number that kCalls passes on, so it must agree with
    // SlaveChild; the literal path slots 0 to 2 are the same numbers.
    d.children[SLAVE_CHILD_SEND] = TavoChildDesc{
        "S-Function", path(0, model, folder, "quarn_send_subsystem/Subsystem2/Send2/S-Function"), send_rt, 3,
        d.sendParams, 1, d.sendIn, 0, nullptr, TAVO_WORK_INT, 5, DW.sendIntegerWork};
    d.children[SLAVE_CHILD_ACQ] = TavoChildDesc{
        "S-Function", path(1, model, folder, "quarn_send_subsystem/Subsystem1/Send1/S-Function"), TV_SEND, 1,
        d.acqParams, 1, d.acqIn, 0, nullptr, TAVO_WORK_INT, 5, DW.acqIntegerWork};
    d.children[SLAVE_CHILD_RECV] = TavoChildDesc{
        "S-Function", path(2, model, folder, "zzzTvComm/Receive_1/S-Function"), recv_rt, 3, d.recvParams, 0, nullptr,
        1, d.recvOut, TAVO_WORK_PTR, 1, &DW.recvPointerWork};
    for (int k = 0; k < SLAVE_NUM_SOLVERS; ++k) {
        SlaveSolverSignals& b = B.solver[k];
        solverParams(P.solver[k], d.solverParams[k]);
        d.solverIn[k][0] = TavoInputDesc{6, b.in0, nullptr};
        d.solverIn[k][1] = TavoInputDesc{6, b.in1, nullptr};
        // Outputs 0, 3 and 4 are wired to nothing.
        double* const outs[7] = {b.out0, b.out1, b.out2, b.out3, b.out4, b.out5, b.out6};
        // The widths equal the output ports of the "LV_CP_pf" network: 55 is one value for each of
        // buses 2 to 56, and 6 is three magnitudes followed by three angles.
        int const widths[7] = {55, 6, 6, 6, 6, 55, 55}, connected[7] = {0, 1, 1, 0, 0, 1, 1};
        for (int o = 0; o < 7; ++o) d.solverOut[k][o] = TavoOutputDesc{widths[o], outs[o], connected[o]};
        char below[32];
        snprintf(below, sizeof below, "%s/Solver", s.id->blocks[k]);
        d.children[SLAVE_CHILD_SOLVER1 + k] =
            TavoChildDesc{"Solver", path(SLAVE_CHILD_SOLVER1 + k, model, folder, below), TvOrvo, 22, d.solverParams[k],
                          2, d.solverIn[k], 7, d.solverOut[k], TAVO_WORK_NONE, 0, nullptr};
    }
    d.children[SLAVE_CHILD_MONITOR] = TavoChildDesc{
        "TvMonitor", path(SLAVE_CHILD_MONITOR, model, folder, "TvMonitor"), tvmonitor, 6, d.monitorParams, 0, nullptr,
        2, d.monitorOut, TAVO_WORK_PTR, 1, &DW.monitorPointerWork};

    TavoPartitionDesc& p = d.partition;
    // Clears what an earlier call left, so fields not assigned below are zero.
    p = TavoPartitionDesc{};
    p.modelName = model;
    p.numSampleTimes = 1;
    p.fixedStep = 0.01;
    p.samplePeriods[0] = 0.01;
    p.sampleOffsets[0] = 0.0;
    p.taskIds[0] = 0;
    p.finalTime = 100.0;
    p.childTaskIndex = 0;
    p.blockIO = s.B;
    p.blockIOSize = sizeof(SlaveBlockIO);
    p.params = s.P;
    p.paramsSize = sizeof(SlaveParameters);
    p.dwork = s.DW;
    p.dworkSize = sizeof(SlaveWork);
    p.numChildren = SLAVE_NUM_CHILDREN;
    p.children = d.children;
    p.numBlocks = s.id->numBlocks;
    p.numBlockIO = SLAVE_NUM_SIGNAL_ENTRIES;
    // Counts the doubles in the record, dimension entries included, not the named parameters.
    p.numBlockParams = static_cast<int>(sizeof(SlaveParameters) / sizeof(double));
}

// The sequences' view of the root's children.
TavoRoot* root() { return gSlave.root; }
// The initialisers are positional and several slots share one type, so swapping two would still
// compile. The lambdas capture nothing, as plain function pointers require, and reach the root
// through root(); ctx therefore stays null.
SlaveChildCalls const kCalls = {
    nullptr,
    [](void*, int i) { TavoPartition_StartChild(root(), i); },
    [](void*, int i) { TavoPartition_InitChild(root(), i); },
    [](void*, int i) { TavoPartition_OutputChild(root(), i); },
    [](void*, int i) { TavoPartition_UpdateChild(root(), i); },
    [](void*, int i) {
        // Terminate is called directly on the child's SimStruct, and a child that has no such
        // method is skipped.
        SimStruct* S = TavoPartition_Child(root(), i);
        if (S->mdlTerminate != nullptr) S->mdlTerminate(S);
    },
    [](void*) { return TavoPartition_Failed(root()); },
    [](void*) { root()->timing.stopRequested = 1; },
    [](void*) { TavoPartition_WriteSizes(root()); },
    [](void*) { TavoPartition_AdvanceClock(root()); },
};

// Copies three pointers, not the records: the sequences work on the same memory that the
// description hands to the children.
SlaveRecords records() { return SlaveRecords{gSlave.P, gSlave.B, gSlave.DW}; }

}  // namespace

// The description is rebuilt before the registration runs, so a replacement model name must be set
// before this call.
void* slaveRegister(void) { return TavoPartition_Register(gSlave.root, slaveDescription()); }

// Every call refills and returns the same static description.
TavoPartitionDesc const* slaveDescription(void)
{
    describe(gSlave, gModelName[0] != '\0' ? gModelName : gSlave.id->model);
    return &gDesc.partition;
}

// Null or empty restores the identity's name; a longer name is cut to 63 characters.
void slaveSetModelName(char const* name) { snprintf(gModelName, sizeof gModelName, "%s", name != nullptr ? name : ""); }

extern "C" {

void MdlStart(void)
{
    // A non-zero result ends the start here, so slaveStart() and its child calls do not run.
    if (TavoPartition_BeginStart(root())) return;
    slaveStart(records(), kCalls);
}

// The task id is ignored, as the partition has a single sample time.
void MdlOutputs(int) { slaveOutput(records(), kCalls); }

// The clock advances inside slaveUpdate() through kCalls; advancing it here as well would count
// each step twice.
void MdlUpdate(int) { slaveUpdate(records(), kCalls); }

void MdlTerminate(void) { slaveTerminate(kCalls); }

}  // extern "C"
