// The notification center: listeners are called in order and removed safely (failed, dead,
// removed from inside a callback, changed while a slow listener runs), names resolve locally
// unless a wider search is allowed, announcements run on the center's worker, and publishing a
// second center neither deletes the first nor leaves a dangling publication.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/DirtyObject.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/NotificationCenter.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/tests/log_capture.h"

namespace {

typedef ObjectPtrsManager::Protocol P;

std::string text(String const& s)
{
    return std::string(s.getBegin(), s.getCount());
}

struct Calls {
    std::mutex mutex;
    std::vector<std::string> entries;  // "<listener short name>:<changed object>"
    void add(std::string const& e)
    {
        std::lock_guard<std::mutex> g(mutex);
        entries.push_back(e);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<std::string> out;
        out.swap(entries);
        return out;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return entries.size();
    }
};

Calls& calls()
{
    static Calls c;
    return c;
}

class Listener : public Object {
public:
    Status objectChanged(String const& url)
    {
        calls().add(text(getName().getShortName()) + ":" + text(url));
        if (action) action(this);
        while (gate && !gate->load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        return fails ? Status(STATUS_FAILURE) : Status(STATUS_SUCCESS);
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();

    bool fails = false;
    void (*action)(Listener*) = nullptr;
    std::atomic<bool>* gate = nullptr;
    static NotificationCenter* center;
};
NotificationCenter* Listener::center = nullptr;

Descriptor const* Listener::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Listener>("notification::Listener", &Object::getClassDescriptor,
                               [](GenericDescriptor<Listener>& d) {
                                   d.addMethod("objectChanged", MethodBuilder::create(&Listener::objectChanged));
                               });
}

// A listener in another process, as far as the center can tell.
class FakeRemote : public ObjectPtr::Interface {
public:
    explicit FakeRemote(Name const& n) : name(n) {}
    Name const& getName() const override { return name; }
    Status getValue(String const&, Instance const&) override { return STATUS_FAILURE; }
    Status setValue(String const&, Instance const&) override { return STATUS_FAILURE; }
    Status insertItem(String const&, Instance const&) override { return STATUS_FAILURE; }
    Status removeItem(String const&) override { return STATUS_FAILURE; }
    PushConnection* openPushConnection(String const&, Descriptor const*) override { return nullptr; }
    PushConnection* openPushConnection(ObjectPtr, unsigned int, Descriptor const*) override { return nullptr; }
    void selectInterface(ObjectPtr::SelectorInterface* selector) override { selector->onHttp(); }
    Status callMethod(String const& method, List<Argument const*> const&) override
    {
        calls().add("remote:" + text(method));
        return STATUS_SUCCESS;
    }
    Status callMethodAsync(String const&, List<Argument const*> const&) override { return STATUS_SUCCESS; }
    Name name;
};

Objects*& searchRoot()
{
    static Objects* r = nullptr;
    return r;
}
std::atomic<int>& remoteAsked()
{
    static std::atomic<int> n{0};
    return n;
}
bool localSearch(Name const& name, ObjectPtr& out)
{
    return ObjectPtrsManager::searchObjects(searchRoot(), name, out);
}
bool remoteSearch(Name const& name, ObjectPtr& out)
{
    remoteAsked().fetch_add(1);
    if (!name.hasOwner()) return false;
    out = ObjectPtr(new FakeRemote(name));
    return true;
}

template <class Pred>
bool eventually(Pred pred)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class Notifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        ObjectPtrsManager::clearSearchCallbacks();
        searchRoot() = &root;
        remoteAsked() = 0;
        ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&localSearch), P::LOCAL);
        ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&remoteSearch), P::REMOTE);
        center = new NotificationCenter();
        ASSERT_EQ(center->addToRoot(&root, Name("NotificationCenter")), STATUS_SUCCESS);
        Listener::center = center;
        calls().take();
    }
    void TearDown() override
    {
        root.deleteAllObjects();
        ObjectPtrsManager::clearSearchCallbacks();
        searchRoot() = nullptr;
        Listener::center = nullptr;
        EXPECT_EQ(NotificationCenter::GetRootInstance(), nullptr);
    }
    Listener* listen(char const* name)
    {
        Listener* l = new Listener();
        EXPECT_EQ(l->addToRoot(&root, Name(name)), STATUS_SUCCESS);
        return l;
    }
    String full(char const* name) { return String("nroot/") + String(name); }

    // Outlives every pass: TearDown joins the center's worker before the fixture goes.
    std::atomic<bool> gate{false};
    Objects root{String("nroot")};
    NotificationCenter* center = nullptr;
};

