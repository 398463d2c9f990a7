// What the executive calls of the process's model and of its object-side services: one table of
// functions, set by the process entry (TavoProcessMain) from the generated partition and the
// acquisition and parameter services, so that a partition lacking one of them fails to link. A
// program without a model (a tool, a unit test, a benchmark) runs on the empty table: every entry
// is NULL and the model-dependent work does nothing. A test gives the executive its own table.
//
// Thread-safety: set before the loop and the request handlers start (the main thread), read by
// them afterwards. Ownership: the table is the caller's and must outlive its use.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavoModelLink {
    // The base-rate step of the process entry (the loop's default step).
    void (*oneStep)(void* model);
    // The partition's accessors (TavoExternal.h).
    double (*getT)(void* model);
    double (*getFixedStepSize)(void* model);
    uint8_t (*getStopRequested)(void* model);
    void (*setStopRequested)(void* model, uint8_t flag);
    const char* (*getErrorStatus)(void* model);
    const char* (*getSolverName)(void* model);
    void* (*getSignalAddress)(unsigned signalIndex, unsigned elementIndex);
    void* (*getDefaultParam)(void* model);
    int (*getNumBlockParams)(void* model);
    unsigned (*getTotalNumParameters)(void);
    void (*copyParametersWithIdAndIndex)(void* output, unsigned count, unsigned skip);
    void* (*getBlockIO)(void* model);
    void* (*getDWork)(void* model);
    void* (*getContStates)(void* model);
    int (*getNumContStates)(void* model);
    void* (*getContStateDisabled)(void* model);
    int (*getNumNonSampledZCs)(void* model);
    void* (*getZcSignalValues)(void* model);
    int (*getSizesSize)(void);
    void* (*getSizesPtr)(void* model);
    int (*getModelDataSize)(void);
    void* (*getModelDataPtr)(void* model);
    int (*getTimingSize)(void);
    void* (*getTimingPtr)(void* model);
    int (*copyDWork)(const void* source, void* destination);
    int (*copyTimingData)(const void* timingImage, void* model);
    int (*copyModelData)(const void* modelDataImage, void* model);
    // The sizes the model's start sets (bytes).
    const int* sizeDwork;
    const int* sizeBlockIO;
    const int* sizeRTP;
    // The acquisition and parameter services of the object side.
    int (*updateAcquisitionSources)(void* acquisitionService, uint64_t* timeUs);
    uint64_t (*acquisitionLostSteps)(void* acquisitionService);
    int (*tryUpdateAcquisitionSources)(void* acquisitionService, uint64_t* timeUs);
    int (*updateRealTimeParameters)(void* updateCallback, uint64_t* timeUs);
} TavoModelLink;

extern const TavoModelLink* gTavoModelLink;

// NULL restores the empty table.
void TavoModelLink_Set(const TavoModelLink* link);
// The table in use (never NULL).
static inline const TavoModelLink* TavoModel(void) { return gTavoModelLink; }

#ifdef __cplusplus
}
#endif
