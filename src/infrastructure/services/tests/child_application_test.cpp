// Child applications: the owner starts the test child with an argument vector and reads the text
// it publishes; the child's server keeps it alive until its reflected "stop".
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "framework/reflection/RootObjects.h"
#include "framework/reflection/TypedArgument.h"
#include "infrastructure/services/ChildApplication.h"
#include "infrastructure/services/tests/logged_errors.h"
#include "system/Posix.h"
#include "system/Process.h"
#include "system/PerformanceCounter.h"
#include "system/Thread.h"

namespace {

// Ends every child a test started (by its own pid), pass or fail.
class ChildTest : public ::testing::Test {
protected:
    ChildApplication::Owner::NeedToStart* start(List<String> const& words)
    {
        starter = ChildApplication::Owner::start(Path(TAVO_TEST_CHILD_PROGRAM), words, 0);
        return dynamic_cast<ChildApplication::Owner::NeedToStart*>(starter.get());
    }
    void TearDown() override
    {
        auto* child = dynamic_cast<ChildApplication::Owner::NeedToStart*>(starter.get());
        if (child != nullptr && child->mChild.getIsRunning()) {
            ::kill(static_cast<pid_t>(child->mChild.getProcessId()), SIGKILL);
            child->mChild.waitForExit(5000);
        }
    }
    static List<String> words(std::initializer_list<char const*> items)
    {
        List<String> list;
        for (char const* w : items) list.pushBackItem(String(w));
        return list;
    }

