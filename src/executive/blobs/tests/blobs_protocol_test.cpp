// Blob requests end to end: the target side of the host channel as start-up builds it, a stand-in
// of the execution loop that runs the blob field of the status exchange and the held request, and
// an independent host in Python (blobs_protocol_test.py, socket and struct only) that plays valid
// and malformed blob requests and checks every reply.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "executive/blobs/TavoBlobs.h"
#include "executive/tests/host_target_fixture.h"

extern char** environ;

namespace {

std::vector<char> gEcho;

// Keeps what the host pushes and gives it back on a pull.
int echo(TV_BLOB_CB_TYPE dir, BlobType* data, BlobSize* size, BlobUsrPtr)
{
    if (dir == HOST_TO_SUBSYS_CB) {
        const char* p = static_cast<const char*>(*data);
        gEcho.assign(p, p + *size);
    } else {
        *data = gEcho.data();
        *size = static_cast<BlobSize>(gEcho.size());
    }
    return 0;
}

void loop(std::atomic<bool>* stop)
{
    while (!*stop) {
        TavoHostRequest_Handle(0, nullptr);
        TavoBlobs_UpdateStatus(&StatusLocal, nullptr, 0, 1);
        if (statusBlobs == 2) TavoBlobs_Handle();
        TavoTargetRequest_Handle(-1, nullptr);
        usleep(1000);
    }
}

TEST(BlobsProtocol, PythonHostPushesPullsAndIsRefusedMalformedRequests)
{
    static char initDone = 0;
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("blobs", "127.0.0.1:17000", &initDone, 1000, &dir));
    ASSERT_EQ(0, TavoBlobs_Initialize());
    ASSERT_EQ(0, TavoBlobs_RegisterCallback("echo", echo, nullptr));
    ASSERT_EQ(0, TavoBlobs_RegisterCallback("STATIC_ACQ_INFO", echo, nullptr));
    std::string rp = std::to_string(TavoFromHost_Port()), sp = std::to_string(TavoToHost_GetTcpPort());
    std::string script = TAVO_BLOBS_PROTOCOL_SCRIPT;
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), const_cast<char*>(rp.c_str()),
                    const_cast<char*>(sp.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawnp(&pid, "python3", nullptr, nullptr, argv, environ));
    EXPECT_EQ(1, TavoHostRequest_FinishInit());
    EXPECT_EQ(1, TavoTargetRequest_FinishInit());
    EXPECT_EQ(0, TavoBlobs_MemInit());
    __atomic_store_n(&initDone, 1, __ATOMIC_RELEASE);
    TavoHostRequest_SetBuffers();

    std::atomic<bool> stop{false};
    std::thread loopThread(loop, &stop);
    int status = hosttarget::waitHost(pid, 120000);
    stop = true;
    loopThread.join();
    EXPECT_EQ(0, status) << "see the FAIL lines above";
    TavoBlobs_Close();
    hosttarget::stop(dir);
}

} // namespace
