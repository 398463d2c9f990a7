// A fake PCI module device, installed in place of the POSIX device calls of the PCI access unit:
// "/dev/tavopci3" and "/dev/mem" are ordinary memory files (device memory in an ordinary mapping),
// the requests are served from a table of boards, and an interrupt is an event a test raises.
//
// Thread-safety: every call takes the fake's lock; FakePci_WaitIrq may wait on another thread while
// a test raises the interrupt.
#pragma once

#include <stdint.h>

#include "executive/portio/TavoPci.h"

#ifdef __cplusplus
extern "C" {
#endif

// Installs the fake (present: the device file opens) and clears its boards; FakePci_Remove restores
// the POSIX calls and frees the memory.
void FakePci_Install(int present);
void FakePci_Remove(void);
// A board; `bars` are the values the module reports per region id. Returns its handle.
uint32_t FakePci_AddCard(uint16_t vendor, uint16_t device, uint8_t irq, uint8_t revision, const uint32_t bars[6],
                         uint32_t slot);
uint8_t* FakePci_Config(uint32_t handle);  // 256 bytes
void FakePci_AddSymbol(const char* module, const char* symbol, uint32_t value);
// The device's memory at a physical address the module handed out; the "/dev/mem" memory at one.
uint8_t* FakePci_DeviceMem(uint32_t phys);
uint8_t* FakePci_PhysMem(uint32_t phys);
int FakePci_DmaInUse(void);  // bytes allocated and not freed
// Raises the interrupt of an attached routine (held while masked); waits up to `ms` for one:
// 1 delivered, 0 none.
void FakePci_RaiseIrq(uint32_t iid);
int FakePci_WaitIrq(uint32_t iid, int ms);
int FakePci_Masked(uint32_t iid);

#ifdef __cplusplus
}
#endif
