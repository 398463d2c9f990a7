// Step-start jitter of the simulation core's software clocks at a 1 ms step, each beside its
// tight reference in the same run: the busy-waiting hard-synchronised clock beside a bare loop
// that spins on the monotonic clock to each deadline, the sleeping one beside cyclictest (package
// rt-tests) at the same period, core and priority (a bare absolute clock_nanosleep loop when
// cyclictest cannot run). Each paces TAVO_BENCH_STEPS steps (default 2000) in the high-performance
// mode on one core; a step is late against the first grid point after the previous step's (a step
// that slipped past a grid point is late by all of it, as cyclictest counts a late wake). All five
// run in interleaved repetitions (3 unless --benchmark_repetitions says otherwise); the figures
// are microseconds of lateness, the medians over the repetitions of each one's median, p99 and
// max, and main prints the ratios of each clock to its reference.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dil/exchangers/SyncExchangerConfig.h"
#include "dil/simcore/SimCore.h"
#include "dil/simcore/SoftwareClock.h"
#include "framework/reflection/SystemInit.h"
#include "numeric_ratio_reporter.h"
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

// Every repetition's figures of each form.
std::map<std::string, std::vector<Figures>>& results() {
    static std::map<std::string, std::vector<Figures>> r;
    return r;
}

void report(benchmark::State& state, std::string const& name, Figures const& f) {
    results()[name].push_back(f);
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
    // Step 0 starts at the grid's origin. A step is due at the first grid point after the one the
    // step before it took (a late HardSync step moves to a later grid point: its lateness runs from
    // the point it missed, and the points it skipped have no step).
    std::vector<double> late;
    U64 previous = 0;
    for (size_t i = 1; i < model.count; ++i) {
        U64 offset = model.stamps[i] - start;
        U64 point = offset / kStepNs;
        U64 due = (previous + 1) * kStepNs;
        previous = point;
        if (point == 0 || offset < due) continue;
        late.push_back(static_cast<double>(offset - due) / 1000.0);
    }
    Figures f = figuresOf(late);
    if (!realTime) f.note = "no real-time priority";
    return f;
}

// The same 1 ms grid by spinning on the monotonic clock to each deadline, nothing else around it.
Figures runBareSpin() {
    int n = steps();
    std::vector<double> late;
    late.reserve(static_cast<size_t>(n));
    Thread::enterHighPerformanceMode(static_cast<U32>(benchCpu()));
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    int64_t next = static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    for (int i = 0; i < n; ++i) {
        next += kStepNs;
        int64_t now;
        do {
            clock_gettime(CLOCK_MONOTONIC, &t);
            now = static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
        } while (now < next);
        late.push_back(static_cast<double>(now - next) / 1000.0);
        // A deadline missed by a period or more: the next is the first grid point still ahead.
        if (now - next >= kStepNs) next += (now - next) / kStepNs * kStepNs;
    }
    Thread::leaveHighPerformanceMode();
    return figuresOf(late);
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
        // As cyclictest: a deadline missed by a period or more moves to the first one still ahead.
        while ((now.tv_sec - next.tv_sec) * 1000000000LL + (now.tv_nsec - next.tv_nsec) >= static_cast<long long>(kStepNs)) {
            next.tv_nsec += kStepNs;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
        }
    }
    Thread::leaveHighPerformanceMode();
    return figuresOf(late);
}

