/* Message slicing and frame sending: each served client request turns one piece of a client's
 * frame into one target-to-host request, a message of at most 1400 data bytes behind its own
 * copy of the 39-byte reply header, or one write of at most 1400 bytes into a file. Longer
 * frames go out over several served requests: the sending state of every client frame is kept
 * here and the client's request is posted again until its last slice is queued.
 *
 * Thread-safety: runs on the thread that serves the target request layer (the real-time thread,
 * or the close-down thread); the state is that layer's.
 */
#ifndef TAVO_SLICING_H
#define TAVO_SLICING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TR_WHOLE_UNIT 0xFFFFFFFFu

typedef struct TR_ClientFrame {
    uint32_t availLen;
    uint32_t totalLen;
    uint32_t sliceCount;
    uint32_t currLen;
    uint32_t accumLen;
    uint32_t sliceLen;
    char bMoreData;
    char bLastPacket;
    char bFrameReset;
    char bHeaderDone;
    int dataOffset;
    int packetCount;
    int wtfFrameCount;
    int toFileState; /* FILE_CMD_TYPE */
} TR_ClientFrame;

typedef struct TR_ClientState {
    TR_ClientFrame frame[2];
    int frameId;
} TR_ClientState;

/* The slicing steps on one frame state: starts a new message of `messageLen` bytes when none is
 * under way, then computes the next slice. */
void TR_NextSlice(TR_ClientFrame* cf, uint32_t messageLen, uint32_t totalLen);

/* Results: 0 done (a slice was queued or executed), TR_E_BUSY no free queue slot (posted again), or the
 * result of a send executed at once on the main thread. */
int TR_SendAcqData(int client);
int TR_SendClientData(int client);
int TR_WriteClientData(int client, char unused1, long unused2, int length);
int TR_SendSysData(char bInitializing);
/* Whole-frame file write (frame type 4): open, write slices, close. */
int TR_WriteWholeFrame(int client);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_SLICING_H */
