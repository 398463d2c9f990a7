// Link registry, medium choice, start-up exchanges, preparation and per-step transfers.
#include "links/CommRt.h"

#include <assert.h>
#include <initializer_list>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <time.h>

#include "executive/TavoEnvUtils.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRatesMem.h"
#include "executive/TavoUnitServices.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "links/CommRtCtrl.h"
#include "links/CommRtMedia.h"
#include "links/CommRtMediaList.h"
#include "links/CommRtRecords.h"
#include "system/Excerpt.h"
#include "system/String.h"

extern "C" {
// Moves data blocks between the nodes of a distributed model over whichever medium suits each
// link. Registration gathers the links and their blocks in one send and one receive registry;
// CommRtInit then gives each link a medium, groups links by medium, opens the media, runs the
// start-up exchanges and stores a transfer function in each link. After that the per-step calls
// only apply the decimation and call that function. The media share the helpers at the end for
// time limits, error reports and copying blocks. CommRtClose has to come before CommRtReset, which
// frees the user medium's table that closing calls through.
COMMRT_XFER_LIST* pSendsRt = nullptr;
COMMRT_XFER_LIST* pRecvsRt = nullptr;
// The same links as in the registries, grouped by medium and indexed by type. A group owns its
// array of pointers but not the links.
COMMRT_XFER_LIST* pSendLists[COMMRT_NUMBER_TYPES] = {};
COMMRT_XFER_LIST* pRecvLists[COMMRT_NUMBER_TYPES] = {};
}

namespace {
// A heap copy owned here, null until TvCommRtRegister succeeds; its presence also makes the user
// medium the choice for links to other hosts.
TVCOMMRT_USER_IF* pUserCommRtLayer = nullptr;
// The peers have met (the node-address record came): a link's first transfer no longer waits for
// peers that are still starting. Atomic: the media's transfers read it.
int gPeersMet = 0;
// The media whose init was called (close is owed to them).
bool gOpened[COMMRT_NUMBER_TYPES] = {};
// What a medium gave to publish and to run after the first exchange (SCI).
COMMRT_EXTRA_INFO* gExtraInfo = nullptr;
// Kept together with gExtraInfo: both are replaced by a later medium that supplies either, and
// both are cleared once the exchange rounds have used them.
COMMRT_EXTRA_INIT_FUNC gExtraInitFunc = nullptr;

#define CR_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)
#define CR_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

// The internal probe "Idle wait for comm": a multi-receive's wait for its peers.
constexpr uint32_t kIdleCommProbe = 18;

// Whether the links stamp their waits: the process's monitoring logger is on.
uint8_t monitoringOn() { return pMonLogger != nullptr && pMonLogger->bEnabled ? 1 : 0; }

// Size of a list with n blocks. An empty list still gets room for one, so the result can be given
// to calloc or realloc as it stands.
size_t listBytes(int n) { return offsetof(COMMRT_DATA_BLOCK_LIST, dataBlock) + sizeof(COMMRT_DATA_BLOCK_DESCR) * (n > 0 ? n : 1); }

// Adds the blocks to the link of the node, making the registry on first use. The registry keeps
// the caller's pointer, so the record must outlive it. The blocks are appended before the registry
// is touched, so a failed append leaves the registry as it was.
int registerLink(COMMRT_XFER_LIST** registry, COMMRT_CONN* conn, int node, COMMRT_DATA_BLOCK_LIST* blocks)
{
    COMMRT_XFER_LIST* list = *registry;
    // Blocks registered for a node that already has a link travel on that link, whichever record
    // the caller passes.
    COMMRT_CONN* target = conn;
    bool known = false;
    for (int i = 0; list != nullptr && i < list->numXfers; ++i) {
        COMMRT_CONN* c = list->connList[i];
        // Node 0 does not identify a peer, so such a link is recognised only by being the same
        // record.
        if ((node != 0 && c->remoteLogicalNode == node) || c == conn) {
            target = c;
            known = true;
            break;
        }
    }
    uint32_t before = target->dataDescr ? target->dataDescr->totalLenBytes : 0;
    int r = CommRtBlkListAppendList(blocks, &target->dataDescr);
    if (r != 0) return r;
    // Only the increase goes into the registry's total: a link of 16 bytes that gets 8 more adds
    // 8, since its first 16 are already counted.
    uint32_t growth = target->dataDescr->totalLenBytes - before;
    // Placeholders until CommRtInit works out the real rate; a decimation of 0 skips nothing.
    target->decimation = 0;
    target->skipCount = 0;
    target->remoteLogicalNode = static_cast<uint16_t>(node);
    if (list == nullptr) {
        list = static_cast<COMMRT_XFER_LIST*>(calloc(1, sizeof *list));
        COMMRT_CONN** one = static_cast<COMMRT_CONN**>(malloc(sizeof(COMMRT_CONN*)));
        // Either allocation may have failed; free accepts null, so both can be released without
        // asking which.
        if (list == nullptr || one == nullptr) {
            free(list);
            free(one);
            CR_ERROR("Insufficient memory");
            return COMMRT_E_NOMEM;
        }
        one[0] = target;
        list->numXfers = 1;
        list->connList = one;
        list->totalLenBytes = target->dataDescr->totalLenBytes;
        *registry = list;
        return 0;
    }
    if (known) {
        list->totalLenBytes += growth;
        return 0;
    }
    // Held in a separate pointer because a failed realloc leaves the old array valid and still in
    // use by the registry.
    COMMRT_CONN** grown = static_cast<COMMRT_CONN**>(realloc(list->connList, sizeof(COMMRT_CONN*) * (list->numXfers + 1)));
    if (grown == nullptr) {
        CR_ERROR("Insufficient memory");
        return COMMRT_E_NOMEM;
    }
    list->connList = grown;
    list->connList[list->numXfers++] = target;
    list->totalLenBytes += growth;
    return 0;
}

}  // namespace

