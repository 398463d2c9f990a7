// The registry: registration and lookup by name, order, the later-registration rule, aliases,
// removal, reserved base names, base types, and concurrent first use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/tests/log_capture.h"
#include "system/Stringizer.h"

namespace {

// Registered descriptors are never freed; tests leak theirs on purpose, with unique names.
Descriptor* makeDescriptor(char const* name, Descriptor const* super = nullptr) {
    // Registration happens inside the constructor, so callers that only need the name to exist
    // drop the returned pointer.
    return new Descriptor(String(name), super);
}

TEST(DescriptorsRegistry, UnknownNameIsNullAndCreatesNoEntry) {
    // A lookup that inserted an empty entry would still return null. Comparing the count around
    // both queries is what shows that asking for a name leaves the registry as it was.
    int before = Descriptors::getCount();
    EXPECT_EQ(nullptr, Descriptors::get("Reg.NeverRegistered"));
    EXPECT_FALSE(Descriptors::contains("Reg.NeverRegistered"));
    EXPECT_EQ(before, Descriptors::getCount());
}

TEST(DescriptorsRegistry, ConstructionWithANameRegisters) {
    Descriptor* d = makeDescriptor("Reg.Constructed");
    EXPECT_EQ(d, Descriptors::get("Reg.Constructed"));
    // The unnamed form is not registered.
    Descriptor unnamed;
    EXPECT_FALSE(Descriptors::contains(""));
    // An object that never asked for a name does not count as refused, so a true flag means that a
    // registration was tried and turned down.
    EXPECT_FALSE(unnamed.isNameRefused());
}

TEST(DescriptorsRegistry, LaterRegistrationWinsAndTheFirstStaysValid) {
    Descriptor* first = makeDescriptor("Reg.Twice");
    // The first descriptor gets a field before it is displaced, so the checks below can show that
    // both its name and its contents outlive the loss of its entry.
    first->addField<int>("x", 0);
    Descriptor* second = makeDescriptor("Reg.Twice");
    EXPECT_EQ(second, Descriptors::get("Reg.Twice"));
    // The first one is untouched and still usable.
    EXPECT_EQ("Reg.Twice", first->getClassName());
    EXPECT_NE(nullptr, first->getField("x"));
    // Being displaced is not being refused: for ordinary names both registrations are accepted and
    // the lookup gives the newer. Compare ReservedNames, where the newcomer is turned down and
    // flagged.
    EXPECT_FALSE(first->isNameRefused());
}

TEST(DescriptorsRegistry, NullDescriptorIsRefusedAndReported) {
    // The capture must exist before the call, because the message that add reports is counted from
    // it afterwards.
    LogCapture log;
    EXPECT_EQ(STATUS_FAILURE, Descriptors::add("Reg.Null", nullptr));
    EXPECT_FALSE(Descriptors::contains("Reg.Null"));
    EXPECT_EQ(1, log.count("A null descriptor has been prevented to be associated with name [Reg.Null]"));
}

TEST(DescriptorsRegistry, EntriesAreSortedByName) {
    // Registered in the order c, a, b, so neither insertion order nor its reverse would pass the
    // check for a, b, c at the end.
    makeDescriptor("Reg.Sort.c");
    makeDescriptor("Reg.Sort.a");
    makeDescriptor("Reg.Sort.b");
    List<Pair<String, Descriptor*>> entries;
    Descriptors::getEntries(entries);
    // The count must exceed the three names added here, so the test relies on at least one other
    // descriptor being registered, even when it runs alone.
    ASSERT_GT(entries.getCount(), 3);
    // The comparison is strict, so it rules out duplicate names as well as wrong order.
    for (int i = 1; i < entries.getCount(); ++i) EXPECT_LT(entries[i - 1].index, entries[i].index);
    // -1 marks a name that was not found. It is enough to test a against 0, since b and c must
    // then be a + 1 and a + 2. The names have to be neighbours, so no other test may register a
    // name that sorts between them.
    int a = -1, b = -1, c = -1;
    for (int i = 0; i < entries.getCount(); ++i) {
        if (entries[i].index == "Reg.Sort.a") a = i;
        if (entries[i].index == "Reg.Sort.b") b = i;
        if (entries[i].index == "Reg.Sort.c") c = i;
    }
    EXPECT_TRUE(a >= 0 && a + 1 == b && b + 1 == c);
}

TEST(DescriptorsRegistry, AliasOfARegisteredTargetResolvesAtOnce) {
    Descriptor* target = makeDescriptor("Reg.AliasTarget");
    // The alias comes first and the name it stands for second. The target already exists here, so
    // nothing has to wait; the next test covers the opposite order.
    Descriptors::addAliasTemplate("Reg.AliasNow", "Reg.AliasTarget");
    EXPECT_EQ(target, Descriptors::get("Reg.AliasNow"));
}

TEST(DescriptorsRegistry, AliasBeforeItsTargetWaitsAndOnlyTheFirstPendingAliasWins) {
    // The target must be unknown when the aliases are added: each run of the case has its own names.
    static std::atomic<int> runs{0};
    // Incremented before use, so the first run works with names ending in 1 and a repeated run in
    // the same process with names ending in 2. Reused names would find the leaked target of the
    // earlier run, and the aliases would resolve at once instead of waiting.
    int run = ++runs;
    String pending1 = String::format("Reg.Pending1.%0", run);
    String pending2 = String::format("Reg.Pending2.%0", run);
    String late = String::format("Reg.LateTarget.%0", run);
    Descriptors::addAliasTemplate(pending1, late);
    Descriptors::addAliasTemplate(pending2, late);
    EXPECT_EQ(nullptr, Descriptors::get(pending1));
    // Registering the late name inside the constructor is what settles the waiting alias; the test
    // makes no further call for it.
    Descriptor* target = makeDescriptor(late.get());
    EXPECT_EQ(target, Descriptors::get(pending1));
    // The second alias stays unresolved although its target now exists. Code that needs several
    // aliases for one descriptor can therefore rely on them only when it adds them after the
    // target is registered.
    EXPECT_EQ(nullptr, Descriptors::get(pending2));
}

TEST(DescriptorsRegistry, RemoveErasesEveryNameCutsLinksAndKeepsTheObjectAlive) {
    Descriptor* removed = makeDescriptor("Reg.Removed");
    removed->addField<int>("kept", 4);
    Descriptors::addAliasTemplate("Reg.RemovedAlias1", "Reg.Removed");
    Descriptors::addAliasTemplate("Reg.RemovedAlias2", "Reg.Removed");
    Descriptor* derived = makeDescriptor("Reg.RemovedChild", removed);
    // Makes sure that the link to the parent existed, since otherwise the null superclass checked
    // after the removal would prove nothing.
    ASSERT_EQ(removed, derived->getSuperclass());

    // The removal is asked for through an alias, not through the main name, and still takes out
    // the target's own name and both aliases. Any name that leads to a descriptor is enough to
    // unregister it completely.
    EXPECT_EQ(STATUS_SUCCESS, Descriptors::remove("Reg.RemovedAlias1"));
    EXPECT_FALSE(Descriptors::contains("Reg.Removed"));
    EXPECT_FALSE(Descriptors::contains("Reg.RemovedAlias1"));
    EXPECT_FALSE(Descriptors::contains("Reg.RemovedAlias2"));
    // Links to it read null afterwards...
    EXPECT_EQ(nullptr, derived->getSuperclass());
    // ...and a pointer cached before the removal still points at a live descriptor.
    EXPECT_EQ("Reg.Removed", removed->getClassName());
    // This reads through the old pointer after the removal, so remove must unregister the object
    // without deleting it. Holders of raw descriptor pointers are not told that an entry has gone.
    EXPECT_NE(nullptr, removed->getField("kept"));
}

TEST(DescriptorsRegistry, RemoveOfAnUnregisteredNameSucceeds) {
    // An absent name counts as success, so cleanup code can call remove without asking contains
    // first. A failure is what the name of a base type gives, as ReservedNames shows.
    EXPECT_EQ(STATUS_SUCCESS, Descriptors::remove("Reg.NotThere"));
}

TEST(DescriptorsRegistry, BaseTypesAreRegistered) {
    // Called here so that the table does not depend on which test ran earlier in the process.
    Descriptors::registerBaseTypes();
    struct Case {
        char const* name;
        bool present;
    };
    // The rows with false are names that must stay unknown. Bitset<65> lies just past the accepted
    // Bitset<64>, and I64 is absent although both I32 and S64 exist.
    Case const cases[] = {
        {"Boolean", true},          {"I32", true},          {"U32", true},    {"F64", true},
        {"F32", true},              {"S64", true},          {"U64", true},    {"Char", true},
        {"I8", true},               {"U8", true},           {"I16", true},    {"U16", true},
        {"String", true},           {"Name", true},         {"DateTime", true}, {"Guid", true},
        {"Path", true},             {"Bitset<1>", true},    {"Bitset<64>", true}, {"Bitset<65>", false},
        {"PositionedBit<0>", true}, {"PositionedBit<7>", true}, {"Bit", true}, {"I64", false},
    };
    for (Case const& c : cases) EXPECT_EQ(c.present, Descriptors::contains(c.name)) << c.name;
    // The comparison is of pointers: Integer is a second name for the same object, not a second
    // descriptor. The table has already shown that I32 is registered, so two nulls cannot make
    // this pass unnoticed.
    EXPECT_EQ(Descriptors::get("I32"), Descriptors::get("Integer"));
    // Looking up by C++ type and looking up by name must lead to one object, because conversions
    // and is-a tests are handed descriptors obtained in both ways.
    EXPECT_EQ(Descriptors::get("I32"), DescriptorHelper<int>::getDescriptor());
    // A second call makes nothing new.
    int count = Descriptors::getCount();
    Descriptors::registerBaseTypes();
    EXPECT_EQ(count, Descriptors::getCount());
}

// Type confusion by name: a descriptor that takes a base type's name must never be used as that
// base type, since the code that trusts the is-a test reinterprets the storage.
class ReservedNames : public ::testing::TestWithParam<char const*> {
protected:
    // Runs before each parameterized case, so the genuine descriptors are in place whichever test
    // comes first. Repeated calls add nothing, as BaseTypesAreRegistered checks.
    void SetUp() override { Descriptors::registerBaseTypes(); }
};

TEST_P(ReservedNames, AnImpostorIsRefusedAndNeverPassesForTheBaseType) {
    String name(GetParam());
    // Fetched before the impostor is built, so the later lookups are compared with the genuine
    // descriptor and not with whatever the name leads to afterwards.
    Descriptor* native = Descriptors::get(name);
    ASSERT_NE(nullptr, native);
    LogCapture log;
    // The refused object has to stay alive as well, because the derived descriptor built at the
    // end of this test keeps it as its superclass.
    Descriptor* impostor = new Descriptor(name, nullptr);
    EXPECT_EQ(native, Descriptors::get(name));
    // A constructor cannot return a status, so the refusal is visible only in this flag and in the
    // log.
    EXPECT_TRUE(impostor->isNameRefused());
    EXPECT_EQ(1, log.count("is already registered; the descriptor is refused"));
    // Both directions must fail although the two objects were built with the same name. The third
    // check shows that the is-a test still accepts the base type itself and does not simply answer
    // false for reserved names.
    EXPECT_FALSE(impostor->isADescriptor(native));
    EXPECT_FALSE(native->isADescriptor(impostor));
    EXPECT_TRUE(native->isADescriptor(native));
    // Not through an alias either, and it cannot be removed to make room.
    static Descriptor* other = makeDescriptor("Reg.ImpostorTarget");
    Descriptors::addAliasTemplate(name, "Reg.ImpostorTarget");
    EXPECT_EQ(native, Descriptors::get(name));
    // A refused removal must also leave the entry alone, which is why the lookup is repeated after
    // it.
    EXPECT_EQ(STATUS_FAILURE, Descriptors::remove(name));
    EXPECT_EQ(native, Descriptors::get(name));
    // A class derived from the impostor is not a base type either.
    Descriptor* derived = new Descriptor(String("Reg.DerivedFromImpostor.") + name, impostor);
    EXPECT_FALSE(derived->isADescriptor(native));
    (void)other;
}

TEST_P(ReservedNames, AnUnregisteredLookAlikeIsNotTheBaseType) {
    // A descriptor object made by a decoder and named afterwards.
    Descriptor lookAlike;
    // Assigning the member directly bypasses the registering constructor, so no refusal can
    // happen. The is-a test alone has to tell this object from the genuine one.
    lookAlike.name = Name(String(GetParam()));
    Descriptor const* native = Descriptors::get(GetParam());
    ASSERT_NE(nullptr, native);
    EXPECT_FALSE(lookAlike.isADescriptor(native));
}

// Each name here runs both TEST_P bodies above. A name added to the list must be one that
// registerBaseTypes registers, or the non-null assertions will stop its cases.
INSTANTIATE_TEST_SUITE_P(BaseNames, ReservedNames,
                         ::testing::Values("String", "F64", "I32", "Boolean", "Path", "Name", "Guid",
                                           "DateTime", "U8", "S64"));

TEST(DescriptorsRegistry, NonReservedNamesCompareByName) {
    Descriptor* a = makeDescriptor("Reg.SameName");
    // Built without a name, so it never enters the registry, and named afterwards like the
    // look-alike above. For a name that is not reserved, equal names are enough in both
    // directions, even between two different objects.
    Descriptor copy;
    copy.name = Name("Reg.SameName");
    EXPECT_TRUE(copy.isADescriptor(a));
    EXPECT_TRUE(a->isADescriptor(&copy));
}

// --- concurrent first use ---

class ConcBase : public Object {
public:
    typedef ConcBase SelfType;
    static Descriptor const* getClassDescriptor();
    // Lets an object reached through a base pointer answer with the descriptor of its real class.
    // A derived class has to override it again, as ConcDerived does, or its objects would report
    // their base.
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int count = 0;
};

class ConcOuter : public Object {
public:
    typedef ConcOuter SelfType;
    // Inner does not derive from Object, so it has no virtual getDescriptor, and its build is
    // given a null superclass getter.
    struct Inner {
        typedef Inner SelfType;
        typedef ConcOuter OuterType;
        static Descriptor const* getClassDescriptor();
        double value = 0;
    };
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    Inner inner;
    String label;
};

// Joins the two families of classes: its build needs ConcBase as superclass and ConcOuter::Inner
// as the type of a field. One first call here can therefore set off builds that other threads have
// begun from the other end.
class ConcDerived : public ConcBase {
public:
    typedef ConcDerived SelfType;
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    ConcOuter::Inner extra;
};

Descriptor const* ConcBase::getClassDescriptor() {
    // C++ initialises a local static once even when several threads arrive together, so all
    // callers share one cache, and the cache then settles which of them builds.
    static ClassDescriptorCache cache;
    // The superclass is passed as a function, not as a finished descriptor, so writing it here
    // does not by itself force the base to be built.
    return cache.get<ConcBase>("Conc.Base", &Object::getClassDescriptor, [](GenericDescriptor<ConcBase>& d) {
        d.addField("count", &ConcBase::count);
        // Widen the window in which other threads arrive while this one builds.
        std::this_thread::yield();
    });
}

Descriptor const* ConcOuter::Inner::getClassDescriptor() {
    static ClassDescriptorCache cache;
    // The name is already written in its qualified form, and the second template argument gives
    // the enclosing class as well. The test below checks that the prefix is not added a second
    // time.
    return cache.get<Inner, ConcOuter>("Conc.Outer::Inner", nullptr, [](GenericDescriptor<Inner, ConcOuter>& d) {
        d.addField("value", &Inner::value);
    });
}

Descriptor const* ConcOuter::getClassDescriptor() {
    static ClassDescriptorCache cache;
    // The outer class has a field of its nested class, whose name needs the outer descriptor:
    // the build re-enters itself on this thread.
    return cache.get<ConcOuter>("Conc.Outer", &Object::getClassDescriptor, [](GenericDescriptor<ConcOuter>& d) {
        d.addField("inner", &ConcOuter::inner);
        d.addField("label", &ConcOuter::label);
    });
}

Descriptor const* ConcDerived::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<ConcDerived>("Conc.Derived", &ConcBase::getClassDescriptor,
                                  [](GenericDescriptor<ConcDerived>& d) { d.addField("extra", &ConcDerived::extra); });
}

