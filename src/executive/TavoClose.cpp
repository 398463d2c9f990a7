// Close-down and signals of a model process (see TavoClose.h).
#include "executive/TavoClose.h"

#include <errno.h>
#include <stdio.h>
#include <sys/wait.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoHostChannel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoHostSend.h"
#include "executive/TavoInfoRegister.h"
#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoNodeRegistry.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRatesMem.h"
#include "executive/TavoRtMemory.h"
#include "executive/TavoRtPrepare.h"
#include "executive/TavoSocket.h"
#include "executive/TavoUnitServices.h"
#include "executive/TavoStepTimer.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoTargetRequest.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "system/TavoCores.h"


namespace {

// What the handlers recorded; printed outside any handler (a handler never prints: the print
// takes the post lock, which the interrupted thread may hold). A handler may run on any thread, so
// these words are read and written atomically.
volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gWatchdogGone = 0;
// The watchdog ended badly at the close-down (an exit status other than 0, a signal the close-down
// did not send): what it reported, a sanitizer's report among them, fails the run.
volatile sig_atomic_t gWatchdogFailed = 0;
volatile sig_atomic_t gStopReported = 0;
volatile sig_atomic_t gClosing = 0;  // the close-down stops the watchdog itself

long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | (sig == SIGCHLD ? SA_NOCLDSTOP : 0);
    sigaction(sig, &sa, nullptr);
}

bool stopRequested() { return __atomic_load_n(&TavoStopRequested, __ATOMIC_ACQUIRE) != 0; }

// Flushes the requests to the host, within a time limit so that a stuck host cannot hold the
// process; after a stop request (before or during the flush) within a short one.
void flushTargetRequests() {
    if (ldTargetRequest == nullptr) return;
    const long long start = nowMs();
    for (;;) {
        const bool stopping = stopRequested();
        const uint32_t seen = TavoHostSend_FinishedCount();
        int r = TavoTargetRequest_Handle(-1, nullptr);
        if (r != 0 && r != TR_E_PASS_FULL && r != TR_E_BUSY) break;
        const long long limit = stopping ? TAVO_CLOSE_STOP_FLUSH_LIMIT_MS : TAVO_CLOSE_FLUSH_LIMIT_MS;
        if (nowMs() - start >= limit) {
            if (!stopping)
                TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, "TavoClose: requests to the host not flushed within %d s",
                                 TAVO_CLOSE_FLUSH_LIMIT_MS / 1000);
            break;
        }
        // Busy: a finished request frees room; the pause is only its bound.
        if (r == TR_E_BUSY) TavoHostSend_WaitFinished(seen, stopping ? 5 : 100);
    }
}

// The watchdog's end, once the close-down stopped it: a clean end (status 0, or the stop's own
// SIGINT before its handler was set) says nothing; a kill after its stop time is said; any other
// end fails the run, since it is the watchdog's only way to report what went wrong in it.
void judgeWatchdogEnd()
{
    pid_t pid = 0;
    int status = 0, killed = 0;
    if (!RT_WatchdogEnd(&pid, &status, &killed)) return;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || (killed && WTERMSIG(status) == SIGKILL))) {
        if (WTERMSIG(status) == SIGKILL)
            TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING,
                             "the watchdog (pid %d) did not end within 2 s of its stop: it was killed", static_cast<int>(pid));
        return;
    }
    char how[64];
    if (WIFEXITED(status))
        snprintf(how, sizeof how, "with status %d", WEXITSTATUS(status));
    else
        snprintf(how, sizeof how, "by signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    __atomic_store_n(&gWatchdogFailed, 1, __ATOMIC_RELEASE);
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "the watchdog (pid %d) ended %s at the close-down: the run fails",
                     static_cast<int>(pid), how);
    fprintf(stderr, "the watchdog (pid %d) ended %s at the close-down: the run fails\n", static_cast<int>(pid), how);
}

}  // namespace