// Decimation rule shared by every per-step transfer: only in run and single step.
extern "C" int CommRtSkipThisCall(COMMRT_CONN* c)
{
    // In other states each call transfers and the count is left as it is.
    if (TavoExecState != TAVO_STATE_RUN && TavoExecState != TAVO_STATE_SINGLE_STEP) return false;
    // CommRtInit sets the count equal to the decimation, so the first call transfers. With 3: the
    // count would become 4, which is not below 3, so data moves and the count returns to 0; the
    // next two calls give 1 and 2 and are skipped, and the third reaches 3 and transfers.
    uint16_t next = static_cast<uint16_t>(c->skipCount + 1);
    if (next < c->decimation) {
        c->skipCount = next;
        return true;
    }
    c->skipCount = 0;
    return false;
}

namespace {
// Folds a number above the highest node back into the range by subtracting that maximum once: with
// a maximum of 3, node 5 becomes 2 and node 3 stays 3.
int realNode(int node)
{
    int max = CommRtLogNodeMax();
    return node > max ? node - max : node;
}

bool sameHost(int remote)
{
    const char* mine = GetHostNameFromLogNode(TavoLogicalNode);
    if (mine == nullptr) return false;
    // The first name is copied before the second lookup, so the comparison does not depend on the
    // first pointer staying valid across that call.
    char own[TAVO_NODE_MAP_NAME_SIZE];
    snprintf(own, sizeof own, "%s", mine);
    const char* other = GetHostNameFromLogNode(realNode(remote));
    return other != nullptr && strcmp(own, other) == 0;
}

// Counts the links per type, allocates arrays of exactly that size, then fills them. Types without
// links keep a null list, which later loops take to mean that the medium is not needed.
int groupByType(COMMRT_XFER_LIST* all, COMMRT_XFER_LIST** lists)
{
    for (int t = 0; t < COMMRT_NUMBER_TYPES; ++t) lists[t] = nullptr;
    if (all == nullptr) return 0;
    int nodeCommNum[COMMRT_NUMBER_TYPES] = {};
    for (int i = 0; i < all->numXfers; ++i) {
        int t = all->connList[i]->commType;
        // The type indexes both the counters and the lists, so it is checked before the first use.
        if (t <= COMMRT_TYPE_UNKNOWN || t >= COMMRT_NUMBER_TYPES) {
            CR_ERROR("pRtConn->commType > COMMRT_TYPE_UNKNOWN && pRtConn->commType < COMMRT_NUMBER_TYPES: the link "
                     "with node %d has no known medium (type %d)",
                     realNode(all->connList[i]->remoteLogicalNode), t);
            return COMMRT_E_INVALID;
        }
        ++nodeCommNum[t];
    }
    for (int t = 1; t < COMMRT_NUMBER_TYPES; ++t) {
        if (nodeCommNum[t] == 0) continue;
        lists[t] = static_cast<COMMRT_XFER_LIST*>(calloc(1, sizeof(COMMRT_XFER_LIST)));
        // Zeroed memory matters here: numXfers starts at 0 and serves as the fill position in the
        // loop below.
        if (lists[t] != nullptr) lists[t]->connList = static_cast<COMMRT_CONN**>(calloc(nodeCommNum[t], sizeof(COMMRT_CONN*)));
        if (lists[t] == nullptr || lists[t]->connList == nullptr) return COMMRT_E_NOMEM;
    }
    for (int i = 0; i < all->numXfers; ++i) {
        COMMRT_CONN* c = all->connList[i];
        COMMRT_XFER_LIST* l = lists[c->commType];
        l->connList[l->numXfers++] = c;
        l->totalLenBytes += c->dataDescr ? c->dataDescr->totalLenBytes : 0;
    }
    return 0;
}

// Frees the groups and their arrays, not the links, which the registries still point to.
void freeLists(COMMRT_XFER_LIST** lists)
{
    for (int t = 0; t < COMMRT_NUMBER_TYPES; ++t) {
        if (lists[t] != nullptr) free(lists[t]->connList);
        free(lists[t]);
        lists[t] = nullptr;
    }
}

// The user medium, registered at run time, through the same table as the media of this build.
int userInit(COMMRT_XFER_LIST* s, COMMRT_XFER_LIST* r, uint16_t*, COMMRT_EXTRA_INFO**, COMMRT_EXTRA_INIT_FUNC*)
{
    // The user interface has no place for the UDP port or for extra information, so those
    // arguments are dropped and the user medium publishes nothing.
    return pUserCommRtLayer->TvCommRtUserInit(s, r);
}
int userRecvPrep(int node, void** c, COMMRT_XFER_FUNC* f) { return pUserCommRtLayer->TvCommRtUserRecvPrep(node, c, f); }
int userSendPrep(int node, void** c, COMMRT_XFER_FUNC* f) { return pUserCommRtLayer->TvCommRtUserSendPrep(node, c, f); }
int userBufPrep(void* c, COMMRT_DATA_BLOCK_LIST* l, COMMRT_OPER_ENUM o, void** x, void** m)
{
    return pUserCommRtLayer->TvCommRtUserBufPrep(c, l, o, x, m);
}
void userClose() { pUserCommRtLayer->TvCommRtUserClose(); }
// The last entry, setPeerPort, is null, so CommRtSetNodeAddresses passes over this medium.
const COMMRT_MEDIUM kUser = {COMMRT_TYPE_USER, "user", userInit, userRecvPrep, userSendPrep, userBufPrep, userClose, nullptr};

// The table of a type; NULL for a type this build has not. The media of the build are the folders
// that say they are one (the build lists them).
const COMMRT_MEDIUM* mediumOf(int type)
{
    // The table is given out only while a user layer is registered, which is why the functions
    // above can use the pointer unchecked.
    if (type == COMMRT_TYPE_USER) return pUserCommRtLayer != nullptr ? &kUser : nullptr;
    for (int i = 0; kCommRtBuiltMedia[i] != nullptr; ++i)
        if (kCommRtBuiltMedia[i]()->type == type) return kCommRtBuiltMedia[i]();
    return nullptr;
}

// A medium's name for messages: the media the links know come from the media folders' declarations
// (built or left out) and the list of those without a folder (src/links/CMakeLists.txt).
const char* typeName(int type)
{
    if (type == COMMRT_TYPE_USER) return "user";
    for (const CommRtKnownMedium* m = kCommRtKnownMedia; m->name != nullptr; ++m)
        if (m->type == type) return m->name;
    return "unknown";
}

// Links of a medium that this build has not (or a user medium never registered) are refused before
// any medium opens, by the medium's name and the first such link's peer. 0 or COMMRT_E_INVALID.
int refuseMissingMedia()
{
    for (int t = 1; t < COMMRT_NUMBER_TYPES; ++t) {
        // One group is enough to name a peer: the receives if there are any, otherwise the sends.
        COMMRT_XFER_LIST* l = pRecvLists[t] != nullptr ? pRecvLists[t] : pSendLists[t];
        if (l == nullptr || l->numXfers == 0 || mediumOf(t) != nullptr) continue;
        char msg[200];
        snprintf(msg, sizeof msg, "the link with node %d uses the %s medium (type %d), which this build does not have",
                 realNode(l->connList[0]->remoteLogicalNode), typeName(t), t);
        CR_ERROR("%s", msg);
        TavoSetErrorStatusMsg(TAVO_ERR_MODE_NOT_SUPPORTED, "CommRtInit", msg);
        return COMMRT_E_INVALID;
    }
    return 0;
}

// A failed set-up always leaves an error status saying why; one that a medium set first stays.
int setUpFailed(int result)
{
    // The code for results not listed below, such as the 5 that initMedia returns. The result
    // itself is passed back unchanged.
    int code = TAVO_ERR_INVALID_PHYSICAL_NODE;
    if (result == COMMRT_E_NOMEM) code = TAVO_ERR_MEMORY_ALLOCATION;
    else if (result == COMMRT_E_INVALID) code = TAVO_ERR_MODE_NOT_SUPPORTED;
    else if (result == COMMRT_E_TIMEOUT) code = TAVO_ERR_RT_COMM_TIMEOUT;
    else if (result == COMMRT_E_BUFFER) code = TAVO_ERR_PORT_WIDTH;
    TavoSetErrorStatus(code, "CommRtInit");
    return result;
}

// Opens the media in order of type and stops at the first failure. The receive port pointer is
// handed to each medium, which may fill it.
int initMedia(uint16_t* pUdpRecvPort)
{
    int rc = 0;
    for (int t = 1; t < COMMRT_NUMBER_TYPES && rc == 0; ++t) {
        COMMRT_XFER_LIST* s = pSendLists[t];
        COMMRT_XFER_LIST* r = pRecvLists[t];
        const COMMRT_MEDIUM* m = mediumOf(t);
        if ((s == nullptr && r == nullptr) || m == nullptr) continue;
        // Close is owed even when init fails half-way.
        if (t != COMMRT_TYPE_USER) gOpened[t] = true;
        COMMRT_EXTRA_INFO* extra = nullptr;
        COMMRT_EXTRA_INIT_FUNC func = nullptr;
        // Whatever a medium returns is reduced to 5; the details are in the error status it may
        // have set itself.
        if (m->init(s, r, pUdpRecvPort, &extra, &func) != 0) rc = 5;
        // Taken even from an init that failed, so that the memory is released later. If two media
        // supply something, the later one replaces the earlier.
        if (extra != nullptr || func != nullptr) {
            free(gExtraInfo);
            gExtraInfo = extra;
            gExtraInitFunc = func;
        }
    }
    return rc;
}

// The three exchanges every process makes, whatever happened before, so none is left waiting: the
// first carries a medium's information, whose function then runs on the combined record.
static_assert(COMMRT_E_STOPPED == TAVO_LINKS_STOPPED, "the executive reads a stopped start-up by this value");

// A round ended by the stop request is a stop (COMMRT_E_STOPPED), not a failed exchange.
int extraInfoRounds(bool failed)
{
    int rc = 0;
    void* common = nullptr;
    size_t commonLen = 0;
    // After a failure this process still takes part but sends nothing of its own.
    int first = SendCommrtExtraInfoEx(0, failed ? nullptr : gExtraInfo, &common, &commonLen);
    if (first != 0) rc = first == COMMRT_E_STOPPED ? COMMRT_E_STOPPED : 5;
    unsigned additionalExchange = 0;
    // Runs the medium's function only on a complete exchange, and before the combined record is
    // freed below.
    if (rc == 0 && !failed && gExtraInitFunc != nullptr &&
        gExtraInitFunc(static_cast<COMMRT_COMMON_EXTRA_INFO*>(common), commonLen, &additionalExchange) != 0)
        rc = 5;
    free(common);
    free(gExtraInfo);
    gExtraInfo = nullptr;
    gExtraInitFunc = nullptr;
    common = nullptr;
    // A stop ends the remaining rounds, whereas a failure (5) does not, because the peers are
    // still waiting for them. A stop in a later round replaces an earlier failure as the result.
    if (rc != COMMRT_E_STOPPED) {
        // Left out when the medium's function set additionalExchange to something other than 0.
        int second = additionalExchange == 0 ? SendCommrtExtraInfo(0, nullptr, &common) : 0;
        if (second != 0) rc = second == COMMRT_E_STOPPED ? COMMRT_E_STOPPED : 5;
        free(common);
        common = nullptr;
    }
    if (rc != COMMRT_E_STOPPED) {
        int third = SendCommrtExtraInfo(1, nullptr, &common);
        if (third != 0) rc = third == COMMRT_E_STOPPED ? COMMRT_E_STOPPED : 5;
        free(common);
    }
    return rc;
}

// Two steps in a fixed order: the medium first fills in the connection and the transfer function,
// then prepares the buffers using that connection. If the first step fails, the second is not
// tried.
int prepare(COMMRT_CONN* c, COMMRT_OPER_ENUM oper)
{
    const COMMRT_MEDIUM* m = mediumOf(c->commType);
    if (m == nullptr) {
        CR_ERROR("System error: unsupported RT comm media (%d)", c->commType);
        return COMMRT_E_INVALID;
    }
    int node = c->remoteLogicalNode;
    int r = oper == COMMRT_OPER_RECV ? m->recvPrep(node, &c->connDescr, &c->xferFunc) : m->sendPrep(node, &c->connDescr, &c->xferFunc);
    return r != 0 ? r : m->bufPrep(c->connDescr, c->dataDescr, oper, &c->xferDescr, &c->memDescr);
}
}  // namespace

