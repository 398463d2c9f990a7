// Per-thread values: ThreadStorage slots per OS thread, ThreadLocalValue per thread with zeroed
// natives and default-constructed classes, distinct values for foreign threads, copies empty.
#include "system/ThreadStorage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "system/String.h"

namespace {

// Checks that one storage object gives each thread a value of its own, by writing on one thread
// and reading on another. Main writes first, the other threads record what they find before
// writing, and after the join main confirms its own value is unchanged.
TEST(ThreadStorage, EachThreadSeesItsOwnSlot)
{
    Posix::ThreadStorage storage;
    ASSERT_TRUE(storage.isValid());
    EXPECT_EQ(storage.getValue(), nullptr);
    int mine = 1, theirs = 2;
    storage.setValue(&mine);
    void* seenBefore = &theirs;
    void* seenAfter = nullptr;
    std::thread([&] {
        seenBefore = storage.getValue();
        storage.setValue(&theirs);
        seenAfter = storage.getValue();
    }).join();
    EXPECT_EQ(seenBefore, nullptr);
    EXPECT_EQ(seenAfter, &theirs);
    EXPECT_EQ(storage.getValue(), &mine);

    ThreadLocalStorage<int> typed;
    EXPECT_EQ(typed.getValue(), nullptr);
    typed.setValue(&mine);
    EXPECT_EQ(typed.getValue(), &mine);
}

TEST(ThreadLocalValue, OneValuePerThreadIncludingForeignThreads)
{
    ThreadLocalValue<int, true> counter;
    EXPECT_EQ(counter.getValue(), 0);
    counter.getValue() = 5;
    // Filled with -1, so a 0 found later was really read by a thread. Each thread writes its own
    // element, which needs no lock.
    std::vector<int> firstSeen(4, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            firstSeen[size_t(i)] = counter.getValue();
            // Were the value shared, these additions would show up in main's 5 or in another
            // thread's first reading.
            counter.getValue() += 100 + i;
        });
    for (auto& t : threads) t.join();
    for (int v : firstSeen) EXPECT_EQ(v, 0);  // every foreign thread starts fresh
    EXPECT_EQ(counter.getValue(), 5);

    ThreadLocalValue<int, true> copy(counter);
    EXPECT_EQ(copy.getValue(), 0);  // a copy starts empty: never shares values
}

TEST(ThreadLocalValue, ClassValuesAreDefaultConstructed)
{
    ThreadLocalValue<String, false> text;
    EXPECT_TRUE(text.getValue().isEmpty());
    text.getValue().append("main");
    // Starts non-empty, so ending up empty proves the assignment from the other thread's fresh
    // value took place.
    String seen("x");
    std::thread([&] { seen = text.getValue(); }).join();
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_STREQ(text.getValue().get(), "main");
}

}  // namespace
