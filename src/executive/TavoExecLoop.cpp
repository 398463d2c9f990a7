// The execution loop and its states (see TavoExecLoop.h).
#include "executive/TavoExecLoop.h"

#include "executive/TavoUnitServices.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoopModel.h"
#include "executive/TavoExternal.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInfoRegister.h"
#include "executive/TavoInit.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoMain.h"
#include "executive/TavoModelLink.h"
#include "executive/TavoNodeRegistry.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRtPrepare.h"
#include "executive/TavoRatesMem.h"
#include "executive/TavoRtMemory.h"
#include "executive/TavoStatusExchange.h"
#include "executive/TavoStepTimer.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoTargetRequest.h"
#include "executive/TavoThread.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "executive/TavoEnvUtils.h"
#include "system/Excerpt.h"
#include "executive/portio/TavoShield.h"
#include "executive/snapshot/TavoSnapshot.h"
#include "system/TavoCores.h"

extern "C" {

std::atomic<int> TavoExecState{TAVO_STATE_PAUSE};
std::atomic<int> TavoSwitchState{0};
// No request pending at start: start-up already leaves the local status code at 2 (pause), so a
// pending pause would change nothing, and the host channel's users rely on an empty command.
std::atomic<int> ButtonCommand{0};
// Raised while the data exchange of a partition is held in pause; every base-rate step clears it.
int DataSyncPause = 0;
GBLbuf_Struct GBLbuf = {0, 0, nullptr, nullptr};
uint8_t bTavoAskResetOverruns = 0;

}  // extern "C"

