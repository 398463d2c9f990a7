// Lock and Mutex: re-entrance, the per-thread held count behind Lock::ThreadHasLock, releases by
// a thread that does not hold the lock, mutual exclusion, and Mutex's timed acquire.
#include "system/Lock.h"
#include "system/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(Lock, ReentranceCountsEachLockOnceForItsThread)
{
    Lock a, b;
    EXPECT_FALSE(Lock::ThreadHasLock());
    a.acquire();
    a.acquire();  // re-entered: no deadlock, still one lock held
    EXPECT_EQ(Lock::getThreadLockCount(), 1);
    b.acquire();
    EXPECT_EQ(Lock::getThreadLockCount(), 2);
    EXPECT_TRUE(a.isHeldByCurrentThread());
    a.release();
    EXPECT_TRUE(a.isHeldByCurrentThread());  // one level left
    EXPECT_EQ(Lock::getThreadLockCount(), 2);
    a.release();
    EXPECT_FALSE(a.isHeldByCurrentThread());
    EXPECT_EQ(Lock::getThreadLockCount(), 1);
    b.release();
    EXPECT_FALSE(Lock::ThreadHasLock());
}

TEST(Lock, HeldCountIsPerThread)
{
    Lock a;
    a.acquire();
    bool otherHas = true, otherGot = true;
    std::thread([&] {
        otherHas = Lock::ThreadHasLock();
        otherGot = a.tryAcquire();
    }).join();
    EXPECT_FALSE(otherHas);
    EXPECT_FALSE(otherGot);
    EXPECT_TRUE(Lock::ThreadHasLock());
    a.release();
}

TEST(Lock, ReleaseByANonHolderIsIgnored)
{
    Lock a;
    a.acquire();
    std::thread([&] { a.release(); }).join();
    EXPECT_TRUE(a.isHeldByCurrentThread());
    EXPECT_EQ(Lock::getThreadLockCount(), 1);
    a.release();
    EXPECT_FALSE(Lock::ThreadHasLock());
    a.release();  // one release too many: no effect
    EXPECT_EQ(Lock::getThreadLockCount(), 0);
    EXPECT_TRUE(a.tryAcquire());
    a.release();
}

TEST(Lock, CopyIsANewUnlockedLock)
{
    Lock a;
    a.acquire();
    Lock copy(a);
    EXPECT_FALSE(copy.isHeldByCurrentThread());
    bool got = false;
    std::thread([&] {
        got = copy.tryAcquire();
        if (got) copy.release();
    }).join();
    EXPECT_TRUE(got);
    a.release();
}

TEST(Lock, ExcludesOtherThreads)
{
    Lock lock;
    long counter = 0;  // plain: only the lock protects it (the thread sanitizer build checks)
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                LockScope outer(lock);
                LockScope inner(lock);
                ++counter;
            }
            EXPECT_FALSE(Lock::ThreadHasLock());
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(Mutex, RecursiveWithTimedAcquire)
{
    Mutex m;
    ASSERT_TRUE(m.acquire());
    EXPECT_TRUE(m.acquire(0));  // recursive
    bool tried = true, timed = true;
    std::chrono::steady_clock::duration waited{};
    std::thread([&] {
        tried = m.acquire(0);
        auto t0 = std::chrono::steady_clock::now();
        timed = m.acquire(50);
        waited = std::chrono::steady_clock::now() - t0;
    }).join();
    EXPECT_FALSE(tried);
    EXPECT_FALSE(timed);
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    m.release();
    m.release();
    bool later = false;
    std::thread([&] {
        later = m.acquire(1000);
        if (later) m.release();
    }).join();
    EXPECT_TRUE(later);
}

TEST(Mutex, TimedAcquireSucceedsWhenReleasedInTime)
{
    Mutex m;
    std::atomic<bool> held{false};
    std::thread holder([&] {
        m.acquire();
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        m.release();
    });
    while (!held) std::this_thread::yield();
    EXPECT_TRUE(m.acquire(5000));
    m.release();
    holder.join();
}

}  // namespace
