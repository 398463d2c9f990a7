// Process report and extra-information exchange over the controller connection.
#include "links/CommRtCtrl.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSocket.h"
#include "executive/TavoStartupStandIns.h"
#include "links/CommRtRecords.h"

#define CC_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)

namespace {
double nowSec()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

int failReport()
{
    TavoTerminateReceive(tmpCtrlSock);
    TavoCleanup();
    tmpCtrlSock = -1;
    return 0;
}
}  // namespace

extern "C" {

int CommRtCtrlReceive(int sock, int len, char* out)
{
    for (;;) {
        int avail = TavoRecvAvailLenWaitOrStop(sock, 500, -1);
        if (avail == -5) {
            CC_ERROR("The start-up exchange with the controller was ended by a stop request.");
            return -5;
        }
        if (avail < 0) return -1;
        // A record comes in one piece: once its first bytes are here, the rest follows.
        if (avail > 0) return TavoReceive(sock, len, out) == len ? len : -1;
        // Nothing to read: the wait's slice passed, or the controller closed the connection.
        char peek;
        ssize_t n = recv(sock, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
    }
}

int SendPidPorts(int mainPid, int sendProcPid, int recvProcPid, uint16_t* recvProcPort, uint16_t* sendProcPort,
                 const char* callbackConn)
{
    if (TavoAutoRunMode) return tmpCtrlSock > 0 ? tmpCtrlSock : 0;
    if (TavoStartup() != 0) {
        CC_ERROR("Cannot initialize IP layer.");
        TavoSetErrorStatus(27, "SendPidPorts");
        return tmpCtrlSock > 0 ? tmpCtrlSock : 0;
    }
    int sock = callbackConn && callbackConn[0] ? TavoInitializeSend(callbackConn, 15) : -1;
    if (sock < 1) {
        CC_ERROR("Cannot connect to address %s for initialization exchanges.", callbackConn ? callbackConn : "");
        TavoSetErrorStatus(27, "SendPidPorts");
        TavoCleanup();
        tmpCtrlSock = -1;
        return 0;
    }
    tmpCtrlSock = sock;
    double start = nowSec();
    // The host channel's threads fill the ports in.
    while (recvProcPort == nullptr || sendProcPort == nullptr || __atomic_load_n(recvProcPort, __ATOMIC_ACQUIRE) == 0 ||
           __atomic_load_n(sendProcPort, __ATOMIC_ACQUIRE) == 0) {
        if (nowSec() - start > 60) {
            CC_ERROR("Timeout (%d sec) waiting for ports from RECV_Proc and SEND_Proc", 60);
            TavoSetErrorStatus(7, "SendPidPorts");
            return failReport();
        }
        usleep(5000);
    }
    uint8_t rec[NODE_PID_PORTS_SIZE];
    CommRtEncodePidPorts(rec, TavoLogicalNode, mainPid, recvProcPid, sendProcPid, __atomic_load_n(recvProcPort, __ATOMIC_ACQUIRE),
                         __atomic_load_n(sendProcPort, __ATOMIC_ACQUIRE));
    if (TavoSend(sock, sizeof rec, reinterpret_cast<const char*>(rec)) == static_cast<int>(sizeof rec)) return sock;
    CC_ERROR("Error sending initialization data to %s", callbackConn);
    TavoSetErrorStatus(28, "SendPidPorts");
    return failReport();
}

int SendCommrtExtraInfoEx(int last, const void* pExtraInfo, void** ppCommon, size_t* pCommonLen)
{
    if (ppCommon) *ppCommon = nullptr;
    if (tmpCtrlSock < 1) return 22;
    const char* src = "SendCommrtExtraInfo";
    uint16_t n = 0;
    if (pExtraInfo) memcpy(&n, pExtraInfo, 2);
    if (n > COMMRT_MAX_NODE_INFO) return 22;
    size_t len = SYS_CTL_HEADER_SIZE + COMMRT_EXTRA_INFO_HEAD + n;
    uint8_t* rec = static_cast<uint8_t*>(calloc(1, len));
    if (rec == nullptr) return 12;
    SYS_CTL_HEADER h{static_cast<uint32_t>(len), COMMRT_CODE_EXTRA_INFO, 0};
    memcpy(rec, &h, sizeof h);
    if (pExtraInfo) {
        memcpy(rec + SYS_CTL_HEADER_SIZE, pExtraInfo, COMMRT_EXTRA_INFO_HEAD + n);
    } else {
        uint16_t node = TavoLogicalNode;
        memcpy(rec + SYS_CTL_HEADER_SIZE + 2, &node, 2);
    }
    uint16_t l16 = static_cast<uint16_t>(last);
    memcpy(rec + 11, &l16, 2);
    int sent = TavoSend(tmpCtrlSock, static_cast<int>(len), reinterpret_cast<const char*>(rec));
    free(rec);
    if (sent != static_cast<int>(len)) {
        CC_ERROR("Error sending initialization data");
        TavoSetErrorStatus(28, src);
        return 5;
    }
    SYS_CTL_HEADER ah;
    if (CommRtCtrlReceive(tmpCtrlSock, sizeof ah, reinterpret_cast<char*>(&ah)) != static_cast<int>(sizeof ah)) {
        CC_ERROR("Error receiving initialization data (first)");
        TavoSetErrorStatus(29, src);
        return 5;
    }
    // The body's size is bounded by the most a model's nodes can publish.
    const uint32_t maxLen = SYS_CTL_HEADER_SIZE + 2 + COMMRT_MAX_NODES * (COMMRT_EXTRA_INFO_HEAD + COMMRT_MAX_NODE_INFO);
    if (ah.commandCode != COMMRT_CODE_COMMON_EXTRA_INFO || ah.len < SYS_CTL_HEADER_SIZE + 2 || ah.len > maxLen) {
        CC_ERROR("Error in initialization data");
        TavoSetErrorStatus(14, src);
        return 5;
    }
    size_t bodyLen = ah.len - SYS_CTL_HEADER_SIZE;
    void* body = malloc(bodyLen);
    if (body == nullptr) return 12;
    if (CommRtCtrlReceive(tmpCtrlSock, static_cast<int>(bodyLen), static_cast<char*>(body)) != static_cast<int>(bodyLen)) {
        free(body);
        CC_ERROR("Error receiving initialization data (second)");
        TavoSetErrorStatus(29, src);
        return 5;
    }
    if (CommRtWalkCommon(static_cast<const uint8_t*>(body), bodyLen, nullptr, nullptr) != 0) {
        free(body);
        CC_ERROR("Error in initialization data");
        TavoSetErrorStatus(29, src);
        return 5;
    }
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
