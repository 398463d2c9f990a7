// What the link registry needs of each medium: one table of the medium's functions, given by the
// medium's own folder (the user medium is adapted by the registry); and the helpers every medium shares (the stop flag,
// the clock, the peer bound and the messages of a silent peer or a broken medium).
// Internal to the links unit.
//
// Threads: init, the preparations and close run on the start-up thread; the transfer functions the
// preparations hand out run on the thread that runs the link's block (the model's step thread).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "links/CommRt.h"
#include "links/CommRtRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

// What a medium runs once on the combined extra information of all nodes (also in CommRtDolphin.h).
typedef int (*COMMRT_EXTRA_INIT_FUNC)(const COMMRT_COMMON_EXTRA_INFO* common, size_t commonLen, unsigned* pExchangeDone);

// One medium's functions. Every slot is required.
typedef struct COMMRT_MEDIUM {
    int type;          // COMMRT_TYPE_*
    const char* name;  // for messages
    // Initialises the medium with its send and receive links (either may be NULL). A medium that
    // meets its peers through the extra-information exchange stores its record (freed by the caller)
    // and its function in *extra / *extraFunc; others leave them. *pUdpRecvPort: the port to publish
    // (UDP). 0, or non-zero (the registry returns 5). Close is called after a failed init too.
    int (*init)(COMMRT_XFER_LIST* sends, COMMRT_XFER_LIST* recvs, uint16_t* pUdpRecvPort, COMMRT_EXTRA_INFO** extra,
                COMMRT_EXTRA_INIT_FUNC* extraFunc);
    // Finds node's link record and its transfer function. 0, or a COMMRT_E_ result.
    int (*recvPrep)(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
    int (*sendPrep)(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
    // Checks the link's buffer against its blocks and gives the transfer's two descriptors. 0 or 7.
    int (*bufPrep)(void* connDescr, COMMRT_DATA_BLOCK_LIST* list, COMMRT_OPER_ENUM oper, void** xferDescr, void** memDescr);
    // Releases everything the medium opened; a second call does nothing.
    void (*close)(void);
    // Takes the receive port a peer published at the start-up meeting (the node-address record);
    // NULL for a medium that has no use for it. Called for every node of the record once the medium
    // opened.
    void (*setPeerPort)(int node, uint16_t port);
} COMMRT_MEDIUM;

// Each medium's folder gives `const COMMRT_MEDIUM* <Name>(void)` and names it in its medium.cmake with
// its type number, name, COMM_RT word and controller choice; the build lists those for the registry
// (links/CommRtMediaList.h). This header declares no medium's own functions: a medium's are in its
// folder, so that a build without the folder still links.

// The decimation rule of every per-step transfer (in run and single step only): true when this call
// is skipped.
int CommRtSkipThisCall(COMMRT_CONN* c);

// Shared by the media: the time (ms) a start-up wait may last (15 s, 600 s with TAVO_DEBUG "ON").
int CommRtOpenTimeoutMs(void);
// The stop flag of the executive, as every wait on the step path tests it.
int CommRtStopRaised(void);
// The monotonic clock in milliseconds.
int64_t CommRtNowMs(void);
// Whether the calling thread runs at real-time priority (the only threads whose waits may spin),
// looked at again every 64 calls: the loop raises its priority at its first run, after the start-up's
// exchanges.
int CommRtRealTimeThread(void);
// How long (ms) a per-step transfer may wait for its peer: the run bound, or the start-up bound for a
// link's first transfer (`first` non-zero) while the peers may still be starting (until the meeting's
// node-address record came). The run bound is
// TAVO_LINK_TIMEOUT seconds when set, else 1 s; never less than five steps. While this partition is
// paused or single-stepping every transfer has the start-up bound (the run bound if longer).
int CommRtPeerBoundMs(int first);
// Re-reads the run bound from the environment and the step size (CommRtInit; tests).
void CommRtSetPeerBound(void);
// A peer silent for the bound `waitedMs`: prints "no data from node N (name) for K steps" (for a send, "node N
// (name) took no data for K steps"), sets error status 31 with that text under `source` and returns
// COMMRT_E_TIMEOUT; during a reset it only returns COMMRT_E_STOPPED.
int CommRtPeerSilent(int remoteNode, int sending, int64_t waitedMs, const char* source);
// A broken medium on the link with `remoteNode`: prints "link with node N (name) is broken: <what>",
// sets error status 13 ("Error sending a packet") with that text under `source` when `source` is a
// send (a CommRtSend... function), 12 ("Error receiving a packet") otherwise; returns COMMRT_E_MEDIUM.
int CommRtMediumBroken(int remoteNode, const char* what, const char* source);

// Received words whose masked bits steer the run (the partitions' status words: stop, pause, single
// step): `count` words of `stride` bytes from `base`, the bits of `mask` in each one's first 32 bits.
// A medium that cannot vouch for a datagram's sender confirms a change of them before it is used.
void CommRtSetStateWords(const void* base, size_t stride, size_t count, uint32_t mask);
// Where a block list delivers a state word: its offset in the list's bytes (-1 none), the word's
// place in memory and its mask.
long CommRtStateWordIn(const COMMRT_DATA_BLOCK_LIST* list, const void** dest, uint32_t* mask);

// Copies the blocks of `list` out of `src` / into `dst`, in list order.
void CommRtScatter(const COMMRT_DATA_BLOCK_LIST* list, const void* src);
void CommRtGather(const COMMRT_DATA_BLOCK_LIST* list, void* dst);

#ifdef __cplusplus
}
#endif
