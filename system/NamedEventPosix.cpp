// Named events over POSIX named semaphores.
#include "system/NamedEventPosix.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <limits.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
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

// The semaphore's memory is read and changed here, never by glibc's sem_* operations: a peer
// that writes over it (its words lie in a file any process of the user can map) would make glibc
// hand the kernel a futex operation built from its bytes, and glibc aborts the whole process on
// the kernel's refusal. Here the kernel only ever sees our own operation on the count word: bytes
// written over it give wrong counts (a wait that ends early, a count out of range that fails the
// wait), never an abort. The words: the count at offset 0, the waiters at offset 4.
namespace {

std::atomic<uint32_t>* countWord(sem_t* s) { return reinterpret_cast<std::atomic<uint32_t>*>(s); }
std::atomic<uint32_t>* waitersWord(sem_t* s) { return reinterpret_cast<std::atomic<uint32_t>*>(s) + 1; }

static_assert(sizeof(sem_t) >= 2 * sizeof(uint32_t), "the count and the waiters fit in a semaphore");
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a plain lock-free word shared between processes");

constexpr uint32_t kMaxCount = static_cast<uint32_t>(SEM_VALUE_MAX);

// Takes one signal when there is one: 1 taken, 0 none, -1 a count out of range (written over).
int tryTake(std::atomic<uint32_t>* count) {
    uint32_t v = count->load(std::memory_order_acquire);
    for (;;) {
        if (v > kMaxCount) return -1;
        if (v == 0) return 0;
        if (count->compare_exchange_weak(v, v - 1, std::memory_order_acq_rel, std::memory_order_acquire)) return 1;
    }
}

// Waits while the count reads 0, at most until the monotonic deadline (null: no limit).
// ETIMEDOUT when the deadline passed; any other result means look again.
int futexWait(std::atomic<uint32_t>* count, timespec const* deadline) {
    // Shared (not private: the word is in another process's mapping too), absolute, monotonic.
    long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(count), FUTEX_WAIT_BITSET, 0u, deadline, nullptr,
                     FUTEX_BITSET_MATCH_ANY);
    return r == 0 ? 0 : errno;
}

void reportWrittenOver(String const& name) {
    char line[320];
    std::snprintf(line, sizeof(line), "named event %.260s: its count was written over: wait failed", name.get());
    logWarning(line);
}

}  // namespace

Status NamedEventPosix::setSignal() {
    if (mSemaphore == nullptr) return STATUS_FAILURE;
    std::atomic<uint32_t>* count = countWord(mSemaphore);
    uint32_t v = count->load(std::memory_order_acquire);
    do {
        if (v >= kMaxCount) return STATUS_FAILURE;
    } while (!count->compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire));
    if (waitersWord(mSemaphore)->load(std::memory_order_acquire) != 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(count), FUTEX_WAKE, 1, nullptr, nullptr, 0);
    return STATUS_SUCCESS;
}

void NamedEventPosix::clearSignal() {
    if (mSemaphore == nullptr) return;
    countWord(mSemaphore)->store(0, std::memory_order_release);
}

int NamedEventPosix::waitForSignal(int ms) {
    if (mSemaphore == nullptr) return -1;
    std::atomic<uint32_t>* count = countWord(mSemaphore);
    int taken = tryTake(count);
    if (taken != 0 || ms == 0) {
        if (taken < 0) reportWrittenOver(mSystemName);
        return taken > 0 ? 0 : -1;
    }
    // One deadline for the whole wait, so interruptions do not stretch it.
    timespec deadline{};
    if (ms > 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += long(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    std::atomic<uint32_t>* waiters = waitersWord(mSemaphore);
    for (;;) {
        waiters->fetch_add(1, std::memory_order_acq_rel);
        taken = tryTake(count);
        int result = taken == 0 ? futexWait(count, ms > 0 ? &deadline : nullptr) : 0;
        waiters->fetch_sub(1, std::memory_order_acq_rel);
        if (taken == 0) taken = tryTake(count);
        if (taken > 0) return 0;
        if (taken < 0) {
            reportWrittenOver(mSystemName);
            return -1;
        }
        if (result == ETIMEDOUT) return -1;
        // A wake-up, a signal taken by another waiter, an interruption or a count that changed
        // before the kernel looked: look again (the deadline bounds it).
        if (ms > 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
                return -1;
        }
    }
}
