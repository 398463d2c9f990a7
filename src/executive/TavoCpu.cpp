// Processor facts, placement and the overrun hook (see TavoCpu.h).
#include "executive/TavoCpu.h"

#include <climits>
#include <cmath>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "executive/TavoEnvUtils.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoInfoRegister.h"
#include "executive/TavoInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/portio/TavoPlacement.h"
#include "executive/portio/TavoShield.h"
#include "system/TavoCores.h"

int _assignedCpuMap[TAVO_ASSIGNED_CPU_MAP_SIZE];
int _indexAssignedToPhysNode = 0;
int TavoDisableInt = 0;
int TavoIntDisabled = 0;
int desiredPrio = 0;
int desiredAlgo = SCHED_OTHER;

TavoOverrunRecord* Overrun = nullptr;
int TavoNbOverrun = -1;  // -1: overruns are not counted (this partition does not own its step clock)
double TavoLastOverrunStep = 0.0;
double OSLastPause = 0.0;
int gNbStepWithoutOverruns = 10;

// TavoLogicalNode, TavoSimulationMode, TavoSyncOS, TavoSimulationHighPrio, TavoNumCpus,
// FIRST_TID, NUMST, MODEL_NAME and TavoStopOnOverrun are start-up's (TavoStartupState.cpp),
// TavoStatusDecimation the rates memory's.

