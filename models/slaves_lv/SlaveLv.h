// The slave partitions lv2, lv4, lv6, lv7 and lv8: one program text for five executables. Each
// executable's data file (zelnet_<n>_ss_lv<m>.cpp) gives only what differs between them, its
// SlaveIdentity (model name, partition folder, its five solver blocks' subsystems, block count),
// and defines its records under its model's names; everything else is here and in SlaveLv.cpp.
//
// Each step the partition sends the previous step's total powers to the master, receives the
// master's five values, feeds five phasor solver blocks from them (or from default vectors until
// the master's step signal turns on), and sums the blocks' three-phase complex powers.
//
// The sequences below (output, start, update, terminate) reach the nine children only through
// SlaveChildCalls, so that their order and their arithmetic are the same whatever runs the
// children. Thread-safety: the model's threads only (registration, start, terminate on the main
// thread; output and update on the base step's thread); nothing here locks or allocates.
#pragma once

#include "SlaveLvRecords.h"
#include "common/TavoPartition.h"
#include "executive/TavoExternal.h"

// What differs between the five executables.
struct SlaveIdentity {
    const char* model;                     // "zelnet_4_ss_lv2"
    const char* folder;                    // "ss_lv2"
    const char* blocks[SLAVE_NUM_SOLVERS]; // subsystems of children 3 to 7: "B41" ...
    int numBlocks;                         // the sizes record's block count
};

// Children in registration order.
enum SlaveChild {
    SLAVE_CHILD_SEND = 0,  // send_rt, to the master
    SLAVE_CHILD_ACQ = 1,   // TV_SEND, acquisition group 1
    SLAVE_CHILD_RECV = 2,  // recv_rt, from the master
    SLAVE_CHILD_SOLVER1 = 3, // TvOrvo children 3 to 7
    SLAVE_CHILD_MONITOR = 8, // tvmonitor
    SLAVE_NUM_CHILDREN = 9
};

struct SlaveRecords {
    SlaveParameters* P;
    SlaveBlockIO* B;
    SlaveWork* DW;
};

// How the sequences reach the children and the root. Every slot is required.
struct SlaveChildCalls {
    void* ctx;
    void (*start)(void* ctx, int child);
    void (*initializeConditions)(void* ctx, int child);
    void (*outputs)(void* ctx, int child);   // task id 0
    void (*update)(void* ctx, int child);    // task id 0
    void (*terminate)(void* ctx, int child);
    int (*errorSet)(void* ctx);              // non-zero while the root's error status is set
    void (*requestStop)(void* ctx);          // sets the root's stop-requested flag
    void (*setExecutiveSizes)(void* ctx);    // the executive's size globals, at start
    void (*advanceClock)(void* ctx);         // the model clock, at the end of an update
};

// One executable's partition: its identity and its records (<model>_P, _B, _DW, _M_), defined by
// its data file.
struct SlaveInstance {
    SlaveIdentity const* id;
    SlaveParameters* P;
    SlaveBlockIO* B;
    SlaveWork* DW;
    TavoRoot* root;
};
extern const SlaveInstance gSlave;

// The registration function's body (the executable's <model> function returns it): builds the
// root and registers the nine children.
void* slaveRegister(void);
// The partition's description over the executable's records, as the registration uses it.
TavoPartitionDesc const* slaveDescription(void);
// The model name the registration gives the partition (the identity's when empty).
void slaveSetModelName(char const* name);
// The process entry: the model name is the identity's, or, when the node on the command line
// (argument 2) is not the one the name carries, the same name with that node, so that a second
// copy of the program (the lv2 program at node 7) runs under a name, logs and memories of its
// own. Then the common partition entry.
int slaveMain(int argc, char** argv, TavoModelRegisterFn registerModel);
// The model name for a node: "zelnet_4_ss_lv2" at node 7 is "zelnet_7_ss_lv2"; the identity's
// own name for its own node, a node outside 1..64 or a name without a node.
void slaveModelNameForNode(char const* model, char const* nodeArgument, char* out, size_t size);

// The parameter record's initial values for one executable (constant-initialised: the record
// holds them before anything runs).
constexpr SlaveParameters slaveInitialParameters(SlaveIdentity const& id);

// One step's output function (the per-step computation).
void slaveOutput(SlaveRecords const& r, SlaveChildCalls const& c);
// MdlStart: starts the solvers, loads the states, initialises the children (receive before send).
void slaveStart(SlaveRecords const& r, SlaveChildCalls const& c);
// MdlUpdate: the states, the solvers' updates, the clock.
void slaveUpdate(SlaveRecords const& r, SlaveChildCalls const& c);
// MdlTerminate: every child, in registration order.
void slaveTerminate(SlaveChildCalls const& c);

