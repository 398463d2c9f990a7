// OHCI event processing: the request receive program, the event pass (interrupt wait or polling),
// and the packet loop that hands block writes to receive requests and counts LOCAL_MAPS_DONE.
// Every length, node number and descriptor count read from the controller is checked before use;
// a packet that fails is counted and dropped.
#include <string.h>
#include <time.h>

#include "executive/TavoErrorStatus.h"
#include <initializer_list>

#include "links/firewire/OhciInternal.h"

namespace {
// Read positions and packet extents count quadlets of 4 bytes, while payload lengths and residual
// counts are in bytes.
const uint32_t kBufQuadlets = OHCI_RECV_BUF_SIZE / 4;

// The monotonic clock keeps waits correct when the system time is changed.
double nowNs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

double step() { return TavoReadActualStep(); }

// resCount of a receive descriptor, checked against its request count.
uint32_t resCount(const OhciInfoInt* c, int i, bool* bad)
{
    // The low half of descriptor quadlet 3 is the residual count, the bytes of the buffer the
    // controller has not filled yet.
    uint32_t r = c->recvDescr[i][3] & 0xFFFF;
    if (r > OHCI_RECV_BUF_SIZE || (r & 3) != 0) {
        *bad = true;
        // A bad count is reported as a wholly empty buffer, so filled gives 0 and no unwritten
        // data is read.
        return OHCI_RECV_BUF_SIZE;
    }
    return r;
}

// Quadlets written into buffer i, as the driver may read them from position pos.
uint32_t filled(const OhciInfoInt* c, int i, uint32_t pos, bool* bad)
{
    uint32_t r = resCount(c, i, bad);
    if (pos == 0 && r == 0) return 0;  // a recycled buffer still showing its old count
    return (OHCI_RECV_BUF_SIZE - r) / 4;
}

// True when the read position differs from what the controller has written. It is false until
// BufPrepInt has set up the descriptors. A bad count reads as 0 filled quadlets, so at a non-zero
// position this still returns true and packetLoop finds the bad count through readable.
bool unread(const OhciInfoInt* c)
{
    bool bad = false;
    return c->recvDescr[0] != nullptr && c->currentBuffPos != filled(c, c->currentBuffNum, c->currentBuffPos, &bad);
}

// Quadlets readable from the read position on, into the other buffer when this one is full.
uint32_t readable(const OhciInfoInt* c, bool* bad)
{
    int b = c->currentBuffNum;
    uint32_t f = filled(c, b, c->currentBuffPos, bad);
    // The controller only adds to a buffer, so a fill level behind the read position cannot be
    // right.
    if (f < c->currentBuffPos) {
        *bad = true;
        return 0;
    }
    uint32_t n = f - c->currentBuffPos;
    // The other buffer counts only once this one is full. With 10 quadlets left here and 6 written
    // there, 16 are readable.
    if (f == kBufQuadlets) n += filled(c, 1 - b, 0, bad);
    return n;
}

// Reads the k-th quadlet from the read position across the buffer end. The caller must have
// checked that k is below the readable count; the switch of buffer is made once at most.
uint32_t quadletAt(const OhciInfoInt* c, uint32_t k)
{
    int b = c->currentBuffNum;
    uint32_t p = c->currentBuffPos + k;
    if (p >= kBufQuadlets) {
        b = 1 - b;
        p -= kBufQuadlets;
    }
    return reinterpret_cast<const uint32_t*>(c->recvData[b])[p];
}

// Puts the emptied buffer at the end of the descriptor chain. The low 4 bits of quadlet 2 tell how
// many descriptors follow, and 0 ends the chain. The emptied descriptor is made the end before the
// other one is linked to it, so the chain never closes into a ring that would let the controller
// overwrite unread data.
void recycle(OhciInfoInt* c, int left)
{
    c->recvDescr[left][2] &= ~0xFu;
    c->recvDescr[1 - left][2] = (c->recvDescr[1 - left][2] & ~0xFu) | 1;
    // The controller may already have stopped at the old chain end; the wake bit makes it look at
    // the changed link again.
    REG_WRITE(c, R_AR_REQ + CTX_SET, CTX_WAKE);
}

void advance(OhciInfoInt* c, uint32_t quadlets)
{
    c->currentBuffPos += quadlets;
    // Each buffer left behind goes back to the controller. A 5-quadlet packet starting 3 quadlets
    // before the end leaves the position at 2 in the other buffer and recycles the first one.
    while (c->currentBuffPos >= kBufQuadlets) {
        int left = c->currentBuffNum;
        c->currentBuffPos -= kBufQuadlets;
        c->currentBuffNum = 1 - left;
        recycle(c, left);
    }
}

// Drops what the controller has written so far: the only way past a packet whose extent is unknown.
void resync(OhciInfoInt* c)
{
    // This counts one drop, however many packets the skipped data held.
    c->droppedPackets++;
    bool bad = false;
    uint32_t n = readable(c, &bad);
    advance(c, n);
}

// Delivers one block write; false when the pass must end and the packet stay for a later pass.
bool deliver(OhciInfoInt* c, uint32_t source, uint32_t len, bool deliveredThisPass)
{
    int b = c->currentBuffNum;
    // The payload follows a header of 4 quadlets. It can lie wholly in the other buffer, wholly in
    // this one, or be split over both, and the second pointer is used only for a split.
    uint32_t start = c->currentBuffPos + 4;
    char* p1;
    int l1;
    char* p2 = nullptr;
    int l2 = 0;
    if (start >= kBufQuadlets) {
        p1 = c->recvData[1 - b] + 4 * (start - kBufQuadlets);
        l1 = static_cast<int>(len);
    } else {
        p1 = c->recvData[b] + 4 * start;
        // A 20-byte payload starting 3 quadlets before the end has room for 12 bytes here, so l1
        // is 12 and l2 is 8.
        uint32_t room = 4 * (kBufQuadlets - start);
        if (len > room) {
            l1 = static_cast<int>(room);
            p2 = c->recvData[1 - b];
            l2 = static_cast<int>(len - room);
        } else {
            l1 = static_cast<int>(len);
        }
    }
    // Before the first step (the counter is 0, or -1 until start-up points it at the run-time memory).
    if (len == 12 && step() <= 0 && *reinterpret_cast<uint32_t*>(p1) == 0xCAFEBABE) {
        // This packet is a start-up signal, so it needs neither a known sender nor a posted
        // request and is not passed on.
        c->localMapsDoneCount++;
        OHCI_INFO(2, OHCI_INT, "SearchPacket: (card # %d) LOCAL_MAPS_DONE, FW NodeID %d", c->pub.cardNumber, source);
        return true;
    }
    // The node number has 6 bits, so it is checked against the table size before it is used as an
    // index. The entry must also name the same node, or the packet would reach another card's
    // request.
    OHCI_REM_CARD* e = source < OHCI_MAX_NODES ? c->nodeTable[source] : nullptr;
    if (source >= c->pub.totalNumNodes || e == nullptr || e->fwId != source) {
        if (step() > 0)
            OHCI_ERR(OHCI_INT, "Step %.f, (card # %d) received from invalid FW node ID (%d)", step(), c->pub.cardNumber, source);
        c->droppedPackets++;
        // Returning true lets packetLoop move past the packet, so an unknown sender cannot block
        // those behind it.
        return true;
    }
    OHCI_DESCRIPTOR* r = e->pRecvRequest;
    if (r == nullptr || r->pInt == nullptr) {
        if (step() >= 1 && (c->verboseRecv || !c->noRecvRequestWarned)) {
            OHCI_WARN(ALWAYS_LEVEL, OHCI_INT, "Step %.f, (card #%d) ignoring packet received from FW id %d, no recv request posted for that node",
                      step(), c->pub.cardNumber, source);
            // Without verboseRecv the warning appears once per card, not for every packet.
            c->noRecvRequestWarned = 1;
        }
        return true;
    }
    // A request holds two slots that are filled in turn; the mask keeps the index at 0 or 1.
    int s = r->pInt->storeIndex & 1;
    // The request receives pointers into the receive buffers, not a copy, so the data is there
    // only until the controller refills that buffer.
    auto store = [&](int slot) {
        r->ptrData1[slot] = p1;
        r->dataLength1[slot] = l1;
        r->ptrData2[slot] = p2;
        r->dataLength2[slot] = l2;
        r->buffOK[slot] = 1;
    };
    // A slot with buffOK 0 is free. Storing at index 0 moves the index to 1, and storing at 1
    // moves it back to 0.
    if (r->buffOK[s] == 0) {
        store(s);
        r->pInt->available += 1;
        r->pInt->storeIndex = (s + 1) % 2;
    } else if (r->mode == 1) {
        // In mode 1 the newest packet wins. Both slots are reset so that the reader finds this
        // packet in slot 0 as the only one available, and the next goes to slot 1.
        store(0);
        r->buffOK[1] = 0;
        r->currReadBufIndex = 0;
        r->pInt->storeIndex = 1;
        r->pInt->available = 1;
    } else if (deliveredThisPass) {
        // The packet stays in the receive buffer, so the reader can free a slot before the next
        // pass tries it again.
        return false;
    } else if (step() > 0) {
        // The slot was still full at the start of a pass, so waiting did not help. The packet is
        // reported and skipped.
        OHCI_ERR(OHCI_INT, "[%.f] Received more than 2 packets in the same step (card # %d, remote card GUID 0x%08x%08x, storeIndex %d, readIndex %d)",
                 step(), c->pub.cardNumber, r->guid.hi, r->guid.lo, r->pInt->storeIndex, r->currReadBufIndex);
    } else {
        OHCI_WARN(3, OHCI_INT, "[%.f] Received more than 2 packets in the same step (card # %d, remote card GUID 0x%08x%08x, storeIndex %d, readIndex %d)",
                  step(), c->pub.cardNumber, r->guid.hi, r->guid.lo, r->pInt->storeIndex, r->currReadBufIndex);
    }
    return true;
}

// Handles the packets from the read position on until no data is left, a packet must wait, or the
// data makes no sense. Returns -1 only when the consumed limit is passed and 0 otherwise,
// including after a resync.
int packetLoop(OhciInfoInt* c)
{
    uint32_t consumed = 0;
    bool deliveredOne = false;
    while (unread(c)) {
        // More than both buffers' worth of data in one call means the loop is not catching up, so
        // the limit keeps it from running on.
        if (consumed > 2 * OHCI_RECV_BUF_SIZE) {
            OHCI_ERR(OHCI_INT, "Please report this problem with the following information");
            OHCI_ERR(OHCI_INT, "  -> ACT resCount <%6d> <%6d> (card # %d)", c->recvDescr[0][3] & 0xFFFF, c->recvDescr[1][3] & 0xFFFF,
                     c->pub.cardNumber);
            OHCI_ERR(OHCI_INT, "  -> currentBuffNum = %d", c->currentBuffNum);
            OHCI_ERR(OHCI_INT, "  -> currentBuffPos = %d", c->currentBuffPos);
            return -1;
        }
        bool bad = false;
        // At least 4 quadlets must be there, because the cases below read header quadlets 0 to 3
        // without another check.
        uint32_t avail = readable(c, &bad);
        if (bad || avail < 4) {
            // A count the controller could not have written, or a packet cut short.
            if (bad || avail > 0) resync(c);
            break;
        }
        uint32_t q0 = quadletAt(c, 0);
        // The transaction code sits in bits 4 to 7 of the first quadlet and decides how long the
        // packet is. The lengths below include the status quadlet that the controller adds after
        // each packet.
        uint32_t tcode = (q0 >> 4) & 0xF;
        uint32_t quadlets = 0;
        bool readReq = false;
        const int card = c->pub.cardNumber;
        switch (tcode) {
        case 0: quadlets = 5; OHCI_INFO(2, OHCI_INT, "Step %.f, (card # %d) tCode_WRITE_QUADLET_REQUEST", step(), card); break;
        case 2: quadlets = 4; OHCI_INFO(2, OHCI_INT, "Step %.f, (card # %d) tCode_WRITE_RESPONSE", step(), card); break;
        case 4: quadlets = 4; OHCI_INFO(2, OHCI_INT, "Step %.f, (card # %d) tCode_READ_QUADLET_REQUEST", step(), card); break;
        case 5:
            quadlets = 5;
            OHCI_INFO(2, OHCI_INT, "Step %.f, (card # %d) tCode_READ_BLOCK_REQUEST", step(), card);
            readReq = quadlets <= avail;
            break;
        case 6: quadlets = 5; OHCI_INFO(2, OHCI_INT, "Step %.f, (card # %d) tCode_READ_QUADLET_RESPONSE", step(), card); break;
        case 14: quadlets = 4; OHCI_INFO(2, OHCI_INT, "Step %.f, (card # %d) tCode_RESERVED_14", step(), card); break;
        case 1: case 7: case 9: case 11: {
            uint32_t len = quadletAt(c, 3) >> 16;
            // Four header quadlets, the data rounded up to whole quadlets, and the status quadlet:
            // 12 bytes of data give 4 + 3 + 1 = 8, and 13 bytes give 9.
            quadlets = 4 + (len + 3) / 4 + 1;
            if (tcode == 1) {
                // This must come before deliver, which hands out pointers covering the whole
                // payload.
                if (quadlets > avail || len > c->max_rec_bytes) {
                    // Longer than what arrived, or than the card accepts: not a packet of ours.
                    resync(c);
                    return 0;
                }
                // The low 6 bits of the source ID are the node number; the upper 10 are the bus
                // number. 0xFFC2 gives node 2.
                uint32_t source = (quadletAt(c, 1) >> 16) & 0x3F;
                // Leaving without advance keeps the read position on this packet, so the next pass
                // meets it again.
                if (!deliver(c, source, len, deliveredOne)) return 0;
                deliveredOne = true;
            } else {
                OHCI_INFO(2, OHCI_INT, "OhciSearchPacket (card # %d)  flushing packet dataLen %d length %d", card, len, quadlets * 4);
            }
            break;
        }
        case 10: {
            uint32_t len = quadletAt(c, 1) >> 16;
            quadlets = 2 + (len + 3) / 4 + 1;
            OHCI_INFO(2, OHCI_INT, "Step %.f, (card # %d) tCode_ISOCH_DATA_BLOCK", step(), card);
            break;
        }
        default:
            OHCI_WARN(ALWAYS_LEVEL, OHCI_INT, "Step %.f, Invalid tCode (%d),  card # %d", step(), tcode, card);
            // With an unknown code the length is unknown too, so the start of the next packet
            // cannot be found.
            resync(c);
            return 0;
        }
        // The packet claims more data than has arrived. Advancing by its length would put the read
        // position beyond what the controller wrote.
        if (quadlets > avail) {
            resync(c);
            return 0;
        }
        // The header is copied before advance, since advance may give the buffer back to the
        // controller and the quadlets could then be overwritten.
        uint32_t q1 = readReq ? quadletAt(c, 1) : 0, q2 = readReq ? quadletAt(c, 2) : 0, q3 = readReq ? quadletAt(c, 3) : 0;
        advance(c, quadlets);
        consumed += quadlets * 4;
        if (readReq) {
            OHCI_INFO(2, OHCI_INT, "OhciSearchPaquet (card # %d) READ_BLOCK_REQ  from FW ID %d, address 0x%04x %08x  data len %d", card,
                      (q1 >> 16) & 0x3F, q1 & 0xFFFF, q2, q3 >> 16);
            OhciHandleBlockReadReq(c, q0, q1 >> 16, static_cast<unsigned short>(q1 & 0xFFFF), q2, q3 >> 16);
        }
        OhciNanoSleep(OhciNanoSleepDuration);
    }
    return 0;
}

// Stores one event word and moves the write index round the ring. The index is reduced before use,
// so a value out of range cannot write outside the ring.
void appendRing(OhciIsrInfo* isr, uint32_t v)
{
    uint32_t w = isr->eventWriteIndex % OHCI_ISR_RING;
    isr->eventRing[w] = v;
    isr->eventWriteIndex = (w + 1) % OHCI_ISR_RING;
}
}  // namespace

