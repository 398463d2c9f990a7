/*
 * Moves an exchanger onto a slave of its own: initialisation wraps it in a new slave, initialises
 * it on that slave's private manager and hands the caller a proxy in its place. The other
 * operations work on the list this builds, mSlaves. Starting and ending walk the list without the
 * lock, which holds only while they stay on the owner's thread, where the list changes. Deletion
 * goes through takeFirst, so a slave has left the list before its destructor runs.
 */
#include "dil/simcore/SlaveTasks.h"

#include <new>

#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/simcore/Slave.h"
#include "system/Log.h"
#include "system/Name.h"

namespace Sim {

namespace {

// The proxy's configuration: it runs in the slave's step thread.
class ProxyConfig : public Tavo::SyncExchangerConfig {
public:
    ProxyConfig() { syncExchangerMonitoring = false; }
    Tavo::ExecutionMode getDesiredExecutionMode() const override { return Tavo::ExecutionMode(); }
};

}  // namespace

Status SlaveTasks::initializeInSeparateTask(Tavo::SyncExchanger*& exchanger, Tavo::SyncExchangerConfig const& config) {
    if (exchanger == nullptr) return STATUS_FAILURE;
    Tavo::ExecutionMode mode = config.getDesiredExecutionMode();
    Slave* slave = new (std::nothrow) Slave(exchanger, mode, mode.threadMode);
    bool kept = false;
    if (slave != nullptr && slave->getManager() != nullptr) {
        LockScope scope(mLock);
        kept = mSlaves.pushBackItem(slave) != nullptr;
    }
    // One branch covers a failed allocation, a slave without a manager and a failed append, since
    // deleting null does nothing. None of these slaves reached the list, so nothing else would
    // delete them.
    if (!kept) {
        delete slave;
        exchanger = nullptr;
        return STATUS_FAILURE;
    }
    SyncExchangerManager* slaveManager = slave->getManager();
    // The slave is listed by now, so a failure from here on returns without deleting it;
    // discardFor or clear does that later.
    if (exchanger->initialize(slaveManager, &config) == STATUS_FAILURE) {
        exchanger = nullptr;
        return STATUS_FAILURE;
    }
    List<String> proxyId;
    bool synchronous = mode.timing == Tavo::ExecutionMode::SYNCHRONOUS_WITH_MAIN_PROCESS;
    proxyId.pushBackItem(String(synchronous ? "slave" : "slave_async"));
    if (mode.timing == Tavo::ExecutionMode::AS_FAST_AS_POSSIBLE) slave->getSimCore().setClockExchanger(exchanger);
    proxyId.pushBackItem(slaveManager->getName().getOwnerName());
    proxyId.pushBackItem(slave->getCoreName());
    Tavo::SyncExchanger* proxy = slaveManager->createSyncExchanger(proxyId);
    exchanger = proxy;
    if (proxy == nullptr) {
        Log::error("I/O Manager: Error during I/O slave creation - Aborting.");
        return STATUS_FAILURE;
    }
    ProxyConfig proxyConfig;
    return slaveManager->initializeSyncExchanger(exchanger, &proxyConfig);
}

void SlaveTasks::startAll() {
    for (int i = 0; i < mSlaves.getCount(); ++i)
        if (mSlaves[i] != nullptr) mSlaves[i]->start(Slave::kStackBytes);
}

void SlaveTasks::endAll() {
    for (int i = 0; i < mSlaves.getCount(); ++i)
        if (mSlaves[i] != nullptr) mSlaves[i]->stop();
}

Status SlaveTasks::raiseEvent(String const& name, String const& payloadText) {
    LockScope scope(mLock);
    // A failure on one slave does not stop the walk, so the remaining slaves still get the event.
    // Entries without a slave or manager are skipped and do not count as failures; an empty list
    // gives success.
    Status status = STATUS_SUCCESS;
    for (int i = 0; i < mSlaves.getCount(); ++i)
        if (mSlaves[i] != nullptr && mSlaves[i]->getManager() != nullptr &&
            mSlaves[i]->getManager()->raiseEventLocal(name, payloadText) != STATUS_SUCCESS)
            status = STATUS_FAILURE;
    return status;
}

// With `any` the first entry goes even if it is null, so a null result does not prove the list is
// empty. That is why clear loops on the count and not on the returned pointer.
Slave* SlaveTasks::takeFirst(Tavo::SyncExchanger const* target, bool any) {
    LockScope scope(mLock);
    for (int i = 0; i < mSlaves.getCount(); ++i) {
        Slave* slave = mSlaves[i];
        if (!any && (slave == nullptr || slave->getTarget() != target)) continue;
        mSlaves.removeItemAt(i);
        return slave;
    }
    return nullptr;
}

// The slaves leave the list one by one under the lock and are deleted outside it: each joins its
// thread, and a raise must not wait for that.

int SlaveTasks::discardFor(Tavo::SyncExchanger const* target) {
    int deleted = 0;
    // Each search restarts at index 0, so the shift after a removal skips nothing: with targets a,
    // b, a, discarding a deletes two slaves and leaves b.
    while (Slave* slave = takeFirst(target, false)) {
        delete slave;
        ++deleted;
    }
    return deleted;
}

void SlaveTasks::clear() {
    while (getCount() > 0) delete takeFirst(nullptr, true);
}

int SlaveTasks::getCount() const {
    LockScope scope(mLock);
    return mSlaves.getCount();
}

// The lock covers the lookup only; the pointer is good until the slave is discarded or cleared.
Slave* SlaveTasks::get(int i) const {
    LockScope scope(mLock);
    return i >= 0 && i < mSlaves.getCount() ? mSlaves[i] : nullptr;
}

}  // namespace Sim
