// SharedCircularQueue: a one-way ring of fixed-size packets in a POSIX shared-memory segment,
// from one producer process to one consumer process. The creating side makes the segment, two
// named events ("<guid>__avail", "<guid>__ready") and a loopback TCP liveness monitor whose port
// it publishes in the segment; the opening side maps the segment and connects to the monitor.
// When either side closes or dies, the other side's monitor closes its queue object, so every
// wait ends.
//
// What the other side posted before it closed or died stays readable until this side closes too:
// its last frames (a push close, a command sent without reply) are not lost to its close.
//
// Safety: every index read from the segment is checked against the ring before use (a bad one
// closes the queue); every wait runs in bounded slices and re-tests the queue, and the producer's
// wait for room is bounded as a whole. close() only ends the queue logically and removes the
// names (creator); the mapping and the events are released by the destructor, so a thread still
// holding a packet or waiting on an event never touches unmapped memory.
//
// Threads: one thread reads and one writes at a time per side; close() may run on any thread
// (user, monitor, destructor) and the first call does the work.
#pragma once

#include <semaphore.h>
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "network/ServiceCores.h"
#include "system/Guid.h"
#include "system/Lock.h"
#include "system/PerformanceCounter.h"
#include "system/NamedEventPosix.h"
#include "system/Posix.h"
#include "system/Server.h"
#include "system/SharedMemoryPosix.h"
#include "system/Socket.h"
#include "system/Thread.h"

// The ring embedded at the start of the segment: N items, then head (next to read, written by the
// consumer only) and tail (next to write, written by the producer only). One slot stays free.
template <typename T, int N>
struct FixedCircularQueue {
    T data[N];
    volatile int head;
    volatile int tail;
};

namespace ShmAtomic {
template <typename V>
inline V load(V volatile const& v)
{
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
template <typename V>
inline void store(V volatile& v, V value)
{
    __atomic_store_n(&v, value, __ATOMIC_RELEASE);
}
}  // namespace ShmAtomic

template <typename T, int N, typename EventT>
class SharedCircularQueue {
public:
    struct Data {
        FixedCircularQueue<T, N> ring;
        volatile char state;
        char padding1[3];
        volatile int socketPort;
        volatile char consumerWaiting;
        char padding2[3];
        volatile int consumerWaitingOwner;
        volatile char producerWaiting;
        char padding3[3];
        volatile int producerWaitingOwner;
    };

    // The slice in which every event wait re-tests the queue.
    static constexpr int WAIT_SLICE_MS = 100;
    // How long a consumer polls an empty queue before it sleeps.
    static constexpr U64 SPIN_NS = 30000;
    // The longest a producer waits for room before it reports the write as failed.
    static constexpr int DEFAULT_WRITE_TIMEOUT_MS = 10000;
    // The longest close() waits for the monitor's answer and for flagged waiters.
    static constexpr int CLOSE_WAIT_MS = 2000;

    SharedCircularQueue()
        : mAvailableEvent(nullptr), mReadyEvent(nullptr), mMonitor(nullptr), mClosing(false), mOwnClose(false),
          mPeerEnded(false), mWriteTimeoutMs(DEFAULT_WRITE_TIMEOUT_MS)
    {
    }
    SharedCircularQueue(SharedCircularQueue const&) = delete;
    SharedCircularQueue& operator=(SharedCircularQueue const&) = delete;
    virtual ~SharedCircularQueue()
    {
        close();
        delete mMonitor;
        mMonitor = nullptr;
        delete mReadyEvent;
        delete mAvailableEvent;
        mReadyEvent = mAvailableEvent = nullptr;
        mMemory.close();
    }

    Status create(Guid const& guid)
    {
        if (mMemory.isOpen() || mClosing.load()) return -1;
        mMemory.createName(guid);
        if (mMemory.doCreate(sizeof(Data)) != 0) return -1;
        MonitorServer* monitor = new MonitorServer(this);
        mMonitor = monitor;
        if (monitor->initialize() != 0) {
            close();
            return -1;
        }
        monitor->start(1048576);
        Data* d = data();
        // A new segment reads as zeros: only the indices and the control block are written, so
        // the ring's pages are not touched (and not backed by memory) until packets use them.
        d->ring.head = 0;
        d->ring.tail = 0;
        std::memset(const_cast<char*>(&d->state), 0, sizeof(Data) - offsetof(Data, state));
        d->socketPort = monitor->getListenPort();
        ShmAtomic::store(d->state, char(1));
        makeEvents(guid, true);
        if (!mAvailableEvent->isValid() || !mReadyEvent->isValid()) {
            close();
            return -1;
        }
        return 0;
    }

