// Process: spawned children, opened processes and the children's captured output.
#include "system/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "system/Thread.h"

extern char** environ;

namespace {

constexpr size_t PAGE_SIZE = 4096;

U64 monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<U64>(ts.tv_sec) * 1000u + static_cast<U64>(ts.tv_nsec) / 1000000u;
}

void sleepMs(int ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int exitCodeOf(int waitStatus)
{
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// True when pid names a process that is not a zombie. Processes of other users count.
bool isAlive(ProcessId pid)
{
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    char name[64];
    std::snprintf(name, sizeof(name), "/proc/%d/stat", pid);
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    char text[512];
    ssize_t n = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (n <= 0) return true;
    text[n] = '\0';
    // "pid (comm) S ...": the state follows the last ')', since comm may hold parentheses.
    char const* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ') return true;
    char state = close[2];
    return state != 'Z' && state != 'X';
}

// Children whose Process was released before they were reaped. A reaper thread, running while
// the list is not empty, reaps them (only they: never waitpid(-1), which would take other code's
// children) soon after they end, so none stays a zombie.
struct Orphans {
    std::mutex mutex;
    std::vector<ProcessId> pids;
    pid_t reaperOwner = 0;  // the process whose reaper runs; a forked child has none yet
};

Orphans& orphans()
{
    static Orphans* list = new Orphans();
    return *list;
}

void reapOrphansLocked(Orphans& list);

void reapOrphans()
{
    Orphans& list = orphans();
    std::lock_guard<std::mutex> guard(list.mutex);
    reapOrphansLocked(list);
}

void reapOrphansLocked(Orphans& list)
{
    for (size_t i = 0; i < list.pids.size();) {
        int status;
        pid_t r = ::waitpid(list.pids[i], &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) {
            ++i;
            continue;
        }
        list.pids[i] = list.pids.back();
        list.pids.pop_back();
    }
}

// A new child with the number of a listed orphan means the orphan was reaped elsewhere and its
// number reused: the entry now names the new child, which the orphan list must not take.
void forgetOrphan(ProcessId pid)
{
    Orphans& list = orphans();
    std::lock_guard<std::mutex> guard(list.mutex);
    for (size_t i = 0; i < list.pids.size(); ++i) {
        if (list.pids[i] == pid) {
            list.pids[i] = list.pids.back();
            list.pids.pop_back();
            return;
        }
    }
}

constexpr int REAPER_PERIOD_MS = 20;

void* reaperBody(void*)
{
    Orphans& list = orphans();
    for (;;) {
        sleepMs(REAPER_PERIOD_MS);
        std::lock_guard<std::mutex> guard(list.mutex);
        reapOrphansLocked(list);
        if (list.pids.empty()) {
            list.reaperOwner = 0;
            return nullptr;
        }
    }
}

// The caller holds list.mutex. Started under SCHED_OTHER with the process's own affinity, so a
// release on the real-time thread does not hand its policy to the reaper.
void startReaperLocked(Orphans& list)
{
    if (list.reaperOwner == ::getpid()) return;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    sched_param param{};
    cpu_set_t cores;
    bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_attr_setstacksize(&attr, 65536) == 0 &&
              pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
              pthread_attr_setschedpolicy(&attr, SCHED_OTHER) == 0 &&
              pthread_attr_setschedparam(&attr, &param) == 0;
    if (ok && Thread::getProcessAffinity(cores)) {
        ok = pthread_attr_setaffinity_np(&attr, sizeof cores, &cores) == 0;
    }
    pthread_t thread;
    // Without a reaper the next start() still reaps them.
    if (ok && pthread_create(&thread, &attr, &reaperBody, nullptr) == 0) list.reaperOwner = ::getpid();
    pthread_attr_destroy(&attr);
}

void addOrphan(ProcessId pid)
{
    Orphans& list = orphans();
    std::lock_guard<std::mutex> guard(list.mutex);
    list.pids.push_back(pid);
    startReaperLocked(list);
}

} // namespace

// Read-only pages over the child's output pipe. Bytes read ahead (while start() waited for the
// child's exit) are kept in the buffer and handed out first.
class Process::OutputStream : public StreamProvider {
public:
    explicit OutputStream(int fd) : mFd(fd), mBuffer(nullptr), mCapacity(0), mStart(0), mFill(0),
                                    mLent(false) {}
    ~OutputStream() override
    {
        closePipe();
        std::free(mBuffer);
    }

    bool canSeek() const override { return false; }
    S64 getSize() const override { return static_cast<S64>(mFill - mStart); }

    bool requestPage(U64, unsigned char*& page, unsigned char*& current, unsigned char*& end,
                     bool readOnly) override
    {
        page = current = end = nullptr;
        if (!readOnly || mLent) return true;
        if (mStart == mFill) {
            mStart = mFill = 0;
            if (readMore(true) <= 0) return true;
        }
        page = current = mBuffer + mStart;
        end = mBuffer + mFill;
        mLent = true;
        return false;
    }

    Status returnPage(unsigned char* page, bool dirty) override
    {
        if (!mLent || dirty || page != mBuffer + mStart) return STATUS_FAILURE;
        mStart = mFill;
        mLent = false;
        return STATUS_SUCCESS;
    }

    Status returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty) override
    {
        if (!mLent || dirty || begin != mBuffer + mStart || end < begin || end > mBuffer + mFill) {
            return STATUS_FAILURE;
        }
        mStart = static_cast<size_t>(end - mBuffer);
        mLent = false;
        return STATUS_SUCCESS;
    }

    int getDescriptor() const { return mFd; }

    // Appends what one read gives to the buffer: the count, 0 at the end of the output (the pipe
    // is then closed), -1 on an error. With block false, 0 also when nothing is there yet.
    ssize_t readMore(bool block)
    {
        if (mFd < 0) return 0;
        if (mCapacity - mFill < PAGE_SIZE) {
            size_t capacity = mCapacity == 0 ? PAGE_SIZE : mCapacity * 2;
            void* grown = std::realloc(mBuffer, capacity);
            if (grown == nullptr) return -1;
            mBuffer = static_cast<unsigned char*>(grown);
            mCapacity = capacity;
        }
        if (!block) {
            pollfd waiting{mFd, POLLIN, 0};
            if (::poll(&waiting, 1, 0) <= 0) return 0;
        }
        ssize_t n;
        do {
            n = ::read(mFd, mBuffer + mFill, mCapacity - mFill);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            mFill += static_cast<size_t>(n);
        } else {
            closePipe();
        }
        return n;
    }

private:
    void closePipe()
    {
        if (mFd >= 0) ::close(mFd);
        mFd = -1;
    }

    int mFd;
    unsigned char* mBuffer;
    size_t mCapacity;
    size_t mStart;  // first byte not yet consumed
    size_t mFill;   // end of the bytes read
    bool mLent;
};

