// The field lists of lv3's parameter and block I/O records, in declaration order: the records,
// their initial values, the address tables and the data files all come from these.
//
// A record list takes two macros: F(name, n, init) for one field of the record (F(name, n) in the
// signal list) and G(member, label, LIST) for a group, a struct member of named fields whose
// data-file entries keep the block's label as prefix ("B51_P1_Size", "B48_y3", "U4_Up"). A group
// list LIST(M, member, label) names each field once: M(member, label, field, entry suffix, n, init)
// (no init in signal groups). A child block's mask parameter is its dimension field
// ([rows, cols]) then its value; an empty one its dimension field only.
#pragma once

#include <stddef.h>

#include "common/TavoAddressTables.h"

// ---- Mask parameters of the children ----

// One phasor solver block's 22 mask parameters (3 empty). Position 9 is not read by the block
// (unreadOption); 18 and 19 are kept and consulted by nothing (keptFlag, keptPath).
#define LV3_SOLVER_MASK(M, g, l, nameLen, name, fileLen, file)                                       \
    M(g, l, solverNameDim, _P1_Size, 2, (1, nameLen)) M(g, l, solverName, _P1, nameLen, TAVO_TEXT(name)) \
    M(g, l, timeStepDim, _P2_Size, 2, (1, 1)) M(g, l, timeStep, _P2, 1, (0.01))                        \
    M(g, l, workbookDim, _P3_Size, 2, (1, fileLen)) M(g, l, workbook, _P3, fileLen, TAVO_TEXT(file))   \
    M(g, l, partitionsDim, _P4_Size, 2, (1, 1)) M(g, l, partitions, _P4, 1, (1))                      \
    M(g, l, capiPathDim, _P5_Size, 2, (1, 4)) M(g, l, capiPath, _P5, 4, TAVO_TEXT("CAPI"))             \
    M(g, l, fmuPathDim, _P6_Size, 2, (0, 0))                                                           \
    M(g, l, capiPrefixDim, _P7_Size, 2, (1, 9)) M(g, l, capiPrefix, _P7, 9, TAVO_TEXT("capicomp_"))    \
    M(g, l, fmuPrefixDim, _P8_Size, 2, (1, 8)) M(g, l, fmuPrefix, _P8, 8, TAVO_TEXT("fmucomp_"))       \
    M(g, l, exportAdmittanceDim, _P9_Size, 2, (1, 1)) M(g, l, exportAdmittance, _P9, 1, (0))          \
    M(g, l, unreadOptionDim, _P10_Size, 2, (1, 1)) M(g, l, unreadOption, _P10, 1, (1))                \
    M(g, l, loggingDim, _P11_Size, 2, (1, 1)) M(g, l, logging, _P11, 1, (0))                          \
    M(g, l, modeDim, _P12_Size, 2, (1, 1)) M(g, l, mode, _P12, 1, (1))                                \
    M(g, l, pfMaxIterationsDim, _P13_Size, 2, (1, 1)) M(g, l, pfMaxIterations, _P13, 1, (100))        \
    M(g, l, pfToleranceDim, _P14_Size, 2, (1, 1)) M(g, l, pfTolerance, _P14, 1, (0.001))              \
    M(g, l, flatStartDim, _P15_Size, 2, (1, 1)) M(g, l, flatStart, _P15, 1, (0))                      \
    M(g, l, smartStartDim, _P16_Size, 2, (1, 1)) M(g, l, smartStart, _P16, 1, (1))                    \
    M(g, l, exportPfDim, _P17_Size, 2, (1, 1)) M(g, l, exportPf, _P17, 1, (1))                        \
    M(g, l, threadTuningDim, _P18_Size, 2, (1, 1)) M(g, l, threadTuning, _P18, 1, (0))                \
    M(g, l, keptFlagDim, _P19_Size, 2, (1, 1)) M(g, l, keptFlag, _P19, 1, (0))                        \
    M(g, l, keptPathDim, _P20_Size, 2, (0, 0))                                                        \
    M(g, l, perfLogDim, _P21_Size, 2, (1, 1)) M(g, l, perfLog, _P21, 1, (0))                          \
    M(g, l, perfLogOptionsDim, _P22_Size, 2, (0, 0))
