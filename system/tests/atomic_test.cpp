// Atomic: return values of each operation, the once-only latch under contention, pointer CAS,
// and counters in a mapping shared with a forked child (never constructed, as a segment is).
#include "system/Atomic.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

TEST(Atomic, OperationsReturnWhatTheyDocument)
{
    Atomic a(5);
    EXPECT_EQ(a.get(), 5);
    EXPECT_EQ(a.increment(), 6);  // new value
    EXPECT_EQ(a.decrement(), 5);  // new value
    EXPECT_EQ(a.exchange(9), 5);  // old value
    EXPECT_EQ(a.get(), 9);
    EXPECT_FALSE(a.tryCompareAndSwap(1, 0));
    EXPECT_EQ(a.get(), 9);
    EXPECT_TRUE(a.tryCompareAndSwap(1, 9));
    EXPECT_EQ(a.get(), 1);
    EXPECT_EQ(Atomic().get(), 0);
}

TEST(Atomic, CompareAndSwapPtrReturnsTheValueFound)
{
    int x = 0, y = 0;
    void* volatile slot = &x;
    EXPECT_EQ(Atomic::compare_and_swap_ptr(&slot, &y, &y), &x);  // mismatch: unchanged
    EXPECT_EQ(slot, &x);
    EXPECT_EQ(Atomic::compare_and_swap_ptr(&slot, &y, &x), &x);  // match: swapped
    EXPECT_EQ(slot, &y);
}

TEST(Atomic, LayoutIsOneWordAtTheStartOfA128ByteBlock)
{
    alignas(128) unsigned char raw[256] = {};
    Atomic* flags = reinterpret_cast<Atomic*>(raw);
    EXPECT_EQ(flags[0].get(), 0);  // zero bytes read as 0
    flags[1].exchange(0x11223344);
    I32 word;
    std::memcpy(&word, raw + 128, sizeof word);
    EXPECT_EQ(word, 0x11223344);
    EXPECT_EQ(sizeof(Atomic), 128u);
}

TEST(Atomic, ConcurrentIncrementsAndLatch)
{
    Atomic counter, latch;
    Atomic winners;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) counter.increment();
            if (latch.tryCompareAndSwap(1, 0)) winners.increment();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter.get(), 80000);
    EXPECT_EQ(winners.get(), 1);
}

// A MAP_SHARED anonymous mapping that is unmapped whatever the outcome.
struct SharedMapping {
    static constexpr size_t kSize = 4096;
    void* base = MAP_FAILED;
    SharedMapping() { base = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0); }
    ~SharedMapping() {
        if (base != MAP_FAILED) munmap(base, kSize);
    }
};

TEST(Atomic, WorksInMemorySharedWithAForkedChild)
{
    SharedMapping mapping;
    ASSERT_NE(mapping.base, MAP_FAILED);
    // Flags at offsets 0, 128, 256, 384 of a never-constructed segment.
    Atomic* flags = static_cast<Atomic*>(mapping.base);
    const int kRounds = 20000;

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kRounds; ++i) flags[0].increment();
        flags[1].exchange(7);
        // Ping-pong: wait for the parent's turn, answer it.
        // Bounded, so the child never outlives a parent that died.
        time_t giveUp = time(nullptr) + 30;
        while (flags[2].get() != 1 && time(nullptr) < giveUp) sched_yield();
        flags[3].exchange(2);
        _exit(0);
    }
    for (int i = 0; i < kRounds; ++i) flags[0].increment();
    flags[2].exchange(1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(flags[0].get(), 2 * kRounds);
    EXPECT_EQ(flags[1].get(), 7);
    EXPECT_EQ(flags[3].get(), 2);
}

}  // namespace
