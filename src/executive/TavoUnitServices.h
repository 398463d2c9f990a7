// Services that start-up, the loop, the model step and close-down call and that belong to units of
// their own (acquisition groups, monitoring, blobs, snapshots, parameter and signal pages, links,
// the start-up meeting, the status exchange and the controller report, port I/O, rate threads):
// TavoAcquisition, TavoMonitoring, TavoBlobs, TavoSnapshot, TavoParameters, TavoLinks, TavoPortIo,
// TavoMultiTasking, which the executive links.
//
// Thread-safety: as the real services (main thread, except where the loop calls them).
#pragma once

#include <stdint.h>

#include "executive/TavoInfoRegister.h"
#include "executive/TavoRtMemory.h"
#include "executive/TavoStatusExchange.h"

#ifdef __cplusplus
extern "C" {
#endif

// Acquisition groups and probe control.
int TavoAcq_Init(void* probeCtrlParam);
int TavoAcq_MonitoringInit(void* monitoringCtrl);
int TavoAcq_MemInit(void* acqValues);
int TavoAcq_Synchronize(void);
// 0; TAVO_PROBE_E_NAMES_TOO_LONG (the monitoring probes' names exceed the reply); CS_Register's error.
enum { TAVO_PROBE_E_NAMES_TOO_LONG = 7 };
int TavoProbeCtrl_Init(void);
int TavoMonitoring_FinishCtrlInit(void* monitoringCtrl);
int TavoAcq_Data(void* model, int mode);
int TavoAcq_UpdateAcquisition(void* acquisitionService, void* model);
void TavoAcq_FreeGroups(void);
int TavoAcq_OpenCloseFile(int group, int wait);
// Monitoring.
int TavoMonitoring_StartupInit(void);   // the logger set-up of the start-up; 0 or an error
void TavoMonitoring_SyncLogger(void);
int TavoMonitoring_FinishLoggerInit(void);
void TavoMonitoring_LogStart(uint16_t probeId);
void TavoMonitoring_LogStop(uint16_t probeId);
void TavoMonitoring_CloseLogger(void);
void TavoMonitoring_CheckLogger(void);
int TavoMonitoring_StartLogger(void);    // 0 or an error
// Blobs, snapshots, parameter and signal pages.
int TavoBlobs_Initialize(void);
int TavoBlobs_MemInit(void);
void TavoBlobs_Reset(void);
int TavoBlobs_Handle(void);
int TavoBlobs_RegisterCallback(const char* id, BlobFunc_CB cbfunc, BlobUsrPtr pUsr);
uint8_t TavoBlobs_IdHasCallbackRegistered(const char* id);
// Snapshot results beside success: their own numbers (not the TAVO_SNAP_* progress states).
enum { TAVO_SNAP_E_NOT_WRITTEN = 4, TAVO_SNAP_E_NO_MEMORY = 12 };
int TavoSnapshot_Init(void* model);     // 1 on success; TAVO_SNAP_E_NO_MEMORY
void TavoSnapshot_Free(void);
int TavoSnapshot_Take(void* model, int wait, int initial);
int TavoSnapshot_WaitIsDone(void);  // 0 written (or nothing to wait for); TAVO_SNAP_E_NOT_WRITTEN
int TavoSnapshot_RestorePrep(void* model);
int TavoSnapshot_Restore(void* model);
int TavoSnapshot_IsDone(void);
int TavoSnapshot_Feedback(int command, int status, const char* text);
void TavoSnapshot_TakeInitial(void* model);
int TavoSnapshot_AskInitialRestore(void);
int TavoParameter_Init(void);
void TavoParameter_Free(void);
int TavoSignals_Alloc(void);
int TavoParameters_Update(void* parameterServiceCallback, void* model);
int TavoParameter_Update(void* model);
// Links and the start-up meeting.
int LienMasterSlave(RT_MemRT* mem);
// 0 when the links are set up; TAVO_LINKS_STOPPED when the stop request ended their start-up
// exchanges (a stop, nothing failed); any other value a failure, whose error status it set.
int CommRtInit(int commRtType, uint16_t* udpInPort, unsigned char* hwAddr);
#define TAVO_LINKS_STOPPED 4
int TavoInitMultiRecvLists(RT_MemRT* mem);
void WaitAllNodeOk(int ctrlSock, RT_MemRT* mem, uint16_t udpInPort, unsigned char* hwAddr, const char* modelName);
void CommRtClose(void);
int TavoUpdateSR(int afterStep);
// The partitions' exchange of their rate records (TavoRatesMem); non-zero when none is available.
int SendCommrtExtraInfo(int last, void* pExtraInfo, void** ppCommonExtraInfo);
// (TavoSendStatus and TavoMultiReceive, the links' status sends and receives, are declared in
// TavoStatusExchange.h.)
// Controller report; 0 when there is no controller.
int SendPidPorts(int mainPid, int sendProcPid, int recvProcPid, uint16_t* recvProcPort, uint16_t* sendProcPort,
                 const char* callbackConn);
// Direct port I/O for the timing output.
int TvInitIOAccess(void);
void _enable_interrupts(void);
void _disable_interrupts(int (*testStop)(void));
// Rate threads of a multitasking model.
void TavoMultiTasking(void* model, void (*updateContinuousStates)(void*), void (*updateTaskTimes)(double*, void*, int),
                      double (*rateScheduler)(int, void*, int*, int*));

#ifdef __cplusplus
}
#endif
