// Named shared-memory segments: see TavoShMem.h.
#include "executive/TavoShMem.h"

#include "executive/TavoSocket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// "/" + name; false when it does not fit.
bool posixName(const char* name, char* out, size_t size)
{
    if (name == nullptr) {
        return false;
    }
    int n = snprintf(out, size, "/%s", name);
    return n > 0 && static_cast<size_t>(n) < size;
}

long long monotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Sizes a new, empty segment by writing its zeros, which reserves its pages as posix_fallocate would
// (on a full /dev/shm the creation fails with ENOSPC rather than its first touch with SIGBUS) and
// leaves them initialised: a first touch (the memory lock's among them) then maps them sixteen at
// a time, where a page only reserved is cleared and mapped at its own fault, one at a time. The
// segment reaches its size with the last write only, so an opener (who waits for the whole size)
// never sees these zeros land after its own writes. 0 or errno.
int reserveZeros(int fd, off_t size)
{
    static const char zeros[4096] = {};
    constexpr int kPieces = 256;
    struct iovec iov[kPieces];
    for (struct iovec& v : iov) {
        v.iov_base = const_cast<char*>(zeros);
        v.iov_len = sizeof zeros;
    }
    for (off_t at = 0; at < size;) {
        const off_t left = size - at;
        int n = 0;
        for (off_t put = 0; n < kPieces && put < left; ++n) {
            iov[n].iov_len = left - put < static_cast<off_t>(sizeof zeros) ? static_cast<size_t>(left - put) : sizeof zeros;
            put += static_cast<off_t>(iov[n].iov_len);
        }
        const ssize_t w = pwritev(fd, iov, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return ENOSPC;
        at += w;
    }
    return 0;
}

}  // namespace

extern "C" {

void* TavoShMemInit(const char* name, int sizeb, int* fd, int create)
{
    char shmName[256];
    if (!posixName(name, shmName, sizeof shmName) || sizeb <= 0) {
        errno = name == nullptr || sizeb <= 0 ? EINVAL : ENAMETOOLONG;
        return TAVO_SHMEM_FAILED;
    }
    int handle;
    if (create) {
        shm_unlink(shmName);
        handle = shm_open(shmName, O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    } else {
        handle = shm_open(shmName, O_RDWR, 0);
    }
    if (handle < 0) {
        return TAVO_SHMEM_FAILED;
    }
    // A segment smaller than the mapping would fault on first touch (SIGBUS): refuse it. This also
    // covers a segment whose creator has not sized it yet; openers retry.
    struct stat st;
    if (!create && (fstat(handle, &st) != 0 || st.st_size < sizeb)) {
        close(handle);
        errno = EINVAL;
        return TAVO_SHMEM_FAILED;
    }
    // The pages are reserved now: on a full /dev/shm a segment that is only sized maps fine and
    // faults (SIGBUS) on first touch; reserved, its creation fails with ENOSPC instead.
    if (create && (errno = reserveZeros(handle, sizeb)) != 0) {
        int cause = errno;
        close(handle);
        shm_unlink(shmName);
        errno = cause;
        return TAVO_SHMEM_FAILED;
    }
    void* addr = mmap(nullptr, static_cast<size_t>(sizeb), PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
    if (addr == MAP_FAILED) {
        int cause = errno;
        close(handle);
        if (create) {
            shm_unlink(shmName);
        }
        errno = cause;
        return TAVO_SHMEM_FAILED;
    }
    // No fill here: the segment is new (created exclusively) and sizing it zero-fills it, while an
    // opener may already use it once sized; a fill now would wipe what that opener wrote (an arrival
    // counted in a meeting segment, say).
    if (fd != nullptr) {
        *fd = handle;
    }
    return addr;
}

void* TavoShMemCreateHeld(const char* name, int sizeb, int* fd)
{
    char finalPath[300];
    if (name == nullptr || sizeb <= 0 || strchr(name, '/') != nullptr) {
        errno = EINVAL;
        return TAVO_SHMEM_FAILED;
    }
    if (snprintf(finalPath, sizeof finalPath, "/dev/shm/%s", name) >= static_cast<int>(sizeof finalPath)) {
        errno = ENAMETOOLONG;
        return TAVO_SHMEM_FAILED;
    }
    static int counter = 0;
    char tempName[64], tempPath[80];
    snprintf(tempName, sizeof tempName, "/" TAVO_SHMEM_NEW_PREFIX "%d_%d", __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED),
             static_cast<int>(getpid()));
    snprintf(tempPath, sizeof tempPath, "/dev/shm%s", tempName);
    shm_unlink(tempName);
    int handle = shm_open(tempName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (handle < 0) return TAVO_SHMEM_FAILED;
    int cause = 0;
    void* addr = MAP_FAILED;
    if (flock(handle, LOCK_SH | LOCK_NB) != 0)
        cause = errno;
    else
        cause = reserveZeros(handle, sizeb);
    if (cause == 0) {
        addr = mmap(nullptr, static_cast<size_t>(sizeb), PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
        if (addr == MAP_FAILED) cause = errno;
    }
    if (cause == 0 && rename(tempPath, finalPath) != 0) cause = errno;
    if (cause != 0) {
        if (addr != MAP_FAILED) munmap(addr, static_cast<size_t>(sizeb));
        close(handle);
        shm_unlink(tempName);
        errno = cause;
        return TAVO_SHMEM_FAILED;
    }
    if (fd != nullptr) {
        *fd = handle;
    }
    return addr;
}

void TavoCloseMemory(const char* name, void* addr, int size)
{
    TavoCloseMemoryEx(name, addr, size, 1);
}

void TavoCloseMemoryEx(const char* name, void* addr, int size, int destroy)
{
    if (addr != nullptr && addr != TAVO_SHMEM_FAILED && size > 0) {
        munmap(addr, static_cast<size_t>(size));
    }
    char shmName[256];
    if (destroy && posixName(name, shmName, sizeof shmName)) {
        shm_unlink(shmName);
    }
}

void* TavoShMemOpenWithin(const char* name, int sizeb, int* fd, int timeoutMs)
{
    // Watched before the first look, so that a creation right after it is not missed.
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0 && inotify_add_watch(watch, "/dev/shm", IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        close(watch);
        watch = -1;
    }
    const long long deadline = monotonicMs() + (timeoutMs > 0 ? timeoutMs : 0);
    const int stopFd = TavoStopEvent_Fd();
    for (;;) {
        void* addr = TavoShMemInit(name, sizeb, fd, 0);
        if (addr != TAVO_SHMEM_FAILED) {
            if (watch >= 0) close(watch);
            return addr;
        }
        int cause = errno;
        const long long left = deadline - monotonicMs();
        // A process asked to stop does not wait for a peer that may never come (it is gone, or stopping too).
        if (left > 0 && __atomic_load_n(&TavoStopRequested, __ATOMIC_ACQUIRE)) cause = ECANCELED;
        if (left <= 0 || (cause != ENOENT && cause != EINVAL)) {
            if (watch >= 0) close(watch);
            errno = cause;
            return TAVO_SHMEM_FAILED;
        }
        if (watch >= 0) {
            // Any change in the folder is a reason to look again; the events themselves are dropped.
            // The stop event ends the wait (it stays readable: it is never read here).
            struct pollfd p[2] = {{watch, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (poll(p, stopFd >= 0 ? 2 : 1, static_cast<int>(left)) > 0 && (p[0].revents & POLLIN)) {
                char events[4096];
                while (read(watch, events, sizeof events) > 0) {
                }
            }
        } else {
            struct timespec pause = {0, 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
}

}  // extern "C"
