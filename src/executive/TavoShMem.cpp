// Named shared-memory segments: see TavoShMem.h.
#include "executive/TavoShMem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
    if (create && (ftruncate(handle, sizeb) != 0 || (errno = posix_fallocate(handle, 0, sizeb)) != 0)) {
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

}  // extern "C"
