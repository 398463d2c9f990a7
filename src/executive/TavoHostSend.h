/* Target-to-host send channel: the second TCP connection, on which the process sends replies,
 * data and notifications to the host (each message acknowledged by the host with one byte), the
 * queue of target-to-host requests the target request layer fills, the send thread that executes
 * them, and the file requests (open, write, seek, flush, close) executed on the same queue.
 *
 * Thread-safety: each TargetReqList is single-producer (the target request layer, on the loop's
 * thread) and single-consumer (the send thread); a slot is written only while bActive is 0 and
 * published by the post counters. Requests on the main thread's interface are executed by the
 * producer itself. The send machine belongs to the thread that executes TO_HOST requests.
 * Security: the send side accepts only an allowed host, and only the host of the receive
 * connection: its address, and on loopback its process (see TavoHostChannel.h). A reply whose
 * request came on an earlier request connection is dropped (counted, said in budgeted lines).
 * Files are created 0660.
 */
#ifndef TAVO_HOST_SEND_H
#define TAVO_HOST_SEND_H

#include <stdint.h>
#include <stdio.h>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoHostChannel.h"
#include "executive/TavoHostWire.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum RtsTcpSendReqSend_States {
    RtsTcpSendReqSend_States_IDLE = 0,
    RtsTcpSendReqSend_States_CONNECTION = 1,
    RtsTcpSendReqSend_States_SEND = 2,
    RtsTcpSendReqSend_States_LISTEN = 3,
    RtsTcpSendReqSend_States_NotIn_ReqSend = 4
} RtsTcpSendReqSend_States;

typedef enum RtsTcpSendCONNECTION_States {
    RtsTcpSendCONNECTION_States_CONNECT = 0,
    RtsTcpSendCONNECTION_States_NotIn_CONNECTION = 1
} RtsTcpSendCONNECTION_States;

typedef enum TR_PROCS { TR_MAIN_PROC = 0, TR_SEND_PROC = 1, TR_MAX_PROC = 2 } TR_PROCS;
typedef enum TR_THREADS { TR_MAIN_THREAD = 0, TR_SEND_THREAD = 1, TR_MAX_THREAD = 2 } TR_THREADS;
typedef enum REQ_CMD_TYPE { TO_HOST = 0, TO_FILE = 1, MAX_TARGET_CMD_TYPE = 2 } REQ_CMD_TYPE;
typedef enum FILE_CMD_TYPE { TV_FOPEN = 0, TV_FWRITE = 1, TV_FSEEK = 2, TV_FFLUSH = 3, TV_FCLOSE = 4 } FILE_CMD_TYPE;
typedef enum TR_OPEN_FILE_MODE { TR_WRITE_BIN = 0, TR_APPEND_P_TXT = 1 } TR_OPEN_FILE_MODE;

#define TR_SEND_LIST_ELEMS 10000
/* Replies in flight at most before the send side reads their acknowledgements. */
#define TAVO_HOST_ACK_WINDOW 32
#define TR_LOCAL_BUF_SIZE 1440

typedef struct TR_DataPiece {
    uint32_t offset;
    uint32_t len;
} TR_DataPiece;

typedef struct TargetReq {
    REQ_CMD_TYPE cmd;
    uint8_t clientId;
    uint8_t bufId;
    char bPostDone;
    uint8_t nbData;
    TR_DataPiece data[3];
    volatile char bActive;
    int printLevel;
    /* The request connection (SendRecvConn.recvAccepts) whose request this reply answers; 0 for
       what goes to whichever host is connected (data, notifications, prints). */
    uint32_t session;
    union {
        struct {
            TR_DataPiece reply;
            char bSendReply;
            uint32_t packetId;
            uint32_t totalLen;
            char bLastPacket;
        } toHost;
        struct {
            FILE_CMD_TYPE cmd;
            TR_OPEN_FILE_MODE mode;
            long offset;
            int origin;
        } toFile;
    } u;
} TargetReq;

typedef struct TargetReqList {
    uint32_t nbElems;
    uint32_t iClient;
    uint32_t iServer;
    TV_FLAG reqAvail;
    TargetReq req[];
} TargetReqList;

typedef struct HSI_Client {
    char bActive;
    CS_DATA* dnd_data[2];
    int data_hd;
} HSI_Client;

typedef struct trFiles {
    char name[4096];
    char mode; /* 'b' binary, 'a' append text */
    SysFileType type;
} trFiles;

typedef int (*TavoToHostDoneFn)(void);

typedef struct TargetReqIf {
    char bSynchronized;
    TV_FLAG semReq;
    HSI_Client clients[CS_MAX_CLIENTS];
    char* localBuf;
    uint32_t locaBufSize;
    TavoToHostDoneFn pfToHostDone;
    trFiles* fileList;
    int maxFiles;
    int nbFiles;
    struct {
        TargetReqList* pReqList[TR_MAX_PRIORITY];
    } proc[TR_MAX_PROC];
} TargetReqIf;

