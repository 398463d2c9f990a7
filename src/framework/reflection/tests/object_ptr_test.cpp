// Object pointers and references: lifetimes of local pointers, assignment, comparison, reads and
// method calls through ObjectRef, and the pointer searches (LOCAL through an object index, REMOTE
// and MEMORY through a fake interface) with their masks and name preparation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/ObjectPtr.h"
#include "framework/reflection/ObjectPtrLocal.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/PlaceHolder.h"
#include "system/NetworkInterfaceManager.h"
#include "log_capture.h"

namespace {

typedef ObjectPtrsManager::Protocol P;

class Counter : public Object {
public:
    int count = 0;
    String label;
    Status add(int n, String const& text, int* total)
    {
        count += n;
        label = text;
        if (total) *total = count;
        return STATUS_SUCCESS;
    }
    Status fail() { return STATUS_FAILURE; }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();
};

Descriptor const* Counter::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Counter>("objectptr::Counter", &Object::getClassDescriptor, [](GenericDescriptor<Counter>& d) {
        d.addField("count", &Counter::count);
        d.addField("label", &Counter::label);
        d.addMethod("add", MethodBuilder::create(&Counter::add));
        d.addMethod("fail", MethodBuilder::create(&Counter::fail));
        d.addMethod("uncallable");
    });
}

// Stands in for the remote implementations (HTTP, shared memory): it knows its name only.
class FakeRemote : public ObjectPtr::Interface {
public:
    FakeRemote(Name const& n, bool memory) : name(n), overMemory(memory) { ++alive; }
    ~FakeRemote() override { --alive; }
    Name const& getName() const override { return name; }
    Status getValue(String const&, Instance const& value) override
    {
        String text("remote");
        return value.setValue(Instance(&text, DescriptorHelper<String>::getDescriptor()));
    }
    Status setValue(String const&, Instance const&) override { return STATUS_FAILURE; }
    Status insertItem(String const&, Instance const&) override { return STATUS_FAILURE; }
    Status removeItem(String const&) override { return STATUS_FAILURE; }
    PushConnection* openPushConnection(String const&, Descriptor const*) override { return nullptr; }
    PushConnection* openPushConnection(ObjectPtr, unsigned int, Descriptor const*) override { return nullptr; }
    void selectInterface(ObjectPtr::SelectorInterface* selector) override
    {
        if (overMemory)
            selector->onSharedMemory();
        else
            selector->onHttp();
    }
    Status callMethod(String const&, List<Argument const*> const&) override { return STATUS_SUCCESS; }
    Status callMethodAsync(String const&, List<Argument const*> const&) override { return STATUS_SUCCESS; }
    // A copy of the remote object: a Counter, unless the name asks for a failure.
    Status getCopyFromRemote(ObjectPtr* out) override
    {
        if (name.getFullName().findIndexOfFirst(String("nocopy")) >= 0) return STATUS_FAILURE;
        Counter* made = new Counter();
        made->count = 42;
        *out = ObjectPtr(made);
        return STATUS_SUCCESS;
    }

    Name name;
    bool overMemory;
    static int alive;
};
int FakeRemote::alive = 0;

class Kind : public ObjectPtr::SelectorInterface {
public:
    void onLocal() override { text = "local"; }
    void onSharedMemory() override { text = "memory"; }
    void onHttp() override { text = "http"; }
    std::string text;
};

std::string kinds(ObjectPtr const& p)
{
    Kind k;
    if (p.ptrInterface) p.ptrInterface->selectInterface(&k);
    return k.text;
}

// The searches record the order in which they are asked.
std::string& asked()
{
    static std::string a;
    return a;
}
Objects*& searchRoot()
{
    static Objects* r = nullptr;
    return r;
}
Name& lastPrepared()
{
    static Name n;
    return n;
}

bool localSearch(Name const& name, ObjectPtr& out)
{
    asked() += "L";
    lastPrepared() = name;
    return ObjectPtrsManager::searchObjects(searchRoot(), name, out);
}
bool remoteSearch(Name const& name, ObjectPtr& out)
{
    asked() += "R";
    if (!name.hasOwner()) return false;
    out = ObjectPtr(new FakeRemote(name, false));
    return true;
}
bool memorySearch(Name const& name, ObjectPtr& out)
{
    asked() += "M";
    if (!name.hasOwner()) return false;
    out = ObjectPtr(new FakeRemote(name, true));
    return true;
}
bool otherLocalSearch(Name const&, ObjectPtr&)
{
    asked() += "X";
    return false;
}

class SearchFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ObjectPtrsManager::clearSearchCallbacks();
        asked().clear();
        searchRoot() = &root;
        counter = new Counter();
        ASSERT_EQ(int(counter->addToRoot(&root, Name("c"))), 0);
    }
    void TearDown() override
    {
        ObjectPtrsManager::clearSearchCallbacks();
        searchRoot() = nullptr;
        root.deleteAllObjects();
    }
    void registerAll()
    {
        ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&memorySearch), P::MEMORY);
        ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&localSearch), P::LOCAL);
        ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&remoteSearch), P::REMOTE);
    }

    Objects root{String("proot")};
    Counter* counter = nullptr;
};

TEST_F(SearchFixture, MasksDecideWhichSearchesAreAsked)
{
    registerAll();
    struct Case {
        I32 mask;
        char const* name;
        char const* asked;
        char const* kind;
    } const cases[] = {
        // ALL asks LOCAL, then REMOTE, never MEMORY.
        {P::ALL, "elsewhere:17511/x", "LR", "http"},
        {P::MEMORY, "elsewhere:17511/x", "M", "memory"},
        {P::LOCAL | P::REMOTE, "elsewhere:17511/x", "LR", "http"},
        {P::REMOTE | P::MEMORY, "elsewhere:17511/x", "R", "http"},
        {P::LOCAL | P::MEMORY, "elsewhere:17511/x", "LM", "memory"},
        // A local find stops the walk.
        {P::ALL, "proot/c", "L", "local"},
        {P::LOCAL, "proot/none", "L", ""},
        // Nothing settles it under ALL: still never MEMORY.
        {P::ALL, "proot/none", "LR", ""},
        {0, "proot/c", "", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        asked().clear();
        ObjectPtr p = ObjectPtrsManager::getPointer(Name(c.name), P::Type(c.mask));
        EXPECT_EQ(asked(), c.asked);
        EXPECT_EQ(kinds(p), c.kind);
    }
    EXPECT_EQ(FakeRemote::alive, 0);
}

TEST_F(SearchFixture, LocalSearchByNameThroughTheIndex)
{
    registerAll();
    ObjectPtr p(String("proot/c"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p.getLocalReference(), counter);
    EXPECT_EQ(p.getName(), Name("proot/c"));
    // Unknown everywhere: empty, and nothing reported.
    LogCapture log;
    ObjectPtr none(String("proot/none"));
    EXPECT_FALSE(none.ptrInterface);
    EXPECT_EQ(log.total(), 0);
}

TEST_F(SearchFixture, CopiesFromRemoteAreAddedUnderTheParentAndViewedAsTheClass)
{
    registerAll();
    Counter* copy = nullptr;
    ASSERT_EQ(int(ObjectPtrsManager::getCopyFromRemoteAs<Counter>(Name("elsewhere:17511/x"), &root, String("copy"), copy)), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->count, 42);
    EXPECT_EQ(root.getObject(Name("proot/copy")), copy);
    // Only REMOTE is asked.
    EXPECT_EQ(asked(), "R");
    // Not of the class: success, no view; the copy stays in the tree.
    Objects* notObjects = reinterpret_cast<Objects*>(1);
    EXPECT_EQ(int(ObjectPtrsManager::getCopyFromRemoteAs<Objects>(Name("elsewhere:17511/y"), &root, String("other"), notObjects)), 0);
    EXPECT_EQ(notObjects, nullptr);
    EXPECT_NE(root.getObject(Name("proot/other")), nullptr);
    // A name the copy cannot take, a copy that fails, a name nobody reaches: -1 and no view.
    struct Case {
        char const* name;
        char const* child;
    } const failures[] = {{"elsewhere:17511/x", "copy"}, {"elsewhere:17511/nocopy", "c2"}, {"proot/c", "c3"}};
    for (Case const& c : failures) {
        copy = reinterpret_cast<Counter*>(1);
        EXPECT_EQ(int(ObjectPtrsManager::getCopyFromRemoteAs<Counter>(Name(c.name), &root, String(c.child), copy)), -1)
            << c.name;
        EXPECT_EQ(copy, nullptr);
    }
    EXPECT_EQ(root.getObject(Name("proot/copy"))->getDescriptor(), Counter::getClassDescriptor());
    EXPECT_EQ(FakeRemote::alive, 0);
}

TEST_F(SearchFixture, RegistrationKeepsTheFirstSearch)
{
    EXPECT_FALSE(ObjectPtrsManager::hasCallback(P::LOCAL));
    ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&localSearch), P::LOCAL);
    ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&otherLocalSearch), P::LOCAL);
    ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&remoteSearch), P::REMOTE);
    EXPECT_TRUE(ObjectPtrsManager::hasCallback(P::LOCAL));
    EXPECT_FALSE(ObjectPtrsManager::hasCallback(P::Type(3)));
    EXPECT_FALSE(ObjectPtrsManager::hasCallback(P::MEMORY));
    EXPECT_EQ(ObjectPtrsManager::getCallbacks().getCount(), 2);
    ObjectPtrsManager::getPointer(Name("proot/none"), P::LOCAL);
    EXPECT_EQ(asked(), "L");
    ObjectPtrsManager::removeSearchCallback(P::LOCAL);
    EXPECT_FALSE(ObjectPtrsManager::hasCallback(P::LOCAL));
    EXPECT_EQ(&ObjectPtrsManager::getCallbacks(), &manager()->get()->callbacks);
}

