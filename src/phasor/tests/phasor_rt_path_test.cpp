// The per-step path of a started phasor block allocates nothing: malloc and friends are counted
// while its steps run (the pins were bound, and their names resolved, at start).
#include <stddef.h>

#include <atomic>

#include "phasor_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVO_COUNT_ALLOCATIONS 0
#else
#define TAVO_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

#if TAVO_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
    if (gCounting) ++gAllocations;
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
    if (gCounting) ++gAllocations;
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
    if (gCounting) ++gAllocations;
    return __libc_realloc(p, n);
}
}
#endif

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
