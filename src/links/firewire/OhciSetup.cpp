// OHCI controller set-up: finding, opening, initialising and closing cards, the options applied
// at each bus reset, the configuration ROM and the port check.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <initializer_list>

#include "executive/TavoEnvUtils.h"
#include "links/firewire/OhciInternal.h"
#include "system/Conversions.h"
#include "system/Excerpt.h"

// The records of the open cards by card number, null where there is none. The handles given to
// callers are these pointers, so a handle is checked by looking for it here. newRecord fills a
// slot and releaseRecord frees the record and clears the slot; a pointer kept beyond that is
// stale.
OhciInfoInt* OhciCardDevice[OHCI_MAX_CARDS] = {};
// One code for all cards: the latest call that sets it wins, so it has to be read right after the
// call it belongs to. OhciOpen returns 0 for a card that is already open too, and only this code
// tells that case from a failure.
int g_OhciCurrentErr = Ohci_UNDEFINED;
// With flag set and cardNumber not negative, that number replaces the one a caller passes to
// OhciGetCardInfo or OhciOpenAndInitCard. OhciOpenAndInitAllCards sets the flag from the
// environment.
OhciSpecificBoardModeDescr g_openOneSpecificBoardModeDescr = {0, 0, 0, 0, -1};

namespace {
// Set while PCI access is open. It keeps OhciEnsurePci from opening it twice and
// closePciWhenUnused from closing what was never opened.
int pciInitDone = 0;
// When set, register accesses and module requests go to these callbacks; null selects the mapped
// registers and the ioctl.
const OhciPlatformOps* gOps = nullptr;

// Vendor and device pairs in search order, which also fixes the card numbers: devices of an
// earlier pair get the lower ones. 0x0001, 0x0001 marks the place of the environment's pair and 0,
// 0 ends the table. The duplicate check in enumerate scans up to that marker, so a new chip
// belongs before it.
const uint16_t g_supported_chips[][2] = {
    {0x104C, 0x8009}, {0x104C, 0x8019}, {0x104C, 0x8020}, {0x104C, 0x8021}, {0x104C, 0x8024},
    {0x104C, 0x8025}, {0x104C, 0x8023}, {0x104D, 0x8039}, {0x1033, 0x0063}, {0x1033, 0x00CD},
    {0x1033, 0x00CE}, {0x1033, 0x00CD}, {0x11C1, 0x5811}, {0x11C1, 0x5901}, {0x0001, 0x0001}, {0, 0}};
// Speed in Mb by the three-bit speed code, so 2 means 400. Codes 6 and 7 stand for no speed and
// give 0. Users mask the code to three bits, which keeps the index inside the table.
const unsigned long code2speed[8] = {100, 200, 400, 800, 1600, 3200, 0, 0};

// The configuration ROM template, bus order.
const uint32_t OhciCfgRom[38] = {
    0x0404cccc, 0x31333934, 0xF000A022, 0x00000000, 0x00000000, 0x0004cccc, 0x0C0083C0, 0x030050F2,
    0x81000007, 0xD1000001, 0x0004cccc, 0x12546176, 0x13000000, 0x17000000, 0x8100000A, 0x0008cccc,
    0x80000000, 0x00000409, 0x54006100, 0x76006F00, 0x52007400, 0x00000000, 0x00000000, 0x00000000,
    0x000Ccccc, 0x80000000, 0x00000409, 0x31003300, 0x39003400, 0x72006100, 0x77000000, 0x00000000,
    0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000};

// Only the word ON, in any letter case, switches a flag on; an unset variable, an empty one or "1"
// leaves it off.
bool verboseVar(const char* name)
{
    const char* v = getenv(name);
    return v != nullptr && strcasecmp(v, "ON") == 0;
}

// Walks the supported identities (and the optional pair of the environment) in order; calls
// `visit` for each device found, in card-number order, until it returns true.
template <class F>
bool enumerate(bool withEnvPair, F visit)
{
    uint16_t extraV = 0, extraD = 0;
    bool extra = false;
    // Card numbers run on over all identities: with two devices of the first pair found as 0 and
    // 1, the first device of the next pair present is card 2.
    int count = 0;
    for (int e = 0;; ++e) {
        uint16_t v = g_supported_chips[e][0], d = g_supported_chips[e][1];
        if (v == 0 && d == 0) return false;
        if (v == 0x0001 && d == 0x0001) {
            if (extra || !withEnvPair) return false;
            // Both are read (a refused one is named even when the other is unset); a pair of
            // which either is missing or refused adds nothing.
            int vendor = OhciEnvHexId("OhciUtil:", "ADD_OHCI_VENDOR_ID", &extraV, "no identity is added");
            int device = OhciEnvHexId("OhciUtil:", "ADD_OHCI_DEVICE_ID", &extraD, "no identity is added");
            if (vendor != 1 || device != 1) return false;
            // A pair that the table already holds would list the same devices a second time under
            // new card numbers, so it adds nothing.
            for (int k = 0; g_supported_chips[k][0] != 0x0001; ++k)
                if (g_supported_chips[k][0] == extraV && g_supported_chips[k][1] == extraD) return false;
            OHCI_INFO(3, "OhciUtil", "Using environment variable for finding OHCI card (Ven=0x%X, Dev=0x%X)", extraV, extraD);
            extra = true;
            v = extraV;
            d = extraD;
            --e;  // the entry after the pair is the end
        }
        // index tells apart several devices with the same ids. The first index without a device
        // ends this identity and the walk goes on with the next.
        for (uint8_t index = 0;; ++index) {
            pci_board_struct b = {};
            b.vendor_id = v;
            b.device_id = d;
            b.index = index;
            if (TvPciFindDevice(&b) == 0) break;
            // The count goes up for devices the visitor turns down too, so the number it is given
            // is the card number and not a count of matches.
            if (visit(count++, b)) return true;
        }
        // The environment's pair is searched last, so the cards known from the table keep their
        // numbers whether or not the variables are set.
        if (extra) return false;
    }
}

// PCI access is shared by all cards: a single record left in the table keeps it open, and the last
// one released closes it.
void closePciWhenUnused()
{
    for (OhciInfoInt* o : OhciCardDevice)
        if (o != nullptr) return;
    if (pciInitDone) {
        TvClosePciFunc();
        pciInitDone = 0;
    }
}

// Copes with a record at any stage of the open: the mapping and the DMA areas are tested for null
// before they are given back. It neither stops the controller nor detaches the interrupt handler,
// so the caller does that first, as OhciClose and the error paths of startCard do.
void releaseRecord(int n)
{
    OhciInfoInt* c = OhciCardDevice[n];
    if (c == nullptr) return;
    if (c->ohciRegMemMap != nullptr) TvUnmapPciAddr(c->ohciRegMemMap, c->board.address, 1);
    for (dmaTransaction** a : {&c->dmaArea16K, &c->dmaArea64K, &c->selfIdArea}) {
        if (*a == nullptr) continue;
        // DmaReleaseArea still gets the area with its buffer in place. The area's record is freed
        // last because it holds the dma_t that TvFreeDMABuf needs.
        DmaReleaseArea(*a);
        if ((*a)->buf.bufp != nullptr) {
            dma_t* d = &(*a)->buf;
            TvFreeDMABuf(d);
        }
        free(*a);
        *a = nullptr;
    }
    TvIrqFreeShmem(&c->irqShmem);
    free(c);
    // The slot has to be empty before the next call, whose scan would otherwise still find this
    // card and leave PCI access open.
    OhciCardDevice[n] = nullptr;
    closePciWhenUnused();
}

// Returns 0, the failure result of OhciOpen, so that OhciOpen can return this call directly once
// the code is stored and the half-built record is gone.
int failOpen(int n, OhciOutcome code)
{
    g_OhciCurrentErr = code;
    releaseRecord(n);
    return 0;
}
}  // namespace

