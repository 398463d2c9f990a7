// Process: captured output read line by line, exit detection, literal arguments (no shell),
// opened processes including zombies, and children that outlive their Process object.
// Every child a test starts is killed and reaped in TearDown, pass or fail.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "system/List.h"
#include "system/Path.h"
#include "system/Process.h"
#include "system/Stream.h"
#include "system/String.h"
#include "system/tests/child_process.h"

namespace {

using namespace std::chrono_literals;

std::string toStd(String const& text) { return std::string(text.get(), size_t(text.getCount())); }

List<String> words(std::initializer_list<char const*> items)
{
    List<String> list;
    for (char const* item : items) list.pushBackItem(String(item));
    return list;
}

class ProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tavo_process_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mFolder = pattern;
    }
    void TearDown() override
    {
        for (pid_t pid : mChildren) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);  // ECHILD when the Process reaped it already
        }
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }

    // Remembers a started child for TearDown.
    Status track(Process& process, Status status)
    {
        if (process.getProcessId() > 0) mChildren.push_back(process.getProcessId());
        return status;
    }

    static std::vector<std::string> readLines(StreamProvider* output)
    {
        std::vector<std::string> lines;
        if (output == nullptr) return lines;
        TextReader reader(output);
        String line;
        while (reader.readLine(line) == 0) lines.push_back(toStd(line));
        EXPECT_TRUE(reader.isEnd());
        return lines;
    }

    // Waits up to two seconds for getIsRunning to turn false.
    static bool endsSoon(Process& process)
    {
        for (int i = 0; i < 400; ++i) {
            if (!process.getIsRunning()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::string mFolder;
    std::vector<pid_t> mChildren;
};

TEST_F(ProcessTest, CapturedOutputAndErrorReadLineByLine)
{
    ProcessStartArgs args(Path("/bin/sh"),
                          words({"-c", "echo one; echo two >&2; echo; printf 'last\\r\\nno newline'"}),
                          false);
    args.redirectOutput = true;
    Process process;
    ASSERT_EQ(0, track(process, process.start(args)));
    ASSERT_NE(nullptr, process.getStdOutStream());
    EXPECT_EQ((std::vector<std::string>{"one", "two", "", "last", "no newline"}),
              readLines(process.getStdOutStream()));
    ASSERT_EQ(0, process.waitForExit(5000));
    EXPECT_FALSE(process.getIsRunning());
    EXPECT_EQ(0, process.getExitCode());
}

TEST_F(ProcessTest, ArgumentsStayLiteralWithoutAShell)
{
    std::string marker = mFolder + "/x";
    // Words with blanks, shell operators, substitutions and quotes: each reaches printf as is.
    String text("\"%s\\n\" \"a;touch ");
    text.append(marker.c_str());
    text.append("\" \"b c\" $HOME `id` $(touch ");
    text.append(marker.c_str());
    text.append(")");
    Process process;
    ProcessStartArgs args;
    args.executable = Path("/usr/bin/printf");
    args.redirectOutput = true;
    // Through start(Path, String): the text is split into words, never given to a shell.
    ASSERT_EQ(0, track(process, process.start(Path("/usr/bin/printf"), text)));
    EXPECT_EQ(nullptr, process.getStdOutStream());  // start(Path, String) does not redirect
    ASSERT_EQ(0, process.waitForExit(5000));

    args.arguments = words({"%s|\\n", "a;touch x", "b  c", "\"quoted\"", "$(id)", ""});
    Process listed;
    ASSERT_EQ(0, track(listed, listed.start(args)));
    EXPECT_EQ((std::vector<std::string>{"a;touch x|", "b  c|", "\"quoted\"|", "$(id)|", "|"}),
              readLines(listed.getStdOutStream()));

    // The same split as start(Path, String) does, shown through the captured output.
    List<String> split;
    text.parseParameters(split);
    args.arguments = split;
    Process parsed;
    ASSERT_EQ(0, track(parsed, parsed.start(args)));
    EXPECT_EQ((std::vector<std::string>{"a;touch " + marker, "b c", "$HOME", "`id`", "$(touch",
                                        marker + ")"}),
              readLines(parsed.getStdOutStream()));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ProcessTest, ExitIsDetectedAndReaped)
{
    struct Case {
        char const* script;
        int code;
    };
    Case const cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}};
    for (Case const& c : cases) {
        Process process;
        ASSERT_EQ(0, track(process, process.start(ProcessStartArgs(Path("/bin/sh"),
                                                                   words({"-c", c.script}), false))));
        EXPECT_TRUE(endsSoon(process)) << c.script;
        EXPECT_EQ(c.code, process.getExitCode()) << c.script;
        // Reaped: no zombie is left behind.
        EXPECT_EQ(-1, waitpid(process.getProcessId(), nullptr, WNOHANG));
    }
}