extern "C" {

int CommRtLogNodeMax(void)
{
    NodeReturn nodes = GetAllLogicalNodesOfModel();
    int max = static_cast<int>(nodes.Master);
    // The slave entries end at the first 0 or after 64. With master 1 and slaves 2 and 3 the
    // result is 3; with no nodes at all it is 64, so realNode leaves numbers up to 64 alone.
    for (int i = 0; i < 64 && nodes.Slave[i] != 0; ++i)
        if (static_cast<int>(nodes.Slave[i]) > max) max = static_cast<int>(nodes.Slave[i]);
    return max > 0 ? max : 64;
}

// Describes count pieces of lenEach bytes lying one after another at base: 3 pieces of 8 bytes
// start at 0, 8 and 16, with a total of 24. The list points into the caller's memory without
// copying it, and the caller frees the list. Counts that do not fit the 16-bit field give null.
COMMRT_DATA_BLOCK_LIST* CommRtMakeBlockList(void* base, int count, uint32_t lenEach)
{
    if (count < 1 || count > 65535) return nullptr;
    auto* l = static_cast<COMMRT_DATA_BLOCK_LIST*>(calloc(1, listBytes(count)));
    if (l == nullptr) return nullptr;
    l->numDataBlocks = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i) {
        l->dataBlock[i].data = static_cast<char*>(base) + static_cast<size_t>(i) * lenEach;
        l->dataBlock[i].dataLenBytes = lenEach;
    }
    l->totalLenBytes = static_cast<uint32_t>(count) * lenEach;
    return l;
}