// The pointer is kept, not a copy of the table, so the table must live as long as it is set. Each
// access looks at the pointer anew, so it should be set before a card is opened and not changed
// while one is in use.
void OhciSetPlatformOps(const OhciPlatformOps* ops) { gOps = ops; }

// Returns 1 for success, while TvInitPciFunc reports success as 0. After a failure pciInitDone
// stays 0 and the next call tries again.
int OhciEnsurePci(void)
{
    if (pciInitDone) return 1;
    if (TvInitPciFunc() != 0) return 0;
    pciInitDone = 1;
    return 1;
}

void OhciClosePciWhenUnused(void) { closePciWhenUnused(); }

// file and line name the caller in the error text; a null file is printed as empty. A valid handle
// sets the shared error code to Ohci_OK, so an earlier code has to be fetched before this call.
OhciInfoInt* OhciGetDeviceStructInt_func(void* handle, const char* file, int line)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr) {
        g_OhciCurrentErr = Ohci_E_INVALID_HANDLE;
        OHCI_ERR(OHCI_LIB, "OhciGetDeviceStructInt: invalid OHCI device handle (%lu)  %s %d", reinterpret_cast<unsigned long>(handle),
                 file != nullptr ? file : "", line);
        return nullptr;
    }
    g_OhciCurrentErr = Ohci_OK;
    return c;
}


// Compares the pointer with the table and never follows it, so the handle of a closed card can be
// tested without reading freed memory. The error code is left to the caller.
OhciInfoInt* OhciValidHandle(void* handle)
{
    if (handle == nullptr) return nullptr;
    for (OhciInfoInt* c : OhciCardDevice)
        if (c == handle) return c;
    return nullptr;
}

// The callbacks know a card by its physical register base, since they have no use for the mapping.
// On the hardware path volatile makes each call a real read, which the polling loops depend on.
uint32_t REG_READ(const OhciInfoInt* card, uint32_t offset)
{
    if (gOps != nullptr) return gOps->regRead(gOps->ctx, card->regsPhys, offset);
    return *reinterpret_cast<volatile uint32_t*>(card->ohciRegMemMap + offset);
}

// Many OHCI registers come as a SET and a CLEAR address, where a one changes its bit and a zero
// leaves it alone. Callers therefore write just the bits they mean to change, without reading
// first.
void REG_WRITE(const OhciInfoInt* card, uint32_t offset, uint32_t value)
{
    if (gOps != nullptr) {
        gOps->regWrite(gOps->ctx, card->regsPhys, offset, value);
        return;
    }
    *reinterpret_cast<volatile uint32_t*>(card->ohciRegMemMap + offset) = value;
}

// The hardware path uses the PCI driver's handle, so PCI access must be open by then. record
// carries the input and also the reply.
int OhciModuleRequest(unsigned long request, void* record)
{
    if (gOps != nullptr) return gOps->moduleRequest(gOps->ctx, request, record);
    return ioctl(TvPciDriverHandle, request, record);
}

// This callback may be missing from the table, unlike regRead, regWrite and moduleRequest, which
// are called without a test once a table is set.
void OhciHandlerAttachedHook(OhciInfoInt* card, unsigned long irqId)
{
    if (gOps != nullptr && gOps->handlerAttached != nullptr) gOps->handlerAttached(gOps->ctx, card->regsPhys, irqId, card->isrInfo);
}

void OhciSleepMs(int ms)
{
    // The parts are split so that the microseconds stay below a million: 1500 ms gives 1 s and
    // 500000 us. select without descriptors only sleeps, and a signal can end it early.
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    select(0, nullptr, nullptr, nullptr, &tv);
}

extern "C" {

// Repeats the walk from card 0 at each call. A number past the last card returns 0 and zeroes the
// outputs; each output pointer may be null.
int FindOhciID(uint16_t* vendor, uint16_t* device, int cardNumber, uint8_t* index)
{
    pci_board_struct found = {};
    bool ok = enumerate(true, [&](int n, const pci_board_struct& b) {
        if (n != cardNumber) return false;
        found = b;
        return true;
    });
    if (vendor) *vendor = ok ? found.vendor_id : 0;
    if (device) *device = ok ? found.device_id : 0;
    if (index) *index = ok ? found.index : 0;
    return ok ? 1 : 0;
}

// The result is 1 even when the card does not exist; the caller sees that from a vendor and device
// id of 0.
int OhciGetCardInfo(int cardNumber, pci_board_struct* board)
{
    if (board == nullptr) return 1;
    memset(board, 0, sizeof *board);
    if (g_openOneSpecificBoardModeDescr.flag && g_openOneSpecificBoardModeDescr.cardNumber >= 0)
        cardNumber = g_openOneSpecificBoardModeDescr.cardNumber;
    FindOhciID(&board->vendor_id, &board->device_id, cardNumber, &board->index);
    return 1;
}

// The reverse of FindOhciID: it returns the number at which ids and slot both match, or -1. The
// environment's pair is left out of this walk, so a card known only through it gives -1.
int GetOhciCardNumber(uint16_t vendor, uint16_t device, long slot)
{
    int result = -1;
    enumerate(false, [&](int n, const pci_board_struct& b) {
        pci_board_struct copy = b;
        long s = -1;
        TvPciGetSlotFromDevice(&copy, &s);
        if (b.vendor_id != vendor || b.device_id != device || s != slot) return false;
        result = n;
        return true;
    });
    return result;
}

}  // extern "C"

