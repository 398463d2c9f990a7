/* Host request channel: the receive connection on which the host sends requests, the receive
 * machine that reads them into one buffer, acknowledges each with one byte and queues it in a
 * ring of 16384 slots, the receive thread, the connection-state record shared with the send side,
 * and the peer policy (which host addresses may connect, where the sockets listen).
 *
 * Thread-safety: the receive machine and its buffer belong to whoever polls it (the receive thread,
 * or the execution loop in main-thread mode). The ring is single-producer (receive machine),
 * single-consumer (TavoHostRequest_Handle); slots are published and freed with release/acquire
 * stores. SendRecvConn flags have one writer at a time by protocol. TV_FLAG counters have one
 * writer each. Init and close run on the start-up/close-down thread.
 *
 * Security: both host sockets listen on the bind address (default 127.0.0.1, setting
 * "TAVO_HOST_BIND_ADDRESS") and accept only the controller's host (the seventh command-line
 * argument, given to TavoHostPeer_SetController) or the addresses of "TAVO_HOST_ALLOWED_PEERS"
 * (comma-separated dotted addresses, or "any"). The send side further accepts only the address the
 * receive connection came from and, on loopback, only the process the kernel names behind it
 * (another process's reply connection is told why in a system print, then closed). A request
 * never continues across connections, and each queued request carries the request connection it
 * came on: replies to a host that has left are dropped, never sent to the next one.
 */
#ifndef TAVO_HOST_CHANNEL_H
#define TAVO_HOST_CHANNEL_H

#include <stdint.h>

#include "executive/TavoHostWire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- TV_FLAG: post / wait counters ------------------------------------------------------ */

static inline void TvFlagPost(TV_FLAG* f) { __atomic_fetch_add(&f->postCount, 1u, __ATOMIC_RELEASE); }
/* Posts not yet consumed. */
static inline uint32_t TvFlagPending(TV_FLAG* f)
{
    return __atomic_load_n(&f->postCount, __ATOMIC_ACQUIRE) - __atomic_load_n(&f->waitCount, __ATOMIC_RELAXED);
}
static inline void TvFlagConsume(TV_FLAG* f) { __atomic_fetch_add(&f->waitCount, 1u, __ATOMIC_RELEASE); }
/* Consumes one post when there is one: 1 consumed, 0 none. */
static inline int TvFlagTryConsume(TV_FLAG* f)
{
    if (TvFlagPending(f) == 0) return 0;
    TvFlagConsume(f);
    return 1;
}
/* For a flag that one thread sleeps on (TvFlagWaitPost): posts and wakes it. Never blocks (one
 * futex wake), so the real-time thread may post. The waiter and the posters share one process. */
void TvFlagPostWake(TV_FLAG* f);
/* Between TvFlagHoldWakes and TvFlagReleaseWakes (nested, per thread) a TvFlagPostWake posts at
 * once but wakes the sleeper only at the release, once for all the posts of the pass: a pass that
 * queues many requests wakes the send thread once instead of once per request. TvFlagWakeHeld
 * wakes it now (before the holder waits for the woken thread's work). */
void TvFlagHoldWakes(void);
void TvFlagReleaseWakes(void);
void TvFlagWakeHeld(void);
/* Consumes one post, sleeping up to timeoutMs for it (< 0: until it comes): 1 consumed, 0 time-out.
 * One consumer. */
int TvFlagWaitPost(TV_FLAG* f, int timeoutMs);

/* ---- Enumerations ------------------------------------------------------------------------ */

typedef enum RtsTcpRecvReqRecv_States {
    RtsTcpRecvReqRecv_States_RECEIVE = 0,
    RtsTcpRecvReqRecv_States_IDLE = 1,
    RtsTcpRecvReqRecv_States_CONNECTION = 2,
    RtsTcpRecvReqRecv_States_LISTEN = 3,
    RtsTcpRecvReqRecv_States_NotIn_ReqRecv = 4
} RtsTcpRecvReqRecv_States;

typedef enum RtsTcpRecvRECEIVE_States {
    RtsTcpRecvRECEIVE_States_DATA = 0,
    RtsTcpRecvRECEIVE_States_HEADER = 1,
    RtsTcpRecvRECEIVE_States_NotIn_RECEIVE = 2
} RtsTcpRecvRECEIVE_States;

typedef enum RtsTcpRecvCONNECTION_States {
    RtsTcpRecvCONNECTION_States_CONNECT = 0,
    RtsTcpRecvCONNECTION_States_SYNC = 1,
    RtsTcpRecvCONNECTION_States_NotIn_CONNECTION = 2
} RtsTcpRecvCONNECTION_States;

typedef enum HOST_COMM_PROTOCOL { HOST_COMM_UNDEFINED = 0, HOST_COMM_TCP = 1, HOST_COMM_OHCI = 2 } HOST_COMM_PROTOCOL;

