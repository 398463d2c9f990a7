// Send and receive blocks: registration and per-step calls.
#include "links/TavoLinkBlocks.h"

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/TavoUnitServices.h"
#include "executive/TavoStatusExchange.h"
#include "links/CommRtMedia.h"

namespace {
// Registers the links of a model at start-up and serves its send and receive blocks on each step.
// The init functions prepare an entry of gSend or gRecv per remote node and keep counts in
// RT_MemRT; a send registered after a receive is marked as late, so the order of the init calls
// matters. TavoSendRt then runs the transfer stored in its entry, while the receive side works for
// all nodes together through statusSendsAndReceive.
COMMRT_CONN gSend[RT_NUM_NODES];
COMMRT_CONN gRecv[RT_NUM_NODES];

const char* nameOr(int node)
{
    const char* n = GetSubSysNameFromLogNode(node);
    return n && n[0] ? n : "unknow";
}

// Statuses that are due go out before the receive starts; the receive runs whether or not any were
// due.
void statusSendsAndReceive(RT_MemRT* mem)
{
    if (NeedSendStatus) TavoSendStatus(mem, mem->ListNodeSendStatus);
    TavoMultiReceive(mem, 0);
}
}  // namespace

extern "C" {

COMMRT_CONN* TavoNodeSendConn(int node) { return node >= 0 && node < RT_NUM_NODES ? &gSend[node] : nullptr; }
COMMRT_CONN* TavoNodeRecvConn(int node) { return node >= 0 && node < RT_NUM_NODES ? &gRecv[node] : nullptr; }

// The link is fully registered before the order check, so the result 1 for the Master case leaves
// its entry and counts in place.
int TavoSendRtInit(RT_MemRT* mem, int node, int check, double sampleTime, COMMRT_DATA_BLOCK_LIST* blocks)
{
    NodeReturn nodes = GetAllLogicalNodesOfModel();
    if (mem == nullptr || node < 0 || node > 64) {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "Invalid logical node (%d)", node);
        return COMMRT_E_INVALID;
    }
    // A failure here returns before anything in `mem` has changed.
    int r = CommRtSendInit(&gSend[node], node, blocks);
    if (r != 0) return r;
    RT_Node* rec = &mem->nodeSend[node];
    gSend[node].sampleTime = sampleTime;
    rec->rtConn.sampleTime = sampleTime;
    rec->rtConn.remoteLogicalNode = static_cast<uint16_t>(node);
    rec->valid = 1;
    // Element 0 holds the count and the nodes follow from element 1: adding node 3 to an empty
    // list gives 1, 3. A full list is left as it is.
    if (mem->ListNodeSend[0] < RT_NUM_NODES - 1) mem->ListNodeSend[++mem->ListNodeSend[0]] = static_cast<uint32_t>(node);
    // Position of this send in registration order, starting at 1.
    rec->Nieme_send_rt = ++mem->Nb_send_rt;
    // 1 while no receive has been registered. With the calls send A, receive B, send C, A gets 1
    // and C gets 0.
    rec->ArriveAvantReceive = mem->Nb_recv_rt <= 0 ? 1 : 0;
    if (rec->ArriveAvantReceive == 0 && check) {
        char self[256];
        // Copied before the second lookup, so the message stays right even if both lookups share
        // one buffer.
        snprintf(self, sizeof self, "%s", nameOr(TavoLogicalNode));
        const char* dest = nameOr(node);
        // A late send to the Master is a configuration error; to another node it is only a warning
        // and the result is 0.
        if (static_cast<uint32_t>(node) == nodes.Master) {
            TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR,
                             "'%s' must send data to the Master before receiving its input.\n          '%s' must currently wait for data from another subsystem before it can send data to '%s'.\n          The model should be modified accordingly.",
                             self, self, dest);
            TavoSetErrorStatus(TAVO_ERR_MODEL_CONFIG, "TavoSendRtInit");
            return 1;
        }
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING,
                         "Risk of Deadlock.\n          '%s' must currently wait for data from another subsystem before\n          it can send data to subsystem '%s'. To maximize parallel communication,\n          have '%s' send data to '%s' before receiving data from other subsystem.\n          Just adding an _s to the outport name does not create a state variable.\n          The model should be modified accordingly.",
                         self, dest, self, dest);
    }
    return 0;
}

int TavoRecvRtInit(RT_MemRT* mem, int node, double sampleTime, COMMRT_DATA_BLOCK_LIST* blocks)
{
    if (mem == nullptr || node < 0 || node > 64) {
        TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "Invalid logical node (%d)", node);
        return COMMRT_E_INVALID;
    }
    int r = CommRtRecvInit(&gRecv[node], node, blocks);
    if (r != 0) return r;
    gRecv[node].sampleTime = sampleTime;
    mem->nodeRecv[node].rtConn.sampleTime = sampleTime;
    mem->nodeRecv[node].rtConn.remoteLogicalNode = static_cast<uint16_t>(node);
    mem->nodeRecv[node].valid = 1;
    // Counted only after a successful init. From the first receive on, sends registered later are
    // marked as late, and TavoUpdateSR leaves the work to the receive blocks.
    mem->Nb_recv_rt += 1;
    return 0;
}

int TavoSendRt(RT_MemRT*, int node)
{
    assert(node >= 0 && node < RT_NUM_NODES);
    COMMRT_CONN* c = &gSend[node];
    // Comes first, so a skipped step neither transfers nor touches the status request.
    if (CommRtSkipThisCall(c)) return 0;
    // Turns a pending error into a stop-on-error request; the transfer below still runs on this
    // step.
    if (TavoGetErrorStatus() != 0) TavoStatusSetCode(&StatusRequest, TAVO_STATUS_CODE_STOP_ON_ERROR);
    // A link left unprepared by a failed start-up is never called.
    if (c->xferFunc == nullptr) return 0;
    int r = c->xferFunc(c->connDescr, c->xferDescr, c->memDescr);
    // A stopped transfer is passed on without an error status, as it is no fault of the link.
    if (r == COMMRT_OK || r == COMMRT_E_STOPPED) return r;
    // A reset ends the links under way: what it cut short is its stop, not a fault of the link.
    if (TavoExecState == TAVO_STATE_RESET) return COMMRT_E_STOPPED;
    // The medium has named the fault when it could; the status is set either way.
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "TavoSendRt: Cannot send data to logical node %d (rc=%d)", node, r);
    TavoSetErrorStatus(TAVO_ERR_PACKET_SEND, "TavoSendRt");
    return r;
}

// The first receive block to find the flag set does the work for every node and clears it. With
// three blocks in a step, one receives and the other two return 0 at once. `node` serves only the
// assert, which may be compiled out.
int TavoRecvRt(RT_MemRT* mem, [[maybe_unused]] int node)
{
    assert(node >= 0 && node < RT_NUM_NODES);
    // Written by the loop of the other rate in a process whose communication task has a thread.
    if (mem != nullptr && __atomic_load_n(&mem->PremierQuiRecoit, __ATOMIC_RELAXED)) {
        statusSendsAndReceive(mem);
        __atomic_store_n(&mem->PremierQuiRecoit, 0, __ATOMIC_RELAXED);
    }
    return 0;
}

// A model that sends but has no receive block never enters TavoRecvRt, so its status sends and
// receive happen here. With a receive registered this does nothing, which avoids doing them twice.
int TavoUpdateSR(int)
{
    if (memRT != nullptr && memRT->Nb_send_rt != 0 && memRT->Nb_recv_rt == 0) statusSendsAndReceive(memRT);
    return 0;
}

}  // extern "C"
