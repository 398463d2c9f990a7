// The controller connection of a model process: the process report (SendPidPorts) and the
// extra-information exchange (SendCommrtExtraInfo), which is also a barrier between all processes of
// the model. The executive declares both (executive/TavoUnitServices.h).
//
// Every answer is checked before use: the combined record must hold exactly its numNodes items
// with nodes in range, else the exchange fails (5, error status 29).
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
// Reads exactly `len` bytes of a record from the controller connection. The wait for the
// controller (which answers once every process has come) lasts at most CommRtCtrlBoundMs for the
// whole record: a controller silent that long, before or within a record, is named and sets error
// status 29 (-11). A stop request ends it (said once; -5), and so do the connection's end and an
// error (-1). `len` on success.
int CommRtCtrlReceive(int sock, int len, char* out);
// The bound of a controller record: 60 s (the controller's own wait for a partition's record), or
// the start-up bound when that is longer; a test may set another (0: the default again).
int CommRtCtrlBoundMs(void);
void CommRtCtrlSetBoundMs(int ms);

#ifdef __cplusplus
}
#endif
