// Test doubles of the executive's neighbours (exchange manager, acquisition and parameter
// services) and a minimal fixed-step partition "tavo_test_model" with one counter state: every
// step the output takes the counter and the update adds 1. Every definition is an ordinary one, so
// a program that lacks one, or defines one a second time, fails to link; a test that needs its own
// version of a step, an accessor or the link-loss answer sets that slot of gTavoTestHooks instead.
// Knobs let a test inject the failures start-up must handle; counters let it see what the
// executive called. A program that links a real partition, manager or services compiles the
// doubles without theirs (see the source's top comment).
//
// Thread-safety: the main (real-time) thread only, like the functions they stand for.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavoTestDoubles {
    // Knobs (reset by TavoTestDoubles_Reset).
    int exchangeInitResult;       // TavoSyncExchangerManager_Initialize result
    int noAcquisitionService;     // getAcquisitionService gives NULL
    int noParameterService;       // getParameterService gives NULL
    int acqSourcesResult;         // TavoRtModel_InitializeAcquisitionSources result
    int parametersResult;         // TavoRtModel_InitializeParameters result
    int loadParametersResult;     // TavoRtModel_LoadParameters result
    const char* errorAtRegister;  // the model's error status right after registration
    const char* errorAtStart;     // set by MdlStart
    const char* errorAtStep;      // set by MdlOutputs at step errorStep
    long errorStep;
    const char* timingEngineError;
    double fixedStep;             // the model's fixed step (seconds)
    double startTime;
    unsigned numParameters;
    // What was called.
    long beforeStep, beforeStepNoWait, afterStep, outputs, updates, starts, terminates;
    long setTimeStep, exchangeStarts, uninitialize, systemInitialize;
    long acquisitionUpdates, parameterUpdates, parameterLoads;
    uint8_t rtaMode;
    int simulationMode;
    void* rtParamCallback;        // what start-up registered with the parameter service
    double counter;               // the model's state
    double output;                // the model's output
    double time;                  // the model's time
} TavoTestDoubles;

extern TavoTestDoubles gTavoTestDoubles;

// What a test puts in place of the doubles' own behaviour: each slot set replaces one function
// (named beside it), a NULL slot keeps the doubles' version. Zero until a test sets a slot (a
// static initialiser or the test's set-up may); TavoTestDoubles_Reset leaves the slots as they are.
typedef struct TavoTestHooks {
    void (*start)(void);                                  // MdlStart
    void (*outputs)(int tid);                             // MdlOutputs
    void (*update)(int tid);                              // MdlUpdate
    void* (*getDefaultParam)(void* model);                // Tavo_rtmGetDefaultParam
    int (*getNumBlockParams)(void* model);                // Tavo_rtmGetNumBlockParams
    int* (*getSampleHitPtr)(void* model);                 // Tavo_rtmGetSampleHitPtr
    double (*getSampleTime)(void* model, int index);      // Tavo_rtmGetSampleTime
    double (*getFixedStepSize)(void* model);              // Tavo_rtsiGetFixedStepSize
    const char* (*getErrorStatus)(void* model);           // Tavo_rtmGetErrorStatus
    uint8_t (*getStopRequested)(void* model);             // Tavo_rtmGetStopRequested
    void (*setStopRequested)(void* model, uint8_t flag);  // Tavo_rtmSetStopRequested
    int (*copyDWork)(const void* source, void* dest);     // TavoSnapshot_Copy_DWork
    int (*copyModelData)(const void* image, void* model); // TavoSnapshot_Copy_ModelData
    int (*linkLost)(char* text, unsigned size);           // TavoSyncExchangerManager_LinkLost
} TavoTestHooks;
extern TavoTestHooks gTavoTestHooks;
// Restores the knobs (fixed step 0.001, everything succeeds) and clears the counters and the model.
void TavoTestDoubles_Reset(void);
// The partition's registration function.
void* tavo_test_model(void);

#ifdef __cplusplus
}
#endif
