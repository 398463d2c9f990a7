// Target-to-host send channel: see TavoHostSend.h.
#include "executive/TavoHostSend.h"

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSocket.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoThread.h"
#include "system/File.h"

#include <string>

#define HS_ERROR(...) TavoPrintDebug(TAVO_TRACE_ERROR, TavoPrintFileColumn(__FILE__), __VA_ARGS__)
#define HS_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kThreadStack = 262144;
#else
constexpr size_t kThreadStack = 32768;
#endif
// Slices of the waits for a reply connection and for an acknowledgement (never of an idle wait).
constexpr int kWaitSliceMs = 100;
// A host that leaves a reply unacknowledged this long loses its connection.
constexpr uint64_t kAckLimitMs = 30000;
constexpr uint64_t kAckLimitDebugMs = 300000;
// A stopped send thread first serves what its lists hold: while it keeps finishing requests its
// end is waited for this long at most.
constexpr uint64_t kStopServeLimitMs = 30000;
// A send thread idle this long after a reply reads the acknowledgements still owed.
constexpr int kBurstGapMs = 2;
uint32_t gAckLimitOverrideMs = 0;  // 0: the limits above

constexpr int kMaxFiles = 256;
constexpr int kFileLostError = TAVO_ERR_UNSPECIFIED;  // with the message naming the file

HSI_LocalData* gSend = nullptr;
int gSendPort = 0;

uint64_t ackLimitMs()
{
    const uint32_t forced = __atomic_load_n(&gAckLimitOverrideMs, __ATOMIC_RELAXED);
    if (forced != 0) return forced;
    return (gSend && gSend->bDebug) ? kAckLimitDebugMs : kAckLimitMs;
}

// FILE* do not fit the 32-bit fp slot of a data block: the slot holds index + 1 of this table.
FILE* gFiles[kMaxFiles];
// A file whose writes failed (a full disk) is reported once, not at every write: the report is a
// print, which goes to the log file too. Indexed by file handle; used by the file-serving thread.
bool gWriteFailed[kMaxFiles + 1];
// An acquisition group's MAT file (binary, opened for a group): completed at its close if lost.
bool gIsMat[kMaxFiles + 1];
// A whole-file write is made on a temporary beside its name (empty: written in place) and takes
// the name at its close: a take that fails (a full disk) keeps the earlier file of that name.
// Never destroyed: a send thread that outlives the close-down (left running, its memory kept) may
// still finish a file while the process exits.
std::string* const gTemporary = new std::string[kMaxFiles + 1];
std::string* const gFinalName = new std::string[kMaxFiles + 1];
// Per client: its file was lost since it was last opened (see TavoHostFile_TakeLost).
char gClientFileLost[CS_MAX_CLIENTS];

void markLost(int clientId)
{
    if (clientId >= 0 && clientId < CS_MAX_CLIENTS) __atomic_store_n(&gClientFileLost[clientId], 1, __ATOMIC_RELEASE);
}

// A data file that cannot be written loses acquired samples: the run fails (error status, stop,
// non-zero exit) with the file named. The log file and a snapshot only report it (as before): the
// run's acquired data are intact, and a snapshot's taker learns of it from its own reply.
bool losesSamples(int32_t fileType) { return fileType != SYS_FILE_LOG && fileType != SYS_FILE_SNAP; }

void failRunForLostFile(const char* name, int cause)
{
    char text[TAVO_ERROR_MSG_SIZE];
    snprintf(text, sizeof text, "Cannot write to %s (%s): its samples are lost; the run fails", name, strerror(cause));
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "%s", text);
    TavoSetErrorStatusMsg(kFileLostError, "TavoToFile_Request", text);
    __atomic_store_n(&GBLbuf.stopExecutionFlag, 1, __ATOMIC_RELAXED);
}

bool writeFailed(uint32_t handle) { return handle >= 1 && handle <= static_cast<uint32_t>(kMaxFiles) && gWriteFailed[handle]; }

// Every failure of a client's file marks the client (its taker reads the mark); it is said once.
void reportWriteFailure(uint32_t handle, const char* name, int cause, int32_t fileType, int clientId)
{
    markLost(clientId);
    if (handle == 0 || handle > static_cast<uint32_t>(kMaxFiles) || gWriteFailed[handle]) return;
    gWriteFailed[handle] = true;
    if (!losesSamples(fileType)) {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "Cannot write to %s (%s): its later lines are lost", name,
                         strerror(cause));
        return;
    }
    failRunForLostFile(name, cause);
}

// A data file that cannot be opened loses every sample meant for it: the run fails as for a
// failed write. The log and a snapshot keep their report and go on.
void reportOpenFailure(const char* name, int cause, int32_t fileType, int clientId)
{
    if (cause == EMFILE) HS_ERROR("Cannot open file %s: too many open files", name);
    else HS_ERROR("Cannot open file %s (errno %d)", name, cause);
    markLost(clientId);
    if (losesSamples(fileType)) failRunForLostFile(name, cause);
}
pthread_mutex_t gFilesLock = PTHREAD_MUTEX_INITIALIZER;

uint64_t monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t addFile(FILE* f)
{
    pthread_mutex_lock(&gFilesLock);
    uint32_t h = 0;
    for (int i = 0; i < kMaxFiles; ++i) {
        if (gFiles[i] == nullptr) {
            gFiles[i] = f;
            h = static_cast<uint32_t>(i) + 1;
            break;
        }
    }
    pthread_mutex_unlock(&gFilesLock);
    return h;
}

void dropFile(uint32_t h)
{
    pthread_mutex_lock(&gFilesLock);
    if (h >= 1 && h <= kMaxFiles) gFiles[h - 1] = nullptr;
    pthread_mutex_unlock(&gFilesLock);
}

void setErr(TcpSend* me, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
void setErr(TcpSend* me, int code, const char* format, ...)
{
    me->lastErr = code;
    va_list ap;
    va_start(ap, format);
    vsnprintf(me->lastErrMsg, sizeof me->lastErrMsg, format, ap);
    va_end(ap);
}

void noteSendChange(TcpSend* me)
{
    SendRecvConn* c = me->pConn;
    if (c == nullptr) return;
    if (!TAVO_CONN_LOAD(c->bSendConnChanged) && (TAVO_CONN_LOAD(c->bSendConnected) != 0) != (me->bConnected != 0)) TAVO_CONN_STORE(c->bSendConnChanged, 1);
    TAVO_CONN_STORE(c->bSendConnected, static_cast<char>(me->bConnected ? 1 : 0));
    TvStateChanged();
}

// closeSocket 0: the socket function already closed it.
void closeData(TcpSend* me, int closeSocket)
{
    if (closeSocket && me->socketId > 0) TavoTerminateSend(me->socketId);
    me->socketId = 0;
    me->acksOwed = 0;
    me->bCorked = 0;
    me->bConnected = 0;
    noteSendChange(me);
}

bool stopRequested() { return gSend != nullptr && __atomic_load_n(&gSend->bThreadStopReq, __ATOMIC_ACQUIRE); }

void TcpSendRecvSync(TcpSend* me)
{
    SendRecvConn* c = me->pConn;
    if (c == nullptr) return;
    if (TAVO_CONN_LOAD(c->bAskDisconnect) && me->bConnected) closeData(me, 1);
    TAVO_CONN_STORE(c->bAskDisconnect, 0);
}

// The process that sent the requests, when the kernel named it (loopback): only its reply
// connection carries replies. 0 when not known (another machine, or no request connection).
int requesterPid(const TcpSend* me)
{
    const int pid = me->pConn != nullptr ? TAVO_CONN_LOAD(me->pConn->recvPeerPid) : 0;
    return pid > 0 ? pid : 0;
}

// Accepts one reply connection of the requesting host: its address and, on loopback, its process.
int acceptReplyConnection(TcpSend* me, int* pid)
{
    SendRecvConn* c = me->pConn;
    uint32_t peer = 0;
    return TavoHostPeer_AcceptFrom(me->listenSocketId, c ? TAVO_CONN_LOAD(c->recvPeerAddr) : 0, requesterPid(me), &peer,
                                   pid);
}

// Connections queued behind `fd` are newer attempts of the same host (an older attempt must not
// take the replies of the host that came back): the newest wins. Returns the one kept, its
// process through `pid`.
int newestConnection(TcpSend* me, int fd, int* pid)
{
    while (ReceiveAvail(me->listenSocketId, 0) > 0) {
        int newerPid = -1;
        int newer = acceptReplyConnection(me, &newerPid);
        if (newer < 0) break;
        if (newer == 0) continue;  // a refused peer
        if (fd > 0) close(fd);
        fd = newer;
        *pid = newerPid;
    }
    return fd;
}

void dropCandidate(TcpSend* me)
{
    if (me->candidateFd > 0) close(me->candidateFd);
    me->candidateFd = -1;
}

// A held reply connection whose peer already closed (a connect-and-close) is nobody's.
void dropDeadCandidate(TcpSend* me)
{
    if (me->candidateFd > 0 && TavoRecvAvailLen(me->candidateFd) < 0) dropCandidate(me);
}

// The request side accepted a connection since this reply connection was taken: the host came
// back, and its newer reply connection carries the replies from now on.
bool hostReconnected(const TcpSend* me)
{
    return me->pConn != nullptr && TAVO_CONN_LOAD(me->pConn->recvAccepts) != me->acceptsSeen;
}

// A host connects its requests first, then its replies. Dates compare with this margin: the
// receive side accepts a little after the host connected.
constexpr uint64_t kSessionMarginMs = 20;

// When a connection that has carried nothing yet was set up (CLOCK_MONOTONIC ms): the kernel's
// time since the last segment from the peer is, for it, the time since the handshake. 0 unknown.
uint64_t setUpAtMs(int fd)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
    const uint64_t now = monotonicMs();
    return now > info.tcpi_last_ack_recv ? now - info.tcpi_last_ack_recv : 0;
}

