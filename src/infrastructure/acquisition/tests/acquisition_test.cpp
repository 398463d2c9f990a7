// The acquisition service core: the per-step capture and its counting, eviction without losing
// buffers, the creator table and source creation through it, the base operations.
#include <gtest/gtest.h>

#include "framework/reflection/RootObjects.h"
#include "framework/reflection/SystemInit.h"
#include "infrastructure/acquisition/Acquisition.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"
#include "infrastructure/services/ServiceHost.h"

using namespace Tavo;

namespace {

// A root whose only service is the acquisition service given to it.
class FakeRoot : public RootObjects, public ServiceHost {
public:
    Service* getServiceInstance(String const& name) override
    {
        return name == "DataAcquisition/DataAcquisition" ? service : nullptr;
    }
    Services* getServices() override { return nullptr; }
    Service* service = nullptr;
};

class AcquisitionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
        AcquisitionRoot::install(&root, &root);
    }
    void TearDown() override
    {
        AcquisitionRoot::install(nullptr, nullptr);
        root.deleteAllObjects();
    }
    // A free-buffer queue with n empty buffers.
    static ActiveBuffersQueue* freeBuffers(int n)
    {
        auto* queue = new ActiveBuffersQueue();
        queue->setCapacity(n);
        for (int i = 0; i < n; ++i) queue->pushItem(new AcquisitionBuffer());
        return queue;
    }

    FakeRoot root;
};

TEST_F(AcquisitionTest, CaptureWithoutQueueOrBufferIsRefusedAndOnlyMissingBuffersCount)
{
    Acquisition service;
    ASSERT_NE(service.container, nullptr);
    EXPECT_EQ(service.container->getName().getFullName(), String("acquisitionSources"));
    EXPECT_EQ(service.container->getParent(), &root);
    EXPECT_EQ(service.fullBufferQueue.getCapacity(), 5000);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(service.update(100), STATUS_FAILURE);
    EXPECT_EQ(service.getLostValues(), 0u);

    service.setEmptyBufferQueue(freeBuffers(1));
    EXPECT_EQ(service.update(100), STATUS_SUCCESS);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(service.update(150), STATUS_FAILURE);
    EXPECT_EQ(service.getLostValues(), 3u);
    AcquisitionBuffer* captured = nullptr;
    ASSERT_TRUE(service.fullBufferQueue.popItem(captured));
    EXPECT_EQ(captured->timestamp, 100u);
    service.getEmptyBufferQueue()->pushItem(captured);
    EXPECT_EQ(service.update(200), STATUS_SUCCESS);
    // Reflected read-only field.
    U64 lost = 0;
    EXPECT_EQ(service.getFieldInstance(String("lostValues"), Instance(&lost, DescriptorHelper<U64>::getDescriptor())),
              STATUS_SUCCESS);
    EXPECT_EQ(lost, 3u);
    // The executive's read of it for its close-down.
    EXPECT_EQ(acquisitionLostSteps(&service), 3u);
    EXPECT_EQ(acquisitionLostSteps(nullptr), 0u);
}

