// The software step timing sources of a partition that owns its step clock: an absolute
// clock_nanosleep on each step's deadline (CLOCK_MONOTONIC, armed at + k periods), or polling of the
// cycle counter. Both count overruns, re-arm when the calculation step changes and restart after a
// pause.
//
// The timer wakes whichever thread waits, with one system call per step and no signal: a POSIX
// timer's signal taken by sigtimedwait came late on an idle core where a sleep on the deadline did
// not (a wake-up many milliseconds late beside cyclictest's worst of about two). A signal that
// interrupts the sleep resumes it on the same deadline, unless the stop flag is up: the wait then
// ends without a tick.
//
// Every lost period is counted as an overrun: a step that was still computing when its next tick
// came (the tick's deadline passed before the wait began), plus every tick due by the wake-up after
// the one taken (a wake-up that came one or more periods late: the clock says how many). Polling
// counts every boundary that passed before its wait, the same way.
//
// Thread-safety: TavoInit_sync_OS runs on the main thread at the late start-up; TavoSetSyncOS, the
// waits and the pause callback run on the real-time thread; the waits neither allocate nor print.
// clock_handler is async-signal-safe. Ownership: the late start-up allocates the record (zeroed) and
// keeps it in sync_OS_ld for the life of the process.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sync_OSStruct {
    double currentPeriodUs;  // period the source is set to, microseconds; 0: not yet set
    int pollPeriodUs;        // period in polling mode, microseconds
    int polling;             // 1 selects polling
    int armed;               // 1 once a period has been applied
    // Private to the timer: the period in ns, when it was armed (CLOCK_MONOTONIC, ns) and the ticks
    // taken since (the next deadline is armedAtNs + (expiries + 1) periods).
    int64_t periodNs;
    int64_t armedAtNs;
    uint64_t expiries;
    // When the last wait that took a tick returned (CLOCK_MONOTONIC, ns): monitoring and benchmarks.
    int64_t wokeAtNs;
} sync_OSStruct;

// The first field is the polling restart flag: set by the set-up and every pause, cleared by the
// next polling wait.
typedef struct TavoSyncOSRestart {
    volatile int restart;
} TavoSyncOSRestart;

extern sync_OSStruct* sync_OS_ld;   // the record of this process (NULL when no software source)
extern TavoSyncOSRestart dsSyncOS;
extern volatile uint64_t mon_sync_hdl_start;  // cycle count of the last tick (monitoring only)
extern int sync_qnx_clk_res_factor;
extern int nb_irq_expected;

// Sets up the source chosen by rec->polling and registers its wait and pause callbacks. Failures are
// printed (and a second wait source records error 5); nothing is returned.
void TavoInit_sync_OS(sync_OSStruct* rec);
// Applies TavoGetCalculationStep_us() when it differs from currentPeriodUs. A period of 0 is refused
// (printed; the source keeps its previous period). Called at loop entry and every base-rate step.
void TavoSetSyncOS(sync_OSStruct* rec);
// Arms the source with an explicit period in microseconds. 0 applied (or unchanged); EINVAL refused:
// not finite, not above 0, or too large for the timer (the source then keeps its previous period).
int TavoSyncOS_ApplyPeriod(sync_OSStruct* rec, double periodUs);
// The SIGALRM handler (installed so that a stray SIGALRM never ends the process; the wait stamps
// mon_sync_hdl_start itself): stamps it when monitoring is on; nothing else.
void clock_handler(int sig);
// Wait callbacks (the registry passes the record). Polling paces with cpuSpeedHz (start-up's
// calibrated counter rate; GetCpuSpeedHz() when it is 0).
void CB_WaitForTimer_sync_OS(void* rec);
void CB_WaitForTimer_sync_Polling(void* rec);
// The same waits returning the result: for the timer -1 with errno EINTR after a tick (as an
// interrupted sleep reports it), 0 when the stop flag ended the wait (or, with no period applied,
// after a second); 0 for polling.
int TavoWaitForTimer_sync_OS(sync_OSStruct* rec);
int TavoWaitForTimer_sync_Polling(sync_OSStruct* rec);
// Pause callback: sets the polling restart flag and OSLastPause; 1.
int CB_Pause_sync_OS(void* rec);
// Disarms a non-polling record: 0 (also for NULL); 1 for polling.
int TavoClose_sync_OS(sync_OSStruct* rec);
// Convenience for the late start-up and close-down: allocates sync_OS_ld zeroed (polling as given)
// and sets it up: 0, or ENOMEM (an existing record is kept: 0). Delete stops the timer and
// frees the record. IsPolling: 1 when the record polls.
int TavoSoftTimer_Create(int polling);
int TavoSoftTimer_IsPolling(void);
void TavoSoftTimer_Delete(void);
// 1 when the step (microseconds) suits the source, else -1 after the error lines.
int TavoCheckStepSize(sync_OSStruct* rec, int stepUs);

#ifdef __cplusplus
}
#endif