/* The results of the host channel's two sides (receive and send): their start-up, their polls and
 * the machines' lastErr. Their own numbers, compared only among themselves. */
enum {
    TAVO_HOSTCH_NO_SIDE = 2,          /* the side's record was not created */
    TAVO_HOSTCH_UNKNOWN_PROTOCOL = 3, /* a protocol the side does not speak */
    TAVO_HOSTCH_NO_PORT = 4,          /* the receive thread announced no port in time */
    TAVO_HOSTCH_IO = 5,               /* lastErr: a socket step failed (or no protocol chosen yet) */
    TAVO_HOSTCH_NO_THREAD = 10,       /* the receive thread did not start, or stopped on an error */
    TAVO_HOSTCH_NO_MEMORY = 12,
    TAVO_HOSTCH_INTERNAL = 14,        /* lastErr: a step asked in a state that cannot take it */
    TAVO_HOSTCH_INVALID = 22,         /* an invalid argument */
    TAVO_HOSTCH_NO_RECEIVE_SIDE = 32  /* the receive side could not be made */
};

/* ---- Records ----------------------------------------------------------------------------- */

/* The request ring: a slot is NULL when free, else the header of a queued request. */
typedef struct HostReqIf {
    char* volatile* buf;
    uint32_t* session; /* per slot: the request connection (recvAccepts) the request came on; may be NULL */
    char* volatile* ppClient; /* consumer: oldest queued request */
    char* volatile* ppServer; /* producer: next slot to fill */
    uint32_t maxElems;
} HostReqIf;

extern HostReqIf TvHostReqIf;

typedef int (*TavoSendConnDisconnFn)(int proc, int thread, long availTime, long* pUsedTime, void* req);

/* The flags of SendRecvConn are read and written through these (each flag has one writer at a
 * time, but both sides read them). */
#define TAVO_CONN_LOAD(field) __atomic_load_n(&(field), __ATOMIC_ACQUIRE)
#define TAVO_CONN_STORE(field, value) __atomic_store_n(&(field), (value), __ATOMIC_RELEASE)

/* Connection state shared by the receive and send sides (reference counted). */
typedef struct SendRecvConn {
    volatile char bRecvFromMain;
    volatile char bRecvConnected;
    volatile char bRecvConnChanged;
    volatile char bSendFromMain;
    volatile char bSendConnected;
    volatile char bSendConnChanged;
    volatile char bResetReceived;
    volatile char bAskDisconnect;
    volatile char bAskConnect;
    TV_FLAG* pSendSem;
    volatile char bSemPosted; /* connection posts not yet served (a count) */
    TavoSendConnDisconnFn pfSendConnDisconn;
    int sendConnTimeout; /* ms */
    int recvConnTimeout; /* ms */
    int recvDataTimeout; /* ms */
    volatile uint32_t recvPeerAddr; /* network order address of the receive peer, 0 when none */
    /* The local process behind the request connection (the kernel's word, TavoSocketPeerPid): -1
       when the host is on another machine or cannot be seen, 0 when none is connected. Written
       before recvAccepts moves. */
    volatile int32_t recvPeerPid;
    volatile uint32_t recvAccepts;  /* request connections accepted so far (the send side compares) */
    volatile uint64_t recvAcceptMs; /* CLOCK_MONOTONIC ms of the latest of them */
    int refCount;
} SendRecvConn;

/* Receive machine. */
typedef struct TcpRecv {
    char buf[TAVO_HOST_RECV_BUF_SIZE];
    char szIp[33];
    char szPort[33];
    uint32_t remainLen;
    uint32_t currentLen;
    char* pCurrBuf;
    char* pMaxBuf;
    uint32_t nbSyncBytes;
    uint32_t nbAvailBytes;
    int bRequestDone;
    int bHeaderDone;
    int bListening, bConnected, bExit;
    int listenSocketId, socketId;
    char bDebug;
    char bCheckLastTime;
    char* pbInitDone;
    int cpuMhz;
    double elapsedTime; /* µs */
    uint64_t thisTime, lastTime; /* µs of CLOCK_MONOTONIC */
    int lastErr;
    char lastErrMsg[1025];
    uint16_t headerSize;
    char* pCurrReq;
    HostReqIf* pReqList;
    SendRecvConn* pConn;
    RtsTcpRecvReqRecv_States RtsCurrent_ReqRecv;
    RtsTcpRecvRECEIVE_States RtsAttHistory_RECEIVE;
    RtsTcpRecvRECEIVE_States RtsCurrent_RECEIVE;
    RtsTcpRecvCONNECTION_States RtsCurrent_CONNECTION;
    int RtsBusy;
    uint32_t lastReadLen; /* bytes taken by the last data read of the current request */
    int bLastReadShort;
} TcpRecv;