namespace {
// A fresh record for card n with its interrupt shared memory and initial values.
OhciOutcome newRecord(int n)
{
    // The zeroes of calloc matter: null pointers and an openCount of 0 are what releaseRecord and
    // OhciOpen expect of a record that is not finished.
    OhciInfoInt* c = static_cast<OhciInfoInt*>(calloc(1, sizeof(OhciInfoInt)));
    if (c == nullptr) return Ohci_E_NO_MEMORY;
    // The record enters the table before the next step can fail, because failOpen finds what it
    // has to free through the table.
    OhciCardDevice[n] = c;
    c->irqShmem.numBytes = OHCI_ISR_INFO_SIZE;
    if (TvIrqAllocShmem(&c->irqShmem) != 0) {
        // releaseRecord passes this struct to TvIrqFreeShmem after a failed allocation too, so no
        // leftover address may stay in it.
        c->irqShmem.virtualAddr = nullptr;
        return Ohci_E_NO_MEMORY;
    }
    c->isrInfo = static_cast<OhciIsrInfo*>(c->irqShmem.virtualAddr);
    memset(c->isrInfo, 0, OHCI_ISR_INFO_SIZE);
    OHCI_INFO(1, OHCI_LIB, "OhciOpen: (card # %d) allocated shareable isrInfo, virtual 0x%lx, physical 0x%lx, kernel 0x%lx", n,
              reinterpret_cast<unsigned long>(c->isrInfo), c->irqShmem.physAddr, c->irqShmem.kernelAddr);
    c->pub.nodeID = 0xFF;
    c->pub.cardNumber = static_cast<uint8_t>(n);
    c->destOffsetHigh = 15;
    c->isrInfo->txCompleteCount = 1;
    c->verboseInit = verboseVar("OHCI_VERBOSE_INIT");
    c->verboseRecv = verboseVar("OHCI_VERBOSE_RECV");
    c->verboseSend = verboseVar("OHCI_VERBOSE_SEND");
    // Node number 0 is a real one on the bus, so entries left at calloc's 0 would look like a node
    // that is present.
    for (auto& r : c->pub.pRemCard) r.fwId = OHCI_NODE_NOT_ON_BUS;
    return Ohci_OK;
}

// The PCI board of card n, found and recorded.
OhciOutcome findBoard(OhciInfoInt* c, int n)
{
    // getuid gives the real user, so a set-user-ID program started by somebody else is refused as
    // well.
    if (getuid() != 0) {
        OHCI_ERR(OHCI_LIB, "OhciOpen: need root permission to access card");
        return Ohci_E_NOT_ROOT;
    }
    // This is only reported; the search that follows decides the outcome.
    if (TvVerifyPciBus() == 0) OHCI_ERR(OHCI_LIB, "OhciOpen : No pci bus");
    uint16_t vendor = 0, device = 0;
    uint8_t index = 0;
    if (!FindOhciID(&vendor, &device, n, &index)) {
        // Cards are numbered without gaps, so the first missing number equals the count: failing
        // at 2 means that cards 0 and 1 were found. Only a missing card 0 is an error here, as
        // opening all cards ends with such a failure.
        if (n == 0)
            OHCI_ERR(OHCI_LIB, "OhciOpen : No OHCI card found");
        else
            OHCI_INFO(2, OHCI_LIB, "OhciOpen : %d OHCI cards found", n);
        return Ohci_E_BAD_CARD;
    }
    c->board.vendor_id = vendor;
    c->board.device_id = device;
    c->board.index = index;
    c->board.pci_base_mem_reg = 0;
    // The search is repeated on the record's own board, because FindOhciID hands on the ids and
    // the index but not the address and interrupt number needed from here on.
    if (TvPciFindDevice(&c->board) == 0) return Ohci_E_BAD_CARD;
    memcpy(c->isrInfo->board, &c->board, sizeof c->isrInfo->board);
    OHCI_INFO(3, OHCI_LIB, "OhciOpen : Card # %d) VendorID = 0x%X,  DeviceID = 0x%X,  Interrupt Nb  = %d, Pci index = %d", n,
              vendor, device, c->board.irq, index);
    return Ohci_OK;
}

// The register block mapped, and its kernel address given to the interrupt module.
OhciOutcome mapRegisters(OhciInfoInt* c, int n)
{
    c->regMapSize = 4096;
    c->regsPhys = static_cast<uint32_t>(c->board.address);
    OHCI_INFO(2, OHCI_LIB, "OhciOpen : Mapping pci addr");
    // 0 means failure here, the opposite of TvAllocDMABuf. The pointer is nulled so that
    // releaseRecord does not unmap what was never mapped.
    if (TvMapPciAddr(&c->ohciRegMemMap, c->board.address, 1) == 0) {
        c->ohciRegMemMap = nullptr;
        return Ohci_E_NO_MEMORY;
    }
    // The physical address and the length go in; the kernel address comes back in the third word.
    // It has to reach the shared memory before startCard attaches the interrupt handler.
    uint32_t kreq[3] = {c->regsPhys, 4096, 0};
    if (OhciModuleRequest(OHCI_REQ_REGS_KERNEL_ADDR, kreq) != 0) return Ohci_E_NO_MEMORY;
    c->isrInfo->regsKernelAddr = kreq[2];
    OHCI_INFO(1, OHCI_LIB, "OhciOpen: (card #%d) mapped PCI addr phys 0x%lx, virtual 0x%lx, kernel 0x%lx", n,
              static_cast<unsigned long>(c->regsPhys), reinterpret_cast<unsigned long>(c->ohciRegMemMap),
              static_cast<unsigned long>(kreq[2]));
    return Ohci_OK;
}

// The records of the three DMA areas (transmit, receive, self-ID).
OhciOutcome allocDmaAreas(OhciInfoInt* c)
{
    for (dmaTransaction** a : {&c->dmaArea16K, &c->dmaArea64K, &c->selfIdArea}) {
        *a = static_cast<dmaTransaction*>(calloc(1, sizeof(dmaTransaction)));
        // Areas already made stay in the record, where releaseRecord finds them.
        if (*a == nullptr) return Ohci_E_DMA_RECORDS;
    }
    return Ohci_OK;
}

// The DMA buffers of the three areas.
OhciOutcome fillDmaAreas(OhciInfoInt* c)
{
    OHCI_INFO(2, OHCI_LIB, "OhciOpen : Allocating DMA ");
    const uint32_t sizes[3] = {OHCI_DMA16K, OHCI_DMA64K, OHCI_DMA_SELFID};
    dmaTransaction* areas[3] = {c->dmaArea16K, c->dmaArea64K, c->selfIdArea};
    for (int i = 0; i < 3; ++i) {
        // A buffer that was not given is marked null so that releaseRecord skips it; areas not
        // reached yet still have calloc's null.
        if (TvAllocDMABuf(&areas[i]->buf, static_cast<int>(sizes[i])) != 0) {
            areas[i]->buf.bufp = nullptr;
            return Ohci_E_NO_MEMORY;
        }
        areas[i]->size = sizes[i];
        // The controller is given 32-bit physical addresses while the program writes through the
        // virtual ones, so both bases are kept for the same memory.
        areas[i]->physBase = static_cast<uint32_t>(areas[i]->buf.phys_addr);
        areas[i]->virtBase = areas[i]->buf.bufp;
    }
    return Ohci_OK;
}

// From the interrupt handler to the initialised controller (the handler is closed again on
// failure).
OhciOutcome startCard(OhciInfoInt* c)
{
    // A failed attach leaves nothing to close. Each later failure in this method has to close the
    // handler before it returns.
    if (OhciInitHandler(c) != 0) return Ohci_E_IRQ_ATTACH;
    // The handler writes into the shared memory the failed open frees: it goes before the memory.
    for (dmaTransaction* a : {c->dmaArea64K, c->dmaArea16K, c->selfIdArea})
        if (!DmaCreateBlock(a->virtBase, a->physBase, a->size, a)) {
            OhciCloseHandler(c);
            return Ohci_E_DMA_SETUP;
        }
    // This descriptor comes out of dmaArea16K, so the blocks of the areas have to exist first.
    // OhciClose gives it back.
    if (OhciAllocAsyncSendDescr(c, 0, &c->errorResponseTx) != 0) {
        OhciCloseHandler(c);
        return Ohci_E_DMA_SETUP;
    }
    if (c->verboseInit) TvOhciDisplayRegister(c);
    OHCI_INFO(2, OHCI_LIB, "OhciOpen : OhciInitCard()");
    if (!OhciInitCard(c)) {
        OHCI_INFO(3, OHCI_LIB, "OhciOpen : OhciInitCard() error");
        // The code is picked up before OhciCloseHandler runs, since a later call could overwrite
        // the shared variable.
        OhciOutcome code = static_cast<OhciOutcome>(g_OhciCurrentErr);
        OhciCloseHandler(c);
        return code;
    }
    return Ohci_OK;
}

// The escaped text of a refused setting, for the driver's print lines.
void refuseSetting(const char* where, const char* name, const char* value, const char* expected, const char* instead)
{
    OHCI_ERR(OHCI_LIB, "%s %s \"%s\" refused: %s is expected; %s", where, name, excerptOf(String(value)).get(), expected,
             instead);
}
}  // namespace

