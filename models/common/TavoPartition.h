// The shared code of every generated model partition: the root structure that owns one child
// S-function structure per block, the registration of the children from a per-partition
// description table, the start-up, output, update and terminate helpers the partition's entry
// points are written with, and the two-word model clock.
//
// A partition writes tables, not procedures: its model source holds a TavoPartitionDesc (rates,
// records, sizes) and a TavoChildDesc per block (identity, registration function, parameter
// references into <model>_P, port bindings into <model>_B, work vector in <model>_DW); its
// registration function calls TavoPartition_Register, its MdlStart / MdlOutputs / MdlUpdate /
// MdlTerminate call the per-child helpers in the model's sorted order, with its own arithmetic
// in between.
//
// The executive reaches the root only through the accessors of executive/TavoExternal.h
// (TavoPartition.cpp defines them over TavoRoot): one root per process, the one last registered.
//
// Ownership: the partition owns its TavoRoot and records (static storage); the root never
// allocates. Thread-safety: registration, start and terminate on the main thread; outputs and
// update on the base-step thread; no locks, nothing allocates after registration.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sfunction/SFunction.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_MAX_RATES 2
#define TAVO_MAX_CHILDREN 24
#define TAVO_MAX_CHILD_PORTS 10
#define TAVO_MAX_CHILD_PARAMS 24
#define TAVO_MAX_ELEMENT_REFS 256
// The structure version word every child carries.
#define TAVO_SFUN_VERSION 5120229

// ---- Child description (one row per block, registration order) ----

// An input port: `contiguous` set for a block that reads its input as one run of <model>_B
// (the phasor solver block), else the block reads `width` element addresses from `elements`.
typedef struct TavoInputDesc {
    int width;
    const double* contiguous;
    const double* const* elements;
} TavoInputDesc;

typedef struct TavoOutputDesc {
    int width;
    double* signal;  // first element in <model>_B
    int connected;
} TavoOutputDesc;

typedef enum TavoWorkKind { TAVO_WORK_NONE = 0, TAVO_WORK_INT = 10, TAVO_WORK_PTR = 11 } TavoWorkKind;

typedef struct TavoChildDesc {
    const char* name;  // the block's short name
    const char* path;  // full block path, beginning with the model name
    SFunMethod registration;
    int numParams;
    double* const* params;  // each the dimension field of a parameter matrix in <model>_P
    int numInputs;
    const TavoInputDesc* inputs;
    int numOutputs;
    const TavoOutputDesc* outputs;
    TavoWorkKind workKind;
    int workWidth;
    void* work;  // int[workWidth] or void*[workWidth] in <model>_DW
} TavoChildDesc;

typedef struct TavoPartitionDesc {
    const char* modelName;
    int numSampleTimes;
    double fixedStep;
    double samplePeriods[TAVO_MAX_RATES];
    double sampleOffsets[TAVO_MAX_RATES];
    int taskIds[TAVO_MAX_RATES];
    double finalTime;
    int childTaskIndex;  // every child's task index (the forced rate)
    void* blockIO;
    size_t blockIOSize;
    void* params;
    size_t paramsSize;
    void* dwork;
    size_t dworkSize;
    int numChildren;
    const TavoChildDesc* children;
    int numBlocks;
    int numBlockIO;
    int numBlockParams;
} TavoPartitionDesc;

// ---- Root structure ----

typedef struct TavoLogInfo {
    const char* timeName;    // "tout"
    const char* prefix;      // "rt_"
    const char* stateName;
    const char* outputName;
    const char* finalStateName;
    int decimation;          // 1
    int maxRows;
    int saveFormat;
} TavoLogInfo;

typedef struct TavoSolverInfo {
    void* root;
    int* simTimeStep;
    const char* solverName;
    int fixedStepFlag;
    double* stepSizes;
    double fixedStep;
    double stopTime;
} TavoSolverInfo;

// What every child reaches of the root besides its own records.
typedef struct TavoSfcnInfo {
    const char** errorStatus;
    int* numSampleTimes;
    double* taskTimes[TAVO_MAX_RATES];
    double* tStart;
    double* tFinal;
    double* further;
    double* stepSize;
    uint8_t* stopRequested;
    uint8_t* flags[3];
    int* sampleHits;
    int* perTaskSampleHits;
    int copied;
    TavoSolverInfo* solverInfo;
} TavoSfcnInfo;

typedef struct TavoWorkRecord {
    int width;
    int dataType;  // TAVO_WORK_INT or TAVO_WORK_PTR
    int complexity;
    void* address;
    void* aux;
} TavoWorkRecord;

// Records the root holds for each child.
typedef struct TavoChildRecords {
    int version;  // TAVO_SFUN_VERSION
    double samplePeriod;
    double sampleOffset;
    int taskIndex;
    SFunModelInfo modelInfo;  // error status, the child's task time, the step
    TavoSfcnInfo* sfcnInfo;
    SFunInputPort inputs[TAVO_MAX_CHILD_PORTS];
    SFunOutputPort outputs[TAVO_MAX_CHILD_PORTS];
    int boundInputs, boundOutputs;
    double* params[TAVO_MAX_CHILD_PARAMS];
    TavoWorkRecord work;
    int workAux;
} TavoChildRecords;

// Copied whole by snapshots: values only, no pointers.
typedef struct TavoSizes {
    int numContStates;
    int numU;
    int numY;
    int numSampleTimes;
    int numBlocks;
    int numBlockIO;
    int numBlockParams;
    int numSFcns;
    int further;
} TavoSizes;

