// The monitoring block "tvmonitor": switches on the executive's monitoring probes it needs and
// copies their current values to its outputs every step (computation time, step size, idle time,
// overrun count, named probes), with an input that resets the overrun count.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "executive/TavoIoCallbacks.h"
#include "simulink/BlockExternals.h"
#include "simulink/BlockSupport.h"
#include "simulink/HostBlocks.h"

namespace {

// The selector parameters decide the port layout, which mdlInitializeSizes declares and
// mdlInitializeConditions walks again in the same order to store the signal pointers. The record
// holding them lives in pwork[0] from model start until mdlTerminate. The first mdlOutputs call
// resolves the probe names and sets the probe switches before it reads any value; later calls only
// read. A change to the port order has to be made in both initialization methods.
const char kColumn[] = "TvMonitor";
const char kSeparators[] = ",;\t\n";
// Static because the error status points at the text instead of copying it. All blocks of this
// type share it, so a later message overwrites an earlier one.
char sMessage[256];

// Allocated zeroed, so a null output pointer means that the output is not selected, and active
// stays 0 until a logger has been found.
struct TvMonLocalData {
    uint8_t active;
    const double* const* resetInput;
    double previousReset;
    double* computation;
    double* stepSize;
    double* idle;
    double* overruns;
    double* probeValues;
    volatile uint8_t resetOutputs;
    uint32_t probeCount;
    uint16_t* probeIds;
    TavoMonitoringLogger* logger;
};

// The value is cut to an integer before the test: 0.5 counts as off, -1 as on. A parameter that
// cannot be read counts as off.
bool selector(const SimStruct* S, int index) {
    double v = 0.0;
    return TavoBlocks::paramDouble(S, index, &v) && static_cast<long long>(v) != 0;
}

// Parameter 6 as text in a new buffer of 8 x elements + 1 characters (NULL without memory).
char* probeText(const SimStruct* S) {
    const double* p = sfGetSFcnParam(S, 5);
    int size = 8 * sfGetNumberOfElements(p) + 1;
    char* text = static_cast<char*>(malloc(static_cast<size_t>(size)));
    if (text != nullptr) sfGetString(p, text, size);
    return text;
}

// Consumes the text, since strtok_r writes terminators into it; firstStep therefore fetches a
// fresh copy. Runs of separators count as one, so "a,,b;" gives 2. A space is not a separator and
// stays part of the name.
int countNames(char* text) {
    int n = 0;
    char* save = nullptr;
    for (char* t = strtok_r(text, kSeparators, &save); t != nullptr; t = strtok_r(nullptr, kSeparators, &save)) ++n;
    return n;
}

// Values lie in one flat array with a fixed number per probe. An id past the end reads as 0, but
// the caller must have checked that the array exists.
double current(const TavoMonitoringLogger* l, uint32_t id) {
    if (id >= l->numProbes) return 0.0;
    return l->values[static_cast<size_t>(id) * TAVO_MON_VALUES_PER_PROBE + TAVO_MON_CURRENT_VALUE];
}

void setProbe(TavoMonitoringLogger* l, uint32_t id, bool on) {
    if (l->probeSwitch != nullptr && id < l->numProbes) l->probeSwitch[id] = on ? 1 : 0;
}

void mdlInitializeSizes(SimStruct* S) {
    sfSetNumSFcnParams(S, 6);
    if (sfGetSFcnParamsCount(S) != 6) {
        snprintf(sMessage, sizeof sMessage, "TvMonitor block received %d parameters while %d expected.",
                 sfGetSFcnParamsCount(S), 6);
        sfSetErrorStatus(S, sMessage);
        return;
    }
    static const int kSelectors[] = {0, 1, 2, 3, 4};
    if (!TavoBlocks::checkNumericParams(S, "TvMonitor", kSelectors, 5, true, sMessage, sizeof sMessage)) return;
    sfSetNumContStates(S, 0);
    sfSetNumDiscStates(S, 0);
    bool reset = selector(S, 3);
    int outputs = 0;
    // Each selected value gets one port, and all named probes share a single one. Selectors 1, 0,
    // 1, 1, 1 give four outputs.
    for (int i = 0; i < 5; ++i) outputs += selector(S, i) ? 1 : 0;
    if (sfSetNumInputPorts(S, reset ? 1 : 0) || sfSetNumOutputPorts(S, outputs)) {
        snprintf(sMessage, sizeof sMessage, "TvMonitor (%s): the model has too few port records.", sfGetPath(S));
        sfSetErrorStatus(S, sMessage);
        return;
    }
    if (reset) {
        sfSetInputPortWidth(S, 0, 1);
        sfSetInputPortDirectFeedThrough(S, 0, 1);
    }
    int port = 0;
    // Ports are packed without gaps: with selectors 1, 0, 1, 1, 1 the computation time is port 0,
    // the idle time 1, the overruns 2 and the named probes 3.
    for (int i = 0; i < 4; ++i)
        if (selector(S, i)) sfSetOutputPortWidth(S, port++, 1);
    if (selector(S, 4)) {
        char* text = probeText(S);
        if (text == nullptr) {
            sfSetErrorStatus(S, "TvMonitor: not enough memory");
            return;
        }
        // One element per name; the width is read back at model start as the probe count.
        sfSetOutputPortWidth(S, port, countNames(text));
        free(text);
    }
    sfSetOptions(S, 18);
    sfSetNumSampleTimes(S, 1);
    sfSetNumPWork(S, 1);
    sfSetNumRWork(S, 0);
    sfSetNumIWork(S, 0);
    sfSetNumModes(S, 0);
    sfSetNumNonsampledZCs(S, 0);
}

void mdlInitializeSampleTimes(SimStruct* S) {
    sfSetSampleTime(S, 0, 0.0);
    sfSetOffsetTime(S, 0, 1.0);
}

void mdlInitializeConditions(SimStruct* S) {
    // Past the first step a repeated call must not allocate again, or the record in pwork[0] would
    // be lost.
    if (!__atomic_load_n(&quarnstruct.IsFirstStep, __ATOMIC_RELAXED)) return;
    void** pwork = sfGetPWork(S);
    if (pwork == nullptr) return;
    TvMonLocalData* d = static_cast<TvMonLocalData*>(calloc(1, sizeof(TvMonLocalData)));
    // Stored before the null check, so that mdlOutputs and mdlTerminate find null and do nothing
    // after a failed allocation.
    pwork[0] = d;
    if (d == nullptr) {
        TAVO_BLOCK_PRINT(4, TAVO_TRACE_ERROR, kColumn, "TvMonitor : TvMonLocalData memory allocation error");
        return;
    }
    d->resetOutputs = 0;
    Register_CB_Pause(d, fctResetOutputs);
    d->logger = TavoMonitoring_GetLogger();
    if (d->logger == nullptr) {
        TAVO_BLOCK_PRINT(4, TAVO_TRACE_ERROR, kColumn, "Please report TvMonitor error %d (could not get object)", 2);
        TavoSetErrorStatus(TAVO_ERR_INVALID_PARAMETERS, "tvmonitor");
        return;
    }
    d->logger->analyze = 1;
    d->active = 1;
    int port = 0;
    if (selector(S, 0)) d->computation = sfGetOutputPortRealSignal(S, port++);
    if (selector(S, 1)) d->stepSize = sfGetOutputPortRealSignal(S, port++);
    if (selector(S, 2)) d->idle = sfGetOutputPortRealSignal(S, port++);
    if (selector(S, 3)) {
        d->overruns = sfGetOutputPortRealSignal(S, port++);
        d->resetInput = sfGetInputPortRealSignalPtrs(S, 0);
    }
    d->probeCount = 0;
    if (selector(S, 4)) {
        d->probeValues = sfGetOutputPortRealSignal(S, port);
        int width = sfGetOutputPortWidth(S, port);
        d->probeCount = width > 0 ? static_cast<uint32_t>(width) : 0;
        // At least one element is requested, because malloc(0) may return null and would look like
        // a lack of memory.
        d->probeIds = static_cast<uint16_t*>(malloc(sizeof(uint16_t) * (d->probeCount > 0 ? d->probeCount : 1)));
        if (d->probeIds == nullptr) {
            // The block is already active here, so the count must be zero to keep mdlOutputs from
            // indexing the null id array.
            d->probeCount = 0;
            TAVO_BLOCK_PRINT(4, TAVO_TRACE_ERROR, kColumn, "TvMonitor: not enough memory");
            TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "tvmonitor");
            return;
        }
        // Until firstStep resolves a name its output shows -1, also when firstStep runs out of
        // memory.
        for (uint32_t i = 0; i < d->probeCount; ++i) d->probeIds[i] = TAVO_MON_NO_PROBE;
    }
}

