// The process-wide adapter behind the exchange manager's plain functions (TavoExternal.h):
// BaseSimCoreAdapter loads the connections files ("connections.tavo" as text, then
// "connections.json" as JSON, each when present) into its manager; TavoSyncExchangerManager
// attaches the process to the object root, creates the manager "sync_exchanger_manager" under it,
// gives it the model's data points (TavoRtModel) and turns each executive call into manager
// operations.
// Thread-safety: start-up and shutdown on the executive's main thread, the step functions on its
// base-rate thread; the calls never overlap. Ownership: the adapter owns the manager.
#pragma once

#include "dil/connections/ConnectionDefinitions.h"
#include "dil/manager/SyncExchangerManager.h"
#include "system/Path.h"
#include "system/SharedPtr.h"

class BaseGlobalRoot;
class TavoRtModel;

class BaseSimCoreAdapter {
public:
    BaseSimCoreAdapter() : mManager(nullptr), mTimeStep(0.00005) {}
    virtual ~BaseSimCoreAdapter() {}
    BaseSimCoreAdapter(BaseSimCoreAdapter const&) = delete;
    BaseSimCoreAdapter& operator=(BaseSimCoreAdapter const&) = delete;

    virtual Status loadConnections(SyncExchangerConnections const& record, List<ConnectionDefinition> definitions,
                                   Tavo::InOrOut::Type direction);
    virtual Status loadSyncExchangerConnections(SyncExchangerConnections const& record);
    // -1 silently when the file does not exist.
    virtual Status loadSyncExchangerConnections(Path const& path, String const& format);
    virtual Status createExchanger(SyncExchangerConnections const& record);

    void setTimeStep(double const& seconds) { mTimeStep = seconds; }
    void setModelResumed();
    void setModelPaused();
    // Both files, in order; results are only logged.
    void initializeConnections();

    SyncExchangerManager* getManager() const { return mManager; }
    double getTimeStep() const { return mTimeStep; }

protected:
    SyncExchangerManager* mManager;
    double mTimeStep;
};

class TavoSyncExchangerManager : public BaseSimCoreAdapter {
public:
    // How initialize reaches the process root; tests replace it (null restores GlobalRoot::attach(0)).
    typedef Tavo::SharedPtr<BaseGlobalRoot> (*RootAttachFn)();
    static void setRootAttach(RootAttachFn attach);

    TavoSyncExchangerManager();
    ~TavoSyncExchangerManager() override;

    Status initialize();
    void beginSimulation();
    void onBeforeStep();
    void onBeforeStepNoWait();
    void onWaitBeforeNextStep();
    int onAfterStep();
    void setRunning(bool running, U64 stepNs);
    void registerSyncExchangerOnOverrunDetectedCallBack(void (*callback)(void));
    void uninitialize();

    Tavo::DataPoint::QueryResult getDataPoint(String const& name, Tavo::InOrOut::Type direction);
    Status connectionRegistration(Tavo::ConnectionPoint const& point, Tavo::Connection* connection,
                                  Tavo::InOrOut::Type direction);
    void onOverrunDetected(OverrunStats* stats);

    // Seconds to the manager's nanoseconds: truncated, negative and non-finite give 0, and a step
    // beyond 32 bits saturates.
    static U32 secondsToNs(double seconds);

    bool mRtaMode;
    I32 mSimMode;
    bool mConnectionsDonePosted;

private:
    Tavo::SharedPtr<BaseGlobalRoot>* mGlobalRoot;
    TavoRtModel* mRtModel;
    void (*mOverrunCallback)(void);
};

// The adapter made by TavoSyncExchangerManager_SystemInitialize (null before).
extern TavoSyncExchangerManager* gSyncExchangerManager;

TavoSyncExchangerManager* getTavoSyncExchangerManager();
