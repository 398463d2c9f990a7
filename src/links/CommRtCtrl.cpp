// Process report and extra-information exchange over the controller connection.
#include "links/CommRtCtrl.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSocket.h"
#include "executive/TavoUnitServices.h"
#include "links/CommRtMedia.h"
#include "links/CommRtRecords.h"

// Carries a process's start-up talk with the controller over one connection. SendPidPorts opens
// it, sends the process report and leaves the socket in tmpCtrlSock; SendCommrtExtraInfoEx then
// sends this node's item on that socket and reads back the combined record, so it has to run
// second. Both of its reads go through CommRtCtrlReceive, which watches the stop flag and a time
// bound and tells its caller by negative results why it gave up. Failures set the error status,
// while a stop during a read does not.
#define CC_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

namespace {
double nowSec()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The wait for one controller record (the controller answers once every process has come, and it
// waits as long for each of them); a test may shorten it.
constexpr int kCtrlBoundMs = 60000;
// 0 means no override, so CommRtCtrlBoundMs works out the default on each call.
int gCtrlBoundMs = 0;

int stoppedExchange()
{
    CC_ERROR("The start-up exchange with the controller was ended by a stop request.");
    return COMMRT_CTRL_RECV_STOPPED;
}

// "the controller at 127.0.0.1:17510", or "the controller" for a connection without an address.
void controllerName(int sock, char* out, size_t size)
{
    sockaddr_storage a{};
    socklen_t al = sizeof a;
    char host[INET6_ADDRSTRLEN] = "";
    int port = -1;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&a), &al) == 0) {
        if (a.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
            inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
            inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
            port = ntohs(v6->sin6_port);
        }
    }
    // host is still empty when getpeername failed or the peer is neither IPv4 nor IPv6, and the
    // name then goes without an address.
    if (host[0] != 0) snprintf(out, size, "the controller at %s:%d", host, port);
    else snprintf(out, size, "the controller");
}

// Formats the text once so that the printed line and the error status agree. A bound of 60000 with
// 3 of 7 bytes read gives "sent no start-up record for 60.0 s (3 of its 7 bytes came)".
int silentController(int sock, int got, int len, int boundMs)
{
    char who[96], msg[256];
    controllerName(sock, who, sizeof who);
    snprintf(msg, sizeof msg, "%s sent no start-up record for %.1f s (%d of its %d bytes came)", who, boundMs / 1000.0, got, len);
    CC_ERROR("%s", msg);
    TavoSetErrorStatusMsg(TAVO_ERR_IP_RECEIVE, "CommRtCtrlReceive", msg);
    return COMMRT_CTRL_RECV_SILENT;
}

// Failure exit of SendPidPorts once it is connected. The socket has to be handed over before
// tmpCtrlSock is reset, and the -1 makes a later SendCommrtExtraInfoEx return COMMRT_E_INVALID at
// once.
int failReport()
{
    TavoTerminateReceive(tmpCtrlSock);
    TavoCleanup();
    tmpCtrlSock = -1;
    return 0;
}
}  // namespace

