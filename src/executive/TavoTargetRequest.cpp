// Target request layer: see TavoTargetRequest.h.
#include "executive/TavoTargetRequest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "executive/TavoHostChannel.h"
#include "executive/TavoLockedBlock.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRtPrepare.h"
#include "executive/TavoSocket.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoText.h"

#define TR_ERROR(...) TavoPrintDebug(TAVO_TRACE_ERROR, TavoPrintFileColumn(__FILE__), __VA_ARGS__)
#define TR_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

TR_LocalData* ldTargetRequest = nullptr;

namespace {

uint64_t monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int limitMs(const TR_LocalData* L) { return L->bDebug ? 300000 : 30000; }
// After a stop request the close-down waits for a send side that finishes nothing only this long
// (its waits for the host end at the stop).
constexpr int kStopLimitMs = 500;

// A close-down wait on the send side. It goes on while the send side keeps finishing requests (a
// file writer behind but moving: its files still get their last samples and headers), up to
// `capMs`; it ends once nothing has finished for `idleMs` (a send side held still).
class SendProgress {
public:
    SendProgress(int idleMs, int capMs)
        : idle_(static_cast<uint64_t>(idleMs)), cap_(monotonicMs() + static_cast<uint64_t>(capMs)),
          idleEnd_(monotonicMs() + idle_), seen_(TavoHostSend_FinishedCount())
    {
        if (idleEnd_ > cap_) idleEnd_ = cap_;
    }
    // True once the wait is over; a finish seen since the last call moves the idle end on.
    bool over()
    {
        const uint64_t now = monotonicMs();
        const uint32_t count = TavoHostSend_FinishedCount();
        if (count != seen_) {
            seen_ = count;
            idleEnd_ = now + idle_ < cap_ ? now + idle_ : cap_;
        }
        return now >= idleEnd_;
    }
    // Until the idle end, at most `atMost` ms.
    int leftMs(uint64_t atMost) const
    {
        const uint64_t now = monotonicMs();
        const uint64_t left = idleEnd_ > now ? idleEnd_ - now : 0;
        return static_cast<int>(left < atMost ? left : atMost);
    }

private:
    uint64_t idle_;
    uint64_t cap_;
    uint64_t idleEnd_;
    uint32_t seen_;
};
// While the close-down purges the requests, the host is told of the reset this often.
constexpr uint64_t kResetNoticeMs = 60;
// How long the start-up waits for the send thread to listen: beyond the listen's own retries on a
// port still taken (TavoListen: 30 attempts 1 s apart), after which the thread ends.
int listenLimitMs(const TR_LocalData* L) { return L->bDebug ? 300000 : 60000; }

// The send thread was started and has ended (a failure or a stop): nothing queued for it will be
// finished, so no wait for its finishes may go on.
bool sendThreadGone()
{
    const TR_LocalData* L = ldTargetRequest;
    return L != nullptr && L->bStartedList[TR_SEND_THREAD] && TavoHostSend_ThreadEnded();
}

TargetReqIf* ifcFor(REQ_CMD_TYPE kind)
{
    TR_LocalData* L = ldTargetRequest;
    return L ? L->pReqIfList[L->cmdThread[kind]] : nullptr;
}

TargetReqList* listFor(REQ_CMD_TYPE kind, int client)
{
    TargetReqIf* ifc = ifcFor(kind);
    if (ifc == nullptr || client < 0 || client >= CS_MAX_CLIENTS) return nullptr;
    return ifc->proc[TR_MAIN_PROC].pReqList[ldTargetRequest->queuePrio[client]];
}

TargetReqList* newList(uint32_t elems)
{
    size_t size = sizeof(TargetReqList) + elems * sizeof(TargetReq);
    TargetReqList* l = static_cast<TargetReqList*>(calloc(1, size));
    if (l == nullptr) {
        TR_ERROR("Error allocating %d bytes of memory", static_cast<int>(size));
        return nullptr;
    }
    l->nbElems = elems;
    return l;
}

// The send thread's lists, both priorities in one block (TavoLockedBlock.h): of 1.4 MB, which the
// memory lock faults in before the first step and the close-down frees, in one huge page where it
// can be one.
TavoLockedBlock gSendLists = {nullptr, 0};

bool newSendLists(TargetReqIf* ifc)
{
    const size_t one = sizeof(TargetReqList) + TR_SEND_LIST_ELEMS * sizeof(TargetReq);
    static_assert((sizeof(TargetReqList) + TR_SEND_LIST_ELEMS * sizeof(TargetReq)) % alignof(TargetReqList) == 0,
                  "each list starts aligned");
    TavoLockedBlockTerms terms;
    TavoLockedBlock_Terms(TavoMemoryLockAsked(), &terms);
    char* base = static_cast<char*>(TavoLockedBlock_Alloc(one * TR_MAX_PRIORITY, &terms, &gSendLists));
    if (base == nullptr) {
        TR_ERROR("Error allocating %d bytes of memory", static_cast<int>(one * TR_MAX_PRIORITY));
        return false;
    }
    for (int p = 0; p < TR_MAX_PRIORITY; ++p) {
        TargetReqList* l = reinterpret_cast<TargetReqList*>(base + p * one);
        l->nbElems = TR_SEND_LIST_ELEMS;
        ifc->proc[TR_MAIN_PROC].pReqList[p] = l;
    }
    return true;
}

void freeLists(TargetReqIf* ifc)
{
    if (ifc == nullptr) return;
    if (gSendLists.base != nullptr && ifc->proc[TR_MAIN_PROC].pReqList[0] == gSendLists.base) {
        TavoLockedBlock_Free(&gSendLists);
        for (int p = 0; p < TR_MAX_PRIORITY; ++p) ifc->proc[TR_MAIN_PROC].pReqList[p] = nullptr;
        return;
    }
    for (int p = 0; p < TR_MAX_PRIORITY; ++p) {
        free(ifc->proc[TR_MAIN_PROC].pReqList[p]);
        ifc->proc[TR_MAIN_PROC].pReqList[p] = nullptr;
    }
}

bool anyActive(const TargetReqList* l)
{
    if (l == nullptr) return false;
    for (uint32_t i = 0; i < l->nbElems; ++i)
        if (__atomic_load_n(&l->req[i].bActive, __ATOMIC_ACQUIRE)) return true;
    return false;
}

// Requests of the list not executed yet: each is one finish still to come.
uint32_t countActive(const TargetReqList* l)
{
    uint32_t n = 0;
    if (l == nullptr) return 0;
    for (uint32_t i = 0; i < l->nbElems; ++i)
        if (__atomic_load_n(&l->req[i].bActive, __ATOMIC_ACQUIRE)) ++n;
    return n;
}

// Takes the oldest posted request of a list of the system memory: 1 taken, 0 none.
int takeRequest(CS_Request* list, CS_ReqEntry* out)
{
    if (list == nullptr || !TvFlagTryConsume(&list->reqAvail)) return 0;
    int32_t i = list->iClient;
    if (i < 0 || i >= CS_REQUEST_ENTRIES) i = 0;
    *out = list->req[i];
    list->iClient = i + 1 >= CS_REQUEST_ENTRIES ? 0 : i + 1;
    return 1;
}

void postResetNotification()
{
    CS_REPLY r;
    memset(&r, 0, sizeof r);
    r.cmdCode = SYS_RESET_NOTIFY;
    r.cmdInst = -1;
    r.nbSubsys = 1;
    CS_RequestSysSendData(r, nullptr, 0);
}

// Empties the lists while `wait` lasts: serves while the result is 0, TR_E_PASS_FULL or TR_E_BUSY, announcing the
// files not yet announced when the lists run empty.
void drain(SendProgress wait, int sleepOn16Ms)
{
    while (!wait.over()) {
        const uint32_t seen = TavoHostSend_FinishedCount();
        int r = TavoTargetRequest_Handle(-1, nullptr);
        if (r == TR_E_BUSY) {
            if (sendThreadGone()) return;
            // Busy: the next finished request frees room (at most the pause it used to sleep).
            TavoHostSend_WaitFinished(seen, sleepOn16Ms);
        } else if (r == TR_E_NOTHING_WAITS) {
            if (TavoSendSysFiles(ifcFor(TO_FILE)) != 0) return;
        } else if (r != 0 && r != TR_E_PASS_FULL) {
            return;
        }
    }
}

void queueFileCmd(int client, FILE_CMD_TYPE cmd, int bufId, char bPostDone, int printLevel, TR_OPEN_FILE_MODE mode)
{
    TargetReq* s = TR_GetFreeSlot(TO_FILE, client);
    if (s == nullptr) return;
    s->clientId = static_cast<uint8_t>(client);
    s->bufId = static_cast<uint8_t>(bufId);
    s->bPostDone = bPostDone;
    s->printLevel = printLevel;
    s->u.toFile.cmd = cmd;
    s->u.toFile.mode = mode;
    TR_QueueSlot(TO_FILE, client, s);
}

// The send side frees a slot as it finishes its request: sleep on the finished count, up to 1 s.
bool waitFreeFileSlots(int client, int count)
{
    const uint64_t end = monotonicMs() + 1000u;
    for (;;) {
        const uint32_t seen = TavoHostSend_FinishedCount();
        if (TR_HasFreeSlots(TO_FILE, client, count) >= count) return true;
        const uint64_t now = monotonicMs();
        if (now >= end || sendThreadGone()) return false;
        TavoHostSend_WaitFinished(seen, static_cast<int>(end - now));
    }
}

// A file whose open the send side has not finished has no handle yet, and would be left
// unfinished (a MAT file without its header): the file requests are waited for while they move.
void waitFileRequests(SendProgress wait)
{
    TargetReqIf* ifc = ifcFor(TO_FILE);
    if (ifc == nullptr || ifc->bSynchronized) return;
    for (;;) {
        const uint32_t seen = TavoHostSend_FinishedCount();
        bool pending = false;
        for (int p = 0; p < TR_MAX_PRIORITY && !pending; ++p) pending = anyActive(ifc->proc[TR_MAIN_PROC].pReqList[p]);
        if (!pending || wait.over() || sendThreadGone()) return;
        TavoHostSend_WaitFinished(seen, wait.leftMs(100));
    }
}

void finishFiles(TR_LocalData* L, SendProgress wait)
{
    waitFileRequests(wait);
    Main_Memory* mm = L->pMainMem;
    for (int c = 1; c < CS_MAX_CLIENTS; ++c) {
        Client_Server* R = &mm->cs_memory[c];
        CS_DATA* B = R->frame[0].dnd_data;
        if (!R->active || B == nullptr || TavoHostFile_Get(CS_FileHandle(B)) == nullptr) continue;
        L->clientsState[c].frameId = 0;
        // A group stopped mid-packet: those samples go in before the header takes its final count.
        if (c >= CS_CLIENT_FIRST_GROUP) {
            for (int r = TR_WriteMatFile_Partial(c); r != 0; r = TR_WriteMatFile_Partial(c))
                if (r == TR_E_BUSY && !waitFreeFileSlots(c, 1)) break;
        }
        if (c >= CS_CLIENT_FIRST_GROUP && waitFreeFileSlots(c, 2)) {
            TargetReq* s = TR_GetFreeSlot(TO_FILE, c);
            if (s != nullptr) {
                s->clientId = static_cast<uint8_t>(c);
                s->u.toFile.cmd = TV_FSEEK;
                s->u.toFile.offset = 0;
                s->u.toFile.origin = SEEK_SET;
                TR_QueueSlot(TO_FILE, c, s);
            } else {
                TR_RepostRequest(c, 0);
            }
            TR_WriteMatFile_Header(c, 0, R->totalRow, R->totalColumn, R->writeFileVarName);
        }
        waitFreeFileSlots(c, 1);
        if (c >= CS_CLIENT_FIRST_GROUP) {
            TR_CloseFile(c, 1);
        } else {
            queueFileCmd(c, TV_FCLOSE, 0, 1, c >= CS_CLIENT_FIRST_GROUP ? ALWAYS_LEVEL : DEB_INIT_LEVEL, TR_WRITE_BIN);
        }
    }
}

// `source`: the module name the line starts with, glued to the text (the report of a full request
// list carries it), or "".
void stdoutLine(const char* source, const char* text)
{
    char line[512];
    safesprintf(line, sizeof line, source, "%s\n", text);
    ssize_t w = write(STDOUT_FILENO, line, strlen(line));
    (void)w;
}

} // namespace

