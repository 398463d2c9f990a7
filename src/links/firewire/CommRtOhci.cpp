// FireWire link start-up (boss election, local map, cards, GUIDs, the start-up sequence) and the
// links themselves (preparation, per-step transfers, close).
#include "links/CommRtMedia.h"
#include "links/firewire/CommRtOhci.h"

#include <errno.h>
#include <stdio.h>
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <initializer_list>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/TavoShMem.h"
#include "executive/TavoSocket.h"
#include "executive/TavoUnitServices.h"
#include "executive/portio/TavoPci.h"
#include "links/firewire/CommRtOhciMaps.h"

// Brings up the FireWire cards for a model spread over several processes, then copies data blocks
// in and out of driver buffers at each step. CommRtInitOhci runs first: processes of a machine
// list their links in a shared map, and the boss also opens the cards and returns their GUIDs.
// OhciExtraInitFunc then takes everyone's GUIDs, has the links assigned to cards, reopens the
// assigned cards and probes again. The preparation calls find no link until that has succeeded.
// Card table, link lists and GUID list are globals that live until CommRtCloseOhci.
COMMRT_OHCI_CARDS ohciCards = {};
COMMRT_OHCI_BOSS_MAP bossMap = {};
// Mapped by PublishOhciLinks and unmapped when OhciExtraInitFunc returns or the start-up fails, so
// it is null while the links transfer data.
COMMRT_OHCI_LOCAL_MAP* pOhciLocalMap = nullptr;
// Once set, CommRtSendOhci and CommRtRecvOhci refuse every step at once with COMMRT_E_INVALID.
// CommRtCloseOhci is the place that clears it.
int ohciInternalError = 0;
// Milliseconds. CommRtInitOhci sets it anew, and two of the waits allow five times this value.
uint64_t maxTime = 15000;
// Own heap copy, replaced by keepGuidList and freed by CommRtCloseOhci. Read it through
// guidRecords, which checks its structure first.
COMMRT_COMMON_EXTRA_INFO* pGuidList = nullptr;
size_t guidListLen = 0;

// The links hand on a driver failure as their own result.
static_assert(EINTR == COMMRT_E_STOPPED && EIO == COMMRT_E_MEDIUM && EAGAIN == COMMRT_E_TIMEOUT && ENOMEM == COMMRT_E_NOMEM &&
                  EINVAL == COMMRT_E_INVALID,
              "driver codes and link results");

