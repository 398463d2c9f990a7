// A bare timer loop, the tightest reference for a grid paced at a fixed period: one thread per given
// core, each with the given policy and priority, memory locked, all waking on the same absolute
// CLOCK_MONOTONIC deadlines (start + k periods) by clock_nanosleep, each wake's lateness recorded.
// A period counts as missed when ANY thread woke later than the threshold (a lock-step grid loses
// the period when one of its processes is that late); a thread more than a period late sees its
// next deadlines already passed, so each period it lost is counted once.
//
// Usage: pacing_reference --cpus 1,2,3 [--policy fifo|rr|other] [--prio 99] [--period-us 1000]
//                         [--seconds 60] [--threshold-us 900] [--offset-us 0]
// --offset-us moves the deadlines of every thread but the first that much later (a grid's slaves are
// woken by the master's data some tens of microseconds after its tick, not at the same instant).
// Prints one "reference ..." line of figures (key=value) and one "thread ..." line per thread.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

struct Options {
    std::vector<int> cpus;
    int policy = SCHED_FIFO;
    int prio = 99;
    long periodUs = 1000;
    double seconds = 60.0;
    double thresholdUs = 900.0;
    double offsetUs = 0.0;
};

struct Worker {
    int cpu = 0;
    const Options* opts = nullptr;
    int64_t startNs = 0;  // the deadlines are startNs + k periods, k >= 1
    size_t periods = 0;
    std::vector<int32_t> lateUs;  // per period, preallocated and touched before the start
    int placed = 0;               // 0, or the errno of the failed placement
    pthread_t thread{};
};

int64_t nowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct timespec toTimespec(int64_t ns)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return ts;
}

void* run(void* arg)
{
    Worker* w = static_cast<Worker*>(arg);
    const int64_t period = w->opts->periodUs * 1000LL;
    for (size_t k = 0; k < w->periods; ++k) {
        const int64_t deadline = w->startNs + static_cast<int64_t>(k + 1) * period;
        const struct timespec ts = toTimespec(deadline);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        const int64_t late = (nowNs() - deadline) / 1000;
        w->lateUs[k] = static_cast<int32_t>(std::min<int64_t>(late, INT32_MAX));
    }
    return nullptr;
}

bool parseCpus(const char* text, std::vector<int>& out)
{
    const char* p = text;
    while (*p != '\0') {
        char* end = nullptr;
        long v = strtol(p, &end, 10);
        if (end == p || v < 0 || v > 1023) return false;
        out.push_back(static_cast<int>(v));
        p = end;
        if (*p == ',') ++p;
        else if (*p != '\0') return false;
    }
    return !out.empty();
}

bool parseArgs(int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* k = argv[i];
        const char* v = argv[i + 1];
        char* end = nullptr;
        if (strcmp(k, "--cpus") == 0) {
            if (!parseCpus(v, o.cpus)) return false;
            continue;
        }
        if (strcmp(k, "--policy") == 0) {
            if (strcmp(v, "fifo") == 0) o.policy = SCHED_FIFO;
            else if (strcmp(v, "rr") == 0) o.policy = SCHED_RR;
            else if (strcmp(v, "other") == 0) o.policy = SCHED_OTHER;
            else return false;
            continue;
        }
        const double d = strtod(v, &end);
        if (end == v || *end != '\0' || !(d >= 0.0)) return false;
        if (strcmp(k, "--prio") == 0) o.prio = static_cast<int>(d);
        else if (strcmp(k, "--period-us") == 0) o.periodUs = static_cast<long>(d);
        else if (strcmp(k, "--seconds") == 0) o.seconds = d;
        else if (strcmp(k, "--threshold-us") == 0) o.thresholdUs = d;
        else if (strcmp(k, "--offset-us") == 0) o.offsetUs = d;
        else return false;
    }
    return argc % 2 == 1 && !o.cpus.empty() && o.periodUs > 0 && o.seconds > 0.0 && o.seconds < 86400.0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options opts;
    if (!parseArgs(argc, argv, opts)) {
        fprintf(stderr, "usage: pacing_reference --cpus 1,2,3 [--policy fifo|rr|other] [--prio 99] [--period-us 1000]"
                        " [--seconds 60] [--threshold-us 900] [--offset-us 0]\n");
        return 2;
    }
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) fprintf(stderr, "pacing_reference: mlockall: %s\n", strerror(errno));
    const size_t periods = static_cast<size_t>(opts.seconds * 1e6 / static_cast<double>(opts.periodUs));
    if (periods == 0) {
        fprintf(stderr, "pacing_reference: %g s holds no period of %ld us\n", opts.seconds, opts.periodUs);
        return 2;
    }
    std::vector<Worker> workers(opts.cpus.size());
    // Far enough ahead that every thread is placed and waiting before the first deadline.
    const int64_t start = nowNs() + 100 * 1000000LL;
    for (size_t i = 0; i < workers.size(); ++i) {
        Worker& w = workers[i];
        w.cpu = opts.cpus[i];
        w.opts = &opts;
        w.startNs = start + (i > 0 ? static_cast<int64_t>(opts.offsetUs * 1000.0) : 0);
        w.periods = periods;
        w.lateUs.assign(periods, 0);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(w.cpu, &set);
        pthread_attr_setaffinity_np(&attr, sizeof set, &set);
        sched_param sp{};
        sp.sched_priority = opts.policy == SCHED_OTHER ? 0 : opts.prio;
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, opts.policy);
        pthread_attr_setschedparam(&attr, &sp);
        int rc = pthread_create(&w.thread, &attr, run, &w);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            fprintf(stderr, "pacing_reference: cannot start the thread on core %d: %s\n", w.cpu, strerror(rc));
            return 1;
        }
    }
    for (Worker& w : workers) pthread_join(w.thread, nullptr);

    const double threshold = opts.thresholdUs;
    size_t missed = 0;
    int32_t worst = 0;
    for (size_t k = 0; k < periods; ++k) {
        int32_t late = 0;
        for (const Worker& w : workers) late = std::max(late, w.lateUs[k]);
        worst = std::max(worst, late);
        if (late > threshold) ++missed;
    }
    printf("reference threads=%zu period_us=%ld offset_us=%g periods=%zu threshold_us=%g missed=%zu max_us=%d\n",
           workers.size(), opts.periodUs, opts.offsetUs, periods, threshold, missed, worst);
    for (const Worker& w : workers) {
        std::vector<int32_t> sorted(w.lateUs);
        std::sort(sorted.begin(), sorted.end());
        size_t over = 0;
        for (int32_t v : w.lateUs) over += v > threshold ? 1 : 0;
        printf("thread cpu=%d missed=%zu median_us=%d p99_us=%d p999_us=%d max_us=%d\n", w.cpu, over,
               sorted[sorted.size() / 2], sorted[static_cast<size_t>(0.99 * (sorted.size() - 1))],
               sorted[static_cast<size_t>(0.999 * (sorted.size() - 1))], sorted.back());
    }
    return 0;
}
