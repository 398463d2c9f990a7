// Status links, multi-receive lists, the step's multi-receive, the start-up meeting and the status
// sends.
#include <initializer_list>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRatesMem.h"
#include "executive/TavoSocket.h"
#include "executive/TavoStartupStandIns.h"
#include "executive/TavoStatusExchange.h"
#include "links/CommRtCtrl.h"
#include "links/CommRtMedia.h"
#include "links/CommRtRecords.h"
#include "links/TavoLinkBlocks.h"

#define SL_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)
#define SL_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

#define STATUS_LINK_INFO_LEN 276

namespace {
COMMRT_XFER_LISTS* gRecvDataStatusLists = nullptr;
COMMRT_XFER_LISTS* gRecvStatusLists = nullptr;
double gLastPreRecvStep = -1.0;

bool inList(const uint32_t* list, uint32_t node)
{
    for (uint32_t i = 1; i <= list[0] && i < RT_NUM_NODES; ++i)
        if (list[i] == node) return true;
    return false;
}

void addTo(uint32_t* list, int cap, uint32_t node)
{
    if (!inList(list, node) && list[0] + 1 < static_cast<uint32_t>(cap)) list[++list[0]] = node;
}

int statusBlock(COMMRT_CONN* c, int node, Union_Status* word, bool send)
{
    COMMRT_DATA_BLOCK_LIST* l = CommRtMakeBlockList(word, 1, sizeof(Union_Status));
    if (l == nullptr) return 12;
    int r = send ? CommRtSendInit(c, node, l) : CommRtRecvInit(c, node, l);
    free(l);
    return r;
}

void freeLists(COMMRT_XFER_LISTS** p)
{
    if (*p == nullptr) return;
    for (int i = 0; i < (*p)->numLists; ++i) {
        if ((*p)->xferList[i]) free((*p)->xferList[i]->connList);
        free((*p)->xferList[i]);
    }
    free((*p)->xferList);
    free(*p);
    *p = nullptr;
}

int buildLists(RT_MemRT* mem, bool statusOnly, COMMRT_XFER_LISTS** out)
{
    int counts[COMMRT_NUMBER_TYPES] = {};
    for (int n = 0; n < RT_NUM_NODES; ++n) {
        if (mem->nodeRecv[n].valid != 1 || (statusOnly && !mem->nodeRecv[n].needRecvStatus)) continue;
        int t = TavoNodeRecvConn(n)->commType;
        if (t <= 0 || t >= COMMRT_NUMBER_TYPES) return 22;
        ++counts[t];
    }
    auto* lists = static_cast<COMMRT_XFER_LISTS*>(calloc(1, sizeof(COMMRT_XFER_LISTS)));
    if (lists == nullptr) return 12;
    *out = lists;
    lists->xferList = static_cast<COMMRT_XFER_LIST**>(calloc(COMMRT_NUMBER_TYPES, sizeof(COMMRT_XFER_LIST*)));
    if (lists->xferList == nullptr) return 12;
    for (int t = 1; t < COMMRT_NUMBER_TYPES; ++t) {
        if (counts[t] == 0) continue;
        auto* l = static_cast<COMMRT_XFER_LIST*>(calloc(1, sizeof(COMMRT_XFER_LIST)));
        if (l == nullptr) return 12;
        lists->xferList[lists->numLists++] = l;
        l->connList = static_cast<COMMRT_CONN**>(calloc(counts[t], sizeof(COMMRT_CONN*)));
        if (l->connList == nullptr) return 12;
        for (int n = 0; n < RT_NUM_NODES; ++n) {
            if (mem->nodeRecv[n].valid != 1 || (statusOnly && !mem->nodeRecv[n].needRecvStatus)) continue;
            COMMRT_CONN* c = TavoNodeRecvConn(n);
            if (c->commType != t) continue;
            l->connList[l->numXfers++] = c;
            l->totalLenBytes += c->dataDescr ? c->dataDescr->totalLenBytes : 0;
        }
    }
    return 0;
}

void mergeAfterReceive(RT_MemRT* mem)
{
    if (TavoMaster == 0) UpdateStatusGlobal(RecvStatus, mem->ListNodeMaster);
    else if (nbSubSys <= 1) UpdateStatusGlobal(&StatusLocal, nullptr);
    else UpdateStatusGlobal(RecvStatus, mem->ListNodeSlave);
}

double nowSec()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void sendAddrStatus(int sock, uint16_t port, const unsigned char* hw, const Union_Status* status)
{
    uint8_t rec[NODE_ADDR_PORTS_STATUS_SIZE];
    CommRtEncodeAddrStatus(rec, TavoLogicalNode, port, hw, status);
    if (TavoSend(sock, sizeof rec, reinterpret_cast<const char*>(rec)) != static_cast<int>(sizeof rec)) {
        SL_ERROR("Error sending initialization data");
        TavoSetErrorStatus(28, "WaitAllNodeOk");
    }
}

// The slave's half of the meeting; false after a failure (reported).
bool slaveMeeting(int sock, RT_MemRT* mem, uint16_t port, const unsigned char* hw)
{
    sendAddrStatus(sock, port, hw, &StatusLocal);
    uint8_t rec[NODE_STATUS_SIZE];
    // The controller closes the connection when a partition fails: the receive then ends.
    if (TavoReceive(sock, sizeof rec, reinterpret_cast<char*>(rec)) != static_cast<int>(sizeof rec)) {
        SL_ERROR("Error receiving initialization data (combined status)");
        TavoSetErrorStatus(29, "WaitAllNodeOk");
        return false;
    }
    NODE_STATUS ns;
    memcpy(&ns, rec, sizeof ns);
    if (CommRtCheckFixed(rec, sizeof rec, COMMRT_CODE_NODE_STATUS, NODE_STATUS_SIZE) != 0 ||
        ns.logicalNode != mem->ListNodeMaster[1]) {
        SL_ERROR("Error in initialization data ()");
        TavoSetErrorStatus(14, "WaitAllNodeOk");
        return false;
    }
    // The record is packed: its status word is copied out, never referred to where it lies.
    memcpy(&RecvStatus[ns.logicalNode], rec + offsetof(NODE_STATUS, status), sizeof(Union_Status));
    UpdateStatusGlobal(RecvStatus, mem->ListNodeMaster);
    return true;
}

bool masterMeeting(int sock, RT_MemRT* mem, uint16_t port, const unsigned char* hw)
{
    double start = nowSec();
    for (uint32_t k = 0; k < mem->ListNodeSlave[0]; ++k) {
        int avail;
        while ((avail = TavoRecvAvailLenWait(sock, 500)) < NODE_STATUS_SIZE) {
            if (avail < 0) {
                SL_ERROR("Error receiving initialization data (0)");
                TavoSetErrorStatus(29, "WaitAllNodeOk");
                return false;
            }
            if (nowSec() - start > 60) {
                SL_ERROR("Timeout (%d sec) receiving initialization data", 60);
                TavoSetErrorStatus(8, "WaitAllNodeOk");
                return false;
            }
        }
        uint8_t rec[NODE_STATUS_SIZE];
        if (TavoReceive(sock, sizeof rec, reinterpret_cast<char*>(rec)) != static_cast<int>(sizeof rec)) {
            SL_ERROR("Error receiving initialization data (0)");
            TavoSetErrorStatus(29, "WaitAllNodeOk");
            return false;
        }
        if (CommRtCheckFixed(rec, sizeof rec, COMMRT_CODE_NODE_STATUS, NODE_STATUS_SIZE) != 0) {
            SL_ERROR("Error receiving initialization data (invalid message)");
            TavoSetErrorStatus(29, "WaitAllNodeOk");
            return false;
        }
        NODE_STATUS ns;
        memcpy(&ns, rec, sizeof ns);
        if (!inList(mem->ListNodeSlave, ns.logicalNode) || ns.logicalNode >= RT_NUM_NODES) {
            SL_ERROR("Error receiving initialization data (not found)");
            TavoSetErrorStatus(29, "WaitAllNodeOk");
            return false;
        }
        // The record is packed: its status word is copied out, never referred to where it lies.
        Union_Status word;
        memcpy(&word, rec + offsetof(NODE_STATUS, status), sizeof word);
        RecvStatus[ns.logicalNode] = word;
        if (TavoStatusCode(&word) == 4) {
            const char* name = GetSubSysNameFromLogNode(ns.logicalNode);
            SL_ERROR("Initialisation error on subsystem '%s'. (logical node %d)", name ? name : "unknow", ns.logicalNode);
        }
    }
    UpdateStatusGlobal(RecvStatus, mem->ListNodeSlave);
    sendAddrStatus(sock, port, hw, &StatusRequest);
    return true;
}
}  // namespace

