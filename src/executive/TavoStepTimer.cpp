// Software step timer and polling (see TavoStepTimer.h).
#include "executive/TavoStepTimer.h"

#include "executive/TavoUnitServices.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInfoRegister.h"
#include "executive/TavoInit.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoPrint.h"

extern "C" {

sync_OSStruct* sync_OS_ld = nullptr;
TavoSyncOSRestart dsSyncOS = {1};
volatile uint64_t mon_sync_hdl_start = 0;
int sync_qnx_clk_res_factor = 1;
int nb_irq_expected = 0;

// G_MONITORING_ON, cpuSpeedHz and timing_outp are start-up's (TavoStartupState.cpp).

// Port access of the timing output; resolved when the hardware access unit is linked.

}  // extern "C"

namespace {

#define ST_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)
#define ST_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

// Largest period either source takes, microseconds (pollPeriodUs is an int).
constexpr double kMaxPeriodUs = static_cast<double>(INT_MAX);

// Polling schedule, private to the polling wait.
uint64_t gPollStart = 0;
uint64_t gPollTicks = 0;
bool gIoAccessDone = false;

void pauseAdapter(void* rec) { CB_Pause_sync_OS(rec); }

unsigned long long counterHz()
{
    if (cpuSpeedHz != 0) return cpuSpeedHz;
    static unsigned long long measured = GetCpuSpeedHz(nullptr);
    return measured;
}

int64_t monotonicNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);  // no system call (vDSO)
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Sleeps to the absolute deadline; a signal's interruption resumes it on the same deadline unless
// the stop flag is up. True when the deadline came.
bool sleepUntil(int64_t deadlineNs)
{
    struct timespec at;
    at.tv_sec = static_cast<time_t>(deadlineNs / 1000000000LL);
    at.tv_nsec = static_cast<long>(deadlineNs % 1000000000LL);
    for (;;) {
        const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        if (rc == 0) return true;
        if (rc != EINTR) return false;
        if (__atomic_load_n(&GBLbuf.stopExecutionFlag, __ATOMIC_RELAXED) != 0) return false;
    }
}

}  // namespace

