// Circular processing queues: the ring's limit, the new-item event, item ownership, several
// producers at the capacity limit (a full queue gives a failure, never a hang) and what happens
// to items still queued when a queue is destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "framework/reflection/AutoProcessedCircularProcessing.h"
#include "framework/reflection/CircularProcessing.h"
#include "framework/reflection/ThreadSafeCircularQueue.h"
#include "system/Lock.h"

namespace {

// Atomic because producers, the consumer thread and the test update them at the same time. Items
// write here from their destructor, so the tests declare their Counters before the queues and
// items that use it.
struct Counters {
    std::atomic<int> processed{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> deleted{0};
};

// Carries what the queues ask of an item: whether the consumer deletes it, and what to do when it
// is cancelled. Each call leaves a count, so a test can tell processed, cancelled and deleted
// items apart.
struct Item {
    Item(Counters* c, bool autoDel, int v = 0) : counters(c), autoDelete(autoDel), value(v) {}
    // Counts stack items as well as those the queue deletes, which matters when a total is checked
    // after a scope has ended.
    ~Item() { counters->deleted.fetch_add(1); }
    bool isAutoDelete() const { return autoDelete; }
    Status sendAcceptedReply() { return STATUS_FAILURE; }
    void cancel() { counters->cancelled.fetch_add(1); }
    Counters* counters;
    bool autoDelete;
    int value;
};

// A queue without thread: the test is the consumer.
class ManualQueue : public CircularProcessing<Item> {
public:
    void processItem(Item* item) override
    {
        // No lock is needed: the tests call process() from their own thread, after any producers
        // have been joined.
        seen.push_back(item->value);
        item->counters->processed.fetch_add(1);
        // Read while the item is being processed, so that a test can compare it with
        // getCurrentItem() after process() has returned.
        current = getCurrentItem();
    }
    std::vector<int> seen;
    // Kept for comparing addresses; an auto-delete item may already be gone when this is read.
    Item* current = nullptr;
};

// A queue with its processor thread; items can be held back by a gate.
class WorkerQueue : public AutoProcessedCircularProcessing<Item> {
public:
    // Stopping here, and not in the base destructor, ends the thread while processItem still
    // resolves to this class and the lock and values it uses still exist.
    ~WorkerQueue() override { stopAutoProcessing(); }
    void processItem(Item* item) override
    {
        while (gate.load()) std::this_thread::yield();
        item->counters->processed.fetch_add(1);
        LockScope guard(mValuesLock);
        values.push_back(item->value);
    }
    // Returns a copy made under the lock; despite the name, the stored values stay in place.
    std::vector<int> takeValues()
    {
        LockScope guard(mValuesLock);
        return values;
    }
    std::atomic<bool> gate{false};

private:
    Lock mValuesLock;
    std::vector<int> values;
};

// Runs f on a thread and fails the test instead of hanging when it does not end in time.
template <class F>
bool finishesWithin(std::chrono::seconds limit, F f)
{
    auto done = std::async(std::launch::async, f);
    return done.wait_for(limit) == std::future_status::ready;
}

TEST(CircularQueue, HoldsCapacityLessOneItems)
{
    // One of the 1024 slots stays unused, so 1023 pushes succeed. The same address goes in each
    // time, as the ring does not look for duplicates.
    ThreadSafeCircularQueue<int*, Lock, Lock> ring(1024);
    int value = 0;
    int pushed = 0;
    while (ring.pushItem(&value, 0)) ++pushed;
    EXPECT_EQ(pushed, 1023);
    EXPECT_TRUE(ring.isFull());
    EXPECT_EQ(ring.getCount(), 1023);
    int* out = nullptr;
    ASSERT_TRUE(ring.popItem(out, 0));
    EXPECT_EQ(out, &value);
    // One pop frees exactly one slot: this push takes it and the next fails again.
    EXPECT_TRUE(ring.pushItem(&value, 0));
    EXPECT_FALSE(ring.pushItem(&value, 0));
}

TEST(CircularQueue, PopOnEmptyRingFailsAtOnceOrAfterItsTimeOut)
{
    ThreadSafeCircularQueue<int*, Lock, Lock> ring(8);
    int* out = nullptr;
    EXPECT_FALSE(ring.popItem(out, 0));
    auto begin = std::chrono::steady_clock::now();
    // The ring's time-out is in nanoseconds: 20 * 1000 * 1000 is 20 ms. The addItem calls of the
    // queues below take milliseconds.
    EXPECT_FALSE(ring.popItem(out, 20 * 1000 * 1000));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(20));
}

TEST(CircularQueue, ZeroCapacityRingIsAlwaysFull)
{
    ThreadSafeCircularQueue<int*, Lock, Lock> ring(0);
    int value = 0;
    // Capacity less one would be -1 here, so the ring has to count as full from the start and
    // refuse the push without storing anything.
    EXPECT_TRUE(ring.isFull());
    EXPECT_FALSE(ring.pushItem(&value, 0));
}

TEST(CircularProcessing, FullQueueRefusesWithFailureAfterItsTimeOut)
{
    Counters counters;
    {
        // The inner scope ends the queue and `extra` before the deletions are counted.
        ManualQueue queue;
        std::vector<Item*> items;
        for (int i = 0; i < 1023; ++i) {
            items.push_back(new Item(&counters, true, i));
            ASSERT_EQ(queue.addItem(items.back(), 0), STATUS_SUCCESS) << i;
        }
        // A stack item, so it is not auto-delete. Its value 9999 lies outside 0 to 1022 and marks
        // it in `seen`. It is destroyed before the queue, so the queue must be drained before the
        // scope ends.
        Item extra(&counters, false, 9999);
        EXPECT_EQ(queue.addItem(&extra, 0), STATUS_FAILURE);
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(queue.addItem(&extra, 30), STATUS_FAILURE);
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(30));
        // One entry frees up: the waiting add gets it.
        queue.process();
        EXPECT_EQ(queue.addItem(&extra, 30), STATUS_SUCCESS);
        while (queue.getCount() > 0) queue.process();
        // 1023 items plus `extra` once: the two refused adds left nothing behind in the ring.
        EXPECT_EQ(counters.processed.load(), 1024);
        EXPECT_EQ(queue.seen.front(), 0);
        EXPECT_EQ(queue.seen.back(), 9999);
    }
    // The auto-delete ones were deleted by the consumer; `extra` is the test's.
    EXPECT_EQ(counters.deleted.load(), 1023 + 1);
}

