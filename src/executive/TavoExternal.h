// What the executive calls of its neighbours: the exchange manager and simulation core adapter, the
// acquisition service, the parameter service, and the generated model partition (its model
// functions, the timing engine of the generated-code run-time and the accessors of its root
// structure). The executive only declares these; each model executable links the real ones (or, in
// tests, small test doubles). The model handle is opaque here: the executive never depends on the
// layout of the partition's structures beyond these functions.
//
// Thread-safety: everything here is called from the process's main (real-time) thread, except
// where a comment says otherwise. Ownership: returned texts belong to the callee unless stated.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Exchange manager and simulation core ----

// Creates the process-wide adapter; must run before any other call of this group.
void TavoSyncExchangerManager_SystemInitialize(void);
// Stores the RTA flag (start-up passes 1 for command-line modes 1 and 4, else 0).
void TavoSyncExchangerManager_SetRtaMode(uint8_t rtaMode);
// Stores the command-line simulation mode.
void TavoSyncExchangerManager_SetSimulationMode(int mode);
// 0 initialised; 1 failure.
int TavoSyncExchangerManager_Initialize(void);
// The step in seconds (kept) and in nanoseconds (truncated to 32 bits).
void TavoSyncExchangerManager_SetTimeStep(double step);
// Loads, resolves and starts the manager's connections (after MdlStart, before the loop).
void TavoSyncExchangerManager_Start(void);
// Waits for the manager's next step (returns at once when no exchanger is a clock), begins it and
// executes its inputs. The result is ignored.
int TavoSyncExchangerManager_BeforeStep(void);
// Begins the next step and executes the inputs without waiting (a board clock paces the step).
void TavoSyncExchangerManager_BeforeStepNoWait(void);
// Blocks until the next step may begin (board clock tick).
int TavoSyncExchangerManager_WaitBeforeNextStep(void);
// Executes the manager's outputs; returns 1 (the caller then updates the links).
int TavoSyncExchangerManager_AfterStep(void);
// Running state and step (ns); called whenever the execution state changes.
void TavoSyncExchangerManager_SetRunning(uint8_t running, uint32_t stepNs);
// Non-zero once an I/O board driver has configured the manager's hardware clock.
uint8_t TavoSyncExchangerManager_IsMasterConfigured(void);
// Called on the manager's clock overruns; NULL is ignored.
void TavoSyncExchangerManager_registerOnOverrunDetectedCallBack(void (*callback)(void));
// Releases the manager and the adapter; the process entry calls it last.
void TavoSyncExchangerManager_Uninitialize(void);
// 1 once a link of the manager is lost, with the link and its cause in `text` (cut to `size`), else
// 0. A program without a manager links a double of it (tests/doubles/ManagerDoubles.cpp).
int TavoSyncExchangerManager_LinkLost(char* text, unsigned size);

// Binds the model's parameters / acquisition sources to their services: 0, or 1 on failure.
int TavoRtModel_InitializeParameters(void* defaultParams);
int TavoRtModel_InitializeAcquisitionSources(void* blockIO);
int TavoRtModel_LoadParameters(void);

// The model's parameter and signal tables.
unsigned TavoGetTotalNumParameters(void);
// Writes up to `count` 16-byte records {u32 parameter, u32 element, 8-byte value} after skipping
// `skip` elements.
void TavoCopyParametersWithIdAndIndex(void* output, unsigned count, unsigned skip);
// Address of an element of a signal; NULL for an index out of range.
void* TavoGetSignalAdress(unsigned signalIndex, unsigned elementIndex);

// ---- Acquisition sources ----

// The acquisition service object, or NULL when there is none.
void* getAcquisitionService(void);
// Pushes one stamped copy of every source: 0; -1 when no buffer is free (never blocks).
int updateAcquisitionSources(void* acquisitionService, uint64_t* timeUs);
// The capture that answers 1 ("not now") instead of losing the step when no buffer is free.
int tryUpdateAcquisitionSources(void* acquisitionService, uint64_t* timeUs);
// The capture's count of steps it found no free buffer for.
uint64_t acquisitionLostSteps(void* acquisitionService);

// ---- Acquisition connections and parameters ----

// The parameter service object, or NULL when there is none.
void* getParameterService(void);
// The service's update delegate (untyped), kept for the per-step update.
void* getParameterUpdateCallback(void);
// Registers the function the service calls on every real-time parameter change: 0, or -1 when
// there is no service or it refused (start-up goes on without change reports).
int setRTParametersUpdateCallback(void* callback);
// Calls the update delegate with the next step's time in microseconds: 0.
int updateRealTimeParameters(void* updateCallback, uint64_t* timeUs);

// ---- Generated model partition ----

