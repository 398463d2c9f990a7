// The per-step path of a started phasor block allocates nothing: malloc and friends are counted
// while its steps run (the pins were bound, and their names resolved, at start).
#include <stddef.h>

#include <atomic>

#include "phasor_support.h"

#include "simulink/tests/malloc_counter.h"

using namespace PhasorTest;

namespace {

class PhasorRtPathTest : public PhasorFixture {};

TEST_F(PhasorRtPathTest, StepsOfAStartedBlockAllocateNothing) {
    if (!TAVO_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns malloc";
    NetworkSolver net;
    writeFiles({{"i1", "i3"}}, {{"v1", "v2", "v3"}}, &net);
    place(Mask(), 1, 1);
    mModel->start();
    ASSERT_EQ(mModel->errorStatus(), nullptr);
    mModel->step();
    gAllocations = 0;
    gCounting = true;
    for (int k = 0; k < 100; ++k) {
        input(0)[0] = k;
        mModel->step();
    }
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_FALSE(block()->errorSignaled());
    EXPECT_NE(output(0)[0], 0.0);
    // The counter does see the step: the logged step line is formatted on the heap.
    block()->parameters()->solverLogging = true;
    gCounting = true;
    mModel->step();
    gCounting = false;
    EXPECT_GT(gAllocations.load(), 0);
}

}  // namespace
