// PCI, DMA and interrupt access from user space through the PCI kernel module "tavopci3": loading
// the module, finding boards, configuration registers, board memory, DMA buffers, interrupt shared
// memory and interrupt routines; plus the small utilities I/O drivers use (detached threads, I/O
// port privilege, raw terminal).
//
// The module's device is reached through a table of device operations (open, ioctl, mmap, ...):
// the POSIX calls by default; a test installs a fake device there (platform/fake_pci). No shell
// command is ever built: the module's scripts run from an absolute, checked folder with an argument
// vector.
//
// Thread-safety: set-up, lookups, mappings and allocations run on one thread during start-up and
// close-down; tv_mask_and_ack_irq and tv_unmask_irq may run from a driver's interrupt handling
// while the loop runs (they use only the shared handle).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- The module's device interface (records are 32-bit fields, little-endian) ----
#define TAVOPCI_DEVICE_NAME "tavopci3"
#define TAVOPCI_DEVICE_PATH "/dev/tavopci3"

#define TAVOPCI_FIND_PCICARD 0xC0106F01u
#define TAVOPCI_PCICFG_READ 0x80106F02u
#define TAVOPCI_PCICFG_WRITE 0x40106F03u
#define TAVOPCI_ALLOC_DMA_MEM 0xC00C6F04u
#define TAVOPCI_FREE_DMA_MEM 0x80086F05u
#define TAVOPCI_ATTACH_ISR 0x41106F06u
#define TAVOPCI_DETACH_ISR 0x40046F07u
#define TAVOPCI_MASK_IRQ 0x40046F09u
#define TAVOPCI_UNMASK_IRQ 0x40046F0Au
#define TAVOPCI_GET_ADV_SYMBOL 0xC2046F0Bu
#define TAVOPCI_GET_SLOT_FROM_HANDLE 0xC0086F0Eu
#define TAVOPCI_PHYSICAL_ADDRESS 0xC00C6F10u
#define TAVOPCI_ALLOC_DMA_MEM3 0xC0146F12u

typedef struct TAVOPCI_FIND_PCICARD_REQ { uint32_t vendor, device, index, handle; } TAVOPCI_FIND_PCICARD_REQ;
typedef struct TAVOPCI_PCICFG_READ_REQ { uint32_t handle, offset, numBytes, value; } TAVOPCI_PCICFG_READ_REQ;
typedef struct TAVOPCI_PCICFG_WRITE_REQ { uint32_t handle, offset, numBytes, value; } TAVOPCI_PCICFG_WRITE_REQ;
typedef struct TAVOPCI_ALLOC_DMA_MEM_REQ { uint32_t numBytes, physAddr, kernelAddr; } TAVOPCI_ALLOC_DMA_MEM_REQ;
typedef struct TAVOPCI_FREE_DMA_MEM_REQ { uint32_t numBytes, physAddr; } TAVOPCI_FREE_DMA_MEM_REQ;
typedef struct TAVOPCI_ATTACH_ISR_REQ {
    uint32_t handle, isr, arg;
    char deviceName[256];
    uint32_t iid;
} TAVOPCI_ATTACH_ISR_REQ;
typedef struct TAVOPCI_IID_REQ { uint32_t iid; } TAVOPCI_IID_REQ;  // detach, mask, unmask
typedef struct TAVOPCI_GET_ADV_SYMBOL_REQ {
    char symbolName[256];
    char moduleName[256];
    uint32_t symbolValue;
} TAVOPCI_GET_ADV_SYMBOL_REQ;
typedef struct TAVOPCI_GET_SLOT_FROM_HANDLE_REQ { uint32_t handle, slot; } TAVOPCI_GET_SLOT_FROM_HANDLE_REQ;
typedef struct TAVOPCI_PHYSICAL_ADDRESS_REQ { uint32_t handle, region_id, physical_address; } TAVOPCI_PHYSICAL_ADDRESS_REQ;
typedef struct TAVOPCI_ALLOC_DMA_MEM_REQ3 {
    uint32_t handle, cpuphysAddr;
    TAVOPCI_ALLOC_DMA_MEM_REQ req;
} TAVOPCI_ALLOC_DMA_MEM_REQ3;

// The device operations (all required); the defaults are open, close, ioctl, mmap, munmap.
typedef struct TvPciDeviceOps {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* record);  // 0 or -1 with errno
    void* (*mmap)(size_t length, int fd, off_t offset);          // shared, read-write; MAP_FAILED on failure
    int (*munmap)(void* address, size_t length);
} TvPciDeviceOps;
// NULL restores the POSIX calls.
void TvPci_SetDeviceOps(const TvPciDeviceOps* ops);

// ---- Records of the callers ----
typedef struct pci_board_struct {
    uint16_t vendor_id;
    uint16_t device_id;
    uint8_t index;
    uint8_t irq;
    uint8_t pci_base_mem_reg;
    void* cardHandle;
    char* mem_base;
    unsigned long io_base;
    unsigned long address;
} pci_board_struct;

