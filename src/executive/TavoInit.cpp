// Start-up sequence of a model process (see TavoInit.h).
#include "executive/TavoInit.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include "executive/TavoClose.h"
#include "executive/TavoCpu.h"
#include "executive/TavoEnvUtils.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExternal.h"
#include "executive/TavoFileUtils.h"
#include "executive/TavoHostChannel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInfoRegister.h"
#include "executive/TavoStatusExchange.h"
#include "executive/TavoModelUtils.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoNodeRegistry.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRatesMem.h"
#include "executive/TavoRtMemory.h"
#include "executive/TavoRtPrepare.h"
#include "executive/TavoUnitServices.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "CommRtMediaWords.h"  // written by the build from the link media folders
#include "executive/TavoSysReply.h"
#include "executive/TavoTargetRequest.h"
#include "executive/TavoThread.h"
#include "system/TavoCores.h"



namespace {

// GetQuarnVersionInfo hands out the address of this constant, so the pointer its callers hold
// stays valid for the life of the process.
const QuarnVersionInfoStruct kVersionInfo = {"Quarn information tag", "v1.0", "Tavo runtime 1.0", "undefined"};

// What start-up created, so that a failure removes exactly that.
struct InitResources {
    // Set only after TavoHostRequest_Init returned 0. A receiver whose initialisation failed is
    // therefore not closed by undoStartup.
    bool hostRequest = false;
    bool targetRequest = false;
    // Set as soon as InitTavoSharedMem has registered the process, before the slot's fields are
    // filled, so that a failure while filling them still gives the slot back.
    bool registrySlot = false;
    // Handled apart from the others: failStartup leaves the system memory in place, and only
    // TavoInitUndo stops it.
    bool sysMem = false;
};
// Reset by initPhaseModel at each start. undoStartup clears each flag as it closes the resource,
// so a second undo does not close it twice.
InitResources gCreated;

// Heap copy of the error text the model carried on entry. It is taken in the first phase but
// reported in the last one, and is freed after the report, on undo, or at the next start.
char* gBlockErrorCopy = nullptr;

// The caller chooses the level of an information line, while warnings and errors are fixed at
// ALWAYS_LEVEL. TAVO_PRINT_LEVEL has to expand to a single statement, because these macros stand
// as unbraced branches of if/else.
#define INIT_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)
#define INIT_WARN(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, __VA_ARGS__)
#define INIT_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

// Registrations tried in auto-run mode while other processes create and remove the registry.
constexpr int kRegistryAttempts = 5;

// A null value compares as false, so the result of getenv can be passed straight in and an unset
// variable matches no word.
bool equalsAnyCase(const char* value, const char* text) { return value != nullptr && strcasecmp(value, text) == 0; }

// Stricter than a number parser: "500" passes, while "+500", " 500", "5.0" and the empty string do
// not.
bool isAllDigits(const char* s) {
    if (s == nullptr || *s == '\0') return false;
    for (; *s; ++s)
        if (!isdigit(static_cast<unsigned char>(*s))) return false;
    // The cast to unsigned char above matters because isdigit is undefined for a negative char
    // value other than EOF.
    return true;
}


// Removes what start-up created; the system memory only when `withSysMem`.
void undoStartup(bool withSysMem) {
    // A null memRT means that the run-time memory was not created, or that initPhaseRunTimeMemory
    // cleared the pointer after a failed creation. It serves here in place of a flag in gCreated.
    if (memRT != nullptr) {
        // TavoActualStep may point at nbCycle inside the run-time memory. It is turned to tmpStep
        // before RT_Stop, so that whoever loads the pointer afterwards does not follow it into
        // memory that is gone.
        __atomic_store_n(&TavoActualStep, &tmpStep, __ATOMIC_RELEASE);
        RT_Stop(&memRT, &memRT_hd);
    }
    if (gCreated.registrySlot) {
        // The slot is given up under this process's pid first, then the mapping is closed.
        // pTvShMem and pTvShMemSS came from the same InitTavoSharedMem call and are cleared
        // together.
        CloseTavoSharedMem(static_cast<int>(getpid()), 0, 0);
        if (pTvShMem != nullptr) TavoSharedMem_Close(pTvShMem, tvMemHd);
        pTvShMem = nullptr;
        pTvShMemSS = nullptr;
        tvMemHd = 0;
        gCreated.registrySlot = false;
    }
    if (gCreated.targetRequest) {
        TavoTargetRequest_Close();
        gCreated.targetRequest = false;
    }
    if (gCreated.hostRequest) {
        TavoHostRequest_Close();
        gCreated.hostRequest = false;
    }
    if (tmpCtrlSock > 0) {
        close(tmpCtrlSock);
        tmpCtrlSock = -1;
    }
    // On a failed start `withSysMem` is false: prints and replies travel to the host through this
    // memory, so it outlasts the failure until TavoInitUndo is called.
    if (withSysMem && gCreated.sysMem) {
        TavoSystemCtrl_Stop(&sysMem, &sysMem_hd);
        gCreated.sysMem = false;
    }
    free(gBlockErrorCopy);
    gBlockErrorCopy = nullptr;
    // Runs on every undo, even when start-up failed before TavoClaimModelName was reached, so the
    // release has to accept a name that this process never claimed.
    TavoReleaseModelName();
}

// Does only the undoing and supplies the value 1 that TavoInit passes on. Messages and the error
// status are the caller's task and come before this call.
int failStartup() {
    undoStartup(false);
    return 1;
}

// 0 when the stop and pause times are read (0, or unset, means none); -1 when either is set to a
// value that is not one: a run that would otherwise go on without its stop time is not started.
int readStopPauseTimes() {
    // A negative result means the variable was refused. Both variables are read before either
    // result is tested, and when both are refused the message names MODEL_STOP_TIME only.
    int stop = TavoEnvDouble("MODEL_STOP_TIME", 0.0, 1e12, 0.0, &modelStopTime);
    int pause = TavoEnvDouble("MODEL_PAUSE_TIME", 0.0, 1e12, 0.0, &modelPauseTime);
    if (stop < 0 || pause < 0) {
        INIT_ERROR("TavoInit: %s refused (a decimal number of seconds from 0 to 1e12 is wanted)",
                   stop < 0 ? "MODEL_STOP_TIME" : "MODEL_PAUSE_TIME");
        return -1;
    }
    // Zero stands for "no such time" and is shown as Inf. An explicit MODEL_STOP_TIME=0 therefore
    // means the same as leaving the variable unset.
    if (modelStopTime != 0.0)
        INIT_INFO(ALWAYS_LEVEL, "Model stop time has been set to %f s", modelStopTime);
    else
        INIT_INFO(ALWAYS_LEVEL, "Model stop time has been set to Inf");
    if (modelPauseTime != 0.0)
        INIT_INFO(ALWAYS_LEVEL, "Model pause time has been set to %f s", modelPauseTime);
    else
        INIT_INFO(ALWAYS_LEVEL, "Model pause time has been set to Inf");
    // Compared only when both times are set. Equal times count as well: a pause at 5 s with a stop
    // at 5 s gives the warning. modelPauseTime itself keeps its value here.
    if (modelStopTime != 0.0 && modelPauseTime != 0.0 && modelPauseTime >= modelStopTime)
        INIT_WARN("Model pause time (%f s) is greater than model stop time (%f s). It will be ignored", modelPauseTime,
                  modelStopTime);
    return 0;
}

void readLoopSettings() {
    // Only OFF, in any letter case, turns snapshots off. Any other value, an empty one included,
    // leaves them on without a message.
    const char* v = getenv("SNAPSHOT");
    if (v == nullptr) {
        snapshotEnabled = 1;
        INIT_INFO(DEB_ALL_LEVEL, "Snapshot enabled.");
    } else if (equalsAnyCase(v, "OFF")) {
        snapshotEnabled = 0;
        INIT_WARN("Snapshot disabled.");
    } else {
        snapshotEnabled = 1;
    }
    TavoReadOverrunSettings();
    v = getenv("TIMING_OUTP");
    // Reset before the test, so I/O access is initialised only when the variable is ON.
    timing_outp = 0;
    if (equalsAnyCase(v, "ON")) {
        timing_outp = 1;
        TvInitIOAccess();
    }
    v = getenv("NO_ACQ");
    // callAcq takes three values: 1 is the default, 0 means that no acquisition call is made, and
    // 2 is chosen by the word BOLT. An unknown word, or OFF, leaves it at 1.
    callAcq = 1;
    if (equalsAnyCase(v, "ON") || equalsAnyCase(v, "1")) {
        callAcq = 0;
        INIT_WARN("No call to the function TavoAcq_Data() will be made.");
    } else if (equalsAnyCase(v, "BOLT")) {
        callAcq = 2;
    }
    v = getenv("MODEL_PAUSE_SLEEP");
    // The default is stored before parsing, so a refused value keeps it: "0" and "250" both give
    // the warning and a sleep of 10 ms.
    gPauseSleepMs = 10;
    if (v != nullptr) {
        long ms = 0;
        if (TavoParseLong(v, 1, 100, &ms)) {
            gPauseSleepMs = static_cast<int>(ms);
            INIT_INFO(ALWAYS_LEVEL, "Quarn will sleep for %d ms during PAUSE mode.", gPauseSleepMs);
        } else {
            INIT_WARN("Invalid value (%.40s ms). Sleep value during PAUSE mode should be greater or equal to 1 ms and should "
                      "be less or equal than 100 ms.",
                      v);
        }
    }
}

// The link type a process takes when COMM_RT names none: the FireWire medium's type number
// (COMMRT_TYPE_OHCI of links/CommRt.h, a header the executive does not include).
constexpr uint16_t kDefaultCommRtType = 6;

// Writes into memRT without testing it, so it may be called only after RT_Init succeeded. An
// unknown word is not an error: it gives two warnings and the default type.
void readCommRtType() {
    const char* v = getenv("COMM_RT");
    uint16_t type = kDefaultCommRtType;
    if (v != nullptr) {
        // The media's words come from their folders (CommRtMediaWords.h, written by the build).
        bool known = false;
        // The table ends at the entry whose word is null. The comparison is case-sensitive, and
        // the loop does not stop at a match, so if a word were listed twice the later entry would
        // decide.
        for (const auto* t = kCommRtMediaWords; t->word != nullptr; ++t)
            if (strcmp(v, t->word) == 0) {
                type = t->type;
                known = true;
            }
        if (!known) {
            INIT_WARN("Real-time communication link type (%s) not compatible with the target platform", v);
            INIT_WARN("Using default real-time communication link type");
        }
    }
    memRT->comm_rt_type = type;
}

// Needs nbSubSys, which initPhaseTarget sets, and TavoMaster from the command line, since these
// two choose the first line: a lone partition, the master of several, or a slave.
void printStopLines() {
    if (nbSubSys == 1)
        INIT_ERROR("Stopping simulation.");
    else if (TavoMaster)
        INIT_ERROR("Master requests slave(s) to stop simulation.");
    else
        INIT_ERROR("Received stop simulation request from the Master.");
    char text[1024];
    int code = TavoGetErrorStatus();
    // The source may be null, and %s needs a real string, so an empty one takes its place.
    const char* source = TavoGetSourceError() ? TavoGetSourceError() : "";
    // A code without a known text, or with an empty one, is printed as a bare number rather than
    // with empty brackets.
    if (FindErrorString(code, text, sizeof text) && text[0] != '\0')
        INIT_ERROR("%s: Error code %d (%s)", source, code, text);
    else
        INIT_ERROR("Error code %d from %s", code, source);
}

}  // namespace

