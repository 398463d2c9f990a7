// The host console against the executive's host channel: its commands reach the model as system
// commands, it prints every reply, and its keep-alive holds the connection past the target's 7 s
// silence limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

#include "executive/TavoHostChannel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoHostSend.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoTargetRequest.h"

extern char** environ;

namespace {

char gInitDone = 0;

void loopStandIn(std::atomic<bool>* stop)
{
    while (!*stop) {
        TavoHostRequest_Handle(0, nullptr);
        if (ButtonCommand == TAVO_BUTTON_PAUSE) TavoExecState = TAVO_EXEC_PAUSED;
        if (ButtonCommand == TAVO_BUTTON_EXECUTE) TavoExecState = TAVO_EXEC_RUNNING;
        if (ButtonCommand != 0) {
            ButtonCommand = 0;
            TavoSystemCtrl_Feedback(nullptr);
        }
        TavoTargetRequest_Handle(-1, nullptr);
        usleep(1000);
    }
}

// Runs the console with `args`, feeding the target's start-up meanwhile; returns its output.
std::string runConsole(std::vector<std::string> args, int* exitStatus)
{
    int out[2];
    if (pipe(out) != 0) return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    args.insert(args.begin(), TAVO_HOST_CONSOLE_PATH);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, TAVO_HOST_CONSOLE_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return "";
    }
    EXPECT_EQ(1, TavoHostRequest_FinishInit());
    EXPECT_EQ(1, TavoTargetRequest_FinishInit());
    __atomic_store_n(&gInitDone, 1, __ATOMIC_RELEASE);
    std::atomic<bool> stop{false};
    std::thread loop(loopStandIn, &stop);
    std::string text;
    char buf[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    waitpid(pid, exitStatus, 0);
    stop = true;
    loop.join();
    return text;
}

TEST(HostConsole, DrivesThePartitionAndKeepsTheConnection)
{
    char dir[] = "/tmp/tavo_host_console_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    ASSERT_EQ(0, chdir(dir));
    static char model[64];
    snprintf(model, sizeof model, "consoletest%d", static_cast<int>(getpid()));
    MODEL_NAME = model;
    std::string memName = std::string("TV_TR_SYS_") + model;
    ASSERT_EQ(0, TavoSystemCtrl_Init(memName.c_str(), &sysMem, &sysMem_hd, 1000));
    TavoHostPeer_SetController("127.0.0.1");
    TavoExecState = TAVO_EXEC_RUNNING;
    TavoMaster = 1;
    calcStep = 0.001;

    HR_Init_Struct hr{};
    hr.recvProtocol = HOST_COMM_TCP;
    hr.threadLocation = 1;
    hr.pbModelInitDone = &gInitDone;
    ASSERT_EQ(0, TavoHostRequest_Init(&hr));
    static uint16_t sendPort = 0;
    TR_Init_Struct tr{};
    tr.pSysMem = TavoSysMem();
    tr.pTcpPort = &sendPort;
    tr.sendProtocol = HOST_COMM_TCP;
    tr.cmdThread[TO_HOST] = TR_SEND_THREAD;
    tr.cmdThread[TO_FILE] = TR_SEND_THREAD;
    ASSERT_EQ(0, TavoTargetRequest_Init(&tr));
    for (int i = 0; i < 500 && TavoToHost_GetTcpPort() <= 0; ++i) usleep(10000);
    TavoHostRequest_SetBuffers();

    int status = -1;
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
    for (const char* line : expected) EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("closed by the target")) << out;
    EXPECT_DOUBLE_EQ(0.002, calcStep);
    EXPECT_EQ(TAVO_EXEC_RUNNING, TavoExecState);

    TavoTargetRequest_Close();
    TavoHostRequest_Close();
    TavoSystemCtrl_Stop(&sysMem, &sysMem_hd);
    std::string cmd = std::string("rm -rf ") + dir;
    EXPECT_EQ(0, system(cmd.c_str()));
}

} // namespace
