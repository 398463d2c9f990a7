// Process entry and model step of a model process: the life of the process in a fixed order
// (register the model, start the runtime, start the model and the exchange manager, run, terminate,
// close), the base-rate step the loop calls, and the small helpers generated with every partition.
// Each model executable's main() is one call: return TavoProcessMain(argc, argv, &partition).
//
// Exit status: 0 after a normal run; 1 when start-up, the timing engine or a block start fails, or
// when the model reported an error during the run.
//
// Thread-safety: TavoProcessMain and Tavo_OneStep run on the main (real-time) thread;
// Tavo_OneStep is not re-entrant.
#pragma once

#include <stddef.h>

#include "executive/TavoExternal.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the process entry needs of its partition.
typedef struct TavoPartitionEntry {
    TavoModelRegisterFn registerModel;  // the partition's registration function
    int numSampleTimes;                 // the partition's number of sample times
} TavoPartitionEntry;

int TavoProcessMain(int argc, char** argv, const TavoPartitionEntry* partition);
// One base-rate step of the model.
void Tavo_OneStep(void* model);
// The model name seen by a block, from its path: a heap copy of the text before the first '/'
// (the caller frees it), or the static "TAVORT_GENERIC_MODELENAME" for an empty path or one that
// begins with '/' (not to be freed).
char* Tavo_getModelName(const char* blockPath);
// 1 when `name` is the static generic name Tavo_getModelName may return.
int Tavo_isGenericModelName(const char* name);

extern double rtInf;
extern double rtMinusInf;
extern double rtNaN;
void localrt_InitInfAndNaN(size_t realSize);
void rt_UpdateContinuousStates_NCSTATE0(void* model);
void rt_SubRate(void);

// Step settings read by Tavo_OneStep.
extern uint8_t bTavoBoardHWClock_State;  // TAVO_BOARD_CLOCK_*
// Values of bTavoBoardHWClock_State: no board clock expected; the step must come from an I/O
// board clock that has not appeared yet; the exchange manager's clock paces the step.
enum { TAVO_BOARD_CLOCK_NONE = 0, TAVO_BOARD_CLOCK_AWAITED = 1, TAVO_BOARD_CLOCK_PACING = 2 };

#ifdef __cplusplus
}
#endif
