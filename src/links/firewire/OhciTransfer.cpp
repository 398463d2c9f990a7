// OHCI asynchronous transfer: send descriptors with two alternating block-write programs, their
// completion, the LOCAL_MAPS_DONE broadcast and the receive requests that hand received blocks to
// the link layer.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoSocket.h"
#include <initializer_list>

#include "links/CommRtMedia.h"
#include "links/firewire/OhciInternal.h"

namespace {
// One counter for the packets of all cards, block writes and broadcasts alike. It starts at 0 and
// is raised before use, so the first label given out is 1.
uint32_t nextTLabel = 0;
// The most polls an acknowledgement check ever took (all cards); a new record is reported.
int prevStopPolling = 0;

// The descriptor memory of a transmit holds two programs of 12 words, or 48 bytes, each. The first
// starts here and the second at progA + 12.
uint32_t* progA(TxTransaction* tx) { return reinterpret_cast<uint32_t*>(tx->node->descr->virt); }
// p must point into this transmit's descriptor memory; its byte distance from the virtual start is
// added to the physical one. The second program therefore lies at phys + 48.
uint32_t physOf(TxTransaction* tx, const uint32_t* p)
{
    return tx->node->descr->phys + static_cast<uint32_t>(reinterpret_cast<const char*>(p) - tx->node->descr->virt);
}
// The OUTPUT_LAST of a program starting at p.
uint32_t* outputLast(uint32_t* p) { return p + 8; }
// The upper half of the fourth word is the status, which the controller fills in when it has
// finished with the packet. OhciStartAsyncSend clears it before each send, so a set bit belongs to
// the latest one.
bool statusWritten(const uint32_t* last) { return ((last[3] >> 16) & CTX_ACTIVE) != 0; }

// Words 0 to 3 are a descriptor that carries the 16-byte packet header of words 4 to 7; words 8 to
// 11 are the last descriptor, which points to the data. A send rewrites only words 4 and 5 of the
// header, so the low destination offset and the size stay as they are set here.
void buildProgram(OhciInfoInt* c, uint32_t* p, uint32_t dataSize, uint32_t dataPhys)
{
    p[0] = (DESC_OUTPUT_MORE_IMM << 16) | 16;
    p[1] = p[2] = p[3] = 0;
    p[4] = (static_cast<uint32_t>(c->speedCode & 7) << 16) | (1u << 8) | (1u << 4);
    p[5] = (0xFFC0u << 16) | (c->destOffsetHigh & 0xFFFF);
    p[6] = c->destOffsetLow;
    p[7] = dataSize << 16;
    uint32_t* last = outputLast(p);
    last[0] = (DESC_OUTPUT_LAST << 16) | (dataSize & 0xFFFF);
    last[1] = dataPhys;
    last[2] = 0;
    last[3] = (CTX_ACTIVE | ACK_COMPLETE) << 16;  // a program not sent yet reads as done
}

// A context in this state completes nothing more, so the loops that wait for a status use it to
// give up early.
bool ctxDeadOrStopped(OhciInfoInt* c)
{
    uint32_t v = REG_READ(c, R_AT_REQ + CTX_SET);
    return (v & CTX_DEAD) != 0 || (v & CTX_RUN) == 0;
}

// Returns the request's counters only if some entry holds the request. pInt of a request that was
// never added is thus not read, whatever it contains.
OhciRecvCounters* countersOf(OhciInfoInt* c, OHCI_DESCRIPTOR* req)
{
    for (auto& e : c->pub.pRemCard)
        if (e.pRecvRequest == req) return req->pInt;
    return nullptr;
}

// The entries let go of the request before its counters are freed, so none leads to freed memory.
// The request itself belongs to the caller and stays.
void forget(OhciInfoInt* c, OHCI_DESCRIPTOR* req)
{
    for (auto& e : c->pub.pRemCard)
        if (e.pRecvRequest == req) e.pRecvRequest = nullptr;
    free(req->pInt);
    req->pInt = nullptr;
}

double step() { return TavoReadActualStep(); }

// The context register and a descriptor's status share one bit layout; callers shift the status
// down by 16 before they pass it.
void stateLine(const char* what, uint32_t v, int level)
{
    if (global_print_level > level) return;
    TavoPrintDebug(TAVO_TRACE_INFO, OHCI_LIB, "        %s event_code 0x%x, active %d, dead %d, wake %d, run %d", what, v & CTX_EVENT,
                   (v & CTX_ACTIVE) != 0, (v & CTX_DEAD) != 0, (v & CTX_WAKE) != 0, (v & CTX_RUN) != 0);
}

// Polls the AT request context until the remote node acknowledged the last send as complete. Before
// the run a node that is missing or still pending is not waited for. 0, or EBUSY when it stays busy.
int ackCheck(OhciInfoInt* c)
{
    const int card = c->pub.cardNumber;
    int polls = 0;
    uint32_t code = 0;
    // The limit is a number of register reads without a pause, not a time.
    for (; polls < 500; ++polls) {
        code = REG_READ(c, R_AT_REQ + CTX_SET) & CTX_EVENT;
        if (code == ACK_COMPLETE) break;
        if (step() <= 1 && (code == EVT_NO_STATUS || code == EVT_MISSING_ACK || code == ACK_PENDING)) {
            OHCI_INFO(1, OHCI_LIB, "OhciTestLastSendDone : [%.f] (card number %d) event_code = 0x%X (ignored)", step(), card, code);
            return 0;
        }
    }
    // The count reaches 500 only if no pass saw the completion; an acknowledgement in the last
    // pass leaves it at 499.
    if (polls >= 500) {
        OHCI_ERR(OHCI_LIB, "OhciTestLastSendDone: [%.f] (card number %d) remote node is busy (event code 0x%x)", step(), card, code);
        return EBUSY;
    }
    if (polls > prevStopPolling) {
        OHCI_WARN(1, OHCI_LIB, "OhciTestLastSendDone: [%.f] (card number %d) waited %d iteration(s) before ack complete", step(), card,
                  polls);
        prevStopPolling = polls;
    }
    return 0;
}

// The verbose report of a send just started: how the context took it.
void reportSend(OhciInfoInt* c, uint32_t* last, uint32_t node, uint32_t orig)
{
    const int card = c->pub.cardNumber;
    uint32_t ctx = REG_READ(c, R_AT_REQ + CTX_SET);
    if (ctx & CTX_DEAD) {
        OHCI_ERR(OHCI_LIB, "OhciStartAsyncSend (card # %d)  dead sending BLOCK_WRITE_REQUEST, event_code 0x%x, card eol 0x%x", card,
                 ctx & CTX_EVENT, 0u);
        return;
    }
    if (!(ctx & CTX_RUN)) {
        OHCI_INFO(3, OHCI_LIB, "OhciStartAsyncSend (card # %d)  not run sending BLOCK_WRITE_REQUEST, event_code 0x%x, card eol 0x%x", card,
                  ctx & CTX_EVENT, 0u);
        stateLine("txdescriptor", last[3] >> 16, 3);
        stateLine("curr ctx reg", ctx, 3);
        return;
    }
    int loops = 0;
    // At most 20 register reads, for the report only. A send that is not complete by then is no
    // error, and its completion is still found by OhciTestLastSendDone or OhciWaitLastSendDone.
    while (loops < 20 && !statusWritten(last)) {
        ctx = REG_READ(c, R_AT_REQ + CTX_SET);
        ++loops;
    }
    if (!statusWritten(last)) OHCI_INFO(1, OHCI_LIB, "OhciStartAsyncSend: (card # %d) send not completed after max number of polls", card);
    OHCI_INFO(1, OHCI_LIB, "OhciStartAsyncSend (card # %d)  sent BLOCK_WRITE_REQUEST to FW ID %d, spd code %d, %d loops, card eol 0x%x", card,
              static_cast<int>(node), c->speedCode, loops, 0u);
    stateLine("orig ctx reg", orig, 1);
    stateLine("curr ctx reg", ctx, 1);
    stateLine("txdescriptor", last[3] >> 16, 1);
    stateLine("post ctx reg", REG_READ(c, R_AT_REQ + CTX_SET), 1);
}
}  // namespace