extern "C" {

// The partition's record sizes, written by its start-up (snapshots compare them).
int tavoSizeDwork = 0;
int tavoSizeBlockIO = 0;
int tavoSizeRTP = 0;

// Gives a meaningful answer only once _set_simulation_mode has run. Until then TavoSimulationMode
// still holds the raw mode number from the command line, not a timing mode.
int TavoIsRealTime(void) { return TavoSimulationMode == TAVO_TIMING_REAL_TIME ? 1 : 0; }
// Asks about the requested mode, not the timing derived from it: under software synchronisation
// this returns 0 while TavoIsRealTime returns 1.
int TavoIsHardwareSynchronized(void) { return argTavoSimMode == TAVO_SIM_MODE_HARDWARE_SYNC ? 1 : 0; }

const QuarnVersionInfoStruct* GetQuarnVersionInfo(void) { return &kVersionInfo; }
void quarnstructInit(void) { quarnstruct.IsFirstStep = 1; }
// The relaxed load reads the flag without tearing but orders nothing else: a caller that sees the
// flag set may not conclude that other data written before it is visible too.
int TestStop(void) { return __atomic_load_n(&GBLbuf.stopExecutionFlag, __ATOMIC_RELAXED); }
int TavoGetHostRequestPort(void) { return TavoFromHost_Port(); }

// Arguments 1 to 7 are step, logical node, instance, load id, master flag, mode and controller
// address. Each is stored as soon as it passes, so a refusal halfway leaves the earlier globals
// already changed; initPhaseSystemMemoryAndName then ends the start.
int _parse_args(int argc, char** argv) {
    if (argc != TAVO_INIT_ARG_COUNT || argv == nullptr) {
        INIT_ERROR("Invalid number of arguments received");
        // Lists what was received to help find the wrong call. A null argv skips the loop, and a
        // null entry is shown as an empty string.
        for (int i = 0; argv != nullptr && i < argc; ++i) INIT_ERROR("Arg #%d = %s\n", i, argv[i] ? argv[i] : "");
        return 1;
    }
    // Every number is parsed whole and checked against what the tables and the timer can hold:
    // nothing wraps around (65537 is not node 1) and no step runs unpaced.
    double step = 0.0;
    if (!TavoParseDouble(argv[1], TAVO_MIN_STEP_SECONDS, TAVO_MAX_STEP_SECONDS, &step)) {
        INIT_ERROR("Invalid argument: calc step = %.40s (from %g to %g s)", argv[1], TAVO_MIN_STEP_SECONDS,
                   TAVO_MAX_STEP_SECONDS);
        return 1;
    }
    calcStep = step;
    initialCalcStep = step;
    long node = 0;
    if (!TavoParseLong(argv[2], 1, TAVO_RATE_MAX_NODES - 1, &node)) {
        INIT_ERROR("Invalid argument: Logical node = %.40s (from 1 to %d)", argv[2], TAVO_RATE_MAX_NODES - 1);
        return 1;
    }
    TavoLogicalNode = static_cast<unsigned short>(node);
    long inst = 0;
    // The upper bound is what an unsigned short can hold: 65535 is accepted, while 65536 is
    // refused instead of being stored as 0.
    if (!TavoParseLong(argv[3], 1, 0xFFFF, &inst)) {
        INIT_ERROR("Invalid argument: instance ID = %.40s", argv[3]);
        return 1;
    }
    TavoInstanceId = static_cast<unsigned short>(inst);
    long load = 0;
    // A leading minus is refused by itself, because "-0" has a value within the range. The upper
    // bound is the largest uint32_t, so the cast below loses nothing.
    if (argv[4][0] == '-' || !TavoParseLong(argv[4], 0, 0xFFFFFFFFl, &load)) {
        INIT_ERROR("Invalid argument: TavoLoadId = %.40s", argv[4]);
        return 1;
    }
    TavoLoadId = static_cast<uint32_t>(load);
    long master = 0;
    if (!TavoParseLong(argv[5], 0, 1, &master)) {
        INIT_ERROR("Invalid argument: TavoMaster = %.40s (0 or 1)", argv[5]);
        return 1;
    }
    TavoMaster = static_cast<int>(master);
    long mode = 0;
    if (!TavoParseLong(argv[6], TAVO_SIM_MODE_HARDWARE_SYNC, TAVO_SIM_MODE_LOW_PRIORITY, &mode)) {
        INIT_ERROR("Invalid argument: simulation mode= %.40s (from 0 to 4)", argv[6]);
        return 1;
    }
    TavoSimulationMode = static_cast<int>(mode);
    // For the moment both variables hold the raw mode. _set_simulation_mode later replaces
    // TavoSimulationMode by a timing mode and leaves argTavoSimMode as requested.
    argTavoSimMode = static_cast<int>(mode);
    // The test is >= because the ending zero needs a byte too: a buffer of 64 bytes would take at
    // most 63 characters. Refusing here keeps snprintf from cutting the address to a different
    // one.
    if (strlen(argv[7]) >= sizeof TavoControllerAddr) {
        INIT_ERROR("Invalid argument: controller address too long (%zu characters)", strlen(argv[7]));
        return 1;
    }
    snprintf(TavoControllerAddr, sizeof TavoControllerAddr, "%s", argv[7]);
    return 0;
}

// Splits the requested mode into argTavoSimMode, kept as asked, and TavoSimulationMode, reduced to
// real time or simulation. It reads and then overwrites the same variable, so it must run once per
// parsed command line: a second call would take the timing value for a requested mode.
void _set_simulation_mode(void) {
    argTavoSimMode = TavoSimulationMode;
    TavoSyncOS = 0;
    switch (argTavoSimMode) {
    case TAVO_SIM_MODE_HARDWARE_SYNC: TavoSimulationMode = TAVO_TIMING_REAL_TIME; break;
    case TAVO_SIM_MODE_SIMULATION:
        TavoSimulationMode = TAVO_TIMING_SIMULATION;
        // Read in plain simulation mode only; the low-priority mode does not look at this
        // variable.
        if (equalsAnyCase(getenv("SIMULATION_HIGH_PRIO"), "ON")) {
            TavoSimulationHighPrio = 1;
            INIT_INFO(ALWAYS_LEVEL, "Simulation with high priority.");
        }
        break;
    case TAVO_SIM_MODE_SOFTWARE_SYNC:
        TavoSimulationMode = TAVO_TIMING_REAL_TIME;
        // TavoSyncOS is what tells software from hardware synchronisation once both have become
        // real-time timing.
        TavoSyncOS = 1;
        break;
    // Runs with simulation timing, but argTavoSimMode keeps the requested number, so code that
    // tests that variable still sees this mode and not plain simulation.
    case TAVO_SIM_MODE_NO_DATA_LOSS:
        TavoSimulationMode = TAVO_TIMING_SIMULATION;
        INIT_INFO(ALWAYS_LEVEL, "Simulation without data loss is no longer supported.");
        INIT_INFO(ALWAYS_LEVEL, "Switching to simulation mode.");
        break;
    case TAVO_SIM_MODE_LOW_PRIORITY: TavoSimulationMode = TAVO_TIMING_SIMULATION; break;
    default: break;
    }
}

void _set_auto_run_mode(void) {
    const char* v = getenv("TaVoAuToRuN");
    TavoAutoRunMode = 0;
    TavoAutoStart = 0;
    // The word must match in exact capitals. Auto-run then reaches into later phases:
    // initPhaseRegistry may create the registry and writes instance 0, and both host request
    // structures receive the flag.
    if (v != nullptr && strcmp(v, "RECONNECT") == 0) {
        TavoAutoRunMode = 1;
        TavoAutoStart = 1;
    }
}

// Only "ON" in capitals counts. The result becomes the bDebug field of the receiver and the sender
// as well as the extended timeouts, so this has to run before initPhaseHostChannel.
void _set_debug_flag(void) {
    const char* v = getenv("TAVO_DEBUG");
    TavoTimeoutExt = (v != nullptr && strcmp(v, "ON") == 0) ? 1 : 0;
}

void TavoSetMessagePrecisionFactor(void) {
    const char* v = getenv("MSG_PRECISION_FACTOR");
    long f = 0;
    // The bounds are those of int, which makes the cast below exact. An unset variable leaves the
    // factor at 0.
    if (v != nullptr) TavoEnvLong("MSG_PRECISION_FACTOR", INT_MIN, INT_MAX, 0, &f);
    TavoMessagePrecisionFactor = static_cast<int>(f);
}

void _set_monitoring_mode(void) {
    mon_major_compute_id = 12;
    mon_minor_compute_id = 13;
    // Either variable is enough to turn monitoring on. The two compute ids above are set
    // beforehand and so have their values even when it stays off.
    G_MONITORING_ON = (equalsAnyCase(getenv("MONITORING"), "ON") || equalsAnyCase(getenv("MONITORING_BLOCK"), "ON")) ? 1 : 0;
    if (!G_MONITORING_ON) return;
    INIT_INFO(ALWAYS_LEVEL, "Monitoring is enabled");
    int r = TavoMonitoring_StartupInit();
    // Absent synchronisation hardware is the one nonzero result that leaves monitoring on, since
    // values are then merely not aligned between nodes. Any other nonzero result switches it off,
    // and the start goes on.
    if (r == TAVO_MON_NO_SYNC_HARDWARE) {
        INIT_WARN("Monitoring init: synchronization hardware needed but not found!");
        INIT_WARN("Monitoring values from different nodes will not be synchronised.");
    } else if (r != 0) {
        INIT_WARN("Init logger error %d. The Monitoring will be disabled", r);
        G_MONITORING_ON = 0;
    }
}

// Only ever warns: neither a bad setting nor a full disk stops the start. It needs
// originalModelPath, which initPhaseModel fills.
void _check_disk_space(void) {
    const char* v = getenv("FREE_DISK_SPACE_LIMIT");
    if (v == nullptr) return;
    if (*v == '\0') {
        INIT_WARN("Can not process environment variable (bad format)\n%s = %s", "FREE_DISK_SPACE_LIMIT", v);
        return;
    }
    long limit = 0;
    // The digit test comes first so that signs and leading spaces are refused. The upper bound is
    // INT_MAX.
    if (!isAllDigits(v) || !TavoParseLong(v, 0, INT_MAX, &limit)) {
        INIT_WARN("Can not process environment variable (bad format)\n%s = %.40s", "FREE_DISK_SPACE_LIMIT", v);
        return;
    }
    // With a limit of 500, 499 free gives the warning and 500 does not. A limit of 0 can never
    // give one.
    long freeMb = TavoUtils_Int_GetCurrentFreeDiskSpace(originalModelPath);
    // A full disk has 0 MiB free; a negative figure is a failed look, not a size.
    if (freeMb >= 0 && freeMb < limit)
        INIT_WARN("Target disk space below %ld Mo(s) : %ld Mo(s) remaining", limit, freeMb);
}

// Standard streams, host sockets, shared-memory segments, log and dump files, the watchdog pipe,
// with room to spare: a lower limit only makes start-up fail further on, for a reason it cannot name.
constexpr long kMinFileDescs = 64;

// Returns 0 when a limit was set or deliberately left alone, otherwise an errno value.
// initPhaseTarget ignores the result, so a failure here does not stop the start.
int TavoSetFileDescMax(void) {
    const char* v = getenv("TAVO_FILE_DESC_MAX");
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return errno;
    rlim_t wanted = 4096;
    if (v != nullptr) {
        // An empty value, "-1" and "0" are the ways to ask for unchanged limits, so they return
        // without a warning.
        if (*v == '\0' || strcmp(v, "-1") == 0 || strcmp(v, "0") == 0) return 0;
        char* end = nullptr;
        // strtol reports an overflow only through errno and does not clear it on success, so an
        // older error would otherwise be taken for a bad number. The test on `end` refuses both
        // "abc" and "100k".
        errno = 0;
        long n = strtol(v, &end, 10);
        if (errno != 0 || end == v || *end != '\0' || n <= 0 || n > INT_MAX) {
            INIT_WARN("TavoInit : TAVO_FILE_DESC_MAX (%s) is not a positive number; the open-file limits are left unchanged",
                      v);
            return EINVAL;
        }
        // 64 is accepted and 63 refused.
        if (n < kMinFileDescs) {
            INIT_WARN("TavoInit : TAVO_FILE_DESC_MAX (%s) is below the %d open files a model process needs; the "
                      "open-file limits are left unchanged",
                      v, static_cast<int>(kMinFileDescs));
            return EINVAL;
        }
        wanted = static_cast<rlim_t>(n);
        INIT_INFO(ALWAYS_LEVEL, "TavoInit : setting maximum number of file descriptors to %d", static_cast<int>(n));
    }
    // The hard limit is only ever raised (which needs the privilege), never lowered.
    struct rlimit next = lim;
    // The soft limit becomes the wanted value in either direction, so one that is already higher
    // comes down to it.
    next.rlim_cur = wanted;
    // Example with a hard limit of 1024 and 4096 wanted: the first call asks for 4096 on both
    // limits. If that is refused, the second call asks for 1024 on both, and the warning reports
    // 1024.
    if (lim.rlim_max != RLIM_INFINITY && wanted > lim.rlim_max) next.rlim_max = wanted;
    if (setrlimit(RLIMIT_NOFILE, &next) == 0) return 0;
    next.rlim_max = lim.rlim_max;
    if (lim.rlim_max != RLIM_INFINITY && wanted > lim.rlim_max) next.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &next) == 0) {
        INIT_WARN("TavoInit : open-file limit kept at the hard limit %lu", static_cast<unsigned long>(next.rlim_cur));
        return 0;
    }
    return errno;
}

