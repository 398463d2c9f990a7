// The OHCI driver's private records and helpers shared by its files: the per-card record, the DMA
// areas, register offsets and bits, error recording and prints. Internal to the driver.
#pragma once

#include <stdint.h>

#include "executive/TavoPrint.h"
#include "links/firewire/Ohci.h"

// Register offsets.
constexpr uint32_t R_VERSION = 0x000, R_GUID_ROM = 0x004, R_AT_RETRIES = 0x008, R_CSR_DATA = 0x00C, R_CSR_COMPARE = 0x010,
    R_CSR_CONTROL = 0x014, R_CONFIG_ROM_HDR = 0x018, R_BUS_ID = 0x01C, R_BUS_OPTIONS = 0x020, R_GUID_HI = 0x024,
    R_GUID_LO = 0x028, R_CONFIG_ROM_MAP = 0x034, R_VENDOR_ID = 0x040, R_HC_CONTROL_SET = 0x050,
    R_HC_CONTROL_CLEAR = 0x054, R_SELF_ID_BUFFER = 0x064, R_SELF_ID_COUNT = 0x068, R_INT_EVENT_SET = 0x080,
    R_INT_EVENT_CLEAR = 0x084, R_INT_MASK_SET = 0x088, R_INT_MASK_CLEAR = 0x08C, R_FAIRNESS = 0x0DC,
    R_LINK_CONTROL_SET = 0x0E0, R_LINK_CONTROL_CLEAR = 0x0E4, R_NODE_ID = 0x0E8, R_PHY_CONTROL = 0x0EC,
    R_CYCLE_TIMER = 0x0F0, R_ARQ_FILTER_HI_SET = 0x100, R_ARQ_FILTER_LO_SET = 0x108, R_PHYS_UPPER = 0x120,
    R_AT_REQ = 0x180, R_AT_RSP = 0x1A0, R_AR_REQ = 0x1C0, R_AR_RSP = 0x1E0, R_PRIORITY_BUDGET = 0x218;
// Context register offsets from a context's base.
constexpr uint32_t CTX_SET = 0x0, CTX_CLEAR = 0x4, CTX_CMD_PTR = 0xC;
constexpr uint32_t CTX_RUN = 0x8000, CTX_WAKE = 0x1000, CTX_DEAD = 0x0800, CTX_ACTIVE = 0x0400, CTX_EVENT = 0x1F;
// Event codes of a context or a descriptor's status: the acknowledgements DecodeAck names.
constexpr uint32_t EVT_NO_STATUS = 0x00, EVT_MISSING_ACK = 0x03, ACK_COMPLETE = 0x11, ACK_PENDING = 0x12;
// IntEvent bits.
constexpr uint32_t EV_REQ_TX_COMPLETE = 0x1, EV_ARRQ = 0x4, EV_RQPKT = 0x10, EV_SELF_ID_COMPLETE = 0x10000, EV_BUS_RESET = 0x20000,
    EV_PHY_REG_RCVD = 0x4000000, EV_MASTER = 0x80000000u;
// Descriptor controls (upper half of quadlet 0).
constexpr uint32_t DESC_OUTPUT_MORE_IMM = 0x0200, DESC_OUTPUT_LAST = 0x103C, DESC_OUTPUT_LAST_IMM_IRQ = 0x123C,
    DESC_OUTPUT_LAST_IMM = 0x120C, DESC_INPUT_MORE = 0x283C, DESC_INPUT_MORE_NOIRQ = 0x280C;

#define OHCI_RECV_BUF_SIZE 32000u
#define OHCI_DMA16K 16384u
#define OHCI_DMA64K 65536u
#define OHCI_DMA_SELFID 4096u
#define OHCI_CONFIG_ROM_BYTES 152

struct DmaBlockHandleStruct {
    DmaBlockHandleStruct* next;
    uint8_t isFree;
    char* virt;
    uint32_t size;
    uint32_t allocSize;
    uint32_t phys;
};
struct DmaNodeStruct {
    DmaBlockHandleStruct* descr;
    DmaBlockHandleStruct* data;
};
struct dmaTransaction {
    DmaBlockHandleStruct* allocated;
    DmaBlockHandleStruct* free;
    uint32_t size;
    uint32_t physBase;
    char* virtBase;
    dma_t buf;  // the DMA buffer of the PCI module behind the area
};

