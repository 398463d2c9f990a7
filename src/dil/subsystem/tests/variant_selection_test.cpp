// Which exchanger each factory makes for a kind of peer handle and a pair of thread modes, how
// exchanger ids decode, and the pairing of an initiator with its mirror through two managers.
#include <gtest/gtest.h>

#include <string>

#include "dil/subsystem/LocalMemoryExchangers.h"
#include "dil/subsystem/SharedMemoryExchangers.h"
#include "dil/subsystem/SubSystemExchangerFactory.h"
#include "subsystem_fixture.h"

using namespace Tavo;

namespace {

// The underlying values are 0, 1 and 2 in this order; the trace in the factory test prints them as
// plain numbers, so reordering changes what a failure message says.
enum class Kind { Local, Memory, Http };

// A handle of the given kind that designates nothing.
class KindHandle : public ObjectPtr::Interface {
public:
    explicit KindHandle(Kind k) : kind(k) {}
    // The factory learns the kind only through this callback: exactly one selector method runs per
    // call, since the three tests exclude each other. A kind added to the enum without a line here
    // would call nothing on the selector.
    void selectInterface(ObjectPtr::SelectorInterface* selector) override {
        if (kind == Kind::Local) selector->onLocal();
        if (kind == Kind::Memory) selector->onSharedMemory();
        if (kind == Kind::Http) selector->onHttp();
    }
    Kind kind;
};

// Matches the dynamic type or any base of it, so it answers "is a T", not "is exactly a T". A null
// pointer gives false.
template <class T>
bool is(SyncExchanger* e) {
    return dynamic_cast<T*>(e) != nullptr;
}

// Turns the dynamic type into text so that a failed comparison prints the class that was made.
// Null gives "none" and an exchanger outside the list gives "other", which keeps "nothing was
// made" apart from "something unexpected was made". The first match wins: a class deriving from an
// earlier entry would be reported under that entry's name.
std::string classOf(SyncExchanger* e) {
    if (e == nullptr) return "none";
// The test and its text come from the same two arguments, so they cannot drift apart. With
// SlaveExchanger and LocalMemoryExchangerBoltToBolt the pieces join into
// "SlaveExchanger<LocalMemoryExchangerBoltToBolt>", with no spaces, and the expected strings must
// be spelled the same way.
#define TAVO_CLASS_OF(wrap, v) \
    if (is<wrap<v>>(e)) return #wrap "<" #v ">";
    TAVO_CLASS_OF(LocalMemoryExchanger, LocalMemoryExchangerNonBoltToNonBolt)
    TAVO_CLASS_OF(LocalMemoryExchanger, LocalMemoryExchangerNonBoltToBolt)
    TAVO_CLASS_OF(LocalMemoryExchanger, LocalMemoryExchangerBoltToNonBolt)
    TAVO_CLASS_OF(LocalMemoryExchanger, LocalMemoryExchangerBoltToBolt)
    TAVO_CLASS_OF(SlaveExchanger, LocalMemoryExchangerNonBoltToNonBolt)
    TAVO_CLASS_OF(SlaveExchanger, LocalMemoryExchangerNonBoltToBolt)
    TAVO_CLASS_OF(SlaveExchanger, LocalMemoryExchangerBoltToNonBolt)
    TAVO_CLASS_OF(SlaveExchanger, LocalMemoryExchangerBoltToBolt)
    TAVO_CLASS_OF(SlaveExchanger, LocalMemoryExchangerNonBoltToNonBoltAsync)
    TAVO_CLASS_OF(SlaveExchanger, LocalMemoryExchangerNonBoltToBoltAsync)
    TAVO_CLASS_OF(SlaveExchanger, LocalMemoryExchangerBoltToNonBoltAsync)
    TAVO_CLASS_OF(SlaveExchanger, LocalMemoryExchangerBoltToBoltAsync)
    TAVO_CLASS_OF(SharedMemoryExchanger, SharedMemoryExchangerNonBoltToNonBolt)
    TAVO_CLASS_OF(SharedMemoryExchanger, SharedMemoryExchangerNonBoltToBolt)
    TAVO_CLASS_OF(SharedMemoryExchanger, SharedMemoryExchangerBoltToNonBolt)
    TAVO_CLASS_OF(SharedMemoryExchanger, SharedMemoryExchangerBoltToBolt)
#undef TAVO_CLASS_OF
    return "other";
}

// One-letter forms keep each table row on one line. In a row the local mode comes before the
// remote one, so N, B expects a NonBoltToBolt class.
constexpr ThreadModes::Type U = ThreadModes::UNKNOWN, N = ThreadModes::NON_BOLT, B = ThreadModes::BOLT;

}  // namespace