extern "C" {

void intSignal(int sig) {
    int none = 0;
    __atomic_compare_exchange_n(&gStopSignal, &none, sig, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    TavoStopEvent_Raise();
    __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
}

void usr1Signal(int sig) { intSignal(sig); }

void killThread(int) {
    __atomic_store_n(&baseSig, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&subSig, 1, __ATOMIC_RELAXED);
}

// Reaps the watchdog only: other children (started by other units) keep their exit status for
// whoever waits for them.
void childGone(int) {
    int savedErrno = errno;
    pid_t pid = RT_ReapWatchdog();
    if (pid > 0) {
        __atomic_store_n(&pidChildDied, static_cast<int>(pid), __ATOMIC_RELAXED);
        // A watchdog gone before the close-down (during start-up too) is a failure of the run.
        if (!__atomic_load_n(&gClosing, __ATOMIC_ACQUIRE) &&
            __atomic_load_n(&GBLbuf.stopExecutionFlag, __ATOMIC_RELAXED) != 1) {
            __atomic_store_n(&gWatchdogGone, 1, __ATOMIC_RELEASE);
            TavoStopEvent_Raise();
            __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
        }
    }
    errno = savedErrno;
}

void TavoSetSignalHandlers(void) {
    __atomic_store_n(&gStopSignal, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&gWatchdogGone, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&gWatchdogFailed, 0, __ATOMIC_RELAXED);
    gStopReported = 0;
    __atomic_store_n(&gClosing, 0, __ATOMIC_RELEASE);
    TavoStopEvent_Reset();  // also makes the stop descriptor before any handler may raise it
    install(SIGCHLD, childGone);
    install(SIGTERM, intSignal);
    install(SIGHUP, intSignal);
    install(SIGINT, intSignal);
    install(SIGQUIT, intSignal);
    install(SIGUSR1, usr1Signal);
    install(SIGUSR2, killThread);
    // A closed stdout or socket is reported by the write itself; it never ends the process.
    signal(SIGPIPE, SIG_IGN);
}

void TavoReportStopRequest(void) {
    if (gStopReported) return;
    if (__atomic_load_n(&gWatchdogGone, __ATOMIC_ACQUIRE)) {
        gStopReported = 1;
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "WATCHDOG (%d) is gone. Stopping!",
                         static_cast<int>(__atomic_load_n(&pidChildDied, __ATOMIC_RELAXED)));
    } else if (int stopSig = __atomic_load_n(&gStopSignal, __ATOMIC_RELAXED); stopSig != 0) {
        gStopReported = 1;
        TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_WARNING, "Receiving %ssignal %d. Stopping!",
                         stopSig == SIGUSR1 ? "user " : "", stopSig);
    }
}

int TavoStoppedOnFailure(void)
{
    return __atomic_load_n(&gWatchdogGone, __ATOMIC_ACQUIRE) || __atomic_load_n(&gWatchdogFailed, __ATOMIC_ACQUIRE) ? 1 : 0;
}

void TavoCloseBeforeUserFunction(void) {
    TAVO_PRINT_LEVEL(DEB_ALL_LEVEL, TAVO_TRACE_INFO, "TavoCloseBeforeUserFunction()");
    if (TavoSyncOS && subSysInfo.typeOfClock == TAVO_CLOCK_OWN && sync_OS_ld != nullptr && !sync_OS_ld->polling)
        TavoClose_sync_OS(sync_OS_ld);
}

void PrintOverrunMsg(void) {
    if (TavoStopOnOverrun < 0 || TavoNbOverrun <= 0) return;
    const char* suffix = TavoNbOverrun != 1 ? "S" : "";
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_INFO, "\n\n");
    if (TavoStopOnOverrun != 0 && TavoNbOverrun >= TavoStopOnOverrun) {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "%d OVERRUN%s detected.", TavoNbOverrun, suffix);
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "Stopping simulation.");
    } else {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, "%d OVERRUN%s detected.", TavoNbOverrun, suffix);
    }
    if (TavoStopOnOverrun > 0 && Overrun != nullptr) {
        int n = TavoNbOverrun < TavoStopOnOverrun ? TavoNbOverrun : TavoStopOnOverrun;
        for (int i = 0; i < n; ++i) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, " [%.f] Overrun detected.", Overrun[i].step);
    }
}

int TavoDebug(void) { return 0; }

