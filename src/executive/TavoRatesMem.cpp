// Rates memory and step clock election (see TavoRatesMem.h).
#include "executive/TavoRatesMem.h"

#include "executive/TavoUnitServices.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <linux/futex.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoModelUtils.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRtMemory.h"
#include "executive/TavoShMem.h"

extern "C" {

// Paced by data until the late start-up copies the elected record here.
SUBSYS_RATE_INFO subSysInfo = [] {
    SUBSYS_RATE_INFO r;
    memset(&r, 0, sizeof r);
    r.typeOfClock = TAVO_CLOCK_BY_DATA;
    r.clockFactor = 1;
    return r;
}();
int TavoStatusDecimation = 1;
char TrigIOAtReception = 0;
char TavoWaitTimerBOLT = 0;
// The I/O code's software synchronisation switch: off until an I/O unit turns it on.
char bSoftSyncEnabled = 0;

// Start-up's values (TavoStartupState.cpp).
extern char TavoAutoRunMode;
extern int TavoNumCpus;
extern int nbSubSys;
extern int TavoMaster;
extern char* MODEL_NAME;

}  // extern "C"

namespace {

#define RM_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)
#define RM_WARN(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, __VA_ARGS__)
#define RM_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

constexpr double kSameTime = 1e-7;
constexpr int kExtraHead = 6;

int gOpenAttempts = 0;
int gOpenPauseMs = 0;
int gWaitSeconds = 0;
TavoRateExchangeFn gExchange = nullptr;

// The counters live in memory shared between processes: a waiter sleeps on the counter itself and
// the partition that counts in wakes it, so the last arrival releases everyone at once. The wait is
// sliced so that an orphaned memory or the deadline is still seen.
void wakeCounter(volatile int32_t* c)
{
    syscall(SYS_futex, const_cast<int32_t*>(c), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void waitCounterChange(volatile int32_t* c, int32_t seen, int sliceMs)
{
    struct timespec ts = {sliceMs / 1000, (sliceMs % 1000) * 1000000L};
    syscall(SYS_futex, const_cast<int32_t*>(c), FUTEX_WAIT, seen, &ts, nullptr, 0);
}

double monotonicSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void copyName(char* dst, const char* src)
{
    snprintf(dst, TAVO_RATE_NAME_SIZE, "%s", src != nullptr ? src : "");
}

int roundedRatio(double a, double b)
{
    if (!(b > 0.0) || !isfinite(a)) return 1;
    double r = a / b + 0.5;
    if (!(r >= 1.0)) return 1;
    return r > 2147483647.0 ? 2147483647 : static_cast<int>(r);
}

// The memory's semaphores sit in a packed layout; reach them by offset (they are 4-aligned there).
TV_SEM* lockOf(TAVO_RATE_MEM* mem)
{
    return reinterpret_cast<TV_SEM*>(reinterpret_cast<char*>(mem) + offsetof(TAVO_RATE_MEM, lock));
}

TV_SEM* clockSemOf(TAVO_RATE_MEM* mem, int node)
{
    return reinterpret_cast<TV_SEM*>(reinterpret_cast<char*>(mem) + TAVO_RATE_RECORDS_OFFSET +
                                     static_cast<size_t>(node) * TAVO_RATE_INFO_SIZE + offsetof(SUBSYS_RATE_INFO, clockSem));
}

// The segment this process mapped was removed or replaced (a later boss recreated it): an orphan.
bool orphaned(int fd)
{
    struct stat st;
    return fd < 0 || fstat(fd, &st) != 0 || st.st_nlink == 0;
}

struct Mapping {
    TAVO_RATE_MEM* mem = nullptr;
    int fd = -1;
};

void unmap(Mapping& m, const char* name, bool destroy)
{
    if (m.mem != nullptr) TavoCloseMemoryEx(destroy ? name : nullptr, m.mem, TAVO_RATE_MEM_SIZE, destroy ? 1 : 0);
    if (m.fd >= 0) close(m.fd);
    m.mem = nullptr;
    m.fd = -1;
}

enum WaitResult { kReached, kTimedOut, kOrphan, kStopped };

// A stop (a signal, the host) ends the waits for the other partitions of the machine.
bool stopping() { return __atomic_load_n(&GBLbuf.stopExecutionFlag, __ATOMIC_RELAXED) != 0; }

// Adds one to a counter under the lock. The lock of an orphan is never waited on for good.
WaitResult countIn(Mapping& m, int32_t TAVO_RATE_MEM::*counter, double deadline)
{
    TV_SEM* lock = lockOf(m.mem);
    while (true) {
        if (orphaned(m.fd)) return kOrphan;
        if (stopping()) return kStopped;
        if (__atomic_load_n(&lock->magic, __ATOMIC_ACQUIRE) == TV_SEM_MAGIC && TvSemTimedWait(lock, 100) == 0) break;
        // The boss sizes the memory before it sets the lock up: sleep until it says it has (20 ms
        // at most, so that an orphan and the deadline are still seen).
        const uint32_t magic = __atomic_load_n(&lock->magic, __ATOMIC_ACQUIRE);
        if (magic != TV_SEM_MAGIC)
            waitCounterChange(reinterpret_cast<volatile int32_t*>(&lock->magic), static_cast<int32_t>(magic), 20);
        if (monotonicSeconds() > deadline) return kTimedOut;
    }
    volatile int32_t* c = &(m.mem->*counter);
    __atomic_store_n(c, *c + 1, __ATOMIC_RELEASE);
    TvSemPost(lock);
    wakeCounter(c);
    return kReached;
}

WaitResult waitCount(Mapping& m, int32_t TAVO_RATE_MEM::*counter, int wanted, double deadline)
{
    volatile int32_t* c = &(m.mem->*counter);
    while (true) {
        if (orphaned(m.fd)) return kOrphan;
        const int32_t seen = __atomic_load_n(c, __ATOMIC_ACQUIRE);
        if (seen == wanted) return kReached;
        if (stopping()) return kStopped;
        if (monotonicSeconds() > deadline) return kTimedOut;
        waitCounterChange(c, seen, 100);
    }
}

// Every process that maps the memory holds a shared flock on it while its descriptor stays open:
// the start of any model removes a rates memory that nobody holds (its processes died).
void holdMemory(int fd)
{
    if (fd > 0) (void)flock(fd, LOCK_SH | LOCK_NB);
}

// Opens (non-boss) or creates (boss) the memory. Non-boss: retries, then waits for the boss's
// initialisation (the lock's tag) before counting in.
bool openMemory(Mapping& m, const char* name, bool boss, int attempts, int pauseMs)
{
    if (boss) {
        void* p = TavoShMemCreateHeld(name, TAVO_RATE_MEM_SIZE, &m.fd);
        if (p == TAVO_SHMEM_FAILED) {
            m.fd = -1;
            return false;
        }
        m.mem = static_cast<TAVO_RATE_MEM*>(p);
        memset(m.mem, 0, TAVO_RATE_MEM_SIZE);
        TvSemInit(lockOf(m.mem), name, 1);
        wakeCounter(reinterpret_cast<volatile int32_t*>(&lockOf(m.mem)->magic));
        return true;
    }
    // The boss creates the memory at about the time the others look for it: look again soon, for as
    // long as the attempts and their pauses allow in all.
    const int boundMs = (attempts > 1 ? attempts - 1 : 0) * pauseMs;
    void* p = TavoShMemOpenWithin(name, TAVO_RATE_MEM_SIZE, &m.fd, boundMs);
    if (p == TAVO_SHMEM_FAILED) {
        m.fd = -1;
        return false;
    }
    m.mem = static_cast<TAVO_RATE_MEM*>(p);
    holdMemory(m.fd);
    return true;
}

// Default exchange: one controller exchange of the record; the combined body is checked item by item
// (count, lengths, node numbers) before anything is copied from it.
int defaultExchange(const SUBSYS_RATE_INFO* own, SUBSYS_RATE_INFO* table, int maxCount, int* count)
{
    unsigned char record[kExtraHead + TAVO_RATE_INFO_SIZE];
    uint16_t len = TAVO_RATE_INFO_SIZE;
    uint16_t node = static_cast<uint16_t>(own->logicalNode);
    uint16_t last = 0;
    memcpy(record, &len, 2);
    memcpy(record + 2, &node, 2);
    memcpy(record + 4, &last, 2);
    memcpy(record + kExtraHead, own, TAVO_RATE_INFO_SIZE);
    void* common = nullptr;
    if (SendCommrtExtraInfo(0, record, &common) != 0 || common == nullptr) {
        free(common);
        return TAVO_RATES_E_FAILED;
    }
    const unsigned char* body = static_cast<const unsigned char*>(common);
    uint16_t numNodes;
    memcpy(&numNodes, body, 2);
    int rc = 0;
    if (numNodes < 1 || numNodes > maxCount) rc = 5;
    size_t at = 2;
    for (int i = 0; rc == 0 && i < numNodes; ++i) {
        uint16_t itemLen, itemNode;
        memcpy(&itemLen, body + at, 2);
        memcpy(&itemNode, body + at + 2, 2);
        if (itemLen != TAVO_RATE_INFO_SIZE || itemNode >= TAVO_RATE_MAX_NODES) {
            rc = 5;
            break;
        }
        memcpy(&table[i], body + at + kExtraHead, TAVO_RATE_INFO_SIZE);
        if (table[i].logicalNode != itemNode) rc = 5;
        at += kExtraHead + itemLen;
    }
    free(common);
    if (rc != 0) {
        RM_ERROR("TavoSubSysRateInit: invalid rate records received from the other partitions");
        return rc;
    }
    *count = numNodes;
    return 0;
}

// Records from other partitions: texts terminated, link counts and node numbers in range.
bool sane(SUBSYS_RATE_INFO* r)
{
    r->clockSource[TAVO_RATE_NAME_SIZE - 1] = '\0';
    r->subSysName[TAVO_RATE_NAME_SIZE - 1] = '\0';
    return r->logicalNode >= 0 && r->logicalNode < TAVO_RATE_MAX_NODES && r->numRecvLinks >= 0 &&
           r->numRecvLinks <= TAVO_RATE_MAX_NODES && r->numSendLinks >= 0 && r->numSendLinks <= TAVO_RATE_MAX_NODES;
}

bool electionApplies() { return TavoSyncOS == 1 || TavoSimulationMode != TAVO_TIMING_SIMULATION; }

void invalidModel(double initialCalcStep)
{
    RM_ERROR("Invalid model: At least 1 subsystem (SM or SS) must have the same sampleTime as the original model. (%f)",
             initialCalcStep);
    TavoSetErrorStatus(TAVO_ERR_MODEL_CONFIG, "TavoSubSysRateInit");
}

// The election's steps (TavoSubSysRateElect runs them in this order).

// Bolt flags, machine by machine.
void electBoltFlags(SUBSYS_RATE_INFO* table, int count, const SUBSYS_RATE_INFO* own, TavoRateHeader* header)
{
    for (int i = 0; i < count; ++i) {
        header->someBolt |= table[i].boltRequest;
        table[i].processed = 0;
    }
    for (int i = 0; i < count; ++i) {
        if (table[i].processed) continue;
        bool all = table[i].numLocalSubsys >= table[i].numCpus;
        bool some = false;
        for (int j = i; j < count; ++j) {
            if (table[j].ipAddr != table[i].ipAddr) continue;
            all = all && table[j].boltRequest != 0;
            some = some || table[j].boltRequest != 0;
        }
        for (int j = i; j < count; ++j) {
            if (table[j].ipAddr != table[i].ipAddr) continue;
            table[j].machineAllBolt = all ? 1 : 0;
            table[j].machineSomeBolt = some ? 1 : 0;
            table[j].processed = 1;
        }
    }
    header->allBolt = own->machineAllBolt;
    for (int i = 0; i < count; ++i) table[i].processed = 0;
}

// Each entry's points for owning the step clock.
void scoreEntries(const SUBSYS_RATE_INFO* table, int count, double initialCalcStep, int* points)
{
    for (int i = 0; i < count; ++i) {
        const SUBSYS_RATE_INFO& e = table[i];
        int base;
        if (fabs(e.subSysSampleTime - initialCalcStep) < kSameTime) {
            base = 500;
        } else {
            double d = e.subSysSampleTime / initialCalcStep + 0.5;
            // A sample time below half the step rounds the divisor to 0: no base points.
            base = (d >= 1.0 && d < 2147483647.0) ? 75 / static_cast<int>(d) : 0;
        }
        int allBolt = e.machineAllBolt ? 5 : 0;
        int bolt = e.boltRequest ? 5 : 0;
        int io = (e.IO && !(TavoSyncOS != 1 && TavoSimulationMode == TAVO_TIMING_SIMULATION)) ? 6 : 0;
        int cpus = e.numCpus >= 2 ? e.numCpus : 0;
        int local = e.numLocalSubsys >= 2 ? 2 * e.numLocalSubsys : 0;
        // Command-line mode 2 derives real time and TavoSyncOS 1: TavoSyncOS decides for it.
        int soft = (e.softSync && (TavoSyncOS == 1 || TavoSimulationMode == TAVO_SIM_MODE_SOFTWARE_SYNC)) ? 999 : 0;
        int hard = (e.TvSyncHard && TavoSyncOS != 1 && TavoSimulationMode == TAVO_TIMING_REAL_TIME) ? 1000 : 0;
        points[i] = base + allBolt + bolt + io + cpus + local + soft + hard;
        RM_INFO(DEB_RUN_LEVEL, "%s have %d points (%d+%d+%d+%d+%d+%d+%d+%d)", e.subSysName, points[i], base, allBolt,
                bolt, io, cpus, local, soft, hard);
    }
}

// The owner of the step clock: the most points above 500, the lowest node on a tie. Its index, or
// -1 with the error status set.
int electWinner(SUBSYS_RATE_INFO* table, int count, double initialCalcStep, const int* points)
{
    int winner = -1;
    int best = 500;
    int bestNode = 999;
    for (int i = 0; i < count; ++i) {
        if (points[i] > best || (points[i] == best && table[i].logicalNode < bestNode)) {
            best = points[i];
            bestNode = table[i].logicalNode;
            winner = i;
        }
    }
    if (winner < 0) {
        invalidModel(initialCalcStep);
        return -1;
    }
    SUBSYS_RATE_INFO* w = &table[winner];
    w->typeOfClock = TAVO_CLOCK_OWN;
    w->clockFactor = 1;
    copyName(w->clockSource, w->subSysName);
    if (w->TvSyncHard && w->boltRequest && TavoSyncOS != 1 && TavoSimulationMode == TAVO_TIMING_REAL_TIME &&
        !TavoWaitTimerBOLT) {
        RM_ERROR("Hardware synchronized currently not supported on a BOLT node");
        TavoSetErrorStatus(TAVO_ERR_MODE_NOT_SUPPORTED, "TavoSubSysRateInit");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (table[i].IO && table[i].subSysSampleTime < w->subSysSampleTime) {
            RM_ERROR("Invalid model: The TvSync block must be in the fastest subsystem with I/O. (%f)", initialCalcStep);
            TavoSetErrorStatus(TAVO_ERR_MODEL_CONFIG, "TavoSubSysRateInit");
            return -1;
        }
    }
    return winner;
}

// The winner's machine: the others there are clocked by it (with I/O) or by its data.
void assignLocalClocks(SUBSYS_RATE_INFO* table, int count, int winner, int ownIndex, TavoRateHeader* header)
{
    SUBSYS_RATE_INFO* w = &table[winner];
    w->processed = 1;
    for (int i = 0; i < count; ++i) {
        if (i == winner || table[i].ipAddr != w->ipAddr) continue;
        SUBSYS_RATE_INFO* e = &table[i];
        e->clockFactor = roundedRatio(e->subSysSampleTime, w->subSysSampleTime);
        e->typeOfClock = e->IO ? TAVO_CLOCK_BY_FASTER : TAVO_CLOCK_BY_DATA;
        if (e->IO && winner == ownIndex) header->NeedSync = 1;
        copyName(e->clockSource, w->subSysName);
        e->processed = 1;
    }
}

// Every other machine: its best entry follows the winner's data, the others follow that entry.
void assignRemoteClocks(SUBSYS_RATE_INFO* table, int count, int winner, int ownIndex, const int* points,
                        TavoRateHeader* header)
{
    const SUBSYS_RATE_INFO* w = &table[winner];
    for (int i = 0; i < count; ++i) {
        if (table[i].processed) continue;
        const uint32_t ip = table[i].ipAddr;
        uint8_t hasIO = 0;
        int clock = -1;
        for (int j = i; j < count; ++j) {
            if (table[j].ipAddr != ip) continue;
            hasIO |= table[j].IO ? 1 : 0;
            if (clock < 0 || points[j] > points[clock] ||
                (points[j] == points[clock] && table[j].logicalNode < table[clock].logicalNode))
                clock = j;
        }
        SUBSYS_RATE_INFO* c = &table[clock];
        for (int j = i; j < count; ++j) {
            if (table[j].ipAddr != ip) continue;
            SUBSYS_RATE_INFO* e = &table[j];
            e->machineHasIO = hasIO;
            e->processed = 1;
            if (j == clock) {
                e->typeOfClock = TAVO_CLOCK_BY_REMOTE_DATA;
                copyName(e->clockSource, w->subSysName);
                e->clockFactor = roundedRatio(e->subSysSampleTime, w->subSysSampleTime);
            } else {
                e->typeOfClock = TAVO_CLOCK_BY_FASTER_REMOTE;
                e->clockFactor = roundedRatio(e->subSysSampleTime, c->subSysSampleTime);
                copyName(e->clockSource, c->subSysName);
                if (clock == ownIndex) header->NeedSync = 1;
            }
        }
    }
    for (int i = 0; i < count; ++i) table[i].processed = 0;
}

// The status exchange rate: the slowest of node 1's sample and link times (and of every entry's
// sample time when there are several); the own decimation follows.
double statusRate(const SUBSYS_RATE_INFO* table, int count, const SUBSYS_RATE_INFO* own, TavoRateHeader* header)
{
    int node1 = 0;
    for (int i = 0; i < count; ++i)
        if (table[i].logicalNode == 1) node1 = i;
    const SUBSYS_RATE_INFO& n1 = table[node1];
    double st = n1.subSysSampleTime;
    for (int k = 0; k < n1.numRecvLinks && k < TAVO_RATE_MAX_NODES; ++k) st = fmax(st, n1.recvLinks[k].sampleTime);
    for (int k = 0; k < n1.numSendLinks && k < TAVO_RATE_MAX_NODES; ++k) st = fmax(st, n1.sendLinks[k].sampleTime);
    if (count > 1)
        for (int i = 0; i < count; ++i) st = fmax(st, table[i].subSysSampleTime);
    header->StatusST = st;
    TavoStatusDecimation = roundedRatio(st, own->subSysSampleTime);
    return st;
}

// A remote machine: its clock partition follows the communication, or needs an external clock.
// 0, or 5 with the error status set when this partition would need one.
int remoteClockFollows(SUBSYS_RATE_INFO* table, int count, int winner, int ownIndex, double st, TavoRateHeader* header)
{
    SUBSYS_RATE_INFO* own = &table[ownIndex];
    if (winner < 0 || (own->typeOfClock != TAVO_CLOCK_BY_REMOTE_DATA && own->typeOfClock != TAVO_CLOCK_BY_FASTER_REMOTE))
        return 0;
    int c = -1;
    for (int i = 0; i < count; ++i)
        if (table[i].ipAddr == own->ipAddr && table[i].typeOfClock == TAVO_CLOCK_BY_REMOTE_DATA) c = i;
    if (c < 0) return 0;
    SUBSYS_RATE_INFO* C = &table[c];
    const SUBSYS_RATE_INFO* w = &table[winner];
    if (!C->machineHasIO) {
        C->syncByComm = 1;
    } else {
        bool follows = fabs(C->subSysSampleTime - st) < kSameTime;
        for (int k = 0; k < C->numRecvLinks && k < TAVO_RATE_MAX_NODES; ++k) {
            if (C->recvLinks[k].logicalNode == w->logicalNode && fabs(C->recvLinks[k].sampleTime - C->subSysSampleTime) < kSameTime)
                follows = true;
        }
        C->syncByComm = follows ? 1 : 0;
    }
    if (C->machineHasIO && !C->syncByComm) {
        C->typeOfClock = TAVO_CLOCK_EXTERNAL;
        if (c == ownIndex) {
            RM_ERROR("The I/O on this computer cannot be synchronized by communication.");
            RM_INFO(ALWAYS_LEVEL, "This subsystem sample rate is faster than the status exchange rate (%.6f sec)", st);
            RM_INFO(ALWAYS_LEVEL, "You must connect an external clock to this subSystem.");
            RM_INFO(ALWAYS_LEVEL, "Currently not supported.");
            TavoSetErrorStatus(TAVO_ERR_MODE_NOT_SUPPORTED, "TavoSubSysRateInit");
            return TAVO_RATES_E_FAILED;
        }
        return 0;
    }
    if (C->machineHasIO && own->IO) {
        TrigIOAtReception = 1;
        RM_WARN("Synchronized I/Os will be executed once data has been received.");
    }
    C->typeOfClock = TAVO_CLOCK_BY_DATA;
    for (int i = 0; i < count; ++i)
        if (table[i].ipAddr == own->ipAddr && table[i].typeOfClock == TAVO_CLOCK_BY_FASTER_REMOTE)
            table[i].typeOfClock = TAVO_CLOCK_BY_DATA;
    header->NeedSync = 0;
    return 0;
}

// The steps of TavoSubSysRateInit, in its order.

// Opens (or, the boss, creates) the memory and counts this partition in, until the N partitions of
// this machine opened it; a non-boss that finds itself on an orphan starts again. False with a
// message (and the memory unmapped) on failure.
bool openAndCountIn(Mapping& m, const char* name, bool boss, int attempts, int pauseMs, int openWaitS, int N,
                    double start)
{
    for (;;) {
        if (!openMemory(m, name, boss, attempts, pauseMs)) {
            int cause = errno;
            RM_ERROR("TavoSubSysRateInit: Cannot %s shared memory MRate /dev/shm/%s: %s", boss ? "create" : "open", name,
                     strerror(cause));
            TavoSetErrorStatus(TAVO_ERR_SHARED_MEMORY, "TavoSubSysRateInit");
            return false;
        }
        RM_INFO(DEB_INIT_LEVEL, "Shared memory MRate %s", boss ? "created" : "opened");
        const double deadline = start + openWaitS + static_cast<double>(attempts) * pauseMs / 1000.0;
        WaitResult w = countIn(m, &TAVO_RATE_MEM::openCount, deadline);
        if (w == kReached) w = waitCount(m, &TAVO_RATE_MEM::openCount, N, deadline);
        if (w == kReached) return true;
        unmap(m, name, boss);
        if (w == kStopped) {
            RM_INFO(ALWAYS_LEVEL, "TavoSubSysRateInit: stopped while waiting for the partitions of this machine");
            return false;
        }
        if (w == kTimedOut || boss) {
            RM_ERROR("TavoSubSysRateInit: the %d partitions of this machine did not all open the rates memory", N);
            return false;
        }
    }
}

// This partition's record from the start-up's facts.
void fillOwnRecord(SUBSYS_RATE_INFO* own, int logicalNode, double subSysSampleTime, int disableInt)
{
    memset(own, 0, sizeof *own);
    own->numCpus = TavoNumCpus;
    own->logicalNode = logicalNode;
    own->numLocalSubsys = NumSubsysAssignedToSamePhysNode(logicalNode);
    own->ipAddr = GetBinIpAddrFromLogNode(logicalNode);
    own->IO = ExecuteIO ? 1 : 0;
    own->subSysSampleTime = subSysSampleTime;
    own->TvSyncHard = IOSync ? 1 : 0;
    own->softSync = bSoftSyncEnabled ? 1 : 0;
    own->boltRequest = disableInt;
    own->waitTimerBolt = TavoWaitTimerBOLT ? 1 : 0;
    own->typeOfClock = TAVO_CLOCK_BY_DATA;
    own->clockFactor = 1;
    char sub[TAVO_RATE_NAME_SIZE] = "";
    if (MODEL_NAME != nullptr) FindSubSysName(MODEL_NAME, TavoMaster, sub, sizeof sub);
    copyName(own->subSysName, sub);
}

// Link sample times, from this process's run-time memory (mapped by name when not yet here).
bool addLinkSampleTimes(SUBSYS_RATE_INFO* own)
{
    RT_MemRT* rt = memRT;
    int rtFd = -1;
    if (rt == nullptr) {
        void* p = TavoShMemInit(memRT_name, RT_MEM_SIZE, &rtFd, 0);
        rt = p == TAVO_SHMEM_FAILED ? nullptr : static_cast<RT_MemRT*>(p);
    }
    if (rt == nullptr) {
        RM_ERROR("TavoSubSysRateInit: Cannot open shared memory RT");
        TavoSetErrorStatus(TAVO_ERR_SHARED_MEMORY, "TavoSubSysRateInit");
        return false;
    }
    for (int node = 0; node < RT_NUM_NODES; ++node) {
        if (rt->nodeRecv[node].valid) own->recvLinks[own->numRecvLinks++] = {node, rt->nodeRecv[node].rtConn.sampleTime};
        if (rt->nodeSend[node].valid) own->sendLinks[own->numSendLinks++] = {node, rt->nodeSend[node].rtConn.sampleTime};
    }
    if (rt != memRT) {
        TavoCloseMemoryEx(nullptr, rt, RT_MEM_SIZE, 0);
        close(rtFd);
    }
    return true;
}

// The table of all partitions: this one alone, or exchanged with the others and checked.
bool gatherTable(const SUBSYS_RATE_INFO* own, SUBSYS_RATE_INFO* table, int logicalNode, int* count, int* ownIndex)
{
    if (nbSubSys <= 1 || TavoAutoRunMode) {
        table[0] = *own;
        *count = 1;
        *ownIndex = 0;
        return true;
    }
    TavoRateExchangeFn exchange = gExchange != nullptr ? gExchange : defaultExchange;
    int n = 0;
    if (exchange(own, table, TAVO_RATE_MAX_NODES, &n) != 0 || n < 1 || n > TAVO_RATE_MAX_NODES) return false;
    *count = n;
    *ownIndex = -1;
    for (int i = 0; i < n; ++i) {
        if (!sane(&table[i])) {
            RM_ERROR("TavoSubSysRateInit: invalid rate record received (entry %d)", i);
            return false;
        }
        if (table[i].logicalNode == logicalNode) *ownIndex = i;
    }
    if (*ownIndex < 0) {
        RM_ERROR("TavoSubSysRateInit: this partition's rate record is missing from the exchange");
        return false;
    }
    return true;
}

// This record into the memory; the header flags under the lock with the counters.
void publishRecord(Mapping& m, const char* name, const SUBSYS_RATE_INFO* elected, int logicalNode, int disableInt,
                   const TavoRateHeader& header)
{
    SUBSYS_RATE_INFO* mine = &m.mem->records[logicalNode];
    memcpy(mine, elected, sizeof *mine);
    if (electionApplies() && mine->typeOfClock != TAVO_CLOCK_BY_DATA) {
        if (disableInt == 0) TvSemInit(clockSemOf(m.mem, logicalNode), name, 0);
        mine->clockFlag = 0;
        mine->skip = mine->clockFactor;
    }
    TV_SEM* lock = lockOf(m.mem);
    bool locked = TvSemTimedWait(lock, 5000) == 0;
    m.mem->someBolt |= header.someBolt;
    m.mem->allBolt = header.allBolt;
    if (header.NeedSync >= 0) m.mem->NeedSync = header.NeedSync;
    m.mem->StatusST = header.StatusST;
    if (locked) TvSemPost(lock);
}

// Waits until every partition of this machine published. False with a message.
bool waitAllPublished(Mapping& m, int N, int readyWaitS)
{
    const double deadline = monotonicSeconds() + readyWaitS;
    WaitResult w = countIn(m, &TAVO_RATE_MEM::readyCount, deadline);
    if (w == kReached) w = waitCount(m, &TAVO_RATE_MEM::readyCount, N, deadline);
    if (w == kReached) return true;
    if (w == kStopped) {
        RM_INFO(ALWAYS_LEVEL, "TavoSubSysRateInit: stopped while waiting for the partitions of this machine");
        return false;
    }
    RM_ERROR("TavoSubSysRateInit: %s", w == kOrphan ? "the rates memory was replaced by another run"
                                                    : "not every partition of this machine published its rates");
    return false;
}

// What the election decided, and this record kept in subSysInfo.
void reportElection(const Mapping& m, const SUBSYS_RATE_INFO* table, int count, int logicalNode)
{
    const SUBSYS_RATE_INFO& mine = m.mem->records[logicalNode];
    if (electionApplies()) {
        if (m.mem->NeedSync) RM_INFO(DEB_INIT_LEVEL, "otherSubSysNeedSync");
        if (m.mem->allBolt) RM_INFO(DEB_INIT_LEVEL, "PC in BOLT because all subsys are in BOLT");
        if (mine.typeOfClock != TAVO_CLOCK_BY_DATA) {
            for (int i = 0; i < count; ++i)
                if (table[i].typeOfClock == TAVO_CLOCK_OWN) RM_INFO(DEB_INIT_LEVEL, "BossClk : %s", table[i].subSysName);
            if (mine.typeOfClock == TAVO_CLOCK_BY_FASTER)
                RM_INFO(DEB_INIT_LEVEL, "%s internally Clocked by %s at every %d step", mine.subSysName, mine.clockSource,
                        mine.clockFactor);
            if (mine.typeOfClock == TAVO_CLOCK_BY_FASTER_REMOTE)
                RM_INFO(DEB_INIT_LEVEL, "%s externally Clocked by %s at every %d step", mine.subSysName, mine.clockSource,
                        mine.clockFactor);
        }
    }
    RM_INFO(DEB_INIT_LEVEL, "Status sample time: %f", m.mem->StatusST);
    memcpy(&subSysInfo, &mine, sizeof subSysInfo);
}

}  // namespace

extern "C" {

void TavoSubSysRate_SetExchange(TavoRateExchangeFn fn) { gExchange = fn; }

void TavoSubSysRate_SetTimeouts(int openAttempts, int openPauseMs, int waitSeconds)
{
    gOpenAttempts = openAttempts > 0 ? openAttempts : 0;
    gOpenPauseMs = openPauseMs > 0 ? openPauseMs : 0;
    gWaitSeconds = waitSeconds > 0 ? waitSeconds : 0;
}

int TavoSubSysRateElect(SUBSYS_RATE_INFO* table, int count, int ownIndex, double initialCalcStep, TavoRateHeader* header)
{
    if (table == nullptr || header == nullptr || count < 1 || count > TAVO_RATE_MAX_NODES || ownIndex < 0 ||
        ownIndex >= count || !isfinite(initialCalcStep) || !(initialCalcStep > 0.0))
        return TAVO_RATES_E_INVALID;
    SUBSYS_RATE_INFO* own = &table[ownIndex];
    header->NeedSync = -1;
    electBoltFlags(table, count, own, header);
    int winner = -1;
    if (electionApplies()) {
        if (nbSubSys < 1) {
            invalidModel(initialCalcStep);
            return TAVO_RATES_E_FAILED;
        }
        int points[TAVO_RATE_MAX_NODES];
        scoreEntries(table, count, initialCalcStep, points);
        winner = electWinner(table, count, initialCalcStep, points);
        if (winner < 0) return TAVO_RATES_E_FAILED;
        assignLocalClocks(table, count, winner, ownIndex, header);
        assignRemoteClocks(table, count, winner, ownIndex, points, header);
    }
    const double st = statusRate(table, count, own, header);
    return remoteClockFollows(table, count, winner, ownIndex, st, header);
}

int TavoSubSysRateInit(const char* name, void** pMem, int* pHandle, int logicalNode, double subSysSampleTime,
                       double initialCalcStep, int disableInt)
{
    if (pMem != nullptr) *pMem = nullptr;
    if (name == nullptr || name[0] == '\0' || pMem == nullptr || pHandle == nullptr || logicalNode < 0 ||
        logicalNode >= TAVO_RATE_MAX_NODES || !isfinite(initialCalcStep) || !(initialCalcStep > 0.0))
        return TAVO_RATES_E_INVALID;
    const char* debug = getenv("TAVO_DEBUG");
    const int H = (debug != nullptr && strcmp(debug, "ON") == 0) ? 90 : 30;
    const int attempts = gOpenAttempts > 0 ? gOpenAttempts : H;
    const int pauseMs = gOpenPauseMs > 0 ? gOpenPauseMs : 1000;
    const int openWaitS = gWaitSeconds > 0 ? gWaitSeconds : 2 * H;
    const int readyWaitS = gWaitSeconds > 0 ? gWaitSeconds : H;
    const bool boss = IsBossOfMachine(logicalNode) != 0;
    const int N = NumSubsysAssignedToSamePhysNode(logicalNode);

    Mapping m;
    if (!openAndCountIn(m, name, boss, attempts, pauseMs, openWaitS, N, monotonicSeconds())) return TAVO_RATES_E_FAILED;
    SUBSYS_RATE_INFO own;
    fillOwnRecord(&own, logicalNode, subSysSampleTime, disableInt);
    SUBSYS_RATE_INFO* table = static_cast<SUBSYS_RATE_INFO*>(calloc(TAVO_RATE_MAX_NODES, sizeof(SUBSYS_RATE_INFO)));
    if (table == nullptr) {
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "TavoSubSysRateInit");
        unmap(m, name, boss);
        return TAVO_RATES_E_NO_MEMORY;
    }
    TavoRateHeader header = {0, 0, -1, 0.0};
    int count = 1, ownIndex = 0;
    bool ok = addLinkSampleTimes(&own) && gatherTable(&own, table, logicalNode, &count, &ownIndex);
    if (ok) {
        for (int i = 0; i < count; ++i)
            if (table[i].waitTimerBolt == 1) TavoWaitTimerBOLT = 1;
        ok = TavoSubSysRateElect(table, count, ownIndex, initialCalcStep, &header) == 0;
    }
    if (ok) {
        publishRecord(m, name, &table[ownIndex], logicalNode, disableInt, header);
        ok = waitAllPublished(m, N, readyWaitS);
    }
    if (ok) reportElection(m, table, count, logicalNode);
    free(table);
    if (!ok) {
        unmap(m, name, boss);
        return TAVO_RATES_E_FAILED;
    }
    *pMem = m.mem;
    *pHandle = m.fd;
    return 0;
}

void TavoSubSysRateClose(const char* name, void** pMem, int* pHandle)
{
    if (pMem == nullptr || *pMem == nullptr) return;
    void* mem = *pMem;
    *pMem = nullptr;
    TavoCloseMemoryEx(name, mem, TAVO_RATE_MEM_SIZE, 1);
    if (pHandle != nullptr) {
        if (*pHandle > 0) close(*pHandle);
        *pHandle = 0;
    }
}

}  // extern "C"
