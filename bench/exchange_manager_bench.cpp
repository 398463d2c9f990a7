// Per-step cost of the exchange manager (drain, begin, inputs, outputs) with 0, 100 and 1000
// connections of each direction (doubles, copy modifier, ten connections per group), beside a bare
// loop doing the same copies. The "ratio" counter is manager step time / bare loop time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "dil/connections/ConnectionFactory.h"
#include "dil/manager/SyncExchangerManager.h"
#include "framework/descriptors/DescriptorHelper.h"

using namespace Tavo;

namespace {

class NullExchanger : public SyncExchanger {
public:
    NullExchanger() : SyncExchanger(ExchangerId()) {}
};

ConnectionPoint pointOn(double* value) {
    return ConnectionPoint(DataPointInfo(String("p"), String()),
                           DataPoint::QueryResult(Instance(value, DescriptorHelper<double>::getDescriptor()), 1));
}

struct Setup {
    explicit Setup(int n) : model(2 * n + 1, 1.5), exchanger(2 * n + 1, 0.0) {
        ConnectionFactory::RegisterAllDataTypes();
        int groupCount = (n + 9) / 10;
        for (int g = 0; g < 2 * groupCount; ++g) groups.emplace_back(new ConnectionGroup(&io, -1));
        Modifiers::Copy copy;
        for (int i = 0; i < n; ++i) {
            manager.addConnection(ConnectionFactory::createConnection(pointOn(&exchanger[i]), pointOn(&model[i]), copy,
                                                                      *groups[i / 10]),
                                  InOrOut::INPUT);
            manager.addConnection(ConnectionFactory::createConnection(pointOn(&model[n + i]), pointOn(&exchanger[n + i]),
                                                                      copy, *groups[groupCount + i / 10]),
                                  InOrOut::OUTPUT);
        }
        manager.setRunning(true, 50000);
    }
    void step() {
        manager.waitForNextStep();
        manager.beginNextStep();
        manager.executeInputs();
        manager.executeOutputs();
    }
    void bare(int n) {
        for (int i = 0; i < n; ++i) model[i] = exchanger[i];
        for (int i = 0; i < n; ++i) exchanger[n + i] = model[n + i];
        benchmark::DoNotOptimize(model.data());
        benchmark::DoNotOptimize(exchanger.data());
    }
    NullExchanger io;
    std::vector<std::unique_ptr<ConnectionGroup>> groups;
    std::vector<double> model;
    std::vector<double> exchanger;
    SyncExchangerManager manager;
};

template <class F>
double nsPerCall(F&& f, int calls) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_ManagerStep(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    Setup setup(n);
    for (auto _ : state) setup.step();
    double managerNs = nsPerCall([&] { setup.step(); }, 20000);
    double bareNs = nsPerCall([&] { setup.bare(n); }, 20000);
    state.counters["bare_ns"] = bareNs;
    state.counters["ratio"] = bareNs > 0 ? managerNs / bareNs : 0;
}
BENCHMARK(BM_ManagerStep)->Arg(0)->Arg(100)->Arg(1000);

void BM_BareCopies(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    Setup setup(0);
    std::vector<double> a(2 * n + 1, 1.5), b(2 * n + 1, 0.0);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) a[i] = b[i];
        for (int i = 0; i < n; ++i) b[n + i] = a[n + i];
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_BareCopies)->Arg(0)->Arg(100)->Arg(1000);

}  // namespace
