// Thread: start/join/isRunning, the identity of the current thread (null on main and foreign
// threads), refusals of start and join, core pinning, scheduling of new threads, the
// high-performance mode on the calling thread, and the per-thread keys.
#include "system/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "system/Event.h"

namespace {

using namespace std::chrono_literals;

// Checks what a thread object reports about itself by running small bodies that record what they
// observe and comparing the records after the join. Worker's body notes its identity, key and
// scheduling, then waits on an event, so a test can probe a thread that is surely still running
// and must signal before joining. The plain fields need no lock: they are written before start or
// by the body, and read after join. Tests that alter scheduling or affinity do so on a separate
// std::thread, leaving the main thread as it was.
class Worker : public Thread {
public:
    Event go;
    std::atomic<Thread*> seen{nullptr};
    std::atomic<Thread*> key{nullptr};
    std::atomic<int> policy{-1};
    std::atomic<bool> realTime{true};
    Status result = STATUS_SUCCESS;
    int runs = 0;

    Status body() override {
        ++runs;
        seen = Thread::getCurrentThread();
        key = ThreadLocalValueHelper::getCurrentThread();
        int p = -1;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &p, &param);
        policy = p;
        realTime = Thread::isCurrentThreadRealTime();
        go.waitForSignal(-1);
        return result;
    }
};

TEST(Thread, StartRunsBodyAndJoinGivesItsStatus)
{
    Worker w;
    EXPECT_FALSE(w.isRunning());
    EXPECT_EQ(int(w.join()), -1);  // not started
    // This status equals the one a refused join gives, so the identities checked below are what
    // show that the body ran.
    w.result = Status(-1);
    ASSERT_EQ(int(w.start(1048576)), 0);
    EXPECT_TRUE(w.isRunning());
    EXPECT_EQ(int(w.start(1048576)), -1);  // already running
    w.go.setSignal();
    EXPECT_EQ(int(w.join()), -1);  // body's status
    EXPECT_FALSE(w.isRunning());
    EXPECT_EQ(w.seen.load(), &w);
    EXPECT_EQ(w.key.load(), &w);
    EXPECT_EQ(w.getAsCircularProcessor(), nullptr);

    // A joined thread can run again.
    w.result = STATUS_SUCCESS;
    // The event is not signalled again before this join, so the run counts on the earlier signal
    // still releasing the body's wait.
    ASSERT_EQ(int(w.start(65536)), 0);
    EXPECT_EQ(int(w.join()), 0);
    EXPECT_EQ(w.runs, 2);

    // A stack asked below the system's least is raised to it, not refused.
    w.go.setSignal();
    ASSERT_EQ(int(w.start(1)), 0);
    EXPECT_EQ(int(w.join()), 0);
    EXPECT_EQ(w.runs, 3);
}

TEST(Thread, CurrentThreadIsNullOutsideThreadObjects)
{
    EXPECT_EQ(Thread::getCurrentThread(), nullptr);  // main
    // A non-null marker that is never dereferenced; finding null afterwards proves the foreign
    // thread stored its answer.
    Thread* foreign = reinterpret_cast<Thread*>(1);
    Thread* foreignKey = nullptr;
    Thread* mainKey = ThreadLocalValueHelper::getCurrentThread();
    std::thread([&] {
        foreign = Thread::getCurrentThread();
        foreignKey = ThreadLocalValueHelper::getCurrentThread();
    }).join();
    EXPECT_EQ(foreign, nullptr);
    // Foreign threads get keys of their own, distinct from main's.
    EXPECT_NE(foreignKey, nullptr);
    EXPECT_NE(mainKey, nullptr);
    EXPECT_NE(foreignKey, mainKey);
    // Creating a key for another thread must not change the one main was given earlier.
    EXPECT_EQ(ThreadLocalValueHelper::getCurrentThread(), mainKey);
}

