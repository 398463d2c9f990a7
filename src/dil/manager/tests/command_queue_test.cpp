// The drain rule of the manager's command queue, clause by clause, with a producer thread and a
// stepping thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "dil/manager/CommandQueue.h"
#include "framework/reflection/tests/log_capture.h"

using namespace Tavo;

namespace {

// Records the thread that executed it and how many commands executed at once; optionally holds
// its execution until released.
struct Probe {
    std::atomic<int> executed{0};
    std::atomic<int> inside{0};
    // High-water mark of inside, which itself falls back to 0: a value of 2 or more tells that
    // commands overlapped, even when the test looks later.
    std::atomic<int> mostInside{0};
    std::atomic<int> deleted{0};
    // A test sets hold before it queues the command and then waits for holding, so it knows that a
    // drain is under way and stays so until hold is cleared.
    std::atomic<bool> hold{false};
    std::atomic<bool> holding{false};
    // Not atomic: the tests read it on the executing thread itself or after joining that thread.
    std::thread::id executor;
};

class ProbeCommand : public SyncExchangerCommand {
public:
    explicit ProbeCommand(Probe& probe) : mProbe(probe) {}
    ~ProbeCommand() override { ++mProbe.deleted; }
    void execute() override {
        int now = ++mProbe.inside;
        if (now > mProbe.mostInside.load()) mProbe.mostInside.store(now);
        mProbe.executor = std::this_thread::get_id();
        mProbe.holding.store(true);
        while (mProbe.hold.load()) std::this_thread::yield();
        mProbe.holding.store(false);
        --mProbe.inside;
        ++mProbe.executed;
    }
    Probe& mProbe;
};

void waitFor(std::atomic<bool> const& flag) {
    while (!flag.load()) std::this_thread::yield();
}

// Runs work on a thread and ends the test binary when it has not returned within a minute: the
// clause under test is that it does return.
template <class F>
void mustReturn(char const* what, F work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done.store(true);
    });
    // 600 sleeps of 100 ms make up the minute; done is polled, so a return is noticed up to about
    // 100 ms late.
    for (int i = 0; i < 600 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done.load()) {
        std::fprintf(stderr, "FAILED: %s did not return within a minute\n", what);
        std::fflush(stderr);
        // A stuck worker can be neither joined, which would hang, nor destroyed while joinable,
        // which would call std::terminate, so the process ends here without running destructors.
        std::_Exit(1);
    }
    worker.join();
}

}  // namespace

TEST(CommandQueue, WhileTheModelRunsOnlyTheSteppingThreadDrains) {
    CommandQueue queue;
    queue.setRunning(true);
    Probe probe;
    // With the model running, queueAndApply reports success for a command that is merely queued;
    // the join puts the check for 0 executions after the call has returned.
    std::thread producer([&] { EXPECT_EQ(queue.queueAndApply(new ProbeCommand(probe)), STATUS_SUCCESS); });
    producer.join();
    EXPECT_EQ(probe.executed.load(), 0) << "the producer returned without executing";
    queue.drainAsStepper();
    EXPECT_EQ(probe.executed.load(), 1);
    EXPECT_EQ(probe.executor, std::this_thread::get_id()) << "executed by the stepping thread";
}

TEST(CommandQueue, WhileTheModelDoesNotRunTheProducerDrainsBeforeReturning) {
    // A new queue counts as not running: the producer drains without any setRunning call.
    CommandQueue queue;
    Probe probe;
    std::thread::id producerId;
    std::thread producer([&] {
        producerId = std::this_thread::get_id();
        EXPECT_EQ(queue.queueAndApply(new ProbeCommand(probe)), STATUS_SUCCESS);
        EXPECT_EQ(probe.executed.load(), 1) << "in effect when the call returns";
        EXPECT_EQ(probe.deleted.load(), 1) << "and already deleted";
    });
    producer.join();
    EXPECT_EQ(probe.executor, producerId);
    EXPECT_EQ(queue.outstanding(), 0);
}

TEST(CommandQueue, ASteppingDrainSkipsWhileAProducerDrains) {
    CommandQueue queue;
    Probe probe;
    probe.hold.store(true);
    std::thread producer([&] { queue.queueAndApply(new ProbeCommand(probe)); });
    waitFor(probe.holding);
    // The producer is stuck inside execute, so a stepping drain that waited for it would hang
    // here; it has to give up and return.
    mustReturn("the stepping drain during a producer drain", [&] { queue.drainAsStepper(); });
    EXPECT_EQ(probe.mostInside.load(), 1);
    // A pass of the stepping thread waits for the producer's drain to end.
    std::atomic<bool> claimed{false};
    std::thread stepper([&] {
        queue.claimPass();
        claimed.store(true);
        EXPECT_EQ(probe.executed.load(), 1) << "the pass began after the drain";
        queue.releasePass();
    });
    // Gives the stepper time to reach claimPass; one that starts late leaves claimed false as
    // well, so a slow machine causes no false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(claimed.load()) << "a pass ran beside a drain";
    probe.hold.store(false);
    producer.join();
    stepper.join();
    EXPECT_TRUE(claimed.load());
}

