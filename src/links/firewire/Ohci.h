// The user-space driver of IEEE 1394 OHCI host controllers: cards are found on the PCI bus through
// the PCI access unit, their register block is mapped into the process, DMA programs live in DMA
// buffers of the PCI module, and events come from the card's interrupt shared memory (filled by the
// interrupt module, or by the driver itself while the real-time thread polls).
//
// Cards are numbered 0-3 (PCI order of the supported controllers) and, once opened, named by a
// handle (the address of the card's record). Functions return either 1/0 with the outcome in
// OhciGetLastError(), or an errno-style code (0 success, else an <errno.h> name: the Linux values,
// which the link layer passes on as its COMMRT_E_ results); each declaration says which.
// Thread-safety: no locks; all calls for one card come from one thread at a time.
// Ownership: receive requests and their buffers belong to the caller; received data points into
// the card's receive buffers and must be consumed before the slot is given back.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include "executive/portio/TavoPci.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OHCI_MAX_CARDS 4
#define OHCI_MAX_NODES 64
#define OHCI_NODE_NOT_ON_BUS 62
#define OHCI_BROADCAST_NODE 63

// Driver outcome codes: what g_OhciCurrentErr holds after an operation (OhciGetLastError), and
// the keys of OhciHandleError's texts. The numbers are what callers and logs know. A code marked
// "unused" is never set by the driver; it keeps its number and its text.
enum OhciOutcome {
    Ohci_UNDEFINED = 2,               // nothing done yet (also the start of OhciOpenAndInitCard)
    Ohci_OK = 3,
    // Opening a card.
    Ohci_E_NOT_ROOT = 10,
    Ohci_E_PCI_DEVICE = 11,           // the PCI module device could not be opened
    Ohci_E_ALIGNMENT = 12,            // unused
    Ohci_E_MMAP = 13,                 // unused
    Ohci_E_DMA_SETUP = 14,            // a DMA area's free list or the error-response program
    Ohci_E_HANDLE = 16,               // unused
    Ohci_E_NO_MEMORY = 17,            // the record, the shared memory, the register mapping or a DMA buffer
    Ohci_E_ALREADY_OPEN = 18,
    Ohci_E_BAD_CARD = 19,             // card number outside 0-3, or no such card
    Ohci_E_NULL_HANDLE_PTR = 20,
    Ohci_E_IRQ_ATTACH = 21,           // the interrupt handler could not be attached
    Ohci_E_DMA_RECORDS = 22,          // the DMA area records could not be allocated
    Ohci_E_SEND_TIMEOUT = 200,        // unused
    // DMA programs and the receive buffers.
    Ohci_E_BUF_DMA = 300,             // no DMA memory for a descriptor program or the receive buffers
    Ohci_E_BUF_CONTEXT = 301,         // the request receive context does not stop
    Ohci_E_BUF_NULL_CARD = 302,
    // Processing a bus reset.
    Ohci_E_SELF_ID = 400,             // self-ID packets or the local card's entry are wrong
    Ohci_E_NODE_ID = 401,             // NodeID not valid, or self-ID packets out of order
    Ohci_E_RESET_NULL_HANDLE = 402,
    // Triggering a bus reset.
    Ohci_E_BUS_NULL_HANDLE = 500,
    Ohci_E_BUS_LOOP = 501,            // a loop in the bus, or PHY register 5 unreadable
    Ohci_E_BUS_RESET_TIMEOUT = 502,   // unused
    Ohci_E_BUS_RESET_FLAGS = 503,
    Ohci_E_PING_NODE = 600,           // unused
    // Controller initialisation.
    Ohci_E_BUS_ID = 700,              // BusID does not read "1394"
    Ohci_E_INIT_NULL_CARD = 701,
    // Compare-and-swap on the bus resources.
    Ohci_E_CSR_TIMEOUT = 900,
    Ohci_E_CSR_SELECTOR = 901,
    Ohci_E_CSR_NULL_HANDLE = 902,
    // PHY registers.
    Ohci_E_PHY_READ_NULL_HANDLE = 2001,
    Ohci_E_PHY_READ_NO_ANSWER = 2002,
    Ohci_E_PHY_WRITE_TIMEOUT = 3000,
    Ohci_E_PHY_WRITE_NULL_HANDLE = 3001,
    // Invalid handles.
    Ohci_E_INVALID_HANDLE = 4000,     // OhciGetDeviceStruct and the driver's own handle checks
    Ohci_E_CLOSE_INVALID_HANDLE = 5000,
    Ohci_E_DISPLAY_NULL_HANDLE = 6000,
    // Soft reset.
    Ohci_E_SOFT_RESET_TIMEOUT = 8000,
    Ohci_E_SOFT_RESET_NULL_CARD = 8001,
    // The gap-count packet.
    Ohci_E_GAP_NOT_ALLOWED = 14001,   // a null handle, or the card is no contender
    Ohci_E_GAP_DMA = 14002,
    Ohci_E_GAP_CONTEXT_BUSY = 14003,
    // Quadlet reads of a remote node.
    Ohci_E_QUADLET_SETUP = 15001,     // no DMA memory, or a context that does not stop
    Ohci_E_QUADLET_RESPONSE = 15002,  // no response, or a bad one
    Ohci_E_QUADLET_NOT_SENT = 15003,
};

