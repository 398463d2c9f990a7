// The slave partition lv1's model records: its parameters (564 doubles, 256 address-table
// entries), its block I/O (1015 doubles in 50 signals) and its work record, each declared from
// one field list. The indices in the comments are element indices into the record.
//
// Thread-safety: the records are the model's; the model thread writes them, the parameter service
// changes parameters between steps. Ownership: static, for the life of the process.
#pragma once

#include "common/PartitionRecords.h"

// A solver block's group: its two selector thresholds, its 22 parameters, its two angle gains and
// its power gain (104 doubles).
#define ZELNET_3_SS_LV1_GROUP(F, b, solver, tuning)                          \
    F(b##_Threshold0, 1, (0.5))                                              \
    F(b##_Threshold1, 1, (0.5))                                              \
    TAVO_ORVO_PARAMS(F, b, solver, "LV_CP_pf.xls", tuning)                   \
    F(b##_AngleGain1, 1, (0.017453292519943295))                             \
    F(b##_AngleGain2, 1, (0.017453292519943295))                             \
    F(b##_PowerGain, 1, (1e-06))

// clang-format off
#define ZELNET_3_SS_LV1_PARAMS(F)                                                \
    F(DefaultPhasor, 6, (6374.144710164235, 6374.144710164235, 6374.144710164235,        \
      0.2645245657802096, -119.7354754342198, 120.2645245657802))      /* 0 */            \
    F(DefaultSecond, 6, (3.86, 3.86, 3.86, 11.34, 11.34, 11.34))        /* 6 */            \
    F(B33_PhaseOffset, 1, (120))                                          /* 12: name order */ \
    F(B34_PhaseOffset, 1, (120))                                                            \
    F(B35_PhaseOffset, 1, (120))                                                            \
    F(B36_PhaseOffset, 1, (120))                                                            \
    F(B39_PhaseOffset, 1, (120))                                                            \
    TAVO_LINK_PARAMS(F, Send2, 1, 0)                                    /* 17: child 0 */   \
    F(StopIncrement, 1, (0))                                              /* 26 */           \
    F(State0Initial, 1, (0))                                                                \
    F(State1Initial, 2, (0, 0))                                           /* 28 */           \
    TAVO_CHILD_SCALAR(F, Send1_Group, 1)                                             /* 30: child 1 */   \
    TAVO_LINK_PARAMS(F, Receive_1, 1, 5)                                /* 33: child 2 */   \
    ZELNET_3_SS_LV1_GROUP(F, B36, "System36", 0)               /* 42: child 3 */   \
    ZELNET_3_SS_LV1_GROUP(F, B39, "System39", 0)               /* 146: child 4 */  \
    ZELNET_3_SS_LV1_GROUP(F, B33, "System33", 1)               /* 250: child 5 */  \
    ZELNET_3_SS_LV1_GROUP(F, B34, "System34", 0)               /* 354: child 6 */  \
    ZELNET_3_SS_LV1_GROUP(F, B35, "System35", 0)               /* 458: child 7 */  \
    F(UnreadGain1, 1, (0.0001574591643244434))                            /* 562 */          \
    F(UnreadGain2, 1, (0.0001574591643244434))

// A solver block's signals: its two inputs and seven outputs (201 doubles).
#define ZELNET_3_SS_LV1_SOLVER_SIGNALS(X, b) \
    X(b##_In0, 6) X(b##_In1, 6) X(b##_Out0, 55) X(b##_Out1, 6) X(b##_Out2, 6) \
    X(b##_Out3, 6) X(b##_Out4, 6) X(b##_Out5, 55) X(b##_Out6, 55)

#define ZELNET_3_SS_LV1_SIGNALS(X)                                   \
    X(StopSum, 1)                          /* 0 */                   \
    X(DelayedTotals, 2)                    /* 1-2: state 1 */        \
    X(Received, 5)                         /* 3-7: child 2 */        \
    ZELNET_3_SS_LV1_SOLVER_SIGNALS(X, B36) /* 8: child 3 */          \
    ZELNET_3_SS_LV1_SOLVER_SIGNALS(X, B39) /* 209: child 4 */        \
    ZELNET_3_SS_LV1_SOLVER_SIGNALS(X, B33) /* 410: child 5 */        \
    ZELNET_3_SS_LV1_SOLVER_SIGNALS(X, B34) /* 611: child 6 */        \
    ZELNET_3_SS_LV1_SOLVER_SIGNALS(X, B35) /* 812: child 7 */        \
    X(TotalActive, 1)                      /* 1013 */                \
    X(TotalReactive, 1)                    /* 1014 */
// clang-format on

namespace Lv1 {

constexpr int kNumParamEntries = 256;
constexpr int kNumSignalEntries = 50;
constexpr int kNumParamElements = 564;
constexpr int kNumSignalElements = 1015;

// The parameter and block I/O records with their checks and address-table entries.
TAVO_PARTITION_RECORDS(ZELNET_3_SS_LV1_PARAMS, ZELNET_3_SS_LV1_SIGNALS)

// States first, then the children's work vectors (not in the address tables).
struct Work {
    double State0;                 // stop counter
    double State1[2];              // delayed totals: active, reactive
    void* Receive_1_PWORK;         // child 2
    unsigned char Reserved[8];     // cleared by the registration, never used
    int Send1_IWORK[5];            // child 1
    int Send2_IWORK[5];            // child 0
};

}  // namespace Lv1

extern Lv1::Params zelnet_3_ss_lv1_P;
extern Lv1::BlockIO zelnet_3_ss_lv1_B;
extern Lv1::Work zelnet_3_ss_lv1_DW;
