// What the link registry needs of each medium (shared memory, UDP): initialise with the medium's
// send and receive lists, find a link's record and transfer function, report a link's buffer size,
// close. Internal to the links unit.
#pragma once

#include <stddef.h>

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
// Copies the blocks of `list` out of `src` / into `dst`, in list order.
void CommRtScatter(const COMMRT_DATA_BLOCK_LIST* list, const void* src);
void CommRtGather(const COMMRT_DATA_BLOCK_LIST* list, void* dst);

#ifdef __cplusplus
}
#endif
