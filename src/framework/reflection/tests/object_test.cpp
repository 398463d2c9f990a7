// Object: naming, registration, lookup, deletion and the moves of links and identities.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/PlaceHolder.h"
#include "log_capture.h"
#include "system/Conversions.h"

namespace {

char const kUnsafeDelete[] = "A registered object has been deleted without safeDelete().";

// The value of a text that is a decimal number and nothing else ("17"); 0 for any other text.
unsigned decimalValue(String const& text)
{
    unsigned value = 0;
    if (text.isEmpty() || text.parseNumber() != text.getCount() || !stringToValueWhole(text, value)) return 0;
    return value;
}

// A root "p" with helpers to make registered children.
class ObjectFixture : public ::testing::Test {
protected:
    void TearDown() override { root.deleteAllObjects(); }
    Object* child(char const* n)
    {
        Object* o = new Object();
        EXPECT_EQ(int(o->addToRoot(&root, Name(n))), 0);
        return o;
    }
    Objects root{String("p")};
};

TEST(ObjectNaming, WithoutParentTheNameIsStoredAndNothingIsRegistered)
{
    LogCapture log;
    Object o;
    EXPECT_EQ(int(o.setName(Name("x/y"))), 0);
    EXPECT_TRUE(o.name == Name("x/y"));
    EXPECT_EQ(o.getRoot(), nullptr);
    EXPECT_EQ(o.getObject(Name("x/y")), nullptr);
    // Automatic naming needs a parent with a root: -1, silently, name unchanged.
    EXPECT_EQ(int(o.setName()), -1);
    EXPECT_TRUE(o.name == Name("x/y"));
    EXPECT_EQ(log.total(), 0);
}

TEST_F(ObjectFixture, NamesAreMadeAbsoluteAgainstTheParent)
{
    struct Case {
        char const* given;
        char const* expected;
    } const cases[] = {
        {"a", "p/a"}, {"/b", "p/b"}, {"p/c", "p/c"}, {"@x/y", "x/y"}, {"host:80/z", "host:80/z"},
    };
    for (Case const& c : cases) {
        Object* o = new Object();
        o->parent = &root;
        EXPECT_EQ(int(o->setName(Name(c.given))), 0) << c.given;
        EXPECT_TRUE(o->name == Name(c.expected)) << c.given << " -> " << o->name.toString().get();
        root.deleteObject(o);
    }
}

TEST_F(ObjectFixture, AutomaticNamesCountUpAndShareTheCounterWithGenerateID)
{
    Object* a = new Object();
    a->parent = &root;
    ASSERT_EQ(int(a->setName()), 0);
    // The counter is process-wide: earlier names (other tests, earlier repetitions) moved it on.
    unsigned first = decimalValue(Name(a->name).getShortName());
    ASSERT_GE(first, 1u) << a->name.toString().get();
    EXPECT_TRUE(a->name == Name(String::format("p/%0", first)));
    Object* b = new Object();
    b->parent = &root;
    ASSERT_EQ(int(b->setName()), 0);
    EXPECT_TRUE(b->name == Name(String::format("p/%0", first + 1)));
    unsigned id = Objects::generateID();
    EXPECT_EQ(id, first + 2);
    Object* c = new Object();
    c->parent = &root;
    ASSERT_EQ(int(c->setName()), 0);
    EXPECT_TRUE(c->name == Name(String::format("p/%0", first + 3)));
    EXPECT_EQ(root.getObject(c->name), c);
}

TEST_F(ObjectFixture, RenamingARegisteredObjectReplacesItsEntry)
{
    Object* o = child("before");
    int count = root.getItems().getCount();
    ASSERT_EQ(int(o->setName(Name("after"))), 0);
    EXPECT_EQ(root.getObject(Name("p/before")), nullptr);
    EXPECT_EQ(root.getObject(Name("p/after")), o);
    EXPECT_EQ(root.getItems().getCount(), count);
    // The writable field goes through the same path.
    EXPECT_EQ(int(o->setProperty("name", "third")), 0);
    EXPECT_EQ(root.getObject(Name("p/after")), nullptr);
    EXPECT_EQ(root.getObject(Name("p/third")), o);
    EXPECT_EQ(root.getItems().getCount(), count);
}

// Leaving the old entry moves the index's last entry into its place: a renamed object must still
// find the placeholder of its new name there, take its links and leave no entry behind.
TEST_F(ObjectFixture, RenamingOntoAPlaceholderNameTakesItsPlaceWhateverEntryMoved)
{
    Object* a = child("a");
    PlaceHolder* holder = new PlaceHolder();
    ASSERT_EQ(int(holder->addToRoot(&root, Name("b"))), 0);
    Link<Object> link(holder);
    int count = root.getItems().getCount();
    ASSERT_EQ(int(a->setName(Name("b"))), 0);
    EXPECT_EQ(root.getObject(Name("p/a")), nullptr);
    EXPECT_EQ(root.getObject(Name("p/b")), a);
    EXPECT_EQ(link.get(), a);
    EXPECT_EQ(root.getItems().getCount(), count - 1);
}

// A rename onto a name another object holds used to drop the old entry and take the new name
// before the index refused it: the object was then unreachable and never deleted.
TEST_F(ObjectFixture, RenamingOntoATakenNameIsRefusedBeforeAnythingChanges)
{
    Object* a = child("a");
    Object* b = child("b");
    int count = root.getItems().getCount();
    for (int viaField = 0; viaField < 2; ++viaField) {
        LogCapture log;
        Status status = viaField ? b->setProperty("name", "a") : b->setName(Name("a"));
        EXPECT_EQ(int(status), -1);
        EXPECT_EQ(log.count("name already taken: p/a"), 1);
        EXPECT_TRUE(b->name == Name("p/b"));
        EXPECT_EQ(root.getObject(Name("p/b")), b);
        EXPECT_EQ(root.getObject(Name("p/a")), a);
        EXPECT_EQ(root.getItems().getCount(), count);
    }
    // Renaming onto its own name changes nothing and succeeds.
    EXPECT_EQ(int(b->setName(Name("b"))), 0);
    EXPECT_EQ(root.getObject(Name("p/b")), b);
}

// A deleted named container must leave its parent root's index too, or every deletion left a dead
// entry behind (unbounded growth of the index in long sessions).
TEST_F(ObjectFixture, DeletingNamedContainersLeavesNoEntryInTheParentRoot)
{
    int count = root.getItems().getCount();
    for (int i = 0; i < 3; ++i) {
        Objects* inner = new Objects(String("inner"));
        ASSERT_EQ(int(inner->addToRoot(&root, Name("inner"))), 0);
        root.deleteObject(inner);
        EXPECT_EQ(root.getItems().getCount(), count);
    }
}

TEST_F(ObjectFixture, DeletingARegisteredObjectWithoutSafeDeleteReportsOnceAndCleansUp)
{
    Object* o = child("a");
    Link<Object> link(o);
    LogCapture log;
    delete o;
    EXPECT_EQ(log.count(kUnsafeDelete), 1);
    EXPECT_EQ(root.getObject(Name("p/a")), nullptr);
    EXPECT_FALSE(link);
    EXPECT_EQ(link.getNext(), &link);
}

TEST_F(ObjectFixture, SafeDeleteUnregistersFirst)
{
    Object* o = child("a");
    Link<Object> link(o);
    LogCapture log;
    safeDelete(o);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(log.count(kUnsafeDelete), 0);
    EXPECT_EQ(root.getObject(Name("p/a")), nullptr);
    EXPECT_FALSE(link);
}

TEST_F(ObjectFixture, DeletingANamedContainerThroughItsDescriptorReportsNothing)
{
    Objects* inner = new Objects(String("inner"));
    ASSERT_EQ(int(inner->addToRoot(&root, Name("inner"))), 0);
    ASSERT_EQ(root.getObject(Name("p/inner")), inner);
    LogCapture log;
    Objects::getClassDescriptor()->deleteInstance(inner);
    EXPECT_EQ(log.count(kUnsafeDelete), 0);
    EXPECT_EQ(root.getObject(Name("p/inner")), nullptr);
}

TEST_F(ObjectFixture, UnregisterKeepsTheObjectAndItsNameButCutsLinks)
{
    Object* o = child("a");
    Link<Object> link(o);
    o->unregisterFromRoot();
    EXPECT_EQ(root.getObject(Name("p/a")), nullptr);
    EXPECT_FALSE(link);
    EXPECT_TRUE(o->name == Name("p/a"));
    EXPECT_TRUE(o->mSelfLink.isHeadAlone());
    // It can be named again.
    o->parent = &root;
    EXPECT_EQ(int(o->setName(Name("b"))), 0);
    EXPECT_EQ(root.getObject(Name("p/b")), o);
}

TEST_F(ObjectFixture, ChildLookupBuildsThePathFromTheBaseName)
{
    Object* a = child("a");
    Object* ab = child("a/b");
    EXPECT_EQ(a->getChildObject(Name("b")), ab);
    EXPECT_EQ(a->editChildObject(Name("b")), ab);
    Object* top = new Object();
    top->parent = &root;  // unnamed, unregistered, below the root
    Object* bare = new Object();
    bare->name = Name("b");
    root.addObject(bare);
    EXPECT_EQ(top->getChildObject(Name("b")), bare);     // "b"
    EXPECT_EQ(top->editChildObject(Name("b")), nullptr);  // "/b"
    delete top;
}

TEST_F(ObjectFixture, ResolveWithARealObjectChangesNothing)
{
    Object* a = child("a");
    Object* b = child("b");
    ObjectsInternal::ObjectLink const* entry = root.getItems().findItem(Name("p/a"));
    ASSERT_NE(entry, root.getItems().getEnd());
    EXPECT_EQ(int(b->resolve(*entry)), 0);
    EXPECT_EQ(root.getObject(Name("p/a")), a);
}

TEST_F(ObjectFixture, ResolveTakesThePlaceOfAPlaceHolder)
{
    PlaceHolder* holder = new PlaceHolder();
    ASSERT_EQ(int(holder->addToRoot(&root, Name("x"))), 0);
    Link<Object> link(holder);
    Object* real = new Object(String("p/x"));
    ObjectsInternal::ObjectLink const* entry = root.getItems().findItem(Name("p/x"));
    ASSERT_NE(entry, root.getItems().getEnd());
    EXPECT_EQ(int(real->resolve(*entry)), 0);
    EXPECT_EQ(link.get(), real);
    EXPECT_EQ(root.getObject(Name("p/x")), real);
    EXPECT_TRUE(holder->mSelfLink.isHeadAlone());
    delete holder;
    real->parent = &root;
}

TEST_F(ObjectFixture, SetPropertyOfAnUnknownFieldFailsSilently)
{
    Object* o = child("a");
    LogCapture log;
    EXPECT_EQ(int(o->setProperty("nope", "1")), -1);
    EXPECT_EQ(log.total(), 0);
}

// An object that refuses to join the tree.
class Refusing : public Object {
public:
    Status onAddedToRoot() override { return STATUS_FAILURE; }
};

// Every refusal names the failed check and the function it failed in, then what it means.
TEST_F(ObjectFixture, RefusalsNameTheFailedCheckAndTheFunction)
{
    struct Case {
        char const* what;
        Status (*act)(Refusing& o, Objects& root);
        char const* said;
    } const cases[] = {
        {"named", [](Refusing& o, Objects& root) { o.parent = &root; return o.setName(Name("r1")); },
         "): Status Object::setName(const Name &): check failed: onAddedToRoot() - the object p/r1 refused to join "
         "the tree\n"},
        {"named unless taken",
         [](Refusing& o, Objects& root) {
             o.parent = &root;
             bool taken = false;
             return o.setNameUnlessTaken(Name("p/r2"), taken);
         },
         "): Status Object::setName(const Name &): check failed: onAddedToRoot() - the object p/r2 refused to join "
         "the tree\n"},
        {"automatic", [](Refusing& o, Objects& root) { o.parent = &root; return o.setName(); },
         "): Status Object::setName(): check failed: onAddedToRoot() - the object p/"},
        {"added", [](Refusing& o, Objects& root) { return o.addToRoot(&root, Name("r3")); },
         "): Status Object::addToRoot(Object *, const Name &): check failed: setName(name) - the object could not be "
         "added as r3\n"},
        {"property",
         [](Refusing& o, Objects& root) {
             o.parent = &root;
             return o.setProperty("name", "r4");
         },
         "): Status Object::setProperty(const String &, const String &): check failed: field->set(instance, value) - "
         "the field name of "},
    };
    for (Case const& c : cases) {
        Refusing* o = new Refusing();
        LogCapture log;
        EXPECT_EQ(int(c.act(*o, root)), -1) << c.what;
        EXPECT_EQ(log.count(c.said), 1) << c.what;
        // The object stays in the index under its new name; the fixture deletes it.
        EXPECT_EQ(root.getObject(o->name), o) << c.what;
    }
}

class Relay : public Object {
public:
    Status onNotify(Object* source) override
    {
        ++seen;
        last = source;
        return stop ? STATUS_FAILURE : STATUS_SUCCESS;
    }
    int seen = 0;
    bool stop = false;
    Object* last = nullptr;
};

TEST(ObjectNotify, ClimbsToTheParentAndReportsAFailure)
{
    Object lonely;
    EXPECT_EQ(int(lonely.onNotify(&lonely)), 0);
    Relay top;
    Object middle, leaf;
    middle.parent = &top;
    leaf.parent = &middle;
    EXPECT_EQ(int(leaf.onNotify(&leaf)), 0);
    EXPECT_EQ(top.seen, 1);
    EXPECT_EQ(top.last, &leaf);
    top.stop = true;
    LogCapture log;
    EXPECT_EQ(int(leaf.onNotify(&leaf)), -1);
    // Each level the refusal passes says it once, as the failed check and in plain words.
    EXPECT_EQ(log.count("): Status Object::onNotify(Object *): check failed: item->onNotify(source) - a change of "), 2);
}

TEST(ObjectNotify, QuenchCountIsCounted)
{
    Object o;
    EXPECT_FALSE(o.notificationQuench());
    o.addNotificationQuencher();
    o.addNotificationQuencher();
    EXPECT_TRUE(o.notificationQuench());
    EXPECT_EQ(o.removeNotificationQuencher(), 1);
    EXPECT_EQ(o.removeNotificationQuencher(), 0);
    EXPECT_FALSE(o.notificationQuench());
}

TEST(ObjectCast, GetAsObjectComparesDescriptorNames)
{
    Objects container;
    EXPECT_EQ(container.getAsObject(Object::getClassDescriptor()), &container);
    EXPECT_EQ(container.getAsObject(Objects::getClassDescriptor()), &container);
    Object plain;
    EXPECT_EQ(plain.getAsObject(Objects::getClassDescriptor()), nullptr);
    // Another descriptor object that carries the name "Objects" (unregistered) matches too.
    Descriptor lookalike;
    lookalike.name = Name("Objects");
    EXPECT_EQ(container.getAsObject(&lookalike), &container);
    EXPECT_EQ(plain.getAsObject(&lookalike), nullptr);
    EXPECT_EQ(plain.getAsObject(nullptr), nullptr);
}

TEST_F(ObjectFixture, SwapIdentityExchangesNamesAndEntries)
{
    Object* a = child("a");
    Object* b = child("b");
    EXPECT_EQ(int(a->swapIdentity(b)), 0);
    EXPECT_TRUE(a->name == Name("p/b"));
    EXPECT_TRUE(b->name == Name("p/a"));
    EXPECT_EQ(root.getObject(Name("p/a")), b);
    EXPECT_EQ(root.getObject(Name("p/b")), a);
    EXPECT_EQ(root.getItems().getCount(), 3);
}

TEST_F(ObjectFixture, UpgradeMovesNameEntryAndLinksToTheNewObject)
{
    Object* oldOne = child("svc");
    Link<Object> link(oldOne);
    Object* newOne = new Object();
    upgradeToTypeObject(newOne, oldOne);
    EXPECT_EQ(root.getObject(Name("p/svc")), newOne);
    EXPECT_EQ(link.get(), newOne);
    EXPECT_EQ(newOne->getParent(), &root);
    EXPECT_TRUE(oldOne->name == Name("p/svc"));
    oldOne->parent = static_cast<Object const*>(nullptr);
    delete oldOne;
}

TEST_F(ObjectFixture, CreateChildObjectMakesOnlyTreeClasses)
{
    Object* made = root.createChildObject(Name("made"), Objects::getClassDescriptor());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(root.getObject(Name("p/made")), made);
    EXPECT_EQ(root.createChildObject(Name("n"), DescriptorHelper<int>::getDescriptor()), nullptr);
    EXPECT_EQ(root.createChildObject(Name("n"), nullptr), nullptr);
}

TEST_F(ObjectFixture, AncestorTestGuardsDeletionsThroughLinks)
{
    Object* a = child("a");
    Object* ab = child("a/b");
    ab->parent = a;
    EXPECT_TRUE(root.isSelfOrAncestorOf(ab));
    EXPECT_TRUE(a->isSelfOrAncestorOf(ab));
    EXPECT_TRUE(ab->isSelfOrAncestorOf(ab));
    EXPECT_FALSE(ab->isSelfOrAncestorOf(a));
    EXPECT_FALSE(a->isSelfOrAncestorOf(nullptr));
}

TEST(ObjectAssign, CopiesNameParentAndFlagsButNotLinks)
{
    Object parentObject(String("q"));
    Object source(String("s"));
    source.parent = &parentObject;
    source.transient = true;
    source.notPersistent = true;
    source.addNotificationQuencher();
    Link<Object> toSource(&source);
    Object target;
    target = source;
    EXPECT_TRUE(target.name == Name("s"));
    EXPECT_EQ(target.getParent(), &parentObject);
    EXPECT_TRUE(target.transient);
    EXPECT_TRUE(target.notPersistent);
    EXPECT_FALSE(target.placeholder);
    EXPECT_TRUE(target.notificationQuench());
    EXPECT_EQ(toSource.get(), &source);
    EXPECT_EQ(target.links.getCount(), 0);
    target = target;
    EXPECT_EQ(target.getParent(), &parentObject);
}

}  // namespace

