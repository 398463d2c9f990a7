// Shielding, I/O privilege and memory locking of the real-time thread.
#include "executive/portio/TavoShield.h"

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

#include "executive/TavoCpu.h"
#include "executive/TavoInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRtMemory.h"
#include "executive/TavoShMem.h"
#include "executive/TavoSysReply.h"

#define SH_INFO(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO, __VA_ARGS__)
#define SH_WARN(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, __VA_ARGS__)

namespace {

// The rendezvous segment: the count at 0, its guard at 4 (a 16-byte slot).
struct CpuSync {
    volatile uint32_t count;
    uint32_t guard[4];
};
static_assert(sizeof(CpuSync) == TAVO_CPU_SYNC_SIZE, "rendezvous segment is 20 bytes");

unsigned _maskInitDone = 0;

int lowestCpu(unsigned mask) { return mask != 0 ? __builtin_ctz(mask) : 0; }

void writeTimerCancel(unsigned mask, char value) {
    char path[128];
    snprintf(path, sizeof path, "/cpusets/cpu%d/cpuset.ltmrs_cancel", lowestCpu(mask));
    // Only an existing file of the cpuset interface: nothing is created where it is missing.
    int fd = open(path, O_WRONLY);
    if (fd < 0) return;
    if (write(fd, &value, 1) != 1) SH_WARN("Could not write %s", path);
    close(fd);
}

void refuseMasking() {
    SH_WARN("Interrupt masking refused: interrupts cannot be disabled from user space on this system; the run "
            "goes on with interrupts enabled");
}

int myCore() {
    const int i = _indexAssignedToPhysNode;
    return i >= 0 && i < TAVO_ASSIGNED_CPU_MAP_SIZE ? _assignedCpuMap[i] : 0;
}

bool coreOption(int bit) {
    const int c = myCore();
    return _pShieldOptions != nullptr && c >= 0 && c <= TvHighestCpuNum() && (_pShieldOptions[c] & bit) != 0;
}

int warmUp(int stackBytes, int heapBytes) {
    const long area = stackBytes != 0 ? stackBytes : 65536;
    const long blocks = heapBytes / 65536 + 1;
    if (heapBytes < 0 || area < 0 || blocks > area / 4) return EINVAL;
    for (long b = 0; b < blocks; ++b) {
        char* p = static_cast<char*>(malloc(65536));
        if (p == nullptr) return ENOMEM;
        for (int i = 0; i < 65536; i += 4096) p[i] = 1;
        free(p);
    }
    return 0;
}

}  // namespace

