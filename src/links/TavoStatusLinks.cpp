// Status links, multi-receive lists, the step's multi-receive, the start-up meeting and the status
// sends.
#include <initializer_list>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRatesMem.h"
#include "executive/TavoSocket.h"
#include "executive/TavoUnitServices.h"
#include "executive/TavoStatusExchange.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "links/CommRtCtrl.h"
#include "links/CommRtMedia.h"
#include "links/CommRtRecords.h"
#include "links/TavoLinkBlocks.h"

#define SL_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)
#define SL_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

#define STATUS_LINK_INFO_LEN 276

// The slaves whose status reaches the master through a partition of their machine (forwarded).
extern "C" {
uint32_t listRemoveStatus[RT_NUM_NODES];
int nbStatusToRem = 0;
// The supplementary sample time the pre-receive callbacks were last called for.
int PreMultiRecv_Index = 0;
// Cycle-counter stamps around the I/O trigger at reception and the received-node check (taken while
// the monitoring logger runs).
Monitor_T trigIoStart = 0, trigIoStop = 0, chkErrStart = 0, chkErrStop = 0;
}

namespace {
// The slaves whose status this partition forwards to the master.
uint32_t gForwardedNodes[RT_NUM_NODES];
int gNumForwardedNodes = 0;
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
    if (l == nullptr) return COMMRT_E_NOMEM;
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
        if (t <= 0 || t >= COMMRT_NUMBER_TYPES) return COMMRT_E_INVALID;
        ++counts[t];
    }
    auto* lists = static_cast<COMMRT_XFER_LISTS*>(calloc(1, sizeof(COMMRT_XFER_LISTS)));
    if (lists == nullptr) return COMMRT_E_NOMEM;
    *out = lists;
    lists->xferList = static_cast<COMMRT_XFER_LIST**>(calloc(COMMRT_NUMBER_TYPES, sizeof(COMMRT_XFER_LIST*)));
    if (lists->xferList == nullptr) return COMMRT_E_NOMEM;
    for (int t = 1; t < COMMRT_NUMBER_TYPES; ++t) {
        if (counts[t] == 0) continue;
        auto* l = static_cast<COMMRT_XFER_LIST*>(calloc(1, sizeof(COMMRT_XFER_LIST)));
        if (l == nullptr) return COMMRT_E_NOMEM;
        lists->xferList[lists->numLists++] = l;
        l->connList = static_cast<COMMRT_CONN**>(calloc(counts[t], sizeof(COMMRT_CONN*)));
        if (l->connList == nullptr) return COMMRT_E_NOMEM;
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

// The monitoring probes of the multi-receive (indexes of the logger's internal probes).
const MON_PROBE_ID kProbeSyncIOs = 1, kProbeSendStatus = 7, kProbeMultiReceive = 8;
const unsigned short kTimingPort = 0x378;

// The step phase on the timing port, when asked for; the port access is taken by the thread that
// writes (a thread without it writes nothing).
void timingPort(unsigned char value)
{
#if defined(__x86_64__) || defined(__i386__)
    static thread_local int access = -1;
    if (!timing_outp) return;
    if (access < 0) access = ioperm(kTimingPort, 1, 1) == 0 ? 1 : 0;
    if (access) outb(value, kTimingPort);
#else
    (void)value;
#endif
}

bool monitoring() { return pMonLogger != nullptr && pMonLogger->bEnabled; }

// Rate multiple of a supplementary sample time; 0 when it cannot pace anything.
long rateMultiple(double t)
{
    if (!(BaseSampleTime > 0.0) || !(t == t)) return 0;
    double m = t / BaseSampleTime + 0.5;
    if (!(m >= 1.0) || m > 2147483647.0) return 0;
    return static_cast<long>(m);
}

void mergeAfterReceive(RT_MemRT* mem)
{
    if (TavoMaster == 0) UpdateStatusGlobal(RecvStatus, mem->ListNodeMaster);
    else if (nbSubSys <= 1) UpdateStatusGlobal(&StatusLocal, nullptr);
    else UpdateStatusGlobal(RecvStatus, mem->ListNodeSlave);
}

void sendAddrStatus(int sock, uint16_t port, const unsigned char* hw, const Union_Status* status)
{
    uint8_t rec[NODE_ADDR_PORTS_STATUS_SIZE];
    CommRtEncodeAddrStatus(rec, TavoLogicalNode, port, hw, status);
    if (TavoSend(sock, sizeof rec, reinterpret_cast<const char*>(rec)) != static_cast<int>(sizeof rec)) {
        SL_ERROR("Error sending initialization data");
        TavoSetErrorStatus(TAVO_ERR_IP_SEND, "WaitAllNodeOk");
    }
}

// The slave's half of the meeting; false after a failure (reported).
bool slaveMeeting(int sock, RT_MemRT* mem, uint16_t port, const unsigned char* hw)
{
    sendAddrStatus(sock, port, hw, &StatusLocal);
    uint8_t rec[NODE_STATUS_SIZE];
    // The controller closes the connection when a partition fails: the receive then ends. A stop
    // request ends it too, said there, and is no failure.
    const int got = CommRtCtrlReceive(sock, sizeof rec, reinterpret_cast<char*>(rec));
    if (got == COMMRT_CTRL_RECV_STOPPED) return false;
    if (got != static_cast<int>(sizeof rec)) {
        SL_ERROR("Error receiving initialization data (combined status)");
        TavoSetErrorStatus(TAVO_ERR_IP_RECEIVE, "WaitAllNodeOk");
        return false;
    }
    NODE_STATUS ns;
    memcpy(&ns, rec, sizeof ns);
    if (CommRtCheckFixed(rec, sizeof rec, COMMRT_CODE_NODE_STATUS, NODE_STATUS_SIZE) != 0 ||
        ns.logicalNode != mem->ListNodeMaster[1]) {
        SL_ERROR("Error in initialization data ()");
        TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, "WaitAllNodeOk");
        return false;
    }
    // The record is packed: its status word is copied out, never referred to where it lies.
    memcpy(&RecvStatus[ns.logicalNode], rec + offsetof(NODE_STATUS, status), sizeof(Union_Status));
    UpdateStatusGlobal(RecvStatus, mem->ListNodeMaster);
    return true;
}

