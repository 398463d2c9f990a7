// Stand-in for the rate threads of a multitasking model unit (see TavoStartupStandIns.h): compiled only while no TavoMultiTasking target
// exists. Behaves as the service would with nothing configured.
#include "executive/TavoStartupStandIns.h"

extern "C" {

// Marker: the seam test finds it in a model executable only while this stand-in is linked.
extern const char tavo_standin_TavoMultiTasking[];
const char tavo_standin_TavoMultiTasking[] = "TavoMultiTasking";

void TavoMultiTasking(void*, void (*)(void*), void (*)(double*, void*, int), double (*)(int, void*, int*, int*)) {}

}  // extern "C"