// The labels run from 0 to 62: after 62 comes 63 % 63 = 0, so 63 is never used.
uint32_t OhciNextTLabel(void)
{
    nextTLabel = (nextTLabel + 1) % 63;
    return nextTLabel;
}

extern "C" {

// The caller owns the result and gives it back with OhciFreeAsyncSendDescr. Both programs are
// built now, so that a send has little left to fill in.
int OhciAllocAsyncSendDescr(void* handle, unsigned long size, TxTransaction** txOut)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr) {
        OHCI_ERR(OHCI_LIB, "OhciAllocAsyncSendDescr: invalid handle (%d)", 0);
        return EINVAL;
    }
    if (txOut == nullptr || size > 0xFFFF) return EINVAL;
    auto* tx = static_cast<TxTransaction*>(calloc(1, sizeof(TxTransaction)));
    if (tx == nullptr) return ENOMEM;
    // The data is rounded up to whole 32-bit words: 5 bytes become 8, and 8 stay 8.
    uint32_t rounded = static_cast<uint32_t>((size + 3) & ~3ul);
    // 96 bytes hold the two programs of 48 bytes each.
    if (!DmaAllocDmaNode(96, rounded, &tx->node, c->dmaArea16K)) {
        free(tx);
        g_OhciCurrentErr = Ohci_E_BUF_DMA;
        return ENOMEM;
    }
    tx->transmitBuffSize = rounded;
    // Without a data buffer pData is null and the programs carry the data address 0.
    tx->pData = tx->node->data ? tx->node->data->virt : nullptr;
    uint32_t dataPhys = tx->node->data ? tx->node->data->phys : 0;
    buildProgram(c, progA(tx), rounded, dataPhys);
    buildProgram(c, progA(tx) + 12, rounded, dataPhys);
    // Marks the second program as the last one sent, so that the first send takes the first.
    tx->lastOutputLast = outputLast(progA(tx) + 12);
    OHCI_INFO(2, OHCI_LIB, "OhciAllocAsyncSendDescr: (card # %d) allocated send buf, data size %d, (descr 0x%x->0x%x, phys 0x%x)",
              c->pub.cardNumber, static_cast<int>(rounded), 0u, 0u, tx->node->descr->phys);
    g_OhciCurrentErr = Ohci_OK;
    *txOut = tx;
    return 0;
}

