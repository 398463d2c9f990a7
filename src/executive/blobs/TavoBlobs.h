/* Blobs: untyped byte blocks that the host pushes to or pulls from a named callback of a model
 * process (host client 5), the registry of those callbacks, the replies on the blob client
 * connection, and the blob field of the status word through which the master lets every taking
 * partition run a push or pull in the same cycle.
 *
 * Thread-safety: the registry changes only during initialisation; requests, callbacks and replies
 * run on the execution loop's thread between steps. Callbacks must not block.
 * Ownership: the request buffer (65804 bytes) lives from TavoBlobs_Initialize to TavoBlobs_Close;
 * registry cells from registration to TavoBlobs_Reset.
 */
#ifndef TAVO_BLOBS_H
#define TAVO_BLOBS_H

#include <stdint.h>

#include "executive/TavoInfoRegister.h"
#include "executive/TavoStatusExchange.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_BLOB_MAX_SIZE 65536
#define TAVO_BLOB_ID_SIZE 256
#define TAVO_BLOB_HEADER_SIZE 267 /* command, partitions, sync-only flag, id, size */
#define TAVO_BLOB_BUFFER_SIZE 65804

enum { TAVO_BLOB_PUSH = 58, TAVO_BLOB_PULL = 59, TAVO_BLOB_ID_COUNT = 60, TAVO_BLOB_ID_LIST = 61 };

typedef char BlobId[TAVO_BLOB_ID_SIZE];

#pragma pack(push, 1)
typedef struct BlobDataStruct {
    uint16_t command;
    int32_t nbSubsys;
    uint8_t masterSyncOnly;
    BlobId id;
    uint32_t size;
    char data[1];
} BlobDataStruct;
#pragma pack(pop)

/* The request held for the loop (NULL before TavoBlobs_Initialize). */
extern BlobDataStruct* pTavoRecvBlobsData;
extern int g_registeredIdCnt;

/* The blob layer's results and refusal statuses beside 0: their own numbers. */
enum {
    TAVO_BLOB_E_NOT_THERE = 2,  /* no callback, no blob or no connection */
    TAVO_BLOB_E_TOO_BIG = 7,    /* a pulled blob too big */
    TAVO_BLOB_E_NO_MEMORY = 12,
    TAVO_BLOB_E_REFUSED = 22    /* refused: the id has a callback, a request malformed, a refusal without code */
};
/* Registry. RegisterCallback: 0; TAVO_BLOB_E_REFUSED the id already has a callback (or no id);
 * TAVO_BLOB_E_NO_MEMORY. */
int TavoBlobs_RegisterCallback(const char* id, BlobFunc_CB cbfunc, BlobUsrPtr pUsr);
unsigned TavoBlobs_GetRegisteredIdCount(void);
/* Copies the ids into `list` (`size` slots): the count, or 0 when list is NULL or too small. */
unsigned TavoBlobs_GetRegisteredIdList(BlobId* list, unsigned size);
uint8_t TavoBlobs_IdHasCallbackRegistered(const char* id);
void TavoBlobs_GetCallbackFromId(const char* id, BlobFunc_CB* callback, BlobUsrPtr* user);
uint8_t TavoBlobs_IsCallbackRegistered(BlobFunc_CB callback);
void TavoBlobs_Reset(void);

/* Life cycle. Initialize allocates the request buffer and registers the client-5 handler: 0 or
 * TAVO_BLOB_E_NO_MEMORY.
 * MemInit fixes the id count and registers the blob connection: 0 or the registration error. */
int TavoBlobs_Initialize(void);
int TavoBlobs_MemInit(void);
int TavoBlobs_Close(void);

/* The client-5 handler (request data and its length): 0; -1 not initialised or refused as
 * malformed (a size field beyond 65536 or beyond the data received). */
int TavoBlobs_Recv(void* handlerData, void* request, int32_t dataLen);
/* Runs the held request: 0, TAVO_BLOB_E_NOT_THERE, TAVO_BLOB_E_TOO_BIG, or the status of a
 * callback's refusal (its code when it is 1 to 32767, else TAVO_BLOB_E_REFUSED). */
int TavoBlobs_Handle(void);

/* Posts a status reply (statusBlobs becomes TAVO_BLOB_REQ_DONE): 0, TAVO_BLOB_E_NOT_THERE when it
 * could not be posted. */
int TavoBlobs_Feedback(int command, int nbSubsys, int status, const char* text);
int TavoBlobs_ReplyToReqIdNum(void);
int TavoBlobs_ReplyToReqIdValues(void);
int TavoBlobs_ReplyToReqBlob(const void* data, uint32_t size, int nbSubsys);

/* The blob field in one status exchange: `own` is this partition's status word; `others` the
 * received words of the slaves (master) or the master's word (a slave, nbOthers 1). */
void TavoBlobs_UpdateStatus(Union_Status* own, const Union_Status* others, int nbOthers, int master);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_BLOBS_H */
