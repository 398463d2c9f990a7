// Stand-in for the snapshot unit (see TavoStartupStandIns.h): compiled only while no TavoSnapshot target
// exists. Behaves as the service would with nothing configured.
#include "executive/TavoStartupStandIns.h"

extern "C" {

// Marker: the seam test finds it in a model executable only while this stand-in is linked.
extern const char tavo_standin_TavoSnapshot[];
const char tavo_standin_TavoSnapshot[] = "TavoSnapshot";

int TavoSnapshot_Init(void*) { return 1; }
void TavoSnapshot_Free(void) {}
int TavoSnapshot_Take(void*, int, int) { return 0; }
int TavoSnapshot_WaitIsDone(void) { return 0; }
int TavoSnapshot_RestorePrep(void*) { return 0; }
int TavoSnapshot_Restore(void*) { return 0; }
int TavoSnapshot_IsDone(void) { return 0; }
int TavoSnapshot_Feedback(int, int, const char*) { return 0; }

}  // extern "C"