// The first step: resolve the probe names, then switch the probes the outputs need.
void firstStep(SimStruct* S, TvMonLocalData* d) {
    TavoMonitoringLogger* l = d->logger;
    if (selector(S, 4)) {
        char* text = probeText(S);
        if (text == nullptr) {
            TAVO_BLOCK_PRINT(4, TAVO_TRACE_ERROR, kColumn, "TvMonitor: not enough memory");
            TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "tvmonitor");
            return;
        }
        char* save = nullptr;
        uint32_t i = 0;
        for (char* t = strtok_r(text, kSeparators, &save); t != nullptr && i < d->probeCount;
             t = strtok_r(nullptr, kSeparators, &save), ++i) {
            d->probeIds[i] = TavoMonitoring_GetProbeId(t);
            if (d->probeIds[i] == TAVO_MON_NO_PROBE) {
                TAVO_BLOCK_PRINT(4, TAVO_TRACE_WARNING, kColumn, "Monitoring probe \"%s\" not found. Will be ignored.", t);
            } else {
                setProbe(l, d->probeIds[i], true);
                TAVO_BLOCK_PRINT(3, TAVO_TRACE_INFO, kColumn, "Monitoring probe \"%s\" found with id %d.", t,
                                 d->probeIds[i]);
            }
        }
        free(text);
    }
    // Probes 1 and 11 to 14 are the five terms that mdlOutputs adds up for the computation time,
    // so they are switched together.
    bool p1 = selector(S, 0);
    setProbe(l, 1, p1);
    for (uint32_t id = 11; id <= 14; ++id) setProbe(l, id, p1);
    setProbe(l, 16, selector(S, 1));
    setProbe(l, 20, selector(S, 2));
    for (uint32_t id = 17; id <= 19; ++id) setProbe(l, id, true);
    setProbe(l, 21, selector(S, 3));
    setProbe(l, 16, true);
    setProbe(l, 0, true);
    for (uint32_t id = 22; id < l->numProbes; ++id) setProbe(l, id, true);
}

