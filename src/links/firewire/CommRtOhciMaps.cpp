// FireWire local map exchange between the bosses of the machines: the master's boss asks every other
// boss for its cards and local map, assigns the cards and sends the maps back, then broadcasts
// LOCAL_MAPS_DONE; the map packet codec checks every count against the bytes received.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/TavoSocket.h"
#include "links/CommRtMedia.h"
#include "links/firewire/CommRtOhci.h"
#include "links/firewire/CommRtOhciMaps.h"

namespace {
#define MX_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)
#define MX_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

const uint8_t kMapRequest[8] = {0xA5, 0x5A, 0xB4, 0x4B, 0xC3, 0x3C, 0xD2, 0x2D};
const size_t kEntryBytes = 13;

// Reads from two pieces in order.
struct Split {
    const char* p[2];
    int left[2];
    bool read(void* out, size_t n)
    {
        char* o = static_cast<char*>(out);
        for (int i = 0; i < 2 && n > 0; ++i) {
            size_t take = left[i] > 0 ? (n < static_cast<size_t>(left[i]) ? n : static_cast<size_t>(left[i])) : 0;
            if (take == 0) continue;
            memcpy(o, p[i], take);
            p[i] += take;
            left[i] -= static_cast<int>(take);
            o += take;
            n -= take;
        }
        return n == 0;
    }
};

uint32_t myIp() { return GetBinIpAddrFromLogNode(TavoLogicalNode); }

// Passes on a card until `ready`, the stop flag, a failed pass or `ms` milliseconds. 0 ready,
// COMMRT_E_MEDIUM failed.
template <class F>
int passUntil(void* h, uint64_t ms, F ready)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!ready()) {
        if (TestStopFlag() || OhciPass(h, 10) != 0) return COMMRT_E_MEDIUM;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t el = static_cast<uint64_t>((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        if (el >= ms) return COMMRT_E_MEDIUM;
    }
    return 0;
}

// Waits for the card's next transmit completion (bounded by the start-up limit).
int waitTxDone(void* h)
{
    uint8_t* seen = OhciTxDoneSeen(h);
    if (seen == nullptr) return 0;
    int r = passUntil(h, maxTime, [&] { return OhciTxCompleteCount(h) != *seen; });
    // Every completion counted so far is taken, so several sends on one card do not leave the count
    // behind for the next wait.
    *seen = OhciTxCompleteCount(h);
    return r;
}

// Takes the packet of a request's read slot as its two pieces.
void slot(OHCI_DESCRIPTOR& q, const char** p1, int* l1, const char** p2, int* l2, const char* who)
{
    int s = q.currReadBufIndex & 1;
    if (q.buffOK[s] != 1) MX_ERROR("%s: current buffer does not contain data", who);
    *p1 = q.ptrData1[s];
    *l1 = q.buffOK[s] == 1 && q.ptrData1[s] ? q.dataLength1[s] : 0;
    *p2 = q.ptrData2[s];
    *l2 = q.buffOK[s] == 1 && q.ptrData2[s] ? q.dataLength2[s] : 0;
}

bool isRequest(const char* p1, int l1, const char* p2, int l2)
{
    if (l1 + l2 < 8) return false;
    uint8_t head[8];
    Split s{{p1, p2}, {l1, l2}};
    s.read(head, 8);
    return memcmp(head, kMapRequest, 8) == 0;
}

int sendPacket(const char* who, int card, GUID_T* guid, const char* a, unsigned la, const char* b, unsigned lb,
               TxTransaction* txd)
{
    void* h = OhciCardHandle(card);
    if (h == nullptr || OhciGetDeviceStruct(h) == nullptr) {
        ohciInternalError = 1;
        return COMMRT_E_INVALID;
    }
    OHCI_REM_CARD* remote = nullptr;
    if (OhciFindRemoteCardByGuid(h, guid, &remote) != 0) {
        MX_ERROR("%s: Ohci connection error, node with GUID 0x%08x%08x unknown", who, guid->hi, guid->lo);
        TavoSetErrorStatus(TAVO_ERR_INVALID_PHYSICAL_NODE, who);
        ohciInternalError = 1;
        return COMMRT_E_MEDIUM;
    }
    int r = OhciWaitLastSendDone(h, txd);
    if (r != 0) {
        MX_ERROR("%s: (card # %d) error waiting for previous send", who, card);
        return r;
    }
    if (la + lb > txd->transmitBuffSize) return COMMRT_E_INVALID;
    memcpy(txd->pData, a, la);
    if (lb) memcpy(txd->pData + la, b, lb);
    MX_INFO(2, "%s: (local card # %d) sending to remote IP %s, FW id %d, len %u", who, card, TvInetNtoa(ntohl(OhciIpOfGuid(guid))),
            remote->fwId, la + lb);
    r = OhciStartAsyncSend(h, txd, remote);
    if (r != 0) MX_ERROR("%s: error sending packet", who);
    return r;
}

// Lowest opened local card whose bus list holds (ip, card `remote` when >= 0); the smallest remote
// card number of that machine in *remote when it is -1.
int cardToward(uint32_t ip, int* remote)
{
    int best = -1;
    if (*remote < 0) {
        for (int c = 0; c < OHCI_CARDS_PER_MACHINE; ++c) {
            if (!ohciCards.cardLocal[c].opened) continue;
            for (int k = 0; k < ohciCards.card[c].numCardsOnFwBus && k < OHCI_CARDS_ON_BUS; ++k)
                if (ohciCards.card[c].remoteCard[k].ip == ip && (best < 0 || ohciCards.card[c].remoteCard[k].cardNumber < best))
                    best = ohciCards.card[c].remoteCard[k].cardNumber;
        }
        if (best < 0) return -1;
        *remote = best;
    }
    for (int c = 0; c < OHCI_CARDS_PER_MACHINE; ++c) {
        if (!ohciCards.cardLocal[c].opened) continue;
        for (int k = 0; k < ohciCards.card[c].numCardsOnFwBus && k < OHCI_CARDS_ON_BUS; ++k)
            if (ohciCards.card[c].remoteCard[k].ip == ip && ohciCards.card[c].remoteCard[k].cardNumber == *remote) return c;
    }
    return -1;
}
}  // namespace