namespace {

#define EL_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)
#define EL_WARN(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_WARNING, __VA_ARGS__)
#define EL_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

constexpr unsigned short kTimingPort = 0x378;

// ---- The model, through the process's table (TavoModelLink.h) or a test's loop table ----

void defaultOneStep(void* model, void*)
{
    if (TavoModel()->oneStep != nullptr) TavoModel()->oneStep(model);
}
uint8_t defaultGetStop(void* model)
{
    return TavoModel()->getStopRequested != nullptr ? TavoModel()->getStopRequested(model) : 0;
}
void defaultSetStop(void* model, uint8_t flag)
{
    if (TavoModel()->setStopRequested != nullptr) TavoModel()->setStopRequested(model, flag);
}
const char* defaultGetError(void* model)
{
    return TavoModel()->getErrorStatus != nullptr ? TavoModel()->getErrorStatus(model) : nullptr;
}
double defaultFixedStep(void* model)
{
    return TavoModel()->getFixedStepSize != nullptr ? TavoModel()->getFixedStepSize(model) : subSysSampleTime;
}

const TavoLoopModelOps kDefaultOps = {defaultOneStep, defaultGetStop, defaultSetStop, defaultGetError,
                                      defaultFixedStep};
const TavoLoopModelOps* gOps = &kDefaultOps;
void (*gThreadStart)(void* taskArg) = nullptr;
const TavoLoopRateHooks* gHooks = nullptr;
int (*gRatesIdle)(void) = nullptr;

bool ratesIdle() { return gRatesIdle == nullptr || gRatesIdle() != 0; }

// The shielding rendezvous's stop test: the loop's own stop flag.
int stopFlagRaised(void) { return __atomic_load_n(&GBLbuf.stopExecutionFlag, __ATOMIC_RELAXED); }

// Which of the two loops of a multitasking process this is. Without hooks the running thread is
// both, and `split` (a communication thread of its own) is false.
struct Roles {
    void* task = nullptr;
    bool base = true;
    bool comm = true;
    bool split = false;
};

// ---- Small helpers ----

// The model's stop or error request (a status code) seen by the base-rate loop while the
// communication loop, which owns the status words, runs beside it; that loop applies it at its
// next exchange.
std::atomic<int> gBaseRequest{0};

struct LoopLocal {
    bool requestPosted = false;  // the base-rate loop of a split process posted its request
    bool pauseEntered = false;
    unsigned singleStepCount = 0;
    unsigned stepMsgCount = 0;
    uint64_t stepMsgStart = 0;
    int hostResult = TAVO_HOSTREQ_EMPTY;
    bool targetBusy = true;  // false once the target side reported nothing to send
    bool linkLostSaid = false;
};

bool gPortAccess = false;

void loopCycles(void* model, LoopLocal& L, const Roles& R);

void timingPort(unsigned char value)
{
#if defined(__x86_64__) || defined(__i386__)
    if (timing_outp && gPortAccess) outb(value, kTimingPort);
#else
    (void)value;
#endif
}

double stepCounter() { return TavoReadActualStep(); }

void advanceStepCounter()
{
    // Only this thread writes the count; prints of other threads read it (atomically).
    double* p = TavoActualStep;
    if (p == nullptr) return;
    double next = *p + 1.0;
    __atomic_store(p, &next, __ATOMIC_RELAXED);
}

bool onePartition() { return nbSubSys <= 1; }

int decimation() { return TavoStatusDecimation > 0 ? TavoStatusDecimation : 1; }

void nowText(char* out, size_t size)
{
    time_t now = time(nullptr);
    char buf[64];
    if (ctime_r(&now, buf) == nullptr) {
        snprintf(out, size, "%s", "");
        return;
    }
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = '\0';
    snprintf(out, size, "%s", buf);
}

void idleSleep()
{
    int ms = gPauseSleepMs > 0 ? gPauseSleepMs : 0;
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    select(0, nullptr, nullptr, nullptr, &tv);
}

void setWatchdogFlag()
{
    // Both loops of a multitasking process raise it; a watchdog that stopped taking it is said.
    RT_MemRT* m = __atomic_load_n(&memRT, __ATOMIC_ACQUIRE);
    if (m == nullptr) return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    RT_WatchdogBeat(m, ts.tv_sec * 1000LL + ts.tv_nsec / 1000000);
}

// Rate multiple of a supplementary sample time; 0 when it cannot pace anything.
long rateMultiple(double t)
{
    if (!(BaseSampleTime > 0.0) || !isfinite(t)) return 0;
    double m = t / BaseSampleTime + 0.5;
    if (!(m >= 1.0) || m > 2147483647.0) return 0;
    return static_cast<long>(m);
}

void ioPhase(double h)
{
    if (!ExecuteIO) return;
    TavoMonitoring_LogStart(1);  // "Synchronized IOs"
    timingPort(1);
    CB_TavoExecuteIO(0.0);
    CB_TavoExecuteIO(h);
    const long step = static_cast<long>(stepCounter());
    for (int i = 0; sampleTimeInterval != nullptr && i < nbSampleTime; ++i) {
        long m = rateMultiple(sampleTimeInterval[i]);
        if (m > 0 && step % m == 0) CB_TavoExecuteIO(sampleTimeInterval[i]);
    }
    timingPort(0);
    TavoMonitoring_LogStop(1);
}

void prePostCallbacks(void (*fire)(double), double h)
{
    fire(0.0);
    fire(h);
    const long next = static_cast<long>(stepCounter() + h);
    for (int i = 0; sampleTimeInterval != nullptr && i < nbSampleTime; ++i) {
        long m = rateMultiple(sampleTimeInterval[i]);
        if (m > 0 && next % m == 1) fire(sampleTimeInterval[i]);
    }
}

void overrunPolicy()
{
    if (TavoStopOnOverrun <= 0 || TavoNbOverrun < TavoStopOnOverrun) return;
    if (TavoDelayStopPauseOnOverrun > 0) {
        --TavoDelayStopPauseOnOverrun;
    } else if (TavoOnOverrunAction == 2) {
        // The request goes last: the loop that takes it then sees the rest.
        bTavoAskResetOverruns = 1;
        TavoNbOverrun = 0;
        TavoLastOverrunStep = 0.0;
        ButtonCommand = TAVO_BUTTON_PAUSE;
    } else {
        EL_ERROR("Aborting real-time simulation.");
        TavoSetErrorStatus(TAVO_ERR_OVERRUNS, "Timer");
    }
}

void snapshotDisabledTake()
{
    statusSnapshot = TAVO_SNAP_TAKEN;
    TavoSnapshot_Feedback(51, 0, "Snapshot not taken because snapshot is disabled.");
    EL_WARN(DEB_RUN_LEVEL, " [%.0f]: Snapshot not taken. Snapshot disabled", stepCounter());
}

void updateLocalIfDue()
{
    if (TavoStatusCode(&StatusLocal) == TAVO_STATUS_CODE_PAUSE) {
        UpdateStatusGlobal(&StatusLocal, nullptr);
    } else if (TavoUpdateSkipCount > TavoStatusDecimation) {
        UpdateStatusGlobal(&StatusLocal, nullptr);
        TavoUpdateSkipCount = 1;
    }
}

void stepMessage(LoopLocal& L)
{
    if (L.stepMsgCount == 0) L.stepMsgStart = TvReadCycleCounter();
    ++L.stepMsgCount;
    const int f = TavoMessagePrecisionFactor;
    if (f > 0 && cpuSpeedMhz != 0 && L.stepMsgCount == static_cast<unsigned>(1000000 / f)) {
        double cycles = static_cast<double>(TvReadCycleCounter() - L.stepMsgStart);
        TavoPrint("          [%.f]: Step of %6.3f us\n", stepCounter(), f * (cycles / cpuSpeedMhz) / 1000000.0);
        L.stepMsgCount = 0;
    }
}

bool stopRequested()
{
    const unsigned code = TavoStatusCode(&StatusRequest);
    return code == TAVO_STATUS_CODE_STOP_ON_ERROR || code == TAVO_STATUS_CODE_RESET || code == TAVO_STATUS_CODE_STOP_BY_MODEL;
}

void applyRequest(unsigned code)
{
    TavoStatusSetCode(&StatusRequest, code);
    if (onePartition()) UpdateStatusGlobal(&StatusLocal, nullptr);
}

// Communication thread of a split process, before its status exchange.
void takeBaseRequest(const Roles& R)
{
    if (!R.split) return;
    const int code = gBaseRequest.exchange(0);
    if (code != 0 && !stopRequested()) applyRequest(static_cast<unsigned>(code));
}

// Base-rate thread: a stop or error request of the model, once.
void postRequest(LoopLocal& L, const Roles& R, unsigned code)
{
    if (R.split) {
        L.requestPosted = true;
        gBaseRequest = static_cast<int>(code);
    } else {
        applyRequest(code);
    }
}

bool requestPending(const LoopLocal& L, const Roles& R) { return R.split ? L.requestPosted : stopRequested(); }

// An exchanger whose peer is gone leaves the model stepping on the last values it sent: the run
// fails, naming the link, unless this partition is stopping already (a peer that stops first
// closes its side before the stop reaches here). The thread that exchanges the status asks.
void checkExchangerLinks(LoopLocal& L)
{
    if (L.linkLostSaid) return;
    char text[TAVO_ERROR_MSG_SIZE];
    if (TavoSyncExchangerManager_LinkLost(text, sizeof text) == 0) return;
    const int state = TavoExecState;
    if ((state != TAVO_STATE_RUN && state != TAVO_STATE_SINGLE_STEP) || stopRequested() ||
        __atomic_load_n(&GBLbuf.stopExecutionFlag, __ATOMIC_RELAXED))
        return;
    L.linkLostSaid = true;
    EL_ERROR(" [%.f] %s", stepCounter(), text);
    TavoSetErrorStatusMsg(TAVO_ERR_CORVANE_INIT, "TavoExecLoop", text);
    applyRequest(TAVO_STATUS_CODE_STOP_ON_ERROR);
}

// ---- The phases ----

void stopSequence()
{
    if (onePartition()) {
        EL_ERROR("Stopping simulation.");
    } else if (TavoMaster == 0) {
        EL_ERROR("Received stop simulation request from the Master.");
    } else {
        EL_ERROR("Master requests slave(s) to stop simulation.");
    }
    int code = TavoGetErrorStatus();
    if (code != 0) {
        char text[1024];
        FindErrorString(code, text, sizeof text);
        const char* source = TavoGetSourceError();
        EL_ERROR("%s: Error code %d (%s)", source != nullptr ? source : "", code, text);
    }
    __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
    setWatchdogFlag();
}

// The auto-run's time factor from the environment: only a positive decimal number, whole, giving a
// step the loop can carry is applied; a refused one is quoted escaped.
void applyTimeFactor()
{
    const char* factor = getenv("TimeFactor");
    if (factor == nullptr) {
        EL_WARN(ALWAYS_LEVEL, "AutoRun Mode: timeFactor env var not found. Setting to default (1).");
        return;
    }
    double f = 0.0;
    const bool number = TavoParseDouble(factor, 0.0, 1e300, &f) == 1 && f > 0.0;
    const double step = calcStep * f;
    if (number && step >= TAVO_MIN_STEP_SECONDS && step <= TAVO_MAX_STEP_SECONDS) {
        calcStep = step;
        EL_INFO(ALWAYS_LEVEL, "SYS_CALC_STEP = %f", calcStep);
        return;
    }
    const String shown = excerptOf(String(factor));
    EL_WARN(ALWAYS_LEVEL, "AutoRun Mode: invalid timeFactor env var (%.*s). Setting to default (1).", shown.getCount(),
            shown.getBegin());
}

void pauseCycle(void* model, LoopLocal& L, const Roles& R)
{
    TavoSwitchState = TAVO_STATE_PAUSE;
    if (!R.comm) {
        gHooks->pauseHandOver(R.task);
        return;
    }
    if (!L.pauseEntered) {
        char when[64];
        nowText(when, sizeof when);
        CB_TavoPause();
        EL_INFO(ALWAYS_LEVEL, " [%.f]: PAUSE mode, IO set to pause value.", stepCounter());
        if (bTavoAskResetOverruns) {
            EL_WARN(ALWAYS_LEVEL, "The maximum number of overruns has been reached.");
            EL_WARN(ALWAYS_LEVEL, "Model will be paused and number of overruns will be resetted.");
            bTavoAskResetOverruns = 0;
            TavoNbOverrun = 0;
            TavoLastOverrunStep = 0.0;
        }
        if (TavoNbOverrun != -1 && TavoStopOnOverrun != -1 && subSysInfo.typeOfClock != TAVO_CLOCK_BY_DATA &&
            (TavoSyncOS == 1 || TavoSimulationMode != TAVO_TIMING_SIMULATION)) {
            EL_INFO(ALWAYS_LEVEL, "\t\tTotal of %d Overrun%sdetected.", TavoNbOverrun, TavoNbOverrun > 1 ? "s " : " ");
        }
        EL_INFO(ALWAYS_LEVEL, "\t\t%s", when);
        TavoMonitoring_DisplayAtPause();
        L.stepMsgCount = 0;
        L.pauseEntered = true;
    }

    if (TavoAutoStart && TavoStatusField(&StatusLocal, TAVO_STATUS_SNAP_SHIFT, 0xF) == TAVO_SNAP_FIELD_NONE &&
        snapshotCommand == TAVO_SNAP_FIELD_NONE) {
        applyTimeFactor();
        CB_TavoDuringPause();
        ButtonCommand = TAVO_BUTTON_EXECUTE;
        TavoAutoStart = 0;
    } else {
        CB_TavoDuringPause();
    }

    takeBaseRequest(R);
    if (TavoMaster == 0 && !onePartition()) {
        if (memRT != nullptr) TavoSendStatus(memRT, memRT->ListNodeSendStatusPause);
        TavoMultiReceive(memRT, 2);
    } else if (onePartition()) {
        updateLocalIfDue();
    } else {
        if (memRT != nullptr) TavoSendStatus(memRT, memRT->ListNodeSendStatusPause);
        TavoMultiReceive(memRT, 1);
    }

    TavoAcq_Data(model, 0);
    // A slower rate thread still running its release of the last step would read it half written.
    if (__atomic_load_n(&statusParam, __ATOMIC_ACQUIRE) == TAVO_PARAM_CHANGE_APPLY && ratesIdle()) {
        TavoParameter_Update(model);
        TavoParameters_Update(parameterServiceCallback, model);
    }
    if (statusBlobs == TAVO_BLOB_REQ_RUN) TavoBlobs_Handle();

    if (snapshotEnabled == 1) {
        if (statusSnapshot == TAVO_SNAP_TAKE) {
            TavoSnapshot_Take(model, 1, 0);
        } else if (statusSnapshot == TAVO_SNAP_RESTORE_CHECK) {
            TavoSnapshot_RestorePrep(model);
        } else if (statusSnapshot == TAVO_SNAP_RESTORE) {
            TavoSnapshot_Restore(model);
            L.pauseEntered = false;
        }
        if (statusSnapshot == TAVO_SNAP_WRITING) TavoSnapshot_IsDone();
    } else if (statusSnapshot == TAVO_SNAP_TAKE) {
        snapshotDisabledTake();
    } else if (statusSnapshot == TAVO_SNAP_RESTORE_CHECK || statusSnapshot == TAVO_SNAP_RESTORE) {
        statusSnapshot = TAVO_SNAP_RESTORED;
        TavoSnapshot_Feedback(52, 0, "Snapshot not restored because snapshot is disabled.");
        EL_WARN(DEB_RUN_LEVEL, " [%.0f]: Snapshot not restored. Snapshot disabled", stepCounter());
    }

    setWatchdogFlag();

    if (TavoStatusCode(&StatusLocal) == TAVO_STATUS_CODE_RUN) {
        char when[64];
        nowText(when, sizeof when);
        EL_INFO(ALWAYS_LEVEL, " [%.0f]: RUN mode, IO set to run value.", stepCounter() + 1);
        TavoRefreshCalculationStep();
        CB_TavoFromPause();
        if (TavoSyncOS == 1 || TavoSimulationMode != TAVO_TIMING_SIMULATION) {
            bool approx = subSysInfo.typeOfClock == TAVO_CLOCK_BY_REMOTE_DATA || subSysInfo.typeOfClock == TAVO_CLOCK_BY_DATA;
            EL_INFO(ALWAYS_LEVEL, "\t\t%s step size = %d us.", approx ? "Approximative" : "Synchronized",
                    static_cast<int>(TavoGetCalculationStep_us()));
        }
        EL_INFO(ALWAYS_LEVEL, "\t\t%s", when);
        TavoAcq_OpenCloseFile(-1, 1);
    }

    // Idle: sleep only when neither side has work, so a paused model still answers at once, and
    // never when this cycle's merge left the pause (a run or a step ordered): it starts now.
    if ((L.hostResult == TAVO_HOSTREQ_EMPTY || L.hostResult == TAVO_HOSTREQ_NO_SIDE) && !L.targetBusy) {
        if (TavoExecState == TAVO_STATE_PAUSE) idleSleep();
        if (bTavoBoardHWClock_State == TAVO_BOARD_CLOCK_AWAITED && TavoSyncExchangerManager_IsMasterConfigured()) {
            bTavoBoardHWClock_State = TAVO_BOARD_CLOCK_PACING;
            TavoSyncExchangerManager_registerOnOverrunDetectedCallBack(onOverrunDetected);
            EL_INFO(ALWAYS_LEVEL, "I/O Manager: Hardware clock configured from I/O board\n");
        }
    }
    if (R.split) gHooks->pauseEnd(R.task);
}

// The base-rate loop takes its real-time priority once, at its first run: before that run's first
// wait, so that the tick wakes it at once and not after whatever else holds its core.
void raiseMainPriority()
{
    if (desiredPrio == 0) return;
    int wanted = desiredPrio;
    int rc = TvSetThreadPrio(0, desiredPrio, desiredAlgo);
    if (rc == -1) {
        EL_ERROR("Error setting main priority to %d", wanted);
    } else {
        EL_INFO(ALWAYS_LEVEL, "Main priority set to %d", wanted == -1 ? rc : wanted);
    }
    desiredPrio = 0;
}

void runEntry(LoopLocal& L, const Roles& R)
{
    L.singleStepCount = 0;
    if (!R.base) {
        TavoSwitchState = TAVO_STATE_RUN;
        return;
    }
    if (bTavoBoardHWClock_State == TAVO_BOARD_CLOCK_AWAITED) {
        EL_ERROR("In order to be synchronized with a hardware timer, the model requires either an FPGA controller "
                 "block ('TvCtrl') or a configured TAVO-RT Board driver with valid connections\n");
        TavoSetErrorStatus(TAVO_ERR_INVALID_PARAMETERS, "TavoMainLoop");
    }
    // The overrun count is bounded by the periods since the run (re)started.
    if (TavoSwitchState != TAVO_STATE_RUN) TavoOverrunPeriods_Start();
    TavoSwitchState = TAVO_STATE_RUN;
    raiseMainPriority();
    if (__atomic_load_n(&BoltInitDone, __ATOMIC_ACQUIRE) == 0) _disable_interrupts(stopFlagRaised);
    TavoEnableWorkers();
}

void theStep(void* model, int state, LoopLocal& L, const Roles& R)
{
    const double h = gOps->getFixedStepSize(model);
    if (state == TAVO_STATE_SINGLE_STEP) {
        TavoSwitchState = TAVO_STATE_SINGLE_STEP;
        if (R.comm) TavoAcq_OpenCloseFile(-1, 1);
    }
    if (memRT != nullptr) __atomic_store_n(&memRT->PremierQuiRecoit, 1, __ATOMIC_RELAXED);

    if (R.base) {
        // The memory lock start-up began is whole before any step.
        TavoAwaitRealTimeProcess();
        DataSyncPause = 0;
        advanceStepCounter();
        TavoUpdateSkipCount += 1;
        TavoRefreshCalculationStep();
        if (__atomic_load_n(&TavoBoltState, __ATOMIC_RELAXED) != 1) stepMessage(L);
        if (TavoSyncOS && subSysInfo.typeOfClock == TAVO_CLOCK_OWN) TavoSetSyncOS(sync_OS_ld);
    }

    if (R.comm) takeBaseRequest(R);
    if (!R.comm) {
    } else if (onePartition()) {
        updateLocalIfDue();
    } else if (memRT != nullptr && memRT->Nb_recv_rt == 0 && memRT->Nb_send_rt == 0) {
        TavoSendStatus(memRT, memRT->ListNodeSendStatus);
        TavoMultiReceive(memRT, 0);
    }

    timingPort(2);
    if (PreExecute) {
        TavoMonitoring_LogStart(11);  // "Pre-execution computation time"
        prePostCallbacks(CB_TavoPreExecute, h);
        TavoMonitoring_LogStop(11);
    }
    gOps->oneStep(model, R.task);
    timingPort(0);
    if (R.comm) checkExchangerLinks(L);

    // The requests are served by the thread that exchanges the status, between its own steps.
    if (R.comm) {
        // With rate threads the change is left to the base rate's dispatch: the slower rates it
        // released, and the base rate's outputs of a separate loop, may run now.
        if (!R.split && gRatesIdle == nullptr &&
            __atomic_load_n(&statusParam, __ATOMIC_ACQUIRE) == TAVO_PARAM_CHANGE_APPLY)
            TavoParameter_Update(model);
        if (statusBlobs == TAVO_BLOB_REQ_RUN) {
            TavoMonitoring_LogStart(6);  // "User Blobs"
            TavoBlobs_Handle();
            TavoMonitoring_LogStop(6);
        }
        if (snapshotEnabled == 1 && TavoBoltMode == 0) {
            if (statusSnapshot == TAVO_SNAP_TAKE) {
                TavoSnapshot_Take(model, 1, 0);
            } else if (statusSnapshot == TAVO_SNAP_WRITING) {
                TavoSnapshot_IsDone();
            }
        } else if (statusSnapshot == TAVO_SNAP_TAKE) {
            snapshotDisabledTake();
        }
    }

    setWatchdogFlag();
    L.pauseEntered = false;

    if (R.comm && TavoMaster != 0 && !onePartition() && TavoGetErrorStatus() != 0) {
        const long s = static_cast<long>(stepCounter());
        const long rate = FWrate > 0 ? FWrate : 1;
        if (stepCounter() == 0.0 || (s - 1) % rate != 0) {
            UpdateStatusGlobal(&StatusLocal, nullptr);
            if (memRT != nullptr) TavoSendStatus(memRT, memRT->ListNodeSendStatus);
        }
    }

    if (state == TAVO_STATE_SINGLE_STEP && !R.base) {
        L.pauseEntered = true;
    } else if (state == TAVO_STATE_SINGLE_STEP) {
        L.pauseEntered = true;
        // The communication task's run of this step ends before the return to pause is decided.
        const bool held = R.split && gHooks->singleStepEndWait(R.task) != 0;
        ++L.singleStepCount;
        const bool done = L.singleStepCount % static_cast<unsigned>(decimation()) == 0;
        if (done) {
            TavoStatusSetCode(&StatusLocal, TAVO_STATUS_CODE_PAUSE);
            TavoStatusSetCode(&StatusRequest, TAVO_STATUS_CODE_PAUSE);
        }
        char when[64];
        nowText(when, sizeof when);
        EL_INFO(ALWAYS_LEVEL, " [%.0f]: SINGLE STEP mode, IO set to run value.", stepCounter());
        EL_INFO(ALWAYS_LEVEL, "\t\t%s", when);
        CB_TavoSingleStep();
        if (done) TavoExecState = TAVO_STATE_PAUSE;
        if (held) gHooks->singleStepEndDone(R.task);
    }

    if (R.base && PostExecute) {
        TavoMonitoring_LogStart(14);  // "Post-execution computation time"
        prePostCallbacks(CB_TavoPostExecute, h);
        TavoMonitoring_LogStop(14);
    }
    // The blocks of the other loop's task read it during their run.
    if (R.base) __atomic_store_n(&quarnstruct.IsFirstStep, 0, __ATOMIC_RELAXED);
}

void waitPhase(void* model, int state)
{
    if (state == TAVO_STATE_STOP_ON_ERROR || state == TAVO_STATE_RESET || state == TAVO_STATE_STOP_BY_MODEL) return;
    if (subSysInfo.typeOfClock == TAVO_CLOCK_BY_DATA) return;  // paced by the arrival of data
    if (TavoSimulationMode != TAVO_TIMING_REAL_TIME) return;
    if (state == TAVO_STATE_PAUSE) return;
    const double h = gOps->getFixedStepSize(model);
    if (state == TAVO_STATE_RUN) {
        timingPort(4);
        switch (subSysInfo.typeOfClock) {
            case TAVO_CLOCK_OWN:
                TavoMonitoring_LogStart(17);  // "Idle wait for clock"; its stop is the tick, set when the record closes
                CB_TavoWaitForTimer();
                if (bTavoBoardHWClock_State == TAVO_BOARD_CLOCK_PACING) {
                    TavoSyncExchangerManager_WaitBeforeNextStep();
                    mon_sync_hdl_start = TvReadCycleCounter();
                }
                break;
            case TAVO_CLOCK_EXTERNAL:
                TavoPrint(" [%.f] CB_WaitForExternalTimer() Boss\n", stepCounter());
                break;
            case TAVO_CLOCK_BY_FASTER:
            case TAVO_CLOCK_BY_FASTER_REMOTE:
            case TAVO_CLOCK_BY_REMOTE_DATA:
                break;
            default:
                EL_ERROR(" [%.f] Invalid type of synchronization (%d)", stepCounter(), subSysInfo.typeOfClock);
                break;
        }
        overrunPolicy();
        timingPort(0);
    }
    ioPhase(h);
}

}  // namespace

