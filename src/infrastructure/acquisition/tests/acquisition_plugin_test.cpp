// End to end through the staged acquisition plug-in "libDataAcquisition.so": a test loop plays
// the real-time thread, the plug-in's consumer thread delivers every queued step to the memory
// sources in order, stream samples reach their source, and a source's reflected "value" goes
// through the plug-in's "getLastSourceValue".
#include <gtest/gtest.h>

#include <vector>

#include "framework/descriptors/ListMapDescriptor.h"
#include "infrastructure/acquisition/Acquisition.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/services/tests/services_fixture.h"
#include "system/Thread.h"

using namespace Tavo;

namespace {

TEST(AcquisitionPlugin, CapturesFromATestLoopIntoMemorySources)
{
    ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
    ASSERT_TRUE(fs::exists(stagedServicesFolder() / "libDataAcquisition.so"));
    TestRoot root;
    ASSERT_EQ(root.initializeServices(), STATUS_SUCCESS);
    AcquisitionRoot::install(&root, &root);

    auto* service = static_cast<Acquisition*>(getAcquisitionService());
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->getDescriptor()->getClassName(), String("DataAcquisition"));

    double x = 0;
    int n = 0;
    bool b = false;
    auto* sx = static_cast<MemorySource<double>*>(
        createAcquisitionMemorySource(String("x"), Instance(&x, DescriptorHelper<double>::getDescriptor())));
    auto* sn = static_cast<MemorySource<int>*>(
        createAcquisitionMemorySource(String("n"), Instance(&n, DescriptorHelper<int>::getDescriptor())));
    auto* sb = static_cast<MemorySource<bool>*>(
        createAcquisitionMemorySource(String("b"), Instance(&b, DescriptorHelper<bool>::getDescriptor())));
    auto* ss = static_cast<StreamSource<double>*>(
        createAcquisitionStreamSource(String("s"), Instance(&x, DescriptorHelper<double>::getDescriptor())));
    ASSERT_TRUE(sx && sn && sb && ss);

    // Until the plug-in has built its buffers (after the first capture) steps are refused, uncounted.
    uint64_t time = 0;
    int waited = 0;
    while (updateAcquisitionSources(service, &time) != 0 && waited++ < 5000) Thread::sleep(1);
    ASSERT_EQ(service->getLostValues(), 0u);
    struct Step {
        U64 time;
        double x;
        int n;
        bool b;
    };
    std::vector<Step> queued{{0, 0, 0, false}};  // the step that was first accepted
    U64 refused = 0;
    for (int k = 1; k <= 300; ++k) {
        x = k * 0.5;
        n = -k;
        b = (k % 2) != 0;
        time = 1000 + 50 * static_cast<U64>(k);
        ss->sample = StreamSource<double>::Sample(time, x);
        ss->refresh();
        if (updateAcquisitionSources(service, &time) == 0) queued.push_back({time, x, n, b});
        else ++refused;
        Thread::sleepMicro(100);
    }
    EXPECT_EQ(service->getLostValues(), refused) << "every refused step is counted";

    // The reflected value goes through the plug-in's method; the handler memento through its field.
    double value = 0;
    EXPECT_EQ(sx->getLastValue(value), STATUS_SUCCESS);
    EXPECT_EQ(value, 150.0);
    EXPECT_EQ(sn->getFieldInstance(String("value"), Instance(&value, DescriptorHelper<double>::getDescriptor())),
              STATUS_SUCCESS);
    EXPECT_EQ(value, -300.0);
    MementoData handler;
    sx->getHandlerMemento(handler);
    ASSERT_NE(handler.findValue(String("type")), nullptr);
    EXPECT_EQ(*handler.findValue(String("type")), String("acquisition service"));

    // Stopping joins the consumer after a last drain: the user buffers are then ours to read.
    ASSERT_EQ(service->uninitialize(), STATUS_SUCCESS);
    ASSERT_EQ(sx->sharedBuffer.getCount(), static_cast<int>(queued.size()));
    ASSERT_EQ(sn->sharedBuffer.getCount(), static_cast<int>(queued.size()));
    ASSERT_EQ(sb->sharedBuffer.getCount(), static_cast<int>(queued.size()));
    for (size_t k = 0; k < queued.size(); ++k) {
        EXPECT_EQ(sx->sharedBuffer[k].index, queued[k].time);
        EXPECT_EQ(sx->sharedBuffer[k].value, queued[k].x);
        EXPECT_EQ(sn->sharedBuffer[k].value, queued[k].n);
        EXPECT_EQ(sb->sharedBuffer[k].value, queued[k].b);
    }
    EXPECT_EQ(static_cast<U64>(ss->sharedBuffer.getCount()) + ss->getLostSamples(), 300u);
    for (int k = 1; k < ss->sharedBuffer.getCount(); ++k) EXPECT_LT(ss->sharedBuffer[k - 1].index, ss->sharedBuffer[k].index);

    AcquisitionRoot::install(nullptr, nullptr);
}

}  // namespace
