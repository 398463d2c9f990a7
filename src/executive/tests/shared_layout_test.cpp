// The node registry and run-time memory layouts, read back from /dev/shm by a second language
// (Python's struct module) at the fixed offsets, so that a change of the C layout cannot pass
// unnoticed by the other programs that map these segments.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "executive/TavoNodeRegistry.h"
#include "executive/TavoRtMemory.h"

namespace {

// Reads both segments and checks every value the test wrote; exit 0 when all match.
const char kReader[] = R"PY(
import struct, sys
reg_path, rt_path = sys.argv[1], sys.argv[2]
errors = []
def check(what, got, want):
    if got != want:
        errors.append("%s: got %r, want %r" % (what, got, want))
def text(buf, off, size=4096):
    return buf[off:off + size].split(b"\0", 1)[0].decode()

reg = open(reg_path, "rb").read()
check("registry size", len(reg), 28 + 640 * 24688)
check("header", struct.unpack_from("<iii", reg, 0), (4, 2, 17))
check("lock value", struct.unpack_from("<I", reg, 12)[0], 1)
s = 28 + 1 * 24688  # slot 1
check("active", reg[s], 1)
check("pids", struct.unpack_from("<iii", reg, s + 4), (int(sys.argv[3]), 0, 0))
check("ports", struct.unpack_from("<HHH", reg, s + 16), (17001, 17002, 17003))
check("ids", struct.unpack_from("<iiiII", reg, s + 24), (2, 5, 3, 77, 88))
check("origModelName", text(reg, s + 44), "grid")
check("origModelPath", text(reg, s + 4140), "\\\\srv\\grid\\")
check("lastLoader", text(reg, s + 8236), "hostPC")
check("subModelName", text(reg, s + 12332), "ss_lv1")
check("printPipeIn", struct.unpack_from("<i", reg, s + 16428)[0], -5)
check("flags", (reg[s + 16432], reg[s + 16433]), (1, 0))
check("reserved[9]", struct.unpack_from("<I", reg, s + 16452 + 36)[0], 0x12345678)
check("numCores", reg[s + 16492], 9)
check("origProjectPath", text(reg, s + 16493), "C:\\proj")
check("lastUserName", text(reg, s + 20589), "Unknown User")
check("slot 0 active", reg[28], 1)

rt = open(rt_path, "rb").read()
check("rt size", len(rt), 27552)
n = 2 * 73  # nodeRecv[2]
check("nodeRecv[2] ints", struct.unpack_from("<iiiii", rt, n), (1, 0, 0, 0, 7))
check("nodeRecv[2] link", struct.unpack_from("<HIIIII HHH d B QQ".replace(" ", ""), rt, n + 20),
      (3, 0xA1, 0, 0, 0, 0, 5, 2, 1, 0.25, 0, 0, 0x1122334455667788))
n = 4745 + 64 * 73  # nodeSend[64]
check("nodeSend[64] order", struct.unpack_from("<i", rt, n + 8)[0], 4)
check("nodeSend[64] monitoring", rt[n + 20 + 36], 1)
check("PremierQuiRecoit", struct.unpack_from("<i", rt, 9492)[0], 1)
check("ListNodeSendBuf[0]", struct.unpack_from("<I", rt, 9496)[0], 2)
check("SendBufIndice..StatusSize", struct.unpack_from("<iiI", rt, 9756), (11, 1, 24))
check("calcStep, nbCycle", struct.unpack_from("<dd", rt, 9768), (1e-4, 12345.0))
check("list slots", struct.unpack_from("<II", rt, 9784), (0xAABB, 0))
check("ListNodeSend[1]", struct.unpack_from("<I", rt, 9792 + 4)[0], 5)
check("ListNodeSendStatus[64]", struct.unpack_from("<I", rt, 10052 + 256)[0], 6)
check("ListNodeSlave[3]", struct.unpack_from("<I", rt, 10312 + 12)[0], 7)
check("ListNodeMaster", struct.unpack_from("<II", rt, 10572), (1, 2))
check("ListNodeSendStatusPause[0]", struct.unpack_from("<I", rt, 10580)[0], 8)
check("ListNodeSendStatusCandidat[64]", struct.unpack_from("<I", rt, 10840 + 256)[0], 9)
check("Nb_send_rt, Nb_recv_rt", struct.unpack_from("<ii", rt, 11100), (3, 4))
check("watchdog", struct.unpack_from("<iiiii", rt, 11108), (1, 1, 0, 1234, 1))
check("Sync..dnd_dummy1", struct.unpack_from("<iIii", rt, 11128), (1, 0, 10, 0))
check("ctrlAddr", struct.unpack_from("<H", rt, 11144)[0], 2)
check("ctrlAddr port", struct.unpack_from(">H", rt, 11146)[0], 4000)
check("ctrlAddr address", tuple(rt[11148:11152]), (127, 0, 0, 1))
check("connected", (rt[11160], rt[11161]), (1, 1))
check("dnd_dummy4 end", rt[19354 + 4095], 0x5A)
check("comm_rt_type", struct.unpack_from("<H", rt, 23450)[0], 5)
check("interruptsDisabled", rt[23452], 1)
check("modelPath", text(rt, 23454), "/model/path")
for e in errors:
    print(e)
sys.exit(1 if errors else 0)
)PY";

