// The local-memory exchanger handshake, one step per iteration (send, then receive the echo of a
// peer thread), for the spinning (Bolt to Bolt), yielding (non-Bolt facing Bolt) and blocking
// (non-Bolt pair, events) variants, beside a bare atomic spin ping-pong and a bare semaphore
// ping-pong in the same run; the ratios to the two bare forms are printed at the end. The "OneCore"
// runs pin both threads to one processor, as a preempted peer is: the spinning handshake must then
// cost about a thread hand-off (the bare semaphore ping-pong on one processor), not a time slice.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dil/subsystem/LocalMemoryExchangers.h"

using namespace Tavo;

namespace {

ExchangerId anId() {
    ExchangerId id;
    id.pushBackItem(String("slave"));
    id.pushBackItem(String("bench"));
    id.pushBackItem(String());
    return id;
}

// Pins the calling thread to `cpu` (no pinning when negative).
void pin(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Restores the bench thread's processors when a one-processor run ends.
struct Pinned {
    explicit Pinned(int cpu) : mCpu(cpu) {
        sched_getaffinity(0, sizeof mSaved, &mSaved);
        pin(cpu);
    }
    ~Pinned() { pthread_setaffinity_np(pthread_self(), sizeof mSaved, &mSaved); }
    int mCpu;
    cpu_set_t mSaved;
};

// The bench thread steps I; a peer thread echoes with M until the pair is aborted. With `oneCpu`
// both threads run on the bench thread's present processor.
template <class I, class M>
void handshakeStep(benchmark::State& state, bool oneCpu = false) {
    Pinned pinned(oneCpu ? sched_getcpu() : -1);
    std::unique_ptr<BaseLocalMemoryExchanger> own(new I(anId()));
    std::unique_ptr<BaseLocalMemoryExchanger> peer(new M(anId()));
    own->initializeExchanger();
    List<unsigned int> link;
    own->getLinkData(link);
    peer->linkToMaster(link);
    std::thread echo([&] {
        pin(pinned.mCpu);
        while (!peer->isLinkLost()) {
            peer->waitUntilReceiveDone(nullptr);
            peer->readyToReceive(nullptr);
            peer->waitUntilSendDone(nullptr);
            peer->readyToSend(nullptr);
        }
    });
    for (auto _ : state) {
        own->waitUntilSendDone(nullptr);
        own->readyToSend(nullptr);
        own->waitUntilReceiveDone(nullptr);
        own->readyToReceive(nullptr);
    }
    own->abort();
    echo.join();
}

void BM_HandshakeSpinning(benchmark::State& state) {
    handshakeStep<LocalMemoryExchangerBoltToBolt, LocalMemoryExchangerBoltToBolt>(state);
}
void BM_HandshakeYielding(benchmark::State& state) {
    handshakeStep<LocalMemoryExchangerNonBoltToBolt, LocalMemoryExchangerBoltToNonBolt>(state);
}
void BM_HandshakeSpinningOneCore(benchmark::State& state) {
    handshakeStep<LocalMemoryExchangerBoltToBolt, LocalMemoryExchangerBoltToBolt>(state, true);
}
void BM_HandshakeBlocking(benchmark::State& state) {
    handshakeStep<LocalMemoryExchangerNonBoltToNonBolt, LocalMemoryExchangerNonBoltToNonBolt>(state);
}

void BM_BareSpinPingPong(benchmark::State& state) {
    alignas(128) std::atomic<int> ping{0};
    alignas(128) std::atomic<int> pong{0};
    std::atomic<bool> done{false};
    std::thread echo([&] {
        int seen = 0;
        while (!done.load(std::memory_order_relaxed)) {
            int v = ping.load(std::memory_order_acquire);
            if (v != seen) {
                seen = v;
                pong.store(v, std::memory_order_release);
            }
        }
    });
    int n = 0;
    for (auto _ : state) {
        ping.store(++n, std::memory_order_release);
        while (pong.load(std::memory_order_acquire) != n) {
        }
    }
    done = true;
    echo.join();
}

void bareSemaphorePingPong(benchmark::State& state, bool oneCpu) {
    Pinned pinned(oneCpu ? sched_getcpu() : -1);
    sem_t ping, pong;
    sem_init(&ping, 0, 0);
    sem_init(&pong, 0, 0);
    std::atomic<bool> done{false};
    std::thread echo([&] {
        pin(pinned.mCpu);
        for (;;) {
            sem_wait(&ping);
            if (done.load()) break;
            sem_post(&pong);
        }
    });
    for (auto _ : state) {
        sem_post(&ping);
        sem_wait(&pong);
    }
    done = true;
    sem_post(&ping);
    echo.join();
    sem_destroy(&ping);
    sem_destroy(&pong);
}
void BM_BareSemaphorePingPong(benchmark::State& state) { bareSemaphorePingPong(state, false); }
void BM_BareSemaphorePingPongOneCore(benchmark::State& state) { bareSemaphorePingPong(state, true); }

// Every benchmark runs in repetitions, interleaved with the others' (main turns interleaving on),
// so that each form and its reference see the same load; the ratios take the median repetition.
constexpr int kRepetitions = 5;
BENCHMARK(BM_BareSpinPingPong)->Iterations(200000)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_HandshakeSpinning)->Iterations(200000)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_HandshakeYielding)->Iterations(200000)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_BareSemaphorePingPong)->Iterations(50000)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_HandshakeBlocking)->Iterations(50000)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_BareSemaphorePingPongOneCore)->Iterations(20000)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_HandshakeSpinningOneCore)->Iterations(20000)->UseRealTime()->Repetitions(kRepetitions);

// Keeps the real time per iteration of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        for (Run const& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                perStepNs[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> perStepNs;
};

// The median of the repetitions of the benchmark (by its function name: BM_X is not BM_XOneCore).
double find(std::map<std::string, std::vector<double>> const& m, char const* name) {
    auto entry = m.find(name);
    if (entry == m.end() || entry->second.empty()) return 0;
    std::vector<double> v = entry->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("subsystem_exchanger_bench: references are a bare atomic spin ping-pong and a bare semaphore "
                "ping-pong between two threads of this process (one processor for the OneCore forms)\n");
    std::vector<char*> args(argv, argv + argc);
    bool interleavingGiven = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--benchmark_enable_random_interleaving", 0) == 0) interleavingGiven = true;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleavingGiven) args.push_back(interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double spin = find(reporter.perStepNs, "BM_BareSpinPingPong");
    double sem = find(reporter.perStepNs, "BM_BareSemaphorePingPong");
    char const* modes[] = {"BM_HandshakeSpinning", "BM_HandshakeYielding", "BM_HandshakeBlocking"};
    std::printf("\nHandshake step latency against the bare ping-pongs of this run (median of %d repetitions):\n",
                kRepetitions);
    for (char const* mode : modes) {
        double t = find(reporter.perStepNs, mode);
        if (t <= 0) continue;
        std::printf("  %-22s %10.1f ns/step  x%.2f bare spin  x%.2f bare semaphore\n", mode, t,
                    spin > 0 ? t / spin : 0.0, sem > 0 ? t / sem : 0.0);
    }
    double semOne = find(reporter.perStepNs, "BM_BareSemaphorePingPongOneCore");
    double spinOne = find(reporter.perStepNs, "BM_HandshakeSpinningOneCore");
    if (semOne > 0 && spinOne > 0)
        std::printf("  %-22s %10.1f ns/step  x%.2f bare semaphore on one processor (%.1f ns/step)\n",
                    "spinning, one core", spinOne, spinOne / semOne, semOne);
    benchmark::Shutdown();
    return 0;
}
