// Real-time preparation of the process: see TavoRtPrepare.h.
#include "executive/TavoRtPrepare.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "executive/TavoCpu.h"
#include "executive/TavoEnvUtils.h"
#include "executive/TavoInit.h"
#include "executive/TavoNodeRegistry.h"
#include "executive/TavoPrint.h"

#define RP_WARN(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, __VA_ARGS__)
#define RP_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

namespace {

constexpr long kMaxLatencyUs = 2000000000L;
bool gLocked = false;

// The lock of present memory runs on a thread of its own while start-up goes on (it faults in
// every page: milliseconds); the first step waits for it (TavoAwaitRealTimeProcess).
struct LockJob {
    pthread_t thread{};
    bool running = false;        // a lock thread exists and was not joined
    std::atomic<int> result{0};  // its errno, once done
};
LockJob gLockJob;
// The cores the process had before its main thread took its own (0: not noted).
cpu_set_t gProcessCores;
int gProcessCoreCount = 0;

bool isOff(const char* v) { return v != nullptr && strcasecmp(v, "OFF") == 0; }

// Locks [from, to) unless it is inaccessible or a kernel page; 0 or errno.
int lockRange(uintptr_t from, uintptr_t to)
{
    if (to <= from) return 0;
    return mlock(reinterpret_cast<void*>(from), to - from) == 0 ? 0 : errno;
}

// One line of /proc/self/maps: "from-to perms offset dev inode [path]". Fills what the lock needs;
// false for a line of another shape.
struct MapsLine {
    unsigned long from, to;
    char perms[8];
    char dev[16];
    unsigned long inode;
    bool kernel;  // [vsyscall], [vvar], [vdso]: the kernel's own pages
};

bool parseMapsLine(const char* line, MapsLine& m)
{
    char* end = nullptr;
    m.from = strtoul(line, &end, 16);
    if (end == line || *end != '-') return false;
    const char* p = end + 1;
    m.to = strtoul(p, &end, 16);
    if (end == p || *end != ' ') return false;
    p = end + 1;
    size_t n = strcspn(p, " ");
    if (n == 0 || n >= sizeof m.perms || p[n] != ' ') return false;
    memcpy(m.perms, p, n);
    m.perms[n] = '\0';
    p += n + 1;
    n = strcspn(p, " ");  // the offset
    if (n == 0 || p[n] != ' ') return false;
    p += n + 1;
    n = strcspn(p, " ");
    if (n == 0 || n >= sizeof m.dev || p[n] != ' ') return false;
    memcpy(m.dev, p, n);
    m.dev[n] = '\0';
    p += n + 1;
    m.inode = strtoul(p, &end, 10);
    if (end == p) return false;
    m.kernel = strstr(end, "[vsyscall]") || strstr(end, "[vvar]") || strstr(end, "[vdso]");
    return true;
}

// Reads /proc/self/maps a buffer at a time (the kernel holds the memory map for each read, which
// the start-up going on beside waits for) and hands each whole line to `take`, which returns false
// to stop. 0, or errno when the file cannot be read.
template <typename Take>
int eachMapsLine(Take take)
{
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    static char buf[16 * 1024];  // by one lock thread at a time
    size_t have = 0;
    for (;;) {
        const ssize_t r = read(fd, buf + have, sizeof buf - 1 - have);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            const int e = errno;
            close(fd);
            return e;
        }
        have += static_cast<size_t>(r);
        buf[have] = '\0';
        char* line = buf;
        for (char* nl; (nl = static_cast<char*>(memchr(line, '\n', have - (line - buf)))) != nullptr; line = nl + 1) {
            *nl = '\0';
            if (!take(line)) {
                close(fd);
                return 0;
            }
        }
        const size_t rest = have - static_cast<size_t>(line - buf);
        // The last line, unended, or one longer than the buffer (cut: it fails to parse).
        if (r == 0 || rest == sizeof buf - 1) {
            if (rest > 0) take(line);
            if (r == 0) break;
            have = 0;
            continue;
        }
        memmove(buf, line, rest);
        have = rest;
    }
    close(fd);
    return 0;
}

// Locks whatever is mapped now inside [from, to), but the registry (known by its file); 0 or errno.
int lockWhatRemains(uintptr_t from, uintptr_t to, const char* regDev, unsigned long regInode)
{
    int failed = 0;
    const int unread = eachMapsLine([&](const char* line) {
        MapsLine m;
        if (!parseMapsLine(line, m)) return true;
        if (m.to <= from || m.from >= to || strncmp(m.perms, "---", 3) == 0 || m.kernel) return true;
        if (m.inode != 0 && m.inode == regInode && strcmp(m.dev, regDev) == 0) return true;
        const int e = lockRange(m.from > from ? m.from : from, m.to < to ? m.to : to);
        if (e != 0 && e != ENOMEM && failed == 0) failed = e;
        return true;
    });
    return failed != 0 ? failed : unread;
}