extern "C" {

int OhciCompressCards(const COMMRT_OHCI_CARDS* cards, char** out, unsigned* len)
{
    int n = cards->numCards > OHCI_CARDS_PER_MACHINE ? OHCI_CARDS_PER_MACHINE : cards->numCards;
    size_t total = 1;
    for (int c = 0; c < n; ++c) {
        int k = cards->card[c].numCardsOnFwBus > OHCI_CARDS_ON_BUS ? OHCI_CARDS_ON_BUS : cards->card[c].numCardsOnFwBus;
        total += 2 + kEntryBytes * k;
    }
    char* b = static_cast<char*>(malloc(total));
    if (b == nullptr) return COMMRT_E_NOMEM;
    char* p = b;
    *p++ = static_cast<char>(n);
    for (int c = 0; c < n; ++c) {
        const COMMRT_OHCI_CARD& card = cards->card[c];
        int k = card.numCardsOnFwBus > OHCI_CARDS_ON_BUS ? OHCI_CARDS_ON_BUS : card.numCardsOnFwBus;
        *p++ = static_cast<char>(card.assignedLogicalNode);
        *p++ = static_cast<char>(k);
        for (int e = 0; e < k; ++e) {
            const COMMRT_OHCI_CONNECTED_CARD& r = card.remoteCard[e];
            memcpy(p, &r.guid.hi, 4);
            memcpy(p + 4, &r.guid.lo, 4);
            memcpy(p + 8, &r.ip, 4);
            p[12] = static_cast<char>(r.cardNumber);
            p += kEntryBytes;
        }
    }
    *out = b;
    *len = static_cast<unsigned>(total);
    return 0;
}

int DecompressLocalMap(COMMRT_OHCI_CARDS** cardsOut, unsigned* cardsLen, COMMRT_OHCI_LOCAL_MAP** mapOut, unsigned* mapLen,
                       const char* piece1, int len1, const char* piece2, int len2)
{
    Split s{{piece1, piece2}, {len1 > 0 && piece1 ? len1 : 0, len2 > 0 && piece2 ? len2 : 0}};
    auto cut = [&] {
        MX_INFO(2, "CopySplitBlock: internal error, total length (%d) bigger than sum of source lengths (%d, %d)", len1 + len2 + 1,
                len1, len2);
        return COMMRT_E_INVALID;
    };
    uint8_t n = 0;
    if (!s.read(&n, 1)) return cut();
    if (n > OHCI_CARDS_PER_MACHINE) return COMMRT_E_INVALID;
    auto* cards = static_cast<COMMRT_OHCI_CARDS*>(calloc(1, sizeof(COMMRT_OHCI_CARDS)));
    if (cards == nullptr) return COMMRT_E_NOMEM;
    cards->numCards = n;
    for (int c = 0; c < n; ++c) {
        uint8_t head[2];
        if (!s.read(head, 2) || head[1] > OHCI_CARDS_ON_BUS) {
            free(cards);
            return cut();
        }
        cards->card[c].assignedLogicalNode = head[0];
        cards->card[c].numCardsOnFwBus = head[1];
        for (int e = 0; e < head[1]; ++e) {
            uint8_t raw[kEntryBytes];
            if (!s.read(raw, kEntryBytes)) {
                free(cards);
                return cut();
            }
            COMMRT_OHCI_CONNECTED_CARD& r = cards->card[c].remoteCard[e];
            memcpy(&r.guid.hi, raw, 4);
            memcpy(&r.guid.lo, raw + 4, 4);
            memcpy(&r.ip, raw + 8, 4);
            r.cardNumber = raw[12];
        }
    }
    uint8_t m = 0;
    if (!s.read(&m, 1)) {
        free(cards);
        return cut();
    }
    auto* map = static_cast<COMMRT_OHCI_LOCAL_MAP*>(calloc(1, OhciLocalMapBytes(m > 0 ? m : 1)));
    if (map == nullptr) {
        free(cards);
        return COMMRT_E_NOMEM;
    }
    map->numLocalSubsys = m;
    bool ok = s.read(map->localSubsys, static_cast<size_t>(m) * OHCI_MAP_ELEMENT_SIZE);
    for (int i = 0; ok && i < m; ++i) ok = map->localSubsys[i].numConnections <= OHCI_MAP_MAX_CONNECTIONS;
    if (!ok) {
        free(cards);
        free(map);
        return cut();
    }
    *cardsOut = cards;
    *cardsLen = sizeof(COMMRT_OHCI_CARDS);
    *mapOut = map;
    *mapLen = static_cast<unsigned>(OhciLocalMapBytes(m));
    return 0;
}

int AssignOhciCards(void) { return AssignOhciCardsIn(&bossMap); }

int SendDataBlock(int card, GUID_T* guid, char* data, unsigned, TxTransaction* txd, int)
{
    return sendPacket("SendDataBlock", card, guid, data, 8, nullptr, 0, txd);
}

int SendOneLocalMap(int card, GUID_T* guid, const char* cards, unsigned cardLen, COMMRT_OHCI_LOCAL_MAP* map, unsigned mapLen,
                    TxTransaction* txd, int)
{
    return sendPacket("SendOneLocalMap", card, guid, cards, cardLen, reinterpret_cast<const char*>(map), mapLen, txd);
}

int InitBossInfo(void)
{
    bossMap.boss[0].pMap = pOhciLocalMap;
    bossMap.boss[0].pCards = &ohciCards;
    bossMap.boss[0].ip = myIp();
    bossMap.numBosses = 1;
    if (TvGetNumSubSys() < 2) return 0;
    NodeReturn nodes = GetAllLogicalNodesOfModel();
    for (int i = 0; i < 64 && nodes.Slave[i] != 0; ++i) {
        int node = static_cast<int>(nodes.Slave[i]);
        if (node == TavoLogicalNode || !IsBossOfOhci(node) || bossMap.numBosses >= OHCI_MAX_BOSSES) continue;
        uint32_t ip = GetBinIpAddrFromLogNode(node);
        bool seen = false;  // one entry per machine
        for (int b = 0; b < bossMap.numBosses && !seen; ++b) seen = bossMap.boss[b].ip == ip;
        if (seen) continue;
        COMMRT_OHCI_BOSS& e = bossMap.boss[bossMap.numBosses];
        memset(&e, 0, sizeof e);
        e.ip = ip;
        int remote = -1;
        e.cardNumber = cardToward(ip, &remote);
        if (e.cardNumber < 0) {
            MX_ERROR("Couldn't find OHCI card connected to machine with IP address %s", TvInetNtoa(ntohl(ip)));
            TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "InitBossInfo");
            return COMMRT_E_INVALID;
        }
        if (GetRemoteGuid(node, remote, &e.recvRequest.guid) != 0 || (e.recvRequest.guid.hi == 0 && e.recvRequest.guid.lo == 0)) {
            MX_ERROR("InitBossInfo: couldn't find remote OHCI card on machine with IP address %s connected to this machine's card # %d",
                     TvInetNtoa(ntohl(ip)), e.cardNumber);
            TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "InitBossInfo");
            return COMMRT_E_INVALID;
        }
        int r = OhciAddRecvRequest(OhciCardHandle(e.cardNumber), &e.recvRequest);
        if (r != 0) return r;
        bossMap.numBosses++;
    }
    return 0;
}

