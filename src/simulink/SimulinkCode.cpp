// The Simulink interface over the S-function structure (see the header).
#include "simulink/SimulinkCode.h"

#include <stdint.h>
#include <stdlib.h>

#include <list>
#include <mutex>
#include <string>

// Gives block objects access to one S-function structure, mostly by passing each call straight to
// the matching sf function. Real work is done in two places: error texts are stored so that they
// outlive the block, and parameters are read past the two dimensions that precede their values.
// Construction writes default counts into the structure (one sample time, no states or work
// vectors), so a block must set its own counts, such as setNumPWork, afterwards. Building another
// interface over the same structure writes these defaults again.
SimulinkCode::SimulinkCode(void* s) : simStruct(static_cast<SimStruct*>(s)) {
    sfSetNumContStates(simStruct, 0);
    sfSetNumDiscStates(simStruct, 0);
    sfSetNumSampleTimes(simStruct, 1);
    sfSetNumRWork(simStruct, 0);
    sfSetNumIWork(simStruct, 0);
    sfSetNumPWork(simStruct, 0);
    sfSetNumModes(simStruct, 0);
    sfSetNumNonsampledZCs(simStruct, 0);
    sfSetOptions(simStruct, 2);
}

// A null structure gives a null interface, since the constructor writes to the structure at once.
// The caller owns the result; Simulink::Function deletes it with the block.
Simulink* SimulinkCode::create(void* simStruct) { return simStruct ? new SimulinkCode(simStruct) : nullptr; }

String SimulinkCode::getPath() const { return String(sfGetPath(simStruct)); }
String SimulinkCode::getModelName() const { return String(sfGetModelName(simStruct)); }

void SimulinkCode::setErrorStatus(char const* text) { sfSetErrorStatus(simStruct, text); }

namespace {
// The structure keeps the error text's pointer and the model reads it after the blocks (and their
// interfaces) are gone: each distinct text is kept for the life of the process. Error texts are
// few, and an equal text is kept once.
char const* keptErrorText(String const& text) {
    // One lock covers both search and insertion, so two threads reporting the same text cannot
    // both add it.
    static std::mutex lock;
    // A list, because its elements stay in place when others are added. In a vector, growth could
    // move the strings and leave the model with a dangling pointer.
    static std::list<std::string> kept;
    std::lock_guard<std::mutex> guard(lock);
    std::string wanted(text.get(), static_cast<size_t>(text.getCount()));
    for (std::string const& k : kept)
        if (k == wanted) return k.c_str();
    kept.push_back(std::move(wanted));
    return kept.back().c_str();
}
}  // namespace

void SimulinkCode::setErrorStatus(String const& text) {
    if (text.isEmpty()) return;
    // The kept text is a char pointer, so this picks the other overload, which hands the pointer
    // on.
    setErrorStatus(keptErrorText(text));
}

char const* SimulinkCode::getErrorStatus() { return sfGetErrorStatus(simStruct); }

// The result is 0 in every case: whether the dialog really supplies this many parameters is not
// compared here.
Status SimulinkCode::setParameterCount(Integer count) {
    sfSetNumSFcnParams(simStruct, count);
    return 0;
}

// Element 2 is the first value after the two dimensions. A missing parameter reads as 0.0, just
// like a stored zero; the overload with a status tells them apart.
F64 SimulinkCode::getParameter(Integer index) const {
    F64 const* p = sfGetSFcnParam(simStruct, index);
    return p != nullptr ? p[2] : 0.0;
}

Status SimulinkCode::getParameter(Integer index, F64& value) const {
    F64 const* p = sfGetSFcnParam(simStruct, index);
    // The caller's value stays unchanged when the parameter is missing.
    if (p == nullptr) return -1;
    value = p[2];
    return 0;
}

// Turns a character matrix stored as doubles into text: p[0] rows, p[1] columns, then one
// character code per double. A 1 by 3 parameter with 65, 66, 67 gives n = 3, a buffer of 25 bytes,
// c = 3 and the text "ABC". A missing parameter or a failed allocation gives an empty text.
String SimulinkCode::decodeText(F64 const* p) {
    if (p == nullptr) return String();
    // Truncated to unsigned 32 bits; what does not fit (negative, NaN, too large) counts as 0.
    auto dim = [](F64 v) { return v >= 0.0 && v < 4294967296.0 ? static_cast<uint32_t>(v) : 0u; };
    uint32_t n = dim(p[1]);
    uint32_t m = dim(p[0]);
    // Eight bytes per column and one for the terminator, computed in 64 bits so that a large
    // column count does not wrap.
    uint64_t size = 8ull * n + 1;
    char* buffer = static_cast<char*>(malloc(size));
    if (buffer == nullptr) return String();
    uint64_t c = static_cast<uint64_t>(m) * n;
    // Caps the text so that the terminator still fits. A 12 by 1 parameter has a buffer of 9
    // bytes, so c drops from 12 to 8; with no columns c is 0.
    if (c >= size) c = 8ull * n;
    // Adding 0.5 before truncation rounds to the nearest code, so 64.9999 becomes 65. Only the low
    // byte is kept: 300 becomes 44.
    for (uint64_t k = 0; k < c; ++k) buffer[k] = static_cast<char>(static_cast<int64_t>(p[2 + k] + 0.5) & 0xFF);
    buffer[c] = '\0';
    String text(buffer, static_cast<int>(c));
    free(buffer);
    return text;
}

