// Per-call cost of the sync exchanger's monitoring wrappers on the step path, with monitoring off
// (one flag test and the virtual call) and on (counter reads and slot stores). One iteration is
// one step: the six wrappers of an exchanger with one input and one output group; the counter
// "per_call" is the time of one wrapper call.
#include <benchmark/benchmark.h>

#include "dil/exchangers/SyncExchanger.h"
#include "dil/exchangers/SyncExchangerConfig.h"

namespace {

class EmptyExchanger : public Tavo::SyncExchanger {
public:
    EmptyExchanger() : SyncExchanger(makeId()) {}
    static List<String> makeId() {
        List<String> id;
        id.pushBackItem(String("bench"));
        id.pushBackItem(String("empty"));
        id.pushBackItem(String("Empty"));
        return id;
    }
};

void stepWrappers(benchmark::State& state, bool monitoring) {
    EmptyExchanger exchanger;
    Tavo::SyncExchangerConfig config;
    config.syncExchangerMonitoring = monitoring;
    exchanger.initialize(nullptr, &config);
    Tavo::SyncExchanger* e = &exchanger;
    benchmark::DoNotOptimize(e);
    ConnectionGroup in, out;
    for (auto _ : state) {
        e->callWaitUntilNextStep();
        e->callBeginNextStep();
        e->callWaitUntilReceiveDone(&in);
        e->callReadyToReceive(&in);
        e->callWaitUntilSendDone(&out);
        e->callReadyToSend(&out);
        benchmark::ClobberMemory();
    }
    state.counters["per_call"] =
        benchmark::Counter(6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WrappersMonitoringOff(benchmark::State& state) { stepWrappers(state, false); }
void BM_WrappersMonitoringOn(benchmark::State& state) { stepWrappers(state, true); }

}  // namespace

BENCHMARK(BM_WrappersMonitoringOff);
BENCHMARK(BM_WrappersMonitoringOn);
