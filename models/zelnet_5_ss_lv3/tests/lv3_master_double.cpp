// lv3's link to the master, for the lone-process test variant (zelnet_5_ss_lv3_under_doubles):
// the send and receive blocks' link calls are redirected here with the linker's --wrap. The
// receive block gets TAVO_LV3_RECEIVED ("r0,r1,r2,r3,r4", read once at start) every step; what
// the send block sends goes, with the step count and the model time, into the mapped file named by
// TAVO_TEST_MODEL_OUT as one line "steps=N time=T p=P q=Q" rewritten every step. Never shipped.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/TavoPartition.h"
#include "links/TavoLinkBlocks.h"

namespace {

const size_t kOutSize = 160;
char* gOut = nullptr;
double gReceived[5] = {3.86, 11.34, 6374.144710164235, 0.2645245657802096, 1.0};
double* gRecvBuffer = nullptr;
int gRecvCount = 0;
const double* gSent[8];
int gSentCount = 0;
long gSteps = 0;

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
    if (node != 1 || list == nullptr || list->numDataBlocks < 1) return 22;
    if (const char* v = getenv("TAVO_LV3_RECEIVED")) {
        char* end = nullptr;
        for (int i = 0; i < 5 && *v; ++i, v = *end == ',' ? end + 1 : end) gReceived[i] = strtod(v, &end);
    }
    gRecvBuffer = static_cast<double*>(list->dataBlock[0].data);
    gRecvCount = static_cast<int>(list->dataBlock[0].dataLenBytes / sizeof(double));
    return 0;
}

int __wrap_TavoSendRtInit(RT_MemRT*, int node, int, double, COMMRT_DATA_BLOCK_LIST* list) {
    if (node != 1 || list == nullptr) return 22;
    gSentCount = 0;
    for (uint32_t i = 0; i < list->numDataBlocks && gSentCount < 8; ++i)
        gSent[gSentCount++] = static_cast<const double*>(list->dataBlock[i].data);
    openOut();
    return 0;
}

int __wrap_TavoRecvRt(RT_MemRT*, int) {
    for (int i = 0; i < gRecvCount && i < 5; ++i) gRecvBuffer[i] = gReceived[i];
    return 0;
}

int __wrap_TavoSendRt(RT_MemRT*, int) {
    ++gSteps;
    if (gOut == nullptr || gSentCount < 2) return 0;
    TavoRoot* root = TavoPartition_Current();
    char line[kOutSize];
    int n = snprintf(line, sizeof line, "steps=%ld time=%.6f p=%.17g q=%.17g\n", gSteps,
                     root != nullptr ? root->timing.tArray[0] : 0.0, *gSent[0], *gSent[1]);
    if (n > 0) memcpy(gOut, line, static_cast<size_t>(n) < kOutSize ? static_cast<size_t>(n) : kOutSize);
    return 0;
}

}  // extern "C"
