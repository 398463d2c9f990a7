// SimulinkCode: the Simulink interface over one block's S-function structure. It keeps only the
// copy of the last error text set as a String (the structure points into it). Created once per
// block by the factory installed in SimulinkHook and never destroyed by the block layer.
// Thread-safety: none; the model's thread.
#pragma once

#include "sfunction/SFunction.h"
#include "simulink/Simulink.h"

class SimulinkCode : public Simulink {
public:
    // Keeps the structure and resets its size declarations (no states, one sample time, no work
    // elements, modes or zero crossings, options 2).
    explicit SimulinkCode(void* simStruct);
    virtual ~SimulinkCode() {}

    // The factory to install in SimulinkHook.
    static Simulink* create(void* simStruct);

    String getPath() const override;
    String getModelName() const override;
    void setErrorStatus(char const* text) override;
    void setErrorStatus(String const& text) override;
    char const* getErrorStatus() override;
    void printMessage(char const*) override {}
    void printWarning(char const*) override {}
    Status setParameterCount(Integer count) override;
    void setParametersNotTunable() override {}
    void setParameterNotTunable(Integer) override {}
    Status getParameterName(Integer, String&) const override { return -1; }
    F64 getParameter(Integer index) const override;
    Status getParameter(Integer index, F64& value) const override;
    String getStringParameter(Integer index) const override;
    F64* getListParameter(Integer index) const override;
    void setContinuousSampleTime() override;
    void setInheritedSampleTime() override;
    void setSampleTime(Integer index, F64 period, F64 offset) override;
    void setInputPortCount(Integer count) override;
    void setOutputPortCount(Integer count) override;
    void setInputPortWidth(Integer port, Integer width) override;
    void setInputPortWidth(Integer port) override;
    void setOutputPortWidth(Integer port, Integer width) override;
    void setOutputPortWidth(Integer port) override;
    void setInputPortDataType(Integer port, Integer type) override;
    void setOutputPortDataType(Integer port, Integer type) override;
    void const* getInputPortRaw(Integer port) override;
    F64 const* getInputPort(Integer port) override;
    void* getOutputPortRaw(Integer port) override;
    F64* getOutputPort(Integer port) override;
    Integer getInputPortCount() override;
    Integer getOutputPortCount() override;
    void setRTWString(String const&, String const&) override {}
    void setRTWValue(String const&, Integer const&) override {}
    void setRTWValue(String const&, F64 const&) override {}
    void setNumPWork(Integer count) override;
    void setPWork(String const&) override {}
    Integer getOutputPortWidth(Integer port) override;
    Integer getInputPortWidth(Integer port) override;
    Integer getOutputPortDataType(Integer port) override;
    Integer getInputPortDataType(Integer port) override;

    // Decodes a parameter block as text: at most 8 x columns characters, each value rounded half
    // up to a character code.
    static String decodeText(F64 const* block);

private:
    SimStruct* simStruct;
};