// Sets up two receive buffers as a descriptor chain and starts the request receive program.
// Returns 1 on success, or 0 with g_OhciCurrentErr set. bufferSize has to equal
// OHCI_RECV_BUF_SIZE, because the read functions work out the fill level from that constant.
int BufPrepInt(OhciInfoInt* c, unsigned long bufferSize)
{
    if (c == nullptr) {
        g_OhciCurrentErr = Ohci_E_BUF_NULL_CARD;
        return 0;
    }
    for (int i = 0; i < 2; ++i)
        if (!DmaAllocDmaNode(16, static_cast<uint32_t>(bufferSize), &c->recvNode[i], c->dmaArea64K)) {
            g_OhciCurrentErr = Ohci_E_BUF_DMA;
            return 0;
        }
    for (int i = 0; i < 2; ++i) {
        uint32_t* d = reinterpret_cast<uint32_t*>(c->recvNode[i]->descr->virt);
        d[0] = (DESC_INPUT_MORE << 16) | static_cast<uint32_t>(bufferSize);
        d[1] = c->recvNode[i]->data->phys;
        // The first descriptor links to the second with a count of 1. The second has count 0 and
        // ends the chain until recycle extends it.
        d[2] = c->recvNode[1 - i]->descr->phys | (i == 0 ? 1u : 0u);
        // A residual count equal to the full size means nothing has been written yet.
        d[3] = static_cast<uint32_t>(bufferSize);
        c->recvDescr[i] = d;
        c->recvData[i] = c->recvNode[i]->data->virt;
    }
    REG_WRITE(c, R_AR_REQ + CTX_CLEAR, CTX_RUN);
    OhciSleepMs(1);
    // The command pointer may only be changed while the context is stopped, so a context still
    // running, active or dead ends the set-up.
    if (REG_READ(c, R_AR_REQ + CTX_SET) & (CTX_RUN | CTX_DEAD | CTX_ACTIVE)) {
        g_OhciCurrentErr = Ohci_E_BUF_CONTEXT;
        return 0;
    }
    // The low bits give the number of descriptors in the first block, here 1. The pointer has to
    // be in place before the run bit is set.
    REG_WRITE(c, R_AR_REQ + CTX_CMD_PTR, c->recvNode[0]->descr->phys | 1);
    REG_WRITE(c, R_AR_REQ + CTX_SET, CTX_RUN);
    OhciSleepMs(1);
    c->recvBufSize = static_cast<uint32_t>(bufferSize);
    c->currentBuffNum = 0;
    c->currentBuffPos = 0;
    return 1;
}

