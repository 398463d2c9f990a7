// Stand-in for the acquisition unit, the part the model step calls (it needs the model's accessors, so it
// is an object of its own): compiled only while no TavoAcquisition target exists.
#include "executive/TavoStartupStandIns.h"

#include "executive/TavoExternal.h"

extern "C" {

// The model and its services are the generated partition's, not a unit's: a program without a
// model (a tool, a benchmark) links this stand-in without them, and it then does nothing.
#pragma weak Tavo_rtmGetT
#pragma weak Tavo_rtsiGetFixedStepSize
#pragma weak updateAcquisitionSources

// Feeds the acquisition sources with the step time in microseconds.
int TavoAcq_UpdateAcquisition(void* service, void* model)
{
    if (service == nullptr || model == nullptr || Tavo_rtmGetT == nullptr || updateAcquisitionSources == nullptr)
        return 0;
    uint64_t timeUs = static_cast<uint64_t>(Tavo_rtmGetT(model) * 1e6 + 0.5);
    return updateAcquisitionSources(service, &timeUs);
}
void TavoAcq_FreeGroups(void) {}

}  // extern "C"
