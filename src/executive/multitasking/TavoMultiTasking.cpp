// The rate threads of a multitasking model and the base rate's dispatch.
#include "executive/multitasking/TavoMultiTasking.h"

#include <errno.h>
#include <math.h>
#include <sched.h>
#include <time.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoExecLoopModel.h"
#include "executive/TavoExternal.h"
#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoUnitServices.h"
#include "executive/TavoStatusExchange.h"
#include "executive/TavoThread.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "executive/parameters/TavoParameters.h"

#define MT_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)
#define MT_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

namespace {

const size_t kStackBytes = 61439;
const char kSource[] = "TavoMultiTasking";

// Bolt mode's pacing: a release increments `a`, the waiter spins while a == b, then increments b.
struct CounterPair {
    volatile int a;
    volatile int b;
};

struct TaskRecord {
    int taskIndex;
    long* threads;
    sem_t* reply;
    sem_t* unblock;
    CounterPair* replyFlags;
    CounterPair* unblockFlags;
    void* model;
    int* sampleHits;
    TavoUpdateContinuousStatesFn updateContinuousStates;
    TavoUpdateTaskTimesFn updateTaskTimes;
    TavoRateSchedulerFn rateScheduler;
};

// Pacing state of one TavoMultiTasking call.
struct Pacing {
    int count = 0;  // NUMST + 1
    bool bolt = false;
    long* threads = nullptr;
    sem_t* reply = nullptr;
    sem_t* unblock = nullptr;
    CounterPair* replyFlags = nullptr;
    CounterPair* unblockFlags = nullptr;
    // Releases given and runs done per task: a stopping thread first runs every release it was given.
    volatile long* released = nullptr;
    volatile long* done = nullptr;
    sem_t* exited = nullptr;
    volatile int stop = 0;
    int firstRate = 0;  // the first slower rate's task; the last is count - 2
};

Pacing gPacing;
// A rate thread of the last call had not ended at its stop: its pacing objects were kept for it.
bool gPacingKept = false;
TaskRecord gBase;
TaskRecord gBaseThreadRecord;
sem_t semWaitThread;
sem_t SubRateThreadReady;
const TavoLoopModelOps* gPreviousOps = nullptr;

int load(volatile int* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void bump(volatile int* p) { __atomic_fetch_add(p, 1, __ATOMIC_ACQ_REL); }

// Spins until the pair was released, then takes the release.
void takePair(CounterPair* c) {
    while (load(&c->a) == load(&c->b)) {
    }
    bump(&c->b);
}

void release(int t) {
    __atomic_fetch_add(&gPacing.released[t], 1, __ATOMIC_ACQ_REL);
    if (gPacing.bolt)
        bump(&gPacing.unblockFlags[t].a);
    else
        sem_post(&gPacing.unblock[t]);
}

void waitRelease(int t) {
    if (gPacing.bolt)
        takePair(&gPacing.unblockFlags[t]);
    else
        while (sem_wait(&gPacing.unblock[t]) != 0 && errno == EINTR) {
        }
}

void reply(int t) {
    if (gPacing.bolt)
        bump(&gPacing.replyFlags[t].a);
    else
        sem_post(&gPacing.reply[t]);
}

// Takes the task's reply without waiting: false while its previous run goes on.
bool tryTakeReply(int t) {
    if (!gPacing.bolt) return sem_trywait(&gPacing.reply[t]) == 0;
    CounterPair* c = &gPacing.replyFlags[t];
    if (load(&c->a) == load(&c->b)) return false;
    bump(&c->b);
    return true;
}

bool stopAsked() { return __atomic_load_n(&GBLbuf.stopExecutionFlag, __ATOMIC_RELAXED) != 0; }

// The waits between the two loops end with the stop flag: the peer loop stops only once the flag
// is up, so a loop whose peer has ended never waits on it for good.
bool waitSemOrStop(sem_t* s) {
    for (;;) {
        if (sem_trywait(s) == 0) return true;
        if (stopAsked()) return false;
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 20 * 1000 * 1000;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_nsec -= 1000000000L;
            until.tv_sec += 1;
        }
        if (sem_timedwait(s, &until) == 0) return true;
    }
}

bool takePairOrStop(CounterPair* c) {
    for (unsigned spins = 1; load(&c->a) == load(&c->b); ++spins) {
        if (stopAsked()) return false;
        // A loaded machine may run both loops on one processor: let the releaser in now and then.
        if ((spins & 4095u) == 0) sched_yield();
    }
    bump(&c->b);
    return true;
}

bool takeReplyOrStop(int t) {
    return gPacing.bolt ? takePairOrStop(&gPacing.replyFlags[t]) : waitSemOrStop(&gPacing.reply[t]);
}

bool separateComm() { return FWtid >= 0; }

// A slower rate on a thread of its own has run every release it was given. Its runs are counted,
// not its replies: after an overrun its queued release leaves a reply more than the hits that took
// one, and a reply taken for a hit would hide the next overrun.
bool rateThreadIdle(int t) {
    return __atomic_load_n(&gPacing.done[t], __ATOMIC_ACQUIRE) >= __atomic_load_n(&gPacing.released[t], __ATOMIC_ACQUIRE);
}

// Read by the thread that releases the rate threads (or while it waits on the other loop): none
// can start a run between this answer and what its caller does next.
int subRatesIdle() {
    for (int t = FIRST_TID + 1; t < NUMST; ++t)
        if (t != FWtid && !rateThreadIdle(t)) return 0;
    return 1;
}

unsigned rateCpuMask(int taskIndex) {
    const int cpus = TavoNumCpus > 0 ? TavoNumCpus : 1;
    const int core = _assignedCpuMap[_indexAssignedToPhysNode];
    return 1u << (((taskIndex + core - FIRST_TID) % cpus + cpus) % cpus % 32);
}

void lockToCore(const char* who, int taskIndex) {
    const unsigned mask = rateCpuMask(taskIndex);
    MT_INFO(DEB_ALL_LEVEL, "%s: assigning model TID %d, OS thread %d, to cpu mask 0x%lx\n", who, taskIndex,
            static_cast<int>(TvGetCurrentThreadId()), static_cast<unsigned long>(mask));
    if (TvAssignCpuMask(mask) != 0)
        MT_ERROR("%s: could not assign subrate (OS thread %d) to CPU mask 0x%lx\n", who,
                 static_cast<int>(TvGetCurrentThreadId()), static_cast<unsigned long>(mask));
}

// One run of a slower rate: its outputs, its update and its task time.
void rateStep(const TaskRecord& r) {
    MdlOutputs(r.taskIndex);
    MdlUpdate(r.taskIndex);
    if (r.updateTaskTimes != nullptr) r.updateTaskTimes(Tavo_rtmGetTPtr(r.model), Tavo_rtmGetTimingData(r.model), r.taskIndex);
    __atomic_fetch_add(&TavoRateRuns[r.taskIndex & 63], 1, __ATOMIC_RELAXED);
}

void* subRateEntry(void* record) {
    rt_SubRateInitClose(record);
    return nullptr;
}

// The base rate's dispatch: the scheduler's stop time, then every slower task with a hit is released
// (its overrun counted first when it has not replied yet).
void dispatch(const TaskRecord& r) {
    void* m = r.model;
    if (r.rateScheduler != nullptr)
        Tavo_rtsiSetSolverStopTime(m, r.rateScheduler(Tavo_rtmGetNumSampleTimes(m), Tavo_rtmGetTimingData(m),
                                                      Tavo_rtmGetSampleHitPtr(m), Tavo_rtmGetPerTaskSampleHitsPtr(m)));
    int* hits = Tavo_rtmGetSampleHitPtr(m);
    // A change is written here, before any release, while no thread runs the model: every slower
    // rate has run its releases and the base rate has not begun its outputs. With a separate
    // communication loop that task must also have replied at its hit (and is not released yet).
    // Otherwise it waits, still ordered, for a later dispatch: written beside a rate's run, it
    // would be read half written.
    bool commFree = false;
    const bool commHit = separateComm() && hits != nullptr && hits[FWtid];
    if (commHit) {
        commFree = tryTakeReply(FWtid);
        if (!commFree) onOverrunDetected();
    }
    if (__atomic_load_n(&statusParam, __ATOMIC_ACQUIRE) == TAVO_PARAM_CHANGE_APPLY && (!separateComm() || commFree) &&
        subRatesIdle())
        TavoParameter_Update(m);
    for (int t = FIRST_TID + 1; t < NUMST; ++t) {
        if (hits == nullptr || !hits[t]) continue;
        if (t != FWtid && !rateThreadIdle(t)) onOverrunDetected();
        release(t);
    }
}

// The exchange manager, the acquisition and the model's communication with the other partitions
// stay with the communication task.
void afterStepExchange(void* model) {
    int s = TavoSyncExchangerManager_AfterStep();
    if (s != 0) TavoUpdateSR(s);
    if (callAcq) TavoAcq_Data(model, 1);
    TavoAcq_UpdateAcquisition(acquisitionService, model);
}

// The loop's step in this mode: the dispatch, then the base rate's own step.
void baseRateStep(void* model) {
    const TaskRecord& r = gBase;
    const bool alsoComm = !separateComm();
    dispatch(r);
    if (alsoComm) TavoSyncExchangerManager_BeforeStep();
    TavoParameters_Update(parameterServiceCallback, model);
    TavoMonitoring_LogStart(mon_major_compute_id);
    MdlOutputs(FIRST_TID);
    MdlUpdate(FIRST_TID);
    TavoMonitoring_LogStop(mon_major_compute_id);
    if (alsoComm) afterStepExchange(model);
    if (Tavo_rtmGetSampleTime(model, 0) == 0.0) {
        if (r.updateContinuousStates != nullptr) r.updateContinuousStates(model);
    } else if (r.updateTaskTimes != nullptr) {
        r.updateTaskTimes(Tavo_rtmGetTPtr(model), Tavo_rtmGetTimingData(model), 0);
    }
    if (alsoComm && FIRST_TID == 1 && r.updateTaskTimes != nullptr)
        r.updateTaskTimes(Tavo_rtmGetTPtr(model), Tavo_rtmGetTimingData(model), 1);
    __atomic_fetch_add(&TavoRateRuns[FIRST_TID & 63], 1, __ATOMIC_RELAXED);
}

// The communication task's step on its own loop, between its release and its reply.
void commTaskStep(void* model) {
    const int t = FWtid;
    TavoSyncExchangerManager_BeforeStep();
    TavoParameters_Update(parameterServiceCallback, model);
    MdlOutputs(t);
    MdlUpdate(t);
    afterStepExchange(model);
    if (gBase.updateTaskTimes != nullptr) gBase.updateTaskTimes(Tavo_rtmGetTPtr(model), Tavo_rtmGetTimingData(model), t);
    __atomic_fetch_add(&TavoRateRuns[t & 63], 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&gPacing.done[t], 1, __ATOMIC_ACQ_REL);
    reply(t);
}

int loopTaskIndex(void* taskArg);

// The communication loop of a split process runs the communication task's step, every other loop
// the base rate's.
void multiStep(void* model, void* taskArg) {
    if (separateComm() && taskArg != nullptr && loopTaskIndex(taskArg) == FWtid)
        commTaskStep(model);
    else
        baseRateStep(model);
}

// ---- The loop's meeting points when the communication task has a loop of its own ----

int loopTaskIndex(void* taskArg) { return static_cast<TavoLoopTask*>(taskArg)->taskIndex; }
int hookIsBaseRate(void* taskArg) { return loopTaskIndex(taskArg) != FWtid; }
int hookIsCommunication(void* taskArg) { return loopTaskIndex(taskArg) == FWtid; }

int hookRateWait(void*) {
    if (gPacing.bolt) return takePairOrStop(&gPacing.unblockFlags[FWtid]);
    return waitSemOrStop(&gPacing.unblock[FWtid]);
}

int hookCommRateCheck(void*, int state, unsigned singleStepCount) {
    const double c = TavoReadActualStep();
    const long rate = FWrate > 0 ? FWrate : 1;
    if (c != 0.0 && (static_cast<long>(c) - 1) % rate != 0 && state != TAVO_STATE_SINGLE_STEP && singleStepCount == 0)
        return 1;
    if (!takeReplyOrStop(FWtid)) return 0;
    reply(FWtid);
    return 1;
}

void hookPauseEnd(void*) { reply(FWtid); }

// The state is read again once the communication thread has replied: a pause cycle of its own that
// left pause must not be followed by a release the dispatch did not give.
int hookPauseHandOver(void*) {
    if (!takeReplyOrStop(FWtid)) return 0;
    if (TavoExecState == TAVO_STATE_PAUSE)
        release(FWtid);
    else
        reply(FWtid);
    return 1;
}

int hookSingleStepEndWait(void*) { return takeReplyOrStop(FWtid); }
void hookSingleStepEndDone(void*) { reply(FWtid); }

const TavoLoopRateHooks kRateHooks = {hookIsBaseRate,    hookIsCommunication,  hookRateWait,         hookCommRateCheck,
                                      hookPauseEnd,      hookPauseHandOver,    hookSingleStepEndWait, hookSingleStepEndDone};

void* baseRateEntry(void* record) {
    rt_BaseRateInitClose(record);
    return nullptr;
}

// Each loop of this process waits once for its go; the start posts it once every thread is placed.
void waitThreadGo(void*) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    int r;
    while ((r = sem_timedwait(&semWaitThread, &until)) != 0 && errno == EINTR) {
    }
    if (r != 0) MT_ERROR("TavoMultiTasking: the loop's start was not given within 10 s");
}

