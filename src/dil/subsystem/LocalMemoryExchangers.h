// The local-memory exchangers: the subsystem exchangers of two exchange managers of one process
// (two partitions, or a model thread and one of its slave threads). The data room is process
// memory that both sides' connections use directly; nothing is copied between the exchangers.
//
// Eight variants, named local side first (NonBoltToBolt runs on a non-Bolt thread facing a Bolt
// peer). Synchronous variants alternate strictly per direction with dataReady / bufferFree; the
// asynchronous ones (suffix Async) only keep a write and a read of the same room apart with
// readerIdle / writerIdle / firstDataWritten, and never wait for fresh data. Variants with a Bolt
// side keep atomic flags (each on a 128-byte line; a Bolt side spins, a non-Bolt side facing a
// Bolt peer yields between reads); the non-Bolt pair blocks on events.
//
// The pair's shared state (both sync blocks, the rooms, the abort flag) is one reference-counted
// LocalPairState that the initiator makes and the mirror adopts through "link". The link data is
// a process-local token, never an address: the mirror finds the state in a registry of this
// process, so a remote caller of "link" cannot make the step spin on memory of its choosing. A
// buffer locator is the room's address in decimal, accepted only when it is the start of a room
// that the initiator reserved and large enough for the point. The state lives while either side
// does, so neither side's connections outlive their room.
//
// Waits end when the flag is set or the pair is aborted (stop or destruction of either side,
// abort()); an aborted wait returns at once and the exchanger reports isLinkLost(). They have no
// bound of time, unlike the shared-memory pairs': a slave thread rightly waits for its owner for as
// long as the owner is paused.
// Thread-safety: set-up operations on the set-up thread; step operations on each side's stepping
// thread, lock-free and allocation-free.
#pragma once

#include <mutex>

#include "dil/connections/ExchangedData.h"
#include "dil/subsystem/SubSystemExchanger.h"
#include "system/Event.h"
#include "system/RefCounted.h"
#include "system/Thread.h"

namespace Tavo {

namespace LocalMemory {
// Flags of a synchronous block (one direction).
enum SyncFlag { DATA_READY = 0, BUFFER_FREE = 1 };
// Flags of an asynchronous block (one side; only its owner writes it).
enum AsyncFlag { READER_IDLE = 0, WRITER_IDLE = 1, FIRST_DATA_WRITTEN = 2 };
// An event wait re-checks the abort flag at least this often.
constexpr int kEventSliceMs = 20;
}  // namespace LocalMemory

struct LocalSyncBlock {
    Atomic flags[3];
    Event events[3];
};

class LocalPairState : public RefCounted {
public:
    LocalPairState();
    ~LocalPairState() override;

    struct Room {
        unsigned char* address;
        U32 bytes;
    };

    // Reserves a room (null when none fits a page or memory runs out).
    void* reserve(Descriptor const* type, int count);
    // The room that starts at address and holds at least bytes; null otherwise.
    void* findRoom(U64 address, U32 bytes);

    // The registry of pairs awaiting their mirror: publish gives the link data, find takes a new
    // reference (null for unknown data), withdraw removes the entry.
    void publish(U32& token, U32& key);
    static SharedPtr<LocalPairState> find(U32 token, U32 key);
    void withdraw();

    LocalSyncBlock blockA;  // the initiator's sends (sync) / the initiator's own block (async)
    LocalSyncBlock blockB;  // the mirror's
    Atomic aborted;

private:
    std::mutex mRoomsLock;
    ExchangedData mData;
    List<Room> mRooms;
    U32 mToken;
};

class BaseLocalMemoryExchanger : public SubSystemExchanger {
public:
    class ExchangerClient : public SubSystemExchanger::Client {
    public:
        Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
        static Descriptor const* getClassDescriptor();
        static bool registrator;
        // Adopts the initiator's pair; -1 for link data that names no pair of this process.
        Status link(List<unsigned int> const& linkData);
        void* getExchangedDataPoint(List<String> const& locator, U32 bytes) override;
    };

    explicit BaseLocalMemoryExchanger(ExchangerId const& anId);
    ~BaseLocalMemoryExchanger() override;

    Status connect(SyncExchangerManager* manager, ObjectRef const& peerManager, List<String> const& localId) override;
    Status activate(SyncExchangerManager* manager, Guid const& clientGuid) override;
    Status getBufferData(Descriptor const* type, int count, Instance& localRoom, List<String>& locator) override;
    Status getRemoteExtraData(String id, InOrOut::Type direction, Tavo::SharedPtr<DataPoint::ExtraData>& extra) override;
    void stop() override { abort(); }

