// Console reporter for the numeric benches that time a project path beside its reference in the
// same run: it keeps the per-repetition times (never the mean/median/stddev rows the library
// adds, which carry the same name with a suffix) and prints, per argument, the median of each
// side and their ratio. runInterleaved asks for repetitions in random interleaved order, so both
// sides see the same machine load; a caller's own --benchmark_repetitions or interleaving flag
// wins.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace NumericBench {

struct Pair {
    char const* project;    // benchmark name of the project side, e.g. "BM_SparseSolver"
    char const* reference;  // its reference, e.g. "BM_RawKlu"
    char const* label;      // what the ratio says, e.g. "SparseSolver / raw KLU"
};

class MedianRatioReporter : public benchmark::ConsoleReporter {
public:
    explicit MedianRatioReporter(std::vector<Pair> pairs) : mPairs(std::move(pairs)) {}

    void ReportRuns(std::vector<Run> const& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            std::string name = run.benchmark_name();
            // The repetition count the library appends ("/repeats:7") is not part of the case.
            size_t repeats = name.find("/repeats:");
            if (repeats != std::string::npos) name.erase(repeats);
            mTimes[name].push_back(run.GetAdjustedRealTime());
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (Pair const& p : mPairs)
            for (auto const& [name, times] : mTimes) {
                if (name.rfind(p.project, 0) != 0) continue;
                std::string args = name.substr(std::strlen(p.project));
                if (!args.empty() && args[0] != '/') continue;  // another family sharing the prefix
                auto ref = mTimes.find(std::string(p.reference) + args);
                if (ref == mTimes.end()) continue;
                double ours = median(times), theirs = median(ref->second);
                if (theirs <= 0) continue;
                std::printf("%s%s: %s = %.3f (medians of %zu and %zu interleaved runs)\n", p.project, args.c_str(),
                            p.label, ours / theirs, times.size(), ref->second.size());
            }
    }

private:
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n == 0 ? 0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }
    std::vector<Pair> mPairs;
    std::map<std::string, std::vector<double>> mTimes;
};

// Initialises the library with `repetitions` interleaved repetitions unless the command line says
// otherwise.
inline void initialiseInterleaved(int argc, char** argv, int repetitions) {
    std::vector<char*> args(argv, argv + argc);
    bool repeated = false, interleaving = false;
    for (int i = 1; i < argc; ++i) {
        repeated |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
        interleaving |= std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    }
    std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!repeated) args.push_back(repeat.data());
    if (!interleaving) args.push_back(interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
}

// 7 interleaved repetitions unless the command line says otherwise, everything run and reported
// through `reporter`.
inline int runInterleaved(int argc, char** argv, MedianRatioReporter& reporter) {
    initialiseInterleaved(argc, argv, 7);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace NumericBench
