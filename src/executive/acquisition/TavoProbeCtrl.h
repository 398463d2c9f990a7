/* Probe control (host client 3): a request addresses one acquisition group with a list of
 * commands that are written into the group's parameter record and applied at its next safe point.
 *
 * Every record is checked against the request's data length and every count against the group's
 * capacity before any command is written: a malformed request is refused whole. Real-time thread.
 */
#ifndef TAVO_PROBE_CTRL_H
#define TAVO_PROBE_CTRL_H

#include <stdint.h>

#include "executive/acquisition/TavoAcqGroups.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_PROBE_HEADER_SIZE 20
#define TAVO_PROBE_HOST_READY_SIZE 22 /* the same on every partition, so all parse one request alike */

/* Trigger holders of one group: what a host-chosen trigger refers to. One set per group, so a
 * host trigger on one group never changes another's. */
typedef struct TavoProbeTrigHolder {
    double* signal;
    double* level;
    double constantLevel;
    double dummySignal;
    double* pDummySignal;
    double dummyOut;
} TavoProbeTrigHolder;
extern TavoProbeTrigHolder TavoProbeTrigHolders[TAVO_ACQ_HOST_GROUPS];

/* The host-ready bits this partition posts (merged by the status exchange). */
extern Union_Status statusAcq;
extern int probeNbSubsysToWait;

/* The client-3 handler: 0, or -1 for a refused request (nothing written). */
int TavoProbeCtrl_Recv(AcqParam* params, const void* request, int32_t dataLen);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_PROBE_CTRL_H */