extern "C" {

int* _pShieldOptions = nullptr;
unsigned intShieldedCpuMask = 0, procShieldedCpuMask = 0, timerShieldedCpuMask = 0, doShieldMask = 0;
int fullBoltOptions = 0;
int BoltInitDone = 0;
int TavoBoltState = 0;

int TvInitIOAccess(void) {
#if defined(__x86_64__) || defined(__i386__)
    if (iopl(3) == 0) return 0;
    const int e = errno;
    SH_WARN("Direct I/O access refused (%s): the process lacks the privilege; running without it", strerror(e));
    return e;
#else
    return ENOSYS;
#endif
}

int TvLockMaskedCpus(unsigned numThreads, unsigned myCpuMask, int instanceId, int (*testStop)(void), int create,
                     unsigned, unsigned, unsigned intShielded, unsigned timerShielded) {
    char name[64];
    snprintf(name, sizeof name, "TV_CPUU_SYNC_%d", instanceId);
    CpuSync* s = nullptr;
    int fd = -1;
    // A thread alone needs no meeting (and no segment another run of the machine could see).
    const bool meet = numThreads > 1;
    if (!meet) {
    } else if (create) {
        void* p = TavoShMemInit(name, TAVO_CPU_SYNC_SIZE, &fd, 1);
        if (p == TAVO_SHMEM_FAILED) return errno;
        s = static_cast<CpuSync*>(p);
    } else {
        for (;;) {
            void* p = TavoShMemInit(name, TAVO_CPU_SYNC_SIZE, &fd, 0);
            if (p != TAVO_SHMEM_FAILED) {
                s = static_cast<CpuSync*>(p);
                break;
            }
            if (testStop != nullptr && testStop()) return EINTR;
            usleep(1000);
        }
    }
    int result = 0;
    // The threads of a partition meet here at once: the mask of cores done is shared among them.
    if ((__atomic_load_n(&_maskInitDone, __ATOMIC_ACQUIRE) & myCpuMask) != myCpuMask) {
        warmUp(0, 65536);
        result = TvAssignCpuMask(myCpuMask);
        if (result == 0) __atomic_fetch_or(&_maskInitDone, myCpuMask, __ATOMIC_ACQ_REL);
    }
    if (result == 0 && (myCpuMask & intShielded) && getenv("DEACTIVATE_INTERRUPTS_SETTINGS") == nullptr) refuseMasking();
    if (result == 0 && (myCpuMask & timerShielded)) writeTimerCancel(myCpuMask, '1');
    if (meet) {
        // The count is one word: an atomic add stands in for the guard. A thread that could not be
        // bound still arrives (its error is returned): staying away would hold the others forever.
        __atomic_fetch_add(&s->count, 1u, __ATOMIC_ACQ_REL);
        while (__atomic_load_n(&s->count, __ATOMIC_ACQUIRE) < numThreads) {
            if (testStop != nullptr && testStop()) {
                if (result == 0) result = 4;
                break;
            }
            usleep(1000);
        }
    }
    if (meet) TavoCloseMemoryEx(name, s, TAVO_CPU_SYNC_SIZE, 1);
    if (fd >= 0) close(fd);
    return result;
}

int TvUnlockMaskedCpus(unsigned, unsigned, unsigned intShielded, unsigned timerShielded) {
    int mask = 0;
    if (TvGetAssignedCpuMask(&mask) != 0) return EFAULT;
    const unsigned m = static_cast<unsigned>(mask);
    if (m & timerShielded) writeTimerCancel(m, '0');
    (void)intShielded;  // interrupts were never masked: nothing to enable
    return 0;
}

int TvBoltOnOff(int) { return 0; }

void _disable_interrupts(int (*testStop)(void)) {
    // No wait for memRT->interruptsDisabled when every core holds a partition: nothing on this
    // system masks interrupts, so the flag never comes and such a wait held the first step of the
    // run for its whole bound.
    fflush(stdout);
    if (TavoDisableInt || (intShieldedCpuMask & (1u << (myCore() % 32)))) TvInitIOAccess();
    const unsigned k = TavoMultiThreadMode ? static_cast<unsigned>(NUMST - FIRST_TID)
                                           : static_cast<unsigned>(NumSubsysAssignedToSamePhysNode(TavoLogicalNode));
    const int boss = IsBossOfMachine(TavoLogicalNode);
    const int r = TvLockMaskedCpus(k, 1u << (myCore() % 32), TavoInstanceId, testStop, boss, boss ? doShieldMask : 0,
                                   procShieldedCpuMask, intShieldedCpuMask, timerShieldedCpuMask);
    if (r != 0) SH_WARN("Error %d when shielding masked CPUs", r);
    if (myCore() == 0) usleep(20000);
    if (fullBoltOptions & 2) {
        const int b = TvBoltOnOff(1);
        if (b != 0) SH_WARN("Error %d when locking current CPU", b);
        __atomic_store_n(&TavoIntDisabled, 1, __ATOMIC_RELAXED);
    }
    if (coreOption(1)) __atomic_store_n(&TavoIntDisabled, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&BoltInitDone, 1, __ATOMIC_RELEASE);
}

void _enable_interrupts(void) {
    const int boss = IsBossOfMachine(TavoLogicalNode);
    // One exchange: when both loops of a multitasking process leave the run, one of them unshields.
    if (__atomic_exchange_n(&BoltInitDone, 0, __ATOMIC_ACQ_REL) == 0) {
        const int r = TvUnlockMaskedCpus(boss ? doShieldMask : 0, procShieldedCpuMask, intShieldedCpuMask, timerShieldedCpuMask);
        if (r != 0) SH_WARN("Error %d when unshielding masked CPUs (force)", r);
        return;
    }
    __atomic_store_n(&TavoBoltState, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&TavoIntDisabled, 0, __ATOMIC_RELAXED);  // the prints of other threads read it
    if (fullBoltOptions & 2) {
        const int b = TvBoltOnOff(0);
        if (b != 0) SH_WARN("Error %d when unlocking current CPU", b);
    }
    const int r = TvUnlockMaskedCpus(boss ? doShieldMask : 0, procShieldedCpuMask, intShieldedCpuMask, timerShieldedCpuMask);
    if (r != 0) SH_WARN("Error %d when unshielding masked CPUs", r);
    if (TavoDisableInt) SH_INFO("BOLT mode disabled");
    if (fullBoltOptions & 1) TavoSystemCtrl_Notify(18, 0, nullptr, 1);
}

void _notify_for_disconnection(void) {
    if (coreOption(1)) __atomic_store_n(&TavoBoltState, 1, __ATOMIC_RELAXED);
    if (TavoDisableInt) SH_INFO("BOLT mode enabled");
    if (fullBoltOptions & 1) TavoSystemCtrl_Notify(19, 0, nullptr, 1);
}

int page_all(int stackBytes, int heapBytes) { return warmUp(stackBytes, heapBytes); }

int lock_all(int stackBytes, int heapBytes) {
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        const int e = errno;
        SH_WARN("Memory locking refused (%s): the process lacks the privilege or the limit; running without it",
                strerror(e));
        return e;
    }
    return warmUp(stackBytes, heapBytes);
}

}  // extern "C"
