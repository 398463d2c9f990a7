// The master partition's model records: its parameters, its block I/O and its work record, each
// declared from one field list. Its link fields follow the grid's slave list (grid_slaves.h, from
// models/grid_nodes.txt): each slave adds a send link (9 doubles, 6 entries), a receive link with
// its gain (10 doubles, 7 entries) and a received pair (2 doubles, 1 signal). With the grid's eight
// slaves: parameters 394 doubles in 221 address-table entries, block I/O 42 doubles in 31 signals.
// The parameter fields stand in the record's storage order; the indices in the comments are
// element indices into the record, and child numbers, for those eight slaves.
//
// Thread-safety: the records are the model's; the model thread writes them, the parameter service
// changes parameters between steps. Ownership: static, for the life of the process.
#pragma once

#include "common/PartitionRecords.h"
#include "grid_slaves.h"

// clang-format off
#define ZELNET_1_SM_14_PARAMS(F)                                   \
    F(SecondPhasorScale, 1, (52.48638810814779))        /* 0 */               \
    F(FirstPhasorScale, 1, (11000))                                           \
    F(QuotientScale, 1, (121))                                                \
    F(DefaultActivePower, 1, (3.5))                                           \
    F(DefaultReactivePower, 1, (1.8))                                         \
    F(ReactiveSumFactor, 1, (0.01))                     /* 5 */               \
    TAVO_GRID_SENDS(SM14_SEND_LINK, F)                  /* 6: the send children */ \
    F(StopIncrement, 1, (0))                            /* 78 */              \
    F(State0Initial, 1, (0))                                                  \
    F(State1Initial, 2, (0, 0))                         /* 80 */              \
    F(State2Initial, 2, (0, 0))                         /* 82 */              \
    F(StepTime, 1, (1.5))                               /* 84 */              \
    F(StepInitial, 1, (0))                                                    \
    F(StepFinal, 1, (1))                                                      \
    TAVO_GRID_SLAVES(SM14_RECEIVE_LINK, F)              /* 87: the receive children */ \
    F(ActiveSumFactor, 1, (0.01))                       /* 167 */             \
    F(ActiveThreshold, 1, (0.5))                                              \
    F(ReactiveThreshold, 1, (0.5))                                            \
    TAVO_ORVO_PARAMS(F, Solver, "System", "dOVU14Pins_ELV.xlsx", 0) /* 170: child 16 */ \
    TAVO_CHILD_SCALAR(F, Send1_Group, 1)                           /* 274: child 17 */   \
    F(DegToRad1, 1, (0.017453292519943295))             /* 277 */             \
    F(FactorK, 1, (0.01))                                                     \
    F(ReciprocalNumerator, 1, (1))                                            \
    F(DegToRad2, 1, (0.017453292519943295))             /* 280 */             \
    ZELNET_1_SM_14_WRITER(F, TvWriteFile, 1, "V_LD_mag.mat", "V_LD_mag", 800000) /* 281 */ \
    ZELNET_1_SM_14_WRITER(F, TvWriteFile1, 2, "P_11.mat", "P_11", 80000)         /* 337 */ \
    F(OutputScale, 1, (0.5773502691896258))             /* 385 */             \
    F(RadToDeg, 1, (57.29577951308232))                                       \
    TAVO_CHILD_SCALAR(F, Receive_Width, 2)                         /* 387: child 20 */   \
    TAVO_CHILD_MATRIX(F, Receive_Initial, 2, 1, 0, 0)

// A send link's three parameters, a receive link's three and its gain, a receive link's output.
#define SM14_SEND_LINK(F, n, node) TAVO_LINK_PARAMS(F, Send##n, node, 0)
#define SM14_RECEIVE_LINK(F, k, node) TAVO_LINK_PARAMS(F, Receive_##k, node, 2) F(Receive_##k##_Gain, 1, (100))
#define SM14_RECEIVE_SIGNAL(X, k, node) X(Receive_##k, 2)

