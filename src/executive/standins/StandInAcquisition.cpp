// Stand-in for the acquisition groups and probe control unit (see TavoStartupStandIns.h): compiled only while no TavoAcquisition target
// exists. Behaves as the service would with nothing configured.
#include "executive/TavoStartupStandIns.h"

extern "C" {

// Marker: the seam test finds it in a model executable only while this stand-in is linked.
extern const char tavo_standin_TavoAcquisition[];
const char tavo_standin_TavoAcquisition[] = "TavoAcquisition";

int TavoAcq_Init(void*) { return 0; }
int TavoAcq_MonitoringInit(void*) { return 0; }
int TavoAcq_MemInit(void*) { return 0; }
int TavoAcq_Synchronize(void) { return 0; }
int TavoProbeCtrl_Init(void) { return 0; }
int TavoMonitoring_FinishCtrlInit(void*) { return 0; }
int TavoAcq_Data(void*, int) { return 0; }
int TavoAcq_OpenCloseFile(int, int) { return 0; }
}  // extern "C"
