// The master's slaves (those of the grid's node table), for the lone-process test variant
// (zelnet_1_sm_14_under_doubles): the send and receive blocks' link calls are redirected here
// with the linker's --wrap. Every receive gets TAVO_TEST_RECEIVED ("p,q", read once at start;
// default 1,2) every step; what the send to the first slave carries goes, with the step count, the model
// time and the number of links, into the TAVO_TEST_MODEL_OUT line
// "steps=N time=T links=S/R sent=z_r,z_i,e_m,e_a,step" rewritten every step. Never shipped.
#include "common/TavoPartition.h"
#include "common/tests/LinkDouble.h"
#include "grid_slaves.h"
#include "links/TavoLinkBlocks.h"

namespace {

const size_t kOutSize = 256;
#define SLAVE_NODE(a, k, node) node,
const int kSlaves[] = {TAVO_GRID_SLAVES(SLAVE_NODE, _)};
#undef SLAVE_NODE
const int kFirstSlave = kSlaves[0];
const int kMaxNode = 255;
double gReceived[2] = {1.0, 2.0};
double* gRecvBuffers[kMaxNode + 1];
const double* gSent[5];
int gSends = 0, gRecvs = 0;
long gSteps = 0;

bool slave(int node) {
    for (int s : kSlaves)
        if (s == node) return true;
    return false;
}

}  // namespace

extern "C" {

int __wrap_TavoRecvRtInit(RT_MemRT*, int node, double, COMMRT_DATA_BLOCK_LIST* list) {
    if (!slave(node) || list == nullptr || list->numDataBlocks != 1 || list->dataBlock[0].dataLenBytes != 16) return 22;
    linkDoubleReceived(gReceived, 2);
    gRecvBuffers[node] = static_cast<double*>(list->dataBlock[0].data);
    ++gRecvs;
    return 0;
}

int __wrap_TavoSendRtInit(RT_MemRT*, int node, int, double, COMMRT_DATA_BLOCK_LIST* list) {
    if (!slave(node) || list == nullptr || list->numDataBlocks != 5) return 22;
    if (node == kFirstSlave)
        for (int i = 0; i < 5; ++i) gSent[i] = static_cast<const double*>(list->dataBlock[i].data);
    ++gSends;
    linkDoubleOpenOut(kOutSize);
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
    if (gSent[0] == nullptr) return 0;
    TavoRoot* root = TavoPartition_Current();
    linkDoubleWriteLine("steps=%ld time=%.6f links=%d/%d sent=%.17g,%.17g,%.17g,%.17g,%.17g\n", gSteps,
                        root != nullptr ? root->timing.tArray[0] : 0.0, gSends, gRecvs, *gSent[0], *gSent[1], *gSent[2],
                        *gSent[3], *gSent[4]);
    return 0;
}

}  // extern "C"