// Sends what the caller has put into pData. The two programs alternate so that one can be filled
// while the controller may still read the other, but both point to the same data: wait for the
// last send before refilling the buffer. The method does not wait for completion itself.
int OhciStartAsyncSend(void* handle, TxTransaction* tx, OHCI_REM_CARD* remote)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr) {
        OHCI_ERR(OHCI_LIB, "OhciStartAsyncSend: system error: invalid OHCI handle");
        return EINVAL;
    }
    if (tx == nullptr || tx->node == nullptr) {
        OHCI_ERR(OHCI_LIB, "OhciStartAsyncSend: (card %d) system error: invalid transmit descriptor", c->pub.cardNumber);
        return EINVAL;
    }
    uint32_t* a = progA(tx);
    // The second program is taken if the first was sent last or is the end of the card's list. The
    // end has to stay intact, because the next program is linked through its third word.
    uint32_t* p = (outputLast(a) == tx->lastOutputLast || outputLast(a) == c->txEndOfList) ? a + 12 : a;
    uint32_t* last = outputLast(p);
    tx->lastOutputLast = last;
    // Both are cleared before the program is linked. An old status would make the new send look
    // finished at once, and an old branch address would lead the controller on to a program sent
    // earlier.
    last[3] = 0;
    last[2] = 0;
    // Without a remote card the packet goes to all nodes.
    uint32_t node = remote != nullptr ? (remote->fwId & 0x3F) : OHCI_BROADCAST_NODE;
    p[4] = (static_cast<uint32_t>(c->speedCode & 7) << 16) | (OhciNextTLabel() << 10) | (1u << 8) | (1u << 4);
    p[5] = ((0xFFC0u | node) << 16) | (c->destOffsetHigh & 0xFFFF);
    // The low four bits of a descriptor address give the length of the program in blocks of 16
    // bytes: 48 / 16 = 3.
    uint32_t addr = physOf(tx, p) | 3;
    const uint32_t orig = c->verboseSend ? REG_READ(c, R_AT_REQ + CTX_SET) : 0;
    // A list that is already running is extended; without one the context is started afresh.
    if (c->txEndOfList != nullptr) {
        if (c->verboseSend) {
            OHCI_INFO(1, OHCI_LIB, "OhciStartAsyncSend: (card %d) chaining descriptor (0x%x->0x%x) to end of list (0x%x, card eol 0x%x)",
                      c->pub.cardNumber, 0u, physOf(tx, p), 0u, 0u);
            if (orig & CTX_DEAD)
                OHCI_INFO(1, OHCI_LIB, "OhciStartAsyncSend: (card %d)  dead sending BLOCK_WRITE_REQUEST, event_code 0x%x", c->pub.cardNumber,
                          orig & CTX_EVENT);
            else if (!(orig & CTX_RUN))
                OHCI_INFO(2, OHCI_LIB, "OhciStartAsyncSend: (card %d)  not run sending BLOCK_WRITE_REQUEST, event_code 0x%x",
                          c->pub.cardNumber, orig & CTX_EVENT);
        }
        // The link is written before the wake bit, since waking makes the controller look at the
        // branch address again.
        c->txEndOfList[2] = addr;
        REG_WRITE(c, R_AT_REQ + CTX_SET, CTX_WAKE);
    } else {
        if (c->verboseSend)
            OHCI_INFO(1, OHCI_LIB, "OhciStartAsyncSend: (card %d) starting tx DMA ctx with descriptor 0x%x->0x%x, phys 0x%x",
                      c->pub.cardNumber, 0u, 0u, physOf(tx, p));
        REG_WRITE(c, R_AT_REQ + CTX_CMD_PTR, addr);
        // The pointer must hold the address before the run bit is set, as the controller starts
        // from it, so it is read back and written again if it differs.
        if (REG_READ(c, R_AT_REQ + CTX_CMD_PTR) != addr) {
            OHCI_ERR(OHCI_LIB, "OhciStartAsyncSend: (card %d) could not send to FW id %d. Please report this problem (0x%X)",
                     c->pub.cardNumber, static_cast<int>(node), REG_READ(c, R_AT_REQ + CTX_SET) & CTX_EVENT);
            int tries = 0;
            while (tries < 500 && REG_READ(c, R_AT_REQ + CTX_CMD_PTR) != addr) {
                REG_WRITE(c, R_AT_REQ + CTX_CMD_PTR, addr);
                ++tries;
            }
            if (REG_READ(c, R_AT_REQ + CTX_CMD_PTR) != addr)
                OHCI_ERR(OHCI_LIB, "OhciStartAsyncSend: (card %d) Exceeded maximum number of retries", c->pub.cardNumber);
            else
                OHCI_WARN(2, OHCI_LIB, "OhciStartAsyncSend: (card %d) number of retries = %d", c->pub.cardNumber, tries);
        }
        REG_WRITE(c, R_AT_REQ + CTX_SET, CTX_RUN);
    }
    // The next send on this card is chained behind this program, even if it belongs to another
    // transmit. That is why OhciFreeAsyncSendDescr looks for it before it frees memory.
    c->txEndOfList = last;
    if (c->verboseSend) reportSend(c, last, node, orig);
    return 0;
}