TEST(DescriptorsConcurrency, FirstUseFromManyThreadsBuildsEachDescriptorOnce) {
    constexpr int kThreads = 8;
    constexpr int kOwnPerThread = 50;
    // Together these two form a starting gate: each thread raises ready and then spins on go,
    // which is opened once all eight have checked in. Without it the first thread could finish
    // every build before the last one was even created.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    struct Seen {
        Descriptor const* base = nullptr;
        Descriptor const* derived = nullptr;
        Descriptor const* outer = nullptr;
        Descriptor const* inner = nullptr;
        Descriptor const* text = nullptr;
        Descriptor const* f32 = nullptr;
    };
    // Sized before the threads start, so the vector never reallocates and each thread writes to
    // its own element without a lock.
    std::vector<Seen> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which is valid because the threads are joined before these locals
        // go out of scope.
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            // Alternate the entry points so that builds meet from both ends of a chain.
            if (t % 2) {
                seen[t].derived = ConcDerived::getClassDescriptor();
                seen[t].outer = ConcOuter::getClassDescriptor();
            } else {
                seen[t].inner = ConcOuter::Inner::getClassDescriptor();
                seen[t].derived = ConcDerived::getClassDescriptor();
            }
            // Some slots are filled a second time here: odd threads ask twice for outer and even
            // threads twice for inner, and the later answer is the one compared.
            seen[t].base = ConcBase::getClassDescriptor();
            seen[t].outer = ConcOuter::getClassDescriptor();
            seen[t].inner = ConcOuter::Inner::getClassDescriptor();
            seen[t].text = DescriptorHelper<String>::getDescriptor();
            seen[t].f32 = DescriptorHelper<float>::getDescriptor();
            for (int i = 0; i < kOwnPerThread; ++i) {
                // Each thread registers names of its own, such as Conc.Own<3,7>. These insertions
                // run against the lookup on the next line and against the other threads, while the
                // registry grows by 8 * 50 = 400 entries.
                new Descriptor(String::format("Conc.Own<%0,%1>", t, i), nullptr);
                Descriptors::get("Conc.Base");
            }
        });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go.store(true);
    // Joining also makes the plain writes to seen visible to this thread, so the results must not
    // be read before this loop ends.
    for (std::thread& th : threads) th.join();

    // Thread 0 serves as the reference. A descriptor built twice would show up as two threads
    // holding different pointers.
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(seen[0].base, seen[t].base);
        EXPECT_EQ(seen[0].derived, seen[t].derived);
        EXPECT_EQ(seen[0].outer, seen[t].outer);
        EXPECT_EQ(seen[0].inner, seen[t].inner);
        EXPECT_EQ(seen[0].text, seen[t].text);
        EXPECT_EQ(seen[0].f32, seen[t].f32);
    }
    EXPECT_EQ(seen[0].base, Descriptors::get("Conc.Base"));
    EXPECT_EQ(seen[0].derived, Descriptors::get("Conc.Derived"));
    EXPECT_EQ(seen[0].outer, Descriptors::get("Conc.Outer"));
    // The nested class registers under one qualified name.
    EXPECT_EQ(seen[0].inner, Descriptors::get("Conc.Outer::Inner"));
    // The doubled prefix is what would appear if the qualified name were qualified again with the
    // name of the outer class.
    EXPECT_FALSE(Descriptors::contains("Conc.Outer::Conc.Outer::Inner"));
    EXPECT_EQ(seen[0].base, seen[0].derived->getSuperclass());
    // Every build finished before it was handed out.
    Field const* inner = seen[0].outer->getField("inner");
    ASSERT_NE(nullptr, inner);
    // The field's type is the very pointer that Inner's own getter returned, so the re-entrant
    // build left no second descriptor behind.
    EXPECT_EQ(seen[0].inner, inner->getType());
    // The field count is added by ConcBase and not by ConcDerived, so finding it here depends on
    // getField looking into the superclass too.
    EXPECT_NE(nullptr, seen[0].derived->getField("count"));

    // An insertion lost while threads were competing would show up here as one missing name among
    // the 400.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kOwnPerThread; ++i)
            EXPECT_TRUE(Descriptors::contains(String::format("Conc.Own<%0,%1>", t, i)));
    List<Pair<String, Descriptor*>> entries;
    Descriptors::getEntries(entries);
    for (int i = 1; i < entries.getCount(); ++i) ASSERT_LT(entries[i - 1].index, entries[i].index);
}

}  // namespace
