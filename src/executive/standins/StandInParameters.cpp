// Stand-in for the parameter and signal pages unit (see TavoStartupStandIns.h): compiled only while no TavoParameters target
// exists. Behaves as the service would with nothing configured.
#include "executive/TavoStartupStandIns.h"

extern "C" {

// Marker: the seam test finds it in a model executable only while this stand-in is linked.
extern const char tavo_standin_TavoParameters[];
const char tavo_standin_TavoParameters[] = "TavoParameters";

int TavoParameter_Init(void) { return 0; }
void TavoParameter_Free(void) {}
int TavoSignals_Alloc(void) { return 0; }
int TavoParameter_Update(void*) { return 0; }
}  // extern "C"
