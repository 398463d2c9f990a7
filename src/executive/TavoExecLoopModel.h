// How the execution loop reaches the model: one step, the stop request, the error text and the
// fixed step size. By default these go to the process's model table (TavoModelLink.h: the process
// entry's Tavo_OneStep and the partition's accessors); tests and benchmarks give the loop a table
// of their own.
//
// Thread-safety: set before the loop starts, on the thread that runs it. Ownership: the table is
// the caller's and must outlive the loop.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavoLoopModelOps {
    // required: one base-rate step; `taskArg` is the task record the running loop was started with
    void (*oneStep)(void* model, void* taskArg);
    uint8_t (*getStopRequested)(void* model);           // required
    void (*setStopRequested)(void* model, uint8_t flag);  // required
    const char* (*getErrorStatus)(void* model);         // required: NULL while no error
    double (*getFixedStepSize)(void* model);            // required: seconds
} TavoLoopModelOps;

// NULL restores the default table.
void TavoExecLoop_SetModelOps(const TavoLoopModelOps* ops);
// The table in use (never NULL).
const TavoLoopModelOps* TavoExecLoop_GetModelOps(void);
// A rate thread's start, run once by the loop at its entry with its task record, before anything
// else of the loop (the multitasking start makes each loop wait there for its go); NULL: none.
void TavoExecLoop_SetThreadStart(void (*threadStart)(void* taskArg));

// Where a loop on a rate thread meets the other loop of the process when the communication task
// runs on a thread of its own. Each wait returns 0 when the stop flag ended it, and the loop then
// ends the cycle at once. Without hooks (a single-thread process) the running thread is at once the
// base-rate and the communication thread and the loop meets nobody.
typedef struct TavoLoopRateHooks {
    int (*isBaseRate)(void* taskArg);       // required
    int (*isCommunication)(void* taskArg);  // required
    // Communication thread, top of each cycle in any state but 0, 5 and 6: its release.
    int (*rateWait)(void* taskArg);
    // Base-rate thread, end of the wait phase: the communication task is free when it must be.
    int (*commRateCheck)(void* taskArg, int state, unsigned singleStepCount);
    // Communication thread, end of each pause cycle: its reply.
    void (*pauseEnd)(void* taskArg);
    // Base-rate thread, each pause cycle: the communication thread's reply, then its release for
    // one more pause cycle while the state is still pause.
    int (*pauseHandOver)(void* taskArg);
    // Base-rate thread, end of a single step: the communication task's reply is held while the
    // return to pause is decided, then given back.
    int (*singleStepEndWait)(void* taskArg);
    void (*singleStepEndDone)(void* taskArg);
} TavoLoopRateHooks;

// NULL: none (the single-thread loop).
void TavoExecLoop_SetRateHooks(const TavoLoopRateHooks* hooks);

// Set by a multitasking start: nonzero while no slower rate thread runs the model (called on the
// thread that releases them, or while that thread waits). With it set, a parameter change of the
// run is written by the base rate's dispatch, not by the loop, and the pause cycle writes one only
// while it returns nonzero; a change not written stays ordered for the next cycle. NULL: none.
void TavoExecLoop_SetRatesIdle(int (*ratesIdle)(void));

#ifdef __cplusplus
}
#endif
