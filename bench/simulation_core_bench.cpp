// Step-start jitter of the simulation core's software clocks at a 1 ms step, beside cyclictest
// (package rt-tests) at the same period in the same run: the busy-waiting and the sleeping
// hard-synchronised clock each pace a simulation core for TAVO_BENCH_STEPS steps (default 2000)
// in the high-performance mode on one core; each step's start is compared with its place on the
// clock's grid. cyclictest runs on the same core at the same priority class with its histogram.
// A bare clock_nanosleep loop is measured too, as the reference when cyclictest cannot run.
// Figures are microseconds of lateness: median, p99, max; the last benchmark prints the ratios
// of each clock to the reference.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/simcore/SimCore.h"
#include "dil/simcore/SoftwareClock.h"
#include "framework/reflection/SystemInit.h"
#include "system/PerformanceCounter.h"
#include "system/Thread.h"

namespace {

constexpr U32 kStepNs = 1000000;

int steps() {
    char const* text = std::getenv("TAVO_BENCH_STEPS");
    int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 2000;
}

// The core the measured loops run on: the last one of the process's affinity.
int benchCpu() {
    cpu_set_t mask;
    if (!Thread::getProcessAffinity(mask)) return 0;
    int last = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mask)) last = c;
    return last;
}

struct Figures {
    bool valid = false;
    double median = 0, p99 = 0, max = 0;
    std::string note;
};

Figures figuresOf(std::vector<double> values) {
    Figures f;
    if (values.empty()) return f;
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<size_t>(q * (values.size() - 1) + 0.5))]; };
    f.valid = true;
    f.median = at(0.5);
    f.p99 = at(0.99);
    f.max = values.back();
    return f;
}

std::map<std::string, Figures>& results() {
    static std::map<std::string, Figures> r;
    return r;
}

void report(benchmark::State& state, std::string const& name, Figures const& f) {
    results()[name] = f;
    state.counters["median_us"] = f.median;
    state.counters["p99_us"] = f.p99;
    state.counters["max_us"] = f.max;
    if (!f.note.empty()) state.SetLabel(f.note);
}

// A model that notes when each step begins, on the clock's grid.
class StampModel : public Sim::Model {
public:
    void step() override {
        if (count < stamps.size()) stamps[count++] = PerformanceCounter::getCurrent();
    }
    std::vector<U64> stamps;
    size_t count = 0;
};

struct DriveConfig : Tavo::SyncExchangerConfig {
    Tavo::ExecutionMode getDesiredExecutionMode() const override {
        return Tavo::Clocks::BaseSoftwareClock::getDesiredExecutionMode();
    }
};

Figures runClock(char const* waiting) {
    System::initialize();
    int n = steps();
    StampModel model;
    model.timeStep = kStepNs;
    model.stamps.assign(static_cast<size_t>(n) + 1, 0);
    SimCore core;
    ThreadMode mode(ThreadMode::BOLT, benchCpu());
    core.initialize(&model, mode, String());
    Tavo::Clocks::SotfwareClockFactory::ensureRegistered();
    List<String> id;
    id.pushBackItem(String("softwareclock"));
    id.pushBackItem(String(waiting));
    id.pushBackItem(String("hardsync"));
    Tavo::SyncExchanger* clock = core.getManager()->createSyncExchanger(id);
    DriveConfig config;
    if (clock == nullptr || core.getManager()->initializeSyncExchanger(clock, &config) != STATUS_SUCCESS) {
        Figures none;
        none.note = "no clock";
        return none;
    }
    core.initializeRun();
    bool realTime;
    {
        SimCore::ScopedSimCoreThread scope(core.getThreadMode());
        realTime = Thread::isCurrentThreadRealTime();
        for (int i = 0; i <= n; ++i) core.executeLoop();
    }
    core.uninitializeRun();
    auto const* base = dynamic_cast<Tavo::Clocks::BaseSoftwareClock const*>(clock);
    U64 start = base->getData().startCycles;
    // Step 0 starts at the grid's origin; step i is due i periods later (a late HardSync step
    // moves to a later grid point, which counts as lateness from its own due time).
    std::vector<double> late;
    for (size_t i = 1; i < model.count; ++i) {
        U64 offset = model.stamps[i] - start;
        U64 due = (offset / kStepNs) * kStepNs;
        if (due == 0) continue;
        late.push_back(static_cast<double>(offset - due) / 1000.0);
    }
    Figures f = figuresOf(late);
    if (!realTime) f.note = "no real-time priority";
    return f;
}

