// OHCI interrupts and diagnostics: attaching the interrupt module's handler, the interrupt wait,
// the driver's error texts, the event and acknowledgement decoders and the PHY dump.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include <initializer_list>

#include "links/firewire/OhciInternal.h"

// Attaches and detaches a card's interrupt handler, passes timed interrupt waits to the PCI
// module, and turns error codes, event bits, acknowledgement codes and registers into printed
// text. OhciInitHandler needs a card record whose board, isrInfo and irqShmem are already filled;
// OhciCloseHandler later undoes the attach through the ID kept in isrInfo->irqId, where 0 means
// nothing is attached. The decoders look their text up in constant tables and change no card
// state. The pause length below is one value for the whole driver, so each successful
// OhciInitHandler sets it for every card.
double OhciNanoSleepDuration = 1000;

namespace {
// Both tables of this type are searched from the start by code, so entries may have gaps and need
// no order. Codes should stay unique: OhciHandleError stops at the first match, while DecodeAck
// prints each match.
struct CodeText {
    int code;
    const char* text;
};
// The outcomes with a text; every other one prints "unknown error type or unreferenced one".
const CodeText kErrors[] = {
    {Ohci_UNDEFINED, "OhciError: undefined error type or no error at all"},
    {Ohci_OK, "OhciError:  No Error Detected "},
    {Ohci_E_NOT_ROOT, "OhciOpen() You are not root"},
    {Ohci_E_PCI_DEVICE, "OhciOpen() Open of device returned "},
    {Ohci_E_ALIGNMENT, "OhciOpen() Alignement error "},
    {Ohci_E_MMAP, "OhciOpen() mmap error"},
    {Ohci_E_DMA_SETUP, "OhciOpen() Dma allocation error "},
    {Ohci_E_HANDLE, "OhciOpen() OhciHandle error "},
    {Ohci_E_NO_MEMORY, "OhciOpen() Memory allocation error "},
    {Ohci_E_ALREADY_OPEN, "OhciOpen() Device already opened error  "},
    {Ohci_E_BAD_CARD, "OhciOpen() The card number is invalid  "},
    {Ohci_E_NULL_HANDLE_PTR, "OhciOpen() HANDLE pointer parameter error "},
    {Ohci_E_SEND_TIMEOUT, "FastSendPacket() timeout error"},
    {Ohci_E_BUF_DMA, "OhciBuffPrep() Dma allocation error  "},
    {Ohci_E_BUF_CONTEXT, "OhciBuffPrep() Transmit context already in use "},
    {Ohci_E_BUF_NULL_CARD, "OhciBuffPrep() structure ohci do not contain valid info "},
    {Ohci_E_SELF_ID, "HandleBusReset() SelfId packet error "},
    {Ohci_E_BUS_NULL_HANDLE, "OhciBusReset() ohci device structure error "},
    {Ohci_E_BUS_LOOP, "OhciBusReset() timeout error - no loop is allowed in the FireWire network "},
    {Ohci_E_BUS_RESET_TIMEOUT, "OhciBusReset() bus reset timeout error "},
    {Ohci_E_BUS_RESET_FLAGS, "OhciBusReset() flag parameters error "},
    {Ohci_E_PING_NODE, "PingNode() NodeId error "},
    {Ohci_E_BUS_ID, "InitCard() BusId register error ( should read '1394' ) "},
    {Ohci_E_SOFT_RESET_TIMEOUT, "SoftReset() timeout error"},
};
// The index is the bit number in the event word, so entries can't be moved or dropped:
// EV_SELF_ID_COMPLETE is 0x10000, bit 16, and its text is entry 16. A null entry marks a bit that
// DecodeIntEvent passes over silently.
const char* const kEventLines[32] = {
    "\t Transmittion of the request packet complete - the packet has been put in the appropriate host FIFO\n",
    "\t Transmittion of the response packet complete\n",
    "\t One Request Command Descriptor has been completed\n",
    "\t One Response Command Descriptor has been completed\n",
    "\t A packet has been received in the request receive program\n",
    nullptr,
    "\t Iso-Transmit Interrupt\n",
    "\t Iso-Receive Interrupt\n",
    "\t Posted writes error - a bus error occured while trying to write in host memory\n",
    "\t Lock Response error - haven't received a ack_complete to a lock response\n",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "\t SeldId phase complete - A selfID packet stream has been received \n",
    "\t The PHY Chip has entered in a bus reset phase\n",
    nullptr,
    "\t A phy requests an interrupt thourgh its status tranfer \n",
    "\t A new Isochronous cycle has started \n",
    "\t The 7th bit of the cycle counter has changed \n",
    "\t No cycle start packet has been received between two cycle start event \n",
    "\t Cycle Inconsistent \n",
    "\t unknown error the host controller encountered an error that force it to stop one of its subunit \n",
    "\t Cycle too long \n",
    "\t phyRegRcvd interrupt \n",
    nullptr, nullptr, nullptr,
    "\t Vendor specific interrupt \n",
    nullptr,
};
// Keyed by the five-bit event code of a context or descriptor status. A code without an entry,
// such as 0x01, leaves just the heading in DecodeAck's output.
const CodeText kAcks[] = {
    {0x00, "\t Evt no status\n"}, {0x02, "\t Evt long packet\n"}, {0x03, "\t Evt missing ack\n"},
    {0x04, "\t Evt underrun\n"}, {0x05, "\t Evt overrun\n"}, {0x06, "\t Evt descriptor read\n"},
    {0x07, "\t Evt data read \n"}, {0x08, "\t Evt data write\n"}, {0x09, "\t Evt bus reset\n"},
    {0x0A, "\t Evt timeout\n"}, {0x0B, "\t Evt tcode err\n"}, {0x0C, "\t Evt unknown\n"},
    {0x0D, "\t Evt flushed\n"}, {0x11, "\t Ack complete\n"}, {0x12, "\t Ack pending\n"},
    {0x14, "\t Ack busy x\n"}, {0x15, "\t Ack busy A\n"}, {0x16, "\t Ack busy B\n"},
    {0x1B, "\t Ack tardy\n"}, {0x1D, "\t Ack data error\n"}, {0x1E, "\t Ack type error\n"},
};

// Matches the first eight characters of a line, so a module whose name merely starts with one of
// the two names counts too. When the list can't be opened the answer is true: the caller then
// warns needlessly rather than staying silent, and carries on either way.
bool osStackLoaded()
{
    FILE* f = fopen("/proc/modules", "r");
    if (f == nullptr) {
        OHCI_INFO(2, OHCI_INT, "OhciInitHandler: could not open /proc/modules to check the 1394 modules.");
        return true;
    }
    char line[100];
    bool found = false;
    while (!found && fgets(line, sizeof line, f) != nullptr)
        found = strncmp(line, "ohci1394", 8) == 0 || strncmp(line, "ieee1394", 8) == 0;
    fclose(f);
    return found;
}
}  // namespace