// A caller that waits rather than lose a step asks with tryUpdate: "not now" (1) while no free
// buffer is there, the full queue would evict, or before any queue; nothing is counted, and the
// step is taken once a buffer is back or a hand-over is offered.
TEST_F(AcquisitionTest, TryUpdateWaitsForABufferWithoutCountingALoss)
{
    Acquisition service;
    EXPECT_EQ(service.tryUpdate(1), -1) << "no free-buffer queue yet";
    service.setEmptyBufferQueue(freeBuffers(1));
    EXPECT_EQ(service.tryUpdate(100), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(service.tryUpdate(150), 1);
    EXPECT_EQ(service.getLostValues(), 0u) << "waiting loses nothing";
    AcquisitionBuffer* captured = nullptr;
    ASSERT_TRUE(service.fullBufferQueue.popItem(captured));
    service.getEmptyBufferQueue()->pushItem(captured);
    EXPECT_EQ(service.tryUpdate(200), 0);
    // An offered queue brings free buffers of its own: the step is taken from it.
    ASSERT_TRUE(service.offerEmptyBufferQueue(freeBuffers(1)));
    EXPECT_EQ(service.tryUpdate(300), 0);
    EXPECT_EQ(service.getLostValues(), 0u);
    delete service.takeRetiredBufferQueue();
    // A full queue of captured steps: the push would evict one, so the step waits.
    Acquisition full;
    full.setEmptyBufferQueue(freeBuffers(Acquisition::kFullQueueCapacity + 1));
    for (int i = 0; i < Acquisition::kFullQueueCapacity; ++i) ASSERT_EQ(full.tryUpdate(static_cast<U64>(i)), 0);
    EXPECT_EQ(full.tryUpdate(99999), 1);
    EXPECT_EQ(full.getLostValues(), 0u);
    EXPECT_EQ(tryUpdateAcquisitionSources(nullptr, nullptr), -1);
    uint64_t t = 5;
    EXPECT_EQ(tryUpdateAcquisitionSources(&full, &t), 1);
}

TEST_F(AcquisitionTest, FullQueueEvictsTheOldestStepButKeepsItsBufferInCirculation)
{
    Acquisition service;
    constexpr int kBuffers = Acquisition::kFullQueueCapacity + 1;
    service.setEmptyBufferQueue(freeBuffers(kBuffers));
    for (int i = 0; i < kBuffers; ++i) ASSERT_EQ(service.update(static_cast<U64>(i)), STATUS_SUCCESS);
    EXPECT_EQ(service.getLostValues(), 1u) << "the evicted step is counted";
    // The free queue is empty now; the evicted buffer serves the next step.
    EXPECT_EQ(service.update(99999), STATUS_SUCCESS);
    EXPECT_EQ(service.getLostValues(), 2u);
    AcquisitionBuffer* buffer = nullptr;
    ASSERT_TRUE(service.fullBufferQueue.popItem(buffer));
    EXPECT_EQ(buffer->timestamp, 2u) << "steps 0 and 1 were evicted";
    service.getEmptyBufferQueue()->pushItem(buffer);
    // Every buffer is still owned: the destructor frees them all (checked by the sanitizer build).
}

TEST_F(AcquisitionTest, AnOfferedQueueIsTakenAtTheNextStepAndTheOldOneRetiredWhole)
{
    Acquisition service;
    ActiveBuffersQueue* first = freeBuffers(2);
    ActiveBuffersQueue* second = freeBuffers(2);
    EXPECT_FALSE(service.offerEmptyBufferQueue(second)) << "nothing to hand over from yet";
    service.setEmptyBufferQueue(first);
    ASSERT_EQ(service.update(1), STATUS_SUCCESS);
    EXPECT_FALSE(service.offerEmptyBufferQueue(nullptr));
    ASSERT_TRUE(service.offerEmptyBufferQueue(second));
    ActiveBuffersQueue* third = freeBuffers(1);
    EXPECT_FALSE(service.offerEmptyBufferQueue(third)) << "one offer at a time";
    EXPECT_EQ(service.takeRetiredBufferQueue(), nullptr) << "not taken before the next step";
    EXPECT_EQ(service.getEmptyBufferQueue(), first);

    ASSERT_EQ(service.update(2), STATUS_SUCCESS);
    EXPECT_EQ(service.getEmptyBufferQueue(), second);
    EXPECT_FALSE(service.offerEmptyBufferQueue(third)) << "the retired queue is not claimed yet";
    ActiveBuffersQueue* retired = service.takeRetiredBufferQueue();
    ASSERT_EQ(retired, first);
    AcquisitionBuffer* left = nullptr;
    int count = 0;
    while (retired->popItem(left)) {
        delete left;
        ++count;
    }
    EXPECT_EQ(count, 1) << "the buffer the first step did not use";
    delete retired;
    // Both steps are queued, the second one in a buffer of the new queue.
    AcquisitionBuffer* captured[2] = {nullptr, nullptr};
    ASSERT_TRUE(service.fullBufferQueue.popItem(captured[0]));
    ASSERT_TRUE(service.fullBufferQueue.popItem(captured[1]));
    EXPECT_EQ(captured[0]->timestamp, 1u);
    EXPECT_EQ(captured[1]->timestamp, 2u);
    delete captured[0];
    service.getEmptyBufferQueue()->pushItem(captured[1]);
    EXPECT_TRUE(service.offerEmptyBufferQueue(third));
    // The destructor frees the offered queue not taken yet (checked by the sanitizer build).
}

TEST_F(AcquisitionTest, CreatorsFollowTheServiceFoundAndMakeSourcesOfEachType)
{
    double x = 1;
    Instance ofX(&x, DescriptorHelper<double>::getDescriptor());
    EXPECT_EQ(findAcquisitionService(), nullptr);
    EXPECT_EQ(gAcquisitionSourceCreators().getCount(), 12);
    EXPECT_EQ(createAcquisitionMemorySource(String("x"), ofX), nullptr) << "no service: nothing is made";

    Acquisition service;
    root.service = &service;
    EXPECT_EQ(getAcquisitionService(), &service);
    EXPECT_EQ(findAcquisitionService(), &service);
    EXPECT_EQ(gAcquisitionSourceCreators().getCount(), 12) << "filled once";
    for (int i = 1; i < gAcquisitionSourceCreators().getCount(); ++i)
        EXPECT_TRUE(gAcquisitionSourceCreators().getItemAt(i - 1).index < gAcquisitionSourceCreators().getItemAt(i).index);

    AcquisitionSource* sx = createAcquisitionMemorySource(String("x"), ofX);
    ASSERT_NE(sx, nullptr);
    EXPECT_EQ(sx->getParent(), service.container);
    EXPECT_EQ(sx->getName().getFullName(), String("acquisitionSources/x"));
    EXPECT_EQ(service.getSource(String("x")), sx);
    EXPECT_EQ(service.getSource(String("none")), nullptr);
    EXPECT_TRUE(sx->isPeriodic());
    EXPECT_EQ(sx->_input, &x);

    long long big = 5;
    bool flag = true;
    AcquisitionSource* sbig = createAcquisitionMemorySource(String("big"), Instance(&big, DescriptorHelper<long long>::getDescriptor()));
    ASSERT_NE(sbig, nullptr);
    EXPECT_EQ(sbig->getTypeId(), AcquisitionSourceType::I64);
    EXPECT_EQ(sbig->getDescriptor()->getClassName(), String("MemorySource<S64>"));
    AcquisitionSource* sflag = createAcquisitionMemorySource(String("flag"), Instance(&flag, DescriptorHelper<bool>::getDescriptor()));
    ASSERT_NE(sflag, nullptr);
    EXPECT_EQ(sflag->getTypeId(), AcquisitionSourceType::UNKNOWN);
    EXPECT_EQ(sflag->getDataSize(), 1u);

    AcquisitionSource* stream = createAcquisitionStreamSource(String("s"), ofX);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->isPeriodic());
    EXPECT_EQ(stream->_input, nullptr);

    String text("not a signal");
    EXPECT_EQ(createAcquisitionMemorySource(String("t"), Instance(&text, DescriptorHelper<String>::getDescriptor())), nullptr);
    root.service = nullptr;
    EXPECT_EQ(findAcquisitionService(), nullptr);
}

