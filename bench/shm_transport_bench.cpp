// Field reads per second and push throughput over the shared-memory object transport beside the
// same over HTTP on loopback, against one served tree of this process, in the same run. Rates are
// wall-clock (the server's threads do most of the work), and a push batch counts only once its
// last value has reached the field.
//
// BM_FieldReadBetweenProcesses reads one field of a second process (this program started again
// as a server) over shared memory and over HTTP in alternating rounds of the same number of
// reads, and prints the ratio of the median rates (shared memory / HTTP).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/DeferredDelegates.h"
#include "framework/reflection/ObjectPtrsManager.h"
#include "framework/reflection/ObjectRef.h"
#include "framework/reflection/PushConnectionsManager.h"
#include "framework/reflection/RootObjects.h"
#include "network/HttpServer.h"
#include "network/RemoteObjectsManager.h"
#include "network/SharedMemoryObjects.h"
#include "network/SharedMemoryServer.h"
#include "served_probe.h"

extern char** environ;

namespace {

struct Served : ServedProbe {
    Served() : ServedProbe(true)
    {
        shm = new SharedMemoryServer();
        shm->initialize(root, &queue, Link<PushConnectionsManager>(manager));
        RemoteObjectsManager::registerSearch();
        name = Name(server->getName() + "/resources/root/probe");
    }
    Tavo::SharedPtr<SharedMemoryServer> shm;
    Name name;
};

Served& served()
{
    static Served* s = new Served();
    return *s;
}

ObjectRef pointer(ObjectPtrsManager::Protocol::Type protocol)
{
    return ObjectPtrsManager::getPointer(served().name, protocol);
}

void fieldReads(benchmark::State& state, ObjectPtrsManager::Protocol::Type protocol)
{
    ObjectRef probe = pointer(protocol);
    if (!probe) {
        state.SkipWithError("object not reachable");
        return;
    }
    int value = 0;
    for (auto _ : state) {
        if (probe.get(String("value"), value) != STATUS_SUCCESS) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}

void pushes(benchmark::State& state, ObjectPtrsManager::Protocol::Type protocol)
{
    ObjectRef probe = pointer(protocol);
    Tavo::SharedPtr<PushConnection> push;
    if (probe) push = probe.openPushConnection<int>(String("value"));
    if (!push) {
        state.SkipWithError("push connection not opened");
        return;
    }
    int values[64] = {};
    InstanceList list(values, int(sizeof(int)), 64, DescriptorHelper<int>::getDescriptor());
    int marker = served().value();
    for (auto _ : state) {
        values[63] = ++marker;
        if (push->pushData(list) != STATUS_SUCCESS) {
            state.SkipWithError("push failed");
            break;
        }
        // Delivered: the batch's last value is in the field.
        int spins = 0;
        while (served().value() != marker && ++spins < 5000000) {
        }
        if (spins >= 5000000) {
            state.SkipWithError("push not delivered");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
    state.SetBytesProcessed(state.iterations() * int64_t(sizeof values));
}

void BM_FieldRead_SharedMemory(benchmark::State& s) { fieldReads(s, ObjectPtrsManager::Protocol::MEMORY); }
void BM_FieldRead_Http(benchmark::State& s) { fieldReads(s, ObjectPtrsManager::Protocol::REMOTE); }
void BM_Push64_SharedMemory(benchmark::State& s) { pushes(s, ObjectPtrsManager::Protocol::MEMORY); }
void BM_Push64_Http(benchmark::State& s) { pushes(s, ObjectPtrsManager::Protocol::REMOTE); }
// ---- two processes ----

// Started again with this variable set (and this benchmark alone selected), the program is the
// server: it serves the probe over HTTP and shared memory, writes its port on standard output and
// runs until its input ends.
void serveWhenAsked()
{
    if (std::getenv("TAVO_BENCH_PROBE_SERVER") == nullptr) return;
    Served& s = served();
    std::printf("%d\n", s.server->getPort());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    std::_Exit(0);
}

struct ProbeProcess {
    ProbeProcess()
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back("TAVO_BENCH_PROBE_SERVER=1");
        env.push_back("TAVO_PUBLIC_IP=127.0.0.1");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char filter[] = "--benchmark_filter=BM_FieldReadBetweenProcesses";
        char* argv[] = {self, filter, nullptr};
        if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input = toChild[1];
        FILE* out = fdopen(fromChild[0], "r");
        if (pid > 0 && out != nullptr && std::fscanf(out, "%d", &port) != 1) port = 0;
        if (out != nullptr) std::fclose(out);
    }
    ~ProbeProcess()
    {
        if (input >= 0) ::close(input);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
    int input = -1;
    int port = 0;
};

// Reads per second of `count` reads through the pointer; 0 when a read fails.
double readRate(ObjectRef& probe, int count)
{
    int value = 0;
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        if (probe.get(String("value"), value) != STATUS_SUCCESS || value != 42) return 0;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return count / seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_FieldReadBetweenProcesses(benchmark::State& state)
{
    serveWhenAsked();
    static ProbeProcess server;
    static DeferredDelegates delegates;
    if (server.port <= 0) {
        state.SkipWithError("the server process did not start");
        return;
    }
    delegates.startAutoProcessing();
    RemoteObjectsManager::registerSearch();
    SharedMemoryObjectsManager::registerSearch(String("127.0.0.1"), &delegates);
    Name name(String::format("127.0.0.1:%0/resources/root/probe", server.port));
    ObjectRef memory = ObjectPtrsManager::getPointer(name, ObjectPtrsManager::Protocol::MEMORY);
    ObjectRef http = ObjectPtrsManager::getPointer(name, ObjectPtrsManager::Protocol::REMOTE);
    if (!memory || !http) {
        state.SkipWithError("the probe is not reachable");
        return;
    }
    constexpr int kReads = 2000, kRounds = 9;
    std::vector<double> memoryRates, httpRates;
    for (auto _ : state) {
        readRate(memory, 200);  // warm both paths
        readRate(http, 200);
        for (int round = 0; round < kRounds; ++round) {
            // The order alternates so that neither side always runs first.
            if (round % 2 == 0) {
                memoryRates.push_back(readRate(memory, kReads));
                httpRates.push_back(readRate(http, kReads));
            } else {
                httpRates.push_back(readRate(http, kReads));
                memoryRates.push_back(readRate(memory, kReads));
            }
        }
    }
    double m = median(memoryRates), h = median(httpRates);
    if (m <= 0 || h <= 0) {
        state.SkipWithError("a read failed");
        return;
    }
    state.counters["shm_reads_per_s"] = m;
    state.counters["http_reads_per_s"] = h;
    state.counters["shm_over_http"] = m / h;
    std::printf("field read between two processes: shared memory %.0f/s, HTTP %.0f/s, ratio %.2fx (medians of %d "
                "interleaved rounds of %d reads)\n",
                m, h, m / h, kRounds, kReads);
}
BENCHMARK(BM_FieldReadBetweenProcesses)->Iterations(1)->UseRealTime();

BENCHMARK(BM_FieldRead_SharedMemory)->UseRealTime();
BENCHMARK(BM_FieldRead_Http)->UseRealTime();
BENCHMARK(BM_Push64_SharedMemory)->UseRealTime();
BENCHMARK(BM_Push64_Http)->UseRealTime();

// Counts the runs that ended in an error, so that the run fails when any benchmark did.
class FailureCounter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (Run const& run : runs)
            if (run.error_occurred) ++failed;
        ConsoleReporter::ReportRuns(runs);
    }
    int failed = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    // The served names and the HTTP server use the machine's public address: loopback here,
    // unless the caller chose one.
    setenv("TAVO_PUBLIC_IP", "127.0.0.1", 0);
    benchmark::Initialize(&argc, argv);
    FailureCounter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failed > 0) {
        std::fprintf(stderr, "shm_transport_bench: %d benchmark(s) failed\n", reporter.failed);
        return 1;
    }
    return 0;
}
