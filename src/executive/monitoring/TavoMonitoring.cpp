// The monitoring logger: start and time origin, probe registration, stamps, the closing of each
// running step's record and close-down.
#include "executive/monitoring/TavoMonitoring.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>

#include "executive/TavoCpu.h"
#include "executive/TavoEnvUtils.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/TavoShMem.h"
#include "executive/TavoStepTimer.h"
#include "executive/TavoSysReply.h"

#define MON_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)
#define MON_WARN(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, __VA_ARGS__)
#define MON_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

namespace {

// Start-up facts copied from the init structure, plus the mapping of the machine's shared memory.
// InitLogger zeroes the whole record first, so a null pSyncMem and a shmHd of 0 mean that nothing
// is mapped; CloseLogger relies on both.
struct TavoMonitoringCounter {
    uint8_t bIsBossOfMachine;
    int nbSubsysOnMachine;
    double cpuSpeedMhz;
    int logicalNode;
    uint8_t bIsMaster;
    uint8_t bAloneOnMachine;
    uint8_t bSingleSubsys;
    uint8_t bDebug;
    int loadId;
    // Set at the end of FinishLoggerInit. The value arrays are sized from the probe count at that
    // moment, so a probe registered later would get an id past their end.
    uint8_t bNoMoreRegister;
    int instId;
    char modelNameOri[4096];
    MON_Sync_Shmem* pSyncMem;
    int shmHd;
    char shmName[4096];
};

TavoMonitoringCounter gCounter;
TavoMonitoringLogger gView;

// The position in this table is the probe's id. Registration checks that the two agree, and the
// step record and the analysis address probes by number: probe 16, "Total Step Size", is v[32] and
// v[33]. A name moved or inserted here shifts all of those.
const char* const kInternalProbes[MON_NUM_INTERNAL_PROBES] = {
    "Sync Handler Jitter", "Synchronized IOs", "Status Update", "Data Acquisition", "New Data Acquisition",
    "Signals Change", "User Blobs", "Send Status", "Multi-Receive", "Handle target requests",
    "Handle host requests", "Pre-execution computation time", "Major computation time",
    "Minor computation time", "Post-execution computation time", "Execution Cycle", "Total Step Size",
    "Idle wait for clock", "Idle wait for comm", "Idle wait for io", "Total idle", "Number of Overruns"};

bool anyCase(const char* v, const char* text) { return v != nullptr && strcasecmp(v, text) == 0; }

bool loggerOn() { return pMonLogger != nullptr && pMonLogger->bEnabled; }

// StartLogger multiplies the tries by 10 to get milliseconds: 1000 tries wait up to 10 seconds,
// and 30000 under debug up to 300 seconds.
int syncTries() { return gCounter.bDebug ? 30000 : 1000; }

// The boss's origin is announced in the machine's memory: whoever waits for it sleeps on the word
// (a process-shared futex) and the boss wakes them. The slices only bound a missed wake-up.
// The word of the packed record, at its aligned offset.
int32_t* originWord(MON_Sync_Shmem* m) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(m) + __builtin_offsetof(MON_Sync_Shmem, syncRefReady));
}

// Call this only after the ready word has been stored: a waiter woken earlier would read 0 and go
// back to sleep. INT_MAX wakes all the sleepers at once.
void wakeOriginWaiters(MON_Sync_Shmem* m) {
    syscall(SYS_futex, originWord(m), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Returns true once the word is non-zero and false when boundMs has passed. The word is tested
// before the time, so an origin announced right at the bound is still taken.
bool awaitOrigin(MON_Sync_Shmem* m, int boundMs) {
    int32_t* word = originWord(m);
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != 0) return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond difference may be negative and the sum still holds: from 5.9 s to 7.1 s
        // gives 2 * 1000 - 800 = 1200 ms.
        long waited = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (waited >= boundMs) return false;
        // The last slice is cut to what remains: with a bound of 10000 ms and 9950 waited, it
        // sleeps 50 ms. At most 100 ms also keeps tv_nsec below one second, as a timespec
        // requires.
        long slice = boundMs - waited < 100 ? boundMs - waited : 100;
        struct timespec rel = {0, slice * 1000000L};
        // The kernel sleeps only if the word is still 0, which closes the gap between the load
        // above and the sleep. The result is not needed: a wake-up, a signal and a timeout all
        // lead back to the test of the word.
        syscall(SYS_futex, word, FUTEX_WAIT, 0, &rel, nullptr, 0);
    }
}

// Tries to map the machine's synchronisation memory without creating it.
bool openSync() {
    int fd = 0;
    void* p = TavoShMemInit(gCounter.shmName, MON_SYNC_SHMEM_SIZE, &fd, 0);
    if (p == TAVO_SHMEM_FAILED || p == nullptr) return false;
    gCounter.pSyncMem = static_cast<MON_Sync_Shmem*>(p);
    gCounter.shmHd = fd;
    return true;
}

void printOrigin(int level, double ms, double mhz) {
    MON_INFO(level, "Monitoring: start time = %.3f ms, using CPU speed = %.0f MHz", ms, mhz);
}

// Makes this moment the zero of the time line: at 3000 MHz, a stamp taken 6000000 cycles later
// lies at 2000 microseconds.
void takeOrigin(MON_LOGGER_OBJECT_TYPE* l) {
    l->dblSpeedMhz = gCounter.cpuSpeedMhz;
    l->syncRef = 0.0;
    l->cpuRef = ClockCycles();
}

// The block view follows the logger; its `values` array, once handed out, is the block's to free.
void refreshView(MON_LOGGER_OBJECT_TYPE* l) {
    // Only pointers are copied, so the view goes stale when registration reallocates the names or
    // close-down frees the arrays. Call it again after either.
    gView.enabled = l->bEnabled;
    gView.numProbes = l->totalProbes;
    gView.probeNames = l->strProbesNames;
    gView.probeSwitch = l->bActiveList;
}