    // Initiator: makes the pair state (and the variant's initial flags); -1 without memory.
    virtual Status initializeExchanger();
    // [token, key] of the published pair.
    virtual void getLinkData(List<unsigned int>& linkData);
    // Mirror: adopts the pair the link data names; -1 when none or already linked.
    virtual Status linkToMaster(List<unsigned int> const& linkData);
    DataPoint::QueryResult getDataQueryInExchangedData(String const& id, Instance const& value, InOrOut::Type direction);

    // Ends every wait of both sides; the pair cannot step again.
    void abort();
    bool isLinkLost() const { return mLinkLost.get() != 0; }
    // Null after this side's own stop: only a loss this side did not ask for is one.
    char const* linkLostReason() const override;
    bool isLinked() const { return mOwnSync != nullptr; }
    LocalPairState* getPairState() const { return mPair.get(); }

    LocalSyncBlock* mOwnSync;
    LocalSyncBlock* mPeerSync;

protected:
    virtual void initialFlags() {}
    // The variant's abort path; the step carries on without its partner.
    void lost() { mLinkLost.exchange(1); }
    Atomic const& abortFlag() const { return mPair ? mPair->aborted : mNoPair; }

    SharedPtr<LocalPairState> mPair;
    bool mIsInitiator;
    Atomic mLinkLost;
    Atomic mNoPair;  // set: a side without pair never waits
    Atomic mStoppedHere;
    U32 mToken;
    U32 mKey;
};

// Flag access of the atomic variants; Wait runs between two reads of a clear flag.
template <class Wait>
struct LocalAtomicFlags {
    static void set(LocalSyncBlock& b, int f) { b.flags[f].exchange(1); }
    static void clear(LocalSyncBlock& b, int f) { b.flags[f].exchange(0); }
    static bool isSet(LocalSyncBlock& b, int f) { return b.flags[f].get() != 0; }
    // True once the flag reads set; false when the pair aborted first.
    static bool await(LocalSyncBlock& b, int f, Atomic const& abort) {
        for (U32 polls = 1; b.flags[f].get() == 0; ++polls) {
            if (abort.get() != 0) return false;
            Wait::wait(polls);
        }
        return true;
    }
};

struct YieldNonBolt {
    static void wait(U32) { Thread::yield(); }
};

// Flag access of the event variants: waiting does not clear an event.
struct LocalEventFlags {
    static void set(LocalSyncBlock& b, int f) { b.events[f].setSignal(); }
    static void clear(LocalSyncBlock& b, int f) { b.events[f].clearSignal(); }
    static bool isSet(LocalSyncBlock& b, int f) { return b.events[f].isSignalled(); }
    static bool await(LocalSyncBlock& b, int f, Atomic const& abort) {
        while (b.events[f].waitForSignal(LocalMemory::kEventSliceMs) != 0)
            if (abort.get() != 0) return false;
        return true;
    }
};

// Strict alternation per direction: own block = what this side sends, peer block = what it gets.
template <class Flags>
class LocalMemorySyncVariant : public BaseLocalMemoryExchanger {
public:
    using BaseLocalMemoryExchanger::BaseLocalMemoryExchanger;

    void waitUntilSendDone(ConnectionGroup*) override {
        if (!await(mOwnSync, LocalMemory::BUFFER_FREE)) return;
        Flags::clear(*mOwnSync, LocalMemory::BUFFER_FREE);
    }
    void readyToSend(ConnectionGroup*) override {
        if (mOwnSync) Flags::set(*mOwnSync, LocalMemory::DATA_READY);
    }
    void waitUntilReceiveDone(ConnectionGroup*) override {
        if (!await(mPeerSync, LocalMemory::DATA_READY)) return;
        Flags::clear(*mPeerSync, LocalMemory::DATA_READY);
    }
    void readyToReceive(ConnectionGroup*) override {
        if (mPeerSync) Flags::set(*mPeerSync, LocalMemory::BUFFER_FREE);
    }

protected:
    void initialFlags() override {
        Flags::set(mPair->blockA, LocalMemory::BUFFER_FREE);
        Flags::set(mPair->blockB, LocalMemory::BUFFER_FREE);
    }
    bool await(LocalSyncBlock* block, int flag) {
        if (block == nullptr || !Flags::await(*block, flag, abortFlag())) {
            lost();
            return false;
        }
        return true;
    }
};

// Mutual exclusion of a write and a read of the same room: own block is written only by this
// side. Each side clears its own flag and then tests the peer's again (both full barriers), so
// two sides that pass the first test together cannot both go ahead.
template <class Flags, class Backoff>
class LocalMemoryAsyncVariant : public BaseLocalMemoryExchanger {
public:
    using BaseLocalMemoryExchanger::BaseLocalMemoryExchanger;