int GetAllLocalMaps(void)
{
    TxTransaction* tx[OHCI_MAX_BOSSES] = {};
    int result = 0;
    for (int cycle = 0; cycle < 75 && result == 0; ++cycle) {
        bool pendingAny = false;
        for (int i = 1; i < bossMap.numBosses && result == 0; ++i) {
            COMMRT_OHCI_BOSS& e = bossMap.boss[i];
            if (e.pMap != nullptr) continue;
            pendingAny = true;
            void* h = OhciCardHandle(e.cardNumber);
            if (tx[i] == nullptr && (result = OhciAllocAsyncSendDescr(h, 8, &tx[i])) != 0) {
                MX_ERROR("GetAllLocalMaps: (card # %d) could not allocate send buf", e.cardNumber);
                break;
            }
            MX_INFO(2, "GetAllLocalMaps: sending request through local card # %d to remote ip %s, GUID 0x%08x%08x for its local map",
                    e.cardNumber, TvInetNtoa(ntohl(e.ip)), e.recvRequest.guid.hi, e.recvRequest.guid.lo);
            int r = SendDataBlock(e.cardNumber, &e.recvRequest.guid, const_cast<char*>(reinterpret_cast<const char*>(kMapRequest)), 8,
                                  tx[i], static_cast<int>(maxTime / 1000));
            if (r != 0) {
                MX_ERROR("Couldn't get all local maps from OHCI hosts");
                TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "GetAllLocalMaps");
                result = r;
            }
        }
        if (!pendingAny || result != 0) break;
        usleep(750000);
        pendingAny = false;
        for (int i = 1; i < bossMap.numBosses && result == 0; ++i) {
            COMMRT_OHCI_BOSS& e = bossMap.boss[i];
            if (e.pMap != nullptr) continue;
            void* h = OhciCardHandle(e.cardNumber);
            if (h == nullptr || OhciGetDeviceStruct(h) == nullptr) {
                MX_ERROR("Couldn't get all local maps from OHCI hosts");
                TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "GetAllLocalMaps");
                result = COMMRT_E_INVALID;
                break;
            }
            int avail = 0;
            while (!avail) {
                if (TestStopFlag() || OhciTestRecvReqAvail(h, &e.recvRequest, &avail) != 0) {
                    ohciInternalError = 1;
                    result = COMMRT_E_MEDIUM;
                    break;
                }
                if (!avail && OhciEventRingEmpty(h)) break;
            }
            if (result != 0) break;
            if (!avail) {
                pendingAny = true;
                continue;
            }
            const char *p1, *p2;
            int l1, l2;
            slot(e.recvRequest, &p1, &l1, &p2, &l2, "GetAllLocalMaps");
            unsigned cl = 0, ml = 0;
            int r = DecompressLocalMap(&e.pCards, &cl, &e.pMap, &ml, p1, l1, p2, l2);
            OhciSetRecvReqDone(h, &e.recvRequest);
            if (r != 0) {
                MX_ERROR("Internal error getting local maps");
                TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "GetAllLocalMaps");
                result = r;
                break;
            }
            MX_INFO(2, "GetAllLocalMaps: (card # %d ) got map from remote IP %s GUID 0x%08x%08x:  %d cards, %d subsys", e.cardNumber,
                    TvInetNtoa(ntohl(OhciIpOfGuid(&e.recvRequest.guid))), e.recvRequest.guid.hi, e.recvRequest.guid.lo, e.pCards->numCards,
                    e.pMap->numLocalSubsys);
        }
        if (result == 0 && pendingAny && cycle == 74) {
            MX_ERROR("Couldn't get all local maps from OHCI hosts");
            TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "GetAllLocalMaps");
            result = COMMRT_E_INVALID;
        }
        if (!pendingAny) break;
    }
    for (int i = 1; i < bossMap.numBosses; ++i) {
        void* h = OhciCardHandle(bossMap.boss[i].cardNumber);
        if (h != nullptr) OhciRemoveAllRecvRequests(h);
        if (tx[i] != nullptr) OhciFreeAsyncSendDescr(h, tx[i]);
    }
    return result;
}

