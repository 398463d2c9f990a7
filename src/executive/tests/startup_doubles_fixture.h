// Test doubles of the executive's neighbours (exchange manager, acquisition and parameter
// services) and a minimal fixed-step partition "tavo_test_model" with one counter state: every
// step the output takes the counter and the update adds 1. All definitions are weak, so a test
// that needs its own version of one defines it. Knobs let a test inject the failures start-up must
// handle; counters let it see what the executive called.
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
// Restores the knobs (fixed step 0.001, everything succeeds) and clears the counters and the model.
void TavoTestDoubles_Reset(void);
// The partition's registration function.
void* tavo_test_model(void);

#ifdef __cplusplus
}
#endif
