// Weak stand-ins for the services of units not built yet (see TavoStartupStandIns.h).
#include "executive/TavoStartupStandIns.h"

#include "executive/TavoExternal.h"
#include "executive/TavoInit.h"

#define TAVO_WEAK __attribute__((weak))

extern "C" {

TAVO_WEAK int TavoAcq_Init(void*) { return 0; }
TAVO_WEAK int TavoAcq_MonitoringInit(void*) { return 0; }
TAVO_WEAK int TavoAcq_MemInit(void*) { return 0; }
TAVO_WEAK int TavoAcq_Synchronize(void) { return 0; }
TAVO_WEAK int TavoProbeCtrl_Init(void) { return 0; }
TAVO_WEAK int TavoMonitoring_FinishCtrlInit(void*) { return 0; }
TAVO_WEAK int TavoAcq_Data(void*, int) { return 0; }
// Feeds the acquisition sources with the step time in microseconds.
TAVO_WEAK int TavoAcq_UpdateAcquisition(void* service, void* model)
{
    if (service == nullptr || model == nullptr) return 0;
    uint64_t timeUs = static_cast<uint64_t>(Tavo_rtmGetT(model) * 1e6 + 0.5);
    return updateAcquisitionSources(service, &timeUs);
}
TAVO_WEAK void TavoAcq_FreeGroups(void) {}

// No monitoring logger is available: start-up turns monitoring off with its warning.
TAVO_WEAK int TavoMonitoring_StartupInit(void) { return 3; }
TAVO_WEAK void TavoMonitoring_SyncLogger(void) {}
TAVO_WEAK int TavoMonitoring_FinishLoggerInit(void) { return 0; }
TAVO_WEAK void TavoMonitoring_LogStart(uint16_t) {}
TAVO_WEAK void TavoMonitoring_LogStop(uint16_t) {}
TAVO_WEAK void TavoMonitoring_CloseLogger(void) {}

TAVO_WEAK int TavoBlobs_Initialize(void) { return 0; }
TAVO_WEAK int TavoBlobs_MemInit(void) { return 0; }
TAVO_WEAK void TavoBlobs_Reset(void) {}
TAVO_WEAK int TavoSnapshot_Init(void*) { return 1; }
TAVO_WEAK void TavoSnapshot_Free(void) {}
TAVO_WEAK int TavoParameter_Init(void) { return 0; }
TAVO_WEAK void TavoParameter_Free(void) {}
TAVO_WEAK int TavoSignals_Alloc(void) { return 0; }
// Applies pending parameter changes through the service's delegate, at the next step's time.
TAVO_WEAK int TavoParameters_Update(void* callback, void* model)
{
    if (callback == nullptr || model == nullptr) return 0;
    uint64_t timeUs = static_cast<uint64_t>((Tavo_rtmGetT(model) + Tavo_rtsiGetFixedStepSize(model)) * 1e6 + 0.5);
    return updateRealTimeParameters(callback, &timeUs);
}

// One partition without links: no status links, nothing to meet.
TAVO_WEAK int LienMasterSlave(RT_MemRT*) { return 0; }
TAVO_WEAK int CommRtInit(int, uint16_t* udpInPort, unsigned char*)
{
    if (udpInPort) *udpInPort = 0;
    return 0;
}
TAVO_WEAK int TavoInitMultiRecvLists(RT_MemRT*) { return 0; }
TAVO_WEAK void WaitAllNodeOk(int, RT_MemRT*, uint16_t, unsigned char*, const char*) {}
TAVO_WEAK void CommRtClose(void) {}
TAVO_WEAK int TavoUpdateSR(int) { return 0; }
TAVO_WEAK int SendPidPorts(int, int, int, uint16_t*, uint16_t*, const char*) { return 0; }
TAVO_WEAK int TvInitIOAccess(void) { return 3; }
TAVO_WEAK void TavoMultiTasking(void*, void (*)(void*), void (*)(double*, void*, int), double (*)(int, void*, int*, int*)) {}

}  // extern "C"