namespace {
#define FW_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)
#define FW_WARN(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_WARNING, __VA_ARGS__)
#define FW_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

// One direction of a link to one remote node. The preparation calls hand out its address as the
// connection descriptor, so the array holding it must neither move nor be freed while transfers
// can still run.
struct COMMRT_CONN_OHCI {
    int32_t remoteLogicalNode;
    uint8_t localCardNumber;
    uint8_t remCardNumber;
    // Stays null after a successful send preparation when the link broadcasts instead of
    // addressing one card.
    OHCI_REM_CARD* pRemCard;
    OHCI_DESCRIPTOR recvRequest;
    char* xferDescrBuf;
    COMMRT_CONN* pRtConn;
    char bMonitoringEnabled;
    // Both time pointers lead into the core's own connection, so a stamp written here shows up
    // there directly.
    uint64_t* startCommTime;
    uint64_t* stopCommTime;
    int transfers;  // 0 until the first receive (the start-up bound applies)
};
struct COMMRT_OHCI_XFER_LIST {
    int32_t numXfers;
    COMMRT_CONN_OHCI* conns;
};

// Set as the last act of a successful start-up. It makes a repeated CommRtInitOhci return at once
// and lets the preparation calls find their links.
int OhciInitDone = 0;
COMMRT_OHCI_XFER_LIST* pOhciSends = nullptr;
COMMRT_OHCI_XFER_LIST* pRecvs = nullptr;
// Name and size are kept because releaseLocalMap needs both again to unmap the memory.
char ohciLocalMapShmName[4096];
int shmSize = 0;
int ohciLocalMapHandle = -1;

bool isBoss() { return IsBossOfOhci(TavoLogicalNode) == 1; }

// Reads the processor's tick counter, which rdtsc delivers as two 32-bit halves. The result is in
// ticks, not milliseconds, so it can't be mixed with CommRtNowMs.
uint64_t stamp()
{
    unsigned lo, hi;
    __asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Takes the speed from OHCI_SPEED if it is exactly 400, 200 or 100, otherwise 400. "200" gives
// 200, while "200Mb", "300" and an unset variable all give 400.
unsigned long desiredSpeed()
{
    const char* s = getenv("OHCI_SPEED");
    if (s == nullptr) return 400;
    // The digits test is needed because atol stops quietly at the first other character and would
    // read "200Mb" as 200.
    for (unsigned long v : {400ul, 200ul, 100ul})
        if (atol(s) == static_cast<long>(v) && strspn(s, "0123456789") == strlen(s)) {
            FW_INFO(3, "Ohci desired speed = %luMb", v);
            return v;
        }
    return 400;
}

// Clearing the pointer makes a further call do nothing, so error paths and CommRtCloseOhci may
// both call it. The last argument repeats the role used when mapping: 1 for the boss that created
// the memory, 0 for a process that opened it.
void releaseLocalMap()
{
    if (pOhciLocalMap == nullptr) return;
    TavoCloseMemoryEx(ohciLocalMapShmName, pOhciLocalMap, shmSize, isBoss() ? 1 : 0);
    pOhciLocalMap = nullptr;
}

// Finds this process's entry in the shared map, or null while the boss has not added it yet. The
// pointer leads into the mapping and is void after releaseLocalMap.
COMMRT_OHCI_LOCAL_MAP_ELEMENT* ownElement()
{
    if (pOhciLocalMap == nullptr) return nullptr;
    // The count comes from shared memory, so it is limited to the number of elements the mapping
    // has room for.
    int n = pOhciLocalMap->numLocalSubsys;
    if (n > OhciLocalMapCapacity()) n = OhciLocalMapCapacity();
    for (int i = 0; i < n; ++i)
        if (pOhciLocalMap->localSubsys[i].localLogicalNode == TavoLogicalNode) return &pOhciLocalMap->localSubsys[i];
    return nullptr;
}

// Polls `cond` every 20 ms for at most `ms` milliseconds while the stop flag is clear.
template <class F>
bool waitFor(uint64_t ms, F cond)
{
    // The condition is tested before the time and the stop flag, so it runs at least once and once
    // more after the last sleep. With ms = 40 it is tested at 0, 20 and 40. Only the sleeps are
    // counted, so a slow condition stretches the wait.
    for (uint64_t waited = 0;; waited += 20) {
        if (cond()) return true;
        if (waited >= ms || TestStopFlag()) return false;
        usleep(20000);
    }
}

// Builds the link list that mirrors the core's list. Null means either no core list or no memory;
// CommRtInitOhci tells the two apart by looking at the core pointer.
COMMRT_OHCI_XFER_LIST* buildList(COMMRT_XFER_LIST* core)
{
    if (core == nullptr) return nullptr;
    auto* l = static_cast<COMMRT_OHCI_XFER_LIST*>(calloc(1, sizeof(COMMRT_OHCI_XFER_LIST)));
    if (l == nullptr) return nullptr;
    // Room for at least one link is requested, since calloc of zero elements may return null and
    // would look like a lack of memory.
    l->conns = static_cast<COMMRT_CONN_OHCI*>(calloc(core->numXfers > 0 ? core->numXfers : 1, sizeof(COMMRT_CONN_OHCI)));
    if (l->conns == nullptr) {
        free(l);
        return nullptr;
    }
    l->numXfers = core->numXfers;
    for (int i = 0; i < core->numXfers; ++i) {
        COMMRT_CONN* c = core->connList[i];
        COMMRT_CONN_OHCI& o = l->conns[i];
        o.remoteLogicalNode = c->remoteLogicalNode;
        o.bMonitoringEnabled = static_cast<char>(c->bMonitoringEnabled);
        // Addresses inside the core's connection are stored, not values, so the core's list has to
        // outlive this one.
        o.startCommTime = &c->startCommTime;
        o.stopCommTime = &c->stopCommTime;
        o.pRtConn = c;
    }
    return l;
}

// Frees the mirror only; the core's connections are not touched. The caller's pointer is cleared
// through the reference, which lets a later call or loop see an absent list.
void freeList(COMMRT_OHCI_XFER_LIST*& l)
{
    if (l != nullptr) free(l->conns);
    free(l);
    l = nullptr;
}

// Returns the first link to the node, so of several links to the same node in one list just the
// first is ever found. An absent list gives null.
COMMRT_CONN_OHCI* findConn(COMMRT_OHCI_XFER_LIST* l, int node)
{
    for (int i = 0; l != nullptr && i < l->numXfers; ++i)
        if (l->conns[i].remoteLogicalNode == node) return &l->conns[i];
    return nullptr;
}

// Enters this process's links in the machine's shared map. The boss creates the map and adds an
// entry for each node with its own IP address; the others open it and wait for their entry. Each
// process then fills in its own entry. The link lists must have been built before.
int PublishOhciLinks()
{
    snprintf(ohciLocalMapShmName, sizeof ohciLocalMapShmName, "%s_%d", "OHCI_LOCAL_MAP", TavoInstanceId);
    int cap = OhciLocalMapCapacity();
    shmSize = static_cast<int>(OhciLocalMapBytes(cap));
    if (isBoss()) {
        void* m = TavoShMemInit(ohciLocalMapShmName, shmSize, &ohciLocalMapHandle, 1);
        if (m == TAVO_SHMEM_FAILED) {
            FW_ERROR("CommRtInitOhci: Cannot create shared memory %s", ohciLocalMapShmName);
            return COMMRT_E_NOMEM;
        }
        pOhciLocalMap = static_cast<COMMRT_OHCI_LOCAL_MAP*>(m);
        // The map starts empty and grows through add, which leaves out node 0, duplicates and
        // numbers above 255, because an entry holds its node number in one byte.
        pOhciLocalMap->numLocalSubsys = 0;
        uint32_t mine = GetBinIpAddrFromLogNode(TavoLogicalNode);
        NodeReturn nodes = GetAllLogicalNodesOfModel();
        auto add = [&](uint32_t node) {
            if (node == 0 || pOhciLocalMap->numLocalSubsys >= cap || node > 255) return;
            for (int i = 0; i < pOhciLocalMap->numLocalSubsys; ++i)
                if (pOhciLocalMap->localSubsys[i].localLogicalNode == node) return;
            COMMRT_OHCI_LOCAL_MAP_ELEMENT& e = pOhciLocalMap->localSubsys[pOhciLocalMap->numLocalSubsys++];
            memset(&e, 0, sizeof e);
            e.localLogicalNode = static_cast<uint8_t>(node);
        };
        if (GetBinIpAddrFromLogNode(static_cast<int>(nodes.Master)) == mine) add(nodes.Master);
        // The slave list ends at the first 0, or after 64 entries if it is full.
        for (int i = 0; i < 64 && nodes.Slave[i] != 0; ++i)
            if (GetBinIpAddrFromLogNode(static_cast<int>(nodes.Slave[i])) == mine) add(nodes.Slave[i]);
        add(TavoLogicalNode);  // a process the node map does not list still publishes its own links
    } else {
        usleep(20000);
        // The boss may not have created the memory yet, so a failed open is simply tried again
        // until maxTime has passed or a stop is raised.
        bool open = waitFor(maxTime, [] {
            void* m = TavoShMemInit(ohciLocalMapShmName, shmSize, &ohciLocalMapHandle, 0);
            if (m == TAVO_SHMEM_FAILED) return false;
            pOhciLocalMap = static_cast<COMMRT_OHCI_LOCAL_MAP*>(m);
            return true;
        });
        if (!open) {
            FW_ERROR("CommRtInitOhci: Cannot open shared memory %s", ohciLocalMapShmName);
            return COMMRT_E_NOMEM;
        }
    }
    COMMRT_OHCI_LOCAL_MAP_ELEMENT* e = nullptr;
    // An opened map can still lack this process's entry while the boss is adding nodes, hence a
    // second wait.
    bool found = waitFor(maxTime, [&] { return (e = ownElement()) != nullptr; });
    if (!found) {
        FW_ERROR("CommRtInitOhci: invalid shared memory %s (NULL element=%d, max time=%d, stop flag=%d", ohciLocalMapShmName, 1,
                 TestStopFlag() ? 0 : 1, TestStopFlag());
        return COMMRT_E_INVALID;
    }
    e->numConnections = 0;
    // Sending to and receiving from the same node share one entry. Sends to 2 and 3 with a receive
    // from 2 give two entries: node 2 with both flags and node 3 with sendToRemote alone.
    auto entryFor = [&](int node, bool create) -> OHCI_REMOTE_NODE* {
        for (int k = 0; k < e->numConnections; ++k)
            if (e->ohciRemoteNode[k].remoteLogicalNode == node) return &e->ohciRemoteNode[k];
        if (!create || e->numConnections >= OHCI_MAP_MAX_CONNECTIONS || node > 255) return nullptr;
        OHCI_REMOTE_NODE* r = &e->ohciRemoteNode[e->numConnections++];
        memset(r, 0, sizeof *r);
        r->remoteLogicalNode = static_cast<uint8_t>(node);
        return r;
    };
    for (int i = 0; pOhciSends != nullptr && i < pOhciSends->numXfers; ++i) {
        OHCI_REMOTE_NODE* r = entryFor(pOhciSends->conns[i].remoteLogicalNode, true);
        if (r) r->rnFlags |= sendToRemote;
    }
    for (int i = 0; pRecvs != nullptr && i < pRecvs->numXfers; ++i) {
        OHCI_REMOTE_NODE* r = entryFor(pRecvs->conns[i].remoteLogicalNode, true);
        if (r) r->rnFlags |= recvFromRemote;
    }
    // Raised last, when the connections are complete, because bossAssignCards polls this flag.
    e->lsFlags |= LS_INITIALIZED;
    return 0;
}

// Opens and reserves one card and records it at its own index. numCards becomes the highest opened
// index plus one, not a count of open cards: opening just card 2 gives 3, with slots 0 and 1 still
// closed.
int OpenOneOhciCard(int c)
{
    unsigned long speed = desiredSpeed(), actual = 0, ports = 0;
    void* h = nullptr;
    const char* fail = nullptr;
    // The order matters: the range test keeps a bad number away from the driver, and the
    // reservation tests need the handle that the open fills in.
    if (c < 0 || c >= OHCI_CARDS_PER_MACHINE || !OhciOpenAndInitCard(c, &h, speed, &actual, &ports))
        fail = "Could not open OHCI card (# %d)";
    else if (OhciIsReserved(h, 1))
        fail = "OHCI card # %d already reserved";
    else if (!OhciReserveCard(h, 1))
        fail = "Could not reserve OHCI card # %d";
    // Each text holds exactly one %d for the card number, as it is used as the format string here.
    // A new text must do the same.
    if (fail != nullptr) {
        FW_ERROR(fail, c);
        TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "CommRtInitOhci");
        return COMMRT_E_INVALID;
    }
    pci_board_struct board;
    OhciGetCardInfo(c, &board);
    TvPciFindDevice(&board);
    ohciCards.cardLocal[c].OhciHandle = h;
    ohciCards.cardLocal[c].opened = 1;
    if (ohciCards.numCards < c + 1) ohciCards.numCards = static_cast<uint8_t>(c + 1);
    FW_INFO(2, "OpenOneOhciCard: OhciOpen done for card # %d", c);
    // A missing connection or a lower speed is only reported; the card still counts as opened.
    if (ports == 0)
        FW_WARN("OhciCheckCardPorts : No OHCI port connected (card # %d).", c);
    else if (actual < speed)
        FW_WARN("Ohci speed is changed to %lu Mb (card # %d)", actual, c);
    return 0;
}

// Opens the one card that OHCI_IP_USES_CARD_NUMBER names for this host, or all cards if the
// variable has no usable entry. The variable holds pairs of IP address and card number, separated
// by blanks, tabs or newlines.
int OpenAllOhciCards()
{
    unsigned long speed = desiredSpeed();
    const char* list = getenv("OHCI_IP_USES_CARD_NUMBER");
    char mine[25];
    if (list != nullptr && GetIpAddrFromLogNode(TavoLogicalNode, mine, sizeof mine) != nullptr && mine[0] != '\0') {
        char copy[4096];
        // strtok_r writes into the text it splits, so it works on a copy and leaves the
        // environment string intact.
        snprintf(copy, sizeof copy, "%s", list);
        char* save = nullptr;
        for (char* t = strtok_r(copy, " \t\n", &save); t != nullptr; t = strtok_r(nullptr, " \t\n", &save)) {
            if (strcmp(t, mine) != 0) continue;
            char* num = strtok_r(nullptr, " \t\n", &save);
            char* end = nullptr;
            long c = num != nullptr ? strtol(num, &end, 10) : -1;
            // A missing, negative or non-numeric card number ends the search and falls through to
            // opening all cards. A valid number whose card won't open is an error instead, with no
            // fallback.
            if (num == nullptr || *end != '\0' || c < 0) break;
            FW_INFO(2, "CommRtInitOhci: card # %d specified by env var OHCI_IP_USES_CARD_NUMBER", static_cast<int>(c));
            if (OpenOneOhciCard(static_cast<int>(c)) != 0) {
                FW_ERROR("Could not open OHCI card # %d", static_cast<int>(c));
                TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "CommRtInitOhci");
                return COMMRT_E_INVALID;
            }
            FW_INFO(2, "CommRtInitOhci: card # %d opened", static_cast<int>(c));
            return 0;
        }
    }
    int count = 0;
    void* handles[OHCI_CARDS_PER_MACHINE] = {};
    if (!OhciOpenAndInitAllCards(speed, &count, handles) || count == 0) {
        FW_ERROR("No OHCI card found");
        TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "CommRtInitOhci");
        return COMMRT_E_INVALID;
    }
    ohciCards.numCards = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i) {
        ohciCards.cardLocal[i].OhciHandle = handles[i];
        // A card already reserved keeps its slot but is not marked opened. Slot numbers thus stay
        // equal to card numbers, and OhciCardHandle returns null for it.
        if (OhciIsReserved(handles[i], 1)) {
            FW_INFO(1, "OpenAllOhciCards: card # %d already reserved, ignoring", i);
            continue;
        }
        ohciCards.cardLocal[i].opened = 1;
        FW_INFO(2, "OpenAllOhciCards: OhciOpen done for card # %d", i);
    }
    return 0;
}

