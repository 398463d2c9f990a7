// Round-trip latency of the real-time links between two processes (this one and a forked echo
// peer), each beside the bare ping-pong of the same mode in the same run. At normal priority the
// links sleep: the UDP link against a bare blocking UDP ping-pong, the shared-memory link against a
// bare semaphore one. At real-time priority (SCHED_FIFO, where the process may take it) the links
// spin before they sleep: the UDP link against a bare UDP ping-pong that spins the link's own bound
// (250 us, kSpinNs in links/udp/CommRtUdp.cpp) before it blocks, the shared-memory link against a
// bare spinning ping-pong of the same 64 bytes in shared memory. Each iteration is one round trip;
// counters give the median and p99 in microseconds. All run in interleaved rounds; the end prints
// each link's median round trip (the median of the rounds' medians, with their range) over its
// reference's. Run it with taskset on quiet cores: both processes share the cores it is given.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// The mode of a benchmark: 0 normal priority, 1 SCHED_FIFO (inherited by the forked peer).
constexpr int kSpinBoundUs = 250;  // the UDP and shared-memory links' spin bound

class Priority {
public:
    explicit Priority(bool rt)
    {
        if (!rt) return;
        sched_param p{};
        p.sched_priority = 10;
        ok_ = sched_setscheduler(0, SCHED_FIFO, &p) == 0;
        raised_ = ok_;
    }
    ~Priority()
    {
        sched_param p{};
        if (raised_) sched_setscheduler(0, SCHED_OTHER, &p);
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = true, raised_ = false;
};

void BM_ShmLinkRoundTrip(benchmark::State& state)
{
    Priority pr(state.range(0) != 0);
    if (!pr.ok()) return state.SkipWithError("no real-time priority here");
    linkRoundTrip(state, false);
}
void BM_UdpLinkRoundTrip(benchmark::State& state)
{
    Priority pr(state.range(0) != 0);
    if (!pr.ok()) return state.SkipWithError("no real-time priority here");
    linkRoundTrip(state, true);
}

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

// The floor of a spinning shared-memory hand-over: 64 bytes and a sequence word per direction, each
// side spinning on the other's word (no semaphore, no check), at real-time priority.
struct alignas(64) SpinSlot {
    uint32_t seq;
    double data[8];
};
void BM_BareShmSpinPingPong(benchmark::State& state)
{
    Priority pr(true);
    if (!pr.ok()) return state.SkipWithError("no real-time priority here");
    auto* slots = static_cast<SpinSlot*>(mmap(nullptr, 2 * sizeof(SpinSlot), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    memset(slots, 0, 2 * sizeof(SpinSlot));
    pid_t child = fork();
    if (child == 0) {
        for (uint32_t want = 1;; ++want) {
            while (__atomic_load_n(&slots[0].seq, __ATOMIC_ACQUIRE) != want) __builtin_ia32_pause();
            if (slots[0].data[0] < 0) _exit(0);
            memcpy(slots[1].data, slots[0].data, sizeof slots[1].data);
            __atomic_store_n(&slots[1].seq, want, __ATOMIC_RELEASE);
        }
    }
    std::vector<double> us;
    double out[8] = {}, in[8] = {};
    uint32_t seq = 0;
    for (auto _ : state) {
        out[0] += 1;
        double t0 = nowUs();
        memcpy(slots[0].data, out, sizeof out);
        __atomic_store_n(&slots[0].seq, ++seq, __ATOMIC_RELEASE);
        while (__atomic_load_n(&slots[1].seq, __ATOMIC_ACQUIRE) != seq) __builtin_ia32_pause();
        memcpy(in, slots[1].data, sizeof in);
        us.push_back(nowUs() - t0);
    }
    benchmark::DoNotOptimize(in);
    slots[0].data[0] = -1;
    __atomic_store_n(&slots[0].seq, ++seq, __ATOMIC_RELEASE);
    waitpid(child, nullptr, 0);
    munmap(slots, 2 * sizeof(SpinSlot));
    report(state, us);
}

// A datagram's receive: non-blocking reads for at most `spinUs` (0: none), then a blocking one.
ssize_t receive(int fd, uint8_t* buf, size_t size, double spinUs)
{
    if (spinUs > 0) {
        double end = nowUs() + spinUs;
        do {
            ssize_t n = recv(fd, buf, size, MSG_DONTWAIT);
            if (n >= 0) return n;
        } while (nowUs() < end);
    }
    return recv(fd, buf, size, 0);
}

void bareUdpPingPong(benchmark::State& state, double spinUs)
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
            ssize_t n = receive(b, buf, sizeof buf, spinUs);
            if (n <= 1) _exit(0);
            sendto(b, buf, n, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        }
    }
    std::vector<double> us;
    uint8_t buf[256] = {};
    for (auto _ : state) {
        double t0 = nowUs();
        sendto(a, buf, size, 0, reinterpret_cast<sockaddr*>(&sb), sizeof sb);
        receive(a, buf, sizeof buf, spinUs);
        us.push_back(nowUs() - t0);
    }
    sendto(a, buf, 1, 0, reinterpret_cast<sockaddr*>(&sb), sizeof sb);
    waitpid(child, nullptr, 0);
    close(a);
    close(b);
    report(state, us);
}

void BM_BareUdpPingPong(benchmark::State& state) { bareUdpPingPong(state, 0); }
// Both sides spin the links' bound before they block, at real-time priority, as the UDP link does.
void BM_BareUdpSpinPingPong(benchmark::State& state)
{
    Priority pr(true);
    if (!pr.ok()) return state.SkipWithError("no real-time priority here");
    bareUdpPingPong(state, kSpinBoundUs);
}
}  // namespace