Process::Process() : mPid(0), mOwnChild(false), mEnded(false), mExitCode(-1), mOutput(nullptr) {}

Process::~Process()
{
    std::lock_guard<std::mutex> guard(mMutex);
    releaseLocked();
}

void Process::releaseLocked()
{
    if (mOwnChild && !mEnded && mPid > 0) addOrphan(mPid);
    delete mOutput;
    mOutput = nullptr;
    mPid = 0;
    mOwnChild = false;
    mEnded = false;
    mExitCode = -1;
}

void Process::reaped(int waitStatus)
{
    mEnded = true;
    mExitCode = exitCodeOf(waitStatus);
}

Status Process::open(ProcessId pid)
{
    std::lock_guard<std::mutex> guard(mMutex);
    releaseLocked();
    if (!isAlive(pid)) return STATUS_FAILURE;
    mPid = pid;
    return STATUS_SUCCESS;
}

Status Process::start(Path const& program, String const& arguments)
{
    ProcessStartArgs args;
    args.executable = program;
    arguments.parseParameters(args.arguments);
    return start(args);
}

Status Process::start(ProcessStartArgs const& args)
{
    reapOrphans();
    std::unique_lock<std::mutex> guard(mMutex);
    releaseLocked();
    if (args.executable.isEmpty()) return STATUS_FAILURE;

    std::vector<char*> argv;
    argv.reserve(static_cast<size_t>(args.arguments.getCount()) + 2);
    argv.push_back(const_cast<char*>(args.executable.get()));
    for (String const& argument : args.arguments) argv.push_back(const_cast<char*>(argument.get()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (args.redirectOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return STATUS_FAILURE;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (args.redirectOutput) {
        // dup2 clears close-on-exec on 1 and 2; the pipe's own descriptors close at exec.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    }
    // The child starts with no signal blocked and default dispositions: an ignored SIGPIPE or
    // SIGINT of this process (or the executive's masks) must not leak into the program.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig = 1; sig < 32; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int error = ::posix_spawn(&pid, args.executable.get(), &actions, &attributes, argv.data(),
                              environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (args.redirectOutput) ::close(pipeFds[1]);
    if (error != 0) {
        if (args.redirectOutput) ::close(pipeFds[0]);
        return STATUS_FAILURE;
    }
    forgetOrphan(pid);
    mPid = pid;
    mOwnChild = true;
    if (args.redirectOutput) {
        mOutput = new (std::nothrow) OutputStream(pipeFds[0]);
        if (mOutput == nullptr) ::close(pipeFds[0]);
    }
    if (!args.waitForExit) return STATUS_SUCCESS;

    // Waiting: a redirected output is read meanwhile, so a child that writes more than the pipe
    // holds cannot block forever; what it wrote stays readable through getStdOutStream.
    // waitpid never blocks under mMutex: getIsRunning and the other calls are held up at most by
    // one poll of the output or one short sleep.
    for (;;) {
        int status;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped(status);
            break;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            // Reaped by another call meanwhile (or by nobody we can see).
            if (mEnded || !isAlive(pid)) mEnded = true;
            break;
        }
        if (mOutput != nullptr && mOutput->getDescriptor() >= 0) {
            pollfd waiting{mOutput->getDescriptor(), POLLIN, 0};
            if (::poll(&waiting, 1, 20) > 0 && mOutput->readMore(false) < 0) break;
        } else {
            guard.unlock();
            sleepMs(2);
            guard.lock();
            // Another process was taken meanwhile: this child is no longer ours to wait for.
            if (mPid != pid || mEnded) return STATUS_SUCCESS;
        }
    }
    if (mOutput != nullptr) {
        while (mOutput->readMore(false) > 0) {
        }
    }
    return STATUS_SUCCESS;
}

bool Process::getIsRunning()
{
    std::lock_guard<std::mutex> guard(mMutex);
    if (mPid <= 0) return false;
    if (mOwnChild) {
        if (mEnded) return false;
        int status;
        pid_t r;
        do {
            r = ::waitpid(mPid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == mPid) {
            reaped(status);
            return false;
        }
        if (r == 0) return true;
        // ECHILD: reaped elsewhere (SIGCHLD ignored, or a foreign waitpid); judge by /proc.
        if (!isAlive(mPid)) {
            mEnded = true;
            return false;
        }
        return true;
    }
    return isAlive(mPid);
}

Status Process::waitForExit(int ms)
{
    U64 deadline = ms >= 0 ? monotonicMs() + static_cast<U64>(ms) : 0;
    std::unique_lock<std::mutex> guard(mMutex);
    ProcessId pid = mPid;
    if (pid <= 0 || !mOwnChild) return STATUS_FAILURE;
    for (;;) {
        if (mPid != pid) return STATUS_FAILURE;  // another process was taken meanwhile
        if (mEnded) return STATUS_SUCCESS;
        int status;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped(status);
            return STATUS_SUCCESS;
        }
        if (r < 0 && errno != EINTR) {
            if (isAlive(pid)) return STATUS_FAILURE;
            mEnded = true;
            return STATUS_SUCCESS;
        }
        if (ms >= 0 && monotonicMs() >= deadline) return STATUS_FAILURE;
        // Polled without the lock held, so getIsRunning from other threads is not held up.
        guard.unlock();
        sleepMs(2);
        guard.lock();
    }
}

int Process::getExitCode() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mEnded ? mExitCode : -1;
}

ProcessId Process::getProcessId() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mPid;
}

StreamProvider* Process::getStdOutStream()
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mOutput;
}
