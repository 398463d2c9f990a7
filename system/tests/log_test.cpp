// Log: levels, formatting on both paths, report texts, categories and filters, the memory ring.
#include "system/Log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "system/Thread.h"
#include "system/tests/alloc_counter.h"
#include "system/tests/log_capture.h"

namespace {

using LogTest::Capture;
using LogTest::category;

// The log and its sinks belong to the whole process, so filters changed by one test are still in
// force when the next begins. SetUp therefore sets the filters again as well as clearing the
// recorded lines.
class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // This call must come first: instance() registers the sink on first use, and enable
        // returns -1 for a name that is not registered.
        Capture::instance().clear();
        // The levels are bits, 1, 2, 4 and 8, so 15 admits all four. A failure here is fatal and
        // keeps the test body from running with an unknown filter.
        ASSERT_EQ(int(Log::enable(String("test.capture"), String("*"), 15)), 0);
        // The console sink has its own tests; keep the test output readable.
        Log::disable(String("console"), String("*"), 15);
    }
    static std::vector<std::string> texts() { return Capture::instance().texts(); }
};

// Runs f on a thread that counts as real-time for the log, and counts its allocations.
template <class F>
int onRealTimeThread(F f) {
    // The value stays -1 when the thread does not become real-time. Callers expect 0, or more than
    // 0, so a run that never took the real-time path fails instead of passing unnoticed.
    int allocations = -1;
    std::thread t([&] {
        // A negative core becomes 0 before the cast, which would otherwise turn -1 into a huge
        // unsigned core number.
        Thread::enterHighPerformanceMode(U32(Thread::getCurrentCore() < 0 ? 0 : Thread::getCurrentCore()));
        if (!Thread::isCurrentThreadRealTime()) return;
        // The scope opens after the mode switch and is read before the mode is left, so the count
        // covers f and not the switching.
        AllocTest::Scope scope;
        f();
        allocations = scope.count();
        Thread::leaveHighPerformanceMode();
    });
    t.join();
    return allocations;
}

TEST_F(LogFixture, TemplatesLogAtTheirLevelsAndDevPrintsNothing) {
    Log::debug("d %0", 1);
    Log::info("i %0", 2);
    Log::warning("w %0", 3);
    Log::error("e %0", 4);
    Log::dev("dev %0 %1", 5, String("x"));
    std::vector<LogTest::Line> lines = Capture::instance().lines();
    // Five calls give four lines, because dev leaves nothing in the sink.
    ASSERT_EQ(lines.size(), 4u);
    int const levels[] = {1, 2, 4, 8};
    char const* const expected[] = {"d 1\n", "i 2\n", "w 3\n", "e 4\n"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i].level, levels[i]);
        EXPECT_EQ(lines[i].text, expected[i]);
        EXPECT_EQ(lines[i].category, category("TAVO"));
    }
}

TEST_F(LogFixture, CallbacksComeInTheOrderDateWriteFlush) {
    Log::info("one");
    Log::error("two");
    // Both lines get a date and then a write, but flush follows the error alone: the info line at
    // level 2 causes none.
    std::vector<std::string> const expected = {"date:2", "write:2", "date:8", "write:8", "flush"};
    EXPECT_EQ(Capture::instance().events(), expected);
}

TEST_F(LogFixture, TemplateInstancesFormatTheirArguments) {
    Log::info("Connection successful: %0 to %1/%2", String("h:1"), String("root"), String("x"));
    Log::error("I/O Manager: Could not find datapoint %0 (%1) in %2", String("dp"), "why", String("set"));
    Log::debug("Failed to connect to %0:%1 (status = %2)", String("host"), 17510, short(-1));
    std::vector<std::string> const expected = {
        "Connection successful: h:1 to root/x\n",
        "I/O Manager: Could not find datapoint dp (why) in set\n",
        "Failed to connect to host:17510 (status = -1)\n",
    };
    EXPECT_EQ(texts(), expected);
}

struct FormatCase {
    char const* format;
};

