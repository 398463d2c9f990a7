// Start-up of a model process (first half): reads the seven command-line arguments and the
// environment, fixes the simulation mode, initialises the exchange manager and the acquisition and
// parameter services, places the process, opens the host channel both ways, takes the partition's
// node registry slot and creates the run-time memory (which starts the watchdog). A failed start-up
// removes what it created (system memory, host channel, registry slot, run-time memory and
// watchdog) before returning 1.
//
// Simulation modes (command line -> values tested by the rest of the system):
//   0 "Hardware synchronized"        TavoSimulationMode 0, TavoSyncOS 0, RTA 0
//   1 "Simulation"                   TavoSimulationMode 1, TavoSyncOS 0, RTA 1
//   2 "Software synchronized"        TavoSimulationMode 0, TavoSyncOS 1, RTA 0
//   3 "Simulation with no data loss" TavoSimulationMode 1, TavoSyncOS 0, RTA 0
//   4 "Simulation with low priority" TavoSimulationMode 1, TavoSyncOS 0, RTA 1
//   above 4: TavoSimulationMode as given, TavoSyncOS 0, RTA 0.
// "Real time" everywhere means TavoSimulationMode 0 (modes 0 and 2); TavoIsRealTime() tests it.
// "Hardware synchronised" (a board clock paces the step) means command-line mode 0 only, and is
// tested with TavoIsHardwareSynchronized(). Every rule of the late start-up and the loop that the
// description ties to "hardware-synchronised mode" (polling rule, watchdog nice value, multi-thread
// choice, stop and pause times) uses real time, except the board-clock rules.
//
// Thread-safety: TavoInit and the helpers run once on the main thread before any other thread of
// the process exists (except the host channel threads it starts itself). The process-wide values
// below are plain words: written by start-up, read by every other unit afterwards.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_INIT_ARG_COUNT 8          // the program name and seven arguments
#define TAVO_INIT_PATH_SIZE 4096
#define TAVO_OVERRUN_RECORD_SIZE 16    // see TavoOverrunRecord (TavoCpu.h)

// ---- Identity from the command line ----
extern double initialCalcStep;          // argument 1, seconds (> 0)
extern unsigned short TavoLogicalNode;  // argument 2 (not 0)
extern unsigned short TavoInstanceId;   // argument 3 (not 0)
extern uint32_t TavoLoadId;             // argument 4
extern int TavoMaster;                  // argument 5, non-zero on the master
extern int argTavoSimMode;              // argument 6 as given
extern char TavoControllerAddr[256];    // argument 7 ("" when empty), for the controller report
extern int TavoSimulationMode;          // TAVO_TIMING_*: derived from argTavoSimMode
extern int TavoSyncOS;                  // 1 software timer
extern int TavoSimulationHighPrio;      // mode 1 with SIMULATION_HIGH_PRIO "ON"

// The command-line simulation modes (argTavoSimMode, the registry slot's syncMode), named after
// the mode table's names.
enum {
    TAVO_SIM_MODE_HARDWARE_SYNC = 0,  // "Hardware synchronized"
    TAVO_SIM_MODE_SIMULATION = 1,     // "Simulation"
    TAVO_SIM_MODE_SOFTWARE_SYNC = 2,  // "Software synchronized"
    TAVO_SIM_MODE_NO_DATA_LOSS = 3,   // "Simulation with no data loss"
    TAVO_SIM_MODE_LOW_PRIORITY = 4    // "Simulation with low priority"
};
// TavoSimulationMode: the step paced by a clock, or as fast as possible. Its numbers are not the
// command-line modes' (software synchronised runs in real time).
enum { TAVO_TIMING_REAL_TIME = 0, TAVO_TIMING_SIMULATION = 1 };

// ---- Process-wide values set by start-up ----
extern void* pRtModel;                  // the model handle
extern char* MODEL_NAME;                // heap copy of the model name (freed by the close-down)
extern void* ModelBaseIOPtr;            // the model's block signal record
extern char originalModelName[TAVO_INIT_PATH_SIZE];
extern char originalModelPath[TAVO_INIT_PATH_SIZE];
extern unsigned long long cpuSpeedHz;
extern int cpuSpeedMhz;
extern int TavoNumCpus;
extern int NUMST;
extern int FIRST_TID;
extern double calcStep;                 // base step as last commanded, seconds
extern double TavoCalculationStep;
extern double subSysSampleTime;         // the model's fixed step size
extern int nbSubSys;
extern int logNodeMax;
extern double* sampleTimeInterval;      // NUMST + 1 entries, filled by the late start-up
extern int sendStateFirst;
extern int16_t TavoMultiThreadMode;
extern int16_t TavoMultiTaskingMode;
extern long baseRatePid;
extern long fireWirePid;
extern int tmpCtrlSock;                 // controller socket (-1 when none)
extern char TavoTimeoutExt;             // TAVO_DEBUG "ON": longer time-outs
extern char TavoAutoRunMode;            // TaVoAuToRuN "RECONNECT"
extern uint8_t TavoAutoStart;           // auto-run: the loop leaves its first pause by itself
extern int G_MONITORING_ON;
extern int16_t displayPrintfEnabled;
extern void* acquisitionService;
extern void* parameterService;
extern void* parameterServiceCallback;
extern int TavoHostRecvType;            // 1 TCP
extern int TavoHostSendType;            // 1 TCP

