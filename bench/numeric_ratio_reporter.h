// Console reporter for the numeric benches that time a project path beside its reference in the
// same run: it keeps the per-repetition times (never the mean/median/stddev rows the library
// adds, which carry the same name with a suffix) and prints, per argument, the median of each
// side and their ratio. runInterleaved asks for repetitions in random interleaved order, so both
// sides see the same machine load; a caller's own --benchmark_repetitions or interleaving flag
// wins. The spread printed beside each ratio is that of the per-round ratios.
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
                // The spread: the ratios of the repetitions taken in the same round of the
                // interleaving (the i-th of each side), lowest to highest.
                double low = 0, high = 0;
                size_t rounds = std::min(times.size(), ref->second.size());
                for (size_t i = 0; i < rounds; ++i) {
                    double r = ref->second[i] > 0 ? times[i] / ref->second[i] : 0;
                    low = i == 0 || r < low ? r : low;
                    high = i == 0 || r > high ? r : high;
                }
                std::printf("%s%s: %s = %.3f (medians of %zu and %zu interleaved runs; per round %.3f-%.3f)\n",
                            p.project, args.c_str(), p.label, ours / theirs, times.size(), ref->second.size(), low,
                            high);
            }
    }

    // The median time of a case ("BM_RawKlu/10000/0"), 0 when it did not run.
    double medianOf(std::string const& name) const {
        auto found = mTimes.find(name);
        return found == mTimes.end() ? 0 : median(found->second);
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