// Copies the descriptions to the end of the list, then joins neighbours that touch in memory.
// Blocks are not reordered, so the sequence of bytes on the link is the same with or without
// joining. On failure *result is unchanged and still valid; on success it may have moved.
int CommRtBlkListAppendList(COMMRT_DATA_BLOCK_LIST* add, COMMRT_DATA_BLOCK_LIST** result)
{
    if (add == nullptr || result == nullptr) return COMMRT_E_INVALID;
    COMMRT_DATA_BLOCK_LIST* l = *result;
    int oldCount = l ? l->numDataBlocks : 0;
    int count = oldCount + add->numDataBlocks;
    if (count > 65535) return COMMRT_E_INVALID;
    auto* grown = static_cast<COMMRT_DATA_BLOCK_LIST*>(realloc(l, listBytes(count)));
    if (grown == nullptr) {
        CR_ERROR("Insufficient memory");
        return COMMRT_E_NOMEM;
    }
    // A new list from realloc is uninitialized, so it is cleared before its header is used.
    if (l == nullptr) memset(grown, 0, listBytes(count));
    l = grown;
    memcpy(&l->dataBlock[oldCount], add->dataBlock, sizeof(COMMRT_DATA_BLOCK_DESCR) * add->numDataBlocks);
    int n = count;
    // The index stays put after a join because the larger block may touch the next one too. Blocks
    // of 8, 4 and 4 bytes at 0, 8 and 12 become 12 and 4, then a single block of 16.
    for (int i = 0; i + 1 < n;) {
        COMMRT_DATA_BLOCK_DESCR* b = &l->dataBlock[i];
        if (static_cast<char*>(b->data) + b->dataLenBytes == l->dataBlock[i + 1].data) {
            b->dataLenBytes += l->dataBlock[i + 1].dataLenBytes;
            memmove(&l->dataBlock[i + 1], &l->dataBlock[i + 2], sizeof(COMMRT_DATA_BLOCK_DESCR) * (n - i - 2));
            --n;
        } else {
            ++i;
        }
    }
    l->numDataBlocks = static_cast<uint16_t>(n);
    if (n < count) {
        // Giving memory back is optional: if it fails, the larger allocation is kept.
        auto* shrunk = static_cast<COMMRT_DATA_BLOCK_LIST*>(realloc(l, listBytes(n)));
        if (shrunk != nullptr) l = shrunk;
    }
    uint32_t total = 0;
    for (int i = 0; i < n; ++i) total += l->dataBlock[i].dataLenBytes;
    l->totalLenBytes = total;
    *result = l;
    return 0;
}