// TavoStopOnOverrun ends up as -1 when detection is off, 0 for no count, or the number of overruns
// that leads to the action. MAX_OVERRUNS has to be read first because it is the default for
// ACTION_AFTER_N_OVERRUNS: with MAX_OVERRUNS=5 and the other unset, the count is 5.
void TavoReadOverrunSettings(void) {
    // The overrun count sizes the overrun record: it is capped.
    long m = 0;
    TavoEnvLong("MAX_OVERRUNS", 0, TAVO_MAX_OVERRUN_RECORDS, 0, &m);
    const char* v = getenv("DETECT_OVERRUNS");
    TavoStopOnOverrun = (v != nullptr && strcmp(v, "OFF") == 0) ? -1 : 0;
    long d = 0;
    TavoEnvLong("DELAY_STOP_PAUSE_OVERRUNS", 0, INT_MAX, 0, &d);
    TavoDelayStopPauseOnOverrun = static_cast<int>(d);
    // Skipped at -1, so ACTION_AFTER_N_OVERRUNS cannot bring back a detection that was switched
    // off.
    if (TavoStopOnOverrun == 0) {
        long n = m;
        TavoEnvLong("ACTION_AFTER_N_OVERRUNS", 0, TAVO_MAX_OVERRUN_RECORDS, m, &n);
        TavoStopOnOverrun = static_cast<int>(n);
    }
    long a = 1;
    // The upper bound of 127 is the largest int8_t, so the cast below keeps the value.
    TavoEnvLong("ACTION_ON_OVERRUNS", 0, 127, 1, &a);
    TavoOnOverrunAction = static_cast<int8_t>(a);
    // Action 0 drops a positive count to 0, and then no record is allocated below. The -1 of a
    // disabled detection is left as it is.
    if (TavoOnOverrunAction == 0 && TavoStopOnOverrun > 0) TavoStopOnOverrun = 0;
    // Freed first, so the settings can be read again without leaking the earlier record. Overrun
    // stays null for a count of 0 or -1 and when calloc fails; users of the record have to test
    // the pointer, not only the count.
    free(Overrun);
    Overrun = nullptr;
    if (TavoStopOnOverrun > 0)
        Overrun = static_cast<TavoOverrunRecord*>(calloc(static_cast<size_t>(TavoStopOnOverrun), sizeof(TavoOverrunRecord)));
    long n = 0;
    // Stored only when the call returns nonzero. On a zero result gNbStepWithoutOverruns keeps the
    // value it already had, not the 10 passed as the default.
    if (TavoEnvLong("NB_STEP_WITHOUT_OVERRUNS", 0, INT_MAX, 10, &n) != 0) gNbStepWithoutOverruns = static_cast<int>(n);
}

