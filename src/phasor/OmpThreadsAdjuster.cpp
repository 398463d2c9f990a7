// The thread-count optimiser (see the header).
#include "phasor/OmpThreadsAdjuster.h"

#include <cmath>

#include "framework/reflection/ClassDescriptor.h"
#include "phasor/GridletApi.h"
#include "system/Log.h"
#include "system/Stringizer.h"

namespace Orvo {

// Each step time passes through feed, which files it in the Statistic of the thread count being
// tried; best_number_of_threads then compares the means, and the text reports read the same
// samples. The list index is the thread count minus one throughout, so statistics[0] belongs to
// one thread. setMaxThreads has to come before the first feed, because it sizes that list and sets
// how many counts are tried. Statistic registers its descriptor during static initialisation.
Descriptor const* Statistic::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Statistic>("Statistic", nullptr, [](GenericDescriptor<Statistic>&) {});
}

bool const Statistic::registrator = Statistic::getClassDescriptor() != nullptr;

double Statistic::mean() const {
    double sum = 0.0;
    for (int i = 0; i < samples.getCount(); ++i) sum += samples[i];
    return sum / samples.getCount();
}

// Makes two passes, one for the mean and one for the squared distances: samples 2 and 4 give mean
// 3 and variance 1.
double Statistic::variance() const {
    double m = mean(), sum = 0.0;
    for (int i = 0; i < samples.getCount(); ++i) sum += (m - samples[i]) * (m - samples[i]);
    return sum / samples.getCount();
}

double Statistic::standardDeviation() const { return std::sqrt(variance()); }

void OmpThreadsAdjuster::setMaxThreads(int n) {
    maxThreads = n;
    statistics.clear();
    for (int i = 0; i < n; ++i) statistics.pushBackItem(Statistic());
}

Status OmpThreadsAdjuster::setNumberOfThreads(int n) const {
    if (Gridlet::setCurrentNumberOfThreads(service, n) == STATUS_FAILURE) {
        Log::error("[ORVO]OmpThreadsAdjuster::setNumberOfThreads : setCurrentNumberOfThreads failed");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

Status OmpThreadsAdjuster::getNumberOfThreads(int& n) const {
    if (Gridlet::getCurrentNumberOfThreads(service, &n) == STATUS_FAILURE) {
        Log::error("[ORVO]OmpThreadsAdjuster::getNumberOfThreads : getCurrentNumberOfThreads failed");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

// One count takes 33 calls: 2 skipped, 30 kept, and one that only moves on, its own measurement
// dropped. With maxThreads 4, call 33 switches the service to 2 threads and call 132 picks the
// best.
void OmpThreadsAdjuster::feed(double measurement) {
    if (state == NOT_STARTED) {
        current = 0;
        setNumberOfThreads(1);
        if (maxThreads <= 1) {
            state = FINISHED;
            return;
        }
        // There is no return here: the measurement that starts the tuning goes on to be the first
        // of the two skipped.
        state = ADJUSTING;
    }
    if (state == FINISHED) return;
    if (skipped < 2) {
        ++skipped;
        return;
    }
    if (sampled < 30) {
        ++sampled;
        if (current < statistics.getCount()) statistics[current].samples.pushBackItem(measurement);
        return;
    }
    if (current + 1 < maxThreads) {
        skipped = 0;
        sampled = 0;
        ++current;
        setNumberOfThreads(current + 1);
        return;
    }
    setNumberOfThreads(best_number_of_threads());
    state = FINISHED;
}

int OmpThreadsAdjuster::best_number_of_threads() const {
    if (statistics.getCount() == 0) return 0;
    int best = 0;
    double bestMean = statistics[0].mean();
    // Ties keep the smaller count: means 5, 3, 3 give 2. An entry without samples has a NaN mean,
    // and NaN < bestMean is false, so it can't displace an earlier one.
    for (int i = 1; i < statistics.getCount(); ++i) {
        double m = statistics[i].mean();
        if (m < bestMean) {
            bestMean = m;
            best = i;
        }
    }
    return best + 1;
}

String OmpThreadsAdjuster::SimulationThreadInfos() const {
    int n = 0;
    if (getNumberOfThreads(n) == STATUS_FAILURE)
        return String("Number of threads used during simulation: not available");
    return String::format("Number of threads used during simulation: %0", n);
}

String OmpThreadsAdjuster::GlobalInfos() const {
    String text("Gridlet thread usage optimization ");
    switch (state) {
    case DISABLED: text += "was disabled."; break;
    case DEACTIVATED: text += String::format("was deactivated because %0.", reason); break;
    case NOT_STARTED: text += "didn't start."; break;
    case ADJUSTING:
        text += "did not finish because model is being compiled or because the simulation time was not long enough";
        break;
    default:
        text += String::format("was enabled and found an optimal number of threads of %0", best_number_of_threads());
    }
    return text;
}

String OmpThreadsAdjuster::CsvInfos() const {
    if (statistics.getCount() == 0) return String();
    String out("n. threads , mean (ms), stddev (ms), ");
    // The heading takes its columns from the one-thread row, the first to fill. If tuning stops
    // early, later rows are shorter, and a count not yet tried shows NaN for mean and deviation.
    for (int k = 0; k < statistics[0].samples.getCount(); ++k) out += String::format("t. %0 (ms),", k);
    out += "\n";
    for (int i = 0; i < statistics.getCount(); ++i) {
        Statistic const& s = statistics[i];
        out += String::format("%0 , ", i + 1);
        out += String::format("%0 , ", s.mean());
        out += String::format("%0 , ", s.standardDeviation());
        for (int k = 0; k < s.samples.getCount(); ++k) out += String::format("%0 , ", s.samples[k]);
        out += "\n";
    }
    return out;
}

}  // namespace Orvo