// Argument: 0 normal priority (the links sleep), 1 real-time priority (they spin).
BENCHMARK(BM_ShmLinkRoundTrip)->Arg(0)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_BareSemaphorePingPong)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_UdpLinkRoundTrip)->Arg(0)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_BareUdpPingPong)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_ShmLinkRoundTrip)->Arg(1)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_BareShmSpinPingPong)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_UdpLinkRoundTrip)->Arg(1)->Iterations(20000)->UseRealTime();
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
    // The median of the rounds' medians of the benchmark whose name begins with `prefix`, and their
    // lowest and highest; false when it did not run.
    bool figures(const std::string& prefix, double* med, double* lo, double* hi) const
    {
        for (auto const& e : medians) {
            if (e.first.rfind(prefix, 0) != 0 || e.second.empty()) continue;
            std::vector<double> v = e.second;
            std::sort(v.begin(), v.end());
            *med = v[v.size() / 2], *lo = v.front(), *hi = v.back();
            return true;
        }
        return false;
    }
    std::map<std::string, std::vector<double>> medians;
};
}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Rounds of all, so that a change of load on the machine falls on both sides of a ratio.
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) benchmark::RunSpecifiedBenchmarks(&reporter);
    struct {
        const char *mode, *link, *bare;
    } pairs[] = {{"normal priority, sleeping", "BM_UdpLinkRoundTrip/0/", "BM_BareUdpPingPong/"},
                 {"normal priority, sleeping", "BM_ShmLinkRoundTrip/0/", "BM_BareSemaphorePingPong/"},
                 {"real-time priority, spinning", "BM_UdpLinkRoundTrip/1/", "BM_BareUdpSpinPingPong/"},
                 {"real-time priority, spinning", "BM_ShmLinkRoundTrip/1/", "BM_BareShmSpinPingPong/"}};
    std::printf("\nLink round trips against the bare ping-pong of the same mode in this run (median of %d rounds'"
                " medians, [lowest, highest]; the spinning references spin the links' bound, %d us, before they block):\n",
                kRounds, kSpinBoundUs);
    for (auto const& p : pairs) {
        double l, ll, lh, b, bl, bh;
        if (!reporter.figures(p.link, &l, &ll, &lh) || !reporter.figures(p.bare, &b, &bl, &bh) || b <= 0) continue;
        std::printf("  %-29s %-22s %7.2f us [%.2f, %.2f]  %-25s %7.2f us [%.2f, %.2f]  ratio x%.2f\n", p.mode, p.link, l, ll,
                    lh, p.bare, b, bl, bh, l / b);
    }
    benchmark::Shutdown();
    return 0;
}