// The same 1 ms grid with absolute clock_nanosleep, nothing else around it.
Figures runBareLoop() {
    int n = steps();
    std::vector<double> late;
    late.reserve(static_cast<size_t>(n));
    Thread::enterHighPerformanceMode(static_cast<U32>(benchCpu()));
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < n; ++i) {
        next.tv_nsec += kStepNs;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double d = (now.tv_sec - next.tv_sec) * 1e6 + (now.tv_nsec - next.tv_nsec) / 1e3;
        late.push_back(d);
    }
    Thread::leaveHighPerformanceMode();
    return figuresOf(late);
}

// cyclictest's histogram at the same period on the same core; invalid, with the reason, when it
// cannot run.
Figures runCyclictest() {
    Figures f;
    int n = steps();
    std::string hist = "/tmp/tavo_cyclic_" + std::to_string(getpid()) + ".txt";
    std::string cmd = "cyclictest -q -m -p 98 -t 1 -i " + std::to_string(kStepNs / 1000) + " -l " +
                      std::to_string(n) + " -h 10000 -a " + std::to_string(benchCpu()) + " --histfile=" + hist +
                      " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream in(hist);
    if (rc != 0 || !in) {
        f.note = rc == 127 * 256 ? "cyclictest not found (package rt-tests)" : "cyclictest failed (exit " + std::to_string(rc) + ")";
        std::remove(hist.c_str());
        return f;
    }
    std::vector<double> values;
    std::string line;
    double max = -1;
    while (std::getline(in, line)) {
        unsigned long us = 0, count = 0;
        if (line.empty()) continue;
        if (line[0] != '#' && std::sscanf(line.c_str(), "%lu %lu", &us, &count) == 2) {
            values.insert(values.end(), count, static_cast<double>(us));
        } else if (line.rfind("# Max Latencies:", 0) == 0) {
            max = std::atof(line.c_str() + 16);
        }
    }
    std::remove(hist.c_str());
    f = figuresOf(values);
    if (!f.valid) f.note = "cyclictest gave no samples";
    if (f.valid && max >= 0) f.max = max;
    return f;
}

void BM_BusyHardSyncClock(benchmark::State& state) {
    for (auto _ : state) report(state, "bolt", runClock("bolt"));
}
void BM_SleepingHardSyncClock(benchmark::State& state) {
    for (auto _ : state) report(state, "non-bolt", runClock("non-bolt"));
}
void BM_BareNanosleepLoop(benchmark::State& state) {
    for (auto _ : state) report(state, "bare", runBareLoop());
}
void BM_Cyclictest(benchmark::State& state) {
    for (auto _ : state) report(state, "cyclictest", runCyclictest());
    Figures const& cyc = results()["cyclictest"];
    Figures const& bare = results()["bare"];
    Figures const& ref = cyc.valid ? cyc : bare;
    char const* refName = cyc.valid ? "cyclictest" : "the bare loop";
    if (!cyc.valid) std::printf("%s here: the bare clock_nanosleep loop is the reference\n", cyc.note.c_str());
    std::printf("%-28s %9s %9s %9s\n", "1 ms step-start lateness", "median", "p99", "max");
    for (char const* name : {"bolt", "non-bolt", "bare", "cyclictest"}) {
        Figures const& f = results()[name];
        if (f.valid) std::printf("%-28s %9.1f %9.1f %9.1f us\n", name, f.median, f.p99, f.max);
    }
    for (char const* name : {"bolt", "non-bolt"}) {
        Figures const& f = results()[name];
        if (!f.valid || !ref.valid) continue;
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("%-28s %9.2f %9.2f %9.2f (ratio to %s)\n", (std::string(name) + " / reference").c_str(),
                    ratio(f.median, ref.median), ratio(f.p99, ref.p99), ratio(f.max, ref.max), refName);
        state.counters[std::string(name) + "_p99_ratio"] = ratio(f.p99, ref.p99);
    }
}

}  // namespace

BENCHMARK(BM_BusyHardSyncClock)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepingHardSyncClock)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareNanosleepLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cyclictest)->Iterations(1)->Unit(benchmark::kMillisecond);
