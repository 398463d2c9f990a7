// The run-time memory and the watchdog start (see TavoRtMemory.h).
#include "executive/TavoRtMemory.h"

#include "executive/TavoEnvUtils.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoShMem.h"

RT_MemRT* memRT = nullptr;
int memRT_hd = 0;
char memRT_name[RT_PATH_SIZE] = "";
NodeReturn LogicalNodes;

namespace {

static_assert(std::atomic<pid_t>::is_always_lock_free, "the watchdog pid is read in a signal handler");
std::atomic<pid_t> gWatchdogPid{0};
// A descriptor of the watchdog process: readable once it ended, whoever reaps it. -1 when none.
int gWatchdogPidfd = -1;

// How long the watchdog gets to end after SIGINT before it is killed.
constexpr int kWatchdogStopWaitMs = 2000;

// How the last watchdog ended, as waitpid gave it (whoever reaped it: the SIGCHLD handler or the
// close-down); -1 while not known. Whether the close-down had to kill it.
static_assert(std::atomic<int>::is_always_lock_free, "the end is written in a signal handler");
std::atomic<int> gWatchdogEnd{-1};
std::atomic<int> gWatchdogKilled{0};
std::atomic<pid_t> gWatchdogEndPid{0};

// The delay the running watchdog was given (ms), the latest time the loop saw it take the flag
// (-1: not yet) and whether its silence was said. Written by the loops (both loops of a
// multitasking process) and RT_Init.
int gWatchdogDelayMs = 0;
std::atomic<long long> gFlagTakenMs{-1};
std::atomic<int> gSilenceSaid{0};
// Set once a damaged memory was said (cleared by RT_Init).
std::atomic<int> gDamageSaid{0};
// The pid the check record holds, taken once at the start: the beat that checks it makes no system call.
uint32_t gCheckPid = 0;

// The watchdog is started by a thread of its own, so that start-up does not wait for the child to
// be scheduled and to reach its exec (milliseconds on a busy machine). That thread is the child's
// parent, and PR_SET_PDEATHSIG fires when the parent thread ends: it stays, asleep, until the
// watchdog has ended (then it ends by itself, so that the close-down's join finds it gone rather
// than waits for its wake-up and exit) or RT_Stop releases it. Whatever needs the watchdog's pid
// waits for the start (awaitStart).
struct WatchdogStarter {
    std::mutex lock;
    std::condition_variable changed;
    pthread_t thread{};
    bool running = false;   // a starter thread exists (joined by RT_Stop)
    bool started = false;   // the start's result is known
    bool release = false;   // the watchdog is stopped: the starter may end
    bool reported = false;  // the result was taken by the main thread
    pid_t pid = 0;          // as startWatchdog returned it
    int execCause = 0;
    char path[RT_PATH_SIZE] = "";
    int delayMs = 0;
    RT_MemRT* mem = nullptr;  // written by the starter only until `release`
};
WatchdogStarter gStarter;
// Readable once the starter is released (eventfd; made once, drained at each launch, never closed:
// a starter given up on may still come to wait on it). -1: the starter waits on `changed` only.
int gStarterWake = -1;

// Sleeps until the starter is released or the watchdog behind `ended` (a descriptor of its own, or
// -1) has ended. Called without the lock; the starter's signals are blocked.
void awaitRelease(int ended) {
    if (gStarterWake >= 0) {
        struct pollfd p[2] = {{gStarterWake, POLLIN, 0}, {ended, POLLIN, 0}};
        int r;
        while ((r = poll(p, ended >= 0 ? 2 : 1, -1)) < 0 && errno == EINTR) {
        }
        if (r > 0) return;
    }
    std::unique_lock<std::mutex> hold(gStarter.lock);
    gStarter.changed.wait(hold, [] { return gStarter.release; });
}

// How long a start that has not come back is waited for (the exec of a program on a hung file
// system): it then counts as a watchdog that could not be run.
constexpr int kWatchdogStartWaitMs = 5000;

long long monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Sleeps until the process behind `pidfd` ended or `ms` passed; true when it ended.
bool awaitEnd(int pidfd, int ms) {
    const long long deadline = monotonicMs() + ms;
    for (;;) {
        long long left = deadline - monotonicMs();
        struct pollfd p = {pidfd, POLLIN, 0};
        int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

void warn(const char* text) {
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, "%s", text);
}

// Starts the watchdog program with an argument vector. The child shares the model's memory until
// its exec (no copy of the model's page tables, no copy-on-write faults in the model afterwards),
// so it calls only system calls, with every signal blocked until its handlers are back to their
// defaults: a signal caught before the exec would run a model's handler on the model's memory.
// Its exec failure comes back through a close-on-exec pipe, so the parent knows whether a watchdog
// really runs. The child's pid, 0 when no child could be made, or -1 when the program could not be
// run (its cause in *execCause).
pid_t startWatchdog(const char* path, int delayMs, int* execCause) {
    char delayText[16];
    snprintf(delayText, sizeof(delayText), "%d", delayMs);
    char* const argv[] = {const_cast<char*>(path), memRT_name, delayText, nullptr};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "Internal error : fork(), errno = %d", errno);
        return 0;
    }
    sigset_t all, none, before;
    sigfillset(&all);
    sigemptyset(&none);
    const pid_t model = getpid();
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t pid = vfork();
    if (pid == 0) {
        // The watchdog never outlives its model, even when the model dies before the watchdog
        // has looked at its parent.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != model) _exit(127);
        struct sigaction dfl;
        memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction now;
            if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN)
                sigaction(sig, &dfl, nullptr);
        }
        // The watchdog is a time-sharing process, whatever the thread that starts it runs at.
        struct sched_param timeShared;
        memset(&timeShared, 0, sizeof timeShared);
        if (sched_getscheduler(0) != SCHED_OTHER) sched_setscheduler(0, SCHED_OTHER, &timeShared);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(path, argv);
        int cause = errno;
        ssize_t ignored = write(fds[1], &cause, sizeof(cause));
        (void)ignored;
        _exit(127);
    }
    const int forkCause = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = forkCause;
    close(fds[1]);
    if (pid < 0) {
        int cause = errno;
        close(fds[0]);
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "Internal error : fork(), errno = %d", cause);
        return 0;
    }
    int cause = 0;
    ssize_t n;
    do {
        n = read(fds[0], &cause, sizeof(cause));
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    if (n != static_cast<ssize_t>(sizeof(cause))) {
        // Opened before anyone may reap the child, so it names this child and no later one.
        gWatchdogPidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (gWatchdogPidfd >= 0) fcntl(gWatchdogPidfd, F_SETFD, FD_CLOEXEC);
    }
    if (n == static_cast<ssize_t>(sizeof(cause))) {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "Internal error : execl(), errno = %d", cause);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        *execCause = cause;
        return -1;
    }
    return pid;
}

