// The field lists of lv3's parameter and block I/O records, in declaration order: the records,
// their initial values, the address tables and the data files all come from these.
#pragma once

#include "common/TavoAddressTables.h"

// Parameters of one phasor solver block: 22 mask parameters, three of them empty.
#define LV3_TVORVO_PARAMS(F, B, nameLen, name, fileLen, file) \
    TAVO_TEXT_PARAM(F, B##_P1, nameLen, name)                 \
    TAVO_SCALAR_PARAM(F, B##_P2, 0.01)                        \
    TAVO_TEXT_PARAM(F, B##_P3, fileLen, file)                 \
    TAVO_SCALAR_PARAM(F, B##_P4, 1)                           \
    TAVO_TEXT_PARAM(F, B##_P5, 4, "CAPI")                     \
    TAVO_EMPTY_PARAM(F, B##_P6)                               \
    TAVO_TEXT_PARAM(F, B##_P7, 9, "capicomp_")                \
    TAVO_TEXT_PARAM(F, B##_P8, 8, "fmucomp_")                 \
    TAVO_SCALAR_PARAM(F, B##_P9, 0)                           \
    TAVO_SCALAR_PARAM(F, B##_P10, 1)                          \
    TAVO_SCALAR_PARAM(F, B##_P11, 0)                          \
    TAVO_SCALAR_PARAM(F, B##_P12, 1)                          \
    TAVO_SCALAR_PARAM(F, B##_P13, 100)                        \
    TAVO_SCALAR_PARAM(F, B##_P14, 0.001)                      \
    TAVO_SCALAR_PARAM(F, B##_P15, 0)                          \
    TAVO_SCALAR_PARAM(F, B##_P16, 1)                          \
    TAVO_SCALAR_PARAM(F, B##_P17, 1)                          \
    TAVO_SCALAR_PARAM(F, B##_P18, 0)                          \
    TAVO_SCALAR_PARAM(F, B##_P19, 0)                          \
    TAVO_EMPTY_PARAM(F, B##_P20)                              \
    TAVO_SCALAR_PARAM(F, B##_P21, 0)                          \
    TAVO_EMPTY_PARAM(F, B##_P22)

// Parameters of one file-writer block: 12 mask parameters.
#define LV3_WRITEFILE_PARAMS(F, B, group, fileLen, file, varLen, var) \
    TAVO_SCALAR_PARAM(F, B##_P1, group)                               \
    TAVO_TEXT_PARAM(F, B##_P2, fileLen, file)                         \
    TAVO_TEXT_PARAM(F, B##_P3, varLen, var)                           \
    TAVO_SCALAR_PARAM(F, B##_P4, 1)                                   \
    TAVO_SCALAR_PARAM(F, B##_P5, 1000)                                \
    TAVO_SCALAR_PARAM(F, B##_P6, 800000)                              \
    TAVO_SCALAR_PARAM(F, B##_P7, 0)                                   \
    TAVO_SCALAR_PARAM(F, B##_P8, 1)                                   \
    TAVO_SCALAR_PARAM(F, B##_P9, 800000)                              \
    TAVO_SCALAR_PARAM(F, B##_P10, 0)                                  \
    TAVO_TEXT_PARAM(F, B##_P11, 2, "./")                              \
    TAVO_TEXT_PARAM(F, B##_P12, 2, ".\\")

// The partition's own constants of one solver block's source switch and power computation.
#define LV3_SOURCE_SWITCH(F, B) F(B##_Thr0, 1, (0.5)) F(B##_Thr1, 1, (0.5)) F(B##_Offset, 1, (120.0))
#define LV3_POWER_GAINS(F, B) \
    F(B##_Gain, 1, (1e-6)) F(B##_D2R_V, 1, (0.017453292519943295)) F(B##_D2R_I, 1, (0.017453292519943295))

// The constants of one generating unit.
#define LV3_UNIT(F, k, c1)                                                                        \
    F(U##k##_TP, 1, (3.0)) F(U##k##_TE, 1, (6.0)) F(U##k##_Off, 1, (0.0)) F(U##k##_g, 1, (1.0))  \
    F(U##k##_z, 1, (0.0)) F(U##k##_c0, 1, (0.0)) F(U##k##_sig, 1, (-1.0)) F(U##k##_s, 1, (1.0))  \
    F(U##k##_Up, 1, (1.0)) F(U##k##_Lo, 1, (-1.0)) F(U##k##_K, 1, (0.01)) F(U##k##_X0, 1, (0.0)) \
    F(U##k##_c1, 1, (c1))

// 422 entries, 879 elements. Own entries stand at 0-6, 13-15, 22-26, 70-71, 113-117, 159-166,
// 208-212, 254-331 and 416-421; the children's groups between them in registration order.
#define LV3_P_FIELDS(F)                                                                                          \
    /* own 0-6 */                                                                                                \
    F(DefaultV, 6, (6374.144710164235, 6374.144710164235, 6374.144710164235, 0.2645245657802096,                 \
                    -119.7354754342198, 120.2645245657802))                                                      \
    F(DefaultI, 6, (3.86, 3.86, 3.86, 11.34, 11.34, 11.34))                                                      \
    F(StopInc, 1, (0.0)) F(Stop_IC, 1, (0.0)) F(Mp_IC, 1, (0.0)) F(Mq_IC, 1, (0.0)) F(MI_IC, 1, (0.0))           \
    /* child 0: send_rt 7-12 */                                                                                  \
    TAVO_SCALAR_PARAM(F, Send2_P1, 1) TAVO_SCALAR_PARAM(F, Send2_P2, 0) TAVO_SCALAR_PARAM(F, Send2_P3, 0.01)     \
    /* own 13-15 */                                                                                              \
    F(Mth_IC, 1, (0.0)) F(Madeg_IC, 1, (0.0)) F(Mphi_IC, 1, (0.0))                                               \
    /* child 1: recv_rt 16-21 */                                                                                 \
    TAVO_SCALAR_PARAM(F, Recv1_P1, 1) TAVO_SCALAR_PARAM(F, Recv1_P2, 5) TAVO_SCALAR_PARAM(F, Recv1_P3, 0.01)     \
    /* own 22-26 */                                                                                              \
    LV3_SOURCE_SWITCH(F, B51) F(B51_Gain, 1, (1e-6)) F(B51_D2R_V, 1, (0.017453292519943295))                     \
    /* child 2: TvOrvo 27-67 */                                                                                  \
    LV3_TVORVO_PARAMS(F, B51, 8, "System51", 15, "LV_CP_pf_DG.xls")                                              \
    /* child 3: TV_SEND 68-69 */                                                                                 \
    TAVO_SCALAR_PARAM(F, Send1_P1, 1)                                                                            \
    /* own 70-71 */                                                                                              \
    F(B51_D2R_I, 1, (0.017453292519943295)) F(B48_Thr0, 1, (0.5))                                                \
    /* child 4: TvOrvo 72-112 */                                                                                 \
    LV3_TVORVO_PARAMS(F, B48, 8, "System48", 12, "LV_CP_pf.xls")                                                 \
    /* own 113-117 */                                                                                            \
    F(B48_Thr1, 1, (0.5)) F(B48_Offset, 1, (120.0)) LV3_POWER_GAINS(F, B48)                                      \
    /* child 5: TvOrvo 118-158 */                                                                                \
    LV3_TVORVO_PARAMS(F, B50, 8, "System50", 12, "LV_CP_pf.xls")                                                 \
    /* own 159-166 */                                                                                            \
    LV3_SOURCE_SWITCH(F, B50) LV3_POWER_GAINS(F, B50) F(B52_Thr0, 1, (0.5)) F(B52_Thr1, 1, (0.5))                \
    /* child 6: TvOrvo 167-207 */                                                                                \
    LV3_TVORVO_PARAMS(F, B52, 8, "System52", 12, "LV_CP_pf.xls")                                                 \
    /* own 208-212 */                                                                                            \
    F(B52_Offset, 1, (120.0)) LV3_POWER_GAINS(F, B52) F(B53_Thr0, 1, (0.5))                                      \
    /* child 7: TvOrvo 213-253 */                                                                                \
    LV3_TVORVO_PARAMS(F, B53, 8, "System53", 12, "LV_CP_pf.xls")                                                 \
    /* own 254-331 */                                                                                            \
    F(B53_Thr1, 1, (0.5)) F(B53_Offset, 1, (120.0)) LV3_POWER_GAINS(F, B53)                                      \
    F(Pu_K1, 1, (1.4142135623730951)) F(Pu_K2, 1, (1.4142135623730951)) F(Pu_K3, 1, (0.5))                      \
    F(R2D, 1, (57.29577951308232))                                                                               \
    F(S_lim, 1, (7000.0)) F(SP_before, 1, (1000.0)) F(SP_after, 1, (4000.0)) F(Vref, 1, (120.0))                 \
    F(Sched_Thr, 1, (1.0)) F(Sched_Values, 2, (2.0, 500.0)) F(Avg_Div, 1, (5.0)) F(Avg_W, 1, (1.0))             \
    F(Y1_Const, 1, (0.0))                                                                                        \
    LV3_UNIT(F, 0, -13.90301212) LV3_UNIT(F, 1, -23.36961505) LV3_UNIT(F, 2, -41.48578208)                       \
    LV3_UNIT(F, 3, -44.40226944)                                                                                 \
    F(U4_TP, 1, (3.0)) F(U4_TE, 1, (6.0)) F(U4_Off, 1, (0.0)) F(U4_g, 1, (1.0)) F(U4_z, 1, (0.0))               \
    F(U4_c0, 1, (0.0)) F(U4_sig, 1, (-1.0)) F(U4_s, 1, (1.0))                                                    \
    /* child 8: tvwritefile 332-355 */                                                                           \
    LV3_WRITEFILE_PARAMS(F, WF1, 5, 11, "Vmag_DG.mat", 7, "Vmag_DG")                                             \
    /* child 9: tvwritefile 356-379 */                                                                           \
    LV3_WRITEFILE_PARAMS(F, WF6, 4, 12, "P_ELV_in.mat", 8, "P_ELV_in")                                           \
    /* child 10: tvmonitor 380-391 */                                                                            \
    TAVO_SCALAR_PARAM(F, Mon_P1, 1) TAVO_SCALAR_PARAM(F, Mon_P2, 1) TAVO_SCALAR_PARAM(F, Mon_P3, 0)              \
    TAVO_SCALAR_PARAM(F, Mon_P4, 0) TAVO_SCALAR_PARAM(F, Mon_P5, 0)                                              \
    TAVO_TEXT_PARAM(F, Mon_P6, 32, "my_event_name,another_event_name")                                           \
    /* child 11: tvwritefile 392-415 */                                                                          \
    LV3_WRITEFILE_PARAMS(F, WF4, 3, 19, "P_Sourcebus_ELV.mat", 15, "P_Sourcebus_ELV")                            \
    /* own 416-421; 416 is the tap-change gain of the motor-drive subsystem, which nothing calls */              \
    F(Tap_Gain, 2, (1.0, 1.0))                                                                                   \
    F(U4_Up, 1, (1.0)) F(U4_Lo, 1, (-1.0)) F(U4_K, 1, (0.01)) F(U4_X0, 1, (0.0)) F(U4_c1, 1, (-31.96378684))

// One generating unit's stored signals (which a unit stores differs from unit to unit).
#define LV3_B_FIELDS(F)                                                                                          \
    F(Stop, 1) F(PQsent, 2) F(Recv, 5)                                                                           \
    F(B51_In0, 6) F(B51_In1, 6) F(B51_In2, 5) F(B51_In3, 5)                                                      \
    F(B51_y0, 55) F(B51_y1, 6) F(B51_y2, 6) F(B51_y3, 6) F(B51_y4, 6) F(B51_y5, 55) F(B51_y6, 55) F(B51_y7, 5)  \
    F(B51_y8, 5)                                                                                                 \
    F(B48_In0, 6) F(B48_In1, 6) F(B48_y0, 55) F(B48_y1, 6) F(B48_y2, 6) F(B48_y3, 6) F(B48_y4, 6) F(B48_y5, 55) \
    F(B48_y6, 55)                                                                                                \
    F(B50_In0, 6) F(B50_In1, 6) F(B50_y0, 55) F(B50_y1, 6) F(B50_y2, 6) F(B50_y3, 6) F(B50_y4, 6) F(B50_y5, 55) \
    F(B50_y6, 55)                                                                                                \
    F(P2, 1)                                                                                                     \
    F(B52_In0, 6) F(B52_In1, 6) F(B52_y0, 55) F(B52_y1, 6) F(B52_y2, 6) F(B52_y3, 6) F(B52_y4, 6) F(B52_y5, 55) \
    F(B52_y6, 55)                                                                                                \
    F(B53_In0, 6) F(B53_In1, 6) F(B53_y0, 55) F(B53_y1, 6) F(B53_y2, 6) F(B53_y3, 6) F(B53_y4, 6) F(B53_y5, 55) \
    F(B53_y6, 55)                                                                                                \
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