#define LV3_B51_MASK(M, g, l) LV3_SOLVER_MASK(M, g, l, 8, "System51", 15, "LV_CP_pf_DG.xls")
#define LV3_B48_MASK(M, g, l) LV3_SOLVER_MASK(M, g, l, 8, "System48", 12, "LV_CP_pf.xls")
#define LV3_B50_MASK(M, g, l) LV3_SOLVER_MASK(M, g, l, 8, "System50", 12, "LV_CP_pf.xls")
#define LV3_B52_MASK(M, g, l) LV3_SOLVER_MASK(M, g, l, 8, "System52", 12, "LV_CP_pf.xls")
#define LV3_B53_MASK(M, g, l) LV3_SOLVER_MASK(M, g, l, 8, "System53", 12, "LV_CP_pf.xls")

// One file-writer block's 12 mask parameters; parameter 10 is handed on unused (reservedOption).
#define LV3_WRITEFILE_MASK(M, g, l, groupNo, fileLen, file, varLen, var)                                   \
    M(g, l, groupDim, _P1_Size, 2, (1, 1)) M(g, l, group, _P1, 1, (groupNo))                             \
    M(g, l, fileNameDim, _P2_Size, 2, (1, fileLen)) M(g, l, fileName, _P2, fileLen, TAVO_TEXT(file))     \
    M(g, l, variableDim, _P3_Size, 2, (1, varLen)) M(g, l, variable, _P3, varLen, TAVO_TEXT(var))        \
    M(g, l, decimationDim, _P4_Size, 2, (1, 1)) M(g, l, decimation, _P4, 1, (1))                         \
    M(g, l, samplesPerBufferDim, _P5_Size, 2, (1, 1)) M(g, l, samplesPerBuffer, _P5, 1, (1000))          \
    M(g, l, bufferSizeDim, _P6_Size, 2, (1, 1)) M(g, l, bufferSize, _P6, 1, (800000))                    \
    M(g, l, writeModeDim, _P7_Size, 2, (1, 1)) M(g, l, writeMode, _P7, 1, (0))                           \
    M(g, l, staticNameDim, _P8_Size, 2, (1, 1)) M(g, l, staticName, _P8, 1, (1))                         \
    M(g, l, limitDim, _P9_Size, 2, (1, 1)) M(g, l, limit, _P9, 1, (800000))                              \
    M(g, l, reservedOptionDim, _P10_Size, 2, (1, 1)) M(g, l, reservedOption, _P10, 1, (0))               \
    M(g, l, directoryDim, _P11_Size, 2, (1, 2)) M(g, l, directory, _P11, 2, TAVO_TEXT("./"))             \
    M(g, l, hostDirectoryDim, _P12_Size, 2, (1, 2)) M(g, l, hostDirectory, _P12, 2, TAVO_TEXT(".\\"))
#define LV3_WF1_MASK(M, g, l) LV3_WRITEFILE_MASK(M, g, l, 5, 11, "Vmag_DG.mat", 7, "Vmag_DG")
#define LV3_WF6_MASK(M, g, l) LV3_WRITEFILE_MASK(M, g, l, 4, 12, "P_ELV_in.mat", 8, "P_ELV_in")
#define LV3_WF4_MASK(M, g, l) LV3_WRITEFILE_MASK(M, g, l, 3, 19, "P_Sourcebus_ELV.mat", 15, "P_Sourcebus_ELV")