// Waits for the watchdog to end after SIGINT; kills it when it does not end in time.
void stopWatchdog(pid_t pid) {
    kill(pid, SIGINT);
    int pidfd = gWatchdogPidfd;
    bool ended = pidfd >= 0 && awaitEnd(pidfd, kWatchdogStopWaitMs);
    // Without a descriptor (a kernel without pidfds) its end cannot be awaited with a bound; the
    // watchdog holds nothing that needs a clean end, so it is killed. Still ours: not yet reaped.
    if (!ended && pidfd >= 0) {
        gWatchdogKilled.store(1);
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    } else if (!ended && gWatchdogPid.load() == pid && waitpid(pid, nullptr, WNOHANG) == 0) {
        gWatchdogKilled.store(1);
        kill(pid, SIGKILL);
    }
    // Reaps it unless the SIGCHLD handler already did (then ECHILD, and the handler kept its end).
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r == pid) {
        gWatchdogEndPid.store(pid);
        gWatchdogEnd.store(status);
    }
    if (pidfd >= 0) close(pidfd);
    gWatchdogPidfd = -1;
    pid_t expected = pid;
    gWatchdogPid.compare_exchange_strong(expected, 0);
}

void endStarter();

void* starterMain(void*) {
    int execCause = 0;
    pid_t pid = startWatchdog(gStarter.path, gStarter.delayMs, &execCause);
    std::unique_lock<std::mutex> hold(gStarter.lock);
    // After a start given up on, RT_Stop has gone on without this watchdog: it ends with this
    // thread (its parent-death signal), and the memory may be gone.
    if (pid > 0 && !gStarter.release) {
        gWatchdogPid.store(pid);
        gStarter.mem->watchdog.WatchDogON = 1;
        hold.unlock();
        // A watchdog that ended before its pid was known raised SIGCHLD too early to be seen:
        // the handler looks again now.
        raise(SIGCHLD);
        hold.lock();
    }
    // Asleep from here on: the process's signals go to the threads that do its work.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    // Its own descriptor of the watchdog: the main thread closes the shared one when it stops it.
    const int ended = pid > 0 && gWatchdogPidfd >= 0 ? fcntl(gWatchdogPidfd, F_DUPFD_CLOEXEC, 0) : -1;
    gStarter.pid = pid;
    gStarter.execCause = execCause;
    gStarter.started = true;
    gStarter.changed.notify_all();
    const bool released = gStarter.release;
    hold.unlock();
    if (!released) awaitRelease(ended);
    if (ended >= 0) close(ended);
    return nullptr;
}

