// DeferredDelegate: completion hand-shake, abandonment, cancellation and the accepted reply.
#include "framework/reflection/DeferredDelegate.h"

#include "system/Stream.h"
#include "system/String.h"
#include "system/Thread.h"

DeferredDelegate::DeferredDelegate()
    : autoDelete(true), atomicDone(0), waitEvent(false, false), responseWriter(nullptr), mState(QUEUED),
      mCancelled(0), mAcceptedReplySent(false)
{
}

DeferredDelegate::~DeferredDelegate()
{
    // The worker signals waitEvent before it sets atomicDone; keep the event alive until then.
    while (atomicDone.get() == 0) Thread::yield();
}

void DeferredDelegate::setResponseWriter(Writer* writer)
{
    LockScope guard(mWriterLock);
    responseWriter = writer;
}

void DeferredDelegate::setCompleted()
{
    if (mState.tryCompareAndSwap(DONE, RUNNING) || mState.tryCompareAndSwap(DONE, QUEUED)) {
        waitEvent.setSignal();
        atomicDone.set(1);
        return;
    }
    // Abandoned: nobody waits any more and the worker side owns the delegate.
    bool monitored = !autoDelete;
    atomicDone.set(1);
    if (monitored) delete this;
}

void DeferredDelegate::waitForComplete()
{
    waitEvent.waitForSignal(-1);
}

Status DeferredDelegate::waitForComplete(int ms)
{
    return waitEvent.waitForSignal(ms) == 0 ? Status(STATUS_SUCCESS) : Status(STATUS_FAILURE);
}

Status DeferredDelegate::sendAcceptedReply()
{
    LockScope guard(mWriterLock);
    if (responseWriter == nullptr || mState.get() == ABANDONED) return STATUS_FAILURE;
    if (mAcceptedReplySent) return STATUS_SUCCESS;
    String reply = String::formatString(kAcceptedReply, 0, nullptr);
    responseWriter->writeItem(reply);
    responseWriter->flushBuffer();
    mAcceptedReplySent = true;
    return STATUS_SUCCESS;
}

bool DeferredDelegate::hasSentAcceptedReply()
{
    LockScope guard(mWriterLock);
    return mAcceptedReplySent;
}

bool DeferredDelegate::abandon(bool evenIfRunning)
{
    if (autoDelete) return false;
    LockScope guard(mWriterLock);
    if (mState.tryCompareAndSwap(ABANDONED, QUEUED) ||
        (evenIfRunning && mState.tryCompareAndSwap(ABANDONED, RUNNING))) {
        responseWriter = nullptr;
        return true;
    }
    return false;
}

void DeferredDelegate::runQueued()
{
    if (mState.tryCompareAndSwap(RUNNING, QUEUED)) {
        exec();
        return;
    }
    // Abandoned before it started: its producer has been told it failed, so it is not run.
    bool monitored = !autoDelete;
    atomicDone.set(1);
    if (monitored) delete this;
}

void DeferredDelegate::cancel()
{
    mCancelled.set(1);
    if (mState.get() != ABANDONED) onCancelled();
    setCompleted();
}

void DeferredDelegate::discard()
{
    atomicDone.set(1);
    delete this;
}