namespace {

const char kCpusetFile[] = "/cpusets/cpuset.cpus";

// The cpuset list is read once; an affinity-derived mask is not kept (it may change).
std::atomic<unsigned> gCpuMaskCache{0};

unsigned maskFromCpuSet(const cpu_set_t& set) {
    unsigned mask = 0;
    for (int core = 0; core < 32; ++core) {
        if (CPU_ISSET(core, &set)) mask |= 1u << core;
    }
    return mask;
}

unsigned readCpusetFile() {
    int fd = open(kCpusetFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[65];
    ssize_t n;
    do {
        n = read(fd, text, 64);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    return TvParseCpuList(text);
}

void printError(const char* text) {
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "%s", text);
}

int64_t monotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void sleepNs(int64_t ns) {
    struct timespec ts = {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

// One calibration window: the counter and the monotonic clock read at both ends, each clock
// reading bracketing the counter so that a preemption shows as a wide bracket.
double measureWindow(int64_t windowNs, int64_t* bracketNs) {
    int64_t a0 = monotonicNs();
    uint64_t c0 = TvReadCycleCounter();
    int64_t b0 = monotonicNs();
    sleepNs(windowNs);
    int64_t a1 = monotonicNs();
    uint64_t c1 = TvReadCycleCounter();
    int64_t b1 = monotonicNs();
    *bracketNs = (b0 - a0) + (b1 - a1);
    double elapsed = static_cast<double>((a1 + b1) / 2 - (a0 + b0) / 2);
    if (elapsed <= 0.0 || c1 <= c0) return 0.0;
    return static_cast<double>(c1 - c0) * 1e9 / elapsed;
}

#if defined(__x86_64__) || defined(__i386__)
// The rate of the measurement window whose clock readings bracketed it most tightly; 0 when none
// gave a rate.
double tightestWindow(int windows, int64_t ns) {
    double best = 0.0;
    int64_t bestBracket = INT64_MAX;
    for (int i = 0; i < windows; ++i) {
        int64_t bracket = 0;
        double hz = measureWindow(ns, &bracket);
        if (hz > 0.0 && bracket < bestBracket) {
            best = hz;
            bestBracket = bracket;
        }
    }
    return best;
}
#endif

unsigned long long calibrateCounter() {
#if defined(__aarch64__)
    uint64_t freq;
    __asm__ __volatile__("mrs %0, cntfrq_el0" : "=r"(freq));
    return freq;
#elif defined(__x86_64__) || defined(__i386__)
    // Three 10 ms windows; the one with the tightest brackets wins.
    double best = tightestWindow(3, 10000000LL);
    // Kept to the kHz: the last digits are calibration noise.
    return static_cast<unsigned long long>(best / 1000.0 + 0.5) * 1000ull;
#else
    return 1000000000ull;  // the counter is CLOCK_MONOTONIC in nanoseconds
#endif
}

// A short printable excerpt of outside text for a message: other bytes as \xNN, cut with "...".
void escapeExcerpt(const char* text, char* out, size_t size) {
    size_t at = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        char piece[8];
        int n = (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') ? snprintf(piece, sizeof piece, "%c", c)
                                                                   : snprintf(piece, sizeof piece, "\\x%02x", c);
        if (at + static_cast<size_t>(n) + 4 > size) {
            snprintf(out + at, size - at, "...");
            return;
        }
        memcpy(out + at, piece, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
    }
    out[at] = '\0';
}

// Overruns are counted against the periods that passed since the start or the last pause: each
// period holds at most one, whatever the sources report (a timer's merged ticks, several
// reporters of one late step). The origin is the first report after the start, a pause, a period
// change or a reset of the count.
struct OverrunOrigin {
    bool set = false;
    int64_t ns = 0;
    double step = 0.0;
    double pauseStep = 0.0;
    double period = 0.0;
    int counted = 0;  // TavoNbOverrun at the origin
};
OverrunOrigin gOrigin;
// The periods the grace after a start or a pause has forgiven, and the pause they follow.
struct GraceSpent {
    double pauseStep = -1.0;
    double periods = 0.0;
};
GraceSpent gGrace;
bool gSingleCounted = false;
double gLastSingleStep = 0.0;

void startOrigin(double step, double period) {
    gOrigin.set = true;
    gOrigin.ns = monotonicNs();
    gOrigin.step = step;
    gOrigin.pauseStep = OSLastPause;
    gOrigin.period = period;
    gOrigin.counted = TavoNbOverrun;
}

unsigned boundByPeriodsPassed(unsigned count, double step) {
    const double period = TavoGetCalculationStep();
    // Without a marked run start (or after a pause, a period change or a reset of the count) the
    // origin is this report: the steps run since the pause stand for the time before it.
    if (!gOrigin.set || gOrigin.pauseStep != OSLastPause || gOrigin.period != period || TavoNbOverrun < gOrigin.counted)
        startOrigin(step, period);
    const int64_t now = monotonicNs();
    // Steps run since the origin's pause, or the wall time since the origin over the period (the
    // periods before the origin counted as its steps), whichever is more.
    double passed = step - OSLastPause;
    if (std::isfinite(period) && period > 0.0) {
        double byClock = (gOrigin.step - OSLastPause) + std::floor(static_cast<double>(now - gOrigin.ns) / (period * 1e9)) + 1.0;
        if (byClock > passed) passed = byClock;
    }
    const double already = static_cast<double>(TavoNbOverrun - gOrigin.counted);
    const double room = passed - already;
    if (room <= 0.0) return 0;
    return room < static_cast<double>(count) ? static_cast<unsigned>(room) : count;
}

// The counter's rate is a property of the machine until its next boot: measured once, it is kept
// in a small file so that the next process starts without the 30 ms of calibration.
constexpr unsigned long long kMinCounterHz = 1000000ull;
constexpr unsigned long long kMaxCounterHz = 100000000000ull;

bool readBootId(char* out, size_t size) {
    int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, out, size - 1);
    close(fd);
    if (n <= 0) return false;
    out[n] = '\0';
    out[strcspn(out, "\n")] = '\0';
    return out[0] != '\0';
}

unsigned long long readCachedHz(const char* path, const char* boot) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    char text[160];
    struct stat st;
    ssize_t n = (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ? read(fd, text, sizeof text - 1) : -1;
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    size_t len = strlen(boot);
    if (strncmp(text, boot, len) != 0 || text[len] != ' ') return 0;
    char* end = nullptr;
    errno = 0;
    unsigned long long hz = strtoull(text + len + 1, &end, 10);
    if (errno != 0 || end == text + len + 1 || *end != '\n' || end[1] != '\0') return 0;
    return hz >= kMinCounterHz && hz <= kMaxCounterHz ? hz : 0;
}

void writeCachedHz(const char* path, const char* boot, unsigned long long hz) {
    char tmp[300];
    if (snprintf(tmp, sizeof tmp, "%s.%d", path, static_cast<int>(getpid())) >= static_cast<int>(sizeof tmp)) return;
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    char text[160];
    int len = snprintf(text, sizeof text, "%s %llu\n", boot, hz);
    bool ok = len > 0 && len < static_cast<int>(sizeof text) && write(fd, text, static_cast<size_t>(len)) == len;
    close(fd);
    if (!ok || rename(tmp, path) != 0) unlink(tmp);
}

// The kernel's figure for the processor clock, "cpu MHz" of the first processor in `path`, in Hz;
// 0 when absent, malformed, or the counter does not run at a constant rate (constant_tsc and
// nonstop_tsc among the flags).
unsigned long long kernelCpuHz(const char* path) {
    FILE* f = fopen(path, "re");
    if (f == nullptr) return 0;
    char line[4096];
    double mhz = 0.0;
    bool constant = false, nonstop = false, seenMhz = false, seenFlags = false;
    while ((!seenMhz || !seenFlags) && fgets(line, sizeof line, f) != nullptr) {
        if (!seenMhz && strncmp(line, "cpu MHz", 7) == 0) {
            const char* colon = strchr(line, ':');
            char* end = nullptr;
            errno = 0;
            double v = colon != nullptr ? strtod(colon + 1, &end) : 0.0;
            if (colon != nullptr && errno == 0 && end != colon + 1 && std::isfinite(v)) mhz = v;
            seenMhz = true;
        } else if (!seenFlags && strncmp(line, "flags", 5) == 0) {
            constant = strstr(line, " constant_tsc") != nullptr;
            nonstop = strstr(line, " nonstop_tsc") != nullptr;
            seenFlags = true;
        }
    }
    fclose(f);
    if (!constant || !nonstop || !(mhz >= 1.0 && mhz <= 100000.0)) return 0;
    return static_cast<unsigned long long>(mhz * 1000.0 + 0.5) * 1000ull;
}

// The kernel's figure when a short measurement agrees with it to 2 parts in 10^4 (it is exact,
// the short windows are not): about 4 ms instead of the 30 of a full calibration. A processor whose
// reported clock is not its counter's (one that changes its frequency) fails the check. 0 then.
unsigned long long checkedKernelHz(const char* path) {
#if defined(__x86_64__) || defined(__i386__)
    const unsigned long long kernel = kernelCpuHz(path);
    if (kernel == 0) return 0;
    double best = tightestWindow(2, 2000000LL);
    if (best <= 0.0 || std::fabs(best / static_cast<double>(kernel) - 1.0) > 2e-4) return 0;
    return kernel;
#else
    (void)path;
    return 0;
#endif
}

bool isOn(const char* value) {
    return value != nullptr && strcasecmp(value, "ON") == 0;
}

}  // namespace

extern "C" {

unsigned TvParseCpuList(const char* text) {
    unsigned mask = 0;
    if (text == nullptr) return 0;
    const char* p = text;
    for (;;) {
        if (*p < '0' || *p > '9') break;
        long first = 0;
        while (*p >= '0' && *p <= '9') {
            if (first < 1000) first = first * 10 + (*p - '0');
            ++p;
        }
        long last = first;
        if (*p == '-') {
            ++p;
            if (*p < '0' || *p > '9') break;
            last = 0;
            while (*p >= '0' && *p <= '9') {
                if (last < 1000) last = last * 10 + (*p - '0');
                ++p;
            }
        }
        if (last < first || last > 31) break;
        for (long core = first; core <= last; ++core) mask |= 1u << core;
        if (*p != ',') break;
        ++p;
    }
    return mask;
}

unsigned TvGetPhysCpuMask(int* mask) {
    unsigned m = gCpuMaskCache.load(std::memory_order_relaxed);
    if (m == 0) {
        m = readCpusetFile();
        if (m != 0) {
            gCpuMaskCache.store(m, std::memory_order_relaxed);
        } else {
            cpu_set_t set;
            CPU_ZERO(&set);
            if (sched_getaffinity(0, sizeof(set), &set) == 0) m = maskFromCpuSet(set);
        }
    }
    if (mask != nullptr) *mask = static_cast<int>(m);
    return m;
}

int TvGetNumCpus(void) {
    return __builtin_popcount(TvGetPhysCpuMask(nullptr));
}

int TvHighestCpuNum(void) {
    unsigned m = TvGetPhysCpuMask(nullptr);
    return m == 0 ? 0 : 31 - __builtin_clz(m);
}

int TvGetAssignedCpuMask(int* mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    int rc = pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
    if (rc != 0) return rc;
    if (mask != nullptr) *mask = static_cast<int>(maskFromCpuSet(set));
    return 0;
}

int TvAssignCpuMask(unsigned mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core = 0; core < 32; ++core) {
        if (mask & (1u << core)) CPU_SET(core, &set);
    }
    if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) != 0) return EINVAL;
    int readBack = 0;
    int rc = TvGetAssignedCpuMask(&readBack);
    if (rc != 0) return rc;
    return static_cast<unsigned>(readBack) == mask ? 0 : EINVAL;
}

unsigned long long TavoCounterHzCached(const char* cachePath, int* measured) {
    if (measured != nullptr) *measured = 0;
    char boot[64] = "";
    if (!readBootId(boot, sizeof boot)) cachePath = nullptr;
    if (cachePath != nullptr) {
        unsigned long long hz = readCachedHz(cachePath, boot);
        if (hz != 0) return hz;
    }
    unsigned long long hz = calibrateCounter();
    if (measured != nullptr) *measured = 1;
    if (cachePath != nullptr && hz >= kMinCounterHz && hz <= kMaxCounterHz) writeCachedHz(cachePath, boot, hz);
    return hz;
}

unsigned long long TavoCounterHzFromKernel(const char* cpuinfoPath) {
    return checkedKernelHz(cpuinfoPath != nullptr ? cpuinfoPath : "/proc/cpuinfo");
}

unsigned long long GetCpuSpeedHz(unsigned long long* hz) {
    // The machine's cache first, then the kernel's figure (kept in the cache), then a calibration.
    static const unsigned long long calibrated = [] {
        char boot[64] = "";
        const bool haveBoot = readBootId(boot, sizeof boot);
        unsigned long long v = haveBoot ? readCachedHz(TAVO_CPU_SPEED_CACHE, boot) : 0;
        if (v != 0) return v;
        v = TavoCounterHzFromKernel(nullptr);
        if (v != 0) {
            if (haveBoot) writeCachedHz(TAVO_CPU_SPEED_CACHE, boot, v);
            return v;
        }
        return TavoCounterHzCached(TAVO_CPU_SPEED_CACHE, nullptr);
    }();
    if (hz != nullptr) *hz = calibrated;
    return calibrated;
}

int _set_target_topology(int highestCpu) {
    _indexAssignedToPhysNode = NthAssignedToPhysNode(TavoLogicalNode);
    if (highestCpu > TAVO_MAX_CPU_NUM) {
        printError("Number of CPU not supported.");
        TavoSetErrorStatus(TAVO_ERR_MODE_NOT_SUPPORTED, "TavoInit");
        return 1;
    }
    memset(_assignedCpuMap, 0, sizeof(_assignedCpuMap));

    unsigned assignedMask = 0;
    if (getenv("NO_MULTIPLE_CORE_ASSIGNATION") != nullptr) {
        unsigned boltMask = 0;
        if (_set_subSys_cpu_affinity(highestCpu, &boltMask, &assignedMask) != 0) return 1;
        if (TavoDisableInt) lock_all(0, 0);  // refused with a message without the privilege; the run goes on
    } else {
        if (TavoAssignCores(TavoLogicalNode) < 0) return 1;
        assignedMask = TavoSetAssignedCores(_assignedCpuMap);
        if (TavoIsHighPerformanceModeEnabled()) TavoDisableInt = 1;
        if (TavoCheckBoltAndRates(TavoGetLocalNodeCount()) != 0) return 1;
    }

    int index = std::clamp(_indexAssignedToPhysNode, 0, TAVO_ASSIGNED_CPU_MAP_SIZE - 1);
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO, "model %s assigned to logical cpu %u",
                     MODEL_NAME != nullptr ? MODEL_NAME : "", static_cast<unsigned>(_assignedCpuMap[index]));