// Set up before the host's latest request connection (by more than the margin).
bool beforeLatestRequests(const TcpSend* me, uint64_t setUp)
{
    const uint64_t requests = me->pConn != nullptr ? TAVO_CONN_LOAD(me->pConn->recvAcceptMs) : 0;
    return setUp != 0 && requests != 0 && setUp + kSessionMarginMs < requests;
}

void takeReplyConnection(TcpSend* me, int fd, int pid)
{
    me->socketId = fd;
    me->socketPid = pid;
    me->acksOwed = 0;  // what the earlier connection owed is not read from this one
    me->bAcked = 0;
    me->bCorked = 0;
    me->acceptsSeen = me->pConn != nullptr ? TAVO_CONN_LOAD(me->pConn->recvAccepts) : 0;
    me->replyPredatesRequests = beforeLatestRequests(me, setUpAtMs(fd)) ? 1 : 0;
}

// A reply connection that came after the one in use is held; it is adopted only when the host
// reconnected its requests too. Any other local process that connects the reply port never takes
// the working host's replies. 1 when the replies moved to a newer connection.
int adoptNewerConnection(TcpSend* me)
{
    if (me->listenSocketId < 0 || !me->bConnected) return 0;
    if (ReceiveAvail(me->listenSocketId, 0) > 0) {
        int pid = -1;
        int fd = newestConnection(me, -1, &pid);
        if (fd > 0) {
            if (me->candidateFd > 0) TavoHostPeer_NoteStray("a newer reply connection came");
            dropCandidate(me);
            me->candidateFd = fd;
            me->candidatePid = pid;
            me->candidateSetUpMs = setUpAtMs(fd);
        }
    }
    if (me->candidateFd <= 0) return 0;
    // The host came back (a new request connection since this reply connection was taken), or
    // the one in use is from the host's earlier session and the newer one is not.
    const int requester = requesterPid(me);
    if (requester > 0 && me->candidatePid != requester) {
        TavoHostPeer_NoteStray("it is not the requesting process's");
        dropCandidate(me);
        return 0;
    }
    // The one in use is another process's while the candidate is the requester's; or, from one
    // process (or another machine), the host came back or the one in use is of an earlier session.
    const bool hostsOwn = (requester > 0 && me->socketPid != requester) || hostReconnected(me) ||
                          (me->replyPredatesRequests && !beforeLatestRequests(me, me->candidateSetUpMs));
    if (!hostsOwn) {
        dropDeadCandidate(me);
        return 0;
    }
    TavoTerminateSend(me->socketId);
    takeReplyConnection(me, me->candidateFd, me->candidatePid);
    me->candidateFd = -1;
    // A disconnect still asked for was the left host's: it must not close its successor's.
    if (me->pConn != nullptr && TAVO_CONN_LOAD(me->pConn->bRecvConnected)) TAVO_CONN_STORE(me->pConn->bAskDisconnect, 0);
    // The host learns the path on the connection it reads.
    if (me->pConn != nullptr) TAVO_CONN_STORE(me->pConn->bSendConnChanged, 1);
    return 1;
}

void TcpSendAcceptConnection(TcpSend* me);

// A reply connection in use that is another local process's than the one sending the requests
// (it came first, or the requests moved to another process) carries nothing: the requester's
// held or queued one replaces it, else it is closed and the requester's awaited.
void pairWithRequester(TcpSend* me)
{
    const int requester = requesterPid(me);
    if (requester <= 0 || !me->bConnected || me->socketPid == requester) return;
    if (adoptNewerConnection(me)) return;
    TavoHostPeer_NoteStray("it is not the requesting process's");
    closeData(me, 1);
    TcpSendAcceptConnection(me);
}

void TcpSendAcceptConnection(TcpSend* me)
{
    SendRecvConn* c = me->pConn;
    const int timeoutMs = c ? c->sendConnTimeout : 0;
    const uint64_t end = monotonicMs() + static_cast<uint64_t>(timeoutMs);
    // A reply connection held while the earlier one was in use is the host's when it came after
    // the host's request connection; one from before is nobody's now.
    dropDeadCandidate(me);
    if (me->candidateFd > 0 && beforeLatestRequests(me, me->candidateSetUpMs)) {
        TavoHostPeer_NoteStray("it came before the host's requests");
        dropCandidate(me);
    }
    if (me->candidateFd > 0 && requesterPid(me) > 0 && me->candidatePid != requesterPid(me)) {
        TavoHostPeer_NoteStray("it is not the requesting process's");
        dropCandidate(me);
    }
    if (me->candidateFd > 0 && ReceiveAvail(me->listenSocketId, 0) <= 0) {
        takeReplyConnection(me, me->candidateFd, me->candidatePid);
        me->candidateFd = -1;
        me->bConnected = 1;
        me->lastErr = 0;
        me->lastErrMsg[0] = '\0';
        noteSendChange(me);
        return;
    }
    for (;;) {
        uint64_t now = monotonicMs();
        int slice = now >= end ? 0 : static_cast<int>(end - now);
        if (slice > kWaitSliceMs) slice = kWaitSliceMs;
        int n = ReceiveAvail(me->listenSocketId, slice);
        if (n > 0) {
            int pid = -1;
            int fd = acceptReplyConnection(me, &pid);
            if (fd < 0) {
                setErr(me, TAVO_HOSTCH_IO, "Error accepting connection.");
                return;
            }
            if (fd > 0) {
                fd = newestConnection(me, fd, &pid);
                dropCandidate(me);
                takeReplyConnection(me, fd, pid);
                me->bConnected = 1;
                me->lastErr = 0;
                me->lastErrMsg[0] = '\0';
                noteSendChange(me);
                return;
            }
            // A refused peer: keep waiting for the host for the time left.
        } else if (n < 0) {
            return;
        }
        if (monotonicMs() >= end || stopRequested()) return;
        // The host whose replies this connection would carry has gone (a crash, a port scan):
        // nobody will come, so neither the send thread nor the close-down waits for it.
        if (c != nullptr && !TAVO_CONN_LOAD(c->bRecvConnected)) return;
    }
}