uint8_t opGetStop(void* m) { return gPreviousOps->getStopRequested(m); }
void opSetStop(void* m, uint8_t f) { gPreviousOps->setStopRequested(m, f); }
const char* opError(void* m) { return gPreviousOps->getErrorStatus(m); }
double opFixedStep(void* m) { return gPreviousOps->getFixedStepSize(m); }
const TavoLoopModelOps kMultiOps = {multiStep, opGetStop, opSetStop, opError, opFixedStep};

bool allocPacing(int n, bool bolt) {
    gPacing = Pacing();
    gPacing.count = n;
    gPacing.bolt = bolt;
    gPacing.threads = static_cast<long*>(calloc(n, sizeof(long)));
    gPacing.released = static_cast<volatile long*>(calloc(n, sizeof(long)));
    gPacing.done = static_cast<volatile long*>(calloc(n, sizeof(long)));
    gPacing.exited = static_cast<sem_t*>(calloc(n, sizeof(sem_t)));
    if (bolt) {
        gPacing.replyFlags = static_cast<CounterPair*>(calloc(n, sizeof(CounterPair)));
        gPacing.unblockFlags = static_cast<CounterPair*>(calloc(n, sizeof(CounterPair)));
    } else {
        gPacing.reply = static_cast<sem_t*>(calloc(n, sizeof(sem_t)));
        gPacing.unblock = static_cast<sem_t*>(calloc(n, sizeof(sem_t)));
    }
    if (!gPacing.threads || !gPacing.released || !gPacing.done || !gPacing.exited ||
        (bolt ? (!gPacing.replyFlags || !gPacing.unblockFlags) : (!gPacing.reply || !gPacing.unblock)))
        return false;
    for (int t = 0; t < n; ++t) {
        sem_init(&gPacing.exited[t], 0, 0);
        if (bolt) {
            gPacing.replyFlags[t].a = 1;  // one completed run: the first dispatch finds the task free
        } else {
            sem_init(&gPacing.unblock[t], 0, 0);
            sem_init(&gPacing.reply[t], 0, 1);
        }
    }
    return true;
}

