// OmpThreadsAdjuster: a thread-count optimiser. Fed one step time (ms) after another, it tries the
// solver service with 1, 2, ... maxThreads threads, keeps 30 measurements per count (after
// skipping 2) in Statistic sample sets and leaves the service on the count with the lowest mean.
// States: 0 DISABLED, 1 DEACTIVATED, 2 NOT_STARTED (initial), 3 ADJUSTING, 4 FINISHED. The block's
// thread set-up always disables or deactivates it; its report is written at termination.
// Statistic: a reflected sample set ("Statistic", no fields) with mean, population variance and
// standard deviation (0/0 = NaN without samples).
// Thread-safety: none; the block's model thread. The service is not owned.
#pragma once

#include "framework/reflection/Descriptor.h"
#include "system/List.h"
#include "system/String.h"
#include "system/Types.h"

class Service;

namespace Orvo {

class Statistic {
public:
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const { return getClassDescriptor(); }
    double mean() const;
    double variance() const;
    double standardDeviation() const;

    List<double> samples;
    static bool const registrator;
};

class OmpThreadsAdjuster {
public:
    enum State { DISABLED = 0, DEACTIVATED = 1, NOT_STARTED = 2, ADJUSTING = 3, FINISHED = 4 };

    void setService(Service* s) { service = s; }
    void setMaxThreads(int n);
    void disable() { state = DISABLED; }
    void deactivate(String const& why) { state = DEACTIVATED; reason = why; }
    bool isActive() const { return state == NOT_STARTED || state == ADJUSTING; }
    bool isAdjusting() const { return state == ADJUSTING; }
    bool hasStarted() const { return state != NOT_STARTED; }
    bool hasFinished() const { return state == FINISHED; }
    int getState() const { return state; }
    void feed(double measurement);
    // Index + 1 of the first entry with the strictly smallest mean; 0 without entries.
    int best_number_of_threads() const;
    Status setNumberOfThreads(int n) const;
    Status getNumberOfThreads(int& n) const;
    String SimulationThreadInfos() const;
    String GlobalInfos() const;
    String CsvInfos() const;
    List<Statistic> const& getStatistics() const { return statistics; }

private:
    Service* service = nullptr;
    int state = NOT_STARTED;
    String reason;
    int skipped = 0;
    int sampled = 0;
    int maxThreads = 0;
    int current = 0;
    List<Statistic> statistics;
};

}  // namespace Orvo