// The validated records of the GUID list.
int guidRecords(const COMMRT_EXTRA_INFO** recs)
{
    int n = 0;
    // A missing or malformed list counts as having no records, so the lookups report "not found"
    // rather than reading it.
    if (pGuidList == nullptr || CommRtWalkCommon(reinterpret_cast<const uint8_t*>(pGuidList), guidListLen, recs, &n) != 0) return 0;
    return n;
}

// Each card takes 8 bytes in a record, hi before lo, in the layout CommRtInitOhci writes. Card 2
// has hi at byte 16 and lo at byte 20. memcpy is used as info need not be aligned for 32-bit
// reads. The caller checks that the slot lies below nodeInfoLen / 8.
GUID_T slotGuid(const COMMRT_EXTRA_INFO* r, int slot)
{
    GUID_T g;
    memcpy(&g.hi, r->info + 8 * slot, 4);
    memcpy(&g.lo, r->info + 8 * slot + 4, 4);
    return g;
}

// Records which published cards each open local card can reach. The boss runs it before the
// assignment, and every partition runs it after opening its assigned cards. It needs the list from
// keepGuidList, since a GUID found on the bus means nothing without its host and card number.
int ProbeOhciCards()
{
    // Both rounds must succeed. A failure also sets ohciInternalError, which blocks all later
    // transfers.
    for (int i = 0; i < 2; ++i)
        if (OhciProbeAllConnectedCards(1, static_cast<int>(maxTime), TestStopFlag) != 0) {
            FW_ERROR("ProbeOhciCards: error from OhciProbeAllConnectedCards");
            TavoSetErrorStatus(TAVO_ERR_RT_COMM_TIMEOUT, "ProbeOhciCards");
            ohciInternalError = 1;
            return COMMRT_E_TIMEOUT;
        }
    const COMMRT_EXTRA_INFO* recs[COMMRT_MAX_NODES];
    int numRecs = guidRecords(recs);
    for (int c = 0; c < OHCI_CARDS_PER_MACHINE; ++c) {
        COMMRT_OHCI_CARD& card = ohciCards.card[c];
        if (!ohciCards.cardLocal[c].opened) {
            // Clears what an earlier probe found, so a card the boss has closed since then doesn't
            // keep old neighbours.
            card.numCardsOnFwBus = 0;
            continue;
        }
        OhciInfo* dev = OhciGetDeviceStruct(ohciCards.cardLocal[c].OhciHandle);
        if (dev == nullptr) {
            FW_ERROR("Invalid OHCI handle for card # %d.", c);
            TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "ProbeOhciCards");
            return COMMRT_E_INVALID;
        }
        for (int e = 0; e < OHCI_MAX_NODES; ++e) {
            const OHCI_REM_CARD& rc = dev->pRemCard[e];
            // Skips device slots that hold no GUID and cards that are no longer on the bus.
            if ((rc.guid.hi == 0 && rc.guid.lo == 0) || rc.fwId == OHCI_NODE_NOT_ON_BUS) continue;
            bool known = false;
            // The list of an open card isn't emptied before a probe, so this check keeps a
            // repeated probe from adding the same GUID twice.
            for (int k = 0; k < card.numCardsOnFwBus && !known; ++k)
                known = card.remoteCard[k].guid.hi == rc.guid.hi && card.remoteCard[k].guid.lo == rc.guid.lo;
            if (known || card.numCardsOnFwBus >= OHCI_CARDS_ON_BUS) continue;
            // Looks for the GUID in the published records. The slot where it is found is the
            // card's number on its own host. Setting known ends both loops at the first match, and
            // a GUID nobody published is left out.
            for (int r = 0; r < numRecs && !known; ++r)
                for (int s = 0; s < recs[r]->nodeInfoLen / 8 && !known; ++s) {
                    GUID_T g = slotGuid(recs[r], s);
                    if (g.hi != rc.guid.hi || g.lo != rc.guid.lo) continue;
                    COMMRT_OHCI_CONNECTED_CARD& n = card.remoteCard[card.numCardsOnFwBus++];
                    n.guid = g;
                    n.ip = GetBinIpAddrFromLogNode(recs[r]->logicalNode);
                    n.cardNumber = static_cast<uint8_t>(s);
                    known = true;
                    FW_INFO(2, "ProbeOhciCards: local card # %d  connected to IP %s,  card # %d, GUID 0x%08x%08x", c, TvInetNtoa(ntohl(n.ip)),
                            s, g.hi, g.lo);
                }
        }
    }
    return 0;
}