// Sets TAVO_PUBLIC_IP for the scope and re-reads the machine's addresses; restores both after.
class PublicIp {
public:
    explicit PublicIp(char const* value)
    {
        char const* old = std::getenv("TAVO_PUBLIC_IP");
        hadOld = old != nullptr;
        if (hadOld) oldValue = old;
        if (value)
            setenv("TAVO_PUBLIC_IP", value, 1);
        else
            unsetenv("TAVO_PUBLIC_IP");
        NetworkInterfaceManager::edit().uninitialize();
    }
    ~PublicIp()
    {
        if (hadOld)
            setenv("TAVO_PUBLIC_IP", oldValue.c_str(), 1);
        else
            unsetenv("TAVO_PUBLIC_IP");
        NetworkInterfaceManager::setEnumerator(nullptr);
        NetworkInterfaceManager::edit().uninitialize();
    }

private:
    bool hadOld = false;
    std::string oldValue;
};

TEST(PrepareName, FromATableOfCases)
{
    PublicIp ip("10.1.2.3");
    struct Case {
        char const* in;
        char const* out;
    } const cases[] = {
        {"http://h:17511/resources/root", "h:17511/resources/root"},
        {"127.0.0.1:17511/resources/root/x", "10.1.2.3:17511/resources/root/x"},
        {"127.0.0.7:80/p", "10.1.2.3:80/p"},
        {"localhost:17510/a/b", "10.1.2.3:17510/a/b"},
        {"http://localhost:17510/a", "10.1.2.3:17510/a"},
        {"h:17511/x", "h:17511/x"},
        // Paths of this process pass unchanged, even when they begin like a loopback host.
        {"root/x", "root/x"},
        {"localhostile/x", "localhostile/x"},
        {"127.0.0.1", "127.0.0.1"},
        {"Tavo::Memento", "Tavo::Memento"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ObjectPtrsManager::prepareName(Name(c.in)).toString(), String(c.out));
    }
}

NetworkInterfaceManager::InterfaceList loopbackOnly;
Status onlyLoopback(NetworkInterfaceManager::InterfaceList& list)
{
    Tavo::SharedPtr<NetworkInterface> lo(new NetworkInterface());
    lo->mName = "lo";
    lo->mAddress = "127.0.0.1";
    lo->mUp = true;
    lo->mLoopback = true;
    list.pushBackItem(lo);
    return STATUS_SUCCESS;
}

TEST(PrepareName, AMachineWithoutPublicAddressKeepsTheLoopbackOwner)
{
    PublicIp ip(nullptr);
    NetworkInterfaceManager::setEnumerator(&onlyLoopback);
    NetworkInterfaceManager::edit().uninitialize();
    Name prepared = ObjectPtrsManager::prepareName(Name("localhost:17511/x"));
    EXPECT_EQ(prepared.toString(), String("127.0.0.1:17511/x"));
    EXPECT_EQ(prepared.getOwnerHost(), String("127.0.0.1"));
}

