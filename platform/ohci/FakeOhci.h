// A fake IEEE 1394 OHCI controller for tests: cards that the driver finds as PCI boards of the fake
// PCI device, with their register files, PHY registers, configuration ROM and receive queues in a
// shared-memory bus segment ("/tavo_ohci_<bus>", 0600) that the processes of this machine join. The
// bus numbers the powered cards in joining order, makes self-ID packets at every bus reset, carries
// block writes (addressed or broadcast) from one card's transmit program into the receive buffers of
// another, runs response programs (kept for the test to read), and answers quadlet reads of a
// card's configuration ROM as the card itself would.
//
// The controller works when the driver touches it (a register access or an interrupt wait of the
// card's process), so each process runs its own cards' DMA: no thread of its own. It also plays the
// interrupt module: the card's events are appended to its interrupt shared memory.
// Thread-safety: every entry takes the bus segment's process-shared lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Installs a fresh fake PCI device in this process (also after a fork), the driver's platform seam
// and the interrupt module's files (a root of its own in REDHAWK_TAVORT_ROOT, unless that already
// names a root holding "common/bin/OhciIsr.ko", which is kept as it is), then adds `count` cards (numbered from 0, in the order of the
// calls) on bus `bus` (letters, digits, '_'). Card GUIDs are guidHi:(pid << 8 | card). 0, or -1.
int FakeOhci_AddCards(const char* bus, int count, uint32_t guidHi);
// The `count` cards of machine `machine` on the bus, seen by every process that adds them (the
// processes of one machine share its cards; a card works for the process that drives it). 0 or -1.
int FakeOhci_AddMachineCards(const char* bus, const char* machine, int count);
// Takes this process's cards off their buses (a bus reset follows), removes the segments when no
// process uses them any more, and uninstalls the fake PCI device.
void FakeOhci_Remove(void);
// Knobs: plug or unplug a card's cable (a bus reset on the bus); the card's node number (-1 when not
// on a bus); put raw quadlets into a card's receive queue as a packet from the bus; the GUID of a card.
void FakeOhci_SetConnected(int card, int connected);
int FakeOhci_NodeOf(int card);
int FakeOhci_Inject(int card, const uint32_t* quadlets, int count);
void FakeOhci_Guid(int card, uint32_t* hi, uint32_t* lo);
// The last asynchronous response card `card` sent (its four header quadlets, and up to maxData
// bytes of its data): the number of responses it sent since it was added, or -1.
int FakeOhci_LastResponse(int card, uint32_t* header, uint8_t* data, int maxData);

#ifdef __cplusplus
}
#endif