void freePacing() {
    for (int t = 0; t < gPacing.count; ++t) {
        if (gPacing.exited) sem_destroy(&gPacing.exited[t]);
        if (!gPacing.bolt && gPacing.unblock && gPacing.reply) {
            sem_destroy(&gPacing.unblock[t]);
            sem_destroy(&gPacing.reply[t]);
        }
    }
    free(gPacing.threads);
    free(const_cast<long*>(gPacing.released));
    free(const_cast<long*>(gPacing.done));
    free(gPacing.exited);
    free(gPacing.reply);
    free(gPacing.unblock);
    free(gPacing.replyFlags);
    free(gPacing.unblockFlags);
    gPacing = Pacing();
}

// Ends the sub-rate threads: each runs the releases it was given, then leaves (at most 1 s each).
// False when one has not left: it still runs the model, on the pacing objects.
bool stopRateThreads() {
    __atomic_store_n(&gPacing.stop, 1, __ATOMIC_RELEASE);
    bool ended = true;
    for (int t = gPacing.firstRate; t < gPacing.count - 1; ++t) {
        if (gPacing.threads[t] == 0) continue;
        if (gPacing.bolt)
            bump(&gPacing.unblockFlags[t].a);
        else
            sem_post(&gPacing.unblock[t]);
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 1;
        int r;
        while ((r = sem_timedwait(&gPacing.exited[t], &until)) != 0 && errno == EINTR) {
        }
        if (r == 0) {
            gPacing.threads[t] = 0;
        } else {
            ended = false;
            MT_ERROR("TavoMultiTasking: the thread of rate %d did not end within 1 s of the stop (its run goes on)", t);
        }
    }
    return ended;
}

