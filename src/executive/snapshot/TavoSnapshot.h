/* Snapshots: the complete state of the partition's model at one step in a file (host client 2),
 * taken and restored on the loop's thread between steps; the partitions agree through the
 * snapshot field of the status word.
 *
 * A snapshot file is the image of the model's parameters, block outputs, states, work data,
 * timing data and the blocks' registered data, padded to the model's image size S. Host paths
 * stay inside the model folder. A restore checks the whole file (length, solver, sizes, every
 * block's record) before it changes anything: a foreign or damaged file is refused and the model
 * keeps its state.
 *
 * Thread-safety: the loop's thread (start-up, the request handler, the loop). Ownership: the
 * image lives in the snapshot client's frame, the restore buffer and the registrations from
 * TavoSnapshot_Init / TavoSnapshotRegister to TavoSnapshot_Free.
 */
#ifndef TAVO_SNAPSHOT_H
#define TAVO_SNAPSHOT_H

#include <stdint.h>

#include "executive/TavoUnitServices.h"
#include "executive/TavoStatusExchange.h"

#ifdef __cplusplus
extern "C" {
#endif

/* This partition's progress (statusSnapshot). */
enum {
    TAVO_SNAP_IDLE = 0,
    TAVO_SNAP_TAKE = 5,            /* take at the next point the loop allows */
    TAVO_SNAP_TAKEN = 9,
    TAVO_SNAP_RESTORE = 10,        /* apply the checked image now */
    TAVO_SNAP_RESTORED = 11,
    TAVO_SNAP_FAILED = 12,
    TAVO_SNAP_RESTORE_READY = 13,  /* the file was read and fits the model */
    TAVO_SNAP_RESTORE_CHECK = 14,  /* read and check the file */
    TAVO_SNAP_WRITING = 32         /* the image is with the writer */
};

/* The snapshot field of the status word (and snapshotCommand: a take or restore request). */
enum {
    TAVO_SNAP_FIELD_NONE = 0,
    TAVO_SNAP_FIELD_TAKE_ASKED = 1,
    TAVO_SNAP_FIELD_ASK_TAKE = 2,       /* turned by the master into TAKE */
    TAVO_SNAP_FIELD_ASK_NUMBERED = 3,   /* ... into TAKE_NUMBERED */
    TAVO_SNAP_FIELD_ASK_INITIAL = 4,    /* ... into TAKE_INITIAL */
    TAVO_SNAP_FIELD_TAKE = 5,           /* master: take into the requested name */
    TAVO_SNAP_FIELD_TAKE_NUMBERED = 7,  /* master: take into the next numbered name */
    TAVO_SNAP_FIELD_TAKE_INITIAL = 8,   /* master: take into the "_0" name */
    TAVO_SNAP_FIELD_TAKEN = 9,
    TAVO_SNAP_FIELD_RESTORE = 10,       /* master: restore now */
    TAVO_SNAP_FIELD_RESTORED = 11,
    TAVO_SNAP_FIELD_FAILED = 12,
    TAVO_SNAP_FIELD_RESTORE_READY = 13,
    TAVO_SNAP_FIELD_RESTORE_ASKED = 14
};

#define TAVO_SNAP_COMMENT_MAX 2048
#define TAVO_SNAP_REQUEST_MIN 268 /* flags, command, number and the path */

/* The data of a host snapshot request (client 2), little-endian; the comment follows the path. */
typedef struct SnapshotStructData {
    uint16_t overwrite; /* non-zero: take into the number below */
    uint16_t command;   /* 51 take, 52 restore */
    uint16_t reserved;
    uint16_t number;
    char path[260];     /* zero-terminated, inside the model folder */
} SnapshotStructData;
#ifdef __cplusplus
static_assert(sizeof(SnapshotStructData) == TAVO_SNAP_REQUEST_MIN, "snapshot request: the comment starts at 268");
static_assert(__builtin_offsetof(SnapshotStructData, number) == 6 && __builtin_offsetof(SnapshotStructData, path) == 8,
              "snapshot request layout");
#endif
#define TAVO_SNAP_REPLY_SLOT 552

/* Registers `size` bytes at `data` under `name` for the user-data field (before
 * TavoSnapshot_Init): 1, or -1 (snapshots disabled, bad argument, no memory). */
int TavoSnapshotRegister(void* data, int size, const char* name);
/* The client-2 handler: 0, or -1 for a refused request. */
int TavoSnapshot_Recv(void* unused, void* request, int32_t dataLen);
/* Sets the names of numbered and step-0 snapshot files from the model and its folder: 1. */
int TavoSnapshot_Init_FileName(void* model);
/* The restore of the model-data section (parameters only when snapshots restore parameters only)
 * and of the work data, from a file TavoSnapshot_RestorePrep and the restore have checked: the
 * bytes of the section taken. */
uint32_t TavoSnapshot_Restore_ModelData(void* model, const char* section);
uint32_t TavoSnapshot_Restore_DWorkData(void* model, const char* dwork);
/* The image's sections, each over the model and the section's bytes (not read by the sizes):
 * the bytes counted, written or read. CheckSum is the compatibility record (solver name, sizes
 * record, the three size words); ModelData parameters to model data; UserData the blocks'
 * registrations in order. A user-data restore reads within the restore buffer and copies a
 * record only into a registration of its size. */
uint32_t TavoSnapshot_SizeOf_CheckSum(void* model, const char* section);
uint32_t TavoSnapshot_SizeOf_ModelData(void* model, const char* section);
uint32_t TavoSnapshot_SizeOf_TimingData(void* model, const char* section);
uint32_t TavoSnapshot_SizeOf_UserData(void* model, const char* section);
uint32_t TavoSnapshot_Take_CheckSum(void* model, char* section);
uint32_t TavoSnapshot_Take_ModelData(void* model, char* section);
uint32_t TavoSnapshot_Take_TimingData(void* model, char* section);
uint32_t TavoSnapshot_Take_UserData(void* model, char* section);
uint32_t TavoSnapshot_Restore_TimingData(void* model, const char* timing);
uint32_t TavoSnapshot_Restore_UserData(void* model, const char* user);
/* The step-0 snapshot of the loop's start: into the "_0" file of the step-0 stem, replacing an
 * earlier run's. Start hands the image to the writer and returns, so that the first step does not
 * wait for the file's write and flush; the file is whole before anything needs it: the next take,
 * restore or file name waits for it first (FinishInitial), and the loop's check of a take in
 * progress (TavoSnapshot_IsDone) completes it quietly (the status word never shows it). Take is
 * Start and Finish: waited for. */
void TavoSnapshot_StartInitial(void* model);
void TavoSnapshot_FinishInitial(void);
void TavoSnapshot_TakeInitial(void* model);
/* The initial restore named by SNAPSHOT_INIT_RESTORE_FILE (the stem; the partition's name and
 * "_0.snap" are added): asked as a host restore would be. 1 when one was asked, 0 when none is
 * named, -1 (warned) for a name too long. */
int TavoSnapshot_AskInitialRestore(void);
/* The stem of the initial restore ("" when none). */
const char* TavoSnapshot_InitialRestoreName(void);
/* The image size S of the model (0 with snapshots disabled). */
uint32_t TavoSnapshot_ImageSize(void* model);
/* The file of the current take or restore. */
const char* TavoSnapshot_FileName(void);
/* The snapshot field of the status merge: the master's decisions, the slaves' following, and
 * every partition's progress (called by UpdateStatusGlobal). */
void TavoSnapshot_MergeStatus(Union_Status* target, const Union_Status* table, const unsigned* list, unsigned count);
void TavoSnapshot_Progress(Union_Status* target);
/* Bounded wait of TavoSnapshot_WaitIsDone in milliseconds; 0 restores 30 s. */
void TavoSnapshot_SetWaitLimit(int ms);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_SNAPSHOT_H */