bool masterMeeting(int sock, RT_MemRT* mem, uint16_t port, const unsigned char* hw)
{
    for (uint32_t k = 0; k < mem->ListNodeSlave[0]; ++k) {
        // Each record sleeps in the kernel until it came whole, within the controller's bound.
        uint8_t rec[NODE_STATUS_SIZE];
        const int got = CommRtCtrlReceive(sock, sizeof rec, reinterpret_cast<char*>(rec));
        if (got == COMMRT_CTRL_RECV_STOPPED) return false;  // a stop request, said where it ended the wait
        if (got != static_cast<int>(sizeof rec)) {
            SL_ERROR("Error receiving initialization data (0)");
            TavoSetErrorStatus(TAVO_ERR_IP_RECEIVE, "WaitAllNodeOk");
            return false;
        }
        if (CommRtCheckFixed(rec, sizeof rec, COMMRT_CODE_NODE_STATUS, NODE_STATUS_SIZE) != 0) {
            SL_ERROR("Error receiving initialization data (invalid message)");
            TavoSetErrorStatus(TAVO_ERR_IP_RECEIVE, "WaitAllNodeOk");
            return false;
        }
        NODE_STATUS ns;
        memcpy(&ns, rec, sizeof ns);
        if (!inList(mem->ListNodeSlave, ns.logicalNode) || ns.logicalNode >= RT_NUM_NODES) {
            SL_ERROR("Error receiving initialization data (not found)");
            TavoSetErrorStatus(TAVO_ERR_IP_RECEIVE, "WaitAllNodeOk");
            return false;
        }
        // The record is packed: its status word is copied out, never referred to where it lies.
        Union_Status word;
        memcpy(&word, rec + offsetof(NODE_STATUS, status), sizeof word);
        RecvStatus[ns.logicalNode] = word;
        if (TavoStatusCode(&word) == TAVO_STATUS_CODE_STOP_ON_ERROR) {
            const char* name = GetSubSysNameFromLogNode(ns.logicalNode);
            SL_ERROR("Initialisation error on subsystem '%s'. (logical node %d)", name ? name : "unknow", ns.logicalNode);
        }
    }
    UpdateStatusGlobal(RecvStatus, mem->ListNodeSlave);
    sendAddrStatus(sock, port, hw, &StatusRequest);
    return true;
}
// ---- Status links and their forwarding ----

