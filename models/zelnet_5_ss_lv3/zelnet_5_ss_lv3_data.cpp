// lv3's records and address tables: the initial parameters and the entry tables, one designated
// initialiser per field.
#include <string.h>

#include "common/TavoPartitionData.h"
#include "zelnet_5_ss_lv3.h"

namespace {

// One degree in radians, pi / 180, so 180 times it gives 3.14159... It fills the ten D2R fields of
// the five solver blocks. R2D is given separately as the literal 57.29577951308232, its
// reciprocal, so a change to one does not carry over to the other.
constexpr double kDegToRad = 0.017453292519943295;

// A text parameter's elements are its character codes; the fields it fills are given as {} first.
template <size_t N, size_t L>
constexpr void setText(double (&field)[N], const char (&text)[L]) {
    // L counts the literal's terminating null and N does not: "CAPI" has L = 5 and needs a field
    // of 4. A text that is too short or too long therefore stops the build instead of leaving
    // zeros or running past the field.
    static_assert(L - 1 == N, "a text field holds one element per character");
    // "CAPI" becomes 67, 65, 80, 73, with no terminator stored. The step through unsigned char
    // keeps a code above 127 positive on platforms where plain char is signed.
    for (size_t i = 0; i < N; ++i) field[i] = static_cast<double>(static_cast<unsigned char>(text[i]));
}

// ---- The children's mask parameters ----

template <size_t W>
constexpr Lv3SolverMask<W> solverMask(const char (&name)[9], const char (&workbook)[W + 1]) {
    // The mask holds 22 dimension pairs and 19 values, 41 address-table entries in all, because
    // the three pairs given as {0, 0} have no value field after them. In doubles that is 87 + W:
    // 102 for the 15-character workbook and 99 for the 12-character ones. W cannot be deduced from
    // an array bound of W + 1, so callers name it, and a literal of another length fails to
    // compile.
    Lv3SolverMask<W> m = {
        .solverNameDim = {1, 8},
        .solverName = {},
        .timeStepDim = {1, 1},
        .timeStep = {0.01},
        .workbookDim = {1, W},
        .workbook = {},
        .partitionsDim = {1, 1},
        .partitions = {1},
        .capiPathDim = {1, 4},
        .capiPath = {},
        .fmuPathDim = {0, 0},
        .capiPrefixDim = {1, 9},
        .capiPrefix = {},
        .fmuPrefixDim = {1, 8},
        .fmuPrefix = {},
        .exportAdmittanceDim = {1, 1},
        .exportAdmittance = {0},
        .unreadOptionDim = {1, 1},
        .unreadOption = {1},
        .loggingDim = {1, 1},
        .logging = {0},
        .modeDim = {1, 1},
        .mode = {1},
        .pfMaxIterationsDim = {1, 1},
        .pfMaxIterations = {100},
        .pfToleranceDim = {1, 1},
        .pfTolerance = {0.001},
        .flatStartDim = {1, 1},
        .flatStart = {0},
        .smartStartDim = {1, 1},
        .smartStart = {1},
        .exportPfDim = {1, 1},
        .exportPf = {1},
        .threadTuningDim = {1, 1},
        .threadTuning = {0},
        .keptFlagDim = {1, 1},
        .keptFlag = {0},
        .keptPathDim = {0, 0},
        .perfLogDim = {1, 1},
        .perfLog = {0},
        .perfLogOptionsDim = {0, 0},
    };
    // The texts go in after the braces because a string literal cannot initialise an array of
    // doubles. Each length must also agree with the dimension pair written above: setText checks
    // the field's size, but not the numbers in the pair.
    setText(m.solverName, name);
    setText(m.workbook, workbook);
    setText(m.capiPath, "CAPI");
    setText(m.capiPrefix, "capicomp_");
    setText(m.fmuPrefix, "fmucomp_");
    return m;
}

// F and V are the character counts of the file name and the variable name, without the null.
// "Vmag_DG.mat" and "Vmag_DG" give 11 and 7. The parameter types hold the literals to these
// counts, so renaming an output also means changing the template arguments here, in the header's
// record and in the address table.
template <size_t F, size_t V>
constexpr Lv3WriteFileMask<F, V> writeFileMask(double group, const char (&fileName)[F + 1],
                                               const char (&variable)[V + 1]) {
    // Twelve dimension pairs, each followed by its value, give 24 entries, the same for each
    // writer whatever the text lengths. The size in doubles does vary, as 36 + F + V: 54 for WF1,
    // 56 for WF6 and 70 for WF4.
    Lv3WriteFileMask<F, V> m = {
        .groupDim = {1, 1},
        .group = {group},
        .fileNameDim = {1, F},
        .fileName = {},
        .variableDim = {1, V},
        .variable = {},
        .decimationDim = {1, 1},
        .decimation = {1},
        .samplesPerBufferDim = {1, 1},
        .samplesPerBuffer = {1000},
        .bufferSizeDim = {1, 1},
        .bufferSize = {800000},
        .writeModeDim = {1, 1},
        .writeMode = {0},
        .staticNameDim = {1, 1},
        .staticName = {1},
        .limitDim = {1, 1},
        .limit = {800000},
        .reservedOptionDim = {1, 1},
        .reservedOption = {0},
        .directoryDim = {1, 2},
        .directory = {},
        .hostDirectoryDim = {1, 2},
        .hostDirectory = {},
    };
    setText(m.fileName, fileName);
    setText(m.variable, variable);
    setText(m.directory, "./");
    // The escaped backslash is one character, so this text has two elements, 46 and 92, and fits
    // the {1, 2} dimension just as "./" does.
    setText(m.hostDirectory, ".\\");
    return m;
}

// Three pairs of dimension and value make the six entries 7-12. The node number 1 is the master,
// the same peer that recv1Mask names, and the period equals the 0.01 s time step in the solver
// masks.
constexpr Lv3Send2Mask send2Mask() {
    return {.nodeDim = {1, 1}, .node = {1}, .checkDim = {1, 1}, .check = {0}, .periodDim = {1, 1}, .period = {0.01}};
}
// The width of 5 matches the five elements of the Recv signal in the block I/O record. Widening
// the link means changing both, along with the signal's count in kSignalEntries.
constexpr Lv3Recv1Mask recv1Mask() {
    return {.nodeDim = {1, 1}, .node = {1}, .widthDim = {1, 1}, .width = {5}, .periodDim = {1, 1}, .period = {0.01}};
}
constexpr Lv3Send1Mask send1Mask() { return {.groupDim = {1, 1}, .group = {1}}; }
// Five selectors and one text, each with its dimension pair, make the 12 entries 380-391.
constexpr Lv3MonitorMask monitorMask() {
    Lv3MonitorMask m = {
        .select1Dim = {1, 1},
        .select1 = {1},
        .select2Dim = {1, 1},
        .select2 = {1},
        .select3Dim = {1, 1},
        .select3 = {0},
        .select4Dim = {1, 1},
        .select4 = {0},
        .namesOnDim = {1, 1},
        .namesOn = {0},
        .namesDim = {1, 32},
        .names = {},
    };
    // Both names travel as one comma-separated text of 13 + 1 + 18 = 32 characters. Another list
    // of names needs a new number in namesDim as well as a resized names field; setText notices a
    // mismatch with the field alone.
    setText(m.names, "my_event_name,another_event_name");
    return m;
}

// ---- The generating units ----

constexpr Lv3UnitHead kUnitHead = {.TP = {3.0}, .TE = {6.0}, .Off = {0.0}, .wGain = {1.0},
                                   .z = {0.0},  .c0 = {0.0}, .sig = {-1.0}, .s = {1.0}};
// The last five constants of a unit. They are built apart from the first eight because U4 keeps
// its tail at the end of the record, at entries 417-421, while its head stands at 324-331. Of all
// 13 constants, c1 is the one that differs between the units.
constexpr Lv3UnitTail unitTail(double c1) {
    return {.Up = {1.0}, .Lo = {-1.0}, .K = {0.01}, .X0 = {0.0}, .c1 = {c1}};
}
// Joins the shared head and a tail into the 13 consecutive entries of U0 to U3. The values are
// copied element by element because an array member cannot be initialised from another array. A
// change to kUnitHead or unitTail reaches all five units, since U4 is built from the same two
// sources.
constexpr Lv3Unit unit(double c1) {
    const Lv3UnitHead& h = kUnitHead;
    const Lv3UnitTail t = unitTail(c1);
    return {.TP = {h.TP[0]}, .TE = {h.TE[0]}, .Off = {h.Off[0]}, .wGain = {h.wGain[0]}, .z = {h.z[0]},
            .c0 = {h.c0[0]}, .sig = {h.sig[0]}, .s = {h.s[0]}, .Up = {t.Up[0]}, .Lo = {t.Lo[0]},
            .K = {t.K[0]},   .X0 = {t.X0[0]},   .c1 = {t.c1[0]}};
}

// Designators have to follow the declaration order of the record, or the build fails. A field left
// out would compile and be zero, so a new field needs its line here too. Being constexpr, the
// function lets the global record be filled at compile time.
constexpr P_zelnet_5_ss_lv3_T initialParameters() {
    return {
        .DefaultV = {6374.144710164235, 6374.144710164235, 6374.144710164235, 0.2645245657802096, -119.7354754342198, 120.2645245657802},
        .DefaultI = {3.86, 3.86, 3.86, 11.34, 11.34, 11.34},
        .StopInc = {0.0},
        .Stop_IC = {0.0},
        .Mp_IC = {0.0},
        .Mq_IC = {0.0},
        .MI_IC = {0.0},
        .Send2 = send2Mask(),
        .Mth_IC = {0.0},
        .Madeg_IC = {0.0},
        .Mphi_IC = {0.0},
        .Recv1 = recv1Mask(),
        .B51_Thr0 = {0.5},
        .B51_Thr1 = {0.5},
        .B51_Offset = {120.0},
        .B51_Gain = {1e-6},
        .B51_D2R_V = {kDegToRad},
        .B51 = solverMask<15>("System51", "LV_CP_pf_DG.xls"),
        .Send1 = send1Mask(),
        .B51_D2R_I = {kDegToRad},
        .B48_Thr0 = {0.5},
        .B48 = solverMask<12>("System48", "LV_CP_pf.xls"),
        .B48_Thr1 = {0.5},
        .B48_Offset = {120.0},
        .B48_Gain = {1e-6},
        .B48_D2R_V = {kDegToRad},
        .B48_D2R_I = {kDegToRad},
        .B50 = solverMask<12>("System50", "LV_CP_pf.xls"),
        .B50_Thr0 = {0.5},
        .B50_Thr1 = {0.5},
        .B50_Offset = {120.0},
        .B50_Gain = {1e-6},
        .B50_D2R_V = {kDegToRad},
        .B50_D2R_I = {kDegToRad},
        .B52_Thr0 = {0.5},
        .B52_Thr1 = {0.5},
        .B52 = solverMask<12>("System52", "LV_CP_pf.xls"),
        .B52_Offset = {120.0},
        .B52_Gain = {1e-6},
        .B52_D2R_V = {kDegToRad},
        .B52_D2R_I = {kDegToRad},
        .B53_Thr0 = {0.5},
        .B53 = solverMask<12>("System53", "LV_CP_pf.xls"),
        .B53_Thr1 = {0.5},
        .B53_Offset = {120.0},
        .B53_Gain = {1e-6},
        .B53_D2R_V = {kDegToRad},
        .B53_D2R_I = {kDegToRad},
        .Pu_K1 = {1.4142135623730951},
        .Pu_K2 = {1.4142135623730951},
        .Pu_K3 = {0.5},
        .R2D = {57.29577951308232},
        .S_lim = {7000.0},
        .SP_before = {1000.0},
        .SP_after = {4000.0},
        .Vref = {120.0},
        .Sched_Thr = {1.0},
        .Sched_Values = {2.0, 500.0},
        .Avg_Div = {5.0},
        .Avg_W = {1.0},
        .Y1_Const = {0.0},
        .U0 = unit(-13.90301212),
        .U1 = unit(-23.36961505),
        .U2 = unit(-41.48578208),
        .U3 = unit(-44.40226944),
        .U4 = kUnitHead,
        .WF1 = writeFileMask<11, 7>(5, "Vmag_DG.mat", "Vmag_DG"),
        .WF6 = writeFileMask<12, 8>(4, "P_ELV_in.mat", "P_ELV_in"),
        .Mon = monitorMask(),
        .WF4 = writeFileMask<19, 15>(3, "P_Sourcebus_ELV.mat", "P_Sourcebus_ELV"),
        .Tap_Gain = {1.0, 1.0},
        .U4Tail = unitTail(-31.96378684),
    };
}

// ---- The address tables ----

constexpr Lv3Entry kParamEntries[] = {
    lv3Own("DefaultV", offsetof(P_zelnet_5_ss_lv3_T, DefaultV), 6),
    lv3Own("DefaultI", offsetof(P_zelnet_5_ss_lv3_T, DefaultI), 6),
    lv3Own("StopInc", offsetof(P_zelnet_5_ss_lv3_T, StopInc), 1),
    lv3Own("Stop_IC", offsetof(P_zelnet_5_ss_lv3_T, Stop_IC), 1),
    lv3Own("Mp_IC", offsetof(P_zelnet_5_ss_lv3_T, Mp_IC), 1),
    lv3Own("Mq_IC", offsetof(P_zelnet_5_ss_lv3_T, Mq_IC), 1),
    lv3Own("MI_IC", offsetof(P_zelnet_5_ss_lv3_T, MI_IC), 1),
    lv3Group("Send2", offsetof(P_zelnet_5_ss_lv3_T, Send2), kLv3Send2MaskMembers),
    lv3Own("Mth_IC", offsetof(P_zelnet_5_ss_lv3_T, Mth_IC), 1),
    lv3Own("Madeg_IC", offsetof(P_zelnet_5_ss_lv3_T, Madeg_IC), 1),
    lv3Own("Mphi_IC", offsetof(P_zelnet_5_ss_lv3_T, Mphi_IC), 1),
    lv3Group("Recv1", offsetof(P_zelnet_5_ss_lv3_T, Recv1), kLv3Recv1MaskMembers),
    lv3Own("B51_Thr0", offsetof(P_zelnet_5_ss_lv3_T, B51_Thr0), 1),
    lv3Own("B51_Thr1", offsetof(P_zelnet_5_ss_lv3_T, B51_Thr1), 1),
    lv3Own("B51_Offset", offsetof(P_zelnet_5_ss_lv3_T, B51_Offset), 1),
    lv3Own("B51_Gain", offsetof(P_zelnet_5_ss_lv3_T, B51_Gain), 1),
    lv3Own("B51_D2R_V", offsetof(P_zelnet_5_ss_lv3_T, B51_D2R_V), 1),
    lv3Group("B51", offsetof(P_zelnet_5_ss_lv3_T, B51), kLv3SolverMaskMembers<15>),
    lv3Group("Send1", offsetof(P_zelnet_5_ss_lv3_T, Send1), kLv3Send1MaskMembers),
    lv3Own("B51_D2R_I", offsetof(P_zelnet_5_ss_lv3_T, B51_D2R_I), 1),
    lv3Own("B48_Thr0", offsetof(P_zelnet_5_ss_lv3_T, B48_Thr0), 1),
    lv3Group("B48", offsetof(P_zelnet_5_ss_lv3_T, B48), kLv3SolverMaskMembers<12>),
    lv3Own("B48_Thr1", offsetof(P_zelnet_5_ss_lv3_T, B48_Thr1), 1),
    lv3Own("B48_Offset", offsetof(P_zelnet_5_ss_lv3_T, B48_Offset), 1),
    lv3Own("B48_Gain", offsetof(P_zelnet_5_ss_lv3_T, B48_Gain), 1),
    lv3Own("B48_D2R_V", offsetof(P_zelnet_5_ss_lv3_T, B48_D2R_V), 1),
    lv3Own("B48_D2R_I", offsetof(P_zelnet_5_ss_lv3_T, B48_D2R_I), 1),
    lv3Group("B50", offsetof(P_zelnet_5_ss_lv3_T, B50), kLv3SolverMaskMembers<12>),
    lv3Own("B50_Thr0", offsetof(P_zelnet_5_ss_lv3_T, B50_Thr0), 1),
    lv3Own("B50_Thr1", offsetof(P_zelnet_5_ss_lv3_T, B50_Thr1), 1),
    lv3Own("B50_Offset", offsetof(P_zelnet_5_ss_lv3_T, B50_Offset), 1),
    lv3Own("B50_Gain", offsetof(P_zelnet_5_ss_lv3_T, B50_Gain), 1),
    lv3Own("B50_D2R_V", offsetof(P_zelnet_5_ss_lv3_T, B50_D2R_V), 1),
    lv3Own("B50_D2R_I", offsetof(P_zelnet_5_ss_lv3_T, B50_D2R_I), 1),
    lv3Own("B52_Thr0", offsetof(P_zelnet_5_ss_lv3_T, B52_Thr0), 1),
    lv3Own("B52_Thr1", offsetof(P_zelnet_5_ss_lv3_T, B52_Thr1), 1),
    lv3Group("B52", offsetof(P_zelnet_5_ss_lv3_T, B52), kLv3SolverMaskMembers<12>),
    lv3Own("B52_Offset", offsetof(P_zelnet_5_ss_lv3_T, B52_Offset), 1),
    lv3Own("B52_Gain", offsetof(P_zelnet_5_ss_lv3_T, B52_Gain), 1),
    lv3Own("B52_D2R_V", offsetof(P_zelnet_5_ss_lv3_T, B52_D2R_V), 1),
    lv3Own("B52_D2R_I", offsetof(P_zelnet_5_ss_lv3_T, B52_D2R_I), 1),
    lv3Own("B53_Thr0", offsetof(P_zelnet_5_ss_lv3_T, B53_Thr0), 1),
    lv3Group("B53", offsetof(P_zelnet_5_ss_lv3_T, B53), kLv3SolverMaskMembers<12>),
    lv3Own("B53_Thr1", offsetof(P_zelnet_5_ss_lv3_T, B53_Thr1), 1),
    lv3Own("B53_Offset", offsetof(P_zelnet_5_ss_lv3_T, B53_Offset), 1),
    lv3Own("B53_Gain", offsetof(P_zelnet_5_ss_lv3_T, B53_Gain), 1),
    lv3Own("B53_D2R_V", offsetof(P_zelnet_5_ss_lv3_T, B53_D2R_V), 1),
    lv3Own("B53_D2R_I", offsetof(P_zelnet_5_ss_lv3_T, B53_D2R_I), 1),
    lv3Own("Pu_K1", offsetof(P_zelnet_5_ss_lv3_T, Pu_K1), 1),
    lv3Own("Pu_K2", offsetof(P_zelnet_5_ss_lv3_T, Pu_K2), 1),
    lv3Own("Pu_K3", offsetof(P_zelnet_5_ss_lv3_T, Pu_K3), 1),
    lv3Own("R2D", offsetof(P_zelnet_5_ss_lv3_T, R2D), 1),
    lv3Own("S_lim", offsetof(P_zelnet_5_ss_lv3_T, S_lim), 1),
    lv3Own("SP_before", offsetof(P_zelnet_5_ss_lv3_T, SP_before), 1),
    lv3Own("SP_after", offsetof(P_zelnet_5_ss_lv3_T, SP_after), 1),
    lv3Own("Vref", offsetof(P_zelnet_5_ss_lv3_T, Vref), 1),
    lv3Own("Sched_Thr", offsetof(P_zelnet_5_ss_lv3_T, Sched_Thr), 1),
    lv3Own("Sched_Values", offsetof(P_zelnet_5_ss_lv3_T, Sched_Values), 2),
    lv3Own("Avg_Div", offsetof(P_zelnet_5_ss_lv3_T, Avg_Div), 1),
    lv3Own("Avg_W", offsetof(P_zelnet_5_ss_lv3_T, Avg_W), 1),
    lv3Own("Y1_Const", offsetof(P_zelnet_5_ss_lv3_T, Y1_Const), 1),
    lv3Group("U0", offsetof(P_zelnet_5_ss_lv3_T, U0), kLv3UnitMembers),
    lv3Group("U1", offsetof(P_zelnet_5_ss_lv3_T, U1), kLv3UnitMembers),
    lv3Group("U2", offsetof(P_zelnet_5_ss_lv3_T, U2), kLv3UnitMembers),
    lv3Group("U3", offsetof(P_zelnet_5_ss_lv3_T, U3), kLv3UnitMembers),
    lv3Group("U4", offsetof(P_zelnet_5_ss_lv3_T, U4), kLv3UnitHeadMembers),
    lv3Group("WF1", offsetof(P_zelnet_5_ss_lv3_T, WF1), kLv3WriteFileMaskMembers<Lv3WriteFileMask<11, 7>>),
    lv3Group("WF6", offsetof(P_zelnet_5_ss_lv3_T, WF6), kLv3WriteFileMaskMembers<Lv3WriteFileMask<12, 8>>),
    lv3Group("Mon", offsetof(P_zelnet_5_ss_lv3_T, Mon), kLv3MonitorMaskMembers),
    lv3Group("WF4", offsetof(P_zelnet_5_ss_lv3_T, WF4), kLv3WriteFileMaskMembers<Lv3WriteFileMask<19, 15>>),
    lv3Own("Tap_Gain", offsetof(P_zelnet_5_ss_lv3_T, Tap_Gain), 2),
    lv3Group("U4", offsetof(P_zelnet_5_ss_lv3_T, U4Tail), kLv3UnitTailMembers),
};

// The order of the rows sets the index of each signal, so a row added in the middle shifts all
// later ones. The units' signals are own fields and not groups because their sets differ: U2 has
// no QmV, for example, and U1 alone has Qmu. The 86 own fields and the 49 members of the five
// solver groups make 135.
constexpr Lv3Entry kSignalEntries[] = {
    lv3Own("Stop", offsetof(B_zelnet_5_ss_lv3_T, Stop), 1),
    lv3Own("PQsent", offsetof(B_zelnet_5_ss_lv3_T, PQsent), 2),
    lv3Own("Recv", offsetof(B_zelnet_5_ss_lv3_T, Recv), 5),
    lv3Group("B51", offsetof(B_zelnet_5_ss_lv3_T, B51), kLv3B51SignalMembers),
    lv3Group("B48", offsetof(B_zelnet_5_ss_lv3_T, B48), kLv3SolverSignalMembers),
    lv3Group("B50", offsetof(B_zelnet_5_ss_lv3_T, B50), kLv3SolverSignalMembers),
    lv3Own("P2", offsetof(B_zelnet_5_ss_lv3_T, P2), 1),
    lv3Group("B52", offsetof(B_zelnet_5_ss_lv3_T, B52), kLv3SolverSignalMembers),
    lv3Group("B53", offsetof(B_zelnet_5_ss_lv3_T, B53), kLv3SolverSignalMembers),
    lv3Own("PTot", offsetof(B_zelnet_5_ss_lv3_T, PTot), 1),
    lv3Own("QTot", offsetof(B_zelnet_5_ss_lv3_T, QTot), 1),
    lv3Own("Pu", offsetof(B_zelnet_5_ss_lv3_T, Pu), 5),
    lv3Own("U4_e", offsetof(B_zelnet_5_ss_lv3_T, U4_e), 1),
    lv3Own("U4_S2", offsetof(B_zelnet_5_ss_lv3_T, U4_S2), 1),
    lv3Own("U4_P", offsetof(B_zelnet_5_ss_lv3_T, U4_P), 1),
    lv3Own("U4_Qm", offsetof(B_zelnet_5_ss_lv3_T, U4_Qm), 1),
    lv3Own("U4_u", offsetof(B_zelnet_5_ss_lv3_T, U4_u), 1),
    lv3Own("U4_y", offsetof(B_zelnet_5_ss_lv3_T, U4_y), 1),
    lv3Own("U4_D", offsetof(B_zelnet_5_ss_lv3_T, U4_D), 1),
    lv3Own("U4_G", offsetof(B_zelnet_5_ss_lv3_T, U4_G), 1),
    lv3Own("Kg", offsetof(B_zelnet_5_ss_lv3_T, Kg), 1),
    lv3Own("U4_w", offsetof(B_zelnet_5_ss_lv3_T, U4_w), 1),
    lv3Own("U4_QmV", offsetof(B_zelnet_5_ss_lv3_T, U4_QmV), 1),
    lv3Own("U0_u", offsetof(B_zelnet_5_ss_lv3_T, U0_u), 1),
    lv3Own("U1_u", offsetof(B_zelnet_5_ss_lv3_T, U1_u), 1),
    lv3Own("U2_u", offsetof(B_zelnet_5_ss_lv3_T, U2_u), 1),
    lv3Own("U3_u", offsetof(B_zelnet_5_ss_lv3_T, U3_u), 1),
    lv3Own("U4_c", offsetof(B_zelnet_5_ss_lv3_T, U4_c), 1),
    lv3Own("U4_v", offsetof(B_zelnet_5_ss_lv3_T, U4_v), 1),
    lv3Own("U4_I", offsetof(B_zelnet_5_ss_lv3_T, U4_I), 1),
    lv3Own("U4_phi", offsetof(B_zelnet_5_ss_lv3_T, U4_phi), 1),
    lv3Own("U1_S2", offsetof(B_zelnet_5_ss_lv3_T, U1_S2), 1),
    lv3Own("U1_P", offsetof(B_zelnet_5_ss_lv3_T, U1_P), 1),
    lv3Own("U1_Qm", offsetof(B_zelnet_5_ss_lv3_T, U1_Qm), 1),
    lv3Own("U1_QmV", offsetof(B_zelnet_5_ss_lv3_T, U1_QmV), 1),
    lv3Own("U1_y", offsetof(B_zelnet_5_ss_lv3_T, U1_y), 1),
    lv3Own("U1_D", offsetof(B_zelnet_5_ss_lv3_T, U1_D), 1),
    lv3Own("U1_G", offsetof(B_zelnet_5_ss_lv3_T, U1_G), 1),
    lv3Own("U1_c", offsetof(B_zelnet_5_ss_lv3_T, U1_c), 1),
    lv3Own("U1_e", offsetof(B_zelnet_5_ss_lv3_T, U1_e), 1),
    lv3Own("U1_w", offsetof(B_zelnet_5_ss_lv3_T, U1_w), 1),
    lv3Own("U1_Qmu", offsetof(B_zelnet_5_ss_lv3_T, U1_Qmu), 1),
    lv3Own("U1_v", offsetof(B_zelnet_5_ss_lv3_T, U1_v), 1),
    lv3Own("U1_I", offsetof(B_zelnet_5_ss_lv3_T, U1_I), 1),
    lv3Own("U1_phi", offsetof(B_zelnet_5_ss_lv3_T, U1_phi), 1),
    lv3Own("U2_S2", offsetof(B_zelnet_5_ss_lv3_T, U2_S2), 1),
    lv3Own("U2_P", offsetof(B_zelnet_5_ss_lv3_T, U2_P), 1),
    lv3Own("U2_Qm", offsetof(B_zelnet_5_ss_lv3_T, U2_Qm), 1),
    lv3Own("U2_y", offsetof(B_zelnet_5_ss_lv3_T, U2_y), 1),
    lv3Own("U2_D", offsetof(B_zelnet_5_ss_lv3_T, U2_D), 1),
    lv3Own("U2_G", offsetof(B_zelnet_5_ss_lv3_T, U2_G), 1),
    lv3Own("U2_c", offsetof(B_zelnet_5_ss_lv3_T, U2_c), 1),
    lv3Own("U2_e", offsetof(B_zelnet_5_ss_lv3_T, U2_e), 1),
    lv3Own("U2_w", offsetof(B_zelnet_5_ss_lv3_T, U2_w), 1),
    lv3Own("U2_v", offsetof(B_zelnet_5_ss_lv3_T, U2_v), 1),
    lv3Own("U2_I", offsetof(B_zelnet_5_ss_lv3_T, U2_I), 1),
    lv3Own("U2_phi", offsetof(B_zelnet_5_ss_lv3_T, U2_phi), 1),
    lv3Own("U3_S2", offsetof(B_zelnet_5_ss_lv3_T, U3_S2), 1),
    lv3Own("U3_P", offsetof(B_zelnet_5_ss_lv3_T, U3_P), 1),
    lv3Own("U3_Qm", offsetof(B_zelnet_5_ss_lv3_T, U3_Qm), 1),
    lv3Own("U3_QmV", offsetof(B_zelnet_5_ss_lv3_T, U3_QmV), 1),
    lv3Own("U3_y", offsetof(B_zelnet_5_ss_lv3_T, U3_y), 1),
    lv3Own("U3_D", offsetof(B_zelnet_5_ss_lv3_T, U3_D), 1),
    lv3Own("U3_G", offsetof(B_zelnet_5_ss_lv3_T, U3_G), 1),
    lv3Own("U3_c", offsetof(B_zelnet_5_ss_lv3_T, U3_c), 1),
    lv3Own("U3_e", offsetof(B_zelnet_5_ss_lv3_T, U3_e), 1),
    lv3Own("U3_v", offsetof(B_zelnet_5_ss_lv3_T, U3_v), 1),
    lv3Own("U3_I", offsetof(B_zelnet_5_ss_lv3_T, U3_I), 1),
    lv3Own("U3_phi", offsetof(B_zelnet_5_ss_lv3_T, U3_phi), 1),
    lv3Own("U0_e", offsetof(B_zelnet_5_ss_lv3_T, U0_e), 1),
    lv3Own("U0_S2", offsetof(B_zelnet_5_ss_lv3_T, U0_S2), 1),
    lv3Own("U0_P", offsetof(B_zelnet_5_ss_lv3_T, U0_P), 1),
    lv3Own("U0_Qm", offsetof(B_zelnet_5_ss_lv3_T, U0_Qm), 1),
    lv3Own("U0_y", offsetof(B_zelnet_5_ss_lv3_T, U0_y), 1),
    lv3Own("U0_D", offsetof(B_zelnet_5_ss_lv3_T, U0_D), 1),
    lv3Own("U0_G", offsetof(B_zelnet_5_ss_lv3_T, U0_G), 1),
    lv3Own("U0_w", offsetof(B_zelnet_5_ss_lv3_T, U0_w), 1),
    lv3Own("U0_QmV", offsetof(B_zelnet_5_ss_lv3_T, U0_QmV), 1),
    lv3Own("U0_c", offsetof(B_zelnet_5_ss_lv3_T, U0_c), 1),
    lv3Own("U0_v", offsetof(B_zelnet_5_ss_lv3_T, U0_v), 1),
    lv3Own("U0_I", offsetof(B_zelnet_5_ss_lv3_T, U0_I), 1),
    lv3Own("U0_phi", offsetof(B_zelnet_5_ss_lv3_T, U0_phi), 1),
    lv3Own("Adeg", offsetof(B_zelnet_5_ss_lv3_T, Adeg), 5),
    lv3Own("WF1_y0", offsetof(B_zelnet_5_ss_lv3_T, WF1_y0), 1),
    lv3Own("WF1_y1", offsetof(B_zelnet_5_ss_lv3_T, WF1_y1), 1),
    lv3Own("WF6_y0", offsetof(B_zelnet_5_ss_lv3_T, WF6_y0), 1),
    lv3Own("WF6_y1", offsetof(B_zelnet_5_ss_lv3_T, WF6_y1), 1),
    lv3Own("Mon_y0", offsetof(B_zelnet_5_ss_lv3_T, Mon_y0), 1),
    lv3Own("Mon_y1", offsetof(B_zelnet_5_ss_lv3_T, Mon_y1), 1),
    lv3Own("WF4_y0", offsetof(B_zelnet_5_ss_lv3_T, WF4_y0), 1),
    lv3Own("WF4_y1", offsetof(B_zelnet_5_ss_lv3_T, WF4_y1), 1),
};

// Guards the record against padding, a non-double field or a changed text length, any of which
// would move the total. Two fields of equal size that trade places keep the sum, so this check
// does not see such a swap.
static_assert(sizeof(P_zelnet_5_ss_lv3_T) == 879 * sizeof(double), "879 parameter elements");
static_assert(sizeof(B_zelnet_5_ss_lv3_T) == 1124 * sizeof(double), "1124 block signal elements");

// A group's entry has members (and no count of its own); an own field has none. Told by the counts:
// a global's address compared with null is no constant expression under the sanitizers.
constexpr uint32_t entryCount(const Lv3Entry* entries, size_t n) {
    // Counts table entries, not doubles: DefaultV adds 1 although it has six elements, while the
    // Send2 group adds 6, one for each member. The sum must match the number of fields expand()
    // writes for the same rows.
    uint32_t total = 0;
    for (size_t i = 0; i < n; ++i) total += entries[i].numMembers > 0 ? entries[i].numMembers : 1;
    return total;
}
// One more than the last index, 421. The children's masks take 303 entries: 205 for the five
// solvers, 72 for the three file writers, 12 for the monitor and 14 for the links and the
// acquisition group. The partition's own constants and the units take the other 119.
constexpr uint32_t kNumParams = 422;
constexpr uint32_t kNumSignals = 135;

// One table's fields and their names, at most 31 characters each ("B51_P22_Size").
template <uint32_t N>
struct FieldTable {
    // Each field's name points into the names array of the same table. A copied table would still
    // point at the original's text, so the table has to stay in place for as long as its fields
    // are in use.
    TavoField fields[N];
    char names[N][32];
};

// Expands the record's entries into one field per own field and per group member.
template <size_t NumEntries, uint32_t N>
void expand(const Lv3Entry (&entries)[NumEntries], FieldTable<N>& table) {
    // Next free slot, shared by all calls of add through the capture by reference. It runs on
    // across groups and own fields, so a slot's number is the entry's index in the finished table.
    uint32_t k = 0;
    // Takes an offset already measured from the start of the record and joins label and suffix
    // without a separator, so a member's suffix has to bring its own underscore.
    auto add = [&](const char* label, const char* suffix, size_t offset, uint32_t count) {
        if (k == N) return;  // the counts are checked at compile time; never past the table
        char* name = table.names[k];
        name[0] = '\0';
        // The bound given to strncat is the number of characters it may append, with the null
        // coming on top, hence the size minus 1. After the 3 characters of "B51" there is room for
        // 31 - 3 = 28 more. A longer name is cut without notice, and two names cut alike would no
        // longer differ.
        strncat(name, label, sizeof table.names[k] - 1);
        strncat(name, suffix, sizeof table.names[k] - 1 - strlen(name));
        // Size is the bytes of one element and count the number of elements, so DefaultV is
        // recorded as 8 and 6, not as 48 bytes.
        table.fields[k] = {.offset = offset, .size = static_cast<uint32_t>(sizeof(double)), .count = count, .name = name};
        ++k;
    };
    for (size_t i = 0; i < NumEntries; ++i) {
        const Lv3Entry& e = entries[i];
        // The null test is fine here at run time, whereas entryCount() goes by numMembers. Both
        // have to sort a row the same way, or the table would be filled to a different length than
        // was counted.
        if (e.members == nullptr) {
            add(e.label, "", e.offset, e.count);
            continue;
        }
        // Member offsets count from the start of their group, so the group's own offset is added.
        // Send2 begins after 17 doubles, at byte 136, and its node value follows a pair of two, at
        // 16, which gives 152. The two U4 rows share a label but have separate offsets, so both
        // parts of the unit appear under one name prefix.
        for (uint32_t m = 0; m < e.numMembers; ++m)
            add(e.label, e.members[m].suffix, e.offset + e.members[m].offset, e.members[m].count);
    }
}

}  // namespace

