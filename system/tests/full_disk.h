// Runs a test body against a full file system: a child process in a private mount namespace sees
// a folder as a 64 KiB tmpfs, filled up once `before` ran. Needs root (77 otherwise).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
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