typedef struct HR_Init_Struct {
    int recvProtocol;   /* HOST_COMM_PROTOCOL, 1 */
    int threadLocation; /* 1 own thread, 0 main thread */
    int threadPriority;
    char bAutorun;
    char bDebug;
    char* pbModelInitDone;
    int cpuMhz;
} HR_Init_Struct;

typedef struct HRI_Init_Struct {
    int recvProtocol;
    HostReqIf* pThreadIf;
    char* pbModelInitDone;
    uint16_t* pTcpPort;
    char bDebug;
} HRI_Init_Struct;

typedef struct HRI_LocalData {
    int recvProtocol;
    HostReqIf* pHostReqIf;
    TcpRecv TvTcpRecv;
    volatile char bThreadStopReq;
    volatile char bThreadStopDone;
    char* pbModelInitDone;
    SendRecvConn* pSRConn;
    volatile char bThreadRunning;
} HRI_LocalData;

/* ---- Peer policy ------------------------------------------------------------------------- */

/* Takes the controller's address ("host:port", "host" or NULL) as the host allowed to connect,
 * and reads the settings TAVO_HOST_ALLOWED_PEERS and TAVO_HOST_BIND_ADDRESS. Without controller
 * address only 127.0.0.1 is allowed. Returns 0, or -1 when the controller host cannot be resolved
 * (then only the settings' addresses and 127.0.0.1 are allowed). Call before the sockets open. */
int TavoHostPeer_SetController(const char* controllerAddr);
/* 1 when a peer of this address (network order) may connect. */
int TavoHostPeer_IsAllowed(uint32_t addrNet);
/* The address both host sockets listen on (dotted text). */
const char* TavoHostPeer_BindAddress(void);
/* Port settings: TAVO_HOST_RECV_PORT / TAVO_HOST_SEND_PORT, 0 (system-chosen) when unset. */
int TavoHostPeer_RecvPort(void);
int TavoHostPeer_SendPort(void);
/* Accepts one waiting connection on `listenSock` and checks its peer against the policy and, when
 * `mustMatch` is non-zero, against that address. Returns the socket (> 0), 0 when the peer was
 * refused (the connection is closed), -1 when accept failed. `*peer` gets the peer address. */
int TavoHostPeer_Accept(int listenSock, uint32_t mustMatch, uint32_t* peer);
/* As TavoHostPeer_Accept; besides, a loopback peer is refused (0) unless the process behind it is
 * `mustPid` (when > 0): the replies go only to the process that sent the requests. `*pid` (may
 * be NULL) gets that process, -1 when not local or not seen. */
int TavoHostPeer_AcceptFrom(int listenSock, uint32_t mustMatch, int mustPid, uint32_t* peer, int* pid);
/* A reply connection that was not the host's (held and then replaced, or closed unused): warned
   within the budget of refused connections, `why` in the line. */
void TavoHostPeer_NoteStray(const char* why);

/* ---- Receive side ------------------------------------------------------------------------ */

int TavoHostRequest_Init(const HR_Init_Struct* init);
int TavoHostRequest_FinishInit(void);
void TavoHostRequest_Close(void);
int TavoHostRequest_IsPending(void);
int TavoFromHost_Port(void);
int TavoHostRecv_Init(HRI_Init_Struct* init);
int TavoFromHost_Init(int bFromMain, int cpuMhz, char bDebug, char* pbInitDone);
int RecvThread_Start(int threadPriority, int cpuMhz, char bDebug, char* pbInitDone);
int RecvThread_Stop(int timeoutSec);
/* Asks the receive thread to end without waiting for it (RecvThread_Stop then waits): the
 * close-down asks first, so that the thread wakes and ends while the other steps run. Nothing
 * without a receive thread. */
void RecvThread_AskStop(void);
int TavoFromHost_Request(long availTime, long* pUsedTime);
int TavoFromHost_Connect(void);
int TavoFromHost_TimeoutReset(void);
int TavoFromHost_LastErr(char* errMsg);
int TavoFromHost_Close(void);
void TavoHostRecv_Close(void);
/* 1 when the receive side runs on the main thread (TavoHostRequest_Handle then polls it). */
int TavoHostRequest_PolledFromMain(void);
/* 1 when the host request side exists. */
int TavoHostRequest_Exists(void);
/* How many times the receive side paused for pending bytes it could not use yet (for tests). */
unsigned TavoHostRecv_StallWaits(void);

int TargetComm_Init(SendRecvConn** ppConn);
void TargetComm_Close(void);
/* The shared record without taking a reference (NULL when none exists). */
SendRecvConn* TargetComm_Get(void);

/* The receive machine's events, exposed for tests. */
void TcpRecvInit(TcpRecv* me);
void TcpRecvStart(TcpRecv* me);
void GetTcpRequest(TcpRecv* me);
void TcpRecvStop(TcpRecv* me);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_HOST_CHANNEL_H */