    if (assignedMask != 0 && assignedMask == TvGetPhysCpuMask(nullptr)) fullBoltOptions |= 3;
    if (fullBoltOptions == 0 && _set_shielding_options(highestCpu) != 0) return 1;

    bool unsynchronisedSimulation =
        TavoSimulationMode == TAVO_TIMING_SIMULATION && TavoSyncOS != 1 && TavoSimulationHighPrio == 0;
    if (isOn(getenv("DEBUG_MAIN_PROC")) || unsynchronisedSimulation) {
        desiredPrio = 0;
        desiredAlgo = SCHED_OTHER;
        return 0;
    }
    desiredAlgo = SCHED_FIFO;
    int maxPrio = sched_get_priority_max(SCHED_FIFO);
    int minPrio = sched_get_priority_min(SCHED_FIFO);
    desiredPrio = maxPrio;
    const char* user = getenv("USER_MAIN_PRIORITY");
    if (user != nullptr) {
        // Parsed whole: "50abc" is no priority, and 4294967346 does not wrap around to 50.
        long p = 0;
        if (TavoParseLong(user, minPrio + 1, maxPrio, &p)) {
            desiredPrio = static_cast<int>(p);
            TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO,
                             "User has specified a custom priority. Main priority will be set to %d.", desiredPrio);
        } else {
            char shown[48];
            escapeExcerpt(user, shown, sizeof shown);
            TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING,
                             "Invalid USER_MAIN_PRIORITY (\"%s\"). It must be a number > %d and <= %d. It will be "
                             "ignored.",
                             shown, minPrio, maxPrio);
        }
    }
    return 0;
}

