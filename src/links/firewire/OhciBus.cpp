// OHCI bus handling: PHY registers, bus resets, the processing of a completed reset (self-ID
// packets, node numbers, the remote cards identified by their configuration ROM), the lookups the
// link layer makes and the probes that wait until a reset has been processed.
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "links/CommRtMedia.h"
#include "links/firewire/OhciInternal.h"

namespace {
bool sameGuid(const GUID_T& a, const GUID_T& b) { return a.hi == b.hi && a.lo == b.lo; }
uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

// Runs one event pass; callers treat a nonzero result as a card that no longer answers.
int passNoWait(OhciInfoInt* c)
{
    OhciHandlerParamStruct p = {c, -1};
    return OhciSearchPacket(&p);
}

// Asks for at most 21 resets in a row, with the counter running from 0 to 20, and then only logs.
// A successful processBus sets the counter back to 0. The result is 0 so that retryWith can hand
// it on as the failure result.
int retry(OhciInfoInt* c)
{
    if (c->resetRetries <= 20) {
        c->resetRetries++;
        OhciBusReset(c, 0, 0x10);
        OHCI_INFO(3, OHCI_LIB, "OhciHandleBusReset: (card # %d) retrying Bus Reset", c->pub.cardNumber);
    } else {
        OHCI_ERR(OHCI_LIB, "OhciHandleBusReset: (card # %d) max number of reset retries", c->pub.cardNumber);
    }
    return 0;
}

// Port status of a self-ID packet's port field p (2 bits each, from bit `shift`).
bool hasParentPort(uint32_t q, const int* shifts, int n)
{
    // In a self-ID packet a port status of 2 means connected to the parent, 3 connected to a child
    // and 1 not connected.
    for (int i = 0; i < n; ++i)
        if (((q >> shifts[i]) & 3) == 2) return true;
    return false;
}

// Settles a card whose generation changed: passes until two see the same generation, then until
// the ring is empty. 0, EINTR or EIO.
int settle(OhciInfoInt* c, int (*stop)(void))
{
    uint8_t gen = c->selfIdGeneration;
    for (;;) {
        // The loop has no time limit of its own; a caller's timeoutMs no longer applies once
        // settling has begun.
        if (stop != nullptr && stop()) return EINTR;
        if (passNoWait(c) != 0) {
            OHCI_ERR(OHCI_LIB, "Cannot communicate with OHCI card # %d.", c->pub.cardNumber);
            return EIO;
        }
        // Both conditions are needed: an unchanged generation with events still queued could hide
        // another reset.
        if (c->selfIdGeneration == gen && OhciEventRingEmpty(c)) break;
        gen = c->selfIdGeneration;
    }
    // OhciProbeAllConnectedCards counts the cards that carry this mark.
    c->probed = 1;
    return 0;
}
}  // namespace

extern "C" {

// Returns the register's value from 0 to 255, or -1 on failure. The request for register 5 is
// 0x8500; an answer of 0x85400000 says done, register 5, value 0x40.
int OhciReadPHYReg(void* handle, unsigned long reg)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr) {
        g_OhciCurrentErr = Ohci_E_PHY_READ_NULL_HANDLE;
        return -1;
    }
    REG_WRITE(c, R_PHY_CONTROL, 0x8000u | ((reg & 0xF) << 8));
    // The PHY answers with a delay, and the control register is read only once afterwards.
    OhciSleepMs(1);
    uint32_t v = REG_READ(c, R_PHY_CONTROL);
    // Either sign of an answer will do, the done bit in the register or the received event.
    if ((v & 0x80000000u) == 0 && (REG_READ(c, R_INT_EVENT_SET) & EV_PHY_REG_RCVD) == 0) {
        g_OhciCurrentErr = Ohci_E_PHY_READ_NO_ANSWER;
        return -1;
    }
    g_OhciCurrentErr = Ohci_OK;
    // The answer names its register, so one that belongs to another read is not taken.
    return ((v >> 24) & 0xF) == (reg & 0xF) ? static_cast<int>((v >> 16) & 0xFF) : -1;
}

// Returns 1 on success and 0 on failure, unlike the read, which uses -1.
int OhciWritePHYReg(void* handle, unsigned long reg, char value)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr) {
        g_OhciCurrentErr = Ohci_E_PHY_WRITE_NULL_HANDLE;
        return 0;
    }
    // The cast to uint8_t keeps a negative char from spreading its sign into the register number.
    // Register 1 with 0x7F gives 0x417F.
    REG_WRITE(c, R_PHY_CONTROL, 0x4000u | ((reg << 8) & 0xF00) | static_cast<uint8_t>(value));
    // The first 100 polls run without a pause, for the usual quick write; the last 20 sleep 1 ms
    // each before giving up.
    for (int i = 0; i < 120; ++i) {
        // The controller clears this bit once the PHY has taken the write.
        if ((REG_READ(c, R_PHY_CONTROL) & 0x4000u) == 0) {
            g_OhciCurrentErr = Ohci_OK;
            return 1;
        }
        if (i >= 100) OhciSleepMs(1);
    }
    g_OhciCurrentErr = Ohci_E_PHY_WRITE_TIMEOUT;
    return 0;
}

