// The console's "acquire" against a partition with one host acquisition group and no trigger
// block: the console sizes the group's frames, makes it run free, and with a host-ready after
// each frame receives frame after frame, each counted once and as long as its header says, and
// each following the previous one without a lost step.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console_spawn.h"
#include "executive/TavoInit.h"
#include "executive/TavoModelLink.h"
#include "executive/acquisition/TavoAcquisition.h"
#include "executive/tests/host_target_fixture.h"

extern char** environ;

namespace {

constexpr double kStep = 0.001;
double gT = 0;
double gSig[3];

}  // namespace

extern "C" double Tavo_rtmGetT(void*) { return gT; }
extern "C" double Tavo_rtsiGetFixedStepSize(void*) { return kStep; }

namespace {

// The executive reaches this test's model through its model table.
TavoModelLink testModel()
{
    TavoModelLink m{};
    m.getT = Tavo_rtmGetT;
    m.getFixedStepSize = Tavo_rtsiGetFixedStepSize;
    return m;
}
const TavoModelLink kTestModel = testModel();
const bool gTestModelSet = (TavoModelLink_Set(&kTestModel), true);

}  // namespace

namespace {

char gInitDone = 0;

// The execution loop reduced to what the acquisition needs: host requests, the status exchange,
// one sampled step and the target's sending.
void loop(std::atomic<bool>* stop)
{
    static int model;
    for (long k = 0; !*stop; ++k) {
        TavoHostRequest_Handle(0, nullptr);
        UpdateStatusGlobal(&StatusLocal, nullptr);
        for (int i = 0; i < 3; ++i) gSig[i] = static_cast<double>(k * (i + 1));
        gT = kStep * k;
        TavoAcq_Data(&model, 1);
        TavoTargetRequest_Handle(-1, nullptr);
        usleep(500);
    }
}

TEST(HostConsoleAcquire, FramesArriveOneAHostReadyAndAreCounted)
{
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("conacq", "127.0.0.1", &gInitDone, 1000, &dir));
    nbSubSys = 1;
    FWrate = 1;
    memset(&StatusLocal, 0, sizeof StatusLocal);
    memset(&StatusRequest, 0, sizeof StatusRequest);
    ASSERT_EQ(TavoAcq_Init(nullptr), 0);
    const double* sig[] = {&gSig[0], &gSig[1], &gSig[2]};
    ASSERT_EQ(TavoAcq_Register(sig, 3, 1), 0);  // group 2: its client is 7
    setenv("AcquisitionMemory", "1,100", 1);
    ASSERT_EQ(TavoAcq_MemInit(nullptr), 0);
    unsetenv("AcquisitionMemory");
    ASSERT_EQ(TavoProbeCtrl_Init(), 0);
    // As in the simulation modes, a step waits for the host to take a frame instead of dropping
    // samples: what the console counts does not then hang on how fast a loaded machine runs it.
    TavoSimulationMode = 1;

    int output = -1;
    pid_t pid = spawnConsole({"--recv-port", std::to_string(TavoFromHost_Port()), "--send-port",
                              std::to_string(TavoToHost_GetTcpPort()), "--wait", "1.5", "--values", "acquire", "2", "40"},
                             &output);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(1, TavoHostRequest_FinishInit());
    EXPECT_EQ(1, TavoTargetRequest_FinishInit());
    __atomic_store_n(&gInitDone, 1, __ATOMIC_RELEASE);
    TavoHostRequest_SetBuffers();
    std::atomic<bool> stop{false};
    std::thread loopThread(loop, &stop);
    std::string text;
    char buf[4096];
    for (;;) {
        pollfd p{output, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(output, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(output);
    int status = -1;
    waitpid(pid, &status, 0);
    stop = true;
    loopThread.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;

    // 40 samples of 3 signals: 7 + 26 + 40 * 3 * 8 bytes a frame.
    const std::string bytes = std::to_string(7 + 26 + 40 * 3 * 8);
    std::regex frame("frame group=2 count=(\\d+) bytes=" + bytes + "\n");
    long expected = 1;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), frame); it != std::sregex_iterator(); ++it, ++expected)
        EXPECT_EQ(std::stol((*it)[1]), expected) << text;
    EXPECT_GE(expected - 1, 3) << "frame after frame, each asked by a host-ready:\n" << text;
    EXPECT_NE(std::string::npos, text.find("reply client=7 cmd=62 ")) << text;
    EXPECT_NE(std::string::npos, text.find("frames received: " + std::to_string(expected - 1))) << text;
    EXPECT_EQ(std::string::npos, text.find("longer than announced")) << text;
    // Each frame's samples follow the previous frame's without a step lost: the console reads the
    // first sample's pass from the header and counts what lies between two frames.
    std::regex samples("samples group=2 first=(\\d+) count=40 gap=(\\d+)\n");
    long next = -1, frames = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), samples); it != std::sregex_iterator(); ++it, ++frames) {
        long first = std::stol((*it)[1]);
        if (next >= 0) {
            EXPECT_EQ(first, next) << text;
        }
        EXPECT_EQ((*it)[2], next < 0 ? "0" : std::to_string(first - next)) << text;
        next = first + 40;
    }
    EXPECT_EQ(frames, expected - 1) << "a samples line with every frame:\n" << text;
    EXPECT_NE(std::string::npos, text.find("samples lost between frames: 0\n")) << text;
    // With every frame its latest sample's values in signal order: signal i of step k is
    // k * (i + 1), and step k is pass k (the frame's last, not its first sample).
    std::regex values("values group=2 pass=(\\d+) count=3 (\\S+) (\\S+) (\\S+)\n");
    long lines = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), values); it != std::sregex_iterator(); ++it, ++lines) {
        const long pass = std::stol((*it)[1]);
        const double v1 = std::stod((*it)[2]);
        EXPECT_DOUBLE_EQ(std::stod((*it)[3]), 2 * v1) << text;
        EXPECT_DOUBLE_EQ(std::stod((*it)[4]), 3 * v1) << text;
        EXPECT_DOUBLE_EQ(v1, static_cast<double>(pass)) << "the frame's last sample, not another:\n" << text;
    }
    EXPECT_EQ(lines, expected - 1) << "a values line with every frame:\n" << text;

    hosttarget::stop(dir);
    TavoAcq_FreeGroups();
}

}  // namespace
