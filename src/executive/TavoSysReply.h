/* System replies to the host: posting a system reply into the reply ring of the system memory
 * (feedbacks, notifications, system prints), posting a client reply into a client's frame, the
 * senders built on them, the host model state, the last notification text, the print sink that
 * turns every TavoPrint/TavoPrintDebug line into a system print (code 5), and attaching a second
 * process to an existing system memory.
 *
 * Thread-safety: posts come from the real-time thread, the send thread, the receive thread (its
 * prints) and the target request layer. One priority-inheritance lock (TavoPost_Lock) covers every
 * write to the reply ring and every append to a request list, so posts never interleave; its
 * critical sections are bounded copies with no system call. The lock is never taken while
 * interrupts are masked (prints are not posted then).
 * Ownership: the system memory is created by TavoSystemCtrl_Init (TavoHostDispatch.h) and reached
 * through `sysMem`; its slots belong to the poster until announced, then to the target request
 * layer until it posts flagDone.
 */
#ifndef TAVO_SYS_REPLY_H
#define TAVO_SYS_REPLY_H

#include "executive/TavoClientServerMem.h"
#include "executive/TavoHostWire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The system memory (a Sys_Mem) or NULL / -1 while not open; its descriptor. */
extern void* sysMem;
extern int sysMem_hd;
/* Number of reply slots of the mapped system memory (0 while none is mapped). */
extern int gSysMemSlots;

static inline Sys_Mem* TavoSysMem(void)
{
    return (sysMem == 0 || sysMem == (void*)-1) ? (Sys_Mem*)0 : (Sys_Mem*)sysMem;
}

/* Feedback state of the last system command. */
extern CS_REPLY gLastSysCmd;
extern int gSysFeedbackSent;
extern char gLastSysNotifMsg[512];

void TavoPost_Lock(void);
void TavoPost_Unlock(void);
/* Appends {clientId, frameId} to `list` (the caller holds the post lock): 0, or -1 when the list
 * holds 10000 unconsumed requests ("*** Please report request buffer FULL"). */
int CS_AppendRequestLocked(CS_Request* list, int clientId, int frameId);
/* The same, taking the lock. */
int CS_AppendRequest(CS_Request* list, int clientId, int frameId);

/* The host session (the request connection, SendRecvConn.recvAccepts) whose request the calling
 * thread is handling, 0 when none: system replies posted meanwhile carry it, and the send side
 * drops them once that host has left. Per thread; set and cleared around each request. */
void TavoHostReply_SetSession(uint32_t session);
/* The session a reply slot of the system memory was posted with (0 when not known). */
uint32_t TavoSysReply_SlotSession(int slot);

/* Posts a system reply: 0 posted; -1 not posted (memory not open, ring full, print dropped).
 * A text longer than 511 bytes is cut to 511. */
int CS_RequestSysSendData(CS_REPLY reply, char* rMsg, int rMsgLen);
/* Posts a client reply of pReply->totalLen bytes: 0; CS_E_QUEUE_FULL; CS_E_NO_FRAME (not
 * attached); CS_E_REPLY_TOO_LARGE (the reply does not fit one reply slot of the frame). Sets version and cycle in *pReply. */
int CS_RequestSendData(CS_REPLY* pReply, CS_Connection* conn);

int TavoSystemCtrl_Feedback(char* rMsg);
int TavoSystemCtrl_Notify(int cmdCode, int status, char* nMsg, int nbSubsys);
int TavoSystemCtrl_SendModelInfos(void);
int TavoSendSysAsyncFeedback(short cmd);
/* The file and folder notices: -1, and nothing sent, for a name longer than 510 characters (cut
 * to the slot it would name another file). */
int TavoSendFileName(char* fileName, char fileMode, int fileType);
int TavoSendClosedFileName(char* fileName);
int TavoSendPathNotification(char* pathName);
// The host model state (also the model-information reply's `state`): the host's own numbers.
enum { TAVO_HOST_MODEL_NOT_RUNNING = 3, TAVO_HOST_MODEL_PAUSED = 7, TAVO_HOST_MODEL_RUNNING = 8 };
// TAVO_HOST_MODEL_RUNNING while TavoExecState runs or single-steps, _PAUSED while paused, else
// _NOT_RUNNING.
unsigned short GetHostModelState(void);
void TavoSetSysNotifcationMsg(const char* msg);
char* TavoGetSysNotifcationMsg(void);
/* Attaches to an existing system memory: 0, or -1 (cannot open, or its size differs). */
int TavoSystemCtrl_Register(char* sysShMemName);
int TavoSystemCtrl_UnRegister(char* sysMemName);

/* Starts / stops posting every print as a system print (code 5). */
void TavoSysReply_EnablePrints(int enable);
/* Sets up the process-side view of a mapped system memory of `slots` slots (TavoSystemCtrl_Init
 * and TavoSystemCtrl_Register call it) and forgets it with (NULL, 0). Takes the post lock. */
void TavoSysReply_Attach(void* mem, int slots);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_SYS_REPLY_H */