int runReader(const std::string& reg, const std::string& rt, pid_t pid) {
    std::string pidText = std::to_string(pid);
    pid_t child = fork();
    if (child == 0) {
        const char* argv[] = {"python3", "-c", kReader, reg.c_str(), rt.c_str(), pidText.c_str(), nullptr};
        execvp("python3", const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(SharedLayoutTest, RegistryAndRunTimeMemoryReadBackAtTheirOffsets) {
    std::string regName = "TAVORT_layout_" + std::to_string(getpid());
    std::string rtName = "RT_layout_" + std::to_string(getpid());
    TavoSharedMem_SetName(regName.c_str());
    setenv("OriginalProjectPath", "C:\\proj", 1);
    setenv("OriginalModelName", "grid", 1);
    setenv("OriginalModelPath", "\\srv\\grid", 1);
    setenv("LastLoaderMachineName", "hostPC", 1);
    unsetenv("LastLoaderUserName");
    setenv("WATCHDOG", "OFF", 1);

    TAVORT_ShMem* shm = nullptr;
    int hd = 0;
    TAVORT_ShM_SEMS sems;
    ASSERT_EQ(CreateTavoSharedMem(&shm, &hd, &sems, 4), 0);
    TAVORT_ShMem* m0 = nullptr;
    TAVORT_ShMem* m1 = nullptr;
    TAVORT_ShM_SS* first = nullptr;
    TAVORT_ShM_SS* slot = nullptr;
    int h0 = 0, h1 = 0;
    ASSERT_EQ(InitTavoSharedMem(&m0, &first, &h0, &sems), 0);
    ASSERT_EQ(InitTavoSharedMem(&m1, &slot, &h1, &sems), 0);
    shm->numCores = 17;
    slot->sendProcPort = 17001;
    slot->recvProcPort = 17002;
    slot->udpInPort = 17003;
    slot->syncMode = 2;
    slot->nodeId = 5;
    slot->runState = 3;
    slot->modelInstId = 77;
    slot->loadId = 88;
    strcpy(slot->subModelName, "ss_lv1");
    slot->printPipeIn = -5;
    slot->bInitDone = 1;
    slot->reserved[9] = 0x12345678;
    slot->numCores = 9;

    RT_MemRT* rt = nullptr;
    int rtHd = 0;
    ASSERT_EQ(RT_Init(rtName.c_str(), &rt, &rtHd), 0);
    rt->nodeRecv[2].valid = 1;
    rt->nodeRecv[2].needRecvStatus = 7;
    rt->nodeRecv[2].rtConn.remoteLogicalNode = 3;
    rt->nodeRecv[2].rtConn.dataDescr = 0xA1;
    rt->nodeRecv[2].rtConn.commType = 5;
    rt->nodeRecv[2].rtConn.decimation = 2;
    rt->nodeRecv[2].rtConn.skipCount = 1;
    rt->nodeRecv[2].rtConn.sampleTime = 0.25;
    rt->nodeRecv[2].rtConn.stopCommTime = 0x1122334455667788ull;
    rt->nodeSend[64].Nieme_send_rt = 4;
    rt->nodeSend[64].rtConn.bMonitoringEnabled = 1;
    rt->ListNodeSendBuf[0] = 2;
    rt->SendBufIndice = 11;
    rt->RealTime = 1;
    rt->calcStep = 1e-4;
    rt->nbCycle = 12345.0;
    rt->recvDataStatusLists = 0xAABB;
    rt->ListNodeSend[1] = 5;
    rt->ListNodeSendStatus[64] = 6;
    rt->ListNodeSlave[3] = 7;
    rt->ListNodeMaster[0] = 1;
    rt->ListNodeMaster[1] = 2;
    rt->ListNodeSendStatusPause[0] = 8;
    rt->ListNodeSendStatusCandidat[64] = 9;
    rt->Nb_send_rt = 3;
    rt->Nb_recv_rt = 4;
    rt->watchdog.ResetFlag = 1;
    rt->watchdog.WatchDogFlag = 1;
    rt->watchdog.WatchDogPID = 1234;
    rt->watchdog.WatchDogCanStart = 1;
    rt->Sync = 1;
    rt->SendFW_rate = 10;
    rt->ctrlAddr.sin_family = AF_INET;
    rt->ctrlAddr.sin_port = htons(4000);
    rt->ctrlAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rt->SendConnected = 1;
    rt->RecvConnected = 1;
    rt->dnd_dummy4[4095] = 0x5A;
    rt->comm_rt_type = 5;
    rt->interruptsDisabled = 1;
    strcpy(rt->modelPath, "/model/path");

    int rc = runReader("/dev/shm/" + regName, "/dev/shm/" + rtName, getpid());

    RT_Stop(&rt, &rtHd);
    TavoSharedMem_Close(m0, h0);
    TavoSharedMem_Close(m1, h1);
    TavoSharedMem_Close(shm, hd);
    shm_unlink(("/" + regName).c_str());
    TavoSharedMem_SetName(nullptr);
    EXPECT_EQ(rc, 0) << "python3 read another layout (127: python3 missing)";
}

}  // namespace