// One address range of a card. state: 0 immediate (every read gets the current data), 1 waiting for
// data, 2 data ready, 3 a read is pending until the data is set.
enum : uint16_t { OHCI_RANGE_IMMEDIATE = 0, OHCI_RANGE_WAITING = 1, OHCI_RANGE_READY = 2, OHCI_RANGE_PENDING = 3 };
struct OhciAddrRange {
    OHCI_ADDRESS_OFFSET_Struct offset;
    void* data;
    uint16_t maxLength;
    uint16_t state;
    uint16_t pendingSource;  // the pending read's source ID, length and first header quadlet
    uint16_t pendingLength;
    uint32_t pendingHeader;
    TxTransaction* responseTx;  // the responses' program, with a data buffer of maxLength bytes
};

struct OhciInfoInt {
    OhciInfo pub;
    uint8_t isRoot, isCycleMaster, isContender;
    int openCount;
    uint32_t reservedBy;
    int verboseInit, verboseRecv, verboseSend;
    int noRecvRequestWarned;
    uint8_t probed;
    uint8_t speedCode;
    uint32_t max_rec_bytes;
    OHCI_REM_CARD* nodeTable[OHCI_MAX_NODES];
    int interruptsMasked;
    uint32_t eventReadIndex;
    OhciIsrInfo* isrInfo;
    TV_IRQ_SHMEM irqShmem;
    uint8_t txDoneSeen;
    uint8_t selfIdGeneration;
    uint32_t resetRetries;
    uint8_t localMapsDoneCount;
    int currentBuffNum;
    uint32_t currentBuffPos;
    char* ohciRegMemMap;
    uint32_t regMapSize;
    uint32_t regsPhys;
    dma_t configRom;
    DmaNodeStruct* recvNode[2];
    dmaTransaction* dmaArea16K;
    dmaTransaction* dmaArea64K;
    dmaTransaction* selfIdArea;
    uint32_t* recvDescr[2];
    char* recvData[2];
    uint32_t recvBufSize;
    uint32_t* txEndOfList;
    // Each range is allocated on its own, so the entry a caller holds survives later additions.
    uint32_t addrRangeCount;
    OhciAddrRange** addrRanges;
    TxTransaction* errorResponseTx;
    DmaNodeStruct* localMapsDoneNode;  // the last LOCAL_MAPS_DONE program, kept until it is replaced or the card closes
    uint32_t destOffsetHigh;
    uint32_t destOffsetLow;
    pci_board_struct board;
    unsigned long droppedPackets;
    uint32_t lastDesiredMaxRec;
};

// The specific-board mode: only the board named in the board configuration file is opened, and
// later opens by card number go to it (cardNumber -1: none remembered).
struct OhciSpecificBoardModeDescr {
    char flag;
    uint16_t vendor;
    uint16_t device;
    uint8_t slot;
    int cardNumber;
};
extern OhciSpecificBoardModeDescr g_openOneSpecificBoardModeDescr;

extern OhciInfoInt* OhciCardDevice[OHCI_MAX_CARDS];
extern int g_OhciCurrentErr;
extern double OhciNanoSleepDuration;

// A valid handle is one of the open cards' records.
OhciInfoInt* OhciValidHandle(void* handle);
// The same, recording the outcome (Ohci_OK, or Ohci_E_INVALID_HANDLE with an error print naming
// the caller's place).
OhciInfoInt* OhciGetDeviceStructInt_func(void* handle, const char* file, int line);
#define OhciGetDeviceStructInt(handle) OhciGetDeviceStructInt_func((handle), __FILE__, __LINE__)
// The PCI module device, held open while a card is (1 once open, 0 when it cannot be opened).
int OhciEnsurePci(void);
void OhciClosePciWhenUnused(void);
// The specific-board mode of OhciOpenAndInitAllCards: its result (0/1), or OHCI_SPECIFIC_BOARD_NONE
// when the board configuration file names no board and every card is to be opened.
constexpr int OHCI_SPECIFIC_BOARD_NONE = -1;
int OhciOpenSpecificBoard(unsigned long desiredSpeedMb, int* count, void** handles);
uint32_t REG_READ(const OhciInfoInt* card, uint32_t offset);
void REG_WRITE(const OhciInfoInt* card, uint32_t offset, uint32_t value);
// Requests on the PCI module device (through the platform seam when installed).
int OhciModuleRequest(unsigned long request, void* record);
void OhciHandlerAttachedHook(OhciInfoInt* card, unsigned long irqId);
// The driver's waits: a select with no descriptors.
void OhciSleepMs(int ms);

