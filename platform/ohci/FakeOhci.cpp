// The fake OHCI controller and its shared bus.
#include "FakeOhci.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FakePci.h"
#include "links/firewire/Ohci.h"

namespace {

const int kBusCards = 8;
// The inbox is a ring in which one entry stays free, so it holds at most 31 waiting packets.
const int kInbox = 32;
const int kMaxPayload = 4096;
const int kSlotQuadlets = 4 + kMaxPayload / 4;
const uint32_t kMagic = 0x4F484349;  // "OHCI"
const uint32_t kRegsBase = 0x00F00000;
const uint32_t kPrioBudget = 0x218, kMaxPriority = 0x10;

// Register offsets the fake acts on.
enum : uint32_t {
    // Set and clear offsets come in pairs that act on one register. The value is stored at the set
    // offset alone; a write to the clear offset removes bits from it.
    HC_SET = 0x050, HC_CLR = 0x054, EV_SET = 0x080, EV_CLR = 0x084, MASK_SET = 0x088, MASK_CLR = 0x08C,
    LC_SET = 0x0E0, LC_CLR = 0x0E4, NODE_ID = 0x0E8, PHY_CTL = 0x0EC, SELF_ID_BUF = 0x064, SELF_ID_COUNT = 0x068,
    ROM_MAP = 0x034, AT_REQ = 0x180, AT_RSP = 0x1A0, AR_REQ = 0x1C0, AR_RSP = 0x1E0,
};
enum : uint32_t { RUN = 0x8000, WAKE = 0x1000, DEAD = 0x0800, ACTIVE = 0x0400 };

struct Packet {
    uint32_t quadlets;
    uint32_t q[kSlotQuadlets];
};

// One card's slot in the bus segment.
struct CardShm {
    uint32_t inUse;
    int32_t pid;        // the process of the card's last user
    int32_t users[8];   // processes of its machine that see the card (0: none)
    char machine[32];   // "" for a card of one process
    uint32_t connected;
    uint32_t guidHi, guidLo;
    // The bus generation this card last handled. While it differs from the segment's generation,
    // selfIds still has a bus reset to report to the card.
    uint32_t seenGen;
    int32_t node;  // -1: not on the bus
    uint32_t romValid;
    // A copy taken from DMA memory when ROM_MAP is written. It lies in the shared segment because
    // a peer process cannot reach this process's DMA memory.
    uint8_t rom[152];
    uint8_t phy[16];
    uint32_t regs[1024];
    // pushTo advances inTail and drainInbox advances inHead, both under the bus lock. Equal values
    // mean an empty ring.
    uint32_t inHead, inTail;
    uint32_t dropped;
    Packet inbox[kInbox];
    // The last response the card's AT response context sent, and how many it sent.
    uint32_t rspCount;
    uint32_t rspHeader[4];
    uint32_t rspLen;
    uint8_t rspData[kMaxPayload];
};

// Everything here is mapped by several processes, so it holds no pointers. Fields other than magic
// and seq are read and changed under the lock once the segment is laid out.
struct BusShm {
    uint32_t magic;
    uint32_t users;
    uint32_t generation;
    uint32_t seq;  // futex word: bumped on every event any card may wait for
    uint32_t csr[4];  // the bus's serial-bus resource registers (bus manager, bandwidth, channels)
    pthread_mutex_t lock;
    CardShm cards[kBusCards];
};
// Processes built separately may map the same segment, so its layout must not drift. Four counters
// and four csr quadlets put the lock at byte 32.
static_assert(sizeof(Packet) == 4 + 4 * kSlotQuadlets, "packet slot");
static_assert(offsetof(BusShm, lock) == 32 && sizeof(pthread_mutex_t) == 40, "bus segment head");

// The mapping belongs to this process; joinBus creates it once per name, and FakeOhci_Remove
// unmaps and deletes it.
struct Bus {
    std::string name;
    BusShm* shm = nullptr;
};

// A card of this process.
struct Local {
    Bus* bus;
    int slot;
    uint32_t regsPhys;
    uint32_t pciHandle;
    unsigned long irqId = 0;
    OhciIsrInfo* isr = nullptr;
    // Set by service when an interrupt has been recorded, and taken and cleared by moduleRequest.
    // Several interrupts between two waits therefore end one wait.
    bool irqRaised = false;
    uint32_t atLast = 0;    // the AT request context's last descriptor when idle
    uint32_t arCurrent = 0;  // the AR request context's current descriptor
};

struct State {
    pid_t pid = 0;
    std::vector<Bus*> buses;
    std::vector<Local> cards;
    std::string moduleRoot;
    bool ownRoot = false;  // made by us, so removed by us
};
State* gState = nullptr;

// The reference points into shared memory, so hold the bus lock for as long as it is used.
CardShm& shm(Local& l) { return l.bus->shm->cards[l.slot]; }

void lockBus(BusShm* b)
{
    // The mutex is robust: if its owner died, the next locker gets EOWNERDEAD and holds the lock.
    // Without marking it consistent, the following unlock would leave the mutex unusable for every
    // process.
    if (pthread_mutex_lock(&b->lock) == EOWNERDEAD) pthread_mutex_consistent(&b->lock);
}
void unlockBus(BusShm* b) { pthread_mutex_unlock(&b->lock); }

void wake(BusShm* b)
{
    // The counter must change before the wake-up. A waiter that read the old value but does not
    // sleep yet then fails the futex comparison and returns at once, so the event is not missed.
    __atomic_add_fetch(&b->seq, 1, __ATOMIC_RELEASE);
    syscall(SYS_futex, &b->seq, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

void busReset(BusShm* b)
{
    // No card is touched here. Each card finds its seenGen out of date at its next service and
    // reports the reset itself.
    b->generation++;
    wake(b);
}

// DMA memory of this process at a physical address, `n` bytes; null when outside the device.
uint8_t* dma(uint32_t phys, uint32_t n)
{
    // The range is judged by its first and last byte. With n of 0 just the start address is looked
    // up, which avoids computing phys - 1.
    uint8_t* p = FakePci_DeviceMem(phys);
    uint8_t* end = n > 0 ? FakePci_DeviceMem(phys + n - 1) : p;
    return (p == nullptr || end == nullptr) ? nullptr : p;
}

// Signal 0 delivers nothing and just tests for the process. An error other than ESRCH, such as a
// lack of permission, still means that it exists. The test for a positive pid matters because kill
// treats 0 and negative values as process groups.
bool pidAlive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }
// A card stays on the bus while a process of its machine lives.
bool alive(const CardShm& c)
{
    if (pidAlive(c.pid)) return true;
    for (int32_t u : c.users)
        if (pidAlive(u)) return true;
    return false;
}

// The powered cards of a bus in joining order; cards of dead processes leave it.
int busNodes(BusShm* b, int* slots)
{
    int n = 0;
    for (int i = 0; i < kBusCards; ++i) {
        CardShm& c = b->cards[i];
        if (c.inUse && !alive(c)) {
            c.inUse = 0;
            b->generation++;
        }
        if (c.inUse && c.connected && (c.regs[HC_SET / 4] & 0x00080000)) slots[n++] = i;
    }
    return n;
}

Local* byPhys(uint32_t regsPhys)
{
    if (gState == nullptr) return nullptr;
    for (Local& l : gState->cards)
        if (l.regsPhys == regsPhys) return &l;
    return nullptr;
}

CardShm* cardAtNode(BusShm* b, int node)
{
    for (auto& c : b->cards)
        if (c.inUse && c.node == node && alive(c)) return &c;
    return nullptr;
}

void selfIds(Local& l)
{
    BusShm* b = l.bus->shm;
    CardShm& me = shm(l);
    // This runs once per generation. While the link is disabled seenGen stays as it is, so a reset
    // that came earlier is reported after the link has been enabled.
    if (me.seenGen == b->generation || (me.regs[HC_SET / 4] & 0x00020000) == 0) return;
    int slots[kBusCards];
    int n = busNodes(b, slots);
    // The first card to notice a reset renumbers all cards. The others repeat the same calculation
    // later, each to fill its own self-ID buffer and registers.
    for (auto& c : b->cards) c.node = -1;
    for (int k = 0; k < n; ++k) b->cards[slots[k]].node = k;
    // A card that busNodes left out, such as a disconnected one, gets a bus of its own with itself
    // as node 0, so its driver still sees the reset complete.
    bool alone = me.node < 0;
    if (alone) {
        slots[0] = l.slot;
        n = 1;
        me.node = 0;
    }
    // Read the generation after busNodes, which may have raised it on removing a dead card. A
    // value saved earlier would make this card handle the same reset twice.
    me.seenGen = b->generation;
    uint32_t gen = b->generation & 0xFF;
    uint32_t buf = me.regs[SELF_ID_BUF / 4];
    // The buffer takes one header quadlet and two quadlets per node: three nodes need 7 quadlets,
    // or 28 bytes.
    uint32_t* q = reinterpret_cast<uint32_t*>(dma(buf, 4 * (1 + 2 * n)));
    if (q != nullptr && (me.regs[LC_SET / 4] & 0x200)) {
        q[0] = gen << 16;
        for (int k = 0; k < n; ++k) {
            CardShm& c = b->cards[slots[k]];
            uint32_t linkOn = (c.regs[HC_SET / 4] & 0x00020000) ? 1 : 0;
            // The nodes form a chain with the highest number as root: 2 marks a port to the
            // parent, 3 a port to a child, 1 an unconnected port. With two nodes, node 0 has ports
            // 2 and 1, and node 1 has 1 and 3.
            uint32_t p0 = k < n - 1 ? 2 : 1, p1 = k > 0 ? 3 : 1;
            uint32_t s = (2u << 30) | (static_cast<uint32_t>(k) << 24) | (linkOn << 22) | ((c.phy[1] & 0x3Fu) << 16) |
                         (2u << 14) | (1u << 11) | (p0 << 6) | (p1 << 4) | (1u << 2);
            q[1 + 2 * k] = s;
            // Each self-ID quadlet is followed by its bitwise complement, by which a reader can
            // check it.
            q[2 + 2 * k] = ~s;
        }
        // The quadlet count shifted left by 2 is the size in bytes. Generation 5 with three nodes
        // gives 0x0005001C, where 0x1C is 28 bytes.
        me.regs[SELF_ID_COUNT / 4] = (gen << 16) | (static_cast<uint32_t>(1 + 2 * n) << 2);
    }
    // The bus number that the driver wrote is kept and the node number replaced. The highest node
    // also gets the root bit: with bus bits 0xFFC0, node 2 of three reads 0xC800FFC2.
    me.regs[NODE_ID / 4] = 0x80000000u | (me.node == n - 1 ? 0x40000000u : 0) | 0x08000000u |
                           (me.regs[NODE_ID / 4] & 0xFFC0u) | static_cast<uint32_t>(me.node);
    // Bus reset and self-ID complete are raised together, because the numbering above is already
    // finished.
    me.regs[EV_SET / 4] |= 0x30000;
}

// Places one packet into the AR request buffers; false when it does not fit yet.
bool fillAr(Local& l, const Packet& p)
{
    CardShm& me = shm(l);
    uint32_t ctl = me.regs[(AR_REQ) / 4];
    if ((ctl & RUN) == 0 || (ctl & DEAD) || l.arCurrent == 0) return false;
    uint32_t* d = reinterpret_cast<uint32_t*>(dma(l.arCurrent, 16));
    if (d == nullptr) return false;
    uint32_t need = 4 * p.quadlets;
    // A packet may run over into the next descriptor, so the space of both counts. When the sum is
    // too small nothing is written, and the packet can stay whole in the inbox for a later try.
    uint32_t room = d[3] & 0xFFFF;
    uint32_t* next = nullptr;
    if (d[2] & 0xF) {
        next = reinterpret_cast<uint32_t*>(dma(d[2] & ~0xFu, 16));
        if (next != nullptr) room += next[0] & 0xFFFF;
    }
    if (room < need) return false;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(p.q);
    while (need > 0) {
        uint32_t req = d[0] & 0xFFFF, res = d[3] & 0xFFFF;
        uint8_t* buf = dma(d[1], req);
        if (buf == nullptr || res > req) {
            me.regs[AR_REQ / 4] |= DEAD;
            return false;
        }
        uint32_t n = need < res ? need : res;
        // req - res is the number of bytes already filled. With a 4096-byte buffer and 4000
        // remaining, the next packet starts at offset 96.
        memcpy(buf + (req - res), src, n);
        src += n;
        need -= n;
        res -= n;
        d[3] = (d[3] & 0xFFFF0000u) | res;
        // A full buffer without a successor stays current. Once the driver has linked another
        // descriptor to it, drainInbox moves on.
        if (res == 0 && (d[2] & 0xF)) {
            d[3] = (0x8411u << 16);
            me.regs[EV_SET / 4] |= 0x4;  // ARRQ: a descriptor was filled
            l.arCurrent = d[2] & ~0xFu;
            d = reinterpret_cast<uint32_t*>(dma(l.arCurrent, 16));
            if (d == nullptr) return false;
            // The new descriptor starts empty: its remaining count is set to its full size before
            // the loop copies the rest of the packet.
            d[3] = (d[3] & 0xFFFF0000u) | (d[0] & 0xFFFF);
        }
    }
    me.regs[EV_SET / 4] |= 0x10;  // RQPkt
    return true;
}

void drainInbox(Local& l)
{
    CardShm& me = shm(l);
    // A full buffer whose list now continues is entered.
    if (l.arCurrent != 0) {
        uint32_t* d = reinterpret_cast<uint32_t*>(dma(l.arCurrent, 16));
        if (d != nullptr && (d[3] & 0xFFFF) == 0 && (d[2] & 0xF)) {
            l.arCurrent = d[2] & ~0xFu;
            uint32_t* n = reinterpret_cast<uint32_t*>(dma(l.arCurrent, 16));
            if (n != nullptr) n[3] = (n[3] & 0xFFFF0000u) | (n[0] & 0xFFFF);
        }
    }
    while (me.inHead != me.inTail && fillAr(l, me.inbox[me.inHead % kInbox])) me.inHead = (me.inHead + 1) % kInbox;
}

// Returns the event code the sender sees: 0x03 for no acknowledgement, 0x14 for busy, 0x11 for
// complete. The caller holds the bus lock; waiters are woken just when a packet was queued.
uint32_t pushTo(CardShm& c, const uint32_t* q, uint32_t quadlets, BusShm* b)
{
    if ((c.regs[HC_SET / 4] & 0x00020000) == 0) return 0x03;  // link off: no acknowledgement
    // The ring is full when the tail would catch up with the head. If that last entry were used,
    // full and empty would look alike.
    uint32_t next = (c.inTail + 1) % kInbox;
    if (next == c.inHead || quadlets > static_cast<uint32_t>(kSlotQuadlets)) {
        c.dropped++;
        return 0x14;  // busy
    }
    Packet& p = c.inbox[c.inTail];
    p.quadlets = quadlets;
    memcpy(p.q, q, 4 * quadlets);
    c.inTail = next;
    wake(b);
    return 0x11;
}

// Runs one transmit: returns the acknowledgement code.
uint32_t transmit(Local& l, const uint32_t* h, const uint8_t* data, uint32_t len)
{
    BusShm* b = l.bus->shm;
    CardShm& me = shm(l);
    uint32_t tcode = (h[0] >> 4) & 0xF;
    uint32_t dest = h[1] >> 16, node = dest & 0x3F;
    if (me.node < 0) return 0x03;
    uint32_t src = 0xFFC0u | static_cast<uint32_t>(me.node);
    if (tcode == 1) {
        if (len > static_cast<uint32_t>(kMaxPayload)) return 0x1D;  // data error
        // On the stack: the fake runs on the thread that sends, which allocates nothing per step.
        uint32_t q[kSlotQuadlets + 1] = {};
        // Four header quadlets, the payload rounded up to whole quadlets, and one trailer: 5 bytes
        // of data make 4 + 2 + 1 = 7. The array starts zeroed, so the padding bytes are zero.
        const uint32_t quadlets = 4 + (len + 3) / 4 + 1;
        // The sender's header has the destination in its second quadlet. A received packet has the
        // destination in the first and the source in the second, so the two are rebuilt here.
        q[0] = (dest << 16) | (h[0] & 0xFFFF);
        q[1] = (src << 16) | (h[1] & 0xFFFF);
        q[2] = h[2];
        q[3] = (len << 16);
        memcpy(&q[4], data, len);
        // The trailer carries the status and the speed as a receiving controller would append
        // them: 0x8411 with speed 2 in bits 5 and 6 gives 0x84510000.
        q[quadlets - 1] = ((0x8411u | (2u << 5)) << 16);
        uint32_t ack = 0x03;
        for (auto& c : b->cards) {
            if (!c.inUse || c.node < 0 || &c == &me) continue;
            if (node == 63 || static_cast<uint32_t>(c.node) == node) {
                uint32_t a = pushTo(c, q, quadlets, b);
                // For broadcast node 63, one card that takes the packet is enough: a later card
                // that is busy does not replace the 0x11. If no card matches, the initial 0x03
                // remains.
                if (node != 63 || ack != 0x11) ack = a;
            }
        }
        return ack;
    }
    if (tcode == 4) {
        CardShm* t = cardAtNode(b, static_cast<int>(node));
        uint32_t high = h[1] & 0xFFFF, low = h[2];
        if (t == nullptr || !t->romValid || high != 0xFFFF || low < 0xF0000400u || low + 4 > 0xF0000400u + 152) return 0x03;
        uint32_t ctl = me.regs[AR_RSP / 4];
        // The response goes to the descriptor at the response context's CommandPtr, from the start
        // of its buffer. No position is kept between reads, so a second one overwrites the first.
        uint32_t* d = reinterpret_cast<uint32_t*>(dma(me.regs[(AR_RSP + 0xC) / 4] & ~0xFu, 16));
        if ((ctl & RUN) == 0 || d == nullptr) return 0x12;
        uint32_t req = d[0] & 0xFFFF;
        uint8_t* buf = dma(d[1], req);
        if (buf == nullptr || req < 20) return 0x12;
        uint32_t r[5];
        // In the response the roles swap: the reader becomes the destination and the node that was
        // read the source. The transaction label is kept so that the reader can match it to its
        // request.
        r[0] = (src << 16) | (h[0] & 0xFC00u) | (1u << 8) | (6u << 4);
        r[1] = (dest << 16);
        r[2] = 0;
        memcpy(&r[3], t->rom + (low - 0xF0000400u), 4);
        r[4] = (0x8411u << 16);
        memcpy(buf, r, 20);
        d[3] = (0x8411u << 16) | (req - 20);
        // Success shows in the descriptor and in the context's event code. No bit is set in the
        // event register for it.
        me.regs[AR_RSP / 4] = (ctl & ~(ACTIVE | 0x1Fu)) | 0x11;
        return 0x12;
    }
    return 0x11;
}

// Works through the AT request list until it ends, the context dies or the guard runs out. It
// resumes through the branch of the last finished descriptor, read afresh because the driver may
// have appended to it since.
void runAt(Local& l)
{
    CardShm& me = shm(l);
    uint32_t& ctl = me.regs[AT_REQ / 4];
    uint32_t ptr = me.regs[(AT_REQ + 0xC) / 4];
    if (l.atLast != 0) {
        uint32_t* last = reinterpret_cast<uint32_t*>(dma(l.atLast, 16));
        ptr = last != nullptr ? last[2] : 0;
    }
    // The guard ends a list that loops back on itself; without it, such a list would hold the bus
    // lock forever.
    for (int guard = 0; guard < 1000 && (ctl & RUN) && !(ctl & DEAD); ++guard) {
        if ((ptr & 0xF) == 0) {
            ctl &= ~ACTIVE;
            return;
        }
        uint32_t at = ptr & ~0xFu;
        // One program spans up to 48 bytes: a descriptor of 16, its immediate header of 16, and a
        // second descriptor of 16 for the payload.
        uint32_t* d = reinterpret_cast<uint32_t*>(dma(at, 48));
        if (d == nullptr) {
            ctl = (ctl | DEAD) & ~ACTIVE;
            ctl = (ctl & ~0x1Fu) | 0x06;
            return;
        }
        ctl |= ACTIVE;
        // The top half of d[0] packs the command into its upper 4 bits and the key into bits 8 to
        // 10. So 0x0200 is command 0 with key 2, a header followed by a data descriptor, and
        // 0x1200 is command 1 with key 2, a header alone.
        uint32_t control = d[0] >> 16, key = (control >> 8) & 7, cmd = control >> 12;
        const uint32_t* header = d + 4;
        uint32_t* last = d;
        const uint8_t* data = nullptr;
        uint32_t len = 0;
        if (cmd == 0 && key == 2) {
            last = d + 8;
            if (((last[0] >> 16) >> 12) != 1) {
                ctl = ((ctl | DEAD) & ~(ACTIVE | 0x1Fu)) | 0x06;
                return;
            }
            len = last[0] & 0xFFFF;
            data = len ? dma(last[1], len) : nullptr;
            if (len && data == nullptr) {
                ctl = ((ctl | DEAD) & ~(ACTIVE | 0x1Fu)) | 0x07;
                return;
            }
            // For a block write the length in the packet header limits what is sent, even if the
            // data descriptor describes more.
            if ((header[0] >> 4 & 0xF) == 1 && (header[3] >> 16) < len) len = header[3] >> 16;
        } else if (!(cmd == 1 && key == 2)) {
            ctl = ((ctl | DEAD) & ~(ACTIVE | 0x1Fu)) | 0x06;
            return;
        }
        uint32_t ack = transmit(l, header, data, len);
        last[3] = ((0x8400u | ack) << 16);
        ctl = (ctl & ~0x1Fu) | ack;
        // The completion event is raised just for descriptors whose two interrupt bits are both
        // set.
        if (((last[0] >> 16) >> 4 & 3) == 3) me.regs[EV_SET / 4] |= 0x1;
        // The physical address of the descriptor that ended the program: for a header with
        // payload, last is 8 quadlets after d, so 32 is added.
        l.atLast = static_cast<uint32_t>(at + (last - d) * 4);
        ptr = last[2];
    }
}

// Runs the one response program at the AT response context's CommandPtr and keeps what it sent.
void runAtRsp(Local& l)
{
    CardShm& me = shm(l);
    uint32_t& ctl = me.regs[AT_RSP / 4];
    uint32_t ptr = me.regs[(AT_RSP + 0xC) / 4];
    // Every failure ends alike: the context is marked dead and inactive, with the reason in the
    // low five bits.
    auto die = [&](uint32_t code) { ctl = ((ctl | DEAD) & ~(ACTIVE | 0x1Fu)) | code; };
    if ((ptr & 0xF) == 0) {
        ctl &= ~ACTIVE;
        return;
    }
    uint32_t* d = reinterpret_cast<uint32_t*>(dma(ptr & ~0xFu, 48));
    if (d == nullptr) return die(0x06);
    uint32_t* last = d + 8;
    if ((d[0] >> 16) != 0x0200 || ((last[0] >> 16) >> 12) != 1) return die(0x06);
    const uint32_t* h = d + 4;
    uint32_t len = last[0] & 0xFFFF;
    // Only block read responses (transaction code 7) are taken, and the descriptor's length must
    // equal the one in the packet header.
    if (((h[0] >> 4) & 0xF) != 7 || len != (h[3] >> 16) || len > static_cast<uint32_t>(kMaxPayload)) return die(0x06);
    const uint8_t* data = len ? dma(last[1], len) : nullptr;
    if (len && data == nullptr) return die(0x07);
    memcpy(me.rspHeader, h, sizeof me.rspHeader);
    me.rspLen = len;
    if (len) memcpy(me.rspData, data, len);
    me.rspCount++;
    last[3] = (0x8400u | 0x11) << 16;
    ctl = (ctl & ~(ACTIVE | 0x1Fu)) | 0x11;
    me.regs[EV_SET / 4] |= 0x2;  // respTxComplete
}

void phyWrite(Local& l, uint32_t v)
{
    CardShm& me = shm(l);
    BusShm* b = l.bus->shm;
    // A PHY request packs the register number into bits 8 to 11 and the data into the low byte;
    // 0x4000 asks for a write and 0x8000 for a read.
    uint32_t r = (v >> 8) & 0xF, val = v & 0xFF;
    if (v & 0x4000) {
        if (r == 1) {
            // The reset bit 0x40 starts an action and is not stored, so a later read of the
            // register shows it clear.
            me.phy[1] = static_cast<uint8_t>(val & 0xBF);
            if (val & 0x40) busReset(b);
        } else if (r == 5) {
            me.phy[5] = static_cast<uint8_t>(val & ~0x60u);
            if (val & 0x40) busReset(b);
        } else {
            me.phy[r] = static_cast<uint8_t>(val);
        }
        // Clearing the write bit tells a polling driver that the write has finished.
        me.regs[PHY_CTL / 4] = v & ~0x4000u;
    }
    if (v & 0x8000) {
        int peers = 0;
        for (auto& c : b->cards) peers += (c.inUse && c.connected && c.node >= 0 && &c != &me) ? 1 : 0;
        bool connected = me.connected && peers > 0;
        uint32_t value = 0;
        // Register 7 selects what registers 8 and 9 show: the page in its top three bits, the port
        // in its low four. A value of 0x20 means page 1, port 0.
        uint32_t page = me.phy[7] >> 5, port = me.phy[7] & 0xF;
        switch (r) {
        case 0: value = (static_cast<uint32_t>(me.node < 0 ? 0 : me.node) << 2) | 1; break;
        case 2: value = 0xE0 | 3; break;
        case 3: value = 2u << 5; break;
        case 8: value = page == 1 ? 1 : (page == 0 && port == 0 && connected ? 0x04 : 0); break;
        case 9: value = page == 0 && port == 0 && connected ? (2u << 5) : 0; break;
        default: value = me.phy[r]; break;
        }
        // The result has the done bit on top, the register number at bit 24 and the value at bit
        // 16. Register 0 on node 2 holds (2 << 2) | 1 = 9, so 0x80090000 is read back.
        me.regs[PHY_CTL / 4] = 0x80000000u | (r << 24) | (value << 16);
        me.regs[EV_SET / 4] |= 0x4000000;
    }
}

void softReset(Local& l)
{
    CardShm& me = shm(l);
    // Power survives a soft reset but the link enable does not, so the driver must enable the link
    // again before packets or self-IDs arrive.
    uint32_t keep = me.regs[HC_SET / 4] & 0x00080000;
    me.regs[HC_SET / 4] = keep;
    me.regs[EV_SET / 4] = me.regs[MASK_SET / 4] = me.regs[LC_SET / 4] = 0;
    me.inHead = me.inTail = 0;  // what arrived for an earlier user is gone
    for (uint32_t c : {AT_REQ, AT_RSP, AR_REQ, AR_RSP}) me.regs[c / 4] = 0;
    l.atLast = l.arCurrent = 0;
}

// Brings the card up to date: bus resets, received packets, and the interrupt module's work.
void service(Local& l)
{
    selfIds(l);
    drainInbox(l);
    CardShm& me = shm(l);
    uint32_t ev = me.regs[EV_SET / 4], mask = me.regs[MASK_SET / 4];
    // Bit 31 of the mask is the master enable. Without it, or with no handler attached, events
    // stay in the register for the driver to poll.
    if (l.isr != nullptr && (mask & 0x80000000u) && (ev & mask & 0x7FFFFFFF)) {
        uint32_t w = l.isr->eventWriteIndex % OHCI_ISR_RING;
        l.isr->eventRing[w] = ev;
        l.isr->eventWriteIndex = (w + 1) % OHCI_ISR_RING;
        if (ev & 1) l.isr->txCompleteCount = static_cast<uint8_t>(l.isr->txCompleteCount + 1);
        // The whole event word went into the ring, including bits the mask leaves out, so clearing
        // the register loses none of them.
        me.regs[EV_SET / 4] = 0;
        l.irqRaised = true;
    }
}

// Within a context, offset 0 sets control bits, 4 clears them and 0xC holds the CommandPtr.
void contextWrite(Local& l, uint32_t base, uint32_t off, uint32_t v)
{
    CardShm& me = shm(l);
    uint32_t& ctl = me.regs[base / 4];
    if (off == 0xC) {
        me.regs[(base + 0xC) / 4] = v;
        return;
    }
    if (off == 0x4) {
        ctl &= ~v;
        if (v & RUN) {
            ctl &= ~(ACTIVE | DEAD);
            if (base == AT_REQ) l.atLast = 0;
        }
        return;
    }
    // A start is the change of RUN from clear to set. It begins at the CommandPtr, whereas WAKE on
    // a running AT request context continues after the last finished descriptor.
    bool start = (v & RUN) && !(ctl & RUN);
    ctl |= v & RUN;
    if (base == AT_REQ && (start || (v & WAKE))) {
        if (start) l.atLast = 0;
        runAt(l);
    } else if (base == AR_REQ && start) {
        l.arCurrent = me.regs[(AR_REQ + 0xC) / 4] & ~0xFu;
        ctl |= ACTIVE;
    } else if (base == AR_RSP && start) {
        ctl = (ctl & ~0x1Fu) | ACTIVE;
    } else if (base == AT_RSP && (start || (v & WAKE))) {
        runAtRsp(l);
    }
}

void regWrite(void*, uint32_t regsPhys, uint32_t off, uint32_t v)
{
    Local* l = byPhys(regsPhys);
    if (l == nullptr) return;
    BusShm* b = l->bus->shm;
    lockBus(b);
    CardShm& me = shm(*l);
    me.pid = getpid();  // the card works for the process that drives it
    // Keeps the offset aligned and inside the 4 KB register window, so off / 4 stays below the
    // 1024 entries of regs.
    off &= 0xFFC;
    switch (off) {
    case HC_SET: {
        uint32_t old = me.regs[HC_SET / 4];
        if (v & 0x00010000) {
            softReset(*l);
            // The reset bit is dropped once the reset is done, so a driver that polls for it to
            // clear succeeds at its first read.
            v &= ~0x00010000u;
        }
        me.regs[HC_SET / 4] |= v;
        // Just the change from off to on resets the bus; setting the power bit again does nothing
        // to the other cards.
        if ((v & 0x00080000) && !(old & 0x00080000)) busReset(b);
        break;
    }
    case HC_CLR: {
        uint32_t old = me.regs[HC_SET / 4];
        me.regs[HC_SET / 4] &= ~v;
        if ((v & 0x00080000) && (old & 0x00080000)) busReset(b);
        break;
    }
    case EV_SET: me.regs[EV_SET / 4] |= v; break;
    case EV_CLR: me.regs[EV_SET / 4] &= ~v; break;
    case MASK_SET: me.regs[MASK_SET / 4] |= v; break;
    case MASK_CLR: me.regs[MASK_SET / 4] &= ~v; break;
    case LC_SET: me.regs[LC_SET / 4] |= v; break;
    case LC_CLR: me.regs[LC_SET / 4] &= ~v; break;
    case NODE_ID: me.regs[NODE_ID / 4] = (me.regs[NODE_ID / 4] & ~0xFFC0u) | (v & 0xFFC0u); break;
    case PHY_CTL: phyWrite(*l, v); break;
    case kPrioBudget: {  // pri_req is writable up to the card's maximum, which is read-only
        uint32_t req = v & 0x3F;
        // A request of 0x3F is capped at 0x10 and reads back as 0x1010: the maximum in the second
        // byte, the granted value in the first.
        me.regs[kPrioBudget / 4] = (kMaxPriority << 8) | (req > kMaxPriority ? kMaxPriority : req);
        break;
    }
    case 0x014: {  // CSRControl: the compare-and-swap runs at once
        uint32_t r = v & 3, old = b->csr[r];
        // 0x010 holds the value to compare and 0x00C the new one. The old value is returned in
        // 0x00C, so the swap took place if it equals the compare value. The bus lock makes this
        // atomic across processes.
        if (old == me.regs[0x010 / 4]) b->csr[r] = me.regs[0x00C / 4];
        me.regs[0x00C / 4] = old;
        me.regs[0x014 / 4] = 0x80000000u | r;
        break;
    }
    case ROM_MAP: {
        me.regs[ROM_MAP / 4] = v;
        // The ROM is copied at the moment of this write. Later changes to the buffer reach peers
        // when the driver writes ROM_MAP again.
        uint8_t* rom = dma(v, 152);
        if (rom != nullptr) {
            memcpy(me.rom, rom, 152);
            me.romValid = 1;
        }
        break;
    }
    case 0x000: case 0x01C: case 0x024: case 0x028: case SELF_ID_COUNT: break;  // read-only
    default:
        if (off >= AT_REQ && off < AR_RSP + 0x10) {
            // Contexts lie 0x20 apart, so 0x1CC splits into base 0x1C0 and offset 0xC.
            contextWrite(*l, off & ~0x1Fu, off & 0x1F, v);
        } else {
            me.regs[off / 4] = v;
        }
    }
    service(*l);
    unlockBus(b);
}

uint32_t regRead(void*, uint32_t regsPhys, uint32_t off)
{
    Local* l = byPhys(regsPhys);
    if (l == nullptr) return 0xFFFFFFFF;
    BusShm* b = l->bus->shm;
    lockBus(b);
    // Servicing before the read lets a driver that merely polls registers still see bus resets and
    // new packets.
    service(*l);
    CardShm& me = shm(*l);
    off &= 0xFFC;
    uint32_t v;
    switch (off) {
    case 0x000: v = 0x00010010; break;
    case 0x01C: v = 0x31333934; break;
    case 0x024: v = me.guidHi; break;
    case 0x028: v = me.guidLo; break;
    case HC_CLR: v = me.regs[HC_SET / 4]; break;
    // Reading the clear offset gives just the events the mask enables, while the set offset gives
    // all of them.
    case EV_CLR: v = me.regs[EV_SET / 4] & me.regs[MASK_SET / 4]; break;
    case MASK_CLR: v = me.regs[MASK_SET / 4]; break;
    case LC_CLR: v = me.regs[LC_SET / 4]; break;
    case 0x0F0: {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        // The cycle timer has seconds in its top 7 bits and 125-microsecond cycles from bit 12.
        // Half a second past gives 500000000 / 125000 = cycle 4000; the low 12 bits stay zero.
        v = (static_cast<uint32_t>(t.tv_sec & 0x7F) << 25) | (static_cast<uint32_t>(t.tv_nsec / 125000) << 12);
        break;
    }
    default:
        if (off >= AT_REQ && off < AR_RSP + 0x10 && (off & 0x1F) == 0x4)
            v = me.regs[(off & ~0x1Fu) / 4];
        else
            v = me.regs[off / 4];
    }
    unlockBus(b);
    return v;
}

// Stands in for the kernel module's requests. A wait returns 0 for an interrupt, 1 when the time
// is up and -1 for an unknown card or request. A negative timeout checks once, 0 waits without
// limit, and a positive one counts milliseconds.
int moduleRequest(void*, unsigned long request, void* record)
{
    if (request == OHCI_REQ_REGS_KERNEL_ADDR) {
        auto* r = static_cast<uint32_t*>(record);
        if (byPhys(r[0]) == nullptr) return -1;
        r[2] = 0xE0000000u | r[0];
        return 0;
    }
    if (request != OHCI_REQ_WAIT_IRQ || gState == nullptr) return -1;
    auto* r = static_cast<int32_t*>(record);
    Local* l = nullptr;
    for (Local& c : gState->cards)
        if (c.irqId != 0 && c.irqId == static_cast<unsigned long>(r[0])) l = &c;
    if (l == nullptr) return -1;
    BusShm* b = l->bus->shm;
    const int timeout = r[1];
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        lockBus(b);
        // A card whose process died goes off the bus as a powered-down card would: a bus reset.
        for (auto& c : b->cards)
            if (c.inUse && !alive(c)) {
                c.inUse = 0;
                busReset(b);
            }
        service(*l);
        bool raised = l->irqRaised;
        l->irqRaised = false;
        // Read the counter before unlocking. An event that arrives after the unlock changes it, so
        // the futex wait below returns at once instead of sleeping through it.
        uint32_t seq = __atomic_load_n(&b->seq, __ATOMIC_ACQUIRE);
        unlockBus(b);
        if (raised) return 0;
        if (timeout < 0) return 1;
        // Sleep at most 50 ms at a time: a process that dies wakes nobody, so its cards are found
        // by looking again. A timeout of 120 ms is slept as about 50, 50 and 20.
        long slice = 50;
        if (timeout > 0) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
            if (elapsed >= timeout) return 1;
            if (timeout - elapsed < slice) slice = timeout - elapsed;
        }
        struct timespec ts = {0, slice * 1000000L};
        syscall(SYS_futex, &b->seq, FUTEX_WAIT, seq, &ts, nullptr, 0);
    }
}