bool runWithCommThread(void* model, double h);

}  // namespace

extern "C" {

int FWtid = -1;
int BaseRatetid = 0;
volatile int ExecutionMainLoopFinished = 0;
volatile long TavoRateRuns[64];

int rt_SubRateInitClose(void* record) {
    const TaskRecord r = *static_cast<const TaskRecord*>(record);
    sem_post(&SubRateThreadReady);
    lockToCore("rt_SubRateInitClose", r.taskIndex);
    const int t = r.taskIndex;
    // Every wake-up is one release, or the stop order once every release was run.
    for (;;) {
        waitRelease(t);
        if (__atomic_load_n(&gPacing.done[t], __ATOMIC_ACQUIRE) < __atomic_load_n(&gPacing.released[t], __ATOMIC_ACQUIRE)) {
            rateStep(r);
            __atomic_fetch_add(&gPacing.done[t], 1, __ATOMIC_ACQ_REL);
        } else if (__atomic_load_n(&gPacing.stop, __ATOMIC_ACQUIRE)) {
            break;
        }
    }
    sem_post(&gPacing.exited[t]);
    return 0;
}

int rt_BaseRateInitClose(void* record) {
    TaskRecord r = *static_cast<const TaskRecord*>(record);
    lockToCore("rt_BaseRateInitClose", r.taskIndex);
    TavoLoopTask task = {r.model, r.taskIndex};
    TavoExecutionMainLoop(&task);
    __atomic_store_n(&ExecutionMainLoopFinished, 1, __ATOMIC_RELEASE);
    TvStateChanged();  // wakes the communication thread awaiting this end
    return 0;
}

void TavoMultiTasking(void* model, TavoUpdateContinuousStatesFn updateContinuousStates,
                      TavoUpdateTaskTimesFn updateTaskTimes, TavoRateSchedulerFn rateScheduler) {
    MT_INFO(DEB_ALL_LEVEL, "TavoMultiTasking()");
    if (gPacingKept) {
        // The threads of the last call share these globals: nothing starts before they have ended.
        if (!stopRateThreads()) {
            TavoSetErrorStatusMsg(TAVO_ERR_TIMEOUT, kSource, "a rate thread of the last run still runs the model: nothing started");
            return;
        }
        freePacing();
        gPacingKept = false;
    }
    ExecutionMainLoopFinished = 0;
    memset(const_cast<long*>(TavoRateRuns), 0, sizeof TavoRateRuns);
    if (NUMST < 1 || NUMST > 63 || FIRST_TID < 0 || FIRST_TID >= NUMST) {
        MT_ERROR("_beginthread ERROR !");
        TavoSetErrorStatus(TAVO_ERR_BEGIN_THREAD, kSource);
        return;
    }
    sem_init(&SubRateThreadReady, 0, 0);
    sem_init(&semWaitThread, 0, 0);
    bool failed = !allocPacing(NUMST + 1, TavoLocalBoltMode != 0);
    gPacing.firstRate = FIRST_TID + 1;
    FWtid = -1;
    const double h = TavoExecLoop_GetModelOps()->getFixedStepSize(model);
    TaskRecord rec = {0, gPacing.threads, gPacing.reply, gPacing.unblock, gPacing.replyFlags, gPacing.unblockFlags,
                      model, Tavo_rtmGetSampleHitPtr(model), nullptr, updateTaskTimes, nullptr};
    for (int t = FIRST_TID + 1; !failed && t < NUMST; ++t) {
        // The task at the communication rate runs the loop on the calling thread.
        const double st = Tavo_rtmGetSampleTime(model, t);
        if (FWtid < 0 && FWrate > 1 && fabs(st - h * FWrate) <= 1e-9 * h) {
            FWtid = t;
            continue;
        }
        rec.taskIndex = t;
        const int prio = desiredPrio == 0 ? -1 : desiredPrio - (t - FIRST_TID);
        const long id = TvBeginThread2(subRateEntry, &rec, kStackBytes, prio, desiredAlgo);
        if (id == -1) {
            MT_ERROR("_beginthread ERROR !");
            failed = true;
            break;
        }
        gPacing.threads[t] = id;
        sem_wait(&SubRateThreadReady);
        MT_INFO(ALWAYS_LEVEL, "Running subRate every %fs at priority=%d, thread_id = %lu", st, prio,
                static_cast<unsigned long>(id));
    }
    gBase = {FIRST_TID, gPacing.threads, gPacing.reply, gPacing.unblock, gPacing.replyFlags, gPacing.unblockFlags,
             model, Tavo_rtmGetSampleHitPtr(model), updateContinuousStates, updateTaskTimes, rateScheduler};
    bool freeable = true;
    if (failed) {
        TavoSetErrorStatus(TAVO_ERR_BEGIN_THREAD, kSource);
    } else if (FWtid >= 0) {
        freeable = runWithCommThread(model, h);
    } else {
        baseRatePid = fireWirePid = TvGetCurrentThreadId();
        BaseRatetid = FIRST_TID;
        gPacing.threads[0] = 0;
        MT_INFO(ALWAYS_LEVEL, "Running baseRate/Comm every %fs at priority %d, thread_id=%d", h, desiredPrio,
                static_cast<int>(baseRatePid));
        sem_post(&semWaitThread);
        gPreviousOps = TavoExecLoop_GetModelOps();
        TavoExecLoop_SetModelOps(&kMultiOps);
        TavoExecLoop_SetThreadStart(waitThreadGo);
        TavoExecLoop_SetRatesIdle(subRatesIdle);
        TavoLoopTask task = {model, FIRST_TID};
        TavoExecutionMainLoop(&task);
        TavoExecLoop_SetThreadStart(nullptr);
        TavoExecLoop_SetRatesIdle(nullptr);
        TavoExecLoop_SetModelOps(gPreviousOps);
        ExecutionMainLoopFinished = 1;
        while (sem_trywait(&semWaitThread) == 0) {
        }
    }
    // No pause first, whatever ended the run: stopRateThreads awaits each thread's end.
    if (gPacing.threads != nullptr && !stopRateThreads()) {
        // A failure of the run, whatever ended it: a rate's run of the model outlived the run.
        TavoSetErrorStatusMsg(TAVO_ERR_TIMEOUT, kSource, "a rate thread did not end within 1 s of the stop; its run of the model goes on");
        gPacingKept = freeable;
        freeable = false;
    }
    if (!freeable) {
        // A loop or a rate thread is still running on them: leaking beats freeing under it.
        if (!gPacingKept) MT_ERROR("TavoMultiTasking: the base-rate loop did not end within 1 s; its pacing objects are kept");
        FWtid = -1;
        return;
    }
    freePacing();
    sem_destroy(&SubRateThreadReady);
    sem_destroy(&semWaitThread);
    FWtid = -1;
}

}  // extern "C"

