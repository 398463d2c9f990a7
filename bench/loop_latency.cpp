// Wake-up latency of the execution loop on its software step timer, at 1 ms and 100 us steps, with
// the overrun count the loop recorded, beside cyclictest run at the same interval in the same run.
//
// The loop runs a model whose step does nothing, from pause into run (as auto-run would) until its
// stop time. After each tick the wait reads the timer: the time since the last expiry is the
// wake-up latency of that step. cyclictest (package rt-tests) measures the same for a plain thread.
// With root rights both run SCHED_FIFO 80 with memory locked; otherwise both run unprivileged.
//
// Usage: loop_latency [seconds per run, 1 to 60; default 3]
#include <errno.h>
#include <signal.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoRatesMem.h"
#include "executive/TavoExecLoopModel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoInfoRegister.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoStatusExchange.h"
#include "executive/TavoStepTimer.h"

extern "C" {
// Declared by hand with C linkage, where the linker does not compare types, so each must match its
// definition exactly. runLoop sets all five before every run.
extern double calcStep;
extern double modelStopTime;
extern int TavoMaster;
extern int nbSubSys;
extern int gPauseSleepMs;
}

namespace {

// Result of one run from either source. When `ok` is false only `note` means anything, and row
// prints it in place of figures. `overruns` stays -1 where nothing counts them, as for cyclictest,
// and is then shown as "-".
struct Stats {
    long samples = 0;
    double medianUs = 0, p99Us = 0, maxUs = 0;
    long overruns = -1;
    bool ok = false;
    std::string note;
};

// Sized and filled with zeros by runLoop before the loop starts, so that benchWait stores samples
// without allocating between ticks. `gCount` tells how many entries are real.
std::vector<double> gLatencyUs;
size_t gCount = 0;
double gStepSeconds = 0.001;
uint8_t gStop = 0;

// Stands in for the timer's own wait: it calls that wait, then samples at once, so the figure
// includes the cost of waking and of one timer_gettime.
void benchWait(void* rec)
{
    sync_OSStruct* r = static_cast<sync_OSStruct*>(rec);
    TavoWaitForTimer_sync_OS(r);
    struct itimerspec its;
    if (timer_gettime(r->timerId, &its) != 0) return;
    // it_value is the time left to the next expiry, so period minus remainder is the time since
    // the last one: at a 1 ms step, 988000 ns left gives 12 us. The result cannot exceed one
    // period, so a wake-up later than that shows only its part past the latest expiry. Samples
    // beyond the buffer are dropped.
    double periodNs = its.it_interval.tv_sec * 1e9 + its.it_interval.tv_nsec;
    double leftNs = its.it_value.tv_sec * 1e9 + its.it_value.tv_nsec;
    if (gCount < gLatencyUs.size()) gLatencyUs[gCount++] = (periodNs - leftNs) / 1000.0;
}

void benchPause(void* rec) { CB_Pause_sync_OS(rec); }
// Runs while the loop is paused and presses the execute button in software, which takes the run
// out of its initial pause with no operator.
void startRun(void*) { ButtonCommand = TAVO_BUTTON_EXECUTE; }

void noStep(void*) {}
uint8_t getStop(void*) { return gStop; }
void setStop(void*, uint8_t v) { gStop = v; }
const char* noError(void*) { return nullptr; }
double fixedStep(void*) { return gStepSeconds; }
// Filled by position, so the order must follow the members of TavoLoopModelOps. The stop pair
// shares `gStop`, which runLoop clears so that a stop from one run cannot carry over into the
// next.
const TavoLoopModelOps kOps = {noStep, getStop, setStop, noError, fixedStep};

// Takes its vector by value because it sorts it; the caller's order is kept.
Stats summarise(std::vector<double> v)
{
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.samples = static_cast<long>(v.size());
    s.medianUs = v[v.size() / 2];
    // Zero-based rank, rounded down: 2999 samples give index 2969. For an even count the median
    // above is the upper of the two middle values.
    s.p99Us = v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
    s.maxUs = v.back();
    s.ok = true;
    return s;
}

// Puts the executive's globals into a known paused state, hooks the measurement into the timer's
// callbacks, runs the loop in this thread until the stop time, then takes the hooks out again. The
// globals are shared by the whole process, so runs must follow one another, never overlap.
Stats runLoop(int stepUs, int seconds, bool privileged)
{
    double counter = 0.0;
    TavoActualStep = &counter;
    gStepSeconds = stepUs / 1e6;
    gStop = 0;
    calcStep = gStepSeconds;
    modelStopTime = seconds;
    TavoSyncOS = 1;
    TavoSimulationMode = 0;
    TavoMaster = 1;
    nbSubSys = 1;
    subSysInfo.typeOfClock = TAVO_CLOCK_OWN;
    TavoStatusDecimation = 1;
    gNbStepWithoutOverruns = 10;
    gPauseSleepMs = 1;
    TavoStopOnOverrun = 0;
    TavoExecState = TAVO_STATE_PAUSE;
    lastTavoExecState = TAVO_STATE_PAUSE;
    ButtonCommand = TAVO_BUTTON_PAUSE;
    GBLbuf.stopExecutionFlag = 0;
    memset(&StatusLocal, 0, sizeof StatusLocal);
    memset(&StatusRequest, 0, sizeof StatusRequest);
    TavoStatusSetCode(&StatusLocal, 2);  // a model process begins paused
    TavoStatusSetCode(&StatusRequest, 2);
    if (privileged) {
        desiredPrio = 80;
        desiredAlgo = SCHED_FIFO;
    }
    // One slot per expected tick plus 1000 spare: 3 s at 100 us gives 31000. Writing the zeros
    // also touches the pages before timing begins.
    gLatencyUs.assign(static_cast<size_t>(seconds) * 1000000 / stepUs + 1000, 0.0);
    gCount = 0;

    TavoIoCallbacks_Reset();
    Stats s;
    if (TavoSoftTimer_Create(0) != 0 || sync_OS_ld == nullptr) {
        s.note = "no timer";
        return s;
    }
    TavoIoCallbacks_Reset();  // keep the timer, wrap its wait with the measurement
    // The record registered here is what benchWait receives and casts to sync_OSStruct, so it must
    // be `sync_OS_ld`. startRun ignores its argument and can take null.
    Register_CB_WaitForTimer(sync_OS_ld, benchWait);
    Register_CB_Pause(sync_OS_ld, benchPause);
    Register_CB_DuringPause(nullptr, startRun);
    TavoExecLoop_SetModelOps(&kOps);

    TavoLoopTask task = {nullptr, 0};
    TavoExecutionMainLoop(&task);

    // Copies only the filled part; the zeros behind it would pull the median down.
    std::vector<double> lat(gLatencyUs.begin(), gLatencyUs.begin() + static_cast<long>(gCount));
    // The first wait after arming measures the arming itself, not a tick.
    if (!lat.empty()) lat.erase(lat.begin());
    s = summarise(lat);
    s.overruns = TavoNbOverrun;
    TavoSoftTimer_Delete();
    TavoIoCallbacks_Reset();
    TavoExecLoop_SetModelOps(nullptr);
    // `counter` is a local of this function, so the global pointer must leave it before the
    // return.
    TavoActualStep = &tmpStep;
    if (privileged) {
        // Back to normal scheduling, whose only valid priority is 0. A child started by popen
        // inherits the policy, so cyclictest would otherwise start under this run's real-time one.
        struct sched_param p = {0};
        sched_setscheduler(0, SCHED_OTHER, &p);
    }
    return s;
}

// Runs cyclictest with one thread and rebuilds the statistics from its printed histogram, one
// bucket per microsecond, as single samples are not printed.
Stats runCyclictest(int stepUs, int seconds, bool privileged)
{
    Stats s;
    const int histUs = 5000;
    char cmd[256];
    snprintf(cmd, sizeof cmd, "cyclictest -q %s -i %d -D %d -t 1 -h %d 2>&1",
             privileged ? "-m -p 80" : "", stepUs, seconds, histUs);
    FILE* p = popen(cmd, "r");
    if (p == nullptr) {
        s.note = "cannot start cyclictest";
        return s;
    }
    // One slot more than `histUs`, because the parser below accepts the bucket `histUs` itself.
    std::vector<long> hist(static_cast<size_t>(histUs) + 1, 0);
    long total = 0, maxUs = -1, overflows = 0;
    char line[512];
    bool any = false;
    while (fgets(line, sizeof line, p) != nullptr) {
        long a, b;
        if (line[0] != '#' && sscanf(line, "%ld %ld", &a, &b) == 2 && a >= 0 && a <= histUs) {
            hist[static_cast<size_t>(a)] += b;
            any = true;
        } else if (sscanf(line, "# Total: %ld", &a) == 1) {
            total = a;
        } else if (sscanf(line, "# Max Latencies: %ld", &a) == 1) {
            maxUs = a;
        } else if (sscanf(line, "# Histogram Overflows: %ld", &a) == 1) {
            overflows = a;
        }
    }
    int rc = pclose(p);
    // Both histogram rows and the maximum line are required, so output cut short is not reported
    // as a result.
    if (!any || maxUs < 0) {
        s.note = rc == 0 ? "no output" : "cyclictest not available (package rt-tests)";
        return s;
    }
    long n = 0;
    for (long c : hist) n += c;
    // Samples too long for the histogram still count towards the ranks; leaving them out would
    // make the percentiles look better.
    n += overflows;
    // Walks the buckets until more than `want` samples are passed, the same rank as in summarise.
    // With counts of 1 at 0 us, 2 at 3 us and 1 at 9 us, q = 0.5 wants 2; the running sum goes 1,
    // 3, so the answer is 3 us. A rank among the overflows yields 5000, which is then a lower
    // bound.
    auto percentile = [&](double q) {
        long want = static_cast<long>(q * static_cast<double>(n));
        long seen = 0;
        for (size_t us = 0; us < hist.size(); ++us) {
            seen += hist[us];
            if (seen > want) return static_cast<double>(us);
        }
        return static_cast<double>(histUs);
    };
    s.samples = total > 0 ? total : n;
    s.medianUs = percentile(0.5);
    s.p99Us = percentile(0.99);
    s.maxUs = static_cast<double>(maxUs);
    s.ok = true;
    return s;
}

void row(int stepUs, const char* source, const Stats& s)
{
    if (!s.ok) {
        printf("%6d us  %-16s %s\n", stepUs, source, s.note.c_str());
        return;
    }
    char overruns[32] = "-";
    if (s.overruns >= 0) snprintf(overruns, sizeof overruns, "%ld", s.overruns);
    printf("%6d us  %-16s %9ld %10.1f %10.1f %10.1f %9s\n", stepUs, source, s.samples, s.medianUs, s.p99Us, s.maxUs,
           overruns);
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 3;
    if (argc > 1) {
        char* end = nullptr;
        long v = strtol(argv[1], &end, 10);
        // Rejects empty text and trailing characters such as "3s". A number too large for strtol
        // saturates and fails the upper limit.
        if (end == argv[1] || *end != '\0' || v < 1 || v > 60) {
            fprintf(stderr, "usage: %s [seconds per run, 1 to 60]\n", argv[0]);
            return 2;
        }
        seconds = static_cast<int>(v);
    }
    const bool privileged = geteuid() == 0;
    // MCL_FUTURE also covers the latency buffers allocated later. Locks do not pass to child
    // processes, hence cyclictest's own -m.
    if (privileged) mlockall(MCL_CURRENT | MCL_FUTURE);
    printf("Execution loop wake-up latency (software timer, %s) and cyclictest, %d s per run\n",
           privileged ? "SCHED_FIFO 80, memory locked" : "unprivileged", seconds);
    printf("%9s  %-16s %9s %10s %10s %10s %9s\n", "step", "source", "samples", "median_us", "p99_us", "max_us",
           "overruns");
    const int steps[] = {1000, 100};
    for (int stepUs : steps) {
        Stats loop = runLoop(stepUs, seconds, privileged);
        row(stepUs, "loop (timer)", loop);
        // Shows the row before the next run, which is silent for several seconds.
        fflush(stdout);
        Stats ct = runCyclictest(stepUs, seconds, privileged);
        row(stepUs, "cyclictest", ct);
        fflush(stdout);
    }
    return 0;
}