int CommRtSendInit(COMMRT_CONN* c, int node, COMMRT_DATA_BLOCK_LIST* blocks) { return registerLink(&pSendsRt, c, node, blocks); }
int CommRtRecvInit(COMMRT_CONN* c, int node, COMMRT_DATA_BLOCK_LIST* blocks) { return registerLink(&pRecvsRt, c, node, blocks); }

// Shared memory wins on the same host, even over a registered user medium; the default is for
// other hosts when no user medium is registered.
int CommRtChooseType(int defaultType, int remote)
{
    if (sameHost(remote)) return COMMRT_TYPE_SHMEM;
    return pUserCommRtLayer != nullptr ? COMMRT_TYPE_USER : defaultType;
}

// The order matters: media are chosen before the grouping, missing media are refused before any
// opens, and links are prepared after the exchanges. A link whose type is already set keeps it.
int CommRtInit(int commRtType, uint16_t* pUdpRecvPort, unsigned char* /*clanHwAddr: no medium fills it*/)
{
    int defaultType = commRtType;
    // A marker larger than any expected sample time; if it survives the loop, no receive link has
    // a sample time of its own and the base step is used instead.
    double recvFastSampleTime = 999999.99;
    if (pRecvsRt != nullptr) {
        for (int i = 0; i < pRecvsRt->numXfers; ++i) {
            COMMRT_CONN* c = pRecvsRt->connList[i];
            if (c->commType == 0) c->commType = static_cast<uint16_t>(CommRtChooseType(defaultType, c->remoteLogicalNode));
            if (c->sampleTime >= 1e-6 && c->sampleTime < recvFastSampleTime) recvFastSampleTime = c->sampleTime;
        }
        if (fabs(recvFastSampleTime - 999999.99) < 1e-7) recvFastSampleTime = subSysSampleTime * (TavoMultiTaskingMode ? TavoStatusDecimation : 1);
    }
    int statusDecim = TavoStatusDecimation > 0 ? TavoStatusDecimation : 1;
    // The status period counted in periods of the fastest receive, rounded to the nearest whole
    // number: a decimation of 10 with a 1 ms step and a fastest receive of 2 ms gives 5.
    auto statusN = [&]() { return static_cast<uint16_t>(static_cast<int>(statusDecim * subSysSampleTime / recvFastSampleTime + 0.5)); };
    if (pRecvsRt != nullptr) {
        for (int i = 0; i < pRecvsRt->numXfers; ++i) {
            COMMRT_CONN* c = pRecvsRt->connList[i];
            // Receives are called at the rate of the fastest link, so slower ones skip: 10 ms
            // against a fastest of 2 ms gives 5, one transfer in five calls.
            uint16_t n = c->sampleTime >= 1e-6 ? static_cast<uint16_t>(static_cast<int>(c->sampleTime / recvFastSampleTime + 0.5)) : statusN();
            c->decimation = c->skipCount = n;
            c->bMonitoringEnabled = monitoringOn();
        }
    }
    if (pSendsRt != nullptr) {
        for (int i = 0; i < pSendsRt->numXfers; ++i) {
            COMMRT_CONN* c = pSendsRt->connList[i];
            if (c->commType != 0) continue;
            c->commType = static_cast<uint16_t>(CommRtChooseType(defaultType, c->remoteLogicalNode));
            // A send with its own sample time transfers on each call; one without follows the
            // status rate.
            c->decimation = c->skipCount = c->sampleTime >= 1e-6 ? 1 : statusN();
            c->bMonitoringEnabled = monitoringOn();
        }
    }
    CommRtSetPeerBound();
    // A new start-up: the first transfers get the longer time limit again until the node addresses
    // arrive.
    __atomic_store_n(&gPeersMet, 0, __ATOMIC_RELEASE);
    int rc = groupByType(pRecvsRt, pRecvLists);
    if (rc == 0) rc = groupByType(pSendsRt, pSendLists);
    if (rc == 0) rc = refuseMissingMedia();
    if (rc == 0) rc = initMedia(pUdpRecvPort);
    // Every process makes the exchange rounds even after a failure: the others would wait for ever.
    if (!TavoAutoRunMode) {
        int x = extraInfoRounds(rc != 0);
        if (rc == 0) rc = x;
    }
    // Needed when auto-run skips the exchange rounds, which would otherwise have released this.
    free(gExtraInfo);
    gExtraInfo = nullptr;
    gExtraInitFunc = nullptr;
    if (rc == COMMRT_E_STOPPED) return rc;  // a stop: nothing failed, nothing is prepared
    if (rc != 0) return setUpFailed(rc);
    // Receives are prepared before sends. The first failure ends the preparation.
    for (int pass = 0; pass < 2; ++pass) {
        COMMRT_XFER_LIST* l = pass == 0 ? pRecvsRt : pSendsRt;
        if (l == nullptr) continue;
        for (int i = 0; i < l->numXfers; ++i) {
            int r = prepare(l->connList[i], pass == 0 ? COMMRT_OPER_RECV : COMMRT_OPER_SEND);
            if (r != 0) return setUpFailed(r);
        }
    }
    return 0;
}

