// BaseCircularProcessor and HofProcessorManager.
#include "framework/reflection/CircularProcessor.h"

#include <new>

#include "framework/reflection/HandedOffPool.h"
#include "system/Log.h"

BaseCircularProcessor::BaseCircularProcessor()
    : _ready(0), _closing(0), _closed(false, false), _newEvent(nullptr), _hofPool(nullptr),
      _childManager(nullptr)
{
    _closed.setSignal();
}

BaseCircularProcessor::~BaseCircularProcessor()
{
    stop();
    // Only a thread that has entered its main loop clears _closed; one that never started (or a
    // hand-off thread) passes at once.
    // A processor destroyed from inside one of its own items cannot wait for itself.
    if (Thread::getCurrentThread() != this) {
        if (isRunning()) _closed.waitForSignal(-1);
        join();
    }
    Thread::yield();
    delete _hofPool;
    _hofPool = nullptr;
}

Status BaseCircularProcessor::run(Event* newEvent)
{
    _newEvent = newEvent;
    _closing.set(0);
    if (_hofPool == nullptr) {
        _hofPool = new (std::nothrow) HandedOffPool(this);
        if (_hofPool == nullptr)
            return Log::report(STATUS_FAILURE, "A command processor did not start: no memory for its hand-off threads");
    } else {
        _hofPool->reopen();
    }
    _ready.set(0);
    if (start(kStackBytes).isFailure())
        return Log::report(STATUS_FAILURE, "start()", "Status BaseCircularProcessor::run(Event *)", __FILE__, __LINE__,
                           "a command processor did not start: its thread could not be started");
    // A short poll: the thread reaches its loop within microseconds. A thread that ended without
    // getting there (nothing can make it, but a hang here would be silent) fails the run.
    while (_ready.get() == 0) {
        if (!isRunning() && _ready.get() == 0)
            return Log::report(STATUS_FAILURE, "A command processor did not start: its thread ended before its main loop");
        Thread::sleep(1);
    }
    return STATUS_SUCCESS;
}

Status BaseCircularProcessor::body()
{
    setCore(0);
    if (_newEvent != nullptr) {
        while (_newEvent->waitForSignal(0) == 0 && _closing.get() == 0) process();
    }
    // The event is not cleared here: the owner clears it under its own lock when it finds its
    // queue empty, and clearing it outside that lock could lose an item added meanwhile.
    _closed.clearSignal();
    _ready.set(1);
    while (_closing.get() == 0 && _newEvent != nullptr) {
        if (_newEvent->waitForSignal(-1) != 0) break;
        process();
        if (_closing.get() != 0) break;
        Thread::yield();
    }
    _ready.set(0);
    _closed.setSignal();
    return STATUS_SUCCESS;
}

void BaseCircularProcessor::stop()
{
    if (_hofPool != nullptr) _hofPool->stop();
    _closing.set(1);
    if (_newEvent != nullptr) _newEvent->setSignal();
}

Tavo::SharedPtr<HofProcessorManager> BaseCircularProcessor::getChildManager()
{
    LockScope guard(mChildLock);
    if (_childManager == nullptr) {
        _childManager = new (std::nothrow) HofProcessorManager(this);
        if (_childManager == nullptr) return Tavo::SharedPtr<HofProcessorManager>();
        Tavo::SharedPtr<HofProcessorManager> first(_childManager);
        if (!first) {
            // The handle could not take its first reference (its count block could not be made).
            delete _childManager;
            _childManager = nullptr;
        }
        return first;
    }
    // Null when the handle is being destroyed right now.
    return Tavo::SharedPtr<HofProcessorManager>(_childManager);
}

void BaseCircularProcessor::forgetChildManager(HofProcessorManager const* manager)
{
    LockScope guard(mChildLock);
    if (_childManager == manager) _childManager = nullptr;
}

bool BaseCircularProcessor::handOff()
{
    HandedOffPool* pool = getHandedOffPool();
    return pool != nullptr && pool->requestHOF().isSuccess();
}

void BaseCircularProcessor::reclaim()
{
    if (HandedOffPool* pool = getHandedOffPool()) pool->releaseHOF();
    LockScope guard(mChildLock);
    _childManager = nullptr;
}

HofProcessorManager::HofProcessorManager(BaseCircularProcessor* owner)
    : processor(owner), _processingHasBeenHandedOff(false)
{
}

HofProcessorManager::~HofProcessorManager()
{
    if (_processingHasBeenHandedOff && processor != nullptr) {
        if (HandedOffPool* pool = processor->getHandedOffPool()) pool->releaseHOF();
    }
    if (processor != nullptr) processor->forgetChildManager(this);
}

bool HofProcessorManager::handOff()
{
    if (_processingHasBeenHandedOff || processor == nullptr) return false;
    HandedOffPool* pool = processor->getHandedOffPool();
    if (pool == nullptr || pool->requestHOF().isFailure()) return false;
    _processingHasBeenHandedOff = true;
    return true;
}
