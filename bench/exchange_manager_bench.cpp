// Per-step cost of the exchange manager (command drain, the master exchanger's wait, begin, inputs,
// outputs) with 0, 100 and 1000 connections of each direction (doubles, copy modifier, ten
// connections per group), beside the tight copy loop of the same values in the same binary. Both
// sides wait on the same master exchanger (a clock whose step is always due: it reads the
// monotonic clock), so the ratio is the manager's own cost over the least a step must do.
// Repetitions of the two run interleaved; the ratio printed at the end is median / median.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dil/connections/ConnectionFactory.h"
#include "dil/manager/SyncExchangerManager.h"
#include "framework/descriptors/DescriptorHelper.h"

using namespace Tavo;

namespace {

ExchangerId idOf(char const* type, char const* name) {
    ExchangerId id;
    id.pushBackItem(String(type));
    id.pushBackItem(String(name));
    return id;
}

class NullExchanger : public SyncExchanger {
public:
    NullExchanger() : SyncExchanger(idOf("BenchIO", "io")) {}
};

// The process's clock exchanger: each wait finds its step due, as a software clock that is behind
// its deadline does (one read of the monotonic clock).
class DueClock : public SyncExchanger {
public:
    DueClock() : SyncExchanger(idOf("BenchClock", "clock")) {}
    void waitUntilNextStep() override {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
        ++steps;
    }
    long long steps = 0;
};

class ClockConfig : public SyncExchangerConfig {
public:
    ExecutionMode getDesiredExecutionMode() const override {
        ExecutionMode m;
        m.host = ExecutionMode::DRIVE_PROCESS_THREAD;
        return m;
    }
};

ConnectionPoint pointOn(double* value) {
    return ConnectionPoint(DataPointInfo(String("p"), String()),
                           DataPoint::QueryResult(Instance(value, DescriptorHelper<double>::getDescriptor()), 1));
}

// The reference: the same copies as the connections make, as a plain loop.
[[gnu::noinline]] void tightCopy(double* model, double* exchanger, int n) {
    for (int i = 0; i < n; ++i) model[i] = exchanger[i];
    for (int i = 0; i < n; ++i) exchanger[n + i] = model[n + i];
    benchmark::DoNotOptimize(model);
    benchmark::DoNotOptimize(exchanger);
    benchmark::ClobberMemory();
}

struct Setup {
    explicit Setup(int n) : count(n), model(2 * n + 1, 1.5), exchanger(2 * n + 1, 0.0) {
        ConnectionFactory::RegisterAllDataTypes();
        SyncExchanger* master = &clock;
        ClockConfig config;
        if (manager.initializeSyncExchanger(master, &config) != STATUS_SUCCESS ||
            manager.getSyncExchangerMaster() != &clock) {
            std::fprintf(stderr, "exchange_manager_bench: the clock exchanger was not taken as the master\n");
            std::exit(1);
        }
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
        if (manager.waitForNextStep() != STATUS_SUCCESS) std::abort();
        manager.beginNextStep();
        manager.executeInputs();
        manager.executeOutputs();
    }
    void referenceStep() {
        clock.waitUntilNextStep();
        tightCopy(model.data(), exchanger.data(), count);
    }
    int count;
    NullExchanger io;
    DueClock clock;
    std::vector<std::unique_ptr<ConnectionGroup>> groups;
    std::vector<double> model;
    std::vector<double> exchanger;
    SyncExchangerManager manager;
};

void BM_ManagerStep(benchmark::State& state) {
    Setup setup(static_cast<int>(state.range(0)));
    long long before = setup.clock.steps;
    for (auto _ : state) setup.step();
    // Every step went through the master's wait.
    if (setup.clock.steps - before != static_cast<long long>(state.iterations())) state.SkipWithError("wait skipped");
    benchmark::DoNotOptimize(setup.model.data());
}

void BM_TightCopy(benchmark::State& state) {
    Setup setup(static_cast<int>(state.range(0)));
    for (auto _ : state) setup.referenceStep();
}

constexpr int kRepetitions = 9;
BENCHMARK(BM_ManagerStep)->Arg(0)->Arg(100)->Arg(1000)->Repetitions(kRepetitions);
BENCHMARK(BM_TightCopy)->Arg(0)->Arg(100)->Arg(1000)->Repetitions(kRepetitions);

// Keeps the time per step of every repetition (aggregate rows skipped).
class StepReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        for (Run const& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                perStepNs[run.run_name.function_name + "/" + run.run_name.args].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> perStepNs;
};

double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("exchange_manager_bench: reference is the tight copy loop of the same values in this binary "
                "(BM_TightCopy), waiting on the same master clock exchanger\n");
    // Repetitions of the manager and of its reference alternate, so that load on the machine
    // falls on both.
    std::vector<char*> args(argv, argv + argc);
    bool interleavingGiven = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0) interleavingGiven = true;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleavingGiven) args.push_back(interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    StepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nManager step / tight copy step (median of %d interleaved repetitions each):\n", kRepetitions);
    for (int n : {0, 100, 1000}) {
        double ours = medianOf(reporter.perStepNs["BM_ManagerStep/" + std::to_string(n)]);
        double ref = medianOf(reporter.perStepNs["BM_TightCopy/" + std::to_string(n)]);
        if (ours <= 0 || ref <= 0) continue;
        std::printf("  %4d connections each way: %9.1f ns / %9.1f ns = x%.2f\n", n, ours, ref, ours / ref);
    }
    benchmark::Shutdown();
    return 0;
}
