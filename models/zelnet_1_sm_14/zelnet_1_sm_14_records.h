// The master partition's model records: its parameters (394 doubles, 221 address-table entries),
// its block I/O (42 doubles in 31 signals) and its work record, each declared from one field list.
// The parameter fields stand in the record's storage order; the indices in the comments are
// element indices into the record.
//
// Thread-safety: the records are the model's; the model thread writes them, the parameter service
// changes parameters between steps. Ownership: static, for the life of the process.
#pragma once

#include "common/PartitionRecords.h"

// clang-format off
#define ZELNET_1_SM_14_PARAMS(F)                                   \
    F(SecondPhasorScale, 1, (52.48638810814779))        /* 0 */               \
    F(FirstPhasorScale, 1, (11000))                                           \
    F(QuotientScale, 1, (121))                                                \
    F(DefaultActivePower, 1, (3.5))                                           \
    F(DefaultReactivePower, 1, (1.8))                                         \
    F(ReactiveSumFactor, 1, (0.01))                     /* 5 */               \
    TAVO_LINK_PARAMS(F, Send10, 9, 0)                 /* 6: children 0-7 */ \
    TAVO_LINK_PARAMS(F, Send11, 10, 0)                                      \
    TAVO_LINK_PARAMS(F, Send4, 3, 0)                                        \
    TAVO_LINK_PARAMS(F, Send5, 4, 0)                                        \
    TAVO_LINK_PARAMS(F, Send6, 5, 0)                                        \
    TAVO_LINK_PARAMS(F, Send7, 6, 0)                                        \
    TAVO_LINK_PARAMS(F, Send8, 7, 0)                                        \
    TAVO_LINK_PARAMS(F, Send9, 8, 0)                                        \
    F(StopIncrement, 1, (0))                            /* 78 */              \
    F(State0Initial, 1, (0))                                                  \
    F(State1Initial, 2, (0, 0))                         /* 80 */              \
    F(State2Initial, 2, (0, 0))                         /* 82 */              \
    F(StepTime, 1, (1.5))                               /* 84 */              \
    F(StepInitial, 1, (0))                                                    \
    F(StepFinal, 1, (1))                                                      \
    TAVO_LINK_PARAMS(F, Receive_1, 3, 2)              /* 87: child 8 */     \
    F(Receive_1_Gain, 1, (100))                         /* 96 */              \
    TAVO_LINK_PARAMS(F, Receive_2, 4, 2)                                    \
    F(Receive_2_Gain, 1, (100))                                               \
    TAVO_LINK_PARAMS(F, Receive_3, 5, 2)                                    \
    F(Receive_3_Gain, 1, (100))                                               \
    TAVO_LINK_PARAMS(F, Receive_4, 6, 2)                                    \
    F(Receive_4_Gain, 1, (100))                                               \
    TAVO_LINK_PARAMS(F, Receive_5, 7, 2)                                    \
    F(Receive_5_Gain, 1, (100))                                               \
    TAVO_LINK_PARAMS(F, Receive_6, 8, 2)                                    \
    F(Receive_6_Gain, 1, (100))                                               \
    TAVO_LINK_PARAMS(F, Receive_7, 9, 2)                                    \
    F(Receive_7_Gain, 1, (100))                                               \
    TAVO_LINK_PARAMS(F, Receive_8, 10, 2)                                   \
    F(Receive_8_Gain, 1, (100))                         /* 166 */             \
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
    X(Receive_1, 2)                    /* 6: outputs of 8-15 */     \
    X(Receive_2, 2)                                                 \
    X(Receive_3, 2)                                                 \
    X(Receive_4, 2)                                                 \
    X(Receive_5, 2)                                                 \
    X(Receive_6, 2)                                                 \
    X(Receive_7, 2)                                                 \
    X(Receive_8, 2)                                                 \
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

struct Params {
    ZELNET_1_SM_14_PARAMS(TAVO_P_DECLARE)
};

struct BlockIO {
    ZELNET_1_SM_14_SIGNALS(TAVO_B_DECLARE)
};

// States first, then the children's work vectors (not in the address tables).
struct Work {
    double State0;              // stop counter
    double State1[2];           // z_r, z_i of the previous step
    double State2[2];           // e_m, e_a of the previous step
    void* Receive_PWORK[8];     // children 8 to 15
    void* Unused_PWORK[3];
    void* TvWriteFile_PWORK;    // child 18
    void* TvWriteFile1_PWORK;   // child 19
    int Send1_IWORK[5];         // child 17
    int Send9_IWORK[5];         // children 7, 6, ..., 0
    int Send8_IWORK[5];
    int Send7_IWORK[5];
    int Send6_IWORK[5];
    int Send5_IWORK[5];
    int Send4_IWORK[5];
    int Send11_IWORK[5];
    int Send10_IWORK[5];
};

constexpr int kNumParamEntries = 221;
constexpr int kNumSignalEntries = 31;
constexpr int kNumParamElements = 394;
constexpr int kNumSignalElements = 42;

static_assert(sizeof(Params) == kNumParamElements * sizeof(double), "parameter record has padding");
static_assert(sizeof(BlockIO) == kNumSignalElements * sizeof(double), "block I/O record has padding");
static_assert(0 ZELNET_1_SM_14_PARAMS(TAVO_COUNT_FIELD) == kNumParamEntries);
static_assert(0 ZELNET_1_SM_14_SIGNALS(TAVO_COUNT_SIGNAL) == kNumSignalEntries);

// The address-table entries of the two records, in index order.
extern const TavoField kParamFields[kNumParamEntries];
extern const TavoField kSignalFields[kNumSignalEntries];

}  // namespace Sm14

extern Sm14::Params zelnet_1_sm_14_P;
extern Sm14::BlockIO zelnet_1_sm_14_B;
extern Sm14::Work zelnet_1_sm_14_DW;
