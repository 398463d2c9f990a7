// HandedOffPool: activation, release and shutdown of a processor's hand-off threads.
#include "framework/reflection/HandedOffPool.h"

#include <new>

#include "system/Log.h"

namespace {
HandedOffPool::ThreadStarter gThreadStarter = nullptr;
}  // namespace

void HandedOffPool::setThreadStarterForTests(ThreadStarter starter)
{
    __atomic_store_n(&gThreadStarter, starter, __ATOMIC_RELEASE);
}

HandedOffPool::HandedOffPool(BaseCircularProcessor* root) : _root(root), mStopping(false) {}

HandedOffPool::~HandedOffPool()
{
    stop();
    _activeHof.clear();
    _standByHof.clear();
}

Status HandedOffPool::requestHOF()
{
    LockScope guard(_listLock);
    if (mStopping)
        return Log::report(STATUS_FAILURE, "A command was not handed off: its processor is stopping");
    for (int i = 0; i < _standByHof.getCount(); ++i) {
        HandedOffCircularProcessor* hof = _standByHof[i];
        // Reusable once it has ended its last active period; the test does not block.
        if (!hof->isDisabled() || hof->_activeEvent.waitForSignal(0) != 0) {
            if (activateHOF(_standByHof.getItem(i)).isSuccess()) return STATUS_SUCCESS;
            break;
        }
    }
    return createHOF();
}

Status HandedOffPool::activateHOF(HandedOffCircularProcessor** entry)
{
    HandedOffCircularProcessor* hof = *entry;
    int index = _standByHof.findIndexOf(hof);
    if (hof->activate().isFailure())
        return Log::report(STATUS_FAILURE, "A command was not handed off: a waiting hand-off thread did not take it");
    if (index >= 0) _standByHof.removeItemAt(index);
    _activeHof.pushBackItem(hof);
    return STATUS_SUCCESS;
}

Status HandedOffPool::createHOF()
{
    if (_activeHof.getCount() + _standByHof.getCount() >= kMaxThreadsPerPool)
        return Log::report(STATUS_FAILURE, "A command was not handed off: its processor has its maximum of threads");
    if (HandedOffCircularProcessor::maxActiveCounter().get() >= kMaxThreadsInProcess)
        return Log::report(STATUS_FAILURE, "A command was not handed off: the process has its maximum of hand-off threads");
    HandedOffCircularProcessor* hof = new (std::nothrow) HandedOffCircularProcessor(_root);
    if (hof == nullptr)
        return Log::report(STATUS_FAILURE, "A command was not handed off: no memory for a hand-off thread");
    ThreadStarter starter = __atomic_load_n(&gThreadStarter, __ATOMIC_ACQUIRE);
    Status started = starter ? starter(*hof, BaseCircularProcessor::kStackBytes)
                             : hof->start(BaseCircularProcessor::kStackBytes);
    if (started.isFailure()) {
        delete hof;
        return Log::report(STATUS_FAILURE, "A command was not handed off: a hand-off thread could not be started");
    }
    if (hof->activate().isFailure() || _activeHof.pushBackItem(hof) == nullptr) {
        hof->terminate();
        delete hof;
        return Log::report(STATUS_FAILURE, "A command was not handed off: the new hand-off thread did not take it");
    }
    return STATUS_SUCCESS;
}

void HandedOffPool::disableHOF(HandedOffCircularProcessor** entry)
{
    HandedOffCircularProcessor* hof = *entry;
    hof->disable();
    int index = _activeHof.findIndexOf(hof);
    if (index >= 0) _activeHof.removeItemAt(index);
    _standByHof.pushBackItem(hof);
}

void HandedOffPool::releaseHOF()
{
    LockScope guard(_listLock);
    if (_activeHof.getCount() == 0) return;
    int chosen = 0;
    for (int i = 0; i < _activeHof.getCount(); ++i) {
        if (!_activeHof[i]->isProcessing()) {
            chosen = i;
            break;
        }
    }
    disableHOF(_activeHof.getItem(chosen));
}

void HandedOffPool::stop()
{
    List<HandedOffCircularProcessor*> ending;
    {
        LockScope guard(_listLock);
        mStopping = true;
        while (_activeHof.getCount() > 0) releaseHOF();
        ending = _standByHof;
        _standByHof.clear();
    }
    // Joined outside the lock: an item still running on one of them may ask this pool for a
    // hand-off (refused now) or release one, and must not wait for us.
    Thread* self = Thread::getCurrentThread();
    for (HandedOffCircularProcessor* hof : ending) {
        if (static_cast<Thread*>(hof) == self) {
            // Stopped from inside an item on this very thread: it cannot join itself, and freeing
            // it would pull its state from under the item. Kept, disabled, for the next stop.
            LockScope guard(_listLock);
            _standByHof.pushBackItem(hof);
            continue;
        }
        hof->terminate();
        delete hof;
    }
}

void HandedOffPool::reopen()
{
    LockScope guard(_listLock);
    mStopping = false;
}

int HandedOffPool::getActiveCount()
{
    LockScope guard(_listLock);
    return _activeHof.getCount();
}

int HandedOffPool::getStandByCount()
{
    LockScope guard(_listLock);
    return _standByHof.getCount();
}

bool HandedOffPool::isStopping()
{
    LockScope guard(_listLock);
    return mStopping;
}