// Returns 1 for an accepted value, 0 when the variable is unset and -1 when it is refused. Most
// callers compare with 1 and so treat unset and refused alike; for instance OHCI_GAP_COUNT=70 is
// above its limit of 63, is named in the log and gives -1.
int OhciEnvNumber(const char* where, const char* name, long min, long max, long* out, const char* instead)
{
    const char* v = getenv(name);
    if (v == nullptr) return 0;
    if (TavoParseLong(v, min, max, out)) return 1;
    // Two 64-bit limits of 20 characters, the 26 characters of fixed text and the final zero need
    // 67 bytes at most.
    char expected[80];
    snprintf(expected, sizeof expected, "a decimal number from %ld to %ld", min, max);
    refuseSetting(where, name, v, expected, instead);
    return -1;
}

// Uses the same three results as OhciEnvNumber; *out is written only when the result is 1.
int OhciEnvHexId(const char* where, const char* name, uint16_t* out, const char* instead)
{
    const char* v = getenv(name);
    if (v == nullptr) return 0;
    // The prefix is optional: 0x104C and 104C give the same id. Without it at most four digits are
    // taken, so 12345 is refused and not cut down to 0x2345.
    const char* digits = (v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) ? v + 2 : v;
    U32 id = 0;
    // hexToValue takes digits only: no blank, sign or trailing text.
    if (strlen(digits) <= 4 && hexToValue(String(digits), id)) {
        *out = static_cast<uint16_t>(id);
        return 1;
    }
    refuseSetting(where, name, v, "a hexadecimal number from 0 to FFFF", instead);
    return -1;
}

extern "C" {

// Returns 1 only for a card opened by this very call. After the argument checks the record is
// built step by step; each step runs only while the code is still Ohci_OK, and a failure goes
// through failOpen, which takes back what exists so far.
int OhciOpen(int n, void** handle)
{
    if (n < 0 || n >= OHCI_MAX_CARDS) {
        g_OhciCurrentErr = Ohci_E_BAD_CARD;
        return 0;
    }
    if (handle == nullptr) {
        g_OhciCurrentErr = Ohci_E_NULL_HANDLE_PTR;
        return 0;
    }
    OhciInfoInt* c = OhciCardDevice[n];
    // An open card is shared: its count goes up and the handle is handed out although the result
    // is 0. Each such call needs its own OhciClose, or the card is never really closed.
    if (c != nullptr && c->openCount > 0) {
        c->openCount++;
        *handle = c;
        g_OhciCurrentErr = Ohci_E_ALREADY_OPEN;
        return 0;
    }
    if (c != nullptr) releaseRecord(n);
    // This comes after releaseRecord, which may have closed PCI access together with the last
    // record.
    if (!OhciEnsurePci()) {
        g_OhciCurrentErr = Ohci_E_PCI_DEVICE;
        return 0;
    }
    OhciOutcome code = newRecord(n);
    if (code != Ohci_OK) return failOpen(n, code);
    c = OhciCardDevice[n];
    // The steps build on each other: findBoard copies the board into the shared memory made by
    // newRecord, mapRegisters needs the board's address, fillDmaAreas needs the records of
    // allocDmaAreas, and startCard needs them all.
    code = findBoard(c, n);
    if (code == Ohci_OK) code = allocDmaAreas(c);
    if (code == Ohci_OK) code = mapRegisters(c, n);
    if (code == Ohci_OK) code = fillDmaAreas(c);
    if (code == Ohci_OK) code = startCard(c);
    if (code != Ohci_OK) return failOpen(n, code);
    OhciSleepMs(1);
    // Counted only now, so a failed open never leaves a record that looks open.
    c->openCount++;
    c->pub.guid.hi = REG_READ(c, R_GUID_HI);
    c->pub.guid.lo = REG_READ(c, R_GUID_LO);
    OhciInitConfigRom(c);
    OHCI_INFO(2, OHCI_LIB, "OhciOpen: (card # %d)  GUID 0x%08x%08x", n, c->pub.guid.hi, c->pub.guid.lo);
    g_OhciCurrentErr = Ohci_OK;
    *handle = c;
    return 1;
}

// The handle is tested for null but not looked up in the table, so it must be the pointer of a
// live record. startCard reaches this through OhciInitCard before the open is complete.
int OhciSoftReset(void* handle)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr) {
        g_OhciCurrentErr = Ohci_E_SOFT_RESET_NULL_CARD;
        OHCI_ERR(OHCI_LIB, "OhciSoftReset return not Ohci_OK");
        return 0;
    }
    REG_WRITE(c, R_HC_CONTROL_SET, 0x00010000);
    // A controller that never finishes its reset fails the open after one second instead of
    // holding the start-up for ever.
    for (int i = 0; i < 1000 && (REG_READ(c, R_HC_CONTROL_SET) & 0x00010000) != 0; ++i) OhciSleepMs(1);
    // The loop also ends by its count, so the register and not the counter decides: a reset that
    // finishes during the last pass still succeeds.
    if ((REG_READ(c, R_HC_CONTROL_SET) & 0x00010000) != 0) {
        g_OhciCurrentErr = Ohci_E_SOFT_RESET_TIMEOUT;
        OHCI_ERR(OHCI_LIB, "OhciSoftReset return not Ohci_OK");
        return 0;
    }
    g_OhciCurrentErr = Ohci_OK;
    return 1;
}

