// Circular processors and their hand-off pools: handles, reuse, release choice, stop with active
// hand-off threads, refusal while the pool stops (no deadlock), the thread limits, and a
// hand-off thread that cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "framework/reflection/AutoProcessedCircularProcessing.h"
#include "framework/reflection/CircularProcessor.h"
#include "framework/reflection/HandedOffPool.h"
#include "framework/reflection/HofProcessorManager.h"
#include "framework/reflection/tests/log_capture.h"

namespace {

// What an item does on the thread that processes it.
struct Job {
    virtual ~Job() {}
    virtual void run() = 0;
    bool isAutoDelete() const { return false; }
    Status sendAcceptedReply() { return STATUS_FAILURE; }
    void cancel() {}
};

struct Gate {
    std::atomic<bool> open{false};
    void wait()
    {
        while (!open.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
};

// Blocks until its gate opens; hands the queue off first when asked to.
struct BlockingJob : Job {
    BlockingJob(Gate* g, bool hand) : gate(g), handOffFirst(hand) {}
    void run() override
    {
        ranOn = Thread::getCurrentThread();
        BaseCircularProcessor* processor = ranOn ? ranOn->getAsCircularProcessor() : nullptr;
        Tavo::SharedPtr<HofProcessorManager> handle;
        if (processor && handOffFirst) {
            handle = processor->getChildManager();
            handedOff = handle && handle->handOff();
            secondHandOff = handle && handle->handOff();
        }
        started = true;
        gate->wait();
        finished = true;
    }
    Gate* gate;
    bool handOffFirst;
    Thread* ranOn = nullptr;
    std::atomic<bool> handedOff{false}, secondHandOff{false}, started{false}, finished{false};
};

struct MarkJob : Job {
    void run() override
    {
        ranOn = Thread::getCurrentThread();
        done = true;
    }
    Thread* ranOn = nullptr;
    std::atomic<bool> done{false};
};

class JobQueue : public AutoProcessedCircularProcessing<Job> {
public:
    ~JobQueue() override { stopAutoProcessing(); }
    void processItem(Job* job) override { job->run(); }
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

int existingHandOffThreads()
{
    int n = 0;
    HandedOffCircularProcessor::getMaxActiveCount(n);
    return n;
}

int activeHandOffThreads()
{
    int n = 0;
    HandedOffCircularProcessor::getCurrentActiveCount(n);
    return n;
}

// Whether every stand-by thread of the pool has ended its last active period, so that a request
// reuses one instead of making a thread. The process-wide active count drops a moment before a
// thread's period ends, so it cannot tell.
bool standByThreadsAreReusable(HandedOffPool* pool)
{
    LockScope guard(pool->_listLock);
    for (HandedOffCircularProcessor* h : pool->_standByHof)
        if (h->disableInProgress()) return false;
    return true;
}

class HandOff : public ::testing::Test {
protected:
    void SetUp() override
    {
        before = existingHandOffThreads();
        ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
        pool = queue.getProcessor().getHandedOffPool();
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override
    {
        HandedOffPool::setThreadStarterForTests(nullptr);
        queue.stopAutoProcessing();
        EXPECT_EQ(existingHandOffThreads(), before);
    }
    int before = 0;
    JobQueue queue;
    HandedOffPool* pool = nullptr;
};

TEST_F(HandOff, BlockingItemHandsOffAndOthersAreServedMeanwhile)
{
    Gate gate;
    BlockingJob blocking(&gate, true);
    MarkJob next;
    ASSERT_EQ(queue.addItem(&blocking), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return blocking.started.load(); }));
    EXPECT_TRUE(blocking.handedOff.load());
    EXPECT_FALSE(blocking.secondHandOff.load()) << "one handle hands off once";
    EXPECT_EQ(blocking.ranOn, &queue.getProcessor());
    EXPECT_EQ(pool->getActiveCount(), 1);
    EXPECT_EQ(existingHandOffThreads(), before + 1);

    ASSERT_EQ(queue.addItem(&next), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return next.done.load(); })) << "the queue was not served during the hand-off";
    EXPECT_NE(next.ranOn, &queue.getProcessor());
    EXPECT_EQ(next.ranOn->getAsCircularProcessor()->getHandedOffPool(), pool);

    gate.open = true;
    ASSERT_TRUE(eventually([&] { return blocking.finished.load(); }));
    ASSERT_TRUE(eventually([&] { return pool->getActiveCount() == 0; }));
    EXPECT_EQ(pool->getStandByCount(), 1);

