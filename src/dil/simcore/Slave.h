// Sim::Slave: the thread of an exchanger that asks to run in a separate task. It owns a simulation
// core whose private manager ("SimCoreSlave<guid>/sync_exchanger_manager") holds the proxy
// exchanger that stands in for the exchanger (its target) in the owning manager. The core's model,
// SlaveModel, copies values between the proxy and the target through exchanger-to-exchanger
// connections, one executeTransfer each per step, in the order they were made.
// Sim::SlaveTasks (SlaveTasks.h) is what an owning manager keeps of its slaves.
//
// Thread-safety: body and SlaveModel::step run on the slave thread. newConnectionMade and
// requestDataPoint run on the thread that registers connections in the private manager; a new
// connection reaches the slave thread as a whole new list that the thread adopts at the start of
// its next step (no lock, no allocation there). stop, the owner's end and the destructor run on
// the owner's thread and reach the loop through the atomic run flag; the private simulation is
// ended exactly once, by the loop as it leaves, or by stop when the loop never ran or is still
// held in an exchanger's wait after a grace period. A slave stopped before its first
// connection still leaves its wait, so the destructor's join returns.
// Ownership: the slave owns its core (and so the private manager and the proxy), the
// exchanger-to-exchanger connections and the connections the private manager handed it; the
// target stays with the manager that created it.
#pragma once

#include <atomic>

#include "dil/connections/Connection.h"
#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/exchangers/ThreadModes.h"
#include "dil/simcore/SimCore.h"
#include "dil/simcore/SlaveTasks.h"
#include "system/List.h"
#include "system/Lock.h"
#include "system/Thread.h"

namespace Sim {

class Slave : public Thread {
public:
    static constexpr U32 kStackBytes = 1048576;
    static constexpr int kConnectionPollMs = 100;
    // How long stop waits for a running loop to end the private simulation itself.
    static constexpr int kStopGraceMs = 1000;

    class SlaveModel : public Model {
    public:
        SlaveModel() : mActive(nullptr), mPublished(nullptr), mRetired(nullptr), mMade(0) {}
        ~SlaveModel() override;
        // Slave thread: adopts a newly published list, then one executeTransfer per connection.
        void step() override;
        // Registering thread: publishes the list with the connection appended (the model then
        // owns it); false when no memory.
        bool append(Tavo::ExchangerToExchangerConnection* connection);
        // Connections made so far (any thread).
        int getMadeCount() const { return mMade.load(std::memory_order_acquire); }
        // Connections the slave thread runs (slave thread, or after it ended).
        int getRunCount() const { return mActive != nullptr ? mActive->items.getCount() : 0; }
        // Deletes every connection and list (after the slave thread ended).
        void release();

    private:
        struct Snapshot {
            List<Tavo::ExchangerToExchangerConnection*> items;
            Snapshot* nextRetired = nullptr;
        };
        void adopt();
        void freeRetired();

        Snapshot* mActive;                   // slave thread
        std::atomic<Snapshot*> mPublished;   // registering thread -> slave thread
        std::atomic<Snapshot*> mRetired;     // slave thread -> registering thread
        List<Tavo::ExchangerToExchangerConnection*> mAll;  // registering thread, under mLock
        Lock mLock;
        std::atomic<int> mMade;
    };

    struct SimCoreActions {
        explicit SimCoreActions(SlaveModel& model) : mRunning(1), mModel(model) {}
        void beforeRun(SimCore&);
        bool goesOn() const { return mRunning.load(std::memory_order_acquire) != 0; }
        void beforeLoop(SimCore&) {}
        void afterLoop(SimCore&) {}
        void afterRun(SimCore&);

        std::atomic<I32> mRunning;
        std::atomic<bool> mEnded{false};
        SimCore::Default defaultActions;
        SlaveModel& mModel;
    };

    Slave(Tavo::SyncExchanger* target, Tavo::ExecutionMode mode, ThreadMode const& threadMode);
    // Stops, joins, then releases the connections and the core.
    ~Slave() override;

    Status body() override;
    // Tells the loop to stop after the step in progress and sees the private simulation ended
    // once: by the loop as it leaves (stop waits up to kStopGraceMs for that), else here.
    void stop();
    // The target's point of that name in the opposite direction.
    Tavo::DataPoint::QueryResult requestDataPoint(String const& name, Tavo::InOrOut::Type direction);
    // Joins the private manager's new connection with one the target makes for the same point;
    // 0 when the slave took the connection (it keeps it), -1 (nothing kept) when the target or
    // the factory gives no connection.
    Status newConnectionMade(Tavo::ConnectionPoint const& point, Tavo::Connection* connection,
                             Tavo::InOrOut::Type direction);

    SimCore& getSimCore() { return mSimCore; }
    SyncExchangerManager* getManager() const { return mSimCore.getManager(); }
    String const& getCoreName() const { return mCoreName; }
    Tavo::SyncExchanger* getTarget() const { return mTarget; }
    Tavo::ExecutionMode const& getMode() const { return mMode; }
    SlaveModel& getModel() { return mModel; }
    bool isStopRequested() const { return !mSimCoreActions.goesOn(); }

private:
    void endPrivateSimulation();

    SimCore mSimCore;
    Tavo::SyncExchanger* mTarget;
    Tavo::ExecutionMode mMode;
    SlaveModel mModel;
    SimCoreActions mSimCoreActions;
    String mCoreName;
    // Connections the private manager handed over; it still names them, so they live as long as
    // the slave.
    List<Tavo::Connection*> mTakenOver;
    Lock mTakenOverLock;
};

}  // namespace Sim
