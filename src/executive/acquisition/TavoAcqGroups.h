/* Acquisition groups: the 30 groups (0-24 host acquisition, 24 also monitoring, 25-29 file
 * writers), their control and parameter records, registration, frame memory, the status nibbles
 * and the trigger-information blob "STATIC_ACQ_INFO".
 *
 * Thread-safety: real-time thread only (start-up, late start-up, close-down); no locks.
 * Ownership: group buffers live from registration (or TavoAcq_AllocateDynIds) to TavoAcq_Close.
 */
#ifndef TAVO_ACQ_GROUPS_H
#define TAVO_ACQ_GROUPS_H

#include <stdint.h>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoInfoRegister.h"
#include "executive/TavoStatusExchange.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_ACQ_GROUPS 30
#define TAVO_ACQ_HOST_GROUPS 25
#define TAVO_ACQ_MONITORING_GROUP 24
#define TAVO_ACQ_HEADER_SIZE 4142
#define TAVO_ACQ_TRIG_INFO_SIZE 300

typedef struct AcqControl {
    int active, state, frameStarted, armed, rearmCount;
    double decimCount;
    int delayCount, valuesPerSample, parked, trigPhase;
    double** signals;
    double** trigSignal;
    double** trigLevel;
    double* trigOut;
    int trigConnected, trigRegistered;
    double lastTrigValue;
    double* parkBuffer;
    double* spareBuffer;
    /* AcqHeader */
    int enabled;
    double sampleTime;
    int decimation, samples, samplesPerPacket, repeat, baseRepeat, statusDecimation, nbFixed, nbDyn, nbIds,
        rearmDelay, repetitive, memSize, trigType, trigOffset, trigOffsetAsked;
    uint8_t toFile;
    char fileName[261];
    char varName[32];
    int nameChanged;
    uint32_t* ids;
    uint32_t* dynIdx;
    CS_Connection conn;
    int ringWrite, ringCount, ringStart, packetsReady, packetsSent, frameComplete, sending, pretrigDone,
        ringWrapped, fileState;
    uint16_t frame;
    int filePacket, filePacketsPerFrame;
    int fileInFlight; /* packets posted whose write has not been confirmed by the frame's flag */
    uint8_t fileFrameFull;
    int savedSamplesPerPacket;
    int64_t maxFileBytes; /* 64-bit: an unlimited file grows past 2 GiB */
    int64_t fileBytes;
    uint8_t requestsPending, frameInit, shared, waitingSync;
    uint32_t stepCount;
    /* The host has taken a frame since the last hold it left unserved: in a simulation the group's
     * steps wait for it rather than give up samples. */
    uint8_t hostServes;
    /* A file group's writer left a hold unserved: in a simulation its steps no longer wait for it
     * until it confirms a packet again. */
    uint8_t writerLate;
    /* Samples due while a file group had no packet to take them (its writer behind, its request
     * refused by a full list), since its file opened: said at the close of the file or of the run. */
    uint64_t fileLostSamples;
    /* Steps written into the frame's ring since it began, and their count when this partition's
     * trigger fired (-1: the start came from another partition's, through the exchange). */
    int ringSteps, trigAtStep;
    /* The frame held fewer steps before its trigger than asked for: said once a configuration. */
    uint8_t shortPretrigSaid;
    /* A free-running host group: the time stamp its next frame starts at when none is lost
     * (hostNextKnown), and the samples between two of its frames that are in neither (the host
     * took its frames too late): said at the close-down. */
    uint8_t hostNextKnown;
    double hostNextFirst;
    uint64_t hostLostSamples;
} AcqControl;

/* Steps a shared group's frame starts after its trigger in another partition: the trigger's own
 * step and the two of the status exchange's round trip. The partition whose trigger fired counts
 * them instead. */
#define TAVO_ACQ_SHARED_START_STEPS 3

typedef struct AcqParam {
    int parameterChange;
    volatile int nbSyncParameters;
    int skip, skipChanged, samples, samples_in_packet;
    uint32_t repeatFactor, syncDecimation;
    int widthP, nbIds, rearm_delay, repetitive, trigger_button;
    uint32_t newMemSize;
    uint8_t writeEnabled;
    int maxFileSize;
    char writeFileName[261];
    char writeFileVarName[32];
    int fileRequest;
    uint16_t maxDynSignals;
    uint32_t* listIdsDynSign;
    uint32_t* listIdxDynSign;
    double** trigSignal;
    double** trigLevel;
    double* trigOut;
    int trig_type, trig_offset;
} AcqParam;