TEST_F(Notifications, AddAndRemoveListeners)
{
    listen("a");
    listen("b");
    struct Case {
        char const* op;
        char const* name;
        int status;
        int count;
    } const cases[] = {
        {"add", "nroot/a", 0, 1},     {"add", "nroot/a", -1, 1},      {"add", "nroot/none", -1, 1},
        {"add", "nroot/b", 0, 2},     {"remove", "nroot/none", -1, 2}, {"remove", "nroot/a", 0, 1},
        {"remove", "nroot/a", -1, 1}, {"add", "nroot/a", 0, 2},
    };
    LogCapture log;
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.name);
        Status s = std::string(c.op) == "add" ? center->addListener(String(c.name))
                                              : center->removeListener(String(c.name));
        EXPECT_EQ(int(s), c.status);
        EXPECT_EQ(center->getListenerCount(), c.count);
    }
    EXPECT_EQ(log.total(), 0) << "listener changes report nothing";
    List<ObjectPtr> listed = center->getListeners();
    ASSERT_EQ(listed.getCount(), 2);
    EXPECT_EQ(listed[0].getName(), Name("nroot/b"));
    EXPECT_EQ(listed[1].getName(), Name("nroot/a"));
}

TEST_F(Notifications, ReflectedMethodsAreThoseThatPeersCall)
{
    listen("a");
    ObjectRef reference(*center);
    EXPECT_EQ(reference.call(String("addListener"), String("nroot/a")), STATUS_SUCCESS);
    EXPECT_EQ(center->getListenerCount(), 1);
    EXPECT_EQ(reference.call(String("removeListener"), String("nroot/a")), STATUS_SUCCESS);
    EXPECT_EQ(center->getListenerCount(), 0);
    EXPECT_TRUE(center->transient);
}

TEST_F(Notifications, PassCallsInOrderAndDropsTheFailedListener)
{
    EXPECT_EQ(center->putMessageToListeners(String("nroot/x"), String()), STATUS_SUCCESS) << "empty list";
    listen("first");
    listen("second")->fails = true;
    listen("third");
    for (char const* n : {"first", "second", "third"}) ASSERT_EQ(center->addListener(full(n)), STATUS_SUCCESS);
    LogCapture log;
    EXPECT_EQ(center->putMessageToListeners(String("nroot/x"), String("unused")), STATUS_FAILURE);
    EXPECT_EQ(calls().take(), (std::vector<std::string>{"first:nroot/x", "second:nroot/x", "third:nroot/x"}));
    EXPECT_EQ(log.count("notification failed to the listener nroot/second"), 1);
    EXPECT_EQ(log.count("listener removed"), 1);
    List<ObjectPtr> listed = center->getListeners();
    ASSERT_EQ(listed.getCount(), 2);
    EXPECT_EQ(listed[0].getName(), Name("nroot/first"));
    EXPECT_EQ(listed[1].getName(), Name("nroot/third"));
}

