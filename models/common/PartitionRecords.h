// Field-list helpers for a partition's parameter record, over the one-field-per-entry form of
// common/TavoAddressTables.h (F(name, n, (values...))): a child block's parameter is two fields,
// its dimension field {rows, cols} then its data (rows x cols doubles, column order); an empty
// parameter is its dimension field {0, 0} alone; a text is one row of character codes. Also the
// parameter sets that several partitions' blocks share.
#pragma once

#include "common/TavoAddressTables.h"

#define TAVO_CHILD_MATRIX(F, name, r, c, ...) F(name##_Size, 2, (r, c)) F(name, (r) * (c), (__VA_ARGS__))
#define TAVO_CHILD_SCALAR(F, name, v) TAVO_CHILD_MATRIX(F, name, 1, 1, v)
#define TAVO_CHILD_TEXT(F, name, txt) F(name##_Size, 2, (1, sizeof(txt) - 1)) F(name, sizeof(txt) - 1, TAVO_TEXT(txt))
#define TAVO_CHILD_EMPTY(F, name) F(name##_Size, 2, (0, 0))

// The 22 mask parameters of a phasor solver block, options 0 to 21, named after the block:
// `solver` its solver name, `workbook` its network file, `tuning` its thread-count tuning flag.
#define TAVO_ORVO_PARAMS(F, b, solver, workbook, tuning)   \
    TAVO_CHILD_TEXT(F, b##_SolverName, solver)             \
    TAVO_CHILD_SCALAR(F, b##_TimeStep, 0.01)               \
    TAVO_CHILD_TEXT(F, b##_Workbook, workbook)             \
    TAVO_CHILD_SCALAR(F, b##_Partitions, 1)                \
    TAVO_CHILD_TEXT(F, b##_CapiPath, "CAPI")               \
    TAVO_CHILD_EMPTY(F, b##_FmuPath)                       \
    TAVO_CHILD_TEXT(F, b##_CapiPrefix, "capicomp_")        \
    TAVO_CHILD_TEXT(F, b##_FmuPrefix, "fmucomp_")          \
    TAVO_CHILD_SCALAR(F, b##_ExportAdmittance, 0)          \
    TAVO_CHILD_SCALAR(F, b##_Option9, 1)                   \
    TAVO_CHILD_SCALAR(F, b##_Logging, 0)                   \
    TAVO_CHILD_SCALAR(F, b##_Mode, 1)                      \
    TAVO_CHILD_SCALAR(F, b##_PfMaxIterations, 100)         \
    TAVO_CHILD_SCALAR(F, b##_PfTolerance, 0.001)           \
    TAVO_CHILD_SCALAR(F, b##_FlatStart, 0)                 \
    TAVO_CHILD_SCALAR(F, b##_SmartStart, 1)                \
    TAVO_CHILD_SCALAR(F, b##_ExportPf, 1)                  \
    TAVO_CHILD_SCALAR(F, b##_ThreadTuning, tuning)         \
    TAVO_CHILD_SCALAR(F, b##_Option18, 0)                  \
    TAVO_CHILD_EMPTY(F, b##_Option19)                      \
    TAVO_CHILD_SCALAR(F, b##_PerfLog, 0)                   \
    TAVO_CHILD_EMPTY(F, b##_PerfLogOptions)

// The dimension fields of a phasor solver block's 22 parameters, in option order: what its child
// description's parameter references point at.
#define TAVO_ORVO_PARAM_REFS(rec, b)                                                                         \
    {rec.b##_SolverName_Size, rec.b##_TimeStep_Size, rec.b##_Workbook_Size, rec.b##_Partitions_Size,        \
     rec.b##_CapiPath_Size, rec.b##_FmuPath_Size, rec.b##_CapiPrefix_Size, rec.b##_FmuPrefix_Size,          \
     rec.b##_ExportAdmittance_Size, rec.b##_Option9_Size, rec.b##_Logging_Size, rec.b##_Mode_Size,          \
     rec.b##_PfMaxIterations_Size, rec.b##_PfTolerance_Size, rec.b##_FlatStart_Size, rec.b##_SmartStart_Size, \
     rec.b##_ExportPf_Size, rec.b##_ThreadTuning_Size, rec.b##_Option18_Size, rec.b##_Option19_Size,        \
     rec.b##_PerfLog_Size, rec.b##_PerfLogOptions_Size}

// The three parameters of a link block: send_rt (destination node, ordering-check flag, sample
// time) or recv_rt (source node, number of values, sample time).
#define TAVO_LINK_PARAMS(F, b, node, second) \
    TAVO_CHILD_SCALAR(F, b##_Node, node) TAVO_CHILD_SCALAR(F, b##_Second, second) TAVO_CHILD_SCALAR(F, b##_SampleTime, 0.01)
#define TAVO_LINK_PARAM_REFS(rec, b) {rec.b##_Node_Size, rec.b##_Second_Size, rec.b##_SampleTime_Size}

// Counting a field list's entries: `0 LIST(TAVO_COUNT_FIELD)` (parameters) or
// `0 LIST(TAVO_COUNT_SIGNAL)` (block I/O).
#define TAVO_COUNT_FIELD(name, n, init) +1
#define TAVO_COUNT_SIGNAL(name, n) +1

// Expanded inside a partition's namespace after its entry and element counts (kNumParamEntries,
// kNumSignalEntries, kNumParamElements, kNumSignalElements): the records `Params` and `BlockIO`
// declared from the two field lists, the checks that the lists give those counts without
// padding, and the declarations of their address-table entries (see TAVO_PARTITION_TABLES).
#define TAVO_PARTITION_RECORDS(PARAMS, SIGNALS)                                                          \
    struct Params {                                                                                      \
        PARAMS(TAVO_P_DECLARE)                                                                           \
    };                                                                                                   \
    struct BlockIO {                                                                                     \
        SIGNALS(TAVO_B_DECLARE)                                                                          \
    };                                                                                                   \
    static_assert(sizeof(Params) == kNumParamElements * sizeof(double), "parameter record has padding"); \
    static_assert(sizeof(BlockIO) == kNumSignalElements * sizeof(double), "block I/O record has padding"); \
    static_assert(0 PARAMS(TAVO_COUNT_FIELD) == kNumParamEntries, "parameter entry count");             \
    static_assert(0 SIGNALS(TAVO_COUNT_SIGNAL) == kNumSignalEntries, "block I/O entry count");          \
    extern const TavoField kParamFields[kNumParamEntries];                                               \
    extern const TavoField kSignalFields[kNumSignalEntries];

// Table entries naming fields of the records `Params` and `BlockIO` of the namespace they are
// expanded in.
#define TAVO_PARAMS_ENTRY(name, n, init) TAVO_FIELD_ENTRY_(Params, name, n)
#define TAVO_BLOCKIO_ENTRY(name, n) TAVO_FIELD_ENTRY_(BlockIO, name, n)

// Expanded inside a partition's namespace, where Params, BlockIO and the entry counts are
// declared from the two field lists: both records' address-table entries (kParamFields,
// kSignalFields) and initialParams(), the parameter record with the lists' initial values.
#define TAVO_PARTITION_TABLES(PARAMS, SIGNALS)                                        \
    const TavoField kParamFields[kNumParamEntries] = {PARAMS(TAVO_PARAMS_ENTRY)};     \
    const TavoField kSignalFields[kNumSignalEntries] = {SIGNALS(TAVO_BLOCKIO_ENTRY)}; \
    constexpr Params initialParams() {                                                \
        Params p{};                                                                   \
        PARAMS(TAVO_P_FILL)                                                           \
        return p;                                                                     \
    }
