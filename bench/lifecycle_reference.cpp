// The reference of bench/loop_latency.py's start-up and shut-down figures: the least a stepping
// process does. It execs, arms an absolute timer one period ahead, and at its first tick stamps the
// step (CLOCK_MONOTONIC ns in the first eight bytes of STAMPS, as the model's first step record
// sits after its header) and writes the progress line the harness looks for; then it sleeps until
// SIGTERM, whose default action ends it at once.
// With --exec it is the harness's launcher instead: it stamps the time (eight bytes at the start of
// EXEC_STAMP_FILE) and execs PROGRAM at once, so that "exec to first step" starts at the exec, not
// at the harness's fork.
// Usage: lifecycle_reference PERIOD_S PROGRESS_FILE STAMPS_FILE
//        lifecycle_reference --exec EXEC_STAMP_FILE PROGRAM [ARG ...]
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--exec") == 0) {
        int fd = open(argv[2], O_WRONLY | O_CLOEXEC);
        int64_t stamp = monotonicNs();
        if (fd < 0 || pwrite(fd, &stamp, sizeof stamp, 0) != static_cast<ssize_t>(sizeof stamp)) {
            std::perror("lifecycle_reference: exec stamp file");
            return 1;
        }
        close(fd);
        execv(argv[3], argv + 3);
        std::perror("lifecycle_reference: exec");
        return 127;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: lifecycle_reference PERIOD_S PROGRESS_FILE STAMPS_FILE\n");
        return 2;
    }
    double period = std::strtod(argv[1], nullptr);
    if (!(period > 0.0 && period < 10.0)) {
        std::fprintf(stderr, "lifecycle_reference: period of \"%.20s\" s refused (0 to 10 s)\n", argv[1]);
        return 2;
    }
    timespec tick;
    clock_gettime(CLOCK_MONOTONIC, &tick);
    int64_t ns = static_cast<int64_t>(tick.tv_sec) * 1000000000LL + tick.tv_nsec + static_cast<int64_t>(period * 1e9);
    tick.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    tick.tv_nsec = static_cast<long>(ns % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr) == EINTR) {
    }
    int64_t stamp = monotonicNs();
    int fd = open(argv[3], O_WRONLY | O_CLOEXEC);
    if (fd < 0 || pwrite(fd, &stamp, sizeof stamp, 16) != static_cast<ssize_t>(sizeof stamp)) {
        std::perror("lifecycle_reference: stamps file");
        return 1;
    }
    close(fd);
    fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    static char const line[] = "state=run\n";
    if (fd < 0 || write(fd, line, sizeof line - 1) != static_cast<ssize_t>(sizeof line - 1)) {
        std::perror("lifecycle_reference: progress file");
        return 1;
    }
    close(fd);
    for (;;) pause();
}