// A partition's published status-link record (the 276 bytes after the extra-information head).
struct StatusLinkRecord {
    int32_t numOnMachine;
    int32_t node;
    int32_t forward;    // 1: its status may be forwarded
    int32_t forwarder;  // filled in by the receivers
    int32_t arriveAvantReceive[RT_NUM_NODES];
};
static_assert(sizeof(StatusLinkRecord) == STATUS_LINK_INFO_LEN, "status-link record");

// What the exchange decided for this partition.
struct ForwardPlan {
    int forwarder = -1;                 // this partition's forwarder, -1 when not forwarded
    bool forwarderSendsFirst = false;   // the forwarder sends to this partition before it receives
    uint32_t forwarded[RT_NUM_NODES];   // the nodes this partition forwards, in node order
    int numForwarded = 0;
    int forwarderOf[RT_NUM_NODES];      // per forwarded node, its forwarder
};

bool forwardingDisabled(const RT_MemRT* mem)
{
    const char* d = getenv("DISABLE_FORWARD_STATUS");
    if (d != nullptr && strcmp(d, "ON") == 0) {
        SL_INFO(3, "Forward status option Disabled.");
        return true;
    }
    return mem->comm_rt_type != COMMRT_TYPE_OHCI;
}

// A valid link with a slave on another machine than this one.
bool remoteDataLink(const RT_MemRT* mem, uint32_t master)
{
    const uint32_t mine = GetBinIpAddrFromLogNode(TavoLogicalNode);
    for (const RT_Node* table : {mem->nodeSend, mem->nodeRecv})
        for (int n = 0; n < RT_NUM_NODES; ++n)
            if (table[n].valid == 1 && static_cast<uint32_t>(n) != master && GetBinIpAddrFromLogNode(n) != mine) return true;
    return false;
}

// May this partition's status reach the master through another partition of its machine?
int forwardFlag(const RT_MemRT* mem, uint32_t master)
{
    if (TavoMaster || master >= RT_NUM_NODES) return 0;
    if (mem->nodeRecv[master].valid == 1 || mem->nodeSend[master].valid == 1) return 0;
    if (forwardingDisabled(mem)) return 0;
    if (GetBinIpAddrFromLogNode(TavoLogicalNode) == GetBinIpAddrFromLogNode(static_cast<int>(master))) return 0;
    if (remoteDataLink(mem, master) || NumSubsysAssignedToSamePhysNode(TavoLogicalNode) < 2) return 0;
    SL_INFO(3, "Forward status option Enabled.");
    return 1;
}

// Exchanges the records through the controller into `table` (indexed by node; node -1 = no record).
int exchangeRecords(const uint8_t* rec, StatusLinkRecord* table)
{
    void* common = nullptr;
    size_t len = 0;
    int r = SendCommrtExtraInfoEx(0, rec, &common, &len);
    if (r == 0) {
        const COMMRT_EXTRA_INFO* items[COMMRT_MAX_NODES];
        int count = 0;
        if (CommRtWalkCommon(static_cast<const uint8_t*>(common), len, items, &count) != 0) r = COMMRT_E_MEDIUM;
        for (int i = 0; r == 0 && i < count; ++i) {
            if (items[i]->nodeInfoLen != STATUS_LINK_INFO_LEN || items[i]->logicalNode >= RT_NUM_NODES) {
                r = COMMRT_E_MEDIUM;
                break;
            }
            StatusLinkRecord& e = table[items[i]->logicalNode];
            memcpy(&e, items[i]->info, sizeof e);
            e.node = items[i]->logicalNode;
            e.forwarder = 0;
        }
        if (r != 0) {
            SL_ERROR("Error in initialization data");
            TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, "LienMasterSlave");
        }
    } else if (TavoGetErrorStatus() == 0) {
        TavoSetErrorStatus(TAVO_ERR_CONTROLLER_CONTACT, "LienMasterSlave");
    }
    free(common);
    return r;
}