// Looks without waiting for completion. done set together with EIO means that the send is over but
// failed, so the caller should stop asking.
int OhciTestLastSendDone(void* handle, TxTransaction* tx, int* done)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (done) *done = 0;
    if (c == nullptr || tx == nullptr || tx->lastOutputLast == nullptr) return EINVAL;
    int d = statusWritten(tx->lastOutputLast);
    if (!d) {
        if (ctxDeadOrStopped(c)) {
            if (done) *done = 1;
            // Forgetting the list makes the next send start the context anew rather than chain
            // onto one that has stopped.
            c->txEndOfList = nullptr;
            OHCI_INFO(1, OHCI_LIB, "OhciTestLastSendDone: (card %d) tx ctx was dead (event_code 0x%x)", c->pub.cardNumber,
                      REG_READ(c, R_AT_REQ + CTX_SET) & CTX_EVENT);
            return EIO;
        }
        // One pass over the events, after which the status is read again, as it may have been
        // written in the meantime.
        if (OhciEventPass(c, -1) != 0) return EINVAL;
        d = statusWritten(tx->lastOutputLast);
    }
    if (done) *done = d;
    // The acknowledgement is examined only in verbose mode; otherwise a written status is enough,
    // whatever its event code.
    if (!c->verboseSend || (REG_READ(c, R_AT_REQ + CTX_SET) & CTX_EVENT) == ACK_COMPLETE) return 0;
    return ackCheck(c);
}

