// The name index: adding, finding by full path, renaming, removing, duplicates, placeholders,
// ordered deletion, ownership of names and concurrent use from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/reflection/AutoName.h"
#include "framework/reflection/ObjectLinkDescriptor.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/PlaceHolder.h"
#include "log_capture.h"

namespace {

std::vector<std::string>& journal()
{
    static std::vector<std::string> j;
    return j;
}

// Records its unload and deletion in the journal.
class Tracked : public Object {
public:
    explicit Tracked(char const* tag) : tag(tag) {}
    ~Tracked() override { journal().push_back("delete " + tag); }
    void onUnload() override { journal().push_back("unload " + tag); }
    std::string tag;
};

class TrackedObjects : public Objects {
public:
    void onUnload() override { journal().push_back("unload container"); }
};

class IndexFixture : public ::testing::Test {
protected:
    void TearDown() override { root.deleteAllObjects(); }
    Object* child(char const* n)
    {
        Object* o = new Object();
        EXPECT_EQ(int(o->addToRoot(&root, Name(n))), 0);
        return o;
    }
    Objects root{String("r")};
};

TEST(ObjectsIndex, ANamedContainerFindsItselfAnUnnamedOneDoesNot)
{
    Objects named(String("box"));
    EXPECT_EQ(named.getObject(Name("box")), &named);
    EXPECT_EQ(named.getRoot(), &named);
    Objects unnamed;
    EXPECT_EQ(unnamed.getItems().getCount(), 0);
    EXPECT_EQ(unnamed.getObject(Name("")), nullptr);
}

TEST_F(IndexFixture, ChildrenAreFoundByFullPathFromAnyObjectBelow)
{
    Object* a = child("a");
    Object* b = child("a/b");
    b->parent = a;
    EXPECT_EQ(root.getObject(Name("r/a/b")), b);
    EXPECT_EQ(a->getObject(Name("r/a/b")), b);
    EXPECT_EQ(b->getObject(Name("r/a")), a);
    EXPECT_EQ(b->getRoot(), &root);
    EXPECT_EQ(root.getObject(Name("r/none")), nullptr);
}

TEST_F(IndexFixture, AddingUnderAPlaceHoldersNameTakesOverItsLinksAndEntries)
{
    PlaceHolder* holder = new PlaceHolder();
    ASSERT_EQ(int(holder->addToRoot(&root, Name("x"))), 0);
    Link<Object> link(holder);
    Object* real = new Object();
    ASSERT_EQ(int(real->addToRoot(&root, Name("x"))), 0);
    EXPECT_EQ(root.getObject(Name("r/x")), real);
    EXPECT_EQ(link.get(), real);
    EXPECT_TRUE(holder->mSelfLink.isHeadAlone());
    // Linked only by the root that keeps it (and would delete it).
    EXPECT_EQ(holder->links.getCount(), 1);
    EXPECT_TRUE(Objects::isHeldOutsideIndex(holder));
    // Neither deleted nor indexed; the history keeps the real object at the placeholder's place.
    int seen = 0;
    ObjectsInternal::ObjectsList& items = root.getItems();
    for (int k = items.firstOrdered(); k <= 0; k = items.nextOrdered(k)) {
        EXPECT_NE(items.getOrdered(k)->getTarget(), holder);
        if (items.getOrdered(k)->getTarget() == real) ++seen;
    }
    EXPECT_EQ(seen, 1);
    holder->parent = static_cast<Object const*>(nullptr);
    delete holder;
}

// A rename may be told which object the caller believes holds the name: whatever it is told (the
// placeholder of the name, another one, one of another index under the same path, the live
// holder, nothing) the rename must end as the look-up would have it: the placeholder's links move
// to the renamed object, a name a live object holds is refused, nothing else changes.
TEST_F(IndexFixture, ARenameToldWhoHoldsTheNameEndsAsTheLookUpWould)
{
    enum Told { THE_PLACEHOLDER, ANOTHER_PLACEHOLDER, ONE_OF_ANOTHER_INDEX, NOBODY, THE_LIVE_HOLDER };
    struct Case {
        char const* what;
        Told told;
        bool heldByLiveObject;
    } const cases[] = {
        {"the placeholder", THE_PLACEHOLDER, false},
        {"another placeholder", ANOTHER_PLACEHOLDER, false},
        {"a placeholder of another index", ONE_OF_ANOTHER_INDEX, false},
        {"nobody", NOBODY, false},
        {"the live holder", THE_LIVE_HOLDER, true},
        {"a placeholder of another index, name taken", ONE_OF_ANOTHER_INDEX, true},
    };
    Objects elsewhere{String("r")};
    PlaceHolder* foreign = new PlaceHolder();
    ASSERT_EQ(int(foreign->addToRoot(&elsewhere, Name("x"))), 0);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PlaceHolder* other = new PlaceHolder();
        ASSERT_EQ(int(other->addToRoot(&root, Name("other"))), 0);
        Object* holder = nullptr;
        if (c.heldByLiveObject) {
            holder = child("x");
        } else {
            holder = new PlaceHolder();
            ASSERT_EQ(int(holder->addToRoot(&root, Name("x"))), 0);
        }
        Link<Object> link(holder);
        Object const* told = c.told == THE_PLACEHOLDER || c.told == THE_LIVE_HOLDER ? holder
                             : c.told == ANOTHER_PLACEHOLDER                        ? other
                             : c.told == ONE_OF_ANOTHER_INDEX                       ? foreign
                                                                                    : nullptr;
        Object* arriving = new Object();
        arriving->parent = &root;
        bool taken = false;
        Status status = arriving->setNameUnlessTaken(Name("r/x"), taken, told);
        EXPECT_EQ(taken, c.heldByLiveObject);
        EXPECT_EQ(int(status), c.heldByLiveObject ? -1 : 0);
        EXPECT_EQ(root.getObject(Name("r/x")), c.heldByLiveObject ? holder : arriving);
        EXPECT_EQ(link.getTarget(), c.heldByLiveObject ? holder : arriving);
        EXPECT_EQ(root.getObject(Name("r/other")), other);
        EXPECT_EQ(elsewhere.getObject(Name("r/x")), foreign);
        EXPECT_EQ(root.getArrivedObjectOf(holder), c.heldByLiveObject ? nullptr : arriving);
        link = nullptr;
        if (c.heldByLiveObject) delete arriving;
        root.deleteAllObjects();
    }
    elsewhere.deleteAllObjects();
}