TEST_F(Notifications, DeletedLocalListenerIsDroppedSilently)
{
    Listener* gone = listen("gone");
    listen("stays");
    ASSERT_EQ(center->addListener(full("gone")), STATUS_SUCCESS);
    ASSERT_EQ(center->addListener(full("stays")), STATUS_SUCCESS);
    root.deleteObject(gone);
    LogCapture log;
    EXPECT_EQ(center->putMessageToListeners(String("nroot/x"), String()), STATUS_SUCCESS);
    EXPECT_EQ(log.total(), 0);
    EXPECT_EQ(center->getListenerCount(), 1);
    EXPECT_EQ(calls().take(), (std::vector<std::string>{"stays:nroot/x"}));
}

TEST_F(Notifications, ListenersRemoveThemselvesAndOthersFromInsideTheirCallback)
{
    Listener* self = listen("self");
    self->action = [](Listener* l) { EXPECT_EQ(Listener::center->removeListener(l->getName().toString()), 0); };
    Listener* other = listen("other");
    other->action = [](Listener* l) {
        EXPECT_EQ(Listener::center->removeListener(String("nroot/last")), 0);
        l->action = nullptr;
    };
    listen("last");
    for (char const* n : {"self", "other", "last"}) ASSERT_EQ(center->addListener(full(n)), STATUS_SUCCESS);
    bool finished = false;
    auto pass = std::async(std::launch::async, [&] {
        finished = center->putMessageToListeners(String("nroot/x"), String()) == STATUS_SUCCESS;
    });
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a callback deadlocked";
    EXPECT_TRUE(finished);
    EXPECT_EQ(center->getListenerCount(), 1);
    EXPECT_EQ(center->getListeners()[0].getName(), Name("nroot/other"));
    calls().take();
    EXPECT_EQ(center->putMessageToListeners(String("nroot/y"), String()), STATUS_SUCCESS);
    EXPECT_EQ(calls().take(), (std::vector<std::string>{"other:nroot/y"}));
}

TEST_F(Notifications, SlowListenerDoesNotHoldTheList)
{
    Listener* slow = listen("slow");
    slow->gate = &gate;
    listen("later");
    ASSERT_EQ(center->addListener(full("slow")), STATUS_SUCCESS);
    ASSERT_EQ(NotificationCenter::announce(String("nroot/x")), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([] { return calls().count() == 1; }));
    // The worker is inside the slow call; the list is free.
    auto adding = std::async(std::launch::async, [&] { return center->addListener(full("later")); });
    EXPECT_EQ(adding.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the list lock is held";
    gate = true;
    EXPECT_EQ(adding.get(), STATUS_SUCCESS);
}

TEST_F(Notifications, AnnouncementsRunOnTheWorkerInOrder)
{
    Listener* changed = listen("changed");
    listen("watcher");
    ASSERT_EQ(center->addListener(full("watcher")), STATUS_SUCCESS);
    for (int i = 0; i < 20; ++i) {
        String name = String("nroot/o") + String(std::to_string(i).c_str());
        ASSERT_EQ(NotificationCenter::announce(name), STATUS_SUCCESS);
    }
    ASSERT_EQ(NotificationCenter::announce(changed), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([] { return calls().count() == 21; }));
    std::vector<std::string> seen = calls().take();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[i], "watcher:nroot/o" + std::to_string(i));
    EXPECT_EQ(seen[20], "watcher:nroot/changed");

    changed->addNotificationQuencher();
    EXPECT_EQ(NotificationCenter::announce(changed), STATUS_FAILURE);
    EXPECT_EQ(NotificationCenter::announce(String()), STATUS_FAILURE);
}

// Listeners come and go on other threads while passes run on the worker.
TEST_F(Notifications, ListChangesRaceWithPassesSafely)
{
    listen("steady");
    listen("flicker");
    ASSERT_EQ(center->addListener(full("steady")), STATUS_SUCCESS);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        while (!stop.load()) {
            center->addListener(full("flicker"));
            center->removeListener(full("flicker"));
        }
    });
    int queued = 0;
    for (int i = 0; i < 300; ++i) {
        if (NotificationCenter::announce(String("nroot/x")).isSuccess()) ++queued;
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool allRan = eventually([&] {
        std::lock_guard<std::mutex> g(calls().mutex);
        int steady = 0;
        for (auto const& e : calls().entries) steady += e.rfind("steady:", 0) == 0;
        return steady == queued;
    });
    stop = true;
    changer.join();
    EXPECT_TRUE(allRan);
    EXPECT_GT(queued, 0);
}