// The replies of a burst leave in full segments, not one segment (and one wake-up of the host)
// each; whatever is held back leaves when the cork is taken out, before any wait for the host.
void cork(TcpSend* me, int on)
{
    if (me->socketId <= 0 || me->bCorked == on) return;
    if (setsockopt(me->socketId, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0) me->bCorked = static_cast<char>(on);
}

// Waits until at most `most` replies are unacknowledged. The wait ends with the bytes, a
// disconnect request, an error, a stop request (at once: the stop descriptor wakes it), the host's
// newer reply connection, or a host that stays silent past the limit (it then loses the connection).
void awaitAcks(TcpSend* me, int most)
{
    SendRecvConn* c = me->pConn;
    const uint64_t limitMs = ackLimitMs();
    uint64_t limit = monotonicMs() + limitMs;
    if (me->acksOwed > most) cork(me, 0);
    while (me->acksOwed > most && me->socketId > 0) {
        const uint64_t now = monotonicMs();
        if (now >= limit) {
            setErr(me, TAVO_HOSTCH_IO, "Error sending %d bytes of data: no acknowledgement within %u ms", me->lastLen,
                   static_cast<unsigned>(limitMs));
            closeData(me, 1);
            return;
        }
        const uint64_t left = limit - now;
        const int slice = left < static_cast<uint64_t>(kWaitSliceMs) ? static_cast<int>(left) : kWaitSliceMs;
        int n = TavoRecvAvailLenWaitOrStop(me->socketId, slice, me->listenSocketId);
        if (n > 0) {
            char acks[TAVO_HOST_ACK_WINDOW];
            int take = n < me->acksOwed ? n : me->acksOwed;
            if (take > TAVO_HOST_ACK_WINDOW) take = TAVO_HOST_ACK_WINDOW;
            if (TavoReceive(me->socketId, take, acks) != take) {
                setErr(me, TAVO_HOSTCH_IO, "Error sending %d bytes of data", me->lastLen);
                closeData(me, 0);
                return;
            }
            me->acksOwed -= take;
            me->bAcked = 1;
            limit = monotonicMs() + limitMs;  // the host is answering
            continue;
        }
        if (n == TAVO_SOCK_STOPPED) return;  // a stop request: nobody waits for this host any longer
        if (n < 0 && n != TAVO_SOCK_EXTRA_READY) {
            setErr(me, TAVO_HOSTCH_IO, "Error sending %d bytes of data", me->lastLen);
            closeData(me, 1);
            return;
        }
        // The host opened a newer reply connection: it no longer reads this one.
        if (n == TAVO_SOCK_EXTRA_READY || me->candidateFd > 0) {
            if (adoptNewerConnection(me)) return;
        }
        if ((c && TAVO_CONN_LOAD(c->bAskDisconnect)) || stopRequested()) return;
    }
}

void TcpSendData(TcpSend* me)
{
    SendRecvConn* c = me->pConn;
    if ((c && TAVO_CONN_LOAD(c->bAskDisconnect)) || me->lastErr != 0 || me->len <= 0 || me->pData == nullptr) return;
    adoptNewerConnection(me);
    if (me->bPipeline && me->bAcked && me->bMore && me->bRecvAck) cork(me, 1);
    int sent = TavoSend(me->socketId, me->len, me->pData);
    if (sent != me->len) {
        setErr(me, TAVO_HOSTCH_IO, "Error sending %d bytes of data", me->len);
        closeData(me, sent == TAVO_SOCK_WOULD_BLOCK ? 1 : 0); // nothing went out in time: the socket is still open
        return;
    }
    if (!me->bMore) cork(me, 0);
    if (!me->bRecvAck) return;
    ++me->acksOwed;
    me->lastLen = me->len;
    // One wake-up of the host and of this thread per reply made a burst of prints (the monitoring
    // ring at the end of a run) wait for the host's scheduling each time: while more requests
    // wait, their replies go out behind this one and the acknowledgements are read together.
    awaitAcks(me, me->bPipeline && me->bAcked ? TAVO_HOST_ACK_WINDOW - 1 : 0);
}

void runToIdle(TcpSend* me, RtsTcpSendReqSend_States from)
{
    if (from == RtsTcpSendReqSend_States_SEND && me->bExit) {
        me->RtsCurrent_ReqSend = RtsTcpSendReqSend_States_NotIn_ReqSend;
        return;
    }
    me->RtsCurrent_ReqSend = RtsTcpSendReqSend_States_IDLE;
    TcpSendRecvSync(me);
}

void TcpSendInit(TcpSend* me)
{
    me->listenSocketId = -1;
    me->socketId = 0;
    me->bListening = me->bConnected = me->bExit = 0;
    me->pData = nullptr;
    me->len = 0;
    me->bRecvAck = 0;
    me->acksOwed = 0;
    me->bPipeline = 0;
    me->bAcked = 0;
    me->bMore = 0;
    me->bCorked = 0;
    me->lastLen = 0;
    me->acceptsSeen = 0;
    me->candidateFd = -1;
    me->socketPid = -1;
    me->candidatePid = -1;
    me->repliesDropped = 0;
    me->lastErr = 0;
    me->lastErrMsg[0] = '\0';
    snprintf(me->szIp, sizeof me->szIp, "%s", TavoHostPeer_BindAddress());
    snprintf(me->szPort, sizeof me->szPort, "%s", "0");
    if (me->pConn) {
        TAVO_CONN_STORE(me->pConn->bSendConnected, 0);
        TAVO_CONN_STORE(me->pConn->bSendConnChanged, 0);
    }
    me->RtsCurrent_ReqSend = RtsTcpSendReqSend_States_NotIn_ReqSend;
    me->RtsCurrent_CONNECTION = RtsTcpSendCONNECTION_States_NotIn_CONNECTION;
}

void TcpSendStart(TcpSend* me)
{
    if (me->RtsCurrent_ReqSend != RtsTcpSendReqSend_States_NotIn_ReqSend) return;
    me->RtsCurrent_ReqSend = RtsTcpSendReqSend_States_LISTEN;
    me->listenSocketId = TavoListenAt(me->szIp, TavoHostPeer_SendPort(), me->szPort, sizeof me->szPort);
    if (me->listenSocketId < 0) {
        me->bListening = 0;
        setErr(me, TAVO_HOSTCH_IO, "Initialize socket failed.");
        me->RtsCurrent_ReqSend = RtsTcpSendReqSend_States_NotIn_ReqSend;
        return;
    }
    me->bListening = 1;
    me->lastErr = 0;
    __atomic_store_n(&gSendPort, atoi(me->szPort), __ATOMIC_RELEASE);
    runToIdle(me, RtsTcpSendReqSend_States_LISTEN);
}

void SendTcpRequest(TcpSend* me)
{
    if (me->RtsCurrent_ReqSend != RtsTcpSendReqSend_States_IDLE) return;
    if (me->bConnected) {
        me->RtsCurrent_ReqSend = RtsTcpSendReqSend_States_SEND;
        TcpSendData(me);
        runToIdle(me, RtsTcpSendReqSend_States_SEND);
        return;
    }
    me->RtsCurrent_ReqSend = RtsTcpSendReqSend_States_CONNECTION;
    me->RtsCurrent_CONNECTION = RtsTcpSendCONNECTION_States_CONNECT;
    if (me->listenSocketId < 0) {
        setErr(me, TAVO_HOSTCH_INTERNAL, "Internal error: cannot connect when not listening");
    } else if (me->pConn && TAVO_CONN_LOAD(me->pConn->bAskConnect)) {
        TAVO_CONN_STORE(me->pConn->bAskConnect, 0);
        TcpSendAcceptConnection(me);
    }
    me->RtsCurrent_CONNECTION = RtsTcpSendCONNECTION_States_NotIn_CONNECTION;
    runToIdle(me, RtsTcpSendReqSend_States_CONNECTION);
}

int connDisconn(int proc, int thread, long availTime, long* pUsedTime, void* req)
{
    return TavoToHost_Request(static_cast<TR_PROCS>(proc), static_cast<TR_THREADS>(thread), availTime, pUsedTime,
                              static_cast<TargetReq*>(req));
}

CS_DATA* blockOf(TargetReqIf* ifc, const TargetReq* req)
{
    if (ifc == nullptr || req->clientId >= CS_MAX_CLIENTS || req->bufId > 1) return nullptr;
    return ifc->clients[req->clientId].dnd_data[req->bufId];
}

// Requests finished so far: the close-down sleeps (on gSendEvents) while requests are in flight.
// Woken only while someone waits, so a finish costs no system call otherwise.
uint32_t gFinished = 0;
int gFinishWaiters = 0;
// The lowest count a waiter sleeps for: a finish short of it wakes nobody (a close-down that waits
// for a thousand prints to leave is woken once, not once per print). It only ever errs low (an
// early wake-up, re-checked by the waiter), except when the last waiter leaves and sets it far.
uint32_t gFinishTarget = 0x7fffffffu;
// The futex word the waiters sleep on: moved by every finish and by the send thread's end, so a
// waiter that looked at both before it slept is woken by either.
uint32_t gSendEvents = 0;
// Set when a started send thread has ended: nothing it was given will finish any more.
int gSendThreadEnded = 0;

void lowerFinishTarget(uint32_t target)
{
    uint32_t cur = __atomic_load_n(&gFinishTarget, __ATOMIC_SEQ_CST);
    while (static_cast<int32_t>(target - cur) < 0 &&
           !__atomic_compare_exchange_n(&gFinishTarget, &cur, target, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
}

void wakeFinishWaiters()
{
    __atomic_add_fetch(&gSendEvents, 1u, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, &gSendEvents, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void finishRequest(TargetReq* req, CS_DATA* B)
{
    if (req->bPostDone == 1 && B != nullptr) TvFlagPost(&B->flagDone);
    __atomic_store_n(&req->bActive, static_cast<char>(0), __ATOMIC_RELEASE);
    const uint32_t count = __atomic_add_fetch(&gFinished, 1u, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&gFinishWaiters, __ATOMIC_SEQ_CST) > 0 &&
        static_cast<int32_t>(count - __atomic_load_n(&gFinishTarget, __ATOMIC_SEQ_CST)) >= 0)
        wakeFinishWaiters();
}

void reportSendChange()
{
    SendRecvConn* c = gSend->proc[TR_MAIN_PROC].pSRConn;
    if (c == nullptr || !TAVO_CONN_LOAD(c->bSendConnChanged)) return;
    if (TAVO_CONN_LOAD(c->bSendConnected)) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
        TavoSendPathNotification(cwd);
    }
    TAVO_CONN_STORE(c->bSendConnChanged, 0);
    static TavoPrintBudget lines;  // a host that reconnects at will cannot fill the log
    const TcpSend* me = &gSend->TvTcpSend;
    if (TAVO_CONN_LOAD(c->bSendConnected))
        TavoPrintBudgeted(&lines, TAVO_TRACE_INFO, "%s", "SEND: connection to host established");
    else if (me->lastErr != 0)
        // Closed by a failure (a host that stopped reading, a broken connection): the reply in
        // flight is lost, and why is said.
        TavoPrintBudgeted(&lines, TAVO_TRACE_WARNING, "SEND: connection to host closed: %s", me->lastErrMsg);
    else
        TavoPrintBudgeted(&lines, TAVO_TRACE_INFO, "%s", "SEND: connection to host closed");
}

void executeListed(TargetReq* req, TR_THREADS thread)
{
    if (req->cmd == TO_HOST) TavoToHost_Request(TR_MAIN_PROC, thread, -1, nullptr, req);
    else if (req->cmd == TO_FILE) TavoToFile_Request(TR_MAIN_PROC, thread, -1, nullptr, req);
}

// Takes the oldest request of the list when one is posted: 1 executed, 0 none.
int serveOne(TargetReqList* list, TR_THREADS thread)
{
    if (list == nullptr || !TvFlagTryConsume(&list->reqAvail)) return 0;
    uint32_t i = list->iClient < list->nbElems ? list->iClient : 0;
    executeListed(&list->req[i], thread);
    list->iClient = i + 1 >= list->nbElems ? 0 : i + 1;
    return 1;
}

void TavoHostSend_Loop(TR_PROCS proc)
{
    TargetReqIf* ifc = gSend->proc[proc].ppInterf[TR_SEND_THREAD];
    SendRecvConn* c = gSend->proc[proc].pSRConn;
    __atomic_store_n(&gSend->bThreadStopDone, 0, __ATOMIC_RELEASE);
    int spareWakes = 0;
    for (;;) {
        // Woken by every post (a request queued, a connection change, the stop: SendThread_Stop
        // raises the stop and then posts), so the wait needs no time limit; but replies still
        // unacknowledged are waited for once no request came for a moment (the end of a burst).
        while (!__atomic_load_n(&gSend->bThreadStopReq, __ATOMIC_ACQUIRE)) {
            const bool owed = !TAVO_CONN_LOAD(c->bSendFromMain) && gSend->TvTcpSend.acksOwed > 0;
            if (TvFlagWaitPost(&ifc->semReq, owed ? kBurstGapMs : -1)) break;
            if (owed) awaitAcks(&gSend->TvTcpSend, 0);
        }
        if (__atomic_load_n(&gSend->bThreadStopReq, __ATOMIC_ACQUIRE)) break;
        // Every post is one wake-up: a pass accounts for the connection posts it served and the
        // request it took; wake-ups whose work an earlier pass did are spare, any other empty
        // wake-up is a fault.
        int covered = TAVO_CONN_LOAD(c->bSendFromMain) ? 0 : TavoToHost_ServiceConnection(TR_SEND_THREAD);
        if (serveOne(ifc->proc[proc].pReqList[TR_PRIORITY_HIGH], TR_SEND_THREAD) ||
            serveOne(ifc->proc[proc].pReqList[TR_PRIORITY_NORMAL], TR_SEND_THREAD))
            ++covered;
        if (covered > 0) spareWakes += covered - 1;
        else if (spareWakes > 0) --spareWakes;
        else HS_ERROR("*** Handle target request loop: please report internal error 1");
    }
    for (int prio = TR_PRIORITY_HIGH; prio >= TR_PRIORITY_NORMAL; --prio) {
        TargetReqList* list = ifc->proc[proc].pReqList[prio];
        if (list == nullptr) continue;
        for (uint32_t n = 0; n < list->nbElems && serveOne(list, TR_SEND_THREAD); ++n) {
        }
    }
    if (!TAVO_CONN_LOAD(c->bSendFromMain) && TAVO_CONN_LOAD(c->bSendConnected)) {
        // The host's last acknowledgements are read before the close: unread bytes would reset
        // the connection under the replies it has not read yet.
        awaitAcks(&gSend->TvTcpSend, 0);
        TAVO_CONN_STORE(c->bAskDisconnect, 1);
        TavoToHost_Request(proc, TR_SEND_THREAD, -1, nullptr, nullptr);
    }
}

void* HostSendThread(void*)
{
    HSI_LocalData* const me = gSend;
    HS_INFO(DEB_INIT_LEVEL, "Send Thread started");
    if (gSend->cmdThread[TO_HOST] == TR_SEND_THREAD && TavoToHost_Init(TR_MAIN_PROC) != 0) {
        HS_ERROR("Send Thread: %s", gSend->TvTcpSend.lastErrMsg);
    } else {
        TavoHostSend_Loop(TR_MAIN_PROC);
    }
    // The end is said first; clearing "running" is the thread's last touch of the record, which the
    // close frees once it reads it cleared.
    __atomic_store_n(&gSendThreadEnded, 1, __ATOMIC_SEQ_CST);
    wakeFinishWaiters();
    TvSignalThreadStop(&me->bThreadStopDone);
    TvMarkThreadGone(&me->bThreadRunning);
    return nullptr;
}

// The list of opened files grows on the file-serving thread while the close-down's drain reads it
// on the main thread (TavoHostFile_Listed): a grown list moves.
pthread_mutex_t gListLock = PTHREAD_MUTEX_INITIALIZER;

void freeFileList(TargetReqIf* ifc)
{
    if (ifc == nullptr) return;
    pthread_mutex_lock(&gListLock);
    free(ifc->fileList);
    ifc->fileList = nullptr;
    ifc->maxFiles = ifc->nbFiles = 0;
    pthread_mutex_unlock(&gListLock);
}

void listFile(TargetReqIf* ifc, const char* name, char mode, SysFileType type, bool* listed)
{
    *listed = false;
    pthread_mutex_lock(&gListLock);
    if (ifc->nbFiles >= ifc->maxFiles) {
        trFiles* grown = static_cast<trFiles*>(realloc(ifc->fileList, (ifc->maxFiles + 10u) * sizeof(trFiles)));
        if (grown == nullptr) {
            pthread_mutex_unlock(&gListLock);
            return;
        }
        ifc->fileList = grown;
        ifc->maxFiles += 10;
    }
    trFiles* f = &ifc->fileList[ifc->nbFiles++];
    snprintf(f->name, sizeof f->name, "%s", name);
    f->mode = mode;
    f->type = type;
    pthread_mutex_unlock(&gListLock);
    *listed = true;
}

// Only a plain file (or a new name) is replaced through a temporary: a pipe, a device or a link
// under the name is written as it is.
bool replacedWhole(const char* name)
{
    struct stat st {};
    if (lstat(name, &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// `temporary` gets the file actually opened when it is not `name` (empty otherwise).
FILE* openFile(const char* name, TR_OPEN_FILE_MODE mode, std::string* temporary)
{
    temporary->clear();
    const char* opened = name;
    Path made;
    if (mode == TR_WRITE_BIN && replacedWhole(name)) {
        if (FileSystem::makeTemporaryFor(Path(name), made).isFailure()) return nullptr;
        *temporary = made.get();
        opened = temporary->c_str();
        // The name is this process's own; made anew, the file gets the mode a new file of the
        // host gets (0660 less the umask), not the temporary's.
        unlink(opened);
    }
    // Not blocking in the open: a name that leads to a pipe nobody reads would hold the file
    // thread for ever (the open then fails); the writes block as usual.
    int fd = mode != TR_WRITE_BIN ? open(opened, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0660)
             : temporary->empty() ? open(opened, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0660)
                                  : open(opened, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    const int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
    FILE* f = flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr
                                                                          : fdopen(fd, mode == TR_WRITE_BIN ? "wb" : "a+");
    if (f == nullptr) {
        const int cause = errno;
        if (fd >= 0) close(fd);
        if (!temporary->empty()) unlink(temporary->c_str());
        temporary->clear();
        errno = cause;
    }
    return f;
}

void keepNames(uint32_t h, const std::string& temporary, const char* name)
{
    if (h == 0 || h > static_cast<uint32_t>(kMaxFiles)) return;
    gTemporary[h] = temporary;
    gFinalName[h] = name;
}

// Closes handle h's file. A file written on a temporary then takes its name, unless it was lost:
// then the earlier file stays (a lost MAT file still takes it, its whole columns are samples). A
// temporary that cannot take its name is kept and named.
// 0, or the errno of the close or of the replace. `landed` says whether the name holds this file.
int finishFile(uint32_t h, FILE* f, bool* landed)
{
    int cause = fclose(f) != 0 ? (errno != 0 ? errno : EIO) : 0;
    *landed = true;
    if (h == 0 || h > static_cast<uint32_t>(kMaxFiles) || gTemporary[h].empty()) return cause;
    const std::string temporary = gTemporary[h];
    gTemporary[h].clear();
    if ((cause != 0 || gWriteFailed[h]) && !gIsMat[h]) {
        unlink(temporary.c_str());
        *landed = false;
    } else if (FileSystem::replaceFile(Path(temporary.c_str()), Path(gFinalName[h].c_str()), true, false).isFailure()) {
        // The temporary holds every sample written: it stays, and says so, rather than go with them.
        if (cause == 0) cause = errno != 0 ? errno : EIO;
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "%s could not take its name (%s): its samples are kept in %s",
                         gFinalName[h].c_str(), strerror(cause), temporary.c_str());
        *landed = false;
    }
    return cause;
}

} // namespace

extern "C" {

int TavoHostFile_CompleteLostMat(const char* path, int32_t* columns)
{
    if (columns) *columns = 0;
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "MAT-file %s is not a regular file; left as it is", path);
        return TAVO_LOST_MAT_NOT_REGULAR;
    }
    // The header (type, rows, columns, imaginary flag, name length, name) is the one written at
    // the open: it gives the column size and where the columns start.
    bool sound = false;
    int32_t h[5] = {};
    int32_t kept = 0;
    double lastTime = 0;  // an acquisition file's first row is the time of its samples
    bool timed = false;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0 && pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && h[0] == 0 && h[1] > 0 &&
        h[3] == 0 && h[4] > 0 && h[4] <= 4096 && fstat(fd, &st) == 0) {
        const long long header = static_cast<long long>(sizeof h) + h[4];
        const long long column = 8LL * h[1];
        if (st.st_size >= header) {
            long long onDisk = (st.st_size - header) / column;
            kept = onDisk > INT32_MAX ? INT32_MAX : static_cast<int32_t>(onDisk);
            sound = ftruncate(fd, static_cast<off_t>(header + column * kept)) == 0 &&
                    pwrite(fd, &kept, sizeof kept, 8) == static_cast<ssize_t>(sizeof kept) && fsync(fd) == 0;
            timed = kept > 0 && pread(fd, &lastTime, sizeof lastTime, static_cast<off_t>(header + column * (kept - 1))) ==
                                    static_cast<ssize_t>(sizeof lastTime) &&
                    std::isfinite(lastTime);
        }
    }
    if (fd >= 0 && close(fd) != 0) sound = false;
    if (!sound) {
        unlink(path);
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "MAT-file %s could not be completed; removed", path);
        return TAVO_LOST_MAT_REMOVED;
    }
    if (columns) *columns = kept;
    if (timed)
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR,
                         "MAT-file %s keeps the %d whole columns on disk, its samples up to t = %.9g s; the rest was lost",
                         path, static_cast<int>(kept), lastTime);
    else
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "MAT-file %s keeps the %d whole columns on disk; the rest was lost",
                         path, static_cast<int>(kept));
    return TAVO_LOST_MAT_COMPLETED;
}

