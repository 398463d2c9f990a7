// The master's eight slaves (logical nodes 3 to 10), for the lone-process test variant
// (zelnet_1_sm_14_under_doubles): the send and receive blocks' link calls are redirected here
// with the linker's --wrap. Every receive gets TAVO_SM14_RECEIVED ("p,q", read once at start;
// default 1,2) every step; what the send to node 3 carries goes, with the step count, the model
// time and the number of links, into the mapped file named by TAVO_TEST_MODEL_OUT as one line
// "steps=N time=T links=S/R sent=z_r,z_i,e_m,e_a,step" rewritten every step. Never shipped.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/TavoPartition.h"
#include "links/TavoLinkBlocks.h"

namespace {

const size_t kOutSize = 256;
const int kFirstSlave = 3, kLastSlave = 10;
char* gOut = nullptr;
double gReceived[2] = {1.0, 2.0};
double* gRecvBuffers[kLastSlave + 1];
const double* gSent[5];
int gSends = 0, gRecvs = 0;
long gSteps = 0;

bool slave(int node) { return node >= kFirstSlave && node <= kLastSlave; }

void openOut() {
    const char* path = getenv("TAVO_TEST_MODEL_OUT");
    if (path == nullptr || gOut != nullptr) return;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (ftruncate(fd, static_cast<off_t>(kOutSize)) == 0) {
        void* p = mmap(nullptr, kOutSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            gOut = static_cast<char*>(p);
            memset(gOut, ' ', kOutSize);
        }
    }
    close(fd);
}

}  // namespace

extern "C" {

int __wrap_TavoRecvRtInit(RT_MemRT*, int node, double, COMMRT_DATA_BLOCK_LIST* list) {
    if (!slave(node) || list == nullptr || list->numDataBlocks != 1 || list->dataBlock[0].dataLenBytes != 16) return 22;
    if (const char* v = getenv("TAVO_SM14_RECEIVED")) {
        char* end = nullptr;
        for (int i = 0; i < 2 && *v; ++i, v = *end == ',' ? end + 1 : end) gReceived[i] = strtod(v, &end);
    }
    gRecvBuffers[node] = static_cast<double*>(list->dataBlock[0].data);
    ++gRecvs;
    return 0;
}

int __wrap_TavoSendRtInit(RT_MemRT*, int node, int, double, COMMRT_DATA_BLOCK_LIST* list) {
    if (!slave(node) || list == nullptr || list->numDataBlocks != 5) return 22;
    if (node == kFirstSlave)
        for (int i = 0; i < 5; ++i) gSent[i] = static_cast<const double*>(list->dataBlock[i].data);
    ++gSends;
    openOut();
    return 0;
}

int __wrap_TavoRecvRt(RT_MemRT*, int node) {
    if (!slave(node) || gRecvBuffers[node] == nullptr) return 22;
    gRecvBuffers[node][0] = gReceived[0];
    gRecvBuffers[node][1] = gReceived[1];
    return 0;
}

int __wrap_TavoSendRt(RT_MemRT*, int node) {
    if (node != kFirstSlave) return 0;
    ++gSteps;
    if (gOut == nullptr || gSent[0] == nullptr) return 0;
    TavoRoot* root = TavoPartition_Current();
    char line[kOutSize];
    int n = snprintf(line, sizeof line, "steps=%ld time=%.6f links=%d/%d sent=%.17g,%.17g,%.17g,%.17g,%.17g\n", gSteps,
                     root != nullptr ? root->timing.tArray[0] : 0.0, gSends, gRecvs, *gSent[0], *gSent[1], *gSent[2],
                     *gSent[3], *gSent[4]);
    if (n > 0) memcpy(gOut, line, static_cast<size_t>(n) < kOutSize ? static_cast<size_t>(n) : kOutSize);
    return 0;
}

}  // extern "C"
