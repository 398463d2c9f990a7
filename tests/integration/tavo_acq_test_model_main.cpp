// The minimal test partition with two file-writer groups, registered at the block start as the
// file-writer block registers them: group 26 writes the partition's output and state to
// "V_LD_mag.mat" (variable "V_LD_mag"), group 27 the state every second step to "P_11.mat"
// ("P_11"), group 28 the state in packets of 1000 samples to "W_1000.mat" ("W_1000"), so that a
// run's last packet is seldom full; its four parameters are open to the host. For the process-level tests only; never
// shipped.
#include <stdio.h>
#include <stdlib.h>

#include "executive/TavoExternal.h"
#include "executive/TavoInit.h"
#include "executive/TavoMain.h"
#include "executive/acquisition/TavoAcquisition.h"
#include "startup_doubles_fixture.h"

namespace {

// The block start: the file writers register here, in place of the doubles' own start.
void startWithWriters(void) {
    ++gTavoTestDoubles.starts;
    tavoSizeDwork = 16;
    tavoSizeBlockIO = 16;
    tavoSizeRTP = 32;
    static const double* signals[2];
    signals[0] = static_cast<const double*>(TavoGetSignalAdress(0, 0));  // the output: the counter before the update
    signals[1] = &gTavoTestDoubles.counter;
    void* model = nullptr;
    // Partitions of one run share a folder: with TAVO_TEST_WRITER_NODE_NAMES each names its files
    // after its node ("n2_P_11.mat"), the groups staying the same.
    static char names[3][64];
    const char* plain[3] = {"V_LD_mag.mat", "P_11.mat", "W_1000.mat"};
    for (int i = 0; i < 3; ++i) {
        if (getenv("TAVO_TEST_WRITER_NODE_NAMES") != nullptr)
            snprintf(names[i], sizeof names[i], "n%u_%s", static_cast<unsigned>(TavoLogicalNode), plain[i]);
        else
            snprintf(names[i], sizeof names[i], "%s", plain[i]);
    }
    if (TavoAcq_WriteFileRegister(2, signals, 0.001, "", names[0], "V_LD_mag", 25, 1, 50, 4 * 8 * 3 * 50 + 26, 0) ==
            nullptr ||
        TavoAcq_WriteFileRegister(1, signals + 1, 0.001, "", names[1], "P_11", 26, 2, 20, 4 * 8 * 2 * 20 + 26, 0) ==
            nullptr ||
        TavoAcq_WriteFileRegister(1, signals + 1, 0.001, "", names[2], "W_1000", 27, 1, 1000, 2 * 8 * 2 * 1000 + 26,
                                  0) == nullptr)
        Tavo_rtmSetErrorStatus(model, "file-writer registration failed");
}

}  // namespace

int main(int argc, char** argv) {
    gTavoTestHooks.start = startWithWriters;
    gTavoTestDoubles.numParameters = 4;  // the partition's four parameter values, open to the host
    static const TavoPartitionEntry partition = {tavo_test_model, 1};
    return TavoProcessMain(argc, argv, &partition);
}
