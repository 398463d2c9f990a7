// The C log functions and the console sink. Console scenarios run in a child process (this same
// executable, started with TAVO_LOGC_CHILD set) whose fd 1 is a pipe made by the test, because the
// console takes its descriptor when the library loads.
#include "system/TavoLogC.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/Log.h"
#include "system/tests/alloc_counter.h"
#include "system/tests/log_capture.h"

extern char** environ;

namespace {

// ---- child side: runs before main and leaves with _exit, so gtest never starts ----

void childReport(char const* text) {
    char const* fd = std::getenv("TAVO_LOGC_RESULT_FD");
    if (fd == nullptr) return;
    ssize_t ignored = write(std::atoi(fd), text, std::strlen(text));
    (void)ignored;
}

void redirectStandardStreams() {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
}

int runChild(std::string const& mode) {
    if (mode == "redirected") {
        redirectStandardStreams();
        logInfo("console survives redirection");
        logWarning("a warning");
        logError("an error");
        logInfoNoEnter("no newline added|");
        logInfo("[ORVO]tagged\n");
        Log::report(Status(-1), "x", "f", "file.cpp", 3);
        Log::debug("detail line");
        Log::info("info line %0", 7);
        return 0;
    }
    if (mode == "full") {
        // Whether O_NONBLOCK leaked into fd 1 itself, before it is redirected.
        int flags = fcntl(1, F_GETFL);
        redirectStandardStreams();
        std::string line(100, 'x');
        for (int i = 0; i < 2000; ++i) {
            char text[160];
            std::snprintf(text, sizeof text, "line %04d %s", i, line.c_str());
            logInfo(text);
        }
        char result[64];
        std::snprintf(result, sizeof result, "%llu %d", logDroppedLineCount(),
                      (flags & O_NONBLOCK) != 0 ? 1 : 0);
        childReport(result);
        return 0;
    }
    if (mode == "limited") {
        // The file log meets a file size limit in its fifth line, then the limit is lifted. What the
        // process says goes to the result descriptor, as its standard error.
        char const* fd = std::getenv("TAVO_LOGC_RESULT_FD");
        if (fd == nullptr || dup2(std::atoi(fd), 2) != 2) return 3;
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        rlim_t hard = limit.rlim_max;
        limit.rlim_cur = 110;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        char text[32];
        for (int i = 0; i < 9; ++i) {
            if (i == 7) {
                limit.rlim_cur = hard;
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
            }
            std::snprintf(text, sizeof text, "line %d of twenty-five...", i);  // 25 bytes with "\n"
            logInfo(text);
        }
        return 0;
    }
    return 2;
}

[[maybe_unused]] int const gChild = [] {
    char const* mode = std::getenv("TAVO_LOGC_CHILD");
    if (mode != nullptr) _exit(runChild(mode));
    return 0;
}();

// ---- parent side ----

struct ChildResult {
    bool exited = false;
    int status = -1;
    std::string console;  // what reached the pipe on fd 1
    std::string report;   // what the child wrote on its result descriptor
};

std::string drain(int fd) {
    std::string out;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    return out;
}

// Starts this executable in the given mode with fd 1 on a pipe, or appending to stdoutFile when
// one is named. When readWhileRunning is false, nobody reads the pipe until the child has exited,
// so the pipe fills up.
ChildResult runInChild(char const* mode, std::vector<std::string> env, bool readWhileRunning,
                       std::string const& stdoutFile = std::string()) {
    ChildResult result;
    int out[2];
    int report[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) return result;
    env.push_back(std::string("TAVO_LOGC_CHILD=") + mode);
    env.push_back("TAVO_LOGC_RESULT_FD=" + std::to_string(report[1]));
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TAVO_LOG", 8) != 0) env.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};

    pid_t pid = fork();
    if (pid == 0) {
        int to = stdoutFile.empty() ? out[1] : open(stdoutFile.c_str(), O_WRONLY | O_APPEND);
        if (to < 0) _exit(126);
        dup2(to, 1);
        int flags = fcntl(report[1], F_GETFD);
        fcntl(report[1], F_SETFD, flags & ~FD_CLOEXEC);
        execve(self, argv, envp.data());
        _exit(127);
    }
    close(out[1]);
    close(report[1]);
    if (pid < 0) {
        close(out[0]);
        close(report[0]);
        return result;
    }
    if (readWhileRunning) result.console = drain(out[0]);
    // A child that blocks on the full pipe would never exit: bounded wait, then kill.
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        usleep(10000);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        result.exited = WIFEXITED(status);
        result.status = WEXITSTATUS(status);
    }
    if (!readWhileRunning) result.console = drain(out[0]);
    result.report = drain(report[0]);
    close(out[0]);
    close(report[0]);
    return result;
}

