// The acquisition service plug-in of our own, "DataAcquisition/DataAcquisition" (class
// "DataAcquisition", derived from Tavo::Acquisition). It stands in for the platform's service:
//   - its consumer thread (started by initialize, joined by uninitialize) sleeps until a step is
//     queued, a request comes or the stop (Acquisition::waitForSteps); it waits for the first
//     real-time capture (preUpdate), then takes the sources under "acquisitionSources" as they
//     stand, builds kBuffers capture buffers over the memory sources, gives every stream source
//     kStreamSlots queue slots, and publishes the free-buffer queue;
//   - it then drains the full buffers into their sources (AcquisitionBuffer::updateSources),
//     returns them to the free queue, drains the stream sources, and empties every source's user
//     buffer after each kFlushEvery processed buffers so that user buffers stay bounded;
//   - it drives acquisition connections: the reflected method "createConnection" (source name,
//     consumer name, consumer field, receiving connection name, push id, out sink name) makes a
//     connection of the source (TypedSource::createConnection) and connects it; the consumer
//     thread takes it in at its next pass. After each pass's fills it updates every connection of
//     a source, then flushes that source, so each pair goes once through each connection;
//     "disconnect" (consumer name) and a failed send (requestDisconnection) end connections on
//     the consumer thread, which deletes them with their sink objects; "getConnectionCount";
//   - the reflected method "getLastSourceValue" (a source, a double*) gives the source's last
//     sample, and the read-only field "memento" describes the service;
//   - uninitialize says (logs a warning) how many samples stream sources lost to a full queue.
// Threads: reflected calls hand connections and requests over under mConnLock, never held while
// a connection sends; connections themselves are touched by the consumer thread only (and by
// uninitialize after it has joined).
//   - sources made later (the service's count of made sources changes) are taken in by a
//     hand-over: the consumer builds kBuffers buffers over the whole new source set and offers
//     their queue; the real-time thread takes it at its next step; the consumer then frees the
//     retired queue's buffers and every buffer of the old set as it comes back.
// Producers of stream sources start after the first accepted capture that includes them (their
// queues are sized before it). Never more than 2 * kBuffers (< 5000) buffers circulate, so the
// full-buffer queue never evicts.
#include <atomic>
#include <mutex>
#include <new>

#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/TypedAccessors.h"
#include "framework/descriptors/NameDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "infrastructure/acquisition/Acquisition.h"
#include "infrastructure/acquisition/Connection.h"
#include "infrastructure/services/Plugin.h"
#include "infrastructure/services/PluginApi.h"
#include "system/Conversions.h"
#include "system/List.h"
#include "system/Log.h"
#include "system/Thread.h"

namespace {

using Tavo::AcquisitionBuffer;
using Tavo::ActiveBuffersQueue;
using Tavo::AcquisitionSink;
using Tavo::AcquisitionSource;
using Tavo::DataAcquisition::Connection;

constexpr int kBuffers = 64;
constexpr int kStreamSlots = 1024;
constexpr int kFlushEvery = 4096;
constexpr int kStreamWaitMs = 10;
static_assert(2 * kBuffers < Tavo::Acquisition::kFullQueueCapacity, "the full-buffer queue must never evict");

class DataAcquisition;

class Consumer : public Thread {
public:
    explicit Consumer(DataAcquisition& owner) : mOwner(owner) {}
    Status body() override;

private:
    DataAcquisition& mOwner;
};

class DataAcquisition : public Tavo::Acquisition {
public:
    DataAcquisition() : mConsumer(*this), mRtStarted(false), mStop(false), mBuilt(false), mProcessed(0) {}
    ~DataAcquisition() override { stopConsumer(); }

    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<DataAcquisition>("DataAcquisition", &Tavo::Acquisition::getClassDescriptor,
                                          [](GenericDescriptor<DataAcquisition>& d) {
                                              d.addVirtualField<Tavo::MementoData>("memento").setCustomGetter(
                                                  &DataAcquisition::getServiceMemento);
                                              d.addMethod("getLastSourceValue",
                                                          MethodBuilder::create(&DataAcquisition::getLastSourceValue));
                                              d.addMethod("createConnection",
                                                          MethodBuilder::create(&DataAcquisition::createConnection));
                                              d.addMethod("disconnect", MethodBuilder::create(&DataAcquisition::disconnect));
                                              d.addMethod("getConnectionCount",
                                                          MethodBuilder::create(&DataAcquisition::getConnectionCount));
                                          });
    }