TEST_F(Notifications, NamesResolveLocallyUnlessAWiderSearchIsAllowed)
{
    EXPECT_EQ(center->addListener(String("elsewhere:17511/listener")), STATUS_FAILURE);
    EXPECT_EQ(remoteAsked().load(), 0) << "a peer's name made the center search remotely";
    EXPECT_EQ(center->getListenerCount(), 0);

    // Code of this process may ask for more, explicitly.
    EXPECT_EQ(center->addListener(String("elsewhere:17511/listener"), P::ALL), STATUS_SUCCESS);
    EXPECT_EQ(remoteAsked().load(), 1);
    EXPECT_EQ(center->putMessageToListeners(String("nroot/x"), String()), STATUS_SUCCESS);
    EXPECT_EQ(calls().take(), (std::vector<std::string>{"remote:objectChanged"}));

    center->setListenerProtocols(P::Type(P::LOCAL | P::REMOTE));
    EXPECT_EQ(center->removeListener(String("elsewhere:17511/listener")), STATUS_SUCCESS);
    EXPECT_EQ(center->getListenerCount(), 0);
}

TEST_F(Notifications, SecondCenterReplacesThePublicationWithoutDeletingTheFirst)
{
    EXPECT_EQ(NotificationCenter::GetRootInstance(), center);
    listen("a");
    ASSERT_EQ(center->addListener(full("a")), STATUS_SUCCESS);

    NotificationCenter* second = new NotificationCenter();
    ASSERT_EQ(second->addToRoot(&root, Name("SecondCenter")), STATUS_SUCCESS);
    EXPECT_EQ(NotificationCenter::GetRootInstance(), second);
    // The first one lives on, usable, still indexed by its root.
    EXPECT_EQ(root.getObject(Name("nroot/NotificationCenter")), center);
    EXPECT_EQ(center->putMessageToListeners(String("nroot/x"), String()), STATUS_SUCCESS);
    EXPECT_EQ(calls().take(), (std::vector<std::string>{"a:nroot/x"}));

    // Destroying the published one withdraws it; destroying the older one changes nothing.
    root.deleteObject(second);
    EXPECT_EQ(NotificationCenter::GetRootInstance(), nullptr);
    EXPECT_EQ(NotificationCenter::announce(String("nroot/x")), STATUS_FAILURE);
    root.deleteObject(center);
    EXPECT_EQ(NotificationCenter::GetRootInstance(), nullptr);
}

TEST_F(Notifications, DirtyObjectWithoutCenterFailsAndFreesItself)
{
    root.deleteObject(center);
    ASSERT_EQ(NotificationCenter::GetRootInstance(), nullptr);
    EXPECT_EQ((new DirtyObject(String("nroot/x")))->doSetObjectAsDirty(), STATUS_FAILURE);
}

TEST_F(Notifications, PendingAnnouncementsAreFreedWhenTheCenterGoes)
{
    Listener* slow = listen("slow");
    slow->gate = &gate;
    ASSERT_EQ(center->addListener(full("slow")), STATUS_SUCCESS);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(NotificationCenter::announce(String("nroot/x")), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([] { return calls().count() == 1; }));
    auto deleting = std::async(std::launch::async, [&] { root.deleteObject(center); });
    ASSERT_TRUE(eventually([&] { return center->deferredDelegates.isClosed(); }));
    gate = true;
    ASSERT_EQ(deleting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(calls().count(), 1u) << "pending announcements are freed, not run";
}

}  // namespace
