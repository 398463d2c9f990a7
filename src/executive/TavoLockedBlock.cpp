// Blocks for memory the lock faults in whole: see TavoLockedBlock.h.
#include "executive/TavoLockedBlock.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kCapIpcLock = 14;  // CAP_IPC_LOCK

// The first line of a small file of the kernel's, or "" when it cannot be read.
void readSetting(const char* path, char* out, size_t size)
{
    out[0] = '\0';
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t n;
    do {
        n = read(fd, out, size - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    out[n > 0 ? n : 0] = '\0';
}

size_t hugePageBytes()
{
    char text[128];
    readSetting("/sys/kernel/mm/transparent_hugepage/enabled", text, sizeof text);
    if (strstr(text, "[always]") == nullptr && strstr(text, "[madvise]") == nullptr) return 0;
    // Disabled for this process (PR_SET_THP_DISABLE), unless advised regions are excepted.
    const int off = prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
    if (off > 0 && (off & 2) == 0) return 0;
    readSetting("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", text, sizeof text);
    char* end = nullptr;
    const unsigned long long bytes = strtoull(text, &end, 10);
    const long page = sysconf(_SC_PAGESIZE);
    // A power of two of at least two pages, or no huge page at all.
    if (end == text || bytes < 2ull * static_cast<unsigned long long>(page) || (bytes & (bytes - 1)) != 0) return 0;
    return static_cast<size_t>(bytes);
}

bool lockPrivileged()
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[kCapIpcLock / 32].effective & (1u << (kCapIpcLock % 32))) != 0;
}

// A map of whole huge pages advised for them, or nullptr (nothing left mapped).
void* mapHuge(size_t bytes, const TavoLockedBlockTerms* t, size_t* mapped)
{
    const size_t huge = t->hugeBytes;
    if (bytes > SIZE_MAX - 2 * huge) return nullptr;
    const size_t len = (bytes + huge - 1) / huge * huge;
    // Inaccessible at first: with the lock of future memory on, a writable map would be faulted in
    // at once in small pages, before the advice could apply. Made writable after it, it is
    // faulted in (then, or by the lock) in huge pages.
    // The kernel places a map of whole huge pages on a huge page boundary where it can: then
    // nothing is unmapped (each unmap of a threaded process interrupts its other processors).
    char* block = static_cast<char*>(mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (block == MAP_FAILED) return nullptr;
    if ((reinterpret_cast<uintptr_t>(block) & (huge - 1)) != 0) {
        munmap(block, len);
        char* raw = static_cast<char*>(mmap(nullptr, len + huge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (raw == MAP_FAILED) return nullptr;
        block = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + huge - 1) & ~static_cast<uintptr_t>(huge - 1));
        if (block > raw) munmap(raw, static_cast<size_t>(block - raw));
        if (raw + len + huge > block + len) munmap(block + len, static_cast<size_t>(raw + len + huge - (block + len)));
    }
    int (*advise)(void*, size_t, int) = t->advise != nullptr ? t->advise : madvise;
    if (advise(block, len, MADV_HUGEPAGE) != 0 || mprotect(block, len, PROT_READ | PROT_WRITE) != 0) {
        munmap(block, len);
        return nullptr;
    }
    *mapped = len;
    return block;
}

}  // namespace

extern "C" {

void TavoLockedBlock_Terms(int lockAsked, TavoLockedBlockTerms* terms)
{
    if (terms == nullptr) return;
    terms->lockAsked = lockAsked;
    terms->advise = nullptr;
    // Only what is locked gains from huge pages: otherwise each is faulted in whole at first touch.
    terms->hugeBytes = lockAsked ? hugePageBytes() : 0;
    rlimit limit{};
    terms->lockUnbounded = lockPrivileged() || (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY);
}

void* TavoLockedBlock_Alloc(size_t bytes, const TavoLockedBlockTerms* terms, TavoLockedBlock* block)
{
    if (block == nullptr) return nullptr;
    block->base = nullptr;
    block->mapped = 0;
    if (bytes == 0) return nullptr;
    // A bounded lock would be refused for the rounding where the exact size fits: calloc then.
    if (terms != nullptr && terms->lockAsked && terms->lockUnbounded && terms->hugeBytes > 0)
        block->base = mapHuge(bytes, terms, &block->mapped);
    if (block->base == nullptr) {
        block->mapped = 0;
        block->base = calloc(1, bytes);
    }
    return block->base;
}

void TavoLockedBlock_Free(TavoLockedBlock* block)
{
    if (block == nullptr || block->base == nullptr) return;
    if (block->mapped > 0)
        munmap(block->base, block->mapped);
    else
        free(block->base);
    block->base = nullptr;
    block->mapped = 0;
}

}  // extern "C"