void TavoOverrunPeriods_Start(void) {
    startOrigin(TavoReadActualStep(), TavoGetCalculationStep());
    gGrace = GraceSpent();
}

void onOverrunDetected(void) {
    // Several sources (the exchange manager, the sub-rate tasks) may report the same late step:
    // one step is one overrun.
    double s = TavoReadActualStep();
    if (gSingleCounted && s == gLastSingleStep) return;
    gSingleCounted = true;
    gLastSingleStep = s;
    onOverrunsDetected(1);
}

void onOverrunsDetected(unsigned count) {
    if (count == 0) return;
    double s = TavoReadActualStep();
    const double grace = static_cast<double>(gNbStepWithoutOverruns) * TavoStatusDecimation;
    count = boundByPeriodsPassed(count, s);
    if (count != 0 && s - OSLastPause <= grace) {
        // The first steps after a start or a pause may run late (cold caches, the partitions'
        // meeting): one period is forgiven per step of the grace (the pause's own and the ones
        // after it). A stall that loses more is no start-up jitter: the rest is counted.
        if (gGrace.pauseStep != OSLastPause) gGrace = GraceSpent{OSLastPause, 0.0};
        const double left = grace + 1.0 - gGrace.periods;
        const unsigned forgiven = left <= 0.0 ? 0u : left < static_cast<double>(count) ? static_cast<unsigned>(left) : count;
        gGrace.periods += forgiven;
        count -= forgiven;
    }
    if (count == 0) return;
    if (TavoStopOnOverrun <= 0) {
        TavoLastOverrunStep = s;
        const unsigned room = static_cast<unsigned>(INT_MAX - TavoNbOverrun);
        TavoNbOverrun += static_cast<int>(count < room ? count : room);
        return;
    }
    // One record per lost period, while fewer than TavoStopOnOverrun are recorded.
    for (unsigned i = 0; i < count && TavoNbOverrun < TavoStopOnOverrun; ++i) {
        TavoLastOverrunStep = s;
        if (Overrun != nullptr) {
            Overrun[TavoNbOverrun].step = s;
            Overrun[TavoNbOverrun].reserved = 0.0;
        }
        TavoNbOverrun += 1;
    }
}

}  // extern "C"
