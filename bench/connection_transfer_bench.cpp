// Per-step transfer cost of connections (ns per connection): plain connections run one by one
// with their group handshake, one consolidated connection doing the same pairs, and a plain
// memcpy of the same values as the reference. "Ratio" times all three in alternating rounds and
// reports each beside the reference (median connection ns / median memcpy ns).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "dil/connections/TypedConnections.h"
#include "dil/exchangers/SyncExchanger.h"
#include "framework/descriptors/DescriptorHelper.h"

using namespace Tavo;

namespace {

constexpr int kConnections = 64;

class Quiet : public SyncExchanger {
public:
    Quiet() : SyncExchanger(ExchangerId()) {}
};

struct Setup {
    Setup() : group(&exchanger, -1) {
        ConnectionFactory::RegisterAllDataTypes();
        Descriptor const* f64 = DescriptorHelper<F64>::getDescriptor();
        List<ConnectionPoint> from, to;
        for (int i = 0; i < kConnections; ++i) {
            source[i] = i;
            ConnectionPoint s(DataPointInfo(String("s"), String()), DataPoint::QueryResult(Instance(&source[i], f64), 1));
            ConnectionPoint d(DataPointInfo(String("d"), String()), DataPoint::QueryResult(Instance(&dest[i], f64), 1));
            Connection* c = ConnectionFactory::createConnection(s, d, Modifiers::None(), group);
            c->increment();
            plain.push_back(c);
            from.pushBackItem(s);
            to.pushBackItem(d);
        }
        consolidated = ConnectionFactory::createConsolidatedConnections(from, to, Modifiers::None(), single);
    }
    ~Setup() {
        for (Connection* c : plain) delete c;
        delete consolidated;
    }
    void runPlain() {
        for (Connection* c : plain) c->pushToSyncExchanger();
    }
    void runConsolidated() { consolidated->doTransfer(); }
    void runMemcpy() {
        for (int i = 0; i < kConnections; ++i) std::memcpy(&dest[i], &source[i], sizeof(F64));
        benchmark::ClobberMemory();
    }

    Quiet exchanger;
    OutputGroup group;
    ConnectionGroup single;
    F64 source[kConnections];
    F64 dest[kConnections];
    std::vector<Connection*> plain;
    Connection* consolidated = nullptr;
};

void perConnection(benchmark::State& state) {
    state.counters["ns_per_connection"] =
        benchmark::Counter(kConnections, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PlainConnections(benchmark::State& state) {
    Setup s;
    for (auto _ : state) s.runPlain();
    perConnection(state);
}
BENCHMARK(BM_PlainConnections);

void BM_ConsolidatedConnection(benchmark::State& state) {
    Setup s;
    for (auto _ : state) s.runConsolidated();
    perConnection(state);
}
BENCHMARK(BM_ConsolidatedConnection);

void BM_MemcpyReference(benchmark::State& state) {
    Setup s;
    for (auto _ : state) s.runMemcpy();
    perConnection(state);
}
BENCHMARK(BM_MemcpyReference);

template <class F>
double nsPerStep(F&& f, int steps) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / steps;
}

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The three alternate round by round; the ratios are of the medians of the rounds, so that a round
// that lost the processor does not weigh on one side.
void BM_Ratio(benchmark::State& state) {
    Setup s;
    std::vector<double> plain, consolidated, reference;
    for (auto _ : state) {
        plain.push_back(nsPerStep([&] { s.runPlain(); }, 1000));
        consolidated.push_back(nsPerStep([&] { s.runConsolidated(); }, 1000));
        reference.push_back(nsPerStep([&] { s.runMemcpy(); }, 1000));
    }
    double ref = medianOf(reference);
    if (ref <= 0) return;
    state.counters["plain_over_memcpy"] = medianOf(plain) / ref;
    state.counters["consolidated_over_memcpy"] = medianOf(consolidated) / ref;
}
BENCHMARK(BM_Ratio)->Iterations(200);

}  // namespace