int SendAllLocalMaps(void)
{
    TxTransaction* tx[OHCI_MAX_BOSSES] = {};
    char* blocks[OHCI_MAX_BOSSES] = {};
    int result = 0;
    uint32_t mine = myIp();
    for (int i = 1; i < bossMap.numBosses && result == 0; ++i) {
        COMMRT_OHCI_BOSS& e = bossMap.boss[i];
        if (e.ip == mine || e.pCards == nullptr || e.pMap == nullptr) continue;
        unsigned cardLen = 0;
        if (OhciCompressCards(e.pCards, &blocks[i], &cardLen) != 0) {
            MX_ERROR("SendAllLocalMaps: could not compress local map");
            result = COMMRT_E_NOMEM;
            break;
        }
        unsigned mapLen = static_cast<unsigned>(OhciLocalMapBytes(e.pMap->numLocalSubsys));
        void* h = OhciCardHandle(e.cardNumber);
        if ((result = OhciAllocAsyncSendDescr(h, cardLen + mapLen, &tx[i])) != 0) {
            MX_ERROR("SendAllLocalMaps: (card # %d) could not allocate send buf", e.cardNumber);
            break;
        }
        result = SendOneLocalMap(e.cardNumber, &e.recvRequest.guid, blocks[i], cardLen, e.pMap, mapLen, tx[i],
                                 static_cast<int>(maxTime / 1000));
        usleep(100000);
    }
    for (auto& l : ohciCards.cardLocal) l.localMapsDoneSent = l.lastSendComplete = 0;
    for (int round = 0; round < 2 && result == 0; ++round) {
        for (int i = 1; i < bossMap.numBosses && result == 0; ++i) {
            COMMRT_OHCI_BOSS& e = bossMap.boss[i];
            if (e.ip == mine || e.cardNumber < 0 || e.cardNumber >= OHCI_CARDS_PER_MACHINE) continue;
            COMMRT_OHCI_CARD_LOCAL_INFO& l = ohciCards.cardLocal[e.cardNumber];
            void* h = OhciCardHandle(e.cardNumber);
            if (l.lastSendComplete || h == nullptr) continue;
            if (waitTxDone(h) != 0) result = COMMRT_E_MEDIUM;
            l.lastSendComplete = 1;
        }
        for (int i = 1; round == 0 && i < bossMap.numBosses && result == 0; ++i) {
            COMMRT_OHCI_BOSS& e = bossMap.boss[i];
            if (e.ip == mine || e.cardNumber < 0 || e.cardNumber >= OHCI_CARDS_PER_MACHINE) continue;
            COMMRT_OHCI_CARD_LOCAL_INFO& l = ohciCards.cardLocal[e.cardNumber];
            void* h = OhciCardHandle(e.cardNumber);
            if (l.localMapsDoneSent || h == nullptr) continue;
            int r = OhciBroadcastLocalMapsDone(h, mine, static_cast<int>(maxTime));
            if (r != 0) {
                TavoSetErrorStatus(TAVO_ERR_RT_COMM_TIMEOUT, "SendAllLocalMaps");
                result = r;
                break;
            }
            l.localMapsDoneSent = 1;
        }
        for (auto& l : ohciCards.cardLocal) l.lastSendComplete = 0;
    }
    if (result == 0) MX_INFO(2, "SendAllLocalMaps done");
    for (int i = 1; i < bossMap.numBosses; ++i) {
        if (tx[i] != nullptr) OhciFreeAsyncSendDescr(OhciCardHandle(bossMap.boss[i].cardNumber), tx[i]);
        free(blocks[i]);
    }
    return result;
}

}  // extern "C"