// The real-time path formats through rtappend into a stack buffer; it must give the text that
// String::formatString gives, and allocate nothing.
TEST_F(LogFixture, RealTimePathMatchesTheOrdinaryPathWithoutAllocating) {
    // Each format gets the same three arguments, 42, "text" and 2.5, so "%2%1%0" takes them in
    // reverse and %3 and %9 name arguments that are not there. No expected text is written down:
    // the ordinary path's output is the reference.
    std::vector<FormatCase> const cases = {
        {"plain text"},
        {"%0 and %1 and %2"},
        {"%2%1%0"},
        {"100%% sure"},
        {"beyond: %3 %9 %12"},
        {"lone % sign, %a, trailing %"},
        {"[ORVO]tagged %0"},
        {""},
    };
    // A count of zero proves something only if the counter works, so first a String long enough to
    // need a buffer must be counted. Builds without allocation counting skip these checks.
    if (kAllocationsCounted) {
        EXPECT_GT(onRealTimeThread([] { String t("the counter sees String buffers"); }), 0);
    }
    // The String is built out here, so that its own buffer does not fall inside the counted part
    // of the lambda.
    String s("text");
    for (FormatCase const& c : cases) {
        SCOPED_TRACE(c.format);
        Capture::instance().clear();
        Log::info(c.format, 42, s, 2.5);
        // The helper joins its thread before returning, so the ordinary line is at index 0 and the
        // real-time one at index 1.
        int allocations = onRealTimeThread([&] { Log::info(c.format, 42, s, 2.5); });
        std::vector<LogTest::Line> lines = Capture::instance().lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].text, lines[0].text);
        EXPECT_EQ(lines[1].category, lines[0].category);
        if (kAllocationsCounted) {
        EXPECT_EQ(allocations, 0);
    }
    }
}

TEST_F(LogFixture, RealTimePathCutsLongLinesKeepingTheNewline) {
    std::string longText(3000, 'x');
    String value(longText.c_str());
    int allocations = onRealTimeThread([&] { Log::warning("%0", value); });
    std::vector<std::string> lines = texts();
    ASSERT_EQ(lines.size(), 1u);
    // Of the 3000 characters 1022 are kept, and the newline makes 1023. The cut comes out of the
    // text, so the line still ends properly.
    EXPECT_EQ(lines[0].size(), 1023u);
    EXPECT_EQ(lines[0].back(), '\n');
    if (kAllocationsCounted) {
        EXPECT_EQ(allocations, 0);
    }
}

TEST_F(LogFixture, ReportReturnsItsStatusAndLogsTheCheck) {
    // report hands back the status it was given, so a caller can log and return in one expression.
    // The status does not choose the level: 5 and 0 are logged at level 8 just as -1 is.
    EXPECT_EQ(int(Log::report(Status(-1), "open(path)", "Status File::open()", "File.cpp", 42)), -1);
    EXPECT_EQ(int(Log::report(Status(5), "x > 0", "void f()", "a.cpp", 7, "x was 0")), 5);
    EXPECT_EQ(int(Log::report(Status(0), "y", "g", "b.cpp", 1, String("as String"))), 0);
    EXPECT_EQ(int(Log::report(Status(-1), "only the message")), -1);
    EXPECT_EQ(int(Log::report(Status(-1), String("a String message"), nullptr)), -1);
    // Null pointers count as empty text. With file, line and function passed, the full layout is
    // used even when all are empty, whereas the shorter calls above log the bare message.
    EXPECT_EQ(int(Log::report(Status(-1), nullptr, nullptr, nullptr, 0, nullptr)), -1);
    std::vector<std::string> const expected = {
        "ERROR: File.cpp(42): Status File::open(): check failed: open(path)\n",
        "ERROR: a.cpp(7): void f(): check failed: x > 0 - x was 0\n",
        "ERROR: b.cpp(1): g: check failed: y - as String\n",
        "only the message\n",
        "a String message\n",
        "ERROR: (0): : check failed: \n",
    };
    EXPECT_EQ(texts(), expected);
    for (LogTest::Line const& line : Capture::instance().lines()) EXPECT_EQ(line.level, 8);
}

TEST_F(LogFixture, ReportAllocatesNothingOnARealTimeThread) {
    int allocations = onRealTimeThread([] {
        Log::report(Status(-1), "lock()", "void CommLock::acquire()", "CommLock.cpp", 12, "timeout");
    });
    if (kAllocationsCounted) {
        EXPECT_EQ(allocations, 0);
    }
    // Without this check a report that logged nothing would also pass, with zero allocations.
    ASSERT_EQ(texts().size(), 1u);
}

