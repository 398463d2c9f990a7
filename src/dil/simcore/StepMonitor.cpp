/*
 * Measures step phases and connects overrun counting to a manager's events. Each timer accumulates
 * intervals into fields that its acquisition sources read by address. The monitor's initialisation
 * subscribes the analyser to reported overruns and links it to the step counter, against which the
 * recording start is checked.
 */
#include "dil/simcore/StepMonitor.h"

#include <new>

#include "framework/reflection/Object.h"
#include "system/Log.h"


// --- MonitoredTimer ---

MonitoredTimer::MonitoredTimer(String const& name)
    : cycles(0), time(0.0), min(kNoMinimum), max(0.0), nbT(0), average(0.0), mSources{nullptr, nullptr, nullptr} {
    // The counter is set up before start reads it. The result of monitor is ignored, so a timer
    // without sources still measures.
    PerformanceCounter::initialize();
    start();
    monitor(name);
}

MonitoredTimer::~MonitoredTimer() {
    // The sources point at max, min and average, so they must go before those fields do.
    for (Object*& source : mSources) {
        Tavo::SourcePublishing::withdraw(source);
        source = nullptr;
    }
}

Status MonitoredTimer::monitor(String const& name) {
    static char const* const kFunction = "Status MonitoredTimer::monitor(String)";
    static char const* const kFile = "ComponentCommon/DIL/SimCoreLib/src/StepMonitor";
    static char const* const kSuffix[3] = {"Max", "Min", "Avg"};
    // The order must match kSuffix, since one index picks both the name and the value.
    F64 const* values[3] = {&max, &min, &average};
    for (int i = 0; i < 3; ++i) {
        // A call after a partial failure resumes there: if Max was made and Min was not, it starts
        // at Min.
        if (mSources[i] != nullptr) continue;  // published once
        String sourceName = String::format("%0/%1/%2", String("Monitoring"), name, String(kSuffix[i]));
        mSources[i] = Tavo::SourcePublishing::publish(sourceName, values[i], kFunction, kFile, "source");
        if (mSources[i] == nullptr) return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

void MonitoredTimer::addCycles(U64 d) {
    F64 t = PerformanceCounter::getMicrosecondsF64FromCycles(d);
    time += t;
    cycles += d;
    nbT += 1;
    // Intervals of 2 and 4 microseconds give time 6, nbT 2 and average 3. nbT is raised first, so
    // the first interval does not divide by zero.
    average = time / static_cast<F64>(nbT);
    // Every interval counts for both bounds: a new minimum may also be the largest interval yet.
    if (t < min) min = t;
    if (t > max) max = t;
}

void MonitoredTimer::reset() {
    // The high start value lets the first ordinary interval become the minimum. The sources stay
    // published, as the fields keep their addresses.
    min = kNoMinimum;
    cycles = 0;
    nbT = 0;
    time = 0.0;
    max = 0.0;
    average = 0.0;
}

// --- OverrunNotifier ---

String const& OverrunNotifier::getEventName() {
    static String const name(Tavo::SimEvents::Overrun);
    return name;
}

Status OverrunNotifier::initialize(SyncExchangerManager& manager) {
    return manager.registerEventRTRaiser(mRaiser, getEventName());
}

// --- StepMonitor ---

Status StepMonitor::initialize(SyncExchangerManager& manager) {
    if (manager.registerCallback<OverrunStats, Counting>(OverrunNotifier::getEventName(), &overrunAnalyzer,
                                                         &Counting::onOverrun) == STATUS_FAILURE)
        return STATUS_FAILURE;
    // Points mCurrentStep at the analyser's own step counter. Until then currentStep gives 0,
    // whatever stepDone has counted.
    overrunAnalyzer.setupStepsCount(overrunAnalyzer.mCurrentStep);
    if (manager.registerEventRTRaiser(overrunAnalyzer.mEventRaiser, String(Tavo::SimEvents::StepOverrun)) ==
        STATUS_FAILURE)
        return STATUS_FAILURE;
    return STATUS_SUCCESS;
}

void StepMonitor::resetOverrunStats() {
    overrunAnalyzer.overruns = 0;
    overrunAnalyzer.firstOverrunStep = 0;
    overrunAnalyzer.lastOverrunStep = 0;
    // The threshold counts from the present step: at step 500 with 100 authorised steps, recording
    // resumes at step 600.
    overrunAnalyzer.mStartStep = overrunAnalyzer.steps + authorizedOverrunSteps;
}

void StepMonitor::setOverrunDetectionStartStep(U64 const& steps) {
    authorizedOverrunSteps = steps;
    overrunAnalyzer.mStartStep = overrunAnalyzer.steps + steps;
}

F64 StepMonitor::getAverageOverrunStep() const {
    if (overrunAnalyzer.overruns == 0) return 0.0;
    return static_cast<F64>(overrunAnalyzer.lastOverrunStep - overrunAnalyzer.firstOverrunStep) /
           static_cast<F64>(overrunAnalyzer.overruns);
}

void StepMonitor::enableMonitoring() {
    if (!timers.isEmpty()) return;
    for (int id = TimerId::STEP; id < TimerId::NUMBER_OF_TIMERS; ++id) {
        MonitoredTimer* timer = new (std::nothrow) MonitoredTimer(timerName(static_cast<TimerId::Type>(id)));
        // Timers are looked up by using the id as list index, so a failed allocation ends the
        // loop; skipping one would shift the later timers to wrong ids.
        if (timer == nullptr) break;
        timers.pushBackItem(timer);
    }
}

void StepMonitor::disableMonitoring() {
    for (int i = 0; i < timers.getCount(); ++i) delete timers[i];
    // With the list empty, timerOf gives null, so startTimer and stopTimer do nothing until
    // monitoring is enabled again.
    timers.clear();
}

String StepMonitor::timerName(TimerId::Type id) {
    switch (id) {
        case TimerId::STEP: return String("STEP");
        case TimerId::WAIT: return String("WAIT");
        case TimerId::INPUTS: return String("INPUTS");
        case TimerId::OUTPUTS: return String("OUTPUTS");
        default: return String("UNKNOWN TIMER");
    }
}
