// The three operation modes on a small network, each checked against a reference computed here.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "phasor/OperationMode.h"
#include "phasor_support.h"

using namespace PhasorTest;
namespace fs = std::filesystem;

namespace {

class ModesTest : public PhasorFixture {};

TEST_F(ModesTest, SimulationFollowsTheNetworkReferenceStepByStep) {
    LogCapture log;
    NetworkSolver net;
    writeFiles({{"i1", "i3"}}, {{"v1", "v2", "v3"}}, &net);
    Mask m;
    place(m, 1, 1);
    ASSERT_EQ(mModel->errorStatus(), nullptr);
    mModel->start();
    ASSERT_EQ(mModel->errorStatus(), nullptr) << mModel->errorStatus();
    ASSERT_FALSE(block()->errorSignaled()) << block()->getError().getText().get();
    for (int k = 0; k < 5; ++k) {
        input(0)[0] = 1.0 + k;
        input(0)[1] = -0.5 * k;
        mModel->step();
        double v[3];
        referenceVoltages(net, 1.0 + k, -0.5 * k, v);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(output(0)[j], v[j], 1e-12) << "step " << k << " bus " << j;
    }
    EXPECT_EQ(NetworkSolver::starts, 1);
}

}  // namespace
