// The S-function structure through which a generated model calls its blocks and the blocks
// declare their sizes and reach their ports, parameters and work vectors: our own small stand-in,
// holding only the members the blocks and the block interface use, with C accessors.
//
// A parameter block is an array of doubles: element 0 the rows, element 1 the columns, then the
// rows x columns values (a text is one character code per value). An input port's signal is the
// address of its first element when the block asked for contiguous input, otherwise the address
// of a table of element addresses. The error status is a text pointer shared by every block of a
// model (through `info`); NULL while no error is set.
//
// Ownership: the model (or the test harness) allocates the structure and every record it points
// to; a block owns only what it allocates into its work vectors or user data.
// Thread-safety: none; every callback runs on the model's thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SimStruct_tag SimStruct;

typedef void (*SFunMethod)(SimStruct* S);
typedef void (*SFunTidMethod)(SimStruct* S, int tid);

// Dynamically sized port width.
#define SFUN_DYNAMIC_WIDTH (-1)
// Built-in data type id of doubles.
#define SFUN_TYPE_DOUBLE 0
// Input port attribute bits.
#define SFUN_INPUT_CONTIGUOUS 0x1u
#define SFUN_INPUT_FRAME_DATA 0x2u

typedef struct SFunInputPort {
    int width;
    int directFeedThrough;
    int dataType;
    int complexity;
    const void* signal;       // first element (contiguous) or table of element addresses
    int connected;
    unsigned attributes;      // SFUN_INPUT_* bits
    int bufferDstPort;
} SFunInputPort;

typedef struct SFunOutputPort {
    int width;
    int dataType;
    int complexity;
    void* signal;             // first element
    int connected;
} SFunOutputPort;

// What every block of one model shares: the error status, the clock, the fixed step.
typedef struct SFunModelInfo {
    const char** errorStatus;
    const double* time;       // current simulation time of the block's task
    const double* stepSize;   // fixed step size
} SFunModelInfo;

struct SimStruct_tag {
    const char* modelName;    // a child's short name; the model's name in the model's root
    const char* path;         // full block path
    SimStruct* parent;
    SimStruct* root;
    SimStruct* model;         // the model's root structure (NULL: use `root`)
    SFunModelInfo* info;

    int numContStates, numDiscStates;
    int numInputPorts, numOutputPorts;
    SFunInputPort* inputs;    // room for the ports the model binds
    SFunOutputPort* outputs;
    int maxInputPorts, maxOutputPorts;  // records available in inputs / outputs

    int numSampleTimes;
    double* samplePeriods;
    double* sampleOffsets;
    int* taskIndices;

    int numExpectedParams;    // declared by the block
    int numParams;            // given by the model
    double** params;

    int numIWork, numRWork, numPWork, numModes, numNonsampledZCs;
    int* iwork;
    double* rwork;
    void** pwork;
    void* userData;
    uint32_t options;

    SFunMethod mdlInitializeSizes;
    SFunMethod mdlInitializeSampleTimes;
    SFunMethod mdlInitializeConditions;
    SFunMethod mdlStart;
    SFunTidMethod mdlOutputs;
    SFunTidMethod mdlUpdate;
    SFunMethod mdlTerminate;
};

// ---- Identity and error status ----
const char* sfGetPath(const SimStruct* S);
const char* sfGetBlockName(const SimStruct* S);
// The model's name: the short name of the model's root structure.
const char* sfGetModelName(const SimStruct* S);
void sfSetErrorStatus(SimStruct* S, const char* text);  // the pointer is kept, not the text
const char* sfGetErrorStatus(const SimStruct* S);

// ---- Sizes ----
void sfSetNumContStates(SimStruct* S, int n);
void sfSetNumDiscStates(SimStruct* S, int n);
void sfSetNumSFcnParams(SimStruct* S, int n);
int sfGetNumSFcnParams(const SimStruct* S);
int sfGetSFcnParamsCount(const SimStruct* S);
void sfSetNumSampleTimes(SimStruct* S, int n);
void sfSetNumIWork(SimStruct* S, int n);
void sfSetNumRWork(SimStruct* S, int n);
void sfSetNumPWork(SimStruct* S, int n);
void sfSetNumModes(SimStruct* S, int n);
void sfSetNumNonsampledZCs(SimStruct* S, int n);
void sfSetOptions(SimStruct* S, uint32_t options);
uint32_t sfGetOptions(const SimStruct* S);

// ---- Ports ----
// 0 when the model has records for `n` ports (the count is then set), 1 otherwise.
int sfSetNumInputPorts(SimStruct* S, int n);
int sfSetNumOutputPorts(SimStruct* S, int n);
int sfGetNumInputPorts(const SimStruct* S);
int sfGetNumOutputPorts(const SimStruct* S);
void sfSetInputPortWidth(SimStruct* S, int port, int width);
int sfGetInputPortWidth(const SimStruct* S, int port);
void sfSetInputPortDirectFeedThrough(SimStruct* S, int port, int on);
void sfSetInputPortRequiredContiguous(SimStruct* S, int port, int on);
void sfSetInputPortDataType(SimStruct* S, int port, int type);
int sfGetInputPortDataType(const SimStruct* S, int port);
void sfSetOutputPortWidth(SimStruct* S, int port, int width);
int sfGetOutputPortWidth(const SimStruct* S, int port);
void sfSetOutputPortDataType(SimStruct* S, int port, int type);
int sfGetOutputPortDataType(const SimStruct* S, int port);
// Table of element addresses of an element-wise input.
const double* const* sfGetInputPortRealSignalPtrs(const SimStruct* S, int port);
// First element of a contiguous input.
const double* sfGetInputPortRealSignal(const SimStruct* S, int port);
const void* sfGetInputPortSignal(const SimStruct* S, int port);
double* sfGetOutputPortRealSignal(const SimStruct* S, int port);

// ---- Sample times ----
void sfSetSampleTime(SimStruct* S, int index, double period);
void sfSetOffsetTime(SimStruct* S, int index, double offset);
double sfGetSampleTime(const SimStruct* S, int index);
double sfGetOffsetTime(const SimStruct* S, int index);

// ---- Parameters ----
// Parameter block `index` (NULL beyond the given count).
const double* sfGetSFcnParam(const SimStruct* S, int index);
// Rows x columns of a parameter block (0 for NULL).
int sfGetNumberOfElements(const double* param);
// First value of a parameter block as a double; 0.0 for an empty or missing block.
double sfGetParamScalar(const SimStruct* S, int index);
// Element `i` of a parameter block (0.0 outside it).
double sfGetParamElement(const double* param, int i);
// The text of a parameter block into `buffer` (at most size - 1 characters, each value rounded to
// the nearest character code, then a terminating zero): 0 when the whole text fitted, 1 when it
// was cut or the arguments are unusable.
int sfGetString(const double* param, char* buffer, int size);

// ---- Work vectors and user data ----
int* sfGetIWork(const SimStruct* S);
double* sfGetRWork(const SimStruct* S);
void** sfGetPWork(const SimStruct* S);
void* sfGetUserData(const SimStruct* S);
void sfSetUserData(SimStruct* S, void* data);

// ---- Clock ----
double sfGetT(const SimStruct* S);
double sfGetFixedStepSize(const SimStruct* S);

#ifdef __cplusplus
}
#endif