    Tavo::SharedPtr<ChildApplication::Owner::Remote> starter;
};

TEST_F(ChildTest, OwnerStartsTheChildAndReadsItsServerText)
{
    ChildApplication::Owner::NeedToStart* child = start(words({"--stop-after-ms", "100", "a b"}));
    ASSERT_NE(child, nullptr);
    String text;
    ASSERT_EQ(starter->waitRemoteServer(text), STATUS_SUCCESS);
    // The child's words, joined by '|': the given ones, then our pid, then the meeting Guid.
    List<String> parts;
    text.splitString('|', parts);
    ASSERT_EQ(parts.getCount(), 5);
    EXPECT_EQ(parts[2], String("a b"));
    EXPECT_EQ(parts[3], String::format("%0", static_cast<int>(Posix::getProcessId())));
    EXPECT_TRUE(Guid(parts[4]).toString() == parts[4]);
    EXPECT_EQ(parts[4].getCount(), 36);
    // The text is had once: a second wait fails at once and says why.
    LogTest::Capture::instance().clear();
    String again("unchanged");
    EXPECT_EQ(starter->waitRemoteServer(again), STATUS_FAILURE);
    EXPECT_EQ(again, String("unchanged"));
    EXPECT_EQ(loggedErrors("): its server text was read already (the meeting segment is closed)"), 1);
    // The reflected "stop" ends runMain within about one second.
    EXPECT_EQ(child->mChild.waitForExit(5000), STATUS_SUCCESS);
    EXPECT_EQ(child->mChild.getExitCode(), 0);
}

TEST_F(ChildTest, ArgumentTextIsSplitIntoWordsNeverGivenToAShell)
{
    starter = ChildApplication::Owner::start(Path(TAVO_TEST_CHILD_PROGRAM),
                                             String("--stop-after-ms 0 --text \"x; touch /tmp/never $(id)\""), 0);
    ASSERT_TRUE(starter);
    String text;
    ASSERT_EQ(starter->waitRemoteServer(text), STATUS_SUCCESS);
    EXPECT_EQ(text, String("x; touch /tmp/never $(id)"));
}

TEST_F(ChildTest, LengthBeyondTheSegmentIsClamped)
{
    ASSERT_NE(start(words({"--stop-after-ms", "0", "--text", "abcde", "--length", "100000"})), nullptr);
    String text;
    ASSERT_EQ(starter->waitRemoteServer(text), STATUS_SUCCESS);
    EXPECT_EQ(text.getCount(), ChildApplication::MAX_TEXT);
    EXPECT_TRUE(text.beginsWith(String("abcde")));
}

TEST_F(ChildTest, ChildThatEndsBeforeSignallingFailsTheWait)
{
    ASSERT_NE(start(words({"--exit-early"})), nullptr);
    LogTest::Capture::instance().clear();
    String text("unchanged");
    EXPECT_EQ(starter->waitRemoteServer(text), STATUS_FAILURE);
    EXPECT_EQ(text, String("unchanged"));
    EXPECT_EQ(loggedErrors("Child application " TAVO_TEST_CHILD_PROGRAM " (pid "), 1);
    EXPECT_EQ(loggedErrors(") ended before it signalled "), 1);
}

// A child that runs but never signals (a shell that only sleeps, given our two words as $0 and $1):
// the wait ends at its bound, leaves the child running, and says which child and what it waited for.
TEST_F(ChildTest, ChildThatNeverSignalsEndsTheWaitAtItsBound)
{
    starter = ChildApplication::Owner::start(Path("/bin/sh"), words({"-c", "exec sleep 120"}), 0);
    auto* child = dynamic_cast<ChildApplication::Owner::NeedToStart*>(starter.get());
    ASSERT_NE(child, nullptr);
    LogTest::Capture::instance().clear();
    String text("unchanged");
    EXPECT_EQ(starter->waitRemoteServer(text, 50), STATUS_FAILURE);
    EXPECT_TRUE(child->mChild.getIsRunning()) << "the bound ends the wait, not the child's end";
    EXPECT_EQ(text, String("unchanged"));
    std::string expected = "Child application /bin/sh (pid " + std::to_string(child->mChild.getProcessId()) +
                           ") did not signal " + std::string(child->mNamedEvent.getSystemName().get()) +
                           " (its server text) within 50 ms";
    EXPECT_EQ(loggedErrors(expected.c_str()), 1) << expected;
    // Waiting again takes what is there already and fails the same way.
    EXPECT_EQ(starter->waitRemoteServer(text, 0), STATUS_FAILURE);
}

TEST_F(ChildTest, ProgramThatCannotStartGivesNoStarter)
{
    EXPECT_FALSE(ChildApplication::Owner::start(Path("/nonexistent/program"), String(""), 0));
}

// Ends and reaps the owner (a child of the caller), so it is surely gone when the start checks it.
void endOwner(int pid)
{
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

// An owner that ends right after it was opened: the start gives no starter and does not wait for
// an owner that never runs again. It runs in a child process of its own (the owner's parent),
// which an alarm ends if the start never returns.
TEST(ChildOwner, AnOwnerThatEndsJustAfterItWasOpenedGivesNoStarter)
{
    pid_t tester = ::fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        ::alarm(60);
        pid_t owner = ::fork();
        if (owner < 0) ::_exit(2);
        if (owner == 0) {
            for (;;) ::pause();
        }
        ChildApplication::Owner::setOwnerOpenedHook(endOwner);
        bool started = static_cast<bool>(
            ChildApplication::Owner::start(Path(TAVO_TEST_CHILD_PROGRAM), List<String>(), static_cast<int>(owner)));
        ::_exit(started ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status)) << "the start never returned (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a starter was given for an owner that has ended";
}

TEST(ChildServer, RunMainReturnsAtOnceWhenTheOwnerIsGoneAndStopDoesNotWait)
{
    Guid guid = Guid::getNew();
    EXPECT_EQ(ChildApplication::getNamedEventName(guid), guid.toString() + String("-event"));
    // An owner that has ended: the first test runs before any sleep.
    Process gone;
    ProcessStartArgs args(Path("/bin/true"), List<String>(), true);
    ASSERT_EQ(gone.start(args), STATUS_SUCCESS);
    RootObjects root;
    auto* server = new ChildApplication::Server(static_cast<int>(gone.getProcessId()));
    server->parent = &root;
    server->setName(Name("child_server"));
    U64 before = PerformanceCounter::getCurrent();
    EXPECT_EQ(ChildApplication::runMain(server), 0);
    EXPECT_LT(PerformanceCounter::getDelta(before, PerformanceCounter::getCurrent()), 900000000u);
    EXPECT_EQ(root.getObject(Name("child_server")), nullptr);

    ChildApplication::Server alive(static_cast<int>(Posix::getProcessId()));
    EXPECT_TRUE(alive.getIsRunning());
    EXPECT_EQ(alive.mOwnerProcessId, static_cast<I32>(Posix::getProcessId())) << "the reflected owner's pid";
    EXPECT_EQ(alive.call("stop"), STATUS_SUCCESS);
    for (int i = 0; i < 100 && alive.getIsRunning(); ++i) Thread::sleep(10);
    EXPECT_FALSE(alive.getIsRunning());
}

// runMain destroys its server as soon as it sees the flag cleared, which can be while the method
// thread that called stop is still storing the stopper's handle: the thread sanitizer sees the two.
TEST(ChildServer, ServerDestroyedRightAfterAStopFromAnotherThread)
{
    for (int round = 0; round < 20; ++round) {
        auto* server = new ChildApplication::Server(static_cast<int>(Posix::getProcessId()));
        std::thread caller([server] { EXPECT_EQ(server->stop(), STATUS_SUCCESS); });
        for (int i = 0; i < 1000 && server->getIsRunning(); ++i) Thread::sleep(1);
        EXPECT_FALSE(server->getIsRunning());
        delete server;
        caller.join();
    }
}

}  // namespace
