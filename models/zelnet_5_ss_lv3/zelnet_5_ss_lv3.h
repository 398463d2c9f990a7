// Slave partition lv3 ("ss_lv3"): five phasor solver blocks, the distributed voltage control of
// five generating units on the first of them, the link pair towards the master (logical node 1),
// an acquisition group, three file writers and a monitoring block; two rates of 0.01 s.
#pragma once

#include "common/TavoPartition.h"
#include "zelnet_5_ss_lv3_fields.h"

#define LV3_NUM_CHILDREN 12

// The parameters: 422 address-table entries, 879 doubles. The partition's own constants stand at
// entries 0-6, 13-15, 22-26, 70-71, 113-117, 159-166, 208-212, 254-331 and 416-421, the children's
// mask parameters between them in registration order. Entry 416 (Tap_Gain) is the tap-change gain
// of the motor-drive subsystem, which nothing calls.
typedef struct P_zelnet_5_ss_lv3_T {
    double DefaultV[6];
    double DefaultI[6];
    double StopInc[1];
    double Stop_IC[1];
    double Mp_IC[1];
    double Mq_IC[1];
    double MI_IC[1];
    Lv3Send2Mask Send2;  // child 0: send_rt, entries 7-12
    double Mth_IC[1];
    double Madeg_IC[1];
    double Mphi_IC[1];
    Lv3Recv1Mask Recv1;  // child 1: recv_rt, entries 16-21
    double B51_Thr0[1];
    double B51_Thr1[1];
    double B51_Offset[1];
    double B51_Gain[1];
    double B51_D2R_V[1];
    Lv3SolverMask<15> B51;  // child 2: TvOrvo, entries 27-67
    Lv3Send1Mask Send1;  // child 3: TV_SEND, entries 68-69
    double B51_D2R_I[1];
    double B48_Thr0[1];
    Lv3SolverMask<12> B48;  // child 4: TvOrvo, entries 72-112
    double B48_Thr1[1];
    double B48_Offset[1];
    double B48_Gain[1];
    double B48_D2R_V[1];
    double B48_D2R_I[1];
    Lv3SolverMask<12> B50;  // child 5: TvOrvo, entries 118-158
    double B50_Thr0[1];
    double B50_Thr1[1];
    double B50_Offset[1];
    double B50_Gain[1];
    double B50_D2R_V[1];
    double B50_D2R_I[1];
    double B52_Thr0[1];
    double B52_Thr1[1];
    Lv3SolverMask<12> B52;  // child 6: TvOrvo, entries 167-207
    double B52_Offset[1];
    double B52_Gain[1];
    double B52_D2R_V[1];
    double B52_D2R_I[1];
    double B53_Thr0[1];
    Lv3SolverMask<12> B53;  // child 7: TvOrvo, entries 213-253
    double B53_Thr1[1];
    double B53_Offset[1];
    double B53_Gain[1];
    double B53_D2R_V[1];
    double B53_D2R_I[1];
    double Pu_K1[1];
    double Pu_K2[1];
    double Pu_K3[1];
    double R2D[1];
    double S_lim[1];
    double SP_before[1];
    double SP_after[1];
    double Vref[1];
    double Sched_Thr[1];
    double Sched_Values[2];
    double Avg_Div[1];
    double Avg_W[1];
    double Y1_Const[1];
    Lv3Unit U0;
    Lv3Unit U1;
    Lv3Unit U2;
    Lv3Unit U3;
    Lv3UnitHead U4;
    Lv3WriteFileMask<11, 7> WF1;  // child 8: tvwritefile, entries 332-355
    Lv3WriteFileMask<12, 8> WF6;  // child 9: tvwritefile, entries 356-379
    Lv3MonitorMask Mon;  // child 10: tvmonitor, entries 380-391
    Lv3WriteFileMask<19, 15> WF4;  // child 11: tvwritefile, entries 392-415
    double Tap_Gain[2];
    Lv3UnitTail U4Tail;
} P_zelnet_5_ss_lv3_T;

