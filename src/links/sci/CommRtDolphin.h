// SCI links (type 11) between processes on machines joined by SCI adapters: each direction of a link
// is a segment of 100 frames on the receiving machine that the sender writes remotely; the receiver
// polls the frame's trailing counter. The SCI library is loaded at run time ("<SCIHOME>/lib/libsisci.so"
// when SCIHOME names a safe absolute folder, else "libsisci.so" through the loader's search).
// Thread-safety: start-up and close on the start-up thread; a link's transfers on one thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "links/CommRt.h"
#include "links/CommRtRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

// The medium's step after the first extra-information exchange: `common` is the combined body of
// `commonLen` bytes. Leaves *pExchangeDone at 0 (the core makes the next exchange). 0 or an error.
typedef int (*COMMRT_EXTRA_INIT_FUNC)(const COMMRT_COMMON_EXTRA_INFO* common, size_t commonLen, unsigned* pExchangeDone);

// Loads the library, finds the adapters and builds the link records and the extra information to
// publish (*pExtraInfo, malloc'ed, the caller frees it). 0; 5 library or entry point missing, 22 an
// SCI failure, 3 no adapter or no active link, 12 no memory.
int CommRtInitDolphin(COMMRT_XFER_LIST* sends, COMMRT_XFER_LIST* recvs, COMMRT_EXTRA_INFO** pExtraInfo,
                      COMMRT_EXTRA_INIT_FUNC* pExtraInitFunc);
int DolphinExtraInitFunc(const COMMRT_COMMON_EXTRA_INFO* common, size_t commonLen, unsigned* pExchangeDone);
// Find a link's record (22 when there is none or the start-up sequence has not run); *memDescr = the
// record's staging buffer.
int CommRtRecvPrepDolphin(int remoteNode, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
int CommRtSendPrepDolphin(int remoteNode, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
int CommRtBufPrepDolphin(void* connDescr, COMMRT_DATA_BLOCK_LIST* blocks, COMMRT_OPER_ENUM oper, void** xferDescr,
                         void** memDescr);
int CommRtSendDolphin(void* connDescr, void* xferDescr, void* memDescr);
// 0; 22 a lost frame (not arrived within six steps while running, or its sender's node is gone);
// 4 the stop flag ended the wait.
int CommRtRecvDolphin(void* connDescr, void* xferDescr, void* memDescr);
void CommRtCloseDolphin(void);

// Pure rules, for tests.
void CommRtDolphinSegmentIds(int send, unsigned a, unsigned b, uint32_t* localId, uint32_t* remoteId);
uint32_t CommRtDolphinPackets(uint32_t totalLenBytes);
// The library path for a SCIHOME value (NULL: unset) into out (size n): 0; 22 when the value is not
// a safe absolute folder or the path does not fit.
int CommRtDolphinLibraryPath(const char* sciHome, char* out, size_t n);
// The folder of the send/receive debug logs ("/home/simop" by default).
void CommRtDolphinSetLogDir(const char* dir);

#ifdef __cplusplus
}
#endif
