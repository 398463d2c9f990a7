/* Wire and shared-memory layouts of the host channel: the host request header, the system
 * command record, the 39-byte reply header that begins every message to the host, the system
 * reply slot, the client-server request lists and the system memory segment.
 *
 * Every record here crosses a process or a machine: fixed-width fields, little-endian, with
 * static asserts on sizes and offsets. The header holds types and constants only (no state), so
 * it is safe from any thread and usable from C and C++. A copy of the host-side part lives with
 * the host console (platform/host_console); keep the two in step.
 */
#ifndef TAVO_HOST_WIRE_H
#define TAVO_HOST_WIRE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TAVO_WIRE_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TAVO_WIRE_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

TAVO_WIRE_ASSERT(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "host channel records are little-endian");

/* ---- Host requests (host -> target, receive connection) ---------------------------------- */

#define TAVO_HOST_HEADER_SIZE 8
#define TAVO_HOST_MAX_DATA_LEN 131065      /* largest data length the receive buffer can hold */
#define TAVO_HOST_RECV_BUF_SIZE 131073     /* header + largest data */
#define TAVO_HOST_RING_SLOTS 16384
#define TAVO_HOST_NB_CLIENTS 6

/* Host request client ids (not the client-server ids below). */
enum {
    TAVO_HOST_CLIENT_SYSTEM = 0,
    TAVO_HOST_CLIENT_PARAMS = 1,
    TAVO_HOST_CLIENT_SNAPSHOT = 2,
    TAVO_HOST_CLIENT_PROBE = 3,
    TAVO_HOST_CLIENT_SIGNALS = 4,
    TAVO_HOST_CLIENT_BLOBS = 5
};

typedef struct HostRequestHeader {
    int32_t clientId; /* 0 to 5 */
    int32_t dataLen;  /* 1 to TAVO_HOST_MAX_DATA_LEN */
} HostRequestHeader;
TAVO_WIRE_ASSERT(sizeof(HostRequestHeader) == TAVO_HOST_HEADER_SIZE, "request header is 8 bytes");
TAVO_WIRE_ASSERT(offsetof(HostRequestHeader, dataLen) == 4, "data length at 4");

/* System command codes (client 0 requests) and the codes of system replies. */
enum {
    SYS_PRINT = 5,
    SYS_PAUSE = 7,
    SYS_CALC_STEP = 8,
    SYS_EXECUTE = 9,
    SYS_SINGLE_STEP = 10,
    SYS_TRIM = 11,
    SYS_SET_TIME_VECTOR = 12,
    SYS_RESET = 13,
    SYS_DISCONNECT = 14,
    SYS_CLOSE_OTHER = 15,
    SYS_FEEDBACK_REQUEST = 16,
    SYS_INFOS = 17,
    SYS_SHIELD_OFF = 18,
    SYS_LINK_QUIET = 19,
    SYS_LOOP_START = 20,
    SYS_RESET_NOTIFY = 21,
    SYS_RESET_DONE = 22,
    SYS_PATH_NOTIFY = 29,
    SYS_FILE_OPENED = 30,
    SYS_TIME_INFO = 32,
    SYS_FILE_CLOSED = 33,
    SYS_PARAM_CHANGED = 68
};

#pragma pack(push, 1)
typedef struct SYSTEM_COMMAND_HEADER {
    uint32_t len;        /* not read */
    uint8_t commandCode;
    uint16_t nbSubsys;
} SYSTEM_COMMAND_HEADER;

typedef struct START_PARAMS {
    float calcStep; /* seconds */
    double stopTime;
    double pauseTime;
} START_PARAMS;

typedef struct TRIM_MODEL {
    uint8_t trimMode;
    char filename[4096];
} TRIM_MODEL;

typedef struct SET_TIME_VECTOR {
    char filename[4096];
} SET_TIME_VECTOR;

typedef struct TIME_INFO {
    double stopTime;
    double pauseTime;
} TIME_INFO;

typedef struct SYSTEM_COMMAND {
    SYSTEM_COMMAND_HEADER h;
    union {
        START_PARAMS startParams;
        TRIM_MODEL trim;
        SET_TIME_VECTOR setTimeVector;
        TIME_INFO timeInfo;
        char raw[4097];
    } u;
} SYSTEM_COMMAND;
#pragma pack(pop)