int TavoHostFile_Listed(TargetReqIf* ifc, uint32_t index, trFiles* out)
{
    if (ifc == nullptr || out == nullptr) return 0;
    pthread_mutex_lock(&gListLock);
    const bool there = ifc->fileList != nullptr && index < static_cast<uint32_t>(ifc->nbFiles);
    if (there) *out = ifc->fileList[index];
    pthread_mutex_unlock(&gListLock);
    return there ? 1 : 0;
}

int TavoHostFile_TakeLost(int clientId)
{
    if (clientId < 0 || clientId >= CS_MAX_CLIENTS) return 0;
    return __atomic_exchange_n(&gClientFileLost[clientId], 0, __ATOMIC_ACQ_REL) != 0 ? 1 : 0;
}

FILE* TavoHostFile_Get(uint32_t handle)
{
    pthread_mutex_lock(&gFilesLock);
    FILE* f = handle >= 1 && handle <= kMaxFiles ? gFiles[handle - 1] : nullptr;
    pthread_mutex_unlock(&gFilesLock);
    return f;
}

int IsTcpSendDone(void) { return 1; }

int TavoHostSend_Init(HSI_Init_Struct* init)
{
    if (gSend != nullptr || init == nullptr || init->ppIfs == nullptr || init->pCmdThread == nullptr) return 0;
    gSend = static_cast<HSI_LocalData*>(calloc(1, sizeof(HSI_LocalData)));
    if (gSend == nullptr) {
        HS_ERROR("TavoHostSend_Init: error allocating %d bytes of memory", static_cast<int>(sizeof(HSI_LocalData)));
        return 0;
    }
    __atomic_store_n(&gSend->bThreadStopDone, 1, __ATOMIC_RELEASE);
    SendRecvConn* c = nullptr;
    if (TargetComm_Init(&c) != 0) {
        HS_ERROR("TavoHostSend_Init: error initializing target comm send");
        free(gSend);
        gSend = nullptr;
        return 0;
    }
    gSend->cmdThread[TO_HOST] = init->pCmdThread[TO_HOST];
    gSend->cmdThread[TO_FILE] = init->pCmdThread[TO_FILE];
    gSend->sendProtocol = init->sendProtocol;
    gSend->bDebug = init->bDebug;
    gSend->proc[TR_MAIN_PROC].ppInterf = init->ppIfs;
    gSend->proc[TR_MAIN_PROC].pSRConn = c;
    gSend->proc[TR_MAIN_PROC].pTcpPort = init->pTcpPort;
    gSend->TvTcpSend.pConn = c;
    gSend->TvTcpSend.listenSocketId = -1;
    __atomic_store_n(&gSendPort, 0, __ATOMIC_RELEASE);
    TargetReqIf* sendIf = init->ppIfs[TR_SEND_THREAD];
    if (gSend->cmdThread[TO_HOST] == TR_SEND_THREAD) {
        TAVO_CONN_STORE(c->bSendFromMain, 0);
        c->pSendSem = sendIf ? &sendIf->semReq : nullptr;
        c->pfSendConnDisconn = nullptr;
    } else {
        TAVO_CONN_STORE(c->bSendFromMain, 1);
        c->pSendSem = nullptr;
        c->pfSendConnDisconn = connDisconn;
    }
    c->sendConnTimeout = init->bDebug ? 300000 : 15000;
    TargetReqIf* hostIf = init->ppIfs[gSend->cmdThread[TO_HOST]];
    if (hostIf != nullptr) {
        hostIf->localBuf = static_cast<char*>(malloc(TR_LOCAL_BUF_SIZE));
        if (hostIf->localBuf == nullptr) {
            HS_ERROR("TavoHostSend_Init: error allocating %d bytes of memory", TR_LOCAL_BUF_SIZE);
            return 0;
        }
        hostIf->locaBufSize = TR_LOCAL_BUF_SIZE;
    }
    if (gSend->cmdThread[TO_HOST] == TR_MAIN_THREAD && TavoToHost_Init(TR_MAIN_PROC) != 0) {
        TavoHostSend_Close();
        return 0;
    }
    return 1;
}