// DMA areas.
int DmaCreateBlock(char* virt, uint32_t phys, uint32_t size, dmaTransaction* area);
int DmaAllocDmaNode(uint32_t descrSize, uint32_t dataSize, DmaNodeStruct** node, dmaTransaction* area);
void DmaFreeDmaNode(DmaNodeStruct* node, dmaTransaction* area);
void DmaReleaseArea(dmaTransaction* area);

// Stops one asynchronous context: clears run and re-reads up to `tries` times. 1 once it is idle.
int OhciStopContext(OhciInfoInt* card, uint32_t base, int tries);
int OhciSetOptValues(OhciInfoInt* card);
int OhciInitConfigRom(OhciInfoInt* card);
int BufPrepInt(OhciInfoInt* card, unsigned long bufferSize);
void TvOhciDisplayRegister(void* handle);
// A block read request from the packet parser: answered from the range at the offset, kept pending,
// or answered with an address error. 0.
int OhciHandleBlockReadReq(OhciInfoInt* card, uint32_t header, uint32_t source, unsigned short offsetHigh,
                           unsigned long offsetLow, unsigned long length);
// Sends a read block response (rcode, `length` bytes of tx's data) to `destination` through the AT
// response context, waiting a bounded time for its status. 0, or EIO.
int OhciStartAsyncResp(OhciInfoInt* card, uint32_t destination, TxTransaction* tx, uint32_t header, uint32_t rcode,
                       uint32_t length);
// Releases every address range of the card (at close).
void OhciFreeAddressRanges(OhciInfoInt* card);
// Next transaction label (shared by all cards).
uint32_t OhciNextTLabel(void);
// Milliseconds since `start` on the monotonic clock.
long OhciElapsedMs(const struct timespec& start);
// One pass of the card's event handling, waiting at most `wait` ms for a packet (-1: none waits).
int OhciEventPass(OhciInfoInt* card, long wait);

#define OHCI_ERR(src, ...) TavoPrintDebug(TAVO_TRACE_ERROR, src, __VA_ARGS__)
#define OHCI_WARN(level, src, ...)                                                          \
    do {                                                                                    \
        if (global_print_level <= (level)) TavoPrintDebug(TAVO_TRACE_WARNING, src, __VA_ARGS__); \
    } while (0)
#define OHCI_INFO(level, src, ...)                                                          \
    do {                                                                                    \
        if (global_print_level <= (level)) TavoPrintDebug(TAVO_TRACE_INFO, src, __VA_ARGS__); \
    } while (0)
#define OHCI_LIB "OhciLib"
#define OHCI_INT "OhciIntHandler"

// The driver's numeric environment settings, each the whole text (no blank, no sign of another
// base, nothing after the number): 0 when `name` is unset, 1 with *out set when it is a decimal
// number from min to max (OhciEnvHexId: 1 to 4 hex digits, "0x" before them allowed), -1 when set to
// anything else, refused in a line that begins with `where`, names the variable and its escaped
// text and says what is done `instead` (what the unset variable does); *out is then untouched.
int OhciEnvNumber(const char* where, const char* name, long min, long max, long* out, const char* instead);
int OhciEnvHexId(const char* where, const char* name, uint16_t* out, const char* instead);

// The remote-card entry of a GUID: the one holding it among the bus's nodes, else the first free
// one, else OHCI_REM_CARD_NONE_FREE (the table's last entry, which the new card then takes).
constexpr unsigned OHCI_REM_CARD_NONE_FREE = OHCI_MAX_NODES - 1;
extern "C" unsigned Tv1394FindRemCard(OhciInfoInt* card, const GUID_T* guid);
