// System replies to the host: see TavoSysReply.h.
#include "executive/TavoSysReply.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoHostChannel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoPrint.h"
#include "executive/TavoShMem.h"

// Builds replies to the host and queues them for the target request layer, which sends them.
// System replies, whether feedbacks, notices or prints, meet in CS_RequestSysSendData: it takes a
// free slot of the system memory's ring, fills it and announces it, all under the post lock.
// Client replies go through CS_RequestSendData into the client's current frame and take the lock
// only to append their request. Once the print sink is enabled, the program's prints enter the
// same ring, so they compete with the other replies for slots. System replies return -1 until
// TavoSysReply_Attach has set the memory and its slot count.
#define SR_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

extern "C" {
// Starts at -1 and is null after TavoSystemCtrl_UnRegister; TavoSysMem() turns both into null, so
// go through it rather than testing this pointer.
void* sysMem = reinterpret_cast<void*>(-1);
int sysMem_hd = 0;
int gSysMemSlots = 0;
CS_REPLY gLastSysCmd;
// Starts at 1, so TavoSystemCtrl_Feedback sends nothing until this flag has been cleared.
int gSysFeedbackSent = 1;
char gLastSysNotifMsg[512];
}

namespace {

pthread_mutex_t gPostLock;
// The lock needs a mutex attribute set at run time, so whichever thread locks first initialises
// it, exactly once.
pthread_once_t gPostLockOnce = PTHREAD_ONCE_INIT;
// Kept from the attach because the unmapping must cover the same length, even if the configured
// queue length has changed since.
size_t gAttachedSize = 0; // bytes mapped by TavoSystemCtrl_Register

void initPostLock()
{
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    // The real-time thread may wait for a lower-priority poster: it lends its priority.
    pthread_mutexattr_setprotocol(&a, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&gPostLock, &a);
    pthread_mutexattr_destroy(&a);
}

// One line on standard output: this file's base name followed by the text (at most 511 chars).
void stdoutLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void stdoutLine(const char* format, ...)
{
    char line[512];
    int n = snprintf(line, sizeof line, "%s", "TavoSysReply.cpp");
    va_list ap;
    // The extra byte held back leaves room for the newline: name and text together reach at most
    // 510 characters, the newline makes 511. No terminator is needed after it, since write takes
    // the length.
    va_start(ap, format);
    vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, format, ap);
    va_end(ap);
    size_t len = strlen(line);
    line[len++] = '\n';
    ssize_t w = write(STDOUT_FILENO, line, len);
    (void)w;
}

// The step counter is a double, and converting one outside the int range is undefined, so such a
// value gives 0. NaN fails both comparisons and gives 0 too. Fractions are cut: 12.9 becomes cycle
// 12.
int currentCycle()
{
    double step = TavoReadActualStep();
    if (!(step > -2147483648.0 && step < 2147483647.0)) return 0;
    return static_cast<int>(step);
}

char* slotAt(Sys_Mem* m, int k)
{
    return reinterpret_cast<char*>(m) + TAVO_SYS_MEM_HEADER_SIZE + static_cast<size_t>(k) * TAVO_SYS_SLOT_SIZE;
}

// Copies bytes, so the target offset needs no alignment. Callers name T explicitly: it fixes how
// many bytes are written, whatever the type of the argument.
template <typename T> void putAt(char* base, size_t offset, T value) { memcpy(base + offset, &value, sizeof value); }

// Deferred diagnostics of one post (printed after the lock is released).
enum class PostNote { None, Dropped, PrintDropped, BufferFull, Warning1, ListFull };

// A re-entrancy guard, not a parameter: a print made while this thread posts a print (the post's
// own diagnostics) is not posted again. Prints come from every thread, hence one per thread.
thread_local int tInSink = 0;