// Returns 0 when the send is complete, EINTR on a stop, EAGAIN when the time is up, EIO when the
// context has died and EINVAL for bad arguments or a failed event pass. A transmit never sent
// returns at once, since buildProgram leaves a status that reads as done.
int OhciWaitLastSendDone(void* handle, TxTransaction* tx)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr || tx == nullptr || tx->lastOutputLast == nullptr) return EINVAL;
    // A completion that never comes (a card gone from the bus) ends with the link's bound or the stop
    // flag; each pass waits at most 10 ms, also in interrupt mode.
    const int bound = CommRtPeerBoundMs(0);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!statusWritten(tx->lastOutputLast)) {
        // Tested before the time limit, so a stop is reported as EINTR even when the time is up as
        // well.
        if (CommRtStopRaised()) return EINTR;
        if (OhciElapsedMs(start) >= bound) return EAGAIN;
        if (ctxDeadOrStopped(c)) {
            // The packet never left: the step's data is lost, and the caller must say so.
            c->txEndOfList = nullptr;
            OHCI_ERR(OHCI_LIB, "OhciWaitLastSendDone: (card %d) the transmit context died before the last send completed (event code 0x%x)",
                     c->pub.cardNumber, REG_READ(c, R_AT_REQ + CTX_SET) & CTX_EVENT);
            return EIO;
        }
        if (OhciEventPass(c, 10) != 0) return EINVAL;
    }
    if (!c->verboseSend) return 0;
    OHCI_INFO(1, OHCI_LIB, "OhciWaitLastSendDone: (card %d) descriptor at 0x%x->0x%x done, card eol 0x%x", c->pub.cardNumber, 0u,
              physOf(tx, tx->lastOutputLast), 0u);
    // The descriptor's own status settles the usual case; the context register is polled only when
    // it shows something else.
    if (((tx->lastOutputLast[3] >> 16) & CTX_EVENT) == ACK_COMPLETE) return 0;
    return ackCheck(c);
}

void OhciFreeAsyncSendDescr(void* handle, TxTransaction* tx)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr) {
        OHCI_ERR(OHCI_LIB, "OhciFreeAsyncSendDescr: invalid handle (%d)", 0);
        return;
    }
    if (tx == nullptr) return;
    bool notRunning = false;
    if (tx->node != nullptr && tx->lastOutputLast != nullptr && !statusWritten(tx->lastOutputLast)) {
        // Gives a send under way up to ten passes of 50 ms, about half a second, to finish before
        // its memory is taken away.
        for (int i = 0; i < 10 && !statusWritten(tx->lastOutputLast); ++i) {
            if (ctxDeadOrStopped(c)) {
                OHCI_INFO(1, OHCI_LIB, "OhciFreeAsyncSendDescr: (card %d) tx ctx was not running", c->pub.cardNumber);
                notRunning = true;
                break;
            }
            if (OhciEventPass(c, 50) != 0) break;
        }
    }
    // If either program is the end of the card's list, the next send would write its link into
    // freed memory. The context is therefore stopped and the list forgotten before the node is
    // freed.
    bool isEnd = tx->node != nullptr && (tx->lastOutputLast == c->txEndOfList ||
                                         outputLast(progA(tx)) == c->txEndOfList || outputLast(progA(tx) + 12) == c->txEndOfList);
    if (isEnd || notRunning) {
        if (!OhciStopContext(c, R_AT_REQ, 200))
            OHCI_ERR(OHCI_LIB, "OhciFreeAsyncSendDescr: (card %d) not able to stop Tx dma context (ctx reg= 0x%x, descr 0x%x->0x%x)",
                     c->pub.cardNumber, REG_READ(c, R_AT_REQ + CTX_SET), 0u, 0u);
        c->txEndOfList = nullptr;
    }
    if (tx->node == nullptr)
        TavoPrint("ERROR: DMA Node %08lX is invalid\n", 0ul);
    else
        DmaFreeDmaNode(tx->node, c->dmaArea16K);
    free(tx);
}

}  // extern "C"