String SimulinkCode::getStringParameter(Integer index) const { return decodeText(sfGetSFcnParam(simStruct, index)); }

// Points into the model's own parameter memory, just past the dimensions. The caller must not free
// it and has to know the length from elsewhere.
F64* SimulinkCode::getListParameter(Integer index) const {
    F64 const* p = sfGetSFcnParam(simStruct, index);
    return p != nullptr ? const_cast<F64*>(p + 2) : nullptr;
}

// Index 0 is the one sample time the constructor declared.
void SimulinkCode::setContinuousSampleTime() { setSampleTime(0, 0.0, 1.0); }
void SimulinkCode::setInheritedSampleTime() { setSampleTime(0, -1.0, 1.0); }

void SimulinkCode::setSampleTime(Integer index, F64 period, F64 offset) {
    sfSetSampleTime(simStruct, index, period);
    sfSetOffsetTime(simStruct, index, offset);
}

// A negative count declares no ports and skips the loop. The return after a failure matters,
// because the loop would otherwise write to port records the model does not have.
void SimulinkCode::setInputPortCount(Integer count) {
    if (sfSetNumInputPorts(simStruct, count < 0 ? 0 : count) != 0) {
        setErrorStatus(String(sfGetPath(simStruct)) + ": the model has fewer input port records than declared.");
        return;
    }
    for (Integer i = 0; i < count; ++i) {
        sfSetInputPortDirectFeedThrough(simStruct, i, 1);
        // getInputPort hands out a port as one plain array, which holds only if the model lays the
        // elements side by side.
        sfSetInputPortRequiredContiguous(simStruct, i, 1);
    }
}

void SimulinkCode::setOutputPortCount(Integer count) {
    if (sfSetNumOutputPorts(simStruct, count < 0 ? 0 : count) != 0)
        setErrorStatus(String(sfGetPath(simStruct)) + ": the model has fewer output port records than declared.");
}

void SimulinkCode::setInputPortWidth(Integer port, Integer width) { sfSetInputPortWidth(simStruct, port, width); }
// Leaves the width to the model, which settles it from the connected signals.
void SimulinkCode::setInputPortWidth(Integer port) { sfSetInputPortWidth(simStruct, port, SFUN_DYNAMIC_WIDTH); }
void SimulinkCode::setOutputPortWidth(Integer port, Integer width) { sfSetOutputPortWidth(simStruct, port, width); }
void SimulinkCode::setOutputPortWidth(Integer port) { sfSetOutputPortWidth(simStruct, port, SFUN_DYNAMIC_WIDTH); }
void SimulinkCode::setInputPortDataType(Integer port, Integer type) { sfSetInputPortDataType(simStruct, port, type); }
void SimulinkCode::setOutputPortDataType(Integer port, Integer type) {
    sfSetOutputPortDataType(simStruct, port, type);
}
void const* SimulinkCode::getInputPortRaw(Integer port) { return sfGetInputPortSignal(simStruct, port); }
F64 const* SimulinkCode::getInputPort(Integer port) { return sfGetInputPortRealSignal(simStruct, port); }
// The same address as getOutputPort, only untyped: for a port declared with another data type the
// caller must convert the pointer to that type.
void* SimulinkCode::getOutputPortRaw(Integer port) { return sfGetOutputPortRealSignal(simStruct, port); }
F64* SimulinkCode::getOutputPort(Integer port) { return sfGetOutputPortRealSignal(simStruct, port); }
Integer SimulinkCode::getInputPortCount() { return sfGetNumInputPorts(simStruct); }
Integer SimulinkCode::getOutputPortCount() { return sfGetNumOutputPorts(simStruct); }
// Replaces the count of 0 set at construction.
void SimulinkCode::setNumPWork(Integer count) { sfSetNumPWork(simStruct, count); }
Integer SimulinkCode::getOutputPortWidth(Integer port) { return sfGetOutputPortWidth(simStruct, port); }
Integer SimulinkCode::getInputPortWidth(Integer port) { return sfGetInputPortWidth(simStruct, port); }
Integer SimulinkCode::getOutputPortDataType(Integer port) { return sfGetOutputPortDataType(simStruct, port); }
Integer SimulinkCode::getInputPortDataType(Integer port) { return sfGetInputPortDataType(simStruct, port); }