// The order of the writes matters: the control bits are cleared and the controller reset first,
// because a reset would undo later settings; then come bus options, link and PHY, the self-ID
// buffer and the interrupts. Each failure leaves its own code in g_OhciCurrentErr, which startCard
// passes on.
int OhciInitCard(void* handle)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr) {
        g_OhciCurrentErr = Ohci_E_INIT_NULL_CARD;
        OHCI_ERR(OHCI_LIB, "OhciInitCard return not Ohci_OK");
        return 0;
    }
    REG_WRITE(c, R_HC_CONTROL_CLEAR, 0xFFFFFFFF);
    OHCI_INFO(2, OHCI_LIB, "OhciInitCard : HCControl register cleared");
    OhciSleepMs(50);
    OHCI_INFO(2, OHCI_LIB, "OhciInitCard : OhciSoftReset");
    if (!OhciSoftReset(c)) {
        OHCI_ERR(OHCI_LIB, "OhciInitCard return not Ohci_OK");
        return 0;
    }
    OhciSleepMs(1);
    uint32_t bo = REG_READ(c, R_BUS_OPTIONS);
    // Bits 0 to 15 pass through unchanged, among them max_rec, which OhciSetOptValues sets later:
    // 0x0000A002 becomes 0x6000A002.
    bo = (bo & ~0xF8FF0000u) | 0x60000000u;  // cmc, isc set; irmc, bmc, pmc, cyc_clk_acc clear
    REG_WRITE(c, R_BUS_OPTIONS, bo);
    REG_WRITE(c, R_HC_CONTROL_SET, 0x00080000);
    OhciSleepMs(50);
    // The configuration ROM template holds the same value in its second word. Any other answer
    // means that the registers do not respond as expected, and the open ends here.
    if (REG_READ(c, R_BUS_ID) != 0x31333934) {
        g_OhciCurrentErr = Ohci_E_BUS_ID;
        OHCI_ERR(OHCI_LIB, "OhciInitCard return not Ohci_OK");
        return 0;
    }
    REG_WRITE(c, R_NODE_ID, 0xFFC0);
    if (REG_READ(c, R_HC_CONTROL_SET) & 0x00800000) REG_WRITE(c, R_HC_CONTROL_SET, 0x00400000);
    OhciSleepMs(1);
    REG_WRITE(c, R_LINK_CONTROL_CLEAR, 0xFFFFFFFF);
    OhciSleepMs(1);
    REG_WRITE(c, R_AT_RETRIES, 0x111);
    REG_WRITE(c, R_HC_CONTROL_SET, 0x00040000);
    REG_WRITE(c, R_HC_CONTROL_CLEAR, 0x40000000);
    // A failed write is logged but does not stop the set-up; the code stored here is replaced by
    // Ohci_OK at the end.
    if (!OhciWritePHYReg(c, 5, 0x3F)) {
        g_OhciCurrentErr = Ohci_E_PHY_WRITE_TIMEOUT;
        OHCI_INFO(2, OHCI_LIB, "OhciInitCard: (card # %d) error writing to PHY register 5", c->pub.cardNumber);
    }
    OhciWritePHYReg(c, 7, 0x20);
    int compliance = OhciReadPHYReg(c, 8);
    // The extra PHY read serves only the log line, so it is skipped when that level is not
    // printed. A failed read is negative and is shown as disabled.
    if (global_print_level <= 1) {
        int r6 = OhciReadPHYReg(c, 6);
        OHCI_INFO(1, OHCI_LIB, "OhciInitCard: (card %d) B_link %sabled, compliance level %d", c->pub.cardNumber,
                  (r6 >= 0 && (r6 & 0x10)) ? "en" : "dis", compliance);
    }
    OhciWritePHYReg(c, 4, static_cast<char>(0x80));
    OhciSleepMs(1);
    OHCI_INFO(2, OHCI_LIB, "OhciInitCard : OhciInitSelfId");
    // Emptied before the controller learns its address, so whatever is found in it later was
    // written by the controller.
    memset(c->selfIdArea->virtBase, 0, OHCI_DMA_SELFID);
    REG_WRITE(c, R_SELF_ID_BUFFER, c->selfIdArea->physBase);
    REG_WRITE(c, R_LINK_CONTROL_SET, 0x200);
    OHCI_INFO(2, OHCI_LIB, "OhciInitSelfId : return");
    // Interrupts are masked and old events dropped before the options are set, and the wanted ones
    // are enabled afterwards, so that a leftover event does not interrupt a card that is half set
    // up.
    REG_WRITE(c, R_INT_MASK_CLEAR, 0xFFFFFFFF);
    REG_WRITE(c, R_INT_EVENT_CLEAR, 0xFFFFFFFF);
    OhciSetOptValues(c);
    REG_WRITE(c, R_INT_MASK_SET, 0x80030015);
    OhciSleepMs(1);
    REG_WRITE(c, R_HC_CONTROL_SET, 0x00020000);
    OhciSleepMs(1);
    g_OhciCurrentErr = Ohci_OK;
    return 1;
}

}  // extern "C"