// Ties the hand-written row list to the table size. A row dropped or added without changing
// kNumParams stops the build, where expand() would otherwise leave empty slots or skip the
// surplus.
static_assert(entryCount(kParamEntries, sizeof kParamEntries / sizeof kParamEntries[0]) == kNumParams,
              "422 parameter entries");
static_assert(entryCount(kSignalEntries, sizeof kSignalEntries / sizeof kSignalEntries[0]) == kNumSignals,
              "135 signal entries");

extern "C" {

// constinit requires a compile-time initial value, so the parameters are already in place before
// any dynamic initialiser in the program runs. It does not make the record const: the values can
// still be changed at run time.
constinit P_zelnet_5_ss_lv3_T zelnet_5_ss_lv3_P = initialParameters();
// With static storage and no initialiser, the signals start at zero.
B_zelnet_5_ss_lv3_T zelnet_5_ss_lv3_B;
// Also zero at program start, which makes the integrator states and memories 0.0 and the PWORK
// pointers null until something writes them.
DW_zelnet_5_ss_lv3_T zelnet_5_ss_lv3_DW;

// Builds both tables on the first call and returns the same layout afterwards. The C linkage gives
// the function one fixed, unmangled name, so two partitions that both define it cannot be linked
// into the same program.
const TavoAddressTableLayout* TavoPartition_AddressLayout(void) {
    // The tables are static because the layout keeps pointers to their fields, and the fields to
    // their names; as automatic variables they would be gone once the function returned.
    static FieldTable<kNumParams> params;
    static FieldTable<kNumSignals> signals;
    // The expansion runs inside the initialiser of a static, which the language carries out once,
    // even with several threads calling. A caller therefore sees either finished tables or waits
    // for them. The lambda needs no capture, as both tables have static storage.
    static const TavoAddressTableLayout layout = [] {
        expand(kParamEntries, params);
        expand(kSignalEntries, signals);
        // The layout refers to the live records and not to copies, so a base address plus a
        // field's offset reaches the current value. Each base must stay paired with its own table:
        // a signal offset applied to the parameter record would land on an unrelated double.
        return TavoAddressTableLayout{&zelnet_5_ss_lv3_P, params.fields, kNumParams, &zelnet_5_ss_lv3_B,
                                      signals.fields,     kNumSignals,   nullptr,    0};
    }();
    return &layout;
}

}  // extern "C"