// Starts the starter thread (small stack: it only forks and waits). False when no thread could be
// made: the caller then starts the watchdog itself.
bool launchStarter(const char* path, int delayMs, RT_MemRT* mem) {
    // A start never stopped (RT_Init again without RT_Stop): its watchdog ends with its thread.
    if (gStarter.running) endStarter();
    snprintf(gStarter.path, sizeof gStarter.path, "%s", path);
    gStarter.mem = mem;
    gStarter.delayMs = delayMs;
    gStarter.started = gStarter.release = gStarter.reported = false;
    gStarter.pid = 0;
    gStarter.execCause = 0;
    if (gStarterWake < 0) gStarterWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    uint64_t drained;
    while (gStarterWake >= 0 && read(gStarterWake, &drained, sizeof drained) > 0) {
    }
    // For a real-time run at the lowest real-time priority, so that neither the thread nor its child
    // (until its exec) queues behind the machine's other work; without it when that is refused.
    const bool realTime = desiredPrio != 0 && desiredAlgo == SCHED_FIFO;
    for (int attempt = realTime ? 0 : 1; attempt < 2 && !gStarter.running; ++attempt) {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return false;
        pthread_attr_setstacksize(&attr, 64 * 1024);
        if (attempt == 0) {
            struct sched_param p;
            memset(&p, 0, sizeof p);
            p.sched_priority = sched_get_priority_min(SCHED_FIFO);
            pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
            pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
            pthread_attr_setschedparam(&attr, &p);
        }
        gStarter.running = pthread_create(&gStarter.thread, &attr, starterMain, nullptr) == 0;
        pthread_attr_destroy(&attr);
    }
    return gStarter.running;
}

// Waits (bounded) until the watchdog's start is known; the first caller reports a program that
// could not be run, as RT_Init did when it waited for the start itself. Main thread.
void awaitStart() {
    if (!gStarter.running) return;
    std::unique_lock<std::mutex> hold(gStarter.lock);
    if (!gStarter.changed.wait_for(hold, std::chrono::milliseconds(kWatchdogStartWaitMs),
                                   [] { return gStarter.started; })) {
        if (gStarter.reported) return;
        gStarter.reported = true;
        hold.unlock();
        char text[RT_PATH_SIZE + 96];
        snprintf(text, sizeof(text), "the watchdog %s did not start within %d s", gStarter.path,
                 kWatchdogStartWaitMs / 1000);
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "RT_Init: %s", text);
        TavoSetErrorStatusMsg(TAVO_ERR_INVALID_PARAMETERS, "RT_Init", text);
        return;
    }
    if (gStarter.reported) return;
    gStarter.reported = true;
    const pid_t pid = gStarter.pid;
    const int cause = gStarter.execCause;
    hold.unlock();
    if (pid < 0) {
        char text[RT_PATH_SIZE + 96];
        snprintf(text, sizeof(text), "the watchdog %s cannot be run (%s)", gStarter.path, strerror(cause));
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "RT_Init: %s", text);
        TavoSetErrorStatusMsg(TAVO_ERR_INVALID_PARAMETERS, "RT_Init", text);
    }
}

// Lets the starter thread end, once the watchdog is stopped (or was never started), and joins it.
void endStarter() {
    if (!gStarter.running) return;
    {
        std::lock_guard<std::mutex> hold(gStarter.lock);
        gStarter.release = true;
    }
    gStarter.changed.notify_all();
    if (gStarterWake >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = write(gStarterWake, &one, sizeof one);
        (void)ignored;
    }
    // A start still hanging in its exec keeps the thread: it ends with the process.
    bool started;
    {
        std::lock_guard<std::mutex> hold(gStarter.lock);
        started = gStarter.started;
    }
    if (started)
        pthread_join(gStarter.thread, nullptr);
    else
        pthread_detach(gStarter.thread);
    gStarter.running = false;
}

}  // namespace