    // A second episode reuses the idle hand-off thread.
    ASSERT_TRUE(eventually([&] { return activeHandOffThreads() == 0; }));
    ASSERT_TRUE(eventually([&] { return standByThreadsAreReusable(pool); }));
    Gate gate2;
    BlockingJob again(&gate2, true);
    ASSERT_EQ(queue.addItem(&again), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return again.started.load(); }));
    EXPECT_TRUE(again.handedOff.load());
    EXPECT_EQ(existingHandOffThreads(), before + 1) << "no new thread for a reusable one";
    gate2.open = true;
    ASSERT_TRUE(eventually([&] { return again.finished.load(); }));
}

TEST_F(HandOff, HandleIsSharedWhileItLivesAndDroppingItReleasesNothingWithoutHandOff)
{
    BaseCircularProcessor& processor = queue.getProcessor();
    Tavo::SharedPtr<HofProcessorManager> first = processor.getChildManager();
    ASSERT_TRUE(first);
    EXPECT_EQ(processor.getChildManager(), first);
    HofProcessorManager* old = first.get();
    first.release();
    EXPECT_EQ(pool->getActiveCount(), 0);
    Tavo::SharedPtr<HofProcessorManager> fresh = processor.getChildManager();
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->hasHandedOff());
    (void)old;
}

TEST_F(HandOff, ReleaseChoosesAnIdleActiveThread)
{
    // The processor's own thread is kept busy first, so the next item goes to a hand-off thread.
    Gate processorGate;
    BlockingJob onProcessor(&processorGate, false);
    ASSERT_EQ(queue.addItem(&onProcessor), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return onProcessor.started.load(); }));
    ASSERT_EQ(pool->requestHOF(), STATUS_SUCCESS);
    ASSERT_EQ(pool->requestHOF(), STATUS_SUCCESS);
    Gate gate;
    BlockingJob busy(&gate, false);
    ASSERT_EQ(queue.addItem(&busy), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return busy.started.load(); }));
    HandedOffCircularProcessor* busyOne = nullptr;
    for (HandedOffCircularProcessor* h : pool->_activeHof)
        if (static_cast<Thread*>(h) == busy.ranOn) busyOne = h;
    ASSERT_NE(busyOne, nullptr);
    HandedOffCircularProcessor* idleOne = pool->_activeHof[0] == busyOne ? pool->_activeHof[1] : pool->_activeHof[0];
    // Both threads woke for the busy item; the other one counts as processing until its look at
    // the queue is over, which it ends by clearing the queue's event (nothing else is queued).
    ASSERT_TRUE(eventually([&] { return !queue.getNewItemEvent().isSignalled() && !idleOne->isProcessing(); }));
    pool->releaseHOF();
    ASSERT_EQ(pool->getActiveCount(), 1);
    EXPECT_EQ(pool->_activeHof[0], busyOne) << "the busy thread stays active";
    gate.open = true;
    processorGate.open = true;
    ASSERT_TRUE(eventually([&] { return busy.finished.load() && onProcessor.finished.load(); }));
    pool->releaseHOF();
    EXPECT_EQ(pool->getActiveCount(), 0);
}

TEST_F(HandOff, StopEndsActiveThreadsAfterTheirItem)
{
    Gate gate;
    BlockingJob blocking(&gate, true);
    Gate gate2;
    BlockingJob onHandOff(&gate2, false);
    ASSERT_EQ(queue.addItem(&blocking), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return blocking.started.load(); }));
    ASSERT_EQ(queue.addItem(&onHandOff), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return onHandOff.started.load(); }));

    auto stopping = std::async(std::launch::async, [&] { queue.stopAutoProcessing(); });
    ASSERT_TRUE(eventually([&] { return pool->isStopping(); }));
    EXPECT_EQ(pool->requestHOF(), STATUS_FAILURE) << "no hand-off once the pool stops";
    gate2.open = true;
    gate.open = true;
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(onHandOff.finished.load());
    EXPECT_TRUE(blocking.finished.load());
    EXPECT_EQ(existingHandOffThreads(), before);
}

// An item on a hand-off thread asks for a hand-off while the pool stops: it gets a refusal, and
// stop (which joins that thread) does not deadlock on the pool lock.
TEST_F(HandOff, HandOffRequestedDuringStopIsRefusedWithoutDeadlock)
{
    Gate gate;
    BlockingJob blocking(&gate, true);
    struct AskDuringStop : Job {
        HandedOffPool* pool;
        std::atomic<bool> started{false}, refused{false};
        void run() override
        {
            started = true;
            while (!pool->isStopping()) std::this_thread::sleep_for(std::chrono::microseconds(100));
            Tavo::SharedPtr<HofProcessorManager> handle =
                Thread::getCurrentThread()->getAsCircularProcessor()->getChildManager();
            refused = handle && !handle->handOff();
        }
    } ask;
    ask.pool = pool;
    ASSERT_EQ(queue.addItem(&blocking), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return blocking.started.load(); }));
    ASSERT_EQ(queue.addItem(&ask), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return ask.started.load(); }));
    LogCapture log;
    auto stopping = std::async(std::launch::async, [&] { queue.stopAutoProcessing(); });
    ASSERT_TRUE(eventually([&] { return ask.refused.load(); })) << "the request during stop was not refused";
    gate.open = true;
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop deadlocked";
    EXPECT_GE(log.count("its processor is stopping"), 1);
}

