// Monitoring probes: named phases of a step stamped with the processor's cycle counter, the closing
// of each running step's record (acquisition copy, ring of the last steps, analysis), the common time
// origin of the partitions of one machine (a small shared memory), the analysis of a step's stamps
// into microseconds with running statistics, and the printing of the ring at pause or close-down.
//
// Thread-safety: everything runs on the thread of the execution loop, or on the main thread before
// the loop starts and after it ends; nothing is locked. Ownership: the logger `mon_logger` owns every
// buffer it points at; TavoMonitoring_CloseLogger frees them. The block view's `values` array is
// malloc'd here and freed by whichever of the monitoring block's terminate and the close comes first
// (each clears the pointer).
#pragma once

#include <stdint.h>


#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t Monitor_T;
typedef uint16_t MON_PROBE_ID;
typedef double MON_PROBE_VAL;
typedef char MON_PROBE_NAME[256];
typedef enum { TV_MON_PULSE = 0, TV_MON_EVENT = 1 } TV_MON_PROBE_TYPE;

#define MON_NO_PROBE ((MON_PROBE_ID)0xFFFF)
#define MON_NUM_INTERNAL_PROBES 22
#define MON_MAX_IO_PROBES 128
#define MON_SYNC_SHMEM_SIZE 28
// The ring keeps at most this many of the last steps, whatever the stop time: its memory and its
// print at the end stay bounded. The running statistics cover every step.
#define MON_MAX_LOG_STEPS 10000
#define MON_DEFAULT_LOG_STEPS 10

// One probe's analysis (times and durations in microseconds).
typedef struct MON_PROBE_RESULT {
    uint16_t id;
    uint16_t subsysId;
    double start;
    double stop;
    double duration;
    double sumDuration;
    double minDuration;
    double minStep;
    double maxDuration;
    double maxStep;
    double mean;
} MON_PROBE_RESULT;

typedef struct MON_LOGGER_OBJECT_TYPE {
    uint8_t bEnabled;
    Monitor_T cpuRef;
    double syncRef;
    int nbSendRecv;
    int nbIoProbes;
    uint32_t totalProbes;
    double dblSpeedMhz;
    MON_PROBE_VAL* pMonValues;
    uint32_t bufSize;
    MON_PROBE_ID IoProbesIds[MON_MAX_IO_PROBES];
    char* strProbesNames;
    uint32_t totalNamesLen;
    uint32_t nbStatValues;
    uint32_t bInitStats;
    int lastNbOverruns;
    MON_PROBE_RESULT* pMonResults;
    uint8_t bFullAnalyse;
    uint8_t bBlockPresent;
    MON_PROBE_VAL* pAcqValues;
    void* pCtrl;
    MON_PROBE_NAME* pProbesNameList;
    TV_MON_PROBE_TYPE* pEventsTypeList;
    uint8_t* bActiveList;
    MON_PROBE_ID* pRtSendIds;
    MON_PROBE_ID* pRtRecvIds;
    int nbSRIdAlloc;
    MON_PROBE_VAL** pLogValues;
    double* pLogSteps;
    uint8_t bDisplayLogAtPause;
    uint8_t bDisplayLogAtReset;
    uint8_t cDisplayMode;
    int nbLogStep;
    int logIndex;
} MON_LOGGER_OBJECT_TYPE;

// The start record that start-up fills (passed by value).
typedef struct MON_LOGGER_Init_Struct {
    MON_LOGGER_OBJECT_TYPE* pMonLogger;
    uint8_t bIsBossOfMachine;
    int nbSubsysOnMachine;
    int totalSubsys;
    int cpuSpeedMhz;
    int logicalNode;
    uint8_t bIsMaster;
    uint8_t bDebug;
    int loadId;
    int instId;
    char modelNameOri[4096];
} MON_LOGGER_Init_Struct;

