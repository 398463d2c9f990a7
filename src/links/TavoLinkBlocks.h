// The executive's side of the links: the send and receive blocks' registrations and per-step calls,
// the status links laid over the links (LienMasterSlave), the multi-receive lists and the step's
// multi-receive, the start-up meeting through the controller (WaitAllNodeOk) and the status sends.
// The entry points that start-up and the loop call are declared in executive/TavoUnitServices.h
// and executive/TavoStatusExchange.h; this header adds the blocks' calls and the link records.
//
// The per-node flags live in the run-time memory's RT_Node records (valid, order, status flags, and
// an image of the link's type, decimation and sample time for the watchdog); the links themselves,
// with native pointers, are the process-memory tables below.
// Thread-safety: registration and start-up on the start-up thread; per-step calls on the thread that
// runs the model's outputs; nothing is locked.
#pragma once

#include "executive/TavoRtMemory.h"
#include "links/CommRt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The links of node 0 to 64 (send and receive).
COMMRT_CONN* TavoNodeSendConn(int node);
COMMRT_CONN* TavoNodeRecvConn(int node);
COMMRT_XFER_LISTS* TavoRecvDataStatusLists(void);
COMMRT_XFER_LISTS* TavoRecvStatusLists(void);

// 0; 22 invalid node; 1 a send after a receive towards the master with the check on (error 42);
// errors of CommRtSendInit.
int TavoSendRtInit(RT_MemRT* mem, int node, int check, double sampleTime, COMMRT_DATA_BLOCK_LIST* blocks);
// 0; 22 invalid node; errors of CommRtRecvInit.
int TavoRecvRtInit(RT_MemRT* mem, int node, double sampleTime, COMMRT_DATA_BLOCK_LIST* blocks);
// The send block's step: 0 (also when skipped by the decimation or never prepared), COMMRT_E_STOPPED
// when the stop flag or a reset ended the send, else the medium's failure, which also sets error
// status 13.
int TavoSendRt(RT_MemRT* mem, int node);
int TavoRecvRt(RT_MemRT* mem, int node);

// Forgets every link record, list and status link (tests).
void TavoLinksReset(RT_MemRT* mem);

#ifdef __cplusplus
}
#endif