void handlerAttached(void*, uint32_t regsPhys, unsigned long irqId, OhciIsrInfo* isr)
{
    Local* l = byPhys(regsPhys);
    if (l == nullptr) return;
    // service writes through isr while holding this lock, so the handler's data is exchanged under
    // it too.
    lockBus(l->bus->shm);
    l->irqId = irqId;
    l->isr = isr;
    unlockBus(l->bus->shm);
}

const OhciPlatformOps kOps = {regRead, regWrite, moduleRequest, handlerAttached, nullptr};

Bus* joinBus(const char* name)
{
    // A bus already mapped is reused, so this process counts once in the segment's users however
    // many cards it adds.
    for (Bus* b : gState->buses)
        if (b->name == name) return b;
    // The name becomes part of a shared memory path, so a slash or any other special character is
    // refused.
    for (const char* p = name; *p; ++p)
        if (!(isalnum(static_cast<unsigned char>(*p)) || *p == '_')) return nullptr;
    std::string path = std::string("/tavo_ohci_") + name;
    // Exactly one joiner creates the segment (exclusive create) and lays it out; the others open it
    // and wait until it has its size, so no two processes initialise the lock and none maps it short.
    int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    bool fresh = fd >= 0;
    if (fresh) {
        // ftruncate fills the new segment with zeros, so every slot starts unused and the magic is
        // unset until the lock is ready.
        if (ftruncate(fd, sizeof(BusShm)) != 0) {
            close(fd);
            shm_unlink(path.c_str());
            return nullptr;
        }
    } else {
        if (errno != EEXIST) return nullptr;
        fd = shm_open(path.c_str(), O_RDWR, 0600);
        if (fd < 0) return nullptr;
        struct stat st;
        for (int i = 0; i < 1000 && (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(BusShm))); ++i)
            usleep(1000);
        if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(BusShm))) {
            close(fd);
            return nullptr;
        }
    }
    void* m = mmap(nullptr, sizeof(BusShm), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (m == MAP_FAILED) return nullptr;
    auto* s = static_cast<BusShm*>(m);
    // The first process to find the segment empty lays it out; the others wait for the marker.
    if (__atomic_load_n(&s->magic, __ATOMIC_ACQUIRE) != kMagic) {
        if (fresh) {
            pthread_mutexattr_t a;
            pthread_mutexattr_init(&a);
            pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
            pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
            pthread_mutex_init(&s->lock, &a);
            pthread_mutexattr_destroy(&a);
            // The magic is stored last, with release order. A process that reads it with acquire
            // order therefore also sees the finished mutex.
            __atomic_store_n(&s->magic, kMagic, __ATOMIC_RELEASE);
        } else {
            for (int i = 0; i < 1000 && __atomic_load_n(&s->magic, __ATOMIC_ACQUIRE) != kMagic; ++i) usleep(1000);
        }
    }
    if (s->magic != kMagic) {
        munmap(m, sizeof(BusShm));
        return nullptr;
    }
    lockBus(s);
    s->users++;
    unlockBus(s);
    Bus* b = new Bus{name, s};
    gState->buses.push_back(b);
    return b;
}