void mdlOutputs(SimStruct* S, int) {
    void** pwork = sfGetPWork(S);
    TvMonLocalData* d = pwork != nullptr ? static_cast<TvMonLocalData*>(pwork[0]) : nullptr;
    if (d == nullptr || !d->active) return;
    if (__atomic_load_n(&quarnstruct.IsFirstStep, __ATOMIC_RELAXED)) firstStep(S, d);
    const TavoMonitoringLogger* l = d->logger;
    // Without values the outputs keep what they held, and a pending reset waits for a later step.
    if (l->values == nullptr) return;
    double computation = 0.0, step = 0.0, idle = 0.0, overruns = 0.0;
    // A pending reset shows 0 on the four fixed outputs for one step only; the named probes still
    // show their current values.
    if (d->resetOutputs) {
        d->resetOutputs = 0;
    } else {
        computation = current(l, 12) + current(l, 13) + current(l, 11) + current(l, 14) + current(l, 1);
        step = current(l, 16);
        idle = current(l, 20);
        overruns = current(l, 21);
    }
    if (d->computation) *d->computation = computation;
    if (d->stepSize) *d->stepSize = step;
    if (d->idle) *d->idle = idle;
    if (d->overruns) *d->overruns = overruns;
    if (d->probeValues)
        for (uint32_t i = 0; i < d->probeCount; ++i)
            d->probeValues[i] = d->probeIds[i] == TAVO_MON_NO_PROBE ? -1.0 : current(l, d->probeIds[i]);
    if (d->overruns && d->resetInput) {
        double in = *d->resetInput[0];
        // Only a direct change from 0 to 1 resets: 0, 1, 1 resets once, and 0, 0.5, 1 not at all.
        // The previous value starts at 0, so an input of 1 at the first step resets at once.
        if (in == 1.0 && d->previousReset == 0.0) {
            TavoLastOverrunStep = 0.0;
            TavoNbOverrun = 0;
        }
        d->previousReset = in;
    }
}

void mdlTerminate(SimStruct* S) {
    void** pwork = sfGetPWork(S);
    TvMonLocalData* d = pwork != nullptr ? static_cast<TvMonLocalData*>(pwork[0]) : nullptr;
    if (d == nullptr) return;
    // An inactive record is freed too: it was allocated all the same.
    if (d->active && d->logger != nullptr) {
        free(d->logger->values);
        // Cleared so that another block holding the same logger frees null here and returns early
        // from mdlOutputs.
        d->logger->values = nullptr;
    }
    free(d->probeIds);
    free(d);
    pwork[0] = nullptr;
}

}  // namespace

// Only raises the flag; the output signals themselves are written by the next mdlOutputs call.
extern "C" void fctResetOutputs(void* localData) {
    if (localData != nullptr) static_cast<TvMonLocalData*>(localData)->resetOutputs = 1;
}

extern "C" void tvmonitor(SimStruct* S) {
    S->mdlInitializeSizes = mdlInitializeSizes;
    S->mdlInitializeSampleTimes = mdlInitializeSampleTimes;
    S->mdlInitializeConditions = mdlInitializeConditions;
    S->mdlOutputs = mdlOutputs;
    S->mdlTerminate = mdlTerminate;
}