// Runs on the thread that prints. Only warnings and errors keep their trace word as a prefix;
// other prints go out as bare text.
void printSink(void*, const char* trace, const char* text, int length)
{
    if (tInSink || text == nullptr) return;
    tInSink = 1;
    char msg[TAVO_SYS_SLOT_TEXT_MAX];
    const char* prefix = "";
    if (trace != nullptr && (strcmp(trace, TAVO_TRACE_WARNING) == 0 || strcmp(trace, TAVO_TRACE_ERROR) == 0))
        prefix = trace;
    // One print is one line: trailing line ends are folded into one, so the log file (which
    // stores the texts as they come) gets one line per print.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    // snprintf returns the length the whole text would have had, not what it stored, so n is
    // clamped below before it serves as an index. The last two bytes of msg stay reserved for the
    // newline and the terminator.
    int n = snprintf(msg, sizeof msg - 1, "%s%.*s", prefix, length, text);
    if (n < 0) n = 0;
    if (n > static_cast<int>(sizeof msg) - 2) n = static_cast<int>(sizeof msg) - 2;
    msg[n++] = '\n';
    msg[n] = '\0';
    CS_REPLY r;
    memset(&r, 0, sizeof r);
    r.cmdCode = SYS_PRINT;
    r.cmdInst = -1;
    r.nbSubsys = 1;
    // The length includes the terminator.
    CS_RequestSysSendData(r, msg, n + 1);
    tInSink = 0;
}

// Common path of the senders below. The int arguments are narrowed to the 16-bit fields of the
// reply, so a status of 40000 would arrive as -25536.
int postSystem(int cmdCode, int cmdInst, int status, int nbSubsys, const char* text, int fileMode, int fileType,
               unsigned short state, unsigned short rtMode)
{
    CS_REPLY r;
    memset(&r, 0, sizeof r);
    r.cmdCode = static_cast<int16_t>(cmdCode);
    r.cmdInst = static_cast<int16_t>(cmdInst);
    r.status = static_cast<int16_t>(status);
    r.nbSubsys = static_cast<int16_t>(nbSubsys);
    r.u.systemReply.fileMode = static_cast<int8_t>(fileMode);
    r.u.systemReply.fileType = fileType;
    r.u.systemReply.state = state;
    r.u.systemReply.realTimeMode = rtMode;
    // The terminator is counted, so "abc" gives 4; a null text gives 0 and is posted as an empty
    // one. The scan stops at 4096 bytes, and the post then cuts the text to the slot.
    int len = text ? static_cast<int>(strnlen(text, 4096)) + 1 : 0;
    return CS_RequestSysSendData(r, const_cast<char*>(text), len);
}

} // namespace

