// The host protocol end to end: the target side is set up as start-up does it (receive thread,
// target request layer with its send thread, system memory, prints posted to the host), a small
// stand-in of the execution loop dispatches requests and serves the replies, and an independent
// host written in Python (host_protocol_test.py, socket and struct only) plays its table of valid
// and malformed requests against it, checking every reply.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "executive/TavoHostChannel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoHostSend.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoTargetRequest.h"

extern char** environ;

namespace {

std::string scriptPath()
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/') + 1) + "host_protocol_test.py";
}

// What the execution loop does with the host's commands, reduced to the state changes and the
// feedbacks the host waits for.
void loopStandIn(std::atomic<bool>* stop)
{
    while (!*stop) {
        TavoHostRequest_Handle(0, nullptr);
        switch (ButtonCommand) {
        case TAVO_BUTTON_PAUSE: TavoExecState = TAVO_EXEC_PAUSED; break;
        case TAVO_BUTTON_EXECUTE: TavoExecState = TAVO_EXEC_RUNNING; break;
        default: break;
        }
        if (ButtonCommand != 0) {
            ButtonCommand = 0;
            TavoSystemCtrl_Feedback(nullptr);
        }
        TavoTargetRequest_Handle(-1, nullptr);
        usleep(1000);
    }
}

TEST(HostProtocol, PythonHostPlaysItsTable)
{
    char dir[] = "/tmp/tavo_host_protocol_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    ASSERT_EQ(0, chdir(dir));
    static char model[64];
    snprintf(model, sizeof model, "protocoltest%d", static_cast<int>(getpid()));
    MODEL_NAME = model;
    std::string memName = std::string("TV_TR_SYS_") + model;
    ASSERT_EQ(0, TavoSystemCtrl_Init(memName.c_str(), &sysMem, &sysMem_hd, 1000));
    ASSERT_EQ(0, TavoHostPeer_SetController("127.0.0.1:17000"));
    TavoExecState = TAVO_EXEC_RUNNING;
    TavoMaster = 1;
    calcStep = 0.001;

    static char initDone = 0;
    HR_Init_Struct hr{};
    hr.recvProtocol = HOST_COMM_TCP;
    hr.threadLocation = 1;
    hr.pbModelInitDone = &initDone;
    hr.cpuMhz = 1000;
    ASSERT_EQ(0, TavoHostRequest_Init(&hr));
    const int recvPort = TavoFromHost_Port();

    static uint16_t sendPort = 0;
    TR_Init_Struct tr{};
    tr.pSysMem = TavoSysMem();
    tr.pTcpPort = &sendPort;
    tr.sendProtocol = HOST_COMM_TCP;
    tr.cmdThread[TO_HOST] = TR_SEND_THREAD;
    tr.cmdThread[TO_FILE] = TR_SEND_THREAD;
    ASSERT_EQ(0, TavoTargetRequest_Init(&tr));
    for (int i = 0; i < 500 && TavoToHost_GetTcpPort() <= 0; ++i) usleep(10000);
    ASSERT_GT(TavoToHost_GetTcpPort(), 0);

    std::string script = scriptPath();
    std::string rp = std::to_string(recvPort), sp = std::to_string(TavoToHost_GetTcpPort());
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), const_cast<char*>(rp.c_str()),
                    const_cast<char*>(sp.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawnp(&pid, "python3", nullptr, nullptr, argv, environ));

    EXPECT_EQ(1, TavoHostRequest_FinishInit());
    EXPECT_EQ(1, TavoTargetRequest_FinishInit());
    __atomic_store_n(&initDone, 1, __ATOMIC_RELEASE);
    TavoHostRequest_SetBuffers();

    std::atomic<bool> stop{false};
    std::thread loop(loopStandIn, &stop);
    int status = -1;
    for (int waited = 0; waited < 120000; waited += 50) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        usleep(50000);
        if (waited + 50 >= 120000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the Python host did not finish";
        }
    }
    stop = true;
    loop.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the FAIL lines above";

    TavoTargetRequest_Close();
    TavoHostRequest_Close();
    TavoHostRequest_ResetHandlers();
    TavoSystemCtrl_Stop(&sysMem, &sysMem_hd);
    std::string cmd = std::string("rm -rf ") + dir;
    EXPECT_EQ(0, system(cmd.c_str()));
}

} // namespace