bool prepareModuleRoot()
{
    if (!gState->moduleRoot.empty()) return true;
    // A root the caller prepared with the module file stays: it may hold other programs (the watchdog).
    const char* given = getenv("REDHAWK_TAVORT_ROOT");
    if (given != nullptr && given[0] == '/' && access((std::string(given) + "/common/bin/OhciIsr.ko").c_str(), R_OK) == 0) {
        gState->moduleRoot = given;
        return true;
    }
    char tmpl[] = "/tmp/tavo_fake_ohci_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    gState->moduleRoot = tmpl;
    gState->ownRoot = true;
    std::string bin = gState->moduleRoot + "/common";
    mkdir(bin.c_str(), 0700);
    bin += "/bin";
    mkdir(bin.c_str(), 0700);
    std::string ko = bin + "/OhciIsr.ko";
    FILE* f = fopen(ko.c_str(), "w");
    if (f == nullptr) return false;
    fputs("fake\n", f);
    fclose(f);
    setenv("REDHAWK_TAVORT_ROOT", gState->moduleRoot.c_str(), 1);
    return true;
}

void removeModuleRoot()
{
    if (gState->moduleRoot.empty()) return;
    std::string r = gState->moduleRoot;
    gState->moduleRoot.clear();
    // A root supplied by the caller is neither deleted nor removed from the environment.
    if (!gState->ownRoot) return;
    gState->ownRoot = false;
    unsetenv("REDHAWK_TAVORT_ROOT");
    // The file goes first and then the directories from the inside out, because rmdir removes only
    // empty ones.
    unlink((r + "/common/bin/OhciIsr.ko").c_str());
    rmdir((r + "/common/bin").c_str());
    rmdir((r + "/common").c_str());
    rmdir(r.c_str());
}

}  // namespace

