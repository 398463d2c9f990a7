// The host interface of a block implementation of the object side: dialog parameters, sample
// times, ports and their widths and data types, the port memory reached every step, and the
// error status. A block never touches the S-function structure itself; SimulinkCode is the one
// implementation. Simulink::Function is the base of block implementations: one object per block
// instance whose virtual operations mirror the S-function callbacks.
//
// Indices count from 0 and are not checked against the declared counts. A block function owns the
// interface it was given and deletes it with itself. Thread-safety: none; the model's thread.
#pragma once

#include "system/String.h"
#include "system/Types.h"

class Simulink {
public:
    class Function;

    virtual ~Simulink() = default;

    virtual String getPath() const = 0;
    // The model's name (not the block's).
    virtual String getModelName() const = 0;
    // Keeps the pointer itself: the text must stay readable while the model may use it.
    virtual void setErrorStatus(char const* text) = 0;
    // Keeps a copy for the life of the process (the model reads the status after its blocks are
    // gone); an empty text leaves the error status as it was.
    virtual void setErrorStatus(String const& text) = 0;
    virtual char const* getErrorStatus() = 0;
    virtual void printMessage(char const* text) = 0;
    virtual void printWarning(char const* text) = 0;
    virtual Status setParameterCount(Integer count) = 0;
    virtual void setParametersNotTunable() = 0;
    virtual void setParameterNotTunable(Integer index) = 0;
    virtual Status getParameterName(Integer index, String& name) const = 0;
    virtual F64 getParameter(Integer index) const = 0;
    virtual Status getParameter(Integer index, F64& value) const = 0;
    virtual String getStringParameter(Integer index) const = 0;
    virtual F64* getListParameter(Integer index) const = 0;
    virtual void setContinuousSampleTime() = 0;
    virtual void setInheritedSampleTime() = 0;
    virtual void setSampleTime(Integer index, F64 period, F64 offset) = 0;
    virtual void setInputPortCount(Integer count) = 0;
    virtual void setOutputPortCount(Integer count) = 0;
    virtual void setInputPortWidth(Integer port, Integer width) = 0;
    virtual void setInputPortWidth(Integer port) = 0;  // dynamically sized
    virtual void setOutputPortWidth(Integer port, Integer width) = 0;
    virtual void setOutputPortWidth(Integer port) = 0;  // dynamically sized
    virtual void setInputPortDataType(Integer port, Integer type) = 0;
    virtual void setOutputPortDataType(Integer port, Integer type) = 0;
    virtual void const* getInputPortRaw(Integer port) = 0;
    virtual F64 const* getInputPort(Integer port) = 0;
    virtual void* getOutputPortRaw(Integer port) = 0;
    virtual F64* getOutputPort(Integer port) = 0;
    virtual Integer getInputPortCount() = 0;
    virtual Integer getOutputPortCount() = 0;
    virtual void setRTWString(String const& name, String const& value) = 0;
    virtual void setRTWValue(String const& name, Integer const& value) = 0;
    virtual void setRTWValue(String const& name, F64 const& value) = 0;
    virtual void setNumPWork(Integer count) = 0;
    virtual void setPWork(String const& name) = 0;
    virtual Integer getOutputPortWidth(Integer port) = 0;
    virtual Integer getInputPortWidth(Integer port) = 0;
    virtual Integer getOutputPortDataType(Integer port) = 0;
    virtual Integer getInputPortDataType(Integer port) = 0;
};

class Simulink::Function {
public:
    Function() : simulink(nullptr) {}
    Function(Function const&) = delete;
    Function& operator=(Function const&) = delete;
    // The interface goes with its block: a model made and terminated again (a reset, a test) must
    // not leave one behind per block.
    virtual ~Function() { delete simulink; }
    virtual bool getRtwEnabled() const { return false; }
    // simulink := the interface the installed factory makes for the structure (null without one);
    // an interface it held before is deleted.
    virtual void initializeSimulink(void* simStruct);
    virtual void initializeSizes() {}
    virtual void initializeSampleTimes() {}
    virtual void initializeConditions() {}
    virtual void start() {}
    virtual void output(int /*taskId*/) {}
    virtual void update(int /*taskId*/) {}
    virtual void initializeRTW() {}
    virtual void terminate() {}
    // Width-propagation hooks of the block.
    virtual void setInputPortWidth(Integer /*port*/, Integer /*width*/) {}
    virtual void setOutputPortWidth(Integer /*port*/, Integer /*width*/) {}

    Simulink* simulink;
};