// The node registry is the machine's table of every partition's slot (about 16 MB), of which this
// process uses the header and its own slot: locking all present memory at once would fault in,
// and so allocate, every slot of the table, which costs most of a start. So every mapping present
// is locked (and faulted in) as one call would, except the registry, of which only the header and
// this process's slot are; whatever is mapped later is locked as it is mapped (the lock of future
// memory is asked for before). Any thread. 0 or errno.
int lockAllButTheRegistry()
{
    const uintptr_t regFrom = reinterpret_cast<uintptr_t>(pTvShMem);
    using Range = MapsLine;
    // Read whole first: locking while reading could change the list under the reader. The
    // registry is known by its file (every mapping of it is left out, not only this one).
    static Range ranges[1024];  // once per process, by the one lock thread
    int n = 0;
    bool overflow = false;
    const Range* registry = nullptr;
    const int unread = eachMapsLine([&](const char* line) {
        if (n == 1024) {
            overflow = true;
            return false;
        }
        Range& r = ranges[n];
        if (!parseMapsLine(line, r)) return true;
        if (regFrom >= r.from && regFrom < r.to) registry = &ranges[n];
        ++n;
        return true;
    });
    if (unread != 0 || overflow || registry == nullptr) return mlockall(MCL_CURRENT | MCL_FUTURE) == 0 ? 0 : errno;
    // A range that cannot be locked is reported; the others are locked all the same.
    int failed = 0;
    auto note = [&failed](int e) {
        if (failed == 0) failed = e;
    };
    for (int i = 0; i < n; ++i) {
        const Range& r = ranges[i];
        // Inaccessible reservations hold nothing; the kernel's own pages cannot be locked.
        if (strncmp(r.perms, "---", 3) == 0 || r.kernel) continue;
        if (r.inode != 0 && r.inode == registry->inode && strcmp(r.dev, registry->dev) == 0) continue;
        const int e = lockRange(r.from, r.to);
        // ENOMEM: part of the range was unmapped since it was read (start-up goes on beside the
        // lock; what is mapped anew is locked as it is mapped): what is still there is locked.
        note(e == ENOMEM ? lockWhatRemains(r.from, r.to, registry->dev, registry->inode) : e);
    }
    const long page = sysconf(_SC_PAGESIZE);
    auto pageDown = [page](uintptr_t a) { return a & ~static_cast<uintptr_t>(page - 1); };
    note(lockRange(pageDown(regFrom), regFrom + TAVORT_HEADER_SIZE));
    if (pTvShMemSS != nullptr) {
        const uintptr_t slot = reinterpret_cast<uintptr_t>(pTvShMemSS);
        note(lockRange(pageDown(slot), slot + sizeof(TAVORT_ShM_SS)));
    }
    return failed;
}

void* lockThreadMain(void*)
{
    gLockJob.result.store(lockAllButTheRegistry(), std::memory_order_release);
    return nullptr;
}