// Settings read by the loop.
extern double modelStopTime;            // seconds; 0 none
extern double modelPauseTime;           // seconds; 0 none
extern int gPauseSleepMs;               // 1..100, default 10
extern int snapshotEnabled;
extern uint8_t callAcq;                 // 0 no host acquisition, 1 yes, 2 Bolt
extern int timing_outp;
extern int TavoMessagePrecisionFactor;
extern int TavoStopOnOverrun;           // -1 overruns not detected; 0 unlimited; N limit
extern int TavoDelayStopPauseOnOverrun;
// Most overruns counted before the action (it sizes the overrun record).
#define TAVO_MAX_OVERRUN_RECORDS 100000
extern int8_t TavoOnOverrunAction;      // 2 pause and reset the count; other: abort
extern uint16_t mon_major_compute_id;   // 12
extern uint16_t mon_minor_compute_id;   // 13

// The host channel start record: filled by the host channel (ports) and by the loop (init done).
typedef struct TavoInitProc {
    char bInitDone;          // 0 until the loop starts
    uint16_t recvPort;       // host requests are received here
    uint16_t sendPort;       // requests to the host leave from here
    char bSendProc;          // the sending side runs in a process of its own
} TavoInitProc;
extern TavoInitProc initProc;

typedef struct QuarnStruct {
    int IsFirstStep;         // 1 until the first step has run
} QuarnStruct;
extern QuarnStruct quarnstruct;

typedef struct QuarnVersionInfoStruct {
    char tag[32];            // "Quarn information tag"
    char tagVersion[32];     // "v1.0"
    char version[64];        // the runtime's version text
    char build[32];          // "undefined" when none was given
} QuarnVersionInfoStruct;

// ---- Operations ----

// The start-up sequence. 0: the model may start; 1: it must not (everything created is removed).
// `modelRef` points at the model handle; `numSampleTimes` becomes NUMST, `firstTid` FIRST_TID;
// `releaseBuild` selects the banner and the DISPLAY_PRINTF default; `reserved` has no effect.
int TavoInit(int argc, char** argv, void** modelRef, int numSampleTimes, int firstTid, char releaseBuild,
             int reserved);
// Checks and stores the command line: 0, or 1 after printing what was wrong.
int _parse_args(int argc, char** argv);
void _set_simulation_mode(void);
void _set_auto_run_mode(void);
void _set_debug_flag(void);
void _set_monitoring_mode(void);
void _check_disk_space(void);
void TavoSetMessagePrecisionFactor(void);
// Reads the overrun settings (MAX_OVERRUNS and the others) and allocates `Overrun`.
void TavoReadOverrunSettings(void);
// Applies TAVO_FILE_DESC_MAX: 0 applied or nothing to do; EINVAL refused (not a number); errno when
// setrlimit failed. The hard limit is never lowered.
int TavoSetFileDescMax(void);
void _print_target_info(int cpuSpeedFound, char releaseBuild, int reserved, const QuarnVersionInfoStruct* info);
void TavoEnableDisablePrintf(char releaseBuild);
int TavoGetHostRequestPort(void);
const QuarnVersionInfoStruct* GetQuarnVersionInfo(void);
void quarnstructInit(void);
// The stop flag of the loop (non-zero while stopping).
int TestStop(void);
// Removes what the start-up created so far (run-time memory and watchdog, registry slot, host
// channel, system memory). Safe to call more than once; TavoInit calls it on failure.
void TavoInitUndo(void);

// 1 in real time (TavoSimulationMode 0: command-line modes 0 and 2).
int TavoIsRealTime(void);
// 1 when a board clock paces the step (command-line mode 0).
int TavoIsHardwareSynchronized(void);

#ifdef __cplusplus
}
#endif