// The transfer function is null until CommRtInit has prepared the link, and such a call is
// refused. A call skipped by the decimation returns 0, just like a successful transfer.
int CommRtSend(COMMRT_CONN* c)
{
    if (c == nullptr || c->xferFunc == nullptr) return COMMRT_E_INVALID;
    if (CommRtSkipThisCall(c)) return 0;
    return c->xferFunc(c->connDescr, c->xferDescr, c->memDescr);
}

// The direction lies in the stored transfer function, chosen by prepare, so receiving needs no
// code of its own.
int CommRtRecv(COMMRT_CONN* c) { return CommRtSend(c); }

int CommRtMultiRecv(COMMRT_XFER_LISTS* lists)
{
    assert(nullptr != lists);
    for (int l = 0; l < lists->numLists; ++l) {
        COMMRT_XFER_LIST* x = lists->xferList[l];
        assert(nullptr != x);
        assert(x->numXfers > 0);
        for (int i = 0; i < x->numXfers; ++i) {
            COMMRT_CONN* c = x->connList[i];
            assert(c != nullptr && c->xferFunc != nullptr);
            // Repeats the assert above because asserts disappear when NDEBUG is defined.
            if (c == nullptr || c->xferFunc == nullptr) return COMMRT_E_INVALID;
            if (!CommRtSkipThisCall(c)) {
                int r = c->xferFunc(c->connDescr, c->xferDescr, c->memDescr);
                // The first failure ends the whole call; later links and lists are not read in
                // this step.
                if (r != 0) return r;
            }
            // The list's wait for its peers, from the first link's start to the last one's stop (a
            // skipped link keeps its last stamps).
            if (c->bMonitoringEnabled) {
                MON_LOGGER_OBJECT_TYPE* m = pMonLogger;
                // Each probe has two slots, start and stop: probe 18 uses 36 and 37. The check on
                // totalProbes keeps both within the array. With several lists, the last one's
                // stamps remain.
                if (m != nullptr && m->bEnabled && m->pMonValues != nullptr && m->totalProbes > kIdleCommProbe) {
                    if (i == 0) m->pMonValues[2 * kIdleCommProbe] = static_cast<double>(c->startCommTime);
                    if (i == x->numXfers - 1) m->pMonValues[2 * kIdleCommProbe + 1] = static_cast<double>(c->stopCommTime);
                }
            }
        }
    }
    return 0;
}

int CommRtSetNodeAddresses(COMMRT_NODE_ADDR_PARAMS* p)
{
    // The record ends the meeting: every peer has started its links and goes on to its first step.
    if (p != nullptr) __atomic_store_n(&gPeersMet, 1, __ATOMIC_RELEASE);
    if (p == nullptr) return 0;
    // Limits the count from the record to the size of the array it is read from.
    int n = p->numNodes > COMMRT_MAX_NODES ? COMMRT_MAX_NODES : p->numNodes;
    for (int t = 1; t < COMMRT_NUMBER_TYPES; ++t) {
        const COMMRT_MEDIUM* m = gOpened[t] ? mediumOf(t) : nullptr;
        if (m == nullptr || m->setPeerPort == nullptr) continue;
        for (int i = 0; i < n; ++i) m->setPeerPort(p->naParams[i].logicalNode, p->naParams[i].udpRecvPort);
    }
    return 0;
}

