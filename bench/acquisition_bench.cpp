// Acquisition: the capture cost of one step against the number of signals (update: pop a free
// buffer, fill it, push it; the buffer is recycled in the same iteration), and the push and pop
// of the real-time sample queue beside a plain single-producer single-consumer ring.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/reflection/SystemInit.h"
#include "framework/reflection/RootObjects.h"
#include "infrastructure/acquisition/Acquisition.h"
#include "infrastructure/acquisition/AcquisitionRoot.h"

namespace {

// Puts a capture step and two queues under the same benchmark loop style, with each queue
// benchmark sending the same sample type through 1024 slots. In the capture benchmark four buffers
// circulate between the empty queue and the service's full queue, so a step can run any number of
// times on fixed storage. The queues are first pushed and popped on one thread, which shows the
// bare cost of the calls, then driven through twoThreads, which takes push and pop as callables so
// that both queues run the identical loop.
void BM_CaptureStep(benchmark::State& state)
{
    System::initialize();
    int const signals = static_cast<int>(state.range(0));
    // Sized once and never grown: the sources are given the addresses of its elements, which a
    // reallocation would leave dangling.
    std::vector<double> model(static_cast<size_t>(signals), 1.0);
    RootObjects root;
    Tavo::AcquisitionRoot::install(&root, nullptr);
    Tavo::Acquisition service;
    List<Tavo::AcquisitionSource const*> sources;
    for (int i = 0; i < signals; ++i)
        sources.pushBackItem(service.createSource<Tavo::MemorySource<double>>(String::format("s%0", i), &model[i]));
    auto* empty = new Tavo::ActiveBuffersQueue();
    empty->setCapacity(4);
    for (int i = 0; i < 4; ++i) {
        auto* buffer = new Tavo::AcquisitionBuffer();
        // The buffer is built from the source list, so the sources have to be created before this
        // loop.
        buffer->build(sources);
        empty->pushItem(buffer);
    }
    service.setEmptyBufferQueue(empty);
    U64 time = 0;
    Tavo::AcquisitionBuffer* buffer = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(service.update(time += 50));
        // Handing the buffer back at once keeps the four in circulation; without it the empty
        // queue would have none left after four steps.
        service.fullBufferQueue.popItem(buffer);
        empty->pushItem(buffer);
    }
    state.counters["signals"] = signals;
    // An inverted rate, that is elapsed time divided by iterations times signals: 1000 iterations
    // over 100 signals divide the time by 100000.
    state.counters["ns/signal"] = benchmark::Counter(static_cast<double>(state.iterations()) * signals,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Tavo::AcquisitionRoot::install(nullptr, nullptr);
}
BENCHMARK(BM_CaptureStep)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// A plain Lamport ring for comparison: no eviction, a full ring refuses the push.
template <class T, int N>
class PlainRing {
public:
    // Producer side only: mWrite is stored by this thread alone, so a relaxed load of it is
    // enough.
    bool push(T const& item)
    {
        U64 w = mWrite.load(std::memory_order_relaxed);
        // The counters keep counting and are reduced modulo N only for indexing, so all N slots
        // are usable. With N = 1024, write 1024 and read 0 is full; once read is 1, the next item
        // goes to slot 0.
        if (w - mRead.load(std::memory_order_acquire) == N) return false;
        mItems[w % N] = item;
        // The release store comes after the item is written and pairs with the acquire load in
        // pop, so a consumer that sees the new count also sees the item.
        mWrite.store(w + 1, std::memory_order_release);
        return true;
    }
    // Consumer side only. An empty ring returns false and leaves item untouched.
    bool pop(T& item)
    {
        U64 r = mRead.load(std::memory_order_relaxed);
        if (r == mWrite.load(std::memory_order_acquire)) return false;
        item = mItems[r % N];
        // Frees the slot only after the item has been copied out; stored earlier, the producer
        // could overwrite it during the copy.
        mRead.store(r + 1, std::memory_order_release);
        return true;
    }

private:
    // The alignment keeps the two counters on separate cache lines, so a store by one thread does
    // not invalidate the counter the other one writes.
    alignas(128) std::atomic<U64> mWrite{0};
    alignas(128) std::atomic<U64> mRead{0};
    T mItems[N];
};

typedef Tavo::AcquisitionSample<double> Sample;

void BM_RtQueuePushPop(benchmark::State& state)
{
    LockFreeQueueRT<Sample> queue;
    queue.setCapacity(1024);
    Sample in(1, 2.0), out;
    for (auto _ : state) {
        queue.pushItem(in);
        queue.popItem(out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RtQueuePushPop);

void BM_PlainRingPushPop(benchmark::State& state)
{
    // Static, so the 1024 samples stay off the stack; each pass pops what it pushed, so the ring
    // is empty again for the next run.
    static PlainRing<Sample, 1024> ring;
    Sample in(1, 2.0), out;
    for (auto _ : state) {
        ring.push(in);
        ring.pop(out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PlainRingPushPop);

// Both across two threads: the producer pushes, the consumer pops; items per second. The
// real-time queue never refuses a push (it evicts), the plain ring makes the producer retry.
template <class Push, class Pop>
void twoThreads(benchmark::State& state, Push push, Pop pop)
{
    constexpr U64 kItems = 1 << 20;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread consumer([&] {
            Sample out;
            U64 got = 0;
            for (;;) {
                if (pop(out)) {
                    ++got;
                    continue;
                }
                // Items may arrive between the failed pop and this load, so seeing the flag is
                // followed by one more drain. The acquire makes every push before the flag visible
                // to it.
                if (done.load(std::memory_order_acquire)) {
                    while (pop(out)) ++got;
                    break;
                }
            }
            benchmark::DoNotOptimize(got);
        });
        Sample in(0, 1.0);
        for (U64 i = 0; i < kItems; ++i) {
            in.time = i;
            while (!push(in)) {
            }
        }
        done.store(true);
        consumer.join();
    }
    // Counts the items pushed, not those received: an evicting queue may deliver fewer than the
    // 1048576 of a pass.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems));
}

void BM_RtQueueTwoThreads(benchmark::State& state)
{
    LockFreeQueueRT<Sample> queue;
    queue.setCapacity(1024);
    twoThreads(state, [&](Sample const& s) { return queue.pushItem(s); }, [&](Sample& s) { return queue.popItem(s); });
}
// Rates use wall-clock time, because the CPU time of the benchmark thread leaves out the
// consumer's work.
BENCHMARK(BM_RtQueueTwoThreads)->UseRealTime();

void BM_PlainRingTwoThreads(benchmark::State& state)
{
    static PlainRing<Sample, 1024> ring;
    twoThreads(state, [&](Sample const& s) { return ring.push(s); }, [&](Sample& s) { return ring.pop(s); });
}
BENCHMARK(BM_PlainRingTwoThreads)->UseRealTime();

}  // namespace