TEST_F(ProcessTest, AChildReapedByAnotherWaitIsSeenEnded)
{
    // Another part of the program (or an ignored SIGCHLD) reaps the child first: it must be
    // seen ended, never running for ever nor waited for until the time-out.
    enum First { IsRunning, WaitForExit };
    for (First first : {IsRunning, WaitForExit}) {
        Process process;
        ASSERT_EQ(0, track(process, process.start(ProcessStartArgs(Path("/bin/sh"), words({"-c", "exit 4"}), false))));
        int status = 0;
        ASSERT_EQ(process.getProcessId(), waitpid(process.getProcessId(), &status, 0));
        if (first == IsRunning) {
            EXPECT_FALSE(process.getIsRunning());
        }
        EXPECT_EQ(0, process.waitForExit(5000)) << "first " << first;
        EXPECT_FALSE(process.getIsRunning()) << "first " << first;
    }
}

TEST_F(ProcessTest, WaitForExitTimesOutOnARunningChild)
{
    Process process;
    ASSERT_EQ(0, track(process, process.start(Path("/bin/sleep"), String("30"))));
    EXPECT_TRUE(process.getIsRunning());
    EXPECT_EQ(-1, process.waitForExit(30));
    EXPECT_EQ(-1, process.getExitCode());
    kill(process.getProcessId(), SIGKILL);
    EXPECT_EQ(0, process.waitForExit(-1));
    EXPECT_EQ(128 + SIGKILL, process.getExitCode());
}

TEST_F(ProcessTest, WaitingStartDrainsOutputLargerThanThePipe)
{
    // 200000 bytes do not fit a pipe: a start that only waited would wait forever.
    ProcessStartArgs args(Path("/bin/sh"), words({"-c", "yes 0123456789 | head -c 200000"}), true);
    args.redirectOutput = true;
    Process process;
    ASSERT_EQ(0, track(process, process.start(args)));
    EXPECT_FALSE(process.getIsRunning());
    EXPECT_EQ(0, process.getExitCode());
    std::vector<std::string> lines = readLines(process.getStdOutStream());
    ASSERT_EQ(200000u / 11u + 1u, lines.size());
    EXPECT_EQ("0123456789", lines.front());
    EXPECT_EQ(std::string("0123456789").substr(0, 200000 % 11), lines.back());
}

TEST_F(ProcessTest, StartFailuresLeaveNothing)
{
    Process process;
    EXPECT_EQ(-1, process.start(Path((mFolder + "/missing").c_str()), String("a b")));
    EXPECT_EQ(-1, process.start(Path(""), String()));
    std::filesystem::path plain = mFolder + "/not-executable";
    std::filesystem::create_directories(mFolder);
    { FILE* f = fopen(plain.c_str(), "w"); fputs("#!/bin/sh\n", f); fclose(f); }
    ProcessStartArgs args(Path(plain.c_str()), List<String>(), false);
    args.redirectOutput = true;
    EXPECT_EQ(-1, process.start(args));
    EXPECT_EQ(0, process.getProcessId());
    EXPECT_FALSE(process.getIsRunning());
    EXPECT_EQ(nullptr, process.getStdOutStream());
    EXPECT_EQ(-1, process.waitForExit(0));
}

