// Software clocks on an injected time source: the factory's identifiers, the first wait after a
// start or resume, HardSync's skip onto the grid, SoftSync's slack sequence, a period of 0 (from
// the start or set while late), the sleeping clock's re-check after an early wake, the busy
// clock's yield rule, and the overrun event reaching the manager's callbacks without allocating.
#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

#include "dil/exchangers/tests/allocation_counter.h"
#include "dil/simcore/SoftwareClock.h"
#include "framework/reflection/SystemInit.h"

using namespace Tavo;
using namespace Tavo::Clocks;
using namespace Tavo::Clocks::SoftwareClocks;

namespace {

constexpr U64 P = 1000000;  // one period: 1 ms in cycles (ns)

// Fake time: reads give `t` and then advance it by `tick`; a sleep advances it by what was asked
// times `sleepScale` (below 1: an early wake), plus `sleepExtra` cycles.
struct FakeTime {
    U64 t = 0;
    U64 tick = 0;
    double sleepScale = 1.0;
    U64 sleepExtra = 0;
    int reads = 0;
    int yields = 0;
    std::vector<U32> sleeps;
    ClockSource source{this, &FakeTime::now, &FakeTime::sleep, &FakeTime::yield};

    static FakeTime& of(void* c) { return *static_cast<FakeTime*>(c); }
    static U64 now(void* c) {
        FakeTime& f = of(c);
        ++f.reads;
        U64 value = f.t;
        f.t += f.tick;
        return value;
    }
    static void sleep(void* c, U32 us) {
        FakeTime& f = of(c);
        f.sleeps.push_back(us);
        f.t += static_cast<U64>(static_cast<double>(us) * 1000.0 * f.sleepScale) + f.sleepExtra;
    }
    static void yield(void* c) { ++of(c).yields; }
};

struct Notes {
    void onOverrun(OverrunStats* s) { seen.push_back({s->overrun, s->correcting}); }
    std::vector<std::pair<bool, bool>> seen;
};

// A clock on fake time, initialised on a manager whose step time is `step` and whose thread
// mode is `mode`, with an "_overrun" callback that records the payloads.
template <class W, class S>
struct Rig {
    explicit Rig(U32 step = P, ThreadMode mode = ThreadMode()) {
        System::initialize();
        manager.initialize(SyncExchangerManager::GetDataPointFcn(), SyncExchangerManager::ConnectionRegistrationFcn(),
                           mode, String());
        manager.setStepTime(step);
        clock.setClockSource(time.source);
        clock.initialize(&manager, nullptr);
        manager.registerCallback<OverrunStats>(String(SimEvents::Overrun), &notes, &Notes::onOverrun);
        clock.start();
    }
    U64 target() const { return clock.getData().targetCycles - clock.getData().startCycles; }
    SyncExchangerManager manager;
    FakeTime time;
    SoftwareClock<W, S> clock;
    Notes notes;
};

}  // namespace

TEST(SoftwareClockFactory, IdentifiersPickTheClockOrNothing) {
    SotfwareClockFactory factory;
    struct Case {
        std::vector<char const*> id;
        std::type_info const* kind;  // null: no clock
    } cases[] = {
        {{"softwareclock", "bolt", "hardsync"}, &typeid(SoftwareClock<Bolt, HardSync>)},
        {{"softwareclock", "bolt", "softsync"}, &typeid(SoftwareClock<Bolt, SoftSync>)},
        {{"softwareclock", "non-bolt", "hardsync"}, &typeid(SoftwareClock<NonBolt, HardSync>)},
        {{"softwareclock", "non-bolt", "softsync"}, &typeid(SoftwareClock<NonBolt, SoftSync>)},
        {{"softwareclock", "bolt"}, nullptr},
        {{"softwareclock", "bolt", "hardsync", "extra"}, nullptr},
        {{"softwareclock", "Bolt", "hardsync"}, nullptr},
        {{"softwareclock", "bolt", "sync"}, nullptr},
    };
    for (Case const& c : cases) {
        List<String> id;
        for (char const* item : c.id) id.pushBackItem(String(item));
        SyncExchanger* made = factory.create(nullptr, id);
        if (c.kind == nullptr) {
            EXPECT_EQ(made, nullptr) << SyncExchanger::getUniqueID(id).get();
        } else {
            ASSERT_NE(made, nullptr) << SyncExchanger::getUniqueID(id).get();
            EXPECT_EQ(typeid(*made), *c.kind);
            EXPECT_EQ(SyncExchanger::getUniqueID(made->getId()), String("__Clock__"));
            EXPECT_EQ(BaseSoftwareClock::getDesiredExecutionMode().host, ExecutionMode::DRIVE_PROCESS_THREAD);
        }
        delete made;
    }
}

TEST(SoftwareClockFactory, RegisteredUnderSoftwareclock) {
    EXPECT_EQ(SotfwareClockFactory::ensureRegistered(), 0);
    EXPECT_EQ(SotfwareClockFactory_Registration, 0);
    SyncExchangerManager manager;
    EXPECT_NE(dynamic_cast<SotfwareClockFactory*>(manager.getSyncExchangerFactory(String("softwareclock"))), nullptr);
}