    Status open(Guid const& guid)
    {
        if (mMemory.isOpen() || mClosing.load()) return -1;
        mMemory.createName(guid);
        if (mMemory.doOpen(sizeof(Data)) != 0) return -1;
        MonitorClient* monitor = new MonitorClient(this);
        mMonitor = monitor;
        int port = ShmAtomic::load(data()->socketPort);
        if (port < 1 || port > 65535 || monitor->initialize(port) != 0) {
            close();
            return -1;
        }
        monitor->start(1048576);
        makeEvents(guid, false);
        if (!mAvailableEvent->isValid() || !mReadyEvent->isValid()) {
            close();
            return -1;
        }
        return 0;
    }

    void close()
    {
        mOwnClose.store(true);
        closeQueue();
    }

private:
    void closeQueue()
    {
        mClosingLock.acquire();
        if (mClosing.load()) {
            mClosingLock.release();
            return;
        }
        mClosing.store(true);
        Data* d = data();
        if (d == nullptr) {
            mClosingLock.release();
            return;
        }
        if (mMonitor != nullptr) {
            if (mMonitor->isConnected()) ShmAtomic::store(d->state, char(0));
            if (mMonitor->takeLatch()) {
                mMonitor->stopMonitor();
                // The peer answers "C"; one that does not is cut off, so the join is bounded.
                mMonitor->waitFinished(CLOSE_WAIT_MS);
                mMonitor->uninitialize();
                if (mMonitor->isConnected()) mMonitor->join();
            }
        }
        signalEvents();
        for (int waited = 0; waited < CLOSE_WAIT_MS; waited += 10) {
            if (ShmAtomic::load(d->consumerWaiting) != 1 && ShmAtomic::load(d->producerWaiting) != 1) break;
            signalEvents();
            Thread::sleep(10);
        }
        unlinkNames();
        mClosingLock.release();
    }

public:

    // True while the queue is not closing, is mapped and the segment says it is usable.
    bool canRead() const
    {
        Data const* d = data();
        return !mClosing.load() && d != nullptr && ShmAtomic::load(d->state) == 1;
    }
    bool isOpen() const { return data() != nullptr && !mClosing.load(); }
    // The other side has opened the queue (its liveness monitor is connected).
    bool isPeerAttached() const { return mMonitor != nullptr && mMonitor->isConnected(); }
    Data* getSharedData() const { return data(); }

    // The packet at head, or null when empty, closed, or the indices are corrupt (then closed).
    // After the other side's end, the packets it posted before.
    T* getNextReadItem()
    {
        int head, tail;
        if (!indices(head, tail, true) || head == tail) return nullptr;
        return &data()->ring.data[head];
    }
    // The slot at tail, or null when full, closed, or the indices are corrupt (then closed).
    T* getNextWriteItem()
    {
        int head, tail;
        if (!indices(head, tail) || (tail + 1) % N == head) return nullptr;
        return &data()->ring.data[tail];
    }
    bool isEmpty()
    {
        int head, tail;
        return !indices(head, tail, true) || head == tail;
    }

    void postWriteItem()
    {
        int head, tail;
        if (!indices(head, tail)) return;
        Data* d = data();
        int t = (tail + 1) % N;
        if (t != head) ShmAtomic::store(d->ring.tail, t);
        if (ShmAtomic::load(d->consumerWaiting) == 1) mAvailableEvent->setSignal();
    }

    void releaseReadItem()
    {
        int head, tail;
        if (!indices(head, tail, true)) return;
        Data* d = data();
        if (head != tail) ShmAtomic::store(d->ring.head, (head + 1) % N);
        if (ShmAtomic::load(d->producerWaiting) == 1) mReadyEvent->setSignal();
    }

    // The consumer's wait: true when a packet can be read. ms -1 waits until data comes or the
    // queue ends. wakeProducer first releases a producer blocked on a full ring.
    bool waitForData(int ms, bool wakeProducer = true)
    {
        if (!canRead()) return !isEmpty();
        if (!isEmpty()) return true;
        Data* d = data();
        if (wakeProducer && ShmAtomic::load(d->producerWaiting) == 1) mReadyEvent->setSignal();
        // A reply usually follows within microseconds: polled for a short while before the
        // consumer sleeps on the event, sparing the two of them a wake-up.
        for (U64 begin = PerformanceCounter::getCurrent();
             PerformanceCounter::getNanosecondsFromCycles(PerformanceCounter::getCurrent() - begin) < SPIN_NS;) {
            if (!canRead()) return !isEmpty();
            if (!isEmpty()) return true;
            __builtin_ia32_pause();
        }
        int waited = 0;
        while (canRead()) {
            if (!isEmpty()) break;
            ShmAtomic::store(d->consumerWaitingOwner, int(Posix::getProcessId()));
            ShmAtomic::store(d->consumerWaiting, char(1));
            Thread::yield();
            if (canRead() && !isEmpty()) {
                mAvailableEvent->waitForSignal(0);
                clearConsumerWaiting(d);
                break;
            }
            int slice = ms < 0 ? WAIT_SLICE_MS : (ms - waited < WAIT_SLICE_MS ? ms - waited : WAIT_SLICE_MS);
            int r = slice > 0 ? mAvailableEvent->waitForSignal(slice) : -1;
            clearConsumerWaiting(d);
            if (r != 0) {
                waited += slice;
                if (ms >= 0 && waited >= ms) return !isEmpty();
            }
        }
        return !isEmpty();
    }