extern "C" {

// Makes one event pass: collect events by polling or interrupt, drain the ring, handle bus resets,
// then the received packets. Returns 0 also when nothing happened. It returns -1 for an invalid
// handle, when polling runs past 2 seconds, or when packetLoop fails.
int OhciSearchPacket(OhciHandlerParamStruct* param)
{
    OhciInfoInt* c = param != nullptr ? OhciValidHandle(param->handle) : nullptr;
    if (c == nullptr) {
        OHCI_ERR(OHCI_INT, "OhciSearchPacket: system error, invalid Ohci Handle");
        return -1;
    }
    OhciIsrInfo* isr = c->isrInfo;
    bool data = unread(c);
    // Set when this pass reads the event register itself; the counting and bus reset masking
    // further down are then done here.
    bool bookkeeping = false;
    uint32_t events = 0;
    if (TavoIntDisabled) {
        // The first polling pass turns the card's interrupts off, and the flag saves later passes
        // the register write.
        if (!c->interruptsMasked) {
            REG_WRITE(c, R_INT_MASK_CLEAR, EV_MASTER);
            c->interruptsMasked = 1;
        }
        isr->handlerWord = 0;
        // An earlier pass that switched back to interrupts has already put events in the ring, so
        // the register is not polled this time.
        if (isr->pendingEvents) {
            isr->pendingEvents = 0;
        } else {
            double start = nowNs();
            for (;;) {
                uint32_t ev = REG_READ(c, R_INT_EVENT_SET);
                if (ev != 0) {
                    appendRing(isr, ev);
                    // The bus reset bit stays set here and is cleared only when
                    // self-identification is complete.
                    REG_WRITE(c, R_INT_EVENT_CLEAR, ev & ~EV_BUS_RESET);
                    break;
                }
                // A timeout of -1 means a single look at the register, and data already in the
                // buffer makes waiting pointless.
                if (param->nonBlockingTimeout == -1 || data) break;
                double us = (nowNs() - start) / 1000.0;
                // A pass given a wait hands back at its end: its caller looks at the stop request
                // and the link's bound, which a pass of 2 s would overrun.
                if (param->nonBlockingTimeout > 0 && us >= 1000.0 * static_cast<double>(param->nonBlockingTimeout)) break;
                // This limit applies when no shorter wait was given. A timeout of 5 leaves the
                // loop at 5000 microseconds without an error, while 0 gets here and fails.
                if (us > 2000000.0) {
                    OHCI_ERR(OHCI_INT, "[%.f] OhciSearchPacket: did not receive data after %d seconds", step(), static_cast<int>(us / 1e6));
                    OHCI_ERR(OHCI_INT, "1. Model may have been blocked for this duration. Check for deadlock.");
                    OHCI_ERR(OHCI_INT, "2. Try to increase your calculation step.");
                    return -1;
                }
            }
            bookkeeping = true;
        }
    } else {
        // Coming back from polling, events still in the register are moved to the ring and cleared
        // before the master interrupt is enabled, so they are not lost between the two modes.
        if (c->interruptsMasked) {
            isr->handlerWord = 0;
            uint32_t ev = REG_READ(c, R_INT_EVENT_SET);
            if (isr->eventRing[0] == 0 && ev != 0) {
                appendRing(isr, ev);
                REG_WRITE(c, R_INT_EVENT_CLEAR, ev & ~EV_BUS_RESET);
                isr->pendingEvents = 1;
                REG_WRITE(c, R_INT_MASK_SET, EV_MASTER);
                c->interruptsMasked = 0;
                bookkeeping = true;
            } else {
                REG_WRITE(c, R_INT_MASK_SET, EV_MASTER);
                c->interruptsMasked = 0;
            }
        }
        if (!bookkeeping) {
            if (data) {
                // Data that is already there needs no interrupt; the receive event is set by hand
                // so that packetLoop runs.
                events = EV_RQPKT;
            } else if (TV_WAIT_IRQ_TIME(static_cast<int>(isr->irqId), static_cast<int>(param->nonBlockingTimeout)) != 0) {
                // A wait that ends without an interrupt is a normal empty pass, not an error.
                return 0;
            }
        }
    }
    // The write index is read once, so events added during the drain are left for the next pass.
    uint32_t w = isr->eventWriteIndex;
    if (w >= OHCI_ISR_RING) w = 0;  // an index the handler could not have written
    while (c->eventReadIndex != w) {
        // Ring entries are merged into one set of bits, so an event that occurs in several entries
        // is handled once.
        events |= isr->eventRing[c->eventReadIndex % OHCI_ISR_RING];
        c->eventReadIndex = (c->eventReadIndex + 1) % OHCI_ISR_RING;
    }
    if (events == 0) return 0;
    if (bookkeeping && (events & 0x30001)) {
        if (events & EV_REQ_TX_COMPLETE) isr->txCompleteCount = static_cast<uint8_t>(isr->txCompleteCount + 1);
        // The bus reset interrupt stays masked until self-identification completes, because the
        // event bit remains set until then and would keep firing.
        if (events & EV_BUS_RESET) REG_WRITE(c, R_INT_MASK_CLEAR, EV_BUS_RESET);
        if (events & EV_SELF_ID_COMPLETE) {
            // The event is cleared before it is unmasked, otherwise the old reset would raise an
            // interrupt at once.
            REG_WRITE(c, R_INT_EVENT_CLEAR, EV_BUS_RESET);
            REG_WRITE(c, R_INT_MASK_SET, EV_BUS_RESET);
            OhciHandleBusReset(c);
        }
    } else if (!bookkeeping && (events & EV_SELF_ID_COMPLETE)) {
        OhciHandleBusReset(c);
    }
    // Bus resets are handled first, so deliver checks senders after that work is done. The unread
    // test skips the loop when an earlier pass has already consumed the data.
    if ((events & (EV_ARRQ | EV_RQPKT)) && unread(c) && packetLoop(c) != 0) return -1;
    if (events & 0xC7C803EAu) OHCI_WARN(2, OHCI_INT, "[%.f] (card # %d) IRQ 0x%X", step(), c->pub.cardNumber, events);
    return 0;
}

// Runs one pass with timeout -1, which in polling mode does not wait, and turns a failure into
// EIO.
int OhciHandleIdle(void* handle)
{
    OhciHandlerParamStruct p = {handle, -1};
    return OhciSearchPacket(&p) != 0 ? EIO : 0;
}

// Waits by reading the clock in a loop, which keeps the processor busy for the whole time. Zero or
// a negative duration returns at once.
void OhciNanoSleep(double ns)
{
    if (ns <= 0) return;
    double start = nowNs();
    while (nowNs() - start < ns) {
    }
}

// An invalid handle gives 0, which looks the same as a card without drops.
unsigned long OhciGetDroppedPackets(void* handle)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    return c ? c->droppedPackets : 0;
}

// An invalid handle counts as empty, so a caller that waits for the ring to drain does not wait
// forever.
int OhciEventRingEmpty(void* handle)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    return c == nullptr || c->isrInfo->eventWriteIndex == c->eventReadIndex;
}

// The count is one byte and goes from 255 back to 0, so compare it for change, not for size.
uint8_t OhciTxCompleteCount(void* handle)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    return c ? c->isrInfo->txCompleteCount : 0;
}

// Returns the address of the card's own field, so writes through it change the card's state. Null
// for an invalid handle, which the caller must check.
uint8_t* OhciTxDoneSeen(void* handle)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    return c ? &c->txDoneSeen : nullptr;
}

// Points at the counter that deliver raises, so the caller can read or reset it directly; it wraps
// after 255. Null for an invalid handle.
uint8_t* OhciLocalMapsDoneCount(void* handle)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    return c ? &c->localMapsDoneCount : nullptr;
}

}  // extern "C"