template <class T>
struct AnyClock : ::testing::Test {};
typedef ::testing::Types<SoftwareClock<Bolt, HardSync>, SoftwareClock<Bolt, SoftSync>,
                         SoftwareClock<NonBolt, HardSync>, SoftwareClock<NonBolt, SoftSync>>
    AllClocks;
TYPED_TEST_SUITE(AnyClock, AllClocks);

template <class C>
struct RigOf;
template <class W, class S>
struct RigOf<SoftwareClock<W, S>> {
    typedef Rig<W, S> Type;
};

TYPED_TEST(AnyClock, FirstWaitAfterStartOrResumeReturnsAtOnce) {
    typename RigOf<TypeParam>::Type rig;
    rig.time.t = 5 * P;  // whatever time it is
    rig.time.reads = 0;
    rig.clock.start();
    rig.clock.waitUntilNextStep();
    EXPECT_TRUE(rig.time.sleeps.empty());
    EXPECT_EQ(rig.time.reads, 2) << "the start and the entry read only";
    EXPECT_EQ(rig.target(), P);
    // A long pause, then "ModelResumed": the grid restarts and nothing is late.
    rig.time.t += 100 * P;
    rig.manager.setRunning(true, P);
    rig.clock.waitUntilNextStep();
    EXPECT_TRUE(rig.time.sleeps.empty());
    EXPECT_EQ(rig.target(), P);
    EXPECT_TRUE(rig.notes.seen.empty());
}

TYPED_TEST(AnyClock, StepTimeZeroNeverWaitsNorNotifies) {
    typename RigOf<TypeParam>::Type rig(0);
    for (int i = 0; i < 5; ++i) {
        rig.time.t += 3 * P;
        rig.clock.waitUntilNextStep();
        EXPECT_EQ(rig.clock.getData().targetCycles, rig.clock.getData().startCycles);
    }
    EXPECT_TRUE(rig.time.sleeps.empty());
    EXPECT_TRUE(rig.notes.seen.empty());
}

TYPED_TEST(AnyClock, PeriodSetToZeroWhileLateEndsTheWait) {
    // A late step after the step time became 0 must not loop for ever catching up.
    typename RigOf<TypeParam>::Type rig;
    rig.clock.waitUntilNextStep();
    rig.time.t = 10 * P;
    StepTimings zero(0, 0);
    rig.clock.onTimeStepChanged(&zero);
    rig.clock.waitUntilNextStep();
    EXPECT_EQ(rig.clock.getData().period(), 0u);
    EXPECT_EQ(rig.target(), P) << "nothing is due any more";
    EXPECT_TRUE(rig.notes.seen.empty());
}

TEST(HardSyncClock, TwoAndAHalfPeriodsLateSkipsThreeAndWaitsTheRest) {
    Rig<NonBolt, HardSync> rig;
    rig.clock.waitUntilNextStep();  // first: due P
    rig.time.t = P + 5 * P / 2;     // 2.5 periods past the due time
    rig.clock.waitUntilNextStep();
    ASSERT_EQ(rig.notes.seen.size(), 1u);
    EXPECT_EQ(rig.notes.seen[0], std::make_pair(true, false));
    ASSERT_EQ(rig.time.sleeps.size(), 1u);
    EXPECT_EQ(rig.time.sleeps[0], P / 2 / 1000) << "the rest of the third period";
    EXPECT_EQ(rig.target(), 5 * P) << "three periods skipped, then one more";
    EXPECT_GE(rig.time.t, 4 * P) << "the step starts on the grid";
}

TEST(HardSyncClock, BusyClockLateSkipsOntoTheGridToo) {
    Rig<Bolt, HardSync> rig;
    rig.clock.waitUntilNextStep();
    rig.time.t = P + 5 * P / 2;
    rig.time.tick = P / 100;
    rig.clock.waitUntilNextStep();
    EXPECT_EQ(rig.notes.seen.size(), 1u);
    EXPECT_EQ(rig.target(), 5 * P);
    EXPECT_GE(rig.time.t, 4 * P);
    EXPECT_LT(rig.time.t, 4 * P + 2 * rig.time.tick) << "spins up to the due time, no further";
    EXPECT_TRUE(rig.time.sleeps.empty());
    EXPECT_EQ(rig.time.yields, 0) << "a thread mode other than NON_BOLT never yields";
}

TEST(HardSyncClock, StepExactlyOnItsDueTimeIsNoOverrun) {
    Rig<NonBolt, HardSync> rig;
    rig.clock.waitUntilNextStep();
    rig.time.t = P;
    rig.clock.waitUntilNextStep();
    EXPECT_TRUE(rig.notes.seen.empty());
    EXPECT_EQ(rig.target(), 2 * P);
}

