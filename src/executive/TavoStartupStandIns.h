// Services that start-up, the model step and close-down call but that belong to units not built
// yet (acquisition groups, monitoring, blobs, snapshots, parameter and signal pages, links and the
// start-up meeting, the controller report, port I/O, rate threads). Each has a weak definition in
// TavoStartupStandIns.cpp that behaves as the service would with nothing configured (a
// one-partition model without links, monitoring or acquisition groups); the unit's own definition
// replaces it when it is linked. Delete an entry here once its unit exists.
//
// Thread-safety: as the real services (main thread, except where the loop calls them).
#pragma once

#include <stdint.h>

#include "executive/TavoRtMemory.h"

#ifdef __cplusplus
extern "C" {
#endif

// Acquisition groups and probe control.
int TavoAcq_Init(void* probeCtrlParam);
int TavoAcq_MonitoringInit(void* monitoringCtrl);
int TavoAcq_MemInit(void* acqValues);
int TavoAcq_Synchronize(void);
int TavoProbeCtrl_Init(void);
int TavoMonitoring_FinishCtrlInit(void* monitoringCtrl);
int TavoAcq_Data(void* model, int mode);
int TavoAcq_UpdateAcquisition(void* acquisitionService, void* model);
void TavoAcq_FreeGroups(void);
// Monitoring.
int TavoMonitoring_StartupInit(void);   // the logger set-up of the start-up; 0 or an error
void TavoMonitoring_SyncLogger(void);
int TavoMonitoring_FinishLoggerInit(void);
void TavoMonitoring_LogStart(uint16_t probeId);
void TavoMonitoring_LogStop(uint16_t probeId);
void TavoMonitoring_CloseLogger(void);
// Blobs, snapshots, parameter and signal pages.
int TavoBlobs_Initialize(void);
int TavoBlobs_MemInit(void);
void TavoBlobs_Reset(void);
int TavoSnapshot_Init(void* model);     // 1 on success
void TavoSnapshot_Free(void);
int TavoParameter_Init(void);
void TavoParameter_Free(void);
int TavoSignals_Alloc(void);
int TavoParameters_Update(void* parameterServiceCallback, void* model);
// Links and the start-up meeting.
int LienMasterSlave(RT_MemRT* mem);
int CommRtInit(int commRtType, uint16_t* udpInPort, unsigned char* hwAddr);
int TavoInitMultiRecvLists(RT_MemRT* mem);
void WaitAllNodeOk(int ctrlSock, RT_MemRT* mem, uint16_t udpInPort, unsigned char* hwAddr, const char* modelName);
void CommRtClose(void);
int TavoUpdateSR(int afterStep);
// Controller report; 0 when there is no controller.
int SendPidPorts(int mainPid, int sendProcPid, int recvProcPid, uint16_t* recvProcPort, uint16_t* sendProcPort,
                 const char* callbackConn);
// Direct port I/O for the timing output.
int TvInitIOAccess(void);
// Rate threads of a multitasking model.
void TavoMultiTasking(void* model, void (*updateContinuousStates)(void*), void (*updateTaskTimes)(double*, void*, int),
                      double (*rateScheduler)(int, void*, int*, int*));

#ifdef __cplusplus
}
#endif
