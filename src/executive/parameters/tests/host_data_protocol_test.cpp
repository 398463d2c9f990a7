// Parameter and signal requests end to end: the target side of the host channel as start-up
// builds it, a stand-in of the execution loop that applies an agreed parameter change and reports
// it as the status exchange does, and an independent host in Python
// (host_data_protocol_test.py, socket and struct only) that plays valid and malformed requests.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "executive/TavoInit.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoStatusExchange.h"
#include "executive/parameters/TavoParameters.h"
#include "executive/tests/host_target_fixture.h"
#include "executive/TavoExternal.h"
#include "executive/TavoModelLink.h"

extern char** environ;

namespace {
double gParams[16];
double gSignals[4] = {10.5, 11.5, 12.5, 13.5};
int gModel = 0;
} // namespace

extern "C" {
void* Tavo_rtmGetDefaultParam(void*) { return gParams; }
int Tavo_rtmGetNumBlockParams(void*) { return 16; }
unsigned TavoGetTotalNumParameters(void) { return 16; }
// Records {parameter id, element, value}: one parameter of 16 elements.
void TavoCopyParametersWithIdAndIndex(void* out, unsigned count, unsigned skip)
{
    char* p = static_cast<char*>(out);
    for (unsigned i = 0; i < count && skip + i < 16; ++i, p += 16) {
        uint32_t id = 0, element = skip + i;
        memcpy(p, &id, 4);
        memcpy(p + 4, &element, 4);
        memcpy(p + 8, &gParams[skip + i], 8);
    }
}
void* TavoGetSignalAdress(unsigned s, unsigned e) { return s == 2 && e < 4 ? &gSignals[e] : nullptr; }
}

namespace {

void loop(std::atomic<bool>* stop)
{
    while (!*stop) {
        TavoHostRequest_Handle(0, nullptr);
        if (parameterCommand) {
            parameterCommand = 0;
            if (TavoParameter_Update(&gModel) == 3) TavoParameter_Feedback(49, 0, "Successfully updated model parameters");
        }
        TavoTargetRequest_Handle(-1, nullptr);
        usleep(1000);
    }
}

TEST(HostDataProtocol, PythonHostSetsReadsAndIsRefusedMalformedRequests)
{
    static char initDone = 0;
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("hostdata", "127.0.0.1:17000", &initDone, 1000, &dir));
    for (int i = 0; i < 16; ++i) gParams[i] = i;
    pRtModel = &gModel;
    double block[3] = {0, 0, 0};
    TavoRecvSimulinkData = TavoRecvSimulinkStruct{1, 3, block};
    TavoNumParamsValues = 16;
    TavoNumParamsPages = 1;
    TavoNumParamsLastPageValues = 16;

    std::string rp = std::to_string(TavoFromHost_Port()), sp = std::to_string(TavoToHost_GetTcpPort());
    std::string script = TAVO_HOST_DATA_PROTOCOL_SCRIPT;
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), const_cast<char*>(rp.c_str()),
                    const_cast<char*>(sp.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawnp(&pid, "python3", nullptr, nullptr, argv, environ));
    EXPECT_EQ(1, TavoHostRequest_FinishInit());
    EXPECT_EQ(1, TavoTargetRequest_FinishInit());
    EXPECT_EQ(0, TavoParameter_Init());
    EXPECT_EQ(0, TavoSignals_Alloc());
    __atomic_store_n(&initDone, 1, __ATOMIC_RELEASE);
    TavoHostRequest_SetBuffers();

    std::atomic<bool> stop{false};
    std::thread loopThread(loop, &stop);
    int status = hosttarget::waitHost(pid, 120000);
    stop = true;
    loopThread.join();
    EXPECT_EQ(0, status) << "see the FAIL lines above";
    EXPECT_EQ(-2.0, gParams[3]);
    EXPECT_EQ(7.25, block[1]);
    TavoRecvSimulinkData = TavoRecvSimulinkStruct{};
    TavoParameter_Free();
    pRtModel = nullptr;
    hosttarget::stop(dir);
}

} // namespace

namespace {

// The executive reaches this test's model functions through its model table.
TavoModelLink testModel()
{
    TavoModelLink m{};
    m.getSignalAddress = TavoGetSignalAdress;
    m.getDefaultParam = Tavo_rtmGetDefaultParam;
    m.getNumBlockParams = Tavo_rtmGetNumBlockParams;
    m.getTotalNumParameters = TavoGetTotalNumParameters;
    m.copyParametersWithIdAndIndex = TavoCopyParametersWithIdAndIndex;
    return m;
}
const TavoModelLink kTestModel = testModel();
const bool gTestModelSet = (TavoModelLink_Set(&kTestModel), true);

}  // namespace
