// Host request channel (receive side), peer policy and the shared connection record: see
// TavoHostChannel.h.
#include "executive/TavoHostChannel.h"

#include <atomic>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "executive/TavoPrint.h"
#include "executive/TavoSocket.h"
#include "executive/TavoThread.h"
#include "system/Excerpt.h"

#define HC_ERROR(...) TavoPrintDebug(TAVO_TRACE_ERROR, TavoPrintFileColumn(__FILE__), __VA_ARGS__)
#define HC_WARNING(...) TavoPrintDebug(TAVO_TRACE_WARNING, TavoPrintFileColumn(__FILE__), __VA_ARGS__)
#define HC_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

namespace {

// Thread stacks of the host channel threads; sanitizer builds need more room.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kThreadStack = 262144;
#else
constexpr size_t kThreadStack = 32768;
#endif
constexpr uint64_t kSilenceLimitUs = 7000000;
constexpr int kStallWaitMs = 10;      // pause of the receive thread while pending bytes cannot be used
constexpr int kHostSendLimitMs = 5000; // longest wait of one send to the host

// Set when the last receive step could not take its bytes for lack of room in the request buffer
// (the loop has not freed it yet): the host is not silent then, this side is slow.
bool gNoRoom = false;
// The pending byte count of the last socket test, to tell new bytes from bytes that wait. Any read
// since then forgets it: a next request of the same length is new bytes, not the old ones waiting.
int gLastTestSocket = -1;
uint32_t gLastTestAvail = 0;
// Pauses taken for bytes that could not be used (read by tests).
std::atomic<unsigned> gStallWaits{0};

// The peer shut its side while bytes are still pending.
bool peerClosed(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

uint64_t monotonicUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// ---- Peer policy ---------------------------------------------------------------------------

struct PeerPolicy {
    bool loaded = false;
    bool any = false;
    int count = 0;
    uint32_t addrs[32] = {};
    char bind[64] = "127.0.0.1";
    bool bindSet = false;  // TAVO_HOST_BIND_ADDRESS chose it
    int recvPort = 0;
    int sendPort = 0;
};

PeerPolicy& policy()
{
    static PeerPolicy p;
    return p;
}

void addPeer(PeerPolicy& p, uint32_t addr)
{
    for (int i = 0; i < p.count; ++i)
        if (p.addrs[i] == addr) return;
    if (p.count < static_cast<int>(sizeof p.addrs / sizeof p.addrs[0])) p.addrs[p.count++] = addr;
}

int readPortSetting(const char* name)
{
    const char* v = getenv(name);
    if (v == nullptr || *v == '\0') return 0;
    char* end = nullptr;
    long port = strtol(v, &end, 10);
    if (*end != '\0' || port < 0 || port > 65535) {
        HC_ERROR("%s: '%s' is not a port number (0 to 65535); the system chooses the port", name, excerptOf(String(v)).get());
        return 0;
    }
    return static_cast<int>(port);
}

void loadSettings(PeerPolicy& p)
{
    if (p.loaded) return;
    p.loaded = true;
    const char* bind = getenv("TAVO_HOST_BIND_ADDRESS");
    if (bind != nullptr && *bind != '\0') {
        in_addr a;
        if (inet_pton(AF_INET, bind, &a) == 1) {
            snprintf(p.bind, sizeof p.bind, "%s", bind);
            p.bindSet = true;
        } else {
            HC_ERROR("TAVO_HOST_BIND_ADDRESS: \"%s\" is not a dotted address; using %s", bind, p.bind);
        }
    }
    const char* peers = getenv("TAVO_HOST_ALLOWED_PEERS");
    if (peers != nullptr) {
        char list[1024];
        snprintf(list, sizeof list, "%s", peers);
        char* save = nullptr;
        for (char* tok = strtok_r(list, ", \t", &save); tok; tok = strtok_r(nullptr, ", \t", &save)) {
            in_addr a;
            if (strcmp(tok, "any") == 0) {
                p.any = true;
            } else if (inet_pton(AF_INET, tok, &a) == 1) {
                addPeer(p, a.s_addr);
            } else {
                HC_ERROR("TAVO_HOST_ALLOWED_PEERS: \"%s\" is not a dotted address; ignored", tok);
            }
        }
    }
    p.recvPort = readPortSetting("TAVO_HOST_RECV_PORT");
    p.sendPort = readPortSetting("TAVO_HOST_SEND_PORT");
}

// A controller elsewhere than the default loopback address must be able to reach the host ports:
// unless the setting chose the address, they listen on every address, and the peer check still
// admits only the controller's host.
void widenBindFor(PeerPolicy& p)
{
    if (p.bindSet) return;
    for (int i = 0; i < p.count; ++i) {
        if (p.addrs[i] != htonl(INADDR_LOOPBACK)) {
            snprintf(p.bind, sizeof p.bind, "%s", "0.0.0.0");
            return;
        }
    }
}

PeerPolicy& loadedPolicy()
{
    PeerPolicy& p = policy();
    if (!p.loaded) {
        loadSettings(p);
        addPeer(p, htonl(INADDR_LOOPBACK));
    }
    return p;
}

// Lines any local process can provoke at will (a connect, a malformed request) print a few per
// window; the rest are counted.
TavoPrintBudget gRefusedPeers;
TavoPrintBudget gRefusedRequests;
TavoPrintBudget gConnectionLines;

} // namespace

extern "C" {

// Threads asleep in TvFlagWaitPost (the send thread, in practice): a post while none sleeps, as in
// a burst of prints the send thread is still working through, costs no system call.
static int gFlagSleepers = 0;

// The posts of a held pass: their one wake-up is owed to this flag (the send thread's). A scope of
// this thread, not a parameter: the posts it holds are made deep in the request helpers, which
// other threads call outside any pass, and a pass nests.
static thread_local int tHoldDepth = 0;
static thread_local TV_FLAG* tHeldWake = nullptr;

// The post was made (seq_cst) before this load of the sleepers, however late the load comes: a
// sleeper that was not counted yet compares the count that already holds the post.
static void wakeSleeper(TV_FLAG* f)
{
    if (__atomic_load_n(&gFlagSleepers, __ATOMIC_SEQ_CST) > 0)
        syscall(SYS_futex, &f->postCount, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void TvFlagPostWake(TV_FLAG* f)
{
    __atomic_fetch_add(&f->postCount, 1u, __ATOMIC_SEQ_CST);
    if (tHoldDepth > 0) {
        if (tHeldWake != nullptr && tHeldWake != f) wakeSleeper(tHeldWake);
        tHeldWake = f;
        return;
    }
    wakeSleeper(f);
}

void TvFlagHoldWakes(void) { ++tHoldDepth; }

void TvFlagReleaseWakes(void)
{
    if (tHoldDepth > 0 && --tHoldDepth == 0) TvFlagWakeHeld();
}

void TvFlagWakeHeld(void)
{
    TV_FLAG* f = tHeldWake;
    tHeldWake = nullptr;
    if (f != nullptr) wakeSleeper(f);
}

int TvFlagWaitPost(TV_FLAG* f, int timeoutMs)
{
    const bool forever = timeoutMs < 0;
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!forever) {
        end.tv_sec += timeoutMs / 1000;
        end.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (end.tv_nsec >= 1000000000L) {
            end.tv_sec += 1;
            end.tv_nsec -= 1000000000L;
        }
    }
    for (;;) {
        const uint32_t seen = __atomic_load_n(&f->postCount, __ATOMIC_ACQUIRE);
        if (seen - __atomic_load_n(&f->waitCount, __ATOMIC_RELAXED) != 0) {
            TvFlagConsume(f);
            return 1;
        }
        timespec left{0, 0};
        if (!forever) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long leftNs = (static_cast<long long>(end.tv_sec) - now.tv_sec) * 1000000000LL + (end.tv_nsec - now.tv_nsec);
            if (leftNs <= 0) return 0;
            left = timespec{static_cast<time_t>(leftNs / 1000000000LL), static_cast<long>(leftNs % 1000000000LL)};
        }
        // Sleeps only while no post came since `seen` was read: a post in between is never missed
        // (the poster either sees this sleeper or changed the count the kernel compares).
        __atomic_fetch_add(&gFlagSleepers, 1, __ATOMIC_SEQ_CST);
        syscall(SYS_futex, &f->postCount, FUTEX_WAIT_PRIVATE, seen, forever ? nullptr : &left, nullptr, 0);
        __atomic_fetch_sub(&gFlagSleepers, 1, __ATOMIC_SEQ_CST);
    }
}

int TavoHostPeer_SetController(const char* controllerAddr)
{
    PeerPolicy& p = policy();
    p = PeerPolicy();
    loadSettings(p);
    char host[256] = "";
    if (controllerAddr != nullptr) {
        snprintf(host, sizeof host, "%s", controllerAddr);
        char* colon = strrchr(host, ':');
        if (colon) *colon = '\0';
    }
    if (host[0] == '\0') {
        addPeer(p, htonl(INADDR_LOOPBACK));
        return 0;
    }
    in_addr a;
    if (inet_pton(AF_INET, host, &a) == 1) {
        addPeer(p, a.s_addr);
        widenBindFor(p);
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res != nullptr) {
        for (addrinfo* r = res; r; r = r->ai_next)
            addPeer(p, reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(res);
        widenBindFor(p);
        return 0;
    }
    HC_ERROR("Cannot resolve the controller's host \"%s\"; only local hosts may connect", host);
    addPeer(p, htonl(INADDR_LOOPBACK));
    return -1;
}

int TavoHostPeer_IsAllowed(uint32_t addrNet)
{
    PeerPolicy& p = loadedPolicy();
    if (p.any) return 1;
    for (int i = 0; i < p.count; ++i)
        if (p.addrs[i] == addrNet) return 1;
    return 0;
}

const char* TavoHostPeer_BindAddress(void) { return loadedPolicy().bind; }
int TavoHostPeer_RecvPort(void) { return loadedPolicy().recvPort; }
int TavoHostPeer_SendPort(void) { return loadedPolicy().sendPort; }

void TavoHostPeer_NoteStray(const char* why)
{
    TavoPrintBudgeted(&gRefusedPeers, TAVO_TRACE_WARNING, "Reply connection dropped unused: %s", why ? why : "");
}

int TavoHostPeer_Accept(int listenSock, uint32_t mustMatch, uint32_t* peer)
{
    return TavoHostPeer_AcceptFrom(listenSock, mustMatch, 0, peer, nullptr);
}

// Tells a refused host why, in the one form every host reads: a system print on the connection
// (written once, without waiting; the connection is closed after it).
static void tellRefused(int fd, const char* text)
{
    char reply[TAVO_SYS_SLOT_TEXT_OFFSET + 256] = {0};
    int len = snprintf(reply + TAVO_SYS_SLOT_TEXT_OFFSET, sizeof reply - TAVO_SYS_SLOT_TEXT_OFFSET, "%s", text);
    if (len < 0) return;
    if (len > static_cast<int>(sizeof reply) - TAVO_SYS_SLOT_TEXT_OFFSET - 1)
        len = static_cast<int>(sizeof reply) - TAVO_SYS_SLOT_TEXT_OFFSET - 1;
    const int32_t version = TAVO_REPLY_VERSION, msgLen = len, total = TAVO_SYS_SLOT_TEXT_OFFSET + len + 1;
    const int16_t code = SYS_PRINT, one = 1;
    memcpy(reply, &version, 4);
    reply[offsetof(CS_REPLY, bLastPacket)] = 1;
    memcpy(reply + offsetof(CS_REPLY, cmdCode), &code, 2);
    memcpy(reply + offsetof(CS_REPLY, nbSubsys), &one, 2);
    memcpy(reply + offsetof(CS_REPLY, msgLen), &msgLen, 4);
    memcpy(reply + offsetof(CS_REPLY, totalLen), &total, 4);
    (void)!send(fd, reply, static_cast<size_t>(total), MSG_DONTWAIT | MSG_NOSIGNAL);
}

int TavoHostPeer_AcceptFrom(int listenSock, uint32_t mustMatch, int mustPid, uint32_t* peer, int* pid)
{
    if (pid) *pid = -1;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd;
    do {
        fd = accept4(listenSock, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (fd == 0) { // descriptor 0 is never used as a socket
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        if (moved < 0) return -1;
        fd = moved;
    }
    uint32_t a = addr.sin_family == AF_INET ? addr.sin_addr.s_addr : 0;
    if (peer) *peer = a;
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    if (a == 0 || !TavoHostPeer_IsAllowed(a)) {
        TavoPrintBudgeted(&gRefusedPeers, TAVO_TRACE_WARNING, "Host connection from %s refused: not an allowed host", text);
        close(fd);
        return 0;
    }
    if (mustMatch != 0 && a != mustMatch) {
        TavoPrintBudgeted(&gRefusedPeers, TAVO_TRACE_WARNING,
                          "Host connection from %s refused: the requests come from another host", text);
        close(fd);
        return 0;
    }
    const bool loopback = (ntohl(a) >> 24) == 127;
    if (loopback && (mustPid > 0 || pid != nullptr)) {
        const int holder = TavoSocketPeerPid(fd);
        if (pid) *pid = holder;
        if (mustPid > 0 && holder != mustPid) {
            char who[32] = "a process not seen";
            if (holder > 0) snprintf(who, sizeof who, "process %d", holder);
            TavoPrintBudgeted(&gRefusedPeers, TAVO_TRACE_WARNING,
                              "Host connection from %s (%s) refused: the requests come from process %d", text, who,
                              mustPid);
            char why[160];
            snprintf(why, sizeof why,
                     "Connection refused: this target serves another host (process %d); connect again once it has "
                     "left",
                     mustPid);
            tellRefused(fd, why);
            close(fd);
            return 0;
        }
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Every send to the host has a time limit: a host that stops reading cannot hold a thread (nor
    // the close-down) for longer.
    timeval limit{kHostSendLimitMs / 1000, (kHostSendLimitMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

} // extern "C"

// ---- Shared connection record and receive-side state --------------------------------------

HostReqIf TvHostReqIf;

namespace {

SendRecvConn* gConn = nullptr;
HRI_LocalData* gRecv = nullptr;
pthread_mutex_t gConnLock = PTHREAD_MUTEX_INITIALIZER;

// The host request layer's own record.
struct HostRequestLayer {
    int exists;
    char bDebug;
    char bAutorun;
    int threadLocation;
    HostReqIf* ring;
};
HostRequestLayer gLayer;

void setErr(TcpRecv* me, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
void setErr(TcpRecv* me, int code, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(me->lastErrMsg, sizeof me->lastErrMsg, format, ap);
    va_end(ap);
    __atomic_store_n(&me->lastErr, code, __ATOMIC_RELEASE);
}

void noteRecvChange(TcpRecv* me)
{
    SendRecvConn* c = me->pConn;
    if (c == nullptr) return;
    if (!TAVO_CONN_LOAD(c->bRecvConnChanged) && (TAVO_CONN_LOAD(c->bRecvConnected) != 0) != (me->bConnected != 0)) TAVO_CONN_STORE(c->bRecvConnChanged, 1);
    TAVO_CONN_STORE(c->bRecvConnected, static_cast<char>(me->bConnected ? 1 : 0));
    TvStateChanged();
    if (!me->bConnected) {
        TAVO_CONN_STORE(c->recvPeerAddr, 0);
        TAVO_CONN_STORE(c->recvPeerPid, 0);
    }
}

// Forgets a request whose data had not all arrived: its bytes are reclaimed and the next
// connection starts with a header.
void discardPartial(TcpRecv* me)
{
    if (!me->bRequestDone && me->pCurrReq != nullptr && me->RtsAttHistory_RECEIVE == RtsTcpRecvRECEIVE_States_DATA) {
        me->pCurrBuf = me->pCurrReq;
        HC_INFO(DEB_RUN_LEVEL, "RECV: unfinished request of the lost connection discarded");
    }
    me->bRequestDone = 1;
    me->bHeaderDone = 0;
    me->remainLen = 0;
    me->RtsAttHistory_RECEIVE = RtsTcpRecvRECEIVE_States_HEADER;
}

// Closes the data connection gracefully (closeSocket 0: the socket is already closed).
void closeData(TcpRecv* me, int closeSocket)
{
    if (closeSocket && me->socketId > 0) TavoTerminateReceive(me->socketId);
    me->socketId = 0;
    me->bConnected = 0;
    me->bCheckLastTime = 0;
    discardPartial(me);
}

void dropConnection(TcpRecv* me, int closeSocket)
{
    closeData(me, closeSocket);
    if (me->pConn && TAVO_CONN_LOAD(me->pConn->bSendConnected)) TAVO_CONN_STORE(me->pConn->bAskDisconnect, 1);
}

bool stopRequested()
{
    return gRecv != nullptr && __atomic_load_n(&gRecv->bThreadStopReq, __ATOMIC_ACQUIRE);
}

// Readable once the receive thread is asked to stop: its waits block on their socket and on this,
// so they neither wake up idly nor miss the stop. Made once, never closed.
int gRecvWakeFd = -1;

int recvWakeFd()
{
    if (gRecvWakeFd < 0) gRecvWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return gRecvWakeFd;
}

void clearRecvWake()
{
    uint64_t v;
    if (recvWakeFd() >= 0 && read(gRecvWakeFd, &v, sizeof v) < 0) {
        // EAGAIN: nothing was raised
    }
}

void raiseRecvWake()
{
    uint64_t one = 1;
    if (recvWakeFd() >= 0 && write(gRecvWakeFd, &one, sizeof one) < 0) {
        // a counter at its maximum is readable all the same
    }
}

// Waits until `fd` is readable, the limit passes (timeoutMs < 0: none) or the thread's stop comes:
// 1 readable, 0 time-out or stop, -1 error.
int waitReadableOrStop(int fd, int timeoutMs)
{
    const uint64_t end = monotonicUs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs) * 1000u;
    for (;;) {
        if (stopRequested()) return 0;
        int left = -1;
        if (timeoutMs >= 0) {
            const uint64_t now = monotonicUs();
            left = now >= end ? 0 : static_cast<int>((end - now + 999) / 1000);
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {recvWakeFd(), POLLIN, 0}};
        const int rc = ::poll(p, 2, left);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        if (rc == 0) return 0;
        if (p[0].revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        if (p[0].revents != 0) return 1;
        return 0;  // the stop
    }
}

int waitAccept(TcpRecv* me, int timeoutMs)
{
    if (me->pConn && TAVO_CONN_LOAD(me->pConn->bRecvFromMain)) return ReceiveAvail(me->listenSocketId, timeoutMs);
    return waitReadableOrStop(me->listenSocketId, timeoutMs);
}

int waitData(TcpRecv* me, int timeoutMs)
{
    if (me->pConn && TAVO_CONN_LOAD(me->pConn->bRecvFromMain)) return TavoRecvAvailLen(me->socketId);
    const int ready = waitReadableOrStop(me->socketId, timeoutMs);
    return ready > 0 ? TavoRecvAvailLen(me->socketId) : ready;
}

void TcpRecvTestSocket(TcpRecv* me)
{
    me->nbAvailBytes = 0;
    if (me->listenSocketId < 0) {
        setErr(me, TAVO_HOSTCH_INTERNAL, "Internal error: cannot test socket when listen not done yet");
        return;
    }
    if (me->lastErr != 0 && me->bConnected) closeData(me, 1);
    // The silence limit runs from the connection on (or from the end of the start-up): a host that
    // connects and never asks would hold the one request connection for ever.
    if (me->bConnected && !me->bCheckLastTime && !me->bDebug && me->pbInitDone &&
        __atomic_load_n(me->pbInitDone, __ATOMIC_ACQUIRE)) {
        me->bCheckLastTime = 1;
        me->lastTime = monotonicUs();
    }
    SendRecvConn* c = me->pConn;
    int n;
    if (!me->bConnected) {
        n = waitAccept(me, c ? c->recvConnTimeout : 0);
    } else {
        n = waitData(me, c ? c->recvDataTimeout : 7000);
    }
    // Bytes that were already pending at the last test and could not be used (part of a header or
    // of a request) are no sign of life: they neither re-arm the silence limit nor keep this thread
    // busy. A peer that closed behind them is dropped at once.
    bool waiting = n > 0 && me->bConnected && me->socketId == gLastTestSocket &&
                   static_cast<uint32_t>(n) == gLastTestAvail;
    gLastTestSocket = me->bConnected ? me->socketId : -1;
    gLastTestAvail = n > 0 ? static_cast<uint32_t>(n) : 0;
    if (waiting && !gNoRoom && peerClosed(me->socketId)) {
        TavoPrintBudgeted(&gConnectionLines, TAVO_TRACE_INFO, "RECV: host closed the connection inside a request, connection closed");
        dropConnection(me, 1);
        noteRecvChange(me);
        return;
    }
    // A full request buffer is freed by the loop: wait for it rather than test the socket again.
    if (gNoRoom && n > 0)
        usleep(1000);
    else if (waiting) {
        gStallWaits.fetch_add(1, std::memory_order_relaxed);
        usleep(kStallWaitMs * 1000);
    }
    if (n > 0) {
        me->nbAvailBytes = static_cast<uint32_t>(n);
        if ((!waiting || gNoRoom) && me->bConnected && !me->bDebug && me->pbInitDone &&
            __atomic_load_n(me->pbInitDone, __ATOMIC_ACQUIRE)) {
            me->bCheckLastTime = 1;
            me->lastTime = monotonicUs();
        }
    }
    if (n < 0) {
        if (me->bConnected) dropConnection(me, 1);
    } else if ((n == 0 || (waiting && !gNoRoom)) && me->bCheckLastTime && me->bConnected) {
        me->thisTime = monotonicUs();
        me->elapsedTime = static_cast<double>(me->thisTime - me->lastTime);
        if (me->thisTime - me->lastTime > kSilenceLimitUs) {
            HC_INFO(ALWAYS_LEVEL, "RECV: no request from host for 7 s, connection closed");
            dropConnection(me, 1);
        }
    }
    noteRecvChange(me);
}

void TcpRecvAcceptConnection(TcpRecv* me)
{
    if (me->listenSocketId < 0) {
        setErr(me, TAVO_HOSTCH_INTERNAL, "Internal error: cannot connect when not listening");
        return;
    }
    if (me->bConnected) {
        setErr(me, TAVO_HOSTCH_INTERNAL, "Internal error: cannot connect when already connected");
        return;
    }
    uint32_t peer = 0;
    int pid = -1;
    int fd = TavoHostPeer_AcceptFrom(me->listenSocketId, 0, 0, &peer, &pid);
    if (fd < 0) {
        setErr(me, TAVO_HOSTCH_IO, "Error accepting connection.");
        return;
    }
    if (fd == 0) return; // refused peer: keep waiting
    discardPartial(me);
    me->socketId = fd;
    me->bConnected = 1;
    __atomic_store_n(&me->lastErr, 0, __ATOMIC_RELEASE);
    me->lastErrMsg[0] = '\0';
    me->bCheckLastTime = 0;
    // Who the host is, and its session, are known before the send side hears of the connection.
    if (me->pConn) {
        TAVO_CONN_STORE(me->pConn->recvPeerAddr, peer);
        TAVO_CONN_STORE(me->pConn->recvPeerPid, static_cast<int32_t>(pid));
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t at = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
        // When the host connected, not when this thread came round to accepting it: the send side
        // compares it with when the reply connection was set up. The kernel's time since the last
        // segment from the host is that, for a connection that has carried nothing yet (an earlier
        // estimate otherwise).
        tcp_info info{};
        socklen_t infoLen = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLen) == 0 && info.tcpi_last_ack_recv < at)
            at -= info.tcpi_last_ack_recv;
        TAVO_CONN_STORE(me->pConn->recvAcceptMs, at);
        __atomic_fetch_add(&me->pConn->recvAccepts, 1u, __ATOMIC_ACQ_REL);
    }
    noteRecvChange(me);
}

// The request under the ring's consumer position (the oldest still in use), or NULL.
char* oldestInUse(TcpRecv* me)
{
    HostReqIf* r = me->pReqList;
    if (r == nullptr || r->buf == nullptr) return nullptr;
    // The loop advances its position, then frees the slot it left: a position read just before the
    // advance and its slot read just after the free would say "nothing queued" while the next slot
    // holds a request, whose bytes the next header would then overwrite. An empty slot counts only
    // while the position still points at it.
    for (;;) {
        char* volatile* slot = __atomic_load_n(&r->ppClient, __ATOMIC_ACQUIRE);
        char* req = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
        if (req != nullptr || __atomic_load_n(&r->ppClient, __ATOMIC_ACQUIRE) == slot) return req;
    }
}

void queueRequest(TcpRecv* me)
{
    HostReqIf* r = me->pReqList;
    char* volatile* slot = r->ppServer;
    if (__atomic_load_n(slot, __ATOMIC_ACQUIRE) != nullptr) {
        setErr(me, TAVO_HOSTCH_INTERNAL, "Internal error: request list full. Request dropped.");
        me->pCurrBuf = me->pCurrReq;
        return;
    }
    if (r->session != nullptr)
        r->session[slot - r->buf] = me->pConn != nullptr ? TAVO_CONN_LOAD(me->pConn->recvAccepts) : 0;
    __atomic_store_n(slot, me->pCurrReq, __ATOMIC_RELEASE);
    char* volatile* next = slot + 1;
    if (next >= r->buf + r->maxElems) next = r->buf;
    __atomic_store_n(&r->ppServer, next, __ATOMIC_RELEASE);
}

void TcpReceiveHeader(TcpRecv* me)
{
    gNoRoom = false;
    me->bHeaderDone = 0;
    me->bRequestDone = 0;
    if (me->lastErr != 0 || me->nbSyncBytes < TAVO_HOST_HEADER_SIZE) return;
    char* S = oldestInUse(me);
    char* W = me->pCurrBuf;
    if (S == nullptr) {
        W = me->pCurrBuf = me->buf;
    } else if (S < W && me->pMaxBuf - W < TAVO_HOST_HEADER_SIZE && S > me->buf) {
        W = me->pCurrBuf = me->buf;
    }
    long room = S == nullptr || S < W ? me->pMaxBuf - W : S - W;
    gNoRoom = room < TAVO_HOST_HEADER_SIZE;
    if (gNoRoom) return; // the loop has not freed space yet
    gLastTestAvail = 0;
    if (TavoReceive(me->socketId, TAVO_HOST_HEADER_SIZE, W) != TAVO_HOST_HEADER_SIZE) {
        setErr(me, TAVO_HOSTCH_IO, "Error receiving %d bytes of data", TAVO_HOST_HEADER_SIZE);
        closeData(me, 0);
        return;
    }
    me->nbAvailBytes -= TAVO_HOST_HEADER_SIZE;
    me->nbSyncBytes -= TAVO_HOST_HEADER_SIZE;
    HostRequestHeader h;
    memcpy(&h, W, sizeof h);
    if (h.dataLen < 0 || h.dataLen > TAVO_HOST_MAX_DATA_LEN) {
        // The framing of this connection is lost: nothing after this header can be trusted.
        TavoPrintBudgeted(&gRefusedRequests, TAVO_TRACE_ERROR,
                          "Invalid request from host: client %d, data length %d (1 to %d); connection closed", h.clientId,
                          h.dataLen, TAVO_HOST_MAX_DATA_LEN);
        me->bRequestDone = 1;
        dropConnection(me, 1);
        noteRecvChange(me);
        return;
    }
    if (h.dataLen == 0) {
        TavoPrintBudgeted(&gRefusedRequests, TAVO_TRACE_ERROR, "Request without data from host refused (client %d)", h.clientId);
        me->bRequestDone = 1;
        char ack = 0;
        if (TavoSend(me->socketId, 1, &ack) != 1) {
            setErr(me, TAVO_HOSTCH_IO, "Error sending ack (%d)", 0);
            closeData(me, 0);
            noteRecvChange(me);
        }
        return;
    }
    me->pCurrReq = W;
    me->remainLen = static_cast<uint32_t>(h.dataLen);
    me->pCurrBuf = W + TAVO_HOST_HEADER_SIZE;
    me->bHeaderDone = 1;
}

void completeRequest(TcpRecv* me, uint32_t lastRead)
{
    me->bRequestDone = 1;
    char ack = static_cast<char>(lastRead & 0xffu);
    if (TavoSend(me->socketId, 1, &ack) != 1) {
        setErr(me, TAVO_HOSTCH_IO, "Error sending ack (%u)", lastRead);
        closeData(me, 0);
        noteRecvChange(me);
    }
    HostRequestHeader h;
    memcpy(&h, me->pCurrReq, sizeof h);
    if (h.clientId == TAVO_HOST_CLIENT_SYSTEM && h.dataLen >= TAVO_SYSCMD_MIN_LEN) {
        uint8_t code = static_cast<uint8_t>(me->pCurrReq[TAVO_HOST_HEADER_SIZE + offsetof(SYSTEM_COMMAND_HEADER, commandCode)]);
        if (code == SYS_RESET) {
            me->bExit = 1;
            if (me->pConn) TAVO_CONN_STORE(me->pConn->bResetReceived, 1);
        } else if (code == SYS_DISCONNECT && me->bConnected) {
            closeData(me, 1);
            noteRecvChange(me);
            if (me->pConn) TAVO_CONN_STORE(me->pConn->bAskDisconnect, 1);
        }
    }
    queueRequest(me);
}

void TcpReceiveData(TcpRecv* me)
{
    gNoRoom = false;
    uint32_t n = me->remainLen < me->nbSyncBytes ? me->remainLen : me->nbSyncBytes;
    if (me->lastErr != 0 || n == 0) return;
    char* S = oldestInUse(me);
    char* W = me->pCurrBuf;
    // Where the request may grow to: up to the oldest queued request, or to the end of the buffer
    // when that request lies before ours (or none is queued).
    char* limit = (S == nullptr || S < me->pCurrReq) ? me->pMaxBuf : S;
    if (W + me->remainLen > limit && me->pCurrReq != me->buf) {
        // The rest will not fit here: move the request (header and data read so far) to the start,
        // when the whole of it fits there.
        char* startLimit = S == nullptr ? me->pMaxBuf : (S < me->pCurrReq ? S : nullptr);
        long have = W - me->pCurrReq;
        if (startLimit != nullptr && me->buf + have + me->remainLen <= startLimit) {
            memmove(me->buf, me->pCurrReq, static_cast<size_t>(have));
            me->pCurrReq = me->buf;
            W = me->pCurrBuf = me->buf + have;
            limit = startLimit;
        }
    }
    // In the tail region the rest is read only once it fits whole; before the oldest request a
    // part may be read when it fits.
    gNoRoom = limit == me->pMaxBuf ? (W + me->remainLen > limit) : (W + n > limit);
    if (gNoRoom) return;
    gLastTestAvail = 0;
    int got = TavoReceive(me->socketId, static_cast<int>(n), W);
    me->remainLen -= n;
    me->nbAvailBytes -= n;
    me->nbSyncBytes -= n;
    me->pCurrBuf += n;
    me->lastReadLen = n;
    if (got != static_cast<int>(n)) {
        setErr(me, TAVO_HOSTCH_IO, "Error receiving %u bytes of data", n);
        // The connection broke inside the request: it is neither acknowledged nor queued.
        me->bRequestDone = 1;
        me->pCurrBuf = me->pCurrReq;
        closeData(me, 0);
        noteRecvChange(me);
        return;
    }
    if (me->remainLen == 0) completeRequest(me, n);
}

void enterConnection(TcpRecv* me)
{
    me->RtsCurrent_ReqRecv = RtsTcpRecvReqRecv_States_CONNECTION;
    if (me->bConnected) {
        me->RtsCurrent_CONNECTION = RtsTcpRecvCONNECTION_States_SYNC;
        me->nbSyncBytes = me->nbAvailBytes;
    } else {
        me->RtsCurrent_CONNECTION = RtsTcpRecvCONNECTION_States_CONNECT;
        if (me->nbAvailBytes != 0) TcpRecvAcceptConnection(me);
    }
}

void RtsRunToCompletion(TcpRecv* me)
{
    for (;;) {
        switch (me->RtsCurrent_ReqRecv) {
        case RtsTcpRecvReqRecv_States_LISTEN:
            me->RtsCurrent_ReqRecv = me->bListening ? RtsTcpRecvReqRecv_States_IDLE : RtsTcpRecvReqRecv_States_NotIn_ReqRecv;
            break;
        case RtsTcpRecvReqRecv_States_CONNECTION:
            if (me->RtsCurrent_CONNECTION == RtsTcpRecvCONNECTION_States_CONNECT) {
                me->RtsCurrent_CONNECTION = RtsTcpRecvCONNECTION_States_NotIn_CONNECTION;
                me->RtsCurrent_ReqRecv = RtsTcpRecvReqRecv_States_IDLE;
                break;
            }
            me->RtsCurrent_CONNECTION = RtsTcpRecvCONNECTION_States_NotIn_CONNECTION;
            me->RtsCurrent_ReqRecv = RtsTcpRecvReqRecv_States_RECEIVE;
            if (!me->bRequestDone && me->RtsAttHistory_RECEIVE == RtsTcpRecvRECEIVE_States_DATA) {
                me->RtsCurrent_RECEIVE = RtsTcpRecvRECEIVE_States_DATA;
                TcpReceiveData(me);
            } else {
                me->RtsCurrent_RECEIVE = RtsTcpRecvRECEIVE_States_HEADER;
                TcpReceiveHeader(me);
            }
            break;
        case RtsTcpRecvReqRecv_States_RECEIVE:
            if (me->RtsCurrent_RECEIVE == RtsTcpRecvRECEIVE_States_HEADER) {
                if (me->bHeaderDone) {
                    me->RtsCurrent_RECEIVE = RtsTcpRecvRECEIVE_States_DATA;
                    TcpReceiveData(me);
                } else {
                    me->RtsAttHistory_RECEIVE = RtsTcpRecvRECEIVE_States_HEADER;
                    me->RtsCurrent_RECEIVE = RtsTcpRecvRECEIVE_States_NotIn_RECEIVE;
                    me->RtsCurrent_ReqRecv = RtsTcpRecvReqRecv_States_IDLE;
                }
                break;
            }
            me->RtsCurrent_RECEIVE = RtsTcpRecvRECEIVE_States_NotIn_RECEIVE;
            // A connection lost inside the request already reset the history.
            if (me->bConnected || me->bRequestDone == 0) me->RtsAttHistory_RECEIVE = RtsTcpRecvRECEIVE_States_DATA;
            me->RtsCurrent_ReqRecv = me->bExit ? RtsTcpRecvReqRecv_States_NotIn_ReqRecv : RtsTcpRecvReqRecv_States_IDLE;
            break;
        default:
            return;
        }
        if (me->RtsCurrent_ReqRecv == RtsTcpRecvReqRecv_States_IDLE ||
            me->RtsCurrent_ReqRecv == RtsTcpRecvReqRecv_States_NotIn_ReqRecv)
            return;
    }
}

void reportConnChange(TcpRecv* me)
{
    SendRecvConn* c = me->pConn;
    if (c == nullptr || !TAVO_CONN_LOAD(c->bRecvConnChanged)) return;
    TAVO_CONN_STORE(c->bRecvConnChanged, 0);
    bool initDone = me->pbInitDone && __atomic_load_n(me->pbInitDone, __ATOMIC_ACQUIRE);
    // A host that comes back before its old send connection was dropped is still asked for:
    // the send side drops the old one first.
    if ((!TAVO_CONN_LOAD(c->bRecvConnected) && TAVO_CONN_LOAD(c->bSendConnected) && TAVO_CONN_LOAD(c->bAskDisconnect)) ||
        (TAVO_CONN_LOAD(c->bRecvConnected) && (!TAVO_CONN_LOAD(c->bSendConnected) || TAVO_CONN_LOAD(c->bAskDisconnect)) && initDone)) {
        TAVO_CONN_STORE(c->bAskConnect, TAVO_CONN_LOAD(c->bRecvConnected));
        if (TAVO_CONN_LOAD(c->bSendFromMain) && TAVO_CONN_LOAD(c->bRecvFromMain) && c->pfSendConnDisconn) {
            c->pfSendConnDisconn(0, 0, -1, nullptr, nullptr);
        } else {
            // The send side runs elsewhere: it sees the request on its own thread (the send thread,
            // or the serving pass of the loop when it sends from the main thread).
            __atomic_fetch_add(&c->bSemPosted, 1, __ATOMIC_ACQ_REL);
            if (c->pSendSem) TvFlagPostWake(c->pSendSem);
        }
    }
    TavoPrintBudgeted(&gConnectionLines, TAVO_TRACE_INFO, "%s",
                      TAVO_CONN_LOAD(c->bRecvConnected) ? "RECV: connection to host established" : "RECV: connection to host closed");
}

void* HostRecvThread(void*)
{
    HRI_LocalData* ld = gRecv;
    HC_INFO(DEB_INIT_LEVEL, "Recv Thread started");
    __atomic_store_n(&ld->bThreadStopDone, 0, __ATOMIC_RELEASE);
    int err = 0;
    while (!__atomic_load_n(&ld->bThreadStopReq, __ATOMIC_ACQUIRE) && !(ld->pSRConn && TAVO_CONN_LOAD(ld->pSRConn->bResetReceived))) {
        int r = TavoFromHost_Request(0, nullptr);
        // An I/O error belongs to one connection: it was closed and the next one clears it.
        if (r != 0 && r != 5) {
            err = r;
            break;
        }
        if (ld->TvTcpRecv.RtsCurrent_ReqRecv == RtsTcpRecvReqRecv_States_NotIn_ReqRecv) break;
    }
    if (err != 0) HC_ERROR("Recv Thread exit, err %d : %s", ld->TvTcpRecv.lastErr, ld->TvTcpRecv.lastErrMsg);
    // The end is said first; clearing "running" is the thread's last touch of the record, which the
    // close frees once it reads it cleared.
    TvSignalThreadStop(&ld->bThreadStopDone);
    TvMarkThreadGone(&ld->bThreadRunning);
    return nullptr;
}

int prepareMachine(int bFromMain, int cpuMhz, char bDebug, char* pbInitDone)
{
    if (gRecv == nullptr) return TAVO_HOSTCH_INVALID;
    if (gRecv->recvProtocol != HOST_COMM_TCP) return TAVO_HOSTCH_UNKNOWN_PROTOCOL;
    TcpRecv* me = &gRecv->TvTcpRecv;
    SendRecvConn* c = gRecv->pSRConn;
    TAVO_CONN_STORE(c->bRecvFromMain, static_cast<char>(bFromMain ? 1 : 0));
    c->recvConnTimeout = 60000;
    c->recvDataTimeout = 7000;
    TcpRecvInit(me);
    me->cpuMhz = cpuMhz;
    me->bDebug = bDebug;
    me->pbInitDone = pbInitDone;
    if (me->lastErr) return me->lastErr;
    TcpRecvStart(me);
    return me->lastErr;
}

} // namespace

extern "C" {

void TcpRecvInit(TcpRecv* me)
{
    me->bRequestDone = 1;
    me->listenSocketId = -1;
    me->socketId = 0;
    me->bHeaderDone = me->bListening = me->bConnected = me->bExit = 0;
    me->remainLen = me->currentLen = 0;
    me->nbSyncBytes = me->nbAvailBytes = 0;
    me->pCurrBuf = me->buf;
    me->pMaxBuf = me->buf + sizeof me->buf;
    me->pCurrReq = nullptr;
    me->headerSize = TAVO_HOST_HEADER_SIZE;
    snprintf(me->szIp, sizeof me->szIp, "%s", TavoHostPeer_BindAddress());
    snprintf(me->szPort, sizeof me->szPort, "%s", "0");
    __atomic_store_n(&me->lastErr, 0, __ATOMIC_RELEASE);
    me->lastErrMsg[0] = '\0';
    me->bCheckLastTime = 0;
    me->lastReadLen = 0;
    HostReqIf* r = me->pReqList;
    if (r != nullptr) {
        if (r->buf == nullptr) {
            r->buf = static_cast<char* volatile*>(calloc(TAVO_HOST_RING_SLOTS, sizeof(char*)));
            if (r->buf == nullptr) {
                setErr(me, 12, "Could not allocate %lu bytes of memory.",
                       static_cast<unsigned long>(TAVO_HOST_RING_SLOTS * sizeof(char*)));
                return;
            }
        } else {
            memset(const_cast<char**>(r->buf), 0, TAVO_HOST_RING_SLOTS * sizeof(char*));
        }
        if (r->session == nullptr) r->session = static_cast<uint32_t*>(calloc(TAVO_HOST_RING_SLOTS, sizeof(uint32_t)));
        r->maxElems = TAVO_HOST_RING_SLOTS;
        r->ppClient = r->ppServer = r->buf;
    }
    if (me->pConn) {
        TAVO_CONN_STORE(me->pConn->bRecvConnected, 0);
        TAVO_CONN_STORE(me->pConn->bRecvConnChanged, 0);
        TAVO_CONN_STORE(me->pConn->bResetReceived, 0);
        TAVO_CONN_STORE(me->pConn->bAskDisconnect, 0);
    }
    me->RtsCurrent_ReqRecv = RtsTcpRecvReqRecv_States_NotIn_ReqRecv;
    me->RtsAttHistory_RECEIVE = RtsTcpRecvRECEIVE_States_NotIn_RECEIVE;
    me->RtsCurrent_RECEIVE = RtsTcpRecvRECEIVE_States_NotIn_RECEIVE;
    me->RtsCurrent_CONNECTION = RtsTcpRecvCONNECTION_States_NotIn_CONNECTION;
}

void TcpRecvStart(TcpRecv* me)
{
    if (me->RtsCurrent_ReqRecv != RtsTcpRecvReqRecv_States_NotIn_ReqRecv) return;
    me->RtsCurrent_ReqRecv = RtsTcpRecvReqRecv_States_LISTEN;
    me->listenSocketId = TavoListenAt(me->szIp, TavoHostPeer_RecvPort(), me->szPort, sizeof me->szPort);
    if (me->listenSocketId < 0) {
        me->bListening = 0;
        setErr(me, TAVO_HOSTCH_IO, "Initialize socket failed.");
    } else {
        me->bListening = 1;
        __atomic_store_n(&me->lastErr, 0, __ATOMIC_RELEASE);
    }
    TvStateChanged();
    RtsRunToCompletion(me);
}

void GetTcpRequest(TcpRecv* me)
{
    if (me->RtsCurrent_ReqRecv != RtsTcpRecvReqRecv_States_IDLE) return;
    TcpRecvTestSocket(me);
    enterConnection(me);
    RtsRunToCompletion(me);
}

void TcpRecvStop(TcpRecv* me)
{
    if (me->socketId > 0) TavoTerminateReceive(me->socketId);
    me->socketId = 0;
    me->bConnected = 0;
    if (me->listenSocketId > 0) close(me->listenSocketId);
    me->listenSocketId = -1;
    me->bListening = 0;
    HostReqIf* r = me->pReqList;
    if (r != nullptr) {
        free(const_cast<char**>(r->buf));
        r->buf = r->ppClient = r->ppServer = nullptr;
        free(r->session);
        r->session = nullptr;
    }
    me->pCurrBuf = nullptr;
    me->RtsCurrent_ReqRecv = RtsTcpRecvReqRecv_States_NotIn_ReqRecv;
}

int TargetComm_Init(SendRecvConn** ppConn)
{
    pthread_mutex_lock(&gConnLock);
    if (gConn == nullptr) {
        gConn = static_cast<SendRecvConn*>(calloc(1, sizeof(SendRecvConn)));
        if (gConn == nullptr) {
            pthread_mutex_unlock(&gConnLock);
            return TAVO_HOSTCH_NO_MEMORY;
        }
    }
    ++gConn->refCount;
    *ppConn = gConn;
    pthread_mutex_unlock(&gConnLock);
    return 0;
}

void TargetComm_Close(void)
{
    pthread_mutex_lock(&gConnLock);
    if (gConn != nullptr && --gConn->refCount <= 0) {
        free(gConn);
        gConn = nullptr;
    }
    pthread_mutex_unlock(&gConnLock);
}

SendRecvConn* TargetComm_Get(void) { return gConn; }

int TavoHostRecv_Init(HRI_Init_Struct* init)
{
    if (gRecv != nullptr || init == nullptr) return 0;
    gRecv = static_cast<HRI_LocalData*>(calloc(1, sizeof(HRI_LocalData)));
    if (gRecv == nullptr) {
        HC_ERROR("TavoHostRecv_Init: error allocating %d bytes of memory", static_cast<int>(sizeof(HRI_LocalData)));
        return 0;
    }
    if (TargetComm_Init(&gRecv->pSRConn) != 0) {
        HC_ERROR("TavoHostRecv_Init: error initializing target comm recv");
        free(gRecv);
        gRecv = nullptr;
        return 0;
    }
    gRecv->recvProtocol = init->recvProtocol;
    gRecv->pHostReqIf = init->pThreadIf;
    gRecv->pbModelInitDone = init->pbModelInitDone;
    __atomic_store_n(&gRecv->bThreadStopDone, 1, __ATOMIC_RELEASE);
    gRecv->TvTcpRecv.pReqList = init->pThreadIf;
    gRecv->TvTcpRecv.pConn = gRecv->pSRConn;
    gRecv->TvTcpRecv.listenSocketId = -1;
    return 1;
}

int TavoFromHost_Init(int bFromMain, int cpuMhz, char bDebug, char* pbInitDone)
{
    return prepareMachine(bFromMain, cpuMhz, bDebug, pbInitDone);
}

int RecvThread_Start(int threadPriority, int cpuMhz, char bDebug, char* pbInitDone)
{
    if (gRecv == nullptr) return -1;
    if (gRecv->recvProtocol != HOST_COMM_TCP) {
        HC_ERROR("TavoFromHost_Init: Protocol type %d not supported.", gRecv->recvProtocol);
        return -1;
    }
    if (prepareMachine(0, cpuMhz, bDebug, pbInitDone) != 0) {
        // Say why (a port taken, a socket refused), not only that the start failed.
        char msg[sizeof gRecv->TvTcpRecv.lastErrMsg + 1];
        int err = TavoFromHost_LastErr(msg);
        HC_ERROR("Host request receiver not started: error %d: %s", err, msg);
        return -1;
    }
    clearRecvWake();
    int h = TvStartStoppableThread(HostRecvThread, kThreadStack, threadPriority, &gRecv->bThreadRunning,
                                   &gRecv->bThreadStopReq, &gRecv->bThreadStopDone);
    if (h == -1) HC_ERROR("RecvThread_Start failed in creating thread (errno %d)", errno);
    return h;
}

void RecvThread_AskStop(void)
{
    if (gRecv == nullptr || !__atomic_load_n(&gRecv->bThreadRunning, __ATOMIC_ACQUIRE)) return;
    __atomic_store_n(&gRecv->bThreadStopReq, 1, __ATOMIC_RELEASE);
    raiseRecvWake();
}

int RecvThread_Stop(int timeoutSec)
{
    if (gRecv == nullptr) return 1;
    if (!__atomic_load_n(&gRecv->bThreadRunning, __ATOMIC_ACQUIRE) && __atomic_load_n(&gRecv->bThreadStopDone, __ATOMIC_ACQUIRE)) {
        TcpRecvStop(&gRecv->TvTcpRecv);
        return 1;
    }
    __atomic_store_n(&gRecv->bThreadStopReq, 1, __ATOMIC_RELEASE);
    raiseRecvWake();
    if (!TvAwaitThreadStop(&gRecv->bThreadStopDone, timeoutSec)) {
        // The thread still uses the machine and the ring: they are left to it rather than freed.
        HC_ERROR("Recv Thread did not stop within %d s", timeoutSec);
        return 0;
    }
    TcpRecvStop(&gRecv->TvTcpRecv);
    return 1;
}

int TavoFromHost_Request(long availTime, long* pUsedTime)
{
    (void)availTime;
    if (pUsedTime) *pUsedTime = -1;
    if (gRecv == nullptr) return TAVO_HOSTCH_NO_SIDE;
    if (gRecv->recvProtocol == HOST_COMM_OHCI) return 0;
    if (gRecv->recvProtocol != HOST_COMM_TCP) return TAVO_HOSTCH_UNKNOWN_PROTOCOL;
    TcpRecv* me = &gRecv->TvTcpRecv;
    int hadErr = me->lastErr;
    if (me->RtsCurrent_ReqRecv == RtsTcpRecvReqRecv_States_IDLE) GetTcpRequest(me);
    reportConnChange(me);
    if (me->lastErr != 0) {
        if (hadErr == 0) TavoPrintBudgeted(&gRefusedRequests, TAVO_TRACE_INFO, " *--* Received request error %s", me->lastErrMsg);
        return me->lastErr;
    }
    return 0;
}

int TavoFromHost_Connect(void)
{
    if (gRecv == nullptr) return 0;
    SendRecvConn* c = gRecv->pSRConn;
    if (TAVO_CONN_LOAD(c->bRecvConnected)) return TAVO_CONN_LOAD(c->bRecvConnected);
    if (TAVO_CONN_LOAD(c->bRecvFromMain)) {
        TavoFromHost_Request(0, nullptr);
    } else {
        auto connectedOrStopped = [](void* conn) -> int {
            return TAVO_CONN_LOAD(static_cast<SendRecvConn*>(conn)->bRecvConnected) || __atomic_load_n(&TavoStopRequested, __ATOMIC_ACQUIRE) ? 1 : 0;
        };
        TvAwaitState(connectedOrStopped, c, c->recvConnTimeout);
    }
    return TAVO_CONN_LOAD(c->bRecvConnected);
}

int TavoFromHost_TimeoutReset(void)
{
    if (gRecv != nullptr && TAVO_CONN_LOAD(gRecv->pSRConn->bRecvFromMain)) gRecv->pSRConn->recvConnTimeout = 0;
    return 0;
}

int TavoFromHost_Port(void)
{
    if (gRecv == nullptr) return -1;
    if (gRecv->recvProtocol == HOST_COMM_OHCI) return -1;
    if (gRecv->recvProtocol != HOST_COMM_TCP) {
        HC_ERROR("TavoFromHost_Port: Protocol type %d not supported.", gRecv->recvProtocol);
        return -1;
    }
    return atoi(gRecv->TvTcpRecv.szPort);
}

int TavoFromHost_LastErr(char* errMsg)
{
    if (errMsg) errMsg[0] = '\0';
    if (gRecv == nullptr || gRecv->recvProtocol != HOST_COMM_TCP) return 0;
    int err = __atomic_load_n(&gRecv->TvTcpRecv.lastErr, __ATOMIC_ACQUIRE);
    if (errMsg && err) snprintf(errMsg, sizeof gRecv->TvTcpRecv.lastErrMsg, "%s", gRecv->TvTcpRecv.lastErrMsg);
    return err;
}

int TavoFromHost_Close(void)
{
    if (gRecv == nullptr) return 0;
    if (gRecv->recvProtocol != HOST_COMM_TCP) return gRecv->recvProtocol == HOST_COMM_OHCI ? 0 : 3;
    if (TvThreadStillRunning(&gRecv->bThreadRunning, &gRecv->bThreadStopDone)) return 0; // still in the thread's hands
    TcpRecvStop(&gRecv->TvTcpRecv);
    return 0;
}

void TavoHostRecv_Close(void)
{
    if (gRecv == nullptr) return;
    if (TvThreadStillRunning(&gRecv->bThreadRunning, &gRecv->bThreadStopDone)) return; // see RecvThread_Stop
    TargetComm_Close();
    free(gRecv);
    gRecv = nullptr;
}

int TavoHostRequest_Init(const HR_Init_Struct* init)
{
    if (init == nullptr) return TAVO_HOSTCH_INVALID;
    memset(&gLayer, 0, sizeof gLayer);
    gLayer.exists = 1;
    gLayer.bDebug = init->bDebug;
    gLayer.bAutorun = init->bAutorun;
    gLayer.threadLocation = init->threadLocation;
    gLayer.ring = &TvHostReqIf;
    if (init->threadLocation > 1 || init->threadLocation < 0) {
        HC_ERROR("host request: invalid thread location");
        TavoHostRequest_Close();
        return TAVO_HOSTCH_INVALID;
    }
    HRI_Init_Struct hri{};
    hri.recvProtocol = init->recvProtocol;
    hri.pThreadIf = &TvHostReqIf;
    hri.pbModelInitDone = init->pbModelInitDone;
    hri.bDebug = init->bDebug;
    if (!TavoHostRecv_Init(&hri)) {
        TavoHostRequest_Close();
        return TAVO_HOSTCH_NO_RECEIVE_SIDE;
    }
    HC_INFO(DEB_INIT_LEVEL, "Requests from host will be received from %s", init->threadLocation ? "thread" : "main");
    if (init->threadLocation == 0) {
        int r = TavoFromHost_Init(1, init->cpuMhz, init->bDebug, init->pbModelInitDone);
        if (r != 0) {
            TavoHostRequest_Close();
            return r;
        }
        return 0;
    }
    if (RecvThread_Start(init->threadPriority, init->cpuMhz, init->bDebug, init->pbModelInitDone) == -1) {
        HC_ERROR("Error starting Recv Thread");
        TavoHostRequest_Close();
        return TAVO_HOSTCH_NO_THREAD;
    }
    if (init->recvProtocol == HOST_COMM_TCP) {
        int limit = init->bDebug ? 60000 : 5000;
        // The receive thread announces its listening socket (or its end) as a change.
        auto listeningOrEnded = [](void*) -> int {
            return TavoFromHost_Port() > 0 || __atomic_load_n(&gRecv->bThreadStopDone, __ATOMIC_ACQUIRE) ? 1 : 0;
        };
        TvAwaitState(listeningOrEnded, nullptr, limit);
        if (TavoFromHost_Port() <= 0) {
            HC_ERROR("Timed out waiting for Recv Host Port.");
            TavoHostRequest_Close();
            return TAVO_HOSTCH_NO_PORT;
        }
        char msg[1025];
        int err = TavoFromHost_LastErr(msg);
        if (err != 0) {
            HC_ERROR("Recv Host error %d : %s", err, msg);
            TavoHostRequest_Close();
            return TAVO_HOSTCH_NO_THREAD;
        }
    }
    return 0;
}

int TavoHostRequest_FinishInit(void)
{
    int connected = 1;
    if (!gLayer.bAutorun) connected = TavoFromHost_Connect() ? 1 : 0;
    TavoFromHost_TimeoutReset();
    return connected;
}

void TavoHostRequest_Close(void)
{
    if (gRecv != nullptr && gLayer.threadLocation == 1) RecvThread_Stop(gLayer.bDebug ? 300 : 10);
    TavoFromHost_Close();
    TavoHostRecv_Close();
    gLayer.exists = 0;
}

int TavoHostRequest_IsPending(void)
{
    HostReqIf* r = &TvHostReqIf;
    if (r->buf == nullptr) return 0;
    char* volatile* slot = __atomic_load_n(&r->ppClient, __ATOMIC_ACQUIRE);
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE) != nullptr ? 1 : 0;
}

int TavoHostRequest_PolledFromMain(void)
{
    return gRecv != nullptr && gRecv->pSRConn && TAVO_CONN_LOAD(gRecv->pSRConn->bRecvFromMain) ? 1 : 0;
}

int TavoHostRequest_Exists(void) { return gLayer.exists && gRecv != nullptr ? 1 : 0; }

} // extern "C"

unsigned TavoHostRecv_StallWaits(void)
{
    return gStallWaits.load(std::memory_order_relaxed);
}