// Flag 0x10 works through PHY register 1, flag 0x04 through register 5, with 0x08 choosing the
// value written there. Combining 0x10 with either of the others is refused. A return of 1 means
// that the reset was requested, not that it has been processed; OhciHandleBusReset does that.
int OhciBusReset(void* handle, unsigned char, int flags)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    bool ok = true;
    if (c == nullptr) {
        g_OhciCurrentErr = Ohci_E_BUS_NULL_HANDLE;
        ok = false;
    } else if ((flags & 0x10) && (flags & 0x0C)) {
        g_OhciCurrentErr = Ohci_E_BUS_RESET_FLAGS;
        ok = false;
    } else {
        if (flags & 0x10) OhciWritePHYReg(c, 1, 0x7F);
        if (flags & 0x04) OhciWritePHYReg(c, 5, (flags & 0x08) ? 0x43 : 0x40);
        OhciSleepMs(5);
        int r5 = OhciReadPHYReg(c, 5);
        // A register that cannot be read gives the same error as a reported loop.
        if (r5 < 0 || (r5 & 0x20)) {
            g_OhciCurrentErr = Ohci_E_BUS_LOOP;
            ok = false;
        } else {
            r5 = OhciReadPHYReg(c, 5);
            // A state timeout is only warned about; the reset still counts as triggered.
            if (r5 >= 0 && (r5 & 0x08)) OHCI_WARN(3, OHCI_LIB, "OhciBusReset : State timeout");
            OHCI_INFO(1, OHCI_LIB, "OhciBusReset: (card #%d) BusReset triggered", c->pub.cardNumber);
        }
    }
    if (!ok) {
        OHCI_ERR(OHCI_LIB, "OhciBusReset\tnot Ohci_OK");
        return 0;
    }
    g_OhciCurrentErr = Ohci_OK;
    return 1;
}

// Looks for the GUID among the first totalNumNodes entries, then for the first entry whose GUID is
// zero. A free entry is not claimed here, so the caller must store the GUID before the next
// lookup, or two cards would get the same index.
unsigned Tv1394FindRemCard(OhciInfoInt* c, const GUID_T* guid)
{
    for (unsigned i = 0; i < c->pub.totalNumNodes && i < OHCI_MAX_NODES; ++i)
        if (sameGuid(c->pub.pRemCard[i].guid, *guid)) return i;
    for (unsigned i = 0; i < OHCI_MAX_NODES; ++i)
        if (c->pub.pRemCard[i].guid.hi == 0 && c->pub.pRemCard[i].guid.lo == 0) return i;
    OHCI_ERR(OHCI_LIB, "Tv1394FindRemCard could not find free entry for remote card");
    return OHCI_REM_CARD_NONE_FREE;
}

}  // extern "C"

namespace {
// What one self-ID phase showed: the packets in the self-ID area and the nodes whose link is active.
struct SelfIdScan {
    // Points into the DMA area, not at a copy: quadlet 0 is a header, then each packet is followed
    // by its inverse.
    const uint32_t* buf = nullptr;
    uint32_t packets = 0;
    uint8_t active[OHCI_MAX_NODES] = {};
    int numActive = 0;
    // Used as an index by rootCheckFails, so that function may run only after at least one node
    // was counted.
    int lastIndex = -1;  // the last packet 0 counted
};

// Prints a self-ID packet and its fields (OHCI_VERBOSE_INIT).
void decodeSelfId(int card, uint32_t k, uint32_t q)
{
    OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d) SelfID[%d] = 0x%x", card, k, q);
    if ((q >> 30) != 2) return;  // said by the scan
    // Takes the given number of bits starting at shift: f(24, 6) is the node number in bits 24 to
    // 29.
    auto f = [q](int shift, int bits) { return static_cast<int>((q >> shift) & ((1u << bits) - 1)); };
    const int phy = f(24, 6);
    // Bit 23 tells packet 0, which has the node's own data and ports 0 to 2, from an extended
    // packet with further ports.
    if ((q & 0x00800000u) == 0) {
        OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d)   phy_ID %d  (selfid packet 0)", card, phy);
        OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d)   L %d, gap_cnt %d, sp %d, del %d", card, f(22, 1), f(16, 6), f(14, 2),
                  f(12, 2));
        OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d)   c %d, pwr %d, p0 %d, p1 %d", card, f(11, 1), f(8, 3), f(6, 2), f(4, 2));
        OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d)   p2 %d, i %d, m %d", card, f(2, 2), f(1, 1), f(0, 1));
        return;
    }
    const int seq = f(20, 3);
    if (seq > 2) {
        OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d)   phy_ID %d (self id packet %d) format not disassembled", card, phy, seq + 1);
        return;
    }
    // Packet 0 covers ports 0 to 2 and each extended one eight more: seq 0 starts at port 3, seq 1
    // at port 11, seq 2 at port 19.
    const int p = 3 + 8 * seq;  // the first port of this extended packet
    OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d)   phy_ID %d  (selfid packet %d)", card, phy, seq + 1);
    OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d)   rsv %d, p%d %d, p%d %d, p%d %d", card, f(18, 2), p, f(16, 2), p + 1,
              f(14, 2), p + 2, f(12, 2));
    OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d)   p%d %d, p%d %d, p%d %d, p%d %d", card, p + 3, f(10, 2), p + 4, f(8, 2),
              p + 5, f(6, 2), p + 6, f(4, 2));
    OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d)   p%d %d, r %d, m %d", card, p + 7, f(2, 2), f(1, 1), f(0, 1));
}

