// Acquisition end to end: the target side of the host channel as start-up builds it, a small
// partition stepped by a stand-in of the execution loop (signals k and 2k at step k, a level
// trigger on k), a host group and a file-writer group, and an independent host in Python
// (acq_protocol_test.py, socket, struct and scipy) that plays valid and malformed probe requests,
// takes the group's frames, switches the group to a MAT file and reads the files back.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "executive/TavoInit.h"
#include "executive/acquisition/TavoAcqTrigger.h"
#include "executive/acquisition/TavoAcquisition.h"
#include "executive/tests/host_target_fixture.h"
#include "executive/TavoExternal.h"
#include "executive/TavoModelLink.h"

extern char** environ;

namespace {

constexpr double kStep = 0.001;
// The outside reader of MAT files is scipy of the system's Python.
const char kPython[] = "/usr/bin/python3";
double gT = 0;
double gSig[2];
double* gSigPtr = &gSig[0];
double gLevel = 300;
double* gLevelPtr = &gLevel;
double gTrigOut = 0;

}  // namespace

extern "C" double Tavo_rtmGetT(void*) { return gT; }
extern "C" double Tavo_rtsiGetFixedStepSize(void*) { return kStep; }
extern "C" void* TavoGetSignalAdress(unsigned s, unsigned e) { return s < 2 && e == 0 ? &gSig[s] : nullptr; }

namespace {

long gLastStep = -1;

// A file group whose packets are all in flight, none confirmed: a step now would skip its sample.
bool fileWriterBehind()
{
    for (AcqControl& C : LD.control) {
        if (!C.toFile || C.filePacketsPerFrame <= 0 || C.fileInFlight < C.filePacketsPerFrame) continue;
        CS_DATA* b = C.conn.dnd_data[C.frame];
        if (b != nullptr && TvFlagPending(&b->flagDone) == 0) return true;
    }
    return false;
}

// Steps until asked to stop, and then on until the file group (10 samples a packet) has taken 5
// of its last packet: the close-down must write those too. The files are written on the send
// thread, which a loaded machine can hold back for longer than the packets in flight last; a real
// loop then skips samples (it never waits for the writer), this one waits, so that the files must
// hold every step.
void loop(std::atomic<bool>* stop)
{
    static int model;
    int waitLeftMs = 30000;  // over the whole run: a writer that never confirms fails the files' check
    for (long k = 0; !*stop || k % 10 != 5; ++k) {
        for (; waitLeftMs > 0 && fileWriterBehind(); --waitLeftMs) {
            TavoTargetRequest_Handle(-1, nullptr);
            usleep(1000);
        }
        gLastStep = k;
        TavoHostRequest_Handle(0, nullptr);
        UpdateStatusGlobal(&StatusLocal, nullptr);
        gSig[0] = static_cast<double>(k);
        gSig[1] = 2.0 * k;
        gT = kStep * k;
        TavoAcq_Data(&model, 1);
        TavoTargetRequest_Handle(-1, nullptr);
        usleep(1000);
    }
}

int runPython(std::initializer_list<std::string> args, int limitMs)
{
    std::vector<std::string> words = {kPython, TAVO_ACQ_PROTOCOL_SCRIPT};
    words.insert(words.end(), args);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, kPython, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return hosttarget::waitHost(pid, limitMs);
}

TEST(AcquisitionProtocol, PythonHostTakesFramesRefusesMalformedRequestsAndReadsMatFiles)
{
    static char initDone = 0;
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("acq", "127.0.0.1:17000", &initDone, 1000, &dir));
    nbSubSys = 1;
    FWrate = 1;
    memset(&StatusLocal, 0, sizeof StatusLocal);
    memset(&StatusRequest, 0, sizeof StatusRequest);
    ASSERT_EQ(TavoAcq_Init(nullptr), 0);
    // Host group 1: signals k and 2k, started when k reaches 300 (block kind 4: at or above).
    const double* sig[] = {&gSig[0], &gSig[1]};
    ASSERT_EQ(TavoAcq_Register(sig, 2, 0), 0);
    ASSERT_EQ(TavoAcq_TriggerRegister(&gSigPtr, &gLevelPtr, &gTrigOut, 0, 4, 0), 0);
    // A file-writer group (26), as the file-writer block registers it: room for four packets of 10.
    ASSERT_NE(TavoAcq_WriteFileRegister(2, sig, kStep, "", "V_LD_mag.mat", "V_LD_mag", 25, 1, 10, 4 * 8 * 3 * 10 + 26, 0),
              nullptr);
    setenv("AcquisitionMemory", "0,20", 1);
    ASSERT_EQ(TavoAcq_MemInit(nullptr), 0);
    unsetenv("AcquisitionMemory");
    LD.param[0].samples = LD.param[0].samples_in_packet = 20;
    ASSERT_EQ(TavoAcq_Synchronize(), 0);
    ASSERT_EQ(TavoProbeCtrl_Init(), 0);

    std::string rp = std::to_string(TavoFromHost_Port()), sp = std::to_string(TavoToHost_GetTcpPort());
    std::string node = std::to_string(TavoLogicalNode);
    std::string script = TAVO_ACQ_PROTOCOL_SCRIPT;
    char* argv[] = {const_cast<char*>(kPython), const_cast<char*>(script.c_str()), const_cast<char*>("host"),
                    const_cast<char*>(rp.c_str()), const_cast<char*>(sp.c_str()), const_cast<char*>(dir.c_str()),
                    const_cast<char*>(node.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(0, posix_spawn(&pid, kPython, nullptr, nullptr, argv, environ));
    EXPECT_EQ(1, TavoHostRequest_FinishInit());
    EXPECT_EQ(1, TavoTargetRequest_FinishInit());
    __atomic_store_n(&initDone, 1, __ATOMIC_RELEASE);
    TavoHostRequest_SetBuffers();
    // The run starts: the files open and pending parameters apply.
    TavoAcq_OpenCloseFile(-1, 1);
    EXPECT_EQ(LD.control[25].fileState, TAVO_FILE_OPEN);

    std::atomic<bool> stop{false};
    std::thread loopThread(loop, &stop);
    int status = hosttarget::waitHost(pid, 120000);
    stop = true;
    loopThread.join();
    EXPECT_EQ(0, status) << "see the FAIL lines above";
    // Close-down finishes the file-writer group's file with its final column count.
    hosttarget::stop(dir.c_str() + std::string("/keep"));
    std::string mat = dir + "/V_LD_mag.mat";
    struct stat st {};
    ASSERT_EQ(0, stat(mat.c_str(), &st));
    EXPECT_EQ(st.st_mode & 007, 0u) << "not open to other users";
    EXPECT_EQ(0, runPython({"check", mat, "V_LD_mag", "1", std::to_string(gLastStep)}, 60000)) << "see the FAIL lines above";
    TavoAcq_FreeGroups();
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(0, system(rm.c_str()));
}

}  // namespace

namespace {

// The executive reaches this test's model functions through its model table.
TavoModelLink testModel()
{
    TavoModelLink m{};
    m.getT = Tavo_rtmGetT;
    m.getFixedStepSize = Tavo_rtsiGetFixedStepSize;
    m.getSignalAddress = TavoGetSignalAdress;
    return m;
}
const TavoModelLink kTestModel = testModel();
const bool gTestModelSet = (TavoModelLink_Set(&kTestModel), true);

}  // namespace
