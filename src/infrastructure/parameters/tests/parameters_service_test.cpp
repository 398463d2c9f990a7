// An update without a time. The stand-in parameter service under two threads: a setter that changes a parameter as fast as
// it can and a step loop that applies the changes; the last value set is the one the model keeps.
// And a second parameter of a taken name never receives the first one's changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/ObjectRef.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/parameters/ParameterCreators.h"
#include "infrastructure/parameters/RealTimeParameters.h"
#include "framework/reflection/SystemInit.h"
#include "infrastructure/services/tests/services_fixture.h"

using namespace Tavo;

namespace {

int gCalls = 0;
Status countCall(U64 const&)
{
    ++gCalls;
    return STATUS_SUCCESS;
}

// The executive hands the step's time by address; a missing time is no step.
TEST(RealTimeParameters, AnUpdateWithoutATimeCallsNothing)
{
    RealTimeUpdateCallback counting(&countCall);
    gCalls = 0;
    EXPECT_EQ(updateRealTimeParameters(&counting, nullptr), 0);
    EXPECT_EQ(gCalls, 0);
    uint64_t time = 5;
    EXPECT_EQ(updateRealTimeParameters(&counting, &time), 0);
    EXPECT_EQ(gCalls, 1);
}

TEST(RealTimeParameters, NoChangeIsLostBetweenASetterAndTheStepLoop)
{
    ASSERT_TRUE(fs::exists(stagedServicesFolder() / "libParameters.so"));
    ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
    TestRoot root;
    ASSERT_EQ(root.initializeServices(), STATUS_SUCCESS);
    root.initialize();
    AcquisitionRoot::install(&root, &root);
    void* service = getParameterService();
    ASSERT_NE(service, nullptr);
    void* callback = getParameterUpdateCallback();
    ASSERT_NE(callback, nullptr);

    double gain = 0;
    double shadow = -1;
    ASSERT_EQ(createRealTimeParameter({String("gain"), Instance(&gain, DescriptorHelper<double>::getDescriptor())}),
              STATUS_SUCCESS);
    EXPECT_EQ(createRealTimeParameter({String("gain"), Instance(&shadow, DescriptorHelper<double>::getDescriptor())}),
              STATUS_FAILURE);
    ObjectRef parameters(*static_cast<Service*>(service));

    // Many changes against a loop that never stops, each judged on its own: a change is lost only
    // when the loop takes the flag in the instant it is raised, so they are many (a value taken
    // before its flag loses about one in ten; a flag raised before its value about one in a
    // hundred thousand, so the test hammers for three seconds).
    constexpr int kMaxRounds = 2000000;
    constexpr int kSetsPerRound = 1;
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> passes{0};
    std::thread loop([&] {
        uint64_t t = 0;
        while (!done.load(std::memory_order_acquire)) {
            t += 1000;
            updateRealTimeParameters(callback, &t);
            passes.fetch_add(1, std::memory_order_release);
        }
    });
    int lost = 0, rounds = 0;
    for (int round = 0; round < kMaxRounds && std::chrono::steady_clock::now() < until; ++round, ++rounds) {
        double last = 0;
        for (int i = 1; i <= kSetsPerRound; ++i) {
            last = round * kSetsPerRound + i;
            parameters.call(String("setParameter"), String("gain"), last);
        }
        // Two whole passes after the last change: whatever the loop took, the last value is applied
        // (and the passes' counter orders the loop's write before this read).
        uint64_t after = passes.load(std::memory_order_acquire) + 2;
        while (passes.load(std::memory_order_acquire) < after) std::this_thread::yield();
        if (gain != last) ++lost;
    }
    done.store(true, std::memory_order_release);
    loop.join();
    EXPECT_EQ(lost, 0) << "changes that never reached the model, of " << rounds;
    EXPECT_EQ(shadow, -1) << "a second parameter of a taken name is refused";
    AcquisitionRoot::install(nullptr, nullptr);
}

}  // namespace