    Status initialize() override
    {
        mStop.store(false, std::memory_order_relaxed);
        if (mConsumer.isRunning()) return STATUS_SUCCESS;
        return mConsumer.start();
    }
    Status uninitialize() override
    {
        stopConsumer();
        sayStreamLoss();
        // The consumer has joined: its connections, and those not taken in yet, are ours.
        std::lock_guard<std::mutex> hold(mConnLock);
        for (Connection* c : mIncoming) mConnections.pushBackItem(c);
        mIncoming.setEmpty();
        mDropped.setEmpty();
        mFailed.setEmpty();
        for (Connection* c : mConnections) destroy(c);
        mConnections.setEmpty();
        mConnectionCount.store(0, std::memory_order_relaxed);
        return STATUS_SUCCESS;
    }

    // A connection of the source `sourceName` to the consumer's field, connected to the
    // consumer's receiving connection `receiving` (its push id `pushId`; both unused for a
    // consumer of this process); *sink gets the connection's sink object name, through which the
    // consumer chooses its window ("configure"). -1 when the source is unknown, the output is
    // missing, or the connection cannot be made or connected (nothing is kept then).
    Status createConnection(String const& sourceName, Name const& consumer, String const& member,
                            Name const& receiving, unsigned int pushId, Name* sink)
    {
        if (sink == nullptr) return STATUS_FAILURE;
        AcquisitionSource* source = getSource(sourceName);
        if (source == nullptr) return STATUS_FAILURE;
        Connection* made = source->createConnection(consumer, member);
        if (made == nullptr) return STATUS_FAILURE;
        ObjectPtr target;
        if (!receiving.isEmpty()) target = ObjectPtrsManager::getPointer(receiving, ObjectPtrsManager::Protocol::ALL);
        if (made->getSink() == nullptr || made->connect(target, pushId) != STATUS_SUCCESS) {
            destroy(made);
            return STATUS_FAILURE;
        }
        *sink = made->getSink()->name;
        {
            std::lock_guard<std::mutex> hold(mConnLock);
            mIncoming.pushBackItem(made);
            mConnectionCount.fetch_add(1, std::memory_order_relaxed);
        }
        wakeWaiters();
        return STATUS_SUCCESS;
    }
    // Ends every connection to that consumer at the consumer thread's next pass; 0.
    Status disconnect(Name const& consumer)
    {
        {
            std::lock_guard<std::mutex> hold(mConnLock);
            mDropped.pushBackItem(consumer);
        }
        wakeWaiters();
        return STATUS_SUCCESS;
    }
    // The connections made and not yet ended.
    Status getConnectionCount(int* count)
    {
        if (count == nullptr) return STATUS_FAILURE;
        *count = mConnectionCount.load(std::memory_order_relaxed);
        return STATUS_SUCCESS;
    }
    // A connection could not send: it ends at the end of this pass (it may be in the middle of
    // its own update now); 0.
    Status requestDisconnection(AcquisitionSink& sink) override
    {
        std::lock_guard<std::mutex> hold(mConnLock);
        mFailed.pushBackItem(&sink);
        return STATUS_SUCCESS;
    }
    // Real-time: a relaxed load; at the first capture a store and one wake of the consumer,
    // which waits for it to build the buffers.
    void preUpdate() override
    {
        if (mRtStarted.load(std::memory_order_relaxed)) return;
        mRtStarted.store(true, std::memory_order_relaxed);
        wakeWaiters();
    }