int TavoToHost_Init(TR_PROCS proc)
{
    if (gSend == nullptr || proc != TR_MAIN_PROC || gSend->proc[proc].ppInterf == nullptr) return TAVO_HOSTCH_INVALID;
    if (gSend->sendProtocol == HOST_COMM_OHCI) return 0;
    if (gSend->sendProtocol != HOST_COMM_TCP) {
        HS_ERROR("TavoToHost_Init: Protocol type %d not supported.", gSend->sendProtocol);
        return TAVO_HOSTCH_UNKNOWN_PROTOCOL;
    }
    TcpSend* me = &gSend->TvTcpSend;
    TcpSendInit(me);
    TcpSendStart(me);
    // Atomic: the controller report waits for this port on the main thread.
    if (gSend->proc[proc].pTcpPort) {
        __atomic_store_n(gSend->proc[proc].pTcpPort, static_cast<uint16_t>(atoi(me->szPort)), __ATOMIC_RELEASE);
        TvStateChanged();  // the start-up waits for the port (TavoHostSend_AwaitListening)
    }
    TargetReqIf* mainIf = gSend->proc[proc].ppInterf[TR_MAIN_THREAD];
    if (gSend->cmdThread[TO_HOST] == TR_MAIN_THREAD && mainIf != nullptr) mainIf->pfToHostDone = IsTcpSendDone;
    return me->lastErr;
}