typedef struct TavoTiming {
    double fixedStep;
    uint32_t clockTick[TAVO_MAX_RATES];
    uint32_t clockTickH[TAVO_MAX_RATES];
    double stepSize[TAVO_MAX_RATES];
    double tStart;
    double tFinal;
    double further;
    int simTimeStep;
    uint8_t stopRequested;
    double samplePeriods[TAVO_MAX_RATES];
    double sampleOffsets[TAVO_MAX_RATES];
    int sampleTimeTaskIds[TAVO_MAX_RATES];
    int sampleHits[TAVO_MAX_RATES];
    int perTaskSampleHits[TAVO_MAX_RATES * TAVO_MAX_RATES];
    double tArray[TAVO_MAX_RATES];
} TavoTiming;

// The model flags copied by snapshots.
typedef struct TavoModelFlags {
    uint8_t zcCacheNeedsReset;
    uint8_t derivCacheNeedsReset;
    uint8_t third;
} TavoModelFlags;

typedef struct TavoRoot {
    SimStruct self;  // the model's own header: its name, reached by every child as `model`
    SimStruct** childTable;
    const char* errorStatus;
    // The first error a block left while it registered: the executive clears the error status
    // after its start-up, so the start re-raises this one instead of running a failed block.
    const char* registrationError;
    TavoLogInfo logInfo;
    TavoSolverInfo solverInfo;
    double* taskTimes;
    TavoSfcnInfo sfcnInfo;
    SimStruct children[TAVO_MAX_CHILDREN];
    SimStruct* childPointers[TAVO_MAX_CHILDREN];
    TavoChildRecords records[TAVO_MAX_CHILDREN];
    const double* elementRefs[TAVO_MAX_ELEMENT_REFS];
    int usedElementRefs;
    void* blockIO;
    void* defaultParam;
    void* dwork;
    size_t blockIOSize, paramsSize, dworkSize;
    TavoModelFlags flags;
    TavoSizes sizes;
    TavoTiming timing;
    char bindError[256];
} TavoRoot;

// ---- Registration, start, step, terminate ----

// Builds the root (clears it, links timing, solver and logging records, zeroes <model>_B and
// <model>_DW, registers every child) and makes it the process's root. Returns the root.
void* TavoPartition_Register(TavoRoot* root, const TavoPartitionDesc* desc);
// The registration a run starts from: `registerModel`, then the final time cleared (the stop
// time of a run comes from its command line; the model's own would stop every run at 100 s).
// The children's final-time reference reads the same 0. Returns the root, or null.
void* TavoPartition_RegisterForRun(void* (*registerModel)(void));
// Child registration alone, as TavoPartition_Register does for child `index`.
void TavoPartition_RegisterChild(TavoRoot* root, int index, const TavoChildDesc* child, double period,
                                 double offset, int taskIndex);

// The child structure of child `index`.
SimStruct* TavoPartition_Child(TavoRoot* root, int index);
// 1 when the error status is set.
int TavoPartition_Failed(const TavoRoot* root);

// First step of every MdlStart: re-raises an error a block left at registration; 1 when the
// start must stop.
int TavoPartition_BeginStart(TavoRoot* root);
// mdlStart of a child (when it has one): 1 when the error status is set afterwards.
int TavoPartition_StartChild(TavoRoot* root, int index);
// mdlInitializeConditions of a child (when it has one): 1 when the error status is set afterwards.
int TavoPartition_InitChild(TavoRoot* root, int index);
// The first phases of every MdlStart: TavoPartition_BeginStart, mdlStart of the `n` children
// listed in the model's order, then TavoPartition_WriteSizes; 1 (sizes not written) when the
// start must stop.
int TavoPartition_StartChildren(TavoRoot* root, const int* children, int n);
// The executive's sizes: tavoSizeDwork, and tavoSizeBlockIO / tavoSizeRTP unless the model
// reports no block signals / no parameters.
void TavoPartition_WriteSizes(TavoRoot* root);
// mdlOutputs with the child's task index.
void TavoPartition_OutputChild(TavoRoot* root, int index);
// mdlUpdate (when it has one) with the child's task index: 1 when the error status is set.
int TavoPartition_UpdateChild(TavoRoot* root, int index);
// Advances every rate's two-word tick and its task time.
void TavoPartition_AdvanceClock(TavoRoot* root);
// mdlTerminate of every child in registration order.
void TavoPartition_TerminateAll(TavoRoot* root);

// The root registered last (NULL before any registration).
TavoRoot* TavoPartition_Current(void);

// The model name a partition registers under: its own, except in the test variants
// (<model>_under_doubles, built with TAVO_PARTITION_UNDER_DOUBLES) where TAVO_TEST_MODEL_NAME,
// when set, replaces it so that parallel test runs never share a model's name or segments.
#ifdef TAVO_PARTITION_UNDER_DOUBLES
#include <stdlib.h>
static inline const char* TavoPartition_ModelName(const char* name) {
    const char* t = getenv("TAVO_TEST_MODEL_NAME");
    return t != NULL && t[0] != '\0' ? t : name;
}
#else
static inline const char* TavoPartition_ModelName(const char* name) { return name; }
#endif

// The generated model's initialise entry point, defined once for every partition (with the
// executive's MdlInitializeSizes and MdlInitializeSampleTimes, in TavoRootAccess.cpp): it has
// nothing to do, the states being set in MdlStart.
void MdlInitialize(void);

// ---- Run-time helpers of the generated arithmetic ----

void rt_InitInfAndNaN(size_t realSize);
int rtIsNaN(double value);
int rtIsInf(double value);
double rtGetNaN(void);
double rtGetInf(void);
double rtGetMinusInf(void);
double rt_hypotd_snf(double u0, double u1);
double rt_atan2d_snf(double u0, double u1);

#ifdef __cplusplus
}
#endif
