// The controller connection of a model process: the process report (SendPidPorts) and the
// extra-information exchange (SendCommrtExtraInfo), which is also a barrier between all processes of
// the model. The executive declares both (executive/TavoUnitServices.h).
//
// Every answer is checked before use: the combined record must hold exactly its numNodes items
// with nodes in range, else the exchange fails (COMMRT_E_MEDIUM, error status TAVO_ERR_IP_RECEIVE).
// Thread-safety: start-up thread only; the socket is not shared.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One exchange, giving the combined body's length too (for callers that walk it). COMMRT_E_STOPPED
// when a stop request ended the wait for the answer (no error status then).
int SendCommrtExtraInfoEx(int last, const void* pExtraInfo, void** ppCommon, size_t* pCommonLen);
// What CommRtCtrlReceive gives when it did not read the whole record (all below 0, so never a
// length).
enum CommRtCtrlReceiveResult {
    // The controller closed the connection, or the socket failed (nothing said: the caller names it).
    COMMRT_CTRL_RECV_CLOSED = -1,
    // A stop request ended the wait: said once there; no failure, so no error status.
    COMMRT_CTRL_RECV_STOPPED = -5,
    // The controller was silent for CommRtCtrlBoundMs: named, with error status TAVO_ERR_IP_RECEIVE.
    COMMRT_CTRL_RECV_SILENT = -11,
};
// Reads exactly `len` bytes of a record from the controller connection. The wait for the
// controller (which answers once every process has come) lasts at most CommRtCtrlBoundMs for the
// whole record, before or within it. `len` on success, else a CommRtCtrlReceiveResult.
int CommRtCtrlReceive(int sock, int len, char* out);
// The bound of a controller record: 60 s (the controller's own wait for a partition's record), or
// the start-up bound when that is longer; a test may set another (0: the default again).
int CommRtCtrlBoundMs(void);
void CommRtCtrlSetBoundMs(int ms);

#ifdef __cplusplus
}
#endif
