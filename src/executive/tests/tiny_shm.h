// Runs a body in a child process that sees a tiny /dev/shm of its own (a private mount namespace
// with a 64 KiB tmpfs): a full /dev/shm without touching the machine's. Needs root; the result
// tells a missing privilege apart from the body's own result.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TinyShm {

constexpr int kNoPrivilege = 77;

// The body's return value (0..76), kNoPrivilege, or 100 + the signal that killed the child.
template <typename F>
int run(F body) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=64k,mode=1777") != 0)
            _exit(kNoPrivilege);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace TinyShm
