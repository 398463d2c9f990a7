// Thread creation with a real-time policy and priority, and a process-existence test.
//
// Thread-safety: re-entrant. Threads are detached: nobody joins them; the handle identifies them
// for TvSetThreadPrio only.
#pragma once

#include <sys/types.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* (*TvThreadFunc)(void* args);

// Starts a detached thread with the default stack (`stackSize` is not used). Its handle, or -1.
long TvBeginThread(TvThreadFunc func, void* args, size_t stackSize);
// Starts a detached thread (stack of `stackSize` bytes when non-zero, at least the system minimum);
// unless `desiredAlgo` is -1 gives it that policy and, unless `desiredPrio` is -1, that priority
// capped at the policy's maximum. A failed policy change sets errno but the thread runs.
// The handle, or -1 when creation failed.
long TvBeginThread2(TvThreadFunc func, void* args, size_t stackSize, int desiredPrio, int desiredAlgo);
// Changes policy and priority of `tid` (0: the calling thread) the same way (-1 keeps a value).
// The previous priority, or -1 with errno set.
int TvSetThreadPrio(long tid, int desiredPrio, int desiredAlgo);
// The calling thread's handle.
long TvGetCurrentThreadId(void);
// A stoppable worker: the owner raises *pbStopReq; on its way out the thread clears *pbRunning
// and raises *pbStopDone with TvSignalThreadStop. Starts `func` (no arguments) as TvBeginThread2 does, under SCHED_RR at
// `desiredPrio`, with the flags reset to "running, no stop asked"; a failed start leaves them as
// "stopped". The handle's low 31 bits, or -1 with errno from the creation.
int TvStartStoppableThread(TvThreadFunc func, size_t stackSize, int desiredPrio, volatile char* pbRunning,
                           volatile char* pbStopReq, volatile char* pbStopDone);
// The process's change event: whoever changes a state that another thread may wait for in
// TvAwaitState calls TvStateChanged afterwards (async-signal-safe: one atomic and one syscall).
void TvStateChanged(void);
typedef int (*TvStateReady)(void* arg);
// Sleeps until `ready(arg)` holds (tested at once and after every TvStateChanged), for up to
// `timeoutMs` ms. 1 once it holds, 0 on time-out.
int TvAwaitState(TvStateReady ready, void* arg, long timeoutMs);
// Raises *pbStopDone and wakes whoever waits for it in TvAwaitThreadStop: a stoppable thread's
// last act.
void TvSignalThreadStop(volatile char* pbStopDone);
// Sleeps until *pbStopDone is raised by TvSignalThreadStop, for up to `timeoutSec` seconds.
// 1 once it is set, 0 on time-out.
int TvAwaitThreadStop(volatile char* pbStopDone, int timeoutSec);
// A stoppable thread's very last act, after TvSignalThreadStop: clears *pbRunning (its last touch
// of the record, which its owner may free at once) and wakes whoever waits in TvThreadStillRunning.
void TvMarkThreadGone(volatile char* pbRunning);
// Whether a stoppable thread still uses its record (*pbRunning raised). A thread that raised
// *pbStopDone clears *pbRunning as its last touch of the record (TvMarkThreadGone): it is waited
// for, up to 100 ms.
int TvThreadStillRunning(volatile char* pbRunning, volatile char* pbStopDone);
// 1 when "/proc/<pid>" exists (the process exists), else 0.
short testOneProc(pid_t pid);

#ifdef __cplusplus
}
#endif