namespace {
// OHCI_PRIORITY_BUDGET: the requests the card may send per fairness interval (pri_req, 0-63). A value
// that is not such a number is refused by name and the register is left alone.
void setPriorityBudget(OhciInfoInt* c)
{
    const int card = c->pub.cardNumber;
    long v = 0;
    char where[48];
    snprintf(where, sizeof where, "OhciSetOptValues: (card %d)", card);
    int set = OhciEnvNumber(where, "OHCI_PRIORITY_BUDGET", 0, 0x3F, &v, "the budget is left as it is");
    // With the variable unset the register is only reported: bits 8 to 13 are the maximum and bits
    // 0 to 5 the request, so 0x1F05 is shown as max 0x1f, req 0x5.
    if (set == 0) {
        uint32_t r = REG_READ(c, R_PRIORITY_BUDGET);
        OHCI_INFO(1, OHCI_LIB, "OhciSetOptValues: (card %d) prio budget max 0x%x, req 0x%x", card, (r >> 8) & 0x3F, r & 0x3F);
        return;
    }
    if (set < 0) return;
    REG_WRITE(c, R_PRIORITY_BUDGET, static_cast<uint32_t>(v));
    // The card need not take the value, so it is read back; a difference is logged and has no
    // other effect.
    uint32_t back = REG_READ(c, R_PRIORITY_BUDGET) & 0x3F;
    if (back == v)
        OHCI_INFO(1, OHCI_LIB, "OhciSetOptValues: (card %d) prio budget set to 0x%x", card, static_cast<unsigned>(v));
    else
        OHCI_INFO(2, OHCI_LIB, "OhciSetOptValues: (card %d) could not set prio budget to 0x%x, value is 0x%x", card, static_cast<unsigned>(v),
                  back);
}
}  // namespace

// The environment is read again at each call, so a changed variable takes effect with the next
// one. Settings that are refused or not taken are only logged, and the result is 0 in each case.
int OhciSetOptValues(OhciInfoInt* c)
{
    // A set bit admits the asynchronous requests of a node, so all ones in both halves let every
    // node write to this card.
    REG_WRITE(c, R_ARQ_FILTER_HI_SET, 0xFFFFFFFF);
    REG_WRITE(c, R_ARQ_FILTER_LO_SET, 0xFFFFFFFF);
    // Bits 12 to 15 hold max_rec as a code n that means 2 to the power n+1 bytes: 10 stands for
    // 2048.
    uint32_t bo = REG_READ(c, R_BUS_OPTIONS);
    OHCI_INFO(1, OHCI_LIB, "OhciSetOptValues: (card # %d) old values max_rec = %d, max_rec_bytes = %d (BusOptions = 0x%x)",
              c->pub.cardNumber, (bo >> 12) & 0xF, 1 << (((bo >> 12) & 0xF) + 1), bo);
    char where[48];
    snprintf(where, sizeof where, "OhciSetOptValues: (card %d)", c->pub.cardNumber);
    long size = 0;
    if (OhciEnvNumber(where, "OHCI_MAX_REC_BYTES", 1, 2147483647, &size, "the card's own size is used") == 1) {
        // Warns only when the request differs from the last one, so that repeated calls do not
        // fill the log. The stored value starts at 0, below the smallest one accepted, so the
        // first request is reported.
        if (static_cast<uint32_t>(size) != c->lastDesiredMaxRec)
            OHCI_WARN(ALWAYS_LEVEL, OHCI_LIB,
                      "OhciGetDesiredMaxRecBytes: (card # %d) max # of bytes received requested by user variable OHCI_MAX_REC_BYTES = %d",
                      c->pub.cardNumber, static_cast<int>(size));
        c->lastDesiredMaxRec = static_cast<uint32_t>(size);
    } else {
        // The low three bits give the default: 0 means 512 bytes, 2 means 2048 and 6 means 32768;
        // 7 is held at 32768 too.
        unsigned s = bo & 7;
        size = s == 7 ? 32768 : 512L << s;
    }
    // Picks the smallest step that holds the size: 5000 bytes need 8192, the third step, which is
    // code 12. Sizes below 2048 are raised to code 10 and those above 32768 get code 15.
    unsigned maxRec = 10;
    if (size >= 2048) {
        const long steps[5] = {2048, 4096, 8192, 16384, 32768};
        maxRec = 15;
        for (int i = 0; i < 5; ++i)
            if (steps[i] >= size) {
                maxRec = 10 + static_cast<unsigned>(i);
                break;
            }
    }
    REG_WRITE(c, R_BUS_OPTIONS, (bo & ~0xF000u) | (maxRec << 12));
    bo = REG_READ(c, R_BUS_OPTIONS);
    c->max_rec_bytes = 1u << (maxRec + 1);
    OHCI_INFO(1, OHCI_LIB, "OhciSetOptValues: (card # %d) new values max_rec = %d, max_rec_bytes = %d (BusOptions = 0x%x)",
              c->pub.cardNumber, maxRec, c->max_rec_bytes, bo);
    long fairness = 0;
    if (OhciEnvNumber(where, "OHCI_FAIRNESS_CONTROL", 0, 0xFFFFFFFFL, &fairness, "the register is left as it is") == 1) {
        uint32_t v = static_cast<uint32_t>(fairness);
        REG_WRITE(c, R_FAIRNESS, v);
        uint32_t back = REG_READ(c, R_FAIRNESS);
        if (back == v)
            OHCI_INFO(1, OHCI_LIB, "OhciSetOptValues: (card # %d) Fairness Control set to 0x%x", c->pub.cardNumber, v);
        else
            OHCI_INFO(2, OHCI_LIB, "OhciSetOptValues: (card # %d) could not set Fairness Control to 0x%x, value is 0x%x",
                      c->pub.cardNumber, v, back);
    }
    setPriorityBudget(c);
    int gap;
    // OHCI_GAP_COUNT: the PHY's gap count (6 bits); -1 only reports it. A refused value leaves the
    // count to the cable's power class, as when it is unset.
    long setGap = 0;
    bool given = OhciEnvNumber(where, "OHCI_GAP_COUNT", -1, 0x3F, &setGap, "the power class chooses the count") == 1;
    if (given && setGap < 0) {
        int r1 = OhciReadPHYReg(c, 1);
        OHCI_INFO(1, OHCI_LIB, "OhciSetOptValues: (card %d) gap count is %d", c->pub.cardNumber, r1 & 0x3F);
        return 0;
    }
    if (given) {
        gap = static_cast<int>(setGap);
    } else {
        // Register 7 selects what register 8 shows, so this write has to come before the read.
        OhciWritePHYReg(c, 7, 0x20);
        int level = OhciReadPHYReg(c, 8);
        // A failed read is negative and so falls to 63, the largest count the six bits can hold,
        // as does each level other than 0 and 1.
        gap = (level == 0 || level == 1) ? 16 : 63;
    }
    OhciWritePHYReg(c, 1, static_cast<char>(gap));
    int back = OhciReadPHYReg(c, 1);
    // The sign is tested first because a failed read would otherwise pass: -1 & 0x3F is 63, a
    // count that may well have been asked for.
    if (back >= 0 && (back & 0x3F) == gap)
        OHCI_INFO(1, OHCI_LIB, "OhciSetOptValues: (card %d) gap count set to %d", c->pub.cardNumber, gap);
    else
        OHCI_INFO(2, OHCI_LIB, "OhciSetOptValues: (card %d) could not set gap count to %d, value is %d", c->pub.cardNumber, gap, back);
    return 0;
}