// Takes the pointer by reference so that the owner's copy becomes null. Freeing null does nothing,
// so close-down can run on a half-built logger or run twice.
template <typename T>
void freeAndClear(T*& p) {
    free(p);
    p = nullptr;
}

// Running statistics of each probe's duration over every closed step record (not only the ring).
struct RunningStat {
    // While this is 0 the other fields carry no measurement; the first duration sets both min and
    // max whatever they held.
    uint32_t count;
    double sum;
    double min;
    double max;
};
// Allocated by FinishLoggerInit and freed by CloseLogger. Null means that no running statistics
// are kept; the rest of the monitoring works without them.
RunningStat* gRunning = nullptr;
uint32_t gRunningProbes = 0;

// A record holds a pair per probe, the start count at 2 * j and the stop count at 2 * j + 1. A
// start of 9000 and a stop of 12000 at 3000 MHz add a duration of 1 microsecond.
void updateRunning(const MON_LOGGER_OBJECT_TYPE* l, const double* v) {
    if (gRunning == nullptr || !(l->dblSpeedMhz > 0.0)) return;
    for (uint32_t j = 0; j < gRunningProbes; ++j) {
        if (j == 19 || j == 20 || j == 21) continue;  // derived by the analysis, not stamped
        // Skips a probe that was not stamped in this step. A start of 9000 with a stop still at 0
        // is dropped too, by the second test.
        if (!(v[2 * j] > 0.0) || v[2 * j + 1] < v[2 * j]) continue;
        const double d = (v[2 * j + 1] - v[2 * j]) / l->dblSpeedMhz;
        RunningStat& r = gRunning[j];
        if (r.count == 0 || d < r.min) r.min = d;
        if (r.count == 0 || d > r.max) r.max = d;
        r.sum += d;
        ++r.count;
    }
}

}  // namespace