// cyclictest at the same period on the same core: every sample (its verbose list, in ns), so that
// the long wakes count too (a histogram drops those beyond its last bucket); invalid, with the
// reason, when it cannot run.
Figures runCyclictest() {
    Figures f;
    int n = steps();
    std::string out = "/tmp/tavo_cyclic_" + std::to_string(getpid()) + ".txt";
    std::string cmd = "cyclictest -q -m -p 98 -t 1 -i " + std::to_string(kStepNs / 1000) + " -l " +
                      std::to_string(n) + " -v -N -a " + std::to_string(benchCpu()) + " >" + out + " 2>/dev/null";
    int rc = std::system(cmd.c_str());
    std::ifstream in(out);
    if (rc != 0 || !in) {
        f.note = rc == 127 * 256 ? "cyclictest not found (package rt-tests)" : "cyclictest failed (exit " + std::to_string(rc) + ")";
        std::remove(out.c_str());
        return f;
    }
    std::vector<double> values;
    std::string line;
    while (std::getline(in, line)) {
        unsigned thread = 0, cycle = 0;
        long ns = 0;
        if (std::sscanf(line.c_str(), " %u: %u: %ld", &thread, &cycle, &ns) == 3) values.push_back(static_cast<double>(ns) / 1000.0);
    }
    std::remove(out.c_str());
    f = figuresOf(values);
    if (!f.valid) f.note = "cyclictest gave no samples";
    return f;
}

void BM_BusyHardSyncClock(benchmark::State& state) {
    for (auto _ : state) report(state, "bolt", runClock("bolt"));
}
void BM_SleepingHardSyncClock(benchmark::State& state) {
    for (auto _ : state) report(state, "non-bolt", runClock("non-bolt"));
}
void BM_BareSpinLoop(benchmark::State& state) {
    for (auto _ : state) report(state, "bare spin", runBareSpin());
}
void BM_BareNanosleepLoop(benchmark::State& state) {
    for (auto _ : state) report(state, "bare sleep", runBareLoop());
}
void BM_Cyclictest(benchmark::State& state) {
    for (auto _ : state) report(state, "cyclictest", runCyclictest());
}

}  // namespace

BENCHMARK(BM_BusyHardSyncClock)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepingHardSyncClock)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSpinLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareNanosleepLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cyclictest)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::printf("simulation_core_bench: references are a bare spin on the monotonic clock (for the busy clock) and"
                " cyclictest, or a bare clock_nanosleep loop where it cannot run (for the sleeping clock), on the same"
                " core\n");
    NumericBench::initialiseInterleaved(argc, argv, 3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto medianOf = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::map<std::string, Figures> med;
    for (auto const& [name, runs] : results()) {
        Figures f;
        std::vector<double> a, b, c;
        for (Figures const& r : runs)
            if (r.valid) a.push_back(r.median), b.push_back(r.p99), c.push_back(r.max);
        if (a.empty()) {
            if (!runs.empty()) f.note = runs.back().note;
        } else {
            f.valid = true;
            f.median = medianOf(a), f.p99 = medianOf(b), f.max = medianOf(c);
        }
        med[name] = f;
    }
    Figures const& cyc = med["cyclictest"];
    char const* sleepRef = cyc.valid ? "cyclictest" : "bare sleep";
    if (!cyc.valid) std::printf("%s here: the bare clock_nanosleep loop is the sleeping clock's reference\n", cyc.note.c_str());
    std::printf("%-28s %9s %9s %9s   (medians over the repetitions)\n", "1 ms step-start lateness", "median", "p99", "max");
    for (char const* name : {"bolt", "bare spin", "non-bolt", "bare sleep", "cyclictest"}) {
        Figures const& f = med[name];
        if (f.valid) std::printf("%-28s %9.2f %9.2f %9.2f us\n", name, f.median, f.p99, f.max);
    }
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    struct {
        char const* clock;
        char const* reference;
    } pairs[] = {{"bolt", "bare spin"}, {"non-bolt", sleepRef}};
    for (auto const& p : pairs) {
        Figures const& f = med[p.clock];
        Figures const& r = med[p.reference];
        if (!f.valid || !r.valid) continue;
        std::printf("%-28s %9.2f %9.2f %9.2f (ratio to %s)\n", (std::string(p.clock) + " / reference").c_str(),
                    ratio(f.median, r.median), ratio(f.p99, r.p99), ratio(f.max, r.max), p.reference);
    }
    return 0;
}