// Each row runs one factory through the common base pointer, so the slave rows also prove that the
// call dispatches to the derived factory.
TEST(VariantSelection, FactoryKindAndModesPickTheClass) {
    SubSystemExchangerFactory subsystem;
    SlaveExchangerFactory slave;
    SlaveAsyncExchangerFactory slaveAsync;
    struct Case {
        SubSystemExchangerFactory* factory;
        Kind kind;
        ThreadModes::Type local, remote;
        // Compared with the text from classOf, where "none" means that the factory returned null.
        char const* expected;
    } const cases[] = {
        {&subsystem, Kind::Local, N, N, "LocalMemoryExchanger<LocalMemoryExchangerNonBoltToNonBolt>"},
        {&subsystem, Kind::Local, N, B, "LocalMemoryExchanger<LocalMemoryExchangerNonBoltToBolt>"},
        {&subsystem, Kind::Local, B, N, "LocalMemoryExchanger<LocalMemoryExchangerBoltToNonBolt>"},
        {&subsystem, Kind::Local, B, B, "LocalMemoryExchanger<LocalMemoryExchangerBoltToBolt>"},
        {&subsystem, Kind::Local, U, B, "none"},
        {&subsystem, Kind::Local, B, U, "none"},
        {&subsystem, Kind::Local, static_cast<ThreadModes::Type>(7), N, "none"},
        {&subsystem, Kind::Memory, N, N, "SharedMemoryExchanger<SharedMemoryExchangerNonBoltToNonBolt>"},
        {&subsystem, Kind::Memory, N, B, "SharedMemoryExchanger<SharedMemoryExchangerNonBoltToBolt>"},
        {&subsystem, Kind::Memory, B, N, "SharedMemoryExchanger<SharedMemoryExchangerBoltToNonBolt>"},
        {&subsystem, Kind::Memory, B, B, "SharedMemoryExchanger<SharedMemoryExchangerBoltToBolt>"},
        {&subsystem, Kind::Memory, U, N, "none"},
        // Over HTTP never one.
        {&subsystem, Kind::Http, N, N, "none"},
        {&subsystem, Kind::Http, B, B, "none"},
        // The slave factories ignore the handle's kind.
        {&slave, Kind::Http, N, N, "SlaveExchanger<LocalMemoryExchangerNonBoltToNonBolt>"},
        {&slave, Kind::Local, N, B, "SlaveExchanger<LocalMemoryExchangerNonBoltToBolt>"},
        {&slave, Kind::Memory, B, N, "SlaveExchanger<LocalMemoryExchangerBoltToNonBolt>"},
        {&slave, Kind::Local, B, B, "SlaveExchanger<LocalMemoryExchangerBoltToBolt>"},
        {&slave, Kind::Local, U, N, "none"},
        {&slaveAsync, Kind::Http, N, N, "SlaveExchanger<LocalMemoryExchangerNonBoltToNonBoltAsync>"},
        {&slaveAsync, Kind::Local, N, B, "SlaveExchanger<LocalMemoryExchangerNonBoltToBoltAsync>"},
        {&slaveAsync, Kind::Local, B, N, "SlaveExchanger<LocalMemoryExchangerBoltToNonBoltAsync>"},
        {&slaveAsync, Kind::Memory, B, B, "SlaveExchanger<LocalMemoryExchangerBoltToBoltAsync>"},
        {&slaveAsync, Kind::Local, B, U, "none"},
    };
    // One three-item id serves all rows and carries neither Guid nor mode. Its first item stays
    // "subsystem" even for the slave factories, so the class made can depend only on the factory,
    // the handle and the two modes passed in.
    List<String> id;
    id.pushBackItem(String("subsystem"));
    id.pushBackItem(String("t"));
    id.pushBackItem(String("s"));
    for (Case const& c : cases) {
        // A scoped enum has no stream output of its own, hence the cast for the kind. The trace
        // tells apart rows that share an expected class such as "none".
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.local << " " << c.remote);
        ObjectPtr handle(new KindHandle(c.kind));
        SyncExchanger* made =
            c.factory->createExchangerBaseOnCommunicationInterface(id, handle, ThreadModes(c.local), ThreadModes(c.remote));
        // A non-fatal check, so that a mismatch still reaches the delete below and the remaining
        // rows still run.
        EXPECT_EQ(classOf(made), c.expected);
        if (made != nullptr) {
            EXPECT_EQ(made->getId()[0], String("subsystem"));
        }
        // The test owns what the factory returns; for the "none" rows this deletes null, which
        // does nothing.
        delete made;
    }
}

