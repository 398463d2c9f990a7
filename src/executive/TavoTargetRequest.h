/* Target request layer: takes the requests {client, frame} that producers post on the two request
 * lists of the system memory and turns them into target-to-host requests (send to the host, or
 * file operations) on the queue of the thread that executes them; ships the system client's
 * replies and copies system prints into the log file; creates the client-server main memory; and
 * at close-down empties every queue, finishes the open files and releases the send side.
 *
 * Thread-safety: all operations run on the real-time thread (or the thread that calls the close).
 * The only other thread is the send thread, which consumes the TargetReqLists: this layer writes a
 * slot only while its bActive is 0. Ownership: the layer owns the main memory, the two thread
 * interfaces and their lists; `ldTargetRequest` is NULL while the layer does not exist.
 * Close-down waits are bounded (30 s, 300 s with the extended time-outs).
 */
#ifndef TAVO_TARGET_REQUEST_H
#define TAVO_TARGET_REQUEST_H

#include <stdint.h>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoHostSend.h"
#include "executive/TavoHostWire.h"
#include "executive/TavoSlicing.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TR_LocalData {
    Sys_Mem* pSysMem;
    void* pMemRt;
    Main_Memory* pMainMem;
    uint16_t* pTcpPort;
    char bDebug;
    char bAutorun;
    int sendProtocol;
    TR_THREADS cmdThread[MAX_TARGET_CMD_TYPE];
    char bToStartList[TR_MAX_THREAD];
    char bStartedList[TR_MAX_THREAD];
    TargetReqIf* pReqIfList[TR_MAX_THREAD];
    volatile double* pActualStep;
    TR_ClientState clientsState[CS_MAX_CLIENTS];
    int queuePrio[CS_MAX_CLIENTS];
    CS_Request* cs_prio_req[CS_MAX_CLIENTS];
    uint32_t bResetFeedbackSent;
    int notifInterval;
    uint32_t nbSentFiles;
} TR_LocalData;

extern TR_LocalData* ldTargetRequest;

typedef struct TR_Init_Struct {
    Sys_Mem* pSysMem;
    void* pMemRt;
    uint16_t* pTcpPort;
    char* pbSendProc;
    int sendProtocol;
    TR_THREADS cmdThread[MAX_TARGET_CMD_TYPE];
    int threadPriority;
    char bAutorun;
    char bDebug;
    int dnd_speed;
    void* dnd_mem;
    volatile double* pActualStep;
} TR_Init_Struct;

/* The target request layer's results beside 0 (and the slicing's, TavoSlicing.h): their own
 * numbers, compared only among themselves. */
enum {
    TR_E_NO_INTERFACE = 2,   /* the thread's request interface was not made */
    TR_E_NOTHING_WAITS = 3,  /* Handle: no request waits to be sent */
    TR_E_NO_THREAD = 10,     /* the send thread did not start, or ended before it listened */
    TR_E_PASS_FULL = 11,     /* Handle: a pass served its ten requests; more may wait */
    TR_E_NO_MEMORY = 12,     /* an allocation failed, or the main memory was entered already */
    TR_E_NO_LAYER = 14,      /* Handle: the layer was not created */
    TR_E_BUSY = 16,          /* no free queue slot: the request is posted again */
    TR_E_INVALID = 22,       /* an invalid argument, or the layer exists already */
    TR_E_NO_SEND_SIDE = 32   /* the send interface could not be made */
};

/* Frame types of a client's Frame. */
enum { TR_FRAME_SEND = 0, TR_FRAME_FILE_OPEN = 1, TR_FRAME_FILE_PACKET = 2, TR_FRAME_FILE_CLOSE = 3, TR_FRAME_WHOLE_FILE = 4 };

/* The MAT files of the file-writer groups (frame types 1 to 3): the header of the file's matrix at
 * offset 0 of the client's frame and its write (0, or TR_E_BUSY when the file queue has no free
 * slot; nothing queued then); the file's close with its done flag (0, or TR_E_BUSY and the request posted
 * again); one packet of the frame's packet area; and the dispatch of the three types. */
int TR_WriteMatFile_Header(int client, char bPostDone, int rows, int columns, const char* varName);
int TR_CloseFile(int client, char bFinal);
int TR_WriteMatFile_Frame(int client);
/* Queues the next slice of the samples a file group took into the packet it never posted
 * (Client_Server.partialDataSize): 0 all queued or none, 1 slices left, TR_E_BUSY no free file slot. */
int TR_WriteMatFile_Partial(int client);
int TR_ProcessFileRequest(int client, int frameType);

int TavoTargetRequest_Init(const TR_Init_Struct* start);
int TavoTargetRequest_FinishInit(void);
int TavoTargetRequest_Handle(long count, long* pUsedTime);
void TavoTargetRequest_Close(void);
int TavoTargetRequest_SetClientBuf(TR_THREADS thread, unsigned client);
int TavoSendSysFiles(TargetReqIf* ifc);
int TR_GetClientPriority(int client);
int TR_ProcessRequest(int client);

/* Queue helpers for the slicing. A free slot of the queue that executes `kind` at the client's
 * priority, or NULL. */
TargetReq* TR_GetFreeSlot(REQ_CMD_TYPE kind, int client);
/* Publishes the slot TR_GetFreeSlot returned (bActive 1, producer index advanced) and tells the
 * send thread, or executes it at once on the main thread: 0, or the immediate result. */
int TR_QueueSlot(REQ_CMD_TYPE kind, int client, TargetReq* slot);
/* How many of the next `count` slots of that queue are free, in order (0 to count). */
int TR_HasFreeSlots(REQ_CMD_TYPE kind, int client, int count);
/* Posts {client, frame} again on the client's request list. */
void TR_RepostRequest(int client, int frameId);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_TARGET_REQUEST_H */
