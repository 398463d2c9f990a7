// The shared-memory exchangers: the subsystem exchangers of two exchange managers in two processes
// of one machine. The initiator creates 4096-byte data pages (POSIX shared memory named from a
// Guid, 0600) and a 512-byte sync segment; the mirror maps them when "link" and
// "registerDataPoint" name them. A buffer locator is [page Guid, byte offset]; the mirror accepts
// it only for a Guid of the Guid form and an offset whose room lies inside the 4096-byte page.
//
// Sync segment (ShmExchangerLayout): block A (initiator -> mirror) at 0, block B at 256, each with
// dataReady and bufferFree as 32-bit flags at the start of their own 128-byte lines. Free bytes of
// the first line of each block hold that side's process id and its "closed" mark, so that a side
// waiting for its peer ends the wait when the peer stops, exits or dies, or stays silent past the
// waits' bound (a peer that dies without closing its side is logged once as an error: the values it
// sent last stay); each such end is a lost link (linkLostReason), which fails the run. The non-Bolt
// pair steps on named events ("<Guid>__dataReady", "<Guid>__dataAvailable", one pair per direction)
// and uses the segment only for those two words; its link data is [local Guid, remote Guid, segment
// Guid].
//
// Thread-safety: set-up on the set-up thread (or an object-server thread for the mirror's client);
// step operations on each side's stepping thread, allocation-free and lock-free.
#pragma once

#include <map>
#include <string>

#include "dil/subsystem/SubSystemExchanger.h"
#include "system/NamedEventPosix.h"
#include "system/SharedMemoryPosix.h"
#include "system/Thread.h"

namespace Tavo {

namespace ShmExchangerLayout {
constexpr MemSize SYNC_SIZE = 512;
constexpr MemSize PAGE_SIZE = 4096;
constexpr MemSize BLOCK_A = 0;    // initiator -> mirror
constexpr MemSize BLOCK_B = 256;  // mirror -> initiator
constexpr MemSize DATA_READY = 0;
constexpr MemSize BUFFER_FREE = 128;
// The owner's words in the first line of its block (written at set-up and on close).
constexpr MemSize OWNER_PID = 64;
constexpr MemSize OWNER_CLOSED = 68;
static_assert(BLOCK_B + BUFFER_FREE + 4 <= SYNC_SIZE, "flags lie inside the segment");
static_assert(BUFFER_FREE - DATA_READY == 128, "each flag has a 128-byte line of its own");
static_assert(OWNER_CLOSED + 4 <= BUFFER_FREE, "the owner's words share no line with bufferFree");
// A spinning wait looks at the peer's closed mark after this many reads, at its process after
// PEER_PROCESS_POLLS; an event wait does both every EVENT_SLICE_MS.
constexpr int PEER_MARK_POLLS = 1024;
constexpr int PEER_PROCESS_POLLS = 1 << 16;
constexpr int EVENT_SLICE_MS = 20;
}  // namespace ShmExchangerLayout

// How a side's link ended (0: it holds); the first end seen is kept.
enum class ShmLinkEnd : I32 { HOLDS = 0, STOPPED_HERE, PEER_CLOSED, PEER_GONE, NEVER_MADE, PEER_SILENT, WRITTEN_OVER };

// True while a process of that id exists (false for 0).
bool processExists(I32 pid);

class BaseSharedMemoryExchanger : public SubSystemExchanger {
public:
    // The initiator's pages: first fit in the current page, a new page when the next element
    // would pass its end; never an element larger than a page.
    class ExchangedData {
    public:
        struct SharedData {
            Guid guid;
            U32 offset = 0;
            void* address = nullptr;
        };
        ExchangedData() : mCurrentIndex(0) {}
        // The first page; -1 when it cannot be created.
        Status initialize();
        SharedMemoryPosix* createNewPage();
        // The page that will hold size bytes (a new one when the current cannot); null on failure.
        SharedMemoryPosix* getPage(U32 size);
        // -1 for a size above a page or a page that cannot be had.
        Status addData(Descriptor const* type, SharedData& out, int count);
        void close();
        int getPageCount() const { return mPages.getCount(); }
        U32 getCurrentIndex() const { return mCurrentIndex; }

    private:
        List<SharedMemoryPosix> mPages;
        U32 mCurrentIndex;
    };

