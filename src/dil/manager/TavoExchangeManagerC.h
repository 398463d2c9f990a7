// The plain functions through which the real-time executive drives the exchange manager and reads
// the model's address tables, and the tables a model partition defines. The executive declares
// the same functions in executive/TavoExternal.h (a layer above); its tests check that both
// declarations agree.
//
// What a partition provides (generated with its model): TavoInitAdress/TavoUnInitAdress and the
// eight tables below, all zero until TavoInitAdress builds them. Element k of entry i lies at
// AdressMapping[i] + k * SizeMapping[i]; every lookup here is bounded by the counts.
// Thread-safety: as TavoExternal.h (the executive's main thread); the tables are read-only between
// TavoInitAdress and TavoUnInitAdress.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- defined by the model partition ----
extern uint32_t tavoNumParameters;
extern void** tavoParametersAdressMapping;
extern uint32_t* tavoParametersSizeMapping;
extern uint32_t* tavoParametersNumElementsMapping;
extern uint32_t tavoNumSignals;
extern void** tavoSignalsAdressMapping;
extern uint32_t* tavoSignalsSizeMapping;
extern uint32_t* tavoSignalsNumElementsMapping;

// ---- defined by TavoExchangeManager ----
void TavoSyncExchangerManager_SystemInitialize(void);
void TavoSyncExchangerManager_SetRtaMode(uint8_t rtaMode);
void TavoSyncExchangerManager_SetSimulationMode(int mode);
int TavoSyncExchangerManager_Initialize(void);
void TavoSyncExchangerManager_SetTimeStep(double step);
void TavoSyncExchangerManager_Start(void);
int TavoSyncExchangerManager_BeforeStep(void);
void TavoSyncExchangerManager_BeforeStepNoWait(void);
int TavoSyncExchangerManager_WaitBeforeNextStep(void);
int TavoSyncExchangerManager_AfterStep(void);
void TavoSyncExchangerManager_SetRunning(uint8_t running, uint32_t stepNs);
uint8_t TavoSyncExchangerManager_IsMasterConfigured(void);
void TavoSyncExchangerManager_registerOnOverrunDetectedCallBack(void (*callback)(void));
void TavoSyncExchangerManager_Uninitialize(void);
// 1 when an exchanger's link with its peer was lost while this side steps (its values now stay
// those the peer sent last), with the link, its peer and the cause in `text` (cut to `size`);
// else 0. On the stepping thread.
int TavoSyncExchangerManager_LinkLost(char* text, unsigned size);

// 0, or 1 when the data file cannot be loaded (a missing file loads nothing and succeeds).
int TavoRtModel_InitializeParameters(void* defaultParams);
int TavoRtModel_InitializeAcquisitionSources(void* blockIO);
// Makes a real-time parameter of each parameter loaded (the parameter service must have been
// found first): 1 when parameters are declared and none could be made, else 0.
int TavoRtModel_LoadParameters(void);
// Control signals: byte offsets into `base`; an element must lie within its first `sizeBytes`.
int TavoRtModel_InitializeAssociatedParameters(void* base, unsigned sizeBytes);
void TavoRtModel_setBasePath(char const* path);

unsigned TavoGetTotalNumParameters(void);
void TavoCopyParametersWithIdAndIndex(void* output, unsigned count, unsigned skip);
void* TavoGetParameterAdress(unsigned parameterIndex, unsigned elementIndex);
void* TavoGetSignalAdress(unsigned signalIndex, unsigned elementIndex);

#ifdef __cplusplus
}
#endif
