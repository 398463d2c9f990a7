// Runs a test body against a full file system: a child process in a private mount namespace sees
// a folder as a 64 KiB tmpfs, filled up once `before` ran. Needs root (77 otherwise).
// withFileSizeLimit: a disk that fills after N bytes of a file, for any user: a child process whose
// files cannot grow past N (a write across it is cut short, the next fails with EFBIG).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// The child's exit status: body's result, 77 when the namespace cannot be made, 100 + a signal
// that ended it, -1 when the child could not be run.
inline int onFullDisk(std::string const& folder, std::function<void()> const& before, std::function<int()> const& body)
{
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            _exit(77);
        before();
        int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        char page[4096] = {};
        while (fd >= 0 && ::write(fd, page, sizeof page) > 0) {
        }
        if (fd >= 0) ::close(fd);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Runs body in a child process whose files cannot grow past bytes (RLIMIT_FSIZE with SIGXFSZ
// ignored). The child's exit status as onFullDisk gives it; 78 when the limit cannot be set.
inline int withFileSizeLimit(rlim_t bytes, std::function<int()> const& body)
{
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        rlimit limit{};
        signal(SIGXFSZ, SIG_IGN);
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(78);
        limit.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(78);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// In a withFileSizeLimit child: the disk has room again. False when the limit stays.
inline bool liftFileSizeLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}