// Keeps the GUID list that every partition published (read later by the probes and lookups).
int keepGuidList(const COMMRT_COMMON_EXTRA_INFO* common, size_t commonLen)
{
    free(pGuidList);
    // At least one byte is requested, so that null can only mean a lack of memory even for an
    // empty list.
    pGuidList = static_cast<COMMRT_COMMON_EXTRA_INFO*>(malloc(commonLen > 0 ? commonLen : 1));
    if (pGuidList == nullptr) {
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "CommRtInitOhci");
        return COMMRT_E_NOMEM;
    }
    memcpy(pGuidList, common, commonLen);
    guidListLen = commonLen;
    const COMMRT_EXTRA_INFO* recs[COMMRT_MAX_NODES];
    int numRecs = guidRecords(recs);
    for (int r = 0; r < numRecs; ++r) {
        FW_INFO(1, "OhciExtraInitFunc,  logicalNode %d", recs[r]->logicalNode);
        for (int s = 0; s < recs[r]->nodeInfoLen / 8; ++s) {
            GUID_T g = slotGuid(recs[r], s);
            if (g.hi || g.lo) FW_INFO(1, "OhciExtraInitFunc: card %d,  GUID 0x%08x%08x", s, g.hi, g.lo);
        }
    }
    return 0;
}

// The boss's maps of the whole model: the master assigns the cards, the other bosses exchange
// their maps with it.
int exchangeBossMaps()
{
    // A boss that isn't the master makes one exchange and has no maps of other bosses to free.
    if (!TavoMaster) return ExchangeLocalMap();
    int r = InitBossInfo();
    // Each step builds on the one before, so the first failure skips the rest, while the clean-up
    // below still runs.
    if (r == 0) r = GetAllLocalMaps();
    if (r == 0) r = AssignOhciCards();
    if (r == 0) r = SendAllLocalMaps();
    // Entry 0 is left alone. The other pointers are cleared after freeing because bossMap is
    // global and stays in use as a structure.
    for (int i = 1; i < bossMap.numBosses && i < OHCI_MAX_BOSSES; ++i) {
        free(bossMap.boss[i].pCards);
        free(bossMap.boss[i].pMap);
        bossMap.boss[i].pCards = nullptr;
        bossMap.boss[i].pMap = nullptr;
    }
    return r;
}

// The boss of a machine: probes its cards, waits for its partitions' links, takes part in the
// card assignment, then closes the cards (each partition opens its own) and releases the others.
int bossAssignCards()
{
    int r = ProbeOhciCards();
    if (r != 0) return r;
    // With the usual maxTime of 15000 this allows 75 seconds, and with debugging on 50 minutes.
    bool any = waitFor(5 * maxTime, [] {
        for (int i = 0; i < pOhciLocalMap->numLocalSubsys && i < OhciLocalMapCapacity(); ++i)
            if (pOhciLocalMap->localSubsys[i].lsFlags & LS_INITIALIZED) return true;
        return false;
    });
    if (!any) {
        FW_ERROR("Waiting in vain for local subsystems's OHCI connection information");
        TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "CommRtInitOhci");
        return COMMRT_E_TIMEOUT;
    }
    r = exchangeBossMaps();
    if (r != 0) return r;
    FW_INFO(2, "CommRtInitOhci: going to close OHCI cards");
    // The cards must be closed before LS_ASSIGNED is raised below, since that flag sends the other
    // partitions on to open the same cards themselves.
    for (int c = 0; c < OHCI_CARDS_PER_MACHINE; ++c) {
        COMMRT_OHCI_CARD_LOCAL_INFO& l = ohciCards.cardLocal[c];
        if (!l.opened) continue;
        OhciRemoveAllRecvRequests(l.OhciHandle);
        OhciClose(l.OhciHandle);
        l.opened = 0;
        l.OhciHandle = nullptr;
    }
    ohciCards.numCards = 0;
    // This flag goes to every listed partition, whether or not its links got cards. The
    // sendAssigned and recvAssigned flags of each connection tell that.
    for (int i = 0; i < pOhciLocalMap->numLocalSubsys && i < OhciLocalMapCapacity(); ++i)
        pOhciLocalMap->localSubsys[i].lsFlags |= LS_ASSIGNED;
    return 0;
}

// Another partition of the machine waits until its boss has assigned its links.
int waitForAssignment()
{
    COMMRT_OHCI_LOCAL_MAP_ELEMENT* e = ownElement();
    if (e == nullptr) {
        FW_ERROR("CommRtInitOhci: couldn't find OHCI map");
        TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "CommRtInitOhci");
        return COMMRT_E_INVALID;
    }
    // The captured entry stays mapped during the wait, because OhciExtraInitFunc releases the map
    // only after all its steps.
    if (!waitFor(5 * maxTime, [e] { return (e->lsFlags & LS_ASSIGNED) != 0; })) {
        FW_ERROR("Waiting in vain for local subsystem's OHCI connection information");
        TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "CommRtInitOhci");
        return COMMRT_E_TIMEOUT;
    }
    return 0;
}

// Gives each link the local and remote card numbers its map entry assigned.
void applyAssignment(const COMMRT_OHCI_LOCAL_MAP_ELEMENT* e, int numEntries)
{
    // Pass 0 handles sending and pass 1 receiving, as one entry can carry different cards for
    // each. With localSendCardNumber 1 and remSendCardNumber 0 for node 3, the send link to node 3
    // goes from local card 1 to that host's card 0. A direction without its flag keeps the zeros
    // from calloc.
    for (int k = 0; k < numEntries; ++k) {
        const OHCI_REMOTE_NODE& r = e->ohciRemoteNode[k];
        for (int pass = 0; pass < 2; ++pass) {
            bool send = pass == 0;
            if (!(r.rnFlags & (send ? sendAssigned : recvAssigned))) continue;
            COMMRT_OHCI_XFER_LIST* l = send ? pOhciSends : pRecvs;
            for (int i = 0; l != nullptr && i < l->numXfers; ++i)
                if (l->conns[i].remoteLogicalNode == r.remoteLogicalNode) {
                    l->conns[i].localCardNumber = send ? r.localSendCardNumber : r.localRecvCardNumber;
                    l->conns[i].remCardNumber = send ? r.remSendCardNumber : r.remRecvCardNumber;
                }
        }
    }
}

