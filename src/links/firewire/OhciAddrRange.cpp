// OHCI address ranges: parts of the card's address space whose block reads the driver answers with
// the caller's data, at once or once the caller marks the data ready, and the read block responses
// sent through the AT response context.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "links/CommRtMedia.h"
#include "links/firewire/OhciInternal.h"

namespace {
// The response code lands in bits 12 to 15 of the second header quadlet built by
// OhciStartAsyncResp.
const uint32_t RCODE_COMPLETE = 0, RCODE_ADDRESS_ERROR = 7;
const uint32_t TCODE_READ_BLOCK_RESPONSE = 7;
// Bounds the status poll in OhciStartAsyncResp. That poll runs in the caller's thread, so a silent
// controller can hold up the handling of a read request for about this long.
const long RESPONSE_WAIT_MS = 100;

// Views the descriptor program as quadlets, four to each 16-byte descriptor block. It dereferences
// tx->node, so the caller must have checked that pointer first.
uint32_t* progA(TxTransaction* tx) { return reinterpret_cast<uint32_t*>(tx->node->descr->virt); }
// The controller writes the context status into the upper half of the last descriptor's fourth
// quadlet when it finishes that descriptor. The quadlet must be zeroed before the start, or an old
// status would count as the new one.
bool statusWritten(const uint32_t* last) { return ((last[3] >> 16) & CTX_ACTIVE) != 0; }

// Only the exact start address matches. With a range at low address 0x1000, a read at 0x1004 finds
// nothing, even if the range is long enough to cover it.
bool sameOffset(const OHCI_ADDRESS_OFFSET_Struct& a, uint16_t high, uint32_t low) { return a.high == high && a.low == low; }

// Linear search in order of registration. OhciAddAddressRangeData refuses a second range with the
// same offset, so at most one entry can match.
int findRange(const OhciInfoInt* c, uint16_t high, uint32_t low)
{
    for (uint32_t i = 0; i < c->addrRangeCount; ++i)
        if (sameOffset(c->addrRanges[i]->offset, high, low)) return static_cast<int>(i);
    return -1;
}

// Compares pointer values and does not look inside r, so an entry handed in by a caller can be
// checked here before anything reads through it.
bool ownsRange(const OhciInfoInt* c, const OhciAddrRange* r)
{
    for (uint32_t i = 0; i < c->addrRangeCount; ++i)
        if (c->addrRanges[i] == r) return true;
    return false;
}

// Takes a 16-bit context status. The context register and the upper half of the descriptor's last
// quadlet share this layout, which is why one caller passes last[3] >> 16.
void stateLine(const char* what, uint32_t v)
{
    OHCI_INFO(1, OHCI_INT, "        %s event_code 0x%x, active %d, dead %d, wake %d, run %d", what, v & CTX_EVENT,
              (v & CTX_ACTIVE) != 0, (v & CTX_DEAD) != 0, (v & CTX_WAKE) != 0, (v & CTX_RUN) != 0);
}

// Writes the program's address to the AT response CommandPtr until it reads back, at most 500 rewrites.
void loadCommandPtr(OhciInfoInt* c, uint32_t addr, uint32_t destination)
{
    REG_WRITE(c, R_AT_RSP + CTX_CMD_PTR, addr);
    // The usual case ends here without a log line; the rest of the function runs only when the
    // register did not take the first write.
    if (REG_READ(c, R_AT_RSP + CTX_CMD_PTR) == addr) return;
    OHCI_ERR(OHCI_INT, "OhciStartAsyncResp could not send to FW id %d. Please report this problem (0x%X)",
             static_cast<int>(destination & 0x3F), REG_READ(c, R_AT_RSP + CTX_SET) & CTX_EVENT);
    int tries = 0;
    // Each round checks before it rewrites, so tries counts the extra writes: a value that sticks
    // after the second rewrite is reported as 2.
    while (tries < 500 && REG_READ(c, R_AT_RSP + CTX_CMD_PTR) != addr) {
        REG_WRITE(c, R_AT_RSP + CTX_CMD_PTR, addr);
        ++tries;
    }
    if (REG_READ(c, R_AT_RSP + CTX_CMD_PTR) != addr)
        OHCI_ERR(OHCI_INT, "OhciStartAsyncResp: Exceeded maximum number of retries");
    else
        OHCI_WARN(2, OHCI_INT, "OhciStartAsyncResp: number of retries = %d", tries);
}

// Answers a read from the range's data.
void answerFromRange(OhciInfoInt* c, OhciAddrRange* r, uint32_t source, uint32_t header, uint32_t length)
{
    // The data is copied when the answer is sent, so the requester sees the caller's buffer as it
    // is at that moment. The length was checked against maxLength, which also sized the transmit
    // buffer. With length 0 the data pointer may be null and is not touched.
    if (length > 0) memcpy(r->responseTx->pData, r->data, length);
    OhciStartAsyncResp(c, source, r->responseTx, header, RCODE_COMPLETE, length);
}
}  // namespace

