// The cards of the link test partition when several partitions run on one simulated FireWire
// machine: built into a second copy of the link test partition whose card setup comes here. With
// TAVO_FAKE_OHCI_MACHINE set, the process joins that machine's TAVO_FAKE_OHCI_CARDS cards (default
// 1), shared with the other processes of the machine, as the partitions of one real machine share
// its boards; without it, it gets cards of its own as the plain test partition does.
#include <stdint.h>
#include <stdlib.h>

// The target renames the partition's call to us; this file calls the fake's own entry.
#undef FakeOhci_AddCards
#include "FakeOhci.h"

extern "C" int tavoLinkMachineCards(const char* bus, int count, uint32_t guidHi)
{
    const char* machine = getenv("TAVO_FAKE_OHCI_MACHINE");
    if (machine == nullptr || machine[0] == '\0') return FakeOhci_AddCards(bus, count, guidHi);
    const char* cards = getenv("TAVO_FAKE_OHCI_CARDS");
    int n = cards != nullptr ? atoi(cards) : count;
    return FakeOhci_AddMachineCards(bus, machine, n > 0 && n <= 4 ? n : count);
}
