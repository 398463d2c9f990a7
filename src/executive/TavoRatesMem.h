// The rates memory and the step clock election: every partition publishes a rate record (sample
// time, processors, I/O and Bolt wishes, link sample times); the records of all partitions are
// exchanged, and every partition runs the same election over the same table to find who owns the
// step clock, how the others are paced, the status exchange rate and the machine-wide Bolt flags.
// The records live in the rates memory, a POSIX shared-memory segment (0600) shared by the
// partitions of one machine.
//
// A segment left by an earlier run is never trusted: the machine's boss always recreates it (and
// initialises it before it counts anyone in), and a non-boss that finds the segment it opened
// replaced or removed (an orphan) drops it and opens the new one.
//
// Thread-safety: start-up only, on the main thread of each partition. The partitions of a machine
// meet through the two counters of the memory, changed only under its lock. Ownership: the caller
// owns the mapping and the descriptor returned by TavoSubSysRateInit.
#pragma once

#include <stdint.h>

#include "executive/TavoSem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_RATE_MAX_NODES 65
#define TAVO_RATE_NAME_SIZE 100
#define TAVO_RATE_INFO_SIZE 1848
#define TAVO_RATE_MEM_SIZE 120164
#define TAVO_RATE_RECORDS_OFFSET 28

#pragma pack(push, 1)
typedef struct SUBSYS_RATE_LINK {
    int32_t logicalNode;
    double sampleTime;
} SUBSYS_RATE_LINK;

typedef struct SUBSYS_RATE_INFO {
    int32_t numCpus;
    int32_t logicalNode;
    int32_t numLocalSubsys;
    uint32_t ipAddr;          // network order; equal values mean one machine
    uint8_t processed;        // work mark of the election
    uint8_t IO;
    uint8_t machineHasIO;
    uint8_t pad0;
    double subSysSampleTime;
    uint8_t TvSyncHard;
    uint8_t softSync;
    uint8_t pad1[2];
    int32_t boltRequest;
    int32_t machineAllBolt;
    int32_t machineSomeBolt;
    SUBSYS_RATE_LINK recvLinks[TAVO_RATE_MAX_NODES];
    SUBSYS_RATE_LINK sendLinks[TAVO_RATE_MAX_NODES];
    int32_t numRecvLinks;
    int32_t numSendLinks;
    uint8_t waitTimerBolt;
    uint8_t syncByComm;
    uint8_t pad2[2];
    int32_t typeOfClock;      // 1 to 6 (TavoExecLoop.h); holds the points during the election
    int32_t clockFactor;
    int32_t skip;
    char clockSource[TAVO_RATE_NAME_SIZE];
    char subSysName[TAVO_RATE_NAME_SIZE];
    TV_SEM clockSem;
    uint8_t clockFlag;
    uint8_t pad3[3];
} SUBSYS_RATE_INFO;

typedef struct TAVO_RATE_MEM {
    int32_t openCount;
    int32_t readyCount;
    int32_t allBolt;
    int32_t someBolt;
    int32_t NeedSync;
    double StatusST;
    SUBSYS_RATE_INFO records[TAVO_RATE_MAX_NODES];
    TV_SEM lock;
} TAVO_RATE_MEM;
#pragma pack(pop)

// This partition's copy of its record: TavoSubSysRateInit leaves its elected record here, and the
// late start-up copies it again from the memory; the loop reads its typeOfClock every cycle.
extern SUBSYS_RATE_INFO subSysInfo;
// Written by the election.
extern int TavoStatusDecimation;
extern char TrigIOAtReception;
extern char TavoWaitTimerBOLT;

// The rates memory's and the election's results beside 0: their own numbers.
enum {
    TAVO_RATES_E_FAILED = 5,      // the step failed (error status set where a message is printed)
    TAVO_RATES_E_NO_MEMORY = 12,
    TAVO_RATES_E_INVALID = 22     // bad arguments
};
// Publishes this partition's record and runs the election. 0; TAVO_RATES_E_FAILED;
// TAVO_RATES_E_NO_MEMORY; TAVO_RATES_E_INVALID. On success *pMem is the mapped memory and
// *pHandle its descriptor; on failure *pMem is NULL and nothing stays mapped.
int TavoSubSysRateInit(const char* name, void** pMem, int* pHandle, int logicalNode, double subSysSampleTime,
                       double initialCalcStep, int disableInt);