// The synchronisation memory of one machine (cross-process, 28 bytes).
typedef struct __attribute__((packed)) MON_Sync_Shmem {
    uint64_t syncRef;
    double dblSpeedMhz;
    int32_t bossReady;
    volatile int32_t syncRefReady;
    int32_t useHW;
} MON_Sync_Shmem;

extern MON_LOGGER_OBJECT_TYPE mon_logger;
extern MON_LOGGER_OBJECT_TYPE* pMonLogger;  // &mon_logger while monitoring is requested, else NULL

// The start's and the logger start's results beside 0.
enum {
    TAVO_MON_E_TIMED_OUT = 11,  // the synchronisation memory or its data did not come in time
    TAVO_MON_E_NO_MEMORY = 12,  // the synchronisation memory cannot be created
    TAVO_MON_E_NO_LOGGER = 22
};
// Start: 0, TAVO_MON_E_NO_LOGGER, TAVO_MON_E_NO_MEMORY, TAVO_MON_E_TIMED_OUT. A synchronisation
// memory left by an earlier run is made anew.
int TavoMonitoring_InitLogger(MON_LOGGER_Init_Struct start);
// The start's result when the machine has no synchronisation hardware though it needs it: monitoring
// goes on, its values unsynchronised between the machines.
enum { TAVO_MON_NO_SYNC_HARDWARE = 2 };
// The start-up's whole monitoring set-up (start record, display settings, InitLogger, InitAnalyzer,
// RegisterInternalProbes): 0, or InitLogger's non-zero result (the caller turns monitoring off).
// A failure of the analyzer or of the registration prints its warning and turns monitoring off here.
int TavoMonitoring_StartupInit(void);
// Registration: the new id, or -1 (off, too many I/O probes, duplicate), TAVO_MON_REG_NO_NAME,
// TAVO_MON_REG_TOO_LATE (too late, no memory), TAVO_MON_REG_NAME_TOO_LONG.
int TavoMonitoring_Register(const char* name, int type);
enum { TAVO_MON_REG_NO_NAME = -2, TAVO_MON_REG_TOO_LATE = -3, TAVO_MON_REG_NAME_TOO_LONG = -4 };
// The internal probes' registration: 0, or -1 (off), TAVO_MON_INTERNAL_MISREGISTERED (a probe did
// not get its id), TAVO_MON_INTERNAL_MISCOUNTED (the count differs), TAVO_MON_INTERNAL_NO_MEMORY.
int TavoMonitoring_RegisterInternalProbes(void);
enum { TAVO_MON_INTERNAL_MISREGISTERED = -2, TAVO_MON_INTERNAL_MISCOUNTED = -3, TAVO_MON_INTERNAL_NO_MEMORY = -4 };
// Closes the registration and allocates the value sets: 0 or -1.
int TavoMonitoring_FinishLoggerInit(void);
void TavoMonitoring_SyncLogger(void);
int TavoMonitoring_StartLogger(void);  // 0 or TAVO_MON_E_TIMED_OUT
void TavoMonitoring_CheckLogger(void);
void TavoMonitoring_LogStart(MON_PROBE_ID id);
void TavoMonitoring_LogStop(MON_PROBE_ID id);
void TavoMonitoring_CloseLogger(void);

// How the loop paced the step whose record it closes.
enum { TAVO_MON_CLOSE_BY_DATA = 1, TAVO_MON_CLOSE_SIMULATION = 2, TAVO_MON_CLOSE_BY_CLOCK = 3 };
// Closes the record of the step that just ended (loop thread, once per running cycle).
void TavoMonitoring_CloseStepRecord(int form);
// The loop's and close-down's log prints: print the ring when the logger asks for it at pause (and the
// step counter is above 1) or at reset.
void TavoMonitoring_DisplayAtPause(void);
// MONITORING_LOGSTEP read and checked: MON_DEFAULT_LOG_STEPS when unset or not a positive whole
// number (warned), MON_MAX_LOG_STEPS for a larger number (the last steps are kept; said once).
int TavoMonitoring_LogStepsSetting(void);
// What the log printing shows (cDisplayMode); any other value shows neither kind of probe.
enum { MON_DISPLAY_INTERNAL = 1, MON_DISPLAY_OTHERS = 2, MON_DISPLAY_BOTH = 3 };
// MONITORING_DISPLAY_MODE read and checked: the low byte of a whole number when it is
// MON_DISPLAY_OTHERS or MON_DISPLAY_BOTH, else MON_DISPLAY_BOTH (a text that is no whole number is
// warned about, naming the variable).
int TavoMonitoring_DisplayModeSetting(void);
// Prints the running statistics of every probe measured since the logger started (steps counted,
// min, max and mean duration in microseconds), one line per probe after a header line.
void TavoMonitoring_PrintRunningStats(const MON_LOGGER_OBJECT_TYPE* logger);
void TavoMonitoring_DisplayAtReset(void);