// Sets the outcome of a failed processing and asks for a new bus reset. 0.
int retryWith(OhciInfoInt* c, OhciOutcome code)
{
    g_OhciCurrentErr = code;
    return retry(c);
}

// The card's own node number and bus state from NodeID. false while the ID is not valid yet.
bool readLocalNodeId(OhciInfoInt* c)
{
    const int card = c->pub.cardNumber;
    uint32_t nodeId = REG_READ(c, R_NODE_ID);
    // Left before any field of the card changes, so a NodeID that is not valid yet does not
    // overwrite the old numbers.
    if ((nodeId & 0x80000000u) == 0) {
        OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card #%d) NodeID register says ID is not valid, retrying", card);
        return false;
    }
    OhciSetOptValues(c);
    if ((nodeId & 0x08000000u) == 0) OHCI_WARN(ALWAYS_LEVEL, OHCI_LIB, "OhciHandleBusReset: (card # %d)   Cable Power Status not OK", card);
    // Example: 0xC800FFC2 is a valid ID with the root and cable power bits set, node 2 on bus
    // 0x3FF.
    c->pub.nodeID = static_cast<uint8_t>(nodeId & 0x3F);
    c->pub.BusNumber = (nodeId >> 6) & 0x3FF;
    c->isRoot = (nodeId >> 30) & 1;
    c->isCycleMaster = (REG_READ(c, R_LINK_CONTROL_SET) >> 21) & 1;
    return true;
}

// Generation and packet count of the self-ID phase from SelfIDCount.
void readSelfIdCount(OhciInfoInt* c, SelfIdScan* s)
{
    uint32_t count = REG_READ(c, R_SELF_ID_COUNT);
    // The probe functions compare this number to notice that a reset has been processed.
    c->selfIdGeneration = static_cast<uint8_t>((count >> 16) & 0xFF);
    uint32_t size = (count >> 2) & 0x7FF;
    // The self-ID area holds 1024 quadlets: a larger count from the controller is malformed.
    if (size > OHCI_DMA_SELFID / 4) size = 0;
    // One header quadlet, then two for each packet: a size of 7 gives 3 packets. Size 0 is handled
    // apart because the unsigned subtraction would wrap.
    s->packets = size == 0 ? 0 : (size - 1) / 2;
    s->buf = reinterpret_cast<const uint32_t*>(c->selfIdArea->virtBase);
    if (c->verboseInit)
        OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d) SelfID generation %d,  size: %d quadlets, %d SelfIDs",
                  c->pub.cardNumber, c->selfIdGeneration, size, s->packets);
}

// Counts the nodes of the phase and lists the active ones. Ohci_OK, or Ohci_E_NODE_ID when the
// packets 0 do not number the nodes in order.
OhciOutcome scanSelfIds(OhciInfoInt* c, SelfIdScan* s)
{
    const int card = c->pub.cardNumber;
    // Both counts start again with each phase. totalNumNodes also serves as the node number
    // expected next.
    c->pub.totalNumNodes = c->pub.numNodes = 0;
    for (uint32_t k = 0; k < s->packets; ++k) {
        // Packet k lies at 1 + 2k and its inverse right behind it: packet 2 is at quadlets 5 and
        // 6.
        uint32_t q = s->buf[1 + 2 * k], inv = s->buf[2 + 2 * k];
        if (c->verboseInit) decodeSelfId(card, k, q);
        // A damaged packet is skipped here. If it was the packet 0 of a node in the middle, the
        // next one fails the order check: with node 1 lost, node 2 arrives where 1 is expected.
        if (inv != ~q) {
            OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d) self ID error (inverse check incorrect), ignoring element", card);
            continue;
        }
        if ((q >> 30) != 2) {
            OHCI_INFO(1, OHCI_LIB, "OhciHandleBusReset: (card # %d)   packet_identifier not 01 (self id %d)", card, k);
            continue;
        }
        if (q & 0x00800000u) continue;  // extended packet
        uint32_t phy = (q >> 24) & 0x3F;
        // Nodes number themselves 0, 1, 2 and so on during self-identification, so a gap or a
        // repeat means that the list cannot be relied on.
        if (phy != c->pub.totalNumNodes) {
            OHCI_INFO(3, OHCI_LIB, "OhciHandleBusReset: (card # %d) self ID error (failed monotony check, expecting %d got %d)", card,
                      c->pub.totalNumNodes, phy);
            return Ohci_E_NODE_ID;
        }
        c->pub.totalNumNodes++;
        s->lastIndex = static_cast<int>(k);
        // The node was counted above because it takes up a number, but it is left out of active:
        // with its link off it cannot answer a configuration ROM read.
        if ((q & 0x00400000u) == 0) {
            OHCI_INFO(2, OHCI_LIB, "OhciHandleBusReset: (card # %d) ignoring card with FW ID %d because its Link is not active", card, phy);
            continue;
        }
        s->active[s->numActive++] = static_cast<uint8_t>(phy);
        c->pub.numNodes++;
        // This card's own packet says whether it is a contender; OhciSetUpGapCount refuses to work
        // without that. The node number must already have been read by readLocalNodeId.
        if (phy == c->pub.nodeID && c->pub.nodeID != OHCI_BROADCAST_NODE && (q & 0x800)) c->isContender = 1;
    }
    return Ohci_OK;
}