extern "C" {

// Returns 0 once the handler is attached and its interrupt unmasked, otherwise ENODEV. The order
// matters: indexes reset, handler attached, ID stored, hook run, interrupt unmasked.
int OhciInitHandler(void* handle)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr) {
        OHCI_ERR(OHCI_INT, "OhciHandler: Invalid handle");
        return ENODEV;
    }
    // Both indexes return to 0 before the attach, since clearing them with the handler running
    // could discard events it had already recorded.
    c->isrInfo->eventWriteIndex = 0;
    c->eventReadIndex = 0;
    if (osStackLoaded()) {
        OHCI_WARN(ALWAYS_LEVEL, OHCI_INT, "OhciInitHandler: Linux 1394 modules are loaded.");
        OHCI_WARN(ALWAYS_LEVEL, OHCI_INT, "OhciInitHandler: This might interfere with this model's OHCI 1394 driver.");
    }
    // The handler is named by strings, not given as a function pointer, and its argument is the
    // shared memory's kernel address because a pointer of this process would mean nothing to it.
    unsigned long id = tv_irq_pci_attach(&c->board, "OhciIsr", "Ohci_irq_handler",
                                         reinterpret_cast<void*>(c->irqShmem.kernelAddr));
    c->isrInfo->irqIdCopy = c->isrInfo->irqId = static_cast<uint32_t>(id);
    // Both 0 and all ones count as a failed attach.
    if (id == 0 || id == static_cast<unsigned long>(-1)) {
        OHCI_ERR(OHCI_INT, "OhciHandler : Unable to attach interrupt %d.", c->board.irq);
        return ENODEV;
    }
    OHCI_INFO(2, OHCI_INT, "OhciInitHandler: attached handler to interrupt %d for card # %d (ID = %d)", c->board.irq,
              c->pub.cardNumber, static_cast<int>(id));
    // Runs while the interrupt is still masked, so whatever the hook prepares is in place before
    // the first delivery.
    OhciHandlerAttachedHook(c, id);
    tv_unmask_irq(id);
    // Nanoseconds of each pause of the receive wait (at most one second); a refused value keeps 1000.
    long pauseNs = 1000;
    // Just a result of 1 means pauseNs was set. Unset (0) and refused (-1) both reach the else
    // branch, which also wipes out a duration left by an earlier card's initialisation.
    if (OhciEnvNumber("OhciInitHandler:", "OHCI_RECV_SLEEP_DURATION", 0, 1000000000L, &pauseNs, "1000 ns is used") == 1) {
        OhciNanoSleepDuration = static_cast<double>(pauseNs);
        OHCI_INFO(3, OHCI_INT, "OhciInitHandler: nanosleep duration has been set to %.f", OhciNanoSleepDuration);
    } else {
        OhciNanoSleepDuration = 1000;
    }
    OHCI_INFO(2, OHCI_INT, "OhciInitHandler done");
    return 0;
}

