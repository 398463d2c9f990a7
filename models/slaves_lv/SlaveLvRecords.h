// The records of the five identical slave partitions lv2, lv4, lv6, lv7 and lv8: the parameter
// record, the block I/O record and the work record, each declared from one field list, so that
// the record, its address table and its size can never drift apart. Every field is a run of
// doubles; a child block's parameter is its dimension field (rows, columns) then its data field,
// an empty parameter its dimension field only.
//
// The lists take one macro F(name, count) per field, in declaration order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/TavoAddressTables.h"

// One phasor solver block's group: its two selector thresholds, its 22 mask parameters, then its
// two angle gains and its power gain.
#define TAVO_SLAVE_SOLVER_GROUP_FIELDS(F)                                                   \
    F(threshold0, 1) F(threshold1, 1)                                                       \
    F(solverNameDim, 2) F(solverName, 8)                                                    \
    F(timeStepDim, 2) F(timeStep, 1)                                                        \
    F(workbookDim, 2) F(workbook, 12)                                                       \
    F(partitionsDim, 2) F(partitions, 1)                                                    \
    F(capiPathDim, 2) F(capiPath, 4)                                                        \
    F(fmuPathDim, 2)                                                                        \
    F(capiPrefixDim, 2) F(capiPrefix, 9)                                                    \
    F(fmuPrefixDim, 2) F(fmuPrefix, 8)                                                      \
    F(exportAdmittanceDim, 2) F(exportAdmittance, 1)                                        \
    F(unreadOptionDim, 2) F(unreadOption, 1)                                                \
    F(loggingDim, 2) F(logging, 1)                                                          \
    F(modeDim, 2) F(mode, 1)                                                                \
    F(pfMaxIterationsDim, 2) F(pfMaxIterations, 1)                                          \
    F(pfToleranceDim, 2) F(pfTolerance, 1)                                                  \
    F(flatStartDim, 2) F(flatStart, 1)                                                      \
    F(smartStartDim, 2) F(smartStart, 1)                                                    \
    F(exportPfDim, 2) F(exportPf, 1)                                                        \
    F(threadTuningDim, 2) F(threadTuning, 1)                                                \
    F(keptFlagDim, 2) F(keptFlag, 1)                                                        \
    F(keptPathDim, 2)                                                                       \
    F(perfLogDim, 2) F(perfLog, 1)                                                          \
    F(perfLogOptionsDim, 2)                                                                 \
    F(angleGain1, 1) F(angleGain2, 1) F(powerGain, 1)

// The parameter record's fields ahead of the solver groups.
#define TAVO_SLAVE_PARAMETER_HEAD_FIELDS(F)                                                 \
    F(defaultPhasor, 6) F(defaultSecond, 6)                                                 \
    F(phaseOffset1, 1) F(phaseOffset2, 1) F(phaseOffset3, 1) F(phaseOffset4, 1) F(phaseOffset5, 1) \
    F(sendNodeDim, 2) F(sendNode, 1) F(sendCheckDim, 2) F(sendCheck, 1) F(sendPeriodDim, 2) F(sendPeriod, 1) \
    F(stopIncrement, 1) F(stopInitial, 1) F(delayInitial, 2)                                \
    F(acqGroupDim, 2) F(acqGroup, 1)                                                        \
    F(recvNodeDim, 2) F(recvNode, 1) F(recvWidthDim, 2) F(recvWidth, 1) F(recvPeriodDim, 2) F(recvPeriod, 1)

// The parameter record's fields after the solver groups.
#define TAVO_SLAVE_PARAMETER_TAIL_FIELDS(F)                                                 \
    F(monitorSel1Dim, 2) F(monitorSel1, 1) F(monitorSel2Dim, 2) F(monitorSel2, 1)           \
    F(monitorSel3Dim, 2) F(monitorSel3, 1) F(monitorSel4Dim, 2) F(monitorSel4, 1)           \
    F(monitorNamesOnDim, 2) F(monitorNamesOn, 1) F(monitorNamesDim, 2) F(monitorNames, 32)  \
    F(unread, 2)

// One solver block's signals: its two inputs and its seven outputs.
#define TAVO_SLAVE_SOLVER_SIGNAL_FIELDS(F)                                                  \
    F(in0, 6) F(in1, 6) F(out0, 55) F(out1, 6) F(out2, 6) F(out3, 6) F(out4, 6) F(out5, 55) F(out6, 55)