extern "C" {

void TavoExecLoop_SetModelOps(const TavoLoopModelOps* ops) { gOps = ops != nullptr ? ops : &kDefaultOps; }
const TavoLoopModelOps* TavoExecLoop_GetModelOps(void) { return gOps; }
void TavoExecLoop_SetThreadStart(void (*threadStart)(void* taskArg)) { gThreadStart = threadStart; }
void TavoExecLoop_SetRatesIdle(int (*ratesIdle)(void)) { gRatesIdle = ratesIdle; }
void TavoExecLoop_SetRateHooks(const TavoLoopRateHooks* hooks)
{
    // Set before the loops start: what they share begins clean.
    gBaseRequest = 0;
    gHooks = hooks;
}

int TavoLoopUsesSoftTimer(void)
{
    return TavoSyncOS != 0 && subSysInfo.typeOfClock == TAVO_CLOCK_OWN && sync_OS_ld != nullptr && !sync_OS_ld->polling ? 1 : 0;
}

void TavoRefreshCalculationStep(void)
{
    if (!isfinite(calcStep) || calcStep <= 0.0 || calcStep > TAVO_MAX_STEP_SECONDS) return;
    if (memRT != nullptr) {
        if (calcStep == memRT->calcStep && TavoCalculationStep == calcStep && TavoCalculationStep_us != 0) return;
        memRT->calcStep = calcStep;
    }
    TavoCalculationStep = calcStep;
    TavoCalculationStep_us = static_cast<unsigned>(floor(calcStep * 1000000.0 + 0.5));
}

void TavoExecutionMainLoop(void* taskArg)
{
    void* model = taskArg != nullptr ? static_cast<TavoLoopTask*>(taskArg)->model : nullptr;
    LoopLocal L;
    Roles R;
    R.task = taskArg;
    if (gHooks != nullptr) {
        R.base = gHooks->isBaseRate(taskArg) != 0;
        R.comm = gHooks->isCommunication(taskArg) != 0;
        R.split = R.base != R.comm;
    }

    EL_INFO(DEB_ALL_LEVEL, "TavoExecutionMainLoop()");
    if (gThreadStart != nullptr) gThreadStart(taskArg);
    if (!R.base) {
        loopCycles(model, L, R);
        return;
    }
    if (TavoMonitoring_StartLogger() != 0)
        EL_WARN(ALWAYS_LEVEL, "Monitoring values from different nodes will not be synchronised.");

    if (snapshotEnabled == 1) {
        TavoSnapshot_StartInitial(model);
        TavoSnapshot_AskInitialRestore();
    }

#if defined(__x86_64__) || defined(__i386__)
    // The timing output needs port privilege; start-up asks for it, this only confirms it once.
    if (timing_outp) gPortAccess = ioperm(kTimingPort, 1, 1) == 0;
#endif

    TavoSystemCtrl_SetClockQuery(TavoLoopUsesSoftTimer);
    if (TavoSyncOS && subSysInfo.typeOfClock == TAVO_CLOCK_OWN) {
        TavoRefreshCalculationStep();
        TavoSetSyncOS(sync_OS_ld);
    }

    TavoSystemCtrl_Notify(20, 0, nullptr, 1);
    __atomic_store_n(&initProc.bInitDone, 1, __ATOMIC_RELEASE);
    if (pTvShMemSS != nullptr) __atomic_store_n(&pTvShMemSS->bInitDone, 1, __ATOMIC_RELEASE);
    if (subSysInfo.typeOfClock == TAVO_CLOCK_OWN) TavoNbOverrun = 0;

    loopCycles(model, L, R);
    _enable_interrupts();
    CB_TavoPreReset();
}

void TavoWaitForShMem(void) {}
void TrigSubSys(void) {}

}  // extern "C"