struct CategoryCase {
    char const* text;
    char const* category;
};

TEST_F(LogFixture, CategoryComesFromALeadingFourCharacterTag) {
    // A tag counts when exactly four characters stand between brackets at the very start. Three or
    // five characters, a leading space or a missing closing bracket fall back to "TAVO"; "[ORVO]"
    // with no text after it is still a tag.
    std::vector<CategoryCase> const cases = {
        {"[ORVO]solver started", "ORVO"}, {"[ORVO]", "ORVO"},      {"[1234] x", "1234"},
        {"[ORV]short", "TAVO"},           {"[ORVOX]long", "TAVO"}, {"ORVO plain", "TAVO"},
        {" [ORVO] not leading", "TAVO"},  {"[ORVO", "TAVO"},       {"", "TAVO"},
    };
    for (CategoryCase const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Log::categoryOf(c.text, int(std::strlen(c.text))), Log::packCategory(String(c.category)));
    }
    Log::info("[ORVO]%0", 1);
    ASSERT_EQ(Capture::instance().lines().size(), 1u);
    EXPECT_EQ(Capture::instance().lines()[0].category, category("ORVO"));
    EXPECT_EQ(Capture::instance().lines()[0].text, "[ORVO]1\n") << "the tag stays in the text";
}

TEST_F(LogFixture, FiltersSelectCategoriesAndLevelsPerSink) {
    String name("test.capture");
    // The fixture opened the sink to everything, so it is closed first; otherwise the line without
    // a tag and the ABCD line would get through.
    ASSERT_EQ(int(Log::disable(name, String("*"), 15)), 0);
    ASSERT_EQ(int(Log::enable(name, String("ORVO"), 15)), 0);
    Log::info("[ORVO]kept");
    Log::info("dropped");
    Log::error("[ABCD]dropped");
    Log::debug("[ORVO]kept at detail level");

    // disable takes away just the levels it names: ORVO loses detail and info but keeps warnings.
    ASSERT_EQ(int(Log::disable(name, String("ORVO"), Log::DETAIL | Log::INFO)), 0);
    Log::info("[ORVO]info now dropped");
    Log::warning("[ORVO]warning kept");

    // "*" reaches categories that were never named, such as ABCD, but only at the level given
    // here, so the info line below is still dropped.
    ASSERT_EQ(int(Log::enable(name, String("*"), Log::ERROR)), 0);
    Log::error("[ABCD]errors of every category again");
    Log::info("[ABCD]but not info");

    std::vector<std::string> const expected = {"[ORVO]kept\n", "[ORVO]kept at detail level\n",
                                               "[ORVO]warning kept\n",
                                               "[ABCD]errors of every category again\n"};
    EXPECT_EQ(texts(), expected);
}

TEST_F(LogFixture, ANewCategoryEntryStartsFromTheSinksOtherLevels) {
    String name("test.capture");
    ASSERT_EQ(int(Log::disable(name, String("*"), 15)), 0);
    ASSERT_EQ(int(Log::enable(name, String("*"), Log::ERROR)), 0);
    // The "*" filter stands at ERROR when the WXYZ entry is made. The new entry takes that over
    // and adds INFO, so WXYZ ends with both; starting from nothing, it would lose its errors.
    ASSERT_EQ(int(Log::enable(name, String("WXYZ"), Log::INFO)), 0);
    Log::error("[WXYZ]error still kept");
    Log::info("[WXYZ]info now kept");
    Log::info("[ABCD]other info dropped");
    std::vector<std::string> const expected = {"[WXYZ]error still kept\n", "[WXYZ]info now kept\n"};
    EXPECT_EQ(texts(), expected);
}

// A sink that logs from inside its own callback.
struct Reentrant {
    std::atomic<int> calls{0};
    Status write(int, unsigned, String const&) {
        ++calls;
        // Without a guard in the log this line would come back to this same callback and recurse
        // until the stack ran out.
        Log::error("[RENT]from inside the sink");
        return STATUS_SUCCESS;
    }
    Status nothing(int, unsigned) { return STATUS_SUCCESS; }
    Status flush() { return STATUS_SUCCESS; }
};

