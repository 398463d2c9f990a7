// Shielding of the real-time thread's core while the loop runs (the meeting of the machine's
// partitions, affinity, local timer and interrupt masking), direct I/O privilege and memory locking.
// What the process may not do (I/O privilege, masking interrupts, locking memory) is refused with a
// message and the run goes on without it: interrupts are never disabled from user space (the
// instruction faults on current kernels).
//
// Thread-safety: the real-time thread (or a rate thread) calls the shield operations; the masks and
// options are set at start-up. BoltInitDone and TavoBoltState are read and written atomically: the
// two loops of a multitasking process both use them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_CPU_SYNC_SIZE 20

extern int* _pShieldOptions;
extern unsigned intShieldedCpuMask, procShieldedCpuMask, timerShieldedCpuMask, doShieldMask;
extern int fullBoltOptions;
extern int BoltInitDone;
extern int TavoBoltState;

// I/O privilege for direct port access: 0, or errno (with a message) when the process lacks it.
int TvInitIOAccess(void);
// Shields this partition's cores and marks the shielding done (BoltInitDone); `testStop` ends the
// rendezvous with the machine's other partitions when it returns non-zero.
void _disable_interrupts(int (*testStop)(void));
void _enable_interrupts(void);
void _notify_for_disconnection(void);
// The meeting of `numThreads` threads of instance `instanceId` ("/TV_CPUU_SYNC_%d"), after binding
// the caller to `myCpuMask`: 0, EINTR (testStop), EINVAL (affinity) or another errno value.
int TvLockMaskedCpus(unsigned numThreads, unsigned myCpuMask, int instanceId, int (*testStop)(void), int create,
                     unsigned doShield, unsigned procShielded, unsigned intShielded, unsigned timerShielded);
// Ends the shielding: 0, or EFAULT when this process's cores cannot be read.
int TvUnlockMaskedCpus(unsigned doShield, unsigned procShielded, unsigned intShielded, unsigned timerShielded);
int TvBoltOnOff(int on);
// Memory warm-up (page_all) and locking (lock_all): 0, EINVAL (too many heap blocks for the stack area)
// or the mlockall failure (refused with a message without the privilege).
int lock_all(int stackBytes, int heapBytes);
int page_all(int stackBytes, int heapBytes);

#ifdef __cplusplus
}
#endif