TEST(Thread, NewThreadsRunUnderSchedOther)
{
    Worker w;
    ASSERT_EQ(int(w.start(0)), 0);
    w.go.setSignal();
    w.join();
    EXPECT_EQ(w.policy.load(), SCHED_OTHER);
    EXPECT_FALSE(w.realTime.load());
}

// The rule shows only when the creator is itself real-time and pinned: a hand-off thread started by
// the real-time loop must get neither SCHED_FIFO nor the loop's one core.
TEST(Thread, ThreadsStartedByAPinnedRealTimeThreadInheritNeitherPolicyNorCore)
{
    cpu_set_t process;
    ASSERT_TRUE(Thread::getProcessAffinity(process));
    int first = -1;
    // Stops at the lowest core in the mask: with cores 2 and 3 allowed, first becomes 2. A fixed
    // core 0 could lie outside the process's mask.
    for (int c = 0; c < CPU_SETSIZE && first < 0; ++c)
        if (CPU_ISSET(c, &process)) first = c;
    ASSERT_GE(first, 0);

    bool creatorRealTime = false;
    // Neither -1 nor the empty core set can match the values expected at the end, so a probe that
    // fails to start or join fails the test.
    int childPolicy = -1;
    cpu_set_t childCores;
    CPU_ZERO(&childCores);
    std::thread creator([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        sched_param fifo{};
        fifo.sched_priority = 1;
        creatorRealTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
        // Only leaves the lambda; the skip itself has to be issued from the test function, after
        // the join.
        if (!creatorRealTime) return;
        class Probe : public Thread {
        public:
            int policy = -1;
            cpu_set_t cores;
            Status body() override {
                sched_param param{};
                pthread_getschedparam(pthread_self(), &policy, &param);
                CPU_ZERO(&cores);
                pthread_getaffinity_np(pthread_self(), sizeof cores, &cores);
                return STATUS_SUCCESS;
            }
        } probe;
        // The probe's plain fields are read only after a successful join, when its body can no
        // longer be writing them.
        if (probe.start(0) == 0 && probe.join() == 0) {
            childPolicy = probe.policy;
            childCores = probe.cores;
        }
    });
    creator.join();
    if (!creatorRealTime) GTEST_SKIP() << "SCHED_FIFO not permitted here";
    EXPECT_EQ(childPolicy, SCHED_OTHER);
    // Compares whole sets: the child must have regained every core of the process, not merely a
    // different one.
    EXPECT_TRUE(CPU_EQUAL(&childCores, &process));
}

TEST(Thread, SetCoreAcceptsOnlyCoresOfTheProcess)
{
    cpu_set_t mask;
    ASSERT_TRUE(Thread::getProcessAffinity(mask));
    int allowed = -1;
    for (int c = 0; c < CPU_SETSIZE && allowed < 0; ++c)
        if (CPU_ISSET(c, &mask)) allowed = c;
    ASSERT_GE(allowed, 0);

    Worker w;
    EXPECT_EQ(int(w.setCore(allowed)), -1);  // not started
    ASSERT_EQ(int(w.start(0)), 0);
    EXPECT_EQ(int(w.setCore(allowed)), 0);
    EXPECT_EQ(int(w.setCore(-1)), -1);
    // Core numbers in a cpu_set_t run from 0 to CPU_SETSIZE - 1, so this is the first value past
    // the end, as -1 is the last before the start.
    EXPECT_EQ(int(w.setCore(CPU_SETSIZE)), -1);
    int outside = -1;
    for (int c = 0; c < CPU_SETSIZE && outside < 0; ++c)
        if (!CPU_ISSET(c, &mask)) outside = c;
    // With cores 0 and 1 allowed, outside becomes 2. If the mask fills the whole set there is no
    // such core, and the check is left out.
    if (outside >= 0) {
        EXPECT_EQ(int(w.setCore(outside)), -1);
    }
    w.go.setSignal();
    w.join();
}