TEST_F(LogFixture, ASinkThatLogsFromItsCallbackIsNotRecursedInto) {
    // The registered delegate keeps pointing at this object, so it is allocated once and never
    // freed. The static also keeps a repeated run from registering a second sink.
    static Reentrant* sink = [] {
        Reentrant* r = new Reentrant();
        Log::logDelegate d;
        d.write.bindTo(r, &Reentrant::write);
        d.date.bindTo(r, &Reentrant::nothing);
        d.flush.bindTo(r, &Reentrant::flush);
        Log::delegateRegister(String("test.reentrant"), d);
        return r;
    }();
    ASSERT_EQ(int(Log::enable(String("test.reentrant"), String("*"), 15)), 0);
    sink->calls = 0;
    Log::error("[RENT]outside");
    // The sink is switched off before the checks, so that errors logged by later tests do not set
    // it off again.
    Log::disable(String("test.reentrant"), String("*"), 15);
    EXPECT_EQ(1, sink->calls.load());
    // The other sinks do not get the inner line either: the guard is per thread.
    std::vector<std::string> const expected = {"[RENT]outside\n"};
    EXPECT_EQ(texts(), expected);
}

TEST_F(LogFixture, FilterChangesAreRefusedForUnknownSinksAndBadCategories) {
    EXPECT_EQ(int(Log::enable(String("no such sink"), String("*"), 15)), -1);
    EXPECT_EQ(int(Log::disable(String("no such sink"), String("ORVO"), 15)), -1);
    // A category is "*" or exactly four characters: lengths three, five and zero are refused, for
    // a sink that does exist.
    EXPECT_EQ(int(Log::enable(String("test.capture"), String("ORV"), 15)), -1);
    EXPECT_EQ(int(Log::enable(String("test.capture"), String("ORVOX"), 15)), -1);
    EXPECT_EQ(int(Log::enable(String("test.capture"), String(""), 15)), -1);
    EXPECT_EQ(int(Log::disable(String("console"), String("*"), 15)), 0) << "the console is a named sink";
}

TEST_F(LogFixture, RegistrationRefusesEmptyNamesAndUnboundWriters) {
    Log::logDelegate unbound;
    EXPECT_EQ(int(Log::delegateRegister(String("unbound"), unbound)), -1);
    Log::logDelegate sink;
    // The unary plus turns the lambda into a plain function pointer, which is what bindTo takes
    // here.
    sink.write.bindTo(+[](int, unsigned, String const&) { return Status(0); });
    EXPECT_EQ(int(Log::delegateRegister(String(""), sink)), -1);
    EXPECT_EQ(int(Log::delegateRegister(String(std::string(600, 'n').c_str()), sink)), -1);
    // enable serves as the lookup: it would return 0 if the refused registration had left an entry
    // behind.
    EXPECT_EQ(int(Log::enable(String("unbound"), String("*"), 15)), -1) << "nothing was registered";
}

TEST_F(LogFixture, LevelsNoSinkAdmitsAreNotFormatted) {
    // A stringizer that counts how often it is asked for its text.
    struct Counting : Stringizer {
        mutable int calls = 0;
        void append(String& out) const override {
            ++calls;
            out.append("c");
        }
    } counting;
    Stringizer const* values[] = {&counting};
    // Level 16 lies outside the mask 15, so no sink set up here wants the line and append is never
    // called. At INFO the argument is asked for its text once.
    Log::logFormat(16, "%0", 1, values);
    EXPECT_EQ(counting.calls, 0);
    Log::logFormat(Log::INFO, "%0", 1, values);
    EXPECT_EQ(counting.calls, 1);
}

// Dumps the memory ring through a pipe read on a thread of its own.
std::string dumpToString() {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    // The reader has to run during the dump: a pipe holds a limited amount, and a dump larger than
    // that would block in write with nobody emptying it.
    std::string dumped;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) dumped.append(buffer, size_t(n));
    });
    Log::dumpMemory(fds[1]);
    // Closing the write end is what gives the reader its end of file. It must happen before the
    // join, which would otherwise wait forever.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    return dumped;
}