Monitor_T ClockCycles(void);
uint64_t TavoMonitoring_ReadCpuClock(void);
uint64_t TavoMonitoring_ReadCounter(void);
void MON_LOG_TEST(void);

// The probe-control connection the monitoring description goes out on: the acquisition's probe
// control sets it when it has made the connection (NULL detaches it). Not owned here.
struct CS_Connection;
void TavoMonitoring_SetProbeConnection(struct CS_Connection* conn);
// Posts the monitoring description (the logger's probe counts, the input/output probe ids, the time
// origin, the CPU speed and the probe names; zeros without a logger) with `command` as its command
// code on the probe-control connection: the result of the post, -8 with no connection set.
int TavoMonitoring_ReturnInfos(int command);
// The same description of `logger` (zeros without one) under `command`, posted on `conn`; what
// CS_RequestSendData returns.
int TavoMonitoring_SendInfos(int command, const MON_LOGGER_OBJECT_TYPE* logger, struct CS_Connection* conn);

// Analysis (1 per step when the monitoring block is there) and log printing.
int TavoMonitoring_InitAnalyzer(MON_LOGGER_OBJECT_TYPE* logger);
int TavoMonitoring_Analyze(MON_LOGGER_OBJECT_TYPE* logger);
int TavoMonitoring_DisplayBuffer(MON_LOGGER_OBJECT_TYPE* logger);

// The monitoring block's view of the logger: enabled = bEnabled, numProbes =
// totalProbes, probeNames = strProbesNames, probeSwitch = bActiveList, values = after every analysis
// the 11 fields of each probe's MON_PROBE_RESULT as doubles (id, subsysId, start, stop, duration, ...),
// analyze = the block asks for the per-step analysis (bBlockPresent). NULL while monitoring is off.
#define TAVO_MON_VALUES_PER_PROBE 11
#define TAVO_MON_CURRENT_VALUE 4  // position of a probe's current value in its record
#define TAVO_MON_NO_PROBE 0xFFFFu

typedef struct TavoMonitoringLogger {
    uint8_t enabled;
    uint32_t numProbes;
    const char* probeNames;  // consecutive NUL-terminated names
    uint8_t* probeSwitch;    // one byte per probe; 1 = measured
    double* values;          // TAVO_MON_VALUES_PER_PROBE doubles per probe, or NULL
    uint8_t analyze;         // while set, the loop analyses the probes every step
} TavoMonitoringLogger;

// The process's logger, or NULL when monitoring is not set up.
TavoMonitoringLogger* TavoMonitoring_GetLogger(void);
TavoMonitoringLogger* TavoMonitoring_BlockView(void);  // the view, whether monitoring is on or not
// The probe's index, or TAVO_MON_NO_PROBE.
uint16_t TavoMonitoring_GetProbeId(const char* name);

#ifdef __cplusplus
}
static_assert(sizeof(MON_Sync_Shmem) == MON_SYNC_SHMEM_SIZE, "monitoring sync memory is 28 bytes");
static_assert(__builtin_offsetof(MON_Sync_Shmem, syncRefReady) == 20, "syncRefReady at 20");
#endif