// Expects initPhaseCpuSpeed to have run: `cpuSpeedFound` only chooses the wording, and the figure
// shown comes from cpuSpeedMhz in both cases.
void _print_target_info(int cpuSpeedFound, char releaseBuild, int, const QuarnVersionInfoStruct* info) {
    if (!cpuSpeedFound)
        INIT_WARN("Error evaluating cpu Speed. CPU speed assumed to be %d MHz", cpuSpeedMhz);
    else
        INIT_INFO(DEB_INIT_LEVEL, "Calculated cpu speed = %d MHz", cpuSpeedMhz);
    INIT_INFO(ALWAYS_LEVEL, "Model '%s' compiled in %s mode.", MODEL_NAME ? MODEL_NAME : "", releaseBuild ? "RELEASE" : "DEBUG");
    if (TavoNumCpus > 1) INIT_INFO(ALWAYS_LEVEL, "%d CPUs active on this Computer", TavoNumCpus);
    if (info != nullptr) INIT_INFO(ALWAYS_LEVEL, "libTavoR%s.a : %s (build = %s)", "2017A", info->version, info->build);
}

// When the variable is unset the build type decides: release hides the output, debug shows it.
// Once it is set, only OFF hides it, so even an empty value shows the output of a release build.
void TavoEnableDisablePrintf(char releaseBuild) {
    const char* v = getenv("DISPLAY_PRINTF");
    if (v == nullptr) {
        displayPrintfEnabled = releaseBuild ? 0 : 1;
    } else {
        displayPrintfEnabled = equalsAnyCase(v, "OFF") ? 0 : 1;
    }
    INIT_INFO(ALWAYS_LEVEL, displayPrintfEnabled ? "Display of standard output is enabled"
                                                 : "Display of standard output will be disabled");
    if (displayPrintfEnabled) return;
    fflush(stdout);
    fflush(stderr);
    // Reopening on /dev/null instead of closing keeps the standard descriptors in use. After a
    // plain close, the next file or socket opened could receive number 1 and collect whatever the
    // model prints.
    if (freopen("/dev/null", "w", stdout) != nullptr)
        INIT_INFO(DEB_ALL_LEVEL, "Standard output has been redirected to /dev/null");
    else
        INIT_ERROR("Cannot redirect standard output to /dev/null");
    if (freopen("/dev/null", "w", stderr) != nullptr)
        INIT_INFO(DEB_ALL_LEVEL, "Standard error has been redirected to /dev/null");
    else
        INIT_ERROR("Cannot redirect standard error to /dev/null");
    // Reads from standard input now meet the end of file at once instead of waiting for a
    // terminal.
    if (freopen("/dev/null", "r", stdin) != nullptr)
        INIT_INFO(DEB_ALL_LEVEL, "Standard input has been redirected to /dev/null");
    else
        INIT_ERROR("Cannot redirect standard input to /dev/null");
}

