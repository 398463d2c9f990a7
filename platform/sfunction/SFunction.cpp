// Accessors of the S-function structure stand-in (see the header).
#include "SFunction.h"

#include <stddef.h>

namespace {

bool inputOk(const SimStruct* S, int port) { return S->inputs != nullptr && port >= 0 && port < S->maxInputPorts; }
bool outputOk(const SimStruct* S, int port) { return S->outputs != nullptr && port >= 0 && port < S->maxOutputPorts; }

}  // namespace

extern "C" {

const char* sfGetPath(const SimStruct* S) { return S->path != nullptr ? S->path : ""; }
const char* sfGetBlockName(const SimStruct* S) { return S->modelName != nullptr ? S->modelName : ""; }

const char* sfGetModelName(const SimStruct* S) {
    const SimStruct* m = S->model != nullptr ? S->model : S->root;
    if (m == nullptr) m = S;
    return m->modelName != nullptr ? m->modelName : "";
}

void sfSetErrorStatus(SimStruct* S, const char* text) {
    if (S->info != nullptr && S->info->errorStatus != nullptr) *S->info->errorStatus = text;
}

const char* sfGetErrorStatus(const SimStruct* S) {
    if (S->info == nullptr || S->info->errorStatus == nullptr) return nullptr;
    return *S->info->errorStatus;
}

void sfSetNumContStates(SimStruct* S, int n) { S->numContStates = n; }
void sfSetNumDiscStates(SimStruct* S, int n) { S->numDiscStates = n; }
void sfSetNumSFcnParams(SimStruct* S, int n) { S->numExpectedParams = n; }
int sfGetNumSFcnParams(const SimStruct* S) { return S->numExpectedParams; }
int sfGetSFcnParamsCount(const SimStruct* S) { return S->numParams; }
void sfSetNumSampleTimes(SimStruct* S, int n) { S->numSampleTimes = n; }
void sfSetNumIWork(SimStruct* S, int n) { S->numIWork = n; }
void sfSetNumRWork(SimStruct* S, int n) { S->numRWork = n; }
void sfSetNumPWork(SimStruct* S, int n) { S->numPWork = n; }
void sfSetNumModes(SimStruct* S, int n) { S->numModes = n; }
void sfSetNumNonsampledZCs(SimStruct* S, int n) { S->numNonsampledZCs = n; }
void sfSetOptions(SimStruct* S, uint32_t options) { S->options = options; }
uint32_t sfGetOptions(const SimStruct* S) { return S->options; }

int sfSetNumInputPorts(SimStruct* S, int n) {
    if (n < 0 || n > S->maxInputPorts) return 1;
    S->numInputPorts = n;
    return 0;
}

int sfSetNumOutputPorts(SimStruct* S, int n) {
    if (n < 0 || n > S->maxOutputPorts) return 1;
    S->numOutputPorts = n;
    return 0;
}

int sfGetNumInputPorts(const SimStruct* S) { return S->numInputPorts; }
int sfGetNumOutputPorts(const SimStruct* S) { return S->numOutputPorts; }

void sfSetInputPortWidth(SimStruct* S, int port, int width) {
    if (inputOk(S, port)) S->inputs[port].width = width;
}
int sfGetInputPortWidth(const SimStruct* S, int port) { return inputOk(S, port) ? S->inputs[port].width : 0; }
void sfSetInputPortDirectFeedThrough(SimStruct* S, int port, int on) {
    if (inputOk(S, port)) S->inputs[port].directFeedThrough = on;
}
void sfSetInputPortRequiredContiguous(SimStruct* S, int port, int on) {
    if (!inputOk(S, port)) return;
    if (on)
        S->inputs[port].attributes |= SFUN_INPUT_CONTIGUOUS;
    else
        S->inputs[port].attributes &= ~SFUN_INPUT_CONTIGUOUS;
}
void sfSetInputPortDataType(SimStruct* S, int port, int type) {
    if (inputOk(S, port)) S->inputs[port].dataType = type;
}
int sfGetInputPortDataType(const SimStruct* S, int port) { return inputOk(S, port) ? S->inputs[port].dataType : -1; }
void sfSetOutputPortWidth(SimStruct* S, int port, int width) {
    if (outputOk(S, port)) S->outputs[port].width = width;
}
int sfGetOutputPortWidth(const SimStruct* S, int port) { return outputOk(S, port) ? S->outputs[port].width : 0; }
void sfSetOutputPortDataType(SimStruct* S, int port, int type) {
    if (outputOk(S, port)) S->outputs[port].dataType = type;
}
int sfGetOutputPortDataType(const SimStruct* S, int port) {
    return outputOk(S, port) ? S->outputs[port].dataType : -1;
}

const double* const* sfGetInputPortRealSignalPtrs(const SimStruct* S, int port) {
    return inputOk(S, port) ? static_cast<const double* const*>(S->inputs[port].signal) : nullptr;
}
const double* sfGetInputPortRealSignal(const SimStruct* S, int port) {
    return inputOk(S, port) ? static_cast<const double*>(S->inputs[port].signal) : nullptr;
}
const void* sfGetInputPortSignal(const SimStruct* S, int port) {
    return inputOk(S, port) ? S->inputs[port].signal : nullptr;
}
double* sfGetOutputPortRealSignal(const SimStruct* S, int port) {
    return outputOk(S, port) ? static_cast<double*>(S->outputs[port].signal) : nullptr;
}

void sfSetSampleTime(SimStruct* S, int index, double period) {
    if (S->samplePeriods != nullptr && index >= 0) S->samplePeriods[index] = period;
}
void sfSetOffsetTime(SimStruct* S, int index, double offset) {
    if (S->sampleOffsets != nullptr && index >= 0) S->sampleOffsets[index] = offset;
}
double sfGetSampleTime(const SimStruct* S, int index) {
    return S->samplePeriods != nullptr && index >= 0 ? S->samplePeriods[index] : 0.0;
}
double sfGetOffsetTime(const SimStruct* S, int index) {
    return S->sampleOffsets != nullptr && index >= 0 ? S->sampleOffsets[index] : 0.0;
}

const double* sfGetSFcnParam(const SimStruct* S, int index) {
    if (S->params == nullptr || index < 0 || index >= S->numParams) return nullptr;
    return S->params[index];
}

int sfGetNumberOfElements(const double* param) {
    if (param == nullptr) return 0;
    double n = param[0] * param[1];
    if (!(n > 0.0)) return 0;
    return n > 2147483647.0 ? 2147483647 : static_cast<int>(n);
}

double sfGetParamElement(const double* param, int i) {
    if (i < 0 || i >= sfGetNumberOfElements(param)) return 0.0;
    return param[2 + i];
}

double sfGetParamScalar(const SimStruct* S, int index) { return sfGetParamElement(sfGetSFcnParam(S, index), 0); }

int sfGetString(const double* param, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 1;
    buffer[0] = '\0';
    if (param == nullptr) return 1;
    int n = sfGetNumberOfElements(param);
    int take = n < size - 1 ? n : size - 1;
    for (int k = 0; k < take; ++k) buffer[k] = static_cast<char>(static_cast<int>(param[2 + k] + 0.5) & 0xFF);
    buffer[take] = '\0';
    return take < n ? 1 : 0;
}

int* sfGetIWork(const SimStruct* S) { return S->iwork; }
double* sfGetRWork(const SimStruct* S) { return S->rwork; }
void** sfGetPWork(const SimStruct* S) { return S->pwork; }
void* sfGetUserData(const SimStruct* S) { return S->userData; }
void sfSetUserData(SimStruct* S, void* data) { S->userData = data; }

double sfGetT(const SimStruct* S) { return S->info != nullptr && S->info->time != nullptr ? *S->info->time : 0.0; }
double sfGetFixedStepSize(const SimStruct* S) {
    return S->info != nullptr && S->info->stepSize != nullptr ? *S->info->stepSize : 0.0;
}

}  // extern "C"
