// Costs of the container and text paths that run per step or per message.
#include <benchmark/benchmark.h>

#include "system/Conversions.h"
#include "system/List.h"
#include "system/ListMap.h"
#include "system/Stringizer.h"

// Times list growth, character appends, map lookup and two ways of making text, each in its own
// loop. The two append benchmarks start from an empty container in every pass, so growth is part
// of their cost, while the others prepare their inputs before the loop.
static void BM_ListAppendDouble(benchmark::State& state) {
    for (auto _ : state) {
        List<double> samples;
        for (int i = 0; i < state.range(0); ++i) samples.pushBackItem(i * 0.5);
        benchmark::DoNotOptimize(samples.getBegin());
    }
    // Counts single appends, so the rates for 1000 and 100000 items can be compared directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListAppendDouble)->Arg(1000)->Arg(100000);

static void BM_StringAppendChar(benchmark::State& state) {
    for (auto _ : state) {
        String s;
        for (int i = 0; i < state.range(0); ++i) s.append('x');
        benchmark::DoNotOptimize(s.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StringAppendChar)->Arg(1000);

static void BM_ListMapLookup(benchmark::State& state) {
    ListMap<String, String> map;
    for (int i = 0; i < state.range(0); ++i) {
        String key;
        // The keys are the multiples of 7 as text: "0", "7", "14" and so on.
        valueToString(i * 7, key);
        map.insertItem(key, key);
    }
    // 343 is 49 * 7, so the key exists at both sizes and a hit is measured; fewer than 50 entries
    // would turn it into a miss.
    String probe("343");
    for (auto _ : state) benchmark::DoNotOptimize(map.findItem(probe));
}
BENCHMARK(BM_ListMapLookup)->Arg(100)->Arg(10000);

static void BM_FormatString(benchmark::State& state) {
    String host("127.0.0.1");
    for (auto _ : state) {
        String s = String::format("%0:%1/resources/root", host, 17510);
        benchmark::DoNotOptimize(s.get());
    }
}
BENCHMARK(BM_FormatString);

static void BM_RTvalueToString(benchmark::State& state) {
    char buffer[64];
    double v = 1.0 / 3.0;
    String format = String::view("%.6f");
    // Writes into the caller's 64-byte buffer, whose size goes along with it; 1/3 with six
    // decimals needs only eight characters.
    for (auto _ : state) benchmark::DoNotOptimize(RTvalueToString(v, sizeof(buffer), buffer, format));
}
BENCHMARK(BM_RTvalueToString);