// The full undo, system memory included. After a failed TavoInit it removes what failStartup left;
// the flags and null pointers keep the parts already undone from being closed again.
void TavoInitUndo(void) { undoStartup(true); }

// Start-up runs as named phases, in this order; each returns 0 to go on, or the value TavoInit
// returns after it undid what was created (failStartup).

// The model's references, its name and folder, the CPU speed.
static void initPhaseModel(void* model) {
    pRtModel = model;
    quarnstruct.IsFirstStep = 1;
    // Marks left by an earlier start in the same process would make a failure in this one close
    // resources it had not created.
    gCreated = InitResources{};
    free(gBlockErrorCopy);
    gBlockErrorCopy = nullptr;
    // Copied now because the report comes many phases later; the copy does not depend on what
    // happens to the model's own text in the meantime.
    if (model != nullptr && Tavo_rtmGetErrorStatus(model) != nullptr) gBlockErrorCopy = strdup(Tavo_rtmGetErrorStatus(model));
    StatusLocal.w[0] = 0;
    StatusRequest.w[0] = 0;
    StatusAcqSync.w[0] = 0;
    for (int& s : previousState) s = TAVO_STATUS_CODE_PAUSE;
    free(MODEL_NAME);
    // MODEL_NAME is owned here and released with free at the next start, so the model has to
    // return a heap string. The fallback goes through strdup for the same reason.
    MODEL_NAME = Tavo_rtmGetModelName();
    if (MODEL_NAME == nullptr) MODEL_NAME = strdup("model");
    ModelBaseIOPtr = model ? Tavo_rtmGetBlockIO(model) : nullptr;
    FindOriginalModelName(MODEL_NAME, originalModelName, sizeof originalModelName);
    // After a failed getcwd the contents of the buffer are undefined, so it is made an empty
    // string.
    if (getcwd(originalModelPath, sizeof originalModelPath) == nullptr) originalModelPath[0] = '\0';
}

// The CPU speed; 1 when it was measured or read, 0 when assumed.
static int initPhaseCpuSpeed(void) {
    // A result of 0 means the speed is unknown, and 1 GHz is assumed, shown as 1000 MHz. A found
    // 2400000000 Hz gives 2400. The return value is the only trace of which case applied.
    unsigned long long hz = GetCpuSpeedHz(nullptr);
    cpuSpeedHz = hz ? hz : 1000000000ull;
    cpuSpeedMhz = static_cast<int>(cpuSpeedHz / 1000000ull);
    return hz != 0;
}

// The system memory, the command line and the claim on the model name.
static int initPhaseSystemMemoryAndName(int argc, char** argv) {
    char name[TAVO_INIT_PATH_SIZE];
    // The pid makes the name differ between processes that start the same model at the same time,
    // which matters because the model name is claimed only further down.
    snprintf(name, sizeof name, "%s_%s_%d", "TV_TR_SYS", MODEL_NAME, static_cast<int>(getpid()));
    // Without the system memory no reply or print ever reaches the host: the run cannot go on.
    errno = 0;
    if (TavoSystemCtrl_Init(name, &sysMem, &sysMem_hd, cpuSpeedMhz) != 0) {
        // Saved at once, since printing may itself change errno. It was cleared before the call,
        // so 0 means that no system call gave a reason and the message leaves it out.
        int cause = errno;
        if (cause != 0)
            INIT_ERROR("TavoInit: cannot create the system memory %s (/dev/shm): %s", name, strerror(cause));
        else
            INIT_ERROR("TavoInit: cannot create the system memory %s", name);
        return failStartup();
    }
    gCreated.sysMem = true;
    // Parsed only after the system memory exists, so the message about a refused argument has a
    // way to the host.
    if (_parse_args(argc, argv) != 0) return failStartup();
    // A second process of a running model would take over its shared memories.
    int holder = TavoClaimModelName(MODEL_NAME);
    if (holder != 0) {
        // The special codes are tested before the value is printed as a pid: no lock file, then -1
        // for a holder whose pid is not known.
        if (holder == TAVORT_CLAIM_NO_LOCK_FILE)
            INIT_ERROR("TavoInit: cannot lock the model name %s", MODEL_NAME);
        else if (holder == -1)
            INIT_ERROR("TavoInit: model %s is already running on this machine (pid unknown)", MODEL_NAME);
        else
            INIT_ERROR("TavoInit: model %s is already running on this machine (pid %d)", MODEL_NAME, holder);
        return failStartup();
    }
    return 0;
}