// Returns 1 only when the context has really come to rest; until then the controller may still be
// reading its descriptors. tries counts register reads, not milliseconds.
int OhciStopContext(OhciInfoInt* c, uint32_t base, int tries)
{
    REG_WRITE(c, base + CTX_CLEAR, CTX_RUN);
    for (int i = 0; i < tries; ++i) {
        // Clearing the run bit only asks for the stop: the active bit stays set until the
        // controller has finished what it was doing.
        if ((REG_READ(c, base + CTX_SET) & (CTX_RUN | CTX_ACTIVE | CTX_DEAD)) == 0) return 1;
        REG_WRITE(c, base + CTX_CLEAR, CTX_RUN);
    }
    // One more look, because the last pass of the loop ends with a write and not with a test.
    return (REG_READ(c, base + CTX_SET) & (CTX_RUN | CTX_ACTIVE | CTX_DEAD)) == 0;
}

extern "C" {

// Sends 12 bytes to all nodes in a program of its own. The IP address appears only in the log
// line.
int OhciBroadcastLocalMapsDone(void* handle, unsigned long ip, int)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr) return EINVAL;
    DmaNodeStruct* node = nullptr;
    if (!DmaAllocDmaNode(48, 12, &node, c->dmaArea16K)) {
        g_OhciCurrentErr = Ohci_E_BUF_DMA;
        return ENOMEM;
    }
    uint32_t* p = reinterpret_cast<uint32_t*>(node->descr->virt);
    p[0] = (DESC_OUTPUT_MORE_IMM << 16) | 16;
    p[4] = (1u << 23) | (OhciNextTLabel() << 10) | (1u << 8) | (1u << 4);
    p[5] = (0xFFFFu << 16) | (c->destOffsetHigh & 0xFFFF);
    p[6] = c->destOffsetLow;
    // The length in the packet header has to agree with the 12 in the last descriptor and with the
    // data size allocated above.
    p[7] = 12u << 16;
    p[8] = (DESC_OUTPUT_LAST << 16) | 12;
    p[9] = node->data->phys;
    uint32_t* d = reinterpret_cast<uint32_t*>(node->data->virt);
    d[0] = 0xCAFEBABE;
    d[1] = d[2] = 0;
    // This program is started through the command pointer and not chained, so the context has to
    // stand still first. The list that was on it is given up.
    REG_WRITE(c, R_AT_REQ + CTX_CLEAR, CTX_RUN);
    c->txEndOfList = nullptr;
    int attempt = 0;
    while ((REG_READ(c, R_AT_REQ + CTX_SET) & (CTX_RUN | CTX_ACTIVE | CTX_DEAD)) != 0) {
        if (++attempt > 501) {
            OHCI_ERR(OHCI_LIB, "OhciBroadcastLocalMapsDone : Not able to stop Tx dma context");
            return EIO;
        }
        OHCI_WARN(2, OHCI_LIB, "OhciBroadcastLocalMapsDone : [%d] run, active or dead are not equal to 0", attempt);
        REG_WRITE(c, R_AT_REQ + CTX_CLEAR, CTX_RUN);
    }
    if (attempt > 0) OHCI_INFO(2, OHCI_LIB, "OhciBroadcastLocalMapsDone : run, active or dead are OK");
    uint32_t addr = node->descr->phys | 3;
    REG_WRITE(c, R_AT_REQ + CTX_CMD_PTR, addr);
    if (REG_READ(c, R_AT_REQ + CTX_CMD_PTR) != addr) REG_WRITE(c, R_AT_REQ + CTX_CMD_PTR, addr);
    REG_WRITE(c, R_AT_REQ + CTX_SET, CTX_RUN);
    OHCI_INFO(2, OHCI_LIB, "Sending Local Maps Done (card # %d, IP addr %s, FW node ID %d)", c->pub.cardNumber,
              TvInetNtoa(ntohl(ip)), c->pub.nodeID);
    // The program stays allocated until the next broadcast or the close: the controller may still
    // be reading it (the context was stopped before this one started).
    DmaFreeDmaNode(c->localMapsDoneNode, c->dmaArea16K);
    c->localMapsDoneNode = node;
    return 0;
}