int TavoClose(void) {
    // 1
    __atomic_store_n(&gClosing, 1, __ATOMIC_SEQ_CST);
    TAVO_PRINT_LEVEL(DEB_ALL_LEVEL, TAVO_TRACE_INFO, "TavoClose()");
    // Nothing the host asks is served any more (the loop that answers is over): the receive thread
    // wakes and ends while the steps below run, and step 10 only waits for it.
    if (TavoHostRequest_Exists() && !TavoHostRequest_PolledFromMain()) RecvThread_AskStop();
    TavoEndRealTimeProcess();
    TavoMonitoring_DisplayAtReset();
    TavoReportStopRequest();
    // 2
    int oldState = TavoExecState;
    TavoExecState = TAVO_STATE_RESET;
    if (TavoSysMem() != nullptr) {
        switch (oldState) {
        case TAVO_STATE_RESET:
            memset(&gLastSysCmd, 0, sizeof gLastSysCmd);
            gLastSysCmd.cmdCode = SYS_RESET;
            gLastSysCmd.status = TAVO_SYSCMD_STATUS_OK;
            gLastSysCmd.nbSubsys = static_cast<int16_t>(nbSubSys);
            gSysFeedbackSent = 0;
            TavoSystemCtrl_Feedback(nullptr);
            break;
        case TAVO_STATE_STOP_BY_MODEL: TavoSystemCtrl_Notify(14, 0, nullptr, 1); break;
        case TAVO_STATE_STOP_ON_ERROR: TavoSystemCtrl_Notify(15, 0, nullptr, 1); break;
        default:
            if (__atomic_load_n(&pidChildDied, __ATOMIC_RELAXED) > 0 && pTvShMemSS != nullptr && pTvShMemSS->bInitDone)
                TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, "Model state (%d) not expected", oldState);
            TavoSystemCtrl_Notify(15, 0, nullptr, 1);
            break;
        }
    }
    // The run is over and the watchdog never acts on the model: it ends while the steps below
    // run, and step 13 only waits for it. Asked after step 2, which reads whether a child ended.
    RT_AskWatchdogToStop();
    // 3
    TavoFreeInfoRegister();
    // 4
    if (gRateMem != nullptr && IsBossOfMachine(TavoLogicalNode)) TavoSubSysRateClose(mRateShMemName, &gRateMem, &gRateMemHd);
    // 5
    if (TavoIsRealTime() && subSysInfo.typeOfClock == TAVO_CLOCK_OWN) {
        TAVO_PRINT_LEVEL(DEB_ALL_LEVEL, TAVO_TRACE_INFO, "PrintOverrunMsg()");
        PrintOverrunMsg();
    }
    // 6
    TAVO_PRINT_LEVEL(DEB_ALL_LEVEL, TAVO_TRACE_INFO, "TavoParameter_Close()");
    TavoParameter_Free();
    // 7
    TAVO_PRINT_LEVEL(DEB_ALL_LEVEL, TAVO_TRACE_INFO, "CommRtClose()");
    CommRtClose();
    // 8 (MODEL_NAME is kept until the end: the prints below still name the model)
    TavoSnapshot_Free();
    free(sampleTimeInterval);
    sampleTimeInterval = nullptr;
    TavoMonitoring_CloseLogger();
    TavoBlobs_Reset();
    TavoAcq_FreeGroups();
    // 9
    flushTargetRequests();
    // 10
    if (TavoHostRequest_Exists()) {
        if (!TavoHostRequest_PolledFromMain())
            RecvThread_Stop(initProc.bInitDone ? TAVO_CLOSE_RECV_STOP_STARTED_S : TAVO_CLOSE_RECV_STOP_NOT_STARTED_S);
        TavoFromHost_Close();
        TavoHostRecv_Close();
    }
    TavoTargetRequest_Close();
    // 11: the cores go back once. The registry release returns the slot's count; only when the
    // slot recorded none does the master return what the System library assigned.
    if (TavoMaster && pTvShMemSS != nullptr && pTvShMemSS->numCores == 0 && TavoGetNumAssignedCores() > 0) {
        int remaining = 0;
        if (TavoSharedMem_AddFreeCores(TavoGetNumAssignedCores(), &remaining) == 0)
            TAVO_PRINT_LEVEL(DEB_ALL_LEVEL, TAVO_TRACE_INFO, "*** Returned used cores, remains %d", remaining);
    }
    // 12
    if (pTvShMemSS != nullptr) {
        CloseTavoSharedMem(static_cast<int>(getpid()), recvProcPid, sendProcPid);
        pTvShMemSS = nullptr;
    }
    if (pTvShMem != nullptr) {
        TavoSharedMem_Close(pTvShMem, tvMemHd);
        pTvShMem = nullptr;
        tvMemHd = 0;
    }
    if (tmpCtrlSock > 0) {
        close(tmpCtrlSock);
        tmpCtrlSock = -1;
    }
    // 13: RT_Stop clears memRT before it unmaps, so childGone never reads unmapped memory.
    __atomic_store_n(&TavoActualStep, &tmpStep, __ATOMIC_RELEASE);
    RT_Stop(&memRT, &memRT_hd);
    judgeWatchdogEnd();
    // 14
    if (TavoSysMem() != nullptr) TavoSystemCtrl_Stop(&sysMem, &sysMem_hd);
    sysMem = nullptr;
    TavoReleaseModelName();
    free(MODEL_NAME);
    MODEL_NAME = nullptr;
    return 0;
}

}  // extern "C"
