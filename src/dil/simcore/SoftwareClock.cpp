/*
 * Keeps a step schedule in counter cycles: start lays down an origin, the target moves on from it
 * by whole periods, and the waits compare the time elapsed since the origin with the due time.
 * Initialisation reads the period and binds the events, so it belongs before the first start. Time
 * reads, sleeps and yields of a running clock go through data.source. The factory at the end turns
 * a textual identifier into one of four clock types.
 */
#include "dil/simcore/SoftwareClock.h"

#include <new>

#include "system/Log.h"
#include "system/Memory.h"
#include "system/PerformanceCounter.h"
#include "system/Thread.h"

namespace Tavo::Clocks {

namespace {
U64 realNow(void*) { return PerformanceCounter::getCurrent(); }
void realSleep(void*, U32 us) { Thread::sleepMicro(us); }
void realYield(void*) { Thread::yield(); }

ExchangerId clockId() {
    ExchangerId id;
    id.pushBackItem(String("__Clock__"));
    return id;
}

template <class C>
SyncExchanger* makeClock() {
    // Allocation and construction are separate so that the block carries a name, file and line.
    // The global placement form is used even if a base class declares its own operator new; a
    // failed allocation gives null.
    void* place = createNew(sizeof(C), 1, String("SoftwareClock"), __FILE__, __LINE__);
    return place != nullptr ? ::new (place) C() : nullptr;
}
}  // namespace

ClockSource const& ClockSource::real() {
    static ClockSource const source{nullptr, &realNow, &realSleep, &realYield};
    return source;
}

// The two stores are atomic one by one, not as a pair. The waits read periodCycles alone, so
// relaxed order is enough.
void BaseSoftwareClock::Data::setTimeStep(U32 ns) {
    timeStepNs.store(ns, std::memory_order_relaxed);
    periodCycles.store(PerformanceCounter::getCyclesFromNanoseconds(ns), std::memory_order_relaxed);
}

U64 BaseSoftwareClock::Data::setNextClock() {
    U64 period = this->period();
    targetCycles += period;
    return period;
}

U64 BaseSoftwareClock::Data::getCurrent() const {
    return PerformanceCounter::getDelta(startCycles, source->now(source->context));
}

BaseSoftwareClock::BaseSoftwareClock() : SyncExchanger(clockId()), lastSlack(0), mYieldInSpin(false) {}

void BaseSoftwareClock::start() {
    data.startCycles = now();
    // Target equal to start is the mark by which the next wait returns at once and only advances
    // the target. A resume comes through here too, so the paused time does not count as lateness.
    data.targetCycles = data.startCycles;
    // SoftSync compares each slack with the previous one. From 0, a slack of -5 is reported as an
    // overrun, and a following -3 as correcting.
    lastSlack = 0;
}

Status BaseSoftwareClock::initialize(SyncExchangerManager* manager, SyncExchangerConfig const* config) {
    // The configuration's outcome does not decide anything: a clock always runs.
    if (config != nullptr) SyncExchanger::initialize(manager, config);
    // Comes before setTimeStep, which converts nanoseconds through the counter. A fresh clock
    // without a manager keeps period 0, so its waits return at once.
    PerformanceCounter::initialize();
    if (manager == nullptr) return STATUS_SUCCESS;
    manager->registerCallback<StepTimings>(String(SimEvents::TimeStepChanged), this, &BaseSoftwareClock::onTimeStepChanged);
    manager->registerCallback<void>(String(SimEvents::ModelPaused), this, &BaseSoftwareClock::onModelPaused);
    manager->registerCallback<unsigned long long>(String(SimEvents::ModelResumed), this, &BaseSoftwareClock::onModelResumed);
    data.setTimeStep(manager->getSimulationState().simulationTime);
    manager->registerEventRTRaiser(overrunRaiser, String(SimEvents::Overrun));
    // A thread that does not own its core gives it up between counter reads.
    mYieldInSpin = manager->getThreadMode().mMode == ThreadModes::NON_BOLT;
    return STATUS_SUCCESS;
}

void BaseSoftwareClock::onTimeStepChanged(StepTimings* timings) {
    if (timings == nullptr) return;
    Log::debug("BaseSoftwareClock::onTimeStepChanged (Ts = %0 ns)", static_cast<unsigned>(timings->simulationTime));
    // The step already scheduled keeps its due time; the new period applies from the next advance.
    data.setTimeStep(timings->simulationTime);
}

void BaseSoftwareClock::notify(bool overrun, bool correcting) {
    if (!overrun && !correcting) return;
    OverrunStats stats(overrun, correcting);
    // The payload lives on the stack for this call only, so a callback must not keep the pointer.
    overrunRaiser.raise(&stats);
}

// The due time is relative to startCycles, not a raw counter value: with start 1000 and target
// 1500, due is 500 and the loop ends once the counter reads 1500.
void BaseSoftwareClock::spinUntil(U64 due) {
    ClockSource const& s = *data.source;
    while (PerformanceCounter::getDelta(data.startCycles, s.now(s.context)) < due)
        if (mYieldInSpin) s.yield(s.context);
}

void BaseSoftwareClock::sleepUntil(U64 due, U64 elapsedOnEntry) {
    ClockSource const& s = *data.source;
    // The values are unsigned, so a due time already past would wrap to a huge sleep without this
    // test.
    U64 remaining = due > elapsedOnEntry ? due - elapsedOnEntry : 0;
    s.sleepMicro(s.context, static_cast<U32>(PerformanceCounter::getMicrosecondsFromCycles(remaining)));
    // A wake before the due time (a signal, a coarse timer, a truncated microsecond) sleeps the
    // rest, rounded up, so the step never starts early.
    for (;;) {
        U64 elapsed = PerformanceCounter::getDelta(data.startCycles, s.now(s.context));
        if (elapsed >= due) return;
        // Where one cycle is one nanosecond, a single cycle left becomes 1000 cycles and so a
        // sleep of 1 microsecond instead of 0.
        U64 rest = PerformanceCounter::getMicrosecondsFromCycles(due - elapsed + 999);
        s.sleepMicro(s.context, static_cast<U32>(rest));
    }
}

SyncExchanger* SotfwareClockFactory::create(SyncExchangerManager*, List<String> const& id) {
    using namespace SoftwareClocks;
    // The first item is not compared here; the other two must match exactly, and an unknown word
    // gives null instead of a default clock.
    if (id.getCount() != 3) return nullptr;
    bool bolt;
    if (id[1] == "bolt")
        bolt = true;
    else if (id[1] == "non-bolt")
        bolt = false;
    else
        return nullptr;
    bool hard;
    if (id[2] == "hardsync")
        hard = true;
    else if (id[2] == "softsync")
        hard = false;
    else
        return nullptr;
    // Waiting style and policy are template arguments, so the choice is made once here and not at
    // each step: "bolt" with "softsync" gives SoftwareClock<Bolt, SoftSync>.
    if (bolt) return hard ? makeClock<SoftwareClock<Bolt, HardSync>>() : makeClock<SoftwareClock<Bolt, SoftSync>>();
    return hard ? makeClock<SoftwareClock<NonBolt, HardSync>>() : makeClock<SoftwareClock<NonBolt, SoftSync>>();
}

int SotfwareClockFactory::ensureRegistered() {
    // The lambda runs on the first call only, and later calls return the same token, so a failed
    // registration is not retried. The factory is static because the registry is given its
    // address.
    static int const token = [] {
        static SotfwareClockFactory factory;
        return SyncExchangerManager::registerFactory(String("softwareclock"), &factory) ? 0 : -1;
    }();
    return token;
}

}  // namespace Tavo::Clocks

// Runs the registration during static initialisation. The statics inside ensureRegistered are
// built on first use, so another unit may call it earlier.
int SotfwareClockFactory_Registration = Tavo::Clocks::SotfwareClockFactory::ensureRegistered();
