// A slave's link to the master, for the slaves' lone-process test variants
// (zelnet_5_ss_lv3_under_doubles, zelnet_3_ss_lv1_under_doubles): the send and receive blocks'
// link calls are redirected here with the linker's --wrap. The receive block gets
// TAVO_TEST_RECEIVED ("r0,r1,r2,r3,r4", read once at start) every step; what the send block sends
// goes, with the step count and the model time, into the TAVO_TEST_MODEL_OUT line
// "steps=N time=T p=P q=Q" rewritten every step. Never shipped.
#include <stdint.h>

#include "common/TavoPartition.h"
#include "common/tests/LinkDouble.h"
#include "links/TavoLinkBlocks.h"

namespace {

const size_t kOutSize = 160;
double gReceived[5] = {3.86, 11.34, 6374.144710164235, 0.2645245657802096, 1.0};
double* gRecvBuffer = nullptr;
int gRecvCount = 0;
const double* gSent[8];
int gSentCount = 0;
long gSteps = 0;

}  // namespace

extern "C" {

int __wrap_TavoRecvRtInit(RT_MemRT*, int node, double, COMMRT_DATA_BLOCK_LIST* list) {
    if (node != 1 || list == nullptr || list->numDataBlocks < 1) return 22;
    linkDoubleReceived(gReceived, 5);
    gRecvBuffer = static_cast<double*>(list->dataBlock[0].data);
    gRecvCount = static_cast<int>(list->dataBlock[0].dataLenBytes / sizeof(double));
    return 0;
}

int __wrap_TavoSendRtInit(RT_MemRT*, int node, int, double, COMMRT_DATA_BLOCK_LIST* list) {
    if (node != 1 || list == nullptr) return 22;
    gSentCount = 0;
    for (uint32_t i = 0; i < list->numDataBlocks && gSentCount < 8; ++i)
        gSent[gSentCount++] = static_cast<const double*>(list->dataBlock[i].data);
    linkDoubleOpenOut(kOutSize);
    return 0;
}

int __wrap_TavoRecvRt(RT_MemRT*, int) {
    for (int i = 0; i < gRecvCount && i < 5; ++i) gRecvBuffer[i] = gReceived[i];
    return 0;
}

int __wrap_TavoSendRt(RT_MemRT*, int) {
    ++gSteps;
    if (gSentCount < 2) return 0;
    TavoRoot* root = TavoPartition_Current();
    linkDoubleWriteLine("steps=%ld time=%.6f p=%.17g q=%.17g\n", gSteps, root != nullptr ? root->timing.tArray[0] : 0.0,
                        *gSent[0], *gSent[1]);
    return 0;
}

}  // extern "C"