// All five functions are required, since they are later called without a check. The table is
// copied, so the caller's may go away, and the old copy is released only once the new one is
// allocated. Register before CommRtInit, which chooses the media.
int TvCommRtRegister(TVCOMMRT_USER_IF* u)
{
    if (u == nullptr || !u->TvCommRtUserInit || !u->TvCommRtUserClose || !u->TvCommRtUserRecvPrep ||
        !u->TvCommRtUserSendPrep || !u->TvCommRtUserBufPrep) {
        CR_ERROR("TvCommRtRegister: invalid function pointer specified for user-supplied RT comm library");
        return COMMRT_E_INVALID;
    }
    auto* copy = static_cast<TVCOMMRT_USER_IF*>(malloc(sizeof(TVCOMMRT_USER_IF)));
    if (copy == nullptr) return COMMRT_E_NOMEM;
    *copy = *u;
    free(pUserCommRtLayer);
    pUserCommRtLayer = copy;
    CR_INFO(ALWAYS_LEVEL, "User supplied RT communications library has been registered.");
    return 0;
}

void CommRtClose(void)
{
    for (int t = 1; t < COMMRT_NUMBER_TYPES; ++t) {
        // Closes a built-in medium only if its init was called, and clears the mark so that a
        // second close does not repeat it. The user medium has no mark: it is closed whenever it
        // is registered.
        const COMMRT_MEDIUM* m = gOpened[t] ? mediumOf(t) : nullptr;
        if (m != nullptr) m->close();
        gOpened[t] = false;
    }
    if (pUserCommRtLayer != nullptr) pUserCommRtLayer->TvCommRtUserClose();
}

// Frees the groups, the registries and the user table, but not the link records, which belong to
// the callers.
void CommRtReset(void)
{
    freeLists(pSendLists);
    freeLists(pRecvLists);
    for (COMMRT_XFER_LIST** r : {&pSendsRt, &pRecvsRt}) {
        if (*r != nullptr) free((*r)->connList);
        free(*r);
        *r = nullptr;
    }
    free(pUserCommRtLayer);
    pUserCommRtLayer = nullptr;
    __atomic_store_n(&gPeersMet, 0, __ATOMIC_RELEASE);
}

}  // extern "C"

extern "C" {

int CommRtStopRaised(void) { return __atomic_load_n(&GBLbuf.stopExecutionFlag, __ATOMIC_RELAXED) != 0; }

// The monotonic clock does not jump when the system time is set, so differences are usable as
// waits. 12 s and 345678901 ns give 12345.
int64_t CommRtNowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Asks the system on a thread's first call and then once in 64 calls, to keep the cost out of
// tight waits. A change of policy can therefore go unnoticed for up to 63 calls.
int CommRtRealTimeThread(void)
{
    static thread_local unsigned looks = 0;
    static thread_local int rt = 0;
    if ((looks++ & 63u) == 0) {
        const int policy = sched_getscheduler(0);
        rt = policy == SCHED_FIFO || policy == SCHED_RR;
    }
    return rt;
}

namespace {
int gPeerBoundMs = 1000;
int gStartBoundMs = 15000;  // the start-up bound, or the run bound if longer
constexpr int kBoundMinSteps = 5;

// 0 when no step is set, which callers must not divide by; as a lower limit it has no effect.
double stepMs() { return subSysSampleTime > 0.0 ? subSysSampleTime * 1000.0 : 0.0; }
const char* subsystemName(int node)
{
    const char* n = GetSubSysNameFromLogNode(realNode(node));
    return n != nullptr && n[0] != 0 ? n : "unknown";
}
}  // namespace

// Later rules override earlier ones: 1 s by default, 600 s with TAVO_DEBUG at ON, then a valid
// TAVO_LINK_TIMEOUT, and last a minimum of five steps. A text that is refused keeps the value
// reached so far.
void CommRtSetPeerBound(void)
{
    double ms = 1000.0;
    const char* d = getenv("TAVO_DEBUG");
    if (d != nullptr && strcmp(d, "ON") == 0) ms = 600000.0;
    if (const char* v = getenv("TAVO_LINK_TIMEOUT")) {
        // Decimal notation, the whole text: strtod alone would take "0x10" for 16 s.
        double s = 0.0;
        if (TavoParseDouble(v, 0.0, 3600.0, &s) && s > 0.0) {
            ms = s * 1000.0;
        } else {
            CR_ERROR("TAVO_LINK_TIMEOUT \"%s\" is not a number of seconds above 0 and at most 3600: the links wait at most %.0f ms",
                     excerptOf(String(v)).get(), ms);
        }
    }
    // Applies to a configured value too: 0.5 s with a step of 0.2 s is raised from 500 to 1000 ms,
    // so one slow step does not count as silence.
    double floor = kBoundMinSteps * stepMs();
    if (ms < floor) ms = floor;
    // Clamped before the conversion, because a double beyond the range of int has no defined
    // result.
    gPeerBoundMs = ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms + 0.5);
    const int open = CommRtOpenTimeoutMs();
    gStartBoundMs = open > gPeerBoundMs ? open : gPeerBoundMs;
}

int CommRtPeerBoundMs(int first)
{
    // A paused or single-stepping run keeps no time: a peer held off the processor for a moment (a
    // loaded machine), or a step slowed by the host's requests, is no fault there. Its peers wait
    // as long as at start-up before they call it silent.
    const int state = TavoExecState;
    if (state == TAVO_STATE_PAUSE || state == TAVO_STATE_SINGLE_STEP) return gStartBoundMs;
    // The acquire pairs with the release store in CommRtSetNodeAddresses.
    const bool starting = first && __atomic_load_n(&gPeersMet, __ATOMIC_ACQUIRE) == 0;
    return starting ? gStartBoundMs : gPeerBoundMs;
}

