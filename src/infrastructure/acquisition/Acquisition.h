// Tavo::Acquisition: the base class of the data acquisition service, the plug-in service found as
// "DataAcquisition/DataAcquisition" whose class derives from this one. The model process reaches
// the service only through this class:
//   - getAcquisitionService finds it and fills the per-type source creators;
//   - createAcquisitionMemorySource / createAcquisitionStreamSource (or createSource) make the
//     sources, children of the container "acquisitionSources" under the process root;
//   - update (updateAcquisitionSources) runs once per step on the real-time thread: it takes a
//     free capture buffer from emptyBufferQueue, stamps and fills it, and pushes it on
//     fullBufferQueue, never waiting, allocating or locking. A step without a free buffer is
//     counted in "lostValues". When fullBufferQueue is full, the push evicts the oldest queued
//     buffer; that step is counted too and the evicted buffer is kept for the next step, so no
//     buffer leaves circulation.
// The service implementation makes the buffers, publishes emptyBufferQueue (setEmptyBufferQueue),
// pops fullBufferQueue on its own thread, hands each buffer to its sources and pushes it back.
// Sources made later (createSource counts them) reach the capture through a hand-over: the
// service builds a new free-buffer queue for the whole source set off the real-time thread and
// offers it (offerEmptyBufferQueue); update takes it at its next step with one pointer exchange
// and retires the queue it used, which the service then claims (takeRetiredBufferQueue) with
// the buffers still in it. Buffers of the old set still in flight stay valid (each carries its
// own layout) and are freed by the service when they come back.
//
// Thread-safety: update is the real-time thread's (only pusher of fullBufferQueue, only popper of
// emptyBufferQueue); lostValues is atomic. Creation of sources and the creator table are start-up
// work on one thread. Ownership: the service owns both queues and every buffer in them (and the
// one held back); the container and the sources belong to the object tree.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/reflection/Instance.h"
#include "infrastructure/acquisition/AcquisitionBuffer.h"
#include "infrastructure/acquisition/AcquisitionSource.h"
#include "infrastructure/acquisition/LockFreeQueue.h"
#include "infrastructure/acquisition/TypedSource.h"
#include "infrastructure/services/Service.h"
#include "system/HashMap.h"
#include "system/ListMap.h"
#include "system/String.h"

class ObjectPtr;

namespace Tavo {

typedef LockFreeQueueRT<AcquisitionBuffer*, GrowButMissPool<AcquisitionBuffer*>> ActiveBuffersQueue;

class Acquisition : public Service {
public:
    static constexpr int kFullQueueCapacity = 5000;

    // lostValues 0, no free-buffer queue, fullBufferQueue with 5000 slots, the container
    // "acquisitionSources" under the process root.
    Acquisition();
    Acquisition(Acquisition const&) = delete;
    // The Object part, lostValues, the container pointer and activeSources; the queues and
    // their buffers stay with their owner.
    Acquisition& operator=(Acquisition const& other);
    // Deletes every buffer of both queues (and the one held back) and the free-buffer queue; the
    // container only when the tree did not take it.
    ~Acquisition() override;

    Descriptor const* getDescriptor() const override;
    // "Tavo::Acquisition", superclass Service, field "lostValues" (read only).
    static Descriptor const* getClassDescriptor();

    // Base versions: nothing; -1; the empty instance; -1; -1.
    virtual void preUpdate() {}
    virtual Status requestDisconnection(AcquisitionSink& sink);
    virtual Instance getDataPointInstance(String const& name, InOrOut::Type direction);
    virtual Status getMemento(MementoData& memento);
    virtual Status restoreObject(MementoData& memento, ObjectPtr* result);

    // The per-step capture (see the top comment): 0 when the step was queued; -1 without a
    // free-buffer queue (not counted) or without a free buffer (counted).
    Status update(U64 time);
    // As update, for a caller that waits rather than lose the step (a simulation, which nothing
    // paces): 1, with nothing taken or counted, while no free buffer is there or the push would
    // evict a queued step; else update's result (0 queued, -1 without a free-buffer queue).
    int tryUpdate(U64 time);
    // The time stamp of a step: the model time and the step size (seconds) each times 1,000,000,
    // truncated separately, then added (the end of the step, in microseconds).
    static U64 stepEndTime(double timeSeconds, double stepSeconds)
    {
        return static_cast<U64>(timeSeconds * 1000000.0) + static_cast<U64>(stepSeconds * 1000000.0);
    }
    // The child of the container with that name, as a source; null when none.
    AcquisitionSource* getSource(String const& name);

    // A new source S made from the arguments, a child of the container named `name`; null only
    // when it cannot be allocated. The naming status is not looked at.
    template <class S, class... A>
    S* createSource(String const& name, A const&... args)
    {
        S* made = new (std::nothrow) S(args...);
        if (made == nullptr) return nullptr;
        made->parent = container;
        made->setName(Name(name));
        mSourcesMade.fetch_add(1, std::memory_order_release);
        return made;
    }