// A placeholder made holding its name keeps it in its own block when the path has no owners: the
// name must equal the one setName would store, outlive the text it was made from and the object
// that takes its place, and change into a copy of its own when set anew.
TEST_F(IndexFixture, APlaceHolderMadeNamedHoldsTheNameAsSetNameWould)
{
    // Paths of 63 and 64 bytes too: one of the two pieces of an object's room holds 63 bytes.
    char const* const texts[] = {"r/p",
                                 "r/a/rather/long/path/of/a/node",
                                 "r/a/path/of/sixty-three/bytes/that/fits/in/the/room/around/it/x",
                                 "r/a/path/of/sixty-four/bytes/that/goes/after/the/object/instead!",
                                 "host:17510/r/owned",
                                 "h1:1,h2:2/r/two",
                                 ""};
    for (char const* text : texts) {
        SCOPED_TRACE(text);
        String source(text);
        Name expected(text);
        PlaceHolder* holder = PlaceHolder::makeNamed(Name::viewOf(source));
        ASSERT_NE(holder, nullptr);
        source.set("overwritten and longer than every name above");
        EXPECT_TRUE(holder->placeholder);
        EXPECT_TRUE(holder->name == expected);
        EXPECT_EQ(holder->name.toString(), expected.toString());
        EXPECT_EQ(holder->name.getBaseName(), holder->name.getObjectFullPath());
        EXPECT_EQ(holder->name.getHash(), expected.getHash());
        if (!expected.hasOwner() && !expected.isEmpty()) {
            // Taken over by an arriving object, which is then renamed and deleted.
            holder->parent = &root;
            bool made = false;
            ASSERT_EQ(root.findOrEnter(holder->name, [&] { return holder; }, made), holder);
            EXPECT_TRUE(made);
            Link<Object> link(holder);
            Object* real = new Object();
            ASSERT_EQ(int(real->addToRoot(&root, Name(text))), 0);
            EXPECT_EQ(link.get(), real);
            EXPECT_EQ(root.getArrivedObjectOf(holder), real);
            ASSERT_EQ(int(real->setName(Name("r/elsewhere"))), 0);
            root.deleteObject(real);
            EXPECT_TRUE(holder->name == expected);
            EXPECT_EQ(root.getArrivedObjectOf(holder), nullptr);
            // Kept (and deleted) by the root.
            EXPECT_TRUE(Objects::isHeldOutsideIndex(holder));
            continue;
        }
        holder->name = Name("r/renamed");
        EXPECT_TRUE(holder->name == Name("r/renamed"));
        delete holder;
    }
}