TEST_F(ProcessTest, OpenedProcessesIncludingZombies)
{
    Process process;
    for (ProcessId pid : {0, -1, 0x3fffffff}) EXPECT_EQ(-1, process.open(pid)) << pid;
    EXPECT_FALSE(process.getIsRunning());

    ASSERT_EQ(0, process.open(getpid()));
    EXPECT_TRUE(process.getIsRunning());
    EXPECT_EQ(-1, process.waitForExit(0));  // not our child

    // A child of the test itself: once killed and not yet reaped it is a zombie, which does not
    // count as running.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    mChildren.push_back(child);
    Process foreign;
    ASSERT_EQ(0, foreign.open(child));
    EXPECT_TRUE(foreign.getIsRunning());
    ASSERT_EQ(0, kill(child, SIGKILL));
    EXPECT_TRUE(endsSoon(foreign));
    // The leader shows as a zombie while the child's other threads (a sanitizer's, say) still
    // exit, and only then can it be reaped: wait for that, boundedly. Reaped by the opened
    // process, waitpid fails at once.
    pid_t reaped = 0;
    for (int i = 0; i < 400 && reaped == 0; ++i) {
        reaped = waitpid(child, nullptr, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(child, reaped) << "the opened process must not reap it";
    EXPECT_FALSE(foreign.getIsRunning());
    Process zombieGone;
    EXPECT_EQ(-1, zombieGone.open(child));
}

TEST_F(ProcessTest, ChildKeepsRunningWhenReleased)
{
    ProcessId pid = 0;
    {
        ProcessStartArgs args(Path("/bin/sleep"), words({"30"}), false);
        args.redirectOutput = true;
        Process process;
        ASSERT_EQ(0, track(process, process.start(args)));
        pid = process.getProcessId();
    }
    std::this_thread::sleep_for(20ms);
    Process again;
    ASSERT_EQ(0, again.open(pid));
    EXPECT_TRUE(again.getIsRunning());
    EXPECT_EQ(0, kill(pid, 0));
}

TEST_F(ProcessTest, ReleasedChildIsReapedOnceEnded)
{
    ProcessId pid = 0;
    {
        Process process;
        ASSERT_EQ(0, track(process, process.start(Path("/bin/sleep"), String("0.05"))));
        pid = process.getProcessId();
    }
    std::this_thread::sleep_for(300ms);
    // The next start reaps the released child that has ended, so no zombie stays behind.
    Process next;
    ASSERT_EQ(0, track(next, next.start(Path("/bin/sh"), String("-c true"))));
    EXPECT_EQ(-1, waitpid(pid, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

TEST_F(ProcessTest, ReleasedChildIsReapedWhenItEndsWithoutAnotherStart)
{
    ProcessId pid = 0;
    {
        Process process;
        ASSERT_EQ(0, track(process, process.start(Path("/bin/sleep"), String("0.05"))));
        pid = process.getProcessId();
    }
    // A zombie still answers kill(pid, 0); a reaped child is gone.
    bool gone = false;
    for (int i = 0; i < 400 && !gone; ++i) {
        gone = kill(pid, 0) != 0 && errno == ESRCH;
        if (!gone) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(gone);
}

// A released child that still runs is looked at, not waited for: the next start goes on at once.
TEST_F(ProcessTest, AReleasedChildStillRunningHoldsNoStart)
{
    ProcessId sleeper = 0;
    {
        Process process;
        ASSERT_EQ(0, track(process, process.start(Path("/bin/sleep"), String("120"))));
        sleeper = process.getProcessId();
    }
    std::atomic<bool> done{false};
    std::thread starting([&] {
        Process next;
        EXPECT_EQ(0, track(next, next.start(Path("/bin/sh"), String("-c true"))));
        done = true;
    });
    // Far below the sleeper's life: a start that waited for it would still be waiting.
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(100ms);
    bool returned = done;
    if (!returned) kill(sleeper, SIGKILL);  // lets the blocked start end, so the test can report
    starting.join();
    EXPECT_TRUE(returned) << "a start waited for a released child that still runs";
    EXPECT_EQ(0, kill(sleeper, 0)) << "the released child is still there";
}

TEST_F(ProcessTest, WaitingStartDoesNotHoldOtherCallsForTheChildsLife)
{
    Process process;
    std::atomic<bool> started{false};
    std::thread waiting([&] {
        started = true;
        process.start(ProcessStartArgs(Path("/bin/sleep"), words({"0.5"}), true));
    });
    while (!started) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_GT(process.getProcessId(), 0);  // answered while the child still runs
    EXPECT_TRUE(process.getIsRunning());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 300ms);
    if (process.getProcessId() > 0) mChildren.push_back(process.getProcessId());
    waiting.join();
    EXPECT_EQ(0, process.getExitCode());
}

TEST_F(ProcessTest, ChildStartsWithNoSignalBlockedOrIgnored)
{
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &block, &previous));
    struct sigaction ignore{}, previousInt{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGINT, &ignore, &previousInt));
    ProcessStartArgs args(Path("/bin/grep"), words({"-E", "^Sig(Blk|Ign):", "/proc/self/status"}), true);
    args.redirectOutput = true;
    Process process;
    Status status = track(process, process.start(args));
    sigaction(SIGINT, &previousInt, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_EQ(0, status);
    std::vector<std::string> lines = readLines(process.getStdOutStream());
    ASSERT_EQ(2u, lines.size());
    // Signals 1 to 31; the C library's own real-time signals are not ours to reset.
    EXPECT_EQ(0u, std::stoull(lines[0].substr(7), nullptr, 16) & 0x7fffffffull) << lines[0];
    EXPECT_EQ(0u, std::stoull(lines[1].substr(7), nullptr, 16) & 0x7fffffffull) << lines[1];
}

TEST_F(ProcessTest, AProcessOfAnotherUserCountsAsRunning)
{
    // kill(pid, 0) answers EPERM for a process of another user: it exists all the same.
    TestSupport::Children children;
    pid_t self = getpid();
    pid_t child = children.run([self] {
        if (getuid() != 0) return 77;
        if (setgid(65534) != 0 || setuid(65534) != 0) return 77;
        if (kill(self, 0) == 0 || errno != EPERM) return 78;
        Process process;
        return process.open(self) == 0 && process.getIsRunning() ? 0 : 1;
    });
    ASSERT_GT(child, 0);
    int result = children.wait(child);
    if (result == 77) GTEST_SKIP() << "needs root to become another user";
    EXPECT_EQ(0, result);
}

TEST_F(ProcessTest, PagesFollowTheReadOnlyProtocol)
{
    ProcessStartArgs args(Path("/bin/sh"), words({"-c", "printf abcdef"}), true);
    args.redirectOutput = true;
    Process process;
    ASSERT_EQ(0, track(process, process.start(args)));
    StreamProvider* output = process.getStdOutStream();
    ASSERT_NE(nullptr, output);
    EXPECT_FALSE(output->canSeek());
    unsigned char* page = nullptr;
    unsigned char* current = nullptr;
    unsigned char* end = nullptr;
    EXPECT_TRUE(output->requestPage(0, page, current, end, false));  // no write pages
    ASSERT_FALSE(output->requestPage(0, page, current, end, true));
    ASSERT_EQ("abcdef", std::string(current, end));
    unsigned char* other[3];
    EXPECT_TRUE(output->requestPage(0, other[0], other[1], other[2], true));  // one page at a time
    // Two bytes consumed: the rest comes again with the next page.
    EXPECT_EQ(0, output->returnPartialPage(page, page + 2, false));
    ASSERT_FALSE(output->requestPage(0, page, current, end, true));
    EXPECT_EQ("cdef", std::string(current, end));
    EXPECT_EQ(0, output->returnPage(page, false));
    EXPECT_TRUE(output->requestPage(0, page, current, end, true));  // the end of the output
}

}  // namespace