void OhciCloseHandler(void* handle)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr) {
        OHCI_ERR(OHCI_INT, "OhciCloseHandler: Invalid handle (%d)", 0);
        return;
    }
    // Makes closing a no-op when no interrupt record exists or nothing is attached.
    if (c->isrInfo == nullptr || c->isrInfo->irqId == 0) return;
    tv_int_pci_detach(c->isrInfo->irqId);
    // Zero is what the test above looks for, so a second close doesn't detach the same ID again.
    c->isrInfo->irqId = 0;
    OHCI_INFO(2, OHCI_INT, "OhciCloseHandler done (card # %d).", c->pub.cardNumber);
}

int TV_WAIT_IRQ_TIME(int irqId, int timeout)
{
    // The request record is two 32-bit values in this order, ID then timeout; the module's result
    // goes back to the caller unchanged.
    int32_t rec[2] = {irqId, timeout};
    return OhciModuleRequest(OHCI_REQ_WAIT_IRQ, rec);
}

// Prints the text without touching g_OhciCurrentErr. Even Ohci_OK goes out at error level.
void OhciHandleError(int code)
{
    for (const CodeText& e : kErrors)
        if (e.code == code) {
            OHCI_ERR(OHCI_LIB, "%s", e.text);
            return;
        }
    OHCI_ERR(OHCI_LIB, "unknown error type or unreferenced one");
}

void DecodeIntEvent(unsigned long events)
{
    TavoPrint("--- Decode IntEvent : \n");
    // Several bits may be set at once and each gets its line, lowest first: 0x30000 prints entries
    // 16 and 17.
    for (int b = 0; b < 32; ++b)
        if ((events >> b) & 1 && kEventLines[b] != nullptr) TavoPrint("%s", kEventLines[b]);
}

void DecodeAck(unsigned long code)
{
    TavoPrint("--- Decode xferStatus ( ack code ) \n");
    // The mask lets callers pass a whole status word: 0x8411 & 0x1F is 0x11, printed as "Ack
    // complete".
    for (const CodeText& a : kAcks)
        if (a.code == static_cast<int>(code & 0x1F)) TavoPrint("%s", a.text);
}

void OhciDumpPHYRegister(void* handle)
{
    TavoPrint("\n----  PHY registers ----\n");
    // The cast through uint32_t keeps a negative result at eight hex digits; widened directly to a
    // 64-bit long, -1 would print sixteen.
    for (int r = 0; r < 8; ++r)
        TavoPrint("PHY Register %d = 0x%02lx \n", r, static_cast<unsigned long>(static_cast<uint32_t>(OhciReadPHYReg(handle, r))));
    TavoPrint("---\n");
}

}  // extern "C"