// Room made ahead takes that many entries without moving one (each entry is a member of its
// object's ring, so a move touches every object); room asked for nothing or for too much changes
// nothing, and every entry stays found.
TEST_F(IndexFixture, ReservedRoomTakesEntriesWithoutMovingThem)
{
    constexpr int kChildren = 40;
    for (int more : {0, -5, 0x7FFFFFFF}) {
        root.reserveEntries(more);
        EXPECT_EQ(root.getItems().getCount(), 1);
        EXPECT_EQ(root.getObject(Name("r")), &root);
    }
    root.reserveEntries(kChildren);
    ObjectsInternal::ObjectLink const* first = root.getItems().getBegin();
    std::vector<Object*> made;
    for (int i = 0; i < kChildren; ++i) {
        String n = String::format("c%0", i);
        if (i % 2 == 0) {
            made.push_back(child(n.get()));
            continue;
        }
        // The other half as placeholders, entered as a decode enters them.
        bool entered = false;
        made.push_back(root.findOrEnter(
            Name(String::format("r/%0", n)),
            [&]() -> Object* {
                PlaceHolder* holder = new PlaceHolder();
                holder->parent = &root;
                return holder;
            },
            entered));
        EXPECT_TRUE(entered);
    }
    EXPECT_EQ(root.getItems().getBegin(), first);
    ASSERT_EQ(root.getItems().getCount(), kChildren + 1);
    for (int i = 0; i < kChildren; ++i)
        EXPECT_EQ(root.getObject(Name(String::format("r/c%0", i))), made[i]) << i;
    // Past the room the index grows as before.
    Object* more = child("past");
    EXPECT_EQ(root.getObject(Name("r/past")), more);
    EXPECT_EQ(root.getObject(Name("r/c0")), made[0]);
}

TEST_F(IndexFixture, ASecondObjectUnderATakenNameIsRefusedAndReported)
{
    Object* first = child("dup");
    Object* second = new Object();
    second->parent = &root;
    LogCapture log;
    EXPECT_EQ(int(second->setName(Name("dup"))), -1);
    EXPECT_EQ(log.count("name already taken: r/dup"), 1);
    EXPECT_EQ(root.getObject(Name("r/dup")), first);
    // The refused rename left the name alone; the index refuses the taken name by itself too.
    EXPECT_TRUE(second->name.isEmpty());
    second->name = Name("r/dup");
    EXPECT_EQ(int(root.addObject(second)), -1);
    // Deleting the refused one leaves the first one's entry alone.
    delete second;
    EXPECT_EQ(root.getObject(Name("r/dup")), first);
    EXPECT_EQ(int(root.addObject(first)), 0);
}