TAVO_WIRE_ASSERT(sizeof(SYSTEM_COMMAND_HEADER) == 7, "system command header is 7 bytes");
TAVO_WIRE_ASSERT(offsetof(SYSTEM_COMMAND_HEADER, commandCode) == 4, "command code at 4");
TAVO_WIRE_ASSERT(offsetof(SYSTEM_COMMAND_HEADER, nbSubsys) == 5, "nbSubsys at 5");
TAVO_WIRE_ASSERT(sizeof(SYSTEM_COMMAND) == 4104, "system command is 4104 bytes");
TAVO_WIRE_ASSERT(offsetof(SYSTEM_COMMAND, u) == 7, "arguments at 7");
TAVO_WIRE_ASSERT(offsetof(SYSTEM_COMMAND, u) + offsetof(START_PARAMS, stopTime) == 11, "stopTime at 11");
TAVO_WIRE_ASSERT(offsetof(SYSTEM_COMMAND, u) + offsetof(START_PARAMS, pauseTime) == 19, "pauseTime at 19");
TAVO_WIRE_ASSERT(offsetof(SYSTEM_COMMAND, u) + offsetof(TRIM_MODEL, filename) == 8, "trim file at 8");
TAVO_WIRE_ASSERT(offsetof(SYSTEM_COMMAND, u) + offsetof(TIME_INFO, pauseTime) == 15, "time info pause at 15");

/* Smallest request data each system command needs: the fields it reads must lie inside the
 * request's data. A shorter request is refused with status 22. */
#define TAVO_SYSCMD_MIN_LEN 7                                  /* header only */
#define TAVO_SYSCMD_CALC_STEP_MIN_LEN 11                       /* + calcStep */
#define TAVO_SYSCMD_EXECUTE_MIN_LEN 27                         /* + stopTime, pauseTime */
#define TAVO_SYSCMD_TIME_INFO_MIN_LEN 23                       /* + timeInfo */

/* ---- Replies (target -> host, send connection) ------------------------------------------- */

#define TAVO_REPLY_VERSION 39
#define TAVO_REPLY_HEADER_SIZE 39
#define TAVO_REPLY_UNION_SIZE 293
#define TAVO_SLICE_MAX 1400 /* data bytes per message behind the reply header */

#pragma pack(push, 1)
typedef struct CS_SYSTEM_REPLY {
    int8_t bReady;
    int8_t bLocked;
    int8_t fileMode;
    int32_t fileType; /* SysFileType */
    uint16_t state;
    uint16_t realTimeMode;
} CS_SYSTEM_REPLY;

typedef struct CS_ACQGR_REPLY {
    uint16_t frame_id;
    uint32_t data_size;
    int8_t multi_buffer;
} CS_ACQGR_REPLY;

typedef struct CS_PARAMETER_REPLY {
    uint16_t numValues;
    uint16_t numPages;
    uint32_t totalValues;
    double data[1];
} CS_PARAMETER_REPLY;

typedef struct CS_MONITORING_REPLY {
    uint64_t cpuRef;
    uint32_t syncRef;
    int32_t nbSendRecv;
    int32_t nbIoProbes;
    uint16_t IoProbesIds[128];
    uint32_t totalProbes;
    double cpuSpeed;
    uint32_t totalNamesLen;
    char probesNames[1];
} CS_MONITORING_REPLY;

typedef struct CS_SIGNALS_REPLY {
    uint16_t numSignals;
    double values[1];
} CS_SIGNALS_REPLY;

typedef struct CS_BLOBS_ID_REPLY {
    uint32_t numIds;
    char ids[256];
} CS_BLOBS_ID_REPLY;

typedef struct CS_BLOBS_REPLY {
    uint32_t blobSize;
    char blob[1];
} CS_BLOBS_REPLY;

typedef struct CS_REPLY {
    int16_t version;
    int16_t clientId;
    uint32_t packetId;
    int8_t bLastPacket;
    int16_t cmdCode;
    int16_t cmdInst;
    int16_t status;
    int64_t modelId;
    int16_t logicalId;
    int16_t nbSubsys;
    int32_t msgLen;
    int32_t cycle;
    int32_t totalLen;
    union {
        CS_SYSTEM_REPLY systemReply;
        struct { int16_t group; } probeReply;
        CS_PARAMETER_REPLY parameterReply;
        struct { int8_t dummy; } snapshotReply;
        CS_MONITORING_REPLY monitoringReply;
        CS_SIGNALS_REPLY signalsReply;
        CS_ACQGR_REPLY acqGrReply;
        CS_BLOBS_ID_REPLY blobsIdReply;
        CS_BLOBS_REPLY blobsReply;
        struct { int8_t dummy; } emptyReply;
    } u;
} CS_REPLY;
#pragma pack(pop)