namespace {
// Takes the master's assignment of this machine's cards and links into the local map.
void applyMasterMap(const COMMRT_OHCI_CARDS* cards, const COMMRT_OHCI_LOCAL_MAP* map)
{
    for (int c = 0; c < cards->numCards && c < OHCI_CARDS_PER_MACHINE; ++c) {
        ohciCards.card[c].assignedLogicalNode = cards->card[c].assignedLogicalNode;
        if (cards->card[c].assignedLogicalNode)
            MX_INFO(2, "ExchangeLocalMap: card # %d assigned to logical node %d", c, cards->card[c].assignedLogicalNode);
    }
    int ne = map->numLocalSubsys < pOhciLocalMap->numLocalSubsys ? map->numLocalSubsys : pOhciLocalMap->numLocalSubsys;
    for (int i = 0; i < ne; ++i) {
        COMMRT_OHCI_LOCAL_MAP_ELEMENT& mine = pOhciLocalMap->localSubsys[i];
        const COMMRT_OHCI_LOCAL_MAP_ELEMENT& got = map->localSubsys[i];
        int nk = got.numConnections < mine.numConnections ? got.numConnections : mine.numConnections;
        if (nk > OHCI_MAP_MAX_CONNECTIONS) nk = OHCI_MAP_MAX_CONNECTIONS;
        for (int k = 0; k < nk; ++k) {
            OHCI_REMOTE_NODE& to = mine.ohciRemoteNode[k];
            const OHCI_REMOTE_NODE& from = got.ohciRemoteNode[k];
            if (from.rnFlags & sendAssigned) {
                to.rnFlags |= sendAssigned;
                to.localSendCardNumber = from.localSendCardNumber;
                to.remSendCardNumber = from.remSendCardNumber;
            }
            if (from.rnFlags & recvAssigned) {
                to.rnFlags |= recvAssigned;
                to.localRecvCardNumber = from.localRecvCardNumber;
                to.remRecvCardNumber = from.remRecvCardNumber;
            }
        }
    }
}

// Waits for the next block from the master, or for its notice that every map is done (once this
// machine's map came back). 0 with *avail set (0: the notice came); COMMRT_E_STOPPED the stop
// flag; COMMRT_E_MEDIUM a failed pass; COMMRT_E_TIMEOUT nothing within the start-up bound.
int nextFromMaster(void* h, OHCI_DESCRIPTOR* req, bool mapReceived, const uint8_t* done, int64_t start, int* avail)
{
    *avail = 0;
    while (!(mapReceived && *done > 0)) {
        if (TestStopFlag()) {
            ohciInternalError = 1;
            return COMMRT_E_STOPPED;
        }
        if (OhciTestRecvReqAvail(h, req, avail) != 0) {
            ohciInternalError = 1;
            return COMMRT_E_MEDIUM;
        }
        if (*avail) return 0;
        if (static_cast<uint64_t>(CommRtNowMs() - start) >= maxTime) {
            MX_ERROR("Cannot communicate with all OHCI cards.");
            TavoSetErrorStatus(TAVO_ERR_RT_COMM_TIMEOUT, "ExchangeLocalMap");
            return COMMRT_E_TIMEOUT;
        }
        OhciPass(h, 10);
    }
    MX_INFO(2, "ExchangeLocalMap: received notification that all Local Maps are done");
    return 0;
}

struct MapExchange {
    int card;
    void* h;
    GUID_T masterGuid;
    char* block;
    unsigned cardLen, mapLen;
    TxTransaction* tx;
};

// Answers the master's requests with this machine's map until the master's assignment and its
// notice that all maps are done have come. 0, or the failure.
int serveMaster(MapExchange& x)
{
    OHCI_DESCRIPTOR req = {};
    OhciAddRecvRequest(x.h, &req);
    uint8_t* done = OhciLocalMapsDoneCount(x.h);
    *done = 0;
    MX_INFO(2, "ExchangeLocalMap: (card # %d)  added recv request for card with GUID 0x%08x%08x", x.card, x.masterGuid.hi,
            x.masterGuid.lo);
    int64_t start = CommRtNowMs();
    bool mapReceived = false;
    int r = 0;
    for (;;) {
        int avail = 0;
        r = nextFromMaster(x.h, &req, mapReceived, done, start, &avail);
        if (r != 0 || !avail) break;
        const char *p1, *p2;
        int l1, l2;
        slot(req, &p1, &l1, &p2, &l2, "ExchangeLocalMap");
        if (isRequest(p1, l1, p2, l2)) {
            MX_INFO(2, "ExchangeLocalMap: (card # %d) got map request from master, len %d %d", x.card, l1, l2);
            OhciSetRecvReqDone(x.h, &req);
            r = SendOneLocalMap(x.card, &x.masterGuid, x.block, x.cardLen, pOhciLocalMap, x.mapLen, x.tx, static_cast<int>(maxTime / 1000));
            if (r != 0) break;
            continue;
        }
        COMMRT_OHCI_CARDS* cards = nullptr;
        COMMRT_OHCI_LOCAL_MAP* map = nullptr;
        unsigned cl = 0, ml = 0;
        int d = DecompressLocalMap(&cards, &cl, &map, &ml, p1, l1, p2, l2);
        OhciSetRecvReqDone(x.h, &req);
        if (d != 0) {
            MX_ERROR("Cannot decompress received maps.");
            TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "ExchangeLocalMap");
            r = COMMRT_E_INVALID;
            break;
        }
        MX_INFO(2, "ExchangeLocalMap: (card # %d) got map from master:  %d cards, %d subsys,  len %d, %d", x.card, cards->numCards,
                map->numLocalSubsys, l1, l2);
        applyMasterMap(cards, map);
        free(cards);
        free(map);
        mapReceived = true;
    }
    OhciRemoveAllRecvRequests(x.h);
    return r;
}
}  // namespace

