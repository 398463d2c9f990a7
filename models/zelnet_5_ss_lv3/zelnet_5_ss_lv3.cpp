// lv3's generated model: its children, its per-step arithmetic, its states and its entry points.
#include "zelnet_5_ss_lv3.h"

#include <math.h>

#include "common/PartitionRename.h"
#include "phasor/TvOrvo.h"
#include "simulink/HostBlocks.h"
#include "simulink/RtLinkBlocks.h"

#define P zelnet_5_ss_lv3_P
#define B zelnet_5_ss_lv3_B
#define DW zelnet_5_ss_lv3_DW

extern "C" {
TavoRoot zelnet_5_ss_lv3_M_;
TavoRoot* const zelnet_5_ss_lv3_M = &zelnet_5_ss_lv3_M_;
}

namespace {

#define M (&zelnet_5_ss_lv3_M_)
// Block paths under the model's own name; registration rebuilds them under the name it registers as.
#define LV3_PATH(p) "zelnet_5_ss_lv3/ss_lv3/" p

// ---- Children ----

#define LV3_TVORVO_PTRS(Blk)                                                                                     \
    {P.Blk##_P1_Size,  P.Blk##_P2_Size,  P.Blk##_P3_Size,  P.Blk##_P4_Size,  P.Blk##_P5_Size,  P.Blk##_P6_Size,  \
     P.Blk##_P7_Size,  P.Blk##_P8_Size,  P.Blk##_P9_Size,  P.Blk##_P10_Size, P.Blk##_P11_Size, P.Blk##_P12_Size, \
     P.Blk##_P13_Size, P.Blk##_P14_Size, P.Blk##_P15_Size, P.Blk##_P16_Size, P.Blk##_P17_Size, P.Blk##_P18_Size, \
     P.Blk##_P19_Size, P.Blk##_P20_Size, P.Blk##_P21_Size, P.Blk##_P22_Size}
#define LV3_WF_PTRS(Blk)                                                                                         \
    {P.Blk##_P1_Size, P.Blk##_P2_Size, P.Blk##_P3_Size, P.Blk##_P4_Size,  P.Blk##_P5_Size,  P.Blk##_P6_Size,     \
     P.Blk##_P7_Size, P.Blk##_P8_Size, P.Blk##_P9_Size, P.Blk##_P10_Size, P.Blk##_P11_Size, P.Blk##_P12_Size}

double* const kSend2Params[] = {P.Send2_P1_Size, P.Send2_P2_Size, P.Send2_P3_Size};
double* const kRecv1Params[] = {P.Recv1_P1_Size, P.Recv1_P2_Size, P.Recv1_P3_Size};
double* const kB51Params[] = LV3_TVORVO_PTRS(B51);
double* const kSend1Params[] = {P.Send1_P1_Size};
double* const kB48Params[] = LV3_TVORVO_PTRS(B48);
double* const kB50Params[] = LV3_TVORVO_PTRS(B50);
double* const kB52Params[] = LV3_TVORVO_PTRS(B52);
double* const kB53Params[] = LV3_TVORVO_PTRS(B53);
double* const kWF1Params[] = LV3_WF_PTRS(WF1);
double* const kWF6Params[] = LV3_WF_PTRS(WF6);
double* const kMonParams[] = {P.Mon_P1_Size, P.Mon_P2_Size, P.Mon_P3_Size, P.Mon_P4_Size, P.Mon_P5_Size, P.Mon_P6_Size};
double* const kWF4Params[] = LV3_WF_PTRS(WF4);

const double* const kSend2In[] = {&B.PQsent[0], &B.PQsent[1]};
const double* const kSend1In[] = {&B.PQsent[0], &B.PQsent[1], &B.B51_y7[0], &B.B51_y7[1],
                                  &B.B51_y7[2], &B.B51_y7[3], &B.B51_y7[4]};
const double* const kWF1In[] = {&B.B51_y7[0], &B.B51_y7[1], &B.B51_y7[2], &B.B51_y7[3], &B.B51_y7[4]};
const double* const kWF6In[] = {&B.Pu[0], &B.Pu[1], &B.Pu[2], &B.Pu[3], &B.Pu[4]};
const double* const kWF4In[] = {&B.P2[0]};

const TavoInputDesc kSend2Inputs[] = {{2, nullptr, kSend2In}};
const TavoOutputDesc kRecv1Outputs[] = {{5, B.Recv, 1}};
const TavoInputDesc kB51Inputs[] = {{6, B.B51_In0, nullptr}, {6, B.B51_In1, nullptr}, {5, B.B51_In2, nullptr},
                                    {5, B.B51_In3, nullptr}};
const TavoOutputDesc kB51Outputs[] = {{55, B.B51_y0, 1}, {6, B.B51_y1, 1}, {6, B.B51_y2, 1},
                                      {6, B.B51_y3, 1},  {6, B.B51_y4, 1}, {55, B.B51_y5, 1},
                                      {55, B.B51_y6, 1}, {5, B.B51_y7, 1}, {5, B.B51_y8, 1}};
const TavoInputDesc kSend1Inputs[] = {{7, nullptr, kSend1In}};
#define LV3_SLAVE_BLOCK_PORTS(Blk, c0, c3, c4)                                                              \
    const TavoInputDesc k##Blk##Inputs[] = {{6, B.Blk##_In0, nullptr}, {6, B.Blk##_In1, nullptr}};          \
    const TavoOutputDesc k##Blk##Outputs[] = {{55, B.Blk##_y0, c0}, {6, B.Blk##_y1, 1},  {6, B.Blk##_y2, 1}, \
                                              {6, B.Blk##_y3, c3},  {6, B.Blk##_y4, c4}, {55, B.Blk##_y5, 1}, \
                                              {55, B.Blk##_y6, 1}};
LV3_SLAVE_BLOCK_PORTS(B48, 0, 0, 0)
LV3_SLAVE_BLOCK_PORTS(B50, 1, 0, 0)
LV3_SLAVE_BLOCK_PORTS(B52, 1, 1, 1)
LV3_SLAVE_BLOCK_PORTS(B53, 1, 1, 1)
const TavoInputDesc kWF1Inputs[] = {{5, nullptr, kWF1In}};
const TavoOutputDesc kWF1Outputs[] = {{1, B.WF1_y0, 0}, {1, B.WF1_y1, 0}};
const TavoInputDesc kWF6Inputs[] = {{5, nullptr, kWF6In}};
const TavoOutputDesc kWF6Outputs[] = {{1, B.WF6_y0, 0}, {1, B.WF6_y1, 0}};
const TavoOutputDesc kMonOutputs[] = {{1, B.Mon_y0, 1}, {1, B.Mon_y1, 1}};
const TavoInputDesc kWF4Inputs[] = {{1, nullptr, kWF4In}};
const TavoOutputDesc kWF4Outputs[] = {{1, B.WF4_y0, 0}, {1, B.WF4_y1, 0}};

#define LV3_COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))
#define LV3_SOLVER(Blk, path)                                                                                 \
    {"Solver", LV3_PATH(path), &::TvOrvo, 22, k##Blk##Params, LV3_COUNT(k##Blk##Inputs), k##Blk##Inputs,      \
     LV3_COUNT(k##Blk##Outputs), k##Blk##Outputs, TAVO_WORK_NONE, 0, nullptr}

const TavoChildDesc kChildren[LV3_NUM_CHILDREN] = {
    {"S-Function", LV3_PATH("quarn_send_subsystem/Subsystem2/Send2/S-Function"), &send_rt, 3, kSend2Params, 1,
     kSend2Inputs, 0, nullptr, TAVO_WORK_INT, 5, DW.Send2_IWORK},
    {"S-Function", LV3_PATH("zzzTvComm/Receive_1/S-Function"), &recv_rt, 3, kRecv1Params, 0, nullptr, 1,
     kRecv1Outputs, TAVO_WORK_PTR, 1, &DW.Recv1_PWORK},
    LV3_SOLVER(B51, "B51/Solver"),
    {"S-Function", LV3_PATH("quarn_send_subsystem/Subsystem1/Send1/S-Function"), &TV_SEND, 1, kSend1Params, 1,
     kSend1Inputs, 0, nullptr, TAVO_WORK_INT, 5, DW.Send1_IWORK},
    LV3_SOLVER(B48, "B48/Solver"),
    LV3_SOLVER(B50, "B50/Solver"),
    LV3_SOLVER(B52, "B52/Solver"),
    LV3_SOLVER(B53, "B53/Solver"),
    {"TvWriteFile1", LV3_PATH("B51/TvWriteFile1"), &tvwritefile, 12, kWF1Params, 1, kWF1Inputs, 2, kWF1Outputs,
     TAVO_WORK_PTR, 1, &DW.WF1_PWORK},
    {"TvWriteFile6", LV3_PATH("B51/TvWriteFile6"), &tvwritefile, 12, kWF6Params, 1, kWF6Inputs, 2, kWF6Outputs,
     TAVO_WORK_PTR, 1, &DW.WF6_PWORK},
    {"TvMonitor", LV3_PATH("TvMonitor"), &tvmonitor, 6, kMonParams, 0, nullptr, 2, kMonOutputs, TAVO_WORK_PTR, 1,
     &DW.Mon_PWORK},
    {"TvWriteFile4", LV3_PATH("TvWriteFile4"), &tvwritefile, 12, kWF4Params, 1, kWF4Inputs, 2, kWF4Outputs,
     TAVO_WORK_PTR, 1, &DW.WF4_PWORK},
};

enum { kSend2, kRecv1, kB51, kSend1, kB48, kB50, kB52, kB53, kWF1, kWF6, kMon, kWF4 };

// ---- Arithmetic ----

const double kDeadZone = 6.0;

// Source inputs of a solver block: the received values while r4 is above the block's threshold
// (r4 equal to it or NaN selects the defaults).
void sourceInputs(double* in0, double* in1, double thr0, double thr1, double offset) {
    const double* r = B.Recv;
    if (r[4] > thr0) {
        in0[0] = r[2];
        in0[1] = r[2];
        in0[2] = r[2];
        in0[3] = r[3];
        in0[4] = r[3] - offset;
        in0[5] = r[3] + offset;
    } else {
        for (int i = 0; i < 6; ++i) in0[i] = P.DefaultV[i];
    }
    if (r[4] > thr1) {
        in1[0] = r[0];
        in1[1] = r[0];
        in1[2] = r[0];
        in1[3] = r[1];
        in1[4] = r[1];
        in1[5] = r[1];
    } else {
        for (int i = 0; i < 6; ++i) in1[i] = P.DefaultI[i];
    }
}

// Active and reactive power of a solver block's three phases: gain x sum of V x conj(I).
void blockPower(const double* v, const double* i, double gain, double d2rV, double d2rI, double* p, double* q) {
    double re = 0.0;
    double im = 0.0;
    for (int ph = 0; ph < 3; ++ph) {
        double av = v[3 + ph] * d2rV;
        double ai = i[3 + ph] * d2rI;
        double vr = v[ph] * cos(av);
        double vi = v[ph] * sin(av);
        double ir = i[ph] * cos(ai);
        double ii = -(i[ph] * sin(ai));
        re += vr * ir - vi * ii;
        im += vr * ii + vi * ir;
    }
    *p = gain * re;
    *q = gain * im;
}

double saturate(double x, double up, double lo) {
    if (x > up) return up;
    if (x < lo) return lo;
    return x;
}

// Steps 16 to 18 of a unit: (P + j q) / V scaled, then its magnitude and angle.
void unitCurrent(double p, double q, double v, double s, double* mag, double* phi) {
    double re, im;
    if (q == 0.0) {
        re = p / v;
        im = 0.0;
    } else if (p == 0.0) {
        re = 0.0;
        im = q / v;
    } else {
        re = p / v;
        im = q / v;
    }
    re *= s;
    im *= s;
    *mag = rt_hypotd_snf(re, im);
    *phi = rt_atan2d_snf(im, re);
}

struct UnitConsts {
    const double *TP, *TE, *Off, *g, *z, *c0, *sig, *s, *Up, *Lo, *K, *X0, *c1;
};
#define LV3_UNIT_CONSTS(k)                                                                                    \
    {P.U##k##_TP, P.U##k##_TE, P.U##k##_Off, P.U##k##_g, P.U##k##_z, P.U##k##_c0, P.U##k##_sig, P.U##k##_s, \
     P.U##k##_Up, P.U##k##_Lo, P.U##k##_K, P.U##k##_X0, P.U##k##_c1}
const UnitConsts kUnit[5] = {LV3_UNIT_CONSTS(0), LV3_UNIT_CONSTS(1), LV3_UNIT_CONSTS(2), LV3_UNIT_CONSTS(3),
                             LV3_UNIT_CONSTS(4)};

// Where each unit's quantities live: a stored signal, or a local when the unit does not store it.
struct UnitSignals {
    double *e, *S2, *P, *Qm, *y, *D, *G, *w, *QmV, *c, *v, *I, *phi;
};

// One unit's control, steps 1 to 18 (the limited state u, the average and the gain schedule are
// computed before, once).
void unitControl(int k, const UnitSignals& o, double u, double avg, double kg, double t0, double* qmu) {
    const UnitConsts& c = kUnit[k];
    double V = B.B51_y7[k];
    double e = P.Vref[0] - V;
    *o.e = (fabs(e) >= kDeadZone || rtIsNaN(e)) ? e : e * c.z[0];
    *o.S2 = P.S_lim[0] * P.S_lim[0];
    *o.P = t0 > c.TP[0] ? P.SP_after[0] : P.SP_before[0];
    *o.Qm = sqrt(*o.S2 - *o.P * *o.P);
    *o.y = k == 1 ? P.Y1_Const[0] : u * V;
    *o.D = (*o.y - c.c0[0]) - c.c1[0] * V * V;
    *o.G = *o.Qm * *o.Qm / *o.D;
    *o.w = t0 > c.TE[0] ? c.g[0] / kg * *o.G * *o.e : c.Off[0];
    *o.QmV = *o.Qm / V;
    *o.c = avg - P.Avg_W[0] * u;
    *o.v = *o.w + *o.c;
    double q;
    if (qmu != nullptr) {
        *qmu = *o.Qm * u;
        q = c.sig[0] * *qmu;
    } else {
        q = c.sig[0] * *o.Qm * u;
    }
    unitCurrent(*o.P, q, V, c.s[0], o.I, o.phi);
}

double* const kLimited[5] = {B.U0_u, B.U1_u, B.U2_u, B.U3_u, B.U4_u};
double* const kCurrent[5] = {B.U0_I, B.U1_I, B.U2_I, B.U3_I, B.U4_I};
double* const kAngle[5] = {B.U0_phi, B.U1_phi, B.U2_phi, B.U3_phi, B.U4_phi};

void unitsControl(double t0) {
    double* x[5] = {&DW.x0, &DW.x1, &DW.x2, &DW.x3, &DW.x4};
    for (int k = 0; k < 5; ++k) *kLimited[k] = saturate(*x[k], kUnit[k].Up[0], kUnit[k].Lo[0]);
    B.Kg[0] = t0 > P.Sched_Thr[0] ? P.Sched_Values[1] : P.Sched_Values[0];
    double avg = ((((B.U0_u[0] + B.U4_u[0]) + B.U3_u[0]) + B.U2_u[0]) + B.U1_u[0]) / P.Avg_Div[0];
    double kg = B.Kg[0];
    double w3, qmv2;  // what units 3 and 2 do not store
    const UnitSignals u4 = {B.U4_e, B.U4_S2, B.U4_P, B.U4_Qm, B.U4_y, B.U4_D, B.U4_G,
                            B.U4_w, B.U4_QmV, B.U4_c, B.U4_v, B.U4_I, B.U4_phi};
    const UnitSignals u1 = {B.U1_e, B.U1_S2, B.U1_P, B.U1_Qm, B.U1_y, B.U1_D, B.U1_G,
                            B.U1_w, B.U1_QmV, B.U1_c, B.U1_v, B.U1_I, B.U1_phi};
    const UnitSignals u2 = {B.U2_e, B.U2_S2, B.U2_P, B.U2_Qm, B.U2_y, B.U2_D, B.U2_G,
                            B.U2_w, &qmv2,    B.U2_c, B.U2_v, B.U2_I, B.U2_phi};
    const UnitSignals u3 = {B.U3_e, B.U3_S2, B.U3_P, B.U3_Qm, B.U3_y, B.U3_D, B.U3_G,
                            &w3,    B.U3_QmV, B.U3_c, B.U3_v, B.U3_I, B.U3_phi};
    const UnitSignals u0 = {B.U0_e, B.U0_S2, B.U0_P, B.U0_Qm, B.U0_y, B.U0_D, B.U0_G,
                            B.U0_w, B.U0_QmV, B.U0_c, B.U0_v, B.U0_I, B.U0_phi};
    unitControl(4, u4, B.U4_u[0], avg, kg, t0, nullptr);
    unitControl(1, u1, B.U1_u[0], avg, kg, t0, B.U1_Qmu);
    unitControl(2, u2, B.U2_u[0], avg, kg, t0, nullptr);
    unitControl(3, u3, B.U3_u[0], avg, kg, t0, nullptr);
    unitControl(0, u0, B.U0_u[0], avg, kg, t0, nullptr);
}

}  // namespace

extern "C" {

void* zelnet_5_ss_lv3(void) {
    static const TavoPartitionDesc desc = {
        "zelnet_5_ss_lv3",
        2,
        0.01,
        {0.0, 0.01},
        {0.0, 0.0},
        {0, 1},
        100.0,
        1,
        &B,
        sizeof B,
        &P,
        sizeof P,
        &DW,
        sizeof DW,
        LV3_NUM_CHILDREN,
        kChildren,
        483,
        135,
        879,
    };
    return PartitionRename::registerRenamed<LV3_NUM_CHILDREN>(M, desc);
}

void MdlInitializeSizes(void) {}
void MdlInitializeSampleTimes(void) {}
void MdlInitialize(void) {}

void zelnet_5_ss_lv3_initialize(void) {
    if (TavoPartition_BeginStart(M)) return;
    // 1
    const int started[] = {kB51, kB48, kB50, kB52, kB53};
    for (int c : started)
        if (TavoPartition_StartChild(M, c)) return;
    // 2
    TavoPartition_WriteSizes(M);
    // 3, 4
    DW.m_stop = P.Stop_IC[0];
    DW.m_p = P.Mp_IC[0];
    DW.m_q = P.Mq_IC[0];
    if (TavoPartition_InitChild(M, kRecv1)) return;
    // 5, 6
    for (int k = 0; k < 5; ++k) {
        DW.m_I[k] = P.MI_IC[0];
        DW.m_th[k] = P.Mth_IC[0];
        DW.m_adeg[k] = P.Madeg_IC[0];
    }
    const int initialised[] = {kB51, kSend1, kB48, kB50, kB52, kB53};
    for (int c : initialised)
        if (TavoPartition_InitChild(M, c)) return;
    // 7
    for (int k = 0; k < 5; ++k) DW.m_phi[k] = P.Mphi_IC[0];
    DW.x4 = P.U4_X0[0];
    DW.x0 = P.U0_X0[0];
    DW.x3 = P.U3_X0[0];
    DW.x2 = P.U2_X0[0];
    DW.x1 = P.U1_X0[0];
    // 8
    const int last[] = {kWF1, kWF6, kMon, kWF4};
    for (int c : last)
        if (TavoPartition_InitChild(M, c)) return;
    TavoPartition_InitChild(M, kSend2);
}

void MdlStart(void) { zelnet_5_ss_lv3_initialize(); }

void zelnet_5_ss_lv3_output(void) {
    double t0 = M->timing.tArray[0];
    // 1
    B.Stop[0] = P.StopInc[0] + DW.m_stop;
    if (B.Stop[0] != 0.0 || rtIsNaN(B.Stop[0])) M->timing.stopRequested = 1;
    // 2 to 4
    B.PQsent[0] = DW.m_p;
    B.PQsent[1] = DW.m_q;
    TavoPartition_OutputChild(M, kSend2);
    TavoPartition_OutputChild(M, kRecv1);
    // 5, 6
    sourceInputs(B.B51_In0, B.B51_In1, P.B51_Thr0[0], P.B51_Thr1[0], P.B51_Offset[0]);
    for (int k = 0; k < 5; ++k) {
        B.B51_In2[k] = DW.m_I[k];
        B.B51_In3[k] = DW.m_th[k] + DW.m_adeg[k];
    }
    // 7 to 9
    TavoPartition_OutputChild(M, kB51);
    TavoPartition_OutputChild(M, kSend1);
    sourceInputs(B.B48_In0, B.B48_In1, P.B48_Thr0[0], P.B48_Thr1[0], P.B48_Offset[0]);
    TavoPartition_OutputChild(M, kB48);
    sourceInputs(B.B50_In0, B.B50_In1, P.B50_Thr0[0], P.B50_Thr1[0], P.B50_Offset[0]);
    TavoPartition_OutputChild(M, kB50);
    // 10
    double p2, q2, p4, q4, p5, q5, p6, q6, p7, q7;
    blockPower(B.B51_y1, B.B51_y2, P.B51_Gain[0], P.B51_D2R_V[0], P.B51_D2R_I[0], &p2, &q2);
    B.P2[0] = p2;
    // 11
    sourceInputs(B.B52_In0, B.B52_In1, P.B52_Thr0[0], P.B52_Thr1[0], P.B52_Offset[0]);
    TavoPartition_OutputChild(M, kB52);
    sourceInputs(B.B53_In0, B.B53_In1, P.B53_Thr0[0], P.B53_Thr1[0], P.B53_Offset[0]);
    TavoPartition_OutputChild(M, kB53);
    // 12
    blockPower(B.B48_y1, B.B48_y2, P.B48_Gain[0], P.B48_D2R_V[0], P.B48_D2R_I[0], &p4, &q4);
    blockPower(B.B50_y1, B.B50_y2, P.B50_Gain[0], P.B50_D2R_V[0], P.B50_D2R_I[0], &p5, &q5);
    blockPower(B.B52_y1, B.B52_y2, P.B52_Gain[0], P.B52_D2R_V[0], P.B52_D2R_I[0], &p6, &q6);
    blockPower(B.B53_y1, B.B53_y2, P.B53_Gain[0], P.B53_D2R_V[0], P.B53_D2R_I[0], &p7, &q7);
    B.PTot[0] = p2 + p4 + p5 + p6 + p7;
    B.QTot[0] = q2 + q4 + q5 + q6 + q7;
    // 13
    for (int k = 0; k < 5; ++k)
        B.Pu[k] = cos(DW.m_phi[k]) * (B.B51_In2[k] * P.Pu_K1[0]) * (B.B51_y7[k] * P.Pu_K2[0] * P.Pu_K3[0]);
    // 14
    unitsControl(t0);
    // 15
    for (int k = 0; k < 5; ++k) B.Adeg[k] = DW.m_phi[k] * P.R2D[0];
    // 16
    TavoPartition_OutputChild(M, kWF1);
    TavoPartition_OutputChild(M, kWF6);
    TavoPartition_OutputChild(M, kMon);
    TavoPartition_OutputChild(M, kWF4);
}

void MdlOutputs(int) { zelnet_5_ss_lv3_output(); }

void MdlUpdate(int) {
    DW.m_stop = B.Stop[0];
    DW.m_p = B.PTot[0];
    DW.m_q = B.QTot[0];
    for (int k = 0; k < 5; ++k) {
        DW.m_I[k] = *kCurrent[k];
        DW.m_th[k] = B.B51_y8[k];
        DW.m_adeg[k] = B.Adeg[k];
    }
    const int updated[] = {kB51, kB48, kB50, kB52, kB53};
    for (int c : updated)
        if (TavoPartition_UpdateChild(M, c)) return;
    for (int k = 0; k < 5; ++k) DW.m_phi[k] = *kAngle[k];
    DW.x4 += P.U4_K[0] * B.U4_v[0];
    DW.x0 += P.U0_K[0] * B.U0_v[0];
    DW.x3 += P.U3_K[0] * B.U3_v[0];
    DW.x2 += P.U2_K[0] * B.U2_v[0];
    DW.x1 += P.U1_K[0] * B.U1_v[0];
    TavoPartition_AdvanceClock(M);
}

void MdlTerminate(void) { TavoPartition_TerminateAll(M); }

void zelnet_MotorDriveandTapChange1(double u, double* y, const double* k) { *y = *k * u; }
void zelnet__Nochange1(double u, double* y) { *y = u; }

}  // extern "C"