// Sends one response synchronously: it stops the context, rewrites the program inside tx, starts
// the context and polls until the controller has written its status. Because of that wait, the
// program and its buffer can be reused after a return of 0. EIO covers bad arguments, a dead or
// stopped context and a timeout.
int OhciStartAsyncResp(OhciInfoInt* c, uint32_t destination, TxTransaction* tx, uint32_t header, uint32_t rcode, uint32_t length)
{
    if (c == nullptr || tx == nullptr || tx->node == nullptr || length > tx->transmitBuffSize) return EIO;
    const int card = c->pub.cardNumber;
    // The context has to stand still before the program is rewritten, or the controller could
    // fetch a half-changed descriptor.
    OhciStopContext(c, R_AT_RSP, 200);
    uint32_t* p = progA(tx);
    // Quadlets 0 to 3 are the first descriptor, 4 to 7 the packet header it carries, 8 to 11 the
    // descriptor for the payload. Quadlets 0 to 2 and last[1] are not written here, so they must
    // already be set when tx arrives.
    uint32_t* last = p + 8;
    // The request's label and the bits the response keeps, retry 01, a read block response.
    p[4] = (header & 0x0087FC00u) | (1u << 8) | (TCODE_READ_BLOCK_RESPONSE << 4);
    // Requester in the upper half, response code below it: destination 0xFFC2 with rcode 7 gives
    // 0xFFC27000.
    p[5] = ((destination & 0xFFFF) << 16) | ((rcode & 0xF) << 12);
    p[6] = 0;
    // The payload length goes into the packet header here and into the descriptor's byte count
    // below, and the two must agree. For 512 bytes this quadlet is 0x02000000 and the low half of
    // last[0] is 0x0200.
    p[7] = length << 16;
    last[0] = (DESC_OUTPUT_LAST << 16) | (length & 0xFFFF);
    last[2] = 0;
    // Clears the status of the previous response, which would otherwise end the poll below at
    // once.
    last[3] = 0;
    // The response expires one second ahead of the bus's cycle time.
    uint32_t cycle = REG_READ(c, R_CYCLE_TIMER);
    // The timestamp holds the low three bits of the seconds above the 13-bit cycle count. Second
    // 2, cycle 100 gives 3 << 13 | 100 = 0x6064; second 7 wraps to 0 and gives 0x0064.
    uint32_t expiry = ((((cycle >> 25) + 1) & 7) << 13) | ((cycle >> 12) & 0x1FFF);
    p[3] = (p[3] & 0xFFFF0000u) | expiry;
    // The low bits of a command pointer hold the number of 16-byte blocks in the program, here the
    // three that p[0] to p[11] span.
    uint32_t addr = (tx->node->descr->phys) | 3;
    loadCommandPtr(c, addr, destination);
    // Read before the start and used only in the log, to show what state the context was in.
    uint32_t orig = REG_READ(c, R_AT_RSP + CTX_SET);
    REG_WRITE(c, R_AT_RSP + CTX_SET, CTX_RUN);
    uint32_t ctl = REG_READ(c, R_AT_RSP + CTX_SET);
    int loops = 0;
    struct timespec start;
    // The monotonic clock keeps a change of the system time from stretching or cutting the wait.
    clock_gettime(CLOCK_MONOTONIC, &start);
    // A controller that never writes the status gives up after a bounded wait.
    while (!statusWritten(last) && (ctl & CTX_RUN) && (ctl & CTX_ACTIVE) && !(ctl & CTX_DEAD) &&
           OhciElapsedMs(start) < RESPONSE_WAIT_MS) {
        // Without this fresh read the loop could not notice that the context stopped or died.
        ctl = REG_READ(c, R_AT_RSP + CTX_SET);
        ++loops;
    }
    // Tested before the descriptor status, so a dead context is reported as an error even if a
    // status was written.
    if (ctl & CTX_DEAD) {
        OHCI_INFO(2, OHCI_INT, "OhciStartAsyncResp (card # %d)  dead sending response to BLOCK_READ_REQUEST, status 0x%x", card, ctl);
        return EIO;
    }
    if (statusWritten(last)) {
        // The level test also spares the extra register read in the last of these lines when they
        // would not be printed.
        if (global_print_level <= 1) {
            OHCI_INFO(1, OHCI_INT, "OhciStartAsyncResp (card # %d)  sent response to BLOCK_READ_REQUEST, %d loops", card, loops);
            stateLine("orig ctx reg", orig);
            stateLine("curr ctx reg", ctl);
            stateLine("txdescriptor", last[3] >> 16);
            stateLine("post ctx reg", REG_READ(c, R_AT_RSP + CTX_SET));
        }
        return 0;
    }
    // No status arrived. If RUN is still set, the context went inactive or the time ran out; if it
    // is clear, the context was stopped. The caller gets EIO for both.
    if (ctl & CTX_RUN)
        OHCI_INFO(2, OHCI_INT, "OhciStartAsyncResp (card # %d)  not active sending response to BLOCK_READ_REQUEST, status 0x%x", card, ctl);
    else
        OHCI_INFO(2, OHCI_INT, "OhciStartAsyncResp (card # %d)  not run sending response to BLOCK_READ_REQUEST, status 0x%x", card, ctl);
    return EIO;
}