int SendThread_Start(int threadPriority)
{
    if (gSend == nullptr) return -1;
    gSend->procPrio = threadPriority;
    __atomic_store_n(&gSendThreadEnded, 0, __ATOMIC_SEQ_CST);
    int h = TvStartStoppableThread(HostSendThread, kThreadStack, threadPriority, &gSend->bThreadRunning,
                                   &gSend->bThreadStopReq, &gSend->bThreadStopDone);
    if (h == -1) HS_ERROR("SendThread_Start failed in creating thread (errno %d)", errno);
    return h;
}

int SendThread_Stop(int timeoutSec)
{
    if (gSend == nullptr) return 1;
    if (!__atomic_load_n(&gSend->bThreadRunning, __ATOMIC_ACQUIRE)) return 1;
    __atomic_store_n(&gSend->bThreadStopReq, 1, __ATOMIC_RELEASE);
    TargetReqIf* sendIf = gSend->proc[TR_MAIN_PROC].ppInterf[TR_SEND_THREAD];
    if (sendIf) TvFlagPostWake(&sendIf->semReq);
    // Each window of timeoutSec that saw a request finished earns another one.
    const uint64_t start = monotonicMs();
    for (uint32_t seen = TavoHostSend_FinishedCount(); !TvAwaitThreadStop(&gSend->bThreadStopDone, timeoutSec);) {
        const uint32_t count = TavoHostSend_FinishedCount();
        if (count == seen || monotonicMs() - start >= kStopServeLimitMs) {
            HS_ERROR("Send Thread did not stop within %d s", static_cast<int>((monotonicMs() - start + 999) / 1000));
            return 0;
        }
        seen = count;
    }
    if (gSend->cmdThread[TO_HOST] == TR_SEND_THREAD && gSend->sendProtocol == HOST_COMM_TCP) {
        TcpSend* me = &gSend->TvTcpSend;
        if (me->socketId > 0) TavoTerminateSend(me->socketId);
        me->socketId = 0;
        me->bConnected = 0;
        dropCandidate(me);
    }
    if (gSend->cmdThread[TO_FILE] == TR_SEND_THREAD) freeFileList(sendIf);
    return 1;
}

int TavoHostSend_ThreadRunning(void)
{
    return gSend != nullptr && __atomic_load_n(&gSend->bThreadRunning, __ATOMIC_ACQUIRE) ? 1 : 0;
}

int TavoHostSend_ThreadEnded(void) { return __atomic_load_n(&gSendThreadEnded, __ATOMIC_SEQ_CST); }

int TavoHostSend_AwaitListening(int timeoutMs)
{
    if (gSend == nullptr) return -1;
    if (gSend->cmdThread[TO_HOST] != TR_SEND_THREAD || gSend->sendProtocol != HOST_COMM_TCP) return 1;
    auto listeningOrEnded = [](void*) -> int {
        return TavoToHost_GetTcpPort() > 0 || TavoHostSend_ThreadEnded() ? 1 : 0;
    };
    TvAwaitState(listeningOrEnded, nullptr, timeoutMs);
    if (TavoToHost_GetTcpPort() > 0) return 1;
    return TavoHostSend_ThreadEnded() ? -1 : 0;
}

