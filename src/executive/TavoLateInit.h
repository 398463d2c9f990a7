// Late start-up of a model process (second half of start-up, after the model's start functions):
// monitoring and acquisition memory, the I/O initialisation callbacks, the rates memory and the
// step clock, the Bolt choice, the software timer, the parameter and signal pages, the master/slave
// link, the meeting of the partitions, then the execution loop on the calling thread (or the rate
// threads); after the loop, the run summary and the close callbacks. TavoMainLoop is defined here
// (TavoLateInit.cpp); the loop itself is TavoExecutionMainLoop.
//
// Thread-safety: TavoMainLoop runs once on the main thread. parametersRTCallback is called by the
// parameter service on the thread that applies a parameter change.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Parameter and signal pages.
#define TAVO_PARAMS_PER_PAGE 4060
#define TAVO_SIGNALS_MAX_VALUES 8121

extern int TavoMaxParamsValues;
extern int TavoNumParamsValues;
extern int TavoNumParamsPages;
extern int TavoNumParamsLastPageValues;
extern int g_signalsMaxValuesCnt;
extern char mRateShMemName[4096];
extern int TavoLocalBoltMode;
extern int TavoBoltMode;
extern int TavoCommrtPollingMode;
extern int NeedSendStatus;
extern double BaseSampleTime;
extern int nbSampleTime;
extern int TavoUpdateSkipCount;
// The rates memory this process opened (NULL when none) and its descriptor.
extern void* gRateMem;
extern int gRateMemHd;

// Runs the late start-up, the loop, and the after-run steps. The three functions are passed on to
// the rate threads (NULL for the last two in a single-tasking model).
void TavoMainLoop(void** modelRef, void (*updateContinuousStates)(void*),
                  void (*updateTaskTimes)(double*, void*, int), double (*rateScheduler)(int, void*, int*, int*));
// Reports a real-time parameter change to the host: "%016llX|%s" (value bits, name), code 68.
void parametersRTCallback(const char* name, double value);
// The report text of a parameter change, cut to `size` - 1 characters: its length.
int TavoFormatParameterReport(char* out, int size, const char* name, double value);

// Page split of n parameters: values per page, pages, values of the last page.
void TavoSplitParameterPages(unsigned n, int* valuesPerPage, int* pages, int* lastPageValues);
// Integer ratio of the fixed step to the command-line step for the status word; never 0.
unsigned TavoStepRatio(double fixedStep, double commandStep);
// Non-zero when the link medium of this type carries Bolt mode between machines (the media whose
// medium.cmake says BOLT, and the folderless ones the links declare so).
int TavoLinkTypeCarriesBolt(int type);

#ifdef __cplusplus
}
#endif