    // The producer's wait for a free slot: the slot, or null when the queue ended or no room came
    // within the write time-out.
    T* waitForWriteItem()
    {
        Data* d = data();
        int waited = 0;
        while (canRead()) {
            T* slot = getNextWriteItem();
            if (slot != nullptr) return slot;
            if (waited >= mWriteTimeoutMs) return nullptr;
            ShmAtomic::store(d->producerWaitingOwner, int(Posix::getProcessId()));
            ShmAtomic::store(d->producerWaiting, char(1));
            // Re-tested after the flag is up, so a release in between is never missed.
            slot = getNextWriteItem();
            if (slot == nullptr && canRead()) {
                if (mReadyEvent->waitForSignal(WAIT_SLICE_MS) != 0) waited += WAIT_SLICE_MS;
            }
            ShmAtomic::store(d->producerWaiting, char(0));
            ShmAtomic::store(d->producerWaitingOwner, 0);
            if (slot != nullptr) return slot;
        }
        return nullptr;
    }

    // The producer's wait until the consumer has taken every posted packet: true then, false when
    // the queue ended or ms passed first. Each release wakes it (as a wait for room).
    bool waitTaken(int ms)
    {
        Data* d = data();
        int waited = 0;
        while (canRead()) {
            if (isEmpty()) return true;
            if (waited >= ms) return false;
            ShmAtomic::store(d->producerWaitingOwner, int(Posix::getProcessId()));
            ShmAtomic::store(d->producerWaiting, char(1));
            bool taken = isEmpty();
            int slice = ms - waited < WAIT_SLICE_MS ? ms - waited : WAIT_SLICE_MS;
            if (!taken && canRead() && mReadyEvent->waitForSignal(slice) != 0) waited += slice;
            ShmAtomic::store(d->producerWaiting, char(0));
            ShmAtomic::store(d->producerWaitingOwner, 0);
            if (taken) return true;
        }
        return false;
    }

    void setWriteTimeout(int ms) { mWriteTimeoutMs = ms; }
    int getWriteTimeout() const { return mWriteTimeoutMs; }

private:
    // The liveness monitor: one loopback TCP connection to the other side; it waits for the
    // single byte "C" or the end of the connection and then closes the owning queue.
    class BaseMonitor : public Thread {
    public:
        explicit BaseMonitor(SharedCircularQueue* owner) : mOwner(owner), mConnected(false), mLatch(0), mFinished(false) {}
        ~BaseMonitor() override
        {
            if (takeLatch()) {
                stopMonitor();
                mSocket.close();
            }
            join();
        }
        Status body() override
        {
            ServiceCores::placeCurrentThread();
            if (startMonitor() == 0) {
                mConnected.store(true);
                bool ready = false;
                mSocket.waitForData(ready, -1);
            }
            if (takeLatch()) {
                mOwner->clearForeignWaiters();
                stopMonitor();
                uninitialize();
                mOwner->mPeerEnded.store(true);
                mOwner->closeQueue();
            }
            mFinished.store(true);
            return 0;
        }
        virtual Status startMonitor() { return 0; }
        void stopMonitor()
        {
            char c = 'C';
            mSocket.write(&c, 1);
        }
        virtual void uninitialize() { mSocket.close(); }
        bool isConnected() const { return mConnected.load(); }
        bool takeLatch()
        {
            int expected = 0;
            return mLatch.compare_exchange_strong(expected, 1);
        }
        // The peer's answer "C" (or the end of the connection) ends the monitor's own wait.
        void waitFinished(int ms)
        {
            for (int waited = 0; waited < ms && mConnected.load() && !mFinished.load(); waited += 5) Thread::sleep(5);
        }

    protected:
        SharedCircularQueue* mOwner;
        std::atomic<bool> mConnected;
        std::atomic<int> mLatch;
        std::atomic<bool> mFinished;
        Socket mSocket;
    };