// The forwarders, from the table in node order: on each machine the lowest partition that is not
// forwarded (else the lowest that may be) carries the others' statuses.
void planForwarding(StatusLinkRecord* table, ForwardPlan* plan)
{
    for (int j = 0; j < RT_NUM_NODES; ++j) {
        if (table[j].node < 0 || table[j].forward != 1) continue;
        const uint32_t ip = GetBinIpAddrFromLogNode(j);
        int lowestFixed = -1, lowestForward = -1;
        for (int k = 0; k < RT_NUM_NODES; ++k) {
            if (table[k].node < 0 || GetBinIpAddrFromLogNode(k) != ip) continue;
            if (table[k].forward == 1 && lowestForward < 0) lowestForward = k;
            if (table[k].forward != 1 && lowestFixed < 0) lowestFixed = k;
        }
        const int f = lowestFixed >= 0 ? lowestFixed : lowestForward;
        for (int k = 0; k < RT_NUM_NODES; ++k)
            if (table[k].node >= 0 && GetBinIpAddrFromLogNode(k) == ip) table[k].forwarder = f;
        if (f == j) continue;
        if (nbStatusToRem < RT_NUM_NODES) listRemoveStatus[nbStatusToRem++] = static_cast<uint32_t>(j);
        plan->forwarderOf[j] = f;
        if (j == TavoLogicalNode) {
            plan->forwarder = f;
            plan->forwarderSendsFirst = table[f].arriveAvantReceive[j] != 0;
        }
        if (f == TavoLogicalNode) plan->forwarded[plan->numForwarded++] = static_cast<uint32_t>(j);
    }
}

bool removedStatus(uint32_t node)
{
    for (int i = 0; i < nbStatusToRem; ++i)
        if (listRemoveStatus[i] == node) return true;
    return false;
}

// One status block on the link with `node` whose records sit in table slot `slot`.
int statusLinkAt(RT_MemRT* mem, int slot, int node, Union_Status* word, bool send)
{
    COMMRT_CONN* c = send ? TavoNodeSendConn(slot) : TavoNodeRecvConn(slot);
    int rc = statusBlock(c, node, word, send);
    RT_Node& r = send ? mem->nodeSend[slot] : mem->nodeRecv[slot];
    r.valid = 1;
    if (send)
        r.NeedSendStatus = 1;
    else
        r.needRecvStatus = 1;
    return rc;
}

// One status block on the link with `node`, marked on its record.
int statusLink(RT_MemRT* mem, int node, Union_Status* word, bool send) { return statusLinkAt(mem, node, node, word, send); }

bool modelNode(const NodeReturn& nodes, int n)
{
    if (static_cast<uint32_t>(n) == nodes.Master) return true;
    for (int i = 0; i < 64 && nodes.Slave[i] != 0; ++i)
        if (nodes.Slave[i] == static_cast<uint32_t>(n)) return true;
    return false;
}

// When a forwarder sends its data to a forwarded partition before it receives, the master's status
// follows on a second link between the two, numbered past the model's highest node as the media
// expect. Its records sit in the slot of that number when the tables have one, else in the highest
// slot that no partition of the model and no other link uses (-1: none left).
int secondLinkSlot(const RT_MemRT* mem, int second)
{
    if (second < RT_NUM_NODES) return second;
    NodeReturn nodes = GetAllLogicalNodesOfModel();
    for (int s = RT_NUM_NODES - 1; s >= 0; --s)
        if (!mem->nodeSend[s].valid && !mem->nodeRecv[s].valid && !modelNode(nodes, s)) return s;
    return -1;
}