// Answers, holds or refuses one block read according to the state of the range. An immediate range
// keeps its state, a ready one answers and goes to waiting, and a waiting one turns pending until
// OhciSetAddressRangeData supplies the data. It returns 0 on each path, a refused address
// included.
int OhciHandleBlockReadReq(OhciInfoInt* c, uint32_t header, uint32_t source, unsigned short high, unsigned long low,
                           unsigned long length)
{
    const int card = c->pub.cardNumber;
    int i = findRange(c, high, static_cast<uint32_t>(low));
    OhciAddrRange* r = i >= 0 ? c->addrRanges[i] : nullptr;
    // The length is checked before the state, so an oversized read neither uses up ready data nor
    // becomes pending. With maxLength 512, a read of 516 bytes gets an address error.
    if (r == nullptr || length > r->maxLength) {
        // The error goes out through the card's own transaction, because an unknown address has no
        // range whose responseTx could be used.
        OhciStartAsyncResp(c, source, c->errorResponseTx, header, RCODE_ADDRESS_ERROR, 0);
        OHCI_INFO(1, OHCI_INT, "OhciHandleBlockReadReq (card #%d): request for address with no associated data (0x%04x%08x)", card,
                  high, static_cast<unsigned>(low));
        return 0;
    }
    const uint32_t len = static_cast<uint32_t>(length);
    switch (r->state) {
    case OHCI_RANGE_IMMEDIATE:
        answerFromRange(c, r, source, header, len);
        OHCI_INFO(1, OHCI_INT, "OhciHandleBlockReadReq (card #%d): sending data for request for address 0x%04x%08x, len %d  (no wait)",
                  card, high, static_cast<unsigned>(low), static_cast<int>(len));
        break;
    case OHCI_RANGE_READY:
        answerFromRange(c, r, source, header, len);
        // One ready mark serves one read; the next read has to wait until the caller marks data
        // ready again.
        r->state = OHCI_RANGE_WAITING;
        OHCI_INFO(1, OHCI_INT, "OhciHandleBlockReadReq (card #%d): sending data for request for address 0x%04x%08x, len %d  (wait)",
                  card, high, static_cast<unsigned>(low), static_cast<int>(len));
        break;
    case OHCI_RANGE_WAITING:
        // Nothing is sent yet. The fields saved below are what OhciSetAddressRangeData needs to
        // answer later.
        r->state = OHCI_RANGE_PENDING;
        OHCI_INFO(1, OHCI_INT,
                  "OhciHandleBlockReadReq (card #%d): pending response to request for data for address 0x%04x%08x, len %d  (wait)", card,
                  high, static_cast<unsigned>(low), static_cast<int>(len));
        break;
    default:
        OHCI_WARN(ALWAYS_LEVEL, OHCI_INT,
                  "OhciHandleBlockReadReq (card #%d): received data request from FW id %d while previous request was still pending for FW id %d",
                  card, static_cast<int>(source & 0x3F), r->pendingSource & 0x3F);
        break;
    }
    // Also true after a second read met a range that was already pending: the later request then
    // replaces the saved one, and the answer goes to the latest requester.
    if (r->state == OHCI_RANGE_PENDING) {
        r->pendingSource = static_cast<uint16_t>(source);
        // The 16-bit cast loses nothing, since len is at most maxLength, which was registered as
        // an unsigned short.
        r->pendingLength = static_cast<uint16_t>(len);
        // The header carries the transaction label by which the requester matches the late answer
        // to its read.
        r->pendingHeader = header;
    }
    return 0;
}