// The block I/O: 135 entries, 1124 doubles. Each generating unit stores its own choice of signals.
typedef struct B_zelnet_5_ss_lv3_T {
    double Stop[1];
    double PQsent[2];
    double Recv[5];
    Lv3B51Signals B51;
    Lv3SolverSignals B48;
    Lv3SolverSignals B50;
    double P2[1];
    Lv3SolverSignals B52;
    Lv3SolverSignals B53;
    double PTot[1];
    double QTot[1];
    double Pu[5];
    double U4_e[1];
    double U4_S2[1];
    double U4_P[1];
    double U4_Qm[1];
    double U4_u[1];
    double U4_y[1];
    double U4_D[1];
    double U4_G[1];
    double Kg[1];
    double U4_w[1];
    double U4_QmV[1];
    double U0_u[1];
    double U1_u[1];
    double U2_u[1];
    double U3_u[1];
    double U4_c[1];
    double U4_v[1];
    double U4_I[1];
    double U4_phi[1];
    double U1_S2[1];
    double U1_P[1];
    double U1_Qm[1];
    double U1_QmV[1];
    double U1_y[1];
    double U1_D[1];
    double U1_G[1];
    double U1_c[1];
    double U1_e[1];
    double U1_w[1];
    double U1_Qmu[1];
    double U1_v[1];
    double U1_I[1];
    double U1_phi[1];
    double U2_S2[1];
    double U2_P[1];
    double U2_Qm[1];
    double U2_y[1];
    double U2_D[1];
    double U2_G[1];
    double U2_c[1];
    double U2_e[1];
    double U2_w[1];
    double U2_v[1];
    double U2_I[1];
    double U2_phi[1];
    double U3_S2[1];
    double U3_P[1];
    double U3_Qm[1];
    double U3_QmV[1];
    double U3_y[1];
    double U3_D[1];
    double U3_G[1];
    double U3_c[1];
    double U3_e[1];
    double U3_v[1];
    double U3_I[1];
    double U3_phi[1];
    double U0_e[1];
    double U0_S2[1];
    double U0_P[1];
    double U0_Qm[1];
    double U0_y[1];
    double U0_D[1];
    double U0_G[1];
    double U0_w[1];
    double U0_QmV[1];
    double U0_c[1];
    double U0_v[1];
    double U0_I[1];
    double U0_phi[1];
    double Adeg[5];
    double WF1_y0[1];
    double WF1_y1[1];
    double WF6_y0[1];
    double WF6_y1[1];
    double Mon_y0[1];
    double Mon_y1[1];
    double WF4_y0[1];
    double WF4_y1[1];
} B_zelnet_5_ss_lv3_T;

// The partition's doubles (integrator states, then memories), then the children's work vectors.
typedef struct DW_zelnet_5_ss_lv3_T {
    double x4, x0, x3, x2, x1;
    double m_stop, m_p, m_q;
    double m_I[5], m_th[5], m_adeg[5], m_phi[5];
    void* Recv1_PWORK;
    void* WF1_PWORK;
    void* WF6_PWORK;
    void* Mon_PWORK;
    void* WF4_PWORK;
    int Send1_IWORK[5];
    int Send2_IWORK[5];
} DW_zelnet_5_ss_lv3_T;

#ifdef __cplusplus
extern "C" {
#endif

extern P_zelnet_5_ss_lv3_T zelnet_5_ss_lv3_P;
extern B_zelnet_5_ss_lv3_T zelnet_5_ss_lv3_B;
extern DW_zelnet_5_ss_lv3_T zelnet_5_ss_lv3_DW;
extern TavoRoot zelnet_5_ss_lv3_M_;
extern TavoRoot* const zelnet_5_ss_lv3_M;

// The registration function: builds the root and returns it.
void* zelnet_5_ss_lv3(void);
void zelnet_5_ss_lv3_initialize(void);
void zelnet_5_ss_lv3_output(void);
void zelnet_MotorDriveandTapChange1(double u, double* y, const double* k);
void zelnet__Nochange1(double u, double* y);

#ifdef __cplusplus
}
#endif