// The item count decides what is read: two items fail, three or four give no Guid, and from five
// on the fourth item is the Guid and the fifth the mode. A sixth item is ignored. An unknown mode
// word such as "fast" still succeeds and yields UNKNOWN, whereas a malformed Guid fails the whole
// id.
TEST(VariantSelection, ExchangerIdsDecode) {
    struct Case {
        std::vector<char const*> items;
        Status status;
        bool guidSet;
        // Compared only in rows with guidSet. The text is upper case even where the input is not:
        // "0a1b2c3d-..." is expected back as "0A1B2C3D-...".
        char const* guid;
        ThreadModes::Type mode;
    } const cases[] = {
        {{"subsystem", "t"}, STATUS_FAILURE, false, "", U},
        {{"subsystem", "t", ""}, STATUS_SUCCESS, false, "", U},
        // Four items: the Guid item is ignored.
        {{"subsystem", "t", "s", "0a1b2c3d-0000-4000-8000-00000000abcd"}, STATUS_SUCCESS, false, "", U},
        {{"subsystem", "t", "s", "0a1b2c3d-0000-4000-8000-00000000abcd", "BOLT"}, STATUS_SUCCESS, true,
         "0A1B2C3D-0000-4000-8000-00000000ABCD", B},
        {{"slave", "t", "s", "0A1B2C3D-0000-4000-8000-00000000ABCD", "NON_BOLT", "extra"}, STATUS_SUCCESS, true,
         "0A1B2C3D-0000-4000-8000-00000000ABCD", N},
        {{"subsystem", "t", "s", "0A1B2C3D-0000-4000-8000-00000000ABCD", "fast"}, STATUS_SUCCESS, true,
         "0A1B2C3D-0000-4000-8000-00000000ABCD", U},
        // A Guid item names an object under the manager: nothing but the Guid form.
        {{"subsystem", "t", "s", "../../x", "BOLT"}, STATUS_FAILURE, false, "", U},
    };
    for (Case const& c : cases) {
        List<String> id;
        for (char const* item : c.items) id.pushBackItem(String(item));
        SCOPED_TRACE(SyncExchanger::getUniqueID(id).get());
        String type, target, subsystem;
        Guid guid;
        // Starts as UNKNOWN, the value expected by rows whose id has no usable mode item,
        // including the failing ones.
        ThreadModes mode(ThreadModes::UNKNOWN);
        EXPECT_EQ(decodeExchangerId(id, type, target, subsystem, guid, mode), c.status);
        EXPECT_EQ(!guid.isNull(), c.guidSet);
        if (c.guidSet) {
            EXPECT_EQ(guid.toString(), String(c.guid));
        }
        EXPECT_EQ(mode.data, c.mode);
    }
    // Without a subsystem name the path has no segment for it; with "core2" the name goes between
    // "root" and the manager's own segment.
    EXPECT_EQ(remoteManagerPath(String("h:1"), String()), String("h:1/resources/root/sync_exchanger_manager"));
    EXPECT_EQ(remoteManagerPath(String("h:1"), String("core2")),
              String("h:1/resources/root/core2/sync_exchanger_manager"));
}