TEST(ConsoleSinkTest, KeepsWritingAfterTheStandardStreamsAreRedirected) {
    ChildResult child = runInChild("redirected", {}, true);
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 0);
    std::string const expected =
        "console survives redirection\n"
        "WARNING: a warning\n"
        "ERROR:   an error\n"
        "no newline added|"
        "[ORVO]tagged\n"
        "ERROR: file.cpp(3): f: check failed: x\n"
        "info line 7\n";
    EXPECT_EQ(child.console, expected);
}

TEST(ConsoleSinkTest, DetailSwitchAdmitsLevelOne) {
    struct Case {
        char const* value;
        bool admitted;
    };
    for (Case c : {Case{"ON", true}, Case{"on", false}, Case{"OFF", false}}) {
        SCOPED_TRACE(c.value);
        ChildResult child = runInChild("redirected", {std::string("TAVO_LOG_DETAIL=") + c.value}, true);
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.console.find("detail line\n") != std::string::npos, c.admitted);
        EXPECT_NE(child.console.find("info line 7\n"), std::string::npos);
    }
}

// The file's content; the file is removed.
std::string takeFile(char const* path) {
    std::string content;
    if (FILE* f = std::fopen(path, "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
        std::fclose(f);
    }
    unlink(path);
    return content;
}

TEST(ConsoleSinkTest, FileSinkNamedByTheEnvironmentGetsEveryLevel) {
    char path[] = "/tmp/tavo_logc_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ChildResult child = runInChild("redirected", {std::string("TAVO_LOG_FILE=") + path}, true);
    std::string content = takeFile(path);
    ASSERT_TRUE(child.exited);
    EXPECT_NE(content.find("console survives redirection\n"), std::string::npos);
    EXPECT_NE(content.find("ERROR:   an error\n"), std::string::npos);
    EXPECT_NE(content.find("detail line\n"), std::string::npos) << "the file admits level 1";
}

TEST(ConsoleSinkTest, AFileSinkThatCannotBeOpenedIsSaidWithItsCause) {
    ChildResult child = runInChild("limited", {"TAVO_LOG_FILE=/nonexistent-folder/x.log"}, true);
    ASSERT_TRUE(child.exited);
    EXPECT_NE(child.console.find("WARNING: cannot open TAVO_LOG_FILE /nonexistent-folder/x.log: No such file or "
                                 "directory; no file log\n"),
              std::string::npos)
        << child.console;
}

// Lines a file refuses are lost, said once on standard error, and said again once the file takes
// lines; a line it took in part does not run into the next. The same for the console on a file and
// for the TAVO_LOG_FILE sink.
struct RefusingFileCase {
    char const* name;
    bool console;  // the console writes to the file; else TAVO_LOG_FILE names it
    char const* label;
};

class RefusingFile : public ::testing::TestWithParam<RefusingFileCase> {};

TEST_P(RefusingFile, SaysWhenItLosesLinesAndWhenItTakesThemAgain) {
    RefusingFileCase const& c = GetParam();
    char path[] = "/tmp/tavo_logc_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ChildResult child = c.console ? runInChild("limited", {}, true, path)
                                  : runInChild("limited", {std::string("TAVO_LOG_FILE=") + path}, true);
    std::string content = takeFile(path);
    ASSERT_TRUE(child.exited);
    ASSERT_EQ(child.status, 0);
    auto line = [](int i) { return "line " + std::to_string(i) + " of twenty-five...\n"; };
    // The line the limit cut keeps its first 10 bytes, on a line of its own.
    std::string kept = line(0) + line(1) + line(2) + line(3) + "line 4 of \n" + line(7) + line(8);
    EXPECT_EQ(content, kept);
    std::string label = c.console ? std::string(c.label) : std::string(c.label) + path;
    EXPECT_EQ(child.report, label + ": a line could not be written (File too large); its lines are lost until it "
                                    "can be written again\n" + label + ": written again\n");
}

INSTANTIATE_TEST_SUITE_P(Sinks, RefusingFile,
                         ::testing::Values(RefusingFileCase{"Console", true, "console"},
                                           RefusingFileCase{"FileSink", false, "log file "}),
                         [](::testing::TestParamInfo<RefusingFileCase> const& info) { return info.param.name; });

TEST(ConsoleSinkTest, DropsAndCountsLinesInsteadOfBlockingOnAFullPipe) {
    ChildResult child = runInChild("full", {}, false);
    ASSERT_TRUE(child.exited) << "the child blocked on the full pipe";
    ASSERT_EQ(child.status, 0);
    unsigned long long dropped = 0;
    int leaked = -1;
    ASSERT_EQ(std::sscanf(child.report.c_str(), "%llu %d", &dropped, &leaked), 2) << child.report;
    EXPECT_EQ(leaked, 0) << "fd 1 itself must stay blocking";
    EXPECT_GT(dropped, 0u);

    // Every line that got through is whole, and none is missing without being counted.
    size_t received = 0;
    size_t start = 0;
    int previous = -1;
    while (start < child.console.size()) {
        size_t end = child.console.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "a line was cut";
        std::string line = child.console.substr(start, end - start);
        int number = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "line %d", &number), 1) << line;
        EXPECT_EQ(line.size(), 110u);
        EXPECT_GT(number, previous);
        previous = number;
        ++received;
        start = end + 1;
    }
    EXPECT_GT(received, 0u);
    EXPECT_EQ(received + dropped, 2000u);
}

