// UDP links: one sending socket per process and, with receive links, one receiving thread whose
// port (chosen by the system) is published in the start-up meeting. Every datagram is a 16-byte
// header, the link's data and 3 trailing bytes; packets are numbered per link from 1, the receiver
// keeps up to three and asks the sender to repeat a missing one (the sender keeps its last three).
//
// Sound forms kept here: a datagram is used only when its size, command, node and length pass
// CommRtUdpCheck and its source address is the peer's; bad ones are dropped and counted, and close
// says how many belonged to no link. The kept packets are claimed with atomic states, and the
// receive rescans them after every wake-up, so an out-of-order packet never leaves the receiver a
// packet behind. Receive links learn the peer's port even without send links. Every wait ends with
// the stop flag or the links' bound; the thread ends through a stop packet or its 200 ms receive
// time-out and is joined at close. Numbers far ahead of the expected one are dropped; one number
// arriving with two different contents fails the link.
// A receive that waits takes datagrams from the socket itself and sleeps on the socket, so its own
// datagram wakes it with no thread hand-off (the receiving thread, which may be held off its core,
// serves the socket while no receive waits, and wakes a sleeping receive through an event when it
// took a datagram first). At real-time priority, once a link's last receives all took their packet
// within 250 us (steps back to back), a receive first waits awake for up to 250 us (a quarter step
// at most), yielding the core every few turns. A lost packet is asked for again by time (every
// step, 2 to 50 ms), and the receive ends after the links' bound with the peer named. A send that the
// system refuses (other than for a full buffer, or a local filter's EPERM, which counts as a loss)
// breaks the link by name with the system's error as the cause. A closing process tells its peers so (a stop
// datagram to each, numbered with the last packet sent to it) and answers their repeat requests
// until each peer it sent to has said the same, for 20 repeat intervals at most (200 ms at least,
// within the links' bound): a lost last packet, such as the one carrying the stop, is still repeated.
// Thread-safety: the model thread (sends, receives) and the receiving thread meet only through the
// kept packets' states, the wake-up semaphore, each send link's lock (held for a copy, never across
// a system call) and the datagram-handling flag (one datagram at a time; the model thread only
// tries it and never waits for it), paired with the model thread's flag that it sleeps on the socket.
#pragma once

#include <stdint.h>

#include "links/CommRtMedia.h"

#ifdef __cplusplus
extern "C" {
#endif

// Datagrams dropped since start-up (malformed, unknown node or foreign source, no free buffer).
unsigned long CommRtUdpDroppedCount(void);
// Of those, the datagrams that belonged to no link of this run (malformed, an unknown node or a
// foreign source, numbered beyond the link's window) since the links opened; close says how many.
unsigned long CommRtUdpForeignCount(void);
// 1 once `node` told this process that it closes its links (its stop notice came), else 0.
int CommRtUdpPeerClosed(int node);
// Test seam: from now on this process leaves out `perMille` of every thousand link datagrams it
// sends (data, repeats, repeat requests and the stop notices to peers; the close's stop packet to its
// own receiving thread always goes), as a lossy network would. 0, the default, sends all.
void CommRtUdpSetLoss(unsigned perMille);
// Test seam: `perMille` of every thousand link datagrams are refused by the send call (EPERM), as a
// packet filter of the machine refuses them. 0, the default, refuses none.
void CommRtUdpSetRefusal(unsigned perMille);
// Test seam: every link datagram's send call fails with error number `err` (0, the default: none).
void CommRtUdpSetSendErrno(int err);
// Test seam: while `on`, the receiving thread holds each datagram it took from the socket before it
// handles it, as a thread held off its core does. Returns 1 while it holds one, else 0.
int CommRtUdpHoldReceiver(int on);
// Test seam: 1 while a receive of the step thread sleeps on the socket and its event, else 0.
int CommRtUdpStepSleeping(void);
// Test seam: how many of those sleeps ran to their time-out (nothing woke them) since the start.
unsigned long CommRtUdpSleepTimeouts(void);
// Datagrams the receiving thread took from the socket (not the step thread) since the links opened.
unsigned long CommRtUdpThreadTaken(void);

// The medium's own functions (its table, CommRtUdpMedium, hands them to the registry).
int CommRtInitUdp(COMMRT_XFER_LIST* sends, COMMRT_XFER_LIST* recvs, uint16_t* pRecvPort);
int CommRtRecvPrepUdp(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
int CommRtSendPrepUdp(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
int CommRtBufPrepUdp(void* connDescr, COMMRT_DATA_BLOCK_LIST* list, COMMRT_OPER_ENUM oper, void** xferDescr,
                     void** memDescr);
void CommRtCloseUdp(void);
// Sets the destination port of node's UDP links (send links and the repeat requests of receive links).
void CommRtUdpSetPort(int node, uint16_t port);

#ifdef __cplusplus
}
#endif