// The 12 parameters of the master's file writers.
#define ZELNET_1_SM_14_WRITER(F, b, group, file, variable, size) \
    TAVO_CHILD_SCALAR(F, b##_Group, group)                        \
    TAVO_CHILD_TEXT(F, b##_FileName, file)                        \
    TAVO_CHILD_TEXT(F, b##_Variable, variable)                    \
    TAVO_CHILD_SCALAR(F, b##_P4, 1)                               \
    TAVO_CHILD_SCALAR(F, b##_P5, 1000)                            \
    TAVO_CHILD_SCALAR(F, b##_P6, size)                            \
    TAVO_CHILD_SCALAR(F, b##_WriteMode, 0)                        \
    TAVO_CHILD_SCALAR(F, b##_StaticName, 1)                       \
    TAVO_CHILD_SCALAR(F, b##_P9, size)                            \
    TAVO_CHILD_SCALAR(F, b##_P10, 0)                              \
    TAVO_CHILD_TEXT(F, b##_Folder, "./")                          \
    TAVO_CHILD_TEXT(F, b##_P12, ".\\")
#define ZELNET_1_SM_14_WRITER_REFS(rec, b)                                                                   \
    {rec.b##_Group_Size, rec.b##_FileName_Size, rec.b##_Variable_Size, rec.b##_P4_Size, rec.b##_P5_Size,     \
     rec.b##_P6_Size, rec.b##_WriteMode_Size, rec.b##_StaticName_Size, rec.b##_P9_Size, rec.b##_P10_Size,    \
     rec.b##_Folder_Size, rec.b##_P12_Size}

#define ZELNET_1_SM_14_SIGNALS(X)                                   \
    X(StopSum, 1)                      /* 0 */                      \
    X(DelayedZ, 2)                     /* 1-2: state 1 */           \
    X(DelayedE, 2)                     /* 3-4: state 2 */           \
    X(StepSignal, 1)                   /* 5 */                      \
    TAVO_GRID_SLAVES(SM14_RECEIVE_SIGNAL, X)            /* 6: their outputs */ \
    X(ActivePower, 1)                  /* 22: input 0 of child 16 */ \
    X(ReactivePower, 1)                /* 23: input 1 of child 16 */ \
    X(Out0, 1)                         /* 24: outputs of child 16 */ \
    X(Out1, 1)                                                      \
    X(Out2, 1)                                                      \
    X(Out3, 1)                                                      \
    X(Out4, 1)                                                      \
    X(Out5, 1)                                                      \
    X(Out6, 1)                                                      \
    X(Out7, 1)                                                      \
    X(TvWriteFile_Out0, 1)             /* 32 */                     \
    X(TvWriteFile_Out1, 1)                                          \
    X(TvWriteFile1_Out0, 1)            /* 34 */                     \
    X(TvWriteFile1_Out1, 1)                                         \
    X(Zr, 1)                           /* 36 */                     \
    X(Zi, 1)                                                        \
    X(Em, 1)                           /* 38 */                     \
    X(Ea, 1)                                                        \
    X(HostValues, 2)                   /* 40-41: output of child 20 */
// clang-format on

namespace Sm14 {

constexpr int kNumSlaves = TAVO_GRID_NUM_SLAVES;
constexpr int kNumParamEntries = 117 + 13 * kNumSlaves;
constexpr int kNumSignalEntries = 23 + kNumSlaves;
constexpr int kNumParamElements = 242 + 19 * kNumSlaves;
constexpr int kNumSignalElements = 26 + 2 * kNumSlaves;
static_assert(kNumSlaves != 8 || (kNumParamEntries == 221 && kNumSignalEntries == 31 && kNumParamElements == 394 &&
                                  kNumSignalElements == 42),
              "the grid's eight slaves give the master's published record layout");

// The parameter and block I/O records with their checks and address-table entries.
TAVO_PARTITION_RECORDS(ZELNET_1_SM_14_PARAMS, ZELNET_1_SM_14_SIGNALS)

#define SM14_SEND_IWORK(a, n, node) int Send##n##_IWORK[5];

// States first, then the children's work vectors (not in the address tables).
struct Work {
    double State0;              // stop counter
    double State1[2];           // z_r, z_i of the previous step
    double State2[2];           // e_m, e_a of the previous step
    void* Receive_PWORK[TAVO_GRID_NUM_SLAVES];  // the receive children
    void* Unused_PWORK[3];
    void* TvWriteFile_PWORK;    // child 18
    void* TvWriteFile1_PWORK;   // child 19
    int Send1_IWORK[5];         // child 17
    TAVO_GRID_SENDS_REVERSED(SM14_SEND_IWORK, _)  // the send children, last first
};

}  // namespace Sm14

extern Sm14::Params zelnet_1_sm_14_P;
extern Sm14::BlockIO zelnet_1_sm_14_B;
extern Sm14::Work zelnet_1_sm_14_DW;