TEST(AcquisitionTime, StepEndTimeTruncatesEachTerm)
{
    struct Case {
        double time, step;
        U64 stamp;
    } const cases[] = {
        {0.0005, 50e-6, 550},
        {0.000249, 50e-6, 298},  // 248.99999999999997 contributes 248
        {0.0, 50e-6, 50},
        {1.0, 1e-3, 1001000},
    };
    for (Case const& c : cases) EXPECT_EQ(Acquisition::stepEndTime(c.time, c.step), c.stamp) << c.time;
}

TEST_F(AcquisitionTest, BaseOperationsAnswerNeutrally)
{
    Acquisition service;
    AcquisitionSink sink;
    MementoData memento;
    EXPECT_EQ(service.requestDisconnection(sink), STATUS_FAILURE);
    for (InOrOut::Type direction : {InOrOut::INPUT, InOrOut::OUTPUT}) {
        Instance none = service.getDataPointInstance(String("p"), direction);
        EXPECT_EQ(none.getData(), nullptr);
        EXPECT_EQ(none.getType(), nullptr);
    }
    EXPECT_EQ(service.getMemento(memento), STATUS_FAILURE);
    EXPECT_EQ(service.restoreObject(memento, nullptr), STATUS_FAILURE);
    EXPECT_EQ(memento.getCount(), 0);
    EXPECT_EQ(updateAcquisitionSources(nullptr, nullptr), -1);

    // Assignment copies the counter and the container, never the queues.
    Acquisition other;
    other.setEmptyBufferQueue(freeBuffers(1));
    other.update(7);
    Acquisition copy;
    copy = other;
    EXPECT_EQ(copy.container, other.container);
    EXPECT_EQ(copy.getEmptyBufferQueue(), nullptr);
    EXPECT_TRUE(copy.fullBufferQueue.isEmpty());
}

}  // namespace