typedef struct dma_t {
    int seglen;
    unsigned long phys_addr;
    char* bufp;
} dma_t;

typedef struct TV_IRQ_SHMEM {
    unsigned long numBytes;
    void* virtualAddr;
    unsigned long physAddr;
    unsigned long kernelAddr;
} TV_IRQ_SHMEM;

extern int TvPciDriverHandle;  // the device's descriptor; 0 or -1 while not open
extern const char* gModule_path;
extern char lModule_path[512];
// The module tools, absolute paths (settable for tests).
extern const char* gTvInsmodPath;
extern const char* gTvRmmodPath;
// How long a module script or tool may run before it is killed (milliseconds; settable for tests).
// A stop request ends the wait too.
extern int gTvScriptTimeoutMs;

// ---- Module set-up and close ----
int TvInitPciFunc(void);  // 0 or an errno value
void TvClosePciFunc(void);
int TvPciRegisterHandle(void);
int TvVerifyPciBus(void);
void TvInitPortAccess(unsigned long address, int width);

// ---- Boards and configuration registers ----
int TvPciFindDevice(pci_board_struct* board);
int TvPciFindDevice_RedHat(pci_board_struct* board);
int TvPciFindDevice_3(pci_board_struct* board);
int TvPciFindDevice_RedHat_3(pci_board_struct* board);
int TvPciFindDevice_QNX(pci_board_struct* board);
// 0 with the board's slot in *slot; -1 (slot untouched) when the module does not know the board.
int TvPciGetSlotFromDevice(pci_board_struct* board, long* slot);
unsigned TvPciGetDeviceRevision(pci_board_struct* board);
unsigned TvPciReadConfigReg32(pci_board_struct* board, unsigned offset);
unsigned TvPciReadConfigReg16(pci_board_struct* board, unsigned offset);
unsigned TvPciReadConfigReg8(pci_board_struct* board, unsigned offset);
int TvPciWriteConfigReg32(pci_board_struct* board, unsigned offset, unsigned value);
int TvPciWriteConfigReg16(pci_board_struct* board, unsigned offset, unsigned value);
int TvPciWriteConfigReg8(pci_board_struct* board, unsigned offset, unsigned value);
int TvPciReadNConfigReg32(pci_board_struct* board, unsigned offset, int n, unsigned* data);
int TvPciWriteNConfigReg32(pci_board_struct* board, unsigned offset, int n, unsigned* data);

// ---- Memory and interrupts ----
int TvMapPciAddr(char** mapped, unsigned long address, long pages);
void TvUnmapPciAddr(char* mapped, unsigned long address, long pages);
int TvIrqAllocShmem(TV_IRQ_SHMEM* shm);
int TvIrqAllocShmem2(TV_IRQ_SHMEM* shm, void* cardHandle);
void TvIrqFreeShmem(TV_IRQ_SHMEM* shm);
unsigned long tv_irq_pci_attach(pci_board_struct* board, const char* moduleName, const char* isrName, void* arg);
int tv_int_pci_detach(unsigned long iid);
int tv_mask_and_ack_irq(unsigned long iid);
int tv_unmask_irq(unsigned long iid);

// ---- DMA buffers ----
int8_t TvAllocDmaBuf(dma_t** buffer, int bytes);
int TvFreeDmaBuf(dma_t** buffer);
int TvAllocDMABuf(dma_t* buffer, int bytes);
int TvAllocDMABufwithCardHandle(dma_t* buffer, int bytes, void* cardHandle);
int TvRemapDMABuf(dma_t* buffer, unsigned long physAddr, int bytes);
int TvFreeDMABuf(dma_t* buffer);
void TvCloseDMAB(dma_t* buffer);

// ---- Utilities ----
int tv_begin_thread(void* (*routine)(void*), void* arg);
int tv_begin_thread2(void* (*routine)(void*), size_t stackSize, void* arg, int priority);
int term_raw(int fd);
int term_unraw(int fd);

#ifdef __cplusplus
}
static_assert(sizeof(TAVOPCI_FIND_PCICARD_REQ) == 0x10, "find card record");
static_assert(sizeof(TAVOPCI_ALLOC_DMA_MEM_REQ) == 0x0C, "DMA record");
static_assert(sizeof(TAVOPCI_ATTACH_ISR_REQ) == 0x110, "attach record");
static_assert(sizeof(TAVOPCI_GET_ADV_SYMBOL_REQ) == 0x204, "symbol record");
static_assert(sizeof(TAVOPCI_ALLOC_DMA_MEM_REQ3) == 0x14, "DMA record 3");
static_assert(sizeof(TAVOPCI_GET_SLOT_FROM_HANDLE_REQ) == 0x08, "slot record");
#endif