extern "C" {

namespace {
// With a machine name, processes that give the same name share cards: card k is found by that name
// and by guidLo equal to k. Without one, each call takes new slots. Returns -1 when the bus has no
// slot left; cards added before that stay.
int addCards(const char* bus, const char* machine, int count, uint32_t guidHi)
{
    if (gState != nullptr && gState->pid != getpid()) gState = nullptr;  // a fork's copy: not ours
    if (gState == nullptr) {
        gState = new State();
        gState->pid = getpid();
        FakePci_Install(1);
        FakePci_AddSymbol("OhciIsr", "Ohci_irq_handler", 0xC0DE1394u);
        gModule_path = nullptr;   // the fake device needs no module loading
        gTvInsmodPath = "/bin/true";
        if (!prepareModuleRoot()) return -1;
        OhciSetPlatformOps(&kOps);
    }
    Bus* b = bus != nullptr ? joinBus(bus) : nullptr;
    if (b == nullptr || (machine != nullptr && strlen(machine) >= sizeof(CardShm::machine))) return -1;
    for (int k = 0; k < count; ++k) {
        lockBus(b->shm);
        int slot = -1;
        if (machine != nullptr)
            for (int i = 0; i < kBusCards && slot < 0; ++i) {
                CardShm& c = b->shm->cards[i];
                if (c.inUse && alive(c) && strcmp(c.machine, machine) == 0 && c.guidLo == static_cast<uint32_t>(k)) slot = i;
            }
        bool shared = slot >= 0;
        for (int i = 0; i < kBusCards && slot < 0; ++i)
            if (!b->shm->cards[i].inUse || !alive(b->shm->cards[i])) slot = i;
        if (slot < 0) {
            unlockBus(b->shm);
            return -1;
        }
        CardShm& c = b->shm->cards[slot];
        // A shared card keeps its registers, inbox and node, since another process may be using
        // it. Just a newly taken slot is wiped.
        if (!shared) {
            memset(&c, 0, sizeof c);
            c.inUse = 1;
            c.pid = getpid();
            c.connected = 1;
            c.node = -1;
            c.guidHi = guidHi;
            c.guidLo = machine != nullptr ? static_cast<uint32_t>(k)
                                          : (static_cast<uint32_t>(getpid()) << 8) | static_cast<uint32_t>(gState->cards.size());
            if (machine != nullptr) snprintf(c.machine, sizeof c.machine, "%s", machine);
            // Any value other than the current generation will do; it makes the card report a bus
            // reset as soon as its link is enabled.
            c.seenGen = b->shm->generation - 1;
            c.regs[0x020 / 4] = 0x0000A002;  // BusOptions: max_rec 10, link speed S400
            c.regs[kPrioBudget / 4] = kMaxPriority << 8;
        }
        for (int32_t& u : c.users)
            if (u == 0 || !pidAlive(u)) {
                u = getpid();
                break;
            }
        unlockBus(b->shm);
        Local l{};
        l.bus = b;
        l.slot = slot;
        // Each card gets its own 4 KB window, by which byPhys finds it again: the third card's
        // registers are at 0x00F02000.
        l.regsPhys = kRegsBase + 0x1000u * static_cast<uint32_t>(gState->cards.size());
        uint32_t bars[6] = {l.regsPhys, 0, 0, 0, 0, 0};
        l.pciHandle = FakePci_AddCard(0x104C, 0x8023, static_cast<uint8_t>(10 + gState->cards.size()), 1, bars,
                                      static_cast<uint32_t>(gState->cards.size()));
        gState->cards.push_back(l);
    }
    return 0;
}
}  // namespace

int FakeOhci_AddCards(const char* bus, int count, uint32_t guidHi) { return addCards(bus, nullptr, count, guidHi); }

int FakeOhci_AddMachineCards(const char* bus, const char* machine, int count)
{
    // This is the FNV-1a hash, so every process that passes the same name computes the same prefix
    // without any exchange.
    uint32_t h = 0x811C9DC5u;  // the machine's cards share a GUID prefix made from its name
    for (const char* p = machine ? machine : ""; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
    return machine != nullptr ? addCards(bus, machine, count, h) : -1;
}

void FakeOhci_Remove(void)
{
    if (gState == nullptr) return;
    // After a fork, the child has a copy of the pointer but did not join the bus. It just forgets
    // the state and leaves the parent's cards and files alone.
    if (gState->pid != getpid()) {
        gState = nullptr;
        return;
    }
    // Detach the register functions first, so that the driver no longer calls into state that is
    // taken down below.
    OhciSetPlatformOps(nullptr);
    for (Local& l : gState->cards) {
        lockBus(l.bus->shm);
        CardShm& c = shm(l);
        bool others = false;
        for (int32_t& u : c.users) {
            if (u == getpid()) u = 0;
            others = others || (u != 0 && pidAlive(u));
        }
        // The slot is freed when no other live process of the machine is registered on it;
        // otherwise the card stays on the bus for them.
        if (!others) c.inUse = 0;
        if (c.pid == getpid()) c.pid = 0;
        busReset(l.bus->shm);
        unlockBus(l.bus->shm);
    }
    for (Bus* b : gState->buses) {
        lockBus(b->shm);
        uint32_t left = --b->shm->users;
        // Processes that died on the bus count no more.
        bool anyAlive = false;
        for (auto& c : b->shm->cards) anyAlive = anyAlive || (c.inUse && alive(c));
        unlockBus(b->shm);
        // Unlinking removes just the name: processes that still map the segment keep it, and the
        // next joiner creates a fresh one.
        if (left == 0 || !anyAlive) shm_unlink((std::string("/tavo_ohci_") + b->name).c_str());
        munmap(b->shm, sizeof(BusShm));
        delete b;
    }
    removeModuleRoot();
    gModule_path = "/usr/tavort/common/bin/modules";
    gTvInsmodPath = "/sbin/insmod";
    TvClosePciFunc();
    FakePci_Remove();
    delete gState;
    gState = nullptr;
}

// Acts like plugging or pulling the cable. The card keeps its registers, and the bus reset makes
// all cards renumber at their next service.
void FakeOhci_SetConnected(int card, int connected)
{
    if (gState == nullptr || card < 0 || card >= static_cast<int>(gState->cards.size())) return;
    Local& l = gState->cards[card];
    lockBus(l.bus->shm);
    shm(l).connected = connected != 0;
    busReset(l.bus->shm);
    unlockBus(l.bus->shm);
}

int FakeOhci_NodeOf(int card)
{
    if (gState == nullptr || card < 0 || card >= static_cast<int>(gState->cards.size())) return -1;
    Local& l = gState->cards[card];
    lockBus(l.bus->shm);
    // This is the number from the latest renumbering; the card is not serviced here, so a reset
    // still pending does not show.
    int n = shm(l).node;
    unlockBus(l.bus->shm);
    return n;
}

int FakeOhci_Inject(int card, const uint32_t* quadlets, int count)
{
    if (gState == nullptr || card < 0 || card >= static_cast<int>(gState->cards.size()) || count < 1 ||
        count > kSlotQuadlets)
        return -1;
    Local& l = gState->cards[card];
    lockBus(l.bus->shm);
    // The packet takes the same way as one from a peer, so the quadlets must already be in
    // received form, trailer included. A disabled link or a full inbox makes the call return -1.
    uint32_t ack = pushTo(shm(l), quadlets, static_cast<uint32_t>(count), l.bus->shm);
    unlockBus(l.bus->shm);
    return ack == 0x11 ? 0 : -1;
}

int FakeOhci_LastResponse(int card, uint32_t* header, uint8_t* data, int maxData)
{
    if (gState == nullptr || card < 0 || card >= static_cast<int>(gState->cards.size())) return -1;
    Local& l = gState->cards[card];
    lockBus(l.bus->shm);
    const CardShm& me = shm(l);
    // The count lets a caller tell a new response from one already seen; 0 means that none was
    // sent.
    int count = static_cast<int>(me.rspCount);
    if (header) memcpy(header, me.rspHeader, sizeof me.rspHeader);
    // Data beyond maxData is cut off. The full length can still be read from the upper half of
    // header[3], which runAtRsp checked against it.
    if (data && maxData > 0) memcpy(data, me.rspData, me.rspLen < static_cast<uint32_t>(maxData) ? me.rspLen : maxData);
    unlockBus(l.bus->shm);
    return count;
}

void FakeOhci_Guid(int card, uint32_t* hi, uint32_t* lo)
{
    if (gState == nullptr || card < 0 || card >= static_cast<int>(gState->cards.size())) return;
    Local& l = gState->cards[card];
    lockBus(l.bus->shm);
    if (hi) *hi = shm(l).guidHi;
    if (lo) *lo = shm(l).guidLo;
    unlockBus(l.bus->shm);
}

}  // extern "C"
