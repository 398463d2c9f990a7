/* The acquisition unit: per-step acquisition of the groups, the file-writer groups and their MAT
 * files, probe feedback and the unit's start-up entries (the rest of the unit's interface is
 * TavoAcqGroups.h, TavoAcqTrigger.h, TavoProbeCtrl.h and the start-up declarations of
 * TavoUnitServices.h).
 *
 * Thread-safety: real-time thread. Frames are handed to the target request layer through their
 * done flags and the normal-priority request list, whose only producer is this thread.
 * The per-step path allocates nothing, takes no lock and prints nothing in steady state: only the
 * transitions that disable a group or close a file print. In a simulation only, a step may wait,
 * sleeping and bounded, for a consumer that would otherwise lose its samples (TavoAcq_HoldUntil).
 */
#ifndef TAVO_ACQUISITION_H
#define TAVO_ACQUISITION_H

#include <stdint.h>

#include "executive/TavoHostWire.h"
#include "executive/TavoUnitServices.h"
#include "executive/acquisition/TavoAcqGroups.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TAVO_ACQ_WAIT = 0, TAVO_ACQ_READY = 1, TAVO_ACQ_ACQUIRE = 2, TAVO_ACQ_SYNC = 3 };
enum {
    TAVO_FILE_CLOSED = 0,
    TAVO_FILE_CLOSING = 1,
    TAVO_FILE_OPEN = 2,
    TAVO_FILE_OPENING = 3,
    TAVO_FILE_BEHIND = 4,
    TAVO_FILE_STOPPED = 5
};
#define TAVO_ACQ_FIRST_FILE_GROUP 25
#define TAVO_ACQ_PATH_MAX 260
#define TAVO_MAT_HEADER_FIXED 20 /* type, rows, columns, imaginary, name length */

/* Requests of acquisition frames or packets that found the request list full and went later, each
 * counted once (never printed in the step; the close-down reports them). */
extern uint32_t TavoAcqRefusedRequests;

/* Probe record: the pending synchronised feedback and client 1's connection. */
typedef struct TavoProbeRecord {
    CS_REPLY reply;
    int feedbackDone;
    CS_Connection conn;
} TavoProbeRecord;
extern TavoProbeRecord probe;
extern int probeStatusUpdated;

/* One state step of a group (exposed for tests). */
int TavoAcq_OP_STATE_WAIT(AcqControl* c, int group);
int TavoAcq_OP_STATE_SYNC(AcqControl* c);
int TavoAcq_OP_STATE_READY(AcqControl* c, int group);
/* Samples one step into the group's ring: the parked samples left; *full 1 when the frame is used up. */
int acq_one_data(AcqLocalData* ld, AcqControl* c, int group, int* full);

/* File-writer blocks (groups 25 to 29). The registration's result points at the group's file
 * state; NULL on failure. */
int32_t* TavoAcq_WriteFileRegister(int nSig, const double* const* signals, double sampleTime, const char* unused,
                                   const char* fileName, const char* varName, int group, int decimation, int samples,
                                   int bufferSize, uint32_t maxFileSize);
int TavoAcq_WriteFileChangeName(int group, const char* fileName, const char* varName);
int32_t* TavoAcq_WriteFileStatus(int group);
/* The path rule of file-writer names: a bare name goes into the model folder, a relative path is
 * taken below the model folder; absolute paths must lie inside it and ".." is refused. 0, or -1
 * (refused or longer than 260 characters). */
int TavoAcq_FilePath(const char* name, char* out, size_t outSize);

/* The close-down's last frames: each host group's frame still being filled goes to the host
 * short, its size giving its real sample count, when the host asked for it; otherwise "the last N
 * step(s) were not sent" is said with why. The frames sent (their requests posted). */
int TavoAcq_SendLastFrames(void);

/* Says, once, the samples the group's file lost (AcqControl.fileLostSamples) with the file's name,
 * then clears the count: the count said, 0 when none was lost. */
uint64_t TavoAcq_ReportFileLoss(int group);

/* Bounded wait of TavoAcq_OpenCloseFile(…, 1) in milliseconds (a lost request never holds the
 * loop); 0 restores the default of 30 s. */
void TavoAcq_SetFileWaitLimit(int ms);

/* What a simulation's hold for the host runs while it waits (the loop's host and target request
 * service); NULL restores that. */
void TavoAcq_SetHoldService(void (*serve)(void));
/* A simulation's hold (never in real time, which does not wait): runs the hold service and sleeps
 * until ready(context) answers non-zero, at most 1000 ms and never past the stop flag. 1 when it
 * answered, 0 otherwise (real time included); the caller reports a hold that ended unserved. */
int TavoAcq_HoldUntil(int (*ready)(void*), void* context);

/* Master's answer once a synchronised probe command is applied everywhere: 0 nothing sent, else the
 * result of CS_RequestSendData. */
int TavoProbeCtrl_Feedback(int group, AcqParam* unused1, int unused2, unsigned short cmd);
/* Attaches a monitoring logger to the controller: 0. */
int TavoMonitoring_InitController(void* logger);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_ACQUISITION_H */
