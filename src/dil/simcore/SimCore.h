// SimCore: runs a model step by step on a thread of its own, outside the real-time executive. It
// owns a private SyncExchangerManager (named "<name>/sync_exchanger_manager" under the process
// root), gives it a busy-waiting, hard-synchronised software clock when it has no clock exchanger,
// begins the simulation, and then repeats the manager's step around the model's step:
//   drain the commands and wait on the clock, beginNextStep, executeInputs, the model's step,
//   executeOutputs, count the step.
// Its StepMonitor counts overruns ("_overrun" raised by the clock) and passes them on as
// "StepOverrun" to the model's onOverrunDetected; with monitoring on, executeMonitoredLoop times
// the whole step and its wait, input and output phases.
// Sim::Model is the base of what a core drives: a step, a step time and its data points; it is
// reflected as "Sim::Model" (no fields), registered before main.
//
// Calling order: construct, initialize once with a model, optionally setThreadMode,
// setOverrunDetectionStartStep, enableMonitoring, add exchangers and connections to the manager,
// then body (or run) on the thread that is to step.
// Thread-safety: body and the step operations run on the stepping thread and take no lock; other
// threads reach the manager only through its command queue and events. The setters, monitoring
// switches and displays belong to the owner while the loop does not run.
// Ownership: the core owns its manager (and through it the clock); the model stays the caller's.
#pragma once

#include "dil/datapoints/ConnectionPoint.h"
#include "dil/datapoints/QueryResult.h"
#include "dil/exchangers/StepRecords.h"
#include "dil/exchangers/ThreadModes.h"
#include "dil/manager/SyncExchangerManager.h"
#include "dil/simcore/StepMonitor.h"
#include "system/String.h"
#include "system/Thread.h"

namespace Sim {

class Model {
public:
    Model() : timeStep(0) {}
    virtual ~Model() {}
    virtual void step() {}
    // The model's point (through getDataPoint).
    virtual Tavo::DataPoint::QueryResult getDataPointInstance(String const& name, Tavo::InOrOut::Type direction) {
        return getDataPoint(name, direction);
    }
    // Called on the stepping thread for every overrun the core's monitor passes on: bounded work,
    // no allocation, no printing.
    virtual void onOverrunDetected(OverrunStats*) {}
    // The base knows no point: the empty result.
    virtual Tavo::DataPoint::QueryResult getDataPoint(String const&, Tavo::InOrOut::Type) {
        return Tavo::DataPoint::QueryResult();
    }

    // "Sim::Model": creates, copies and deletes models of this base; declares no field.
    static Descriptor const* getClassDescriptor();

    NanoSeconds timeStep;
    static bool registrator;
};

}  // namespace Sim

class SimCore {
public:
    // Inside, a BOLT thread runs in the high-performance mode on its core.
    class ScopedSimCoreThread {
    public:
        explicit ScopedSimCoreThread(ThreadMode const& mode) : mThreadMode(mode) {
            if (mThreadMode.mMode == ThreadModes::BOLT) Thread::enterHighPerformanceMode(mThreadMode.mCpu);
        }
        ~ScopedSimCoreThread() {
            if (mThreadMode.mMode == ThreadModes::BOLT) Thread::leaveHighPerformanceMode();
        }
        ScopedSimCoreThread(ScopedSimCoreThread const&) = delete;
        ScopedSimCoreThread& operator=(ScopedSimCoreThread const&) = delete;

    private:
        ThreadMode const& mThreadMode;
    };

    // The actions of a standalone run: no hooks, a loop that never ends.
    struct Default {
        void beforeRun(SimCore&) {}
        bool goesOn() const { return true; }
        void beforeLoop(SimCore&) {}
        void afterLoop(SimCore&) {}
        void afterRun(SimCore&) {}
    };

    SimCore();
    // Unregisters and deletes the manager; the model is not deleted.
    ~SimCore();
    SimCore(SimCore const&) = delete;
    SimCore& operator=(SimCore const&) = delete;

    // Always 0 (a failed overrun set-up is logged by the monitor). The model must not be null.
    Status initialize(Sim::Model* model, ThreadMode const& threadMode, String const& name);
    // The standalone loop; never returns.
    [[noreturn]] void run();
    template <class Actions>
    void body(Actions& actions);

    void initializeRun();
    void uninitializeRun();
    void initializeClock();
    void executeLoop();
    void executeMonitoredLoop();
    void stepModel() {
        if (mModel != nullptr) mModel->step();
    }

    void enableMonitoring();
    void disableMonitoring();
    void displayResults();
    void displayOverrunResults();
    void displayAllTimerResult();
    void displayTimerResult(StepMonitor::TimerId::Type id);

    void synchronizeStepTime();
    void pause();
    void setThreadMode(ThreadMode mode);
    void resetOverrunStats() { stepMonitor.resetOverrunStats(); }
    void setOverrunDetectionStartStep(U64 const& steps);

    Tavo::DataPoint::QueryResult getDataPointFromModel(String const& name, Tavo::InOrOut::Type direction);
    // Refuses every connection (-1) unless an owner took the registrations over.
    Status connectionRegistrationFromModel(Tavo::ConnectionPoint const& point, Tavo::Connection* connection,
                                           Tavo::InOrOut::Type direction);
    // The owner's replacements of the two lookups the core hands its manager (a slave thread's).
    void replaceDelegates(SyncExchangerManager::GetDataPointFcn const& getDataPoint,
                          SyncExchangerManager::ConnectionRegistrationFcn const& registration);
    // An exchanger that paces the loop when the manager has no clock exchanger of its own (a
    // slave's target that runs as fast as possible); not owned.
    void setClockExchanger(Tavo::SyncExchanger* clock) { mClockExchanger = clock; }
    Tavo::SyncExchanger* getClockExchanger() const;

    SyncExchangerManager* getManager() const { return mSyncExchangerManager; }
    Sim::Model* getModel() const { return mModel; }
    ThreadMode const& getThreadMode() const { return mThreadMode; }
    bool isMonitoringEnabled() const { return monitoringEnabled; }

    StepMonitor stepMonitor;

private:
    Sim::Model* mModel;
    ThreadMode mThreadMode;
    SyncExchangerManager* mSyncExchangerManager;
    bool monitoringEnabled;
    Tavo::SyncExchanger* mClockExchanger;
    SyncExchangerManager::GetDataPointFcn mDataPointOverride;
    SyncExchangerManager::ConnectionRegistrationFcn mRegistrationOverride;
};

template <class Actions>
void SimCore::body(Actions& actions) {
    initializeRun();
    actions.beforeRun(*this);
    {
        ScopedSimCoreThread scope(mThreadMode);
        while (actions.goesOn()) {
            actions.beforeLoop(*this);
            executeLoop();
            actions.afterLoop(*this);
        }
    }
    actions.afterRun(*this);
}