int CommRtPeerSilent(int remoteNode, int sending, int64_t waitedMs, const char* source)
{
    // While the run is being reset, a silent peer is part of stopping: no error is printed or
    // recorded.
    if (TavoExecState == TAVO_STATE_RESET) return COMMRT_E_STOPPED;
    double step = stepMs();
    // Rounded to the nearest step: 1000 ms at 2 ms per step is 500. Without a step size it reports
    // 0 instead of dividing by zero.
    long steps = step > 0.0 ? static_cast<long>(waitedMs / step + 0.5) : 0;
    char msg[256];
    // Folded for the message only; subsystemName folds its argument itself and so is given the
    // original number.
    int node = realNode(remoteNode);
    if (sending)
        snprintf(msg, sizeof msg, "node %d (%s) took no data for %ld steps", node, subsystemName(remoteNode), steps);
    else
        snprintf(msg, sizeof msg, "no data from node %d (%s) for %ld steps", node, subsystemName(remoteNode), steps);
    CR_ERROR("%s (%.2f s)", msg, waitedMs / 1000.0);
    TavoSetErrorStatusMsg(TAVO_ERR_RT_COMM_TIMEOUT, source, msg);
    return COMMRT_E_TIMEOUT;
}

int CommRtMediumBroken(int remoteNode, const char* what, const char* source)
{
    char msg[256];
    snprintf(msg, sizeof msg, "link with node %d (%s) is broken: %s", realNode(remoteNode), subsystemName(remoteNode), what);
    CR_ERROR("%s", msg);
    // Every medium's send is a CommRtSend function: its failure is said as a send's.
    const bool sending = source != nullptr && strncmp(source, "CommRtSend", 10) == 0;
    TavoSetErrorStatusMsg(sending ? TAVO_ERR_PACKET_SEND : TAVO_ERR_PACKET_RECEIVE, source, msg);
    return COMMRT_E_MEDIUM;
}

int CommRtOpenTimeoutMs(void)
{
    const char* d = getenv("TAVO_DEBUG");
    return d && strcmp(d, "ON") == 0 ? 600000 : 15000;
}

// Spreads one contiguous buffer over the blocks in list order; src must hold at least the sum of
// their lengths. It mirrors CommRtGather, so the two ends may be split into blocks differently as
// long as the sequence of bytes agrees.
void CommRtScatter(const COMMRT_DATA_BLOCK_LIST* list, const void* src)
{
    const char* p = static_cast<const char*>(src);
    for (int i = 0; i < list->numDataBlocks; ++i) {
        memcpy(list->dataBlock[i].data, p, list->dataBlock[i].dataLenBytes);
        p += list->dataBlock[i].dataLenBytes;
    }
}

void CommRtGather(const COMMRT_DATA_BLOCK_LIST* list, void* dst)
{
    char* p = static_cast<char*>(dst);
    for (int i = 0; i < list->numDataBlocks; ++i) {
        memcpy(p, list->dataBlock[i].data, list->dataBlock[i].dataLenBytes);
        p += list->dataBlock[i].dataLenBytes;
    }
}

}  // extern "C"

namespace {
const char* gStateBase = nullptr;  // the run-state words (set once at link start-up)
size_t gStateStride = 0, gStateCount = 0;
uint32_t gStateMask = 0;
}  // namespace

extern "C" void CommRtSetStateWords(const void* base, size_t stride, size_t count, uint32_t mask)
{
    gStateBase = static_cast<const char*>(base);
    gStateStride = stride;
    // A count of 0 switches the search below off; that happens for a null base or a stride too
    // small for a 4-byte word.
    gStateCount = base != nullptr && stride >= 4 ? count : 0;
    gStateMask = mask;
}

// Finds the first run-state word that lies wholly inside one block. Returns its byte offset in the
// gathered message and sets dest and mask; otherwise returns -1 and leaves both untouched.
extern "C" long CommRtStateWordIn(const COMMRT_DATA_BLOCK_LIST* list, const void** dest, uint32_t* mask)
{
    if (list == nullptr || gStateCount == 0 || gStateMask == 0) return -1;
    const char* end = gStateBase + gStateStride * gStateCount;
    long offset = 0;
    for (int i = 0; i < list->numDataBlocks; ++i) {
        const char* d = static_cast<const char*>(list->dataBlock[i].data);
        size_t len = list->dataBlock[i].dataLenBytes;
        if (d != nullptr && d + len > gStateBase && d < end) {
            size_t from = d > gStateBase ? static_cast<size_t>(d - gStateBase) : 0;
            // Rounds up to the next word start. With the base at 1000, a stride of 16 and a block
            // of 40 bytes at 1020, from is 20 and k is 2, so the word is at 1032, 12 bytes into
            // the block.
            size_t k = (from + gStateStride - 1) / gStateStride;
            const char* w = gStateBase + k * gStateStride;
            // Overlap alone is not enough: the rounded index may lie past the last word, or the
            // word may be cut off by the end of the block.
            if (k < gStateCount && w >= d && w + 4 <= d + len) {
                *dest = w;
                *mask = gStateMask;
                return offset + static_cast<long>(w - d);
            }
        }
        offset += static_cast<long>(len);
    }
    return -1;
}