typedef struct AcqLocalData {
    int initialised, firstPassDone;
    double pass, nextTime;
    AcqControl control[TAVO_ACQ_GROUPS];
    AcqParam param[TAVO_ACQ_GROUPS];
    uint16_t registeredCount;
    int registered[TAVO_ACQ_GROUPS];
    char msgBuffer[512];
    int headerSize;
    double* monValues;
} AcqLocalData;

#pragma pack(push, 1)
typedef struct TvTrigNodeRecord {
    int32_t hasTrigSignal;
    int32_t logicalNode;
    uint16_t group;
    uint16_t pad;
} TvTrigNodeRecord;
#pragma pack(pop)

typedef struct TvTrigInfo {
    double** trigSignal;
    double** trigLevel;
    double* trigOut;
    int trig_type, trig_offset;
} TvTrigInfo;

extern AcqLocalData LD;
extern double TavoAcqDummmy;
extern double** TvVectPtrOutp;
extern Union_Status ACTIVE_ACQGR_MASK;
extern Union_Status* pStatusAcqSync;
extern Union_Status* ProbeStatus;
extern TvTrigNodeRecord TvTrigNodeData[TAVO_ACQ_HOST_GROUPS];
extern TvTrigInfo TvTrigInfoData[TAVO_ACQ_HOST_GROUPS];

/* Nibble bits of group g in a status record (words 1 to 5). */
enum { TAVO_ACQ_BIT_ACQUIRING = 1, TAVO_ACQ_BIT_TRIGGER = 2, TAVO_ACQ_BIT_HOST_READY = 4, TAVO_ACQ_BIT_ALL = 15 };
static inline void TavoAcqSetBits(Union_Status* s, int g, unsigned bits)
{
    s->w[g / 8 + 1] |= (bits & 15u) << (4 * (g % 8));
}
static inline unsigned TavoAcqBits(const Union_Status* s, int g) { return (s->w[g / 8 + 1] >> (4 * (g % 8))) & 15u; }

/* The acquisition groups' results beside 0 and -1: their own numbers. */
enum {
    TAVO_ACQ_E_MALFORMED = -2,     /* "MaxDynamicSignals" malformed, or a group not valid */
    TAVO_ACQ_E_BAD_COUNT = -3,     /* a dynamic-signal count negative or above 65535 */
    TAVO_ACQ_E_NO_MEMORY = -4,     /* the dynamic-signal lists cannot be allocated */
    TAVO_ACQ_E_MEMORY_SIZE = -8    /* a group's acquisition memory size is invalid */
};
/* Start-up: zero LD, choose the status records, read "MaxDynamicSignals": 0, TAVO_ACQ_E_MALFORMED,
 * TAVO_ACQ_E_BAD_COUNT, TAVO_ACQ_E_NO_MEMORY. */
int TavoAcqGroups_Init(AcqParam** params);
/* The dynamic-signal lists of a group: 0, TAVO_ACQ_E_NO_MEMORY, -1 bad group. */
int TavoAcq_AllocateDynIds(int group);
/* A host acquisition group (0 to 24): 0; -1 bad group or count, registered twice, out of memory. */
int TavoAcq_Register(const double* const* signals, int nbSignals, int group);
int TavoAcq_FinishRegister(void);
int TavoAcqGroups_MonitoringInit(const AcqParam* rec);
/* Finishes registration and reads "AcquisitionMemory": 0. */
int TavoAcqGroups_MemInit(double* monitoringValues);
int TavoAcq_Close(int group);
void TavoAcq_CloseAll(void);
int AcqStatic_cb_fct(TV_BLOB_CB_TYPE type, BlobType* data, BlobSize* size, BlobUsrPtr user);
/* Exchanges registration and trigger offsets with the other partitions: 0; -1 no memory (error
 * status 23); TAVO_ACQ_SYNC_E_EXCHANGE exchange failed or its answer malformed. Records shorter
 * than 240 bytes of info or more than RT_NUM_NODES of them are refused, never read past. */
int TavoAcqGroups_Synchronize(void);
enum { TAVO_ACQ_SYNC_E_EXCHANGE = -2 };
/* Test seam: the exchange (NULL restores SendCommrtExtraInfo); the caller frees *common. */
typedef int (*TavoAcqExchangeFn)(int last, void* own, void** common);
void TavoAcq_SetExchange(TavoAcqExchangeFn fn);
#define TAVO_ACQ_SYNC_INFO_SIZE 240
/* Frame memory of one group for `samples` samples per signal: 0, TAVO_ACQ_E_MEMORY_SIZE, or the
 * CS_Register result. */
int TavoAcqGroups_SetMemory(int group, long samples);

#ifdef __cplusplus
}
static_assert(sizeof(TvTrigNodeRecord) == 12, "trigger node record");
#endif

#endif /* TAVO_ACQ_GROUPS_H */