// When *pMem is not NULL: unmaps and removes the memory, closes *pHandle when not 0; both cleared.
void TavoSubSysRateClose(const char* name, void** pMem, int* pHandle);

// Memory header values the election decides (merged into the memory by TavoSubSysRateInit).
typedef struct TavoRateHeader {
    int32_t allBolt;
    int32_t someBolt;   // or-ed into the memory's
    int32_t NeedSync;   // -1: left as it is
    double StatusST;
} TavoRateHeader;

// The election over a table of `count` (1 to 65) records, `ownIndex` this partition's entry (also
// used by the tests): fills typeOfClock, clockFactor, clockSource, the Bolt and sync fields of the
// entries, *header, and TavoStatusDecimation/TrigIOAtReception/TavoWaitTimerBOLT for the own entry.
// 0; TAVO_RATES_E_FAILED (error status 42 or 35 set); TAVO_RATES_E_INVALID (initialCalcStep must
// be finite and > 0).
int TavoSubSysRateElect(SUBSYS_RATE_INFO* table, int count, int ownIndex, double initialCalcStep,
                        TavoRateHeader* header);

// Test seams: the open retry count and pause (default H attempts 1 s apart), the counter waits'
// limit in seconds (values <= 0 restore the defaults), and the exchange with the other partitions
// (NULL restores the default, which uses SendCommrtExtraInfo). An exchange fills `table` with up to
// `maxCount` records, the own one included, and sets *count: 0, or non-zero on failure.
typedef int (*TavoRateExchangeFn)(const SUBSYS_RATE_INFO* own, SUBSYS_RATE_INFO* table, int maxCount,
                                  int* count);
void TavoSubSysRate_SetExchange(TavoRateExchangeFn fn);
void TavoSubSysRate_SetTimeouts(int openAttempts, int openPauseMs, int waitSeconds);

#ifdef __cplusplus
}

#include <cstddef>
static_assert(sizeof(SUBSYS_RATE_LINK) == 12, "rate link");
static_assert(sizeof(SUBSYS_RATE_INFO) == TAVO_RATE_INFO_SIZE, "SUBSYS_RATE_INFO");
static_assert(offsetof(SUBSYS_RATE_INFO, processed) == 16, "processed");
static_assert(offsetof(SUBSYS_RATE_INFO, subSysSampleTime) == 20, "subSysSampleTime");
static_assert(offsetof(SUBSYS_RATE_INFO, TvSyncHard) == 28, "TvSyncHard");
static_assert(offsetof(SUBSYS_RATE_INFO, boltRequest) == 32, "boltRequest");
static_assert(offsetof(SUBSYS_RATE_INFO, machineSomeBolt) == 40, "machineSomeBolt");
static_assert(offsetof(SUBSYS_RATE_INFO, recvLinks) == 44, "recvLinks");
static_assert(offsetof(SUBSYS_RATE_INFO, sendLinks) == 824, "sendLinks");
static_assert(offsetof(SUBSYS_RATE_INFO, numRecvLinks) == 1604, "numRecvLinks");
static_assert(offsetof(SUBSYS_RATE_INFO, waitTimerBolt) == 1612, "waitTimerBolt");
static_assert(offsetof(SUBSYS_RATE_INFO, typeOfClock) == 1616, "typeOfClock");
static_assert(offsetof(SUBSYS_RATE_INFO, clockFactor) == 1620, "clockFactor");
static_assert(offsetof(SUBSYS_RATE_INFO, skip) == 1624, "skip");
static_assert(offsetof(SUBSYS_RATE_INFO, clockSource) == 1628, "clockSource");
static_assert(offsetof(SUBSYS_RATE_INFO, subSysName) == 1728, "subSysName");
static_assert(offsetof(SUBSYS_RATE_INFO, clockSem) == 1828, "clockSem");
static_assert(offsetof(SUBSYS_RATE_INFO, clockFlag) == 1844, "clockFlag");
static_assert(sizeof(TAVO_RATE_MEM) == TAVO_RATE_MEM_SIZE, "rates memory");
static_assert(offsetof(TAVO_RATE_MEM, NeedSync) == 16, "NeedSync");
static_assert(offsetof(TAVO_RATE_MEM, StatusST) == 20, "StatusST");
static_assert(offsetof(TAVO_RATE_MEM, records) == TAVO_RATE_RECORDS_OFFSET, "records");
static_assert(offsetof(TAVO_RATE_MEM, lock) == 120148, "lock");
#endif
