// Shared-memory links: one POSIX segment per direction and pair of nodes on one host, named
// "S<sender>_R<receiver>_<instance>_<load>_mem", created 0600 by the lower node. One buffer per
// link is handed back and forth with two process-shared semaphores (or two flags when an end polls).
//
// Sound forms kept here: the creator publishes its polling choice in the segment's `len` word and
// the opener adopts it, so both ends always use the same hand-back; every wait ends with the stop
// flag or the links' peer bound (semaphore waits are sliced at 100 ms), and a transfer checks the
// segment's fixed words (length, mode, semaphores, flags) before and while it waits and after it
// takes the peer's count (a count already posted is taken first, with one exchange), so a segment
// written over fails the link at once; close unmaps the size this end mapped. A polling end
// looks at its flag awake for 500 us, then between sleeps of 50 us: a late peer costs no core.
// Thread-safety: each end of a link is used by one thread; start-up and close on the start-up thread.
#pragma once

#include <stdint.h>

#include "executive/TavoSem.h"
#include "links/CommRtMedia.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
typedef struct RT_ShmemData {
    volatile uint32_t availLen;  // data bytes, written last by the creator
    volatile uint32_t len;       // the creator's polling choice (0 semaphores, 1 flags)
    TV_SEM avail;
    TV_SEM done;
    volatile int32_t availFlag;
    volatile int32_t doneFlag;
    uint8_t u[1];
} RT_ShmemData;
#pragma pack(pop)
#define RT_SHMEM_DATA_OFFSET 48
#define RT_SHMEM_EXTRA 56

// The medium's own functions (its table, CommRtShmemMedium, hands them to the registry).
int CommRtInitShmem(COMMRT_XFER_LIST* sends, COMMRT_XFER_LIST* recvs);
int CommRtRecvPrepShmem(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
int CommRtSendPrepShmem(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
int CommRtBufPrepShmem(void* connDescr, COMMRT_DATA_BLOCK_LIST* list, COMMRT_OPER_ENUM oper, void** xferDescr,
                       void** memDescr);
void CommRtCloseShmem(void);

// The transfers a link's preparation chooses from (the model's step thread runs them), by the hand-over
// both ends agreed on and by which end is a Bolt end: a Bolt end polls its flag, a Bolt peer is handed
// back with a flag; a semaphore otherwise. The monitoring receives stamp the link's startCommTime before
// the wait and stopCommTime after it. 0, or a COMMRT_E_ result.
int RecvBoltFromBoltWithMonitoring(void* connDescr, void* xferDescr, void* memDescr);
int RecvBoltFromBoltWithoutMonitoring(void* connDescr, void* xferDescr, void* memDescr);
int RecvBoltFromNonBoltWithMonitoring(void* connDescr, void* xferDescr, void* memDescr);
int RecvBoltFromNonBoltWithoutMonitoring(void* connDescr, void* xferDescr, void* memDescr);
int RecvNonBoltFromBoltWithMonitoring(void* connDescr, void* xferDescr, void* memDescr);
int RecvNonBoltFromBoltWithoutMonitoring(void* connDescr, void* xferDescr, void* memDescr);
int RecvNonBoltFromNonBoltWithMonitoring(void* connDescr, void* xferDescr, void* memDescr);
int RecvNonBoltFromNonBoltWithoutMonitoring(void* connDescr, void* xferDescr, void* memDescr);
int SendShmemBoltToBolt(void* connDescr, void* xferDescr, void* memDescr);
int SendShmemBoltToNonBolt(void* connDescr, void* xferDescr, void* memDescr);
int SendShmemNonBoltToBolt(void* connDescr, void* xferDescr, void* memDescr);
int SendShmemNonBoltToNonBolt(void* connDescr, void* xferDescr, void* memDescr);

// Builds the segment name of a link (as sender when `send`), in `out` of `size` bytes.
void CommRtShmemName(char* out, int size, int send, int remoteLogicalNode);

#ifdef __cplusplus
}
#include <cstddef>
static_assert(offsetof(RT_ShmemData, avail) == 8 && offsetof(RT_ShmemData, done) == 24 &&
                  offsetof(RT_ShmemData, availFlag) == 40 && offsetof(RT_ShmemData, u) == RT_SHMEM_DATA_OFFSET,
              "shared-memory link segment");
#endif