// The partition's registration function has the partition's name; the process entry receives it
// as a pointer (see TavoMain.h). It returns the model handle.
typedef void* (*TavoModelRegisterFn)(void);

// (Re)builds / frees the parameter and signal address tables.
void TavoInitAdress(void);
void TavoUnInitAdress(void);
void MdlInitializeSizes(void);
void MdlInitializeSampleTimes(void);
void MdlStart(void);
void MdlOutputs(int tid);
void MdlUpdate(int tid);
void MdlTerminate(void);
// Byte sizes of the work data, block outputs and parameters, set by MdlStart.
extern int tavoSizeDwork;
extern int tavoSizeBlockIO;
extern int tavoSizeRTP;

// Timing engine of the generated-code run-time. The start-up of the engine is a partition hook
// because its arguments are fields of the root structure: NULL on success, else an error text.
const char* Tavo_rtmInitTimingEngine(void* model);
// The next sample hit (the new solver stop time).
double rt_SimGetNextSampleHit(void);
// Advances the sample hits and the time array after a step.
void rt_SimUpdateDiscreteTaskSampleHits(int numSampleTimes, void* timingData, int* sampleHits, double* tArray);

// Accessors of the root structure (none fails).
const char* Tavo_rtmGetErrorStatus(void* model);
void Tavo_rtmSetErrorStatus(void* model, const char* errorStatus);
char* Tavo_rtmGetModelName(void);  // heap copy, the caller frees it
const char* Tavo_rtsiGetSolverName(void* model);
void Tavo_rtsiSetSolverName(void* model, const char* name);
double Tavo_rtsiGetFixedStepSize(void* model);
void Tavo_rtsiSetSolverStopTime(void* model, double t);
void* Tavo_rtmGetRTWSolverInfo(void* model);
double Tavo_rtmGetTStart(void* model);
void Tavo_rtmSetTStart(void* model, double t);
double Tavo_rtmGetT(void* model);
double* Tavo_rtmGetTPtr(void* model);
void Tavo_rtmSetT(void* model, double t);
void* Tavo_rtmGetTimingData(void* model);
int* Tavo_rtmGetSampleHitPtr(void* model);
int* Tavo_rtmGetPerTaskSampleHitsPtr(void* model);
int Tavo_rtmGetNumSampleTimes(void* model);
double Tavo_rtmGetSampleTime(void* model, int i);
int Tavo_rtmGetNumBlockParams(void* model);
int Tavo_rtmGetNumBlockIO(void* model);
void* Tavo_rtmGetBlockIO(void* model);
void* Tavo_rtmGetDefaultParam(void* model);
void* Tavo_rtmGetDWork(void* model);
void* Tavo_rtmGetContStates(void* model);
int Tavo_rtmGetNumContStates(void* model);
void* Tavo_rtmGetdX(void* model);
void* Tavo_rtmGetContStateDisabled(void* model);
int Tavo_rtmGetNumNonSampledZCs(void* model);
void* Tavo_rtmGetPrevZCSigState(void* model);
void* Tavo_rtmGetZcSignalValues(void* model);
uint8_t Tavo_rtmGetZCCacheNeedsReset(void* model);
void Tavo_rtmSetZCCacheNeedsReset(void* model, uint8_t flag);
uint8_t Tavo_rtmGetDerivCacheNeedsReset(void* model);
void Tavo_rtmSetDerivCacheNeedsReset(void* model, uint8_t flag);
uint8_t Tavo_rtmGetStopRequested(void* model);
void Tavo_rtmSetStopRequested(void* model, uint8_t flag);
int Tavo_rtmGetNumU(void* model);
int Tavo_rtmGetNumY(void* model);
int Tavo_rtmGetNumSFcnParams(void* model);
// The three opaque images copied by snapshots: 84, 56 and 184 bytes.
int Tavo_GetSizesSize(void);
void* Tavo_GetSizesPtr(void* model);
int Tavo_GetModelDataSize(void);
int Tavo_rtmGetModelDataSize(void);
void* Tavo_GetModelDataPtr(void* model);
int Tavo_GetTimingSize(void);
int Tavo_rtmGetTimingDataSize(void);
void* Tavo_GetTimingPtr(void* model);
// Heap copy of the timing record in *copy: 1, or -1 (and *copy NULL) when allocation fails.
int Tavo_rtmCopyTimingData(void* model, void** copy);
void* extractSimStructFromRTmodelpp(void** p);
void* extractSimStructFromRTmodelp(void* p);
void TavoKaldoTrim(void);
// Snapshot restore of the value fields: the number of bytes copied.
int TavoSnapshot_Copy_DWork(const void* source, void* destination);
int TavoSnapshot_Copy_TimingData(const void* timingImage, void* model);
int TavoSnapshot_Copy_ModelData(const void* modelDataImage, void* model);

#ifdef __cplusplus
}
#endif