    // Publishes the service implementation's queue of free buffers (owned by the service from
    // then on); before that, update returns -1 without counting.
    void setEmptyBufferQueue(ActiveBuffersQueue* queue) { mEmptyQueue.store(queue, std::memory_order_release); }
    ActiveBuffersQueue* getEmptyBufferQueue() const { return mEmptyQueue.load(std::memory_order_acquire); }
    // Hands a queue of free buffers for a new source set to the real-time thread, which takes it
    // at the start of its next update (owned by the service from then on). false, and nothing
    // changes, before setEmptyBufferQueue, for a null queue, or while an earlier offer is not
    // taken or its retired queue not claimed.
    bool offerEmptyBufferQueue(ActiveBuffersQueue* queue);
    // The queue the real-time thread gave up at its last hand-over, now the caller's with the
    // buffers in it; null when no hand-over has happened since the last claim.
    ActiveBuffersQueue* takeRetiredBufferQueue() { return mRetiredQueue.exchange(nullptr, std::memory_order_acquire); }
    // The count of steps queued by update (and of wakeWaiters calls): a consumer reads it, drains
    // the full queue, then waits until it moves. waitForSteps blocks while the count equals
    // `seen`, at most `timeoutMs` (-1: no limit); true when it moved. update wakes a waiter with
    // one non-blocking wake, only when one is waiting. wakeWaiters ends a wait from any other
    // thread (a stop, a request).
    U32 getStepsQueued() const { return mStepsQueued.load(std::memory_order_acquire); }
    bool waitForSteps(U32 seen, int timeoutMs);
    void wakeWaiters();
    // Sources made through createSource so far; a change means the capture misses some.
    U32 getSourcesMade() const { return mSourcesMade.load(std::memory_order_acquire); }
    U64 getLostValues() const { return lostValues.load(std::memory_order_relaxed); }
    Status readLostValues(U64& value) const;

    std::atomic<U64> lostValues;
    AcquisitionSourceContainer* container;
    ActiveBuffersQueue fullBufferQueue;
    HashMap<String, AcquisitionSource*> activeSources;

    static bool registrator;

private:
    void wakeFutex();

    std::atomic<ActiveBuffersQueue*> mEmptyQueue;
    // Offered and not yet taken by update; given up by update and not yet claimed.
    std::atomic<ActiveBuffersQueue*> mPendingQueue;
    std::atomic<ActiveBuffersQueue*> mRetiredQueue;
    std::atomic<U32> mSourcesMade;
    // A futex word and the number of threads waiting on it.
    std::atomic<U32> mStepsQueued;
    std::atomic<U32> mWaiters;
    // A buffer evicted from fullBufferQueue, reused by the next step (real-time thread only).
    AcquisitionBuffer* mHeldBack;
    bool mOwnsContainer;
};

class AcquisitionSourceCreatorBase {
public:
    virtual ~AcquisitionSourceCreatorBase() {}
    virtual AcquisitionSource* createMemorySource(String const& name, Instance const& variable) = 0;
    virtual AcquisitionSource* createStreamSource(String const& name) = 0;
};

// The creator of one element type. Without a service it creates nothing (null).
template <class T>
class AcquisitionSourceCreator : public AcquisitionSourceCreatorBase {
public:
    explicit AcquisitionSourceCreator(Acquisition* service) : mAcqService(service) {}
    AcquisitionSource* createMemorySource(String const& name, Instance const& variable) override
    {
        if (mAcqService == nullptr) return nullptr;
        T const* address = static_cast<T const*>(variable.getData());
        return mAcqService->createSource<MemorySource<T>>(name, address);
    }
    AcquisitionSource* createStreamSource(String const& name) override
    {
        if (mAcqService == nullptr) return nullptr;
        return mAcqService->createSource<StreamSource<T>>(name);
    }

    Acquisition* mAcqService;
};

typedef ListMap<Descriptor const*, AcquisitionSourceCreatorBase*, LessThan<Descriptor const*>> AcquisitionSourceCreators;
// The process-wide creator table, keyed by the element type's native descriptor; made on first use.
AcquisitionSourceCreators& gAcquisitionSourceCreators();

// The service, or null (no root, no such service, or not an Acquisition). Fills the creator
// table on the first call; every call that finds a service binds the creators to it, so they
// never keep a null or a stale service.
Acquisition* findAcquisitionService();
// A memory (stream) source of the instance's element type; null when the type is none of the
// twelve, or there is no service.
AcquisitionSource* createAcquisitionMemorySource(String const& name, Instance const& instance);
AcquisitionSource* createAcquisitionStreamSource(String const& name, Instance const& instance);

}  // namespace Tavo

// The executive's entry points (declared for it in TavoExternal.h).
extern "C" {
// findAcquisitionService as an untyped pointer.
void* getAcquisitionService(void);
// update on the service with *timeUs: 0 queued, -1 otherwise (also for a null argument).
int updateAcquisitionSources(void* acquisitionService, uint64_t* timeUs);
// The service's lostValues: the steps update could not capture; 0 for a null argument.
uint64_t acquisitionLostSteps(void* acquisitionService);
// tryUpdate on the service with *timeUs: 0 queued, 1 no free buffer yet (not counted), -1
// otherwise (also for a null argument).
int tryUpdateAcquisitionSources(void* acquisitionService, uint64_t* timeUs);
}