TAVO_WIRE_ASSERT(sizeof(CS_SYSTEM_REPLY) == 11, "system reply record is 11 bytes");
TAVO_WIRE_ASSERT(offsetof(CS_SYSTEM_REPLY, fileType) == 3, "fileType at 3");
TAVO_WIRE_ASSERT(offsetof(CS_SYSTEM_REPLY, state) == 7, "state at 7");
TAVO_WIRE_ASSERT(sizeof(CS_ACQGR_REPLY) == 7, "acquisition reply is 7 bytes");
TAVO_WIRE_ASSERT(sizeof(CS_PARAMETER_REPLY) == 16, "parameter reply is 16 bytes");
TAVO_WIRE_ASSERT(sizeof(CS_MONITORING_REPLY) == 293, "monitoring reply is 293 bytes");
TAVO_WIRE_ASSERT(sizeof(CS_SIGNALS_REPLY) == 10, "signals reply is 10 bytes");
TAVO_WIRE_ASSERT(sizeof(CS_BLOBS_ID_REPLY) == 260, "blob id reply is 260 bytes");
TAVO_WIRE_ASSERT(sizeof(CS_BLOBS_REPLY) == 5, "blob reply is 5 bytes");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, clientId) == 2, "clientId at 2");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, packetId) == 4, "packetId at 4");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, bLastPacket) == 8, "bLastPacket at 8");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, cmdCode) == 9, "cmdCode at 9");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, cmdInst) == 11, "cmdInst at 11");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, status) == 13, "status at 13");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, modelId) == 15, "modelId at 15");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, logicalId) == 23, "logicalId at 23");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, nbSubsys) == 25, "nbSubsys at 25");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, msgLen) == 27, "msgLen at 27");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, cycle) == 31, "cycle at 31");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, totalLen) == 35, "totalLen at 35");
TAVO_WIRE_ASSERT(offsetof(CS_REPLY, u) == TAVO_REPLY_HEADER_SIZE, "union at 39");
TAVO_WIRE_ASSERT(sizeof(CS_REPLY) == 332, "reply record is 332 bytes");

/* System reply slot: reply header, system record, text of at most 511 bytes and a zero. */
#define TAVO_SYS_SLOT_SIZE 562
#define TAVO_SYS_SLOT_TEXT_OFFSET 50
#define TAVO_SYS_SLOT_TEXT_MAX 511
#define TAVO_SYS_SLOT_READY_OFFSET 39
#define TAVO_SYS_SLOT_LOCKED_OFFSET 40
TAVO_WIRE_ASSERT(TAVO_REPLY_HEADER_SIZE + sizeof(CS_SYSTEM_REPLY) == TAVO_SYS_SLOT_TEXT_OFFSET, "text at 50");
TAVO_WIRE_ASSERT(TAVO_SYS_SLOT_TEXT_OFFSET + TAVO_SYS_SLOT_TEXT_MAX + 1 == TAVO_SYS_SLOT_SIZE, "slot is 562 bytes");

/* ---- Shared-memory records: flags, request lists, data blocks, the system memory -------- */

/* One poster, one waiter; each counter has a single writer. */
typedef struct TV_FLAG {
    volatile uint32_t postCount;
    volatile uint32_t waitCount;
} TV_FLAG;
TAVO_WIRE_ASSERT(sizeof(TV_FLAG) == 8, "TV_FLAG is two 32-bit counters");

#define CS_REQUEST_ENTRIES 10000

typedef struct CS_ReqEntry {
    int32_t clientId;
    int32_t frameId;
} CS_ReqEntry;

typedef struct CS_Request {
    CS_ReqEntry req[CS_REQUEST_ENTRIES];
    int32_t iServer;
    int32_t iClient;
    TV_FLAG reqAvail;
} CS_Request;
TAVO_WIRE_ASSERT(sizeof(CS_Request) == 80016, "request list is 80016 bytes");
TAVO_WIRE_ASSERT(offsetof(CS_Request, iServer) == 80000, "iServer at 80000");
TAVO_WIRE_ASSERT(offsetof(CS_Request, iClient) == 80004, "iClient at 80004");
TAVO_WIRE_ASSERT(offsetof(CS_Request, reqAvail) == 80008, "reqAvail at 80008");

typedef enum SysFileType {
    SYS_FILE_UNKNOWN = 0,
    SYS_FILE_LOG = 1,
    SYS_FILE_SNAP = 2,
    SYS_FILE_XML = 3
} SysFileType;

