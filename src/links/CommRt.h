// The link registry of a model process: one send link and one receive link per remote logical node,
// each carrying the concatenation of the blocks registered for that node. CommRtInit gives every link
// its medium (shared memory between processes of one host, else the default medium), initialises the
// media, makes the start-up exchanges through the controller and prepares each link's transfer
// function; the per-step transfers apply the link's decimation and make one indirect call.
//
// Records live in process memory with native pointers (not the run-time memory's 32-bit image).
// Thread-safety: registration, CommRtInit and CommRtClose on the start-up thread; transfers on the
// thread that runs the link's block. No lock protects the registry.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct COMMRT_DATA_BLOCK_DESCR {
    void* data;
    uint32_t dataLenBytes;
} COMMRT_DATA_BLOCK_DESCR;

typedef struct COMMRT_DATA_BLOCK_LIST {
    uint16_t numDataBlocks;
    uint32_t totalLenBytes;
    COMMRT_DATA_BLOCK_DESCR dataBlock[1];  // numDataBlocks entries
} COMMRT_DATA_BLOCK_LIST;

// The results of every link operation, the same for every medium (the numbers are the error numbers
// they always were, so stored logs and callers keep their meaning).
enum {
    COMMRT_OK = 0,
    COMMRT_E_STOPPED = 4,   // the stop flag ended the wait; no data moved
    COMMRT_E_MEDIUM = 5,    // the medium failed: a broken segment or semaphore, bad data, a send that failed
    COMMRT_E_BUFFER = 7,    // a buffer does not fit the link
    COMMRT_E_TIMEOUT = 11,  // the peer stayed silent (or is gone) for the link's bound
    COMMRT_E_NOMEM = 12,
    COMMRT_E_INVALID = 22   // an invalid argument, type or link
};

// 0 on success, otherwise one of the COMMRT_E_ results (a medium may add its own error number).
typedef int (*COMMRT_XFER_FUNC)(void* connDescr, void* xferDescr, void* memDescr);

typedef struct COMMRT_CONN {
    uint16_t remoteLogicalNode;   // above logNodeMax: a second link to node (value - logNodeMax)
    COMMRT_DATA_BLOCK_LIST* dataDescr;
    void* connDescr;
    void* xferDescr;
    void* memDescr;
    COMMRT_XFER_FUNC xferFunc;
    uint16_t commType;
    uint16_t decimation;
    uint16_t skipCount;
    double sampleTime;
    uint8_t bMonitoringEnabled;
    uint64_t startCommTime;
    uint64_t stopCommTime;
} COMMRT_CONN;

typedef struct COMMRT_XFER_LIST {
    uint16_t numXfers;
    uint32_t totalLenBytes;
    COMMRT_CONN** connList;
} COMMRT_XFER_LIST;

typedef struct COMMRT_XFER_LISTS {
    uint16_t numLists;
    COMMRT_XFER_LIST** xferList;
} COMMRT_XFER_LISTS;

typedef enum COMMRT_OPER_ENUM { COMMRT_OPER_RECV = 0, COMMRT_OPER_SEND = 1 } COMMRT_OPER_ENUM;

enum {
    COMMRT_TYPE_UNKNOWN = 0,
    COMMRT_TYPE_SHMEM = 4,
    COMMRT_TYPE_UDP = 5,
    COMMRT_TYPE_OHCI = 6,
    COMMRT_TYPE_USER = 7,
    COMMRT_TYPE_CORVANE = 8,
    COMMRT_TYPE_INFINIBAND = 9,
    COMMRT_TYPE_SCI = 11,
    COMMRT_NUMBER_TYPES = 12
};

typedef struct TVCOMMRT_USER_IF {
    int (*TvCommRtUserInit)(COMMRT_XFER_LIST* sends, COMMRT_XFER_LIST* recvs);
    void (*TvCommRtUserClose)(void);
    int (*TvCommRtUserRecvPrep)(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
    int (*TvCommRtUserSendPrep)(int node, void** connDescr, COMMRT_XFER_FUNC* xferFunc);
    int (*TvCommRtUserBufPrep)(void* connDescr, COMMRT_DATA_BLOCK_LIST* list, COMMRT_OPER_ENUM oper, void** xferDescr,
                               void** memDescr);
} TVCOMMRT_USER_IF;

struct COMMRT_NODE_ADDR_PARAMS;

// Registry state (process-wide).
extern COMMRT_XFER_LIST* pSendsRt;
extern COMMRT_XFER_LIST* pRecvsRt;
extern COMMRT_XFER_LIST* pSendLists[COMMRT_NUMBER_TYPES];
extern COMMRT_XFER_LIST* pRecvLists[COMMRT_NUMBER_TYPES];

// Registers blocks on a link (node 0: the same COMMRT_CONN object). 0, or 12 without memory.
int CommRtSendInit(COMMRT_CONN* pRtConn, int destLogicalNode, COMMRT_DATA_BLOCK_LIST* pDataBlockList);
int CommRtRecvInit(COMMRT_CONN* pRtConn, int srcLogicalNode, COMMRT_DATA_BLOCK_LIST* pDataBlockList);
// Appends `pAppendDBL` to *ppResultDBL (allocating it when NULL), merging blocks that touch. 0 or 12.
int CommRtBlkListAppendList(COMMRT_DATA_BLOCK_LIST* pAppendDBL, COMMRT_DATA_BLOCK_LIST** ppResultDBL);
// A block list of `count` blocks of `lenEach` bytes starting at `base`, one after the other
// (freed with free). NULL without memory.
COMMRT_DATA_BLOCK_LIST* CommRtMakeBlockList(void* base, int count, uint32_t lenEach);

// Types, initialises and prepares every registered link. 0; 5 a medium or an exchange failed, 12 no
// memory, 7 a buffer check failed, 22 an unsupported or invalid type, or a preparation's error.
// Every exchange round is made even after a failure, so the other processes are never left waiting.
int CommRtInit(int commRtType, uint16_t* pUdpRecvPort, unsigned char* clanHwAddr);
// The medium CommRtInit gives a link with `remote` from this node, for a default type: 4 when both
// hosts are known and equal, else the default (7 when a user transport is registered).
int CommRtChooseType(int defaultType, int remote);
// One transfer of the link (skipped by its decimation): COMMRT_OK, or a COMMRT_E_ result of the
// medium (the medium has printed the fault, named the peer and set the error status).
int CommRtSend(COMMRT_CONN* pRtConn);
int CommRtRecv(COMMRT_CONN* pRtConn);
int CommRtMultiRecv(COMMRT_XFER_LISTS* lists);
// Applies the node-address record's ports to the UDP links; the record ends the meeting, so from now on
// a link's first transfer waits for its peer no longer than any other. 0.
int CommRtSetNodeAddresses(struct COMMRT_NODE_ADDR_PARAMS* pNodeAddr);
int TvCommRtRegister(TVCOMMRT_USER_IF* userIf);
void CommRtClose(void);
// Forgets every link and list (tests; after CommRtClose).
void CommRtReset(void);

// The highest real logical node (second links are numbered above it).
int CommRtLogNodeMax(void);

#ifdef __cplusplus
}
#endif