TEST(CircularProcessing, NewItemEventFollowsTheQueue)
{
    Counters counters;
    ManualQueue queue;
    Event& event = queue.getNewItemEvent();
    // waitForSignal gives 0 when the event is signalled; with a time-out of 0 it just tests the
    // state.
    EXPECT_NE(event.waitForSignal(0), 0);
    queue.process();  // empty: nothing processed
    EXPECT_EQ(counters.processed.load(), 0);

    Item a(&counters, false, 1), b(&counters, false, 2);
    ASSERT_EQ(queue.addItem(&a), STATUS_SUCCESS);
    EXPECT_EQ(event.waitForSignal(0), 0);
    ASSERT_EQ(queue.addItem(&b), STATUS_SUCCESS);
    queue.process();
    // A successful wait does not use up the signal: no item is added between this check and the
    // next one, yet both find it set. Two items therefore take three process() calls until the
    // event is cleared.
    EXPECT_EQ(event.waitForSignal(0), 0) << "stays signalled while items remain";
    queue.process();
    EXPECT_EQ(event.waitForSignal(0), 0) << "cleared only when the consumer finds the queue empty";
    queue.process();
    EXPECT_NE(event.waitForSignal(0), 0);
    EXPECT_EQ(queue.seen, (std::vector<int>{1, 2}));
    // Non-auto-delete items stay their producer's; the current item is set while it runs only.
    EXPECT_EQ(counters.deleted.load(), 0);
    // `current` was recorded inside processItem, so it still shows the last item, b, while the
    // queue itself has gone back to null.
    EXPECT_EQ(queue.current, &b);
    EXPECT_EQ(queue.getCurrentItem(), nullptr);
}

TEST(CircularProcessing, ClosedQueueRefusesAndNullItemIsRefused)
{
    Counters counters;
    ManualQueue queue;
    Item a(&counters, false);
    EXPECT_EQ(queue.addItem(nullptr), STATUS_FAILURE);
    queue.closeQueue();
    EXPECT_EQ(queue.addItem(&a), STATUS_FAILURE);
    queue.openQueue();
    EXPECT_EQ(queue.addItem(&a), STATUS_SUCCESS);
    // Takes `a` out again: it is destroyed before the queue, and a queue cancels what it still
    // holds when it is destroyed.
    queue.process();
}

TEST(CircularProcessing, ItemsLeftAtDestructionAreCancelledNotLeaked)
{
    Counters counters;
    // Declared outside the block because the queue's destruction calls cancel() on it.
    Item kept(&counters, false);
    {
        ManualQueue queue;
        ASSERT_EQ(queue.addItem(new Item(&counters, true)), STATUS_SUCCESS);
        ASSERT_EQ(queue.addItem(&kept), STATUS_SUCCESS);
    }
    EXPECT_EQ(counters.processed.load(), 0);
    // Both items are cancelled whatever their auto-delete flag; the flag decides just whether the
    // item is deleted afterwards.
    EXPECT_EQ(counters.cancelled.load(), 2);
    EXPECT_EQ(counters.deleted.load(), 1) << "the auto-delete item is freed, the other stays its producer's";
}