extern "C" {

int RT_GetWatchdogSettings(int* delayMs, char* path, int pathSize) {
    int on = 1;
    int delay = RT_WATCHDOG_DEFAULT_DELAY_MS;
    const char* watchdog = getenv("WATCHDOG");
    if (watchdog != nullptr) {
        if (strcmp(watchdog, "OFF") == 0) {
            on = 0;
            delay = 0;
        } else if (strcmp(watchdog, "ON") != 0) {
            long value = 0;
            delay = TavoParseLong(watchdog, 1, RT_WATCHDOG_MAX_DELAY_MS, &value) ? static_cast<int>(value) : 0;
            if (delay <= 0) {
                TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING,
                                 "Invalid WATCHDOG delay (%.40s ms; ON, OFF or 1 to %d). Setting to default value: 5000 ms.",
                                 watchdog, RT_WATCHDOG_MAX_DELAY_MS);
                delay = RT_WATCHDOG_DEFAULT_DELAY_MS;
            }
        }
    }
    const char* timeout = getenv("WATCHDOG_TIMEOUT");
    if (timeout != nullptr) {
        long value = 0;
        if (TavoParseLong(timeout, 1, RT_WATCHDOG_MAX_DELAY_MS, &value)) {
            delay = static_cast<int>(value);
        } else {
            TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING,
                             "Invalid WATCHDOG_TIMEOUT delay (%.40s ms; 1 to %d). Setting to default value: 5000 ms.",
                             timeout, RT_WATCHDOG_MAX_DELAY_MS);
            delay = RT_WATCHDOG_DEFAULT_DELAY_MS;
        }
    }
    const char* enable = getenv("ENABLE_WATCHDOG");
    if (enable != nullptr) {
        if (strcmp(enable, "OFF") == 0) {
            on = 0;
            delay = 0;
        } else {
            on = 1;
        }
    }
    const char* root = getenv("REDHAWK_TAVORT_ROOT");
    if (root == nullptr) {
        warn("Cannot find Watchdog executable file. Watchdog will be disabled");
        on = 0;
    }
    if (delayMs != nullptr) *delayMs = delay;
    if (on && path != nullptr && pathSize > 0) {
        if (strcasecmp(root, "Automatic") == 0) root = "/usr/tavort/";
        size_t len = strlen(root);
        if (len == 0) {
            snprintf(path, static_cast<size_t>(pathSize), "watchdog");
        } else {
            const char* slash = root[len - 1] == '/' ? "" : "/";
            snprintf(path, static_cast<size_t>(pathSize), "%s%scommon/bin/watchdog", root, slash);
        }
    }
    return on;
}