extern "C" {

MON_LOGGER_OBJECT_TYPE mon_logger;
MON_LOGGER_OBJECT_TYPE* pMonLogger = nullptr;
Monitor_T mon_sync_hdl_stop = 0;

Monitor_T ClockCycles(void) { return TvReadCycleCounter(); }
uint64_t TavoMonitoring_ReadCpuClock(void) { return TvReadCycleCounter(); }
uint64_t TavoMonitoring_ReadCounter(void) { return 0; }

namespace {
// Kept for ReturnInfos, which has no connection argument of its own; it stays null until
// SetProbeConnection is called.
CS_Connection* gProbeConnection = nullptr;
// The longest probe-name area a description carries (the probe client's slot is sized for it).
constexpr uint32_t kMostNamesLen = 66048;
}  // namespace

void TavoMonitoring_SetProbeConnection(CS_Connection* conn) { gProbeConnection = conn; }

int TavoMonitoring_ReturnInfos(int command) { return TavoMonitoring_SendInfos(command, pMonLogger, gProbeConnection); }

// Fills a reply with the time origin, the counts and the probe names, and hands it to the
// connection. With a null logger the monitoring fields stay zero and no names follow. The buffer
// is shared by all calls, so two threads must not be in here together.
int TavoMonitoring_SendInfos(int command, const MON_LOGGER_OBJECT_TYPE* logger, struct CS_Connection* conn) {
    // Static: the description is copied into the connection's slot at once, and the names may be
    // far too long for the stack of the loop's thread.
    static char buffer[sizeof(CS_REPLY) + kMostNamesLen];
    CS_REPLY* r = reinterpret_cast<CS_REPLY*>(buffer);
    memset(buffer, 0, sizeof(CS_REPLY) + 1);
    r->clientId = CS_CLIENT_PROBE;
    r->cmdCode = static_cast<int16_t>(command);
    r->nbSubsys = 1;
    uint32_t names = 0;
    if (const MON_LOGGER_OBJECT_TYPE* l = logger) {
        CS_MONITORING_REPLY& m = r->u.monitoringReply;
        m.cpuRef = l->cpuRef;
        // Converting a double that does not fit into 32 bits is undefined, so an origin outside
        // the range is sent as 0. In microseconds the range ends after about 71 minutes.
        m.syncRef = l->syncRef > 0 && l->syncRef < 4294967296.0 ? static_cast<uint32_t>(l->syncRef) : 0;
        m.nbSendRecv = l->nbSendRecv;
        // The count bounds the copy loop below, so it is held between 0 and MON_MAX_IO_PROBES
        // whatever the logger carries.
        int io = l->nbIoProbes < 0 ? 0 : (l->nbIoProbes > MON_MAX_IO_PROBES ? MON_MAX_IO_PROBES : l->nbIoProbes);
        m.nbIoProbes = io;
        for (int i = 0; i < io; ++i) m.IoProbesIds[i] = l->IoProbesIds[i];
        m.totalProbes = l->totalProbes;
        m.cpuSpeed = l->dblSpeedMhz;
        // The names go whole or not at all: a cut list would end in the middle of a name. When
        // they do not fit, totalProbes still tells the real count while totalNamesLen is 0.
        names = l->totalNamesLen <= kMostNamesLen && l->strProbesNames != nullptr ? l->totalNamesLen : 0;
        m.totalNamesLen = names;
        if (names) memcpy(m.probesNames, l->strProbesNames, names);
    }
    r->totalLen = static_cast<int32_t>(sizeof(CS_REPLY) + names);
    MON_INFO(3, "Sending feedback request for monitoring (cmd %d)", command);
    return CS_RequestSendData(r, conn);
}

// Prints the distance between two back-to-back counter reads fifty times, which shows what a stamp
// itself costs. Microseconds are cut to whole numbers, so 30 cycles at 3000 MHz print as 0.
void MON_LOG_TEST(void) {
    TavoPrint("Cpu speed MHz = %.3f\n", gCounter.cpuSpeedMhz);
    for (int i = 1; i <= 50; ++i) {
        Monitor_T a = ClockCycles();
        Monitor_T b = ClockCycles();
        int cycles = static_cast<int>(b - a);
        int us = gCounter.cpuSpeedMhz > 0.0 ? static_cast<int>(cycles / gCounter.cpuSpeedMhz) : 0;
        TavoPrint("%3d - duree = %d, (%d) (%d)\n", i, cycles, us, 0);
    }
}

// Copies the start-up facts and, where several partitions share a machine, maps the memory that
// carries the common time origin: the boss creates it and the others open it. A single-partition
// model and a boss alone on its machine return 0 with nothing mapped.
int TavoMonitoring_InitLogger(MON_LOGGER_Init_Struct start) {
    pMonLogger = start.pMonLogger;
    if (pMonLogger == nullptr) {
        MON_ERROR("Monitoring init: please report internal initialization error 1");
        return TAVO_MON_E_NO_LOGGER;
    }
    // This also forgets a mapping and a descriptor still held from an earlier start, so
    // CloseLogger has to run before the logger is initialised again. It reopens registration as
    // well.
    memset(&gCounter, 0, sizeof gCounter);
    gCounter.cpuSpeedMhz = start.cpuSpeedMhz;
    gCounter.nbSubsysOnMachine = start.nbSubsysOnMachine;
    gCounter.logicalNode = start.logicalNode;
    gCounter.bDebug = start.bDebug;
    gCounter.bIsMaster = start.bIsMaster;
    gCounter.bIsBossOfMachine = start.bIsBossOfMachine;
    gCounter.loadId = start.loadId;
    gCounter.instId = start.instId;
    snprintf(gCounter.modelNameOri, sizeof gCounter.modelNameOri, "%s", start.modelNameOri);
    gCounter.bAloneOnMachine = start.nbSubsysOnMachine < 2;
    // Counts the partitions of the whole model, whereas bAloneOnMachine counts those on this
    // machine. Two partitions on two machines are each alone without being single.
    gCounter.bSingleSubsys = start.totalSubsys < 2;
    if (gCounter.bSingleSubsys) return 0;
    if (getenv("MONITORING_HARDWARE") != nullptr)
        MON_INFO(ALWAYS_LEVEL, "Monitoring: using TVSYNCIO card to synchronize events");
    // All partitions on the machine must arrive at the same name, or the others would wait for a
    // memory nobody creates. Model "m", instance 1 and load 7 give "TV_MONIT_m_1_7". The model
    // name is cut at 4000 characters so that the two numbers always fit.
    snprintf(gCounter.shmName, sizeof gCounter.shmName, "%s_%.4000s_%d_%d", "TV_MONIT", gCounter.modelNameOri,
             gCounter.instId, gCounter.loadId);
    if (gCounter.bIsBossOfMachine) {
        if (gCounter.bAloneOnMachine) return 0;
        // A memory left by a crashed run would turn monitoring off for good: warn and make it anew
        // (creation removes the old one; the other partitions only open it after this).
        if (openSync()) {
            MON_WARN("Monitoring start: synchronization memory already exists!");
            TavoCloseMemoryEx(nullptr, gCounter.pSyncMem, MON_SYNC_SHMEM_SIZE, 0);
            // TavoCloseMemoryEx is not given the descriptor, so it is closed separately, here as
            // in CloseLogger.
            close(gCounter.shmHd);
            gCounter.pSyncMem = nullptr;
            gCounter.shmHd = 0;
        }
        int fd = 0;
        void* p = TavoShMemInit(gCounter.shmName, MON_SYNC_SHMEM_SIZE, &fd, 1);
        if (p == TAVO_SHMEM_FAILED || p == nullptr) {
            MON_ERROR("Monitoring start: cannot create memory!");
            return TAVO_MON_E_NO_MEMORY;
        }
        gCounter.pSyncMem = static_cast<MON_Sync_Shmem*>(p);
        gCounter.shmHd = fd;
        MON_INFO(DEB_RUN_LEVEL, "Monitoring shmem created");
        gCounter.pSyncMem->useHW = 0;
        return 0;
    }
    MON_INFO(DEB_RUN_LEVEL, "Monitoring: finding synchronization data from other subsys on this machine ...");
    // The boss creates it at about the same time: wait for it to appear, as long as the tries allow.
    int fd = 0;
    void* p = TavoShMemOpenWithin(gCounter.shmName, MON_SYNC_SHMEM_SIZE, &fd, syncTries() * 10);
    if (p != TAVO_SHMEM_FAILED && p != nullptr) {
        gCounter.pSyncMem = static_cast<MON_Sync_Shmem*>(p);
        gCounter.shmHd = fd;
        return 0;
    }
    MON_WARN("Monitoring start: timed out waiting for synchronization data!");
    return TAVO_MON_E_TIMED_OUT;
}

// Sets up the global logger in a fixed order: settings, shared memory, analyser, then the internal
// probes. A failure of InitLogger is returned to the caller; a later one only turns monitoring
// off, with a warning and a return of 0.
int TavoMonitoring_StartupInit(void) {
    memset(&mon_logger, 0, sizeof mon_logger);
    memset(&gView, 0, sizeof gView);
    // Has to be set before the probes are registered, because Register refuses to work on a logger
    // that is off.
    mon_logger.bEnabled = 1;
    pMonLogger = &mon_logger;
    MON_LOGGER_Init_Struct start;
    memset(&start, 0, sizeof start);
    start.pMonLogger = pMonLogger;
    start.bIsBossOfMachine = IsBossOfMachine(TavoLogicalNode) ? 1 : 0;
    start.nbSubsysOnMachine = NumSubsysAssignedToSamePhysNode(TavoLogicalNode);
    start.totalSubsys = nbSubSys;
    start.cpuSpeedMhz = cpuSpeedMhz;
    start.logicalNode = TavoLogicalNode;
    start.bIsMaster = TavoMaster != 0;
    start.bDebug = TavoTimeoutExt != 0;
    start.loadId = static_cast<int>(TavoLoadId);
    start.instId = TavoInstanceId;
    snprintf(start.modelNameOri, sizeof start.modelNameOri, "%s", originalModelName);

    // ALL, PAUSE and RESET are accepted in any letter case. With the variable unset or holding
    // another text, nothing is printed at pause or reset.
    const char* display = getenv("MONITORING_DISPLAY");
    bool all = anyCase(display, "ALL");
    mon_logger.bDisplayLogAtPause = (all || anyCase(display, "PAUSE")) ? 1 : 0;
    mon_logger.bDisplayLogAtReset = (all || anyCase(display, "RESET")) ? 1 : 0;
    // The ring's length must be known before FinishLoggerInit allocates it.
    mon_logger.nbLogStep = TavoMonitoring_LogStepsSetting();
    mon_logger.cDisplayMode = static_cast<uint8_t>(TavoMonitoring_DisplayModeSetting());

    int r = TavoMonitoring_InitLogger(start);
    if (r != 0) {
        mon_logger.bEnabled = 0;
        return r;
    }
    // Serves both as the failure flag and as the format of the warning; its one %d receives r.
    const char* step = nullptr;
    r = TavoMonitoring_InitAnalyzer(pMonLogger);
    if (r != 0) {
        step = "Init analyzer error %d. The Monitoring will be disabled";
    } else {
        r = TavoMonitoring_RegisterInternalProbes();
        if (r != 0) step = "Probes registration error %d. The Monitoring will be disabled";
    }
    if (step != nullptr) {
        MON_WARN(step, r);
        mon_logger.bEnabled = 0;
        G_MONITORING_ON = 0;
        return 0;
    }
    MON_INFO(DEB_INIT_LEVEL, "Monitoring Controller initialization, step 1 done");
    refreshView(pMonLogger);
    return 0;
}

// Returns the new probe's id, which is also its index in the per-probe arrays. The name is stored
// twice: in a table of fixed-size entries for access by id, and in one run of zero-terminated
// names that GetProbeId walks in id order.
int TavoMonitoring_Register(const char* name, int type) {
    if (!loggerOn()) return -1;
    MON_LOGGER_OBJECT_TYPE* l = pMonLogger;
    if (name == nullptr || *name == '\0') {
        MON_ERROR("Invalid event name. Event names cannot be NULL or empty!");
        return TAVO_MON_REG_NO_NAME;
    }
    if (gCounter.bNoMoreRegister) {
        MON_ERROR("Cannot register event \"%s\". It is too late!", name);
        return TAVO_MON_REG_TOO_LATE;
    }
    // Probes with this text in their name are listed in IoProbesIds, and the analysis adds their
    // durations up into probe 19, "Idle wait for io".
    const bool io = strstr(name, "ex1_wait") != nullptr;
    // A full list refuses the whole registration, before an id is given, so the write to
    // IoProbesIds at the end stays inside the array.
    if (io && l->nbIoProbes > MON_MAX_IO_PROBES - 1) {
        MON_WARN("Monitoring: Maximum number of event for Tavo-RT IO event has been reached. No more registration "
                 "are allowed.");
        return -1;
    }
    // A name already known yields -1 and not the existing id; a caller that needs that id has to
    // look it up.
    for (uint32_t i = 0; i < l->totalProbes; ++i) {
        if (strncmp(l->pProbesNameList[i], name, sizeof(MON_PROBE_NAME)) == 0) {
            MON_WARN("Monitoring: event \"%s\" will be registered only once.", name);
            return -1;
        }
    }
    const size_t len = strlen(name);
    // The terminating zero must fit as well, so the longest accepted name has
    // sizeof(MON_PROBE_NAME) - 1 characters.
    if (len + 1 > sizeof(MON_PROBE_NAME)) {
        MON_ERROR("Even name \"%s\" is too long. Maximum is %d characters", name, static_cast<int>(sizeof(MON_PROBE_NAME)));
        return TAVO_MON_REG_NAME_TOO_LONG;
    }
    const uint32_t id = l->totalProbes;
    // Each grown block is stored back at once, since realloc may already have released the old
    // one. If a later step fails, the counts have not moved: the logger still describes the
    // earlier probes correctly and the extra room is simply reused next time.
    auto* names = static_cast<MON_PROBE_NAME*>(realloc(l->pProbesNameList, (id + 1) * sizeof(MON_PROBE_NAME)));
    if (names != nullptr) l->pProbesNameList = names;
    char* all = names != nullptr ? static_cast<char*>(realloc(l->strProbesNames, l->totalNamesLen + len + 1)) : nullptr;
    if (all != nullptr) l->strProbesNames = all;
    auto* types = all != nullptr ? static_cast<TV_MON_PROBE_TYPE*>(realloc(l->pEventsTypeList, (id + 1) * sizeof(TV_MON_PROBE_TYPE)))
                                 : nullptr;
    if (types == nullptr) {
        MON_ERROR("Memory allocation error while registering event \"%s\"", name);
        return TAVO_MON_REG_TOO_LATE;
    }
    l->pEventsTypeList = types;
    memset(names[id], 0, sizeof(MON_PROBE_NAME));
    memcpy(names[id], name, len);
    // The terminator is copied too, since it is what separates the names: "A" and then "BC" occupy
    // 5 bytes in all.
    memcpy(all + l->totalNamesLen, name, len + 1);
    l->totalNamesLen += static_cast<uint32_t>(len + 1);
    types[id] = type == TV_MON_PULSE ? TV_MON_PULSE : TV_MON_EVENT;
    // Raised only once the name and type are in place, as the other functions trust all entries
    // below this count.
    l->totalProbes = id + 1;
    MON_INFO(id <= 21 ? DEB_RUN_LEVEL : DEB_INIT_LEVEL, "id %2d given to event \"%s\"", static_cast<int>(id), name);
    if (io) l->IoProbesIds[l->nbIoProbes++] = static_cast<MON_PROBE_ID>(id);
    return static_cast<int>(id);
}

// Needs a logger without probes, so that the built-in ones receive ids 0 to 21. The links to the
// other partitions follow directly from 22 on.
int TavoMonitoring_RegisterInternalProbes(void) {
    MON_INFO(DEB_INIT_LEVEL, "Registering internal probes ...");
    if (!loggerOn()) {
        MON_ERROR("The Monitoring has not been initialized yet!");
        return -1;
    }
    MON_LOGGER_OBJECT_TYPE* l = pMonLogger;
    for (int i = 0; i < MON_NUM_INTERNAL_PROBES; ++i) {
        if (TavoMonitoring_Register(kInternalProbes[i], i == 16 ? TV_MON_PULSE : TV_MON_EVENT) != i) {
            MON_ERROR("Please report monitoring internal error 1");
            return TAVO_MON_INTERNAL_MISREGISTERED;
        }
    }
    if (l->totalProbes != MON_NUM_INTERNAL_PROBES) {
        MON_ERROR("Please report monitoring internal error 1");
        return TAVO_MON_INTERNAL_MISCOUNTED;
    }
    NodeReturn nodes = GetAllLogicalNodesOfModel();
    uint32_t highest = nodes.Master;
    for (int i = 0; i < 64 && nodes.Slave[i] != 0; ++i)
        if (nodes.Slave[i] > highest) highest = nodes.Slave[i];
    // The two arrays are indexed by node number, not by position in the list: nodes 1, 2 and 5
    // need 6 entries.
    const int n = static_cast<int>(highest) + 1;
    // A zero entry means that the node has no probe. That is unambiguous because id 0 belongs to a
    // built-in probe.
    l->pRtSendIds = static_cast<MON_PROBE_ID*>(calloc(static_cast<size_t>(n), sizeof(MON_PROBE_ID)));
    l->pRtRecvIds = static_cast<MON_PROBE_ID*>(calloc(static_cast<size_t>(n), sizeof(MON_PROBE_ID)));
    if (l->pRtSendIds == nullptr || l->pRtRecvIds == nullptr) {
        freeAndClear(l->pRtSendIds);
        freeAndClear(l->pRtRecvIds);
        MON_ERROR("Memory allocation error registering comm_rt events");
        return TAVO_MON_INTERNAL_NO_MEMORY;
    }
    l->nbSRIdAlloc = n;
    l->nbSendRecv = 0;
    l->nbIoProbes = 0;
    // Registers the sending and receiving probes for one node and counts each success. The
    // analysis and the display take the nbSendRecv ids from 22 on to be the links, so no other
    // probe may be registered between them.
    auto linkPair = [l](uint32_t node) {
        char sub[256];
        const char* s = GetSubSysNameFromLogNode(static_cast<int>(node));
        snprintf(sub, sizeof sub, "%s", s != nullptr ? s : "");
        char name[512];
        snprintf(name, sizeof name, "Send_RT to %s", sub);
        int id = TavoMonitoring_Register(name, TV_MON_EVENT);
        if (id >= 0) {
            l->pRtSendIds[node] = static_cast<MON_PROBE_ID>(id);
            ++l->nbSendRecv;
        }
        snprintf(name, sizeof name, "Recv_RT from %s", sub);
        id = TavoMonitoring_Register(name, TV_MON_EVENT);
        if (id >= 0) {
            l->pRtRecvIds[node] = static_cast<MON_PROBE_ID>(id);
            ++l->nbSendRecv;
        }
    };
    if (nodes.err == 0) {
        // A partition has no link to itself. With master 1 and slaves 2 and 3, node 2 links to 1
        // and 3, which makes four probes, 22 to 25.
        if (!gCounter.bIsMaster) linkPair(nodes.Master);
        for (int i = 0; i < 64 && nodes.Slave[i] != 0; ++i)
            if (static_cast<int>(nodes.Slave[i]) != gCounter.logicalNode) linkPair(nodes.Slave[i]);
    }
    MON_INFO(DEB_INIT_LEVEL, "Done registering %d internal probes.", MON_NUM_INTERNAL_PROBES);
    return 0;
}

int TavoMonitoring_DisplayModeSetting(void) {
    // The whole text is the number ("2abc" is no mode); of a number, its low byte is the mode.
    long mode = MON_DISPLAY_BOTH;
    if (TavoEnvLong("MONITORING_DISPLAY_MODE", LONG_MIN, LONG_MAX, MON_DISPLAY_BOTH, &mode) != 1) return MON_DISPLAY_BOTH;
    // Only the low byte counts, so 257 is taken as 1.
    mode &= 0xFF;
    return mode == MON_DISPLAY_OTHERS || mode == MON_DISPLAY_BOTH ? static_cast<int>(mode) : MON_DISPLAY_BOTH;
}

int TavoMonitoring_LogStepsSetting(void) {
    const char* v = getenv("MONITORING_LOGSTEP");
    if (v == nullptr) return MON_DEFAULT_LOG_STEPS;
    long steps = 0;
    // The upper limit is the largest int, so the cast at the end cannot overflow. 0 and negative
    // numbers fall back to the default with a warning.
    if (!TavoParseLong(v, 1, 0x7fffffffL, &steps)) {
        MON_WARN("MONITORING_LOGSTEP (%.40s) is not a positive whole number; the last %d steps are logged", v,
                 MON_DEFAULT_LOG_STEPS);
        return MON_DEFAULT_LOG_STEPS;
    }
    // The cap bounds the memory of the ring, which holds a full record per step. Longer runs are
    // still covered by the running statistics.
    if (steps > MON_MAX_LOG_STEPS) {
        MON_INFO(ALWAYS_LEVEL, "MONITORING_LOGSTEP %ld: the last %d steps are logged, with statistics over every step",
                 steps, MON_MAX_LOG_STEPS);
        return MON_MAX_LOG_STEPS;
    }
    return static_cast<int>(steps);
}

void TavoMonitoring_PrintRunningStats(const MON_LOGGER_OBJECT_TYPE* l) {
    if (l == nullptr || gRunning == nullptr || l->pProbesNameList == nullptr) return;
    TavoPrintBatch out;
    TavoPrintBatch_Start(&out, TAVO_TRACE_INFO, TavoPrintFileColumn(__FILE__));
    TavoPrintBatch_Line(&out, "========== Running statistics (us) ==========");
    for (uint32_t j = 0; j < gRunningProbes && j < l->totalProbes; ++j) {
        const RunningStat& r = gRunning[j];
        // Leaves out probes that were never measured, which also keeps the mean from dividing by
        // zero.
        if (r.count == 0) continue;
        TavoPrintBatch_Line(&out, "\t%s (running): steps = %u, min = %.3f, max = %.3f, mean = %.3f", l->pProbesNameList[j],
                            r.count, r.min, r.max, r.sum / r.count);
    }
    TavoPrintBatch_Flush(&out);
}

// Allocates all that depends on the number of probes, then closes registration. It must therefore
// run after the last Register call and before the first stamp, which is ignored while pMonValues
// is null. On failure it returns -1 and leaves what was allocated for CloseLogger to free.
int TavoMonitoring_FinishLoggerInit(void) {
    if (!loggerOn()) return 0;
    MON_LOGGER_OBJECT_TYPE* l = pMonLogger;
    const uint32_t t = l->totalProbes;
    if (l->nbLogStep > MON_MAX_LOG_STEPS) l->nbLogStep = MON_MAX_LOG_STEPS;
    freeAndClear(gRunning);
    gRunning = static_cast<RunningStat*>(calloc(t > 0 ? t : 1, sizeof(RunningStat)));
    // Failing to get the statistics is not an error: with a count of 0 they are left out and
    // monitoring goes on.
    gRunningProbes = gRunning != nullptr ? t : 0;
    l->logIndex = 0;
    // Bytes in one step's record, two doubles per probe: 30 probes take 480 bytes, or 60 values.
    l->bufSize = 16u * t;
    // Never 0, because calloc may answer a request for nothing with null, which would look like a
    // failed allocation.
    const size_t n = 2u * t > 0 ? 2u * t : 1u;
    l->pMonValues = static_cast<MON_PROBE_VAL*>(calloc(n, sizeof(MON_PROBE_VAL)));
    l->pAcqValues = static_cast<MON_PROBE_VAL*>(calloc(n, sizeof(MON_PROBE_VAL)));
    const int rings = l->nbLogStep > 0 ? l->nbLogStep : 0;
    // Zeroed so that the rows not reached after a failure are null and CloseLogger can go through
    // the whole ring.
    l->pLogValues = static_cast<MON_PROBE_VAL**>(calloc(rings > 0 ? rings : 1, sizeof(MON_PROBE_VAL*)));
    bool ok = l->pMonValues != nullptr && l->pAcqValues != nullptr && l->pLogValues != nullptr;
    for (int i = 0; ok && i < rings; ++i) {
        l->pLogValues[i] = static_cast<MON_PROBE_VAL*>(calloc(n, sizeof(MON_PROBE_VAL)));
        ok = l->pLogValues[i] != nullptr;
    }
    l->pLogSteps = ok ? static_cast<double*>(calloc(rings > 0 ? rings : 1, sizeof(double))) : nullptr;
    if (!ok || l->pLogSteps == nullptr) {
        MON_ERROR("Error allocating %d bytes of memory for monitoring!", static_cast<int>(l->bufSize));
        return -1;
    }
    MON_INFO(DEB_INIT_LEVEL, "Acq source memory created for monitoring, %d probes, %d signals", static_cast<int>(t),
             static_cast<int>(2 * t));
    // Starts with no probe switched on. Outside a full analysis, only the probes marked here get a
    // duration of their own from their stamps.
    l->bActiveList = static_cast<uint8_t*>(calloc(t > 0 ? t : 1, 1));
    // The block's value view: one record of TAVO_MON_VALUES_PER_PROBE doubles per probe.
    gView.values = static_cast<double*>(calloc(t > 0 ? t : 1, TAVO_MON_VALUES_PER_PROBE * sizeof(double)));
    if (l->bActiveList == nullptr || gView.values == nullptr) {
        MON_ERROR("Error allocating %d bytes of memory for monitoring!", static_cast<int>(t));
        return -1;
    }
    gCounter.bNoMoreRegister = 1;
    // The names may have moved since StartupInit filled the view, and the list of switches is new.
    refreshView(l);
    MON_INFO(DEB_INIT_LEVEL, "Monitoring Logger initialization completed.");
    return 0;
}

// Only the boss of a model with several partitions takes its origin here. It must run before
// StartLogger, which publishes this cpuRef and speed to the others.
void TavoMonitoring_SyncLogger(void) {
    if (!loggerOn() || gCounter.bSingleSubsys || !gCounter.bIsBossOfMachine) return;
    takeOrigin(pMonLogger);
    printOrigin(ALWAYS_LEVEL, 0.0, gCounter.cpuSpeedMhz);
}

// Settles the time origin by role: a single partition takes its own, the boss announces the one
// from SyncLogger, and the others wait for it and place themselves relative to it.
int TavoMonitoring_StartLogger(void) {
    if (!loggerOn()) return 0;
    MON_LOGGER_OBJECT_TYPE* l = pMonLogger;
    if (gCounter.bSingleSubsys) {
        takeOrigin(l);
        printOrigin(DEB_RUN_LEVEL, 0.0, l->dblSpeedMhz);
        return 0;
    }
    if (gCounter.bIsBossOfMachine) {
        if (gCounter.bAloneOnMachine || gCounter.pSyncMem == nullptr) return 0;
        // In the shared record syncRef is a cycle count, while the logger's own syncRef is in
        // microseconds.
        gCounter.pSyncMem->syncRef = l->cpuRef;
        gCounter.pSyncMem->dblSpeedMhz = l->dblSpeedMhz;
        // The release store comes after the two values and pairs with the waiters' acquire load:
        // whoever sees the 1 also sees the origin and the speed.
        __atomic_store_n(&gCounter.pSyncMem->syncRefReady, 1, __ATOMIC_RELEASE);
        wakeOriginWaiters(gCounter.pSyncMem);
        return 0;
    }
    MON_INFO(DEB_RUN_LEVEL, "Monitoring: finding synchronization data from other subsys on this machine ...");
    MON_Sync_Shmem* m = gCounter.pSyncMem;
    // Also covers a partition that has no mapping, for which the wait is skipped and the start
    // ends in the timeout below.
    auto ready = [m] { return m != nullptr && __atomic_load_n(&m->syncRefReady, __ATOMIC_ACQUIRE) != 0; };
    if (m != nullptr) awaitOrigin(m, syncTries() * 10);
    if (!ready()) {
        MON_WARN("Monitoring start: timed out waiting for synchronization data!");
        return TAVO_MON_E_TIMED_OUT;
    }
    // Takes its own count as reference and records how far it lies behind the boss's, cut to whole
    // microseconds. With the boss at 1000000 cycles and this partition at 7000000, 3000 MHz gives
    // 2000. The subtraction needs both counts to come from the same machine's counter.
    l->cpuRef = ClockCycles();
    l->dblSpeedMhz = m->dblSpeedMhz;
    l->syncRef = l->dblSpeedMhz > 0.0
                     ? static_cast<double>(static_cast<uint32_t>(static_cast<double>(l->cpuRef - m->syncRef) / l->dblSpeedMhz))
                     : 0.0;
    MON_INFO(DEB_RUN_LEVEL, "Monitoring: synchronization data found.");
    printOrigin(ALWAYS_LEVEL, l->syncRef / 1000.0, l->dblSpeedMhz);
    return 0;
}

void TavoMonitoring_CheckLogger(void) {}

// Stamps for an unknown id, or before the arrays exist, are dropped silently. A second start
// within a step replaces the first.
void TavoMonitoring_LogStart(MON_PROBE_ID id) {
    MON_LOGGER_OBJECT_TYPE* l = pMonLogger;
    if (l == nullptr || !l->bEnabled || l->pMonValues == nullptr || id >= l->totalProbes) return;
    l->pMonValues[2 * id] = static_cast<double>(ClockCycles());
}

void TavoMonitoring_LogStop(MON_PROBE_ID id) {
    MON_LOGGER_OBJECT_TYPE* l = pMonLogger;
    if (l == nullptr || !l->bEnabled || l->pMonValues == nullptr || id >= l->totalProbes) return;
    l->pMonValues[2 * id + 1] = static_cast<double>(ClockCycles());
}

// Runs the analysis when the block is present; allocation and analysis errors turn it off.
void TavoMonitoring_AnalyzeIfBlock(MON_LOGGER_OBJECT_TYPE* l);

// Completes the record of the step, copies it out, feeds the statistics and the ring, runs the
// analysis and finally clears the stamps that must not carry over. The copies and the analysis
// read the same array, so the clearing has to stay last.
void TavoMonitoring_CloseStepRecord(int form) {
    MON_LOGGER_OBJECT_TYPE* l = pMonLogger;
    if (l == nullptr || !l->bEnabled || l->pMonValues == nullptr || l->totalProbes < MON_NUM_INTERNAL_PROBES) return;
    double* v = l->pMonValues;
    v[42] = calcStep;  // probe 21's start: the step size of this cycle
    const Monitor_T now = ClockCycles();
    if (form == TAVO_MON_CLOSE_BY_CLOCK) {
        mon_sync_hdl_stop = now;
        v[0] = static_cast<double>(mon_sync_hdl_start);
        v[1] = static_cast<double>(mon_sync_hdl_stop);
        // Probe 16 runs from one close to the next: the previous stop becomes the start before the
        // new stop overwrites it. Closes at 1000 and 4000 cycles give a step of 3000. The first
        // record has a start of 0 and so counts as unmeasured.
        v[32] = v[33];
        v[33] = static_cast<double>(mon_sync_hdl_stop);
        // Ends the wait for the clock, probe 17, at the moment the sync handler started.
        v[35] = static_cast<double>(mon_sync_hdl_start);
    } else {
        v[32] = v[33];
        v[33] = static_cast<double>(now);
        // The stop slot of probe 21 carries the number of overruns, not a time; the analysis reads
        // it from there.
        if (form == TAVO_MON_CLOSE_BY_DATA) v[43] = TavoNbOverrun;
    }
    memcpy(l->pAcqValues, v, l->bufSize);
    updateRunning(l, v);
    if (l->pLogValues != nullptr && l->nbLogStep > 0) {
        // With a ring of 3, the steps go to slots 0, 1, 2 and then 0 again. Once the ring is full
        // the index stands at the oldest record, which is where DisplayBuffer begins.
        if (l->logIndex >= l->nbLogStep) l->logIndex = 0;
        memcpy(l->pLogValues[l->logIndex], v, l->bufSize);
        l->pLogSteps[l->logIndex] = TavoActualStep != nullptr ? *TavoActualStep : 0.0;
        ++l->logIndex;
    }
    if (gView.analyze) l->bBlockPresent = 1;
    TavoMonitoring_AnalyzeIfBlock(l);
    // These probes, like the links below, are emptied so that a step that does not stamp them
    // shows no measurement instead of repeating the previous step's times.
    static const int kCleared[] = {7, 8, 2};
    for (int id : kCleared) v[2 * id] = v[2 * id + 1] = 0.0;
    for (int i = 0; i < l->nbSRIdAlloc; ++i) {
        // 0 marks a node without a link; without this test the stamps of probe 0 would be wiped.
        if (l->pRtSendIds[i] != 0 && l->pRtSendIds[i] < l->totalProbes) v[2 * l->pRtSendIds[i]] = v[2 * l->pRtSendIds[i] + 1] = 0.0;
        if (l->pRtRecvIds[i] != 0 && l->pRtRecvIds[i] < l->totalProbes) v[2 * l->pRtRecvIds[i]] = v[2 * l->pRtRecvIds[i] + 1] = 0.0;
    }
    // Stored after the record was copied, so in this form the count appears in the next step's
    // record.
    if (form == TAVO_MON_CLOSE_BY_CLOCK) v[43] = TavoNbOverrun;
}

void TavoMonitoring_AnalyzeIfBlock(MON_LOGGER_OBJECT_TYPE* l) {
    if (!l->bBlockPresent) return;
    if (l->pMonResults == nullptr) {
        // Allocated at the first analysis, so a run without the block or a display never needs it.
        // CloseLogger frees it.
        l->pMonResults = static_cast<MON_PROBE_RESULT*>(calloc(l->totalProbes, sizeof(MON_PROBE_RESULT)));
        if (l->pMonResults == nullptr) {
            MON_ERROR("TvMonitor: memory allocation error.");
            MON_ERROR("TvMonitor: the block will be disabled.");
            l->bBlockPresent = 0;
            // Both flags must drop: CloseStepRecord would otherwise set bBlockPresent again from
            // this one at the next step.
            gView.analyze = 0;
            return;
        }
    }
    const int r = TavoMonitoring_Analyze(l);
    if (r != 0) {
        MON_ERROR("TvMonitor: error %d analyzing monitoring values.", r);
        MON_ERROR("TvMonitor: the block will be disabled.");
        l->bBlockPresent = 0;
        gView.analyze = 0;
        return;
    }
    if (gView.values != nullptr) {
        for (uint32_t p = 0; p < l->totalProbes; ++p) {
            const MON_PROBE_RESULT& q = l->pMonResults[p];
            // The records lie end to end, so probe p begins at p * TAVO_MON_VALUES_PER_PROBE.
            double* out = gView.values + static_cast<size_t>(p) * TAVO_MON_VALUES_PER_PROBE;
            // The order of these fields is the layout that readers of the view depend on.
            const double fields[TAVO_MON_VALUES_PER_PROBE] = {double(q.id), double(q.subsysId), q.start, q.stop,
                                                              q.duration, q.sumDuration, q.minDuration, q.minStep,
                                                              q.maxDuration, q.maxStep, q.mean};
            memcpy(out, fields, sizeof fields);
        }
    }
}

void TavoMonitoring_DisplayAtPause(void) {
    // Prints nothing until the step counter has passed 1.
    if (pMonLogger != nullptr && pMonLogger->bDisplayLogAtPause == 1 && TavoActualStep != nullptr && *TavoActualStep > 1.0)
        TavoMonitoring_DisplayBuffer(pMonLogger);
}

void TavoMonitoring_DisplayAtReset(void) {
    if (pMonLogger != nullptr && pMonLogger->bDisplayLogAtReset == 1) TavoMonitoring_DisplayBuffer(pMonLogger);
}

// Releases the shared memory, the view's values and the logger's arrays, leaving null pointers and
// zero counts. The boss passes the name and a 1 where the others pass null and 0. The shared part
// comes first because it has to be released even when there is no logger.
void TavoMonitoring_CloseLogger(void) {
    MON_LOGGER_OBJECT_TYPE* l = pMonLogger;
    if (gCounter.bIsBossOfMachine && !gCounter.bAloneOnMachine && gCounter.pSyncMem != nullptr)
        TavoCloseMemoryEx(gCounter.shmName, gCounter.pSyncMem, MON_SYNC_SHMEM_SIZE, 1);
    else if (gCounter.pSyncMem != nullptr)
        TavoCloseMemoryEx(nullptr, gCounter.pSyncMem, MON_SYNC_SHMEM_SIZE, 0);
    gCounter.pSyncMem = nullptr;
    if (gCounter.shmHd != 0) close(gCounter.shmHd);
    gCounter.shmHd = 0;
    freeAndClear(gView.values);
    freeAndClear(gRunning);
    gRunningProbes = 0;
    if (l == nullptr) return;
    freeAndClear(l->pMonValues);
    freeAndClear(l->pAcqValues);
    if (l->pLogValues != nullptr)
        for (int i = 0; i < l->nbLogStep; ++i) freeAndClear(l->pLogValues[i]);
    // The rows had to go first, as this array holds the only pointers to them.
    freeAndClear(l->pLogValues);
    freeAndClear(l->pLogSteps);
    freeAndClear(l->pProbesNameList);
    freeAndClear(l->strProbesNames);
    freeAndClear(l->pEventsTypeList);
    freeAndClear(l->bActiveList);
    freeAndClear(l->pRtSendIds);
    freeAndClear(l->pRtRecvIds);
    freeAndClear(l->pMonResults);
    // With no probes left, a late stamp is refused by its id check.
    l->totalProbes = 0;
    l->totalNamesLen = 0;
    l->nbSRIdAlloc = 0;
    // Takes the freed names and switches out of the view as well, so the block is not left with
    // dangling pointers.
    refreshView(l);
}

TavoMonitoringLogger* TavoMonitoring_BlockView(void) { return &gView; }

}  // extern "C"