namespace {

// The base rate's loop on a thread of its own, the communication task's loop on the calling
// thread. False when the base-rate loop has not ended within its bound.
int baseLoopFinished(void*) { return __atomic_load_n(&ExecutionMainLoopFinished, __ATOMIC_ACQUIRE) != 0 ? 1 : 0; }

bool runWithCommThread(void* model, double h) {
    gBaseThreadRecord = gBase;
    gPreviousOps = TavoExecLoop_GetModelOps();
    TavoExecLoop_SetModelOps(&kMultiOps);
    TavoExecLoop_SetThreadStart(waitThreadGo);
    TavoExecLoop_SetRatesIdle(subRatesIdle);
    TavoExecLoop_SetRateHooks(&kRateHooks);
    const long id = TvBeginThread2(baseRateEntry, &gBaseThreadRecord, kStackBytes, desiredPrio == 0 ? -1 : desiredPrio,
                                   desiredAlgo);
    bool ended = true;
    if (id == -1) {
        MT_ERROR("_beginthread ERROR:%d !", errno);
        TavoSetErrorStatus(TAVO_ERR_BEGIN_THREAD, kSource);
    } else {
        baseRatePid = id;
        gPacing.threads[FIRST_TID] = id;
        MT_INFO(ALWAYS_LEVEL, "Running baseRate every %fs at priority %d, thread_id=%lu", h, desiredPrio,
                static_cast<unsigned long>(id));
        const int prio = FIRST_TID + desiredPrio - FWtid;
        if (desiredPrio != 0 && TvSetThreadPrio(0, prio, -1) == -1)
            MT_ERROR("TavoMultiTasking: could not set the communication thread's priority to %d", prio);
        fireWirePid = TvGetCurrentThreadId();
        gPacing.threads[FWtid] = 0;
        MT_INFO(ALWAYS_LEVEL, "Running subRate/Comm every %fs at priority %d, thread_id=%lu",
                Tavo_rtmGetSampleTime(model, FWtid), desiredPrio == 0 ? -1 : prio, static_cast<unsigned long>(fireWirePid));
        sem_post(&semWaitThread);
        sem_post(&semWaitThread);
        TavoLoopTask task = {model, FWtid};
        TavoExecutionMainLoop(&task);
        // Woken by the base-rate loop's end; bounded for a loop that never ends.
        ended = TvAwaitState(baseLoopFinished, nullptr, 1000) != 0;
    }
    TavoExecLoop_SetRateHooks(nullptr);
    TavoExecLoop_SetThreadStart(nullptr);
    TavoExecLoop_SetRatesIdle(nullptr);
    TavoExecLoop_SetModelOps(gPreviousOps);
    while (sem_trywait(&semWaitThread) == 0) {
    }
    return ended;
}

}  // namespace