extern "C" {

int TR_GetClientPriority(int client)
{
    if (client < 0 || client >= CS_MAX_CLIENTS) return TR_PRIORITY_NORMAL;
    if (ldTargetRequest != nullptr) return ldTargetRequest->queuePrio[client];
    return client <= CS_CLIENT_BLOBS ? TR_PRIORITY_HIGH : TR_PRIORITY_NORMAL;
}

TargetReq* TR_GetFreeSlot(REQ_CMD_TYPE kind, int client)
{
    TargetReqIf* ifc = ifcFor(kind);
    TargetReqList* l = listFor(kind, client);
    if (ifc == nullptr || l == nullptr) return nullptr;
    TargetReq* s = &l->req[l->iServer < l->nbElems ? l->iServer : 0];
    if (ifc->bSynchronized) {
        if (kind == TO_HOST && !(ifc->pfToHostDone && ifc->pfToHostDone())) return nullptr;
    } else if (__atomic_load_n(&s->bActive, __ATOMIC_ACQUIRE)) {
        return nullptr;
    }
    memset(s, 0, sizeof *s);
    return s;
}

int TR_HasFreeSlots(REQ_CMD_TYPE kind, int client, int count)
{
    TargetReqIf* ifc = ifcFor(kind);
    TargetReqList* l = listFor(kind, client);
    if (ifc == nullptr || l == nullptr) return 0;
    // The main thread's interface executes at once: its single slot is free again each time.
    if (ifc->bSynchronized) return kind == TO_FILE || (ifc->pfToHostDone && ifc->pfToHostDone()) ? count : 0;
    int n = 0;
    for (; n < count && static_cast<uint32_t>(n) < l->nbElems; ++n)
        if (__atomic_load_n(&l->req[(l->iServer + n) % l->nbElems].bActive, __ATOMIC_ACQUIRE)) break;
    return n;
}

int TR_QueueSlot(REQ_CMD_TYPE kind, int client, TargetReq* slot)
{
    TargetReqIf* ifc = ifcFor(kind);
    TargetReqList* l = listFor(kind, client);
    if (ifc == nullptr || l == nullptr || slot == nullptr) return 0;
    slot->cmd = kind;
    __atomic_store_n(&slot->bActive, static_cast<char>(1), __ATOMIC_RELEASE);
    uint32_t i = l->iServer < l->nbElems ? l->iServer : 0;
    l->iServer = i + 1 >= l->nbElems ? 0 : i + 1;
    if (!ifc->bSynchronized) {
        TvFlagPost(&l->reqAvail);
        TvFlagPostWake(&ifc->semReq);
        return 0;
    }
    if (kind == TO_HOST) return TavoToHost_Request(TR_MAIN_PROC, TR_MAIN_THREAD, -1, nullptr, slot);
    TavoToFile_Request(TR_MAIN_PROC, TR_MAIN_THREAD, -1, nullptr, slot);
    return 0;
}

void TR_RepostRequest(int client, int frameId)
{
    TR_LocalData* L = ldTargetRequest;
    if (L == nullptr || client < 0 || client >= CS_MAX_CLIENTS) return;
    TavoPost_Lock();
    int r = CS_AppendRequestLocked(L->cs_prio_req[client], client, frameId);
    TavoPost_Unlock();
    if (r != 0) stdoutLine("TargetRequest", "*** Please report request buffer FULL");
}

int TavoTargetRequest_SetClientBuf(TR_THREADS thread, unsigned client)
{
    if (client >= CS_MAX_CLIENTS || (thread != TR_MAIN_THREAD && thread != TR_SEND_THREAD)) return TR_E_INVALID;
    TR_LocalData* L = ldTargetRequest;
    if (L == nullptr || L->pReqIfList[thread] == nullptr) return TR_E_NO_INTERFACE;
    HSI_Client* e = &L->pReqIfList[thread]->clients[client];
    if (client == CS_CLIENT_SYSTEM) {
        e->dnd_data[0] = e->dnd_data[1] = L->pSysMem ? &L->pSysMem->dnd_data : nullptr;
    } else {
        e->dnd_data[0] = L->pMainMem->cs_memory[client].frame[0].dnd_data;
        e->dnd_data[1] = L->pMainMem->cs_memory[client].frame[1].dnd_data;
    }
    e->bActive = 1;
    return 0;
}

int TavoSendSysFiles(TargetReqIf* ifc)
{
    TR_LocalData* L = ldTargetRequest;
    trFiles f;
    if (L == nullptr || !TavoHostFile_Listed(ifc, L->nbSentFiles, &f)) return -1;
    ++L->nbSentFiles;
    return TavoSendFileName(f.name, f.mode, f.type);
}

int TR_ProcessRequest(int client)
{
    TR_LocalData* L = ldTargetRequest;
    if (L == nullptr || client <= 0 || client >= CS_MAX_CLIENTS) return 0;
    int F = L->clientsState[client].frameId;
    int type = L->pMainMem->cs_memory[client].frame[F].type;
    switch (type) {
    case TR_FRAME_SEND: return client > CS_CLIENT_BLOBS ? TR_SendAcqData(client) : TR_SendClientData(client);
    case TR_FRAME_FILE_OPEN:
    case TR_FRAME_FILE_PACKET:
    case TR_FRAME_FILE_CLOSE: return TR_ProcessFileRequest(client, type);
    case TR_FRAME_WHOLE_FILE: return TR_WriteWholeFrame(client);
    default: break;
    }
    TR_ERROR("Internal error: invalid target command %d.", type);
    return 0;
}

int TavoTargetRequest_Init(const TR_Init_Struct* start)
{
    if (start == nullptr || ldTargetRequest != nullptr) return TR_E_INVALID;
    TR_LocalData* L = static_cast<TR_LocalData*>(calloc(1, sizeof(TR_LocalData)));
    if (L == nullptr) {
        TR_ERROR("TavoTargetRequest_Init: error allocating %d bytes of memory", static_cast<int>(sizeof(TR_LocalData)));
        return TR_E_NO_MEMORY;
    }
    ldTargetRequest = L;
    L->notifInterval = 5;
    for (int k = 0; k < MAX_TARGET_CMD_TYPE; ++k) {
        if (start->cmdThread[k] < TR_MAIN_THREAD || start->cmdThread[k] > TR_SEND_THREAD) {
            TR_ERROR("TavoTargetRequest_Init: invalid thread location");
            TavoTargetRequest_Close();
            return TR_E_INVALID;
        }
        L->cmdThread[k] = start->cmdThread[k];
        L->bToStartList[start->cmdThread[k]] = 1;
    }
    for (int t = 0; t < TR_MAX_THREAD; ++t) {
        if (t == TR_MAIN_THREAD && !L->bToStartList[t]) continue;
        L->pReqIfList[t] = static_cast<TargetReqIf*>(calloc(1, sizeof(TargetReqIf)));
        if (L->pReqIfList[t] == nullptr) {
            TR_ERROR("TavoTargetRequest_Init: error allocating %d bytes pf memory", static_cast<int>(sizeof(TargetReqIf)));
            TavoTargetRequest_Close();
            return TR_E_NO_MEMORY;
        }
    }
    HSI_Init_Struct hsi{};
    hsi.pCmdThread = L->cmdThread;
    hsi.sendProtocol = start->sendProtocol;
    hsi.pTcpPort = start->pTcpPort;
    hsi.bDebug = start->bDebug;
    hsi.ppIfs = L->pReqIfList;
    if (!TavoHostSend_Init(&hsi)) {
        TR_ERROR("TavoTargetRequest_Init: error initializing send interface");
        TavoTargetRequest_Close();
        return TR_E_NO_SEND_SIDE;
    }
    L->pSysMem = start->pSysMem;
    L->pMemRt = start->pMemRt;
    L->pTcpPort = start->pTcpPort;
    L->bDebug = start->bDebug;
    L->bAutorun = start->bAutorun;
    L->sendProtocol = start->sendProtocol;
    L->pActualStep = start->pActualStep;
    L->pMainMem = static_cast<Main_Memory*>(calloc(1, sizeof(Main_Memory)));
    if (L->pMainMem == nullptr) {
        TR_ERROR("TavoTargetRequest_Init: cannot allocate %d bytes for main memory", static_cast<int>(sizeof(Main_Memory)));
        TavoTargetRequest_Close();
        return TR_E_NO_MEMORY;
    }
    L->pMainMem->pReqLists = L->pSysMem ? L->pSysMem->reqLists : nullptr;
    L->pMainMem->dataSourcePid = static_cast<int>(getpid());
    for (int c = 0; c < CS_MAX_CLIENTS; ++c) {
        L->queuePrio[c] = c <= CS_CLIENT_BLOBS ? TR_PRIORITY_HIGH : TR_PRIORITY_NORMAL;
        L->cs_prio_req[c] = L->pSysMem ? &L->pSysMem->reqLists[L->queuePrio[c]] : nullptr;
        L->pMainMem->cs_memory[c].id = c;
    }
    if (CS_SetMainMemory(0, 0, L->pMainMem) != 0) {
        TR_ERROR("TavoTargetRequest_Init: Main memory has already been initialized");
        TavoTargetRequest_Close();
        return TR_E_NO_MEMORY;
    }
    for (int t = 0; t < TR_MAX_THREAD; ++t)
        if (L->pReqIfList[t]) TavoTargetRequest_SetClientBuf(static_cast<TR_THREADS>(t), CS_CLIENT_SYSTEM);
    TR_INFO(DEB_INIT_LEVEL, "Requests to host will be sent from %s", L->cmdThread[TO_HOST] == TR_SEND_THREAD ? "thread" : "main");
    TR_INFO(DEB_INIT_LEVEL, "Requests to file will be sent from %s", L->cmdThread[TO_FILE] == TR_SEND_THREAD ? "thread" : "main");
    for (int k = 0; k < MAX_TARGET_CMD_TYPE; ++k) {
        int t = L->cmdThread[k];
        if (L->bStartedList[t]) continue;
        TargetReqIf* ifc = L->pReqIfList[t];
        for (int p = 0; p < TR_MAX_PRIORITY && t != TR_SEND_THREAD; ++p) {
            ifc->proc[TR_MAIN_PROC].pReqList[p] = newList(1);
            if (ifc->proc[TR_MAIN_PROC].pReqList[p] == nullptr) {
                TavoTargetRequest_Close();
                return TR_E_NO_MEMORY;
            }
        }
        if (t == TR_SEND_THREAD && !newSendLists(ifc)) {
            TavoTargetRequest_Close();
            return TR_E_NO_MEMORY;
        }
        ifc->bSynchronized = t == TR_MAIN_THREAD ? 1 : 0;
        if (t == TR_SEND_THREAD && SendThread_Start(start->threadPriority) == -1) {
            TR_ERROR("Error starting Send Thread");
            TavoTargetRequest_Close();
            return TR_E_NO_THREAD;
        }
        L->bStartedList[t] = 1;
    }
    // The send thread opens the host's reply socket: a start whose socket cannot listen (its port
    // taken) fails here, before anyone is told of a port that will never answer.
    if (L->bStartedList[TR_SEND_THREAD]) {
        const int listening = TavoHostSend_AwaitListening(listenLimitMs(L));
        if (listening != 1) {
            if (listening == 0)
                TR_ERROR("Host requests cannot start: the send thread did not listen for the host within %d s",
                         listenLimitMs(L) / 1000);
            else
                TR_ERROR("Host requests cannot start: the send thread ended before it listened for the host");
            TavoTargetRequest_Close();
            return TR_E_NO_THREAD;
        }
    }
    // The system prints are copied into the log file named in the system memory.
    if (L->pSysMem != nullptr && L->pSysMem->dnd_data.filename[0] != '\0')
        queueFileCmd(CS_CLIENT_SYSTEM, TV_FOPEN, 0, 0, NEVER_LEVEL, TR_APPEND_P_TXT);
    return 0;
}

int TavoTargetRequest_FinishInit(void)
{
    TR_LocalData* L = ldTargetRequest;
    if (L == nullptr) return 0;
    int connected = 1;
    Sys_Mem* m = L->pSysMem;
    if (L->bAutorun) {
        if (m) __atomic_store_n(&m->bReady, static_cast<char>(1), __ATOMIC_RELEASE);
    } else {
        connected = TavoToHost_Connect() ? 1 : 0;
        if (m) __atomic_store_n(&m->bReady, static_cast<char>(1), __ATOMIC_RELEASE);
    }
    if (connected && m != nullptr) {
        const uint64_t end = monotonicMs() + static_cast<uint64_t>(limitMs(L));
        while (TvFlagTryConsume(&m->nbRequest)) {
            const uint32_t seen = TavoHostSend_FinishedCount();
            if (TR_SendSysData(1) == TR_E_BUSY) {
                if (sendThreadGone()) break;
                TavoHostSend_WaitFinished(seen, 10);
            }
            if (monotonicMs() >= end) break;
        }
    }
    if (L->bStartedList[TR_SEND_THREAD] && L->pReqIfList[TR_SEND_THREAD]) {
        TargetReqList* high = L->pReqIfList[TR_SEND_THREAD]->proc[TR_MAIN_PROC].pReqList[TR_PRIORITY_HIGH];
        // Each slot the send thread frees counts as finished: sleep on that count.
        const uint64_t until = monotonicMs() + static_cast<uint64_t>(limitMs(L));
        for (;;) {
            const uint32_t seen = TavoHostSend_FinishedCount();
            const uint64_t now = monotonicMs();
            if (!anyActive(high) || now >= until || sendThreadGone()) break;
            TavoHostSend_WaitFinished(seen, static_cast<int>(until - now));
        }
        if (sendThreadGone()) {
            TR_ERROR("Host requests: the send thread ended before its start-up requests finished");
            return 0;
        }
        if (anyActive(high)) {
            TR_ERROR("TavoTargetRequest_FinishInit: timed out waiting for send to finish");
            return 0;
        }
    }
    return connected;
}

} // extern "C"

