// Processor facts and placement of a model process: the core mask this system may use, the number
// of cores and the highest core, the calling thread's affinity, the cycle counter and its calibrated
// frequency, the core and real-time priority chosen for the partition at start-up, and the exchange
// manager's overrun hook.
//
// Core masks are 32-bit, one bit per core 0 to 31; cores 32 and above cannot be named in a mask and
// are left out of every mask (never folded onto a lower core).
//
// Thread-safety: the facts (TvGetPhysCpuMask, TvGetNumCpus, TvHighestCpuNum, GetCpuSpeedHz) may be
// called from any thread. _set_target_topology runs once on the main thread at start-up.
// onOverrunDetected runs on the real-time thread only; it allocates nothing, takes no lock and
// prints nothing. The process-wide values below are plain words written by start-up and the loop.
#pragma once

#include <stdint.h>
#include <time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Highest core number the placement accepts.
#define TAVO_MAX_CPU_NUM 63
// Entries of _assignedCpuMap: one per partition a node map can name.
#define TAVO_ASSIGNED_CPU_MAP_SIZE 65

// The processor's cycle counter, used for all in-step timing. GetCpuSpeedHz gives its rate.
static inline uint64_t TvReadCycleCounter(void)
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#elif defined(__aarch64__)
    uint64_t v;
    __asm__ __volatile__("mrs %0, cntvct_el0" : "=r"(v));
    return v;
#else
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
#endif
}

// ---- Processor facts ----

// The cores this system may use: the list in "/cpusets/cpuset.cpus" (read once and kept), else the
// process's affinity (read on every call). Returned and stored through `mask` when not NULL.
unsigned TvGetPhysCpuMask(int* mask);
// Number of cores in the core mask.
int TvGetNumCpus(void);
// Highest core number in the core mask (0 when none).
int TvHighestCpuNum(void);
// Parses a core list ("0-3", "2,5-6"): decimal numbers and ranges joined by '-', separated by ','.
// Stops at an item that does not begin with a digit, a range whose end is below its start, a core
// above 31 (that item is not taken), a newline or the end. The mask of the cores read.
unsigned TvParseCpuList(const char* text);
// The calling thread's affinity as a 32-bit mask; 0, or errno when it cannot be read.
int TvGetAssignedCpuMask(int* mask);
// Binds the calling thread to the cores of `mask`. 0 when the affinity read back equals the mask;
// EINVAL when setting fails or the read-back differs; errno when it cannot be read back.
int TvAssignCpuMask(unsigned mask);
// Frequency of TvReadCycleCounter in Hz, found once per process: read from the machine's cache
// (TAVO_CPU_SPEED_CACHE) when it was found since this boot, else the kernel's figure when a short
// measurement confirms it (TavoCounterHzFromKernel), else calibrated against CLOCK_MONOTONIC (about
// 30 ms); either is cached for the next processes. Also stored through `hz` when not NULL. 0 when it
// cannot be measured.
unsigned long long GetCpuSpeedHz(unsigned long long* hz);
// The cache file: "<boot id> <hz>\n", written whole (renamed into place), 0644.
#define TAVO_CPU_SPEED_CACHE "/dev/shm/TAVO_CPU_SPEED"
// The same through the cache file `cachePath` (NULL: no cache); `measured` is set to 1 when this
// call calibrated. A cache of another boot, of another form or with a rate outside 1 MHz to
// 100 GHz is ignored (and replaced).
unsigned long long TavoCounterHzCached(const char* cachePath, int* measured);
// The kernel's processor clock ("cpu MHz" in `cpuinfoPath`, NULL: /proc/cpuinfo) in Hz when the
// counter runs at a constant rate (constant_tsc, nonstop_tsc) and two 2 ms windows measure the
// same rate to 2 parts in 10^4; else 0 (the caller calibrates).
unsigned long long TavoCounterHzFromKernel(const char* cpuinfoPath);
// Marks the start of a run (the loop enters run from pause or start-up): the overruns counted from
// here on never exceed the periods of wall time since, nor fewer than the steps run.
void TavoOverrunPeriods_Start(void);

// ---- Placement at start-up ----

// For each partition of this machine, in node-map order, the core it runs on.
extern int _assignedCpuMap[TAVO_ASSIGNED_CPU_MAP_SIZE];
// This partition's index in that order; its core is _assignedCpuMap[_indexAssignedToPhysNode].
extern int _indexAssignedToPhysNode;
// Bolt mode wanted for this partition (shield and run without interrupts); 0 here.
extern int TavoDisableInt;
// Priority and policy the loop applies to the real-time thread at its first run cycle.
extern int desiredPrio;
extern int desiredAlgo;

// Places the partition: its index among the partitions of its machine, its core through the System
// library's assignment, the multitasking check, and the real-time priority (DEBUG_MAIN_PROC,
// USER_MAIN_PRIORITY). `highestCpu` is TvHighestCpuNum(). 0, or 1 when the partition cannot be placed
// (error status 35 with source "TavoInit" for an unsupported configuration). Reads the start-up
// values declared below.
int _set_target_topology(int highestCpu);

// ---- Overrun records and hook ----

// One recorded overrun: the step counter value, then 0.0.
typedef struct TavoOverrunRecord {
    double step;
    double reserved;
} TavoOverrunRecord;

// Allocated by start-up with TavoStopOnOverrun entries when that limit is positive.
extern TavoOverrunRecord* Overrun;
extern int TavoNbOverrun;
extern double TavoLastOverrunStep;
// Step counter at the last pause. Within gNbStepWithoutOverruns x TavoStatusDecimation steps after
// it (or after the run's start) one lost period is forgiven per step of that grace, the pause's own
// included; those lost beyond are counted.
extern double OSLastPause;
extern int gNbStepWithoutOverruns;

// Called on the real-time thread when the exchange manager detects an overrun of its clock: counts it
// (and records it while fewer than TavoStopOnOverrun are recorded), except within the grace after a
// pause.
void onOverrunDetected(void);
// The same for `count` periods at once (a wake-up that came several periods late); 0 does nothing.
void onOverrunsDetected(unsigned count);

// ---- Start-up values read here (owned by start-up and the loop) ----
extern unsigned short TavoLogicalNode;
extern int TavoSimulationMode;
extern int TavoSyncOS;
extern int TavoSimulationHighPrio;
extern int TavoNumCpus;
extern int FIRST_TID;
extern int NUMST;
extern char* MODEL_NAME;
extern int TavoStopOnOverrun;
extern int TavoStatusDecimation;

#ifdef __cplusplus
}
static_assert(sizeof(TavoOverrunRecord) == 16, "an overrun record is two doubles");
#endif