// The slack sequence: each row sets the slack the step finds (in periods) and what it reports.
TEST(SoftSyncClock, SlackSequenceReportsGrowthAndCorrectionWithoutWaiting) {
    struct Row {
        int slackPeriods;
        bool notified, overrun, correcting;
    } rows[] = {
        {-3, true, true, false},  // first late step after a start: always an overrun
        {-5, true, true, false},  // lateness grew
        {-2, true, false, true},  // lateness shrank
        {-2, true, false, true},  // the same lateness counts as correcting
        {1, false, false, false}, // on time: waits, reports nothing
    };
    for (bool bolt : {false, true}) {
        Rig<NonBolt, SoftSync> sleeping;
        Rig<Bolt, SoftSync> busy;
        BaseSoftwareClock& clock = bolt ? static_cast<BaseSoftwareClock&>(busy.clock) : sleeping.clock;
        FakeTime& time = bolt ? busy.time : sleeping.time;
        Notes& notes = bolt ? busy.notes : sleeping.notes;
        clock.waitUntilNextStep();
        for (Row const& row : rows) {
            U64 due = clock.getData().getTarget();
            time.t = clock.getData().startCycles + static_cast<U64>(static_cast<I64>(due) - row.slackPeriods * I64(P));
            time.tick = row.slackPeriods > 0 ? P / 10 : 0;
            size_t before = notes.seen.size();
            int readsBefore = time.reads;
            size_t sleepsBefore = time.sleeps.size();
            clock.waitUntilNextStep();
            SCOPED_TRACE(testing::Message() << (bolt ? "bolt " : "non-bolt ") << "slack " << row.slackPeriods);
            ASSERT_EQ(notes.seen.size(), before + (row.notified ? 1 : 0));
            if (row.notified) {
                EXPECT_EQ(notes.seen.back(), std::make_pair(row.overrun, row.correcting));
            }
            EXPECT_EQ(clock.getLastSlack(), row.slackPeriods * I64(P));
            bool waited = time.sleeps.size() > sleepsBefore || time.reads > readsBefore + 1;
            EXPECT_EQ(waited, row.slackPeriods >= 0);
            EXPECT_EQ(clock.getData().getTarget(), due + P) << "the target moves by exactly one period";
        }
    }
}

TEST(SleepingClock, EarlyOrSpuriousWakeSleepsAgainUntilDue) {
    struct Case {
        double scale;  // share of the asked sleep that actually passes
        U64 extra;
    } cases[] = {{0.5, 0}, {0.0, 0}, {0.999, 0}, {1.0, 0}};
    for (Case const& c : cases) {
        Rig<NonBolt, HardSync> rig;
        rig.clock.waitUntilNextStep();
        rig.time.t = P / 4;
        rig.time.sleepScale = c.scale;
        rig.time.sleepExtra = c.extra;
        if (c.scale == 0.0) rig.time.sleepExtra = 50000;  // each wake 50 us later, far too early
        rig.clock.waitUntilNextStep();
        SCOPED_TRACE(c.scale);
        EXPECT_GE(rig.time.t, P) << "the step never starts before its due time";
        if (c.scale < 1.0) {
            EXPECT_GT(rig.time.sleeps.size(), 1u);
        } else {
            EXPECT_EQ(rig.time.sleeps.size(), 1u) << "an exact sleep is not repeated";
        }
        EXPECT_TRUE(rig.notes.seen.empty());
    }
}

TEST(BusyClock, YieldsOnlyWhereTheThreadModeSaysSo) {
    struct Case {
        ThreadMode::Type mode;
        bool yields;
    } cases[] = {{ThreadMode::NON_BOLT, true}, {ThreadMode::BOLT, false}, {ThreadMode::UNKNOWN, false}};
    for (Case const& c : cases) {
        Rig<Bolt, HardSync> rig(P, ThreadMode(c.mode, 0));
        rig.clock.waitUntilNextStep();
        rig.time.tick = P / 10;
        rig.clock.waitUntilNextStep();
        EXPECT_EQ(rig.clock.yieldsInSpin(), c.yields);
        EXPECT_EQ(rig.time.yields > 0, c.yields) << int(c.mode);
    }
}

TEST(SoftwareClockEvents, StepChangeAppliesFromTheNextAdvance) {
    Rig<NonBolt, HardSync> rig;
    rig.clock.waitUntilNextStep();
    rig.manager.setStepTime(2 * P);  // "TimeStepChanged", drained at once while not running
    EXPECT_EQ(rig.clock.getData().period(), 2 * P);
    EXPECT_EQ(rig.target(), P) << "the step already scheduled keeps its due time";
    rig.time.t = P;
    rig.clock.waitUntilNextStep();
    EXPECT_EQ(rig.target(), 3 * P);
}

TEST(SoftwareClockEvents, LateWaitNotifiesWithoutAllocating) {
    Rig<NonBolt, SoftSync> rig;
    rig.clock.waitUntilNextStep();
    rig.notes.seen.reserve(64);
    gAllocations = 0;
    gCounting = true;
    for (int i = 0; i < 20; ++i) {
        rig.time.t += 3 * P;  // always late, by more each time
        rig.clock.waitUntilNextStep();
    }
    gCounting = false;
#ifdef TAVO_COUNTS_ALLOCATIONS
    EXPECT_EQ(gAllocations.load(), 0);
#endif
    EXPECT_EQ(rig.notes.seen.size(), 20u);
}