typedef struct GUID_T {
    uint32_t hi;
    uint32_t lo;
} GUID_T;

struct OHCI_DESCRIPTOR;

// A card of the bus as the driver knows it; entry 0 of a card's table is the card itself.
typedef struct OHCI_REM_CARD {
    GUID_T guid;        // 0:0 = free entry
    uint8_t fwId;       // node number at the last bus reset, or OHCI_NODE_NOT_ON_BUS
    struct OHCI_DESCRIPTOR* pRecvRequest;
} OHCI_REM_CARD;

// The public part of a card's record, read by the link layer.
typedef struct OhciInfo {
    uint8_t nodeID;  // 0xFF until the first bus reset is processed
    uint32_t BusNumber;
    GUID_T guid;
    uint8_t totalNumNodes;
    uint8_t numNodes;
    OHCI_REM_CARD pRemCard[OHCI_MAX_NODES];
    uint8_t cardNumber;
    uint32_t numConnectedPorts;
} OhciInfo;

typedef struct OhciRecvCounters {
    int storeIndex;  // slot the next block goes to
    int available;   // blocks not yet reported to the consumer
} OhciRecvCounters;

// A receive request: two slots, each one received block as up to two pieces inside the card's
// receive buffers (no copy).
typedef struct OHCI_DESCRIPTOR {
    char* ptrData1[2];
    char* ptrData2[2];
    int dataLength1[2];
    int dataLength2[2];
    char buffOK[2];
    int currReadBufIndex;
    int mode;   // 1: keep only the newest block
    GUID_T guid;  // the sending card; 0:0 = any card of the bus
    OhciRecvCounters* pInt;
} OHCI_DESCRIPTOR;

struct DmaNodeStruct;

// A send descriptor: the caller fills pData (transmitBuffSize bytes) and starts block writes.
typedef struct TxTransaction {
    uint32_t transmitBuffSize;
    char* pData;
    struct DmaNodeStruct* node;
    uint32_t* lastOutputLast;
} TxTransaction;

// A 48-bit address of the card's address space served by an address range.
typedef struct OHCI_ADDRESS_OFFSET_Struct {
    uint16_t high;
    uint32_t low;
} OHCI_ADDRESS_OFFSET_Struct;

typedef struct OhciHandlerParamStruct {
    void* handle;
    long nonBlockingTimeout;  // -1 do not wait, 0 no limit, > 0 milliseconds
} OhciHandlerParamStruct;

// ---- Interrupt shared memory (2052 bytes per card, shared with the interrupt module) ----
#define OHCI_ISR_RING 500
#pragma pack(push, 1)
typedef struct OhciIsrInfo {
    uint8_t board[24];
    uint32_t irqId;
    uint32_t pendingEvents;
    uint32_t handlerWord;
    uint32_t eventRing[OHCI_ISR_RING];
    uint32_t eventWriteIndex;
    uint32_t irqIdCopy;
    uint8_t txCompleteCount;
    uint8_t reserved[3];
    uint32_t regsKernelAddr;
} OhciIsrInfo;
#pragma pack(pop)
#define OHCI_ISR_INFO_SIZE 2052

