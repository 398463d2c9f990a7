// The shared debugger against a stand-in shared-values server reached through the remote-object
// search (protocol 2), and the already-started child meeting that uses it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/RootObjects.h"
#include "infrastructure/services/ChildApplication.h"
#include "infrastructure/services/tests/logged_errors.h"
#include "infrastructure/services/RemoteObjectsHook.h"
#include "infrastructure/services/SharedDebugger.h"
#include "system/PerformanceCounter.h"
#include "system/Posix.h"

namespace {

class SharedValues : public Object {
public:
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<SharedValues>("TestSharedValues", &Object::getClassDescriptor,
                                       [](GenericDescriptor<SharedValues>& d) {
                                           d.addMethod("setValue", MethodBuilder::create(&SharedValues::setValue));
                                           d.addMethod("getValue", MethodBuilder::create(&SharedValues::getValue));
                                       });
    }
    Status setValue(String const& key, String const& value)
    {
        values[std::string(key.getBegin(), key.getCount())] = std::string(value.getBegin(), value.getCount());
        return STATUS_SUCCESS;
    }
    Status getValue(String const& key, String* value, bool* found)
    {
        ++gets;
        if (broken) return STATUS_FAILURE;
        auto it = values.find(std::string(key.getBegin(), key.getCount()));
        *found = it != values.end();
        if (*found) *value = String(it->second.c_str());
        return STATUS_SUCCESS;
    }

    std::map<std::string, std::string> values;
    int gets = 0;
    bool broken = false;
};

SharedValues* gServer = nullptr;
int gRegistrations = 0;

// Stands in for the HTTP search: names the server on loopback port 2125.
bool searchServer(Name const& name, ObjectPtr& out)
{
    if (gServer == nullptr || name.getShortName() != "shared_values" || name.getOwnerHostPort() != 2125) return false;
    out = ObjectPtr(static_cast<Object const*>(gServer));
    return true;
}
void registerSearch()
{
    ++gRegistrations;
    ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&searchServer),
                                              ObjectPtrsManager::Protocol::REMOTE);
}

class SharedDebuggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = new SharedValues();
        server->parent = &root;
        server->setName(Name("shared_values"));
        gServer = server;
        ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::REMOTE);
        RemoteObjectsHook::install(&registerSearch);
    }
    void TearDown() override
    {
        gServer = nullptr;
        ObjectPtrsManager::removeSearchCallback(ObjectPtrsManager::Protocol::REMOTE);
        RemoteObjectsHook::install(nullptr);
        root.deleteAllObjects();
    }

    RootObjects root;
    SharedValues* server = nullptr;
};

TEST_F(SharedDebuggerTest, SharesValuesAndWaitsForExistence)
{
    Debugger::InternalSharedDebugger debugger(5, 10);
    EXPECT_GE(gRegistrations, 1);
    ASSERT_TRUE(debugger.isConnected());
    debugger.shareValue("flag", String());
    debugger.shareValue("key", "value");
    String out;
    EXPECT_EQ(debugger.getSharedValue("flag", out, 0), STATUS_SUCCESS);
    EXPECT_EQ(out, String());
    EXPECT_EQ(debugger.getSharedValue("key", out, 0), STATUS_SUCCESS);
    EXPECT_EQ(out, String("value"));
    // A key that never exists: exactly one call with a time-out of 0; about 300 ms with 250.
    server->gets = 0;
    EXPECT_EQ(debugger.getSharedValue("missing", out, 0), STATUS_FAILURE);
    EXPECT_EQ(server->gets, 1);
    U64 before = PerformanceCounter::getCurrent();
    EXPECT_EQ(debugger.getSharedValue("missing", out, 250), STATUS_FAILURE);
    EXPECT_GE(PerformanceCounter::getDelta(before, PerformanceCounter::getCurrent()), 250000000u);
    EXPECT_EQ(out, String("value"));
    // A failing call ends the wait at once.
    server->broken = true;
    server->gets = 0;
    EXPECT_EQ(debugger.getSharedValue("missing", out, 10000), STATUS_FAILURE);
    EXPECT_EQ(server->gets, 1);
}

