// Close-down and signals of a model process: the signal handlers installed at start-up (they only
// raise stop flags and reap the watchdog), the step before the model's close callbacks, and the
// close-down that tells the host how the run ended, prints the overrun summary, closes the links
// and the host channel, gives the registry slot back, stops the watchdog and removes the process's
// shared memories.
//
// Thread-safety: the handlers may run on any thread; they touch only GBLbuf.stopExecutionFlag,
// TavoStopRequested, baseSig, subSig, pidChildDied and their own records (plain words) and never
// print, lock or allocate: TavoReportStopRequest prints what they recorded. SIGCHLD reaps the
// watchdog only (RT_ReapWatchdog), never another child. TavoClose runs once on the main thread
// after every loop has ended. Every close-down wait is bounded.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Longest flush of the requests to the host at close-down, milliseconds.
#define TAVO_CLOSE_FLUSH_LIMIT_MS 10000
// After a stop request nobody waits for the host: what goes out at once goes, within this bound.
#define TAVO_CLOSE_STOP_FLUSH_LIMIT_MS 300
// Limits of the host receive thread's stop, seconds: after the model started, and before.
#define TAVO_CLOSE_RECV_STOP_STARTED_S 300
#define TAVO_CLOSE_RECV_STOP_NOT_STARTED_S 10

extern volatile int baseSig;
extern volatile int subSig;
extern volatile int pidChildDied;
extern int recvProcPid;
extern int sendProcPid;

// SIGCHLD -> childGone; SIGTERM, SIGHUP, SIGINT, SIGQUIT -> intSignal; SIGUSR1 -> usr1Signal;
// SIGUSR2 -> killThread. Installed with SA_RESTART. SIGPIPE is ignored.
void TavoSetSignalHandlers(void);
// Prints, once, why a handler stopped the run (the signal, or the watchdog gone). Never from a
// handler; TavoClose calls it first.
void TavoReportStopRequest(void);
// 1 when the run was stopped by a failure a handler saw (the watchdog ended), else 0.
int TavoStoppedOnFailure(void);
void childGone(int sig);
void intSignal(int sig);
void usr1Signal(int sig);
void killThread(int sig);

// Stops the software step timer (before the model's close callbacks).
void TavoCloseBeforeUserFunction(void);
// The close-down: 0. Safe when start-up stopped half-way (each step skips what does not exist).
int TavoClose(void);
// The overrun summary lines.
void PrintOverrunMsg(void);
int TavoDebug(void);

#ifdef __cplusplus
}
#endif