    class ExchangerClient : public SubSystemExchanger::Client {
    public:
        ~ExchangerClient() override;
        Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
        static Descriptor const* getClassDescriptor();
        static bool registrator;
        Status link(List<Guid> const& linkData);
        // The room at the locator's page and offset when it lies inside the page; pages are
        // opened once and a page that failed to open is tried again next time.
        void* getExchangedDataPoint(List<String> const& locator, U32 bytes) override;
        int getOpenPageCount() const { return static_cast<int>(mOpenPages.size()); }

    private:
        std::map<std::string, SharedMemoryPosix> mOpenPages;
    };

    explicit BaseSharedMemoryExchanger(ExchangerId const& anId);
    ~BaseSharedMemoryExchanger() override;

    Status connect(SyncExchangerManager* manager, ObjectRef const& peerManager, List<String> const& localId) override;
    Status activate(SyncExchangerManager* manager, Guid const& clientGuid) override;
    Status getBufferData(Descriptor const* type, int count, Instance& localRoom, List<String>& locator) override;
    void stop() override { abort(); }
    // Takes the waits' bounds (waitBounds) from the environment and the manager's step.
    void start() override { mBounds = waitBounds(mManager); }

    // Initiator: the first page, then the handshake objects (-1 when any cannot be made).
    Status prepareInitiator();
    virtual Status initializeExchanger() = 0;
    virtual void getLinkData(List<Guid>& linkData) = 0;
    virtual Status linkToMaster(List<Guid> const& linkData) = 0;

    // Ends this side's waits and tells the peer (its waits end too).
    void abort();
    bool isLinkLost() const { return mLinkLost.get() != 0; }
    ShmLinkEnd linkEnd() const { return static_cast<ShmLinkEnd>(mLinkLost.get()); }
    // The bound (ms) of this side's first wait and of the later ones.
    int firstBoundMs() const { return mBounds.firstMs; }
    int runBoundMs() const { return mBounds.runMs; }
    // Null after this side's own stop: only a loss this side did not ask for is one.
    char const* linkLostReason() const override;
    ExchangedData& getExchangedData() { return mExchangedData; }
    SharedMemoryPosix const& getSyncMemory() const { return mSyncMemory; }
    unsigned char* getOwnBlock() const { return mOwnBlock; }
    unsigned char* getPeerBlock() const { return mPeerBlock; }

protected:
    // The sync segment: created (initiator, blocks A/B) or opened (mirror, blocks B/A).
    Status createSync();
    Status openSync(Guid const& guid);
    void closeSync();
    static volatile I32* word(unsigned char* block, MemSize offset) {
        return reinterpret_cast<volatile I32*>(block + offset);
    }
    static I32 load(volatile I32* w) { return __atomic_load_n(w, __ATOMIC_SEQ_CST); }
    static void exchange(volatile I32* w, I32 v) { (void)__atomic_exchange_n(w, v, __ATOMIC_SEQ_CST); }
    // Why the wait must end (HOLDS: it goes on): aborted here, the peer closed or is gone, or the
    // wait begun at *sinceMs (0: not yet stamped) passed its bound.
    ShmLinkEnd mustGiveUp(bool checkProcess, I64* sinceMs);
    void waitDone() { mWaitsDone = true; }
    void lost(ShmLinkEnd why) { mLinkLost.tryCompareAndSwap(static_cast<I32>(why), 0); }

    ExchangedData mExchangedData;
    SharedMemoryPosix mSyncMemory;
    unsigned char* mOwnBlock;
    unsigned char* mPeerBlock;
    Atomic mAbort;
    Atomic mLinkLost;
    Atomic mPeerDeathSaid;
    SyncExchangerManager* mManager;
    bool mWaitsDone;
    WaitBounds mBounds;
};

// Flags in the sync segment; Wait runs between two reads of a clear flag.
template <class Wait>
class SharedMemoryAtomicVariant : public BaseSharedMemoryExchanger {
public:
    using BaseSharedMemoryExchanger::BaseSharedMemoryExchanger;

    Status initializeExchanger() override {
        if (createSync() != STATUS_SUCCESS) return STATUS_FAILURE;
        exchange(word(mOwnBlock, ShmExchangerLayout::BUFFER_FREE), 1);
        exchange(word(mPeerBlock, ShmExchangerLayout::BUFFER_FREE), 1);
        return STATUS_SUCCESS;
    }
    void getLinkData(List<Guid>& linkData) override {
        linkData.clear();
        linkData.pushBackItem(mSyncMemory.getGuid());
    }
    Status linkToMaster(List<Guid> const& linkData) override {
        if (linkData.getCount() != 1) return STATUS_FAILURE;
        return openSync(linkData[0]);
    }

