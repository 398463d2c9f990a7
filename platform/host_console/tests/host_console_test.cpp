// The host console against the executive's host channel: its commands reach the model as system
// commands, it prints every reply, and its keep-alive holds the connection past the target's 7 s
// silence limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "console_spawn.h"
#include "executive/tests/host_target_fixture.h"

namespace {

// Its address goes to hosttarget::start; runConsole sets it once both FinishInit calls have
// returned.
char gInitDone = 0;

// Runs the console with `args`, feeding the target's start-up meanwhile; returns its output.
std::string runConsole(std::vector<std::string> args, int* exitStatus)
{
    int output = -1;
    pid_t pid = spawnConsole(std::move(args), &output);
    // The caller's exit status stays untouched here, so its initial -1 fails the WIFEXITED check.
    if (pid <= 0) return "";
    // The console must already be spawned: these two calls finish the target's start-up with it as
    // the peer.
    EXPECT_EQ(1, TavoHostRequest_FinishInit());
    EXPECT_EQ(1, TavoTargetRequest_FinishInit());
    __atomic_store_n(&gInitDone, 1, __ATOMIC_RELEASE);
    std::atomic<bool> stop{false};
    std::thread loop(hosttarget::loopStandIn, &stop);
    std::string text;
    char buf[4096];
    for (;;) {
        pollfd p{output, POLLIN, 0};
        // The limit is on silence, not on the whole run: each chunk of output restarts the 60 s,
        // well above the 8 s sleep the test asks for. A console killed here fails the caller's
        // WIFEXITED check.
        if (poll(&p, 1, 60000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(output, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(output);
    waitpid(pid, exitStatus, 0);
    // The loop runs until the console has been reaped, so requests are still served up to its last
    // command; the join lets the caller read the target's globals without a race.
    stop = true;
    loop.join();
    return text;
}

TEST(HostConsole, DrivesThePartitionAndKeepsTheConnection)
{
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("console", "127.0.0.1", &gInitDone, 0, &dir));
    TavoHostRequest_SetBuffers();

    int status = -1;
    // The 8 s sleep outlasts the 7 s silence limit, so only the 2 s keep-alive can keep the
    // connection open for the feedback that follows.
    std::string out = runConsole({"--recv-port", std::to_string(TavoFromHost_Port()), "--send-port",
                                  std::to_string(TavoToHost_GetTcpPort()), "--keepalive", "2", "--wait", "1",
                                  "pause", ",", "calc-step", "0.002", ",", "calc-step", "0", ",", "step", ",",
                                  "execute", ",", "sleep", "8", ",", "feedback"},
                                 &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    const char* expected[] = {
        "reply client=0 cmd=7 inst=0 status=0",  "reply client=0 cmd=8 inst=0 status=0",
        "reply client=0 cmd=8 inst=0 status=22", "reply client=0 cmd=10 inst=0 status=0",
        "reply client=0 cmd=9 inst=0 status=0",  "reply client=0 cmd=16 inst=0 status=0",
        "reply client=0 cmd=29 inst=-1",         "print: ERROR:   Could not set the Step size",
    };
    // Each search starts at the beginning of the output, so the order of the replies is not
    // checked.
    for (const char* line : expected) EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("closed by the target")) << out;
    // The refused step of 0 (status 22) must leave the accepted 0.002 in place.
    EXPECT_DOUBLE_EQ(0.002, calcStep);
    EXPECT_EQ(TAVO_STATE_RUN, TavoExecState);

    hosttarget::stop(dir);
}

} // namespace
