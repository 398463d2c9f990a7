/* Host request dispatch and system commands: takes one queued host request off the ring per call
 * and gives it to the handler of its client (0 system control, 1 parameters, 2 snapshots,
 * 3 probe and acquisition control, 4 returned signals, 5 blobs); the system-control handler with
 * its commands (pause, step size, execute, single step, reset, disconnect, time information ...);
 * the system memory (creation, removal); and the execution-loop state the commands write.
 *
 * Thread-safety: dispatch, handlers and the loop state belong to the real-time thread (between
 * steps). Handler registration and the system memory's creation and removal run at start-up and
 * close-down, before and after the other threads.
 *
 * Every request is consumed: an invalid client id, a client without handler and a handler failure
 * all advance the ring. Handlers get the request's data length and must check
 * every length, count, index and offset in the data against it.
 */
#ifndef TAVO_HOST_DISPATCH_H
#define TAVO_HOST_DISPATCH_H

#include <stdint.h>

#include "executive/TavoExecLoop.h"
#include "executive/TavoHostWire.h"

#ifdef __cplusplus
#include <atomic>

extern "C" {
#endif

/* ---- Execution-loop state written by the system commands ---------------------------------
 * Owned by the execution loop (ButtonCommand, TavoExecState) and start-up (the others);
 * speedFactor, written by the status merge, is defined by the host dispatch. */
#ifdef __cplusplus
extern std::atomic<int> ButtonCommand; /* pending master status request: 1 execute, 2 pause, 3 single step, 5 reset */
extern std::atomic<int> TavoExecState; /* TAVO_STATE_* (executive/TavoExecLoop.h) */
#endif
extern double calcStep;       /* step size, seconds */
extern int speedFactor;       /* step multiplier; 0 reads as 1 */
extern double modelStopTime;  /* seconds */
extern double modelPauseTime; /* seconds */
extern int TavoMaster;        /* non-zero on the master partition */

enum { TAVO_BUTTON_EXECUTE = 1, TAVO_BUTTON_PAUSE = 2, TAVO_BUTTON_SINGLE_STEP = 3, TAVO_BUTTON_RESET = 5 };

/* Largest step the loop can carry: the exchange manager and the status exchange hold the step as
 * unsigned 32-bit nanoseconds. */
#define TAVO_MAX_STEP_SECONDS 4.294967
// The shortest step the step timer can pace (one microsecond).
#define TAVO_MIN_STEP_SECONDS 1e-6
/* Smallest step of the software step timer, microseconds. */
#define TAVO_MIN_SOFT_TIMER_STEP_US 20

/* Tells the step-size command whether the step is paced by the software step timer (the loop's
 * clock choice). NULL (the default) means another clock. */
typedef int (*TavoSoftTimerQuery)(void);
void TavoSystemCtrl_SetClockQuery(TavoSoftTimerQuery query);

/* ---- Dispatch ---------------------------------------------------------------------------- */

/* The results of the dispatch and of the system-control handler (their own numbers: the 4 of a
 * client without handler is no stop). */
enum {
    TAVO_HOSTREQ_OK = 0,
    TAVO_HOSTREQ_NO_HANDLER = 4,  /* the client has no handler */
    TAVO_HOSTREQ_EMPTY = 11,      /* no request queued */
    TAVO_HOSTREQ_NO_SIDE = 14,    /* the host request side was not created */
    TAVO_HOSTREQ_INVALID = 22     /* an invalid client id, or a malformed request */
};
/* The status of a system command in its feedback (gLastSysCmd.status). */
enum { TAVO_SYSCMD_STATUS_OK = 0, TAVO_SYSCMD_STATUS_REFUSED = 22 };

/* A client handler: its data, the request data (after the 8-byte header) and the data length.
 * Non-zero reports a failure (printed at the run-debug level); the request is consumed anyway. */
typedef int (*TavoHostHandlerFn)(void* data, void* request, int32_t dataLen);

typedef struct HostClientHandler {
    int clientId;
    TavoHostHandlerFn handler;
    void* data;
} HostClientHandler;

/* Fills the system-control record and the records registered so far (late start-up). */
void TavoHostRequest_SetBuffers(void);
/* Registers the handler of client 1 to 5 (used by the parameter, snapshot, probe, signal and blob
 * clients): TAVO_HOSTREQ_OK, or TAVO_HOSTREQ_INVALID for another client id. Takes effect at TavoHostRequest_SetBuffers, or at
 * once when it has already run. */
int TavoHostRequest_RegisterHandler(int clientId, TavoHostHandlerFn handler, void* data);
/* Forgets all handlers (close-down; tests). */
void TavoHostRequest_ResetHandlers(void);
/* One dispatch: TAVO_HOSTREQ_OK handled (or the result of the main-thread poll), TAVO_HOSTREQ_EMPTY
 * nothing queued, TAVO_HOSTREQ_NO_SIDE no host request side, TAVO_HOSTREQ_INVALID invalid client
 * id, TAVO_HOSTREQ_NO_HANDLER no handler. */
int TavoHostRequest_Handle(long availTime, long* pUsedTime);

/* The client-0 handler: TAVO_HOSTREQ_OK, or TAVO_HOSTREQ_INVALID when the request was refused as
 * malformed (its feedback status TAVO_SYSCMD_STATUS_REFUSED). */
int TavoSystemCtrl_Recv(void* handlerData, void* request, int32_t dataLen);

/* ---- System memory ----------------------------------------------------------------------- */

/* Applies TAVO_PRINT_MAX to CS_CLIENT_MAX_QUEUE[0] (value + 5 when above the current length
 * less 5; at most 100005). */
void TavoSystemCtrl_ApplyPrintMax(void);
/* The model name (start-up's; "model" while unset). */
extern char* MODEL_NAME;
/* Creates the system memory `name` (log-file name and stale-log removal after MODEL_NAME), stores
 * it in *segment and its descriptor in *handle, and starts posting prints to the host.
 * 0, or -1 (*segment = -1 cast to a pointer). */
int TavoSystemCtrl_Init(const char* name, void** segment, int* handle, int cpuSpeedMhz);
/* The system memory's own check: the words its creator wrote once (id, pid, sizes, the check word
 * TAVO_SYS_MEM_CHECK in its last 4 bytes) still read so and its ring positions are in range.
 * 0 sound (or no memory created here); 1 damaged, `why` (when given) names the memory, the word,
 * its byte and what it reads. No system call, no allocation: for every step. */
int TavoSysMem_Check(char* why, int whySize);
/* Stops posting prints, unmaps and removes the system memory; *segment = NULL. 0. */
int TavoSystemCtrl_Stop(void** segment, int* handle);
/* Serves target requests every 1 ms until `flag` has a post, then consumes it: `flag`; NULL when
 * no post came within 30 s (300 s with the extended time-outs). */
TV_FLAG* TavoWaitForRequestDone(TV_FLAG* flag);
int TavoKaldoTargetRequest_Handle(void);
/* Extended time-outs (TAVO_DEBUG) for the waits of this unit. */
void TavoSystemCtrl_SetExtendedTimeouts(int extended);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_HOST_DISPATCH_H */
