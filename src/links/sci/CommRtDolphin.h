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
#include "links/sci/SciApi.h"

#ifdef __cplusplus
extern "C" {
#endif

// The adapters of this machine as start-up found them: records filed in the order found, so the
// first numCards are the adapters present; each lists the SCI nodes its probes reached.
#define COMMRT_DOLPHIN_MAX_CARDS 3
#define COMMRT_DOLPHIN_MAX_REMOTE 255
typedef struct COMMRT_DOLPHIN_CONNECTED_CARD {
    uint32_t PhysNode;   // SCI node id reached
    uint32_t AdapterNb;  // not filled
} COMMRT_DOLPHIN_CONNECTED_CARD;
typedef struct COMMRT_DOLPHIN_CARD_LOCAL_INFO {
    uint32_t numActiveLinks;
    uint32_t localNodeId;     // this process's logical node
    uint32_t localPhysNode;   // the adapter's SCI node id
    uint32_t localAdapterNb;  // the adapter number
    COMMRT_DOLPHIN_CONNECTED_CARD remoteCard[COMMRT_DOLPHIN_MAX_REMOTE];
} COMMRT_DOLPHIN_CARD_LOCAL_INFO;
typedef struct COMMRT_DOLPHIN_CARDS {
    uint32_t numCards;
    COMMRT_DOLPHIN_CARD_LOCAL_INFO cardLocal[COMMRT_DOLPHIN_MAX_CARDS];
} COMMRT_DOLPHIN_CARDS;

// What a process publishes through the controller (the info bytes of its COMMRT_EXTRA_INFO):
// numItems, then one item per active link of each adapter, adapters in record order.
#pragma pack(push, 1)
typedef struct COMMRT_DOLPHIN_EXTRA_INFO_ITEM {
    int32_t localLogicalNode;  // the publishing process's logical node
    int32_t localPhysNode;     // its adapter's SCI node id
    int32_t remotePhysNode;    // an SCI node id that adapter reaches
} COMMRT_DOLPHIN_EXTRA_INFO_ITEM;
typedef struct COMMRT_DOLPHIN_EXTRA_INFO {
    uint32_t numItems;
    COMMRT_DOLPHIN_EXTRA_INFO_ITEM items[1];
} COMMRT_DOLPHIN_EXTRA_INFO;
#pragma pack(pop)
#define COMMRT_DOLPHIN_EXTRA_INFO_HEAD 4
#define COMMRT_DOLPHIN_EXTRA_INFO_ITEM_SIZE 12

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

// The adapter records of the last start-up (cleared by the next one).
const COMMRT_DOLPHIN_CARDS* CommRtDolphinCards(void);
// The segment callbacks handed to the library: they log the event and answer whether the library
// should go on with the segment (SCI_CALLBACK_CONTINUE) or give it up (SCI_CALLBACK_CANCEL).
sci_callback_action_t localSegment_cb(void* arg, sci_local_segment_t segment, sci_segment_cb_reason_t reason,
                                      unsigned int nodeId, unsigned int adapterNo, sci_error_t error);
sci_callback_action_t remoteSegment_cb(void* arg, sci_remote_segment_t segment, sci_segment_cb_reason_t reason,
                                       sci_error_t error);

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
static_assert(sizeof(COMMRT_DOLPHIN_EXTRA_INFO_ITEM) == COMMRT_DOLPHIN_EXTRA_INFO_ITEM_SIZE, "published item");
static_assert(offsetof(COMMRT_DOLPHIN_EXTRA_INFO, items) == COMMRT_DOLPHIN_EXTRA_INFO_HEAD, "published items");
#endif
