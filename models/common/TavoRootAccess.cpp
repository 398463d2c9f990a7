// The root accessors, the timing engine and the snapshot images the executive reaches the
// partition through (executive/TavoExternal.h), over TavoRoot.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "common/TavoPartition.h"
#include "executive/TavoExternal.h"

namespace {

// The cast is unchecked, so the handle must point at a TavoRoot. Null stays null, and the
// functions that accept null test for it before they dereference.
TavoRoot* R(void* model) { return static_cast<TavoRoot*>(model); }

// The engine keeps what its start-up checked; the task times themselves are the partition's:
// its MdlUpdate advances them, the engine only derives the sample hits from the ticks.
struct Engine {
    TavoRoot* root = nullptr;
    int numST = 0;
    double step = 0.0;
    // Base steps between two hits of each rate. Entries below numST are at least 1 once root is
    // set, so the modulo in the hit update never divides by zero.
    long long ratio[TAVO_MAX_RATES] = {};
};
// One engine per process. While its root is null, the next-hit query returns 0.0 and the hit
// update does nothing.
Engine gEngine;

}  // namespace

extern "C" {

// Returns null on success, otherwise the reason as a static string. The engine is cleared first
// and its root set last, so a refused model leaves it switched off, even though the times and hits
// of rates checked earlier may already be written.
const char* Tavo_rtmInitTimingEngine(void* model) {
    gEngine = Engine{};
    TavoRoot* root = R(model);
    if (root == nullptr) return "no model";
    TavoTiming* t = &root->timing;
    int numST = root->sizes.numSampleTimes;
    if (numST < 1 || numST > TAVO_MAX_RATES) return "invalid number of sample times";
    double step = t->fixedStep;
    // The negated comparison also catches NaN, which would slip through a plain step <= 0.0 test.
    // The period and offset checks below use the same form.
    if (!(step > 0.0) || !isfinite(step)) return "invalid fixed step size";
    for (int r = 0; r < numST; ++r) {
        double p = t->samplePeriods[r];
        double o = t->sampleOffsets[r];
        if (!(p >= 0.0) || !isfinite(p)) return "invalid sample period";
        // An offset must lie inside its period. A rate with period 0 has no such upper bound and
        // keeps the ratio 1, a hit on every base step.
        if (!(o >= 0.0) || (p > 0.0 && o >= p)) return "invalid sample offset";
        if (t->sampleTimeTaskIds[r] < 0 || t->sampleTimeTaskIds[r] >= numST) return "invalid task identifier";
        long long ratio = 1;
        if (p > 0.0) {
            double q = p / step;
            ratio = llround(q);
            // The tolerance is relative, so rounding in the division is forgiven. Period 0.001
            // with step 0.00005 gives q near 20 and ratio 20, while 0.0000625 gives q near 1.25,
            // rounds to 1 and is refused. A period below half a step rounds to 0 and is refused
            // too.
            if (ratio < 1 || fabs(q - static_cast<double>(ratio)) > 1e-9 * q) return "sample period is not a multiple of the step";
        }
        gEngine.ratio[r] = ratio;
        t->tArray[r] = t->tStart;
        // Every rate hits at the start, which agrees with the modulo rule at tick 0.
        t->sampleHits[r] = 1;
    }
    gEngine.root = root;
    gEngine.numST = numST;
    gEngine.step = step;
    return nullptr;
}

// Time of the next base step, taken from the first task time, so the result moves on only after
// the partition has advanced its clock.
double rt_SimGetNextSampleHit(void) {
    if (gEngine.root == nullptr) return 0.0;
    return gEngine.root->timing.tArray[0] + gEngine.step;
}

void rt_SimUpdateDiscreteTaskSampleHits(int numSampleTimes, void* timingData, int* sampleHits, double* tArray) {
    (void)tArray;  // already advanced by the partition's update
    TavoTiming* t = static_cast<TavoTiming*>(timingData);
    if (t == nullptr || sampleHits == nullptr || gEngine.root == nullptr) return;
    // The smaller count keeps the loop within the ratios that start-up filled in.
    int n = numSampleTimes < gEngine.numST ? numSampleTimes : gEngine.numST;
    for (int r = 0; r < n; ++r) {
        // All rates are judged by the tick of rate 0, because the ratios count base steps. Both
        // words are needed: high 1 and low 4 make 4294967300, a hit for ratio 20, whereas the low
        // word alone would give 4 and no hit.
        unsigned long long ticks = (static_cast<unsigned long long>(t->clockTickH[0]) << 32) | t->clockTick[0];
        sampleHits[r] = ticks % static_cast<unsigned long long>(gEngine.ratio[r]) == 0 ? 1 : 0;
    }
}

const char* Tavo_rtmGetErrorStatus(void* model) { return R(model)->errorStatus; }
// Only the pointer is stored, so the text must outlive its use as the status. Null clears the
// error.
void Tavo_rtmSetErrorStatus(void* model, const char* errorStatus) { R(model)->errorStatus = errorStatus; }
char* Tavo_rtmGetModelName(void) {
    TavoRoot* root = TavoPartition_Current();
    // The name comes from the root registered last, not from a handle. The caller owns the copy
    // and releases it with free.
    return strdup(root != nullptr && root->self.modelName != nullptr ? root->self.modelName : "");
}
const char* Tavo_rtsiGetSolverName(void* model) { return R(model)->solverInfo.solverName; }
void Tavo_rtsiSetSolverName(void* model, const char* name) { R(model)->solverInfo.solverName = name; }
// This is the solver record's step. The timing engine reads timing.fixedStep instead, so the two
// fields have to agree.
double Tavo_rtsiGetFixedStepSize(void* model) { return R(model)->solverInfo.fixedStep; }
void Tavo_rtsiSetSolverStopTime(void* model, double t) { R(model)->solverInfo.stopTime = t; }
void* Tavo_rtmGetRTWSolverInfo(void* model) { return &R(model)->solverInfo; }
double Tavo_rtmGetTStart(void* model) { return R(model)->timing.tStart; }
void Tavo_rtmSetTStart(void* model, double t) { R(model)->timing.tStart = t; }
double Tavo_rtmGetT(void* model) { return R(model)->timing.tArray[0]; }
// Hands out the live array, one time per rate, whereas Tavo_rtmSetT changes the first entry alone.
double* Tavo_rtmGetTPtr(void* model) { return R(model)->timing.tArray; }
void Tavo_rtmSetT(void* model, double t) { R(model)->timing.tArray[0] = t; }
void* Tavo_rtmGetTimingData(void* model) { return &R(model)->timing; }
int* Tavo_rtmGetSampleHitPtr(void* model) { return R(model)->timing.sampleHits; }
int* Tavo_rtmGetPerTaskSampleHitsPtr(void* model) { return R(model)->timing.perTaskSampleHits; }
int Tavo_rtmGetNumSampleTimes(void* model) { return R(model)->sizes.numSampleTimes; }
double Tavo_rtmGetSampleTime(void* model, int i) {
    TavoRoot* root = R(model);
    return i >= 0 && i < root->sizes.numSampleTimes ? root->timing.samplePeriods[i] : 0.0;
}
int Tavo_rtmGetNumBlockParams(void* model) { return R(model)->sizes.numBlockParams; }
int Tavo_rtmGetNumBlockIO(void* model) { return R(model)->sizes.numBlockIO; }
void* Tavo_rtmGetBlockIO(void* model) { return R(model)->blockIO; }
void* Tavo_rtmGetDefaultParam(void* model) { return R(model)->defaultParam; }
void* Tavo_rtmGetDWork(void* model) { return R(model)->dwork; }
// TavoRoot has no storage for continuous states, derivatives or zero crossings, so the accessors
// for them answer null or 0.
void* Tavo_rtmGetContStates(void*) { return nullptr; }
int Tavo_rtmGetNumContStates(void* model) { return R(model)->sizes.numContStates; }
void* Tavo_rtmGetdX(void*) { return nullptr; }
void* Tavo_rtmGetContStateDisabled(void*) { return nullptr; }
int Tavo_rtmGetNumNonSampledZCs(void*) { return 0; }
void* Tavo_rtmGetPrevZCSigState(void*) { return nullptr; }
void* Tavo_rtmGetZcSignalValues(void*) { return nullptr; }
uint8_t Tavo_rtmGetZCCacheNeedsReset(void* model) { return R(model)->flags.zcCacheNeedsReset; }
void Tavo_rtmSetZCCacheNeedsReset(void* model, uint8_t flag) { R(model)->flags.zcCacheNeedsReset = flag; }
uint8_t Tavo_rtmGetDerivCacheNeedsReset(void* model) { return R(model)->flags.derivCacheNeedsReset; }
void Tavo_rtmSetDerivCacheNeedsReset(void* model, uint8_t flag) { R(model)->flags.derivCacheNeedsReset = flag; }
uint8_t Tavo_rtmGetStopRequested(void* model) { return R(model)->timing.stopRequested; }
void Tavo_rtmSetStopRequested(void* model, uint8_t flag) { R(model)->timing.stopRequested = flag; }
int Tavo_rtmGetNumU(void* model) { return R(model)->sizes.numU; }
int Tavo_rtmGetNumY(void* model) { return R(model)->sizes.numY; }
int Tavo_rtmGetNumSFcnParams(void*) { return 0; }

// Snapshot images: the sizes record, the model flags and the timing record, all value-only.
int Tavo_GetSizesSize(void) { return static_cast<int>(sizeof(TavoSizes)); }
void* Tavo_GetSizesPtr(void* model) { return &R(model)->sizes; }
int Tavo_GetModelDataSize(void) { return static_cast<int>(sizeof(TavoModelFlags)); }
int Tavo_rtmGetModelDataSize(void) { return Tavo_GetModelDataSize(); }
void* Tavo_GetModelDataPtr(void* model) { return &R(model)->flags; }
int Tavo_GetTimingSize(void) { return static_cast<int>(sizeof(TavoTiming)); }
int Tavo_rtmGetTimingDataSize(void) { return Tavo_GetTimingSize(); }
void* Tavo_GetTimingPtr(void* model) { return &R(model)->timing; }
// Returns 1 with a heap copy the caller must free, or -1 with *copy null when memory runs out.
int Tavo_rtmCopyTimingData(void* model, void** copy) {
    *copy = malloc(sizeof(TavoTiming));
    if (*copy == nullptr) return -1;
    memcpy(*copy, &R(model)->timing, sizeof(TavoTiming));
    return 1;
}
void* extractSimStructFromRTmodelpp(void** p) { return p != nullptr && *p != nullptr ? &R(*p)->self : nullptr; }
void* extractSimStructFromRTmodelp(void* p) { return p != nullptr ? &R(p)->self : nullptr; }
// The trim feature does not run on this target.
void TavoKaldoTrim(void) {}
// The length is the current root's dworkSize, so both buffers must hold that many bytes and must
// not overlap. Pointer work vectors are copied as addresses, not as what they point to. Returns
// the bytes copied, 0 when refused.
int TavoSnapshot_Copy_DWork(const void* source, void* destination) {
    TavoRoot* root = TavoPartition_Current();
    if (root == nullptr || source == nullptr || destination == nullptr) return 0;
    memcpy(destination, source, root->dworkSize);
    return static_cast<int>(root->dworkSize);
}
// Overwrites ticks, task times, hits and the stop request in place, so pointers into the record
// stay valid. The engine's ratios are not part of the image and remain those of the last start-up.
int TavoSnapshot_Copy_TimingData(const void* timingImage, void* model) {
    if (timingImage == nullptr || model == nullptr) return 0;
    memcpy(&R(model)->timing, timingImage, sizeof(TavoTiming));
    return static_cast<int>(sizeof(TavoTiming));
}
int TavoSnapshot_Copy_ModelData(const void* modelDataImage, void* model) {
    if (modelDataImage == nullptr || model == nullptr) return 0;
    memcpy(&R(model)->flags, modelDataImage, sizeof(TavoModelFlags));
    return static_cast<int>(sizeof(TavoModelFlags));
}

// A partition's sizes and sample times are in its description, registered with its children,
// and its states are set in its MdlStart: these calls of the executive find nothing left to do.
void MdlInitializeSizes(void) {}
void MdlInitializeSampleTimes(void) {}
void MdlInitialize(void) {}

}  // extern "C"
