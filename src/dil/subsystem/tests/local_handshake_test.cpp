// The local-memory handshakes on two threads: strict alternation of the synchronous pairs, no
// torn value in the asynchronous ones, the waits that end when a side stops or goes, the link
// data and the buffer locators.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "dil/subsystem/LocalMemoryExchangers.h"
#include "framework/descriptors/DescriptorHelper.h"

using namespace Tavo;

namespace {

// Runs linked exchanger pairs over plain shared memory, so that only their wait and ready calls
// keep a writer and a reader apart. makePair links a mirror to an initiator through the link data;
// runSync and runAsync then run the cycle on two threads, with a wait before each access to a room
// and a ready call after it. Worker threads count their faults in atomics, which are checked after
// the join. The other tests step through the flags on one thread, end a wait from the peer's side,
// and try altered link data and locators.
constexpr int kSteps = 3000;
constexpr int kWords = 16;

// Both ends get equal ids, so the id cannot tell pairs apart: what joins two exchangers is the
// link data.
ExchangerId anId() {
    ExchangerId id;
    id.pushBackItem(String("slave"));
    id.pushBackItem(String("t"));
    id.pushBackItem(String("s"));
    return id;
}

// An initiator of type I and a mirror of type M linked as the factory would link them.
struct LinkedPair {
    // Each side has its own owner, so a test can destroy one while the other still waits.
    std::unique_ptr<BaseLocalMemoryExchanger> initiator;
    std::unique_ptr<BaseLocalMemoryExchanger> mirror;
};

// The order is fixed: the initiator is initialized before its link data is read, and the mirror
// links with that data. The checks are EXPECT because gtest's ASSERT macros return without a value
// and do not compile in a function that returns one.
template <class I, class M>
LinkedPair makePair() {
    LinkedPair p;
    p.initiator.reset(new I(anId()));
    p.mirror.reset(new M(anId()));
    EXPECT_EQ(p.initiator->initializeExchanger(), STATUS_SUCCESS);
    List<unsigned int> link;
    p.initiator->getLinkData(link);
    EXPECT_EQ(p.mirror->linkToMaster(link), STATUS_SUCCESS);
    return p;
}

// A value of kWords words, written and read word by word so that an overlap shows.
struct Room {
    // volatile makes the compiler carry out each word access on its own, but it orders nothing
    // between threads; that has to come from the exchanger.
    volatile U64 words[kWords];
    void write(U64 v) {
        for (int i = 0; i < kWords; ++i) words[i] = v;
    }
    // v is set to the first word even when the result is false: words 7, 7, 8 give v = 7 and
    // false.
    bool read(U64& v) const {
        v = words[0];
        for (int i = 1; i < kWords; ++i)
            if (words[i] != v) return false;
        return true;
    }
};

// Each side sends its step number, then receives the other's: every value arrives once, in order.
void runSync(LinkedPair& p) {
    // One room per direction, both zeroed: a receive that returned before the first send would
    // read 0 instead of 1 and count as a fault.
    Room toMirror{}, toInitiator{};
    std::atomic<int> faults{0};
    auto side = [&](BaseLocalMemoryExchanger* x, Room& out, Room& in) {
        for (int step = 1; step <= kSteps; ++step) {
            // Both sides send before they receive. If both received first, each would wait for
            // data the other had not sent, and neither thread would end.
            x->waitUntilSendDone(nullptr);
            out.write(static_cast<U64>(step));
            x->readyToSend(nullptr);
            x->waitUntilReceiveDone(nullptr);
            U64 got = 0;
            // An exact match is required: at step 5, a 4 means the old value was read again and a
            // 6 that one was overwritten unread.
            if (!in.read(got) || got != static_cast<U64>(step)) faults.fetch_add(1);
            x->readyToReceive(nullptr);
        }
    };
    // std::thread copies its arguments, so std::ref is needed for both threads to work on the same
    // two rooms, crossed over.
    std::thread a(side, p.initiator.get(), std::ref(toMirror), std::ref(toInitiator));
    std::thread b(side, p.mirror.get(), std::ref(toInitiator), std::ref(toMirror));
    a.join();
    b.join();
    EXPECT_EQ(faults.load(), 0);
    // A wait also returns when the link is lost, so this shows that the handshake itself ended the
    // waits.
    EXPECT_FALSE(p.initiator->isLinkLost());
    EXPECT_FALSE(p.mirror->isLinkLost());
}

// The initiator writes increasing values, the mirror reads: never torn, never going back.
void runAsync(LinkedPair& p) {
    Room room{};
    std::atomic<int> torn{0}, backwards{0};
    // Both sides start before either thread runs, since an asynchronous pair has no flag set until
    // then.
    p.initiator->start();
    p.mirror->start();
    std::thread writer([&] {
        for (int step = 1; step <= kSteps; ++step) {
            p.initiator->waitUntilSendDone(nullptr);
            room.write(static_cast<U64>(step));
            p.initiator->readyToSend(nullptr);
        }
    });
    std::thread reader([&] {
        U64 last = 0;
        for (int step = 1; step <= kSteps; ++step) {
            p.mirror->waitUntilReceiveDone(nullptr);
            U64 got = 0;
            if (!room.read(got)) torn.fetch_add(1);
            // The threads do not run in step, so repeated and skipped values are fine: 5, 5, 9
            // passes, while 9 followed by 5 counts once.
            if (got < last) backwards.fetch_add(1);
            last = got;
            p.mirror->readyToReceive(nullptr);
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
}

}  // namespace

// A mixed pair joins two opposite types, and both arrangements are run, so each type serves once
// as initiator and once as mirror.
TEST(LocalHandshake, SynchronousPairsAlternateStrictly) {
    {
        SCOPED_TRACE("BoltToBolt");
        LinkedPair p = makePair<LocalMemoryExchangerBoltToBolt, LocalMemoryExchangerBoltToBolt>();
        runSync(p);
    }
    {
        SCOPED_TRACE("BoltToNonBolt with NonBoltToBolt");
        LinkedPair p = makePair<LocalMemoryExchangerBoltToNonBolt, LocalMemoryExchangerNonBoltToBolt>();
        runSync(p);
    }
    {
        SCOPED_TRACE("NonBoltToBolt with BoltToNonBolt");
        LinkedPair p = makePair<LocalMemoryExchangerNonBoltToBolt, LocalMemoryExchangerBoltToNonBolt>();
        runSync(p);
    }
    {
        SCOPED_TRACE("NonBoltToNonBolt");
        LinkedPair p = makePair<LocalMemoryExchangerNonBoltToNonBolt, LocalMemoryExchangerNonBoltToNonBolt>();
        runSync(p);
    }
}

TEST(LocalHandshake, AsynchronousPairsNeverOverlapAWriteAndARead) {
    {
        SCOPED_TRACE("BoltToBoltAsync");
        LinkedPair p = makePair<LocalMemoryExchangerBoltToBoltAsync, LocalMemoryExchangerBoltToBoltAsync>();
        runAsync(p);
    }
    {
        SCOPED_TRACE("BoltToNonBoltAsync with NonBoltToBoltAsync");
        LinkedPair p = makePair<LocalMemoryExchangerBoltToNonBoltAsync, LocalMemoryExchangerNonBoltToBoltAsync>();
        runAsync(p);
    }
    {
        SCOPED_TRACE("NonBoltToNonBoltAsync");
        LinkedPair p = makePair<LocalMemoryExchangerNonBoltToNonBoltAsync, LocalMemoryExchangerNonBoltToNonBoltAsync>();
        runAsync(p);
    }
}

TEST(LocalHandshake, FirstStepsOfEachPairWaitOnlyWhereTheyMust) {
    // Synchronous: the first send does not wait; the first receive finds nothing yet.
    LinkedPair s = makePair<LocalMemoryExchangerBoltToBolt, LocalMemoryExchangerBoltToBolt>();
    // Both buffers are free once the pair is linked, so either side may send first. A side sends
    // through its own block and receives through its peer block.
    EXPECT_NE(s.initiator->mOwnSync->flags[LocalMemory::BUFFER_FREE].get(), 0);
    EXPECT_NE(s.initiator->mPeerSync->flags[LocalMemory::BUFFER_FREE].get(), 0);
    s.mirror->readyToSend(nullptr);
    // The mirror sends in block B, which is the initiator's peer block.
    EXPECT_EQ(s.mirror->mOwnSync, &s.mirror->getPairState()->blockB);
    EXPECT_NE(s.initiator->mPeerSync->flags[LocalMemory::DATA_READY].get(), 0);
    s.initiator->waitUntilReceiveDone(nullptr);  // returns: the mirror's data is ready
    // The wait uses up DATA_READY, so the same data cannot be received twice. Freeing the buffer
    // is a separate step, left to readyToReceive.
    EXPECT_EQ(s.initiator->mPeerSync->flags[LocalMemory::DATA_READY].get(), 0);
    s.initiator->readyToReceive(nullptr);
    EXPECT_NE(s.mirror->mOwnSync->flags[LocalMemory::BUFFER_FREE].get(), 0);

    // Asynchronous: nothing is open before start; after one send a receiver reads again and again.
    LinkedPair a = makePair<LocalMemoryExchangerBoltToBoltAsync, LocalMemoryExchangerBoltToBoltAsync>();
    for (int f = 0; f < 3; ++f) EXPECT_EQ(a.initiator->mOwnSync->flags[f].get(), 0);
    a.initiator->start();
    a.mirror->start();
    a.initiator->waitUntilSendDone(nullptr);
    a.initiator->readyToSend(nullptr);
    // Three receives follow a single send on the same thread; a wait that needed a new send each
    // time would hang here.
    for (int i = 0; i < 3; ++i) {
        a.mirror->waitUntilReceiveDone(nullptr);
        a.mirror->readyToReceive(nullptr);
    }
    EXPECT_FALSE(a.mirror->isLinkLost());
}

// A side blocked in a wait comes out when the other side stops or is destroyed, and says so.
TEST(LocalHandshake, WaitsEndWhenThePeerStopsOrGoes) {
    struct Case {
        char const* name;
        LinkedPair (*make)();
        bool destroy;
    } const cases[] = {
        {"spin, stop", &makePair<LocalMemoryExchangerBoltToBolt, LocalMemoryExchangerBoltToBolt>, false},
        {"yield, destroy", &makePair<LocalMemoryExchangerNonBoltToBolt, LocalMemoryExchangerBoltToNonBolt>, true},
        {"events, stop", &makePair<LocalMemoryExchangerNonBoltToNonBolt, LocalMemoryExchangerNonBoltToNonBolt>, false},
        {"events, destroy", &makePair<LocalMemoryExchangerNonBoltToNonBolt, LocalMemoryExchangerNonBoltToNonBolt>,
         true},
        {"async spin, destroy",
         &makePair<LocalMemoryExchangerBoltToBoltAsync, LocalMemoryExchangerBoltToBoltAsync>, true},
        {"async events, stop",
         &makePair<LocalMemoryExchangerNonBoltToNonBoltAsync, LocalMemoryExchangerNonBoltToNonBoltAsync>, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedPair p = c.make();
        std::atomic<bool> out{false};
        // Nothing was sent: the initiator's receive waits for the mirror.
        std::thread waiter([&] {
            p.initiator->waitUntilReceiveDone(nullptr);
            out = true;
        });
        // Nothing ensures that the waiter is already waiting. The mirror may go before or during
        // the wait, and the call must return in both orders; if it did not, the join would hang.
        if (c.destroy)
            p.mirror.reset();
        else
            p.mirror->stop();
        waiter.join();
        EXPECT_TRUE(out.load());
        EXPECT_TRUE(p.initiator->isLinkLost());
        // Later waits return at once.
        p.initiator->waitUntilSendDone(nullptr);
        // Two calls in a row, because the first could pass on a buffer that was free from the
        // start. The second has no reader left to free it.
        p.initiator->waitUntilSendDone(nullptr);
    }
}

TEST(LocalHandshake, LinkDataIsATokenOfThisProcess) {
    std::unique_ptr<BaseLocalMemoryExchanger> initiator(new LocalMemoryExchangerBoltToBolt(anId()));
    std::unique_ptr<BaseLocalMemoryExchanger> mirror(new LocalMemoryExchangerBoltToBolt(anId()));
    ASSERT_EQ(initiator->initializeExchanger(), STATUS_SUCCESS);
    List<unsigned int> link;
    initiator->getLinkData(link);
    ASSERT_EQ(link.getCount(), 2);

    struct Case {
        char const* name;
        List<unsigned int> data;
    };
    // Each list breaks one thing: the second item is the key, the first the token, and the short
    // list lacks the key.
    List<unsigned int> wrongKey(link), wrongToken(link), shortList, address;
    wrongKey[1] = link[1] + 1;
    wrongToken[0] = link[0] + 1000;
    shortList.pushBackItem(link[0]);
    // The pointer is split into its low and high 32 bits, giving two items, so the list has the
    // right length and must be refused for its content.
    address.pushBackItem(static_cast<unsigned int>(reinterpret_cast<U64>(initiator.get())));
    address.pushBackItem(static_cast<unsigned int>(reinterpret_cast<U64>(initiator.get()) >> 32));
    Case const refused[] = {{"wrong key", wrongKey}, {"unknown token", wrongToken}, {"one item", shortList},
                            {"an address", address}};
    for (Case const& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mirror->linkToMaster(c.data), STATUS_FAILURE);
        // A refusal leaves the mirror unlinked, which is why the same mirror can go through all
        // the cases and still link below.
        EXPECT_FALSE(mirror->isLinked());
    }
    EXPECT_EQ(mirror->linkToMaster(link), STATUS_SUCCESS);
    EXPECT_EQ(mirror->linkToMaster(link), STATUS_FAILURE);  // once
    // Gone with its initiator: a late mirror finds nothing.
    initiator.reset();
    std::unique_ptr<BaseLocalMemoryExchanger> late(new LocalMemoryExchangerBoltToBolt(anId()));
    EXPECT_EQ(late->linkToMaster(link), STATUS_FAILURE);
}

TEST(LocalHandshake, LocatorsNameOnlyReservedRooms) {
    std::unique_ptr<BaseLocalMemoryExchanger> initiator(new LocalMemoryExchangerBoltToBolt(anId()));
    std::unique_ptr<BaseLocalMemoryExchanger> mirror(new LocalMemoryExchangerBoltToBolt(anId()));
    Descriptor const* f64 = DescriptorHelper<double>::getDescriptor();
    Instance room;
    List<String> locator;
    // No pair yet: no room.
    EXPECT_EQ(initiator->getBufferData(f64, 1, room, locator), STATUS_FAILURE);
    ASSERT_EQ(initiator->initializeExchanger(), STATUS_SUCCESS);
    List<unsigned int> link;
    initiator->getLinkData(link);
    ASSERT_EQ(mirror->linkToMaster(link), STATUS_SUCCESS);

    // Leftover items must be replaced, not added to: two go in and one comes out.
    locator.pushBackItem(String("surplus"));
    locator.pushBackItem(String("items"));
    // Three doubles take 24 bytes, the size the mirror's client asks for below; asking for 32 is
    // refused.
    ASSERT_EQ(initiator->getBufferData(f64, 3, room, locator), STATUS_SUCCESS);
    ASSERT_EQ(locator.getCount(), 1);
    U64 address = reinterpret_cast<U64>(room.getData());
    String text;
    unsigned long long value = address;
    valueToString(value, text);
    EXPECT_EQ(locator[0], text);
    EXPECT_EQ(room.getType(), f64);

    BaseLocalMemoryExchanger::ExchangerClient client;
    client.initialize(nullptr, mirror.get());
    EXPECT_EQ(client.getExchangedDataPoint(locator, 24), room.getData());
    struct Case {
        char const* name;
        String item;
        U32 bytes;
    };
    String plusOne, minus;
    // This address is the second double of the room, and 8 bytes from there would still fit. It is
    // refused because a locator has to name the start of a room.
    valueToString(value + 8, plusOne);
    minus = String("-") + text;
    Case const refused[] = {
        {"too large for the room", text, 32}, {"inside the room", plusOne, 8}, {"negative", minus, 8},
        {"not a number", String("12ab"), 8},   {"empty", String(), 8},        {"overflow", String("99999999999999999999999"), 8},
    };
    for (Case const& c : refused) {
        SCOPED_TRACE(c.name);
        List<String> forged;
        forged.pushBackItem(c.item);
        EXPECT_EQ(client.getExchangedDataPoint(forged, c.bytes), nullptr);
    }
    // A value larger than a page gets no room at all.
    EXPECT_EQ(initiator->getBufferData(f64, 513, room, locator), STATUS_FAILURE);
}