int TavoToHost_Request(TR_PROCS proc, TR_THREADS thread, long availTime, long* pUsedTime, TargetReq* req)
{
    (void)availTime;
    if (pUsedTime) *pUsedTime = -1;
    if (gSend == nullptr) return TAVO_HOSTCH_NO_SIDE;
    if (proc != TR_MAIN_PROC || thread < TR_MAIN_THREAD || thread > TR_SEND_THREAD) return TAVO_HOSTCH_INVALID;
    TargetReqIf* ifc = gSend->proc[proc].ppInterf ? gSend->proc[proc].ppInterf[thread] : nullptr;
    CS_DATA* B = req ? blockOf(ifc, req) : nullptr;
    int result = 0;
    if (gSend->sendProtocol == HOST_COMM_OHCI) {
        if (req) finishRequest(req, B);
        reportSendChange();
        return 0;
    }
    if (gSend->sendProtocol != HOST_COMM_TCP) return TAVO_HOSTCH_UNKNOWN_PROTOCOL;
    TcpSend* me = &gSend->TvTcpSend;
    if (req == nullptr) {
        me->pData = nullptr;
        me->len = 0;
        me->bRecvAck = 0;
        SendTcpRequest(me);
        reportSendChange();
        return 0;
    }
    if (req->bActive && req->session != 0 && me->pConn != nullptr &&
        req->session != TAVO_CONN_LOAD(me->pConn->recvAccepts)) {
        // Its request came on an earlier request connection: that host has left, and the reply
        // goes with it rather than to whoever connected since.
        ++me->repliesDropped;
        static TavoPrintBudget dropped;
        TavoPrintBudgeted(&dropped, TAVO_TRACE_INFO, "SEND: reply to a host that left dropped (%u so far)",
                          me->repliesDropped);
        finishRequest(req, B);
        reportSendChange();
        return 0;
    }
    if (req->bActive) pairWithRequester(me);
    if (req->bActive && B == nullptr) {
        HS_ERROR("Internal error: client %d has no data block %d", req->clientId, req->bufId);
        result = 14;
    } else if (req->bActive && ifc != nullptr) {
        const auto& th = req->u.toHost;
        uint32_t nb = req->nbData > 3 ? 3 : req->nbData;
        uint64_t assembled = th.bSendReply ? th.reply.len : 0;
        for (uint32_t k = 0; k < nb; ++k) assembled += req->data[k].len;
        uint64_t need = assembled > th.totalLen ? assembled : th.totalLen;
        if (need > ifc->locaBufSize) {
            char* grown = static_cast<char*>(realloc(ifc->localBuf, need));
            if (grown == nullptr) {
                HS_ERROR("TavoToHost_Request: error allocating %lu bytes of memory", static_cast<unsigned long>(need));
                return TAVO_HOSTCH_NO_MEMORY;
            }
            HS_INFO(ALWAYS_LEVEL, "please report: local buf resize %u -> %lu", ifc->locaBufSize, static_cast<unsigned long>(need));
            ifc->localBuf = grown;
            ifc->locaBufSize = static_cast<uint32_t>(need);
        }
        char* hdr = B->pData + th.reply.offset;
        if (th.bSendReply) {
            memcpy(hdr + offsetof(CS_REPLY, packetId), &th.packetId, 4);
            hdr[offsetof(CS_REPLY, bLastPacket)] = th.bLastPacket;
            int32_t total = static_cast<int32_t>(th.totalLen);
            memcpy(hdr + offsetof(CS_REPLY, totalLen), &total, 4);
        }
        if (th.bSendReply && nb == 0) {
            me->pData = hdr;
            me->len = static_cast<int>(th.reply.len);
        } else {
            size_t at = 0;
            if (th.bSendReply) {
                memcpy(ifc->localBuf, hdr, th.reply.len);
                at = th.reply.len;
            }
            for (uint32_t k = 0; k < nb; ++k) {
                memcpy(ifc->localBuf + at, B->pData + req->data[k].offset, req->data[k].len);
                at += req->data[k].len;
            }
            me->pData = ifc->localBuf;
            me->len = static_cast<int>(at);
        }
        me->bRecvAck = 1;
        me->bPipeline = thread == TR_SEND_THREAD ? 1 : 0;
        me->bMore = me->bPipeline && TvFlagPending(&ifc->semReq) > 0 ? 1 : 0;
        SendTcpRequest(me);
        me->bPipeline = 0;
        me->bMore = 0;
        result = me->lastErr;
        me->pData = nullptr;
        me->len = 0;
    }
    finishRequest(req, B);
    reportSendChange();
    return result;
}

int TavoToFile_Request(TR_PROCS proc, TR_THREADS thread, long availTime, long* pUsedTime, TargetReq* req)
{
    (void)availTime;
    if (pUsedTime) *pUsedTime = -1;
    if (req == nullptr) return 0;
    if (gSend == nullptr || proc != TR_MAIN_PROC || thread < TR_MAIN_THREAD || thread > TR_SEND_THREAD) {
        finishRequest(req, nullptr);
        return 0;
    }
    TargetReqIf* ifc = gSend->proc[proc].ppInterf ? gSend->proc[proc].ppInterf[thread] : nullptr;
    CS_DATA* B = blockOf(ifc, req);
    if (!req->bActive || B == nullptr) {
        finishRequest(req, B);
        return 0;
    }
    char name[sizeof B->filename];
    memcpy(name, B->filename, sizeof name);
    name[sizeof name - 1] = '\0';
    FILE* f = TavoHostFile_Get(B->fp);
    const auto& tf = req->u.toFile;
    switch (tf.cmd) {
    case TV_FOPEN:
        if (tf.mode == TR_WRITE_BIN || tf.mode == TR_APPEND_P_TXT) {
            if (req->clientId < CS_MAX_CLIENTS) __atomic_store_n(&gClientFileLost[req->clientId], 0, __ATOMIC_RELEASE);
            if (f != nullptr) { // reopening: the earlier file is finished first
                bool landed = false;
                finishFile(B->fp, f, &landed);
                dropFile(B->fp);
                CS_SetFileHandle(B, 0);
            }
            std::string temporary;
            f = openFile(name, tf.mode, &temporary);
            if (f == nullptr) {
                reportOpenFailure(name, errno, B->fileType, req->clientId);
                break;
            }
            CS_SetFileHandle(B, addFile(f));
            keepNames(B->fp, temporary, name);
            if (B->fp <= static_cast<uint32_t>(kMaxFiles)) {
                gWriteFailed[B->fp] = false;
                gIsMat[B->fp] = tf.mode == TR_WRITE_BIN && req->clientId >= CS_CLIENT_FIRST_GROUP &&
                                B->fileType == SYS_FILE_UNKNOWN;
            }
            if (B->fp == 0) {
                fclose(f);
                if (!temporary.empty()) unlink(temporary.c_str());
                reportOpenFailure(name, EMFILE, B->fileType, req->clientId);
                break;
            }
            bool listed = false;
            listFile(ifc, name, tf.mode == TR_APPEND_P_TXT ? 'a' : 'b', static_cast<SysFileType>(B->fileType), &listed);
            if (listed) TavoSendFileName(name, tf.mode == TR_APPEND_P_TXT ? 'a' : 'b', B->fileType);
            if (req->printLevel >= global_print_level) HS_INFO(ALWAYS_LEVEL, "Open file done (%s)", name);
        }
        break;
    case TV_FWRITE:
        // After a lost write the file ends there: what follows would stand behind a cut record
        // (a MAT file's header would count columns out of place).
        if (f != nullptr && !writeFailed(B->fp)) {
            uint32_t nb = req->nbData > 3 ? 3 : req->nbData;
            for (uint32_t k = 0; k < nb; ++k)
                if (fwrite(B->pData + req->data[k].offset, 1, req->data[k].len, f) != req->data[k].len)
                    reportWriteFailure(B->fp, name, errno, B->fileType, req->clientId);
        }
        break;
    case TV_FSEEK:
        // What follows the seek (a MAT file's final header) would otherwise land wherever the file
        // was left: the file is then lost as for a failed write.
        if (f != nullptr && tf.origin >= SEEK_SET && tf.origin <= SEEK_END && fseek(f, tf.offset, tf.origin) != 0)
            reportWriteFailure(B->fp, name, errno, B->fileType, req->clientId);
        break;
    case TV_FFLUSH:
        if (f != nullptr && fflush(f) != 0) reportWriteFailure(B->fp, name, errno, B->fileType, req->clientId);
        break;
    case TV_FCLOSE:
        if (f != nullptr) {
            bool landed = false;
            const int cause = finishFile(B->fp, f, &landed);
            if (cause != 0) reportWriteFailure(B->fp, name, cause, B->fileType, req->clientId);
            if (landed && writeFailed(B->fp) && gIsMat[B->fp])
                TavoHostFile_CompleteLostMat(name, nullptr);
            dropFile(B->fp);
            CS_SetFileHandle(B, 0);
            if (req->printLevel >= global_print_level) HS_INFO(ALWAYS_LEVEL, "Close file done (%s)", name);
            TavoSendClosedFileName(name);
        }
        break;
    }
    finishRequest(req, B);
    return 0;
}

