// Shared-memory link medium.
#include "links/shm/CommRtShmem.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/TavoShMem.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "links/CommRtMedia.h"

namespace {

constexpr useconds_t kOpenRetryUs = 5000;
// A peer whose hand-overs keep coming within this much of the wait's start (steps run back to
// back, as in simulation mode 1) is waited for awake: its post then costs it no wake-up and this
// end no scheduling delay. One longer wait (a paced step) sends the waits back to sleeping at once
// until kSpinAfter quick ones in a row; a spin never lasts longer than kSpinUs. Only a thread at
// real-time priority spins: at normal priority a loaded machine's other tasks take the core a
// spinner yields for a whole slice, which costs far more than the wake-up it saves.
constexpr int kSpinUs = 250;
constexpr int kSpinAfter = 4;

struct COMMRT_CONN_SHMEM {
    int remoteLogicalNode;
    int useFlag;
    int selfBolt, remoteBolt;
    RT_ShmemData* pData;
    TV_SEM* pAvail;    // the segment's semaphores; null when both ends poll the flags
    TV_SEM* pDone;
    int mappedSize;
    int memHd;
    uint32_t segLen;   // the segment's availLen as start-up found it
    uint32_t segMode;  // the segment's polling word as start-up found it
    int transfers;     // 0 until the first transfer (the start-up bound applies)
    int quick;         // hand-overs in a row that came within kSpinUs of the wait's start
    uint8_t bMonitoringEnabled;
    uint64_t* startCommTime;  // the link's own stamps (COMMRT_CONN)
    uint64_t* stopCommTime;
    char name[96];
};
struct COMMRT_SHMEM_XFER_LIST {
    int numXfers;
    COMMRT_CONN_SHMEM* xfer;
};
COMMRT_SHMEM_XFER_LIST pSendsShMem, pRecvsShMem;

#define SH_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)
#define SH_TRACE(...) TAVO_PRINT_LEVEL(DEB_ALL_LEVEL, TAVO_TRACE_INFO, __VA_ARGS__)

inline bool stopRaised() { return CommRtStopRaised() != 0; }

// How a wait on the peer ended.
enum WaitEnd { WAIT_TAKEN, WAIT_STOPPED, WAIT_SILENT, WAIT_BROKEN };

const char* damage(const COMMRT_CONN_SHMEM* e);

int64_t nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A flag is looked at awake while the peer is due (a Bolt end must not call the system on every
// turn; the clock and the segment's words are looked at every few thousand turns only); a peer late
// by more than kPollAwakeUs is waited for asleep, between looks kPollSleepUs apart.
constexpr int64_t kPollAwakeUs = 500;
constexpr useconds_t kPollSleepUs = 50;

// Waits for a flag to be raised, taking it down. *waitedMs: how long a silent peer was waited for.
WaitEnd pollFlag(const COMMRT_CONN_SHMEM* e, volatile int32_t* flag, int boundMs, int64_t* waitedMs)
{
    const int64_t began = nowUs();
    const int64_t start = began / 1000;  // the clock of CommRtNowMs
    bool asleep = false;
    for (unsigned turn = 1;; ++turn) {
        int32_t v = __atomic_load_n(flag, __ATOMIC_ACQUIRE);
        if (v == 1) break;
        if (v != 0) return WAIT_BROKEN;
        if (stopRaised()) return WAIT_STOPPED;
        if (asleep) usleep(kPollSleepUs);
        if (asleep || (turn & 4095u) == 0) {
            if (damage(e) != nullptr) return WAIT_BROKEN;
            if ((*waitedMs = CommRtNowMs() - start) >= boundMs) return WAIT_SILENT;
            asleep = asleep || nowUs() - began > kPollAwakeUs;
        }
    }
    __atomic_store_n(flag, 0, __ATOMIC_RELAXED);
    return WAIT_TAKEN;
}
inline void raiseFlag(volatile int32_t* flag) { __atomic_store_n(flag, 1, __ATOMIC_RELEASE); }

// How often a spinning wait gives the core to another task of its priority (partitions that share a
// core): often enough for them, seldom enough that a post seldom falls into the yield's system call.
constexpr int64_t kYieldEveryUs = 20;

// Takes the one count a hand-over posts with a single exchange, reading nothing first: a read
// followed by the exchange would move the peer's line twice. A count other than 1 is left to the
// semaphore's own take, which knows a written-over one; a destroyed semaphore fails after the take.
// 1 taken, 0 not (yet) posted or another count, -1 destroyed.
inline int takeOne(TV_SEM* s)
{
    uint32_t one = 1;
    if (!__atomic_compare_exchange_n(&s->value, &one, 0u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return 0;
    return __atomic_load_n(&s->magic, __ATOMIC_RELAXED) == TV_SEM_MAGIC ? 1 : -1;
}

// Takes the semaphore spinning for at most spinUs. 0 taken; -1 with EAGAIN after the spin, EINVAL
// when the semaphore is invalid (destroyed, written over). The count alone is read between looks at
// the clock and the semaphore's words: the peer's post is seen at the next read of its line.
int spinTake(TV_SEM* s, int spinUs)
{
    // The clock is first read after the first turns: a post due at once costs no clock read.
    int64_t began = -1, yielded = -1;
    for (unsigned turn = 1;; ++turn) {
        uint32_t v = __atomic_load_n(&s->value, __ATOMIC_RELAXED);
        if (v != 0) {
            int took = v == 1 ? takeOne(s) : 0;
            if (took > 0 || (took == 0 && TvSemTryWait(s) == 0)) return 0;
            if (took < 0 || errno != EAGAIN) {
                errno = EINVAL;
                return -1;
            }
        }
        if ((turn & 63u) == 0) {
            int value = 0;
            if (TvSemGetValue(s, &value) != 0 || value < 0) {
                errno = EINVAL;
                return -1;
            }
            int64_t now = nowUs();
            if (began < 0) began = yielded = now;
            if (now - began >= spinUs) {
                errno = EAGAIN;
                return -1;
            }
            if (now - yielded >= kYieldEveryUs) {
                sched_yield();
                yielded = now;
            }
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// A semaphore wait in slices of 100 ms, so that the stop flag, the bound and damage to the segment end
// it; an invalid semaphore (destroyed, written over) ends it at once. *waitedMs as for pollFlag.
WaitEnd semWait(COMMRT_CONN_SHMEM* e, TV_SEM* s, int boundMs, int64_t* waitedMs)
{
    if (e->quick >= kSpinAfter && CommRtRealTimeThread()) {
        if (spinTake(s, kSpinUs) == 0) return WAIT_TAKEN;
        if (errno != EAGAIN) return WAIT_BROKEN;
        e->quick = 0;  // the spin ran out: this hand-over was not quick
    }
    const int64_t began = nowUs();
    int64_t start = CommRtNowMs();
    for (;;) {
        if (TvSemTimedWait(s, 100) == 0) {
            if (nowUs() - began > kSpinUs) e->quick = 0;
            else if (e->quick < kSpinAfter) ++e->quick;
            return WAIT_TAKEN;
        }
        e->quick = 0;
        if (errno != ETIMEDOUT || damage(e) != nullptr) return WAIT_BROKEN;
        if (stopRaised()) return WAIT_STOPPED;
        if ((*waitedMs = CommRtNowMs() - start) >= boundMs) return WAIT_SILENT;
    }
}

int realRemote(int node)
{
    int max = CommRtLogNodeMax();
    return node > max ? node - max : node;
}

int initList(COMMRT_XFER_LIST* list, COMMRT_SHMEM_XFER_LIST* out, bool send)
{
    out->numXfers = 0;
    out->xfer = nullptr;
    if (list == nullptr) return 0;
    out->xfer = static_cast<COMMRT_CONN_SHMEM*>(calloc(list->numXfers, sizeof(COMMRT_CONN_SHMEM)));
    if (out->xfer == nullptr) {
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "CommRtInitShmem");
        return COMMRT_E_MEDIUM;
    }
    int timeout = CommRtOpenTimeoutMs();
    for (int i = 0; i < list->numXfers; ++i) {
        COMMRT_CONN* c = list->connList[i];
        COMMRT_CONN_SHMEM* e = &out->xfer[out->numXfers++];
        e->remoteLogicalNode = c->remoteLogicalNode;
        e->bMonitoringEnabled = c->bMonitoringEnabled;
        e->startCommTime = &c->startCommTime;
        e->stopCommTime = &c->stopCommTime;
        CommRtShmemName(e->name, sizeof e->name, send, c->remoteLogicalNode);
        uint32_t need = c->dataDescr ? c->dataDescr->totalLenBytes : 0;
        int remote = realRemote(c->remoteLogicalNode);
        e->selfBolt = GetBoltSettingForLogicalNode(TavoLogicalNode) != 0;
        e->remoteBolt = GetBoltSettingForLogicalNode(remote) != 0;
        int wantFlag = (TavoCommrtPollingMode || (e->selfBolt && e->remoteBolt)) ? 1 : 0;
        if (TavoLogicalNode < remote) {
            e->mappedSize = static_cast<int>(need + RT_SHMEM_EXTRA);
            void* p = TavoShMemInit(e->name, e->mappedSize, &e->memHd, 1);
            if (p == TAVO_SHMEM_FAILED) {
                SH_ERROR("CommRtInitShmem : cannot create shared memory named %s, size %lu.", e->name, (unsigned long)need);
                TavoSetErrorStatus(TAVO_ERR_SHARED_MEMORY, "CommRtInitShmem");
                e->memHd = 0;
                return COMMRT_E_MEDIUM;
            }
            e->pData = static_cast<RT_ShmemData*>(p);
            memset(p, 0, e->mappedSize);
            e->useFlag = wantFlag;
            e->pData->availFlag = 0;
            e->pData->doneFlag = 1;
            if (!wantFlag) {
                TvSemInit(&e->pData->avail, e->name, 0);
                TvSemInit(&e->pData->done, e->name, 1);
            }
            e->pData->len = static_cast<uint32_t>(wantFlag);
            __atomic_store_n(&e->pData->availLen, need, __ATOMIC_RELEASE);
            e->segLen = need;
            e->segMode = static_cast<uint32_t>(wantFlag);
        } else {
            // The opener maps what it needs (a receiver may need less than the sender made).
            e->mappedSize = static_cast<int>(need + RT_SHMEM_EXTRA);
            // Peers create their segments moments apart: look again every few milliseconds, within
            // the same bound on the elapsed time.
            int64_t const since = CommRtNowMs();
            int64_t waited = 0;
            void* p;
            while ((p = TavoShMemInit(e->name, e->mappedSize, &e->memHd, 0)) == TAVO_SHMEM_FAILED) {
                if (waited >= timeout || stopRaised()) {
                    SH_ERROR("CommRtInitShmem : could not open shared memory %s", e->name);
                    TavoSetErrorStatus(TAVO_ERR_SHARED_MEMORY, "CommRtInitShmem");
                    e->memHd = 0;
                    return COMMRT_E_MEDIUM;
                }
                usleep(kOpenRetryUs);
                waited = CommRtNowMs() - since;
            }
            e->pData = static_cast<RT_ShmemData*>(p);
            uint32_t found;
            while ((found = __atomic_load_n(&e->pData->availLen, __ATOMIC_ACQUIRE)) != need && (send || found == 0)) {
                if (waited >= timeout || stopRaised()) {
                    SH_ERROR("CommRtInitShmem : opening shared memory %s initialized to length %lu, need %lu", e->name,
                             (unsigned long)found, (unsigned long)need);
                    TavoSetErrorStatus(TAVO_ERR_SHARED_MEMORY, "CommRtInitShmem");
                    return COMMRT_E_MEDIUM;
                }
                usleep(kOpenRetryUs);
                waited = CommRtNowMs() - since;
            }
            if (e->pData->len > 1) {
                SH_ERROR("CommRtInitShmem : shared memory %s holds an invalid mode word (%lu)", e->name, (unsigned long)e->pData->len);
                TavoSetErrorStatus(TAVO_ERR_SHARED_MEMORY, "CommRtInitShmem");
                return COMMRT_E_MEDIUM;
            }
            e->useFlag = e->pData->len != 0;
            e->segLen = found;
            e->segMode = e->pData->len;
        }
        if (!e->useFlag) {
            e->pAvail = &e->pData->avail;
            e->pDone = &e->pData->done;
        }
        SH_TRACE(send ? "useFlag %d to send to logical node %d" : "useFlag %d to recv from logical node %d", e->useFlag,
                 c->remoteLogicalNode);
    }
    return 0;
}

COMMRT_CONN_SHMEM* find(COMMRT_SHMEM_XFER_LIST* l, int node)
{
    for (int i = 0; i < l->numXfers; ++i)
        if (l->xfer[i].remoteLogicalNode == node) return &l->xfer[i];
    return nullptr;
}

// The segment's fixed words, as start-up found them: anything else was written over.
const char* damage(const COMMRT_CONN_SHMEM* e)
{
    const RT_ShmemData* d = e->pData;
    if (d->availLen != e->segLen) return "segment length changed";
    if (d->len != e->segMode) return "segment mode word changed";
    return nullptr;
}

// The transfer: check the segment, wait as this end's role asks (`kPoll`: the flag, else the
// semaphore), copy, hand back as the other end waits (`kFlagBack`: the flag, else the semaphore).
// `kMonitor` stamps the link's start and stop of the wait. `kSend` picks the direction.
template <bool kSend, bool kPoll, bool kFlagBack, bool kMonitor>
int transfer(void* conn, void* xfer, void*)
{
    auto* e = static_cast<COMMRT_CONN_SHMEM*>(conn);
    auto* list = static_cast<COMMRT_DATA_BLOCK_LIST*>(xfer);
    RT_ShmemData* d = e->pData;
    const char* src = kSend ? "CommRtSendShmem" : "CommRtRecvShmem";
    if (kMonitor) *e->startCommTime = TavoMonitoring_ReadCpuClock();
    // A count already posted (a sender's buffer handed back long ago, a quick peer) is taken before
    // the segment is read: the checks after the wait see the same words.
    int took = kPoll ? 0 : takeOne(kSend ? e->pDone : e->pAvail);
    WaitEnd end = took > 0 ? WAIT_TAKEN : WAIT_BROKEN;
    const char* bad = nullptr;
    int64_t waited = 0;
    if (took == 0) {
        if ((bad = damage(e)) != nullptr) return CommRtMediumBroken(e->remoteLogicalNode, bad, src);
        int bound = CommRtPeerBoundMs(e->transfers == 0);
        end = kPoll ? pollFlag(e, kSend ? &d->doneFlag : &d->availFlag, bound, &waited)
                    : semWait(e, kSend ? e->pDone : e->pAvail, bound, &waited);
    } else if (took > 0 && e->quick < kSpinAfter) {
        ++e->quick;
    }
    if (kMonitor) *e->stopCommTime = TavoMonitoring_ReadCpuClock();
    switch (end) {
    case WAIT_TAKEN: break;
    case WAIT_STOPPED:
        TAVO_PRINT_LEVEL(DEB_ALL_LEVEL, TAVO_TRACE_WARNING, kSend ? "CommRtSendShmem returns EINTR" : "CommRtRecvShmem returns EINTR");
        return COMMRT_E_STOPPED;
    case WAIT_SILENT: return CommRtPeerSilent(e->remoteLogicalNode, kSend, waited, src);
    case WAIT_BROKEN:
        if ((bad = damage(e)) == nullptr) bad = kPoll ? "invalid hand-over flag" : "invalid semaphore";
        return CommRtMediumBroken(e->remoteLogicalNode, bad, src);
    }
    // The words may have been written over while this end waited.
    if ((bad = damage(e)) != nullptr) return CommRtMediumBroken(e->remoteLogicalNode, bad, src);
    if (kSend) CommRtGather(list, d->u);
    else CommRtScatter(list, d->u);
    ++e->transfers;
    if (kFlagBack) raiseFlag(kSend ? &d->availFlag : &d->doneFlag);
    else if (TvSemPost(kSend ? e->pAvail : e->pDone) != 0) return CommRtMediumBroken(e->remoteLogicalNode, "invalid semaphore", src);
    return COMMRT_OK;
}

void closeList(COMMRT_SHMEM_XFER_LIST* l)
{
    for (int i = 0; i < l->numXfers; ++i) {
        COMMRT_CONN_SHMEM* e = &l->xfer[i];
        if (e->memHd > 0) close(e->memHd);
        e->memHd = 0;
        if (e->pData != nullptr) TavoCloseMemory(e->name, e->pData, e->mappedSize);
        e->pData = nullptr;
    }
    free(l->xfer);
    l->xfer = nullptr;
    l->numXfers = 0;
}
}  // namespace

extern "C" {

// Receives: <this end>From<the sender>; a Bolt end polls its flag, a flag hands back to a Bolt peer.
int RecvBoltFromBoltWithMonitoring(void* c, void* x, void* m) { return transfer<false, true, true, true>(c, x, m); }
int RecvBoltFromBoltWithoutMonitoring(void* c, void* x, void* m) { return transfer<false, true, true, false>(c, x, m); }
int RecvBoltFromNonBoltWithMonitoring(void* c, void* x, void* m) { return transfer<false, true, false, true>(c, x, m); }
int RecvBoltFromNonBoltWithoutMonitoring(void* c, void* x, void* m) { return transfer<false, true, false, false>(c, x, m); }
int RecvNonBoltFromBoltWithMonitoring(void* c, void* x, void* m) { return transfer<false, false, true, true>(c, x, m); }
int RecvNonBoltFromBoltWithoutMonitoring(void* c, void* x, void* m) { return transfer<false, false, true, false>(c, x, m); }
int RecvNonBoltFromNonBoltWithMonitoring(void* c, void* x, void* m) { return transfer<false, false, false, true>(c, x, m); }
int RecvNonBoltFromNonBoltWithoutMonitoring(void* c, void* x, void* m) { return transfer<false, false, false, false>(c, x, m); }
// Sends: <this end>To<the receiver>.
int SendShmemBoltToBolt(void* c, void* x, void* m) { return transfer<true, true, true, false>(c, x, m); }
int SendShmemBoltToNonBolt(void* c, void* x, void* m) { return transfer<true, true, false, false>(c, x, m); }
int SendShmemNonBoltToBolt(void* c, void* x, void* m) { return transfer<true, false, true, false>(c, x, m); }
int SendShmemNonBoltToNonBolt(void* c, void* x, void* m) { return transfer<true, false, false, false>(c, x, m); }

void CommRtShmemName(char* out, int size, int send, int remote)
{
    int max = CommRtLogNodeMax();
    int s, r;
    if (send) {
        s = TavoLogicalNode;
        r = remote;
    } else if (remote > max) {
        s = remote - max;
        r = max + TavoLogicalNode;
    } else {
        s = remote;
        r = TavoLogicalNode;
    }
    snprintf(out, size, "S%d_R%d_%hu_%lu_mem", s, r, TavoInstanceId, (unsigned long)TavoLoadId);
}

int CommRtInitShmem(COMMRT_XFER_LIST* sends, COMMRT_XFER_LIST* recvs)
{
    if (TavoCommrtPollingMode) TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_INFO, "Using BOLT mode for RT comm by shared memory");
    int r = initList(sends, &pSendsShMem, true);
    if (r == 0) r = initList(recvs, &pRecvsShMem, false);
    return r;
}

struct NamedXfer {
    COMMRT_XFER_FUNC f;
    const char* name;
};
#define NAMED(f) {f, #f}

// The transfer of a link: the hand-over both ends agreed on, then who of the two is a Bolt end.
static NamedXfer chooseRecv(const COMMRT_CONN_SHMEM* e)
{
    bool mon = e->bMonitoringEnabled != 0;
    if (e->useFlag) return mon ? NamedXfer NAMED(RecvBoltFromBoltWithMonitoring) : NamedXfer NAMED(RecvBoltFromBoltWithoutMonitoring);
    if (e->selfBolt && !e->remoteBolt)
        return mon ? NamedXfer NAMED(RecvBoltFromNonBoltWithMonitoring) : NamedXfer NAMED(RecvBoltFromNonBoltWithoutMonitoring);
    if (!e->selfBolt && e->remoteBolt)
        return mon ? NamedXfer NAMED(RecvNonBoltFromBoltWithMonitoring) : NamedXfer NAMED(RecvNonBoltFromBoltWithoutMonitoring);
    return mon ? NamedXfer NAMED(RecvNonBoltFromNonBoltWithMonitoring) : NamedXfer NAMED(RecvNonBoltFromNonBoltWithoutMonitoring);
}

static NamedXfer chooseSend(const COMMRT_CONN_SHMEM* e)
{
    if (e->useFlag) return NamedXfer NAMED(SendShmemBoltToBolt);
    if (e->selfBolt && !e->remoteBolt) return NamedXfer NAMED(SendShmemBoltToNonBolt);
    if (e->selfBolt || !e->remoteBolt) return NamedXfer NAMED(SendShmemNonBoltToNonBolt);
    return NamedXfer NAMED(SendShmemNonBoltToBolt);
}
#undef NAMED

static int prep(COMMRT_SHMEM_XFER_LIST* l, int node, void** connDescr, COMMRT_XFER_FUNC* f, bool send)
{
    COMMRT_CONN_SHMEM* e = find(l, node);
    const char* src = send ? "CommRtSendPrepShmem" : "CommRtRecvPrepShmem";
    if (e == nullptr) {
        SH_ERROR("%s : cannot find logical node %d.", src, node);
        TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, src);
        return COMMRT_E_INVALID;
    }
    NamedXfer x = send ? chooseSend(e) : chooseRecv(e);
    if (send) SH_TRACE("CommRtSendPrepShmem: using %s to send to logical node %d", x.name, node);
    else SH_TRACE("CommRtRecvPrepShmem: using %s to receive from logical node %d", x.name, node);
    *connDescr = e;
    *f = x.f;
    return 0;
}

int CommRtRecvPrepShmem(int node, void** c, COMMRT_XFER_FUNC* f) { return prep(&pRecvsShMem, node, c, f, false); }
int CommRtSendPrepShmem(int node, void** c, COMMRT_XFER_FUNC* f) { return prep(&pSendsShMem, node, c, f, true); }

int CommRtBufPrepShmem(void* connDescr, COMMRT_DATA_BLOCK_LIST* list, COMMRT_OPER_ENUM, void** xferDescr, void** memDescr)
{
    COMMRT_CONN_SHMEM* e = static_cast<COMMRT_CONN_SHMEM*>(connDescr);
    uint32_t need = list ? list->totalLenBytes : 0;
    uint32_t avail = e->pData->availLen;
    if (avail < need) {
        SH_ERROR("CommRtBufPrepShmem : need buffer of %lu, but %lu were allocated.", (unsigned long)need, (unsigned long)avail);
        TavoSetErrorStatus(TAVO_ERR_INVALID_PARAMETERS, "CommRtBufPrepShmem");
        return COMMRT_E_BUFFER;
    }
    *memDescr = e->pData->u;
    *xferDescr = list;
    return 0;
}

void CommRtCloseShmem(void)
{
    closeList(&pSendsShMem);
    closeList(&pRecvsShMem);
}

}  // extern "C"

namespace {
int initShmem(COMMRT_XFER_LIST* s, COMMRT_XFER_LIST* r, uint16_t*, COMMRT_EXTRA_INFO**, COMMRT_EXTRA_INIT_FUNC*)
{
    return CommRtInitShmem(s, r);
}
const COMMRT_MEDIUM kShmem = {COMMRT_TYPE_SHMEM,   "shared memory",    initShmem,        CommRtRecvPrepShmem,
                              CommRtSendPrepShmem, CommRtBufPrepShmem, CommRtCloseShmem, nullptr};
}  // namespace

extern "C" const COMMRT_MEDIUM* CommRtShmemMedium(void) { return &kShmem; }
