// Set-up and tear-down of the asynchronous subsystem communicator: an emitter block and a receptor
// block of one model process share a record with two signal buffers and a mutex. The emitter makes
// the record and hands its address to the receptor through the model's signal between them; after the
// model's initialisation each side checks that its partner is there. How the blocks use the record
// at run time is theirs.
//
// Thread-safety: start, checks and end run on the main thread (block start, after-initialisation
// callbacks, block end). Ownership: the emitter's end frees the shared record; `sizes`, `outputs`
// and `inputs` are the block's and are freed by TavoClose_async_st_emit.
#pragma once

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_ASYNC_MAGIC_EMITTER 1313
#define TAVO_ASYNC_MAGIC_CONFIRMED 1212

typedef struct TavoSharedData_async_st_emit {
    double* buffer0;  // totalSize doubles, zeroed
    double* buffer1;
    int index0;  // -1
    int index1;  // -1
    int state;   // 0
    int magic;   // 1313 from the emitter, 1212 once the receptor saw it
    int totalSize;
    int* sizes;  // the emitter's sizes
    pthread_mutex_t mutex;
} TavoSharedData_async_st_emit;

typedef struct TavoLocalData_async_st_emit {
    char error;        // 1 when the start failed
    double* outputs;   // the block's output slots (the emitter's first one carries the record's address)
    double* inputs;    // the block's input slots (the receptor's first one receives it)
    int* sizes;        // widths of the carried signals
    unsigned irqMode;  // TV_ASYNC_SUBSYS_TRIG_IRQ_DISABLE when set (1: interrupts off around exchanges)
    int count;         // entries of sizes
    char isReceptor;
    TavoSharedData_async_st_emit* shared;
} TavoLocalData_async_st_emit;

// Block start: 0, or -1 with `error` set when memory is short.
int TavoInit_async_st_emit(TavoLocalData_async_st_emit* data);
// After-initialisation checks (registered by the start with priorities 50 and 49, sample time 0).
void Tavo_CB_After_Init_async_st_emit(void* data);
void Tavo_CB_After_Init_async_st_rec(void* data);
// Block end: always 0.
int TavoClose_async_st_emit(TavoLocalData_async_st_emit* data);

#ifdef __cplusplus
}
#endif