// Simulation mode, exchanger manager, signal handlers, the target's cores and the first states.
static int initPhaseTarget(void* model, int numSampleTimes, int firstTid, char releaseBuild, int reserved,
                           int cpuFound, int* highestCpu) {
    // Comes first because the calls below, and TavoIsRealTime in later phases, depend on the split
    // mode. The exchanger manager is told its modes before it is initialised.
    _set_simulation_mode();
    TavoSyncExchangerManager_SetRtaMode(
        (argTavoSimMode == TAVO_SIM_MODE_SIMULATION || argTavoSimMode == TAVO_SIM_MODE_LOW_PRIORITY) ? 1 : 0);
    TavoSyncExchangerManager_SetSimulationMode(argTavoSimMode);
    if (TavoSyncExchangerManager_Initialize() != 0) {
        TavoSetErrorStatusMsg(TAVO_ERR_FUNCTION_REGISTER, "TavoInit", "Unable to access the sync exchanger manager");
        return failStartup();
    }
    acquisitionService = getAcquisitionService();
    if (acquisitionService == nullptr) {
        TavoSetErrorStatusMsg(TAVO_ERR_FUNCTION_REGISTER, "TavoInit", "Unable to access the acquisition service");
        return failStartup();
    }
    NUMST = numSampleTimes;
    FIRST_TID = firstTid;
    TavoSetSignalHandlers();
    TavoNumCpus = TvGetNumCpus();
    *highestCpu = TvHighestCpuNum();
    _print_target_info(cpuFound, releaseBuild, reserved, GetQuarnVersionInfo());
    _check_disk_space();
    TavoSetFileDescMax();
    // The model's own fixed step wins over the command-line step, which is used only when there is
    // no model. initPhaseRunTimeMemory later copies the result into the run-time memory.
    subSysSampleTime = model ? Tavo_rtsiGetFixedStepSize(model) : calcStep;
    nbSubSys = TvGetNumSubSys();
    logNodeMax = TvGetRealTimeLogNodeMax();
    // Only the value 1 counts as a failure; any other result lets the start go on.
    if (_set_target_topology(*highestCpu) == 1) {
        TavoDisableInt = 0;
        TavoSetErrorStatusMsg(TAVO_ERR_NODE_ASSOCIATION, "TavoInit", "Unable to assign target resources needed by simulation");
        return failStartup();
    }
    _set_debug_flag();
    TavoSystemCtrl_SetExtendedTimeouts(TavoTimeoutExt);
    // Every start begins in pause with no request pending. initPhaseModel had only zeroed the
    // status words.
    TavoStatusSetCode(&StatusLocal, TAVO_STATUS_CODE_PAUSE);
    TavoStatusSetCode(&StatusRequest, TAVO_STATUS_CODE_NONE);
    TavoExecState = TAVO_STATE_PAUSE;
    TavoSwitchState = TAVO_STATE_PAUSE;
    free(sampleTimeInterval);
    // One entry more than there are sample times, all zero: 3 sample times give 4 entries. A
    // negative count is taken as 0, so at least one entry is asked for.
    sampleTimeInterval = static_cast<double*>(calloc(static_cast<size_t>(NUMST > 0 ? NUMST : 0) + 1, sizeof(double)));
    return 0;
}

// Auto-run and monitoring settings, acquisition, parameters and blobs.
static int initPhaseServices(void* model) {
    _set_auto_run_mode();
    _set_monitoring_mode();
    INIT_INFO(DEB_ALL_LEVEL, "TavoAcq_Init()");
    if (TavoAcq_Init(nullptr) != 0) {
        INIT_ERROR("Error starting acquisition process");
        TavoSetErrorStatus(TAVO_ERR_INVALID_PARAMETERS, "TavoInit");
        return failStartup();
    }
    // ModelBaseIOPtr is null when there is no model, just as the default parameters below are, so
    // both calls have to accept null.
    if (TavoRtModel_InitializeAcquisitionSources(ModelBaseIOPtr) != 0) {
        INIT_ERROR("Error creating acquisition sources");
        TavoSetErrorStatusMsg(TAVO_ERR_FUNCTION_REGISTER, "TavoInit", "Error creating acquisition sources");
        return failStartup();
    }
    if (TavoRtModel_InitializeParameters(model ? Tavo_rtmGetDefaultParam(model) : nullptr) != 0) {
        INIT_ERROR("Error creating parameters");
        TavoSetErrorStatusMsg(TAVO_ERR_FUNCTION_REGISTER, "TavoInit", "Error creating parameters");
        return failStartup();
    }
    // Fetched again although initPhaseTarget already did so: TavoAcq_Init and the creation of the
    // sources have run since, and the pointer kept from here on is the one valid after them.
    acquisitionService = getAcquisitionService();
    if (acquisitionService == nullptr) {
        TavoSetErrorStatusMsg(TAVO_ERR_FUNCTION_REGISTER, "TavoInit", "Unable to access the acquisition service");
        return failStartup();
    }
    parameterService = getParameterService();
    if (parameterService == nullptr) {
        TavoSetErrorStatusMsg(TAVO_ERR_FUNCTION_REGISTER, "TavoInit", "Unable to access the parameter service");
        return failStartup();
    }
    // The loaded parameters become the service's (its creators are filled as it is found): one it
    // could not make is named, and a model none of whose parameters can be tuned does not start.
    if (TavoRtModel_LoadParameters() != 0) {
        INIT_ERROR("Error creating parameters: none of the model's parameters could be created");
        TavoSetErrorStatusMsg(TAVO_ERR_FUNCTION_REGISTER, "TavoInit", "Error creating parameters: none of the model's parameters could be created");
        return failStartup();
    }
    parameterServiceCallback = getParameterUpdateCallback();
    // Without change reports the run goes on; the host then learns of changes only by asking.
    (void)setRTParametersUpdateCallback(reinterpret_cast<void*>(&parametersRTCallback));
    if (TavoBlobs_Initialize() != 0) {
        INIT_ERROR("Error initializing blobs control");
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "TavoInit");
        return failStartup();
    }
    return 0;
}

