// Stand-in for the blobs unit (see TavoStartupStandIns.h): compiled only while no TavoBlobs target
// exists. Behaves as the service would with nothing configured.
#include "executive/TavoStartupStandIns.h"

extern "C" {

// Marker: the seam test finds it in a model executable only while this stand-in is linked.
extern const char tavo_standin_TavoBlobs[];
const char tavo_standin_TavoBlobs[] = "TavoBlobs";

int TavoBlobs_Initialize(void) { return 0; }
int TavoBlobs_MemInit(void) { return 0; }
void TavoBlobs_Reset(void) {}
int TavoBlobs_Handle(void) { return 0; }
// Nothing to register with: every id counts as registered, so nobody registers.
int TavoBlobs_RegisterCallback(const char*, BlobFunc_CB, BlobUsrPtr) { return 0; }
uint8_t TavoBlobs_IdHasCallbackRegistered(const char*) { return 1; }

}  // extern "C"