#define TAVO_SLAVE_SIGNAL_HEAD_FIELDS(F) F(stopSum, 1) F(delayed, 2) F(received, 5)
#define TAVO_SLAVE_SIGNAL_TAIL_FIELDS(F) F(totalP, 1) F(totalQ, 1) F(monitor0, 1) F(monitor1, 1)

#define TAVO_SLAVE_FIELD(name, count) double name[count];

struct SlaveSolverGroup {
    TAVO_SLAVE_SOLVER_GROUP_FIELDS(TAVO_SLAVE_FIELD)
};
struct SlaveSolverSignals {
    TAVO_SLAVE_SOLVER_SIGNAL_FIELDS(TAVO_SLAVE_FIELD)
};

enum { SLAVE_NUM_SOLVERS = 5 };

// <model>_P: 613 doubles.
struct SlaveParameters {
    TAVO_SLAVE_PARAMETER_HEAD_FIELDS(TAVO_SLAVE_FIELD)
    SlaveSolverGroup solver[SLAVE_NUM_SOLVERS];
    TAVO_SLAVE_PARAMETER_TAIL_FIELDS(TAVO_SLAVE_FIELD)
};

// <model>_B: 1017 doubles.
struct SlaveBlockIO {
    TAVO_SLAVE_SIGNAL_HEAD_FIELDS(TAVO_SLAVE_FIELD)
    SlaveSolverSignals solver[SLAVE_NUM_SOLVERS];
    TAVO_SLAVE_SIGNAL_TAIL_FIELDS(TAVO_SLAVE_FIELD)
};

// <model>_DW: the two states, then the children's work vectors.
struct SlaveWork {
    double stopCounter;         // state 0
    double delayedTotals[2];    // state 1: active, reactive
    void* recvPointerWork;      // child 2
    void* monitorPointerWork;   // child 8
    int32_t acqIntegerWork[5];  // child 1
    int32_t sendIntegerWork[5]; // child 0
};

static_assert(sizeof(SlaveSolverGroup) == 104 * sizeof(double), "a solver group is 104 doubles");
static_assert(sizeof(SlaveParameters) == 613 * sizeof(double), "the parameter record is 613 doubles");
static_assert(offsetof(SlaveParameters, solver) == 42 * sizeof(double), "solver block 1 begins at 42");
static_assert(offsetof(SlaveParameters, monitorSel1Dim) == 562 * sizeof(double), "child 8 begins at 562");
static_assert(sizeof(SlaveSolverSignals) == 201 * sizeof(double), "a solver's signals are 201 doubles");
static_assert(sizeof(SlaveBlockIO) == 1017 * sizeof(double), "the block I/O record is 1017 doubles");
static_assert(offsetof(SlaveBlockIO, totalP) == 1013 * sizeof(double), "the totals are at 1013");

#define TAVO_SLAVE_COUNT_ONE(name, count) +1
enum {
    SLAVE_NUM_PARAMETER_ENTRIES = 0 TAVO_SLAVE_PARAMETER_HEAD_FIELDS(TAVO_SLAVE_COUNT_ONE)
        + SLAVE_NUM_SOLVERS * (0 TAVO_SLAVE_SOLVER_GROUP_FIELDS(TAVO_SLAVE_COUNT_ONE))
        TAVO_SLAVE_PARAMETER_TAIL_FIELDS(TAVO_SLAVE_COUNT_ONE),
    SLAVE_NUM_SIGNAL_ENTRIES = 0 TAVO_SLAVE_SIGNAL_HEAD_FIELDS(TAVO_SLAVE_COUNT_ONE)
        + SLAVE_NUM_SOLVERS * (0 TAVO_SLAVE_SOLVER_SIGNAL_FIELDS(TAVO_SLAVE_COUNT_ONE))
        TAVO_SLAVE_SIGNAL_TAIL_FIELDS(TAVO_SLAVE_COUNT_ONE)
};
static_assert(SLAVE_NUM_PARAMETER_ENTRIES == 267 && SLAVE_NUM_SIGNAL_ENTRIES == 52, "the address tables' entry counts");

// The address-table entries of the two records, in declaration order (SlaveLvFields.cpp, from
// the lists above); the same for the five executables.
extern const TavoField kSlaveParameterFields[SLAVE_NUM_PARAMETER_ENTRIES];
extern const TavoField kSlaveSignalFields[SLAVE_NUM_SIGNAL_ENTRIES];
