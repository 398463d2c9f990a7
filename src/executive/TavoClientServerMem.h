/* Client-server memory: the records through which producers on the real-time thread hand data
 * for the host to the target request layer. Each client (0 system, 1 probe, 2 parameters,
 * 3 snapshots, 4 signals, 5 blobs, 6 to 35 acquisition groups) owns one or two frames whose data
 * blocks it fills; it then posts {client, frame} on a request list of the system memory.
 * Also the registry that maps a model and node to its main memory record.
 *
 * Thread-safety: registration, allocation and the registry run on the main thread at start-up or
 * between steps. A frame belongs to its client until its request is posted, then to the target
 * request layer until that layer posts the frame's done flag. Ownership: the main memory is
 * created and freed by the target request layer; frame allocations are owned by the main memory
 * and live until close-down.
 */
#ifndef TAVO_CLIENT_SERVER_MEM_H
#define TAVO_CLIENT_SERVER_MEM_H

#include <stddef.h>

#include "executive/TavoHostWire.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CS_MAX_CLIENTS 36
#define CS_MAX_MODELS 253
#define CS_FRAME_EXTRA 554 /* bytes allocated beyond the requested data size */

enum {
    CS_CLIENT_SYSTEM = 0,
    CS_CLIENT_PROBE = 1,
    CS_CLIENT_PARAMS = 2,
    CS_CLIENT_SNAPSHOT = 3,
    CS_CLIENT_SIGNALS = 4,
    CS_CLIENT_BLOBS = 5,
    CS_CLIENT_FIRST_GROUP = 6
};

/* The client-server results beside 0 and -1: their own numbers, compared only among themselves. */
enum {
    CS_E_QUEUE_FULL = -7,       /* the client's reply queue is full */
    CS_E_NO_FRAME = -8,         /* no frame to write into: not attached, or the frames cannot be made */
    CS_E_REPLY_TOO_LARGE = -9,  /* the reply does not fit one reply slot of the frame */
    CS_E_FRAMES_NOT_SET = -12,  /* registered, but its frames could not be set up */
    CS_E_REGISTRY_MEMORY = 12   /* the main-memory registry could not grow */
};
/* Main_Memory.state once the memory may be used. */
enum { CS_MEMORY_READY = 1 };

/* Reply queue length of clients 0 to 5 (0 for the groups). Entry 0 may be raised by
 * TAVO_PRINT_MAX (TavoSystemCtrl_Init). */
extern int CS_CLIENT_MAX_QUEUE[CS_MAX_CLIENTS];

typedef struct Frame {
    CS_DATA* dnd_data;
    volatile int frame_id;
    volatile int type;
    volatile int maxDataSize;
    volatile int WtfMaxDataSize;
    volatile int actualDataSize;
    volatile int packet_size;
    volatile int data_start;
    volatile int base;
    volatile int replyOffset;
} Frame;

typedef struct Client_Server {
    int id;
    int active;
    int total_data_size;
    int multi_buffer;
    int nb_frames;
    int currentFrame;
    Frame frame[2];
    int totalColumn, totalRow;
    char writeFileVarName[32];
    int pDataClient;
    int pDataServer;
    int nbFrameToWrite;
    /* File groups: bytes sampled into the packet at pDataClient that no packet request carries;
     * the file's close writes them before the final header. Its oldest sample is at the offset
     * recorded in the packet's entry of the offset table. */
    int partialDataSize;
} Client_Server;

typedef struct Main_Memory {
    volatile int state;
    int error_flag;
    int dataSourcePid;
    int cs_allocated_mem_size[CS_MAX_CLIENTS];
    Client_Server cs_memory[CS_MAX_CLIENTS];
    CS_Request* pReqLists; /* the system memory's two lists */
    CS_DATA* dnd_data[CS_MAX_CLIENTS][2];
} Main_Memory;

typedef struct CS_Connection {
    volatile int ok;
    int id;
    Main_Memory* mm;
    volatile int* state;
    Client_Server* mem;
    size_t buffer_size;
    int dataBufferSize;
    int nb_frames;
    CS_Request* pReqList;
    CS_DATA* dnd_data[2];
    int data_mem_hd;
} CS_Connection;

typedef struct CS_InitReturn {
    volatile int ok;
    char memory_name[4096];
    Main_Memory* mem;
    volatile char bMemLocked;
    int activeGroup[30];
} CS_InitReturn;

/* Enters `mm` for the model and node: 0; -1 model id above 252 or node id beyond the model's
 * node count; CS_E_REGISTRY_MEMORY out of memory. A record already entered there is replaced but not freed
 * (connections may still point at it). */
int CS_SetMainMemory(unsigned short modelId, unsigned short nodeId, Main_Memory* mm);
/* Removes the entry (the record is not freed). */
void CS_ClearMainMemory(unsigned short modelId, unsigned short nodeId);
/* The entry; -1 cast to a pointer when absent. */
Main_Memory* CS_GetMainMemory(unsigned short modelId, unsigned short nodeId);
/* The same, NULL when absent. */
void* CS_GetClientMainMemory(unsigned short modelId, unsigned short nodeId);
/* Registers conn->id: 0; -1 bad id/model/node or no main memory; CS_E_FRAMES_NOT_SET. */
int CS_Register(unsigned short modelId, int nodeID, CS_Connection* conn, int bSetBuffer);
/* (Re)allocates the client's frames from conn->buffer_size and conn->nb_frames (1 or 2): 0, or
 * CS_E_NO_FRAME. */
int CS_SetBufferSize(CS_Connection* conn, Main_Memory* mm);
/* Waits until init->mem->state is CS_MEMORY_READY, at most timeout + 1 one-second sleeps: 0, or -1. */
int CS_InitWait(CS_InitReturn* init, int timeout);
/* Frees the frame allocation of a client (its active flag becomes 0). */
void CS_FreeClient(Main_Memory* mm, int clientId);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_CLIENT_SERVER_MEM_H */
