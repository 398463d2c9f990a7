// Named events over POSIX named semaphores.
#include "system/NamedEventPosix.h"

#include <fcntl.h>
#include <limits.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/TavoLogC.h"

namespace {

// glibc keeps a named semaphore as the file "sem." + name in /dev/shm.
constexpr int MAX_NAME_LENGTH = NAME_MAX - 4;

void warn(char const* what, String const& name, int error) {
    char line[320];
    std::snprintf(line, sizeof(line), "named event %.260s: %s failed (errno %d)", name.get(), what,
                  error);
    logWarning(line);
}

}  // namespace

bool NamedEventPosix::makeSystemName(String const& name, String& systemName) {
    char const* text = name.get();
    int count = name.getCount();
    int start = (count > 0 && text[0] == '/') ? 1 : 0;
    int length = count - start;
    if (length <= 0 || length > MAX_NAME_LENGTH) return false;
    for (int i = start; i < count; ++i)
        if (text[i] == '/' || text[i] == '\0') return false;
    if (length <= 2 && text[start] == '.' && (length == 1 || text[start + 1] == '.')) return false;
    systemName.set("/");
    systemName.append(text + start, length);
    return true;
}

NamedEventPosix::NamedEventPosix(String const& name, bool create)
    : mSemaphore(nullptr), mCreator(false) {
    if (!makeSystemName(name, mSystemName)) {
        char line[160];
        std::snprintf(line, sizeof(line), "named event '%.80s': invalid name", name.get());
        logWarning(line);
        mSystemName.setEmpty();
        return;
    }
    sem_t* s;
    if (create) {
        // Guid-based names are unique: an existing semaphore of this name is a stale one, and
        // inheriting its count would hand out signals nobody gave.
        sem_unlink(mSystemName.get());
        s = sem_open(mSystemName.get(), O_CREAT | O_EXCL, 0600, 0u);
        if (s == SEM_FAILED) {
            warn("create", mSystemName, errno);
            return;
        }
        mCreator = true;
    } else {
        s = sem_open(mSystemName.get(), 0);
        if (s == SEM_FAILED) return;  // absent: the caller decides whether that is an error
    }
    mSemaphore = s;
}

NamedEventPosix::~NamedEventPosix() {
    if (mSemaphore == nullptr) return;
    sem_close(mSemaphore);
    if (mCreator) sem_unlink(mSystemName.get());
}

Status NamedEventPosix::setSignal() {
    if (mSemaphore == nullptr) return STATUS_FAILURE;
    return sem_post(mSemaphore) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

void NamedEventPosix::clearSignal() {
    if (mSemaphore == nullptr) return;
    for (;;) {
        if (sem_trywait(mSemaphore) == 0) continue;
        if (errno == EINTR) continue;
        return;  // EAGAIN: drained
    }
}

int NamedEventPosix::waitForSignal(int ms) {
    if (mSemaphore == nullptr) return -1;
    if (ms == 0) {
        for (;;) {
            if (sem_trywait(mSemaphore) == 0) return 0;
            if (errno != EINTR) return -1;
        }
    }
    if (ms < 0) {
        for (;;) {
            if (sem_wait(mSemaphore) == 0) return 0;
            if (errno != EINTR) return -1;
        }
    }
    // One deadline for the whole wait, so interruptions do not stretch it.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += long(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(mSemaphore, CLOCK_MONOTONIC, &deadline) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}