namespace {
// A tree class aligned beyond Object's own block.
class WideObject : public Object {
public:
    alignas(256) unsigned char wide[300] = {};
};
}  // namespace

// Every way of making an object on the heap gives memory aligned for its class, whose bytes are
// all usable, and every way of deleting it gives that memory back (a mismatch aborts or, under
// the address sanitizer, is reported).
TEST(ObjectAllocation, EveryFormIsAlignedAndGivenBack)
{
    auto aligned = [](void const* p, std::size_t a) { return reinterpret_cast<std::uintptr_t>(p) % a == 0; };
    for (int round = 0; round < 64; ++round) {
        Object* plain = new Object();
        Object* nothrow = new (std::nothrow) Objects();
        WideObject* wide = new (std::nothrow) WideObject();
        PlaceHolder* holder = new PlaceHolder();
        ASSERT_NE(nothrow, nullptr);
        ASSERT_NE(wide, nullptr);
        EXPECT_TRUE(aligned(plain, alignof(Object)));
        EXPECT_TRUE(aligned(nothrow, alignof(Objects)));
        EXPECT_TRUE(aligned(wide, alignof(WideObject)));
        EXPECT_TRUE(aligned(holder, alignof(PlaceHolder)));
        std::memset(wide->wide, 0xA5, sizeof(wide->wide));
        EXPECT_EQ(wide->wide[sizeof(wide->wide) - 1], 0xA5);
        delete plain;
        delete static_cast<Object*>(nothrow);
        delete static_cast<Object*>(wide);
        delete holder;
    }
    // Objects in containers made by the standard allocators keep working beside them.
    std::unique_ptr<Objects> owned(new Objects(String("owned")));
    EXPECT_TRUE(aligned(owned.get(), alignof(Objects)));
}