// The link blocks' and the monitor's mask parameters.
#define LV3_SEND2_MASK(M, g, l)                                                                    \
    M(g, l, nodeDim, _P1_Size, 2, (1, 1)) M(g, l, node, _P1, 1, (1))                               \
    M(g, l, checkDim, _P2_Size, 2, (1, 1)) M(g, l, check, _P2, 1, (0))                             \
    M(g, l, periodDim, _P3_Size, 2, (1, 1)) M(g, l, period, _P3, 1, (0.01))
#define LV3_RECV1_MASK(M, g, l)                                                                    \
    M(g, l, nodeDim, _P1_Size, 2, (1, 1)) M(g, l, node, _P1, 1, (1))                               \
    M(g, l, widthDim, _P2_Size, 2, (1, 1)) M(g, l, width, _P2, 1, (5))                             \
    M(g, l, periodDim, _P3_Size, 2, (1, 1)) M(g, l, period, _P3, 1, (0.01))
#define LV3_SEND1_MASK(M, g, l) M(g, l, groupDim, _P1_Size, 2, (1, 1)) M(g, l, group, _P1, 1, (1))
#define LV3_MON_MASK(M, g, l)                                                                      \
    M(g, l, select1Dim, _P1_Size, 2, (1, 1)) M(g, l, select1, _P1, 1, (1))                         \
    M(g, l, select2Dim, _P2_Size, 2, (1, 1)) M(g, l, select2, _P2, 1, (1))                         \
    M(g, l, select3Dim, _P3_Size, 2, (1, 1)) M(g, l, select3, _P3, 1, (0))                         \
    M(g, l, select4Dim, _P4_Size, 2, (1, 1)) M(g, l, select4, _P4, 1, (0))                         \
    M(g, l, namesOnDim, _P5_Size, 2, (1, 1)) M(g, l, namesOn, _P5, 1, (0))                         \
    M(g, l, namesDim, _P6_Size, 2, (1, 32)) M(g, l, names, _P6, 32, TAVO_TEXT("my_event_name,another_event_name"))

// ---- The partition's own constants ----

// One generating unit's constants; unit 4's last five stand apart at the end of the record.
#define LV3_UNIT_HEAD(M, g, l)                                                                     \
    M(g, l, TP, _TP, 1, (3.0)) M(g, l, TE, _TE, 1, (6.0)) M(g, l, Off, _Off, 1, (0.0))             \
    M(g, l, wGain, _g, 1, (1.0)) M(g, l, z, _z, 1, (0.0)) M(g, l, c0, _c0, 1, (0.0))                   \
    M(g, l, sig, _sig, 1, (-1.0)) M(g, l, s, _s, 1, (1.0))
#define LV3_UNIT_TAIL(M, g, l, c1Value)                                                                 \
    M(g, l, Up, _Up, 1, (1.0)) M(g, l, Lo, _Lo, 1, (-1.0)) M(g, l, K, _K, 1, (0.01))               \
    M(g, l, X0, _X0, 1, (0.0)) M(g, l, c1, _c1, 1, (c1Value))
#define LV3_UNIT0(M, g, l) LV3_UNIT_HEAD(M, g, l) LV3_UNIT_TAIL(M, g, l, -13.90301212)
#define LV3_UNIT1(M, g, l) LV3_UNIT_HEAD(M, g, l) LV3_UNIT_TAIL(M, g, l, -23.36961505)
#define LV3_UNIT2(M, g, l) LV3_UNIT_HEAD(M, g, l) LV3_UNIT_TAIL(M, g, l, -41.48578208)
#define LV3_UNIT3(M, g, l) LV3_UNIT_HEAD(M, g, l) LV3_UNIT_TAIL(M, g, l, -44.40226944)
#define LV3_UNIT4_TAIL(M, g, l) LV3_UNIT_TAIL(M, g, l, -31.96378684)

