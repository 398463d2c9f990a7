// Costs of the synchronisation primitives on the paths that run every step: uncontended Lock,
// Atomic operations, the counter read, SharedPtr copies and an Event signal/test.
#include <benchmark/benchmark.h>

#include "system/Atomic.h"
#include "system/Event.h"
#include "system/Lock.h"
#include "system/PerformanceCounter.h"
#include "system/RefCounted.h"

namespace {

void BM_LockUncontended(benchmark::State& state) {
    Lock lock;
    for (auto _ : state) {
        lock.acquire();
        lock.release();
    }
}
BENCHMARK(BM_LockUncontended);

void BM_AtomicIncrement(benchmark::State& state) {
    Atomic a;
    for (auto _ : state) benchmark::DoNotOptimize(a.increment());
}
BENCHMARK(BM_AtomicIncrement);

void BM_CounterRead(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PerformanceCounter::getCurrent());
}
BENCHMARK(BM_CounterRead);

struct Shared : Tavo::RefCounted {};
void BM_SharedPtrCopy(benchmark::State& state) {
    Tavo::SharedPtr<Shared> p(new Shared);
    for (auto _ : state) {
        Tavo::SharedPtr<Shared> copy(p);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_SharedPtrCopy);

void BM_EventSignalAndTest(benchmark::State& state) {
    Event e(true);
    for (auto _ : state) {
        e.setSignal();
        benchmark::DoNotOptimize(e.waitForSignal(0));
    }
}
BENCHMARK(BM_EventSignalAndTest);

}  // namespace
