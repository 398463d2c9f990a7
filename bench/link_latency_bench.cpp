// Round-trip latency of the real-time links between two processes (this one and a forked echo
// peer): shared-memory and UDP links beside a bare semaphore ping-pong and two bare UDP ping-pongs
// (one blocking, one spinning 50 us before it sleeps, as the UDP link's receive does), in the same
// run. Each iteration is one round trip; counters give the median and p99 in microseconds. The
// five run in interleaved rounds; the end prints each link's median round trip (the median of the
// rounds' medians) over its bare reference's: UDP link over the spinning and the blocking bare UDP,
// shared memory over the bare semaphore.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <cstdlib>
#include <vector>

#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoSem.h"
#include "links/CommRt.h"
#include "links/CommRtRecords.h"

namespace {
double nowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

void report(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

struct Link {
    double out[8] = {}, in[8] = {};
    COMMRT_CONN send{}, recv{};
    uint16_t port = 0;
};

// Opens a send and a receive link to `remote` (shared memory: one host; UDP: two hosts on loopback).
bool openLink(Link& l, bool udp, int self, int remote, int toPeer, int fromPeer)
{
    setenv("nODE_mAP_lOG_nAME", udp ? "1 hostA 2 hostB" : "1 hostA 2 hostA", 1);
    setenv("nODE_mAP_nAME_iPaDDR", "hostA 127.0.0.1 hostB 127.0.0.1", 1);
    TavoLogicalNode = static_cast<unsigned short>(self);
    TavoAutoRunMode = 1;
    TavoExecState = 3;
    subSysSampleTime = 0.001;
    COMMRT_DATA_BLOCK_LIST* o = CommRtMakeBlockList(l.out, 8, sizeof(double));
    COMMRT_DATA_BLOCK_LIST* i = CommRtMakeBlockList(l.in, 8, sizeof(double));
    bool ok = CommRtSendInit(&l.send, remote, o) == 0 && CommRtRecvInit(&l.recv, remote, i) == 0;
    free(o), free(i);
    l.send.sampleTime = l.recv.sampleTime = 0.001;
    ok = ok && CommRtInit(COMMRT_TYPE_UDP, &l.port, nullptr) == 0;
    uint16_t peerPort = 0;
    ok = ok && write(toPeer, &l.port, 2) == 2 && read(fromPeer, &peerPort, 2) == 2;
    COMMRT_NODE_ADDR_PARAMS p{};
    p.numNodes = 1;
    p.naParams[0].logicalNode = static_cast<uint16_t>(remote);
    p.naParams[0].udpRecvPort = peerPort;
    CommRtSetNodeAddresses(&p);
    return ok;
}

void linkRoundTrip(benchmark::State& state, bool udp)
{
    TavoInstanceId = 9;
    TavoLoadId = static_cast<uint32_t>(getpid());
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return state.SkipWithError("pipe");
    pid_t child = fork();
    if (child == 0) {
        Link l;
        if (!openLink(l, udp, 2, 1, up[1], down[0])) _exit(1);
        for (;;) {
            if (CommRtRecv(&l.recv) != 0) _exit(2);
            if (l.in[0] < 0) break;
            std::copy(l.in, l.in + 8, l.out);
            if (CommRtSend(&l.send) != 0) _exit(3);
        }
        CommRtClose();
        _exit(0);
    }
    Link l;
    if (!openLink(l, udp, 1, 2, down[1], up[0])) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return state.SkipWithError("link start-up failed");
    }
    std::vector<double> us;
    double v = 0;
    for (auto _ : state) {
        l.out[0] = ++v;
        double t0 = nowUs();
        CommRtSend(&l.send);
        CommRtRecv(&l.recv);
        us.push_back(nowUs() - t0);
    }
    l.out[0] = -1;
    CommRtSend(&l.send);
    waitpid(child, nullptr, 0);
    CommRtClose();
    CommRtReset();
    for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
    report(state, us);
}

void BM_ShmLinkRoundTrip(benchmark::State& state) { linkRoundTrip(state, false); }
void BM_UdpLinkRoundTrip(benchmark::State& state) { linkRoundTrip(state, true); }

void BM_BareSemaphorePingPong(benchmark::State& state)
{
    auto* sems = static_cast<TV_SEM*>(mmap(nullptr, 2 * sizeof(TV_SEM), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    TvSemInit(&sems[0], "ping", 0);
    TvSemInit(&sems[1], "pong", 0);
    volatile int* stop = reinterpret_cast<volatile int*>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    *stop = 0;
    pid_t child = fork();
    if (child == 0) {
        for (;;) {
            TvSemWait(&sems[0]);
            if (*stop) _exit(0);
            TvSemPost(&sems[1]);
        }
    }
    std::vector<double> us;
    for (auto _ : state) {
        double t0 = nowUs();
        TvSemPost(&sems[0]);
        TvSemWait(&sems[1]);
        us.push_back(nowUs() - t0);
    }
    *stop = 1;
    TvSemPost(&sems[0]);
    waitpid(child, nullptr, 0);
    munmap(sems, 2 * sizeof(TV_SEM));
    munmap(const_cast<int*>(stop), sizeof(int));
    report(state, us);
}

// A datagram's receive as the UDP link's step thread waits for one: non-blocking reads for at most
// `spinNs` (0: none), then a blocking one.
ssize_t receive(int fd, uint8_t* buf, size_t size, double spinNs)
{
    if (spinNs > 0) {
        double end = nowUs() + spinNs / 1000.0;
        do {
            ssize_t n = recv(fd, buf, size, MSG_DONTWAIT);
            if (n >= 0) return n;
        } while (nowUs() < end);
    }
    return recv(fd, buf, size, 0);
}

void bareUdpPingPong(benchmark::State& state, double spinNs)
{
    int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{}, sb{};
    sa.sin_family = sb.sin_family = AF_INET;
    sa.sin_addr.s_addr = sb.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    bind(b, reinterpret_cast<sockaddr*>(&sb), sizeof sb);
    socklen_t len = sizeof sa;
    getsockname(a, reinterpret_cast<sockaddr*>(&sa), &len);
    len = sizeof sb;
    getsockname(b, reinterpret_cast<sockaddr*>(&sb), &len);
    const size_t size = COMMRT_UDP_OVERHEAD + 8 * sizeof(double);
    pid_t child = fork();
    if (child == 0) {
        uint8_t buf[256];
        for (;;) {
            ssize_t n = receive(b, buf, sizeof buf, spinNs);
            if (n <= 1) _exit(0);
            sendto(b, buf, n, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        }
    }
    std::vector<double> us;
    uint8_t buf[256] = {};
    for (auto _ : state) {
        double t0 = nowUs();
        sendto(a, buf, size, 0, reinterpret_cast<sockaddr*>(&sb), sizeof sb);
        receive(a, buf, sizeof buf, spinNs);
        us.push_back(nowUs() - t0);
    }
    sendto(a, buf, 1, 0, reinterpret_cast<sockaddr*>(&sb), sizeof sb);
    waitpid(child, nullptr, 0);
    close(a);
    close(b);
    report(state, us);
}

void BM_BareUdpPingPong(benchmark::State& state) { bareUdpPingPong(state, 0); }
// Both sides spin up to 50 us before they sleep, as the UDP link's receive does: the tight reference
// of the UDP link (the blocking ping-pong pays two wake-ups that a spinning link does not).
void BM_BareUdpSpinPingPong(benchmark::State& state) { bareUdpPingPong(state, 50000); }
}  // namespace

BENCHMARK(BM_ShmLinkRoundTrip)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_BareSemaphorePingPong)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_UdpLinkRoundTrip)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_BareUdpPingPong)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_BareUdpSpinPingPong)->Iterations(20000)->UseRealTime();

