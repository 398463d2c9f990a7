// A test partition with links: the minimal test partition (startup_doubles_fixture.cpp) whose start
// registers one send block and one receive block per peer of TAVO_LINK_PEERS (comma-separated
// logical nodes; sends first, so a partition always sends before it waits), and whose outputs send
// the step counter to every peer and receive theirs. TAVO_LINK_OUT, when set, gets
// "node=<n> value=<last received>" lines. TAVO_FAKE_OHCI_BUS, when set, names a bus of the fake
// OHCI controller on which this process, a machine of its own, gets one card before the executive
// starts (the FireWire medium). TAVO_TEST_UDP_LOSS, when set, is the share (per mille) of its UDP
// link datagrams this process leaves out, as a lossy network would. For the process-level link tests only; never shipped.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExternal.h"
#include "executive/TavoMain.h"
#include "executive/TavoRtMemory.h"
#include "links/TavoLinkBlocks.h"
#include "links/udp/CommRtUdp.h"
#include "startup_doubles_fixture.h"
#include "FakeOhci.h"

namespace {
int gPeers[64];
int gNumPeers = 0;
double gSendValue[RT_NUM_NODES];
double gRecvValue[RT_NUM_NODES];

void readPeers()
{
    const char* p = getenv("TAVO_LINK_PEERS");
    while (p && *p && gNumPeers < 64) {
        char* end = nullptr;
        long n = strtol(p, &end, 10);
        if (end == p) break;
        if (n > 0 && n < RT_NUM_NODES) gPeers[gNumPeers++] = static_cast<int>(n);
        p = *end == ',' ? end + 1 : end;
    }
}

void writeReceived()
{
    const char* out = getenv("TAVO_LINK_OUT");
    if (out == nullptr || gNumPeers == 0) return;
    char text[2048];
    int len = 0;
    for (int i = 0; i < gNumPeers && len < 1900; ++i)
        len += snprintf(text + len, sizeof text - len, "node=%d value=%.0f\n", gPeers[i], gRecvValue[gPeers[i]]);
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        if (write(fd, text, len) < 0) {}
        close(fd);
    }
}

// The block start and outputs of a partition with links, in place of the doubles' own.
void startLinks(void)
{
    ++gTavoTestDoubles.starts;
    tavoSizeDwork = tavoSizeBlockIO = tavoSizeRTP = 16;
    readPeers();
    const double step = 0.001;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < gNumPeers; ++i) {
            int node = gPeers[i];
            double* value = pass == 0 ? &gSendValue[node] : &gRecvValue[node];
            COMMRT_DATA_BLOCK_LIST* blocks = CommRtMakeBlockList(value, 1, sizeof(double));
            int r = pass == 0 ? TavoSendRtInit(memRT, node, 1, step, blocks) : TavoRecvRtInit(memRT, node, step, blocks);
            free(blocks);
            if (r != 0) TavoSetErrorStatus(14, "MdlStart");
        }
    }
}

void outputsOverLinks(int)
{
    ++gTavoTestDoubles.outputs;
    gTavoTestDoubles.output = gTavoTestDoubles.counter;
    for (int i = 0; i < gNumPeers; ++i) {
        gSendValue[gPeers[i]] = gTavoTestDoubles.counter;
        TavoSendRt(memRT, gPeers[i]);
    }
    for (int i = 0; i < gNumPeers; ++i) TavoRecvRt(memRT, gPeers[i]);
    if (gTavoTestDoubles.outputs % 50 == 0) writeReceived();
}
}  // namespace

int main(int argc, char** argv)
{
    static const TavoPartitionEntry partition = {tavo_test_model, 1};
    gTavoTestHooks.start = startLinks;
    gTavoTestHooks.outputs = outputsOverLinks;
    const char* bus = getenv("TAVO_FAKE_OHCI_BUS");
    if (bus != nullptr && bus[0] != '\0') {
        if (FakeOhci_AddCards(bus, 1, 0x00A0B0C0u) != 0) {
            fprintf(stderr, "tavo_link_test_model: cannot join the fake FireWire bus %s\n", bus);
            return 1;
        }
        // Also when a stop request ends the process through exit(); the bus goes with its last card.
        atexit(FakeOhci_Remove);
    }
    if (const char* loss = getenv("TAVO_TEST_UDP_LOSS")) CommRtUdpSetLoss(static_cast<unsigned>(atoi(loss)));
    return TavoProcessMain(argc, argv, &partition);
}