    void waitUntilSendDone(ConnectionGroup*) override {
        if (await(mOwnBlock, ShmExchangerLayout::BUFFER_FREE)) exchange(word(mOwnBlock, ShmExchangerLayout::BUFFER_FREE), 0);
    }
    void readyToSend(ConnectionGroup*) override {
        if (mOwnBlock) exchange(word(mOwnBlock, ShmExchangerLayout::DATA_READY), 1);
    }
    void waitUntilReceiveDone(ConnectionGroup*) override {
        if (await(mPeerBlock, ShmExchangerLayout::DATA_READY)) exchange(word(mPeerBlock, ShmExchangerLayout::DATA_READY), 0);
    }
    void readyToReceive(ConnectionGroup*) override {
        if (mPeerBlock) exchange(word(mPeerBlock, ShmExchangerLayout::BUFFER_FREE), 1);
    }

private:
    bool await(unsigned char* block, MemSize offset) {
        if (block == nullptr) {
            lost(ShmLinkEnd::NEVER_MADE);
            return false;
        }
        volatile I32* flag = word(block, offset);
        I64 since = 0;
        for (U32 polls = 1;; ++polls) {
            I32 const v = load(flag);
            if (v == 1) {
                waitDone();
                return true;
            }
            // Both sides write only 0 and 1: anything else was written over the segment.
            if (v != 0) {
                lost(ShmLinkEnd::WRITTEN_OVER);
                return false;
            }
            if (polls % ShmExchangerLayout::PEER_MARK_POLLS == 0) {
                ShmLinkEnd why = mustGiveUp(polls % ShmExchangerLayout::PEER_PROCESS_POLLS == 0, &since);
                if (why != ShmLinkEnd::HOLDS) {
                    lost(why);
                    return false;
                }
            }
            Wait::wait(polls);
        }
    }
};

struct YieldSharedNonBolt {
    static void wait(U32) { Thread::yield(); }
};

class SharedMemoryExchangerBoltToBolt : public SharedMemoryAtomicVariant<SubSystemExchanger::SpinBolt> {
public:
    using SharedMemoryAtomicVariant::SharedMemoryAtomicVariant;
};
class SharedMemoryExchangerBoltToNonBolt : public SharedMemoryAtomicVariant<SubSystemExchanger::SpinBolt> {
public:
    using SharedMemoryAtomicVariant::SharedMemoryAtomicVariant;
};
class SharedMemoryExchangerNonBoltToBolt : public SharedMemoryAtomicVariant<YieldSharedNonBolt> {
public:
    using SharedMemoryAtomicVariant::SharedMemoryAtomicVariant;
};

class SharedMemoryExchangerNonBoltToNonBolt : public BaseSharedMemoryExchanger {
public:
    struct Sync {
        Guid mGuid;
        NamedEventPosix* mDataReady = nullptr;
        NamedEventPosix* mDataAvailable = nullptr;
    };

    explicit SharedMemoryExchangerNonBoltToNonBolt(ExchangerId const& anId) : BaseSharedMemoryExchanger(anId) {}
    ~SharedMemoryExchangerNonBoltToNonBolt() override;

    Status initializeExchanger() override;
    void getLinkData(List<Guid>& linkData) override;
    Status linkToMaster(List<Guid> const& linkData) override;
    // The four events of the two directions; -1 when any is not valid.
    Status setupEvents(Sync& local, Sync& remote, bool create);

    void waitUntilSendDone(ConnectionGroup*) override { await(mLocalSync.mDataAvailable); }
    void readyToSend(ConnectionGroup*) override {
        if (mLocalSync.mDataReady) mLocalSync.mDataReady->setSignal();
    }
    void waitUntilReceiveDone(ConnectionGroup*) override { await(mRemoteSync.mDataReady); }
    void readyToReceive(ConnectionGroup*) override {
        if (mRemoteSync.mDataAvailable) mRemoteSync.mDataAvailable->setSignal();
    }

    Sync mLocalSync;
    Sync mRemoteSync;

private:
    void await(NamedEventPosix* event);
    void deleteEvents();
};

template <class V>
class SharedMemoryExchanger : public V {
public:
    explicit SharedMemoryExchanger(ExchangerId const& anId) : V(anId) {}
    ~SharedMemoryExchanger() override {}
};

}  // namespace Tavo