// The last node (the root) must have no port connected to a parent, in its packet 0 and the
// extended packets that follow it.
bool rootCheckFails(const SelfIdScan& s)
{
    // Bit positions of ports 0 to 2 in packet 0; the eight positions below are those of an
    // extended packet.
    const int p0[3] = {6, 4, 2};
    bool rootBad = hasParentPort(s.buf[1 + 2 * s.lastIndex], p0, 3);
    // Bit 0 of a packet says that another packet of the same node follows, so the loop goes on
    // only while the previous packet has it set.
    for (uint32_t k = s.lastIndex + 1; !rootBad && k < s.packets && (s.buf[1 + 2 * (k - 1)] & 1); ++k) {
        uint32_t q = s.buf[1 + 2 * k];
        if ((q & 0x00800000u) == 0) break;
        const int px[8] = {16, 14, 12, 10, 8, 6, 4, 2};
        rootBad = hasParentPort(q, px, 8);
    }
    return rootBad;
}

// Reads one quadlet of a remote configuration ROM, up to `attempts` times.
bool readRemoteQuadlet(OhciInfoInt* c, uint8_t node, unsigned long low, int attempts, unsigned long* v)
{
    // Each attempt is a complete request with its own wait. After a failure g_OhciCurrentErr
    // describes the last attempt, and identifyRemoteNode chooses its warning by that.
    for (int t = 0; t < attempts; ++t)
        if (ReadQuadlet(c, node, 0xFFFF, low, v) == 1) return true;
    return false;
}

// Identifies active node n by its configuration ROM and enters it in the remote-card table; a node
// that is not one of our cards, or does not answer, is skipped.
void identifyRemoteNode(OhciInfoInt* c, uint8_t n)
{
    const int card = c->pub.cardNumber;
    unsigned long v = 0;
    // The signature is read first and with the most attempts, since a node that has just gone
    // through a reset may not answer yet.
    if (!readRemoteQuadlet(c, n, 0xF0000404, 20, &v)) {
        if (g_OhciCurrentErr == Ohci_E_QUADLET_RESPONSE)
            OHCI_WARN(2, OHCI_LIB, "OhciHandleBusReset: (card # %d) could not read CONFIG_ROM_SIGNATURE_ADDRESS from FW id %d (probably: remote card is not initialized)", card, n);
        else
            OHCI_WARN(2, OHCI_LIB, "OhciHandleBusReset: (card # %d) could not read CONFIG_ROM_SIGNATURE_ADDRESS from FW id %d", card, n);
        return;
    }
    // The bus name "1394" in ASCII, compared without a byte swap: the ROM is big-endian, so a
    // little-endian host sees the characters in reverse order.
    if (v != 0x34393331ul) {
        OHCI_WARN(3, OHCI_LIB, "OhciHandleBusReset: (card # %d) FW id %d, IEEE1394 id not found (expecting 0x%x, got 0x%x)", card, n,
                  0x34393331u, static_cast<unsigned>(v));
        return;
    }
    unsigned long hi = 0, lo = 0;
    if (!readRemoteQuadlet(c, n, 0xF000040C, 10, &hi)) {
        OHCI_WARN(3, OHCI_LIB, "OhciHandleBusReset: (card # %d) could not read CONFIG_ROM_NODE_UNIQUE_ID_HI_ADDR from FW id %d", card, n);
        return;
    }
    if (!readRemoteQuadlet(c, n, 0xF0000410, 10, &lo)) {
        OHCI_WARN(3, OHCI_LIB, "OhciHandleBusReset: (card # %d) could not read CONFIG_ROM_NODE_UNIQUE_ID_LO_ADDR from FW id %d", card, n);
        return;
    }
    // The ROM stores the GUID big-endian; swapping each half brings it to the order in which
    // pub.guid is compared.
    GUID_T g = {swap32(static_cast<uint32_t>(hi)), swap32(static_cast<uint32_t>(lo))};
    OHCI_INFO(2, OHCI_LIB, "OhciHandleBusReset: (card # %d) connected to FW id %d, GUID 0x%08x%08x", card, n, g.hi, g.lo);
    // Either the entry the card had before the reset or a free one.
    unsigned idx = Tv1394FindRemCard(c, &g);
    if (idx == 0) return;  // another node claiming this card's GUID is not trusted
    c->pub.pRemCard[idx].guid = g;
    c->pub.pRemCard[idx].fwId = n;
    // Lets a card be found by its current node number, while the table itself is ordered by index
    // and found by GUID.
    c->nodeTable[n] = &c->pub.pRemCard[idx];
}