// Opens every local card an assigned link uses. 0, or COMMRT_E_INVALID when one is missing.
int openAssignedCards(const COMMRT_OHCI_LOCAL_MAP_ELEMENT* e, int numEntries)
{
    for (int k = 0; k < numEntries; ++k) {
        const OHCI_REMOTE_NODE& r = e->ohciRemoteNode[k];
        for (int pass = 0; pass < 2; ++pass) {
            bool send = pass == 0;
            if (!(r.rnFlags & (send ? sendAssigned : recvAssigned))) continue;
            int c = send ? r.localSendCardNumber : r.localRecvCardNumber;
            // Several links can share a card, so one already opened in this loop is passed over.
            // Opening it again would run into its own reservation.
            if (c < OHCI_CARDS_PER_MACHINE && ohciCards.cardLocal[c].opened) continue;
            if (c >= OHCI_CARDS_PER_MACHINE || OpenOneOhciCard(c) != 0) {
                // Card numbers start at 0, so a link assigned to card 2 needs three cards.
                FW_ERROR("Not enough OHCI cards found on this physical node (need %d)", c + 1);
                TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "CommRtInitOhci");
                return COMMRT_E_INVALID;
            }
            FW_INFO(2, "CommRtInitOhci: OpenOneOhciCard done for card # %d", c);
        }
    }
    return 0;
}

// All partitions meet once through the controller after opening their cards.
int passOpenBarrier(unsigned* pExchangeDone)
{
    // The four zero bytes carry no information. What counts is the exchange itself, and so the
    // answer is freed unread.
    uint8_t barrier[COMMRT_EXTRA_INFO_HEAD + 4] = {};
    auto* rec = reinterpret_cast<COMMRT_EXTRA_INFO*>(barrier);
    rec->nodeInfoLen = 4;
    rec->logicalNode = TavoLogicalNode;
    rec->last = 0;
    void* answer = nullptr;
    *pExchangeDone = 1;
    // The exchange flag is already set at this point, so the caller sees the exchange as made even
    // if this call fails.
    int r = SendCommrtExtraInfo(0, barrier, &answer);
    free(answer);
    return r;
}

// Every received block must fit what the smallest opened card accepts. 0, or COMMRT_E_MEDIUM.
int checkReceiveSizes()
{
    unsigned long limit = 0;
    for (int c = 0; c < OHCI_CARDS_PER_MACHINE; ++c) {
        if (!ohciCards.cardLocal[c].opened) continue;
        unsigned long m = OhciGetMaxRecBytes(ohciCards.cardLocal[c].OhciHandle);
        // A card that reports 0 sets no bound. Reports of 0, 4096 and 2048 give a limit of 2048: a
        // link of 2048 bytes passes and one of 2049 is refused. If all report 0, nothing is
        // checked.
        if (m != 0 && (limit == 0 || m < limit)) limit = m;
    }
    for (int i = 0; pRecvs != nullptr && i < pRecvs->numXfers; ++i) {
        const COMMRT_DATA_BLOCK_LIST* d = pRecvs->conns[i].pRtConn->dataDescr;
        unsigned long size = d ? d->totalLenBytes : 0;
        if (limit != 0 && size > limit) {
            FW_ERROR("CommRtInitOhci: data size (%d) from logical node %d is bigger than OHCI card's max transfer size (%u)",
                     static_cast<int>(size), pRecvs->conns[i].remoteLogicalNode, static_cast<unsigned>(limit));
            TavoSetErrorStatus(TAVO_ERR_INVALID_PARAMETERS, "CommRtInitOhci");
            return COMMRT_E_MEDIUM;
        }
    }
    return 0;
}

// Second half of the start-up, in a fixed order: GUID list, assignment, opening, barrier, probe,
// size check. Each step needs the results of those before it. OhciExtraInitFunc wraps it so that
// the many early returns needn't release the map.
int extraInitFunc(const COMMRT_COMMON_EXTRA_INFO* common, size_t commonLen, unsigned* pExchangeDone)
{
    *pExchangeDone = 0;
    int r = keepGuidList(common, commonLen);
    if (r == 0) r = isBoss() ? bossAssignCards() : waitForAssignment();
    if (r != 0) return r;
    COMMRT_OHCI_LOCAL_MAP_ELEMENT* e = ownElement();
    if (e == nullptr) {
        FW_ERROR("CommRtInitOhci: couldn't find OHCI map");
        TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "CommRtInitOhci");
        return COMMRT_E_INVALID;
    }
    // Limits a count read from shared memory to the size of the connection array.
    int numEntries = e->numConnections > OHCI_MAP_MAX_CONNECTIONS ? OHCI_MAP_MAX_CONNECTIONS : e->numConnections;
    applyAssignment(e, numEntries);
    r = openAssignedCards(e, numEntries);
    if (r == 0) r = passOpenBarrier(pExchangeDone);
    if (r != 0) return r;
    usleep(200000);
    // Past the barrier the partitions have opened their cards, so they can now be seen on the bus.
    // For a partition that isn't the boss this is its first probe.
    r = ProbeOhciCards();
    if (r == 0) r = checkReceiveSizes();
    if (r != 0) return r;
    OhciInitDone = 1;
    return 0;
}
}  // namespace

// The larger of the two partition counts, at most 255 to match the one-byte node numbers. Counts
// of 4 and 6 give 6; 300 and 6 give 255. The map's size follows from it, so all processes of a
// machine must arrive at the same value.
int OhciLocalMapCapacity(void)
{
    int n = TvGetNumSubSys();
    return nbSubSys > n ? (nbSubSys > 255 ? 255 : nbSubSys) : (n > 255 ? 255 : n);
}

size_t OhciLocalMapBytes(int n) { return 1 + static_cast<size_t>(n) * OHCI_MAP_ELEMENT_SIZE; }

// The reverse of GetRemoteGuid: from a GUID to its host's IP address, or 0 if nobody published it.
// Pass a real GUID, as slots of unopened cards are published as zeros and would match a zero one.
uint32_t OhciIpOfGuid(const GUID_T* guid)
{
    const COMMRT_EXTRA_INFO* recs[COMMRT_MAX_NODES];
    int n = guidRecords(recs);
    for (int r = 0; r < n; ++r)
        for (int s = 0; s < recs[r]->nodeInfoLen / 8; ++s) {
            GUID_T g = slotGuid(recs[r], s);
            if (g.hi == guid->hi && g.lo == guid->lo) return GetBinIpAddrFromLogNode(recs[r]->logicalNode);
        }
    return 0;
}

// Gives null for a number out of range and for a card that isn't open, including one whose slot
// still holds a handle because it was found reserved.
void* OhciCardHandle(int card)
{
    if (card < 0 || card >= OHCI_CARDS_PER_MACHINE || !ohciCards.cardLocal[card].opened) return nullptr;
    return ohciCards.cardLocal[card].OhciHandle;
}

