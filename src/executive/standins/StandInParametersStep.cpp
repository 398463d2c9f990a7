// Stand-in for the parameter pages unit, the part the model step calls (it needs the model's accessors, so it
// is an object of its own): compiled only while no TavoParameters target exists.
#include "executive/TavoStartupStandIns.h"

#include "executive/TavoExternal.h"

extern "C" {

// The model and its services are the generated partition's, not a unit's: a program without a
// model (a tool, a benchmark) links this stand-in without them, and it then does nothing.
#pragma weak Tavo_rtmGetT
#pragma weak Tavo_rtsiGetFixedStepSize
#pragma weak updateRealTimeParameters

// Applies pending parameter changes through the service's delegate, at the next step's time.
int TavoParameters_Update(void* callback, void* model)
{
    if (callback == nullptr || model == nullptr || Tavo_rtmGetT == nullptr || updateRealTimeParameters == nullptr ||
        Tavo_rtsiGetFixedStepSize == nullptr)
        return 0;
    uint64_t timeUs = static_cast<uint64_t>((Tavo_rtmGetT(model) + Tavo_rtsiGetFixedStepSize(model)) * 1e6 + 0.5);
    return updateRealTimeParameters(callback, &timeUs);
}

}  // extern "C"