// The queue is stopped from inside an item on one of its hand-off threads: stop must leave that
// thread (which it cannot join) to finish its item instead of freeing it under the item's feet;
// it is ended by the next stop from another thread.
TEST_F(HandOff, StopFromAnItemOnAHandOffThreadLetsThatThreadFinish)
{
    Gate gate;
    BlockingJob blocking(&gate, true);
    struct StopQueue : Job {
        JobQueue* queue;
        Gate* gate;
        Thread* ranOn = nullptr;
        std::atomic<bool> stopped{false};
        void run() override
        {
            ranOn = Thread::getCurrentThread();
            // The processor's own thread may end once its item is over; stop joins it.
            gate->open = true;
            queue->stopAutoProcessing();
            stopped = true;
        }
    } stopper;
    stopper.queue = &queue;
    stopper.gate = &gate;
    ASSERT_EQ(queue.addItem(&blocking), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return blocking.started.load(); }));
    ASSERT_EQ(queue.addItem(&stopper), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return stopper.stopped.load(); }));
    EXPECT_NE(stopper.ranOn, &queue.getProcessor());
    EXPECT_TRUE(blocking.finished.load());
    // Still there, its item over; the fixture's stop ends it.
    EXPECT_EQ(existingHandOffThreads(), before + 1);
    ASSERT_TRUE(eventually([&] { return standByThreadsAreReusable(pool); }));
}

TEST_F(HandOff, PoolStopsCreatingThreadsAtItsLimit)
{
    LogCapture log;
    for (int i = 0; i < HandedOffPool::kMaxThreadsPerPool; ++i) ASSERT_EQ(pool->requestHOF(), STATUS_SUCCESS) << i;
    EXPECT_EQ(pool->requestHOF(), STATUS_FAILURE);
    EXPECT_EQ(pool->getActiveCount(), HandedOffPool::kMaxThreadsPerPool);
    EXPECT_EQ(log.count("maximum of threads"), 1);
    while (pool->getActiveCount() > 0) pool->releaseHOF();
    // Released ones are reused, so the limit does not stop later hand-offs.
    ASSERT_TRUE(eventually([&] { return activeHandOffThreads() == 0; }));
    ASSERT_TRUE(eventually([&] { return standByThreadsAreReusable(pool); }));
    EXPECT_EQ(pool->requestHOF(), STATUS_SUCCESS);
    pool->releaseHOF();
}

TEST_F(HandOff, ThreadThatCannotStartFailsItsRequester)
{
    LogCapture log;
    HandedOffPool::setThreadStarterForTests([](Thread&, U32) { return Status(STATUS_FAILURE); });
    Tavo::SharedPtr<HofProcessorManager> handle = queue.getProcessor().getChildManager();
    ASSERT_TRUE(handle);
    bool finished = false;
    auto asking = std::async(std::launch::async, [&] { finished = !handle->handOff(); });
    ASSERT_EQ(asking.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the requester hangs";
    EXPECT_TRUE(finished);
    EXPECT_FALSE(handle->hasHandedOff());
    EXPECT_EQ(pool->getActiveCount() + pool->getStandByCount(), 0) << "the pool is unchanged";
    EXPECT_EQ(existingHandOffThreads(), before);
    EXPECT_GE(log.count("a hand-off thread could not be started"), 1);
    handle.release();
}

TEST(CircularProcessor, ProcessorThatWasNeverRunIsDestroyedAtOnce)
{
    bool finished = false;
    auto ending = std::async(std::launch::async, [&] {
        JobQueue queue;
        EXPECT_EQ(queue.getProcessor().sendAcceptedReply(), STATUS_FAILURE);
        finished = true;
    });
    ASSERT_EQ(ending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(finished);
}

TEST(CircularProcessor, CountsAlwaysAnswerSuccess)
{
    int n = -1;
    EXPECT_EQ(HandedOffCircularProcessor::getCurrentActiveCount(n), STATUS_SUCCESS);
    EXPECT_GE(n, 0);
    EXPECT_EQ(HandedOffCircularProcessor::getMaxActiveCount(n), STATUS_SUCCESS);
    EXPECT_GE(n, 0);
}

}  // namespace
