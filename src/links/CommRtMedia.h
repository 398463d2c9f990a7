// What the link registry needs of each medium (shared memory, UDP): initialise with the medium's
// send and receive lists, find a link's record and transfer function, report a link's buffer size,
// close. Internal to the links unit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "links/CommRt.h"

#ifdef __cplusplus
extern "C" {
#endif

int CommRtInitShmem(COMMRT_XFER_LIST* sends, COMMRT_XFER_LIST* recvs);
int CommRtRecvPrepShmem(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
int CommRtSendPrepShmem(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
int CommRtBufPrepShmem(void* connDescr, COMMRT_DATA_BLOCK_LIST* list, COMMRT_OPER_ENUM oper, void** xferDescr,
                       void** memDescr);
void CommRtCloseShmem(void);

int CommRtInitUdp(COMMRT_XFER_LIST* sends, COMMRT_XFER_LIST* recvs, uint16_t* pRecvPort);
int CommRtRecvPrepUdp(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
int CommRtSendPrepUdp(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
int CommRtBufPrepUdp(void* connDescr, COMMRT_DATA_BLOCK_LIST* list, COMMRT_OPER_ENUM oper, void** xferDescr,
                     void** memDescr);
void CommRtCloseUdp(void);
// Sets the destination port of node's UDP links (send links and the repeat requests of receive links).
void CommRtUdpSetPort(int node, uint16_t port);

// Shared by the media: the time (ms) a start-up wait may last (15 s, 600 s with TAVO_DEBUG "ON").
int CommRtOpenTimeoutMs(void);
// The stop flag of the executive, as every wait on the step path tests it.
int CommRtStopRaised(void);
// The monotonic clock in milliseconds.
int64_t CommRtNowMs(void);
// How long (ms) a per-step transfer may wait for its peer: the run bound, or the start-up bound for a
// link's first transfer (`first` non-zero), when the peers may still be starting. The run bound is
// TAVO_LINK_TIMEOUT seconds when set, else 1 s; never less than five steps.
int CommRtPeerBoundMs(int first);
// Re-reads the run bound from the environment and the step size (CommRtInit; tests).
void CommRtSetPeerBound(void);
// A peer silent for the bound `waitedMs`: prints "no data from node N (name) for K steps" (for a send, "node N
// (name) took no data for K steps"), sets error status 31 with that text under `source` and returns
// COMMRT_E_TIMEOUT; during a reset it only returns COMMRT_E_STOPPED.
int CommRtPeerSilent(int remoteNode, int sending, int64_t waitedMs, const char* source);
// A broken medium on the link with `remoteNode`: prints "link with node N (name) is broken: <what>",
// sets error status 12 with that text under `source`, returns COMMRT_E_MEDIUM.
int CommRtMediumBroken(int remoteNode, const char* what, const char* source);

// Copies the blocks of `list` out of `src` / into `dst`, in list order.
void CommRtScatter(const COMMRT_DATA_BLOCK_LIST* list, const void* src);
void CommRtGather(const COMMRT_DATA_BLOCK_LIST* list, void* dst);

#ifdef __cplusplus
}
#endif
