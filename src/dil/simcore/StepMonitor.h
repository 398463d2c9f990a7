// The step monitor of a simulation core: it counts the core's steps and the overruns reported for
// them, and optionally times four phases of a step.
//  - Overruns arrive on the stepping thread as the manager's event "_overrun" (a clock's late step,
//    or an OverrunNotifier). From the step given by setOverrunDetectionStartStep on, the analyser
//    counts them, keeps the first and last overrun step, and passes every n-th counted overrun on
//    as the event "StepOverrun" (n = 1), to which the core subscribes its model. The count is
//    published as the acquisition source "TotalOverrun".
//  - MonitoredTimer: begin/end counter reads with total, min, max and average in microseconds,
//    published as the sources "Monitoring/<name>/Max", ".../Min" and ".../Avg".
// The analyser is a chain of policy classes: when recording starts (OverrunRecording), when it
// notifies (OverrunNotification), the counters (Counter::Common) and the step counter
// (Counter::StepOverrun).
//
// Thread-safety: onOverrun, stepDone and the timer operations run on the stepping thread without
// lock or allocation; the published sources read single words. enable/disableMonitoring, the
// resets and the start-step setter belong to the owner while the loop does not run.
// Ownership: the monitor owns its timers and withdraws the sources it published when they go.
#pragma once

#include "dil/exchangers/StepRecords.h"
#include "dil/manager/SyncExchangerManager.h"
#include "dil/simcore/SourcePublishing.h"
#include "system/List.h"
#include "system/PerformanceCounter.h"
#include "system/String.h"

class Object;


namespace OverrunRecording {
struct StartAtSpecificStep {
    class Type {
    public:
        Type() : mCurrentStep(nullptr), mStartStep(0) {}
        virtual ~Type() {}
        virtual void setupStepsCount(U64*&) {}
        bool isRecording() const { return currentStep() >= mStartStep; }
        U64 currentStep() const { return mCurrentStep != nullptr ? *mCurrentStep : 0; }

        U64* mCurrentStep;
        U64 mStartStep;
    };
};
}  // namespace OverrunRecording

namespace OverrunNotification {
struct RaiseEveryNxOverruns {
    template <class TRecording>
    class Type : public TRecording::Type {
    public:
        Type() : mFrequency(1), mCurrent(0) {}
        // Every mFrequency counted overruns, the payload goes on to the bound list.
        void countedOverrun() { ++mCurrent; }
        void notifyIfDue(OverrunStats* stats) {
            if (mCurrent < mFrequency) return;
            mEventRaiser.raise(stats);
            mCurrent = 0;
        }

        SyncExchangerManager::EventRTRaiser<OverrunStats> mEventRaiser;
        U32 mFrequency;
        U32 mCurrent;
    };
};
}  // namespace OverrunNotification

namespace Counter {
namespace Common {
template <class TOverrunNotification, class TOverrunRecording>
class OverrunsCounter : public TOverrunNotification::template Type<TOverrunRecording> {
public:
    OverrunsCounter() : overruns(0), correctings(0), firstOverrunStep(0), lastOverrunStep(0), overrunAcqSrc(nullptr) {}
    ~OverrunsCounter() override { Tavo::SourcePublishing::withdraw(overrunAcqSrc); }

    // The "_overrun" callback (stepping thread).
    void onOverrun(OverrunStats* stats) {
        if (stats == nullptr || !this->isRecording()) return;
        if (stats->overrun) {
            ++overruns;
            lastOverrunStep = this->currentStep();
            if (firstOverrunStep == 0) firstOverrunStep = lastOverrunStep;
            this->countedOverrun();
        } else if (stats->correcting) {
            ++correctings;
        }
        this->notifyIfDue(stats);
    }
    // Publishes "TotalOverrun" once.
    void enableMonitoring() {
        if (overrunAcqSrc != nullptr) return;
        overrunAcqSrc = Tavo::SourcePublishing::publish(
            String("TotalOverrun"), &overruns,
            "Status Counter::Common::OverrunsCounter<TOverrunNotification, TOverrunRecording>::enableMonitoring() "
            "[with TOverrunNotification = OverrunNotification::RaiseEveryNxOverruns, TOverrunRecording = "
            "OverrunRecording::StartAtSpecificStep]",
            "ComponentCommon/DIL/SimCoreLib/src/StepAnalyser", "overrunAcqSrc");
    }

    U64 overruns;
    U64 correctings;
    U64 firstOverrunStep;
    U64 lastOverrunStep;
    Object* overrunAcqSrc;
};
}  // namespace Common

struct StepOverrun {
    template <class TOverrunNotification, class TOverrunRecording>
    class Type : public Common::OverrunsCounter<TOverrunNotification, TOverrunRecording> {
    public:
        Type() : steps(0) {}
        void setupStepsCount(U64*& pointer) override { pointer = &steps; }
        U64 steps;
    };
};
}  // namespace Counter

template <class TCounter, class TOverrunNotification, class TOverrunRecording>
class StepAnalyser : public TCounter::template Type<TOverrunNotification, TOverrunRecording> {};

template <class T>
class TimerBase {
public:
    TimerBase() : begin(0), end(0) {}
    void start() { begin = end = PerformanceCounter::getCurrent(); }
    U64 begin;
    U64 end;
};