// Processes the bus of a completed self-ID phase. 1, or 0 after asking for a new reset.
int processBus(OhciInfoInt* c)
{
    const int card = c->pub.cardNumber;
    // Has to come first: the scan compares each packet with the card's own node number.
    if (!readLocalNodeId(c)) return retryWith(c, Ohci_E_NODE_ID);
    SelfIdScan s;
    readSelfIdCount(c, &s);
    OhciOutcome scanned = scanSelfIds(c, &s);
    if (scanned != Ohci_OK) return retryWith(c, scanned);
    // Must precede the root check, which would otherwise use lastIndex while it is still -1.
    if (c->pub.totalNumNodes == 0) {
        OHCI_WARN(3, OHCI_LIB, "OhciHandleBusReset: (card # %d) self ID error (invalid number of self ID packets)", card);
        return retryWith(c, Ohci_E_SELF_ID);
    }
    if (rootCheckFails(s)) {
        OHCI_WARN(3, OHCI_LIB, "OhciHandleBusReset: (card # %d) self ID error (failed root check)", card);
        return retryWith(c, Ohci_E_SELF_ID);
    }
    // Read a second time after the scan. If the register's generation differs from the one in the
    // area's header, another reset came in between and the packets just read may be mixed. Bit 31
    // reports an error in the self-ID phase.
    uint32_t again = REG_READ(c, R_SELF_ID_COUNT);
    if ((again & 0x80000000u) || ((again >> 16) & 0xFF) != ((s.buf[0] >> 16) & 0xFF)) {
        OHCI_WARN(3, OHCI_LIB, "OhciHandleBusReset: (card # %d) self ID error (error set or inconsistent generation)", card);
        return retryWith(c, Ohci_E_SELF_ID);
    }
    // The local card owns entry 0. On the first reset it gets that index because the table is
    // empty, later because its GUID is found there.
    unsigned self = Tv1394FindRemCard(c, &c->pub.guid);
    if (self != 0) {
        OHCI_WARN(3, OHCI_LIB, "OhciHandleBusReset: (card # %d)  invalid index (%d) for local card", card, self);
        return retryWith(c, Ohci_E_SELF_ID);
    }
    // Entered before the remote nodes are identified, so that a remote node showing the same GUID
    // is led to index 0 and refused.
    c->pub.pRemCard[0].guid = c->pub.guid;
    c->pub.pRemCard[0].fwId = c->pub.nodeID;
    // Node number 63 is the broadcast address and has no place in the table.
    if (c->pub.nodeID < OHCI_MAX_NODES) c->nodeTable[c->pub.nodeID] = &c->pub.pRemCard[0];
    OHCI_INFO(2, OHCI_LIB, "OhciHandleBusReset: (card # %d) local FW ID %d, GUID 0x%08x%08x", card, c->pub.nodeID,
              c->pub.guid.hi, c->pub.guid.lo);
    // Each read in here waits for its answer, so a node that stays silent lengthens the processing
    // by all its attempts.
    for (int a = 0; a < s.numActive; ++a)
        if (s.active[a] != c->pub.nodeID) identifyRemoteNode(c, s.active[a]);
    // Cleared only after a complete success, so the counter measures failures in a row.
    c->resetRetries = 0;
    if (c->verboseInit) TvOhciDisplayRegister(c);
    g_OhciCurrentErr = Ohci_OK;
    return 1;
}
}  // namespace

extern "C" {

// Brings the card's view of the bus up to date after a reset: it first takes every known card off
// the bus, then lets processBus enter the ones it finds. Returns 1, or 0 when the bus could not be
// processed.
int OhciHandleBusReset(void* handle)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr) {
        g_OhciCurrentErr = Ohci_E_RESET_NULL_HANDLE;
        OHCI_ERR(OHCI_LIB, "OhciHandleBusReset: invalid OHCI handle (%d)", 0);
        OHCI_ERR(OHCI_LIB, "OhciHandleBusReset return not Ohci_OK (%d)", Ohci_E_RESET_NULL_HANDLE);
        return 0;
    }
    // Only the node numbers are withdrawn. The GUIDs stay, so that a card that returns can be
    // given its old entry.
    for (auto& e : c->pub.pRemCard) e.fwId = OHCI_NODE_NOT_ON_BUS;
    // Node numbers are handed out anew at each reset, so the old mapping could point to the wrong
    // card.
    memset(c->nodeTable, 0, sizeof c->nodeTable);
    c->isContender = 0;
    int result = processBus(c);
    // Sets the seen count one behind the completion counter, so that the two differ. The cast
    // wraps: a counter of 0 gives 255.
    c->txDoneSeen = static_cast<uint8_t>(c->isrInfo->txCompleteCount - 1);
    return result;
}