int TavoToHost_ServiceConnection(TR_THREADS thread)
{
    if (gSend == nullptr) return 0;
    SendRecvConn* c = gSend->proc[TR_MAIN_PROC].pSRConn;
    TcpSend* me = &gSend->TvTcpSend;
    int posts = 0;
    // A drop and a new connection may both be pending (the host came back at once): the drop
    // goes first, then the accept. Posts that came close together are served by one pass: the
    // count says how many wake-ups that pass did the work of.
    for (int n = 0; n < 3; ++n) {
        int posted = __atomic_exchange_n(&c->bSemPosted, 0, __ATOMIC_ACQ_REL);
        bool pending = (TAVO_CONN_LOAD(c->bAskDisconnect) && me->bConnected) || (TAVO_CONN_LOAD(c->bAskConnect) && !me->bConnected);
        if (!posted && !pending) break;
        posts += posted;
        TavoToHost_Request(TR_MAIN_PROC, thread, -1, nullptr, nullptr);
    }
    return posts;
}

int TavoToHost_Connect(void)
{
    if (gSend == nullptr) return 0;
    SendRecvConn* c = gSend->proc[TR_MAIN_PROC].pSRConn;
    if (TAVO_CONN_LOAD(c->bSendConnected)) return TAVO_CONN_LOAD(c->bSendConnected);
    TAVO_CONN_STORE(c->bAskConnect, 1);
    if (TAVO_CONN_LOAD(c->bSendFromMain)) {
        TavoToHost_Request(TR_MAIN_PROC, TR_MAIN_THREAD, -1, nullptr, nullptr);
    } else {
        __atomic_fetch_add(&c->bSemPosted, 1, __ATOMIC_ACQ_REL);
        if (c->pSendSem) TvFlagPostWake(c->pSendSem);
        auto connected = [](void* conn) -> int { return TAVO_CONN_LOAD(static_cast<SendRecvConn*>(conn)->bSendConnected) ? 1 : 0; };
        TvAwaitState(connected, c, c->sendConnTimeout);
    }
    return TAVO_CONN_LOAD(c->bSendConnected);
}

uint32_t TavoHostSend_FinishedCount(void) { return __atomic_load_n(&gFinished, __ATOMIC_SEQ_CST); }

int TavoHostSend_WaitFinished(uint32_t seen, int timeoutMs) { return TavoHostSend_WaitFinishedCount(seen + 1u, timeoutMs); }

int TavoHostSend_WaitFinishedCount(uint32_t target, int timeoutMs)
{
    // A pass that holds its wake-up and now waits for the send thread's work wakes it first.
    TvFlagWakeHeld();
    auto reached = [target] { return static_cast<int32_t>(TavoHostSend_FinishedCount() - target) >= 0; };
    if (timeoutMs <= 0) return reached() ? 1 : 0;
    const uint64_t end = monotonicMs() + static_cast<uint64_t>(timeoutMs);
    __atomic_fetch_add(&gFinishWaiters, 1, __ATOMIC_SEQ_CST);
    lowerFinishTarget(target);
    int result = 0;
    for (;;) {
        const uint32_t events = __atomic_load_n(&gSendEvents, __ATOMIC_SEQ_CST);
        const uint32_t count = TavoHostSend_FinishedCount();
        if (static_cast<int32_t>(count - target) >= 0) {
            result = 1;
            break;
        }
        // A send thread that has ended finishes nothing more.
        if (TavoHostSend_ThreadEnded()) break;
        const uint64_t now = monotonicMs();
        if (now >= end) break;
        const uint64_t left = end - now;
        timespec ts{static_cast<time_t>(left / 1000u), static_cast<long>(left % 1000u) * 1000000L};
        // Sleeps only while nothing happened since `events` was read: a finish or the thread's end
        // in between is never missed.
        syscall(SYS_futex, &gSendEvents, FUTEX_WAIT_PRIVATE, events, &ts, nullptr, 0);
    }
    if (__atomic_fetch_sub(&gFinishWaiters, 1, __ATOMIC_SEQ_CST) == 1) {
        __atomic_store_n(&gFinishTarget, TavoHostSend_FinishedCount() + 0x7fffffffu, __ATOMIC_SEQ_CST);
        // A waiter that came meanwhile may have lowered the target before it was set far: it is
        // woken at every finish again, and now, to look at the count once more.
        if (__atomic_load_n(&gFinishWaiters, __ATOMIC_SEQ_CST) > 0) {
            __atomic_store_n(&gFinishTarget, TavoHostSend_FinishedCount(), __ATOMIC_SEQ_CST);
            wakeFinishWaiters();
        }
    }
    return result;
}

void TavoToHost_SetAckLimitMs(uint32_t ms) { __atomic_store_n(&gAckLimitOverrideMs, ms, __ATOMIC_RELAXED); }

int TavoToHost_GetTcpPort(void)
{
    if (gSend == nullptr) return -1;
    return __atomic_load_n(&gSendPort, __ATOMIC_ACQUIRE);
}

int TavoToHost_LastErr(char* errMsg)
{
    if (errMsg) errMsg[0] = '\0';
    if (gSend == nullptr) return 0;
    if (gSend->sendProtocol == HOST_COMM_UNDEFINED) return TAVO_HOSTCH_IO;
    if (gSend->sendProtocol == HOST_COMM_OHCI) return 0;
    int err = gSend->TvTcpSend.lastErr;
    if (errMsg && err) snprintf(errMsg, sizeof gSend->TvTcpSend.lastErrMsg, "%s", gSend->TvTcpSend.lastErrMsg);
    return err;
}

void TavoToHost_Close(void)
{
    if (gSend == nullptr || gSend->sendProtocol != HOST_COMM_TCP) return;
    TcpSend* me = &gSend->TvTcpSend;
    if (me->socketId > 0) TavoTerminateSend(me->socketId);
    me->socketId = 0;
    me->bConnected = 0;
}

int TavoToFile_Init(void) { return gSend != nullptr ? 0 : 12; }

void TavoToFile_Close(void)
{
    if (gSend == nullptr) return;
    for (int t = 0; t < TR_MAX_THREAD; ++t)
        freeFileList(gSend->proc[TR_MAIN_PROC].ppInterf ? gSend->proc[TR_MAIN_PROC].ppInterf[t] : nullptr);
    // Files still open (the system log) are finished here rather than lost.
    pthread_mutex_lock(&gFilesLock);
    for (int i = 0; i < kMaxFiles; ++i) {
        bool landed = false;
        if (gFiles[i] != nullptr) finishFile(static_cast<uint32_t>(i) + 1, gFiles[i], &landed);
        gFiles[i] = nullptr;
    }
    pthread_mutex_unlock(&gFilesLock);
}

void TavoHostSend_Close(void)
{
    if (gSend == nullptr) return;
    if (TvThreadStillRunning(&gSend->bThreadRunning, &gSend->bThreadStopDone)) return; // the thread still uses the record
    TcpSend* me = &gSend->TvTcpSend;
    if (me->socketId > 0) TavoTerminateSend(me->socketId);
    dropCandidate(me);
    if (me->listenSocketId > 0) close(me->listenSocketId);
    TargetComm_Close();
    for (int t = 0; t < TR_MAX_THREAD; ++t) {
        TargetReqIf* ifc = gSend->proc[TR_MAIN_PROC].ppInterf ? gSend->proc[TR_MAIN_PROC].ppInterf[t] : nullptr;
        if (ifc == nullptr) continue;
        free(ifc->localBuf);
        ifc->localBuf = nullptr;
        ifc->locaBufSize = 0;
    }
    free(gSend);
    gSend = nullptr;
    __atomic_store_n(&gSendPort, 0, __ATOMIC_RELEASE);
}

} // extern "C"