    class MonitorServer : public BaseMonitor {
    public:
        explicit MonitorServer(SharedCircularQueue* owner) : BaseMonitor(owner) {}
        ~MonitorServer() override
        {
            mServer.close();
            if (this->takeLatch()) {
                this->stopMonitor();
                uninitialize();
            }
            this->join();
        }
        // Listens on the loopback address only, on a system-chosen port.
        Status initialize()
        {
            if (mServer.initialize(0, true, String("127.0.0.1")) != 0) return -1;
            return mServer.start(1);
        }
        int getListenPort() const { return mServer.getPort(); }
        Status startMonitor() override { return mServer.serve(this->mSocket); }
        void uninitialize() override
        {
            this->mSocket.close();
            mServer.close();
        }

    private:
        Server mServer;
    };

    class MonitorClient : public BaseMonitor {
    public:
        explicit MonitorClient(SharedCircularQueue* owner) : BaseMonitor(owner) {}
        ~MonitorClient() override
        {
            if (this->takeLatch()) {
                this->stopMonitor();
                this->mSocket.close();
            }
            this->join();
        }
        Status initialize(int port)
        {
            if (this->mSocket.open(String("127.0.0.1"), port) != 0) return -1;
            this->mConnected.store(true);
            return 0;
        }
    };

    Data* data() const { return static_cast<Data*>(mMemory.getMemoryPtr()); }

    // The other side ended the queue (its close wrote the state, or its monitor connection ended)
    // and this side did not: the packets it posted before may still be read.
    bool drainable() const
    {
        Data const* d = data();
        return d != nullptr && !mOwnClose.load() && (mPeerEnded.load() || ShmAtomic::load(d->state) != 1);
    }

    // Reads both indices; a value outside the ring means a broken or hostile peer: the queue is
    // closed and false returned. `reading`: the consumer's look, which a queue the other side
    // ended still allows.
    bool indices(int& head, int& tail, bool reading = false)
    {
        Data* d = data();
        if (d == nullptr) return false;
        if (reading ? mClosing.load() && !drainable() : mClosing.load() || drainable()) return false;
        head = ShmAtomic::load(d->ring.head);
        tail = ShmAtomic::load(d->ring.tail);
        if (head >= 0 && head < N && tail >= 0 && tail < N) return true;
        close();
        return false;
    }

    void clearConsumerWaiting(Data* d)
    {
        ShmAtomic::store(d->consumerWaiting, char(0));
        ShmAtomic::store(d->consumerWaitingOwner, 0);
    }

    // Clears the waiting flags left by a process that will never clear them any more.
    void clearForeignWaiters()
    {
        mClosingLock.acquire();
        Data* d = data();
        int self = int(Posix::getProcessId());
        if (d != nullptr) {
            if (ShmAtomic::load(d->consumerWaiting) == 1 && ShmAtomic::load(d->consumerWaitingOwner) != self) {
                ShmAtomic::store(d->consumerWaiting, char(0));
            }
            if (ShmAtomic::load(d->producerWaiting) == 1 && ShmAtomic::load(d->producerWaitingOwner) != self) {
                ShmAtomic::store(d->producerWaiting, char(0));
            }
        }
        mClosingLock.release();
    }

    // Under the closing lock: the monitor thread, already running, may close the queue meanwhile.
    void makeEvents(Guid const& guid, bool create)
    {
        mClosingLock.acquire();
        String avail = guid.toString();
        avail += "__avail";
        String ready = guid.toString();
        ready += "__ready";
        mAvailableEvent = new EventT(avail, create);
        mReadyEvent = new EventT(ready, create);
        mClosingLock.release();
    }

    void signalEvents()
    {
        if (mAvailableEvent != nullptr) mAvailableEvent->setSignal();
        if (mReadyEvent != nullptr) mReadyEvent->setSignal();
    }

    // Either side removes the segment's and the events' names at once, so that a creator killed
    // before its close leaves nothing behind; the objects stay until the destructor. Names are
    // never reused (new Guids), so removing them early harms no one.
    void unlinkNames()
    {
        if (mMemory.getName().getCount() > 0) shm_unlink(mMemory.getName().get());
        if (mAvailableEvent != nullptr && mAvailableEvent->isValid()) sem_unlink(mAvailableEvent->getSystemName().get());
        if (mReadyEvent != nullptr && mReadyEvent->isValid()) sem_unlink(mReadyEvent->getSystemName().get());
    }

    SharedMemoryPosix mMemory;
    EventT* mAvailableEvent;
    EventT* mReadyEvent;
    BaseMonitor* mMonitor;
    std::atomic<bool> mClosing;
    std::atomic<bool> mOwnClose;   // this side closed (or found the segment broken)
    std::atomic<bool> mPeerEnded;  // the other side closed or died
    Lock mClosingLock;
    int mWriteTimeoutMs;
};
