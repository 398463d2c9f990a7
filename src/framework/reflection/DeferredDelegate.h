// DeferredDelegate: the base of every call queued on a DeferredDelegates worker: a bound call
// with its completion signal, run once on the worker thread.
//
// Life of a delegate. An auto-delete delegate (the default) is deleted by the worker after it
// has run; nobody waits for it. A monitored one (disableAutoDelete) is waited for by its
// producer, which deletes it after completion. A producer that stops waiting (time-out) calls
// abandon: from then on the worker side owns the delegate and deletes it, skipping the call when
// it has not started yet. A delegate still queued when its queue is destroyed is cancelled:
// completed without running (result unchanged, wasCancelled true), so its producer wakes.
//
// Thread-safety: the producer and the worker meet through atomics and waitEvent; the response
// writer is used under a lock of the delegate, so an abandoning producer can withdraw it while
// the call runs. Ownership: the response writer is the producer's and is never deleted here.
#pragma once

#include "system/Atomic.h"
#include "system/Event.h"
#include "system/Lock.h"
#include "system/Types.h"

class Writer;

class DeferredDelegate {
public:
    DeferredDelegate();
    DeferredDelegate(DeferredDelegate const&) = delete;
    DeferredDelegate& operator=(DeferredDelegate const&) = delete;
    // Waits until the delegate has completed (the worker may still be signalling it). A delegate
    // that was never queued is released with discard().
    virtual ~DeferredDelegate();
    // Makes the call, stores its result, then calls setCompleted as its very last step.
    virtual void exec() = 0;

    bool isAutoDelete() const { return autoDelete; }
    void disableAutoDelete() { autoDelete = false; }
    void setResponseWriter(Writer* writer);

    // Signals waitEvent, then sets atomicDone. When the producer has abandoned the delegate,
    // deletes it instead (a monitored one): nothing may touch it after this call.
    void setCompleted();
    bool getIsCompleted() const { return atomicDone.get() != 0; }
    // Without a time-out.
    void waitForComplete();
    // 0 once completed, -1 after ms (-1: no limit).
    Status waitForComplete(int ms);

    // With a response writer, writes the accepted reply once (a second call answers 0 without
    // writing again) and answers 0; without one, or once abandoned, -1.
    Status sendAcceptedReply();
    // Whether this delegate's accepted reply went out.
    bool hasSentAcceptedReply();

    // The producer gives up waiting for a monitored delegate. True: the worker side owns it now
    // and the producer must not touch it again. False: it has completed (or is running and
    // evenIfRunning is false); the producer waits for it and deletes it as usual.
    // evenIfRunning may be true only when the call writes nothing the producer owns.
    bool abandon(bool evenIfRunning);

    // The worker's entry: exec, unless the producer abandoned it before it started, in which
    // case the delegate is completed without running (and deleted when monitored).
    void runQueued();
    // The queue is going away without running it.
    void cancel();
    bool wasCancelled() const { return mCancelled.get() != 0; }

    // Deletes a delegate that was never queued.
    void discard();

    static constexpr char const* kAcceptedReply =
        "HTTP/1.1 202 Accepted\r\nServer: TavoHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";

    bool autoDelete;
    Atomic atomicDone;
    Event waitEvent;
    Writer* responseWriter;

protected:
    // Called by cancel before completion: frees what the call would have freed.
    virtual void onCancelled() {}

private:
    enum State : I32 { QUEUED = 0, RUNNING = 1, DONE = 2, ABANDONED = 3 };
    Atomic mState;
    Atomic mCancelled;
    Lock mWriterLock;  // guards responseWriter and mAcceptedReplySent
    bool mAcceptedReplySent;
};