TEST_F(SearchFixture, SearchesGetThePreparedName)
{
    PublicIp ip("10.9.9.9");
    ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&localSearch), P::LOCAL);
    ObjectPtrsManager::getPointer(Name("http://localhost:17511/x"), P::ALL);
    EXPECT_EQ(lastPrepared().toString(), String("10.9.9.9:17511/x"));
}

TEST_F(SearchFixture, LocalPointerLifetimes)
{
    ObjectPtr fromNull(static_cast<Object const*>(nullptr));
    EXPECT_FALSE(fromNull.ptrInterface);
    EXPECT_FALSE(fromNull);

    PlaceHolder placeholder;
    ObjectPtr toPlaceholder(&placeholder);
    EXPECT_TRUE(toPlaceholder.ptrInterface);
    EXPECT_FALSE(toPlaceholder);
    EXPECT_EQ(toPlaceholder.getLocalReference(), nullptr);

    Counter* doomed = new Counter();
    ObjectPtr p = doomed->getAsReference();
    ObjectRef r(p);
    EXPECT_TRUE(p);
    EXPECT_EQ(kinds(p), "local");
    EXPECT_EQ(r.ptrInterface.get(), p.ptrInterface.get());
    delete doomed;
    // The pointer never kept the object alive; it now reports false, and uses fail cleanly.
    EXPECT_FALSE(p);
    EXPECT_EQ(p.getLocalReference(), nullptr);
    EXPECT_TRUE(p.getName().isEmpty());
    int value = 0;
    EXPECT_EQ(int(r.get(String("count"), value)), -1);
    EXPECT_EQ(int(r.call(String("fail"))), -1);
    EXPECT_EQ(r.openPushConnection<int>(String("count")).get(), nullptr);
}

bool quietLocalSearch(Name const& name, ObjectPtr& out)
{
    return ObjectPtrsManager::searchObjects(searchRoot(), name, out);
}

// Handles to one object made and dropped on several threads at once share the object's ring of
// links; an unlocked ring lost or kept members, or stopped returning to its anchor (every later
// walk of it then looped forever).
TEST_F(SearchFixture, ConcurrentLocalPointersKeepTheRingWhole)
{
    ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&quietLocalSearch), P::LOCAL);
    int before = counter->links.getCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 40000; ++i) {
                ObjectPtr p = ObjectPtrsManager::getPointer(Name("proot/c"), P::LOCAL);
                if (!p) std::abort();
                ObjectPtr copy = p.getLocalReference()->getAsReference();
            }
        });
    for (std::thread& t : threads) t.join();
    // A bounded walk: a broken ring must fail the test, not hang it.
    int walked = 0;
    for (LinkNode const* m = counter->links.getNext(); m != &counter->links && walked <= before; m = m->getNext())
        ++walked;
    EXPECT_EQ(walked, before);
}

TEST_F(SearchFixture, AssignmentSharesAndIsSafeForSelfAssignment)
{
    ObjectPtr a(counter);
    ObjectPtr::Interface* shared = a.ptrInterface.get();
    EXPECT_EQ(shared->getRefCount(), 1);
    ObjectPtr b;
    b = a;
    EXPECT_EQ(shared->getRefCount(), 2);
    // Self-assignment of the last reference must not release it first.
    b = ObjectPtr();
    ObjectPtr& alias = a;
    a = alias;
    ASSERT_TRUE(a);
    EXPECT_EQ(a.ptrInterface.get(), shared);
    EXPECT_EQ(shared->getRefCount(), 1);
    EXPECT_EQ(int(a.assign(a)), 0);
    EXPECT_TRUE(a);

    // Through the descriptor as well.
    Descriptor const* type = DescriptorHelper<ObjectPtr>::getDescriptor();
    EXPECT_EQ(int(type->set(Instance(&a, type), Instance(&a, type))), 0);
    EXPECT_TRUE(a);
}