// Reads one quadlet from a remote node and waits for the answer. It prepares a receive buffer,
// sends the request and polls both contexts. It takes over the asynchronous response receive and
// request transmit contexts and leaves them stopped, so whatever ran there is interrupted. Returns
// 1 with the value, or 0.
int ReadQuadlet(void* handle, unsigned long node, unsigned long high, unsigned long low, unsigned long* value)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    // A failed read leaves all bits set in *value.
    if (value) *value = 0xFFFFFFFFul;
    // Stands for each exit before the request is started; later steps replace it.
    g_OhciCurrentErr = Ohci_E_QUADLET_SETUP;
    if (c == nullptr || value == nullptr) return 0;
    const int card = c->pub.cardNumber;
    DmaNodeStruct* rsp = nullptr;
    DmaNodeStruct* req = nullptr;
    int ok = 0;
    // If the second allocation fails, the first node is still held and is given back at cleanup.
    if (!DmaAllocDmaNode(16, 400, &rsp, c->dmaArea64K) || !DmaAllocDmaNode(32, 0, &req, c->dmaArea16K)) {
        TavoPrint("ERROR: Unable to allocate DMA node or descriptor or data\n");
        OHCI_ERR(OHCI_LIB, "ReadQuadlet: (card # %d) Unable to allocate DMA node or descriptor or data", card);
        goto cleanup;
    }
    {
        // The inner block ends before the label, so that the goto above does not jump past these
        // initialisations into their scope, which C++ forbids.
        uint32_t* rd = reinterpret_cast<uint32_t*>(rsp->descr->virt);
        // 20 bytes take the whole answer: three header quadlets, the data quadlet and the status
        // quadlet that the controller appends.
        rd[0] = (DESC_INPUT_MORE_NOIRQ << 16) | 20;
        rd[1] = rsp->data->phys;
        rd[2] = 0;
        // The remaining count starts at the full buffer and falls as data arrives. After the first
        // 16 bytes it is 4, the largest value accepted below.
        rd[3] = 20;
        // The receive side is set up before the request goes out, so that a quick answer finds a
        // buffer.
        if (!OhciStopContext(c, R_AR_RSP, 140)) {
            TavoPrint("ERROR: Receive DMA is not ready\n");
            OHCI_ERR(OHCI_LIB, "ReadQuadlet: (card # %d) Receive DMA is not ready", card);
            goto cleanup;
        }
        // One descriptor block in this program, hence the 1 in the low bits. The request's program
        // below has 2, because its header lies in a second block.
        REG_WRITE(c, R_AR_RSP + CTX_CMD_PTR, rsp->descr->phys | 1);
        REG_WRITE(c, R_AR_RSP + CTX_SET, CTX_RUN);
        uint32_t* q = reinterpret_cast<uint32_t*>(req->descr->virt);
        // The request is 12 bytes, the three header quadlets q[4] to q[6], and has no payload.
        q[0] = (DESC_OUTPUT_LAST_IMM_IRQ << 16) | 12;
        q[1] = 0;
        q[2] = 0;
        q[3] = 0;
        // A new transaction label for each request goes into bits 10 to 15, so that an answer can
        // be told from that to an earlier read.
        q[4] = (OhciNextTLabel() << 10) | (1u << 8) | (4u << 4);
        // 0xFFC0 addresses the local bus: node 2 with high 0xFFFF gives 0xFFC2FFFF.
        q[5] = ((0xFFC0u | (node & 0x3F)) << 16) | (high & 0xFFFF);
        q[6] = static_cast<uint32_t>(low);
        q[7] = 0;
        // The context is about to run this program instead, so the remembered end of the send list
        // no longer applies.
        c->txEndOfList = nullptr;
        if (!OhciStopContext(c, R_AT_REQ, 100)) {
            TavoPrint("ERROR: Transmit DMA is not ready\n");
            OHCI_ERR(OHCI_LIB, "ReadQuadlet: (card # %d) Transmit DMA is not ready", card);
            goto cleanup;
        }
        REG_WRITE(c, R_AT_REQ + CTX_CMD_PTR, req->descr->phys | 2);
        // A packet that arrived early may have used up the receive program, so it is started again
        // before the request is sent.
        if ((REG_READ(c, R_AR_RSP + CTX_SET) & CTX_ACTIVE) == 0) {
            OHCI_ERR(OHCI_LIB, "ReadQuadlet: (card # %d)  response receive DMA context was done before request was sent!", card);
            REG_WRITE(c, R_AR_RSP + CTX_CMD_PTR, rsp->descr->phys | 1);
            REG_WRITE(c, R_AR_RSP + CTX_SET, CTX_RUN);
        }
        REG_WRITE(c, R_AT_REQ + CTX_SET, CTX_RUN);
        uint32_t ctx = REG_READ(c, R_AT_REQ + CTX_SET);
        if (ctx & CTX_DEAD) {
            OHCI_INFO(2, OHCI_LIB, "ReadQuadlet (card # %d)  dead sending QUADLET_READ_REQUEST, status 0x%x", card, ctx);
            g_OhciCurrentErr = Ohci_E_QUADLET_NOT_SENT;
            goto cleanup;
        }
        if ((ctx & CTX_RUN) == 0) {
            OHCI_INFO(2, OHCI_LIB, "ReadQuadlet (card # %d)  not run sending QUADLET_READ_REQUEST, status 0x%x", card, ctx);
            g_OhciCurrentErr = Ohci_E_QUADLET_NOT_SENT;
            goto cleanup;
        }
        int polls = 0;
        while (polls < 2000 && ((q[3] >> 16) & CTX_ACTIVE) == 0) ++polls;
        // A pending acknowledgement is normal, as the node then answers in a separate packet.
        // Other codes are only logged, because the wait below settles the outcome.
        uint32_t ack = (q[3] >> 16) & CTX_EVENT;
        if (ack != ACK_COMPLETE && ack != ACK_PENDING)
            OHCI_INFO(2, OHCI_LIB, "ReadQuadlet (card # %d)  error sending QUADLET_READ_REQUEST to FW id %d, status 0x%x", card,
                      static_cast<int>(node), q[3] >> 16);
        // The limit is a number of register reads, not a time. r keeps the last value read, which
        // decides between the branches below.
        int tests = 0;
        uint32_t r = 0;
        while (tests < 4000 && ((r = REG_READ(c, R_AR_RSP + CTX_SET)) & CTX_ACTIVE) != 0) ++tests;
        // A context that is still active has received nothing, so the node did not answer within
        // the limit.
        if (r & CTX_ACTIVE) {
            if (c->verboseInit)
                OHCI_INFO(1, OHCI_LIB, "ReadQuadlet (card #%d): NO response from FW id %d after %d tests", card, static_cast<int>(node), tests);
            g_OhciCurrentErr = Ohci_E_QUADLET_RESPONSE;
        } else if ((r & CTX_EVENT) == ACK_COMPLETE && (rd[3] & 0xFFFF) <= 4) {
            // At least the four quadlets must have arrived before the fourth is taken.
            *value = reinterpret_cast<uint32_t*>(rsp->data->virt)[3];
            g_OhciCurrentErr = Ohci_OK;
            ok = 1;
        } else {
            OHCI_INFO(1, OHCI_LIB, "ReadQuadlet (card #%d): event_code 0x%x while waiting for answer from FW id %d", card,
                      r & CTX_EVENT, static_cast<int>(node));
            g_OhciCurrentErr = Ohci_E_QUADLET_RESPONSE;
        }
    }