// Regression: a thread pinning itself first thing in body() raced with start() setting the
// joinable flag after pthread_create returned, and could be refused.
TEST(Thread, SetCoreFromInsideBodyRightAfterStart)
{
    cpu_set_t mask;
    ASSERT_TRUE(Thread::getProcessAffinity(mask));
    int allowed = -1;
    for (int c = 0; c < CPU_SETSIZE && allowed < 0; ++c)
        if (CPU_ISSET(c, &mask)) allowed = c;
    ASSERT_GE(allowed, 0);

    class SelfPinning : public Thread {
    public:
        int core = -1;
        // Starts at 1, which is neither the 0 of success nor the -1 of a refusal, so a body that
        // never ran is told apart from both.
        std::atomic<int> result{1};
        Status body() override {
            result = int(setCore(core));
            return STATUS_SUCCESS;
        }
    };
    // The outcome depends on which thread gets ahead, so one pass proves little. Each round uses a
    // new object, making every start a first start.
    for (int round = 0; round < 50; ++round) {
        SelfPinning t;
        t.core = allowed;
        ASSERT_EQ(int(t.start(0)), 0);
        ASSERT_EQ(int(t.join()), 0);
        EXPECT_EQ(t.result.load(), 0) << "round " << round;
    }
}

TEST(Thread, HighPerformanceModeActsOnTheCallingThreadAndIsUndone)
{
    std::thread([] {
        cpu_set_t before;
        // A fatal assertion here returns from the lambda only, ending the thread early while the
        // test function goes on to its join.
        ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
        // The core the thread is running on is necessarily one it may be pinned to.
        int cpu = sched_getcpu();
        ASSERT_GE(cpu, 0);
        EXPECT_FALSE(Thread::isCurrentThreadRealTime());
        // Without the privilege for SCHED_FIFO the status is -1, but the pin and the mark hold.
        Thread::enterHighPerformanceMode(U32(cpu));
        EXPECT_TRUE(Thread::isCurrentThreadRealTime());
        cpu_set_t inside;
        pthread_getaffinity_np(pthread_self(), sizeof inside, &inside);
        EXPECT_EQ(CPU_COUNT(&inside), 1);
        EXPECT_TRUE(CPU_ISSET(cpu, &inside));
        EXPECT_EQ(Thread::getCurrentCore(), cpu);
        EXPECT_EQ(int(Thread::leaveHighPerformanceMode()), 0);
        EXPECT_FALSE(Thread::isCurrentThreadRealTime());
        cpu_set_t after;
        pthread_getaffinity_np(pthread_self(), sizeof after, &after);
        // Leaving must bring back the exact mask held on entry, not just some wider one.
        EXPECT_TRUE(CPU_EQUAL(&before, &after));
        int policy = -1;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        EXPECT_EQ(policy, SCHED_OTHER);
    }).join();
}

TEST(Thread, SleepsAndIds)
{
    auto t0 = std::chrono::steady_clock::now();
    Thread::sleep(20);
    Thread::sleepMicro(2000);
    Thread::sleepMicro(0);
    Thread::yield();
    // Only a lower bound is checked, since a loaded machine may stretch a sleep by any amount.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
    U64 mainId = Thread::getCurrentThreadId();
    U64 otherId = 0;
    std::thread([&] { otherId = Thread::getCurrentThreadId(); }).join();
    EXPECT_NE(mainId, 0u);
    EXPECT_NE(otherId, mainId);
}

TEST(Thread, IsRefCounted)
{
    struct Quick : Thread {
        Status body() override { return STATUS_SUCCESS; }
    };
    Tavo::SharedPtr<Quick> t(new Quick);
    ASSERT_EQ(int(t->start(0)), 0);
    EXPECT_EQ(int(t->join()), 0);
    // The count is back to the one held by t, so a finished run leaves no reference behind that
    // would keep the object alive.
    EXPECT_EQ(t->getRefCount(), 1);
}

}  // namespace
