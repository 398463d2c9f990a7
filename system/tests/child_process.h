// Test support: child processes made with fork() and system names that must not outlive a test.
// A child runs a function and leaves with _exit(its result), so no test machinery runs twice.
// Whatever a test made is removed when the helper is destroyed, pass or fail: running children
// are killed and reaped, recorded shared-memory and semaphore names are unlinked.
#pragma once

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace TestSupport {

class Children {
public:
    Children() = default;
    Children(Children const&) = delete;
    Children& operator=(Children const&) = delete;
    ~Children() { killAll(); }

    // Runs body in a new process; its result (0..255) is the exit code. -1 when fork fails.
    template <class Body>
    pid_t run(Body body) {
        pid_t pid = fork();
        if (pid == 0) _exit(body() & 0xff);
        if (pid > 0) mPids.push_back(pid);
        return pid;
    }

    // The child's exit code; -1 when it did not exit normally within ms (it is killed then).
    int wait(pid_t pid, int ms = 20000) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                forget(pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (r < 0) {
                forget(pid);
                return -1;
            }
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long elapsed = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
            if (elapsed > ms) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                forget(pid);
                return -1;
            }
            usleep(1000);
        }
    }

    void killAll() {
        for (pid_t pid : mPids) {
            kill(pid, SIGKILL);
            int status;
            waitpid(pid, &status, 0);
        }
        mPids.clear();
    }

private:
    void forget(pid_t pid) {
        for (size_t i = 0; i < mPids.size(); ++i)
            if (mPids[i] == pid) {
                mPids[i] = mPids.back();
                mPids.pop_back();
                return;
            }
    }

    std::vector<pid_t> mPids;
};

// System names a test may leave behind; unlinked (if still there) on destruction.
class SystemNames {
public:
    SystemNames() = default;
    SystemNames(SystemNames const&) = delete;
    SystemNames& operator=(SystemNames const&) = delete;
    ~SystemNames() {
        for (std::string const& n : mSegments) shm_unlink(n.c_str());
        for (std::string const& n : mSemaphores) sem_unlink(n.c_str());
    }
    void segment(std::string const& name) { mSegments.push_back(name); }
    void semaphore(std::string const& name) { mSemaphores.push_back(name); }

private:
    std::vector<std::string> mSegments;
    std::vector<std::string> mSemaphores;
};

// True when /dev/shm holds the file (segments: name without '/'; semaphores: "sem." + name).
inline bool devShmHas(std::string const& file) { return access(("/dev/shm/" + file).c_str(), F_OK) == 0; }

}  // namespace TestSupport