extern "C" {

int ExchangeLocalMap(void)
{
    NodeReturn nodes = GetAllLogicalNodesOfModel();
    uint32_t masterIp = GetBinIpAddrFromLogNode(static_cast<int>(nodes.Master));
    int u = -1;
    MapExchange x = {};
    x.card = cardToward(masterIp, &u);
    if (x.card < 0) {
        MX_ERROR("Couldn't find OHCI card connected to machine with IP address %s", TvInetNtoa(ntohl(masterIp)));
        TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "ExchangeLocalMap");
        return COMMRT_E_INVALID;
    }
    GetRemoteGuid(static_cast<int>(nodes.Master), u, &x.masterGuid);
    if (OhciCompressCards(&ohciCards, &x.block, &x.cardLen) != 0) {
        MX_ERROR("ExchangeLocalMap: (card # %d) could not compress local map", x.card);
        return COMMRT_E_NOMEM;
    }
    x.mapLen = static_cast<unsigned>(OhciLocalMapBytes(pOhciLocalMap->numLocalSubsys));
    x.h = OhciCardHandle(x.card);
    int r = 0;
    if (x.cardLen + x.mapLen > OhciGetMaxRecBytes(x.h)) {
        // The master's card would drop the packet: say so now instead of timing out.
        MX_ERROR("ExchangeLocalMap: (card # %d) local map of %u bytes is bigger than OHCI card's max transfer size (%lu)", x.card,
                 x.cardLen + x.mapLen, OhciGetMaxRecBytes(x.h));
        TavoSetErrorStatus(TAVO_ERR_OHCI_INIT, "ExchangeLocalMap");
        r = COMMRT_E_INVALID;
    } else if ((r = OhciAllocAsyncSendDescr(x.h, x.cardLen + x.mapLen, &x.tx)) != 0) {
        MX_ERROR("ExchangeLocalMap: (card # %d) could not allocate send buf", x.card);
    } else {
        r = serveMaster(x);
        OhciFreeAsyncSendDescr(x.h, x.tx);
    }
    free(x.block);
    return r;
}

}  // extern "C"