TEST_F(SharedDebuggerTest, WithoutAServerSharesDoNothingAndWaitsFail)
{
    gServer = nullptr;
    Debugger::InternalSharedDebugger debugger(2, 10);
    EXPECT_FALSE(debugger.isConnected());
    debugger.shareValue("key", "value");
    String out("unchanged");
    EXPECT_EQ(debugger.getSharedValue("key", out, 1000), STATUS_FAILURE);
    EXPECT_EQ(out, String("unchanged"));
    EXPECT_TRUE(server->values.empty());
}

TEST_F(SharedDebuggerTest, AlreadyStartedChildIsMetThroughTheSharedValues)
{
    // The process-wide connection is made here, on first use, with the stand-in registered.
    auto owner = ChildApplication::Owner::start();
    ASSERT_TRUE(owner);
    int pid = 0;
    ASSERT_EQ(SharedDebugger::getSharedValue(String("ChildApplication::Client"), pid, 0), STATUS_SUCCESS);
    EXPECT_EQ(pid, static_cast<int>(Posix::getProcessId()));
    // Before the child shares it, a wait ends at its bound (a negative one counts as none) and says
    // what it waited for.
    LogTest::Capture::instance().clear();
    String none("unchanged");
    EXPECT_EQ(owner->waitRemoteServer(none, -1), STATUS_FAILURE);
    EXPECT_EQ(none, String("unchanged"));
    EXPECT_EQ(loggedErrors("Child application started by hand: no shared value ChildApplication::Server (its "
                           "server text) within 0 ms"),
              1);
    // The child shares its server's text; a text that converts to nothing still counts as had.
    SharedDebugger::shareStringValue("ChildApplication::Server", "127.0.0.1:17999/resources/root/child_server");
    String text;
    EXPECT_EQ(owner->waitRemoteServer(text), STATUS_SUCCESS);
    EXPECT_EQ(text, String("127.0.0.1:17999/resources/root/child_server"));
    SharedDebugger::raiseFlag("ready");
    EXPECT_EQ(SharedDebugger::waitForFlag("ready", 0), STATUS_SUCCESS);
    EXPECT_EQ(SharedDebugger::waitForFlag("ChildApplication::Server", 0), STATUS_SUCCESS);
    // A flag's empty text is no number.
    int number = 7;
    EXPECT_EQ(SharedDebugger::getSharedValue(String("ready"), number, 0), STATUS_FAILURE);
    EXPECT_EQ(number, 7);

    // A number read back is the whole text the server holds: one that only starts with a number,
    // or that blanks surround, is refused, the key and the escaped text named, the value unchanged.
    struct Case {
        char const* text;
        bool accepted;
        int number;
        char const* shown;
    } cases[] = {
        {"42", true, 42, ""},         {"-3", true, -3, ""},         {"42abc", false, 0, "42abc"},
        {" 42", false, 0, " 42"},     {"42 ", false, 0, "42 "},     {"0x10", false, 0, "0x10"},
        {"", false, 0, ""},           {"4\x1b", false, 0, "4\\x1b"}, {"99999999999", false, 0, "99999999999"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        server->values["pid"] = c.text;
        LogTest::Capture::instance().clear();
        number = 7;
        Status status = SharedDebugger::getSharedValue(String("pid"), number, 0);
        if (c.accepted) {
            EXPECT_EQ(status, STATUS_SUCCESS);
            EXPECT_EQ(number, c.number);
            continue;
        }
        EXPECT_EQ(status, STATUS_FAILURE);
        EXPECT_EQ(number, 7);
        std::string const line = std::string("Shared value pid from 127.0.0.1:2125/resources/root/shared_values: '") +
                                 c.shown + "' is not wholly a value of the type asked for";
        EXPECT_EQ(loggedErrors(line.c_str()), 1);
    }
    double real = 0;
    server->values["ratio"] = "0.25";
    EXPECT_EQ(SharedDebugger::getSharedValue(String("ratio"), real, 0), STATUS_SUCCESS);
    EXPECT_EQ(real, 0.25);
    server->values["ratio"] = "NaNx";
    EXPECT_EQ(SharedDebugger::getSharedValue(String("ratio"), real, 0), STATUS_FAILURE);
    EXPECT_EQ(real, 0.25);
}

}  // namespace