int RT_Init(const char* name, RT_MemRT** mem, int* hd) {
    snprintf(memRT_name, sizeof(memRT_name), "%s", name != nullptr ? name : "");
    int fd = 0;
    void* addr = TavoShMemInit(memRT_name, RT_MEM_SIZE, &fd, 1);
    if (addr == TAVO_SHMEM_FAILED) {
        int cause = errno;
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "RT_Init: Cannot create shared memory RT /dev/shm/%s (%d bytes): %s",
                         memRT_name, static_cast<int>(RT_MEM_SIZE), strerror(cause));
        TavoSetErrorStatus(TAVO_ERR_SHARED_MEMORY, "RT_Init");
        if (mem != nullptr) *mem = nullptr;
        if (hd != nullptr) *hd = 0;
        return 1;
    }
    TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_INFO, "Shared memory RT created");
    RT_MemRT* m = static_cast<RT_MemRT*>(addr);
    memset(m, 0, sizeof(*m));
    m->PremierQuiRecoit = 1;
    m->StatusSize = 24;
    gCheckPid = static_cast<uint32_t>(getpid());
    const uint32_t check[4] = {RT_CHECK_MAGIC, ~RT_CHECK_MAGIC, gCheckPid, ~gCheckPid};
    memcpy(m->dnd_dummy2, check, sizeof check);
    gDamageSaid.store(0);
    gWatchdogEnd.store(-1);
    gWatchdogKilled.store(0);
    if (mem != nullptr) *mem = m;
    if (hd != nullptr) *hd = fd;
    LogicalNodes = GetAllLogicalNodesOfModel();

    int delay = 0;
    char path[RT_PATH_SIZE];
    if (!RT_GetWatchdogSettings(&delay, path, sizeof(path))) {
        warn("WATCHDOG disabled.");
        m->watchdog.WatchDogON = 0;
    } else {
        m->watchdog.ResetFlag = 0;
        m->watchdog.WatchDogCanStart = 0;
        m->watchdog.WatchDogON = 0;
        gWatchdogPid.store(0);
        gWatchdogDelayMs = delay;
        gFlagTakenMs.store(-1);
        gSilenceSaid.store(0);
        // Asked for and not runnable: a watchdog that ends at once, as far as the run is concerned.
        // A missing or forbidden program is known without a child; an exec that fails otherwise is
        // reported when the start is awaited.
        int cause = access(path, X_OK) == 0 ? 0 : errno;
        if (cause == 0 && !launchStarter(path, delay, m)) {
            pid_t pid = startWatchdog(path, delay, &cause);
            if (pid > 0) {
                gWatchdogPid.store(pid);
                m->watchdog.WatchDogON = 1;
                raise(SIGCHLD);  // a watchdog that ended before its pid was known
            }
        }
        if (cause != 0) {
            char text[RT_PATH_SIZE + 96];
            snprintf(text, sizeof(text), "the watchdog %s cannot be run (%s)", path, strerror(cause));
            TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "RT_Init: %s", text);
            TavoSetErrorStatusMsg(TAVO_ERR_INVALID_PARAMETERS, "RT_Init", text);
        }
    }
    if (getcwd(m->modelPath, sizeof(m->modelPath)) == nullptr) m->modelPath[0] = '\0';
    return 0;
}

void RT_AwaitWatchdogStart(void) { awaitStart(); }

void RT_AskWatchdogToStop(void) {
    awaitStart();
    const pid_t pid = gWatchdogPid.load();
    if (pid <= 0 || gWatchdogPidfd < 0) return;
    // The start-up gave it the lowest priority, so that it never takes the run's time; its end now
    // keeps no step waiting but the close-down, which waits for it (RT_Stop). Unreaped, the pid
    // still names it. Refused without the privilege: it then ends at its own priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 0);
    // Through the descriptor: it names this child even when it has ended and been reaped since.
    syscall(SYS_pidfd_send_signal, gWatchdogPidfd, SIGINT, nullptr, 0);
}

void RT_Stop(RT_MemRT** mem, int* hd) {
    awaitStart();
    pid_t pid = gWatchdogPid.load();
    if (pid > 0) {
        stopWatchdog(pid);
    } else if (gWatchdogPidfd >= 0) {
        // The watchdog ended and was reaped before: only its descriptor is left.
        close(gWatchdogPidfd);
        gWatchdogPidfd = -1;
    }
    endStarter();
    RT_MemRT* m = mem != nullptr ? *mem : nullptr;
    if (m == nullptr) return;
    // Forget the mapping before it goes away: a signal handler may test the pointer at any time.
    __atomic_store_n(mem, nullptr, __ATOMIC_SEQ_CST);
    if (memRT == m) __atomic_store_n(&memRT, nullptr, __ATOMIC_SEQ_CST);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    TavoCloseMemoryEx(memRT_name, m, RT_MEM_SIZE, 1);
    if (hd != nullptr) {
        if (*hd > 0) close(*hd);
        *hd = 0;
    }
}

int RT_WatchdogSilenceLimitMs(void) {
    return gWatchdogDelayMs > 0 ? RT_WATCHDOG_SILENT_PERIODS * gWatchdogDelayMs + RT_WATCHDOG_SILENCE_SLACK_MS : 0;
}