extern "C" {

void clock_handler(int sig)
{
    (void)sig;
    if (G_MONITORING_ON) mon_sync_hdl_start = TvReadCycleCounter();
}

void TavoInit_sync_OS(sync_OSStruct* rec)
{
    if (rec == nullptr) return;
    nb_irq_expected = 0;
    if (!rec->polling) {
        struct timespec res;
        int rc = clock_getres(CLOCK_REALTIME, &res);
        if (rc != 0) {
            ST_ERROR("clock_getres error, rc = %d (errno = %d)\n", rc, errno);
            TavoSetErrorStatus(TAVO_ERR_RT_MODE_SETTINGS, "TavoInit_sync_OS");
            return;
        }
        ST_INFO(DEB_INIT_LEVEL, "Clock resolution is %f us", res.tv_sec * 1e6 + res.tv_nsec / 1000.0);
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = clock_handler;
        sigfillset(&sa.sa_mask);
        // No timer raises SIGALRM; a stray one must not end the process (its default action).
        sa.sa_flags = SA_RESTART;
        if (sigaction(SIGALRM, &sa, nullptr) != 0) ST_ERROR("Internal error : sigaction not set");
    }
    dsSyncOS.restart = 1;
    int rc = Register_CB_WaitForTimer(rec, rec->polling ? CB_WaitForTimer_sync_Polling : CB_WaitForTimer_sync_OS);
    if (rc != 0) {
        TavoSetErrorStatus(TAVO_ERR_RT_MODE_SETTINGS, "TavoInit_sync_OS");
    } else {
        ST_INFO(DEB_ALL_LEVEL, rec->polling ? "Registered CB_WaitForTimer_sync_Polling" : "Registered CB_WaitForTimer_sync_os");
    }
    Register_CB_Pause(rec, pauseAdapter);
    rec->currentPeriodUs = 0.0;
}

int TavoSyncOS_ApplyPeriod(sync_OSStruct* rec, double periodUs)
{
    if (rec == nullptr) return EINVAL;
    if (!isfinite(periodUs) || periodUs <= 0.0 || periodUs > kMaxPeriodUs) {
        ST_ERROR("Step timer: refused period of %g us; the previous period is kept", periodUs);
        return EINVAL;
    }
    if (rec->armed && rec->currentPeriodUs == periodUs) return 0;
    if (rec->polling) {
        rec->pollPeriodUs = static_cast<int>(periodUs);
        sync_qnx_clk_res_factor = 1;
        ST_INFO(DEB_RUN_LEVEL, "clk_res = %d us", rec->pollPeriodUs);
        ST_INFO(DEB_RUN_LEVEL, "clk_res_factor = %d", sync_qnx_clk_res_factor);
    } else {
        // The first deadline one period from now, as a periodic timer armed now would tick.
        const long long ns = static_cast<long long>(llround(periodUs * 1000.0));
        rec->periodNs = ns > 0 ? ns : 1;
        rec->armedAtNs = monotonicNs();
        rec->expiries = 0;
        ST_INFO(DEB_INIT_LEVEL, "timer time is set to %d us", static_cast<int>(periodUs));
    }
    rec->currentPeriodUs = periodUs;
    rec->armed = 1;
    return 0;
}

void TavoSetSyncOS(sync_OSStruct* rec)
{
    if (rec == nullptr) return;
    double p = static_cast<double>(TavoGetCalculationStep_us());
    if (rec->armed && rec->currentPeriodUs == p) return;
    // A refused period keeps the previous one.
    TavoSyncOS_ApplyPeriod(rec, p);
}

int TavoWaitForTimer_sync_OS(sync_OSStruct* rec)
{
    if (!rec->armed || rec->periodNs <= 0) {
        // Nothing paces the loop yet: a second, so that it does not spin.
        sleepUntil(monotonicNs() + 1000000000LL);
        return 0;
    }
    const int64_t period = rec->periodNs;
    const int64_t next = rec->armedAtNs + static_cast<int64_t>(rec->expiries + 1) * period;
    int64_t now = monotonicNs();
    // The step still computed when its next tick was due: the period elapsed before it finished.
    const bool late = now >= next;
    if (!late) {
        if (!sleepUntil(next)) return 0;
        now = monotonicNs();  // no system call (vDSO)
    }
    rec->wokeAtNs = now;
    if (G_MONITORING_ON) mon_sync_hdl_start = TvReadCycleCounter();
    // The tick taken is the last one due; those before it after `next` were periods without a step.
    uint64_t due = static_cast<uint64_t>((now - rec->armedAtNs) / period);
    if (due < rec->expiries + 1) due = rec->expiries + 1;
    const uint64_t merged = due - (rec->expiries + 1);
    rec->expiries = due;
    const uint64_t lost = (late ? 1u : 0u) + merged;
    onOverrunsDetected(lost > UINT_MAX ? UINT_MAX : static_cast<unsigned>(lost));
    errno = EINTR;
    return -1;
}

void CB_WaitForTimer_sync_OS(void* rec)
{
    if (rec != nullptr) TavoWaitForTimer_sync_OS(static_cast<sync_OSStruct*>(rec));
}

int TavoWaitForTimer_sync_Polling(sync_OSStruct* rec)
{
    (void)rec;
    if (dsSyncOS.restart) {
        if (!gIoAccessDone) {
            gIoAccessDone = true;
            if (timing_outp) TvInitIOAccess();
        }
        dsSyncOS.restart = 0;
        gPollStart = TvReadCycleCounter();
        gPollTicks = 2;
        return 0;
    }
    const double h = TavoGetCalculationStep();
    const double hz = static_cast<double>(counterHz());
    const double cyclesPerStep = hz * h;
    if (!isfinite(cyclesPerStep) || cyclesPerStep <= 0.0) return 0;  // no step to pace with
    const double elapsed = static_cast<double>(TvReadCycleCounter() - gPollStart);
    double target = cyclesPerStep * static_cast<double>(gPollTicks);
    if (elapsed > target) {
        // Skip the missed boundaries (the next one at or after now), counting each.
        uint64_t ticks = static_cast<uint64_t>(ceil(elapsed / cyclesPerStep));
        uint64_t missed = ticks > gPollTicks ? ticks - gPollTicks : 1;
        onOverrunsDetected(missed > UINT_MAX ? UINT_MAX : static_cast<unsigned>(missed));
        if (ticks > gPollTicks) gPollTicks = ticks;
        target = cyclesPerStep * static_cast<double>(gPollTicks);
    }
    const uint64_t targetCycles = static_cast<uint64_t>(target);
    while (TvReadCycleCounter() - gPollStart < targetCycles) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    ++gPollTicks;
    if (G_MONITORING_ON) mon_sync_hdl_start = TvReadCycleCounter();
    return 0;
}

void CB_WaitForTimer_sync_Polling(void* rec) { TavoWaitForTimer_sync_Polling(static_cast<sync_OSStruct*>(rec)); }

int CB_Pause_sync_OS(void* rec)
{
    (void)rec;
    dsSyncOS.restart = 1;
    OSLastPause = TavoReadActualStep();
    return 1;
}

int TavoClose_sync_OS(sync_OSStruct* rec)
{
    if (rec == nullptr) return 0;
    if (rec->polling) return 1;
    rec->armed = 0;
    rec->currentPeriodUs = 0.0;
    rec->periodNs = 0;
    return 0;
}

int TavoCheckStepSize(sync_OSStruct* rec, int stepUs)
{
    if (TavoSyncOS == 0 || (rec != nullptr && rec->polling) || stepUs >= 20) return 1;
    if (global_print_level > ALWAYS_LEVEL) return -1;
    ST_ERROR("Could not set the Step size to %.6f s", stepUs / 1e6);
    ST_INFO(ALWAYS_LEVEL, "Step size must be superior or equal to 20 us in Software synchronized mode");
    ST_INFO(ALWAYS_LEVEL, "Use Hardware synchronized mode , BOLT mode or adjust the Step size of the model\n");
    return -1;
}

int TavoSoftTimer_Create(int polling)
{
    if (sync_OS_ld != nullptr) return 0;
    sync_OSStruct* rec = static_cast<sync_OSStruct*>(calloc(1, sizeof(sync_OSStruct)));
    if (rec == nullptr) return ENOMEM;
    rec->polling = polling ? 1 : 0;
    sync_OS_ld = rec;
    TavoInit_sync_OS(rec);
    return 0;
}

int TavoSoftTimer_IsPolling(void) { return sync_OS_ld != nullptr && sync_OS_ld->polling ? 1 : 0; }

void TavoSoftTimer_Delete(void)
{
    sync_OSStruct* rec = sync_OS_ld;
    if (rec == nullptr) return;
    sync_OS_ld = nullptr;
    TavoClose_sync_OS(rec);
    free(rec);
}

}  // extern "C"
