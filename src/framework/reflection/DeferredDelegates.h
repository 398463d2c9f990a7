// DeferredDelegates: a worker thread with its queue of deferred delegates (at most 1023 pending),
// run one after the other in arrival order (several at once only while an item has handed the
// queue off). The master root owns the process's main one; the notification center has its own.
//
// Thread-safety: the enqueue operations may be called from any thread; start and stop are the
// owner's. Ownership: enqueueCall's delegates belong to the worker, which deletes them after
// running them; the enqueueCallAndMonitor forms hand their delegate to the caller, who waits for
// it and deletes it (or abandons it, see DeferredDelegate). Every enqueue operation leaves
// nothing behind when the queue refuses the item (full beyond the time-out, or stopped).
#pragma once

#include <new>

#include "framework/reflection/AutoProcessedCircularProcessing.h"
#include "framework/reflection/DeferredDelegate.h"
#include "system/Delegate.h"
#include "system/List.h"
#include "system/String.h"

class Writer;

class DeferredDelegates : public AutoProcessedCircularProcessing<DeferredDelegate> {
public:
    template <class R>
    class DeferredDelegateN : public DeferredDelegate {
    public:
        DeferredDelegateN() : result(STATUS_FAILURE) {}
        R getResult() const { return result; }
        R result;
    };

    template <class R>
    class DeferredDelegate0 : public DeferredDelegateN<R> {
    public:
        explicit DeferredDelegate0(Delegate<R()> const& call, Delegate<void()> const& release = Delegate<void()>())
            : callback(call), releaseCallback(release)
        {
        }
        void exec() override
        {
            this->result = callback();
            this->setCompleted();
        }
        Delegate<R()> callback;
        // Run instead of the call when the queue goes away first (frees the bound job).
        Delegate<void()> releaseCallback;

    protected:
        void onCancelled() override { releaseCallback(); }
    };

    template <class R, class A0, class A1>
    class DeferredDelegate2 : public DeferredDelegateN<R> {
    public:
        typedef std::remove_cv_t<std::remove_reference_t<A0>> Stored0;
        DeferredDelegate2(Delegate<R(A0, A1)> const& call, Stored0 const& a0, A1 a1) : callback(call), p0(a0), p1(a1) {}
        void exec() override
        {
            this->result = callback(p0, p1);
            this->setCompleted();
        }
        Delegate<R(A0, A1)> callback;
        Stored0 p0;
        A1 p1;
    };

    typedef Status (*CommandFunction)(List<String> const&, String*);
    typedef DeferredDelegate2<Status, List<String> const&, String*> CommandDelegate;

    // The queue and its processor, not started.
    DeferredDelegates() {}
    // Stops and joins the worker; delegates still queued are cancelled, not run.
    ~DeferredDelegates() override;

    void processItem(DeferredDelegate* item) override;

    // Queues object->method() as an auto-delete delegate; nobody waits for it. When the queue
    // refuses it, object->release() (when given) is called in its place and -1 is returned;
    // release is also what runs if the queue is destroyed before the call.
    template <class C>
    Status enqueueCall(C* object, Status (C::*method)(), void (C::*release)() = nullptr,
                       int timeoutMs = kDefaultAddTimeoutMs)
    {
        Delegate<void()> releaseCall;
        if (release) releaseCall.bindTo(object, release);
        DeferredDelegate0<Status>* item =
            new (std::nothrow) DeferredDelegate0<Status>(Delegate<Status()>(object, method), releaseCall);
        if (item == nullptr) {
            releaseCall();
            return STATUS_FAILURE;
        }
        if (addItem(item, timeoutMs).isFailure()) {
            item->discard();
            releaseCall();
            return STATUS_FAILURE;
        }
        return STATUS_SUCCESS;
    }

    // Queues function(list copy, output) as a monitored delegate and returns it; the caller
    // waits for it (without a time-out: the output is the caller's) and deletes it. Null when the
    // queue refuses it.
    CommandDelegate* enqueueCallAndMonitor(CommandFunction function, List<String> const& parameters, String* output,
                                           int timeoutMs = kDefaultAddTimeoutMs);
    // The same, carrying the writer for the accepted reply.
    CommandDelegate* enqueueCallAndMonitorWithWriter(Writer* writer, CommandFunction function,
                                                     List<String> const& parameters, String* output,
                                                     int timeoutMs = kDefaultAddTimeoutMs);
    // Queues an already built monitored delegate (with its writer, when given); -1 when refused.
    Status enqueueMonitored(DeferredDelegate* item, Writer* writer, int timeoutMs = kDefaultAddTimeoutMs);
};