cleanup:
    if (rsp != nullptr || req != nullptr) {
        // Both contexts must be stopped before the nodes are freed, or the controller could still
        // read or write that memory. If the stop fails, RUN is at least cleared. When no node was
        // allocated, the contexts were not touched and are left alone.
        if (!OhciStopContext(c, R_AR_RSP, 100)) REG_WRITE(c, R_AR_RSP + CTX_CLEAR, CTX_RUN);
        if (!OhciStopContext(c, R_AT_REQ, 100)) REG_WRITE(c, R_AT_REQ + CTX_CLEAR, CTX_RUN);
        c->txEndOfList = nullptr;
    }
    DmaFreeDmaNode(rsp, c->dmaArea64K);
    DmaFreeDmaNode(req, c->dmaArea16K);
    return ok;
}

// Searches the table left by the last processed reset and sends nothing. A match means that the
// card is known, not that it is present: its fwId may be OHCI_NODE_NOT_ON_BUS. Entry 0 is searched
// too, so the local card's own GUID is found.
int OhciFindRemoteCardByGuid(void* handle, const GUID_T* guid, OHCI_REM_CARD** entry)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr || guid == nullptr) return EINVAL;
    for (int i = 0; i < c->pub.totalNumNodes && i < OHCI_MAX_NODES; ++i)
        if (sameGuid(c->pub.pRemCard[i].guid, *guid)) {
            if (entry) *entry = &c->pub.pRemCard[i];
            return 0;
        }
    return ENOENT;
}

// Considers only cards that are open. With no match, or a null GUID, *handle stays as it was and
// the result is ENOENT.
int OhciFindLocalCardByGuid(const GUID_T* guid, void** handle)
{
    for (OhciInfoInt* c : OhciCardDevice)
        if (c != nullptr && c->openCount > 0 && guid != nullptr && sameGuid(c->pub.guid, *guid)) {
            if (handle) *handle = c;
            return 0;
        }
    return ENOENT;
}

// Returns the first open card, in order of card number, whose table contains the GUID. As that
// table includes the card itself, a local card's own GUID matches as well.
int OhciFindLocalConnectedToGuid(const GUID_T* guid, void** handle)
{
    for (OhciInfoInt* c : OhciCardDevice) {
        if (c == nullptr || c->openCount <= 0 || guid == nullptr) continue;
        if (OhciFindRemoteCardByGuid(c, guid, nullptr) == 0) {
            if (handle) *handle = c;
            return 0;
        }
    }
    return ENOENT;
}

// Runs event passes until a bus reset has been processed, then lets settle wait for the bus to
// calm down. EAGAIN means that no reset was seen in time.
int OhciProbeConnectedCards(void* handle, int timeoutMs, int (*stop)(void))
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr) return EINVAL;
    // Taken before the first pass, so a reset processed in that pass counts as a change. Only
    // inequality is tested, so the 8-bit wrap from 255 to 0 does no harm.
    uint8_t gen = c->selfIdGeneration;
    int64_t start = CommRtNowMs();
    for (;;) {
        if (stop != nullptr && stop()) return EINTR;
        if (passNoWait(c) != 0) {
            OHCI_ERR(OHCI_LIB, "Cannot communicate with OHCI card # %d.", c->pub.cardNumber);
            return EIO;
        }
        if (c->selfIdGeneration != gen) return settle(c, stop);
        // Without a timeout the function makes a single pass and reports success even if no reset
        // was found.
        if (timeoutMs <= 0) return 0;
        if (CommRtNowMs() - start >= timeoutMs) return EAGAIN;
        OhciSleepMs(1);
    }
}