class MonitoredTimer : public TimerBase<MonitoredTimer> {
public:
    static constexpr F64 kNoMinimum = 999999999.0;

    // Publishes its three sources (a failure is reported and leaves the timer working).
    explicit MonitoredTimer(String const& name);
    ~MonitoredTimer();
    MonitoredTimer(MonitoredTimer const&) = delete;
    MonitoredTimer& operator=(MonitoredTimer const&) = delete;

    // The three sources "Monitoring/<name>/Max|Min|Avg"; -1 at the first that cannot be made.
    Status monitor(String const& name);
    // Ends the interval begun by start and adds it.
    void stop() { end = PerformanceCounter::getCurrent(); addCycles(PerformanceCounter::getDelta(begin, end)); }
    // Adds one interval of d cycles: the totals, the average, and min and max of every interval.
    void addCycles(U64 d);
    void reset();

    F64 getTimeMicrosecondsF64() const { return time; }
    F64 getAverageMicrosecondsF64() const { return average; }
    F64 getMinMicrosecondsF64() const { return min; }
    F64 getMaxMicrosecondsF64() const { return max; }
    U64 getCycles() const { return cycles; }
    U64 getCount() const { return nbT; }

    U64 cycles;
    F64 time;
    F64 min;
    F64 max;
    U64 nbT;
    F64 average;

private:
    Object* mSources[3];
};

class OverrunNotifier {
public:
    Status initialize(SyncExchangerManager& manager);
    void raise(bool overrun, bool correcting) {
        if (!overrun && !correcting) return;
        OverrunStats stats(overrun, correcting);
        mRaiser.raise(&stats);
    }
    void raise(bool overrun) {
        if (overrun) raise(true, false);
    }
    // "_overrun", one string shared by every caller.
    static String const& getEventName();

private:
    SyncExchangerManager::EventRTRaiser<OverrunStats> mRaiser;
};

class StepMonitor {
public:
    struct TimerId {
        enum Type : I32 { STEP = 0, WAIT = 1, INPUTS = 2, OUTPUTS = 3, NUMBER_OF_TIMERS = 4 };
    };
    typedef Counter::Common::OverrunsCounter<OverrunNotification::RaiseEveryNxOverruns,
                                             OverrunRecording::StartAtSpecificStep>
        Counting;
    typedef StepAnalyser<Counter::StepOverrun, OverrunNotification::RaiseEveryNxOverruns,
                         OverrunRecording::StartAtSpecificStep>
        Analyser;

    StepMonitor() : authorizedOverrunSteps(0) {}
    ~StepMonitor() { disableMonitoring(); }
    StepMonitor(StepMonitor const&) = delete;
    StepMonitor& operator=(StepMonitor const&) = delete;

    // Counts the manager's "_overrun" and raises its "StepOverrun"; -1 when either fails.
    Status initialize(SyncExchangerManager& manager);
    void enableOverrunMonitoring() { overrunAnalyzer.enableMonitoring(); }
    void resetOverrunStats();
    void setOverrunDetectionStartStep(U64 const& steps);

    void stepDone() { ++overrunAnalyzer.steps; }
    U64 getStepsCount() const { return overrunAnalyzer.steps; }
    U64 getOverrunsCount() const { return overrunAnalyzer.overruns; }
    U64 getCorrectingsCount() const { return overrunAnalyzer.correctings; }
    U64 getFirstOverrunStep() const { return overrunAnalyzer.firstOverrunStep; }
    U64 getLastOverrunStep() const { return overrunAnalyzer.lastOverrunStep; }
    F64 getAverageOverrunStep() const;
    // The "_overrun" callback, reachable for tests and in-process raisers.
    void onOverrun(OverrunStats* stats) { overrunAnalyzer.onOverrun(stats); }

    // The four phase timers, made once (a second call keeps the first four).
    void enableMonitoring();
    // Deletes the timers, withdrawing their sources.
    void disableMonitoring();
    bool hasTimers() const { return timers.getCount() > 0; }
    void startTimer(TimerId::Type id) {
        if (MonitoredTimer* t = timerOf(id)) t->start();
    }
    void stopTimer(TimerId::Type id) {
        if (MonitoredTimer* t = timerOf(id)) t->stop();
    }
    F64 getTimerAverage(TimerId::Type id) const { return timerOf(id) ? timerOf(id)->average : 0.0; }
    F64 getTimerMax(TimerId::Type id) const { return timerOf(id) ? timerOf(id)->max : 0.0; }
    F64 getTimerMin(TimerId::Type id) const { return timerOf(id) ? timerOf(id)->min : 0.0; }
    MonitoredTimer* getTimer(TimerId::Type id) const { return timerOf(id); }
    static String timerName(TimerId::Type id);
    void reset() {}

    Analyser overrunAnalyzer;

private:
    MonitoredTimer* timerOf(TimerId::Type id) const {
        return static_cast<unsigned>(id) < static_cast<unsigned>(timers.getCount()) ? timers[id] : nullptr;
    }

    List<MonitoredTimer*> timers;
    U64 authorizedOverrunSteps;
};
