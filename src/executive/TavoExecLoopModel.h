// How the execution loop reaches the model: one step, the stop request, the error text and the
// fixed step size. By default these are the process entry's Tavo_OneStep and the partition's
// accessors; tests and benchmarks give the loop a table of their own.
//
// Thread-safety: set before the loop starts, on the thread that runs it. Ownership: the table is
// the caller's and must outlive the loop.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavoLoopModelOps {
    void (*oneStep)(void* model);                       // required: one base-rate step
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

#ifdef __cplusplus
}
#endif