// Takes four bits per step, the highest first, over 32-bit words. For the single word 1 the value
// stays 0 until the last step, where sum is 1 and the result is 0x1000 ^ 0x20 ^ 1 = 0x1021. A
// count below 1 gives 0.
extern "C" int OhciCrc16(const unsigned long* q, int count)
{
    if (count < 1) return 0;
    unsigned crc = 0;
    for (int i = 0; i < count; ++i) {
        // An unsigned long may have 64 bits, but each element carries just one 32-bit word.
        unsigned long data = q[i] & 0xFFFFFFFFul;
        for (int shift = 28; shift >= 0; shift -= 4) {
            unsigned sum = ((crc >> 12) ^ (data >> shift)) & 0xF;
            crc = ((crc << 4) ^ (sum << 12) ^ (sum << 5) ^ sum) & 0xFFFF;
        }
    }
    return static_cast<int>(crc);
}

// Fills the template with this card's own values, adds the checksums and hands the result to the
// controller. The buffer has to stay until OhciClose, since the controller keeps its physical
// address.
int OhciInitConfigRom(OhciInfoInt* c)
{
    dma_t* rom = &c->configRom;
    if (TvAllocDMABuf(rom, OHCI_CONFIG_ROM_BYTES) != 0) {
        rom->bufp = nullptr;
        return 0;
    }
    unsigned long q[38];
    for (int i = 0; i < 38; ++i) q[i] = OhciCfgRom[i];
    q[1] = REG_READ(c, R_BUS_ID);
    q[2] = REG_READ(c, R_BUS_OPTIONS);
    q[3] = REG_READ(c, R_GUID_HI);
    q[4] = REG_READ(c, R_GUID_LO);
    // Each entry is header word, first word covered and number of words: {5, 6, 4} puts the
    // checksum of words 6 to 9 into the low half of word 5, over the template's cccc. The first
    // block covers words 1 to 4, so the registers must have been copied in before.
    const int blocks[5][3] = {{0, 1, 4}, {5, 6, 4}, {10, 11, 4}, {15, 16, 8}, {24, 25, 12}};
    for (auto& b : blocks) q[b[0]] = (q[b[0]] & 0xFFFF0000ul) | static_cast<unsigned long>(OhciCrc16(&q[b[1]], b[2]));
    for (int i = 0; i < 38; ++i) {
        uint32_t v = static_cast<uint32_t>(q[i]);
        uint8_t* p = reinterpret_cast<uint8_t*>(rom->bufp) + 4 * i;
        // Written byte by byte with the highest first, so memory holds bus order on any processor:
        // 0x31333934 is stored as 31 33 39 34.
        p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
        p[3] = static_cast<uint8_t>(v);
    }
    REG_WRITE(c, R_CONFIG_ROM_HDR, static_cast<uint32_t>(q[0]));
    REG_WRITE(c, R_CONFIG_ROM_MAP, static_cast<uint32_t>(rom->phys_addr));
    return 0;
}

extern "C" {

// The slowest connected port decides the card's speed code. With no port connected the speed
// returned stays at 99999999, the count is 0 and speedCode keeps its earlier value.
int OhciCheckCardPorts(void* handle, unsigned long desired, unsigned long* speed, unsigned long* ports)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr) return EINVAL;
    int r2 = OhciReadPHYReg(c, 2);
    int numPorts = r2 < 0 ? 0 : (r2 & 0x1F);
    unsigned long minimum = 99999999;
    unsigned connected = 0;
    for (int p = 0; p < numPorts; ++p) {
        // Selects the port whose state registers 8 and 9 then show.
        OhciWritePHYReg(c, 7, static_cast<char>(p));
        int r8 = OhciReadPHYReg(c, 8);
        // A port whose register cannot be read counts as not connected.
        if (r8 < 0 || (r8 & 0x04) == 0) continue;
        ++connected;
        OhciWritePHYReg(c, 7, static_cast<char>(p));
        int r9 = OhciReadPHYReg(c, 9);
        // The code sits in the top three bits: 0x40 gives 2, which is 400 Mb. A failed read
        // becomes code 7, whose speed of 0 is then the minimum.
        int code = r9 < 0 ? 7 : (r9 >> 5) & 7;
        unsigned long s = code2speed[code];
        if (s < desired)
            OHCI_WARN(ALWAYS_LEVEL, OHCI_LIB, "Ohci port # %d, card # %d: Peer_Speed = %lu Mb", p, c->pub.cardNumber, s);
        else
            OHCI_INFO(3, OHCI_LIB, "Ohci port # %d, card # %d: Peer_Speed = %lu Mb", p, c->pub.cardNumber, s);
        if (s < minimum) {
            minimum = s;
            c->speedCode = static_cast<uint8_t>(code);
        }
    }
    c->pub.numConnectedPorts = connected;
    long txCode = 0;
    // Speed codes 0 to 5 (100 to 3200 Mb); a refused code leaves the detected one.
    if (OhciEnvNumber("OhciCheckCardPorts:", "OHCI_TX_SPEED_CODE", 0, 5, &txCode, "the detected code is used") == 1) {
        int code = static_cast<int>(txCode);
        // The variable can only lower the speed: with code 2 detected, 0 brings the card down to
        // 100 Mb while 3 changes nothing. The speed returned to the caller remains the detected
        // one.
        if (code < c->speedCode) {
            OHCI_INFO(2, OHCI_LIB, "OhciCheckCardPorts: (card # %d) using specified speed code (%d), detected was %d",
                      c->pub.cardNumber, code, c->speedCode);
            c->speedCode = static_cast<uint8_t>(code);
        } else if (code > c->speedCode) {
            OHCI_INFO(2, OHCI_LIB,
                      "OhciCheckCardPorts: (card # %d) not using specified speed code (%d) because it is higher than the detected speed code (%d)",
                      c->pub.cardNumber, code, c->speedCode);
        }
    }
    if (speed) *speed = minimum;
    if (ports) *ports = connected;
    return 0;
}