namespace {
// A tree class with texts of its own, as a decoded document fills them.
class TextObject : public Object {
public:
    String texts[12];
};

// Whether the text lies in the block operator new made for the object (its room or itself).
bool inBlockOf(Object const* object, String const& text, std::size_t size)
{
    auto const at = reinterpret_cast<std::uintptr_t>(text.getBegin());
    auto const self = reinterpret_cast<std::uintptr_t>(object);
    return at + 256 >= self && at < self + size + 256;
}

// An object made inside another value, whose block is not its own.
struct Holding {
    int before = 0;
    TextObject object;
};
}  // namespace

// Where an object is made decides whether its own name and texts go into its block's room: only
// operator new's block has one; the others keep their texts in blocks of their own, the same texts.
TEST(ObjectRoom, OnlyAnObjectMadeByOperatorNewPlacesItsTexts)
{
    alignas(TextObject) unsigned char buffer[sizeof(TextObject)];
    std::unique_ptr<Holding> holding(new Holding());
    TextObject onStack;
    struct Case {
        char const* what;
        TextObject* object;
        bool room;
    } const cases[] = {
        {"operator new", new TextObject(), true},
        {"new (nothrow)", new (std::nothrow) TextObject(), true},
        {"placement new", ::new (static_cast<void*>(buffer)) TextObject(), false},
        {"inside another value", &holding->object, false},
        {"on the stack", &onStack, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Objects root{String("room")};
        ASSERT_EQ(int(c.object->addToRoot(&root, Name("node17"))), 0);
        EXPECT_EQ(c.object->name.getObjectFullPath(), "room/node17");
        EXPECT_EQ(c.object->name.getBaseName(), "room/node17");
        EXPECT_EQ(root.getObject(Name("room/node17")), c.object);
        EXPECT_EQ(c.object->name.getObjectFullPath().isShared(), c.room);
        EXPECT_EQ(c.object->placeOwnText(c.object->texts[0], "Node number 17", 14), c.room);
        if (c.room) {
            EXPECT_TRUE(inBlockOf(c.object, c.object->name.getObjectFullPath(), sizeof(TextObject)));
            EXPECT_TRUE(inBlockOf(c.object, c.object->texts[0], sizeof(TextObject)));
            EXPECT_EQ(c.object->texts[0], "Node number 17");
            EXPECT_STREQ(c.object->texts[0].get(), "Node number 17");
        }
        c.object->unregisterFromRoot();
        if (c.object == &onStack || c.object == &holding->object) continue;
        if (c.object == reinterpret_cast<TextObject*>(buffer)) c.object->~TextObject();
        else delete c.object;
    }
}

// A block operator new made and freed before an object was built in it leaves no room behind:
// an object later placed at the same address, in memory the allocator handed out again whose
// words happen to read as a room, keeps its texts in blocks of their own.
TEST(ObjectRoom, ABlockFreedUnbuiltLeavesNoRoomToItsAddress)
{
    void* unbuilt = TextObject::operator new(sizeof(TextObject));
    TextObject::operator delete(unbuilt);
    // The allocator hands a freed block back at once where it keeps freed blocks by size (not
    // under a sanitizer's quarantine): the address is then inside live memory again.
    std::size_t const alignment = alignof(TextObject) > alignof(std::max_align_t) ? alignof(TextObject)
                                                                                  : alignof(std::max_align_t);
    std::size_t const blockSize = sizeof(TextObject) + alignment + 2 * sizeof(void*);
    char* reused = static_cast<char*>(std::malloc(blockSize));
    ASSERT_NE(reused, nullptr);
    char* at = static_cast<char*>(unbuilt);
    std::size_t const after = at >= reused + 2 * sizeof(void*) && at + sizeof(TextObject) <= reused + blockSize
                                  ? static_cast<std::size_t>(reused + blockSize - (at + sizeof(TextObject)))
                                  : 0;
    if (after < 16) {
        std::free(reused);
        GTEST_SKIP() << "the allocator did not hand the freed block back";
    }
    // Left-over words that read as a room of `after` bytes behind an object of this size.
    std::uint64_t const word = std::uint64_t{sizeof(TextObject)} | std::uint64_t{after < 255 ? after : 255} << 40;
    std::memcpy(at - 2 * sizeof(void*), &word, sizeof word);
    std::memcpy(at - sizeof(void*), &reused, sizeof reused);
    auto* object = ::new (static_cast<void*>(at)) TextObject();
    EXPECT_FALSE(object->placeOwnText(object->texts[0], "Node number 17", 14));
    EXPECT_EQ(object->texts[0], "");
    object->~TextObject();
    std::free(reused);
}

// The room takes what fits and refuses the rest: a member outside the object, a member that owns
// a buffer, a text longer than the room; the pieces never overlap, and the texts placed are whole
// after a rename, a copy of the object and the object's deletion (the copy's are its own).
TEST(ObjectRoom, PiecesAreClaimedOnceAndFreedWithTheObject)
{
    auto* object = new TextObject();
    String outside;
    EXPECT_FALSE(object->placeOwnText(outside, "x", 1));
    EXPECT_TRUE(outside.isEmpty());
    object->texts[1] = "owned";
    EXPECT_FALSE(object->placeOwnText(object->texts[1], "y", 1));
    EXPECT_EQ(object->texts[1], "owned");
    EXPECT_FALSE(object->placeOwnText(object->texts[2], "", 0));
    std::string const longer(300, 'L');
    EXPECT_FALSE(object->placeOwnText(object->texts[2], longer.c_str(), static_cast<int>(longer.size())));
    EXPECT_TRUE(object->texts[2].isEmpty());
    // Pieces of 9 bytes each (8 and the NUL): the room (the alignment's slack) takes some of them.
    int placed = 0;
    for (int i = 3; i < 12; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "piece%03d", i);
        if (object->placeOwnText(object->texts[i], text, 8)) ++placed;
        else EXPECT_TRUE(object->texts[i].isEmpty());
    }
    EXPECT_GE(placed, 5);
    EXPECT_LE(placed * 9, static_cast<int>(alignof(Object)));
    Objects root{String("r")};
    ASSERT_EQ(int(object->addToRoot(&root, Name("a"))), 0);
    ASSERT_EQ(int(object->setName(Name("r/bb"))), 0);
    EXPECT_EQ(object->name.getObjectFullPath(), "r/bb");
    EXPECT_EQ(root.getObject(Name("r/bb")), object);
    EXPECT_EQ(root.getObject(Name("r/a")), nullptr);
    TextObject copy;
    copy = *object;
    for (int i = 0; i < 12; ++i) copy.texts[i] = object->texts[i];
    for (int i = 3; i < 3 + placed; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "piece%03d", i);
        EXPECT_EQ(object->texts[i], text);
        EXPECT_STREQ(object->texts[i].get(), text);
    }
    root.deleteAllObjects();
    for (int i = 3; i < 3 + placed; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "piece%03d", i);
        EXPECT_EQ(copy.texts[i], text);
        EXPECT_FALSE(copy.texts[i].isShared());
    }
    EXPECT_EQ(copy.texts[1], "owned");
}

// A rename under the root's lock and a field being filled on another thread claim the room of
// one object at once: each gets bytes of its own (run under the thread sanitizer too).
TEST(ObjectRoom, ClaimsOnTwoThreadsNeverShareBytes)
{
    for (int round = 0; round < 200; ++round) {
        auto* object = new TextObject();
        auto fill = [object, round](int from) {
            for (int i = from; i < from + 6; ++i) {
                char text[4] = {'t', static_cast<char>('a' + i), static_cast<char>('0' + round % 10), '\0'};
                object->placeOwnText(object->texts[i], text, 3);
            }
        };
        std::thread other(fill, 6);
        fill(0);
        other.join();
        for (int i = 0; i < 12; ++i) {
            if (object->texts[i].isEmpty()) continue;
            char text[4] = {'t', static_cast<char>('a' + i), static_cast<char>('0' + round % 10), '\0'};
            EXPECT_EQ(object->texts[i], text);
        }
        delete object;
    }
}
