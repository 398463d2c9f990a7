// The status word of the partitions and its merge: the 24-byte word each partition sends to the
// others, the merge of received words into the local word, and the execution state derived from it.
//
// This unit carries the execution-state part of the merge (state codes, pending button command,
// sticky error, master/slave rules, rates, parameter and blob progress, state-change notices) and
// the acquisition bits of words 1 to 5 (host-ready bits raised here, bits gathered from the
// partitions), the parameter, blob, snapshot and probe fields. TavoSendStatus and
// TavoMultiReceive belong to the links unit.
//
// Thread-safety: real-time thread only (the loop, the multi-receive and the request handlers it
// calls). Plain words, no locks.
#pragma once

#include <stdint.h>

#include "executive/TavoRtMemory.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef union Union_Status {
    uint32_t w[6];
    uint8_t b[24];
    double d[3];
} Union_Status;

// Word 0 fields.
#define TAVO_STATUS_CODE_MASK 0x7u
#define TAVO_STATUS_PARAM_SHIFT 3
#define TAVO_STATUS_SNAP_SHIFT 5
#define TAVO_STATUS_PROBE_SHIFT 9
#define TAVO_STATUS_BLOB_SHIFT 12
#define TAVO_STATUS_RATIO_SHIFT 16

// Values of the status code (word 0, TAVO_STATUS_CODE_MASK): the state a partition asks for; the
// merge turns the local code into TavoExecState (TAVO_STATE_*, whose numbers differ).
enum {
    TAVO_STATUS_CODE_NONE = 0,  // no change
    TAVO_STATUS_CODE_RUN = 1,
    TAVO_STATUS_CODE_PAUSE = 2,
    TAVO_STATUS_CODE_SINGLE_STEP = 3,
    TAVO_STATUS_CODE_STOP_ON_ERROR = 4,
    TAVO_STATUS_CODE_RESET = 5,
    TAVO_STATUS_CODE_STOP_BY_MODEL = 6,
    TAVO_STATUS_CODE_TRIM = 7  // runs the trim function; the state stays
};

static inline unsigned TavoStatusCode(const Union_Status* s) { return s->w[0] & TAVO_STATUS_CODE_MASK; }
static inline void TavoStatusSetCode(Union_Status* s, unsigned code)
{
    s->w[0] = (s->w[0] & ~TAVO_STATUS_CODE_MASK) | (code & TAVO_STATUS_CODE_MASK);
}
static inline unsigned TavoStatusField(const Union_Status* s, int shift, unsigned mask)
{
    return (s->w[0] >> shift) & mask;
}
static inline void TavoStatusSetField(Union_Status* s, int shift, unsigned mask, unsigned v)
{
    s->w[0] = (s->w[0] & ~(mask << shift)) | ((v & mask) << shift);
}

extern Union_Status StatusLocal;
extern Union_Status StatusRequest;
extern Union_Status StatusAcqSync;
extern Union_Status RecvStatus[RT_NUM_NODES];
extern int lastTavoExecState;
extern int previousState[RT_NUM_NODES];
extern int parameterCommand, blobsCommand, snapshotCommand, probeCommand;
extern int statusParam, statusBlobs, statusSnapshot, statusProbe;

// A parameter change's progress, in statusParam and in the parameter field of the word alike.
enum {
    TAVO_PARAM_CHANGE_NONE = 0,
    TAVO_PARAM_CHANGE_RECEIVED = 1,
    TAVO_PARAM_CHANGE_APPLY = 2,  // apply at the loop's next parameter point
    TAVO_PARAM_CHANGE_APPLIED = 3
};
// A blob request's progress, in statusBlobs and in the blob field of the word alike.
enum {
    TAVO_BLOB_REQ_NONE = 0,
    TAVO_BLOB_REQ_SEEN = 1,
    TAVO_BLOB_REQ_RUN = 2,  // run the request at the loop's next blob point
    TAVO_BLOB_REQ_DONE = 3
};
// A probe command's progress, in statusProbe (RECEIVED or ARMED) and in the probe field of the word.
enum {
    TAVO_PROBE_CMD_NONE = 0,
    TAVO_PROBE_CMD_RECEIVED = 1,
    TAVO_PROBE_CMD_ARMED = 2,
    TAVO_PROBE_CMD_APPLIED = 3
};
extern int FWrate;
extern int gSysFeedbackSent;
extern void (*TavoKaldoTrimFct)(void);
// speedFactor (TavoHostDispatch.h) is written here too.

// Merges received words (`table`, indexed by logical node; `list` the slave list on the master, the
// master list on a slave, NULL for one partition) into the local word and derives TavoExecState.
void UpdateStatusGlobal(Union_Status* table, unsigned* list);
// Sends StatusRequest over the status links of `list`.
void TavoSendStatus(RT_MemRT* mem, unsigned* list);
// Receives the other partitions' words and merges them. TAVO_STATUS_CODE_RESET (or, on a slave,
// _STOP_ON_ERROR) when the local code ends it before receiving, else TAVO_STATUS_CODE_NONE.
int TavoMultiReceive(RT_MemRT* mem, int mode);

// Step ratios in the rate rules: FWrate and a slave's speedFactor are quotients of the partitions'
// ratios; a ratio of 0 (a fixed step below the command-line step) gives 1, never a division by zero
// or a zero factor.
int TavoRatioQuotient(unsigned numerator, unsigned denominator);

#ifdef __cplusplus
}
static_assert(sizeof(Union_Status) == 24, "status word");
#endif