extern "C" {

// Not recursive. Code that holds the lock must not print through TavoPrint: with the print sink
// enabled, the print would be posted, take this lock again on the same thread and never return.
void TavoPost_Lock(void)
{
    pthread_once(&gPostLockOnce, initPostLock);
    pthread_mutex_lock(&gPostLock);
}

void TavoPost_Unlock(void) { pthread_mutex_unlock(&gPostLock); }

// Returns -1 and leaves the list unchanged when it is null or full. The write index wraps: after
// entry CS_REQUEST_ENTRIES - 1 comes entry 0. An index found out of range restarts at 0.
int CS_AppendRequestLocked(CS_Request* list, int clientId, int frameId)
{
    if (list == nullptr) return -1;
    if (TvFlagPending(&list->reqAvail) >= CS_REQUEST_ENTRIES) return -1;
    int32_t i = list->iServer;
    if (i < 0 || i >= CS_REQUEST_ENTRIES) i = 0;
    list->req[i].clientId = clientId;
    list->req[i].frameId = frameId;
    list->iServer = i + 1 >= CS_REQUEST_ENTRIES ? 0 : i + 1;
    // Posted after the entry is written: takeRequest on the other side consumes this count first
    // and then reads the entry, so the reverse order could hand it stale ids.
    TvFlagPost(&list->reqAvail);
    return 0;
}

int CS_AppendRequest(CS_Request* list, int clientId, int frameId)
{
    TavoPost_Lock();
    int r = CS_AppendRequestLocked(list, clientId, frameId);
    TavoPost_Unlock();
    if (r != 0) stdoutLine("*** Please report request buffer FULL");
    return r;
}

namespace {
// The session of the request this thread's handler serves. It stays per thread rather than an
// argument: a handler's replies reach the slots from anywhere below it, prints through the System
// library's log sink among them, whose calls carry no session; and the host channel's threads post
// beside the handler at the same time.
thread_local uint32_t tReplySession = 0;
// The session of each reply slot, beside the slots (the system memory's layout has no room for
// it); sized when the memory is attached.
uint32_t* gSlotSession = nullptr;
int gSlotSessionCount = 0;
}  // namespace

void TavoHostReply_SetSession(uint32_t session) { tReplySession = session; }

// Gives 0 for a slot out of range and when no session table could be allocated.
uint32_t TavoSysReply_SlotSession(int slot)
{
    return slot >= 0 && slot < gSlotSessionCount && gSlotSession != nullptr ? gSlotSession[slot] : 0;
}

// The table is allocated before the lock and the old one freed after it, which keeps the allocator
// out of the critical section. Memory, slot count and table change together, so a poster sees
// either the old set or the new one. If the allocation fails, posting still works, but every slot
// reports session 0.
void TavoSysReply_Attach(void* mem, int slots)
{
    uint32_t* sessions = mem && slots > 0 ? static_cast<uint32_t*>(calloc(static_cast<size_t>(slots), sizeof(uint32_t))) : nullptr;
    TavoPost_Lock();
    sysMem = mem;
    gSysMemSlots = mem ? slots : 0;
    uint32_t* old = gSlotSession;
    gSlotSession = sessions;
    gSlotSessionCount = sessions != nullptr ? slots : 0;
    TavoPost_Unlock();
    free(old);
}

// Decides under the lock whether the reply is posted, dropped or replaced by a warning, and notes
// the outcome. The reports follow after the unlock.
int CS_RequestSysSendData(CS_REPLY reply, char* rMsg, int rMsgLen)
{
    char warning[TAVO_SYS_SLOT_TEXT_MAX + 1];
    PostNote note = PostNote::None;
    PostNote note2 = PostNote::None;
    int result = 0;
    // A null text or a negative length becomes an empty text, not an error.
    int L = rMsgLen < 0 || rMsg == nullptr ? 0 : rMsgLen;
    if (L > TAVO_SYS_SLOT_TEXT_MAX) L = TAVO_SYS_SLOT_TEXT_MAX;
    const char* text = rMsg;

    TavoPost_Lock();
    Sys_Mem* m = TavoSysMem();
    int Q = gSysMemSlots;
    if (m == nullptr || Q <= 0) {
        TavoPost_Unlock();
        return -1;
    }
    // The count of free slots: a post consumes one, and the target request layer gives it back
    // when it is done with the slot. At 0 even a feedback is dropped.
    uint32_t F = TvFlagPending(&m->dnd_data.flagDone);
    if (F == 0) {
        note = PostNote::Dropped;
        result = -1;
    } else if (F <= 6 && reply.cmdCode == SYS_PRINT) {
        // A print is posted only while at least 6 slots are free, so prints alone leave 5 for the
        // other replies. With exactly 6 free and maxCount at 0, the warning goes out in place of
        // the print, and the call still returns 0.
        if (F == 6 && m->maxCount == 0) {
            snprintf(warning, sizeof warning,
                     "\n%s*** There are too many prints from this target subsystem (max. per execution cycle = %d).\n%s*** "
                     "Some messages may be dropped! Use the \"TAVO_PRINT_MAX\" user variable for more prints.\n\n",
                     "WARNING: ", Q - 5, "WARNING: ");
            reply.cmdCode = SYS_PRINT;
            reply.cmdInst = -1;
            reply.status = 0;
            reply.nbSubsys = 1;
            text = warning;
            L = static_cast<int>(strlen(warning));
            // Spaces out the warnings, since each posted print lowers the count by one. With 50
            // slots it is set to 45, the warning itself brings it to 44 just below, and 44 more
            // prints must be posted before another warning can come.
            m->maxCount = static_cast<uint32_t>(Q - 5);
            note = PostNote::BufferFull;
        } else if (F < 6) {
            note = PostNote::PrintDropped;
            result = -1;
        }
    }
    if (result == 0) {
        if (m->maxCount > 0 && reply.cmdCode == SYS_PRINT) --m->maxCount;
        if (F == 0) note2 = PostNote::Warning1;
        else TvFlagConsume(&m->dnd_data.flagDone);
        int k = m->pDataClient;
        if (k < 0 || k >= Q) k = 0;
        m->pDataClient = k + 1 >= Q ? 0 : k + 1;
        char* s = slotAt(m, k);
        __atomic_store_n(s + TAVO_SYS_SLOT_READY_OFFSET, static_cast<char>(0), __ATOMIC_RELEASE);
        // Written before the slot is marked ready, so that whoever sends the slot finds the
        // session that belongs to its content.
        if (k < gSlotSessionCount) gSlotSession[k] = tReplySession;
        putAt<int32_t>(s, 0, TAVO_REPLY_VERSION); // version 39, clientId 0
        putAt<int16_t>(s, offsetof(CS_REPLY, cmdCode), reply.cmdCode);
        putAt<int16_t>(s, offsetof(CS_REPLY, cmdInst), reply.cmdInst);
        putAt<int16_t>(s, offsetof(CS_REPLY, status), reply.status);
        putAt<int16_t>(s, offsetof(CS_REPLY, nbSubsys), reply.nbSubsys);
        putAt<int32_t>(s, offsetof(CS_REPLY, msgLen), L);
        putAt<int32_t>(s, offsetof(CS_REPLY, cycle), currentCycle());
        putAt<int32_t>(s, offsetof(CS_REPLY, totalLen), L + TAVO_SYS_SLOT_TEXT_OFFSET);
        // A refilled slot starts unlocked: the lock belonged to its earlier content.
        s[TAVO_SYS_SLOT_LOCKED_OFFSET] = 0;
        putAt<int8_t>(s, TAVO_REPLY_HEADER_SIZE + offsetof(CS_SYSTEM_REPLY, fileMode), reply.u.systemReply.fileMode);
        putAt<int32_t>(s, TAVO_REPLY_HEADER_SIZE + offsetof(CS_SYSTEM_REPLY, fileType), reply.u.systemReply.fileType);
        putAt<uint16_t>(s, TAVO_REPLY_HEADER_SIZE + offsetof(CS_SYSTEM_REPLY, state), reply.u.systemReply.state);
        putAt<uint16_t>(s, TAVO_REPLY_HEADER_SIZE + offsetof(CS_SYSTEM_REPLY, realTimeMode),
                        reply.u.systemReply.realTimeMode);
        if (L > 0) memcpy(s + TAVO_SYS_SLOT_TEXT_OFFSET, text, static_cast<size_t>(L));
        // L is at most TAVO_SYS_SLOT_TEXT_MAX, so a full text puts its terminator in the byte just
        // after that maximum.
        s[TAVO_SYS_SLOT_TEXT_OFFSET + L] = 0;
        // The release store comes after all the content: a reader that loads 1 here with acquire
        // order also sees the complete header and text.
        __atomic_store_n(s + TAVO_SYS_SLOT_READY_OFFSET, static_cast<char>(1), __ATOMIC_RELEASE);
        if (!s[TAVO_SYS_SLOT_LOCKED_OFFSET]) {
            // Until the layer is ready, replies are only counted in nbRequest;
            // TavoTargetRequest_FinishInit sets bReady and then works that count off. From then on
            // each reply gets an entry in the high-priority list, through the locked variant
            // because the lock is already held.
            if (!__atomic_load_n(&m->bReady, __ATOMIC_ACQUIRE)) {
                TvFlagPost(&m->nbRequest);
            } else if (CS_AppendRequestLocked(&m->reqLists[TR_PRIORITY_HIGH], CS_CLIENT_SYSTEM, 0) != 0) {
                note2 = PostNote::ListFull;
            }
        }
    }
    TavoPost_Unlock();

    // These lines go straight to standard output and not through TavoPrint: a report about a full
    // ring would otherwise be posted as a print into that same ring.
    switch (note) {
    case PostNote::Dropped: stdoutLine("*** system command %d dropped", reply.cmdCode); break;
    case PostNote::PrintDropped: stdoutLine("*** system print command dropped (%.*s)", L, rMsg ? rMsg : ""); break;
    case PostNote::BufferFull: stdoutLine("*** system print buffer is full, adding \"buffer full\" message."); break;
    default: break;
    }
    if (note2 == PostNote::Warning1) stdoutLine("*** Please report system request warning 1");
    if (note2 == PostNote::ListFull) stdoutLine("*** Please report request buffer FULL");
    return result;
}

// pReply must head a block of totalLen bytes, header included, since that many are copied from it.
// Calls for one client must come one at a time: choosing the slot, copying into it and moving
// pDataClient happen outside the post lock.
int CS_RequestSendData(CS_REPLY* pReply, CS_Connection* conn)
{
    if (pReply == nullptr) return CS_E_NO_FRAME;
    int id = pReply->clientId;
    if (conn == nullptr || conn->mem == nullptr) {
        TavoPrintDebug(TAVO_TRACE_ERROR, TavoPrintFileColumn(__FILE__), "Client %d: not connected to shared memory.", id);
        return CS_E_NO_FRAME;
    }
    int Q = id >= 0 && id < CS_MAX_CLIENTS ? CS_CLIENT_MAX_QUEUE[id] : 0;
    Client_Server* R = conn->mem;
    int frameIdx = R->currentFrame;
    if (Q <= 0 || frameIdx < 0 || frameIdx > 1 || conn->dnd_data[frameIdx] == nullptr) {
        TavoPrintDebug(TAVO_TRACE_ERROR, TavoPrintFileColumn(__FILE__), "Client %d: not connected to shared memory.", id);
        return CS_E_NO_FRAME;
    }
    // Replies queued and not yet written out. At Q every slot is in use, and another copy would
    // overwrite a reply still waiting.
    int pending = __atomic_load_n(&R->nbFrameToWrite, __ATOMIC_ACQUIRE);
    if (pending >= Q) {
        SR_INFO(ALWAYS_LEVEL, "Client %d: buffer full. %d request waiting (max request queue=%d)", id, pending, Q);
        return CS_E_QUEUE_FULL;
    }
    // The frame's buffer is divided evenly among the queue's slots: 4000 bytes with Q = 4 gives
    // slots of 1000, and slot 3 starts at byte 3000.
    uint32_t slotSize = static_cast<uint32_t>(R->frame[frameIdx].maxDataSize) / static_cast<uint32_t>(Q);
    if (pReply->totalLen < TAVO_REPLY_HEADER_SIZE || static_cast<uint32_t>(pReply->totalLen) > slotSize) {
        TavoPrintDebug(TAVO_TRACE_ERROR, TavoPrintFileColumn(__FILE__),
                       "Client %d: reply of %d bytes does not fit its %u-byte slot.", id, pReply->totalLen, slotSize);
        return CS_E_REPLY_TOO_LARGE;
    }
    SR_INFO(DEB_INIT_LEVEL, "Send data request for client %d (Queue=%d)", id, pending + 1);
    pReply->version = TAVO_REPLY_VERSION;
    pReply->cycle = currentCycle();
    int k = R->pDataClient;
    if (k < 0 || k >= Q) k = 0;
    size_t offset = static_cast<size_t>(slotSize) * static_cast<size_t>(k);
    memcpy(conn->dnd_data[frameIdx]->pData + offset, pReply, static_cast<size_t>(pReply->totalLen));
    // The slot counts as queued only once its request is: a full list leaves it free and the
    // caller is told, so nothing waits for a reply that was never sent.
    __atomic_fetch_add(&R->nbFrameToWrite, 1, __ATOMIC_RELEASE);
    // The count is raised before the append, so a consumer that takes the request at once already
    // finds the reply counted.
    if (CS_AppendRequest(conn->pReqList, id, frameIdx) != 0) {
        __atomic_fetch_sub(&R->nbFrameToWrite, 1, __ATOMIC_RELEASE);
        return CS_E_QUEUE_FULL;
    }
    // Moves on only after a successful append; after a full list the next call fills the same slot
    // again.
    R->pDataClient = k + 1 >= Q ? 0 : k + 1;
    return 0;
}

// Sends one feedback for each time gSysFeedbackSent is cleared; further calls return 0 without
// posting. The flag is set before the post, so a feedback the ring refuses returns -1 and is not
// repeated by calling again.
int TavoSystemCtrl_Feedback(char* rMsg)
{
    if (gSysFeedbackSent) return 0;
    gSysFeedbackSent = 1;
    if (gLastSysCmd.cmdCode != SYS_FEEDBACK_REQUEST)
        SR_INFO(DEB_INIT_LEVEL, "Sending feedback request for system control (cmd %d)", gLastSysCmd.cmdCode);
    return postSystem(gLastSysCmd.cmdCode, 0, gLastSysCmd.status, gLastSysCmd.nbSubsys, rMsg, 0, 0, 0, 0);
}

// An instance of -1 marks the replies sent as notices, such as this one; feedbacks and model
// information carry 0.
int TavoSystemCtrl_Notify(int cmdCode, int status, char* nMsg, int nbSubsys)
{
    SR_INFO(DEB_INIT_LEVEL, "Sending notification request for system control (cmd %d)", cmdCode);
    return postSystem(cmdCode, -1, status, nbSubsys, nMsg, 0, 0, 0, 0);
}

int TavoSystemCtrl_SendModelInfos(void) { return postSystem(SYS_INFOS, 0, 0, 1, nullptr, 0, 0, GetHostModelState(), 65535); }

int TavoSendSysAsyncFeedback(short cmd) { return postSystem(cmd, -1, 0, 1, nullptr, 0, 0, 0, 0); }

// A name cut to the slot's text would name another file or folder: such a name is not sent.
static bool fitsSlot(const char* name, int cmdCode)
{
    // The name must leave room for the terminator postSystem adds: with a limit of 511, 510
    // characters pass and 511 are refused. A null name passes and is posted without text.
    if (name == nullptr || strnlen(name, TAVO_SYS_SLOT_TEXT_MAX) < TAVO_SYS_SLOT_TEXT_MAX) return true;
    TavoPrintDebug(TAVO_TRACE_ERROR, "", "The host is not told of %.60s...: its name is longer than %d characters (notice %d)",
                   name, TAVO_SYS_SLOT_TEXT_MAX - 1, cmdCode);
    return false;
}

int TavoSendFileName(char* fileName, char fileMode, int fileType)
{
    SR_INFO(DEB_INIT_LEVEL, "Sending file name notification request for system control (cmd %d)", SYS_FILE_OPENED);
    if (!fitsSlot(fileName, SYS_FILE_OPENED)) return -1;
    return postSystem(SYS_FILE_OPENED, -1, 0, 1, fileName, fileMode, fileType, 0, 0);
}

int TavoSendClosedFileName(char* fileName)
{
    SR_INFO(DEB_INIT_LEVEL, "Sending file name notification request for system control (cmd %d)", SYS_FILE_CLOSED);
    if (!fitsSlot(fileName, SYS_FILE_CLOSED)) return -1;
    return postSystem(SYS_FILE_CLOSED, -1, 0, 1, fileName, 0, 0, 0, 0);
}

int TavoSendPathNotification(char* pathName)
{
    SR_INFO(DEB_INIT_LEVEL, "Sending path notification request for system control (cmd %d)", SYS_PATH_NOTIFY);
    if (!fitsSlot(pathName, SYS_PATH_NOTIFY)) return -1;
    return postSystem(SYS_PATH_NOTIFY, -1, 0, 1, pathName, 0, 0, 0, 0);
}

unsigned short GetHostModelState(void)
{
    // Read once, so that all the comparisons judge the same state even if another thread changes
    // it meanwhile.
    int s = TavoExecState;
    if (s == TAVO_STATE_RUN || s == TAVO_STATE_SINGLE_STEP) return TAVO_HOST_MODEL_RUNNING;
    if (s == TAVO_STATE_PAUSE) return TAVO_HOST_MODEL_PAUSED;
    return TAVO_HOST_MODEL_NOT_RUNNING;
}

// Null keeps the previous text; a text longer than 511 characters is cut.
void TavoSetSysNotifcationMsg(const char* msg)
{
    if (msg == nullptr) return;
    snprintf(gLastSysNotifMsg, sizeof gLastSysNotifMsg, "%s", msg);
}

// Hands out the buffer itself, not a copy, so the next set changes what the caller sees.
char* TavoGetSysNotifcationMsg(void) { return gLastSysNotifMsg; }

int TavoSystemCtrl_Register(char* sysShMemName)
{
    if (sysShMemName == nullptr) return -1;
    TavoSystemCtrl_ApplyPrintMax();
    int q = CS_CLIENT_MAX_QUEUE[0];
    int size = TAVO_SYS_MEM_SIZE(q);
    int fd = 0;
    void* mem = TavoShMemInit(sysShMemName, size, &fd, 0);
    if (mem == TAVO_SHMEM_FAILED) return -1;
    // The size must match exactly. On this and the earlier failures nothing has been attached yet,
    // so sysMem keeps its former value.
    if (static_cast<Sys_Mem*>(mem)->totalSize != static_cast<uint32_t>(size)) {
        // Another slot count than ours: posting would run past the mapping.
        TavoCloseMemoryEx(nullptr, mem, size, 0);
        if (fd > 0) close(fd);
        return -1;
    }
    gAttachedSize = static_cast<size_t>(size);
    sysMem_hd = fd;
    // Attached before the prints are registered: a print posted earlier would find no memory and
    // be refused.
    TavoSysReply_Attach(mem, q);
    TavoRegisterPrints();
    return 0;
}

// Returns 0 even when nothing is attached.
int TavoSystemCtrl_UnRegister(char* sysMemName)
{
    (void)sysMemName;
    Sys_Mem* m = TavoSysMem();
    if (m != nullptr) {
        // The order matters. Prints stop first; the detach then waits for the post lock, so a post
        // in progress ends and later ones find no memory and return -1. Only after that is the
        // memory unmapped, since a poster still copying would otherwise write to an address that
        // is gone.
        TavoSysReply_EnablePrints(0);
        TavoSysReply_Attach(nullptr, 0);
        TavoCloseMemoryEx(nullptr, m, static_cast<int>(gAttachedSize), 0);
        if (sysMem_hd != 0) close(sysMem_hd);
        sysMem_hd = 0;
    }
    sysMem = nullptr;
    return 0;
}

void TavoSysReply_EnablePrints(int enable) { TavoSetPrintSink(enable ? printSink : nullptr, nullptr); }

} // extern "C"