namespace {
// Keeps each benchmark's median round trip of every round.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (Run const& run : runs) {
            auto it = run.counters.find("median_us");
            if (run.run_type == Run::RT_Iteration && it != run.counters.end())
                medians[run.benchmark_name()].push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const char* prefix) const
    {
        std::string p = std::string(prefix) + "/";
        for (auto const& e : medians) {
            if (e.first.rfind(p, 0) != 0) continue;
            std::vector<double> v = e.second;
            std::sort(v.begin(), v.end());
            return v.empty() ? 0 : v[v.size() / 2];
        }
        return 0;
    }
    std::map<std::string, std::vector<double>> medians;
};
}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Rounds of all four, so that a change of load on the machine falls on both sides of a ratio.
    for (int round = 0; round < 5; ++round) benchmark::RunSpecifiedBenchmarks(&reporter);
    struct {
        const char *link, *bare;
    } pairs[] = {{"BM_UdpLinkRoundTrip", "BM_BareUdpSpinPingPong"},
                 {"BM_UdpLinkRoundTrip", "BM_BareUdpPingPong"},
                 {"BM_ShmLinkRoundTrip", "BM_BareSemaphorePingPong"}};
    std::printf("\nLink round trips against their bare references in this run (median of 5 rounds' medians; the UDP"
                " link's tight reference spins 50 us before it sleeps, as the link does; the shared-memory link spins"
                " only at real-time priority, which this bench does not take):\n");
    for (auto const& p : pairs) {
        double l = reporter.median(p.link), b = reporter.median(p.bare);
        if (l > 0 && b > 0) std::printf("  %-22s %8.2f us  %-26s %8.2f us  ratio x%.2f\n", p.link, l, p.bare, b, l / b);
    }
    benchmark::Shutdown();
    return 0;
}