// One solver block's source switch and power computation.
#define LV3_SOURCE_SWITCH(F, B) F(B##_Thr0, 1, (0.5)) F(B##_Thr1, 1, (0.5)) F(B##_Offset, 1, (120.0))
#define LV3_POWER_GAINS(F, B) \
    F(B##_Gain, 1, (1e-6)) F(B##_D2R_V, 1, (0.017453292519943295)) F(B##_D2R_I, 1, (0.017453292519943295))

// 422 entries, 879 elements. Own entries stand at 0-6, 13-15, 22-26, 70-71, 113-117, 159-166,
// 208-212, 254-331 and 416-421; the children's groups between them in registration order.
#define LV3_P_FIELDS(F, G)                                                                                       \
    /* own 0-6 */                                                                                                \
    F(DefaultV, 6, (6374.144710164235, 6374.144710164235, 6374.144710164235, 0.2645245657802096,                 \
                    -119.7354754342198, 120.2645245657802))                                                      \
    F(DefaultI, 6, (3.86, 3.86, 3.86, 11.34, 11.34, 11.34))                                                      \
    F(StopInc, 1, (0.0)) F(Stop_IC, 1, (0.0)) F(Mp_IC, 1, (0.0)) F(Mq_IC, 1, (0.0)) F(MI_IC, 1, (0.0))           \
    /* child 0: send_rt 7-12 */                                                                                  \
    G(Send2, Send2, LV3_SEND2_MASK)                                                                              \
    /* own 13-15 */                                                                                              \
    F(Mth_IC, 1, (0.0)) F(Madeg_IC, 1, (0.0)) F(Mphi_IC, 1, (0.0))                                               \
    /* child 1: recv_rt 16-21 */                                                                                 \
    G(Recv1, Recv1, LV3_RECV1_MASK)                                                                              \
    /* own 22-26 */                                                                                              \
    LV3_SOURCE_SWITCH(F, B51) F(B51_Gain, 1, (1e-6)) F(B51_D2R_V, 1, (0.017453292519943295))                     \
    /* child 2: TvOrvo 27-67 */                                                                                  \
    G(B51, B51, LV3_B51_MASK)                                                                                    \
    /* child 3: TV_SEND 68-69 */                                                                                 \
    G(Send1, Send1, LV3_SEND1_MASK)                                                                              \
    /* own 70-71 */                                                                                              \
    F(B51_D2R_I, 1, (0.017453292519943295)) F(B48_Thr0, 1, (0.5))                                                \
    /* child 4: TvOrvo 72-112 */                                                                                 \
    G(B48, B48, LV3_B48_MASK)                                                                                    \
    /* own 113-117 */                                                                                            \
    F(B48_Thr1, 1, (0.5)) F(B48_Offset, 1, (120.0)) LV3_POWER_GAINS(F, B48)                                      \
    /* child 5: TvOrvo 118-158 */                                                                                \
    G(B50, B50, LV3_B50_MASK)                                                                                    \
    /* own 159-166 */                                                                                            \
    LV3_SOURCE_SWITCH(F, B50) LV3_POWER_GAINS(F, B50) F(B52_Thr0, 1, (0.5)) F(B52_Thr1, 1, (0.5))                \
    /* child 6: TvOrvo 167-207 */                                                                                \
    G(B52, B52, LV3_B52_MASK)                                                                                    \
    /* own 208-212 */                                                                                            \
    F(B52_Offset, 1, (120.0)) LV3_POWER_GAINS(F, B52) F(B53_Thr0, 1, (0.5))                                      \
    /* child 7: TvOrvo 213-253 */                                                                                \
    G(B53, B53, LV3_B53_MASK)                                                                                    \
    /* own 254-331 */                                                                                            \
    F(B53_Thr1, 1, (0.5)) F(B53_Offset, 1, (120.0)) LV3_POWER_GAINS(F, B53)                                      \
    F(Pu_K1, 1, (1.4142135623730951)) F(Pu_K2, 1, (1.4142135623730951)) F(Pu_K3, 1, (0.5))                      \
    F(R2D, 1, (57.29577951308232))                                                                               \
    F(S_lim, 1, (7000.0)) F(SP_before, 1, (1000.0)) F(SP_after, 1, (4000.0)) F(Vref, 1, (120.0))                 \
    F(Sched_Thr, 1, (1.0)) F(Sched_Values, 2, (2.0, 500.0)) F(Avg_Div, 1, (5.0)) F(Avg_W, 1, (1.0))             \
    F(Y1_Const, 1, (0.0))                                                                                        \
    G(U0, U0, LV3_UNIT0) G(U1, U1, LV3_UNIT1) G(U2, U2, LV3_UNIT2) G(U3, U3, LV3_UNIT3)                          \
    G(U4, U4, LV3_UNIT_HEAD)                                                                                     \
    /* child 8: tvwritefile 332-355 */                                                                           \
    G(WF1, WF1, LV3_WF1_MASK)                                                                                    \
    /* child 9: tvwritefile 356-379 */                                                                           \
    G(WF6, WF6, LV3_WF6_MASK)                                                                                    \
    /* child 10: tvmonitor 380-391 */                                                                            \
    G(Mon, Mon, LV3_MON_MASK)                                                                                    \
    /* child 11: tvwritefile 392-415 */                                                                          \
    G(WF4, WF4, LV3_WF4_MASK)                                                                                    \
    /* own 416-421; 416 is the tap-change gain of the motor-drive subsystem, which nothing calls */              \
    F(Tap_Gain, 2, (1.0, 1.0))                                                                                   \
    G(U4Tail, U4, LV3_UNIT4_TAIL)

// ---- Signals ----

// A solver block's inputs and outputs; block 51 has two more of each, for the units.
#define LV3_SOLVER_SIGNALS(M, g, l)                                                                 \
    M(g, l, in0, _In0, 6) M(g, l, in1, _In1, 6) M(g, l, out0, _y0, 55) M(g, l, out1, _y1, 6)        \
    M(g, l, out2, _y2, 6) M(g, l, out3, _y3, 6) M(g, l, out4, _y4, 6) M(g, l, out5, _y5, 55)        \
    M(g, l, out6, _y6, 55)
#define LV3_B51_SIGNALS(M, g, l)                                                                    \
    M(g, l, in0, _In0, 6) M(g, l, in1, _In1, 6) M(g, l, in2, _In2, 5) M(g, l, in3, _In3, 5)         \
    M(g, l, out0, _y0, 55) M(g, l, out1, _y1, 6) M(g, l, out2, _y2, 6) M(g, l, out3, _y3, 6)        \
    M(g, l, out4, _y4, 6) M(g, l, out5, _y5, 55) M(g, l, out6, _y6, 55) M(g, l, out7, _y7, 5)       \
    M(g, l, out8, _y8, 5)

// 135 entries, 1124 elements. One generating unit's stored signals (which a unit stores differs
// from unit to unit).
#define LV3_B_FIELDS(F, G)                                                                                       \
    F(Stop, 1) F(PQsent, 2) F(Recv, 5)                                                                           \
    G(B51, B51, LV3_B51_SIGNALS)                                                                                 \
    G(B48, B48, LV3_SOLVER_SIGNALS)                                                                              \
    G(B50, B50, LV3_SOLVER_SIGNALS)                                                                              \
    F(P2, 1)                                                                                                     \
    G(B52, B52, LV3_SOLVER_SIGNALS)                                                                              \
    G(B53, B53, LV3_SOLVER_SIGNALS)                                                                              \
    F(PTot, 1) F(QTot, 1) F(Pu, 5)                                                                               \
    /* unit 4 */                                                                                                 \
    F(U4_e, 1) F(U4_S2, 1) F(U4_P, 1) F(U4_Qm, 1) F(U4_u, 1) F(U4_y, 1) F(U4_D, 1) F(U4_G, 1) F(Kg, 1)         \
    F(U4_w, 1) F(U4_QmV, 1) F(U0_u, 1) F(U1_u, 1) F(U2_u, 1) F(U3_u, 1) F(U4_c, 1) F(U4_v, 1) F(U4_I, 1)       \
    F(U4_phi, 1)                                                                                                 \
    /* unit 1 */                                                                                                 \
    F(U1_S2, 1) F(U1_P, 1) F(U1_Qm, 1) F(U1_QmV, 1) F(U1_y, 1) F(U1_D, 1) F(U1_G, 1) F(U1_c, 1) F(U1_e, 1)     \
    F(U1_w, 1) F(U1_Qmu, 1) F(U1_v, 1) F(U1_I, 1) F(U1_phi, 1)                                                   \
    /* unit 2 */                                                                                                 \
    F(U2_S2, 1) F(U2_P, 1) F(U2_Qm, 1) F(U2_y, 1) F(U2_D, 1) F(U2_G, 1) F(U2_c, 1) F(U2_e, 1) F(U2_w, 1)       \
    F(U2_v, 1) F(U2_I, 1) F(U2_phi, 1)                                                                           \
    /* unit 3 */                                                                                                 \
    F(U3_S2, 1) F(U3_P, 1) F(U3_Qm, 1) F(U3_QmV, 1) F(U3_y, 1) F(U3_D, 1) F(U3_G, 1) F(U3_c, 1) F(U3_e, 1)     \
    F(U3_v, 1) F(U3_I, 1) F(U3_phi, 1)                                                                           \
    /* unit 0 */                                                                                                 \
    F(U0_e, 1) F(U0_S2, 1) F(U0_P, 1) F(U0_Qm, 1) F(U0_y, 1) F(U0_D, 1) F(U0_G, 1) F(U0_w, 1) F(U0_QmV, 1)     \
    F(U0_c, 1) F(U0_v, 1) F(U0_I, 1) F(U0_phi, 1)                                                                \
    F(Adeg, 5)                                                                                                   \
    F(WF1_y0, 1) F(WF1_y1, 1) F(WF6_y0, 1) F(WF6_y1, 1) F(Mon_y0, 1) F(Mon_y1, 1) F(WF4_y0, 1) F(WF4_y1, 1)

// ---- What the lists become ----

// A group is a struct member of its own (unnamed) type; its fields are runs of doubles, so the
// record's layout is the flat list's.
#define LV3_P_MEMBER(g, l, field, entry, n, init) double field[n];
#define LV3_P_GROUP(g, l, LIST) struct { LIST(LV3_P_MEMBER, g, l) } g;
#define LV3_B_MEMBER(g, l, field, entry, n) double field[n];
#define LV3_B_GROUP(g, l, LIST) struct { LIST(LV3_B_MEMBER, g, l) } g;

// Initial values (inside a function filling a parameter record `p`).
#define LV3_P_MEMBER_FILL(g, l, field, entry, n, init) ::TavoFields::fill(p.g.field, TAVO_UNPAREN init);
#define LV3_P_GROUP_FILL(g, l, LIST) LIST(LV3_P_MEMBER_FILL, g, l)

// Table entries of the records named by TAVO_P_RECORD / TAVO_B_RECORD; the entry's name is the
// group's label then the field's suffix.
#define LV3_MEMBER_ENTRY_(T, g, l, field, entry, n) \
    {offsetof(T, g) + offsetof(decltype(T::g), field), static_cast<uint32_t>(sizeof(double)), n, #l #entry},
#define LV3_P_MEMBER_ENTRY(g, l, field, entry, n, init) LV3_MEMBER_ENTRY_(TAVO_P_RECORD, g, l, field, entry, n)
#define LV3_P_GROUP_ENTRY(g, l, LIST) LIST(LV3_P_MEMBER_ENTRY, g, l)
#define LV3_B_MEMBER_ENTRY(g, l, field, entry, n) LV3_MEMBER_ENTRY_(TAVO_B_RECORD, g, l, field, entry, n)
#define LV3_B_GROUP_ENTRY(g, l, LIST) LIST(LV3_B_MEMBER_ENTRY, g, l)