    void start() override {
        if (mOwnSync == nullptr) return;
        Flags::set(*mOwnSync, LocalMemory::WRITER_IDLE);
        Flags::set(*mOwnSync, LocalMemory::READER_IDLE);
    }
    void waitUntilSendDone(ConnectionGroup*) override { enter(LocalMemory::WRITER_IDLE, LocalMemory::READER_IDLE); }
    void readyToSend(ConnectionGroup*) override {
        if (mOwnSync == nullptr) return;
        Flags::set(*mOwnSync, LocalMemory::WRITER_IDLE);
        Flags::set(*mOwnSync, LocalMemory::FIRST_DATA_WRITTEN);
    }
    void waitUntilReceiveDone(ConnectionGroup*) override {
        if (mOwnSync == nullptr || mPeerSync == nullptr ||
            !Flags::await(*mPeerSync, LocalMemory::FIRST_DATA_WRITTEN, abortFlag())) {
            lost();
            return;
        }
        enter(LocalMemory::READER_IDLE, LocalMemory::WRITER_IDLE);
    }
    void readyToReceive(ConnectionGroup*) override {
        if (mOwnSync) Flags::set(*mOwnSync, LocalMemory::READER_IDLE);
    }

private:
    // Clears own flag `mine` once the peer's `theirs` reads set after the clear.
    void enter(int mine, int theirs) {
        if (mOwnSync == nullptr || mPeerSync == nullptr) return lost();
        for (U32 rounds = 1;; ++rounds) {
            if (!Flags::await(*mPeerSync, theirs, abortFlag())) return lost();
            Flags::clear(*mOwnSync, mine);
            if (Flags::isSet(*mPeerSync, theirs)) return;
            Flags::set(*mOwnSync, mine);
            Backoff::wait(rounds);
        }
    }
};

// The eight variants (local side first).
class LocalMemoryExchangerBoltToBolt : public LocalMemorySyncVariant<LocalAtomicFlags<SubSystemExchanger::SpinBolt>> {
public:
    using LocalMemorySyncVariant::LocalMemorySyncVariant;
};
class LocalMemoryExchangerBoltToNonBolt
    : public LocalMemorySyncVariant<LocalAtomicFlags<SubSystemExchanger::SpinBolt>> {
public:
    using LocalMemorySyncVariant::LocalMemorySyncVariant;
};
class LocalMemoryExchangerNonBoltToBolt : public LocalMemorySyncVariant<LocalAtomicFlags<YieldNonBolt>> {
public:
    using LocalMemorySyncVariant::LocalMemorySyncVariant;
};
class LocalMemoryExchangerNonBoltToNonBolt : public LocalMemorySyncVariant<LocalEventFlags> {
public:
    using LocalMemorySyncVariant::LocalMemorySyncVariant;
};
class LocalMemoryExchangerBoltToBoltAsync
    : public LocalMemoryAsyncVariant<LocalAtomicFlags<SubSystemExchanger::SpinBolt>, SubSystemExchanger::SpinBolt> {
public:
    using LocalMemoryAsyncVariant::LocalMemoryAsyncVariant;
};
class LocalMemoryExchangerBoltToNonBoltAsync
    : public LocalMemoryAsyncVariant<LocalAtomicFlags<SubSystemExchanger::SpinBolt>, SubSystemExchanger::SpinBolt> {
public:
    using LocalMemoryAsyncVariant::LocalMemoryAsyncVariant;
};
class LocalMemoryExchangerNonBoltToBoltAsync
    : public LocalMemoryAsyncVariant<LocalAtomicFlags<SubSystemExchanger::SpinBolt>, YieldNonBolt> {
public:
    using LocalMemoryAsyncVariant::LocalMemoryAsyncVariant;
};
class LocalMemoryExchangerNonBoltToNonBoltAsync : public LocalMemoryAsyncVariant<LocalEventFlags, YieldNonBolt> {
public:
    using LocalMemoryAsyncVariant::LocalMemoryAsyncVariant;
};

// What the "subsystem" factory makes over a synchronous variant.
template <class V>
class LocalMemoryExchanger : public V {
public:
    explicit LocalMemoryExchanger(ExchangerId const& anId) : V(anId) {}
    ~LocalMemoryExchanger() override {}
};

// What the "slave" / "slave_async" factories make over a variant.
template <class V>
class SlaveExchanger : public V {
public:
    explicit SlaveExchanger(ExchangerId const& anId) : V(anId) {}
    ~SlaveExchanger() override {}
};

}  // namespace Tavo