namespace {

bool stopOrResetState(int s)
{
    return s == TAVO_STATE_STOP_ON_ERROR || s == TAVO_STATE_RESET || s == TAVO_STATE_STOP_BY_MODEL;
}

void loopCycles(void* model, LoopLocal& L, const Roles& R)
{
    // Signal handlers on other threads raise the flag, hence the atomic accesses.
    while (!__atomic_load_n(&GBLbuf.stopExecutionFlag, __ATOMIC_RELAXED)) {
        // One thread serves the host: its handlers never run beside another of its cycles.
        if (R.comm) {
            TavoMonitoring_CheckLogger();
            TavoMonitoring_LogStart(10);  // "Handle host requests"
            L.hostResult = TavoHostRequest_Handle(-1, nullptr);
            TavoMonitoring_LogStop(10);
            // The reply of a request just served goes to the send side now, not a period later.
            if (L.hostResult != TAVO_HOSTREQ_EMPTY) {
                TavoMonitoring_LogStart(9);  // "Handle target requests"
                TavoTargetRequest_Handle(-1, nullptr);
                TavoMonitoring_LogStop(9);
            }
        }

        if (R.base && TavoExecState == TAVO_STATE_RUN) raiseMainPriority();
        if (!R.split) {
            waitPhase(model, TavoExecState);
        } else if (!R.base) {
            if (!stopOrResetState(TavoExecState) && gHooks->rateWait(R.task) == 0) continue;
        } else {
            const int waited = TavoExecState;
            waitPhase(model, waited);
            if (!stopOrResetState(waited) && gHooks->commRateCheck(R.task, waited, L.singleStepCount) == 0) continue;
        }

        const int state = TavoExecState;
        if (state == TAVO_STATE_RUN && R.base)
            TavoMonitoring_CloseStepRecord(subSysInfo.typeOfClock == TAVO_CLOCK_BY_DATA      ? TAVO_MON_CLOSE_BY_DATA
                                           : TavoSimulationMode != TAVO_TIMING_REAL_TIME ? TAVO_MON_CLOSE_SIMULATION
                                                                                         : TAVO_MON_CLOSE_BY_CLOCK);
        switch (state) {
            case TAVO_STATE_STOP_ON_ERROR:
                if (R.base) {
                    stopSequence();
                } else {
                    __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
                    setWatchdogFlag();
                }
                break;
            case TAVO_STATE_PAUSE: pauseCycle(model, L, R); break;
            case TAVO_STATE_RUN:
                if (R.base) TavoMonitoring_LogStart(15);  // "Execution Cycle"
                runEntry(L, R);
                theStep(model, state, L, R);
                if (R.base) TavoMonitoring_LogStop(15);
                break;
            case TAVO_STATE_SINGLE_STEP: theStep(model, state, L, R); break;
            case TAVO_STATE_RESET: __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED); break;
            case TAVO_STATE_STOP_BY_MODEL:
                if (R.base) EL_WARN(ALWAYS_LEVEL, " [%.f]: STOP asked by the model.", stepCounter());
                __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
                break;
            default: idleSleep(); break;
        }

        if (!R.base) {
            if (R.comm) {
                TavoMonitoring_LogStart(9);
                int rc = TavoTargetRequest_Handle(-1, nullptr);
                TavoMonitoring_LogStop(9);
                L.targetBusy = !(rc == TR_E_NOTHING_WAITS || rc == TR_E_NO_LAYER);
            }
            continue;
        }
        if ((TavoSimulationMode == TAVO_TIMING_REAL_TIME && subSysInfo.typeOfClock == TAVO_CLOCK_OWN) ||
            (TavoSimulationMode != TAVO_TIMING_REAL_TIME && TavoMaster != 0)) {
            const double h = gOps->getFixedStepSize(model);
            const double t = stepCounter() * h;
            if (modelPauseTime != 0.0) {
                const double k = onePartition() ? 1.0 : 2.0;
                if (modelPauseTime - k * h <= t && t < modelPauseTime) ButtonCommand = TAVO_BUTTON_PAUSE;
            }
            if (modelStopTime != 0.0) {
                const double m = onePartition() ? 0.0 : 1.0;
                if (t >= modelStopTime - h * m) gOps->setStopRequested(model, 1);
            }
        }

        if (gOps->getStopRequested(model) && !requestPending(L, R)) {
            postRequest(L, R, TAVO_STATUS_CODE_STOP_BY_MODEL);
            EL_INFO(ALWAYS_LEVEL, " ");
            EL_WARN(ALWAYS_LEVEL, " [%.f]: Stop Simulation detected.", stepCounter());
        }
        const char* modelError = gOps->getErrorStatus(model);
        if (modelError != nullptr && !requestPending(L, R)) {
            postRequest(L, R, TAVO_STATUS_CODE_STOP_ON_ERROR);
            EL_WARN(ALWAYS_LEVEL, " [%.f]: Simulink error detected : '%s'", stepCounter(), modelError);
        }

        if (!R.comm) continue;
        TavoMonitoring_LogStart(9);
        int rc = TavoTargetRequest_Handle(-1, nullptr);
        TavoMonitoring_LogStop(9);
        L.targetBusy = !(rc == TR_E_NOTHING_WAITS || rc == TR_E_NO_LAYER);
    }
}

}  // namespace
