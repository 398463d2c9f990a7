// UDP link medium.
#include "links/udp/CommRtUdp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <initializer_list>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSem.h"
#include "executive/TavoSocket.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "links/CommRtMedia.h"
#include "links/CommRtRecords.h"

namespace {
enum { BUF_FREE = 0, BUF_WRITING = 1, BUF_STORED = 2 };
// How far ahead of the expected number a stored packet may be: a sender runs ahead of its receiver
// by at most a few steps (it waits on some link of the receiver's); anything further is not ours.
constexpr uint32_t kAheadWindow = 64;
// A link's run-state word offset before it was looked up.
constexpr long kStateWordUnknown = -2;

// A kept packet. Its one atomic state stands for the pair of semaphores a kept packet could carry
// (stored and not taken / free for storing): both threads claim it without a system call.
struct COMMRT_UDP_BUF {
    uint8_t* packet;     // size + 19 bytes
    int state;           // BUF_*, atomic
};
struct COMMRT_CONN_UDP {
    COMMRT_UDP_BUF buf[3];
    TV_SEM recvMainAvail;  // receive links: posted for every stored packet
    TV_SEM lock;           // send links: kept copies against a repeat
    uint16_t currStoreBuf;
    size_t size;
    sockaddr_in toAddr;
    int port;              // atomic: the peer's port once known
    uint16_t initial;
    uint16_t remoteLogicalNode;
    uint32_t count;           // receive links: the expected number (read by the receiving thread)
    uint32_t countLastRecvd;
    uint32_t conflict;        // atomic: a number that arrived twice with different data (0 none)
    // The last packets taken, by number modulo kTakenKept: number (written last) and a digest of
    // the bytes, for a copy that comes after its number was taken (step thread writes, receiving
    // thread reads; atomic).
    uint32_t takenCount[4];
    uint64_t takenDigest[4];
    // The run-state word this link delivers (offset in the data, kStateWordUnknown not looked up
    // yet, -1 none): a packet that changes it is used only once its sender repeated the same bytes
    // for its number.
    long stateOff;
    const void* stateDest;
    uint32_t stateMask;
    uint32_t confirmed;       // atomic: the number whose repeat carried the same bytes (0 none)
    int quick;                // receive links: receives in a row that took their packet within the spin
    int peerClosed;           // atomic: the peer's stop notice came (it is closing its links)
    uint32_t peerLast;        // atomic, receive links: the last number the peer's notice gave
    uint8_t bMonitoringEnabled;
    uint64_t* startCommTime;  // the link's own stamps of its wait (COMMRT_CONN)
    uint64_t* stopCommTime;
};
constexpr uint32_t kTakenKept = 4;

uint64_t digest(const uint8_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
struct COMMRT_UDP_XFER_LIST {
    int numXfers;
    COMMRT_CONN_UDP* xfer;
};

COMMRT_UDP_XFER_LIST pUdpSends, pUdpRecvs;
int udpInitDone = 0;
int udpSig = 0;            // atomic: the receiving thread must end
int sendSock = -1;
int recvSock = -1;
int recvPort = 0;       // atomic
bool gThreadStarted = false;
pthread_t recvUdpThreadId;
uint8_t* pSendBuf = nullptr;   // every send is built here (udpMaxSendSize bytes)
uint8_t* pRecvBuf = nullptr;   // the receiving thread's datagram (udpMaxRecvSize bytes)
size_t udpMaxSendSize = 0;
size_t udpMaxRecvSize = 0;
int gVerbose = 0;
unsigned long gDropped = 0;  // atomic
int gRxBusy = 0;              // atomic: a thread is handling a received datagram
TV_SEM gPeerClosedSem;        // posted by the receiving thread for every peer's stop notice
uint8_t* gStepRxBuf = nullptr;  // the step thread's datagram buffer (udpMaxRecvSize bytes)
// The step thread sleeps on the socket itself (a datagram then wakes it with no thread hand-off) and
// on this event, which the receiving thread writes when it handled a datagram while the step thread
// slept: that datagram is no longer in the socket to wake it.
int gStepSleeps = 0;   // atomic (sequentially consistent with gRxBusy)
int gWakeFd = -1;
// While the step thread waits in a receive it takes every datagram from the socket itself; the
// receiving thread then keeps off the socket (a datagram would wake both, and the one it took would
// cost a hand-off), and serves it only when the step thread has not received for a park's length.
int gStepInRecv = 0;          // atomic: receives in progress that serve the socket (a count: threads of
                              // several rates may each wait in one)
unsigned gStepRecvs = 0;      // atomic: receives the step thread began (the receiving thread's clue)
TV_SEM gRxPark;               // the receiving thread's park: posted only at close
constexpr int kRxParkMs = 2;  // well within the peers' shortest repeat interval
unsigned long gSleepTimeouts = 0;  // atomic: sleeps that nothing woke (a test seam reads it)
unsigned long gThreadTaken = 0;    // atomic: datagrams the receiving thread took (a test seam reads it)

#define UD_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)
#define UD_TRACE(...) TAVO_PRINT_LEVEL(DEB_ALL_LEVEL, TAVO_TRACE_INFO, __VA_ARGS__)
#define UD_INFO(...) TAVO_PRINT_LEVEL(DEB_INIT_LEVEL, TAVO_TRACE_INFO, __VA_ARGS__)

inline int loadI(const int* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void storeI(int* p, int v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
inline bool stopRaised() { return CommRtStopRaised() != 0; }
int gStarted = 0;        // TavoStartup was called: close must undo what a failed start-up opened
void dropped() { __atomic_add_fetch(&gDropped, 1, __ATOMIC_RELAXED); }
// Datagrams that belong to no link of this run (malformed, from an unknown sender, numbered beyond
// any link's window) since the links opened: said at close, for they are a fault of the network or
// of a stranger, unlike late copies and repeats that crossed their originals.
unsigned long gForeign = 0;  // atomic
void refused()
{
    dropped();
    __atomic_add_fetch(&gForeign, 1, __ATOMIC_RELAXED);
}

// The loss seam: tests drop a share of the datagrams this process sends. 0 (never) outside tests.
unsigned gLossPerMille = 0;     // atomic
unsigned gRefusalPerMille = 0;  // atomic: the share the send call refuses, as a local packet filter does
uint32_t gLossState = 0;        // atomic; xorshift, seeded at the first use
int gRefusalReported = 0;       // atomic: a refused send is reported once per process
int gSendErrno = 0;             // atomic: every send call fails with this error number (0 never)
int gHold = 0;                  // atomic: the receiving thread holds the datagram it took (a test seam)
int gHolding = 0;               // atomic: it holds one now

// Sends a link datagram, or, through the seam, pretends to (the loss a network would cause).
ssize_t linkSend(const void* p, size_t n, const sockaddr_in& to)
{
    unsigned share = __atomic_load_n(&gLossPerMille, __ATOMIC_RELAXED);
    unsigned refused = __atomic_load_n(&gRefusalPerMille, __ATOMIC_RELAXED);
    if (share != 0 || refused != 0) {
        uint32_t x = __atomic_load_n(&gLossState, __ATOMIC_RELAXED);
        if (x == 0) x = 2463534242u ^ static_cast<uint32_t>(getpid());
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        __atomic_store_n(&gLossState, x, __ATOMIC_RELAXED);
        if (x % 1000u < share) return static_cast<ssize_t>(n);
        if (x % 1000u < share + refused) {
            errno = EPERM;
            return -1;
        }
    }
    if (int err = __atomic_load_n(&gSendErrno, __ATOMIC_RELAXED)) {
        errno = err;
        return -1;
    }
    return sendto(sendSock, p, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

COMMRT_CONN_UDP* find(COMMRT_UDP_XFER_LIST* l, int node)
{
    for (int i = 0; i < l->numXfers; ++i)
        if (l->xfer[i].remoteLogicalNode == node) return &l->xfer[i];
    return nullptr;
}

void freeList(COMMRT_UDP_XFER_LIST* l)
{
    for (int i = 0; i < l->numXfers; ++i)
        for (COMMRT_UDP_BUF& b : l->xfer[i].buf) free(b.packet);
    free(l->xfer);
    l->xfer = nullptr;
    l->numXfers = 0;
}

int fillList(COMMRT_XFER_LIST* list, COMMRT_UDP_XFER_LIST* out, bool send)
{
    out->xfer = static_cast<COMMRT_CONN_UDP*>(calloc(list->numXfers, sizeof(COMMRT_CONN_UDP)));
    if (out->xfer == nullptr) {
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "CommRtInitUdp");
        return COMMRT_E_MEDIUM;
    }
    for (int i = 0; i < list->numXfers; ++i) {
        COMMRT_CONN* c = list->connList[i];
        COMMRT_CONN_UDP* e = &out->xfer[out->numXfers++];
        e->remoteLogicalNode = c->remoteLogicalNode;
        e->bMonitoringEnabled = c->bMonitoringEnabled;
        e->startCommTime = &c->startCommTime;
        e->stopCommTime = &c->stopCommTime;
        e->size = c->dataDescr ? c->dataDescr->totalLenBytes : 0;
        e->initial = send ? 0 : 1;
        char ip[64];
        if (GetIpAddrFromLogNode(c->remoteLogicalNode, ip, sizeof ip) == nullptr) {
            UD_ERROR("CommRtInitUdp: cannot get IP address of logical node %d.", c->remoteLogicalNode);
            TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, "CommRtInitUdp");
            return COMMRT_E_MEDIUM;
        }
        e->toAddr.sin_family = AF_INET;
        // Only numeric addresses: a host-name look-up would leave the loopback in tests.
        if (inet_pton(AF_INET, ip, &e->toAddr.sin_addr) != 1) {
            UD_ERROR("CommRtInitUdp: could not resolve IP address %s", ip);
            TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, "CommRtInitUdp");
            return COMMRT_E_MEDIUM;
        }
        if (e->size > COMMRT_UDP_MAX_DATA) {
            if (send)
                UD_ERROR("CommRtInitUdp: size of packet sent to logical node %d (%lu bytes) is bigger than max size allowed by UDP (%lu bytes).\n\tReduce number of signals or use another communication medium.\n",
                         c->remoteLogicalNode, (unsigned long)e->size, (unsigned long)COMMRT_UDP_MAX_DATA);
            else
                UD_ERROR("CommRtInitUdp: size of packet received from logical node %hu (%lu bytes) is bigger than max size allowed by UDP (%lu bytes).\n\tReduce number of signals or use another communication medium.\n",
                         c->remoteLogicalNode, (unsigned long)e->size, (unsigned long)COMMRT_UDP_MAX_DATA);
            TavoSetErrorStatus(TAVO_ERR_FIREWIRE_INIT, "CommRtInitUdp");
            return COMMRT_E_MEDIUM;
        }
        for (COMMRT_UDP_BUF& b : e->buf) {
            b.packet = static_cast<uint8_t*>(calloc(1, e->size + COMMRT_UDP_OVERHEAD));
            if (b.packet == nullptr) {
                TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "CommRtInitUdp");
                return COMMRT_E_MEDIUM;
            }
        }
        TvSemInit(&e->lock, nullptr, 1);
        TvSemInit(&e->recvMainAvail, nullptr, 0);
        if (e->size + 20 > (send ? udpMaxSendSize : udpMaxRecvSize)) (send ? udpMaxSendSize : udpMaxRecvSize) = e->size + 20;
    }
    return 0;
}

bool fromPeer(const sockaddr_in& from, const COMMRT_CONN_UDP* e) { return from.sin_addr.s_addr == e->toAddr.sin_addr.s_addr; }

// Keeps a data datagram in a free kept packet. `mayWait`: the receiving thread waits up to 20 ms for
// one to be freed; the step thread (which alone frees them) never does.
void storeData(const uint8_t* d, size_t n, const sockaddr_in& from, bool mayWait)
{
    COMMRT_UDP_DATA h;
    memcpy(&h, d, COMMRT_UDP_HEADER);
    COMMRT_CONN_UDP* e = find(&pUdpRecvs, h.srcLogicalNode);
    // Both ends list the same blocks: a datagram of another length belongs to no link of ours.
    if (e == nullptr || !fromPeer(from, e) || CommRtUdpCheck(d, n, e->size) != 0 || h.length != e->size) {
        if (e == nullptr) TAVO_PRINT_LEVEL(DEB_RUN_LEVEL, TAVO_TRACE_WARNING, "CommRtRecvUdpThread: received packet from unknown logical node %d", h.srcLogicalNode);
        refused();
        return;
    }
    if (gVerbose && h.count != e->countLastRecvd + 1)
        UD_TRACE("CommRtRecvUdpThread: out of sequence packet, expecting %lu, got %lu from logical node %hu",
                 (unsigned long)(e->countLastRecvd + 1), (unsigned long)h.count, e->remoteLogicalNode);
    // Numbers the receiver cannot want: past ones (late duplicates, answered repeats) and ones further
    // ahead than a sender can run on an unanswered link (forged or from another run).
    uint32_t expected = __atomic_load_n(&e->count, __ATOMIC_ACQUIRE);
    if (h.count < expected) {
        // A late copy of the packet just taken must carry the same bytes: other bytes mean that the
        // one taken (or this one) came from another sender, and the step used it. Older ones are
        // only dropped (a sender's packets arrive in order, so the true copy of a forged packet
        // comes before the sender's next one).
        uint32_t slot = h.count % kTakenKept;
        uint64_t taken = __atomic_load_n(&e->takenDigest[slot], __ATOMIC_ACQUIRE);
        if (h.count != 0 && h.count + 1 == expected && __atomic_load_n(&e->takenCount[slot], __ATOMIC_ACQUIRE) == h.count &&
            taken != digest(d, COMMRT_UDP_HEADER + h.length))
            __atomic_store_n(&e->conflict, h.count, __ATOMIC_RELEASE);
        dropped();
        return;
    }
    if (h.count - expected > kAheadWindow) {
        refused();
        return;
    }
    // The same number twice: a repeat that crossed its original is the same bytes; other bytes
    // under a kept number mean two senders, and the link cannot tell which one is true.
    for (COMMRT_UDP_BUF& b : e->buf) {
        if (loadI(&b.state) != BUF_STORED) continue;
        COMMRT_UDP_DATA k;
        memcpy(&k, b.packet, COMMRT_UDP_HEADER);
        if (k.count != h.count) continue;
        if (memcmp(b.packet, d, COMMRT_UDP_OVERHEAD + h.length) != 0) __atomic_store_n(&e->conflict, h.count, __ATOMIC_RELEASE);
        else __atomic_store_n(&e->confirmed, h.count, __ATOMIC_RELEASE);
        dropped();
        return;
    }
    if (h.count > e->countLastRecvd) e->countLastRecvd = h.count;
    for (int round = 0; round <= 20; ++round) {
        for (int k = 0; k < 3; ++k) {
            int idx = (e->currStoreBuf + k) % 3;
            int expect = BUF_FREE;
            if (__atomic_compare_exchange_n(&e->buf[idx].state, &expect, BUF_WRITING, false, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED)) {
                memcpy(e->buf[idx].packet, d, COMMRT_UDP_OVERHEAD + h.length);
                storeI(&e->buf[idx].state, BUF_STORED);
                TvSemPost(&e->recvMainAvail);
                e->currStoreBuf = static_cast<uint16_t>((idx + 1) % 3);
                return;
            }
        }
        if (!mayWait) break;
        usleep(1000);
    }
    UD_TRACE("RecvUdpThread got %lu bytes from node %hu, timedout because buffer not ready, packet %lu",
             (unsigned long)n, h.srcLogicalNode, (unsigned long)h.count);
    dropped();
}

void repeat(const uint8_t* d, const sockaddr_in& from)
{
    COMMRT_UDP_DATA h;
    memcpy(&h, d, COMMRT_UDP_HEADER);
    COMMRT_CONN_UDP* e = find(&pUdpSends, h.srcLogicalNode);
    if (e == nullptr || !fromPeer(from, e)) {
        TAVO_PRINT_LEVEL(DEB_RUN_LEVEL, TAVO_TRACE_WARNING,
                         "CommRtRecvUdpThread: got request to repeat last transmission to unknown logical node %d", h.srcLogicalNode);
        refused();
        return;
    }
    // The kept packet is copied under the lock and sent after it: the step's send takes the same
    // lock and must never wait for this thread's system call.
    uint8_t copy[COMMRT_UDP_OVERHEAD + COMMRT_UDP_MAX_DATA];
    size_t len = 0;
    TvSemWait(&e->lock);
    for (COMMRT_UDP_BUF& b : e->buf) {
        COMMRT_UDP_DATA k;
        memcpy(&k, b.packet, COMMRT_UDP_HEADER);
        if (k.count == h.count && k.count != 0 && k.length <= e->size) {
            len = COMMRT_UDP_OVERHEAD + k.length;
            memcpy(copy, b.packet, len);
            break;
        }
    }
    TvSemPost(&e->lock);
    bool sent = len != 0;
    if (sent) {
        sockaddr_in to = e->toAddr;
        to.sin_port = htons(static_cast<uint16_t>(loadI(&e->port)));
        linkSend(copy, len, to);
        UD_TRACE("CommRtRecvUdpThread: repeated transmission %lu to logical node %hu as requested", (unsigned long)h.count,
                 e->remoteLogicalNode);
    }
    if (!sent) UD_TRACE("CommRtRecvUdpThread: repeat requested but data not available (requested = %lu)", (unsigned long)h.count);
}

// A peer's stop notice: it closes its links (and answers no repeat requests after its own linger);
// `last` is the last number it sent to this process. Marks every link of that peer; false when no
// link has it. A forged one can only shorten a linger or reword a failure that comes anyway.
bool peerStopped(uint16_t node, uint32_t last, const sockaddr_in& from)
{
    bool known = false;
    for (COMMRT_UDP_XFER_LIST* l : {&pUdpSends, &pUdpRecvs}) {
        COMMRT_CONN_UDP* e = find(l, node);
        if (e == nullptr || !fromPeer(from, e)) continue;
        if (l == &pUdpRecvs) __atomic_store_n(&e->peerLast, last, __ATOMIC_RELEASE);
        storeI(&e->peerClosed, 1);
        known = true;
    }
    if (known) TvSemPost(&gPeerClosedSem);
    return known;
}

// One received datagram, on whichever thread took it from the socket (the caller holds gRxBusy).
// False for this process's own stop datagram at close.
bool handleDatagram(uint8_t* buf, size_t n, const sockaddr_in& from, bool mayWait)
{
    if (CommRtUdpCheck(buf, n, COMMRT_UDP_MAX_DATA) != 0) {
        refused();
        return true;
    }
    COMMRT_UDP_DATA h;
    memcpy(&h, buf, COMMRT_UDP_HEADER);
    if (h.cmd == COMMRT_UDP_CMD_STOP) {
        if (loadI(&udpSig) != 0 && h.srcLogicalNode == TavoLogicalNode) return false;
        if (!peerStopped(h.srcLogicalNode, h.count, from)) refused();
    } else if (h.cmd == COMMRT_UDP_CMD_REPEAT) {
        repeat(buf, from);
    } else {
        storeData(buf, n, from, mayWait);
    }
    return true;
}

inline bool tryRx() { int idle = 0; return __atomic_compare_exchange_n(&gRxBusy, &idle, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED); }
inline void endRx() { __atomic_store_n(&gRxBusy, 0, __ATOMIC_SEQ_CST); }

void* recvThread(void*)
{
    uint8_t* buf = pRecvBuf;
    bool going = true;
    unsigned seen = __atomic_load_n(&gStepRecvs, __ATOMIC_ACQUIRE);
    while (buf != nullptr && going && loadI(&udpSig) == 0) {
        unsigned recvs = __atomic_load_n(&gStepRecvs, __ATOMIC_ACQUIRE);
        if (loadI(&gStepInRecv) != 0 || recvs != seen) {
            seen = recvs;
            TvSemTimedWait(&gRxPark, kRxParkMs);
            continue;
        }
        pollfd pf{recvSock, POLLIN, 0};
        int ready = poll(&pf, 1, 100);
        // The step thread came to wait meanwhile: the datagram is its own to take.
        if (ready <= 0 || loadI(&gStepInRecv) != 0) continue;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(recvSock, buf, udpMaxRecvSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            UD_ERROR("CommRtRecvUdpThread : receive error, errno = %d", errno);
            break;
        }
        __atomic_add_fetch(&gThreadTaken, 1ul, __ATOMIC_RELAXED);
        if (loadI(&gHold) != 0) {
            storeI(&gHolding, 1);
            while (loadI(&gHold) != 0 && loadI(&udpSig) == 0) usleep(1000);
            storeI(&gHolding, 0);
        }
        // The step thread holds the handling only for one datagram and never across a wait.
        while (!tryRx()) sched_yield();
        going = handleDatagram(buf, static_cast<size_t>(n), from, true);
        endRx();
        if (__atomic_load_n(&gStepSleeps, __ATOMIC_SEQ_CST) != 0) {
            uint64_t one = 1;
            if (write(gWakeFd, &one, sizeof one) < 0) {
                // The count is already above zero (never full at 2^64 - 1): the step thread wakes.
            }
        }
    }
    UD_INFO("CommRtRecvUdpThread : exit (normal)");
    return nullptr;
}

// The step thread's look at the socket while it spins: a datagram it takes itself needs no thread
// hand-off. Never waits: the socket read does not block and the handling is skipped when the
// receiving thread has it.
void stepTakeDatagram()
{
    if (gStepRxBuf == nullptr || !tryRx()) return;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(recvSock, gStepRxBuf, udpMaxRecvSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n > 0) handleDatagram(gStepRxBuf, static_cast<size_t>(n), from, false);
    endRx();
}

// The step thread's sleep of at most `ms` for a datagram: it takes what the socket holds and sleeps on
// the socket, so that the datagram it waits for wakes it directly. While the receiving thread handles
// one, the socket is left to it and the sleep ends on its event. False when it cannot sleep that way
// (no event, a failed poll): the caller then waits on the link's semaphore.
bool stepSleep(COMMRT_CONN_UDP* e, int ms)
{
    if (gWakeFd < 0 || gStepRxBuf == nullptr) return false;
    // Raised before the socket is claimed: a receiving thread that holds it then sees the flag when it
    // is done (both sequentially consistent), and writes the event.
    __atomic_store_n(&gStepSleeps, 1, __ATOMIC_SEQ_CST);
    // Not held across the sleep: the receiving thread may need it for a datagram it took before it
    // saw this thread come (it then writes the event).
    bool own = tryRx();
    if (own) endRx();
    int got = TvSemTryWait(&e->recvMainAvail) == 0 ? 1 : 0;
    if (got == 0) {
        // The poll first: a datagram already there ends it at once, and one still on its way costs
        // no failed read before the sleep.
        pollfd fds[2] = {{gWakeFd, POLLIN, 0}, {recvSock, POLLIN, 0}};
        got = poll(fds, own ? 2 : 1, ms);
        if (got == 0) __atomic_fetch_add(&gSleepTimeouts, 1ul, __ATOMIC_RELAXED);
        if (got > 0 && (fds[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            if (read(gWakeFd, &count, sizeof count) < 0) {
                // Another look took it (the event does not block): nothing is lost.
            }
        }
        if (got < 0 && errno == EINTR) got = 0;
        if (got > 0 && own && (fds[1].revents & POLLIN) != 0 && tryRx()) {
            // Up to the link's packet, and a bounded share: a socket that never empties (a flood)
            // still lets the caller look at its bound and the stop flag.
            for (int k = 0; k < 64; ++k) {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = recvfrom(recvSock, gStepRxBuf, udpMaxRecvSize, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n <= 0) break;
                handleDatagram(gStepRxBuf, static_cast<size_t>(n), from, false);
                int kept = 0;
                if (TvSemGetValue(&e->recvMainAvail, &kept) == 0 && kept > 0) break;
            }
            endRx();
        }
    }
    __atomic_store_n(&gStepSleeps, 0, __ATOMIC_SEQ_CST);
    return got >= 0;
}

void sendRequest(COMMRT_CONN_UDP* e, uint16_t cmd, uint32_t count, const sockaddr_in& to)
{
    uint8_t r[COMMRT_UDP_OVERHEAD] = {};
    CommRtUdpEncodeHeader(r, TavoLogicalNode, cmd, 0, count);
    if (e != nullptr) linkSend(r, sizeof r, to);
    else sendto(sendSock, r, sizeof r, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int sendUdp(void* conn, void* xfer, void*)
{
    COMMRT_CONN_UDP* e = static_cast<COMMRT_CONN_UDP*>(conn);
    auto* list = static_cast<COMMRT_DATA_BLOCK_LIST*>(xfer);
    uint32_t length = list->totalLenBytes;
    e->count += 1;
    CommRtUdpEncodeHeader(pSendBuf, TavoLogicalNode, COMMRT_UDP_CMD_DATA, length, e->count);
    CommRtGather(list, pSendBuf + COMMRT_UDP_HEADER);
    memset(pSendBuf + COMMRT_UDP_HEADER + length, 0, COMMRT_UDP_TRAILER);
    size_t total = COMMRT_UDP_OVERHEAD + length;
    TvSemWait(&e->lock);
    memcpy(e->buf[e->currStoreBuf].packet, pSendBuf, total);
    e->currStoreBuf = static_cast<uint16_t>((e->currStoreBuf + 1) % 3);
    TvSemPost(&e->lock);
    sockaddr_in to = e->toAddr;
    to.sin_port = htons(static_cast<uint16_t>(loadI(&e->port)));
    for (int n = 0; n < 2500; ++n) {
        ssize_t s = linkSend(pSendBuf, total, to);
        if (s == static_cast<ssize_t>(total)) {
            if (n > 1) TAVO_PRINT_LEVEL(DEB_RUN_LEVEL, TAVO_TRACE_INFO, "CommRtSendUdp: took %d tries to send to logical node %d", n, e->remoteLogicalNode);
            return 0;
        }
        if (s < 0 && errno == EPERM) {
            // A packet filter of this machine dropped it: to the link that is a datagram lost on
            // the way, which the receiver asks for again (the copy is kept above). A filter that
            // drops them all still ends the run by name, through the peers' bound on silence.
            if (__atomic_exchange_n(&gRefusalReported, 1, __ATOMIC_RELAXED) == 0)
                TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING,
                                 "CommRtSendUdp: a datagram to logical node %d was refused by a packet filter of this "
                                 "machine; such datagrams count as lost", e->remoteLogicalNode);
            return 0;
        }
        if (s < 0 && errno != ENOSPC && errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
            char what[128];
            snprintf(what, sizeof what, "a send of %lu bytes failed: %s", (unsigned long)total, strerror(errno));
            return CommRtMediumBroken(e->remoteLogicalNode, what, "CommRtSendUdp");
        }
        if (stopRaised()) return COMMRT_E_STOPPED;
        if (n >= 50) usleep(1000);
    }
    char what[128];
    snprintf(what, sizeof what, "a send of %lu bytes found no room for 2500 tries: %s", (unsigned long)total, strerror(errno));
    return CommRtMediumBroken(e->remoteLogicalNode, what, "CommRtSendUdp");
}

// A kept packet leaves: the wake-up its arrival posted goes with it, so that wake-ups left over never
// stand for packets that are gone.
void release(COMMRT_CONN_UDP* e, COMMRT_UDP_BUF& b)
{
    storeI(&b.state, BUF_FREE);
    TvSemTryWait(&e->recvMainAvail);
}

// A kept packet that would change the run state (stop, pause, single step) and is not yet vouched
// for: a forged datagram with the expected number can come before the true one, and acting on it
// could end or freeze the run. `unchecked` (the wait for the sender's repeat is over) lets it pass.
bool needsConfirm(COMMRT_CONN_UDP* e, const COMMRT_DATA_BLOCK_LIST* list, const uint8_t* packet, uint32_t count, bool unchecked)
{
    if (e->stateOff == kStateWordUnknown) e->stateOff = CommRtStateWordIn(list, &e->stateDest, &e->stateMask);
    if (e->stateOff < 0 || unchecked || loadI(&e->port) == 0) return false;
    uint32_t now, next;
    memcpy(&now, e->stateDest, 4);
    memcpy(&next, packet + COMMRT_UDP_HEADER + e->stateOff, 4);
    return ((now ^ next) & e->stateMask) != 0 && __atomic_load_n(&e->confirmed, __ATOMIC_ACQUIRE) != count;
}

// What lookKept found of the expected packet.
enum class Kept {
    None,           // not kept (yet)
    Taken,          // taken into the link's blocks
    Short,          // kept, but shorter than the link
    AwaitsConfirm   // kept, but its run-state change awaits the sender's repeat
};

// Takes the expected packet when it is kept; frees past ones. *future = later ones kept.
Kept lookKept(COMMRT_CONN_UDP* e, COMMRT_DATA_BLOCK_LIST* list, int* future, bool unchecked)
{
    *future = 0;
    for (COMMRT_UDP_BUF& b : e->buf) {
        if (loadI(&b.state) != BUF_STORED) continue;
        COMMRT_UDP_DATA h;
        memcpy(&h, b.packet, COMMRT_UDP_HEADER);
        if (h.count == e->count) {
            // The sender's length may be shorter than this link (checked at store): never over-read.
            bool fits = h.length >= list->totalLenBytes;
            if (fits && needsConfirm(e, list, b.packet, h.count, unchecked)) return Kept::AwaitsConfirm;
            if (fits) CommRtScatter(list, b.packet + COMMRT_UDP_HEADER);
            uint32_t slot = h.count % kTakenKept;
            __atomic_store_n(&e->takenCount[slot], 0u, __ATOMIC_RELEASE);
            __atomic_store_n(&e->takenDigest[slot], digest(b.packet, COMMRT_UDP_HEADER + h.length), __ATOMIC_RELEASE);
            __atomic_store_n(&e->takenCount[slot], h.count, __ATOMIC_RELEASE);
            release(e, b);
            __atomic_store_n(&e->count, e->count + 1, __ATOMIC_RELEASE);
            e->initial = 0;
            return fits ? Kept::Taken : Kept::Short;
        }
        if (h.count < e->count) release(e, b);
        else ++*future;
    }
    return Kept::None;
}

// All three kept packets are later ones: the latest goes, to make room for the missing one.
void freeLatest(COMMRT_CONN_UDP* e)
{
    int hi = -1;
    uint32_t hc = 0;
    for (int k = 0; k < 3; ++k) {
        if (loadI(&e->buf[k].state) != BUF_STORED) continue;
        COMMRT_UDP_DATA h;
        memcpy(&h, e->buf[k].packet, COMMRT_UDP_HEADER);
        if (hi < 0 || h.count > hc) {
            hi = k;
            hc = h.count;
        }
    }
    if (hi >= 0) {
        UD_TRACE("CommRtRecvUdp: freeing buffer %d, had packet %lu", hi, (unsigned long)hc);
        release(e, e->buf[hi]);
    }
}

// How long a receive waits for the expected packet before it asks again: a step, kept between 2 and
// 50 ms; before the link's first packet (the peer may still be starting) 100 ms.
int repeatIntervalMs(const COMMRT_CONN_UDP* e)
{
    if (e->initial) return 100;
    double ms = subSysSampleTime * 1000.0;
    return ms < 2.0 ? 2 : ms > 50.0 ? 50 : static_cast<int>(ms);
}

// A peer whose packets keep coming within kSpinNs of the receive's start (steps run back to back, as
// in simulation mode 1) is waited for awake: the packet is then taken from the socket by this thread,
// with no wake-up of the receiving thread and none of this one on the way. One longer wait (a paced
// step) sends the receives back to sleeping until kSpinAfter quick ones in a row. Only a thread at
// real-time priority spins, and it yields the core every 20 us: partitions that share a core
// (simulated machines on one real one) then run while it waits.
constexpr int64_t kSpinNs = 250000;
constexpr int kSpinAfter = 4;
constexpr int64_t kYieldEveryNs = 20000;

int64_t nowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Spins, never longer than kSpinNs (nor a quarter step), for the expected packet's datagram or the
// receiving thread's store of it, taking its wake-up. True when one came; false after the spin, at
// once on the stop flag, and without spinning when the link's last receives were not quick.
bool spinForPacket(COMMRT_CONN_UDP* e)
{
    if (e->quick < kSpinAfter || !CommRtRealTimeThread()) return false;
    int64_t span = kSpinNs;
    double quarter = subSysSampleTime * 0.25e9;
    if (quarter > 0.0 && quarter < static_cast<double>(span)) span = static_cast<int64_t>(quarter);
    const int64_t t0 = nowNs();
    int64_t yielded = t0;
    for (unsigned turn = 1;; ++turn) {
        if ((turn & 7u) == 1) stepTakeDatagram();
        if (TvSemTryWait(&e->recvMainAvail) == 0) return true;
        if (stopRaised()) return false;
        if ((turn & 15u) == 0) {
            int64_t now = nowNs();
            if (now - t0 >= span) {
                e->quick = 0;
                return false;
            }
            // Often enough for a partition that shares the core, seldom enough that the datagram
            // seldom comes during the yield's system call.
            if (now - yielded >= kYieldEveryNs) {
                sched_yield();
                yielded = now;
            }
        }
        __builtin_ia32_pause();
    }
}

int receive(COMMRT_CONN_UDP* e, COMMRT_DATA_BLOCK_LIST* list);

// The link's receive: the wait for the expected packet (stamped when the link is monitored).
int recvUdp(void* conn, void* xfer, void*)
{
    COMMRT_CONN_UDP* e = static_cast<COMMRT_CONN_UDP*>(conn);
    auto* list = static_cast<COMMRT_DATA_BLOCK_LIST*>(xfer);
    if (e->bMonitoringEnabled) *e->startCommTime = TavoMonitoring_ReadCpuClock();
    // Only a receive that can sleep on the socket serves it (stepSleep).
    const bool serves = gWakeFd >= 0 && gStepRxBuf != nullptr;
    if (serves) {
        __atomic_add_fetch(&gStepInRecv, 1, __ATOMIC_ACQ_REL);
        __atomic_add_fetch(&gStepRecvs, 1u, __ATOMIC_RELEASE);
    }
    int r = receive(e, list);
    if (serves) __atomic_sub_fetch(&gStepInRecv, 1, __ATOMIC_ACQ_REL);
    if (e->bMonitoringEnabled) *e->stopCommTime = TavoMonitoring_ReadCpuClock();
    return r;
}

int receive(COMMRT_CONN_UDP* e, COMMRT_DATA_BLOCK_LIST* list)
{
    const int bound = CommRtPeerBoundMs(e->initial);
    const int64_t start = CommRtNowMs();
    const int64_t began = nowNs();
    int64_t lastAsk = start;
    bool askedForGap = false;
    // A run-state change waits this long for the sender's repeat; a sender that ended right after
    // its last word answers no more, and its word is then used as it came.
    int64_t confirmSince = -1;
    const int confirmMs = bound < 200 ? bound : 200;
    for (;;) {
        uint32_t conflict = __atomic_load_n(&e->conflict, __ATOMIC_ACQUIRE);
        if (conflict != 0) {
            char what[96];
            snprintf(what, sizeof what, "two different packets numbered %lu", (unsigned long)conflict);
            return CommRtMediumBroken(e->remoteLogicalNode, what, "CommRtRecvUdp");
        }
        int future = 0;
        int64_t now = CommRtNowMs();
        bool unchecked = confirmSince >= 0 && now - confirmSince >= confirmMs;
        if (unchecked)
            UD_TRACE("CommRtRecvUdp: run-state change in packet %lu from logical node %hu not repeated by its sender; used as it came",
                     (unsigned long)e->count, e->remoteLogicalNode);
        const Kept got = lookKept(e, list, &future, unchecked);
        if (got == Kept::Taken) {
            if (nowNs() - began > kSpinNs) e->quick = 0;
            else if (e->quick < kSpinAfter) ++e->quick;
            return COMMRT_OK;
        }
        if (got == Kept::Short) return CommRtMediumBroken(e->remoteLogicalNode, "a packet shorter than the link", "CommRtRecvUdp");
        bool confirm = got == Kept::AwaitsConfirm;
        if (confirm && confirmSince < 0) confirmSince = now;
        if (now - start >= bound) {
            // A peer that said it closes did not vanish: its packet was lost and it no longer repeats.
            if (TavoExecState != TAVO_STATE_RESET && loadI(&e->peerClosed) != 0) {
                char what[128];
                snprintf(what, sizeof what, "it closed its links after packet %lu, and packet %lu never came",
                         (unsigned long)__atomic_load_n(&e->peerLast, __ATOMIC_ACQUIRE), (unsigned long)e->count);
                return CommRtMediumBroken(e->remoteLogicalNode, what, "CommRtRecvUdp");
            }
            return CommRtPeerSilent(e->remoteLogicalNode, 0, now - start, "CommRtRecvUdp");
        }
        if (future >= 3) freeLatest(e);
        // A later packet shows a gap: ask at once, then once per interval (a repeat can be lost too).
        // The peer's port is known only after the start-up meeting.
        int interval = repeatIntervalMs(e);
        bool gap = (future > 0 || confirm) && !askedForGap;
        int port = loadI(&e->port);
        if (port != 0 && (gap || now - lastAsk >= interval)) {
            sockaddr_in to = e->toAddr;
            to.sin_port = htons(static_cast<uint16_t>(port));
            sendRequest(e, COMMRT_UDP_CMD_REPEAT, e->count, to);
            UD_TRACE("CommRtRecvUdp: timeout waiting for packet %lu from logical node %hu, sending retry request", (unsigned long)e->count,
                     e->remoteLogicalNode);
            lastAsk = now;
            askedForGap = askedForGap || future > 0 || confirm;
        }
        // A packet due in a moment is met spinning: the receiving thread then stores it without a
        // wake-up to make, and this thread goes on without one to take (two thread hand-offs less).
        if (spinForPacket(e)) continue;
        // Wait for the next stored packet, the next request or the bound, whichever comes first.
        int64_t slice = interval - (now - lastAsk);
        if (confirm && slice > confirmMs - (now - confirmSince)) slice = confirmMs - (now - confirmSince);
        if (slice > bound - (now - start)) slice = bound - (now - start);
        if (slice < 1) slice = 1;
        if (slice > 100) slice = 100;
        if (!stepSleep(e, static_cast<int>(slice)) && TvSemTimedWait(&e->recvMainAvail, static_cast<int>(slice)) != 0 &&
            errno != ETIMEDOUT)
            return CommRtMediumBroken(e->remoteLogicalNode, "wake-up semaphore failed", "CommRtRecvUdp");
        if (stopRaised()) {
            UD_TRACE("CommRtRecvUdp returns EINTR");
            return COMMRT_E_STOPPED;
        }
    }
}

// The peer's port, or false while it is not known (before the start-up meeting).
bool peerAddress(const COMMRT_CONN_UDP* e, sockaddr_in* to)
{
    int port = loadI(&e->port);
    if (port == 0) return false;
    *to = e->toAddr;
    to->sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

// Tells every peer that this process closes its links (once per peer; the count is the last number
// sent to it). A peer that lingers for this process's answers ends its linger on it.
void sendStopNotices()
{
    for (int i = 0; i < pUdpSends.numXfers; ++i) {
        COMMRT_CONN_UDP* e = &pUdpSends.xfer[i];
        sockaddr_in to;
        if (peerAddress(e, &to)) sendRequest(e, COMMRT_UDP_CMD_STOP, e->count, to);
    }
    for (int i = 0; i < pUdpRecvs.numXfers; ++i) {
        COMMRT_CONN_UDP* e = &pUdpRecvs.xfer[i];
        sockaddr_in to;
        if (find(&pUdpSends, e->remoteLogicalNode) == nullptr && peerAddress(e, &to)) sendRequest(e, COMMRT_UDP_CMD_STOP, 0, to);
    }
}

// The last packet this process sent on a link (the one that carries the stop, say) may have been
// lost, and no later one shows the gap: the peer asks again, and only this process can answer. So at
// close the receiving thread goes on answering until every peer sent to has closed too (its stop
// notice came), at most a few hundred milliseconds (twenty repeat intervals, within the links'
// bound); this process's own notices, repeated while it waits, end the peers' waits on it.
void lingerForPeers()
{
    const int64_t start = CommRtNowMs();
    int span = 20 * repeatIntervalMs(&pUdpSends.xfer[0]);
    if (span < 200) span = 200;
    if (span > CommRtPeerBoundMs(0)) span = CommRtPeerBoundMs(0);
    constexpr int kNoticeMs = 20;
    int64_t noticed = -1;
    for (;;) {
        int open = -1;
        for (int i = 0; i < pUdpSends.numXfers && open < 0; ++i) {
            COMMRT_CONN_UDP* e = &pUdpSends.xfer[i];
            if (e->count != 0 && loadI(&e->port) != 0 && loadI(&e->peerClosed) == 0) open = e->remoteLogicalNode;
        }
        int64_t now = CommRtNowMs();
        if (noticed < 0 || now - noticed >= kNoticeMs) {
            sendStopNotices();
            noticed = now;
        }
        if (open < 0) return;
        if (now - start >= span) {
            UD_TRACE("CommRtCloseUdp: logical node %d did not close its links within %d ms", open, span);
            return;
        }
        int64_t slice = kNoticeMs - (now - noticed);
        if (slice > span - (now - start)) slice = span - (now - start);
        if (slice < 1) slice = 1;
        TvSemTimedWait(&gPeerClosedSem, static_cast<int>(slice));
    }
}
}  // namespace

extern "C" {

unsigned long CommRtUdpDroppedCount(void) { return __atomic_load_n(&gDropped, __ATOMIC_RELAXED); }
unsigned long CommRtUdpForeignCount(void) { return __atomic_load_n(&gForeign, __ATOMIC_RELAXED); }

int CommRtUdpPeerClosed(int node)
{
    for (COMMRT_UDP_XFER_LIST* l : {&pUdpSends, &pUdpRecvs}) {
        COMMRT_CONN_UDP* e = find(l, node);
        if (e != nullptr && loadI(&e->peerClosed) != 0) return 1;
    }
    return 0;
}

int CommRtUdpHoldReceiver(int on)
{
    storeI(&gHold, on != 0 ? 1 : 0);
    return loadI(&gHolding);
}

int CommRtUdpStepSleeping(void) { return __atomic_load_n(&gStepSleeps, __ATOMIC_SEQ_CST); }

unsigned long CommRtUdpSleepTimeouts(void) { return __atomic_load_n(&gSleepTimeouts, __ATOMIC_RELAXED); }
unsigned long CommRtUdpThreadTaken(void) { return __atomic_load_n(&gThreadTaken, __ATOMIC_RELAXED); }

void CommRtUdpSetLoss(unsigned perMille) { __atomic_store_n(&gLossPerMille, perMille > 1000 ? 1000u : perMille, __ATOMIC_RELAXED); }
void CommRtUdpSetSendErrno(int err) { __atomic_store_n(&gSendErrno, err > 0 ? err : 0, __ATOMIC_RELAXED); }
void CommRtUdpSetRefusal(unsigned perMille)
{
    __atomic_store_n(&gRefusalPerMille, perMille > 1000 ? 1000u : perMille, __ATOMIC_RELAXED);
}

int CommRtInitUdp(COMMRT_XFER_LIST* sends, COMMRT_XFER_LIST* recvs, uint16_t* pRecvPort)
{
    if (pRecvPort) *pRecvPort = 0;
    if (udpInitDone || (sends == nullptr && recvs == nullptr)) return 0;
    const char* v = getenv("COMMRT_UDP_VERBOSE");
    gVerbose = v && strcmp(v, "ON") == 0;
    __atomic_store_n(&gForeign, 0ul, __ATOMIC_RELAXED);
    __atomic_store_n(&gThreadTaken, 0ul, __ATOMIC_RELAXED);
    TavoStartup();
    gStarted = 1;
    sendSock = TavoOpenUdpSock(nullptr, nullptr);
    if (sendSock < 0) {
        UD_ERROR("CommRtInitUdp: error opening UDP socket");
        TavoSetErrorStatus(TAVO_ERR_FIREWIRE_INIT, "CommRtInitUdp");
        return COMMRT_E_MEDIUM;
    }
    udpMaxSendSize = COMMRT_UDP_OVERHEAD + 1;
    udpMaxRecvSize = COMMRT_UDP_OVERHEAD + 1;
    if (sends && fillList(sends, &pUdpSends, true) != 0) return COMMRT_E_MEDIUM;
    if (recvs && fillList(recvs, &pUdpRecvs, false) != 0) return COMMRT_E_MEDIUM;
    pSendBuf = static_cast<uint8_t*>(calloc(1, udpMaxSendSize));
    if (pSendBuf == nullptr) {
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "CommRtInitUdp");
        return COMMRT_E_MEDIUM;
    }
    udpInitDone = 1;
    if (recvs == nullptr) return 0;
    int port = 0;
    recvSock = TavoOpenUdpSock("0.0.0.0:0", &port);
    if (recvSock < 0) {
        UD_ERROR("CommRtRecvUdpThread: couldn't create UDP socket");
        TavoSetErrorStatus(TAVO_ERR_FIREWIRE_INIT, "CommRtRecvUdpThread");
        return COMMRT_E_MEDIUM;
    }
    timeval tv{0, 200000};
    setsockopt(recvSock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    gWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    gStepRxBuf = static_cast<uint8_t*>(malloc(udpMaxRecvSize));
    pRecvBuf = static_cast<uint8_t*>(malloc(udpMaxRecvSize));
    if (gStepRxBuf == nullptr || pRecvBuf == nullptr) {
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "CommRtInitUdp");
        return COMMRT_E_MEDIUM;
    }
    storeI(&recvPort, port);
    storeI(&udpSig, 0);
    TvSemInit(&gPeerClosedSem, nullptr, 0);
    TvSemInit(&gRxPark, nullptr, 0);
    storeI(&gStepInRecv, 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 65536);
    int policy = 0;
    sched_param own{};
    if (pthread_getschedparam(pthread_self(), &policy, &own) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR)) {
        sched_param p{};
        p.sched_priority = own.sched_priority + 1 > sched_get_priority_max(SCHED_RR) ? sched_get_priority_max(SCHED_RR)
                                                                                     : own.sched_priority + 1;
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
        pthread_attr_setschedparam(&attr, &p);
        UD_INFO("CommRtUdpThread  priority set %d -> %d", own.sched_priority, p.sched_priority);
    }
    int r = pthread_create(&recvUdpThreadId, &attr, recvThread, nullptr);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        UD_ERROR("CommRtInitUdp: Error starting thread CommRtRecvUdpThread (%s)", strerror(r));
        TavoSetErrorStatus(TAVO_ERR_BEGIN_THREAD, "CommRtInitUdp");
        return COMMRT_E_MEDIUM;
    }
    gThreadStarted = true;
    UD_INFO("CommRtRecvUdpThread receiving on port %d", port);
    if (pRecvPort) *pRecvPort = static_cast<uint16_t>(port);
    return 0;
}

static int prepUdp(COMMRT_UDP_XFER_LIST* l, int node, void** pConnDescr, COMMRT_XFER_FUNC* f, bool send)
{
    COMMRT_CONN_UDP* e = find(l, node);
    const char* src = send ? "CommRtSendPrepUdp" : "CommRtRecvPrepUdp";
    if (e == nullptr) {
        UD_ERROR("%s : cannot find logical node %d.", src, node);
        TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, src);
        return COMMRT_E_INVALID;
    }
    // The receiving thread already runs and reads the expected number.
    __atomic_store_n(&e->count, send ? 0u : 1u, __ATOMIC_RELEASE);
    e->stateOff = kStateWordUnknown;
    *pConnDescr = e;
    *f = send ? sendUdp : recvUdp;
    return 0;
}

int CommRtRecvPrepUdp(int node, void** c, COMMRT_XFER_FUNC* f) { return prepUdp(&pUdpRecvs, node, c, f, false); }
int CommRtSendPrepUdp(int node, void** c, COMMRT_XFER_FUNC* f) { return prepUdp(&pUdpSends, node, c, f, true); }

int CommRtBufPrepUdp(void* connDescr, COMMRT_DATA_BLOCK_LIST* dataBlockList, COMMRT_OPER_ENUM, void** xferDescr, void** memDescr)
{
    COMMRT_CONN_UDP* e = static_cast<COMMRT_CONN_UDP*>(connDescr);
    uint32_t need = dataBlockList ? dataBlockList->totalLenBytes : 0;
    if (e->size < need) {
        UD_ERROR("CommRtBufPrepUdp : need buffer of %lu, but %lu were allocated.", (unsigned long)need, (unsigned long)e->size);
        TavoSetErrorStatus(TAVO_ERR_INVALID_PARAMETERS, "CommRtBufPrepUdp");
        return COMMRT_E_BUFFER;
    }
    *xferDescr = dataBlockList;
    *memDescr = nullptr;
    return 0;
}

void CommRtUdpSetPort(int node, uint16_t port)
{
    for (COMMRT_UDP_XFER_LIST* l : {&pUdpSends, &pUdpRecvs}) {
        for (int i = 0; i < l->numXfers; ++i) {
            if (l->xfer[i].remoteLogicalNode != node) continue;
            storeI(&l->xfer[i].port, port);
            UD_TRACE("CommRtUdpSetNodeAddresses: send to node %hu will use port %d", l->xfer[i].remoteLogicalNode, port);
        }
    }
}

void CommRtCloseUdp(void)
{
    if (!udpInitDone && !gStarted) return;
    // Only a process with a receiving thread can answer a repeat, or be waited for by a peer.
    if (gThreadStarted && pUdpSends.numXfers > 0) lingerForPeers();
    else if (gThreadStarted) sendStopNotices();
    storeI(&udpSig, 1);
    if (gThreadStarted) {
        TvSemPost(&gRxPark);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(loadI(&recvPort)));
        sendRequest(nullptr, COMMRT_UDP_CMD_STOP, 0, to);
        pthread_join(recvUdpThreadId, nullptr);
        gThreadStarted = false;
    }
    if (unsigned long foreign = CommRtUdpForeignCount())
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING,
                         "UDP links: %lu datagrams that belonged to no link of this run were refused (malformed, from "
                         "an unknown sender or numbered beyond the link's window)", foreign);
    if (recvSock >= 0) TavoCloseUdpSock(recvSock);
    if (gWakeFd >= 0) close(gWakeFd);
    gWakeFd = -1;
    if (sendSock >= 0) TavoCloseUdpSock(sendSock);
    recvSock = sendSock = -1;
    storeI(&recvPort, 0);
    freeList(&pUdpSends);
    freeList(&pUdpRecvs);
    free(pSendBuf);
    pSendBuf = nullptr;
    free(gStepRxBuf);
    gStepRxBuf = nullptr;
    free(pRecvBuf);
    pRecvBuf = nullptr;
    if (gStarted) TavoCleanup();
    gStarted = 0;
    udpInitDone = 0;
}

}  // extern "C"

namespace {
int initUdp(COMMRT_XFER_LIST* s, COMMRT_XFER_LIST* r, uint16_t* port, COMMRT_EXTRA_INFO**, COMMRT_EXTRA_INIT_FUNC*)
{
    return CommRtInitUdp(s, r, port);
}
const COMMRT_MEDIUM kUdp = {COMMRT_TYPE_UDP,   "UDP",            initUdp,       CommRtRecvPrepUdp,
                            CommRtSendPrepUdp, CommRtBufPrepUdp, CommRtCloseUdp, CommRtUdpSetPort};
}  // namespace

extern "C" const COMMRT_MEDIUM* CommRtUdpMedium(void) { return &kUdp; }
