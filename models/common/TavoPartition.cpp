// Root structure, child registration, step helpers and the root accessors the executive calls
// (see TavoPartition.h).
#include "common/TavoPartition.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "executive/TavoExternal.h"

extern "C" {
// The executive's reference to the root, set by its start-up.
extern void* pRtModel;
}

namespace {

// Set at the end of TavoPartition_Register and null until then; a later registration replaces it.
TavoRoot* gCurrent = nullptr;

void setError(TavoRoot* root, const char* fmt, const char* path, int port, int declared, int bound, const char* kind) {
    // The first error wins: later ones are mostly consequences of it, and bindError is the single
    // buffer that errorStatus points into, so rewriting it would change the reported text.
    if (root->errorStatus != nullptr) return;
    snprintf(root->bindError, sizeof root->bindError, fmt, path, kind, port, declared, bound);
    root->errorStatus = root->bindError;
}

// A block's declared port widths must agree with what the model binds: a block that declares
// more elements than the model's signal holds would read or write past it every step.
void checkPortWidths(TavoRoot* root, SimStruct* S, const TavoChildDesc* child) {
    static const char kFmt[] = "%s: %s port %d is declared with %d elements but the model binds %d.";
    for (int p = 0; p < child->numInputs; ++p) {
        int declared = S->inputs[p].width;
        // RegisterChild presets each width with the bound one, so a block that leaves it alone
        // passes. A block declaring 56 elements where the model binds 55 is reported; a width of
        // zero or less counts as undeclared and is skipped.
        if (declared > 0 && declared != child->inputs[p].width)
            setError(root, kFmt, child->path, p, declared, child->inputs[p].width, "input");
    }
    for (int p = 0; p < child->numOutputs; ++p) {
        int declared = S->outputs[p].width;
        if (declared > 0 && declared != child->outputs[p].width)
            setError(root, kFmt, child->path, p, declared, child->outputs[p].width, "output");
    }
}

// A description larger than the root's records: the block would reach records or element
// references that were never bound, so the start must fail.
void capacityError(TavoRoot* root, const char* path, const char* what) {
    if (root->errorStatus != nullptr) return;
    snprintf(root->bindError, sizeof root->bindError, "%s: the model has no room for its %s.", path, what);
    root->errorStatus = root->bindError;
}

}  // namespace

