// The shared debugger against the real shared-values server, run as its own process on
// 127.0.0.1:2125 and reached through the remote-object search over HTTP.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "framework/reflection/ObjectPtrsManager.h"
#include "infrastructure/services/RemoteObjectsHook.h"
#include "infrastructure/services/SharedDebugger.h"
#include "network/RemoteObjectsManager.h"

extern char** environ;

namespace {

void registerHttpSearch() { RemoteObjectsManager::registerSearch(); }

// Starts the server and waits (bounded) for its ready line.
class SharedValuesServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        int out[2];
        ASSERT_EQ(0, pipe(out));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char const* argv[] = {TAVO_SHARED_VALUES_BIN, nullptr};
        ASSERT_EQ(0, posix_spawn(&pid, TAVO_SHARED_VALUES_BIN, &actions, nullptr, const_cast<char**>(argv), environ));
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.find("ready on") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char chunk[256];
            ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n <= 0) break;
            line.append(chunk, static_cast<size_t>(n));
        }
        close(out[0]);
        ASSERT_NE(std::string::npos, line.find("TavoSharedValues ready on 127.0.0.1:2125")) << line;
        RemoteObjectsHook::install(&registerHttpSearch);
    }
    void TearDown() override { stopServer(); }
    void stopServer()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    pid_t pid = -1;
};

TEST_F(SharedValuesServerTest, ValuesAndFlagsTravelThroughTheServerProcess)
{
    Debugger::InternalSharedDebugger debugger(20, 250);
    ASSERT_TRUE(debugger.isConnected());
    struct Case {
        char const* key;
        std::string value;
    } cases[] = {
        {"plain", "42"},
        {"flag", ""},
        {"quoted and broken", "a \"b\"\nc\\d"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.key);
        debugger.shareValue(String(c.key), String(c.value.data(), static_cast<int>(c.value.size())));
        String value("stale");
        ASSERT_EQ(STATUS_SUCCESS, debugger.getSharedValue(String(c.key), value, 1000));
        EXPECT_EQ(c.value, std::string(value.getBegin(), value.getCount()));
    }
    // A later share replaces the value.
    debugger.shareValue(String("plain"), String("43"));
    String value;
    ASSERT_EQ(STATUS_SUCCESS, debugger.getSharedValue(String("plain"), value, 1000));
    EXPECT_EQ(std::string("43"), std::string(value.getBegin(), value.getCount()));

    // A key nobody shares: the wait polls and gives up after its time-out.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(STATUS_FAILURE, debugger.getSharedValue(String("never shared"), value, 300));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));

    // The server gone: a wait fails instead of polling on.
    stopServer();
    EXPECT_EQ(STATUS_FAILURE, debugger.getSharedValue(String("plain"), value, 60000));
}

TEST_F(SharedValuesServerTest, ASecondClientSeesWhatTheFirstShared)
{
    Debugger::InternalSharedDebugger first(20, 250);
    Debugger::InternalSharedDebugger second(20, 250);
    ASSERT_TRUE(first.isConnected());
    ASSERT_TRUE(second.isConnected());
    first.shareValue(String("ready"), String("yes"));
    String value;
    ASSERT_EQ(STATUS_SUCCESS, second.getSharedValue(String("ready"), value, 1000));
    EXPECT_EQ(std::string("yes"), std::string(value.getBegin(), value.getCount()));
}

// A client that fills the store: once its bytes in all reach the bound, a new key is refused,
// not taken; what is stored stays readable and may still be replaced within the bound.
TEST_F(SharedValuesServerTest, AClientCannotGrowTheStoreWithoutBound)
{
    Debugger::InternalSharedDebugger reader(20, 250);
    ASSERT_TRUE(reader.isConnected());
    ObjectPtr store = ObjectPtrsManager::getPointer(Name(Debugger::InternalSharedDebugger::SERVER_OBJECT),
                                                    ObjectPtrsManager::Protocol::ALL);
    ASSERT_TRUE(static_cast<bool>(store));
    String const big(std::string(65000, 'v').c_str());
    // 64 MiB hold about a thousand of these; many more than that are tried.
    int stored = 0;
    for (; stored < 4000; ++stored)
        if ((*store).call("setValue", String::format("key%0", stored), big) != STATUS_SUCCESS) break;
    EXPECT_GT(stored, 900);
    EXPECT_LT(stored, 1100);
    EXPECT_EQ(STATUS_FAILURE, (*store).call("setValue", String("one more"), big));
    // Replacing a value by one of its size fits; a small new key fits where a large one did not.
    EXPECT_EQ(STATUS_SUCCESS, (*store).call("setValue", String("key0"), big));
    EXPECT_EQ(STATUS_SUCCESS, (*store).call("setValue", String("key1"), String("small")));
    EXPECT_EQ(STATUS_SUCCESS, (*store).call("setValue", String("flag"), String("")));
    String value;
    ASSERT_EQ(STATUS_SUCCESS, reader.getSharedValue(String("key2"), value, 1000));
    EXPECT_EQ(65000, value.getCount());
    ASSERT_EQ(STATUS_SUCCESS, reader.getSharedValue(String("key1"), value, 1000));
    EXPECT_EQ(std::string("small"), std::string(value.getBegin(), value.getCount()));
}

}  // namespace