int RT_CheckMemories(RT_MemRT* mem) {
    if (mem == nullptr) return 0;
    uint32_t check[4];
    memcpy(check, mem->dnd_dummy2, sizeof check);
    double step;
    __atomic_load(&mem->nbCycle, &step, __ATOMIC_RELAXED);
    char text[4096 + 512];
    text[0] = '\0';
    const char* where = memRT_name;
    if (check[0] != RT_CHECK_MAGIC || check[1] != ~RT_CHECK_MAGIC || check[2] != gCheckPid || check[3] != ~gCheckPid) {
        snprintf(text, sizeof text,
                 "the run-time memory /dev/shm/%s of node %d is damaged: its check record (byte %d) reads %08x %08x "
                 "%08x %08x",
                 where, static_cast<int>(TavoLogicalNode), RT_CHECK_OFFSET, check[0], check[1], check[2], check[3]);
    } else if (!(step >= 0.0 && step <= 9007199254740992.0 && step == static_cast<double>(static_cast<int64_t>(step)))) {
        snprintf(text, sizeof text,
                 "the run-time memory /dev/shm/%s of node %d is damaged: its step count (byte %d) is no step count",
                 where, static_cast<int>(TavoLogicalNode), static_cast<int>(offsetof(RT_MemRT, nbCycle)));
    } else if (TavoSysMem_Check(text, sizeof text) == 0) {
        return 0;
    } else {
        char node[32];
        snprintf(node, sizeof node, " (node %d)", static_cast<int>(TavoLogicalNode));
        strncat(text, node, sizeof text - strlen(text) - 1);
    }
    if (gDamageSaid.exchange(1) != 0) return 1;
    fprintf(stderr, "ERROR: %s; the run stops\n", text);
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "%s; the run stops", text);
    TavoSetErrorStatusMsg(TAVO_ERR_SHARED_MEMORY, "RT_CheckMemories", text);
    return 1;
}

static int watchdogBeat(RT_MemRT* mem, long long nowMs);

int RT_WatchdogBeat(RT_MemRT* mem, long long nowMs) {
    if (mem == nullptr) return 0;
    const int damaged = RT_CheckMemories(mem);
    return watchdogBeat(mem, nowMs) != 0 || damaged != 0 ? 1 : 0;
}

static int watchdogBeat(RT_MemRT* mem, long long nowMs) {
    const int32_t before = __atomic_exchange_n(&mem->watchdog.WatchDogFlag, 1, __ATOMIC_RELAXED);
    const pid_t pid = gWatchdogPid.load();
    if (mem->watchdog.WatchDogON != 1 || pid <= 0 || gWatchdogDelayMs <= 0) return 0;
    // The watchdog takes the flag only while these say the model runs; otherwise it restarts its
    // period, and so does this count.
    const bool watched = mem->watchdog.WatchDogCanStart == 1 && mem->watchdog.ResetFlag == 0;
    const long long taken = gFlagTakenMs.load(std::memory_order_relaxed);
    if (!watched || before == 0 || taken < 0) {
        gFlagTakenMs.store(nowMs, std::memory_order_relaxed);
        return 0;
    }
    if (nowMs - taken <= RT_WatchdogSilenceLimitMs() || gSilenceSaid.exchange(1) != 0) return 0;
    // Said once, where the user sees it; the run goes on: the watchdog only reports, and a starved
    // one may come back.
    char text[256];
    snprintf(text, sizeof text,
             "WATCHDOG (%d) has not taken the loop's flag for %lld ms (its period is %d ms): it is stopped or not "
             "scheduled, and the run is not watched",
             static_cast<int>(pid), nowMs - taken, gWatchdogDelayMs);
    fprintf(stderr, "WARNING: %s\n", text);
    warn(text);
    return 1;
}

pid_t RT_GetWatchdogPid(void) {
    awaitStart();
    return gWatchdogPid.load();
}

pid_t RT_ReapWatchdog(void) {
    pid_t pid = gWatchdogPid.load();
    if (pid <= 0) return 0;
    int saved = errno;
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    bool ended = r == pid || (r < 0 && errno == ECHILD);
    errno = saved;
    if (!ended) return 0;
    if (r == pid) {
        gWatchdogEndPid.store(pid);
        gWatchdogEnd.store(status);
    }
    pid_t expected = pid;
    gWatchdogPid.compare_exchange_strong(expected, 0);
    return pid;
}

int RT_WatchdogEnd(pid_t* pid, int* status, int* killed) {
    int end = gWatchdogEnd.load();
    if (end < 0) return 0;
    *pid = gWatchdogEndPid.load();
    *status = end;
    *killed = gWatchdogKilled.load();
    return 1;
}

}  // extern "C"