extern "C" {

TavoRoot* TavoPartition_Current(void) { return gCurrent; }

// The index is not checked, so it must lie below sizes.numSFcns.
SimStruct* TavoPartition_Child(TavoRoot* root, int index) { return root->childTable[index]; }

int TavoPartition_Failed(const TavoRoot* root) { return root->errorStatus != nullptr ? 1 : 0; }

// Binds one block to the root's records, lets it run its own registration and size callbacks, then
// overrides what the model decides: rate, port counts and widths. TavoPartition_Register must have
// filled sfcnInfo and the timing first, because pointers into them are handed on here. Errors do
// not stop the sequence; they are kept for TavoPartition_BeginStart.
void TavoPartition_RegisterChild(TavoRoot* root, int index, const TavoChildDesc* child, double period, double offset,
                                 int taskIndex) {
    SimStruct* S = &root->children[index];
    TavoChildRecords* r = &root->records[index];
    // 1
    r->samplePeriod = 0.0;
    r->sampleOffset = 0.0;
    r->taskIndex = 0;
    // The sample time fields live in the child's record and the block sees them through pointers,
    // so step 10 can replace what the block writes there without touching S.
    S->samplePeriods = &r->samplePeriod;
    S->sampleOffsets = &r->sampleOffset;
    S->taskIndices = &r->taskIndex;
    // 2, 3: the child reaches the shared error status, its task's time and the step.
    r->modelInfo.errorStatus = root->sfcnInfo.errorStatus;
    // Task 0's clock serves while the block registers; step 10 points this at the clock of the
    // child's own task.
    r->modelInfo.time = root->sfcnInfo.taskTimes[0];
    r->modelInfo.stepSize = root->sfcnInfo.stepSize;
    r->sfcnInfo = &root->sfcnInfo;
    S->info = &r->modelInfo;
    // 4
    int inputs = child->numInputs < TAVO_MAX_CHILD_PORTS ? child->numInputs : TAVO_MAX_CHILD_PORTS;
    int outputs = child->numOutputs < TAVO_MAX_CHILD_PORTS ? child->numOutputs : TAVO_MAX_CHILD_PORTS;
    // Only the ports that fit are bound, and the recorded error makes the start fail, so a block
    // never steps with some of its ports missing.
    if (inputs != child->numInputs || outputs != child->numOutputs) capacityError(root, child->path, "ports");
    S->inputs = r->inputs;
    S->maxInputPorts = inputs;
    S->numInputPorts = inputs;
    r->boundInputs = inputs;
    for (int p = 0; p < inputs; ++p) {
        const TavoInputDesc* in = &child->inputs[p];
        SFunInputPort* port = &r->inputs[p];
        if (in->contiguous != nullptr) {
            // The flag tells the block how to read signal: with it, signal is the address of the
            // values themselves; without it, signal is an array of pointers, one per element.
            port->attributes |= SFUN_INPUT_CONTIGUOUS;
            port->signal = in->contiguous;
        } else {
            // All children draw on one pool of element pointers. If the first scattered input has
            // width 3 it takes slots 0 to 2, and the next one starts at slot 3.
            int start = root->usedElementRefs;
            int n = in->width;
            if (n < 0 || start + n > TAVO_MAX_ELEMENT_REFS) {
                capacityError(root, child->path, "input element references");
                n = 0;
            }
            for (int e = 0; e < n; ++e) root->elementRefs[start + e] = in->elements[e];
            root->usedElementRefs = start + n;
            port->signal = &root->elementRefs[start];
        }
        port->width = in->width;
    }
    // 5
    S->outputs = r->outputs;
    S->maxOutputPorts = outputs;
    S->numOutputPorts = outputs;
    r->boundOutputs = outputs;
    for (int p = 0; p < outputs; ++p) {
        r->outputs[p].width = child->outputs[p].width;
        r->outputs[p].signal = child->outputs[p].signal;
    }
    // 6
    S->modelName = child->name;
    S->path = child->path;
    S->model = &root->self;
    S->parent = nullptr;
    S->root = S;
    r->version = TAVO_SFUN_VERSION;
    // 7
    int params = child->numParams < TAVO_MAX_CHILD_PARAMS ? child->numParams : TAVO_MAX_CHILD_PARAMS;
    if (params != child->numParams) capacityError(root, child->path, "parameters");
    // Each reference points at the parameter's dimension field {rows, cols}; its data follows
    // directly in the parameter record.
    for (int k = 0; k < params; ++k) r->params[k] = child->params[k];
    S->numParams = params;
    S->params = r->params;
    // 8
    if (child->workKind == TAVO_WORK_INT) S->iwork = static_cast<int*>(child->work);
    if (child->workKind == TAVO_WORK_PTR) S->pwork = static_cast<void**>(child->work);
    if (child->workKind != TAVO_WORK_NONE) {
        r->work.width = child->workWidth;
        r->work.dataType = child->workKind;
        r->work.complexity = 0;
        r->work.address = child->work;
        r->work.aux = &r->workAux;
    }
    // 9: the block's own results are kept in the error status, not looked at here.
    if (child->registration != nullptr) child->registration(S);
    if (S->mdlInitializeSizes != nullptr) S->mdlInitializeSizes(S);
    if (S->mdlInitializeSampleTimes != nullptr) S->mdlInitializeSampleTimes(S);
    // The check has to run before step 11, which overwrites the declared widths with the bound
    // ones and would hide any difference.
    checkPortWidths(root, S, child);
    // 10: every block runs at the partition's rate, whatever it asked for.
    r->samplePeriod = period;
    r->sampleOffset = offset;
    r->taskIndex = taskIndex;
    // An index outside the rate range leaves the time pointer on task 0.
    if (taskIndex >= 0 && taskIndex < TAVO_MAX_RATES) r->modelInfo.time = root->sfcnInfo.taskTimes[taskIndex];
    // 11: the ports keep the widths the model bound, whatever count the block declared.
    S->numInputPorts = inputs;
    S->numOutputPorts = outputs;
    for (int p = 0; p < inputs; ++p) {
        SFunInputPort* port = &r->inputs[p];
        port->width = child->inputs[p].width;
        if (child->inputs[p].contiguous == nullptr) {
            port->dataType = SFUN_TYPE_DOUBLE;
            port->complexity = 0;
            port->attributes &= ~SFUN_INPUT_FRAME_DATA;
        }
        // 13, 14
        port->connected = 1;
        port->bufferDstPort = -1;
    }
    for (int p = 0; p < outputs; ++p) {
        r->outputs[p].width = child->outputs[p].width;
        r->outputs[p].connected = child->outputs[p].connected;
    }
    // 12
    S->numNonsampledZCs = 0;
    // errorStatus is shared by the blocks and can change before the start, so the first
    // registration failure is also kept apart.
    if (root->errorStatus != nullptr && root->registrationError == nullptr) root->registrationError = root->errorStatus;
}

// Rebuilds the whole root from the description, then registers the children in index order. The
// records refer to each other by address inside the root, so it must stay in place afterwards and
// must not be copied to another location. Capacity and width errors do not show in the return
// value, which is the root in either case; they surface at TavoPartition_BeginStart.
void* TavoPartition_Register(TavoRoot* root, const TavoPartitionDesc* desc) {
    // 1, 2
    rt_InitInfAndNaN(sizeof(double));
    // Clearing the root also resets the element pool, the callbacks and both error pointers, so
    // registering again starts from nothing.
    memset(root, 0, sizeof *root);
    int numST = desc->numSampleTimes;
    if (numST < 1) numST = 1;
    // The rate count is kept between 1 and TAVO_MAX_RATES: 0 becomes 1, and a larger count is cut
    // to the maximum.
    if (numST > TAVO_MAX_RATES) numST = TAVO_MAX_RATES;
    TavoTiming* t = &root->timing;
    // 3
    t->simTimeStep = 1;
    root->solverInfo.root = root;
    root->solverInfo.simTimeStep = &t->simTimeStep;
    root->solverInfo.stepSizes = t->stepSize;
    root->solverInfo.solverName = "FixedStepDiscrete";
    root->taskTimes = t->tArray;
    root->self.modelName = desc->modelName;
    root->self.path = desc->modelName;
    root->self.root = &root->self;
    for (int r = 0; r < numST; ++r) {
        t->sampleTimeTaskIds[r] = desc->taskIds[r];
        t->samplePeriods[r] = desc->samplePeriods[r];
        t->sampleOffsets[r] = desc->sampleOffsets[r];
        t->sampleHits[r] = 1;
        t->stepSize[r] = desc->fixedStep;
    }
    t->tFinal = desc->finalTime;
    // 4
    root->logInfo.timeName = "tout";
    root->logInfo.prefix = "rt_";
    root->logInfo.stateName = "";
    root->logInfo.outputName = "";
    root->logInfo.finalStateName = "";
    root->logInfo.decimation = 1;
    // 5
    t->fixedStep = desc->fixedStep;
    root->solverInfo.fixedStep = desc->fixedStep;
    root->solverInfo.fixedStepFlag = 1;
    // 6, 7
    root->blockIO = desc->blockIO;
    root->blockIOSize = desc->blockIOSize;
    double* b = static_cast<double*>(desc->blockIO);
    // The record is cleared as doubles, which covers it fully because TAVO_PARTITION_RECORDS
    // asserts that it holds nothing else. This happens before the children register, so they find
    // zeroed signals.
    for (size_t i = 0; b != nullptr && i < desc->blockIOSize / sizeof(double); ++i) b[i] = 0.0;
    root->defaultParam = desc->params;
    root->paramsSize = desc->paramsSize;
    root->dwork = desc->dwork;
    root->dworkSize = desc->dworkSize;
    if (desc->dwork != nullptr) memset(desc->dwork, 0, desc->dworkSize);
    // 8
    TavoSfcnInfo* si = &root->sfcnInfo;
    // The children copy this pointer, so an error set by one block is seen by the others and by
    // TavoPartition_Failed. It must be set before the first child registers.
    si->errorStatus = &root->errorStatus;
    si->numSampleTimes = &root->sizes.numSampleTimes;
    for (int r = 0; r < TAVO_MAX_RATES; ++r) si->taskTimes[r] = &t->tArray[r];
    si->tStart = &t->tStart;
    si->tFinal = &t->tFinal;
    si->further = &t->further;
    si->stepSize = &t->fixedStep;
    si->stopRequested = &t->stopRequested;
    si->flags[0] = &root->flags.zcCacheNeedsReset;
    si->flags[1] = &root->flags.derivCacheNeedsReset;
    si->flags[2] = &root->flags.third;
    si->sampleHits = t->sampleHits;
    si->perTaskSampleHits = nullptr;
    si->solverInfo = &root->solverInfo;
    // 9, 10
    int n = desc->numChildren < TAVO_MAX_CHILDREN ? desc->numChildren : TAVO_MAX_CHILDREN;
    if (n != desc->numChildren) capacityError(root, desc->modelName, "children");
    root->sizes.numSFcns = n;
    root->childTable = root->childPointers;
    for (int i = 0; i < n; ++i) root->childPointers[i] = &root->children[i];
    // A task index outside the used rates falls back to task 0.
    int task = desc->childTaskIndex >= 0 && desc->childTaskIndex < numST ? desc->childTaskIndex : 0;
    // A period that is not positive is replaced by the base step. A singleRate description gives
    // task 0 and period 0.01.
    double period = desc->samplePeriods[task] > 0.0 ? desc->samplePeriods[task] : desc->fixedStep;
    for (int i = 0; i < n; ++i) TavoPartition_RegisterChild(root, i, &desc->children[i], period, 0.0, task);
    if (root->errorStatus != nullptr && root->registrationError == nullptr) root->registrationError = root->errorStatus;
    // 11
    root->sizes.numContStates = 0;
    root->sizes.numU = 0;
    root->sizes.numY = 0;
    root->sizes.further = 0;
    root->sizes.numSampleTimes = numST;
    root->sizes.numBlocks = desc->numBlocks;
    root->sizes.numBlockIO = desc->numBlockIO;
    root->sizes.numBlockParams = desc->numBlockParams;
    gCurrent = root;
    // 12
    return root;
}

int TavoPartition_BeginStart(TavoRoot* root) {
    if (root->registrationError == nullptr) return 0;
    // Puts the kept registration error back, so the start fails even if errorStatus was cleared in
    // between.
    root->errorStatus = root->registrationError;
    return 1;
}

int TavoPartition_StartChild(TavoRoot* root, int index) {
    SimStruct* S = root->childTable[index];
    if (S->mdlStart != nullptr) S->mdlStart(S);
    return TavoPartition_Failed(root);
}

// The caller's list gives the start order, which need not be the index order. The first failure
// ends the loop, leaving later blocks unstarted and the sizes unwritten.
int TavoPartition_StartChildren(TavoRoot* root, const int* children, int n) {
    if (TavoPartition_BeginStart(root)) return 1;
    for (int i = 0; i < n; ++i)
        if (TavoPartition_StartChild(root, children[i])) return 1;
    TavoPartition_WriteSizes(root);
    return 0;
}

int TavoPartition_InitChild(TavoRoot* root, int index) {
    SimStruct* S = root->childTable[index];
    if (S->mdlInitializeConditions != nullptr) S->mdlInitializeConditions(S);
    return TavoPartition_Failed(root);
}

void TavoPartition_WriteSizes(TavoRoot* root) {
    tavoSizeDwork = static_cast<int>(root->dworkSize);
    // The counts are read through pRtModel, not root, so start-up must have set it by now. A model
    // with no block I/O or parameters reports size 0 whatever its record measures.
    tavoSizeBlockIO = Tavo_rtmGetNumBlockIO(pRtModel) != 0 ? static_cast<int>(root->blockIOSize) : 0;
    tavoSizeRTP = Tavo_rtmGetNumBlockParams(pRtModel) != 0 ? static_cast<int>(root->paramsSize) : 0;
}

// Returns no result, unlike the update step; a block's failure here shows only in errorStatus,
// through TavoPartition_Failed.
void TavoPartition_OutputChild(TavoRoot* root, int index) {
    SimStruct* S = root->childTable[index];
    if (S->mdlOutputs != nullptr) S->mdlOutputs(S, root->records[index].taskIndex);
}

int TavoPartition_UpdateChild(TavoRoot* root, int index) {
    SimStruct* S = root->childTable[index];
    if (S->mdlUpdate != nullptr) S->mdlUpdate(S, root->records[index].taskIndex);
    return TavoPartition_Failed(root);
}

void TavoPartition_AdvanceClock(TavoRoot* root) {
    TavoTiming* t = &root->timing;
    for (int r = 0; r < root->sizes.numSampleTimes; ++r) {
        // The tick count has a low and a high word. When the low word wraps from 4294967295 to 0,
        // the high word takes the carry, and the time at step 0.01 reads 42949672.96 instead of
        // falling back to 0.
        if (++t->clockTick[r] == 0u) ++t->clockTickH[r];
        // Time is the tick count times the step, not a running sum, so rounding errors do not
        // build up over a long run.
        t->tArray[r] = (static_cast<double>(t->clockTick[r]) + static_cast<double>(t->clockTickH[r]) * 4294967296.0) *
                       t->stepSize[r];
    }
}

// Ignores the error status, so every registered block with a terminate callback is called even
// after a failed start, including blocks that were never started.
void TavoPartition_TerminateAll(TavoRoot* root) {
    for (int i = 0; i < root->sizes.numSFcns; ++i) {
        SimStruct* S = root->childTable[i];
        if (S->mdlTerminate != nullptr) S->mdlTerminate(S);
    }
}

void* TavoPartition_RegisterForRun(void* (*registerModel)(void)) {
    if (registerModel == nullptr) return nullptr;
    void* model = registerModel();
    // Replaces the description's final time, such as the 100.0 of singleRate. The cast requires
    // registerModel to return a TavoRoot, as TavoPartition_Register does.
    if (model != nullptr) static_cast<TavoRoot*>(model)->timing.tFinal = 0.0;
    return model;
}

}  // extern "C"
