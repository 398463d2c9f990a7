// An update without a time. The stand-in parameter service under two threads: a setter that changes a parameter as fast as
// it can and a step loop that applies the changes; the last value set is the one the model keeps.
// And a second parameter of a taken name never receives the first one's changes.
#include <gtest/gtest.h>

#include <atomic>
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

    constexpr int kRounds = 200;
    constexpr int kSetsPerRound = 200;
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<bool> done{false};
        std::thread loop([&] {
            uint64_t t = 0;
            while (!done.load(std::memory_order_acquire)) {
                t += 1000;
                updateRealTimeParameters(callback, &t);
            }
        });
        double last = 0;
        for (int i = 1; i <= kSetsPerRound; ++i) {
            last = round * kSetsPerRound + i;
            parameters.call(String("setParameter"), String("gain"), last);
        }
        done.store(true, std::memory_order_release);
        loop.join();
        // The step after the last change: whatever the loop took, the last value must be applied.
        uint64_t t = 1;
        updateRealTimeParameters(callback, &t);
        if (gain != last) ++lost;
    }
    EXPECT_EQ(lost, 0) << "rounds whose last change never reached the model";
    EXPECT_EQ(shadow, -1) << "a second parameter of a taken name is refused";
    AcquisitionRoot::install(nullptr, nullptr);
}

}  // namespace
