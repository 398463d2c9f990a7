// Slave partition lv3 ("ss_lv3"): five phasor solver blocks, the distributed voltage control of
// five generating units on the first of them, the link pair towards the master (logical node 1),
// an acquisition group, three file writers and a monitoring block; two rates of 0.01 s.
#pragma once

#include "common/TavoPartition.h"
#include "zelnet_5_ss_lv3_fields.h"

#define LV3_NUM_CHILDREN 12

typedef struct P_zelnet_5_ss_lv3_T {
    LV3_P_FIELDS(TAVO_P_DECLARE, LV3_P_GROUP)
} P_zelnet_5_ss_lv3_T;

typedef struct B_zelnet_5_ss_lv3_T {
    LV3_B_FIELDS(TAVO_B_DECLARE, LV3_B_GROUP)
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
