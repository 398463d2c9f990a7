// Stand-in for the monitoring logger unit (see TavoStartupStandIns.h): compiled only while no TavoMonitoring target
// exists. Behaves as the service would with nothing configured.
#include "executive/TavoStartupStandIns.h"

extern "C" {

// Marker: the seam test finds it in a model executable only while this stand-in is linked.
extern const char tavo_standin_TavoMonitoring[];
const char tavo_standin_TavoMonitoring[] = "TavoMonitoring";

// No monitoring logger is available: start-up turns monitoring off with its warning.
int TavoMonitoring_StartupInit(void) { return 3; }
void TavoMonitoring_SyncLogger(void) {}
int TavoMonitoring_FinishLoggerInit(void) { return 0; }
void TavoMonitoring_LogStart(uint16_t) {}
void TavoMonitoring_LogStop(uint16_t) {}
void TavoMonitoring_CloseLogger(void) {}
void TavoMonitoring_CheckLogger(void) {}
int TavoMonitoring_StartLogger(void) { return 0; }

}  // extern "C"