// The status link that carries the master's status from a forwarder to a forwarded partition:
// the data link between them, or a second link when the data leaves before the forwarder receives.
int masterStatusHandOver(RT_MemRT* mem, int peer, bool sendsFirst, bool send, uint32_t master, int* slotOut)
{
    const int node = sendsFirst ? peer + CommRtLogNodeMax() : peer;
    const int slot = sendsFirst ? secondLinkSlot(mem, node) : node;
    if (slot < 0) {
        SL_ERROR("LienMasterSlave: no free link slot for the status link with logical node %d", peer);
        return COMMRT_E_NOMEM;
    }
    *slotOut = slot;
    return statusLinkAt(mem, slot, node, &RecvStatus[master], send);
}

// A slave with its own status links to the master, and the statuses it forwards.
int slaveStatusLinks(RT_MemRT* mem, uint32_t master, const ForwardPlan& plan)
{
    if (!inList(mem->ListNodeSend, master)) addTo(mem->ListNodeSendStatus, RT_NUM_NODES, master);
    addTo(mem->ListNodeSendStatusPause, RT_NUM_NODES, master);
    int rc = statusLink(mem, master, &StatusRequest, true);
    if (rc == 0) rc = statusLink(mem, master, &RecvStatus[master], false);
    for (int i = 0; rc == 0 && i < plan.numForwarded; ++i) {
        const int f = static_cast<int>(plan.forwarded[i]);
        rc = statusLink(mem, f, &RecvStatus[f], false);
        // f's status goes on to the master after this partition's own; the master's goes back to f
        // once it has arrived here.
        if (rc == 0) rc = statusLink(mem, master, &RecvStatus[f], true);
        const bool sendsFirst = mem->nodeSend[f].valid == 1 && mem->nodeSend[f].ArriveAvantReceive;
        int slot = f;
        if (rc == 0) rc = masterStatusHandOver(mem, f, sendsFirst, true, master, &slot);
        if (rc == 0) addTo(mem->ListNodeSendStatusCandidat, RT_NUM_NODES, static_cast<uint32_t>(slot));
    }
    return rc;
}

// A forwarded slave: its status goes to its forwarder, the master's comes from it.
int forwardedStatusLinks(RT_MemRT* mem, uint32_t master, const ForwardPlan& plan)
{
    const int forwarder = plan.forwarder;
    if (!inList(mem->ListNodeSend, forwarder)) addTo(mem->ListNodeSendStatus, RT_NUM_NODES, forwarder);
    addTo(mem->ListNodeSendStatusPause, RT_NUM_NODES, forwarder);
    int rc = statusLink(mem, forwarder, &StatusRequest, true);
    int slot = forwarder;
    if (rc == 0) rc = masterStatusHandOver(mem, forwarder, plan.forwarderSendsFirst, false, master, &slot);
    return rc;
}

// The master: status links with every slave not forwarded, then the forwarded statuses on their
// forwarders' links, in node order (the order in which the forwarders append them).
int masterStatusLinks(RT_MemRT* mem, const NodeReturn& nodes, const ForwardPlan& plan)
{
    int rc = 0;
    for (int i = 0; i < 64 && nodes.Slave[i] != 0 && rc == 0; ++i) {
        uint32_t s = nodes.Slave[i];
        if (s >= RT_NUM_NODES) continue;
        if (inList(mem->ListNodeSend, s)) addTo(mem->ListNodeSendStatusPause, RT_NUM_NODES, s);
        if (removedStatus(s)) continue;
        if (!inList(mem->ListNodeSend, s)) {
            addTo(mem->ListNodeSendStatus, RT_NUM_NODES, s);
            addTo(mem->ListNodeSendStatusPause, RT_NUM_NODES, s);
        }
        rc = statusLink(mem, static_cast<int>(s), &StatusRequest, true);
        if (rc == 0) rc = statusLink(mem, static_cast<int>(s), &RecvStatus[s], false);
    }
    for (int r = 0; r < RT_NUM_NODES && rc == 0; ++r)
        if (removedStatus(static_cast<uint32_t>(r))) rc = statusLink(mem, plan.forwarderOf[r], &RecvStatus[r], false);
    return rc;
}