TEST_F(IndexFixture, RemoveObjectRemovesOnlyItsOwnEntry)
{
    Object* a = child("a");
    Object stranger(String("r/a"));
    root.removeObject(&stranger);
    EXPECT_EQ(root.getObject(Name("r/a")), a);
    root.removeObject(a);
    EXPECT_EQ(root.getObject(Name("r/a")), nullptr);
    root.removeObject(nullptr);
    root.deleteObject(a);
}

TEST_F(IndexFixture, DeleteObjectReportsNothingAndEmptiesLinks)
{
    Object* a = child("a");
    Link<Object> link(a);
    LogCapture log;
    root.deleteObject(a);
    EXPECT_EQ(log.total(), 0);
    EXPECT_FALSE(link);
    EXPECT_EQ(root.getObject(Name("r/a")), nullptr);
    root.deleteObject(nullptr);
    root.deleteObject(&root);  // a container never deletes itself
    EXPECT_EQ(root.getObject(Name("r")), &root);
}

TEST(ObjectsDeleteAll, UnloadsThenDeletesNewestFirstThenUnloadsTheContainer)
{
    journal().clear();
    TrackedObjects box;
    for (char const* tag : {"A", "B", "C"}) {
        Tracked* t = new Tracked(tag);
        t->parent = &box;
        ASSERT_EQ(int(t->setName(Name(tag))), 0);
    }
    LogCapture log;
    box.deleteAllObjects();
    EXPECT_EQ(journal(), (std::vector<std::string>{"unload C", "unload B", "unload A", "delete C", "delete B",
                                                    "delete A", "unload container"}));
    EXPECT_EQ(log.count("safeDelete"), 0);
    EXPECT_EQ(box.getItems().getCount(), 0);
    EXPECT_EQ(box.getItems().firstOrdered(), 1);
    Object* next = new Object();
    next->parent = &box;
    ASSERT_EQ(int(next->setName(Name("n"))), 0);
    EXPECT_EQ(box.getItems().firstOrdered(), 0);
    EXPECT_EQ(box.getItems().getOrdered(0)->get(), next);
    box.deleteAllObjects();
}

class TrackedPlaceHolder : public PlaceHolder {
public:
    ~TrackedPlaceHolder() override { journal().push_back("delete placeholder"); }
};

TEST(ObjectsDeleteAll, DeletesPlaceHoldersTooSoNoneIsLeaked)
{
    journal().clear();
    Objects box(String("b"));
    TrackedPlaceHolder* holder = new TrackedPlaceHolder();
    ASSERT_EQ(int(holder->addToRoot(&box, Name("missing"))), 0);
    Link<Object> link(holder);
    box.deleteAllObjects();
    EXPECT_EQ(journal(), (std::vector<std::string>{"delete placeholder"}));
    EXPECT_EQ(link.getTarget(), nullptr);
}

TEST_F(IndexFixture, HistoryKeysAreReusedOnlyForTheNewest)
{
    ObjectsInternal::ObjectsList& items = root.getItems();
    // The root itself holds key 0.
    Object* a = child("a");  // -1
    Object* b = child("b");  // -2
    EXPECT_EQ(items.firstOrdered(), -2);
    root.removeObject(b);
    Object* c = child("c");
    EXPECT_EQ(items.firstOrdered(), -2);
    EXPECT_EQ(items.getOrdered(-2)->get(), c);
    root.removeObject(a);
    Object* d = child("d");
    EXPECT_EQ(items.firstOrdered(), -3);
    EXPECT_EQ(items.getOrdered(-1), nullptr);
    EXPECT_EQ(items.nextOrdered(-3), -2);
    EXPECT_EQ(items.nextOrdered(-2), 0);
    EXPECT_EQ(items.nextOrdered(0), 1);
    root.deleteObject(a);
    root.deleteObject(b);
    (void)d;
}