// Fills the data blocks in order from a message that lies in two pieces. With blocks of 6 and 4
// bytes and pieces of 8 and 2, the first block takes 6 bytes from piece one; the second takes its
// last 2 and then both bytes of piece two. If the pieces run out, the rest of the blocks keeps its
// old content.
void OhciScatterPieces(const COMMRT_DATA_BLOCK_LIST* l, const char* p1, int left1, const char* p2, int left2)
{
    // An absent piece or a negative length counts as empty, so the copies below never see either.
    if (p1 == nullptr || left1 < 0) left1 = 0;
    if (p2 == nullptr || left2 < 0) left2 = 0;
    for (int i = 0; l != nullptr && i < l->numDataBlocks; ++i) {
        char* dst = static_cast<char*>(l->dataBlock[i].data);
        int need = static_cast<int>(l->dataBlock[i].dataLenBytes);
        int a = need < left1 ? need : left1;
        if (a > 0) memcpy(dst, p1, a), p1 += a, left1 -= a, need -= a;
        // need now holds just what piece one could not supply, and the copy goes in behind those a
        // bytes.
        int b = need < left2 ? need : left2;
        if (b > 0) memcpy(dst + a, p2, b), p2 += b, left2 -= b;
    }
}

int OhciPass(void* handle, long wait)
{
    OhciHandlerParamStruct p = {handle, wait};
    return OhciSearchPacket(&p);
}

extern "C" {

// Has the plain C signature the driver calls expect, as it is passed to them as their stop
// callback.
int TestStopFlag(void) { return CommRtStopRaised(); }

// Decides whether node n leads its machine: it does unless a lower-numbered node that hasn't been
// removed has a name beginning with n's name. With "1 hostA 2 hostA 3 hostB", nodes 1 and 3 lead;
// if node 1 is removed, node 2 takes over from it. Without a map, each node leads itself.
int IsBossOfOhciIn(int n, const char* map, const int* removed, int numRemoved)
{
    if (map == nullptr) return 1;
    struct Pair {
        long node;
        char name[256];
    };
    Pair pairs[TAVO_NODE_MAP_MAX_PAIRS];
    int count = 0;
    const char* p = map;
    while (count < TAVO_NODE_MAP_MAX_PAIRS) {
        while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
        char* end = nullptr;
        long v = strtol(p, &end, 10);
        // Parsing ends at the first entry that is no whole number or is 0. The pairs read before
        // it still count.
        if (end == p || v == 0 || (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n')) break;
        p = end;
        while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
        size_t len = strcspn(p, " \t\n");
        Pair& pr = pairs[count++];
        pr.node = v;
        snprintf(pr.name, sizeof pr.name, "%.*s", static_cast<int>(len), p);
        p += len;
        if (len == 0) break;
    }
    const char* mine = nullptr;
    for (int i = 0; i < count && mine == nullptr; ++i)
        if (pairs[i].node == n) mine = pairs[i].name;
    // A node the map doesn't list has nobody to share with and acts as its own boss.
    if (mine == nullptr) return 1;
    for (int i = 0; i < count; ++i) {
        bool isRemoved = false;
        for (int k = 0; k < numRemoved && !isRemoved; ++k) isRemoved = removed[k] == pairs[i].node;
        if (isRemoved) {
            // A removed node can't lead, and it is skipped as a rival for the others.
            if (pairs[i].node == n) return 0;
            continue;
        }
        if (pairs[i].node < n && strncmp(pairs[i].name, mine, strlen(mine)) == 0) return 0;
    }
    return 1;
}

int IsBossOfOhci(int logicalNode) { return IsBossOfOhciIn(logicalNode, getenv("nODE_mAP_lOG_nAME"), nullptr, 0); }

// Finds the GUID of card c on the host of a node. The output is zeroed first, so a failed lookup
// leaves a zero GUID rather than old content.
int GetRemoteGuid(int node, int c, GUID_T* out)
{
    GUID_T none = {0, 0};
    if (out) *out = none;
    uint32_t ip = GetBinIpAddrFromLogNode(node);
    FW_INFO(2, "GetRemoteGuid: logicalNode %d (on IP %s),  card # %d", node, TvInetNtoa(ntohl(ip)), c);
    const COMMRT_EXTRA_INFO* recs[COMMRT_MAX_NODES];
    int n = guidRecords(recs);
    for (int r = 0; r < n; ++r) {
        // Compares IP addresses, not node numbers, because only the boss of a machine publishes
        // GUIDs. If nodes 1 and 2 share a host and 1 is the boss, a question about node 2 is
        // answered from node 1's record.
        if (recs[r]->nodeInfoLen < 8 || GetBinIpAddrFromLogNode(recs[r]->logicalNode) != ip) continue;
        int cards = recs[r]->nodeInfoLen / 8;
        if (c < 0 || c >= cards) {
            FW_INFO(2, "GetRemoteGuid: requested card # is %d, but there are only %d cards on that host", c, cards);
            return COMMRT_E_INVALID;
        }
        if (out) *out = slotGuid(recs[r], c);
        return 0;
    }
    FW_INFO(2, "GetRemoteGuid: not found");
    return COMMRT_E_INVALID;
}

// First half of the start-up. On success a boss gets a heap record of its card GUIDs in
// pExtraInfo, which then belongs to the caller; other processes get null there. The returned
// function must run next, once the records of all have been gathered.
int CommRtInitOhci(COMMRT_XFER_LIST* sends, COMMRT_XFER_LIST* recvs, COMMRT_EXTRA_INFO** pExtraInfo,
                   COMMRT_EXTRA_INIT_FUNC* pExtraInitFunc)
{
    if (OhciInitDone) return 0;
    // This forgets the handles without closing them, so cards left open by a failed start-up have
    // to go through CommRtCloseOhci first.
    memset(&ohciCards, 0, sizeof ohciCards);
    memset(&bossMap, 0, sizeof bossMap);
    const char* d = getenv("TAVO_DEBUG");
    // Ten minutes with TAVO_DEBUG set to ON in any letter case, otherwise 15 seconds.
    maxTime = d != nullptr && strcasecmp(d, "ON") == 0 ? 600000 : 15000;
    if (pExtraInfo) *pExtraInfo = nullptr;
    if (isBoss()) FW_INFO(3, "CommRtInitOhci: BossOfOhci");
    freeList(pOhciSends);
    freeList(pRecvs);
    pOhciSends = buildList(sends);
    pRecvs = buildList(recvs);
    // A null list is an error only if the core supplied one; having no sends or no receives is
    // fine.
    if ((sends != nullptr && pOhciSends == nullptr) || (recvs != nullptr && pRecvs == nullptr)) {
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "CommRtInitOhci");
        return COMMRT_E_NOMEM;
    }
    int r = PublishOhciLinks();
    if (r != 0) {
        TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "CommRtInitOhci");
        releaseLocalMap();
        return r;
    }
    if (isBoss()) {
        r = OpenAllOhciCards();
        if (r != 0) {
            releaseLocalMap();
            return r;
        }
        // Eight bytes per slot after the head: three slots make 24. The allocation below is never
        // smaller than the structure itself.
        size_t len = COMMRT_EXTRA_INFO_HEAD + 8u * ohciCards.numCards;
        auto* rec = static_cast<COMMRT_EXTRA_INFO*>(calloc(1, len > sizeof(COMMRT_EXTRA_INFO) ? len : sizeof(COMMRT_EXTRA_INFO)));
        if (rec == nullptr) {
            TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "CommRtInitOhci");
            releaseLocalMap();
            return COMMRT_E_NOMEM;
        }
        rec->nodeInfoLen = static_cast<uint16_t>(8u * ohciCards.numCards);
        rec->logicalNode = TavoLogicalNode;
        for (int c = 0; c < ohciCards.numCards; ++c) {
            // The slot of an unopened card keeps the zeros from calloc, so the position of a GUID
            // still equals its card number.
            if (!ohciCards.cardLocal[c].opened) continue;
            OhciInfo* dev = OhciGetDeviceStruct(ohciCards.cardLocal[c].OhciHandle);
            if (dev == nullptr) {
                ohciInternalError = 1;
                FW_ERROR("CommRtInitOhci: internal error, invalid OHCI handle for card # %d", c);
                free(rec);
                releaseLocalMap();
                return COMMRT_E_INVALID;
            }
            memcpy(rec->info + 8 * c, &dev->guid.hi, 4);
            memcpy(rec->info + 8 * c + 4, &dev->guid.lo, 4);
            FW_INFO(2, "CommRtInitOhci: returning GUID 0x%08x%08x for card # %d", dev->guid.hi, dev->guid.lo, c);
        }
        if (pExtraInfo) *pExtraInfo = rec;
        else free(rec);
    }
    // Set for every process, as the partitions that publish nothing also have to wait for their
    // assignment and open cards.
    if (pExtraInitFunc) *pExtraInitFunc = OhciExtraInitFunc;
    return 0;
}

