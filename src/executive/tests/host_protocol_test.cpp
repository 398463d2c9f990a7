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

#include "executive/tests/host_target_fixture.h"

extern char** environ;

namespace {

std::string scriptPath()
{
#ifdef TAVO_HOST_PROTOCOL_SCRIPT
    return TAVO_HOST_PROTOCOL_SCRIPT;
#else
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/') + 1) + "host_protocol_test.py";
#endif
}

TEST(HostProtocol, PythonHostPlaysItsTable)
{
    static char initDone = 0;
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("protocol", "127.0.0.1:17000", &initDone, 1000, &dir));
    const int recvPort = TavoFromHost_Port();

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
    std::thread loop(hosttarget::loopStandIn, &stop);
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

    hosttarget::stop(dir);
}

} // namespace