extern "C" {

COMMRT_XFER_LISTS* TavoRecvDataStatusLists(void) { return gRecvDataStatusLists; }
COMMRT_XFER_LISTS* TavoRecvStatusLists(void) { return gRecvStatusLists; }

int LienMasterSlave(RT_MemRT* mem)
{
    if (mem == nullptr) return 0;
    NodeReturn nodes = GetAllLogicalNodesOfModel();
    uint32_t master = nodes.Master;
    // A received status word's code (run, pause, single step, stops) steers the run.
    CommRtSetStateWords(RecvStatus, sizeof(Union_Status), RT_NUM_NODES, TAVO_STATUS_CODE_MASK);
    // The status-link record: partitions on this machine, node, forward flag, forwarder, and the
    // order flags of the send records. Status forwarding serves FireWire links only, which this
    // build has not: the forward flag is always 0, so every slave has its own status links.
    uint8_t rec[COMMRT_EXTRA_INFO_HEAD + STATUS_LINK_INFO_LEN] = {};
    uint16_t head[3] = {STATUS_LINK_INFO_LEN, TavoLogicalNode, 0};
    memcpy(rec, head, sizeof head);
    int32_t w[4] = {NumSubsysAssignedToSamePhysNode(TavoLogicalNode), TavoLogicalNode, 0, 0};
    memcpy(rec + 6, w, sizeof w);
    for (int n = 0; n < RT_NUM_NODES; ++n) memcpy(rec + 6 + 16 + 4 * n, &mem->nodeSend[n].ArriveAvantReceive, 4);
    if (nbSubSys > 1 && !TavoAutoRunMode) {
        void* common = nullptr;
        size_t len = 0;
        int r = SendCommrtExtraInfoEx(0, rec, &common, &len);
        if (r == 0) {
            const COMMRT_EXTRA_INFO* items[COMMRT_MAX_NODES];
            int count = 0;
            if (CommRtWalkCommon(static_cast<const uint8_t*>(common), len, items, &count) != 0) r = 5;
            for (int i = 0; r == 0 && i < count; ++i)
                if (items[i]->nodeInfoLen != STATUS_LINK_INFO_LEN) r = 5;
            if (r != 0) {
                SL_ERROR("Error in initialization data");
                TavoSetErrorStatus(14, "LienMasterSlave");
            }
        } else if (TavoGetErrorStatus() == 0) {
            TavoSetErrorStatus(27, "LienMasterSlave");
        }
        free(common);
        if (r != 0) return 5;
    }
    mem->ListNodeSendStatus[0] = mem->ListNodeSendStatusPause[0] = mem->ListNodeSendStatusCandidat[0] = 0;
    int rc = 0;
    if (!TavoMaster && master < RT_NUM_NODES && master != TavoLogicalNode) {
        if (!inList(mem->ListNodeSend, master)) addTo(mem->ListNodeSendStatus, RT_NUM_NODES, master);
        addTo(mem->ListNodeSendStatusPause, RT_NUM_NODES, master);
        rc = statusBlock(TavoNodeSendConn(master), master, &StatusRequest, true);
        mem->nodeSend[master].valid = 1;
        mem->nodeSend[master].NeedSendStatus = 1;
        if (rc == 0) rc = statusBlock(TavoNodeRecvConn(master), master, &RecvStatus[master], false);
        mem->nodeRecv[master].valid = 1;
        mem->nodeRecv[master].needRecvStatus = 1;
    } else if (TavoMaster) {
        for (int i = 0; i < 64 && nodes.Slave[i] != 0 && rc == 0; ++i) {
            uint32_t s = nodes.Slave[i];
            if (s >= RT_NUM_NODES) continue;
            addTo(mem->ListNodeSendStatusPause, RT_NUM_NODES, s);
            if (!inList(mem->ListNodeSend, s)) addTo(mem->ListNodeSendStatus, RT_NUM_NODES, s);
            rc = statusBlock(TavoNodeSendConn(s), s, &StatusRequest, true);
            mem->nodeSend[s].valid = 1;
            mem->nodeSend[s].NeedSendStatus = 1;
            if (rc == 0) rc = statusBlock(TavoNodeRecvConn(s), s, &RecvStatus[s], false);
            mem->nodeRecv[s].valid = 1;
            mem->nodeRecv[s].needRecvStatus = 1;
        }
    }
    if (rc != 0) {
        TavoSetErrorStatus(23, "LienMasterSlave");
        return 12;
    }
    mem->ListNodeSlave[0] = 0;
    for (int i = 0; i < 64 && nodes.Slave[i] != 0; ++i)
        if (nodes.Slave[i] < RT_NUM_NODES) addTo(mem->ListNodeSlave, RT_NUM_NODES, nodes.Slave[i]);
    mem->ListNodeMaster[0] = 1;
    mem->ListNodeMaster[1] = master;
    return mem->ListNodeSendStatus[0] != 0 ? 1 : 0;
}

int TavoInitMultiRecvLists(RT_MemRT* mem)
{
    if (mem == nullptr) return 0;
    freeLists(&gRecvDataStatusLists);
    freeLists(&gRecvStatusLists);
    int r = buildLists(mem, false, &gRecvDataStatusLists);
    if (r == 0) r = buildLists(mem, true, &gRecvStatusLists);
    // The run-time memory's image of each link, for the watchdog and diagnostics.
    for (int n = 0; n < RT_NUM_NODES; ++n) {
        for (int dir = 0; dir < 2; ++dir) {
            RT_Node* rec = dir ? &mem->nodeSend[n] : &mem->nodeRecv[n];
            COMMRT_CONN* c = dir ? TavoNodeSendConn(n) : TavoNodeRecvConn(n);
            if (!rec->valid) continue;
            rec->rtConn.commType = c->commType;
            rec->rtConn.decimation = c->decimation;
            rec->rtConn.skipCount = c->skipCount;
        }
    }
    return r;
}

void TavoSendStatus(RT_MemRT* mem, unsigned* list)
{
    if (mem == nullptr || list == nullptr) return;
    for (unsigned i = 1; i <= list[0] && i < RT_NUM_NODES; ++i) {
        if (TavoGetErrorStatus() != 0) TavoStatusSetCode(&StatusRequest, 4);
        COMMRT_CONN* c = TavoNodeSendConn(static_cast<int>(list[i]));
        if (c == nullptr || c->xferFunc == nullptr) continue;
        if (TavoSwitchState != 1) {
            uint16_t next = static_cast<uint16_t>(c->skipCount + 1);
            if (next < c->decimation) {
                c->skipCount = next;
                continue;
            }
            c->skipCount = 0;
        }
        int r = c->xferFunc(c->connDescr, c->xferDescr, c->memDescr);
        if (r != 0 && TavoExecState != 5) {
            SL_ERROR("TavoSendStatus: Cannot send status to logical node %d (rc=%d)", c->remoteLogicalNode, r);
            TavoSetErrorStatus(13, "TavoSendStatus");
        }
    }
}

int TavoMultiReceive(RT_MemRT* mem, int mode)
{
    unsigned code = TavoStatusCode(&StatusLocal);
    if (code == 5) {
        TavoExecState = 5;
        return 5;
    }
    if (code == 4 && !TavoMaster) {
        TavoExecState = 0;
        return 4;
    }
    if (mem == nullptr) return 0;
    COMMRT_XFER_LISTS* lists = mode == 0 ? gRecvDataStatusLists : gRecvStatusLists;
    if (PreMultiRecv && TavoExecState != 1) {
        double step = TavoReadActualStep();
        if (step != 0 && step - gLastPreRecvStep < 1e-9 && gLastPreRecvStep - step < 1e-9) {
            SL_ERROR(" [%f] Funct CB_TavoPreMultiRecv has been executed more than once per calc step.", step);
            return 0;
        }
        gLastPreRecvStep = step;
        CB_TavoPreMultiRecv(0.0);
        CB_TavoPreMultiRecv(BaseSampleTime);
    }
    // No lists (no link was ever prepared) receive nothing.
    int r = lists != nullptr ? CommRtMultiRecv(lists) : 0;
    if (r != 0 && TavoExecState == 5)
        SL_INFO(DEB_INIT_LEVEL, " [%.f] Was blocked on MultiReceive during Reset command", TavoReadActualStep());
    if (mem->ListNodeSendStatusCandidat[0] != 0) TavoSendStatus(mem, mem->ListNodeSendStatusCandidat);
    if (mode == 0 && TrigIOAtReception) {
        CB_TavoExecuteIO(0.0);
        CB_TavoExecuteIO(calcStep);
    }
    if (r == 0) {
        if (code == 2) {
            mergeAfterReceive(mem);
        } else if (TavoStatusDecimation < TavoUpdateSkipCount) {
            TavoUpdateSkipCount = 1;
            mergeAfterReceive(mem);
        }
    } else if (TavoExecState != 5) {
        // A medium names its fault and sets the status; one that did not still fails the run.
        if (r != COMMRT_E_STOPPED && TavoGetErrorStatus() == 0) {
            SL_ERROR("TavoMultiReceive: receive failed (rc=%d)", r);
            TavoSetErrorStatus(12, "TavoMultiReceive");
        }
        if (TavoMaster) {
            TavoExecState = 0;
            TavoStatusSetCode(&StatusLocal, 4);
            TavoStatusSetCode(&StatusRequest, 4);
        } else {
            TavoStatusSetCode(&StatusLocal, 4);
        }
    }
    return 0;
}

void WaitAllNodeOk(int sock, RT_MemRT* mem, uint16_t udpInPort, unsigned char* hwAddr, const char*)
{
    if (mem == nullptr) return;
    if (TavoAutoRunMode) {
        mergeAfterReceive(mem);
        return;
    }
    bool ok = sock > 0;
    if (!ok) {
        SL_ERROR("Error sending initialization data");
        TavoSetErrorStatus(28, "WaitAllNodeOk");
    }
    if (ok) ok = TavoMaster ? masterMeeting(sock, mem, udpInPort, hwAddr) : slaveMeeting(sock, mem, udpInPort, hwAddr);
    if (ok) {
        size_t n = SYS_CTL_HEADER_SIZE + 2 + 10 * (mem->ListNodeSlave[0] + 1);
        uint8_t rec[SYS_CTL_HEADER_SIZE + 2 + 10 * COMMRT_MAX_NODES];
        COMMRT_NODE_ADDR_PARAMS params;
        if (n > sizeof rec || TavoReceive(sock, static_cast<int>(n), reinterpret_cast<char*>(rec)) != static_cast<int>(n) ||
            CommRtDecodeNodeAddrs(rec, n, &params) != 0) {
            SL_ERROR("Error receiving initialization data (UDP / cLan)");
            TavoSetErrorStatus(29, "WaitAllNodeOk");
        } else {
            CommRtSetNodeAddresses(&params);
        }
    }
    if (sock > 0) {
        TavoTerminateReceive(sock);
        if (sock == tmpCtrlSock) tmpCtrlSock = -1;
    }
    TavoCleanup();
    if (TavoGetErrorStatus() != 0) TavoStatusSetCode(&StatusLocal, 4);
}

void TavoLinksReset(RT_MemRT* mem)
{
    freeLists(&gRecvDataStatusLists);
    freeLists(&gRecvStatusLists);
    for (int n = 0; n < RT_NUM_NODES; ++n) {
        for (COMMRT_CONN* c : {TavoNodeSendConn(n), TavoNodeRecvConn(n)}) {
            free(c->dataDescr);
            memset(c, 0, sizeof *c);
        }
    }
    CommRtReset();
    gLastPreRecvStep = -1.0;
    if (mem != nullptr) {
        memset(mem->nodeRecv, 0, sizeof mem->nodeRecv);
        memset(mem->nodeSend, 0, sizeof mem->nodeSend);
        mem->ListNodeSend[0] = mem->ListNodeSendStatus[0] = mem->ListNodeSendStatusPause[0] = 0;
        mem->ListNodeSendStatusCandidat[0] = mem->ListNodeSlave[0] = mem->ListNodeMaster[0] = 0;
        mem->Nb_send_rt = mem->Nb_recv_rt = 0;
    }
}

}  // extern "C"