typedef struct TcpSend {
    char szIp[33];
    char szPort[33];
    int bListening, bConnected, bExit;
    int listenSocketId, socketId;
    int lastErr;
    char lastErrMsg[1025];
    SendRecvConn* pConn;
    const char* pData;
    int len;
    char bRecvAck;
    /* Replies sent on socketId whose acknowledgement has not been read yet. On the send thread up
       to TAVO_HOST_ACK_WINDOW replies go out before their bytes are read; once no request came for
       a moment the thread waits for them all, so an idle channel owes none. */
    int acksOwed;
    char bPipeline; /* set per request: sent by the send thread, which reads the owed acks */
    /* 1 once the host acknowledged a reply on socketId: only then do replies go out in bursts (a
       reply connection that is not the host's, which it never reads, gets one at a time). */
    char bAcked;
    char bMore;   /* set per request: more requests are queued behind it */
    char bCorked; /* socketId holds back partial segments (TCP_CORK) while a burst goes out */
    int lastLen;    /* bytes of the last reply sent (named by a missing acknowledgement) */
    /* Request connections the receive side had accepted when socketId was taken; a reply
       connection that comes later is adopted only once that count moved (the host came back). */
    uint32_t acceptsSeen;
    /* A reply connection that came while one is in use and the host has not reconnected its
       requests (yet): held, never written to, until adopted or replaced; -1 when none. */
    int candidateFd;
    /* 1 when socketId was set up before the host's latest request connection: it belongs to an
       earlier session of the host, and a reply connection set up after those requests replaces it. */
    int replyPredatesRequests;
    uint64_t candidateSetUpMs; /* when candidateFd was set up (see replyPredatesRequests) */
    int socketPid;    /* the local process behind socketId; -1 not local or not seen */
    int candidatePid; /* likewise for candidateFd */
    uint32_t repliesDropped; /* replies to a host that left, not sent (said in budgeted lines) */
    RtsTcpSendReqSend_States RtsCurrent_ReqSend;
    RtsTcpSendCONNECTION_States RtsCurrent_CONNECTION;
    int RtsBusy;
} TcpSend;

typedef struct HSI_LocalData {
    TR_THREADS cmdThread[MAX_TARGET_CMD_TYPE];
    int sendProtocol;
    TcpSend TvTcpSend;
    volatile char bThreadStopReq;
    volatile char bThreadStopDone;
    char bAutorun;
    char bDebug;
    int procPrio;
    struct {
        TargetReqIf** ppInterf;
        SendRecvConn* pSRConn;
        uint16_t* pTcpPort;
    } proc[TR_MAX_PROC];
    volatile char bThreadRunning;
} HSI_LocalData;

typedef struct HSI_Init_Struct {
    const TR_THREADS* pCmdThread;
    int sendProtocol;
    uint16_t* pTcpPort;
    char bDebug;
    TargetReqIf** ppIfs;
} HSI_Init_Struct;

int TavoHostSend_Init(HSI_Init_Struct* init);
int TavoToHost_Init(TR_PROCS proc);
int SendThread_Start(int threadPriority);
int SendThread_Stop(int timeoutSec);
int TavoToHost_Request(TR_PROCS proc, TR_THREADS thread, long availTime, long* pUsedTime, TargetReq* req);
int TavoToFile_Request(TR_PROCS proc, TR_THREADS thread, long availTime, long* pUsedTime, TargetReq* req);
int TavoToHost_Connect(void);
/* Carries out the connection changes the receive side asked for (drop, then accept), on the
 * thread that executes TO_HOST requests: the number of actions carried out (0: none). */
int TavoToHost_ServiceConnection(TR_THREADS thread);
int TavoToHost_GetTcpPort(void);
/* Time a host may leave a reply unacknowledged before it loses its connection: `ms`, or with 0 the
   default (30 s; 300 s in debug). For tests; set while no reply is in flight. */
void TavoToHost_SetAckLimitMs(uint32_t ms);
/* Requests the send side finished (executed and freed) so far; WaitFinished sleeps until that
   count is no longer `seen` (1) or `timeoutMs` passed (0). For the close-down's waits. */
uint32_t TavoHostSend_FinishedCount(void);
int TavoHostSend_WaitFinished(uint32_t seen, int timeoutMs);
/* Sleeps until the finished count reaches `target` (1) or `timeoutMs` passed (0); the send side
   wakes the waiter only then, not at each finish before. */
int TavoHostSend_WaitFinishedCount(uint32_t target, int timeoutMs);
int TavoToHost_LastErr(char* errMsg);
void TavoToHost_Close(void);
int TavoToFile_Init(void);
void TavoToFile_Close(void);
void TavoHostSend_Close(void);
int IsTcpSendDone(void);
/* 1 when the send thread runs. */
int TavoHostSend_ThreadRunning(void);
/* 1 once the send thread started last has ended (by a stop or by a failure, as when its socket
   cannot listen): what its lists still hold will not be finished, so no one waits for it. */
int TavoHostSend_ThreadEnded(void);
/* Waits up to timeoutMs until the send thread listens for the host (1), or has ended without (-1,
   its reason printed); 0 when the time passed. 1 at once when the sending to the host is not the
   send thread's TCP socket; -1 without a send side. */
int TavoHostSend_AwaitListening(int timeoutMs);

/* File handles kept in CS_DATA.fp (0: none). */
FILE* TavoHostFile_Get(uint32_t handle);

/* Copies entry `index` of the files `ifc` opened into *out: 1, or 0 when there is none (yet). Safe
 * against the file-serving thread listing more meanwhile. */
int TavoHostFile_Listed(TargetReqIf* ifc, uint32_t index, trFiles* out);

/* 1 once when the file last opened for `clientId` could not be opened, written or closed whole
 * (then 0 until that happens again); for a client that waits on its done flag and must not take
 * the done for success (a snapshot). Read after the done flag. */
int TavoHostFile_TakeLost(int clientId);

/* Leaves the closed acquisition MAT file at `path`, whose writes failed, as what it holds: its
 * header counts the whole columns on disk and a cut column is cut off, or the file is removed.
 * TAVO_LOST_MAT_COMPLETED (*columns holds its count), _REMOVED, or _NOT_REGULAR (left as it is).
 * Prints what was done, naming the file. */
enum { TAVO_LOST_MAT_COMPLETED = 0, TAVO_LOST_MAT_REMOVED = 1, TAVO_LOST_MAT_NOT_REGULAR = 2 };
int TavoHostFile_CompleteLostMat(const char* path, int32_t* columns);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_HOST_SEND_H */