namespace {

// One pass: up to ten requests of the system memory's lists.
int servePass(TR_LocalData* L, Sys_Mem* m)
{
    for (int served = 0; served < 10; ++served) {
        if (L->bResetFeedbackSent) {
            if (L->notifInterval > 0) --L->notifInterval;
            if (L->notifInterval <= 0) {
                postResetNotification();
                L->notifInterval = 5;
            }
        }
        CS_ReqEntry e;
        if (!takeRequest(&m->reqLists[TR_PRIORITY_HIGH], &e) || e.clientId < 0 || e.clientId >= CS_MAX_CLIENTS) {
            if (!takeRequest(&m->reqLists[TR_PRIORITY_NORMAL], &e)) return TR_E_NOTHING_WAITS;
        }
        // Records that name no client or frame are dropped.
        if (e.clientId < 0 || e.clientId >= CS_MAX_CLIENTS) return TR_E_NOTHING_WAITS;
        int r;
        if (e.clientId == CS_CLIENT_SYSTEM) {
            r = TR_SendSysData(0);
        } else {
            if (e.frameId < 0 || e.frameId > 1) continue;
            TR_ClientState* cs = &L->clientsState[e.clientId];
            if (cs->frame[cs->frameId].accumLen == 0) {
                cs->frameId = e.frameId;
                Frame* f = &L->pMainMem->cs_memory[e.clientId].frame[e.frameId];
                if (f->type == TR_FRAME_SEND) cs->frame[e.frameId].dataOffset = f->data_start;
            }
            r = TR_ProcessRequest(e.clientId);
        }
        if (r != 0) return r;
    }
    return TR_E_PASS_FULL;
}

} // namespace

