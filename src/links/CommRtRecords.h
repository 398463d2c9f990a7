// Records the model processes exchange with the controller at start-up, and the header of the UDP
// link datagrams: fixed layouts (packed, little-endian, static_asserts on sizes and offsets), with
// pure codecs that check every length and count against the bytes actually received before use.
//
// Thread-safety: pure functions on caller buffers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "executive/TavoStatusExchange.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    COMMRT_CODE_NODE_STATUS = 23,
    COMMRT_CODE_PID_PORTS = 24,
    COMMRT_CODE_ADDR_STATUS = 25,
    COMMRT_CODE_NODE_ADDRS = 26,
    COMMRT_CODE_EXTRA_INFO = 27,
    COMMRT_CODE_COMMON_EXTRA_INFO = 28
};

#define SYS_CTL_HEADER_SIZE 7
#define NODE_STATUS_SIZE 33
#define NODE_PID_PORTS_SIZE 25
#define NODE_ADDR_PORTS_STATUS_SIZE 41
#define COMMRT_EXTRA_INFO_HEAD 6
// The most nodes a record may list: the master and 64 slaves.
#define COMMRT_MAX_NODES 65
// The most info bytes one node may publish (the record's length must fit a 16-bit count).
#define COMMRT_MAX_NODE_INFO 65000

#pragma pack(push, 1)
typedef struct SYS_CTL_HEADER {
    uint32_t len;
    uint8_t commandCode;
    uint16_t nbSubsys;
} SYS_CTL_HEADER;

typedef struct NODE_PID_PORTS {
    SYS_CTL_HEADER h;
    uint16_t logicalNode;
    int32_t mainPid;
    int32_t recvProcPid;
    int32_t sendProcPid;
    uint16_t recvProcPort;
    uint16_t sendProcPort;
} NODE_PID_PORTS;

typedef struct NODE_ADDR_PORTS_STATUS {
    SYS_CTL_HEADER h;
    uint16_t logicalNode;
    uint16_t udpInPort;
    uint8_t clanHwAddr[6];
    Union_Status status;
} NODE_ADDR_PORTS_STATUS;

typedef struct NODE_STATUS {
    SYS_CTL_HEADER h;
    uint16_t logicalNode;
    Union_Status status;
} NODE_STATUS;

typedef struct COMMRT_NODE_ADDR_PARAM {
    uint16_t logicalNode;
    uint16_t udpRecvPort;
    uint8_t clanHwAddr[6];
} COMMRT_NODE_ADDR_PARAM;

// Body of the node-address record (from offset 7), as CommRtSetNodeAddresses takes it.
typedef struct COMMRT_NODE_ADDR_PARAMS {
    uint16_t numNodes;
    COMMRT_NODE_ADDR_PARAM naParams[COMMRT_MAX_NODES];
} COMMRT_NODE_ADDR_PARAMS;

// One published item: 6-byte head, then nodeInfoLen bytes of info (variable length).
typedef struct COMMRT_EXTRA_INFO {
    uint16_t nodeInfoLen;
    uint16_t logicalNode;
    uint16_t last;
    uint8_t info[1];
} COMMRT_EXTRA_INFO;

// Body of the combined record: numNodes, then the items packed one after the other.
typedef struct COMMRT_COMMON_EXTRA_INFO {
    uint16_t numNodes;
    uint8_t items[1];
} COMMRT_COMMON_EXTRA_INFO;
#pragma pack(pop)

// Status record and meeting records: encode into `out` (exactly the record's size).
void CommRtEncodePidPorts(uint8_t out[NODE_PID_PORTS_SIZE], uint16_t node, int32_t mainPid, int32_t recvPid,
                          int32_t sendPid, uint16_t recvPort, uint16_t sendPort);
void CommRtEncodeAddrStatus(uint8_t out[NODE_ADDR_PORTS_STATUS_SIZE], uint16_t node, uint16_t udpPort,
                            const uint8_t hw[6], const Union_Status* status);