    Status getLastSourceValue(AcquisitionSource const& source, double* value)
    {
        if (value == nullptr) return STATUS_FAILURE;
        return source.getLastSample(*value);
    }
    Status getServiceMemento(Tavo::MementoData& memento) const
    {
        memento.insertItem(String("type"), String("acquisition service"));
        String count;
        valueToString(mSourceCount.load(std::memory_order_relaxed), count);
        memento.insertItem(String("sources"), count);
        return STATUS_SUCCESS;
    }

    // One pass of the consumer thread; true when it did some work.
    bool processOnce()
    {
        if (!mBuilt) {
            if (!mRtStarted.load(std::memory_order_relaxed)) return false;
            mLive = build(mLiveGeneration);
            if (mLive != nullptr) setEmptyBufferQueue(mLive);
            mBuilt = true;
        }
        bool worked = handOver();
        AcquisitionBuffer* buffer = nullptr;
        while (fullBufferQueue.popItem(buffer)) {
            buffer->updateSources();
            giveBack(buffer);
            worked = true;
            if (++mProcessed % kFlushEvery == 0) {
                // Connected sources send what they hold before it goes.
                serveConnections();
                flushAll();
            }
        }
        U64 time = 0;
        for (AcquisitionSource* stream : mStreams) stream->fillUserBuffer(nullptr, time);
        serveConnections();
        return worked;
    }
    bool stopRequested() const { return mStop.load(std::memory_order_relaxed); }
    // How long the consumer may sleep with nothing to do: until a step, a request or the stop
    // (-1), but stream producers do not wake it, so with stream sources it looks again after
    // kStreamWaitMs.
    int idleWaitMs() const { return mStreams.getCount() > 0 ? kStreamWaitMs : -1; }

    void visit(Object* object)
    {
        if (object == nullptr || object->getParent() != container) return;
        if (Object* source = object->editAsObject(AcquisitionSource::getClassDescriptor()))
            mSources.pushBackItem(static_cast<AcquisitionSource*>(source));
    }

private:
    // The samples stream sources gave up to a full queue since the last time, said once the
    // consumer is gone (its sources are then ours to read).
    void sayStreamLoss()
    {
        U64 lost = 0;
        for (AcquisitionSource* stream : mStreams) lost += stream->getLostSamples();
        if (lost > mStreamLossSaid)
            Log::warning("DataAcquisition: %0 sample(s) of stream sources lost: their queues (%1 slots each) were full",
                         lost - mStreamLossSaid, kStreamSlots);
        mStreamLossSaid = lost;
    }

    void stopConsumer()
    {
        mStop.store(true, std::memory_order_relaxed);
        wakeWaiters();
        // Joined even when it has already ended: the woken consumer may return before this line,
        // and a run left unjoined makes the next start fail.
        mConsumer.join();
    }

    template <class T>
    static bool sizeStream(AcquisitionSource* source)
    {
        Object* found = source->editAsObject(Tavo::StreamSource<T>::getClassDescriptor());
        if (found == nullptr || found->getDescriptor() != Tavo::StreamSource<T>::getClassDescriptor()) return false;
        static_cast<Tavo::StreamSource<T>*>(found)->buffer.setCapacity(kStreamSlots);
        return true;
    }

    // The hand-over of a new source set (consumer thread): claims a retired queue, then offers
    // a queue for the sources made since the last build. true when it did some work.
    bool handOver()
    {
        bool worked = false;
        if (ActiveBuffersQueue* retired = takeRetiredBufferQueue()) {
            // The real-time thread no longer pops it: its buffers and the queue are ours.
            AcquisitionBuffer* buffer = nullptr;
            while (retired->popItem(buffer)) delete buffer;
            delete retired;
            mLive = mOffered;
            mLiveGeneration = mOfferedGeneration;
            mOffered = nullptr;
            worked = true;
        }
        if (mLive == nullptr || mOffered != nullptr || getSourcesMade() == mBuiltMade) return worked;
        U32 generation = 0;
        ActiveBuffersQueue* next = build(generation);
        if (next == nullptr) return worked;
        if (!offerEmptyBufferQueue(next)) {
            freeQueue(next);
            return worked;
        }
        mOffered = next;
        mOfferedGeneration = generation;
        return true;
    }

