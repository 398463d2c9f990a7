// The parameter receive block "RECV_Param": its output is a vector of doubles that the host
// writes through the executive's received-parameters record; nothing per step.
#include <stdio.h>

#include "executive/TavoInit.h"
#include "simulink/BlockExternals.h"
#include "simulink/BlockSupport.h"
#include "simulink/HostBlocks.h"

namespace {

// Static storage, because the structure keeps only the pointer to an error text: a message built
// in a local buffer would be gone when the callback returns.
char sMessage[512];

// Parameter 0 is the number of values and parameter 1 the vector of initial values. Both are
// tested before the output port is declared, so a failed test returns with no port width set.
void mdlInitializeSizes(SimStruct* S) {
    sfSetNumSFcnParams(S, 2);
    if (sfGetSFcnParamsCount(S) != 2) return;
    static const int kInts[] = {0};
    if (!TavoBlocks::checkNumericParams(S, "RECV_Param", kInts, 1, false, sMessage, sizeof sMessage)) return;
    int width = 0;
    TavoBlocks::paramInt(S, 0, &width);
    // The initial values are copied into the output: they must cover it.
    if (width < 0 || width > (1 << 28) || sfGetNumberOfElements(sfGetSFcnParam(S, 1)) < width) {
        // A width of 4 with three initial values ends here, while four or more pass. Width 0
        // passes with any vector.
        snprintf(sMessage, sizeof sMessage,
                 "RECV_Param (%s): %d values need at least as many initial values (%d given).", sfGetPath(S), width,
                 sfGetNumberOfElements(sfGetSFcnParam(S, 1)));
        sfSetErrorStatus(S, sMessage);
        return;
    }
    sfSetNumContStates(S, 0);
    sfSetNumDiscStates(S, 0);
    if (sfSetNumInputPorts(S, 0) || sfSetNumOutputPorts(S, 1)) {
        snprintf(sMessage, sizeof sMessage, "RECV_Param (%s): the model has no output port record.", sfGetPath(S));
        sfSetErrorStatus(S, sMessage);
        return;
    }
    sfSetOutputPortWidth(S, 0, width);
    sfSetNumSampleTimes(S, 1);
    sfSetNumRWork(S, 0);
    sfSetNumIWork(S, 0);
    sfSetNumPWork(S, 0);
    sfSetNumModes(S, 0);
    sfSetNumNonsampledZCs(S, 0);
    sfSetOptions(S, 2);
}

void mdlInitializeSampleTimes(SimStruct* S) {
    // The same pair that SimulinkCode::setContinuousSampleTime sets.
    sfSetSampleTime(S, 0, 0.0);
    sfSetOffsetTime(S, 0, 1.0);
}

void mdlInitializeConditions(SimStruct* S) {
    int width = 0;
    TavoBlocks::paramInt(S, 0, &width);
    double* out = sfGetOutputPortRealSignal(S, 0);
    // Never announce more values than the output the model bound holds.
    int bound = sfGetOutputPortWidth(S, 0);
    if (width > bound) width = bound;
    // The record is filled before the first-step test below, so it points at the current output
    // even when the initial values are not copied.
    TavoRecvSimulinkData.width = width;
    TavoRecvSimulinkData.buffer = out;
    TavoRecvSimulinkData.enabled = 1;
    TavoSignals_Register(width * 8);
    // When the flag is clear, the output keeps what it holds instead of being set back to the
    // initial values.
    if (!__atomic_load_n(&quarnstruct.IsFirstStep, __ATOMIC_RELAXED)) return;
    const double* initial = sfGetSFcnParam(S, 1);
    int available = sfGetNumberOfElements(initial);
    // A parameter starts with its two dimensions, so the values begin at index 2: with width 3,
    // initial[2] to initial[4] go to out[0] to out[2].
    for (int i = 0; i < width && i < available; ++i) out[i] = initial[2 + i];
    // The length is in bytes, 8 per double: 3 values give 24.
    TavoRtModel_InitializeAssociatedParameters(out, static_cast<unsigned>(width) * 8u);
}

void mdlOutputs(SimStruct*, int) {}
void mdlTerminate(SimStruct*) {}

}  // namespace

extern "C" void RECV_Param(SimStruct* S) {
    S->mdlInitializeSizes = mdlInitializeSizes;
    S->mdlInitializeSampleTimes = mdlInitializeSampleTimes;
    S->mdlInitializeConditions = mdlInitializeConditions;
    S->mdlOutputs = mdlOutputs;
    S->mdlTerminate = mdlTerminate;
}