// ---- The platform seam: register access and the two module requests of the driver ----
#define OHCI_REQ_REGS_KERNEL_ADDR 0xC00C6F0Du  // {physical address, size, kernel address (out)}
#define OHCI_REQ_WAIT_IRQ 0x40086F08u          // {interrupt id, time-out}: 0 when an interrupt came
typedef struct OhciPlatformOps {
    uint32_t (*regRead)(void* ctx, uint32_t regsPhys, uint32_t offset);
    void (*regWrite)(void* ctx, uint32_t regsPhys, uint32_t offset, uint32_t value);
    // A request on the PCI module device: the request's result (0 success).
    int (*moduleRequest)(void* ctx, unsigned long request, void* record);
    // The interrupt module learns the card's handler memory (virtual address in this process).
    void (*handlerAttached)(void* ctx, uint32_t regsPhys, unsigned long irqId, OhciIsrInfo* isrInfo);
    void* ctx;
} OhciPlatformOps;
// NULL restores the hardware: mapped registers and the PCI module device.
void OhciSetPlatformOps(const OhciPlatformOps* ops);

// ---- Set-up (1/0 unless stated) ----
int FindOhciID(uint16_t* vendor, uint16_t* device, int cardNumber, uint8_t* index);
int OhciGetCardInfo(int cardNumber, pci_board_struct* board);  // always 1
int GetOhciCardNumber(uint16_t vendor, uint16_t device, long slot);  // card number or -1
int OhciOpen(int cardNumber, void** handle);
int OhciOpenAndInitCard(int cardNumber, void** handle, unsigned long desiredSpeedMb, unsigned long* speedMb,
                        unsigned long* connectedPorts);
// With OHCI_ENABLE_BOARD_NUM_SPECIFICATION "ON" only the board that the board configuration file
// names ("options ohci1394 vendor=<hex> device=<hex> slot=<decimal>") is opened; 0 when it is not
// on the bus. A file with no such line opens every card.
int OhciOpenAndInitAllCards(unsigned long desiredSpeedMb, int* count, void** handles);
// The board configuration file of the specific-board mode ("/etc/modprobe.conf" unless set; NULL
// restores it; one of 4096 characters or more is refused and restores it too). The path is copied.
void OhciSetBoardConfigPath(const char* path);
int OhciCheckCardPorts(void* handle, unsigned long desiredSpeedMb, unsigned long* speedMb,
                       unsigned long* connectedPorts);  // 0, EINVAL null handle
int OhciInitCard(void* handle);
int OhciSoftReset(void* handle);
int OhciCrc16(const unsigned long* quadlets, int count);
int OhciClose(void* handle);
OhciInfo* OhciGetDeviceStruct(void* handle);  // NULL (Ohci_E_INVALID_HANDLE) for an invalid handle
int OhciGetLastError(void);
unsigned long OhciGetMaxRecBytes(void* handle);
int OhciReserveCard(void* handle, unsigned int client);
int OhciIsReserved(void* handle, unsigned int client);

// ---- Asynchronous transfer (errno-style) ----
int OhciAllocAsyncSendDescr(void* handle, unsigned long size, TxTransaction** tx);
int OhciStartAsyncSend(void* handle, TxTransaction* tx, OHCI_REM_CARD* remote);  // NULL remote: broadcast
// With OHCI_VERBOSE_SEND "ON" both also check the remote node's acknowledgement: EBUSY when it stays busy.
int OhciTestLastSendDone(void* handle, TxTransaction* tx, int* done);
// 0 done; EIO the transmit context died before the send completed (the packet is lost); EAGAIN not
// done within the links' run bound; EINTR the stop flag; EBUSY; EINVAL.
int OhciWaitLastSendDone(void* handle, TxTransaction* tx);
void OhciFreeAsyncSendDescr(void* handle, TxTransaction* tx);
int OhciBroadcastLocalMapsDone(void* handle, unsigned long ipAddress, int unused);
int OhciAddRecvRequest(void* handle, OHCI_DESCRIPTOR* req);
int OhciRemoveRecvRequest(void* handle, OHCI_DESCRIPTOR* req);
int OhciRemoveAllRecvRequests(void* handle);
int OhciTestRecvReqAvail(void* handle, OHCI_DESCRIPTOR* req, int* available);
int OhciWaitRecvReqAvail(void* handle, OHCI_DESCRIPTOR* req, int (*stop)(void), int timeoutMs);
int OhciSetRecvReqDone(void* handle, OHCI_DESCRIPTOR* req);

// ---- Address ranges: block reads of the card's address space answered with the caller's data ----
// The caller's data (maxLength bytes) stays the caller's and must outlive the range. With wait 0 a
// read is answered with the data as it is; otherwise each read waits for OhciSetAddressRangeData.
// *entry names the range until it is removed. 0; ENODEV null handle; EINVAL offset already served or
// no data; ENOMEM no memory; or the code of the failed send-descriptor allocation.
int OhciAddAddressRangeData(void* handle, const OHCI_ADDRESS_OFFSET_Struct* offset, void* data, unsigned short maxLength,
                            unsigned short wait, void** entry);