// Releases the shared map on success and failure alike, and reports whether the exchange took
// place even when the result is an error.
int OhciExtraInitFunc(const COMMRT_COMMON_EXTRA_INFO* common, size_t commonLen, unsigned* pExchangeDone)
{
    unsigned done = 0;
    int r = extraInitFunc(common, commonLen, &done);
    if (pExchangeDone) *pExchangeDone = done;
    releaseLocalMap();
    return r;
}

int CommRtRecvPrepOhci(int remoteNode, void** connDescr, COMMRT_XFER_FUNC* xferFunc)
{
    COMMRT_CONN_OHCI* c = OhciInitDone ? findConn(pRecvs, remoteNode) : nullptr;
    if (c == nullptr) {
        FW_ERROR("CommRtRecvPrepOhci : cannot find logical node %d.", remoteNode);
        TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, "CommRtRecvPrepOhci");
        return COMMRT_E_INVALID;
    }
    *connDescr = c;
    *xferFunc = CommRtRecvOhci;
    // The remote card's GUID goes into the request before the request is handed to the driver. The
    // request lives inside the link, so the link must stay allocated until the request is removed.
    GetRemoteGuid(remoteNode, c->remCardNumber, &c->recvRequest.guid);
    return OhciAddRecvRequest(OhciCardHandle(c->localCardNumber), &c->recvRequest);
}

int CommRtSendPrepOhci(int remoteNode, void** connDescr, COMMRT_XFER_FUNC* xferFunc)
{
    COMMRT_CONN_OHCI* c = OhciInitDone ? findConn(pOhciSends, remoteNode) : nullptr;
    if (c == nullptr) {
        FW_ERROR("CommRtSendPrepOhci : cannot find logical node %d.", remoteNode);
        TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, "CommRtSendPrepOhci");
        return COMMRT_E_INVALID;
    }
    *connDescr = c;
    *xferFunc = CommRtSendOhci;
    c->pRemCard = nullptr;
    void* h = OhciCardHandle(c->localCardNumber);
    OhciInfo* dev = h != nullptr ? OhciGetDeviceStruct(h) : nullptr;
    const char* nb = getenv("OHCI_NO_BROADCAST");
    // With exactly two nodes on the bus, the only other one is the receiver, so a broadcast
    // reaches nobody else and no remote card has to be looked up. Setting OHCI_NO_BROADCAST to on
    // forces the lookup.
    if (dev != nullptr && dev->totalNumNodes == 2 && !(nb != nullptr && strcasecmp(nb, "on") == 0)) {
        FW_INFO(1, "CommRtSendPrepOhci: (card %d) using broadcast to send to logical node %d", c->localCardNumber, remoteNode);
        return 0;
    }
    GUID_T g;
    GetRemoteGuid(remoteNode, c->remCardNumber, &g);
    // Unlike the broadcast case, this needs the remote card on this very bus; being in the GUID
    // list isn't enough.
    if (h == nullptr || OhciFindRemoteCardByGuid(h, &g, &c->pRemCard) != 0) {
        char ip[25] = "";
        GetIpAddrFromLogNode(remoteNode, ip, sizeof ip);
        FW_ERROR("CommRtSendPrepOhci: Ohci connection error, couldn't find card # %d on remote node with IP %s (GUID 0x%08x%08x) connected to local card # %d",
                 c->remCardNumber, ip, g.hi, g.lo, c->localCardNumber);
        TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, "CommRtSendPrepOhci");
        c->pRemCard = nullptr;
        return COMMRT_E_INVALID;
    }
    return 0;
}

// Receives need no descriptor, since CommRtRecvOhci copies straight from the buffers of its
// request. For a send, the buffer size is fixed here from the block list's total length.
int CommRtBufPrepOhci(void* connDescr, COMMRT_DATA_BLOCK_LIST* blocks, COMMRT_OPER_ENUM oper, void** xferDescr, void**)
{
    if (oper == COMMRT_OPER_RECV) return 0;
    auto* c = static_cast<COMMRT_CONN_OHCI*>(connDescr);
    if (c == nullptr || xferDescr == nullptr) return COMMRT_E_INVALID;
    TxTransaction* tx = nullptr;
    int r = OhciAllocAsyncSendDescr(OhciCardHandle(c->localCardNumber), blocks ? blocks->totalLenBytes : 0, &tx);
    if (r != 0) {
        FW_ERROR("CommRtBufPrepOhci: error %d from OhciAllocAsyncSendDescr", r);
        return r;
    }
    *xferDescr = tx;
    return 0;
}

// Sends one step: waits until the previous send from this buffer is done, gathers the blocks into
// it and starts the new send. It returns without waiting for that one, so a failure of its
// completion shows up at the next step.
int CommRtSendOhci(void* connDescr, void* xferDescr, void*)
{
    if (ohciInternalError) return COMMRT_E_INVALID;
    auto* c = static_cast<COMMRT_CONN_OHCI*>(connDescr);
    auto* tx = static_cast<TxTransaction*>(xferDescr);
    void* h = OhciCardHandle(c->localCardNumber);
    // Without a card or descriptor no later step could work either, so the error is made
    // permanent.
    if (h == nullptr || tx == nullptr || OhciGetDeviceStruct(h) == nullptr) {
        ohciInternalError = 1;
        return COMMRT_E_INVALID;
    }
    const int64_t began = CommRtNowMs();
    // Has to come before the copy: the descriptor's buffer is reused, and new data would overwrite
    // a send still in progress.
    int done = OhciWaitLastSendDone(h, tx);
    if (done == EINTR) return COMMRT_E_STOPPED;
    if (done == EAGAIN) return CommRtPeerSilent(c->remoteLogicalNode, 1, CommRtNowMs() - began, "CommRtSendOhci");
    if (done != 0) {
        char what[80];
        if (done == EIO) snprintf(what, sizeof what, "the transmit context died before the last send completed");
        else snprintf(what, sizeof what, "the last send did not complete (error %d)", done);
        return CommRtMediumBroken(c->remoteLogicalNode, what, "CommRtSendOhci");
    }
    const COMMRT_DATA_BLOCK_LIST* l = c->pRtConn->dataDescr;
    char* p = tx->pData;
    uint32_t room = tx->transmitBuffSize;
    for (int i = 0; l != nullptr && i < l->numDataBlocks; ++i) {
        uint32_t n = l->dataBlock[i].dataLenBytes;
        // Tested before each copy. With a buffer of 16 and blocks of 10 and 8, the second block
        // finds room for 6 and the step fails before any send is started.
        if (n > room) return CommRtMediumBroken(c->remoteLogicalNode, "the data outgrew the send buffer", "CommRtSendOhci");
        memcpy(p, l->dataBlock[i].data, n);
        p += n;
        room -= n;
    }
    // A null pRemCard selects the broadcast chosen in CommRtSendPrepOhci.
    int started = OhciStartAsyncSend(h, tx, c->pRemCard);
    if (started != 0) {
        char what[64];
        snprintf(what, sizeof what, "the send could not start (error %d)", started);
        return CommRtMediumBroken(c->remoteLogicalNode, what, "CommRtSendOhci");
    }
    return COMMRT_OK;
}

