// The execution loop of a model process: the fixed-step loop that runs on the real-time thread once
// the late start-up is done, with its execution states (pause, run, single step, reset, stop on
// error, stop asked by the model), the overrun policy, the stop and pause times, the idle sleep
// of a paused model, and the check after each step that no exchanger lost its link with its peer
// (a loss while the run goes on sets error 44 with the link's name and stops the run).
//
// Thread-safety: TavoExecutionMainLoop and everything it calls run on the real-time thread; a
// multitasking process whose communication task has a loop of its own runs it on two (the base-rate
// and the communication thread). The state words below are process-wide; TavoExecState and
// ButtonCommand (and TavoSwitchState) are atomic because both loops use them; GBLbuf.stopExecutionFlag is volatile
// and accessed atomically because signal handlers also raise it. Nothing here allocates once the loop runs.
// Ownership: the loop owns nothing it did not create; the model handle belongs to the process entry.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <atomic>

extern "C" {
#endif

// Values of TavoExecState.
enum {
    TAVO_STATE_STOP_ON_ERROR = 0,
    TAVO_STATE_PAUSE = 1,
    TAVO_STATE_RUN = 3,
    TAVO_STATE_SINGLE_STEP = 4,
    TAVO_STATE_RESET = 5,
    TAVO_STATE_STOP_BY_MODEL = 6
};

// Values of typeOfClock (the rate record's field): how this partition's step is paced.
enum {
    TAVO_CLOCK_BY_DATA = 1,          // by data from another partition
    TAVO_CLOCK_BY_FASTER = 2,        // by a faster partition of this machine (with I/O)
    TAVO_CLOCK_OWN = 3,              // own clock: timer, polling, board or exchange manager
    TAVO_CLOCK_BY_FASTER_REMOTE = 4, // by the clock partition of this (remote) machine
    TAVO_CLOCK_BY_REMOTE_DATA = 5,   // by data from a partition of another machine
    TAVO_CLOCK_EXTERNAL = 6          // external timer of another partition
};

typedef struct GBLbuf_Struct {
    volatile int16_t stopExecutionFlag;  // non-zero: the loop ends at the end of the cycle
    int16_t isrOverrun;
    int16_t* overrunFlags;
    const char* errmsg;
} GBLbuf_Struct;

// The task record the loop is started with. In a single-thread process only `model` is used; a
// rate thread's record begins with the same field.
typedef struct TavoLoopTask {
    void* model;     // the model handle used by the model accessors
    int taskIndex;   // rate index (0: base rate)
} TavoLoopTask;

// ---- Loop state (defined by the loop) ----
#ifdef __cplusplus
// Both loops of a multitasking process read and write these: atomic (sequentially consistent).
extern std::atomic<int> TavoExecState;    // see the enum; start-up leaves it at 1 (pause)
extern std::atomic<int> ButtonCommand;    // pending master status request (0 none; 1, 2, 3, 5, 7); consumed by the merge
extern std::atomic<int> TavoSwitchState;  // phase last entered: 1 pause, 3 run, 4 single step
#endif
extern int DataSyncPause;           // data exchange held in pause; cleared by every base-rate step
extern GBLbuf_Struct GBLbuf;
extern uint8_t bTavoAskResetOverruns;
// How this partition's step is paced (TAVO_CLOCK_*) is subSysInfo.typeOfClock (TavoRatesMem.h): the
// late start-up copies this partition's elected record there (1 when the election failed).
// The step counter value of the loop's last pause entry is OSLastPause (TavoCpu.h).

// ---- Settings the loop reads; start-up defines them (TavoInit.h, TavoLateInit.h) ----
// gPauseSleepMs, modelStopTime, modelPauseTime, TavoStopOnOverrun, TavoDelayStopPauseOnOverrun,
// TavoOnOverrunAction, TavoMessagePrecisionFactor, TavoAutoStart, snapshotEnabled, callAcq,
// timing_outp, desiredPrio/desiredAlgo, cpuSpeedMhz, calcStep, TavoCalculationStep, nbSubSys,
// TavoMaster, TavoUpdateSkipCount, bTavoBoardHWClock_State: one definition each, in start-up's
// value object (TavoStartupState.cpp), which a unit test sets as it needs.

// The loop. Returns when GBLbuf.stopExecutionFlag is set at the end of a cycle (or at entry), after
// _enable_interrupts() and CB_TavoPreReset(). `taskArg` points at a TavoLoopTask.
void TavoExecutionMainLoop(void* taskArg);

// The calculation step refresh: when calcStep differs from the run-time memory's, both that and
// TavoCalculationStep take it and TavoCalculationStep_us becomes calcStep x 1e6 rounded. A step
// that is not finite or not above 0, or above TAVO_MAX_STEP_SECONDS, is not taken.
void TavoRefreshCalculationStep(void);

// 1 when this partition's step is paced by the software timer (not polling); given to the host's
// step-size command through TavoSystemCtrl_SetClockQuery at loop entry.
int TavoLoopUsesSoftTimer(void);

// No caller in the executive; kept for the callers of the model code.
void TavoWaitForShMem(void);
void TrigSubSys(void);

#ifdef __cplusplus
}
#endif