// A request with GUID 0 is meant for any card; otherwise the card must be among the nodes now on
// the bus. The request stays the caller's, but the entries keep its pointer, so it has to be
// removed before it is freed.
int OhciAddRecvRequest(void* handle, OHCI_DESCRIPTOR* req)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr || req == nullptr) {
        OHCI_ERR(OHCI_INT, "OhciAddRecvRequest: Invalid handle");
        return EINVAL;
    }
    // A request added again keeps its counters, so they are not allocated twice. They are zeroed
    // below, which drops blocks counted but not yet collected.
    OhciRecvCounters* counters = countersOf(c, req);
    if (counters == nullptr) counters = static_cast<OhciRecvCounters*>(calloc(1, sizeof(OhciRecvCounters)));
    if (counters == nullptr) {
        OHCI_ERR(OHCI_INT, "OhciAddRecvRequest: insufficient memory");
        return ENOMEM;
    }
    memset(counters, 0, sizeof *counters);
    req->pInt = counters;
    for (int i = 0; i < 2; ++i) {
        req->ptrData1[i] = req->ptrData2[i] = nullptr;
        req->dataLength1[i] = req->dataLength2[i] = 0;
        req->buffOK[i] = 0;
    }
    req->currReadBufIndex = 0;
    char kind = req->mode == 1 ? 'a' : ' ';
    if (req->guid.hi == 0 && req->guid.lo == 0) {
        // Each entry gets the request, those not in use included, so a card that takes one later
        // is served too.
        for (auto& e : c->pub.pRemCard) {
            if (e.pRecvRequest != nullptr)
                OHCI_WARN(2, OHCI_INT, "OhciAddRecvRequest: (card # %d) remote card with GUID  0x%08x%08x already has a recv request: overwriting",
                          c->pub.cardNumber, e.guid.hi, e.guid.lo);
            e.pRecvRequest = req;
        }
        OHCI_INFO(1, OHCI_INT, "OhciAddRecvRequest: (card # %d) added %csynchronous recv request from any remote card", c->pub.cardNumber, kind);
        return 0;
    }
    for (int i = 0; i < c->pub.totalNumNodes && i < OHCI_MAX_NODES; ++i) {
        OHCI_REM_CARD& e = c->pub.pRemCard[i];
        if (e.guid.hi != req->guid.hi || e.guid.lo != req->guid.lo) continue;
        if (e.pRecvRequest != nullptr)
            OHCI_WARN(2, OHCI_INT, "OhciAddRecvRequest: (card # %d) remote card with GUID  0x%08x%08x already has a recv request: overwriting",
                      c->pub.cardNumber, e.guid.hi, e.guid.lo);
        else
            OHCI_INFO(1, OHCI_INT, "OhciAddRecvRequest: (card # %d) adding %csynchronous recv request from remote card with GUID  0x%08x%08x",
                      c->pub.cardNumber, kind, e.guid.hi, e.guid.lo);
        e.pRecvRequest = req;
        return 0;
    }
    OHCI_ERR(OHCI_INT, "OhciAddRecvRequest: (card # %d) could not find remote card with GUID  0x%08x%08x", c->pub.cardNumber,
             req->guid.hi, req->guid.lo);
    // The counters are freed only if no entry holds the request. One registered earlier and now
    // added with an unknown GUID is still in use under its old entry.
    if (countersOf(c, req) == nullptr) {
        free(req->pInt);
        req->pInt = nullptr;
    }
    return EINVAL;
}

