// Software clocks: exchangers that move no data and only pace the step. Once the manager takes
// one as its clock exchanger, its waitUntilNextStep returns when the next step is due.
//  - waiting style Bolt busy-waits on the counter (yielding between reads only when the
//    manager's thread mode is NON_BOLT, i.e. the thread does not own its core); NonBolt sleeps
//    for the remaining time and reads the time again after waking, sleeping again until the step
//    is due, so a spurious or early wake never starts a step early;
//  - policy HardSync skips whole missed periods so the next step falls back onto the grid that
//    the last start laid down; SoftSync skips nothing and runs late steps back to back, each
//    reporting whether the lateness grew (overrun) or stayed or shrank (correcting).
// Late steps are reported on the stepping thread through the manager's event "_overrun" with an
// OverrunStats payload. A period of 0 paces nothing: every wait returns at once and nothing is
// reported, also when the period becomes 0 after the clock started.
// Exchanger identifiers: "softwareclock", "bolt" | "non-bolt", "hardsync" | "softsync"; the
// factory registered under "softwareclock" makes them.
//
// Thread-safety: start and waitUntilNextStep (and the overrun callbacks they call) run on the
// stepping thread; they take no lock and allocate nothing. The event handlers run where the
// manager drains its commands; the period they change is atomic, so a drain on another thread
// while the clock waits is safe. ClockSource replaces the time and the sleep in tests.
// Ownership: the manager owns the clock; the clock neither unregisters its callbacks nor unbinds
// its raiser (it lives as long as the manager).
#pragma once

#include <atomic>

#include "dil/exchangers/ExchangerTemplates.h"
#include "dil/exchangers/StepRecords.h"
#include "dil/exchangers/SyncExchanger.h"
#include "dil/exchangers/ThreadModes.h"
#include "dil/manager/SyncExchangerManager.h"
#include "system/List.h"
#include "system/String.h"

namespace Tavo::Clocks {

// Where a clock reads the time (counter cycles) and how it sleeps and yields.
struct ClockSource {
    void* context;
    U64 (*now)(void* context);
    void (*sleepMicro)(void* context, U32 us);
    void (*yield)(void* context);
    // The performance counter and the thread's sleep and yield.
    static ClockSource const& real();
};

class BaseSoftwareClock : public SyncExchanger {
public:
    struct Data {
        Data() : startCycles(0), targetCycles(0), timeStepNs(0), periodCycles(0), source(&ClockSource::real()) {}
        void setTimeStep(U32 ns);
        // Advances targetCycles by one period and gives the period.
        U64 setNextClock();
        // Elapsed since startCycles.
        U64 getCurrent() const;
        // The due time relative to startCycles.
        U64 getTarget() const { return PerformanceCounter::getDelta(startCycles, targetCycles); }
        U64 period() const { return periodCycles.load(std::memory_order_relaxed); }

        U64 startCycles;
        U64 targetCycles;
        std::atomic<U32> timeStepNs;
        std::atomic<U64> periodCycles;
        ClockSource const* source;
    };

    BaseSoftwareClock();
    ~BaseSoftwareClock() override {}

    void start() override;
    void waitUntilReceiveDone(ConnectionGroup*) override {}
    void readyToReceive(ConnectionGroup*) override {}
    void waitUntilSendDone(ConnectionGroup*) override {}
    void readyToSend(ConnectionGroup*) override {}
    // Registers the step, pause and resume handlers, reads the manager's step time and thread
    // mode and binds the overrun raiser; always 0 (a failed registration is ignored).
    Status initialize(SyncExchangerManager* manager, SyncExchangerConfig const* config) override;

    // Raises "_overrun" with {overrun, correcting} unless both are false.
    void notify(bool overrun, bool correcting);
    static ExecutionMode getDesiredExecutionMode() {
        return ExecutionMode(ExecutionMode::DRIVE_PROCESS_THREAD, ExecutionMode::SYNCHRONOUS_WITH_MAIN_PROCESS, ThreadMode());
    }

    void onTimeStepChanged(StepTimings* timings);
    void onModelPaused() {}
    void onModelResumed(unsigned long long*) { start(); }

    // Tests: the time source (kept by pointer; it must outlive the clock's use).
    void setClockSource(ClockSource const& source) { data.source = &source; }
    void setYieldInSpin(bool yield) { mYieldInSpin = yield; }
    bool yieldsInSpin() const { return mYieldInSpin; }
    Data const& getData() const { return data; }
    I64 getLastSlack() const { return lastSlack; }

protected:
    U64 now() const { return data.source->now(data.source->context); }
    // Until elapsed reaches due: Bolt spins, NonBolt sleeps and re-checks.
    void spinUntil(U64 due);
    void sleepUntil(U64 due, U64 elapsedOnEntry);

    Data data;
    I64 lastSlack;
    bool mYieldInSpin;
    SyncExchangerManager::EventRTRaiser<OverrunStats> overrunRaiser;
};

namespace SoftwareClocks {
struct Bolt {};
struct NonBolt {};
struct HardSync {};
struct SoftSync {};
}  // namespace SoftwareClocks

template <class Waiting, class Sync>
class SoftwareClock : public BaseSoftwareClock {
public:
    void waitUntilNextStep() override;

private:
    void waitFor(U64 due, U64 elapsed) {
        if constexpr (std::is_same_v<Waiting, SoftwareClocks::Bolt>)
            spinUntil(due);
        else
            sleepUntil(due, elapsed);
    }
};

template <class Waiting, class Sync>
void SoftwareClock<Waiting, Sync>::waitUntilNextStep() {
    U64 elapsed = data.getCurrent();
    U64 period = data.period();
    // The first wait after a start or a resume, and a clock without a period, do not wait.
    if (data.targetCycles == data.startCycles || period == 0) {
        data.targetCycles += period;
        return;
    }
    if constexpr (std::is_same_v<Sync, SoftwareClocks::HardSync>) {
        U64 due = data.getTarget();
        bool overrun = elapsed > due;
        if (overrun) {
            // Whole periods up to the first due time not yet past, in one step.
            U64 missed = (elapsed - due + period - 1) / period;
            data.targetCycles += missed * period;
            due = data.getTarget();
        }
        waitFor(due, elapsed);
        if (overrun) notify(true, false);
    } else {
        U64 due = data.getTarget();
        I64 slack = static_cast<I64>(due) - static_cast<I64>(elapsed);
        if (slack >= 0) {
            waitFor(due, elapsed);
        } else {
            bool grew = slack < lastSlack;
            notify(grew, !grew);
        }
        lastSlack = slack;
    }
    data.setNextClock();
}

// Makes the clocks of "softwareclock" identifiers (so named, as the system's registry knows it).
class SotfwareClockFactory : public SyncExchangerAbstractFactory {
public:
    // Three items: "softwareclock", "bolt"|"non-bolt", "hardsync"|"softsync"; else null.
    SyncExchanger* create(SyncExchangerManager* manager, List<String> const& id) override;
    // Enters the factory in the exchanger registry (done before main; callers that must be sure
    // the unit is linked call it too). 0 once registered.
    static int ensureRegistered();
};

}  // namespace Tavo::Clocks

extern int SotfwareClockFactory_Registration;