// The host channel: the request receiver, the sender, the ports told to the controller.
static int initPhaseHostChannel(void) {
    // The host channel accepts the controller's host only (unless a setting widens it).
    memset(&initProc, 0, sizeof initProc);
    // Set before TavoHostRequest_Init, so the rule on which host is accepted is in force when the
    // receiver starts. An empty address is passed as null.
    TavoHostPeer_SetController(TavoControllerAddr[0] ? TavoControllerAddr : nullptr);
    HR_Init_Struct hr{};
    hr.recvProtocol = TavoHostRecvType;
    // The receiver has its own thread unless the variable says main_thread. Any other word, or
    // none, gives the thread.
    hr.threadLocation = equalsAnyCase(getenv("RECV_FROM_HOST"), "main_thread") ? 0 : 1;
    // The receiver is one level above the sender in both cases: 12 against 11 in simulation, 11
    // against 10 in real time.
    hr.threadPriority = TavoSimulationMode != TAVO_TIMING_REAL_TIME ? 12 : 11;
    hr.bAutorun = TavoAutoRunMode;
    hr.bDebug = TavoTimeoutExt;
    // The channels keep pointers into initProc and write their state and the send port there,
    // which is how those values reach initPhaseController and initPhaseRegistry. The structure
    // therefore has to outlive this function.
    hr.pbModelInitDone = &initProc.bInitDone;
    hr.cpuMhz = cpuSpeedMhz;
    int r = TavoHostRequest_Init(&hr);
    if (r != 0) {
        INIT_ERROR("Host request: initialisation error %d", r);
        TavoSetErrorStatus(TAVO_ERR_IP_RECEIVE, "TavoInit");
        return failStartup();
    }
    gCreated.hostRequest = true;
    int port = TavoGetHostRequestPort();
    initProc.recvPort = port > 0 ? static_cast<uint16_t>(port) : 0;
    TR_Init_Struct tr{};
    tr.pSysMem = TavoSysMem();
    // The run-time memory is created only in a later phase, so memRT and TavoActualStep are not
    // yet final here. initPhaseRunTimeMemory writes the new addresses into ldTargetRequest.
    tr.pMemRt = memRT;
    tr.dnd_mem = memRT;
    tr.pTcpPort = &initProc.sendPort;
    tr.pbSendProc = &initProc.bSendProc;
    tr.sendProtocol = TavoHostSendType;
    // Sending to the host waits for its reply connection, for room in the socket and for each
    // acknowledgement: never on the real-time thread.
    if (equalsAnyCase(getenv("SEND_TO_HOST"), "main_thread"))
        INIT_WARN("SEND_TO_HOST=main_thread would make the real-time thread wait for the host; the send thread sends");
    tr.cmdThread[TO_HOST] = TR_SEND_THREAD;
    // Unlike sending to the host, writing files may be moved to the main thread by the setting.
    tr.cmdThread[TO_FILE] = equalsAnyCase(getenv("SEND_TO_FILE"), "main_thread") ? TR_MAIN_THREAD : TR_SEND_THREAD;
    tr.threadPriority = TavoSimulationMode != TAVO_TIMING_REAL_TIME ? 11 : 10;
    tr.bAutorun = TavoAutoRunMode;
    tr.bDebug = TavoTimeoutExt;
    tr.dnd_speed = cpuSpeedMhz;
    tr.pActualStep = TavoActualStep;
    r = TavoTargetRequest_Init(&tr);
    if (r != 0) {
        INIT_ERROR("Target request: initialisation error %d", r);
        TavoSetErrorStatus(TAVO_ERR_IP_SEND, "TavoInit");
        return failStartup();
    }
    gCreated.targetRequest = true;
    return 0;
}

// The controller learns the ports, the host connects, and an error raised so far stops here.
static int initPhaseController(void) {
    // Possible only after both channels are initialised, because their ports are part of the
    // message. A result that is not positive is stored as -1, meaning no socket.
    int sock = SendPidPorts(static_cast<int>(getpid()), 0, 0, &initProc.recvPort, &initProc.sendPort, TavoControllerAddr);
    tmpCtrlSock = sock > 0 ? sock : -1;
    // The two FinishInit calls report failure with 0, the reverse of the Init calls above, which
    // return 0 on success.
    if (TavoHostRequest_FinishInit() == 0) {
        INIT_ERROR("RECV: error connecting to host");
        TavoSetErrorStatus(TAVO_ERR_IP_RECEIVE, "TavoInit");
        return failStartup();
    }
    if (TavoTargetRequest_FinishInit() == 0) {
        INIT_ERROR("SEND: error connecting to host");
        TavoSetErrorStatus(TAVO_ERR_IP_SEND, "TavoInit");
        return failStartup();
    }
    INIT_INFO(DEB_INIT_LEVEL, "Host request port %u, send port %u", initProc.recvPort, initProc.sendPort);
    // The error text the model brought along is not covered by this test: it becomes an error
    // status only in initPhaseRealTimePreparation, after which TavoInit still returns 0.
    if (TavoGetErrorStatus() != 0) {
        printStopLines();
        return failStartup();
    }
    return 0;
}

// A slot in the node registry, filled with this partition's identity and ports.
static int initPhaseRegistry(void) {
    // In auto-run mode this process creates the registry when none exists. Another process that
    // releases the last slot may remove it in between: then creation and registration start again.
    int r = 0;
    // Outside auto-run mode the loop runs once. In auto-run mode it repeats only while no registry
    // is found, and ends after the fifth attempt with the last result in `r`.
    for (int attempt = 1;; ++attempt) {
        if (TavoAutoRunMode && !TavoSharedMem_DoExist()) {
            TAVORT_ShMem* shm = nullptr;
            int hd = 0;
            TAVORT_ShM_SEMS sems{};
            r = CreateTavoSharedMem(&shm, &hd, &sems, TAVORT_VERSION);
            if (r != 0) {
                INIT_ERROR("TavoInit: unable to create TAVORT shared memory (err %d)", r);
                TavoSetErrorStatus(TAVO_ERR_SHARED_MEMORY, "TavoInit");
                return failStartup();
            }
            // The mapping made by the creation is closed at once, since InitTavoSharedMem below
            // opens the one the process keeps.
            TavoSharedMem_Close(shm, hd);
        }
        CheckTavoSharedMem();
        r = InitTavoSharedMem(&pTvShMem, &pTvShMemSS, &tvMemHd, &tvShMemSem);
        // Only a registry removed in between is worth another try: a lock that was not obtained
        // has been waited for already, and another try would only wait as long again.
        if (r == TAVORT_REG_OK || r == TAVORT_REG_NAMES_UNSET || !TavoAutoRunMode || r != TAVORT_REG_NO_REGISTRY ||
            attempt >= kRegistryAttempts)
            break;
    }
    // TAVORT_REG_NAMES_UNSET counts as registered, exactly as in the loop's exit test; the two
    // conditions have to be changed together.
    if (r != TAVORT_REG_OK && r != TAVORT_REG_NAMES_UNSET) {
        if (r == TAVORT_REG_LOCK_BUSY)
            INIT_ERROR("TavoInit: the node registry %s stays locked by another process (not obtained within "
                       "%d s); that process may be stopped or hung",
                       TavoSharedMem_GetName(), TAVORT_LOCK_WAIT_MS / 1000);
        else if (r == TAVORT_REG_NO_FREE_SLOT)
            INIT_ERROR("TavoInit: the node registry %s has no free slot", TavoSharedMem_GetName());
        else if (r == TAVORT_REG_BAD_LAYOUT)
            INIT_ERROR("TavoInit: cannot register in the node registry /dev/shm/%s (damaged or of another version, "
                       "and in use: see above)",
                       TavoSharedMem_GetName());
        else
            INIT_ERROR("TavoInit: TAVORT shared memory not found (err %d). An older version of TavoD might be running, "
                       "update to an earlier version.",
                       r);
        TavoSetErrorStatus(TAVO_ERR_SHARED_MEMORY, "TavoInit");
        return failStartup();
    }
    gCreated.registrySlot = true;
    INIT_INFO(DEB_ALL_LEVEL, "TavoInit: TAVORT shared memory found and opened");
    // These are copies taken now: a later change in initProc does not show in the slot. The ports
    // are final because initPhaseHostChannel has already run.
    pTvShMemSS->recvProcPort = initProc.recvPort;
    pTvShMemSS->sendProcPort = initProc.sendPort;
    pTvShMemSS->bInitDone = initProc.bInitDone;
    pTvShMemSS->bSendProc = initProc.bSendProc;
    pTvShMemSS->SendProc_pid = 0;
    pTvShMemSS->RecvProc_pid = 0;
    pTvShMemSS->syncMode = argTavoSimMode;
    pTvShMemSS->nodeId = TavoLogicalNode;
    // In auto-run mode the slot carries instance 0, whatever instance the command line gave.
    pTvShMemSS->modelInstId = TavoAutoRunMode ? 0 : TavoInstanceId;
    if (FindSubSysName(MODEL_NAME, TavoMaster, pTvShMemSS->subModelName, sizeof pTvShMemSS->subModelName) == nullptr) {
        INIT_ERROR("Error building subsystemName");
        return failStartup();
    }
    return 0;
}