extern "C" {

// A positive override wins even when it is shorter than the start-up bound. Otherwise the longer
// one counts: a start-up bound of 15000 gives 60000, one of 600000 gives 600000.
int CommRtCtrlBoundMs(void)
{
    if (gCtrlBoundMs > 0) return gCtrlBoundMs;
    const int open = CommRtOpenTimeoutMs();
    return open > kCtrlBoundMs ? open : kCtrlBoundMs;
}

void CommRtCtrlSetBoundMs(int ms) { gCtrlBoundMs = ms > 0 ? ms : 0; }

// Alternates short waits with non-blocking reads and adds up the pieces in `got`, so a record that
// arrives split is put together in `out`. After a negative result `out` may hold the first part of
// a record.
int CommRtCtrlReceive(int sock, int len, char* out)
{
    const int bound = CommRtCtrlBoundMs();
    // Taken once per call, so a controller that trickles single bytes cannot stretch the wait. The
    // header and the body of a record are read by separate calls and each gets the full bound.
    const int64_t start = CommRtNowMs();
    int got = 0;
    while (got < len) {
        if (CommRtStopRaised()) return stoppedExchange();
        const int64_t left = bound - (CommRtNowMs() - start);
        if (left <= 0) return silentController(sock, got, len, bound);
        // Slices of at most 500 ms bring the loop back to the stop flag and the clock; with 200 ms
        // left the slice is 200 ms.
        int avail = TavoRecvAvailLenWaitOrStop(sock, left > 500 ? 500 : static_cast<int>(left), -1);
        if (avail == TAVO_SOCK_STOPPED) return stoppedExchange();
        if (avail < 0) return COMMRT_CTRL_RECV_CLOSED;
        if (avail == 0) continue;  // the wait's slice passed
        // Asks for no more than the missing bytes, so nothing of a following record is consumed.
        // MSG_DONTWAIT keeps the waiting in the bounded call above.
        ssize_t n = recv(sock, out + got, static_cast<size_t>(len - got), MSG_DONTWAIT);
        // Zero is the peer's orderly close. EAGAIN, EWOULDBLOCK and EINTR only mean that nothing
        // was read this time, and the loop goes round again.
        if (n > 0) got += static_cast<int>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return COMMRT_CTRL_RECV_CLOSED;
    }
    return len;
}

// Returns the connected socket, or 0 on failure. The report is sent even when the wait for the
// ports ended early, but such a start-up still counts as failed.
int SendPidPorts(int mainPid, int sendProcPid, int recvProcPid, uint16_t* recvProcPort, uint16_t* sendProcPort,
                 const char* callbackConn)
{
    // Auto-run mode sends no report and opens no connection; it only gives back a socket that is
    // already there.
    if (TavoAutoRunMode) return tmpCtrlSock > 0 ? tmpCtrlSock : 0;
    if (TavoStartup() != 0) {
        CC_ERROR("Cannot initialize IP layer.");
        TavoSetErrorStatus(TAVO_ERR_CONTROLLER_CONTACT, "SendPidPorts");
        return tmpCtrlSock > 0 ? tmpCtrlSock : 0;
    }
    // A null or empty address gives -1 and so shares the failure path of a refused connection.
    int sock = callbackConn && callbackConn[0] ? TavoInitializeSend(callbackConn, 15) : -1;
    if (sock < 1) {
        CC_ERROR("Cannot connect to address %s for initialization exchanges.", callbackConn ? callbackConn : "");
        TavoSetErrorStatus(TAVO_ERR_CONTROLLER_CONTACT, "SendPidPorts");
        TavoCleanup();
        tmpCtrlSock = -1;
        return 0;
    }
    tmpCtrlSock = sock;
    double start = nowSec();
    // The host channel's threads fill the ports in. A stop request or a failure of the start-up
    // ends the wait at once; the controller then learns of it from the ports the report lacks.
    const bool failedBefore = TavoGetErrorStatus() != 0;
    bool ended = false;
    // A port of 0 means not filled in yet, and both must be non-zero to leave the loop normally.
    // The acquire loads are needed because other threads write the ports.
    while (!ended && (recvProcPort == nullptr || sendProcPort == nullptr || __atomic_load_n(recvProcPort, __ATOMIC_ACQUIRE) == 0 ||
                      __atomic_load_n(sendProcPort, __ATOMIC_ACQUIRE) == 0)) {
        if (__atomic_load_n(&TavoStopRequested, __ATOMIC_ACQUIRE) || CommRtStopRaised()) {
            CC_ERROR("The start-up was ended by a stop request while it waited for the host channel's ports.");
            ended = true;
        } else if (!failedBefore && TavoGetErrorStatus() != 0) {
            // Reached only for an error raised since the wait began; one that was already set on
            // entry is ignored through failedBefore.
            CC_ERROR("The start-up failed (error %d from %s) before the host channel gave its ports.", TavoGetErrorStatus(),
                     TavoGetSourceError() != nullptr ? TavoGetSourceError() : "?");
            ended = true;
        } else if (nowSec() - start > 60) {
            CC_ERROR("Timeout (%d sec) waiting for ports from RECV_Proc and SEND_Proc", 60);
            TavoSetErrorStatus(TAVO_ERR_MASTER_CONTACT, "SendPidPorts");
            ended = true;
        } else {
            usleep(5000);
        }
    }
    auto port = [](uint16_t* p) { return p != nullptr ? __atomic_load_n(p, __ATOMIC_ACQUIRE) : static_cast<uint16_t>(0); };
    uint8_t rec[NODE_PID_PORTS_SIZE];
    // The encoder takes the receive pid before the send pid, the reverse of this function's own
    // parameters. All are plain integers, so the compiler would not notice a swap.
    CommRtEncodePidPorts(rec, TavoLogicalNode, mainPid, recvProcPid, sendProcPid, port(recvProcPort), port(sendProcPort));
    const bool sent = TavoSend(sock, sizeof rec, reinterpret_cast<const char*>(rec)) == static_cast<int>(sizeof rec);
    if (sent && !ended) return sock;
    if (!sent) {
        CC_ERROR("Error sending initialization data to %s", callbackConn);
        TavoSetErrorStatus(TAVO_ERR_IP_SEND, "SendPidPorts");
    }
    return failReport();
}

// Sends one item, reads the 7-byte header to learn the size, then reads and checks the body. On
// success the caller owns *ppCommon and releases it with free(); on failure it is null, and
// *pCommonLen is written only on success.
int SendCommrtExtraInfoEx(int last, const void* pExtraInfo, void** ppCommon, size_t* pCommonLen)
{
    if (ppCommon) *ppCommon = nullptr;
    if (tmpCtrlSock < 1) return COMMRT_E_INVALID;
    const char* src = "SendCommrtExtraInfo";
    uint16_t n = 0;
    // The item starts with its 16-bit info length; a null item counts as length 0.
    if (pExtraInfo) memcpy(&n, pExtraInfo, 2);
    if (n > COMMRT_MAX_NODE_INFO) return COMMRT_E_INVALID;
    // Header, item head and info: 10 info bytes make 7 + 6 + 10 = 23.
    size_t len = SYS_CTL_HEADER_SIZE + COMMRT_EXTRA_INFO_HEAD + n;
    uint8_t* rec = static_cast<uint8_t*>(calloc(1, len));
    if (rec == nullptr) return COMMRT_E_NOMEM;
    SYS_CTL_HEADER h{static_cast<uint32_t>(len), COMMRT_CODE_EXTRA_INFO, 0};
    memcpy(rec, &h, sizeof h);
    if (pExtraInfo) {
        memcpy(rec + SYS_CTL_HEADER_SIZE, pExtraInfo, COMMRT_EXTRA_INFO_HEAD + n);
    } else {
        uint16_t node = TavoLogicalNode;
        // Offset 2 of the item is logicalNode. The length before it stays 0 from calloc.
        memcpy(rec + SYS_CTL_HEADER_SIZE + 2, &node, 2);
    }
    uint16_t l16 = static_cast<uint16_t>(last);
    // Offset 11 is the 7-byte header plus 4, the item's `last` field. The argument replaces the
    // value copied from the caller's item, which itself stays unchanged.
    memcpy(rec + 11, &l16, 2);
    int sent = TavoSend(tmpCtrlSock, static_cast<int>(len), reinterpret_cast<const char*>(rec));
    free(rec);
    if (sent != static_cast<int>(len)) {
        CC_ERROR("Error sending initialization data");
        TavoSetErrorStatus(TAVO_ERR_IP_SEND, src);
        return COMMRT_E_MEDIUM;
    }
    SYS_CTL_HEADER ah;
    // A stop request is no failure: it was said where it ended the wait, and sets no status.
    int got = CommRtCtrlReceive(tmpCtrlSock, sizeof ah, reinterpret_cast<char*>(&ah));
    if (got == COMMRT_CTRL_RECV_STOPPED) return COMMRT_E_STOPPED;
    if (got != static_cast<int>(sizeof ah)) {
        CC_ERROR("Error receiving initialization data (first)");
        TavoSetErrorStatus(TAVO_ERR_IP_RECEIVE, src);
        return COMMRT_E_MEDIUM;
    }
    // The body's size is bounded by the most a model's nodes can publish.
    const uint32_t maxLen = SYS_CTL_HEADER_SIZE + 2 + COMMRT_MAX_NODES * (COMMRT_EXTRA_INFO_HEAD + COMMRT_MAX_NODE_INFO);
    // Tested before anything is allocated. The least length, 9, leaves room for numNodes; the
    // greatest is 9 + 65 * 65006 = 4225399, so the body length fits the int that the read takes.
    if (ah.commandCode != COMMRT_CODE_COMMON_EXTRA_INFO || ah.len < SYS_CTL_HEADER_SIZE + 2 || ah.len > maxLen) {
        CC_ERROR("Error in initialization data");
        TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, src);
        return COMMRT_E_MEDIUM;
    }
    size_t bodyLen = ah.len - SYS_CTL_HEADER_SIZE;
    void* body = malloc(bodyLen);
    if (body == nullptr) return COMMRT_E_NOMEM;
    got = CommRtCtrlReceive(tmpCtrlSock, static_cast<int>(bodyLen), static_cast<char*>(body));
    if (got != static_cast<int>(bodyLen)) {
        free(body);
        if (got == COMMRT_CTRL_RECV_STOPPED) return COMMRT_E_STOPPED;
        CC_ERROR("Error receiving initialization data (second)");
        TavoSetErrorStatus(TAVO_ERR_IP_RECEIVE, src);
        return COMMRT_E_MEDIUM;
    }
    // Without output pointers the walk serves purely as a check, so no body with a wrong item
    // length or node reaches the caller.
    if (CommRtWalkCommon(static_cast<const uint8_t*>(body), bodyLen, nullptr, nullptr) != 0) {
        free(body);
        CC_ERROR("Error in initialization data");
        TavoSetErrorStatus(TAVO_ERR_IP_RECEIVE, src);
        return COMMRT_E_MEDIUM;
    }
    // A caller without ppCommon still goes through the whole exchange and its checks; only the
    // body is dropped.
    if (ppCommon) *ppCommon = body;
    else free(body);
    if (pCommonLen) *pCommonLen = bodyLen;
    return 0;
}

int SendCommrtExtraInfo(int last, void* pExtraInfo, void** ppCommonExtraInfo)
{
    return SendCommrtExtraInfoEx(last, pExtraInfo, ppCommonExtraInfo, nullptr);
}

}  // extern "C"
