// Multitasking rate threads: a model with several sample times runs its base rate in the execution
// loop and each slower rate on a thread of its own, released by the base rate at the rate's sample
// hits. A released thread runs its rate's step (outputs, update, task time); a rate that has not
// run every release it was given at its next hit is counted as an overrun and released again (the
// release is queued). A parameter change is written only while no rate thread runs the model. When a task has the communication rate (base step x FWrate) it runs a loop of its own
// on the calling thread, exchanging the status at that rate, and the base-rate loop runs on a
// thread of its own; the two loops meet in lock-step at the loop's rate hooks. Otherwise the
// calling thread runs the one loop.
//
// Thread-safety: TavoMultiTasking runs on the thread that runs the loop; the pacing objects (one
// unblock and one reply per task, process-private semaphores or counter pairs in Bolt mode) order
// the rate threads, which share the model's data. Nothing else is locked.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TavoUpdateContinuousStatesFn)(void* model);
typedef void (*TavoUpdateTaskTimesFn)(double* t, void* timingData, int tid);
typedef double (*TavoRateSchedulerFn)(int numSampleTimes, void* timingData, int* sampleHits, int* perTaskHits);

// Starts the rate threads, runs the loop on the calling thread, then stops the threads and frees
// the pacing objects. A thread that cannot be started records error 26 and nothing runs.
void TavoMultiTasking(void* model, TavoUpdateContinuousStatesFn updateContinuousStates,
                      TavoUpdateTaskTimesFn updateTaskTimes, TavoRateSchedulerFn rateScheduler);

// Thread entries (the record is the task record of TavoMultiTasking); both return 0.
int rt_SubRateInitClose(void* record);
int rt_BaseRateInitClose(void* record);

// baseRatePid and fireWirePid are start-up's (TavoInit.h).
extern int FWtid;
extern int BaseRatetid;
extern volatile int ExecutionMainLoopFinished;
// Runs of each rate since TavoMultiTasking started (entries 0 to NUMST - 1); for tests and reports.
extern volatile long TavoRateRuns[64];

#ifdef __cplusplus
}
#endif