TEST(VariantSelection, AnInitiatorGetsTheMirrorOfItsModesUnderThePeerManager) {
    // The two modes differ on purpose: with equal ones, a mirror built with local and remote
    // swapped would have the same class name as a correct one.
    SubsystemTest::TwoManagers managers(B, N);
    // The id under which a peer would address manager a: the given type, the owner, then a's own
    // name.
    List<String> localId = buildLocalExchangerId(managers.a->manager, String("subsystem"));
    ASSERT_EQ(localId.getCount(), 3);
    EXPECT_EQ(localId[1], SubsystemTest::TwoManagers::owner());
    EXPECT_EQ(localId[2], String("a"));

    List<String> id;
    id.pushBackItem(String("subsystem"));
    id.pushBackItem(SubsystemTest::TwoManagers::owner());
    id.pushBackItem(String("b"));
    // This one call on a also creates the mirror in b, which is why b's map is inspected next
    // without any call on b.
    SyncExchanger* initiator = managers.a->manager->createSyncExchanger(id);
    ASSERT_NE(initiator, nullptr);
    EXPECT_EQ(classOf(initiator), "LocalMemoryExchanger<LocalMemoryExchangerBoltToNonBolt>");

    // The mirror: b's own mode first, under an id of five items that names a.
    SyncExchangerManager::ExchangerMap const& mirrors = managers.b->manager->getSyncExchangers();
    // Fatal, because the next line dereferences begin(), which needs an entry.
    ASSERT_EQ(mirrors.getCount(), 1);
    SyncExchanger* mirror = mirrors.begin()->value;
    EXPECT_EQ(classOf(mirror), "LocalMemoryExchanger<LocalMemoryExchangerNonBoltToBolt>");
    ASSERT_EQ(mirror->getId().getCount(), 5);
    EXPECT_EQ(mirror->getId()[2], String("a"));
    // The fifth item is the mode of the initiator's side, BOLT for a. It is the remote mode from
    // the mirror's point of view, hence NonBoltToBolt above.
    EXPECT_EQ(mirror->getId()[4], String("BOLT"));
    auto* local = dynamic_cast<BaseLocalMemoryExchanger*>(mirror);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(local->getClient(), nullptr);
    // The client's object name is the manager's full name, a slash and the Guid item of the
    // mirror's id, so the id alone is enough to find the client.
    EXPECT_EQ(local->getClient()->getName().getFullName(),
              managers.b->manager->getName().getFullName() + String("/") + mirror->getId()[3]);
    // Linked: the mirror owns block B of the initiator's pair.
    auto* initiatorLocal = dynamic_cast<BaseLocalMemoryExchanger*>(initiator);
    ASSERT_NE(initiatorLocal, nullptr);
    EXPECT_EQ(local->getPairState(), initiatorLocal->getPairState());
    // Both sides hold the same two sync objects, but crossed: what one calls its own is the peer's
    // for the other. Equal roles on both sides would leave them working on the same half of the
    // pair.
    EXPECT_EQ(local->mOwnSync, initiatorLocal->mPeerSync);
    EXPECT_EQ(local->mPeerSync, initiatorLocal->mOwnSync);
}

TEST(VariantSelection, AManagerOfUnknownModeOrAMissingPeerGetsNoExchanger) {
    SubsystemTest::TwoManagers managers(U, N);
    List<String> id;
    id.pushBackItem(String("subsystem"));
    id.pushBackItem(SubsystemTest::TwoManagers::owner());
    id.pushBackItem(String("b"));
    EXPECT_EQ(managers.a->manager->createSyncExchanger(id), nullptr);
    List<String> slave(id);
    slave[0] = String("slave");
    EXPECT_EQ(managers.a->manager->createSyncExchanger(slave), nullptr);
    // The refused requests must leave nothing behind in the peer either, so b has no mirror.
    EXPECT_EQ(managers.b->manager->getSyncExchangers().getCount(), 0);

    List<String> nowhere(id);
    nowhere[2] = String("nosuchcore");
    // Asked of b, whose mode is known, so the refusal comes from the missing peer and not from an
    // unknown mode as in the calls on a.
    EXPECT_EQ(managers.b->manager->createSyncExchanger(nowhere), nullptr);
}

TEST(VariantSelection, ASlaveAsyncInitiatorGetsAnAsyncMirrorWithoutAskingTheMode) {
    SubsystemTest::TwoManagers managers(B, N);
    List<String> id;
    id.pushBackItem(String("slave_async"));
    id.pushBackItem(SubsystemTest::TwoManagers::owner());
    id.pushBackItem(String("b"));
    SyncExchanger* initiator = managers.a->manager->createSyncExchanger(id);
    EXPECT_EQ(classOf(initiator), "SlaveExchanger<LocalMemoryExchangerBoltToNonBoltAsync>");
    ASSERT_EQ(managers.b->manager->getSyncExchangers().getCount(), 1);
    SyncExchanger* mirror = managers.b->manager->getSyncExchangers().begin()->value;
    EXPECT_EQ(classOf(mirror), "SlaveExchanger<LocalMemoryExchangerNonBoltToBoltAsync>");
    // The type item carries over from the initiator's id, so the mirror is of the same
    // asynchronous kind.
    EXPECT_EQ(mirror->getId()[0], String("slave_async"));
    // A mirror's own id (five items, a Guid that names no client yet) is refused as a second
    // mirror under the same Guid: the name is taken.
    List<String> again(mirror->getId());
    EXPECT_EQ(managers.b->manager->createNewSyncExchanger(again), nullptr);
}
