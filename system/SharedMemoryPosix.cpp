// POSIX shared memory: shm_open + ftruncate + mmap, a mapping block shared by the copies of a handle.
#include "system/SharedMemoryPosix.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>

#include "system/TavoLogC.h"

// One mapping, shared by every copy of the handle that made or received it.
struct SharedMemoryPosix::Mapping {
    std::atomic<int> references{1};
    std::mutex mutex;  // serialises close between copies
    std::atomic<void*> address{nullptr};
    MemSize size = 0;
    bool creator = false;
    String name;  // the name the segment was made under, for the creator's unlink
};

namespace {

void warn(char const* what, String const& name, int error) {
    char line[256];
    std::snprintf(line, sizeof(line), "shared memory %.80s: %s failed (errno %d)", name.get(), what,
                  error);
    logWarning(line);
}

// Maps bytes of fd; null on failure. The descriptor is not needed afterwards.
void* mapDescriptor(int fd, MemSize bytes) {
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : address;
}

}  // namespace

SharedMemoryPosix::SharedMemoryPosix() : mMapping(nullptr) {}

SharedMemoryPosix::SharedMemoryPosix(SharedMemoryPosix const& other)
    : mGuid(other.mGuid), mName(other.mName), mMapping(nullptr) {
    attach(other.mMapping);
}

SharedMemoryPosix& SharedMemoryPosix::operator=(SharedMemoryPosix const& other) {
    if (this == &other) return *this;
    mGuid = other.mGuid;
    mName = other.mName;
    Mapping* old = mMapping;
    mMapping = nullptr;
    attach(other.mMapping);  // taken before the old one is dropped: other may share it
    if (old != nullptr && old->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete old;
    return *this;
}

SharedMemoryPosix::~SharedMemoryPosix() { detach(); }

void SharedMemoryPosix::attach(Mapping* mapping) {
    if (mapping != nullptr) mapping->references.fetch_add(1, std::memory_order_relaxed);
    mMapping = mapping;
}

void SharedMemoryPosix::detach() {
    Mapping* m = mMapping;
    mMapping = nullptr;
    // The last handle frees the block but leaves a live mapping in place: only close() unmaps.
    if (m != nullptr && m->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete m;
}

String SharedMemoryPosix::makeName(Guid const& guid) {
    String name("/tavo_");
    name.append(guid.toString());
    return name;
}

void SharedMemoryPosix::createName(Guid const& guid) {
    mGuid = guid;
    mName = makeName(guid);
}

Status SharedMemoryPosix::doCreate(MemSize bytes) {
    if (mName.isEmpty() || bytes == 0 || isOpen()) return STATUS_FAILURE;
    // A segment of this name can only be one that a run which ended without close left behind:
    // Guids are unique, so nobody else uses it. Replace it rather than inherit its bytes and size.
    if (shm_unlink(mName.get()) == 0) {
        char line[160];
        std::snprintf(line, sizeof(line), "shared memory %.80s: stale segment removed", mName.get());
        logWarning(line);
    }

    int fd = shm_open(mName.get(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        warn("shm_open (create)", mName, errno);
        return STATUS_FAILURE;
    }
    void* address = nullptr;
    Mapping* mapping = nullptr;
    int rc;
    do {
        rc = ftruncate(fd, off_t(bytes));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        warn("ftruncate", mName, errno);
        goto fail;
    }
    // Reserved now: a merely sized segment maps fine on a full /dev/shm and faults (SIGBUS) on
    // first touch.
    do {
        rc = posix_fallocate(fd, 0, off_t(bytes));
    } while (rc == EINTR);
    if (rc != 0) {
        warn("posix_fallocate", mName, rc);
        goto fail;
    }
    address = mapDescriptor(fd, bytes);
    if (address == nullptr) {
        warn("mmap", mName, errno);
        goto fail;
    }
    mapping = new (std::nothrow) Mapping();
    if (mapping == nullptr) goto fail;
    ::close(fd);
    mapping->address.store(address, std::memory_order_release);
    mapping->size = bytes;
    mapping->creator = true;
    mapping->name = mName;
    detach();
    mMapping = mapping;
    return STATUS_SUCCESS;

fail:
    if (address != nullptr) munmap(address, bytes);
    ::close(fd);
    shm_unlink(mName.get());
    return STATUS_FAILURE;
}

Status SharedMemoryPosix::doOpen(MemSize bytes) {
    if (mName.isEmpty() || bytes == 0 || isOpen()) return STATUS_FAILURE;
    int fd = shm_open(mName.get(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return STATUS_FAILURE;  // absent: an ordinary answer, callers decide
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0 || MemSize(st.st_size) < bytes) {
        char line[256];
        std::snprintf(line, sizeof(line), "shared memory %.80s: holds %lld bytes, %zu expected",
                      mName.get(), (long long)st.st_size, bytes);
        logWarning(line);
        ::close(fd);
        return STATUS_FAILURE;
    }
    void* address = mapDescriptor(fd, bytes);
    int error = errno;
    ::close(fd);
    if (address == nullptr) {
        warn("mmap", mName, error);
        return STATUS_FAILURE;
    }
    Mapping* mapping = new (std::nothrow) Mapping();
    if (mapping == nullptr) {
        munmap(address, bytes);
        return STATUS_FAILURE;
    }
    mapping->address.store(address, std::memory_order_release);
    mapping->size = bytes;
    mapping->creator = false;
    mapping->name = mName;
    detach();
    mMapping = mapping;
    return STATUS_SUCCESS;
}

void* SharedMemoryPosix::getMemoryPtr() const {
    return mMapping != nullptr ? mMapping->address.load(std::memory_order_acquire) : nullptr;
}

MemSize SharedMemoryPosix::getSize() const { return isOpen() ? mMapping->size : 0; }

bool SharedMemoryPosix::isCreator() const { return isOpen() && mMapping->creator; }

void SharedMemoryPosix::close() {
    Mapping* m = mMapping;
    if (m == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(m->mutex);
        void* address = m->address.exchange(nullptr, std::memory_order_acq_rel);
        if (address != nullptr) {
            munmap(address, m->size);
            if (m->creator) shm_unlink(m->name.get());
        }
    }
    detach();
}
