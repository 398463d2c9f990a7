// Close-down and signals: the stop signals raise the loop's stop flag (the warning printed later,
// outside the handler, only at print level 3 and below), SIGPIPE is ignored, SIGCHLD reaps the watchdog and no other child, the overrun summary
// lines, and a close-down after a half-done or absent start-up that touches nothing it lacks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "executive/TavoClose.h"
#include "executive/TavoCpu.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoRtMemory.h"
#include "executive/TavoSocket.h"
#include "executive/TavoSysReply.h"
#include "system/TavoLogC.h"

namespace {

// The sink runs inside signal handlers: it copies into fixed storage and allocates nothing.
struct CapturedLines {
    static constexpr int kMax = 64;
    char text[kMax][512];
    int count = 0;
    void clear() { count = 0; }
    bool empty() const { return count == 0; }
} gLines;
void captureSink(void*, const char*, const char* text, int length) {
    if (gLines.count >= CapturedLines::kMax) return;
    int n = length < 511 ? length : 511;
    memcpy(gLines.text[gLines.count], text, static_cast<size_t>(n));
    gLines.text[gLines.count][n] = '\0';
    ++gLines.count;
}
int countLines(const std::string& part) {
    int n = 0;
    for (int i = 0; i < gLines.count; ++i) n += std::string(gLines.text[i]).find(part) != std::string::npos;
    return n;
}

class CloseDownTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log builds its tables on first use; do that here, not inside the first signal handler.
        logInfoNoEnter("\n");
        gLines.clear();
        TavoSetPrintSink(captureSink, nullptr);
        GBLbuf.stopExecutionFlag = 0;
        TavoExecState = TAVO_STATE_RUN;
        TavoSetSignalHandlers();
    }
    void TearDown() override {
        TavoSetPrintSink(nullptr, nullptr);
        global_print_level = ALWAYS_LEVEL;
        GBLbuf.stopExecutionFlag = 0;
        signal(SIGCHLD, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGUSR1, SIG_DFL);
        signal(SIGUSR2, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
    }
};

// A handler never prints (the print takes the post lock, which the interrupted thread may hold):
// the line comes from TavoReportStopRequest, once, at print level 3 and below.
TEST_F(CloseDownTest, StopSignalsRaiseTheStopFlagAndPrintOnlyOutsideTheHandler) {
    struct Case {
        int sig;
        const char* text;
    } cases[] = {{SIGTERM, "Receiving signal 15. Stopping!"}, {SIGINT, "Receiving signal 2. Stopping!"},
                 {SIGHUP, "Receiving signal 1. Stopping!"}, {SIGQUIT, "Receiving signal 3. Stopping!"},
                 {SIGUSR1, "Receiving user signal 10. Stopping!"}};
    for (const auto& c : cases) {
        for (int level : {DEB_INIT_LEVEL, ALWAYS_LEVEL}) {
            TavoSetSignalHandlers();
            GBLbuf.stopExecutionFlag = 0;
            global_print_level = level;
            gLines.clear();
            raise(c.sig);
            EXPECT_EQ(GBLbuf.stopExecutionFlag, 1) << c.sig;
            EXPECT_EQ(TavoStopRequested, 1) << c.sig;
            EXPECT_TRUE(gLines.empty()) << "the handler printed for signal " << c.sig;
            TavoReportStopRequest();
            TavoReportStopRequest();
            EXPECT_EQ(countLines(c.text), level == DEB_INIT_LEVEL ? 1 : 0) << c.sig;
            EXPECT_EQ(TavoStoppedOnFailure(), 0) << "a stop signal is a clean stop";
        }
    }
}

TEST_F(CloseDownTest, BrokenPipeNeverEndsTheProcess) {
    raise(SIGPIPE);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
    EXPECT_EQ(GBLbuf.stopExecutionFlag, 0);
}

TEST_F(CloseDownTest, Usr2StopsTheRateThreads) {
    baseSig = 0;
    subSig = 0;
    raise(SIGUSR2);
    EXPECT_EQ(baseSig, 1);
    EXPECT_EQ(subSig, 1);
    EXPECT_EQ(GBLbuf.stopExecutionFlag, 0);
}

// Regression: SIGCHLD once reaped any child, stealing the exit status of children that other units
// start and wait for.
TEST_F(CloseDownTest, ChildGoneLeavesOtherChildrenToTheirParent) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(7);
    usleep(200000);  // SIGCHLD has been handled by now
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(GBLbuf.stopExecutionFlag, 0) << "a child that is not the watchdog must not stop the run";
    EXPECT_EQ(pidChildDied, 0);
}

TEST_F(CloseDownTest, OverrunSummaryLines) {
    TavoOverrunRecord records[3] = {{10, 0}, {20, 0}, {30, 0}};
    struct Case {
        int limit, count;
        int errors, warnings, perOverrun;
        const char* countLine;
    } cases[] = {
        {3, 3, 1, 0, 3, "3 OVERRUNS detected."},
        {0, 1, 0, 1, 0, "1 OVERRUN detected."},
        {5, 2, 0, 1, 2, "2 OVERRUNS detected."},
        {-1, 4, 0, 0, 0, nullptr},  // overruns not detected: no summary
        {3, 0, 0, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        gLines.clear();
        TavoStopOnOverrun = c.limit;
        TavoNbOverrun = c.count;
        Overrun = records;
        PrintOverrunMsg();
        EXPECT_EQ(countLines("Stopping simulation."), c.errors) << c.limit << "/" << c.count;
        EXPECT_EQ(countLines("] Overrun detected."), c.perOverrun) << c.limit << "/" << c.count;
        if (c.countLine) {
            EXPECT_EQ(countLines(c.countLine), 1) << c.countLine;
        } else {
            EXPECT_EQ(countLines("detected."), 0);
        }
    }
    Overrun = nullptr;
    TavoStopOnOverrun = 0;
    TavoNbOverrun = 0;
}

TEST_F(CloseDownTest, CloseWithoutStartupTouchesNothing) {
    ASSERT_EQ(memRT, nullptr);
    EXPECT_EQ(TavoClose(), 0);
    EXPECT_EQ(TavoClose(), 0);
    EXPECT_EQ(TavoExecState, TAVO_STATE_RESET);
    EXPECT_EQ(memRT, nullptr);
    EXPECT_EQ(TavoSysMem(), nullptr);
}

}  // namespace