// Drops all ranges of the card, so entries handed out earlier become invalid. The callers' data
// buffers are not freed, because a range only points at them. The null table and zero count leave
// the card ready for a new OhciAddAddressRangeData.
void OhciFreeAddressRanges(OhciInfoInt* c)
{
    for (uint32_t i = 0; i < c->addrRangeCount; ++i) {
        OhciFreeAsyncSendDescr(c, c->addrRanges[i]->responseTx);
        free(c->addrRanges[i]);
    }
    free(c->addrRanges);
    c->addrRanges = nullptr;
    c->addrRangeCount = 0;
}

extern "C" {

// Registers a range whose data stays in the caller's buffer: only the pointer is kept, so the
// buffer must live until the range is removed. A nonzero wait makes reads wait for
// OhciSetAddressRangeData.
int OhciAddAddressRangeData(void* handle, const OHCI_ADDRESS_OFFSET_Struct* offset, void* data, unsigned short maxLength,
                            unsigned short wait, void** entry)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr) {
        OHCI_ERR(OHCI_INT, "OhciAddAddressRangeData: Invalid handle");
        return ENODEV;
    }
    const int card = c->pub.cardNumber;
    if (offset == nullptr || entry == nullptr || (data == nullptr && maxLength > 0)) return EINVAL;
    // A duplicate could not be reached by a read, since findRange stops at the first match.
    if (findRange(c, offset->high, offset->low) >= 0) {
        OHCI_ERR(OHCI_INT, "OhciAddAddressRangeData: (card # %d) address range 0x%04x:%08x already specified", card, offset->high,
                 offset->low);
        return EINVAL;
    }
    auto* table = static_cast<OhciAddrRange**>(realloc(c->addrRanges, (c->addrRangeCount + 1) * sizeof(OhciAddrRange*)));
    if (table == nullptr) return ENOMEM;
    // Stored at once because realloc may have released the old table. The count is still
    // unchanged, so if a later step fails, the spare slot stays invisible to the searches.
    c->addrRanges = table;
    auto* r = static_cast<OhciAddrRange*>(calloc(1, sizeof(OhciAddrRange)));
    if (r == nullptr) return ENOMEM;
    r->offset = *offset;
    r->data = data;
    r->maxLength = maxLength;
    r->state = wait ? OHCI_RANGE_WAITING : OHCI_RANGE_IMMEDIATE;
    // Sized by maxLength, so that any read length accepted by OhciHandleBlockReadReq fits the
    // transmit buffer.
    int rc = OhciAllocAsyncSendDescr(c, maxLength, &r->responseTx);
    if (rc != 0) {
        OHCI_ERR(OHCI_INT, "OhciAddAddressRangeData: (card # %d) error allocating send descriptor for address range 0x%04x:%08x", card,
                 offset->high, offset->low);
        free(r);
        return rc;
    }
    // The range becomes visible to requests only here, once it is complete.
    c->addrRanges[c->addrRangeCount++] = r;
    *entry = r;
    OHCI_INFO(1, OHCI_INT, "OhciAddAddressRangeData: (card # %d) added address data range 0x%04x:%08x, len %d, %swait", card,
              offset->high, offset->low, maxLength, wait ? "" : "no ");
    return 0;
}