// Solver block k's (0..4) three-phase complex power from its outputs 1 and 2, scaled by its
// gain: x conj(y) summed over the phases, in the partition's own operation order.
void slaveBlockPower(SlaveSolverGroup const& g, SlaveSolverSignals const& s, double* p, double* q);
// Solver block k's two inputs from the received values, or its defaults.
void slaveSolverInputs(SlaveParameters const& P, int k, double const* received, SlaveSolverSignals* s);

// ---- initial values ----

namespace slave_detail {

constexpr void number(double* dim, double* data, double v)
{
    dim[0] = 1;
    dim[1] = 1;
    data[0] = v;
}
constexpr void text(double* dim, double* data, char const* t, int n)
{
    dim[0] = 1;
    dim[1] = n;
    for (int i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(t[i]);
}
constexpr void empty(double* dim)
{
    dim[0] = 0;
    dim[1] = 0;
}
// "System" followed by the digits of a subsystem name such as "B41".
constexpr void solverName(double* dim, double* data, char const* block)
{
    char name[8] = {'S', 'y', 's', 't', 'e', 'm', block[1], block[2]};
    text(dim, data, name, 8);
}

}  // namespace slave_detail

constexpr SlaveParameters slaveInitialParameters(SlaveIdentity const& id)
{
    using namespace slave_detail;
    SlaveParameters p{};
    double const phasor[6] = {6374.144710164235, 6374.144710164235, 6374.144710164235, 0.2645245657802096,
                              -119.7354754342198, 120.2645245657802};
    double const second[6] = {3.86, 3.86, 3.86, 11.34, 11.34, 11.34};
    for (int i = 0; i < 6; ++i) {
        p.defaultPhasor[i] = phasor[i];
        p.defaultSecond[i] = second[i];
    }
    p.phaseOffset1[0] = p.phaseOffset2[0] = p.phaseOffset3[0] = p.phaseOffset4[0] = p.phaseOffset5[0] = 120;
    number(p.sendNodeDim, p.sendNode, 1);
    number(p.sendCheckDim, p.sendCheck, 0);
    number(p.sendPeriodDim, p.sendPeriod, 0.01);
    p.stopIncrement[0] = 0;
    p.stopInitial[0] = 0;
    p.delayInitial[0] = p.delayInitial[1] = 0;
    number(p.acqGroupDim, p.acqGroup, 1);
    number(p.recvNodeDim, p.recvNode, 1);
    number(p.recvWidthDim, p.recvWidth, 5);
    number(p.recvPeriodDim, p.recvPeriod, 0.01);
    for (int k = 0; k < SLAVE_NUM_SOLVERS; ++k) {
        SlaveSolverGroup& g = p.solver[k];
        g.threshold0[0] = 0.5;
        g.threshold1[0] = 0.5;
        solverName(g.solverNameDim, g.solverName, id.blocks[k]);
        number(g.timeStepDim, g.timeStep, 0.01);
        text(g.workbookDim, g.workbook, "LV_CP_pf.xls", 12);
        number(g.partitionsDim, g.partitions, 1);
        text(g.capiPathDim, g.capiPath, "CAPI", 4);
        empty(g.fmuPathDim);
        text(g.capiPrefixDim, g.capiPrefix, "capicomp_", 9);
        text(g.fmuPrefixDim, g.fmuPrefix, "fmucomp_", 8);
        number(g.exportAdmittanceDim, g.exportAdmittance, 0);
        number(g.unreadOptionDim, g.unreadOption, 1);
        number(g.loggingDim, g.logging, 0);
        number(g.modeDim, g.mode, 1);
        number(g.pfMaxIterationsDim, g.pfMaxIterations, 100);
        number(g.pfToleranceDim, g.pfTolerance, 0.001);
        number(g.flatStartDim, g.flatStart, 0);
        number(g.smartStartDim, g.smartStart, 1);
        number(g.exportPfDim, g.exportPf, 1);
        number(g.threadTuningDim, g.threadTuning, 0);
        number(g.keptFlagDim, g.keptFlag, 0);
        empty(g.keptPathDim);
        number(g.perfLogDim, g.perfLog, 0);
        empty(g.perfLogOptionsDim);
        g.angleGain1[0] = 0.017453292519943295;
        g.angleGain2[0] = 0.017453292519943295;
        g.powerGain[0] = 1e-06;
    }
    number(p.monitorSel1Dim, p.monitorSel1, 1);
    number(p.monitorSel2Dim, p.monitorSel2, 1);
    number(p.monitorSel3Dim, p.monitorSel3, 0);
    number(p.monitorSel4Dim, p.monitorSel4, 0);
    number(p.monitorNamesOnDim, p.monitorNamesOn, 0);
    text(p.monitorNamesDim, p.monitorNames, "my_event_name,another_event_name", 32);
    p.unread[0] = p.unread[1] = -1;
    return p;
}