// Runs passes over the open cards this client may use until each of them carries the probed mark.
// A card marked by an earlier call counts at once.
int OhciProbeAllConnectedCards(unsigned int client, int timeoutMs, int (*stop)(void))
{
    uint8_t gen[OHCI_MAX_CARDS] = {};
    // Starting generations by card number; a card without a device keeps 0, and the loop below
    // skips it.
    for (int i = 0; i < OHCI_MAX_CARDS; ++i)
        if (OhciCardDevice[i] != nullptr) gen[i] = OhciCardDevice[i]->selfIdGeneration;
    int64_t start = CommRtNowMs();
    for (;;) {
        int considered = 0, probed = 0;
        for (int i = 0; i < OHCI_MAX_CARDS; ++i) {
            OhciInfoInt* c = OhciCardDevice[i];
            if (c == nullptr || c->openCount <= 0) continue;
            // A card is passed over when its reservation has a bit that the client lacks: reserved
            // by 0x3, client 0x1 leaves 0x2. A reservation of 0 admits any client.
            if ((c->reservedBy & ~client) != 0) {
                OHCI_INFO(1, OHCI_LIB, "OhciProbeAllConnectedCards: card %d reserved for client 0x%x", i, c->reservedBy);
                continue;
            }
            ++considered;
            if (stop != nullptr && stop()) return EINTR;
            if (passNoWait(c) != 0) {
                OHCI_ERR(OHCI_LIB, "Cannot communicate with OHCI card # %d.", i);
                return EIO;
            }
            if (c->selfIdGeneration != gen[i]) {
                int r = settle(c, stop);
                if (r != 0) return r;
                // The settled generation becomes the new reference, so that the next round does
                // not settle the same reset again.
                gen[i] = c->selfIdGeneration;
            }
            if (c->probed) ++probed;
        }
        // No open card is usable for this client, so waiting would not help.
        if (considered == 0) return ENOENT;
        if (probed == considered) return 0;
        // A timeout of 0 or less means no limit here, whereas OhciProbeConnectedCards takes it as
        // a single pass.
        if (timeoutMs > 0 && CommRtNowMs() - start >= timeoutMs) return EAGAIN;
        OhciSleepMs(1);
    }
}

}  // extern "C"

extern "C" {

// Has the controller compare and swap one of its CSR resources. A return of 1 means that the
// operation finished, not that the swap took place: *value then holds the old content, and the
// swap happened only if that equals compare. With 63 stored, compare 63 and *value 2, the resource
// becomes 2 and *value 63.
int OhciCompareSwap(void* handle, unsigned long* value, unsigned long compare, int resource)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr || value == nullptr) {
        g_OhciCurrentErr = Ohci_E_CSR_NULL_HANDLE;
        return 0;
    }
    if (resource < 0 || resource > 3) {
        g_OhciCurrentErr = Ohci_E_CSR_SELECTOR;
        return 0;
    }
    REG_WRITE(c, R_CSR_DATA, static_cast<uint32_t>(*value));
    REG_WRITE(c, R_CSR_COMPARE, static_cast<uint32_t>(compare));
    // Written last, because selecting the resource starts the operation with the data and compare
    // values already in place.
    REG_WRITE(c, R_CSR_CONTROL, static_cast<uint32_t>(resource));
    for (int i = 0; i < 255; ++i)
        if (REG_READ(c, R_CSR_CONTROL) & 0x80000000u) {
            *value = REG_READ(c, R_CSR_DATA);
            g_OhciCurrentErr = Ohci_OK;
            return 1;
        }
    // *value still holds the caller's new value here, since it is replaced only on completion.
    g_OhciCurrentErr = Ohci_E_CSR_TIMEOUT;
    return 0;
}

// Sends a PHY packet that carries the new gap count. Allowed only if the last self-ID phase showed
// this card as a contender. A return of 1 means that the packet was handed to the controller; no
// send status is read.
int OhciSetUpGapCount(void* handle, unsigned long gap)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr || !c->isContender) {
        g_OhciCurrentErr = Ohci_E_GAP_NOT_ALLOWED;
        return 0;
    }
    DmaNodeStruct* node = nullptr;
    if (!DmaAllocDmaNode(32, 0, &node, c->dmaArea16K)) {
        g_OhciCurrentErr = Ohci_E_GAP_DMA;
        return 0;
    }
    uint32_t* d = reinterpret_cast<uint32_t*>(node->descr->virt);
    d[0] = (DESC_OUTPUT_LAST_IMM << 16) | 8;
    d[1] = d[2] = d[3] = 0;
    // The gap count is cut to six bits: gap 5 gives (5 << 2 | 2) = 0x16 and a quadlet of 0x16FC.
    d[4] = 0xFCu | ((((gap & 0x3F) << 2) | 2) << 8);
    // A PHY packet consists of a quadlet and its complement, by which the receivers check it:
    // 0x16FC is followed by 0xFFFFE903.
    d[5] = ~d[4];
    REG_WRITE(c, R_AT_REQ + CTX_CLEAR, CTX_RUN);
    OhciSleepMs(1);
    c->txEndOfList = nullptr;
    // If the context is still running, active or dead after the pause, its command pointer must
    // not be changed, so the node is freed unused.
    if (REG_READ(c, R_AT_REQ + CTX_SET) & (CTX_RUN | CTX_ACTIVE | CTX_DEAD)) {
        DmaFreeDmaNode(node, c->dmaArea16K);
        g_OhciCurrentErr = Ohci_E_GAP_CONTEXT_BUSY;
        return 0;
    }
    REG_WRITE(c, R_AT_REQ + CTX_CMD_PTR, node->descr->phys | 2);
    REG_WRITE(c, R_AT_REQ + CTX_SET, CTX_RUN);
    REG_WRITE(c, R_AT_REQ + CTX_CLEAR, CTX_RUN);
    // The controller reads the program out of this node, so some time has to pass before the node
    // is freed.
    OhciSleepMs(1);
    DmaFreeDmaNode(node, c->dmaArea16K);
    g_OhciCurrentErr = Ohci_OK;
    return 1;
}

}  // extern "C"