// Makes the lock thread: on the cores the process had but the main thread's own (start-up goes on
// there), and for a real-time run at the lowest real-time priority (the run's own start, before
// any step: it does not queue behind the machine's other work); without that priority when it is
// refused.
bool makeLockThread(bool realTime)
{
    cpu_set_t cores = gProcessCores;
    cpu_set_t mine;
    if (gProcessCoreCount > 0 && pthread_getaffinity_np(pthread_self(), sizeof mine, &mine) == 0) {
        cpu_set_t others;
        CPU_XOR(&others, &cores, &mine);
        CPU_AND(&others, &others, &cores);
        if (CPU_COUNT(&others) > 0) cores = others;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // Small: the lock of future memory, already on, faults in a new thread's whole stack.
    pthread_attr_setstacksize(&attr, 64 * 1024);
    if (gProcessCoreCount > 0) pthread_attr_setaffinity_np(&attr, sizeof cores, &cores);
    if (realTime) {
        sched_param p{};
        p.sched_priority = sched_get_priority_min(SCHED_FIFO);
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
        pthread_attr_setschedparam(&attr, &p);
    }
    const bool made = pthread_create(&gLockJob.thread, &attr, lockThreadMain, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return made || (realTime && makeLockThread(false));
}

// Starts the lock of present memory on its thread; locks on the calling thread when no thread can
// be made. 0 or errno.
int startLock()
{
    gLockJob.result.store(0);
    gLockJob.running = makeLockThread(desiredPrio != 0 && desiredAlgo == SCHED_FIFO);
    return gLockJob.running ? 0 : lockAllButTheRegistry();
}

// 0 when the memory is locked; TAVO_RT_PREP_NO_LOCK when it could not be (said).
int finishLock(int failed)
{
    if (failed != 0) {
        RP_WARN("Cannot lock the process memory (mlockall: %s): a page fault may delay a step. "
                "TAVO_LOCK_MEMORY=OFF runs without", strerror(failed));
        return TAVO_RT_PREP_NO_LOCK;
    }
    gLocked = true;
    RP_INFO(DEB_INIT_LEVEL, "Process memory locked");
    return 0;
}

// Asks for the lock; when it runs on its thread, its end comes with awaitLock. 0, or 1 when it
// failed already.
int beginLock()
{
    const char* v = getenv("TAVO_LOCK_MEMORY");
    if (isOff(v)) return 0;
    if (v != nullptr && strcasecmp(v, "ON") != 0) RP_WARN("TAVO_LOCK_MEMORY: \"%.40s\" is neither ON nor OFF; ON used", v);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's shadow spans terabytes: it cannot be locked.
    RP_INFO(ALWAYS_LEVEL, "Memory not locked: a sanitizer build cannot lock its shadow memory");
    return 0;
#else
    if (pTvShMem == nullptr) return finishLock(mlockall(MCL_CURRENT | MCL_FUTURE) != 0 ? errno : 0);
    if (mlockall(MCL_FUTURE) != 0) return finishLock(errno);
    const int failed = startLock();
    return gLockJob.running ? 0 : finishLock(failed);
#endif
}

int awaitLock()
{
    if (!gLockJob.running) return 0;
    pthread_join(gLockJob.thread, nullptr);
    gLockJob.running = false;
    return finishLock(gLockJob.result.load(std::memory_order_acquire));
}

int holdLatency()
{
    const char* v = getenv("TAVO_CPU_DMA_LATENCY");
    if (isOff(v)) return 0;
    long us = 0;
    if (v != nullptr && !TavoParseLong(v, 0, kMaxLatencyUs, &us)) {
        RP_WARN("TAVO_CPU_DMA_LATENCY: \"%.40s\" is not a number of microseconds (0 to %ld) nor OFF; 0 used", v,
                kMaxLatencyUs);
        us = 0;
    }
    // Kept open for the life of the process: the request ends when the process does.
    int fd = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    int32_t value = static_cast<int32_t>(us);
    if (fd < 0 || write(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
        RP_WARN("Cannot hold the processor latency at %ld us (/dev/cpu_dma_latency: %s): an idle processor may wake "
                "late. TAVO_CPU_DMA_LATENCY=OFF runs without", us, strerror(errno));
        if (fd >= 0) close(fd);
        return TAVO_RT_PREP_NO_LATENCY;
    }
    RP_INFO(DEB_INIT_LEVEL, "Processor latency held at %ld us", us);
    return 0;
}

} // namespace

extern "C" void TavoNoteProcessCores(void)
{
    CPU_ZERO(&gProcessCores);
    gProcessCoreCount = sched_getaffinity(0, sizeof gProcessCores, &gProcessCores) == 0 ? CPU_COUNT(&gProcessCores) : 0;
}

extern "C" int TavoMemoryLockAsked(void)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 0;
#else
    // The mode itself, not TavoIsRealTime(): that would bring the whole start-up into every program
    // that links the send queue.
    return TavoSimulationMode == TAVO_TIMING_REAL_TIME && !isOff(getenv("TAVO_LOCK_MEMORY")) ? 1 : 0;
#endif
}

extern "C" int TavoStartRealTimeProcess(void)
{
    return beginLock() | holdLatency();
}

extern "C" int TavoAwaitRealTimeProcess(void)
{
    return awaitLock();
}

extern "C" int TavoPrepareRealTimeProcess(void)
{
    const int started = TavoStartRealTimeProcess();
    return started | TavoAwaitRealTimeProcess();
}

extern "C" void TavoEndRealTimeProcess(void)
{
    awaitLock();
    if (!gLocked) return;
    // Only what is mapped from now on stops being faulted in whole (it is locked as it is touched);
    // what is locked stays so until the process ends, whose unmapping unlocks it anyway: an unlock
    // here would cost the stop as much again.
    if (mlockall(MCL_FUTURE | MCL_ONFAULT) != 0) munlockall();
    gLocked = false;
}