// The pre-receive callbacks of a step, once per step: false when this step already called them.
bool preReceiveCallbacks()
{
    double step = TavoReadActualStep();
    if (step != 0 && step - gLastPreRecvStep < 1e-9 && gLastPreRecvStep - step < 1e-9) {
        SL_ERROR(" [%f] Funct CB_TavoPreMultiRecv has been executed more than once per calc step.", step);
        return false;
    }
    gLastPreRecvStep = step;
    CB_TavoPreMultiRecv(0.0);
    CB_TavoPreMultiRecv(BaseSampleTime);
    const long next = static_cast<long>(step + BaseSampleTime);
    for (PreMultiRecv_Index = 0; sampleTimeInterval != nullptr && PreMultiRecv_Index < nbSampleTime; ++PreMultiRecv_Index) {
        long m = rateMultiple(sampleTimeInterval[PreMultiRecv_Index]);
        if (m > 0 && next % m == 1) CB_TavoPreMultiRecv(sampleTimeInterval[PreMultiRecv_Index]);
    }
    return true;
}

// The I/O callbacks triggered by the reception, with their probe.
void ioAtReception()
{
    TavoMonitoring_LogStart(kProbeSyncIOs);
    timingPort(1);
    if (monitoring()) trigIoStart = ClockCycles();
    CB_TavoExecuteIO(0.0);
    const long step = static_cast<long>(TavoReadActualStep());
    CB_TavoExecuteIO(calcStep);
    for (int i = 0; sampleTimeInterval != nullptr && i < nbSampleTime; ++i) {
        long m = rateMultiple(sampleTimeInterval[i]);
        if (m > 0 && step % m == 0) CB_TavoExecuteIO(sampleTimeInterval[i]);
    }
    if (monitoring()) trigIoStop = ClockCycles();
    timingPort(0);
    TavoMonitoring_LogStop(kProbeSyncIOs);
}

// A second link's number: past the model's highest node by the number of a node of the model.
bool secondLinkNumber(int source)
{
    const int max = CommRtLogNodeMax();
    return source > max && source - max <= max;
}

// Every valid receive link names a real partition: false (TAVO_ERR_MULTI_RECEIVE) for one that does not.
bool receivedNodesValid(const RT_MemRT* mem)
{
    bool ok = true;
    for (int n = 0; n < RT_NUM_NODES; ++n) {
        if (mem->nodeRecv[n].valid != 1) continue;
        const int source = TavoNodeRecvConn(n)->remoteLogicalNode;
        if (source <= 0 || (source > 64 && !secondLinkNumber(source))) {
            SL_ERROR(" [%.f] TavoMultiReceive received from sourceNode %d", TavoReadActualStep(), source);
            TavoSetErrorStatus(TAVO_ERR_MULTI_RECEIVE, "TavoMultiReceive");
            ok = false;
        }
    }
    return ok;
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
    memset(listRemoveStatus, 0, sizeof listRemoveStatus);
    nbStatusToRem = 0;
    // The status-link record: partitions on this machine, node, forward flag, forwarder, and the
    // order flags of the send records.
    uint8_t rec[COMMRT_EXTRA_INFO_HEAD + STATUS_LINK_INFO_LEN] = {};
    uint16_t head[3] = {STATUS_LINK_INFO_LEN, TavoLogicalNode, 0};
    memcpy(rec, head, sizeof head);
    StatusLinkRecord mine = {};
    mine.numOnMachine = NumSubsysAssignedToSamePhysNode(TavoLogicalNode);
    mine.node = TavoLogicalNode;
    mine.forward = forwardFlag(mem, master);
    for (int n = 0; n < RT_NUM_NODES; ++n) mine.arriveAvantReceive[n] = mem->nodeSend[n].ArriveAvantReceive;
    memcpy(rec + COMMRT_EXTRA_INFO_HEAD, &mine, sizeof mine);
    ForwardPlan plan;
    gNumForwardedNodes = 0;
    if (nbSubSys > 1 && !TavoAutoRunMode) {
        StatusLinkRecord* table = static_cast<StatusLinkRecord*>(malloc(RT_NUM_NODES * sizeof(StatusLinkRecord)));
        if (table == nullptr) {
            TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "LienMasterSlave");
            return COMMRT_E_NOMEM;
        }
        for (int n = 0; n < RT_NUM_NODES; ++n) table[n].node = -1;
        int r = exchangeRecords(rec, table);
        if (r == 0) planForwarding(table, &plan);
        free(table);
        for (int i = 0; plan.forwarder < 0 && i < plan.numForwarded; ++i) gForwardedNodes[gNumForwardedNodes++] = plan.forwarded[i];
        if (r != 0) return COMMRT_E_MEDIUM;
    }
    mem->ListNodeSendStatus[0] = mem->ListNodeSendStatusPause[0] = mem->ListNodeSendStatusCandidat[0] = 0;
    int rc = 0;
    if (!TavoMaster && master < RT_NUM_NODES && master != TavoLogicalNode)
        rc = plan.forwarder >= 0 ? forwardedStatusLinks(mem, master, plan) : slaveStatusLinks(mem, master, plan);
    else if (TavoMaster)
        rc = masterStatusLinks(mem, nodes, plan);
    if (rc != 0) {
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "LienMasterSlave");
        return COMMRT_E_NOMEM;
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
        if (TavoGetErrorStatus() != 0) TavoStatusSetCode(&StatusRequest, TAVO_STATUS_CODE_STOP_ON_ERROR);
        COMMRT_CONN* c = TavoNodeSendConn(static_cast<int>(list[i]));
        if (c == nullptr || c->xferFunc == nullptr) continue;
        if (TavoSwitchState != TAVO_STATE_PAUSE) {
            uint16_t next = static_cast<uint16_t>(c->skipCount + 1);
            if (next < c->decimation) {
                c->skipCount = next;
                continue;
            }
            c->skipCount = 0;
        }
        int r = c->xferFunc(c->connDescr, c->xferDescr, c->memDescr);
        // A send that the stop request ended is the stop itself, not a broken link.
        if (r != COMMRT_OK && r != COMMRT_E_STOPPED && TavoExecState != TAVO_STATE_RESET) {
            SL_ERROR("TavoSendStatus: Cannot send status to logical node %d (rc=%d)", c->remoteLogicalNode, r);
            TavoSetErrorStatus(TAVO_ERR_PACKET_SEND, "TavoSendStatus");
        }
    }
}