/* Data block header. `fp` is a 32-bit slot: 0 for no file, else a handle of the send side's
 * file table (a FILE* does not fit the layout in a 64-bit build). */
typedef struct CS_DATA {
    uint32_t fp;
    TV_FLAG flagDone;
    char filename[260];
    int32_t fileType;
    char pData[]; /* open-ended data */
} CS_DATA;
#define CS_DATA_HEADER_SIZE 276
TAVO_WIRE_ASSERT(offsetof(CS_DATA, flagDone) == 4, "flagDone at 4");
TAVO_WIRE_ASSERT(offsetof(CS_DATA, filename) == 12, "filename at 12");
TAVO_WIRE_ASSERT(offsetof(CS_DATA, fileType) == 272, "fileType at 272");
TAVO_WIRE_ASSERT(offsetof(CS_DATA, pData) == CS_DATA_HEADER_SIZE, "data after a 276-byte header");
/* The send thread sets `fp` while other threads look at it: both sides go through these. */
static inline uint32_t CS_FileHandle(const CS_DATA* b) { return __atomic_load_n(&b->fp, __ATOMIC_ACQUIRE); }
static inline void CS_SetFileHandle(CS_DATA* b, uint32_t h) { __atomic_store_n(&b->fp, h, __ATOMIC_RELEASE); }

enum { TR_PRIORITY_NORMAL = 0, TR_PRIORITY_HIGH = 1, TR_MAX_PRIORITY = 2 };

/* System memory segment: header, the two request lists, the system client's data block, then
 * Q reply slots of 562 bytes (plus 4 spare bytes). */
typedef struct Sys_Mem {
    int32_t id;
    int32_t dataSourcePid;
    int32_t pDataClient; /* slot written next */
    int32_t pDataServer; /* slot sent next */
    TV_FLAG nbRequest;
    uint32_t maxCount;
    uint32_t skipCount;
    uint32_t totalSize;
    uint32_t maxDataSize;
    char bReady;
    char pad[3];
    int32_t startTime; /* seconds since 1970 */
    uint64_t refClkTime;
    int32_t cpuSpeedMhz;
    CS_Request reqLists[TR_MAX_PRIORITY];
    CS_DATA dnd_data; /* its data area (the slots) follows directly */
} Sys_Mem;
#define TAVO_SYS_MEM_HEADER_SIZE 160368
#define TAVO_SYS_MEM_SIZE(q) ((q) * TAVO_SYS_SLOT_SIZE + TAVO_SYS_MEM_HEADER_SIZE + 4)
/* The last 4 bytes of the system memory: written by its creator, checked while it runs. */
#define TAVO_SYS_MEM_CHECK 0x4B435953u /* "SYCK" */
TAVO_WIRE_ASSERT(offsetof(Sys_Mem, nbRequest) == 16, "nbRequest at 16");
TAVO_WIRE_ASSERT(offsetof(Sys_Mem, maxCount) == 24, "maxCount at 24");
TAVO_WIRE_ASSERT(offsetof(Sys_Mem, totalSize) == 32, "totalSize at 32");
TAVO_WIRE_ASSERT(offsetof(Sys_Mem, maxDataSize) == 36, "maxDataSize at 36");
TAVO_WIRE_ASSERT(offsetof(Sys_Mem, bReady) == 40, "bReady at 40");
TAVO_WIRE_ASSERT(offsetof(Sys_Mem, startTime) == 44, "startTime at 44");
TAVO_WIRE_ASSERT(offsetof(Sys_Mem, refClkTime) == 48, "refClkTime at 48");
TAVO_WIRE_ASSERT(offsetof(Sys_Mem, cpuSpeedMhz) == 56, "cpuSpeedMhz at 56");
TAVO_WIRE_ASSERT(offsetof(Sys_Mem, reqLists) == 60, "request lists at 60");
TAVO_WIRE_ASSERT(offsetof(Sys_Mem, dnd_data) == 160092, "data block at 160092");
TAVO_WIRE_ASSERT(offsetof(Sys_Mem, dnd_data) + CS_DATA_HEADER_SIZE == TAVO_SYS_MEM_HEADER_SIZE, "slots at 160368");
TAVO_WIRE_ASSERT(TAVO_SYS_MEM_SIZE(2005) == 2005 * 562 + 160372, "system memory size");

/* Acquisition frame header (written by the acquisition groups, read when frames are sliced). */
#define TAVO_ACQ_HEADER_FIXED 26
#define TAVO_ACQ_NUMIDS_OFFSET 8

#endif /* TAVO_HOST_WIRE_H */