// 0; ENODEV null handle; EINVAL no range at that offset.
int OhciRemoveAddressRangeData(void* handle, const OHCI_ADDRESS_OFFSET_Struct* offset);
// Marks the range's data ready (answering a read that waits for it). When the previous data was not
// read yet it waits for that read, bounded by the links' run bound (EAGAIN) or ended by `stop`
// (EINTR). 0; EINTR; EIO an event pass failed; EAGAIN; ENODEV null handle; EINVAL an entry that is
// not one of the card's ranges.
int OhciSetAddressRangeData(void* handle, void* entry, int (*stop)(void));

// ---- Bus, PHY and remote cards ----
int OhciReadPHYReg(void* handle, unsigned long reg);  // value or -1
int OhciWritePHYReg(void* handle, unsigned long reg, char value);
int OhciBusReset(void* handle, unsigned char unused, int flags);
int OhciHandleBusReset(void* handle);
int ReadQuadlet(void* handle, unsigned long node, unsigned long offsetHigh, unsigned long offsetLow,
                unsigned long* value);
int OhciFindRemoteCardByGuid(void* handle, const GUID_T* guid, OHCI_REM_CARD** entry);  // 0, ENOENT, EINVAL
int OhciFindLocalCardByGuid(const GUID_T* guid, void** handle);                       // 0, ENOENT
int OhciFindLocalConnectedToGuid(const GUID_T* guid, void** handle);                  // 0, ENOENT
int OhciProbeConnectedCards(void* handle, int timeoutMs, int (*stop)(void));          // 0, EINTR, EIO, EAGAIN, EINVAL
int OhciProbeAllConnectedCards(unsigned int client, int timeoutMs, int (*stop)(void));  // 0, ENOENT, EINTR, EIO, EAGAIN
// Compare-and-swap on serial-bus resource register 0-3 (*value: new, then old contents). 1/0.
int OhciCompareSwap(void* handle, unsigned long* value, unsigned long compare, int resource);
// Sends a PHY configuration packet setting every PHY's gap count (contender cards only). 1/0.
int OhciSetUpGapCount(void* handle, unsigned long gap);

// ---- Interrupts and diagnostics ----
int OhciInitHandler(void* handle);  // 0, ENODEV
void OhciCloseHandler(void* handle);
int TV_WAIT_IRQ_TIME(int irqId, int timeout);
void OhciHandleError(int code);
void DecodeIntEvent(unsigned long events);
void DecodeAck(unsigned long code);
void OhciDumpPHYRegister(void* handle);

// ---- Events and reception ----
int OhciSearchPacket(OhciHandlerParamStruct* param);  // 0, -1 failure
int OhciHandleIdle(void* handle);                     // 0, EIO
void OhciNanoSleep(double nanoseconds);
// Packets from the bus found malformed (bad length, node or code) and dropped, since open.
unsigned long OhciGetDroppedPackets(void* handle);
// The event ring has no unread entry (for waits that end when nothing more is coming).
int OhciEventRingEmpty(void* handle);
// The transmit-complete counter the link layer waits on, and its last-seen value.
uint8_t OhciTxCompleteCount(void* handle);
uint8_t* OhciTxDoneSeen(void* handle);
uint8_t* OhciLocalMapsDoneCount(void* handle);

#ifdef __cplusplus
}
#include <cstddef>
static_assert(sizeof(OhciIsrInfo) == OHCI_ISR_INFO_SIZE, "interrupt shared memory");
static_assert(offsetof(OhciIsrInfo, eventRing) == 0x24 && offsetof(OhciIsrInfo, eventWriteIndex) == 0x7F4 &&
                  offsetof(OhciIsrInfo, txCompleteCount) == 0x7FC && offsetof(OhciIsrInfo, regsKernelAddr) == 0x800,
              "interrupt shared memory offsets");
// The codes' numbers are what callers and stored logs know.
static_assert(ENOENT == 2 && EINTR == 4 && EIO == 5 && EAGAIN == 11 && ENOMEM == 12 && EBUSY == 16 && ENODEV == 19 &&
                  EINVAL == 22,
              "the driver's codes keep their Linux values");
#endif