// Several producers against a slow consumer with a ring far smaller than what they add: every
// add either succeeds (and its item is processed exactly once) or fails; nobody hangs.
TEST(CircularProcessing, SeveralProducersAtTheLimitNeverDeadlock)
{
    // 6 * 700 = 4200 adds compete for 1023 places.
    constexpr int kProducers = 6;
    constexpr int kPerProducer = 700;
    Counters counters;
    std::atomic<int> refused{0};
    {
        WorkerQueue queue;
        ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
        queue.gate = true;  // let the ring fill up first
        bool finished = finishesWithin(std::chrono::seconds(60), [&] {
            std::vector<std::thread> producers;
            for (int p = 0; p < kProducers; ++p) {
                // p is captured by value because the loop goes on changing it while the thread
                // runs. The references stay valid, as the producers are joined before the
                // enclosing lambda ends.
                producers.emplace_back([&, p] {
                    for (int i = 0; i < kPerProducer; ++i) {
                        // The value holds both producer and position: 1405 is item 5 of producer
                        // 2, since 2 * 700 + 5 = 1405.
                        Item* item = new Item(&counters, true, p * kPerProducer + i);
                        // A refused item still belongs to its producer, which has to delete it; a
                        // stored one is deleted by the queue.
                        if (queue.addItem(item, 5).isFailure()) {
                            refused.fetch_add(1);
                            delete item;
                        }
                        // Producer 0 opens the gate at its own item 350, whether that add was
                        // stored or refused. Its adds give up after 5 ms on a full ring, so it
                        // gets here even while the consumer is held back.
                        if (i == kPerProducer / 2 && p == 0) queue.gate = false;
                    }
                });
            }
            for (auto& t : producers) t.join();
            // Joining the producers ends the adds, but stored items can still be waiting in the
            // ring. Refused ones do not reach processItem, so both counts together have to make up
            // 4200.
            while (counters.processed.load() + refused.load() < kProducers * kPerProducer)
                std::this_thread::yield();
        });
        ASSERT_TRUE(finished) << "producers or consumer deadlocked at the capacity limit";
        std::vector<int> values = queue.takeValues();
        EXPECT_EQ(int(values.size()) + refused.load(), kProducers * kPerProducer);
        // One flag per possible value; those of refused items stay false.
        std::vector<bool> once(kProducers * kPerProducer, false);
        for (int v : values) {
            EXPECT_FALSE(once[v]) << "processed twice: " << v;
            once[v] = true;
        }
        // Each producer's items keep their order.
        std::vector<int> last(kProducers, -1);
        // v / 700 gives the producer back, e.g. 1405 / 700 = 2. Values of one producer must rise
        // strictly, but gaps are fine because refused items are missing. Starting at -1 lets value
        // 0 pass.
        for (int v : values) {
            EXPECT_GT(v, last[v / kPerProducer]);
            last[v / kPerProducer] = v;
        }
    }
    // Checked after the queue is gone: each of the 4200 items was deleted once, by the queue or by
    // the producer whose add was refused.
    EXPECT_EQ(counters.deleted.load(), kProducers * kPerProducer);
}

// Without a consumer, producers racing for the last entries: exactly capacity - 1 get in.
TEST(CircularProcessing, ProducersRacingForTheLastEntriesGetFailures)
{
    constexpr int kProducers = 8;
    Counters counters;
    ManualQueue queue;
    std::atomic<int> stored{0}, refused{0};
    std::vector<Item> items;
    // The vector is filled completely before the producers take addresses into it, and nothing is
    // added later, so the queued pointers stay valid.
    items.reserve(kProducers * 200);
    for (int i = 0; i < kProducers * 200; ++i) items.emplace_back(&counters, false, i);
    bool finished = finishesWithin(std::chrono::seconds(60), [&] {
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < 200; ++i) {
                    // Producers use separate ranges, e.g. producer 3 has items 600 to 799, so no
                    // item is queued twice. With no consumer, a refused add waits out its 2 ms.
                    if (queue.addItem(&items[p * 200 + i], 2).isSuccess())
                        stored.fetch_add(1);
                    else
                        refused.fetch_add(1);
                }
            });
        }
        for (auto& t : producers) t.join();
    });
    ASSERT_TRUE(finished);
    EXPECT_EQ(stored.load(), 1023);
    // 1600 adds less the 1023 stored leaves 577 refusals; an add that was neither stored nor
    // refused would break one of the two totals.
    EXPECT_EQ(refused.load(), kProducers * 200 - 1023);
    while (queue.getCount() > 0) queue.process();
    EXPECT_EQ(counters.processed.load(), 1023);
}

TEST(AutoProcessedCircularProcessing, StoppedQueueRefusesAndKeepsItsItemsForCancellation)
{
    Counters counters;
    {
        WorkerQueue queue;
        ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
        Item first(&counters, false, 1);
        ASSERT_EQ(queue.addItem(&first), STATUS_SUCCESS);
        while (counters.processed.load() < 1) std::this_thread::yield();
        // Stopping also closes the queue to new items: the add below fails with a time-out of 0
        // although the ring has room.
        queue.stopAutoProcessing();
        EXPECT_FALSE(queue.isProcessing());
        Item late(&counters, false, 2);
        EXPECT_EQ(queue.addItem(&late, 0), STATUS_FAILURE);
        // Started again, it serves its queue again.
        ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
        // The refused add left `late` outside the queue and with its owner, so the same item can
        // be added again after the restart.
        ASSERT_EQ(queue.addItem(&late), STATUS_SUCCESS);
        while (counters.processed.load() < 2) std::this_thread::yield();
    }
    // Both items were processed before the queue was destroyed, and a refused add does not cancel
    // its item.
    EXPECT_EQ(counters.cancelled.load(), 0);
}

}  // namespace
