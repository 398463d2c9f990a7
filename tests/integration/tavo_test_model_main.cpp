// The minimal test partition as a model process: the executive's process entry over the test
// partition and the test doubles of its neighbours (startup_doubles_fixture.cpp). For the
// process-level tests only; never shipped.
#include "executive/TavoMain.h"
#include "startup_doubles_fixture.h"

int main(int argc, char** argv) {
    static const TavoPartitionEntry partition = {tavo_test_model, 1};
    return TavoProcessMain(argc, argv, &partition);
}
