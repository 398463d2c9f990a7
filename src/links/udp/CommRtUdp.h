// UDP links: one sending socket per process and, with receive links, one receiving thread whose
// port (chosen by the system) is published in the start-up meeting. Every datagram is a 16-byte
// header, the link's data and 3 trailing bytes; packets are numbered per link from 1, the receiver
// keeps up to three and asks the sender to repeat a missing one (the sender keeps its last three).
//
// Sound forms kept here: a datagram is used only when its size, command, node and length pass
// CommRtUdpCheck and its source address is the peer's; bad ones are dropped and counted. The kept
// packets are claimed with atomic states, and the receive rescans them after every wake-up, so an
// out-of-order packet never leaves the receiver a packet behind. Receive links learn the peer's port
// even without send links. Every wait ends with the stop flag; the thread ends through a stop packet
// or its 200 ms receive time-out and is joined at close.
// Thread-safety: the model thread (sends, receives) and the receiving thread meet only through the
// kept packets' states, the wake-up semaphore and each send link's lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Datagrams dropped since start-up (malformed, unknown node or foreign source, no free buffer).
unsigned long CommRtUdpDroppedCount(void);
// Test seam: from now on this process leaves out `perMille` of every thousand link datagrams it
// sends (data, repeats and repeat requests; the close's stop packet always goes), as a lossy network
// would. 0, the default, sends all.
void CommRtUdpSetLoss(unsigned perMille);

#ifdef __cplusplus
}
#endif