void CommRtEncodeNodeStatus(uint8_t out[NODE_STATUS_SIZE], uint16_t node, const Union_Status* status);

// Checks `n` received bytes as a record of `code` and exact `size`: 0 when len field, code and size
// agree; 22 otherwise.
int CommRtCheckFixed(const uint8_t* rec, size_t n, uint8_t code, size_t size);

// Node-address record: 0 and the body in *out when the `n` bytes are a code-26 record whose length
// field equals n, whose numNodes fits both the bytes and COMMRT_MAX_NODES and whose nodes are all
// below COMMRT_MAX_NODES; 22 otherwise (nothing written past *out).
int CommRtDecodeNodeAddrs(const uint8_t* rec, size_t n, COMMRT_NODE_ADDR_PARAMS* out);

// Walks a combined body of `n` bytes: 0 when numNodes items fit exactly within the bytes, with at
// most COMMRT_MAX_NODES items and nodes below COMMRT_MAX_NODES; 22 otherwise. With `items` non-NULL
// it stores a pointer to each item (at most COMMRT_MAX_NODES entries) and their count in *count.
int CommRtWalkCommon(const uint8_t* body, size_t n, const COMMRT_EXTRA_INFO** items, int* count);

// ---- UDP link datagrams ----
#define COMMRT_UDP_HEADER 16
#define COMMRT_UDP_TRAILER 3
#define COMMRT_UDP_OVERHEAD 19
#define COMMRT_UDP_MAX_DATA 1459
enum { COMMRT_UDP_CMD_DATA = 0, COMMRT_UDP_CMD_REPEAT = 1, COMMRT_UDP_CMD_STOP = 2 };

#pragma pack(push, 1)
typedef struct COMMRT_UDP_DATA {
    uint16_t dummy;
    uint16_t srcLogicalNode;
    uint16_t cmd;
    uint16_t unused;
    uint32_t length;
    uint32_t count;
    uint8_t data[1];
} COMMRT_UDP_DATA;
#pragma pack(pop)

void CommRtUdpEncodeHeader(uint8_t out[COMMRT_UDP_HEADER], uint16_t src, uint16_t cmd, uint32_t length,
                           uint32_t count);
// Validates a received datagram of `n` bytes against the receiving link's `maxData`: 0 when it holds
// a whole header, a known command, a source node below COMMRT_MAX_NODES, n >= 19 + length, and (for
// data) length <= maxData; requests and stops must carry length 0. 22 otherwise.
int CommRtUdpCheck(const uint8_t* dgram, size_t n, size_t maxData);

#ifdef __cplusplus
}
#include <cstddef>
static_assert(sizeof(SYS_CTL_HEADER) == 7, "SYS_CTL_HEADER");
static_assert(sizeof(NODE_PID_PORTS) == NODE_PID_PORTS_SIZE && offsetof(NODE_PID_PORTS, recvProcPort) == 21, "code 24");
static_assert(sizeof(NODE_ADDR_PORTS_STATUS) == NODE_ADDR_PORTS_STATUS_SIZE &&
                  offsetof(NODE_ADDR_PORTS_STATUS, clanHwAddr) == 11 && offsetof(NODE_ADDR_PORTS_STATUS, status) == 17,
              "code 25");
static_assert(sizeof(NODE_STATUS) == NODE_STATUS_SIZE && offsetof(NODE_STATUS, status) == 9, "code 23");
static_assert(sizeof(COMMRT_NODE_ADDR_PARAM) == 10, "node address entry");
static_assert(offsetof(COMMRT_EXTRA_INFO, info) == COMMRT_EXTRA_INFO_HEAD, "extra info head");
static_assert(offsetof(COMMRT_UDP_DATA, length) == 8 && offsetof(COMMRT_UDP_DATA, count) == 12 &&
                  offsetof(COMMRT_UDP_DATA, data) == COMMRT_UDP_HEADER,
              "UDP header");
#endif