// Refuses null alone; any other pointer is used as a card record, so the caller must pass a live
// one. Registers are read one after another, not as a single snapshot, so related fields may
// differ if the card changes state meanwhile.
void TvOhciDisplayRegister(void* handle)
{
    OhciInfoInt* c = static_cast<OhciInfoInt*>(handle);
    if (c == nullptr) {
        g_OhciCurrentErr = Ohci_E_DISPLAY_NULL_HANDLE;
        TavoPrint("ohci: invalid OhciHandle\n");
        return;
    }
    // Extracts bits hi down to lo, both included. For v = 0x01010010, f(v, 23, 16) shifts to 0x101
    // and masks with 0xFF, giving 1. The 64-bit 1ull keeps the shift defined even for a full
    // 32-bit field.
    auto f = [](uint32_t v, int hi, int lo) { return static_cast<unsigned long>((v >> lo) & ((1ull << (hi - lo + 1)) - 1)); };
    TavoPrint("ohci:\n--------- Registers/GUID_ROM --------- \n");
    uint32_t v = REG_READ(c, R_VERSION);
    TavoPrint("ohci: Version ->  Version : 0x%lx - Revision : 0x%lx - Guid Rom flag : 0x%lx \n", f(v, 23, 16), f(v, 7, 0), f(v, 24, 24));
    v = REG_READ(c, R_BUS_OPTIONS);
    TavoPrint("ohci: BusOptions ->  max_rec : 0x%lx - link_speed : 0x%lx - cyc_clk_acc : 0x%lx\n", f(v, 15, 12), f(v, 2, 0), f(v, 23, 16));
    TavoPrint("ohci: GUID 0x%lx:%lx\n", static_cast<unsigned long>(REG_READ(c, R_GUID_HI)), static_cast<unsigned long>(REG_READ(c, R_GUID_LO)));
    v = REG_READ(c, R_HC_CONTROL_SET);
    TavoPrint("ohci: HCControl ->  noByteSwapData : %lx - programPhyEnable : %lx - aPhyEnhanceEnable : %lx - LPS : %lx - postedWriteEnable : %lx - linkEnable : %lx - softReset : %lx \n",
              f(v, 30, 30), f(v, 23, 23), f(v, 22, 22), f(v, 19, 19), f(v, 18, 18), f(v, 17, 17), f(v, 16, 16));
    v = REG_READ(c, R_SELF_ID_COUNT);
    // The size field starts at bit 2 and so counts quadlets, not bytes: 0x00050024 shows
    // generation 5 and size 9.
    TavoPrint("ohci: SelfIDCount -> selfIDError : %lx - selfIDGeneration : 0x%lx - selfIDSize : 0x%lx\n", f(v, 31, 31), f(v, 23, 16), f(v, 10, 2));
    v = REG_READ(c, R_NODE_ID);
    // For example, 0xC000FFC1 shows idValid 1, root 1, bus 0x3ff and node 1.
    TavoPrint("ohci: NodeID ->  idValid : %lx - root : %lx - CPS : %lx - busNumber : 0x%lx - nodeNumber : 0x%lx \n", f(v, 31, 31),
              f(v, 30, 30), f(v, 27, 27), f(v, 15, 6), f(v, 5, 0));
    for (auto ctx : {std::pair<uint32_t, const char*>{R_AR_REQ, "AsyncRequestReceive"}, {R_AT_REQ, "AsyncRequestTransmit"},
                     {R_AR_RSP, "AsyncResponseReceive"}}) {
        // Reading the set register returns the context's current control word. A value of 0x8411
        // means run 1, active 1 and event code 0x11.
        v = REG_READ(c, ctx.first + CTX_SET);
        TavoPrint("ohci: %sContextControl -> run : %lx - wake : %lx - dead : %lx - active : %lx - event_code : 0x%lx\n", ctx.second,
                  f(v, 15, 15), f(v, 12, 12), f(v, 11, 11), f(v, 10, 10), f(v, 4, 0));
    }
    OhciDumpPHYRegister(c);
    TavoPrint("ohci:----------------------------------------------------------------\n\n");
}