// The run-time memory and the loop's settings.
static int initPhaseRunTimeMemory(void) {
    // The run-time memory is never used when its creation failed.
    char rtName[RT_PATH_SIZE];
    snprintf(rtName, sizeof rtName, "%s_%s_%d", "RT", MODEL_NAME, static_cast<int>(getpid()));
    INIT_INFO(DEB_INIT_LEVEL, "RT_mem_name = %s", rtName);
    // A null pointer is treated as a failure even when the call returned 0. memRT is then cleared,
    // so that undoStartup does not call RT_Stop on a memory that was never made.
    if (RT_Init(rtName, &memRT, &memRT_hd) != 0 || memRT == nullptr) {
        memRT = nullptr;
        return failStartup();
    }
    // Zeroed before its address is published below. The release store guarantees that a thread
    // loading TavoActualStep with acquire order sees the 0 and not older contents.
    memRT->nbCycle = 0.0;
    __atomic_store_n(&TavoActualStep, const_cast<double*>(&memRT->nbCycle), __ATOMIC_RELEASE);
    memRT->comm_rt_type = kDefaultCommRtType;
    // Completes the sender's structure, which initPhaseHostChannel filled before this memory
    // existed.
    if (ldTargetRequest != nullptr) {
        ldTargetRequest->pMemRt = memRT;
        ldTargetRequest->pActualStep = &memRT->nbCycle;
    }
    readCommRtType();
    sendStateFirst = 1;
    if (nbSubSys > 1) {
        INIT_INFO(DEB_INIT_LEVEL, "State and status will be send first.");
        INIT_INFO(ALWAYS_LEVEL, "A Unit delay is applied on status exchange.");
    }
    // The step is kept twice, in the global and in the run-time memory, and both have to agree.
    TavoCalculationStep = subSysSampleTime;
    memRT->calcStep = subSysSampleTime;
    if (readStopPauseTimes() != 0) {
        TavoSetErrorStatus(TAVO_ERR_SHARED_MEMORY, "TavoInit");
        return failStartup();
    }
    if (pTvShMemSS->active != 1) INIT_WARN("2- TavoInit: subsystem %s is no longer active.", MODEL_NAME);
    readLoopSettings();
    return 0;
}

// Threading mode, the main thread's core, the standard streams and the reports.
static void initPhaseRealTimePreparation(char releaseBuild, int highestCpu) {
    // A first task id of -1 means a single task: this very thread runs the base rate. With several
    // tasks in simulation it does so too, but in real time baseRatePid is not set here.
    if (FIRST_TID == -1) {
        baseRatePid = TvGetCurrentThreadId();
        fireWirePid = baseRatePid;
        TavoMultiThreadMode = 0;
        TavoMultiTaskingMode = 0;
    } else {
        TavoMultiTaskingMode = 1;
        TavoMultiThreadMode = TavoIsRealTime() ? 1 : 0;
        if (!TavoIsRealTime()) {
            baseRatePid = TvGetCurrentThreadId();
            fireWirePid = baseRatePid;
        }
    }
    TavoSetMessagePrecisionFactor();
    // Stands before the call that binds the main thread to one CPU; a look at the permitted cores
    // taken after it would show that one only.
    TavoNoteProcessCores();
    if (TavoNumCpus > 1 || highestCpu > 0) {
        // An index outside the map falls back to CPU 0. CPU 3, for example, gives mask 0x8. A
        // failed assignment only gives a warning, and the run continues on whatever CPU it has.
        int idx = _indexAssignedToPhysNode;
        unsigned cpu = static_cast<unsigned>(idx >= 0 && idx < TAVO_ASSIGNED_CPU_MAP_SIZE ? _assignedCpuMap[idx] : 0);
        unsigned long mask = 1ul << (cpu % 32);
        int e = TvAssignCpuMask(static_cast<unsigned>(mask));
        if (e != 0)
            INIT_WARN("Could not assign main thread to CPU %u (mask 0x%lx, error %d %s)", cpu, mask, e, strerror(e));
        else
            INIT_INFO(DEB_INIT_LEVEL, "Assigned main thread to CPU %u (mask 0x%lx)", cpu, mask);
    }
    // Done this late so that what the earlier phases write to the standard streams is still shown.
    TavoEnableDisablePrintf(releaseBuild);
    TavoMonitoring_SyncLogger();
    if (gBlockErrorCopy != nullptr) {
        INIT_ERROR("Block error detected : '%s'", gBlockErrorCopy);
        TavoSetErrorStatus(TAVO_ERR_BLOCK_SET, "TavoInit");
        free(gBlockErrorCopy);
        gBlockErrorCopy = nullptr;
    }
    TavoInitInfoRegister(TavoLogicalNode);
}

// Each phase runs only if the one before returned 0, and `r` keeps the first failure. The order
// carries data: the speed and model name go into the system memory, the arguments into the target
// set-up, the ports into the controller message and the registry slot, and the slot is read again
// once the run-time memory exists.
int TavoInit(int argc, char** argv, void** modelRef, int numSampleTimes, int firstTid, char releaseBuild, int reserved) {
    // A null reference or a null model is accepted; the phases then use the command-line step,
    // null parameters and no block memory.
    void* model = modelRef ? *modelRef : nullptr;
    int highestCpu = 0;
    initPhaseModel(model);
    int cpuFound = initPhaseCpuSpeed();
    int r = initPhaseSystemMemoryAndName(argc, argv);
    if (r == 0) r = initPhaseTarget(model, numSampleTimes, firstTid, releaseBuild, reserved, cpuFound, &highestCpu);
    if (r == 0) r = initPhaseServices(model);
    if (r == 0) r = initPhaseHostChannel();
    if (r == 0) r = initPhaseController();
    if (r == 0) r = initPhaseRegistry();
    if (r == 0) r = initPhaseRunTimeMemory();
    // The failing phase has already undone its work through failStartup, so nothing is released
    // here; the system memory is still there for the caller.
    if (r != 0) return r;
    // Reports no failure of its own: the problems met in it become warnings, messages or an error
    // status, and 0 is returned regardless.
    initPhaseRealTimePreparation(releaseBuild, highestCpu);
    INIT_INFO(DEB_ALL_LEVEL, "Exiting from TavoInit function. User block(s) will be called.");
    return 0;
}

}  // extern "C"