// Every key of the history names the object whose key it is, and each object holds one key.
void expectConsistentHistory(ObjectsInternal::ObjectsList& items, std::vector<Object*> const& present)
{
    std::vector<Object*> walked;
    for (int k = items.firstOrdered(); k <= 0; k = items.nextOrdered(k)) {
        Object* target = items.getOrdered(k)->getTarget();
        EXPECT_EQ(items.mOrderedItems.findKeyOf(target), k);
        walked.push_back(target);
    }
    EXPECT_EQ(int(walked.size()), items.getOrderedCount());
    EXPECT_EQ(std::set<Object*>(walked.begin(), walked.end()), std::set<Object*>(present.begin(), present.end()));
    EXPECT_EQ(walked.size(), present.size());
}

TEST_F(IndexFixture, KeysRemovedOutOfOrderAreReusedWithoutDisturbingTheOthers)
{
    // Enough objects for several rounds of link storage, removed from the middle and the end,
    // then more added: every remaining key still names its object.
    std::vector<Object*> present{&root};
    std::vector<Object*> removed;
    for (int i = 0; i < 300; ++i) present.push_back(child(("o" + std::to_string(i)).c_str()));
    for (int i = int(present.size()) - 1; i > 0; --i) {
        if (i % 3 != 0 && i < 290) continue;
        root.removeObject(present[i]);
        removed.push_back(present[i]);
        present.erase(present.begin() + i);
    }
    for (int i = 0; i < 150; ++i) present.push_back(child(("p" + std::to_string(i)).c_str()));
    expectConsistentHistory(root.getItems(), present);
    for (Object* o : removed) root.deleteObject(o);
    expectConsistentHistory(root.getItems(), present);
}

TEST_F(IndexFixture, ACopiedHistoryKeepsItsOwnLinksWhenTheSourceChanges)
{
    std::vector<Object*> present{&root};
    for (int i = 0; i < 40; ++i) present.push_back(child(("o" + std::to_string(i)).c_str()));
    root.removeObject(present[7]);
    Object* gone = present[7];
    present.erase(present.begin() + 7);
    std::vector<int> linkCounts;
    for (Object* o : present) linkCounts.push_back(o->links.getCount());
    {
        ObjectsInternal::ObjectsList copy(root.getItems());
        ObjectsInternal::ObjectsList assigned;
        assigned = copy;
        for (ObjectsInternal::ObjectsList* list : {&copy, &assigned}) {
            EXPECT_EQ(list->getOwner(), nullptr);
            expectConsistentHistory(*list, present);
            for (int k = root.getItems().firstOrdered(); k <= 0; k = root.getItems().nextOrdered(k))
                EXPECT_EQ(list->getOrdered(k)->getTarget(), root.getItems().getOrdered(k)->getTarget());
        }
        // Emptying one copy, or changing the source, touches no other history.
        copy.clear();
        EXPECT_EQ(copy.firstOrdered(), 1);
        expectConsistentHistory(assigned, present);
        root.removeObject(present[3]);
        EXPECT_EQ(assigned.mOrderedItems.findKeyOf(present[3]), -3);
        assigned = assigned;
        expectConsistentHistory(assigned, present);
        root.addObject(present[3]);
    }
    // The copies are gone with their links; the source's links are whole.
    for (size_t i = 0; i < present.size(); ++i) EXPECT_EQ(present[i]->links.getCount(), linkCounts[i]) << i;
    expectConsistentHistory(root.getItems(), present);
    root.deleteObject(gone);
}

TEST_F(IndexFixture, AnObjectGivenAnIndexedObjectsLinksKeepsOneKeyWhenEntered)
{
    // The history link travels with the links, so the receiver is in the history before it has
    // an entry of its own; entering it under a new name must not give it a second key.
    Object* a = child("a");
    Object* b = new Object();
    a->replaceWith(b);
    b->parent = &root;
    ASSERT_EQ(int(b->setName(Name("b"))), 0);
    root.deleteObject(a);
    struct Counter {
        Object* wanted;
        int visits;
        void visit(Object* o) { visits += o == wanted ? 1 : 0; }
    } counter{b, 0};
    root.forEachObject(Objects::ObjectVisitor(&counter, &Counter::visit));
    EXPECT_EQ(counter.visits, 1);
}

