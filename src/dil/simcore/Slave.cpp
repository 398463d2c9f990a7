#include "dil/simcore/Slave.h"

#include <new>

#include "dil/connections/ConnectionFactory.h"
#include "dil/connections/Modifiers.h"
#include "framework/reflection/AutoName.h"
#include "system/Log.h"
#include "system/Name.h"

namespace Sim {

namespace {

Tavo::InOrOut::Type opposite(Tavo::InOrOut::Type direction) {
    return direction == Tavo::InOrOut::INPUT ? Tavo::InOrOut::OUTPUT : Tavo::InOrOut::INPUT;
}

}  // namespace

// --- SlaveModel ---

Slave::SlaveModel::~SlaveModel() { release(); }

void Slave::SlaveModel::release() {
    LockScope scope(mLock);
    freeRetired();
    delete mPublished.exchange(nullptr);
    delete mActive;
    mActive = nullptr;
    for (int i = 0; i < mAll.getCount(); ++i) delete mAll[i];
    mAll.clear();
    mMade.store(0, std::memory_order_release);
}

void Slave::SlaveModel::freeRetired() {
    Snapshot* s = mRetired.exchange(nullptr, std::memory_order_acquire);
    while (s != nullptr) {
        Snapshot* next = s->nextRetired;
        delete s;
        s = next;
    }
}

bool Slave::SlaveModel::append(Tavo::ExchangerToExchangerConnection* connection) {
    if (connection == nullptr) return false;
    LockScope scope(mLock);
    freeRetired();
    Snapshot* next = new (std::nothrow) Snapshot();
    if (next == nullptr) return false;
    if (!next->items.appendItems(mAll.getBegin(), mAll.getCount()) || next->items.pushBackItem(connection) == nullptr ||
        mAll.pushBackItem(connection) == nullptr) {
        delete next;
        return false;
    }
    // A list published earlier and not adopted yet was never seen by the slave thread.
    delete mPublished.exchange(next, std::memory_order_acq_rel);
    mMade.store(mAll.getCount(), std::memory_order_release);
    return true;
}

void Slave::SlaveModel::adopt() {
    Snapshot* next = mPublished.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr) return;
    // The groups of these connections serve this list alone: each counts exactly the
    // connections that run it in a pass, whatever counted it before.
    for (Tavo::ExchangerToExchangerConnection* c : next->items) {
        c->getSenderGroup().mConnectionsCount = 0;
        c->getReceiverGroup().mConnectionsCount = 0;
    }
    for (Tavo::ExchangerToExchangerConnection* c : next->items) {
        ++c->getSenderGroup().mConnectionsCount;
        ++c->getReceiverGroup().mConnectionsCount;
    }
    Snapshot* old = mActive;
    mActive = next;
    if (old == nullptr) return;
    old->nextRetired = mRetired.load(std::memory_order_relaxed);
    while (!mRetired.compare_exchange_weak(old->nextRetired, old, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void Slave::SlaveModel::step() {
    adopt();
    if (mActive == nullptr) return;
    List<Tavo::ExchangerToExchangerConnection*> const& items = mActive->items;
    for (int i = 0; i < items.getCount(); ++i) items[i]->executeTransfer();
}

// --- SimCoreActions ---

void Slave::SimCoreActions::beforeRun(SimCore&) {
    // A slave stopped before its first connection must still leave, so its join returns.
    while (mModel.getMadeCount() == 0 && goesOn()) Thread::sleep(kConnectionPollMs);
}

void Slave::SimCoreActions::afterRun(SimCore& core) {
    if (!mEnded.exchange(true)) core.getManager()->endSimulation();
    core.uninitializeRun();
}

// --- Slave ---

Slave::Slave(Tavo::SyncExchanger* target, Tavo::ExecutionMode mode, ThreadMode const& threadMode)
    : mTarget(target), mMode(mode), mSimCoreActions(mModel) {
    mCoreName = AutoName::getPermanentName(String("SimCoreSlave"));
    mSimCore.initialize(&mModel, threadMode, mCoreName);
    mSimCore.replaceDelegates(SyncExchangerManager::GetDataPointFcn(this, &Slave::requestDataPoint),
                              SyncExchangerManager::ConnectionRegistrationFcn(this, &Slave::newConnectionMade));
}

Slave::~Slave() {
    stop();
    join();
    mModel.release();
    LockScope scope(mTakenOverLock);
    for (int i = 0; i < mTakenOver.getCount(); ++i) delete mTakenOver[i];
    mTakenOver.clear();
}

void Slave::endPrivateSimulation() {
    if (!mSimCoreActions.mEnded.exchange(true) && getManager() != nullptr) getManager()->endSimulation();
}

void Slave::stop() {
    mSimCoreActions.mRunning.exchange(0);
    // The loop's own step: the loop ends the private simulation when it leaves.
    if (Thread::getCurrentThread() == static_cast<Thread*>(this)) return;
    // A running loop ends the private simulation itself at its next check, so the manager is never
    // ended under a step; only a loop still held in an exchanger's wait after the grace is ended
    // from here, which stops that exchanger and so releases the wait.
    for (int waited = 0; waited < kStopGraceMs && isRunning(); ++waited) Thread::sleep(1);
    endPrivateSimulation();
}

Status Slave::body() {
    mSimCore.body(mSimCoreActions);
    return STATUS_SUCCESS;
}

Tavo::DataPoint::QueryResult Slave::requestDataPoint(String const& name, Tavo::InOrOut::Type direction) {
    if (mTarget == nullptr) return Tavo::DataPoint::QueryResult();
    return mTarget->getDataPoint(name, opposite(direction));
}

Status Slave::newConnectionMade(Tavo::ConnectionPoint const& point, Tavo::Connection* connection,
                                Tavo::InOrOut::Type direction) {
    if (connection == nullptr || mTarget == nullptr) return STATUS_FAILURE;
    bool input = direction == Tavo::InOrOut::INPUT;
    Tavo::ConnectionPoint otherEnd = input ? connection->rebuildDataPointFrom() : connection->rebuildDataPointTo();
    DataPointInfo info;
    Tavo::DataPoint::QueryResult result;
    point.extractDataPoint(info, result);
    Tavo::Modifiers::Copy copy;
    Tavo::Connection* targets = mTarget->executeCreateConnection(otherEnd, info, result, opposite(direction), copy);
    if (targets == nullptr) {
        Log::error("I/O Manager: the slave's I/O gives no connection for %0", info.mId);
        return STATUS_FAILURE;
    }
    Tavo::ExchangerToExchangerConnection* joined =
        input ? Tavo::ConnectionFactory::createExchangerToExchangerConnection(point, *targets, *connection)
              : Tavo::ConnectionFactory::createExchangerToExchangerConnection(point, *connection, *targets);
    delete targets;
    if (joined == nullptr) return STATUS_FAILURE;  // the factory logged it
    if (!mModel.append(joined)) {
        delete joined;
        return STATUS_FAILURE;
    }
    LockScope scope(mTakenOverLock);
    mTakenOver.pushBackItem(connection);
    return STATUS_SUCCESS;
}

}  // namespace Sim