// One drainer: commands queued ahead of a producer's drain that it has not reached yet are not
// taken by a stepping drain beside it.
TEST(CommandQueue, ASteppingDrainTakesNothingWhileAProducerDrainIsUnderWay) {
    CommandQueue queue;
    Probe probe;
    queue.setRunning(true);
    {
        LockScope scope(queue.lock());
        ASSERT_EQ(queue.push(new ProbeCommand(probe)), STATUS_SUCCESS);
        ASSERT_EQ(queue.push(new ProbeCommand(probe)), STATUS_SUCCESS);
    }
    queue.setRunning(false);
    probe.hold.store(true);
    std::thread producer([&] { queue.queueAndApply(new ProbeCommand(probe)); });
    waitFor(probe.holding);
    mustReturn("the stepping drain during a producer drain", [&] { queue.drainAsStepper(); });
    EXPECT_EQ(probe.mostInside.load(), 1) << "two drainers executed at once";
    // Three commands are queued and the first is held: 0 also shows that neither the pushes nor
    // setRunning(false) executed the early two. After the release the producer's single call
    // executes all 3.
    EXPECT_EQ(probe.executed.load(), 0);
    probe.hold.store(false);
    producer.join();
    EXPECT_EQ(probe.executed.load(), 3);
    EXPECT_EQ(probe.mostInside.load(), 1);
}

TEST(CommandQueue, AProducerDrainWaitsForTheSteppingThreadsPass) {
    CommandQueue queue;
    Probe probe;
    // The test's own thread plays the stepping thread in the middle of a pass; the producer has to
    // block in queueAndApply until releasePass.
    queue.claimPass();
    std::atomic<bool> returned{false};
    std::thread producer([&] {
        queue.queueAndApply(new ProbeCommand(probe));
        returned.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(probe.executed.load(), 0) << "a command executed during a pass";
    EXPECT_FALSE(returned.load());
    queue.releasePass();
    producer.join();
    EXPECT_EQ(probe.executed.load(), 1);
}

TEST(CommandQueue, AProducerWaitsForAFreeSlotAndGivesUpAfterASecond) {
    CommandQueue queue;
    queue.setRunning(true);
    Probe probe;
    LockScope scope(queue.lock());
    // The loop includes i == kMaxOutstanding, so one command more than that constant fits; with a
    // constant of 4 it would be 5 pushes.
    for (int i = 0; i <= CommandQueue::kMaxOutstanding; ++i) ASSERT_EQ(queue.push(new ProbeCommand(probe)), STATUS_SUCCESS);
    // A stepping thread that drains late frees the way: the producer waited for it.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        queue.drainAsStepper();
    });
    EXPECT_EQ(queue.push(new ProbeCommand(probe)), STATUS_SUCCESS);
    late.join();
    // The push above may land after the late drain has ended, so the queue is emptied again before
    // it is filled a second time.
    queue.drainAsStepper();
    queue.cleanup();
    for (int i = 0; i <= CommandQueue::kMaxOutstanding; ++i) ASSERT_EQ(queue.push(new ProbeCommand(probe)), STATUS_SUCCESS);
    int deletedBefore = probe.deleted.load();
    LogCapture log;
    auto start = std::chrono::steady_clock::now();
    mustReturn("a push nobody drains", [&] {
        // This push runs on the helper thread while the test's thread holds the queue's lock, so
        // push must not try to take that lock itself.
        EXPECT_EQ(queue.push(new ProbeCommand(probe)), STATUS_FAILURE);
    });
    // The bound is a second of waiting, sleeps included; a generous margin for a loaded machine.
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.95);
    EXPECT_LT(waited, 3.0) << "a producer waited " << waited << " s for a slot, its bound is 1 s";
    EXPECT_EQ(probe.deleted.load(), deletedBefore + 1) << "the refused command is deleted";
    EXPECT_EQ(log.count("took no command for 1000000 us"), 1);
    // The refused command holds no slot: the count is still that of the full queue.
    EXPECT_EQ(queue.outstanding(), CommandQueue::kMaxOutstanding + 1);
}

TEST(CommandQueue, ANullCommandIsRefusedAndLeftoversAreDeletedUnexecuted) {
    // Declared outside the block so that the counts can be read once the queue's destructor has
    // run.
    Probe probe;
    {
        CommandQueue queue;
        queue.setRunning(true);
        LockScope scope(queue.lock());
        EXPECT_EQ(queue.push(nullptr), STATUS_FAILURE);
        queue.push(new ProbeCommand(probe));
        queue.push(new ProbeCommand(probe));
        queue.drainAsStepper();
        // Queued after the drain, so it is never executed and the queue's destructor deletes it: 2
        // executed, 2 + 1 = 3 deleted, and the null counts for neither.
        queue.push(new ProbeCommand(probe));
    }
    EXPECT_EQ(probe.executed.load(), 2);
    EXPECT_EQ(probe.deleted.load(), 3);
}