TEST(ObjectsKeeping, AdoptedObjectsDeletedElsewhereLeaveTheKeepingOthersStay)
{
    // Enough adopted objects for the keeping to be swept of those deleted elsewhere, several times.
    journal().clear();
    Objects box(String("b"));
    std::vector<Tracked*> kept;
    for (int round = 0; round < 4; ++round) {
        std::vector<Tracked*> adopted;
        for (int i = 0; i < 40; ++i) {
            adopted.push_back(new Tracked(("t" + std::to_string(round) + "_" + std::to_string(i)).c_str()));
            box.adoptObject(adopted.back());
            box.adoptObject(adopted.back());  // once is enough
        }
        for (int i = 0; i < 40; ++i) {
            if (i % 4 == 0)
                kept.push_back(adopted[i]);
            else
                delete adopted[i];
        }
    }
    for (Tracked* t : kept) EXPECT_TRUE(Objects::isHeldOutsideIndex(t));
    // The tags are read while the objects live: deleteAllObjects frees them.
    std::vector<std::string> expected;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) expected.push_back("delete " + (*it)->tag);
    kept.clear();
    journal().clear();
    box.deleteAllObjects();
    std::vector<std::string> deletions;
    for (std::string const& line : journal())
        if (line.rfind("delete ", 0) == 0) deletions.push_back(line);
    EXPECT_EQ(deletions, expected);
}

TEST(ObjectsHistory, EmptyHistoryWalksEndAtOnce)
{
    Objects empty;
    EXPECT_EQ(empty.getItems().firstOrdered(), 1);
    EXPECT_EQ(empty.getItems().nextOrdered(0), 1);
    EXPECT_EQ(empty.getItems().editOrderedLast(), nullptr);
    empty.getItems().removeOrderedLast();
}

TEST(ObjectsOwnership, NamesOfOtherPortsAreNotOwned)
{
    Objects box(String("10.0.0.9:17511/root"));
    struct Case {
        char const* name;
        bool owned;
    } const cases[] = {
        {"10.0.0.9:17511/root/x", true},
        {"127.0.0.1:17511/root/x", true},
        {"10.0.0.9:17599/root/x", false},
        {"10.9.9.9:17511/root/x", false},
        {"127.0.0.1:17512/root/x", false},
    };
    for (Case const& c : cases) EXPECT_EQ(box.getIsOwner(Name(c.name)), c.owned) << c.name;
    Objects plain(String("root"));
    EXPECT_TRUE(plain.getIsOwner(Name("any:1/x")));

    Object* o = new Object();
    o->parent = &box;
    ASSERT_EQ(int(o->setName(Name("x"))), 0);
    EXPECT_EQ(box.getObject(Name("10.0.0.9:17511/root/x")), o);
    EXPECT_EQ(box.getObject(Name("127.0.0.1:17511/root/x")), nullptr);  // owned, but another name
    EXPECT_EQ(box.getObject(Name("10.0.0.9:17599/root/x")), nullptr);
    box.deleteAllObjects();
}

TEST(ObjectsLifetime, DestroyingAContainerLeavesItsObjectsAliveAndUnindexed)
{
    Object* survivor = new Object();
    {
        Objects box(String("box"));
        survivor->parent = &box;
        ASSERT_EQ(int(survivor->setName(Name("s"))), 0);
        EXPECT_FALSE(survivor->mSelfLink.isHeadAlone());
    }
    EXPECT_TRUE(survivor->mSelfLink.isHeadAlone());
    EXPECT_EQ(survivor->getParent(), nullptr);
    EXPECT_TRUE(survivor->name == Name("box/s"));
    delete survivor;
}

