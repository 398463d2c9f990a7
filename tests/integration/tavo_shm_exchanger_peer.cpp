// The peer of the shared-memory exchanger test partition: links as the mirror of the pair the
// partition made (its three Guids on the command line), writes its process id to
// TAVO_TEST_SHM_PEER_PID, then steps its side (send, then receive) until the link ends.
// For the process-level test only; never shipped.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "dil/subsystem/SharedMemoryExchangers.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    List<Guid> link;
    for (int i = 1; i < 4; ++i) {
        if (!Guid::isValidText(String(argv[i]))) return 2;
        link.pushBackItem(Guid(String(argv[i])));
    }
    Tavo::ExchangerId id;
    id.pushBackItem(String("ShmPeerIO"));
    id.pushBackItem(String("peer"));
    id.pushBackItem(String("model"));
    Tavo::SharedMemoryExchangerNonBoltToNonBolt mirror(id);
    if (mirror.linkToMaster(link) != STATUS_SUCCESS) return 3;
    if (char const* path = std::getenv("TAVO_TEST_SHM_PEER_PID")) {
        if (FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
        }
    }
    // The peer's own bound (TAVO_TEST_SHM_PEER_LINK_TIMEOUT) in place of the partition's: a test
    // that waits out the partition's bound on a stopped peer must not have the peer give up first
    // on a partition a loaded machine held off.
    if (char const* bound = std::getenv("TAVO_TEST_SHM_PEER_LINK_TIMEOUT")) setenv("TAVO_LINK_TIMEOUT", bound, 1);
    mirror.start();
    while (!mirror.isLinkLost()) {
        mirror.waitUntilSendDone(nullptr);
        mirror.readyToSend(nullptr);
        mirror.waitUntilReceiveDone(nullptr);
        mirror.readyToReceive(nullptr);
    }
    return 0;
}
