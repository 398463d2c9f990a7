/*
 * Guards remote communication with a mutex and a per-thread handle slot. An uncontended acquire
 * only stores the worker's handle; a contended one hands the queue off before it blocks, and the
 * last release clears the slot.
 */
#include "network/CommLock.h"

#include "system/Log.h"

namespace {
char const* const kRealTimeRefused = "Real-time threads cannot use locks of type 'CommLock'.";
}

bool CommLock::acquire()
{
    if (Thread::isCurrentThreadRealTime()) {
        Log::error(kRealTimeRefused);
        return false;
    }
    // The zero wait shows whether the mutex is busy. The hand-off must come before the unbounded
    // wait, as this thread serves nothing while blocked.
    if (!mutex.acquire(0)) {
        if (initCommProcessor(true) != STATUS_SUCCESS) return false;
        mutex.acquire(-1);
    }
    ++reentrantCount;
    if (!childProcMgr.getValue()) initCommProcessor(false);
    return true;
}

void CommLock::release()
{
    if (Thread::isCurrentThreadRealTime()) {
        Log::error(kRealTimeRefused);
        return;
    }
    --reentrantCount;
    // Decided while the mutex is held, since another thread may change the count right after the
    // release.
    bool last = reentrantCount == 0;
    mutex.release();
    if (last) stopCommProcessor();
}

Status CommLock::initCommProcessor(bool handOff)
{
    Thread* current = Thread::getCurrentThread();
    BaseCircularProcessor* processor = current ? current->getAsCircularProcessor() : nullptr;
    if (processor == nullptr) return STATUS_SUCCESS;
    ChildMgr& slot = childProcMgr.getValue();
    ChildMgr manager = slot ? slot : processor->getChildManager();
    if (handOff) {
        processor->sendAcceptedReply();
        // A handle that handed off already leaves the queue served; waiting is safe then.
        if (!manager || (!manager->handOff() && !manager->hasHandedOff())) {
            slot.clear();
            return STATUS_FAILURE;
        }
    }
    slot = manager;
    return STATUS_SUCCESS;
}

Status CommLock::stopCommProcessor()
{
    childProcMgr.getValue().clear();
    return STATUS_SUCCESS;
}