// ---- in-process: the C functions and the capture sink ----

class CFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogTest::Capture::instance().clear();
        Log::enable(String("test.capture"), String("*"), 15);
        Log::disable(String("console"), String("*"), 15);
    }
    void TearDown() override { Log::enable(String("console"), String("*"), Log::INFO | Log::WARNING | Log::ERROR); }
};

TEST_F(CFunctionsTest, LevelsAndNewlines) {
    logInfo("info");
    logInfo("info with newline\n");
    logInfoNoEnter("no enter");
    logWarning("warn");
    logError("err\n");
    logInfo(nullptr);
    logInfo("");
    logInfoNoEnter("");
    logInfo("[ORVO]tagged");
    std::vector<LogTest::Line> lines = LogTest::Capture::instance().lines();
    struct Expected {
        int level;
        char const* text;
    };
    std::vector<Expected> const expected = {
        {2, "info\n"}, {2, "info with newline\n"}, {2, "no enter"}, {4, "warn\n"},
        {8, "err\n"},  {2, "\n"},                  {2, "[ORVO]tagged\n"},
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, expected[i].level) << i;
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
    }
    EXPECT_EQ(lines.back().category, LogTest::category("ORVO"));
}

TEST_F(CFunctionsTest, AllocateNothing) {
    if (!kAllocationsCounted) GTEST_SKIP() << "the sanitizer owns malloc";
    AllocTest::Scope scope;
    logInfo("one");
    logInfoNoEnter("two\n");
    logWarning("three");
    logError("four");
    EXPECT_EQ(scope.count(), 0);
    EXPECT_EQ(LogTest::Capture::instance().lines().size(), 4u);
}

TEST_F(CFunctionsTest, StillReachTheSinkAfterFdOneIsReopenedOnDevNull) {
    int saved = dup(1);
    ASSERT_GE(saved, 0);
    int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    dup2(null, 1);
    close(null);
    logInfo("after redirection");
    logError("error after redirection");
    dup2(saved, 1);
    close(saved);
    std::vector<std::string> const expected = {"after redirection\n", "error after redirection\n"};
    EXPECT_EQ(LogTest::Capture::instance().texts(), expected);
}

TEST_F(CFunctionsTest, OverlongLinesAreCutNotOverrun) {
    std::string text(5000, 'y');
    logInfo(text.c_str());
    std::vector<std::string> lines = LogTest::Capture::instance().texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 1023u);
    EXPECT_EQ(lines[0].back(), '\n');
}

}  // namespace
