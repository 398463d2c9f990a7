// The target side of the host channel as start-up builds it (system memory, receive side, target
// request layer with its send thread, all over TCP on loopback) and a stand-in of the execution
// loop that serves it, for tests that drive the target from a separate host process.
//
// Thread-safety: start and stop from the test's main thread; the loop stand-in runs on one thread
// of its own, like the execution loop it stands for.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "executive/TavoHostChannel.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoHostSend.h"
#include "executive/TavoSysReply.h"
#include "executive/TavoTargetRequest.h"

namespace hosttarget {

// What the execution loop does with the host's commands, reduced to the state changes and the
// feedbacks the host waits for.
inline void loopStandIn(std::atomic<bool>* stop)
{
    while (!*stop) {
        TavoHostRequest_Handle(0, nullptr);
        switch (ButtonCommand) {
        case TAVO_BUTTON_PAUSE: TavoExecState = TAVO_STATE_PAUSE; break;
        case TAVO_BUTTON_EXECUTE: TavoExecState = TAVO_STATE_RUN; break;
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

// Enters a fresh "/tmp/tavo_host_<tag>_XXXXXX" (its path in *dir), names the model "<tag>test<pid>",
// opens system memory, accepts `controller` as the host and starts both sides of the channel, the
// running master partition's, waiting for the send port. Call under ASSERT_NO_FATAL_FAILURE.
inline void start(const char* tag, const char* controller, char* initDone, int cpuMhz, std::string* dir)
{
    std::string tmpl = std::string("/tmp/tavo_host_") + tag + "_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    *dir = tmpl;
    ASSERT_EQ(0, chdir(dir->c_str()));
    static char model[64];
    snprintf(model, sizeof model, "%stest%d", tag, static_cast<int>(getpid()));
    MODEL_NAME = model;
    std::string memName = std::string("TV_TR_SYS_") + model;
    ASSERT_EQ(0, TavoSystemCtrl_Init(memName.c_str(), &sysMem, &sysMem_hd, 1000));
    ASSERT_EQ(0, TavoHostPeer_SetController(controller));
    TavoExecState = TAVO_STATE_RUN;
    TavoMaster = 1;
    calcStep = 0.001;

    HR_Init_Struct hr{};
    hr.recvProtocol = HOST_COMM_TCP;
    hr.threadLocation = 1;
    hr.pbModelInitDone = initDone;
    hr.cpuMhz = cpuMhz;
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
    ASSERT_GT(TavoToHost_GetTcpPort(), 0);
}

// Waits at most `limitMs` for the host process `pid` (killed after that, with a failure): its exit
// status, or -1 when it did not exit by itself.
inline int waitHost(pid_t pid, int limitMs)
{
    int status = -1;
    for (int waited = 0;; waited += 20) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (waited >= limitMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the host process did not finish";
            return -1;
        }
        usleep(20000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Closes what start opened and removes its directory.
inline void stop(const std::string& dir)
{
    TavoTargetRequest_Close();
    TavoHostRequest_Close();
    TavoHostRequest_ResetHandlers();
    TavoSystemCtrl_Stop(&sysMem, &sysMem_hd);
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(0, system(cmd.c_str()));
}

} // namespace hosttarget