TEST_F(LogFixture, MemoryRingKeepsTheLast256LinesInOrder) {
    Log::info("before the ring exists");
    Log::initializeMemDumpLogger();
    Log::initializeMemDumpLogger();  // once only: lines must not appear twice
    for (int i = 0; i < 300; ++i) Log::info("ring line %0", i);
    std::string dumped = dumpToString();
    std::string expected;
    // Of 300 lines the ring keeps 256, so the first 44, numbers 0 to 43, are overwritten and the
    // dump runs from 44 to 299. The line logged before the loop is gone too, whether or not an
    // earlier test had already made the ring.
    for (int i = 300 - 256; i < 300; ++i) expected += "ring line " + std::to_string(i) + "\n";
    EXPECT_EQ(dumped, expected);
    EXPECT_EQ(int(Log::dumpMemory(-1)), -1) << "a failed write is reported";
}

TEST_F(LogFixture, MemoryRingDumpsOnlyWholeLinesWhileThreadsWrite) {
    // Needed when this test runs alone; after the previous test it changes nothing.
    Log::initializeMemDumpLogger();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t, &stop] {
            // The writers stop on the flag or after 20000 lines, so they end even if the dumps
            // take long.
            for (int i = 0; !stop && i < 20000; ++i) {
                Log::debug("ring stress %0 %1 padding-padding-padding", t, i);
            }
        });
    }
    std::vector<std::string> dumps;
    for (int k = 0; k < 20; ++k) dumps.push_back(dumpToString());
    stop = true;
    for (std::thread& t : writers) t.join();
    // One more dump is taken after the writers are joined, when the ring is at rest.
    dumps.push_back(dumpToString());
    for (std::string const& dumped : dumps) {
        size_t start = 0;
        while (start < dumped.size()) {
            size_t end = dumped.find('\n', start);
            ASSERT_NE(end, std::string::npos) << "a dumped line was cut";
            std::string line = dumped.substr(start, end - start);
            int t = -1, i = -1;
            char tail[64] = {};
            // The ring may still hold lines of earlier tests, so other lines are checked for their
            // newline alone.
            if (line.rfind("ring stress", 0) == 0) {
                ASSERT_EQ(std::sscanf(line.c_str(), "ring stress %d %d %63s", &t, &i, tail), 3) << line;
                // sscanf would accept extra text after the tail, so the line is rebuilt from the
                // parsed numbers and compared whole. Pieces of two lines mixed in one slot would
                // show up here.
                EXPECT_EQ(line, "ring stress " + std::to_string(t) + " " + std::to_string(i) +
                                    " padding-padding-padding");
            }
            start = end + 1;
        }
    }
}

TEST_F(LogFixture, ConcurrentLoggersDeliverEveryLineWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) Log::debug("thread %0 line %1", t, i);
        });
    }
    for (std::thread& t : threads) t.join();
    std::vector<std::string> lines = texts();
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (std::string const& line : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        // This must be fatal, because t indexes next just below.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // Threads may interleave freely, but each one's numbers must run 0, 1, 2 and so on.
        // Together with the total of 8 * 200 = 1600 lines this shows that none was lost or
        // delivered twice.
        EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
    }
}

TEST(LoggerTest, CurrentAppNameIsEmpty) {
    EXPECT_TRUE(Logger::CurrentAppName.isEmpty());
}

}  // namespace

// A log that loses lines says so on standard error; a standard error on a socket whose peer went
// takes the note (or not) without SIGPIPE ending the process.
TEST(LogStateNote, ToASocketWhosePeerWentEndsNothing) {
    // The test runs in a child because it replaces standard error and may be killed by a signal,
    // neither of which may happen to the test program itself.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(2);
        // With the other end closed, a plain write to pair[0] fails with EPIPE and raises SIGPIPE.
        close(pair[1]);
        dup2(pair[0], STDERR_FILENO);
        // The default action is restored in case the child inherited an ignored SIGPIPE, which
        // would let the test pass without proving anything.
        signal(SIGPIPE, SIG_DFL);
        Log::sayLogState("console", true, EIO);
        // _exit leaves without running the exit handlers and stream flushes that the child copied
        // from the test program.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Exit status 2 means that the socket pair could not be made; death by a signal is reported
    // with the signal's name.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "exit status");
}
