// FireWire links (type 6) between model processes on machines joined by IEEE 1394 buses, over the
// user-space OHCI driver. At start-up the boss of each machine (its lowest node) owns the cards: it
// publishes their GUIDs through the first extra-information exchange, the processes of a machine
// publish their links in the machine's local map (shared memory), the master's boss collects every
// machine's cards and map over FireWire, assigns a card pair to every link direction and sends the
// maps back; then each process opens the cards of its own links. Every step, a link's data travels
// as one block write from the sending card into the receive request of the receiving card.
//
// Thread-safety: start-up, preparation and close on the start-up thread; a link's transfers on the
// thread that runs its block. No lock; a card carries the links of one process only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "links/CommRt.h"
#include "links/CommRtRecords.h"
#include "links/firewire/Ohci.h"
#include "links/sci/CommRtDolphin.h"

#ifdef __cplusplus
extern "C" {
#endif

// Builds the link records, publishes them in the local map, and (boss) opens the cards and gives
// their GUID record in *pExtraInfo (malloc'ed, NULL for other processes). 0 or an error code:
// COMMRT_E_NOMEM no memory or no local map, COMMRT_E_INVALID no card, a missing element or card.
int CommRtInitOhci(COMMRT_XFER_LIST* sendList, COMMRT_XFER_LIST* recvList, COMMRT_EXTRA_INFO** pExtraInfo,
                   COMMRT_EXTRA_INIT_FUNC* pExtraInitFunc);
// The start-up sequence after the first exchange (local maps, assignment, reopening, barrier
// exchange, probe, size check). Sets *pExchangeDone once it has made the barrier exchange.
int OhciExtraInitFunc(const COMMRT_COMMON_EXTRA_INFO* common, size_t commonLen, unsigned* pExchangeDone);
int CommRtRecvPrepOhci(int remoteNode, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
int CommRtSendPrepOhci(int remoteNode, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
int CommRtBufPrepOhci(void* connDescr, COMMRT_DATA_BLOCK_LIST* blocks, COMMRT_OPER_ENUM oper, void** xferDescr,
                      void** memDescr);
// 0; COMMRT_E_INVALID internal error or the card is gone; COMMRT_E_STOPPED the stop flag ended the
// wait for the previous send; COMMRT_E_TIMEOUT it did not complete within the link's bound;
// COMMRT_E_MEDIUM it failed, or this send was refused.
int CommRtSendOhci(void* connDescr, void* xferDescr, void* memDescr);
// 0; COMMRT_E_INVALID internal error; COMMRT_E_STOPPED the stop flag ended the wait;
// COMMRT_E_TIMEOUT no data within the link's bound; COMMRT_E_MEDIUM a failure or a receive without data.
int CommRtRecvOhci(void* connDescr, void* xferDescr, void* memDescr);
// Test seams: a link's card handle and, for a receive link, its receive request.
void* CommRtOhciCardOf(void* connDescr);
OHCI_DESCRIPTOR* CommRtOhciRecvRequestOf(void* connDescr);
void CommRtCloseOhci(void);

// 1 when the node is the boss of its machine: its lowest node not removed from the status
// exchange, machine names compared by prefix (nODE_mAP_lOG_nAME).
int IsBossOfOhci(int logicalNode);
// The same over a given map text and removed list (for tests).
int IsBossOfOhciIn(int logicalNode, const char* nodeMap, const int* removed, int numRemoved);
// GUID of card `cardNumber` of the machine that runs `logicalNode`, from the GUID list of the first
// exchange. 0, or COMMRT_E_INVALID with *out = 0:0.
int GetRemoteGuid(int logicalNode, int cardNumber, GUID_T* out);
int TestStopFlag(void);

#ifdef __cplusplus
}
#endif
