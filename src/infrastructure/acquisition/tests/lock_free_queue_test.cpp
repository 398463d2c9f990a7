// The real-time sample queues: the edge cases of both queues as tables, allocation-free real-time
// push and pop, and two-thread runs in which every item is delivered or evicted exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "infrastructure/acquisition/AcquisitionTypes.h"
#include "infrastructure/acquisition/LockFreeQueue.h"

// Counts the allocations of the thread that enables counting (malloc-backed on purpose).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Both variables are thread_local, so allocations made by other threads are not counted and
// neither variable needs to be atomic.
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
}  // namespace

void* operator new(std::size_t size)
{
    if (tCounting) ++tAllocations;
    // malloc(0) may return null, which the throwing form would take for a failed allocation;
    // asking for at least one byte keeps null meaning failure.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::nothrow_t const&) noexcept
{
    if (tCounting) ++tAllocations;
    return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    if (tCounting) ++tAllocations;
    std::size_t a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align, std::nothrow_t const&) noexcept
{
    if (tCounting) ++tAllocations;
    std::size_t a = static_cast<std::size_t>(align);
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}
// The array forms forward to the single-object forms above, so an array allocation is counted
// once, not twice.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, std::nothrow_t const& t) noexcept { return operator new(size, t); }
void* operator new[](std::size_t size, std::align_val_t a) { return operator new(size, a); }
void* operator new[](std::size_t size, std::align_val_t a, std::nothrow_t const& t) noexcept { return operator new(size, a, t); }
// Memory from malloc and from aligned_alloc is both released with free, so every delete form can
// do the same. A new operator based on another allocator would break this pairing.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, std::nothrow_t const&) noexcept { std::free(p); }

namespace {

typedef LockFreeQueueRT<int> IntQueue;

// One step of a scripted case: push a value, or pop and expect a value (0: expect empty).
struct Op {
    char kind;  // 'u' push, 'o' pop
    // Because 0 stands for "expect empty" in a pop, a script cannot push 0 as an item and then
    // check that it comes out.
    int value;
};

TEST(LockFreeQueueRT, EdgeCasesOfCapacityAndEviction)
{
    struct Case {
        char const* name;
        int capacity;
        std::vector<Op> ops;
        // Items evicted by pushes to a full queue. In the wrap-around case 2, 3 and 4 fill the
        // three slots, so pushing 5 evicts 2 and the count is 1. Pushes refused at capacity 0 are
        // not counted here.
        U64 lost;
    } const cases[] = {
        {"capacity 0 refuses every push", 0, {{'u', 1}, {'o', 0}}, 0},
        {"fifo order then empty", 5, {{'u', 1}, {'u', 2}, {'u', 3}, {'o', 1}, {'o', 2}, {'o', 3}, {'o', 0}}, 0},
        {"one item in, one out, then as new", 3, {{'u', 7}, {'o', 7}, {'o', 0}, {'u', 8}, {'o', 8}, {'o', 0}}, 0},
        {"capacity 1 keeps the newest", 1, {{'u', 1}, {'u', 2}, {'u', 3}, {'o', 3}, {'o', 0}}, 2},
        {"capacity 2 evicts the oldest", 2, {{'u', 1}, {'u', 2}, {'u', 3}, {'o', 2}, {'o', 3}, {'o', 0}}, 1},
        {"capacity 3 wraps around", 3,
         {{'u', 1}, {'u', 2}, {'o', 1}, {'u', 3}, {'u', 4}, {'u', 5}, {'o', 3}, {'o', 4}, {'o', 5}, {'o', 0}}, 1},
    };
    for (Case const& c : cases) {
        IntQueue q;
        ASSERT_EQ(q.setCapacity(c.capacity), STATUS_SUCCESS);
        for (Op const& op : c.ops) {
            if (op.kind == 'u') {
                // A push that evicts still reports success; only a queue without slots returns
                // false.
                EXPECT_EQ(q.pushItem(op.value), c.capacity > 0) << c.name;
            } else {
                // The -1 is a marker: if it is still there after a failed pop, the queue did not
                // write to the output.
                int out = -1;
                bool got = q.popItem(out);
                EXPECT_EQ(got, op.value != 0) << c.name;
                EXPECT_EQ(out, op.value != 0 ? op.value : -1) << c.name << ": untouched when empty";
            }
        }
        EXPECT_EQ(q.getLostCount(), c.lost) << c.name;
        EXPECT_TRUE(q.isEmpty()) << c.name;
    }
}

TEST(LockFreeQueueRT, FullnessPushBackOfTheEvictedItemAndGrowth)
{
    IntQueue q;
    EXPECT_TRUE(q.isFull()) << "no slot yet";
    q.setCapacity(2);
    q.pushItem(1);
    EXPECT_FALSE(q.isFull());
    q.pushItem(2);
    EXPECT_TRUE(q.isFull());
    // This overload hands the evicted item back to the caller. The queue holds 1 and 2, so pushing
    // 3 returns 1 and leaves 2 and 3.
    int evicted = 0;
    bool wasEvicted = false;
    EXPECT_TRUE(q.pushItem(3, evicted, wasEvicted));
    EXPECT_TRUE(wasEvicted);
    EXPECT_EQ(evicted, 1) << "the evicted item goes back to the pusher";
    int out = 0;
    EXPECT_TRUE(q.popItem(out));
    EXPECT_EQ(out, 2);
    EXPECT_FALSE(q.isFull());

    // Growth keeps the queued item; it never shrinks.
    EXPECT_EQ(q.setCapacity(5), STATUS_SUCCESS);
    EXPECT_EQ(q.getCapacity(), 5);
    q.setCapacity(3);
    EXPECT_EQ(q.getCapacity(), 5);
    // Item 3 is still queued from before the growth, so four more pushes fill the five slots
    // exactly and evict nothing. Reading 3 to 7 in order shows that growth kept both the item and
    // its place.
    for (int v = 4; v <= 7; ++v) q.pushItem(v);
    for (int expected : {3, 4, 5, 6, 7}) {
        ASSERT_TRUE(q.popItem(out));
        EXPECT_EQ(out, expected);
    }
    EXPECT_FALSE(q.popItem(out));
}

TEST(LockFreeQueueRT, RealTimePushAndPopNeverAllocate)
{
    LockFreeQueueRT<Tavo::AcquisitionSample<double>> q;
    q.setCapacity(3);
    // The queue's slots and both samples are set up before counting starts, so only pushes and
    // pops are measured.
    Tavo::AcquisitionSample<double> s(1, 2.0), out;
    tAllocations = 0;
    tCounting = true;
    for (int i = 0; i < 10000; ++i) {
        s.time = static_cast<U64>(i);
        q.pushItem(s);
        // Three pushes for each pop keep the queue near full. With three slots the first eviction
        // comes at i = 5, so plain and evicting pushes are both covered.
        if (i % 3 == 0) q.popItem(out);
    }
    while (q.popItem(out)) {
    }
    // Counting stops before the expectation, since the test framework may allocate on its own
    // account.
    tCounting = false;
    EXPECT_EQ(tAllocations, 0);
}

TEST(LockFreeQueue, PlainQueueKeepsOrderFromSeveralPushers)
{
    LockFreeQueue<int> q;
    int out = -1;
    EXPECT_TRUE(q.isEmpty());
    // Unlike the real-time queue, which reports full until it has slots, the plain queue is not
    // full although no capacity was set.
    EXPECT_FALSE(q.isFull());
    EXPECT_FALSE(q.popItem(out));
    EXPECT_EQ(out, -1);
    for (int v : {1, 2, 3}) q.pushItem(v);
    for (int v : {1, 2, 3}) {
        ASSERT_TRUE(q.popItem(out));
        EXPECT_EQ(out, v);
    }
    EXPECT_FALSE(q.popItem(out));

    // Four pushers, one popper: every item once, each pusher's items in its order.
    constexpr int kPerThread = 20000;
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
        pushers.emplace_back([&q, t] {
            // Each value carries its pusher and its position: pusher 2 at i = 5 pushes 40005, and
            // 40005 / 20000 gives 2 again. The ranges do not overlap, so the values are unique.
            for (int i = 0; i < kPerThread; ++i) q.pushItem(t * kPerThread + i);
        });
    // Starting at -1 lets pusher 0's first value, 0, pass the strict comparison below.
    std::vector<int> last(4, -1);
    int received = 0;
    while (received < 4 * kPerThread) {
        // An empty queue only means that the pushers are behind, so the loop goes on until the
        // number of received items is reached.
        if (!q.popItem(out)) continue;
        int t = out / kPerThread;
        EXPECT_GT(out, last[t]);
        last[t] = out;
        ++received;
    }
    for (auto& p : pushers) p.join();
    // With the pushers joined nothing more can arrive, so an item still found here would be a
    // duplicate.
    EXPECT_FALSE(q.popItem(out));
}

// A producer pushes 0..n-1; the consumer pops concurrently. Every item is delivered once (in
// increasing order) or evicted once back to the producer; nothing else.
void runTwoThreads(int capacity, U64 items)
{
    LockFreeQueueRT<U64> q;
    ASSERT_EQ(q.setCapacity(capacity), STATUS_SUCCESS);
    std::atomic<bool> done{false};
    // While both threads run, only the producer touches seen and evictedCount. The consumer
    // collects into delivered and marks seen after the join, so neither needs a lock or an atomic.
    std::vector<char> seen(items, 0);
    U64 evictedCount = 0;
    std::thread producer([&] {
        for (U64 i = 0; i < items; ++i) {
            U64 evicted = 0;
            bool wasEvicted = false;
            ASSERT_TRUE(q.pushItem(i, evicted, wasEvicted));
            if (wasEvicted) {
                ASSERT_LT(evicted, items);
                seen[evicted] += 1;
                ++evictedCount;
            }
        }
        // The flag is set after the last push, so a consumer that reads true knows that no further
        // item will come.
        done.store(true);
    });
    std::vector<U64> delivered;
    U64 item = 0;
    for (;;) {
        if (q.popItem(item)) {
            delivered.push_back(item);
            continue;
        }
        // The producer may push its last items and set the flag between the failed pop and this
        // load. Stopping at once would miss them, so the queue is drained once more after the flag
        // is seen.
        if (done.load()) {
            while (q.popItem(item)) delivered.push_back(item);
            break;
        }
    }
    producer.join();
    for (size_t k = 0; k < delivered.size(); ++k) {
        if (k > 0) {
            // Gaps are allowed, because evicted items are missing from the delivered list; a
            // repeated or reordered item is not.
            EXPECT_LT(delivered[k - 1], delivered[k]) << "capacity " << capacity;
        }
        seen[delivered[k]] += 1;
    }
    U64 once = 0;
    // A mark of 0 means the item vanished and 2 or more that it was taken twice; only a mark of
    // exactly 1 counts.
    for (char s : seen) once += s == 1;
    EXPECT_EQ(once, items) << "capacity " << capacity << ": an item lost or taken twice";
    EXPECT_EQ(q.getLostCount(), evictedCount);
    EXPECT_EQ(delivered.size() + evictedCount, items);
}

TEST(LockFreeQueueRT, TwoThreadsDeliverOrEvictEveryItemExactlyOnce)
{
    // With one slot, any push that finds an unread item evicts it; with 5000 slots the consumer
    // can fall far behind before that happens.
    for (int capacity : {1, 2, 3, 5000}) runTwoThreads(capacity, 200000);
}

}  // namespace