TEST_F(SearchFixture, AssignmentFromAnInterfaceBeingReleasedFails)
{
    LogCapture log;
    // An implementation whose last reference is gone cannot be referenced again.
    FakeRemote* dying = new FakeRemote(Name("h:1/x"), false);
    {
        ObjectPtr owner(dying);
        ASSERT_TRUE(owner);
        // While the only reference is being dropped, another handle tries to take one.
        ASSERT_EQ(dying->decreaseRefCount(), 0);
        ObjectPtr late;
        EXPECT_EQ(int(late.assign(dying)), -1);
        EXPECT_FALSE(late.ptrInterface);
        // A pointer still holding it (owner) is copied: the copy is empty and the failure reported.
        ObjectPtr viaOperator;
        viaOperator = owner;
        EXPECT_FALSE(viaOperator.ptrInterface);
        // The descriptor's set (its own copy of the assignment) gives the same verdict.
        Descriptor const* type = ObjectPtrDescriptor::getInstance();
        ObjectPtr viaDescriptor;
        EXPECT_EQ(int(type->set(Instance(&viaDescriptor, type), Instance(&owner, type))), -1);
        EXPECT_FALSE(viaDescriptor.ptrInterface);
        EXPECT_GE(log.count("being released"), 1);
        owner.ptrInterface.release();
    }
    delete dying;
    EXPECT_EQ(FakeRemote::alive, 0);
}

TEST_F(SearchFixture, ComparisonByNameAndAgainstEmptyPointers)
{
    ObjectPtr local(counter);
    ObjectPtr same(counter);
    ObjectPtr remote(new FakeRemote(Name("proot/c"), false));
    ObjectPtr other(new FakeRemote(Name("h:1/other"), false));
    ObjectPtr empty;
    ObjectPtr gone(new FakeRemote(Name("h:1/x"), false));
    EXPECT_FALSE(local != same);
    // One object through two transports: equal names, equal pointers.
    EXPECT_FALSE(local != remote);
    EXPECT_TRUE(local != other);
    // A usable pointer differs from an empty one, whichever side it is on; two empties do not.
    EXPECT_TRUE(local != empty);
    EXPECT_TRUE(empty != local);
    EXPECT_FALSE(empty != ObjectPtr());
    EXPECT_TRUE(empty == ObjectPtr());
    Counter* doomed = new Counter();
    ObjectPtr dead(doomed);
    delete doomed;
    EXPECT_FALSE(dead != empty);
    EXPECT_TRUE(dead != local);
}

TEST_F(SearchFixture, ReferencesReadFieldsAndCallMethodsByName)
{
    ObjectRef r(*counter);
    counter->count = 5;
    int value = 0;
    ASSERT_EQ(int(r.get(String("count"), value)), 0);
    EXPECT_EQ(value, 5);
    ObjectRef fromPtr = *ObjectPtr(counter);
    EXPECT_EQ(fromPtr.getLocalReference(), counter);
    EXPECT_TRUE(fromPtr.getName() == Name("proot/c"));

    int total = 0;
    String label("hello");
    ASSERT_EQ(int(r.call(String("add"), 3, label, &total)), 0);
    EXPECT_EQ(total, 8);
    EXPECT_EQ(counter->label, String("hello"));
    EXPECT_EQ(int(r.call(String("fail"))), -1);

    // Unknown method: -1, and the argument list is emptied (arguments deleted).
    List<Argument const*> args;
    args.pushBackItem(new TypedArgumentValue<int>(&value));
    args.pushBackItem(nullptr);
    EXPECT_EQ(int(r.callMethod(String("nothing"), args)), -1);
    EXPECT_EQ(args.getCount(), 0);
    args.pushBackItem(new TypedArgumentValue<int>(&value));
    EXPECT_EQ(int(r.callMethodAsync(String("nothing"), args)), -1);
    EXPECT_EQ(args.getCount(), 0);
    // A method without a caller.
    EXPECT_EQ(int(r.call(String("uncallable"))), -1);

    // Local pointers do not insert, remove or copy from remote.
    ObjectPtrLocal* impl = static_cast<ObjectPtrLocal*>(r.ptrInterface.get());
    EXPECT_EQ(int(impl->insertItem(String("count"), Instance())), -1);
    EXPECT_EQ(int(impl->removeItem(String("count"))), -1);
    EXPECT_EQ(int(impl->getCopyFromRemote(nullptr)), -1);
    EXPECT_EQ(impl->openPushConnection(ObjectPtr(), 1, DescriptorHelper<int>::getDescriptor()), nullptr);

    // An empty reference fails everything.
    ObjectRef none;
    EXPECT_EQ(int(none.get(String("count"), value)), -1);
    EXPECT_EQ(int(none.call(String("add"), 1, label, &total)), -1);
    EXPECT_TRUE(none.getName().isEmpty());
}

}  // namespace