int TavoMultiReceive(RT_MemRT* mem, int mode)
{
    unsigned code = TavoStatusCode(&StatusLocal);
    if (code == TAVO_STATUS_CODE_RESET) {
        TavoExecState = TAVO_STATE_RESET;
        return TAVO_STATUS_CODE_RESET;
    }
    if (code == TAVO_STATUS_CODE_STOP_ON_ERROR && !TavoMaster) {
        TavoExecState = TAVO_STATE_STOP_ON_ERROR;
        return TAVO_STATUS_CODE_STOP_ON_ERROR;
    }
    if (mem == nullptr) return TAVO_STATUS_CODE_NONE;
    COMMRT_XFER_LISTS* lists = mode == 0 ? gRecvDataStatusLists : gRecvStatusLists;
    if (PreMultiRecv && TavoExecState != TAVO_STATE_PAUSE && !preReceiveCallbacks()) return TAVO_STATUS_CODE_NONE;
    TavoMonitoring_LogStart(kProbeMultiReceive);
    timingPort(0x12);
    // No lists (no link was ever prepared) receive nothing.
    int r = lists != nullptr ? CommRtMultiRecv(lists) : 0;
    if (r != 0 && TavoExecState == TAVO_STATE_RESET)
        SL_INFO(DEB_INIT_LEVEL, " [%.f] Was blocked on MultiReceive during Reset command", TavoReadActualStep());
    timingPort(2);
    TavoMonitoring_LogStop(kProbeMultiReceive);
    if (mem->ListNodeSendStatusCandidat[0] != 0) {
        TavoMonitoring_LogStart(kProbeSendStatus);
        TavoSendStatus(mem, mem->ListNodeSendStatusCandidat);
        TavoMonitoring_LogStop(kProbeSendStatus);
    }
    if (mode == 0 && TrigIOAtReception) ioAtReception();
    if (monitoring()) chkErrStart = ClockCycles();
    timingPort(2);
    bool received = r == 0 && receivedNodesValid(mem);
    if (monitoring()) chkErrStop = ClockCycles();
    timingPort(2);
    if (received) {
        if (code == TAVO_STATUS_CODE_PAUSE) {
            mergeAfterReceive(mem);
        } else if (TavoStatusDecimation < TavoUpdateSkipCount) {
            TavoUpdateSkipCount = 1;
            mergeAfterReceive(mem);
        }
    } else if (TavoExecState != TAVO_STATE_RESET) {
        // A medium names its fault and sets the status; one that did not still fails the run.
        if (r != 0 && r != COMMRT_E_STOPPED && TavoGetErrorStatus() == 0) {
            SL_ERROR("TavoMultiReceive: receive failed (rc=%d)", r);
            TavoSetErrorStatus(TAVO_ERR_PACKET_RECEIVE, "TavoMultiReceive");
        }
        if (TavoMaster) {
            TavoExecState = TAVO_STATE_STOP_ON_ERROR;
            TavoStatusSetCode(&StatusLocal, TAVO_STATUS_CODE_STOP_ON_ERROR);
            TavoStatusSetCode(&StatusRequest, TAVO_STATUS_CODE_STOP_ON_ERROR);
        } else {
            TavoStatusSetCode(&StatusLocal, TAVO_STATUS_CODE_STOP_ON_ERROR);
        }
    }
    return TAVO_STATUS_CODE_NONE;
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
        TavoSetErrorStatus(TAVO_ERR_IP_SEND, "WaitAllNodeOk");
    }
    if (ok) ok = TavoMaster ? masterMeeting(sock, mem, udpInPort, hwAddr) : slaveMeeting(sock, mem, udpInPort, hwAddr);
    // A forwarder sends the statuses it forwards before its first receive of them: until then it
    // passes on what each of them holds after the meeting, its own echo of the master's status,
    // never an empty word the master would take for a change of state.
    if (ok && !TavoMaster)
        for (int i = 0; i < gNumForwardedNodes; ++i) RecvStatus[gForwardedNodes[i]] = StatusRequest;
    if (ok) {
        size_t n = SYS_CTL_HEADER_SIZE + 2 + 10 * (mem->ListNodeSlave[0] + 1);
        uint8_t rec[SYS_CTL_HEADER_SIZE + 2 + 10 * COMMRT_MAX_NODES];
        COMMRT_NODE_ADDR_PARAMS params;
        // A slave count the buffer cannot hold reads nothing: it fails as a short record does.
        const int got = n > sizeof rec ? 0 : CommRtCtrlReceive(sock, static_cast<int>(n), reinterpret_cast<char*>(rec));
        if (got == static_cast<int>(n) && CommRtDecodeNodeAddrs(rec, n, &params) == 0) {
            CommRtSetNodeAddresses(&params);
        } else if (got != COMMRT_CTRL_RECV_STOPPED) {  // a stop request is no failure: it was said where it ended the wait
            SL_ERROR("Error receiving initialization data (UDP / cLan)");
            TavoSetErrorStatus(TAVO_ERR_IP_RECEIVE, "WaitAllNodeOk");
        }
    }
    if (sock > 0) {
        TavoTerminateReceive(sock);
        if (sock == tmpCtrlSock) tmpCtrlSock = -1;
    }
    TavoCleanup();
    if (TavoGetErrorStatus() != 0) TavoStatusSetCode(&StatusLocal, TAVO_STATUS_CODE_STOP_ON_ERROR);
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
    gNumForwardedNodes = 0;
    if (mem != nullptr) {
        memset(mem->nodeRecv, 0, sizeof mem->nodeRecv);
        memset(mem->nodeSend, 0, sizeof mem->nodeSend);
        mem->ListNodeSend[0] = mem->ListNodeSendStatus[0] = mem->ListNodeSendStatusPause[0] = 0;
        mem->ListNodeSendStatusCandidat[0] = mem->ListNodeSlave[0] = mem->ListNodeMaster[0] = 0;
        mem->Nb_send_rt = mem->Nb_recv_rt = 0;
    }
}

}  // extern "C"
