// The phasor solver block "TvOrvo": the S-function entry points (registration TvOrvo and
// Orvo_initialize, C linkage), the block object Orvo::SFun::TvOrvo created in the sizes callback
// and deleted in the terminate callback, and the interface of its operation modes.
//
// The block reads its 22 mask parameters, opens its log, takes a counted reference on the process
// root and delegates all solver work to the operation mode that parameter 11 chooses. Its error is
// sticky: once signaled, no later callback calls the mode, and the error is reported once (log
// "[ORVO]<text>" and, because the error is bound to the block, the model's error status), then
// dismissed (state 3).
//
// Thread-safety: every callback runs on the model's thread; the block takes no lock.
// Ownership: the block owns its mode and parameters; the mode owns the loaded Block object.
#pragma once

#include "phasor/OmpThreadsAdjuster.h"
#include "phasor/OrvoErrors.h"
#include "phasor/Parameters.h"
#include "phasor/PhasorRoot.h"
#include "sfunction/SFunction.h"
#include "simulink/Simulink.h"

extern "C" {
// Stores the seven callbacks into the structure's method slots; nothing else.
void TvOrvo(SimStruct* S);
void Orvo_initialize(SimStruct* S);
}

namespace Orvo {
namespace SFun {

class ConfigurationFiles;

enum OperationModeOption : I32 { UNKNOWN = 0, SIMULATE_ONLY = 1, POWERFLOW_ONLY = 2, POWERFLOW_AND_SIMULATE = 3 };
// The reflected enumeration "OperationModeOption".
Descriptor const* getOperationModeOptionDescriptor();

class AbstractOperationMode {
public:
    explicit AbstractOperationMode(class TvOrvo& block) : owner(block) {}
    AbstractOperationMode(AbstractOperationMode const&) = delete;
    AbstractOperationMode& operator=(AbstractOperationMode const&) = delete;
    virtual ~AbstractOperationMode() {}
    virtual ConfigurationFiles const& configFiles() const = 0;
    virtual String title() const = 0;
    virtual void doInitializeSizes() = 0;
    virtual void doInitializeConditions() = 0;
    virtual void doInitializeSampleTimes() = 0;
    virtual void doPreStart() = 0;
    virtual void doStart() = 0;
    virtual void doOutput() = 0;
    virtual void doTerminate() = 0;

    void initializeSizes() { doInitializeSizes(); }
    void initializeConditions() { doInitializeConditions(); }
    void initializeSampleTimes() { doInitializeSampleTimes(); }
    void prestart() { doPreStart(); }
    void start() { doStart(); }
    void output() { doOutput(); }
    void terminate() { doTerminate(); }
    class TvOrvo& sfun() const { return owner; }

private:
    class TvOrvo& owner;
};

class OperationModeFactory {
public:
    // A new mode for 1, 2, 3; null otherwise. The caller owns it.
    static AbstractOperationMode* create(int option, class TvOrvo& block);
};

class TvOrvo : public Simulink::Function {
public:
    TvOrvo();
    TvOrvo(TvOrvo const&) = delete;
    TvOrvo& operator=(TvOrvo const&) = delete;
    ~TvOrvo() override;

    void initializeSizes() override;
    void initializeSampleTimes() override;
    void initializeConditions() override;
    void start() override;
    void output(int taskId) override;
    void update(int) override {}
    void terminate() override;

    Expected initialize();
    void setError(Error const& e) { error.reset(e); }
    bool errorSignaled() const { return error.signaled(); }
    SimulinkError getError() const { return error; }
    Parameters* parameters() const { return params; }
    AbstractOperationMode* getMode() const { return mode; }
    String modelname() const;
    // The base name of the process root's object name (its path, e.g. "/resources/root"); empty
    // while the process has no root.
    String baseurl() const;
    void logThreadAdjuster() const;
    OmpThreadsAdjuster& getThreadsAdjuster() { return threadsAdjuster; }
    // Hands the thread count to the service and settles the optimiser: deactivated when asked
    // for ("it is not available on linux"), else disabled.
    Expected setupThreading(Service* service, int threads, bool deactivate);

    // The most solver threads a block asks for (before the machine's limit); at least 1.
    static int threadBudget();
    static void setThreadBudget(int n);

private:
    // Logs "[ORVO]<text>", shows it through the model's error status and dismisses it, once.
    void reportError();

    SimulinkError error;
    SectionLogging section;
    AbstractOperationMode* mode = nullptr;
    Parameters* params = nullptr;
    ScopedLog log;
    RootRef root;
    OmpThreadsAdjuster threadsAdjuster;
};

// The block's error becomes the message (signaled), logging a replaced signaled one; -1.
SfunStatus sfun_error(String const& message, TvOrvo& block);
// -1 (logged) when the block's error is signaled; else 0.
SfunStatus sfun_success(TvOrvo& block);
void clearError(TvOrvo& block);

}  // namespace SFun
}  // namespace Orvo