int OhciOpenAndInitCard(int n, void** handle, unsigned long desired, unsigned long* speed, unsigned long* ports)
{
    g_OhciCurrentErr = Ohci_UNDEFINED;
    if (g_openOneSpecificBoardModeDescr.flag && g_openOneSpecificBoardModeDescr.cardNumber >= 0)
        n = g_openOneSpecificBoardModeDescr.cardNumber;
    void* h = nullptr;
    if (OhciOpen(n, &h)) {
        OhciInfoInt* c = static_cast<OhciInfoInt*>(h);
        // The first step that fails skips the others, and OhciClose then undoes the open. The
        // caller's handle is left unwritten in that case, though speed and ports may already be
        // set.
        if (OhciCheckCardPorts(c, desired, speed, ports) == 0 && BufPrepInt(c, OHCI_RECV_BUF_SIZE) == 1 &&
            OhciBusReset(c, 0, 0x10) == 1) {
            if (c->verboseInit) TvOhciDisplayRegister(c);
            if (handle) *handle = c;
            return 1;
        }
        OhciClose(c);
        return 0;
    }
    // For the caller a shared card is a success. OhciOpen has already counted this client, and the
    // port check is not repeated: the speed comes from the stored code, which OHCI_TX_SPEED_CODE
    // may have lowered.
    if (g_OhciCurrentErr == Ohci_E_ALREADY_OPEN && h != nullptr) {
        OhciInfoInt* c = static_cast<OhciInfoInt*>(h);
        if (handle) *handle = c;
        if (speed) *speed = code2speed[c->speedCode & 7];
        if (ports) *ports = c->pub.numConnectedPorts;
        return 1;
    }
    return 0;
}

// Stops at the first number that does not open, so the handles are filled from 0 without gaps.
// Finding no card still returns 1, with a count of 0. handles needs room for OHCI_MAX_CARDS
// entries.
int OhciOpenAndInitAllCards(unsigned long desired, int* count, void** handles)
{
    if (count) *count = 0;
    // An unset variable leaves the flag as it is; any value other than ON clears it.
    if (const char* mode = getenv("OHCI_ENABLE_BOARD_NUM_SPECIFICATION"))
        g_openOneSpecificBoardModeDescr.flag = strcasecmp(mode, "ON") == 0 ? 1 : 0;
    if (g_openOneSpecificBoardModeDescr.flag) {
        int r = OhciOpenSpecificBoard(desired, count, handles);
        if (r != OHCI_SPECIFIC_BOARD_NONE) return r;
    }
    int n = 0;
    for (; n < OHCI_MAX_CARDS; ++n) {
        void* h = nullptr;
        unsigned long s = 0, p = 0;
        if (!OhciOpenAndInitCard(n, &h, desired, &s, &p)) break;
        if (handles) handles[n] = h;
    }
    if (count) *count = n;
    return 1;
}

// What can still reach memory goes first: the contexts are stopped, the controller is reset and
// the handler detached. Only then are descriptors, buffers and the record freed.
int OhciClose(void* handle)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr) {
        g_OhciCurrentErr = Ohci_E_CLOSE_INVALID_HANDLE;
        return 0;
    }
    // Only the last client closes the card; the others just give back their share and also get 1.
    if (--c->openCount > 0) {
        OHCI_INFO(1, OHCI_LIB, "OhciClose: (card # %d), not actually closed, %d clients remaining", c->pub.cardNumber,
                  c->openCount);
        return 1;
    }
    // Copied because the record is gone by the time of the last log line.
    int n = c->pub.cardNumber;
    for (uint32_t base : {R_AT_REQ, R_AT_RSP, R_AR_REQ, R_AR_RSP}) {
        REG_WRITE(c, base + CTX_CLEAR, CTX_RUN);
        OhciSleepMs(1);
    }
    // With no end of list set, OhciFreeAsyncSendDescr does not take errorResponseTx for part of a
    // running list.
    c->txEndOfList = nullptr;
    OhciSoftReset(c);
    OhciCloseHandler(c);
    OhciFreeAddressRanges(c);
    OhciFreeAsyncSendDescr(c, c->errorResponseTx);
    c->errorResponseTx = nullptr;
    // The nodes go back to their areas before releaseRecord frees the areas themselves.
    DmaFreeDmaNode(c->localMapsDoneNode, c->dmaArea16K);
    c->localMapsDoneNode = nullptr;
    for (DmaNodeStruct*& r : c->recvNode) {
        DmaFreeDmaNode(r, c->dmaArea64K);
        r = nullptr;
    }
    // releaseRecord does not free this buffer, so it has to go while the record still exists.
    if (c->configRom.bufp != nullptr) TvFreeDMABuf(&c->configRom);
    releaseRecord(n);
    OHCI_INFO(2, OHCI_LIB, "OhciClose() : (card # %d) All ressources freed - exiting", n);
    g_OhciCurrentErr = Ohci_OK;
    return 1;
}

// The result points into the card's record, so it is valid only until the last client closes the
// card.
OhciInfo* OhciGetDeviceStruct(void* handle)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr) {
        g_OhciCurrentErr = Ohci_E_INVALID_HANDLE;
        OHCI_ERR(OHCI_LIB, "OhciGetDeviceStruct: invalid OHCI device handle (%lu)", reinterpret_cast<unsigned long>(handle));
        return nullptr;
    }
    g_OhciCurrentErr = Ohci_OK;
    return &c->pub;
}

int OhciGetLastError(void) { return g_OhciCurrentErr; }

unsigned long OhciGetMaxRecBytes(void* handle)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    return c ? c->max_rec_bytes : 0;
}

// The last caller wins: an earlier reservation is replaced without a check, so OhciIsReserved has
// to be asked first. Client 0 lifts the reservation.
int OhciReserveCard(void* handle, unsigned int client)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    if (c == nullptr) return 0;
    c->reservedBy = client;
    OHCI_INFO(1, OHCI_LIB, "OhciReserveCard (card # %d) reserving for client 0x%x", c->pub.cardNumber, client);
    return 1;
}

// Clients are compared as bit sets: the card is reserved if reservedBy has a bit the client lacks.
// Reserved by 5, it is free for 5 but taken for 1, since bit 4 remains.
int OhciIsReserved(void* handle, unsigned int client)
{
    OhciInfoInt* c = OhciValidHandle(handle);
    return c != nullptr && (c->reservedBy & ~client) != 0;
}

}  // extern "C"
