// The acquisition send block "TV_SEND": registers the signals on its input as one acquisition
// group (1 to 25) with the executive at model start; nothing per step.
#include <stdio.h>

#include "executive/TavoErrorStatus.h"
#include "simulink/BlockExternals.h"
#include "simulink/BlockSupport.h"
#include "simulink/HostBlocks.h"

namespace {

// All the work happens in mdlInitializeConditions, which hands the input's signal pointers, its
// width and the group index to the executive. The step and terminate callbacks are empty, as the
// block allocates nothing. A group number out of range sets the error status and leaves the
// signals unregistered.
const char kColumn[] = "SEND";
char sMessage[512];

void mdlInitializeSizes(SimStruct* S) {
    sfSetNumSFcnParams(S, 1);
    if (sfGetSFcnParamsCount(S) != 1) {
        sfSetErrorStatus(S, "S-Function send needs 1 parameters.");
        return;
    }
    // An error that is already set is kept, rather than being replaced by one from the checks
    // below.
    if (sfGetErrorStatus(S) != nullptr) return;
    static const int kInts[] = {0};
    if (!TavoBlocks::checkNumericParams(S, "TV_SEND", kInts, 1, false, sMessage, sizeof sMessage)) return;
    sfSetNumContStates(S, 0);
    sfSetNumDiscStates(S, 0);
    if (sfSetNumInputPorts(S, 1) || sfSetNumOutputPorts(S, 0)) {
        snprintf(sMessage, sizeof sMessage, "TV_SEND (%s): the model has no input port record.", sfGetPath(S));
        sfSetErrorStatus(S, sMessage);
        return;
    }
    // The width follows the connected signal, so it is read back only at model start.
    sfSetInputPortWidth(S, 0, SFUN_DYNAMIC_WIDTH);
    sfSetInputPortDirectFeedThrough(S, 0, 1);
    sfSetNumSampleTimes(S, 1);
    sfSetNumRWork(S, 0);
    sfSetNumIWork(S, 5);
    sfSetNumPWork(S, 0);
    sfSetNumModes(S, 0);
    sfSetNumNonsampledZCs(S, 0);
    sfSetOptions(S, 2);
}

void mdlInitializeSampleTimes(SimStruct* S) {
    sfSetSampleTime(S, 0, 0.0);
    sfSetOffsetTime(S, 0, 1.0);
}

void mdlInitializeConditions(SimStruct* S) {
    // Zero is itself a refused number, so a parameter that leaves the variable unset ends in the
    // error below.
    int group = 0;
    TavoBlocks::paramInt(S, 0, &group);
    if (group <= 0 || group > 25) {
        TAVO_BLOCK_PRINT(4, TAVO_TRACE_ERROR, kColumn, "Bad acquisition group number: %d", group);
        TavoSetErrorStatus(TAVO_ERR_ACQ_GROUP_NUMBER, "TV_SEND");
        return;
    }
    int* iwork = sfGetIWork(S);
    if (iwork != nullptr) {
        iwork[0] = 0;
        iwork[1] = group;
    }
    // The executive counts groups from zero: group 1 becomes index 0 and group 25 becomes 24.
    TavoAcq_Register(sfGetInputPortRealSignalPtrs(S, 0), sfGetInputPortWidth(S, 0), group - 1);
}

void mdlOutputs(SimStruct*, int) {}
void mdlTerminate(SimStruct*) {}

}  // namespace

extern "C" void TV_SEND(SimStruct* S) {
    S->mdlInitializeSizes = mdlInitializeSizes;
    S->mdlInitializeSampleTimes = mdlInitializeSampleTimes;
    S->mdlInitializeConditions = mdlInitializeConditions;
    S->mdlOutputs = mdlOutputs;
    S->mdlTerminate = mdlTerminate;
}