// Removing a request that is not registered gives a warning and 0, so a second removal does no
// harm.
int OhciRemoveRecvRequest(void* handle, OHCI_DESCRIPTOR* req)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr || req == nullptr) {
        OHCI_ERR(OHCI_INT, "OhciRemoveRecvRequest: Invalid handle");
        return EINVAL;
    }
    if (countersOf(c, req) == nullptr) {
        OHCI_WARN(3, OHCI_INT, "OhciRemoveRecvRequest: (card # %d) could not find recv request from remote card with GUID  0x%08x%08x",
                  c->pub.cardNumber, req->guid.hi, req->guid.lo);
        return 0;
    }
    // Every entry that holds the request lets it go (a request for any card is on all of them), so
    // no free entry keeps a pointer a later card would inherit.
    forget(c, req);
    OHCI_INFO(1, OHCI_INT, "OhciRemoveRecvRequest: (card # %d) removed recv request from remote card with GUID  0x%08x%08x",
              c->pub.cardNumber, req->guid.hi, req->guid.lo);
    return 0;
}

int OhciRemoveAllRecvRequests(void* handle)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr) return EINVAL;
    // A request for any card sits on many entries, but forget clears them all at the first one, so
    // its counters are freed once.
    for (auto& e : c->pub.pRemCard)
        if (e.pRecvRequest != nullptr) forget(c, e.pRecvRequest);
    return 0;
}

// Each call that sets avail takes one block off the count, so the caller has to process one block
// for it.
int OhciTestRecvReqAvail(void* handle, OHCI_DESCRIPTOR* req, int* avail)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (avail) *avail = 0;
    if (c == nullptr || req == nullptr || req->pInt == nullptr) return EIO;
    if (req->pInt->available <= 0) {
        if (OhciEventPass(c, -1) != 0) return EIO;
        // pInt is tested again in case the request was removed during the pass.
        if (req->pInt == nullptr || req->pInt->available <= 0) return 0;
    }
    if (avail) *avail = 1;
    req->pInt->available -= 1;
    return 0;
}

// timeoutMs of -1 means a single pass, 0 no limit and a positive value that many milliseconds.
// Success takes one block off the count; EAGAIN means none came in time and EINTR that stop asked
// to end.
int OhciWaitRecvReqAvail(void* handle, OHCI_DESCRIPTOR* req, int (*stop)(void), int timeoutMs)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr || req == nullptr || req->pInt == nullptr) return EIO;
    if (req->pInt->available > 0) {
        req->pInt->available -= 1;
        return 0;
    }
    // With a stop function each pass waits only 1 ms, so that the function is asked often;
    // otherwise one pass may use the whole time.
    long wait = (stop != nullptr && timeoutMs != -1) ? 1 : timeoutMs;
    struct timespec start = {};
    if (timeoutMs > 0) clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (OhciEventPass(c, wait) != 0) return EIO;
        // Looked at before the time limit, so a block that arrives in the last pass is still
        // delivered.
        if (req->pInt != nullptr && req->pInt->available > 0) {
            req->pInt->available -= 1;
            return 0;
        }
        if (timeoutMs == -1) return (stop != nullptr && stop()) ? EINTR : EAGAIN;
        if (timeoutMs > 0) {
            long e = OhciElapsedMs(start);
            if (e >= timeoutMs) return EAGAIN;
            // The next pass gets just the time that is left: of 100 ms with 30 gone, 70.
            if (stop == nullptr) wait = timeoutMs - e;
        }
        if (stop != nullptr && stop()) return EINTR;
    }
}

// Call it once the block has been read: it marks the current buffer free and turns to the other,
// so the index goes 0, 1, 0. Without it the reader would stay on the same buffer.
int OhciSetRecvReqDone(void*, OHCI_DESCRIPTOR* req)
{
    if (req == nullptr) return EINVAL;
    int s = req->currReadBufIndex & 1;
    req->buffOK[s] = 0;
    req->currReadBufIndex = 1 - s;
    return 0;
}

}  // extern "C"

// The monotonic clock is not moved by changes to the date. The nanosecond part may be negative,
// which the sum evens out: from 1.9 s to 2.1 s is 1000 - 800 = 200 ms.
long OhciElapsedMs(const struct timespec& start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// Lets the calling thread work through the card's events, so completions and received blocks are
// noticed while it waits. The callers here take any result other than 0 as a failure.
int OhciEventPass(OhciInfoInt* card, long wait)
{
    OhciHandlerParamStruct p = {card, wait};
    return OhciSearchPacket(&p);
}