extern "C" {

int TavoTargetRequest_Handle(long count, long* pUsedTime)
{
    (void)pUsedTime;
    TR_LocalData* L = ldTargetRequest;
    if (L == nullptr) return TR_E_NO_LAYER;
    if (count != -1 && count < 1) return 0;
    // With the send side on this thread, connection changes asked by the receive thread are
    // carried out here.
    SendRecvConn* c = TargetComm_Get();
    if (L->cmdThread[TO_HOST] == TR_MAIN_THREAD && c != nullptr && TAVO_CONN_LOAD(c->bSendFromMain))
        TavoToHost_ServiceConnection(TR_MAIN_THREAD);
    Sys_Mem* m = L->pSysMem;
    if (m == nullptr) return TR_E_NOTHING_WAITS;
    // A print queues three requests (the reply, the log's write and flush) and a pass serves up
    // to ten: the send thread is woken once for the pass, not once per request.
    TvFlagHoldWakes();
    const int r = servePass(L, m);
    TvFlagReleaseWakes();
    return r;
}

void TavoTargetRequest_Close(void)
{
    TR_LocalData* L = ldTargetRequest;
    if (L == nullptr) return;
    const int cap = limitMs(L);
    const int T = __atomic_load_n(&TavoStopRequested, __ATOMIC_ACQUIRE) ? kStopLimitMs : cap;
    bool sendThreadStopped = true;
    if (L->pMainMem != nullptr && L->pSysMem != nullptr) {
        drain(SendProgress(T, cap), 10);
        finishFiles(L, SendProgress(T, cap));
        for (int k = 0; k < MAX_TARGET_CMD_TYPE; ++k) {
            int t = L->cmdThread[k];
            if (!L->bStartedList[t]) continue;
            TargetReqIf* ifc = L->pReqIfList[t];
            if (t == TR_MAIN_THREAD) {
                TR_INFO(ALWAYS_LEVEL, "Reset done");
                TavoSendSysAsyncFeedback(SYS_RESET_DONE);
                drain(SendProgress(T, cap), 1);
                freeLists(ifc);
            } else {
                for (int p = TR_PRIORITY_NORMAL; p <= TR_PRIORITY_HIGH; ++p) {
                    TR_INFO(DEB_RUN_LEVEL, "Purging target requests priority %d ...", p);
                    TargetReqList* l = ifc->proc[TR_MAIN_PROC].pReqList[p];
                    // Sleeps until the send side has finished what the list holds (every
                    // request still active is one finish to come), never longer than the next
                    // reset notice is due.
                    SendProgress wait(T, cap);
                    uint64_t notice = monotonicMs() + kResetNoticeMs;
                    while (anyActive(l) && !wait.over() && !sendThreadGone()) {
                        const uint32_t seen = TavoHostSend_FinishedCount();
                        while (TavoTargetRequest_Handle(-1, nullptr) == 0) {
                        }
                        const uint32_t left = countActive(l);
                        if (left == 0) break;
                        const uint64_t now = monotonicMs();
                        TavoHostSend_WaitFinishedCount(seen + left, wait.leftMs(notice > now ? notice - now : 0));
                        if (monotonicMs() >= notice) {
                            postResetNotification();
                            notice = monotonicMs() + kResetNoticeMs;
                        }
                    }
                    TR_INFO(DEB_RUN_LEVEL, "Done purging target requests priority %d.", p);
                }
                TR_INFO(ALWAYS_LEVEL, "Reset done");
                TavoSendSysAsyncFeedback(SYS_RESET_DONE);
                L->bResetFeedbackSent = 0;
                drain(SendProgress(T, cap), 1);
                TargetReqList* high = ifc->proc[TR_MAIN_PROC].pReqList[TR_PRIORITY_HIGH];
                for (SendProgress wait(T, cap); anyActive(high) && !wait.over() && !sendThreadGone();) {
                    const uint32_t seen = TavoHostSend_FinishedCount();
                    const uint32_t left = countActive(high);
                    if (left == 0) break;
                    TavoHostSend_WaitFinishedCount(seen + left, wait.leftMs(UINT64_MAX));
                }
                if (anyActive(high))
                    stdoutLine("", sendThreadGone() ? "The send thread has ended: requests to the host left unsent."
                                                : "Timed out waiting for send to finish.");
                if (SendThread_Stop(T < 1000 ? 1 : T / 1000)) {
                    freeLists(ifc);
                } else {
                    sendThreadStopped = false;
                }
            }
            L->bStartedList[t] = 0;
        }
    } else if (L->bStartedList[TR_SEND_THREAD]) {
        sendThreadStopped = SendThread_Stop(T < 1000 ? 1 : T / 1000) != 0;
        if (sendThreadStopped) freeLists(L->pReqIfList[TR_SEND_THREAD]);
    }
    if (!sendThreadStopped) {
        // The send thread still uses the lists, the interfaces and the frames: they stay.
        TR_ERROR("TavoTargetRequest_Close: send thread still running, its memory is kept");
        ldTargetRequest = nullptr;
        return;
    }
    if (L->cmdThread[TO_HOST] == TR_MAIN_THREAD) TavoToHost_Close();
    TavoToFile_Close();
    TavoHostSend_Close();
    for (int t = 0; t < TR_MAX_THREAD; ++t) {
        freeLists(L->pReqIfList[t]);
        free(L->pReqIfList[t]);
        L->pReqIfList[t] = nullptr;
    }
    if (L->pMainMem != nullptr) {
        for (int c = 1; c < CS_MAX_CLIENTS; ++c) CS_FreeClient(L->pMainMem, c);
        if (CS_GetClientMainMemory(0, 0) == L->pMainMem) CS_ClearMainMemory(0, 0);
        free(L->pMainMem);
    }
    free(L);
    ldTargetRequest = nullptr;
}

} // extern "C"