    // A buffer back from its sources goes to the queue of its own set while that queue may still
    // be popped; a buffer of a retired set is freed.
    void giveBack(AcquisitionBuffer* buffer)
    {
        if (buffer->generation == mLiveGeneration && mLive != nullptr) mLive->pushItem(buffer);
        else if (buffer->generation == mOfferedGeneration && mOffered != nullptr) mOffered->pushItem(buffer);
        else delete buffer;
    }

    static void freeQueue(ActiveBuffersQueue* queue)
    {
        AcquisitionBuffer* buffer = nullptr;
        while (queue->popItem(buffer)) delete buffer;
        delete queue;
    }

    // A queue of kBuffers buffers over every source of the tree (memory sources captured,
    // stream sources not sized yet sized); null when there is no container or no memory.
    // `generation` gets the set's number, stamped on its buffers.
    ActiveBuffersQueue* build(U32& generation)
    {
        if (container == nullptr) return nullptr;
        // Read before the walk: a source made during it is taken in by the next build.
        mBuiltMade = getSourcesMade();
        generation = ++mGenerations;
        mSources.setEmpty();
        if (Objects* root = container->getRoot())
            root->forEachObject(Objects::ObjectVisitor(this, &DataAcquisition::visit));
        List<AcquisitionSource const*> periodic;
        for (AcquisitionSource* source : mSources) {
            bool streamed = false;
            for (AcquisitionSource* s : mStreams) streamed = streamed || s == source;
            if (source->isPeriodic()) {
                periodic.pushBackItem(source);
            } else if (streamed) {
                continue;
            } else if (sizeStream<double>(source) || sizeStream<float>(source) || sizeStream<long long>(source) ||
                       sizeStream<int>(source) || sizeStream<short>(source) || sizeStream<signed char>(source) ||
                       sizeStream<unsigned long long>(source) || sizeStream<unsigned int>(source) ||
                       sizeStream<unsigned short>(source) || sizeStream<unsigned char>(source) ||
                       sizeStream<char>(source) || sizeStream<bool>(source)) {
                mStreams.pushBackItem(source);
            }
        }
        mSourceCount.store(mSources.getCount(), std::memory_order_relaxed);
        auto* queue = new (std::nothrow) Tavo::ActiveBuffersQueue();
        if (queue == nullptr || queue->setCapacity(kBuffers) == STATUS_FAILURE) {
            delete queue;
            return nullptr;
        }
        for (int i = 0; i < kBuffers; ++i) {
            auto* buffer = new (std::nothrow) AcquisitionBuffer();
            if (buffer == nullptr) break;
            if (buffer->build(periodic) == STATUS_FAILURE) {
                delete buffer;
                break;
            }
            buffer->generation = generation;
            queue->pushItem(buffer);
        }
        return queue;
    }

    void flushAll()
    {
        for (AcquisitionSource* source : mSources) source->flushUserBuffer();
    }

    // Deletes a connection and its sink object, which belongs to the tree.
    static void destroy(Connection* connection)
    {
        AcquisitionSink* sink = connection->getSink();
        delete connection;
        if (sink != nullptr) safeDelete(sink);
    }

    // Ends the connections for which `ends` holds (consumer thread).
    template <class F>
    void endConnections(F ends)
    {
        int kept = 0;
        for (int k = 0; k < mConnections.getCount(); ++k) {
            Connection* c = mConnections[k];
            if (ends(c)) {
                destroy(c);
                mConnectionCount.fetch_sub(1, std::memory_order_relaxed);
            } else {
                mConnections[kept++] = c;
            }
        }
        if (mConnections.getCount() > kept)
            mConnections.lessItems(mConnections.begin() + kept, mConnections.getCount() - kept);
    }

