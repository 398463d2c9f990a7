// Stand-in for the direct port I/O and interrupt masking unit (see TavoStartupStandIns.h): compiled only while no TavoPortIo target
// exists. Behaves as the service would with nothing configured.
#include "executive/TavoStartupStandIns.h"

extern "C" {

// Marker: the seam test finds it in a model executable only while this stand-in is linked.
extern const char tavo_standin_TavoPortIo[];
const char tavo_standin_TavoPortIo[] = "TavoPortIo";

int TvInitIOAccess(void) { return 3; }
void _enable_interrupts(void) {}
void _disable_interrupts(void) {}

}  // extern "C"