void* CommRtOhciCardOf(void* connDescr)
{
    return connDescr != nullptr ? OhciCardHandle(static_cast<COMMRT_CONN_OHCI*>(connDescr)->localCardNumber) : nullptr;
}

// Returns the live request inside the link, not a copy. It is gone after CommRtCloseOhci.
OHCI_DESCRIPTOR* CommRtOhciRecvRequestOf(void* connDescr)
{
    return connDescr != nullptr ? &static_cast<COMMRT_CONN_OHCI*>(connDescr)->recvRequest : nullptr;
}

// Receives one step: waits for a filled buffer, spreads its content over the core's data blocks
// and marks the request done.
int CommRtRecvOhci(void* connDescr, void*, void*)
{
    if (ohciInternalError) return COMMRT_E_INVALID;
    auto* c = static_cast<COMMRT_CONN_OHCI*>(connDescr);
    if (c->bMonitoringEnabled == 1) *c->startCommTime = stamp();
    void* h = OhciCardHandle(c->localCardNumber);
    // Bounded in both modes (in interrupt mode a wait of 0 would have no end).
    const int bound = CommRtPeerBoundMs(c->transfers == 0);
    const int64_t began = CommRtNowMs();
    // The bound depends on whether this link has received anything yet, as the first message also
    // has to wait for the peer's start-up.
    int r = OhciWaitRecvReqAvail(h, &c->recvRequest, TestStopFlag, bound);
    if (r == EINTR) return COMMRT_E_STOPPED;  // a stop, not a failure of the link
    if (r == EAGAIN) {
        FW_ERROR("CommRtRecvOhci: Time out waiting for data from other(s) target(s)");
        return CommRtPeerSilent(c->remoteLogicalNode, 0, CommRtNowMs() - began, "CommRtRecvOhci");
    }
    if (r != 0) {
        char what[64];
        snprintf(what, sizeof what, "error %d waiting for data", r);
        return CommRtMediumBroken(c->remoteLogicalNode, what, "CommRtRecvOhci");
    }
    // Taken before the copy, so the two stamps enclose the wait and not the scattering.
    if (c->bMonitoringEnabled == 1) *c->stopCommTime = stamp();
    OHCI_DESCRIPTOR& q = c->recvRequest;
    // The request has two buffers, and the lowest bit of the running index selects one: index 5
    // means buffer 1.
    int s = q.currReadBufIndex & 1;
    // A buffer without data is a failure: the blocks would keep the last step's values as if new.
    bool fresh = q.buffOK[s] == 1;
    if (fresh) OhciScatterPieces(c->pRtConn->dataDescr, q.ptrData1[s], q.dataLength1[s], q.ptrData2[s], q.dataLength2[s]);
    // Comes after the copy, because the buffer must not be refilled while it is being read. It is
    // also called when there was no data, so the request moves on.
    OhciSetRecvReqDone(h, &q);
    if (!fresh) return CommRtMediumBroken(c->remoteLogicalNode, "a receive without data", "CommRtRecvOhci");
    // Counts successful receives only, so the start-up bound applies until the first one.
    ++c->transfers;
    return COMMRT_OK;
}

// Takes everything down in an order that matters: receive requests first, as they lie inside the
// lists freed later; then send descriptors, which need their card still open; then the lists and
// the cards. It also cleans up after a start-up that failed halfway.
void CommRtCloseOhci(void)
{
    bool any = OhciInitDone || pOhciSends != nullptr || pRecvs != nullptr;
    // Open cards count too, since a start-up can fail after opening them. With nothing left to do,
    // a repeated call returns early.
    for (int c = 0; c < OHCI_CARDS_PER_MACHINE; ++c) any = any || ohciCards.cardLocal[c].opened;
    if (!any) return;
    for (int c = 0; c < OHCI_CARDS_PER_MACHINE; ++c)
        if (ohciCards.cardLocal[c].opened) OhciRemoveAllRecvRequests(ohciCards.cardLocal[c].OhciHandle);
    for (int i = 0; pOhciSends != nullptr && i < pOhciSends->numXfers; ++i) {
        COMMRT_CONN_OHCI& c = pOhciSends->conns[i];
        void* h = OhciCardHandle(c.localCardNumber);
        // The descriptor is freed only if the core's connection was prepared with this very link,
        // and it is cleared afterwards so that it can't be freed twice.
        if (h != nullptr && c.pRtConn->xferDescr != nullptr && c.pRtConn->connDescr == &c) {
            OhciFreeAsyncSendDescr(h, static_cast<TxTransaction*>(c.pRtConn->xferDescr));
            c.pRtConn->xferDescr = nullptr;
        }
    }
    freeList(pRecvs);
    freeList(pOhciSends);
    for (int c = 0; c < OHCI_CARDS_PER_MACHINE; ++c) {
        COMMRT_OHCI_CARD_LOCAL_INFO& l = ohciCards.cardLocal[c];
        if (!l.opened) continue;
        OhciClose(l.OhciHandle);
        l.opened = 0;
        l.OhciHandle = nullptr;
    }
    ohciCards.numCards = 0;
    free(pGuidList);
    pGuidList = nullptr;
    guidListLen = 0;
    // Still mapped if CommRtInitOhci succeeded but OhciExtraInitFunc never ran.
    releaseLocalMap();
    // With both flags cleared, a new CommRtInitOhci can start from the beginning.
    ohciInternalError = 0;
    OhciInitDone = 0;
}

}  // extern "C"

namespace {
// Adapts CommRtInitOhci to the signature of the medium table, which has one more parameter that is
// ignored here.
int initOhci(COMMRT_XFER_LIST* s, COMMRT_XFER_LIST* r, uint16_t*, COMMRT_EXTRA_INFO** extra, COMMRT_EXTRA_INIT_FUNC* f)
{
    return CommRtInitOhci(s, r, extra, f);
}
// The entries are positional, so their order has to follow the fields of COMMRT_MEDIUM.
const COMMRT_MEDIUM kOhci = {COMMRT_TYPE_OHCI,   "FireWire",        initOhci,       CommRtRecvPrepOhci,
                             CommRtSendPrepOhci, CommRtBufPrepOhci, CommRtCloseOhci, nullptr};
}  // namespace

// The table is static and constant; the caller must not free it.
extern "C" const COMMRT_MEDIUM* CommRtOhciMedium(void) { return &kOhci; }
