// The minimal test partition as a model process: the executive's process entry over the test
// partition and the test doubles of its neighbours (startup_doubles_fixture.cpp). For the
// process-level tests only; never shipped.
//
// TAVO_TEST_STOP_IN_REGISTRY_LOCK=<file>: the process stops inside the node registry's lock during
// its registration, after writing <file>, so that a test can kill it there.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "executive/TavoMain.h"
#include "executive/TavoNodeRegistry.h"
#include "startup_doubles_fixture.h"

namespace {

const char* gStopMarker = nullptr;

void stopInsideTheLock(int point) {
    if (point != TAVORT_HOOK_LOCK_HELD || gStopMarker == nullptr) return;
    int fd = open(gStopMarker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    gStopMarker = getenv("TAVO_TEST_STOP_IN_REGISTRY_LOCK");
    if (gStopMarker != nullptr && *gStopMarker != '\0') TavoSharedMem_SetTestHook(stopInsideTheLock);
    static const TavoPartitionEntry partition = {tavo_test_model, 1};
    return TavoProcessMain(argc, argv, &partition);
}
