// The watchdog: a child process that each model process starts to watch its run.
//
//   watchdog <run-time memory name> <delay in ms>
//
// It maps the model's run-time memory, writes its own pid into the watchdog words, and then checks
// every `delay` milliseconds, while the model runs (WatchDogCanStart set, ResetFlag clear), that the
// loop has set WatchDogFlag since the last check; it clears the flag each time. A missed period is
// reported on standard error; the watchdog never acts on the model. It ends on SIGINT (sent by the
// model at close-down), SIGTERM or SIGHUP, and by itself when the model process is gone, so it never
// outlives its model. It only unmaps the memory: the model owns and removes it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoRtMemory.h"

namespace {

volatile sig_atomic_t gStop = 0;

void onStopSignal(int) {
    gStop = 1;
}

// A decimal number of milliseconds, 1 to one day; -1 when the text is anything else.
int parseDelay(const char* text) {
    if (text == nullptr || *text == '\0') return -1;
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        if (value > RT_WATCHDOG_MAX_DELAY_MS) return -1;
    }
    return value > 0 ? static_cast<int>(value) : -1;
}

// An argument as the messages quote it: a quote, a backslash and every byte outside printable
// ASCII as \xNN, cut at 64 bytes (an argument may hold escape sequences or line breaks).
const char* quoted(const char* text, char* out, size_t size) {
    static const char hex[] = "0123456789abcdef";
    size_t at = 0;
    size_t taken = 0;
    for (; text[taken] != '\0' && taken < 64 && at + 8 < size; ++taken) {
        unsigned char c = static_cast<unsigned char>(text[taken]);
        if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') {
            out[at++] = static_cast<char>(c);
        } else {
            out[at++] = '\\';
            out[at++] = 'x';
            out[at++] = hex[c >> 4];
            out[at++] = hex[c & 15];
        }
    }
    if (text[taken] != '\0') {
        out[at++] = '.';
        out[at++] = '.';
        out[at++] = '.';
    }
    out[at] = '\0';
    return out;
}

int64_t monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Sleeps up to `ms`; a stop signal ends the sleep early.
void nap(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

RT_MemRT* mapRunTimeMemory(const char* name, int* fdOut) {
    char shmName[300];
    int n = snprintf(shmName, sizeof(shmName), "/%s", name);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(shmName)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int fd = shm_open(shmName, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(RT_MEM_SIZE)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    void* addr = mmap(nullptr, RT_MEM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        int cause = errno;
        close(fd);
        errno = cause;
        return nullptr;
    }
    *fdOut = fd;
    return static_cast<RT_MemRT*>(addr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: watchdog <run-time memory name> <delay ms>\n");
        return 2;
    }
    const char* name = argv[1];
    int delayMs = parseDelay(argv[2]);
    char shownName[300];
    char shownDelay[300];
    quoted(name, shownName, sizeof shownName);
    if (*name == '\0' || delayMs < 0) {
        fprintf(stderr, "watchdog: invalid arguments '%s' '%s' (a run-time memory name, and a delay of 1 to %d ms)\n",
                shownName, quoted(argv[2], shownDelay, sizeof shownDelay), RT_WATCHDOG_MAX_DELAY_MS);
        return 2;
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    const pid_t model = getppid();
    int fd = -1;
    RT_MemRT* mem = mapRunTimeMemory(name, &fd);
    if (mem == nullptr) {
        fprintf(stderr, "watchdog: cannot map run-time memory '%s': %s\n", shownName, strerror(errno));
        return 1;
    }
    WatchDogStruct* words = &mem->watchdog;
    __atomic_store_n(&words->WatchDogPID, static_cast<int32_t>(getpid()), __ATOMIC_SEQ_CST);

    const int tickMs = delayMs < 100 ? delayMs : 100;
    int64_t periodStart = monotonicMs();
    bool reported = false;
    while (!gStop) {
        nap(tickMs);
        if (gStop) break;
        if (getppid() != model) break;  // the model process is gone
        bool running = words->WatchDogCanStart == 1 && words->ResetFlag == 0;
        int64_t now = monotonicMs();
        if (!running) {
            periodStart = now;
            continue;
        }
        if (now - periodStart < delayMs) continue;
        periodStart = now;
        if (__atomic_exchange_n(&words->WatchDogFlag, 0, __ATOMIC_SEQ_CST) != 0) {
            reported = false;
        } else if (!reported) {
            fprintf(stderr, "watchdog: model %d did not step for %d ms\n", static_cast<int>(model), delayMs);
            reported = true;
        }
    }

    munmap(mem, RT_MEM_SIZE);
    close(fd);
    return 0;
}