// Finds the range by its offset, not by its entry. The entry from OhciAddAddressRangeData must not
// be used afterwards; the data buffer stays with the caller.
int OhciRemoveAddressRangeData(void* handle, const OHCI_ADDRESS_OFFSET_Struct* offset)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr) {
        OHCI_ERR(OHCI_INT, "OhciRemoveAddressRangeData: Invalid handle");
        return ENODEV;
    }
    const int card = c->pub.cardNumber;
    int i = offset != nullptr ? findRange(c, offset->high, offset->low) : -1;
    if (i < 0) {
        OHCI_INFO(1, OHCI_INT, "OhciRemoveAddressRangeData (card #%d) address data range 0x%04x%08x to be removed does not exist", card,
                  offset ? offset->high : 0, offset ? offset->low : 0);
        return EINVAL;
    }
    // The response program was sent to its end (the send waits for its status), so it can go.
    OhciAddrRange* r = c->addrRanges[i];
    OhciFreeAsyncSendDescr(c, r->responseTx);
    free(r);
    // Closes the gap and keeps the order. With 4 ranges and i = 1, two pointers move down; for the
    // last range nothing moves.
    memmove(&c->addrRanges[i], &c->addrRanges[i + 1], (c->addrRangeCount - i - 1) * sizeof(OhciAddrRange*));
    c->addrRangeCount--;
    // Prints the caller's offset, since r has already been freed.
    OHCI_INFO(1, OHCI_INT, "OhciRemoveAddressRangeData (card #%d) removed address data for range 0x%04x%08x", card, offset->high,
              offset->low);
    return 0;
}

// Tells the driver that the range's buffer holds data to send. A waiting range becomes ready, a
// pending read is answered at once, and a range still ready from the last call first waits until
// that data has been read.
int OhciSetAddressRangeData(void* handle, void* entry, int (*stop)(void))
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr) {
        OHCI_ERR(OHCI_INT, "OhciSetAddressRangeData: Invalid Ohci handle");
        return ENODEV;
    }
    const int card = c->pub.cardNumber;
    auto* r = static_cast<OhciAddrRange*>(entry);
    if (r == nullptr || !ownsRange(c, r)) {
        OHCI_ERR(OHCI_INT, "OhciSetAddressRangeData: (card #%d) not an address range of this card", card);
        return EINVAL;
    }
    switch (r->state) {
    case OHCI_RANGE_WAITING:
        // Nothing is sent here; the next matching read takes the data and puts the range back to
        // waiting.
        r->state = OHCI_RANGE_READY;
        OHCI_INFO(1, OHCI_INT, "OhciSetAddressRangeData (card #%d) setting address data ready", card);
        break;
    case OHCI_RANGE_READY: {
        OHCI_INFO(1, OHCI_INT, "OhciSetAddressRangeData (card #%d) setting address data when previous set has not been consumed", card);
        // The previous data is read by a request a later pass brings; bounded like every link wait.
        const int bound = CommRtPeerBoundMs(0);
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        while (r->state == OHCI_RANGE_READY) {
            if (OhciEventPass(c, 10) != 0) return EIO;
            // Looked at before the stop request and the time limit, so data consumed in the very
            // last pass still counts as success.
            if (r->state != OHCI_RANGE_READY) break;
            if ((stop != nullptr && stop()) || CommRtStopRaised()) return EINTR;
            // EINTR and EAGAIN both leave the range ready, as it was on entry, so the call can be
            // repeated.
            if (OhciElapsedMs(start) >= bound) return EAGAIN;
        }
        // The pass that consumed the data may have left a new read pending: it takes this data.
        if (r->state == OHCI_RANGE_PENDING) {
            answerFromRange(c, r, r->pendingSource, r->pendingHeader, r->pendingLength);
            r->state = OHCI_RANGE_WAITING;
        } else {
            r->state = OHCI_RANGE_READY;
        }
        OHCI_INFO(1, OHCI_INT, "OhciSetAddressRangeData (card #%d) previous set consumed, setting address data ready", card);
        break;
    }
    case OHCI_RANGE_PENDING:
        answerFromRange(c, r, r->pendingSource, r->pendingHeader, r->pendingLength);
        // The data has been used for the held request, so the range waits for the next set instead
        // of becoming ready.
        r->state = OHCI_RANGE_WAITING;
        OHCI_INFO(1, OHCI_INT,
                  "OhciSetAddressRangeData (card #%d): sent data reponse to FW id %d for pending request for address 0x%04x%08x, len %d  (wait)",
                  card, r->pendingSource & 0x3F, r->offset.high, r->offset.low, r->pendingLength);
        break;
    // An immediate range has nothing to mark, since its reads are answered from the buffer as they
    // come.
    default:
        break;
    }
    // This closing pass runs for the immediate state too. If it fails the caller gets EIO,
    // although the state change above already stands.
    return OhciEventPass(c, -1) != 0 ? EIO : 0;
}

}  // extern "C"