TEST_F(IndexFixture, EntriesDescribeThemselvesAsTheirObjectsName)
{
    child("a");
    Descriptor const* d = DescriptorHelper<ObjectsInternal::ObjectLink>::getDescriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->name == Name("ObjectsInternal::ObjectLink"));
    ObjectsInternal::ObjectLink const* entry = root.getItems().findItem(Name("r/a"));
    String text("stale");
    EXPECT_EQ(int(d->get(Instance(entry, d), Instance(&text, DescriptorHelper<String>::getDescriptor()))), 0);
    EXPECT_TRUE(text == "r/a");
    ObjectsInternal::ObjectLink empty;
    EXPECT_EQ(int(d->get(Instance(&empty, d), Instance(&text, DescriptorHelper<String>::getDescriptor()))), 0);
    EXPECT_TRUE(text.isEmpty());
    int number = 0;
    EXPECT_EQ(int(d->get(Instance(entry, d), Instance(&number, DescriptorHelper<int>::getDescriptor()))), -1);
    EXPECT_EQ(int(d->set(Instance(&empty, d), Instance(&text, DescriptorHelper<String>::getDescriptor()))), -1);
}

// Several writer threads create, name, rename and delete objects in one root while reader
// threads look names up and walk the index. Writers hold the root lock around each change of the
// tree, as the console commands do; readers take no lock of their own.
TEST(ObjectsConcurrency, ConcurrentAddsLookupsAndRemovalsKeepTheIndexConsistent)
{
    constexpr int kWriters = 4;
    constexpr int kReaders = 2;
    constexpr int kPerThread = 300;
    Objects root(String("c"));
    std::vector<Object*> parents;
    for (int t = 0; t < kWriters; ++t) {
        Object* p = new Object();
        ASSERT_EQ(int(p->addToRoot(&root, Name(String::format("t%0", t)))), 0);
        parents.push_back(p);
    }
    std::atomic<int> failures{0};
    std::atomic<int> writersLeft{kWriters};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                LockScope change(root.lock);
                Object* o = new Object();
                o->parent = parents[t];
                Status s = (i % 2) ? o->setName() : o->setName(Name(String::format("n%0", i)));
                if (s != STATUS_SUCCESS || root.getObject(o->name) != o) ++failures;
                if (i % 3 == 0) {
                    root.deleteObject(o);
                } else if (i % 3 == 1) {
                    if (o->setName(Name(String::format("renamed%0", i))) != STATUS_SUCCESS) ++failures;
                }
            }
            --writersLeft;
        });
    }
    struct Counter {
        void visit(Object* o)
        {
            if (o) ++seen;
        }
        int seen = 0;
    };
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            while (writersLeft.load() > 0) {
                if (root.getObject(Name("c/t0")) != parents[0]) ++failures;
                root.getObject(Name("c/t1/n2"));
                Counter counter;
                root.forEachObject(Objects::ObjectVisitor(&counter, &Counter::visit));
                if (counter.seen < 1 + kWriters) ++failures;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    int expected = 1 + kWriters + kWriters * (kPerThread - kPerThread / 3);
    EXPECT_EQ(root.getItems().getCount(), expected);
    EXPECT_EQ(root.getItems().getOrderedCount(), expected);
    Counter counter;
    root.forEachObject(Objects::ObjectVisitor(&counter, &Counter::visit));
    EXPECT_EQ(counter.seen, expected);
    root.deleteAllObjects();
    EXPECT_EQ(root.getItems().getCount(), 0);
}

TEST(AutomaticNames, CountersGiveUniqueNamesAcrossThreads)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<unsigned>> ids(kThreads);
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ids[t].push_back(Objects::generateID());
                String n = AutoName::getTemporaryName();
                names[t].emplace_back(n.getBegin(), n.getCount());
            }
        });
    }
    for (std::thread& th : threads) th.join();
    std::set<unsigned> allIds;
    std::set<std::string> allNames;
    for (int t = 0; t < kThreads; ++t) {
        allIds.insert(ids[t].begin(), ids[t].end());
        allNames.insert(names[t].begin(), names[t].end());
    }
    EXPECT_EQ(allIds.size(), size_t(kThreads * kPerThread));
    EXPECT_EQ(allNames.size(), size_t(kThreads * kPerThread));
}

}  // namespace