    // Takes in new connections and requests, updates every connection of each connected source,
    // then flushes those sources; ends the connections whose send failed.
    void serveConnections()
    {
        List<Name> dropped;
        {
            std::lock_guard<std::mutex> hold(mConnLock);
            for (Connection* c : mIncoming) mConnections.pushBackItem(c);
            mIncoming.setEmpty();
            dropped = mDropped;
            mDropped.setEmpty();
        }
        if (dropped.getCount() > 0)
            endConnections([&dropped](Connection* c) {
                for (Name const& n : dropped)
                    if (c->contains(n)) return true;
                return false;
            });
        if (mConnections.getCount() == 0) return;
        List<AcquisitionSource*> connected;
        for (Connection* c : mConnections) {
            c->update();
            AcquisitionSource* source = c->getSource();
            bool listed = false;
            for (AcquisitionSource* s : connected) listed = listed || s == source;
            if (!listed) connected.pushBackItem(source);
        }
        for (AcquisitionSource* source : connected) source->flushUserBuffer();
        List<AcquisitionSink*> failed;
        {
            std::lock_guard<std::mutex> hold(mConnLock);
            failed = mFailed;
            mFailed.setEmpty();
        }
        if (failed.getCount() > 0)
            endConnections([&failed](Connection* c) {
                for (AcquisitionSink* s : failed)
                    if (c->contains(*s)) return true;
                return false;
            });
    }

    Consumer mConsumer;
    std::atomic<bool> mRtStarted;
    std::atomic<bool> mStop;
    std::atomic<int> mSourceCount{0};
    bool mBuilt;
    U64 mProcessed;
    // Consumer thread only: the queue the real-time thread pops (or did until its retirement
    // is claimed) and the one offered to it, with their sets' numbers; sets built so far; the
    // service's count of made sources at the last build.
    ActiveBuffersQueue* mLive = nullptr;
    ActiveBuffersQueue* mOffered = nullptr;
    U32 mLiveGeneration = 0;
    U32 mOfferedGeneration = 0;
    U32 mGenerations = 0;
    U32 mBuiltMade = 0;
    List<AcquisitionSource*> mSources;
    List<AcquisitionSource*> mStreams;
    U64 mStreamLossSaid = 0;
    // Consumer thread only.
    List<Connection*> mConnections;
    std::atomic<int> mConnectionCount{0};
    std::mutex mConnLock;
    // Under mConnLock: made and not taken in yet; consumers to end; sinks whose send failed.
    List<Connection*> mIncoming;
    List<Name> mDropped;
    List<AcquisitionSink*> mFailed;
};

Status Consumer::body()
{
    while (!mOwner.stopRequested()) {
        // Read before the pass: a step queued during it ends the wait at once.
        U32 seen = mOwner.getStepsQueued();
        if (!mOwner.processOnce()) mOwner.waitForSteps(seen, mOwner.idleWaitMs());
    }
    mOwner.processOnce();  // what was queued before the stop
    return STATUS_SUCCESS;
}

}  // namespace

TAVOPLUGIN_EXPORT ApiStatus initialize(Plugin*) { return ApiStatus{0}; }

TAVOPLUGIN_EXPORT ApiStatus getServicesInfos(Plugin* plugin)
{
    if (plugin == nullptr) return ApiStatus{-1};
    plugin->setVersion(String("1.0"));
    ServiceInfo info{String("DataAcquisition")};
    info.category = "acquisition";
    info.description = "acquisition service: capture buffers, consumer thread, source values";
    plugin->registerService(info);
    return ApiStatus{0};
}

TAVOPLUGIN_EXPORT ApiStatus createInstance(String const& name, Service** service)
{
    if (service == nullptr || name != "DataAcquisition") return ApiStatus{-1};
    *service = new (std::nothrow) DataAcquisition();
    return ApiStatus{*service ? 0 : -1};
}
