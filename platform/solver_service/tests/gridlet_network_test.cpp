// GridletNetwork on its own: the tables are checked before anything is computed, a step fails
// cleanly on bad inputs, and a step allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "framework/formats/InstanceTranslator.h"
#include "framework/formats/TextDecoder.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/Settings.h"
#include "framework/reflection/SystemInit.h"
#include "framework/reflection/tests/log_capture.h"
#include "platform/solver_service/GridletNetwork.h"
#include "system/tests/alloc_counter.h"

namespace {

// Two buses: a source on bus 1, a line, a load on bus 2; inputs 0-5 may drive the source.
void smallNetwork(GridletNetwork& n, bool sourceFromInputs)
{
    // Every row below is valid, so a test that edits one number knows which check must answer.
    n.busCount = 2;
    n.inputCount = 12;
    // A branch row holds five numbers: its two buses, resistance, reactance and a ratio that must
    // be above 0. This one is 1 + j2 ohm between buses 1 and 2.
    double row[] = {1, 2, 1.0, 2.0, 1};
    n.branches.appendItems(row, 5);
    // Seven numbers: bus, first EMF input, first impedance input, then the defaults: 100 V at
    // angle 0 behind 0.1 + j0.2 ohm. An input of -1 means the default is used. Otherwise six
    // inputs in a row are read: 0-2 magnitudes and 3-5 angles, 6-8 resistances and 9-11
    // reactances, one per phase.
    double source[] = {1, sourceFromInputs ? 0.0 : -1.0, sourceFromInputs ? 6.0 : -1.0, 100.0, 0.0, 0.1, 0.2};
    n.sources.appendItems(source, 7);
    // Bus, P, Q, nominal voltage, then the inputs that replace P and Q, -1 for none. The load acts
    // as the admittance (P - jQ) / (3 * 100^2) in each phase.
    double load[] = {2, 1000, 500, 100.0, -1, -1, 1};
    n.loads.appendItems(load, 7);
    // Four numbers a row: kind, element, phase from 0 to 2, scale. Kind 1 is a voltage magnitude,
    // 7 and 8 are the real and imaginary part of the driving-point impedance, all three at bus 2,
    // phase 0. Row k fills outputs()[k].
    double probe[] = {1, 2, 0, 1, 7, 2, 0, 1, 8, 2, 0, 1};
    n.probes.appendItems(probe, 12);
}

class GridletNetworkTest : public ::testing::Test {
protected:
    // Runs once before the first SetUp, so the library path is set by the time System::initialize
    // is called.
    static void SetUpTestSuite() { settings()->libraryPath = Path(TAVO_TEST_KLU_DIR); }
    void SetUp() override { ASSERT_EQ(System::initialize(), STATUS_SUCCESS); }
};

// Each case spoils one thing in a fresh small network and names the words its refusal must hold.
// The limits are tried from both sides: with 12 inputs the last index is 11, so a load input of 12
// is refused, and a source's group of six starting at 7 would need input 12 and is refused too.
TEST_F(GridletNetworkTest, BadTablesAreRefusedWithAMessageBeforeAnythingIsComputed)
{
    struct Case {
        char const* what;
        void (*edit)(GridletNetwork&);
        char const* message;
        // True for a fault that the row checks of prepare cannot see and that only start finds.
        bool atStart;
    } const cases[] = {
        {"branch to an unknown bus", [](GridletNetwork& n) { n.branches[1] = 9; }, "unknown or equal buses", false},
        {"fractional bus", [](GridletNetwork& n) { n.branches[0] = 1.5; }, "unknown or equal buses", false},
        {"stride", [](GridletNetwork& n) { n.loads.pushBackItem(1); }, "not a multiple of 7", false},
        {"source input past the inputs", [](GridletNetwork& n) { n.sources[1] = 7; }, "names inputs outside", false},
        {"probe kind", [](GridletNetwork& n) { n.probes[0] = 42; }, "unknown kind", false},
        {"probe element", [](GridletNetwork& n) { n.probes[1] = 3; }, "unknown element", false},
        {"probe phase", [](GridletNetwork& n) { n.probes[2] = 3; }, "phase outside", false},
        {"too many inputs", [](GridletNetwork& n) { n.inputCount = 99; }, "inputCount 99", false},
        {"non-finite number", [](GridletNetwork& n) { n.branches[2] = NAN; }, "non-finite", false},
        {"no bus", [](GridletNetwork& n) { n.busCount = 0; }, "busCount 0 outside", false},
        {"too many buses", [](GridletNetwork& n) { n.busCount = GridletNetwork::MAX_BUSES + 1; }, "busCount 100001 outside", false},
        {"negative input count", [](GridletNetwork& n) { n.inputCount = -1; }, "inputCount -1 outside", false},
        {"branch to its own bus", [](GridletNetwork& n) { n.branches[1] = 1; }, "unknown or equal buses", false},
        {"branch between grounds", [](GridletNetwork& n) { n.branches[0] = 0; n.branches[1] = 0; }, "unknown or equal buses", false},
        {"branch without impedance", [](GridletNetwork& n) { n.branches[2] = 0; n.branches[3] = 0; }, "has no impedance", false},
        {"branch ratio 0", [](GridletNetwork& n) { n.branches[4] = 0; }, "ratio not above 0", false},
        {"branch ratio negative", [](GridletNetwork& n) { n.branches[4] = -1; }, "ratio not above 0", false},
        {"source on the ground", [](GridletNetwork& n) { n.sources[0] = 0; }, "source 0 is on an unknown bus", false},
        {"source past the buses", [](GridletNetwork& n) { n.sources[0] = 3; }, "source 0 is on an unknown bus", false},
        {"source impedance input past the inputs", [](GridletNetwork& n) { n.sources[2] = 7; }, "names inputs outside", false},
        {"source input below -1", [](GridletNetwork& n) { n.sources[1] = -2; }, "names inputs outside", false},
        {"source without default impedance", [](GridletNetwork& n) { n.sources[5] = 0; n.sources[6] = 0; }, "no default impedance", false},
        {"load on the ground", [](GridletNetwork& n) { n.loads[0] = 0; }, "load 0 is on an unknown bus", false},
        {"load past the buses", [](GridletNetwork& n) { n.loads[0] = 3; }, "load 0 is on an unknown bus", false},
        {"load nominal voltage 0", [](GridletNetwork& n) { n.loads[3] = 0; }, "nominal voltage not above 0", false},
        {"load power input past the inputs", [](GridletNetwork& n) { n.loads[4] = 12; }, "load 0 names inputs outside", false},
        {"load reactive input past the inputs", [](GridletNetwork& n) { n.loads[5] = 12; }, "load 0 names inputs outside", false},
        {"injection on the ground", [](GridletNetwork& n) { double r[] = {0, 0, 1}; n.injections.appendItems(r, 3); },
         "injection 0 is on an unknown bus", false},
        {"injection without magnitude input", [](GridletNetwork& n) { double r[] = {2, -1, 1}; n.injections.appendItems(r, 3); },
         "injection 0 names inputs outside", false},
        {"injection angle input past the inputs", [](GridletNetwork& n) { double r[] = {2, 0, 12}; n.injections.appendItems(r, 3); },
         "injection 0 names inputs outside", false},
        {"injection without angle input", [](GridletNetwork& n) { double r[] = {2, 0, -1}; n.injections.appendItems(r, 3); },
         "injection 0 names inputs outside", false},
        {"too many probes", [](GridletNetwork& n) {
             // The network already has three probes, so the loop adds 254 rows to reach 257, one
             // more than MAX_OUTPUTS.
             double probe[] = {1, 2, 0, 1};
             while (n.probes.getCount() < (GridletNetwork::MAX_OUTPUTS + 1) * 4) n.probes.appendItems(probe, 4);
         }, "257 probes, at most 256", false},
        {"probe kind 0", [](GridletNetwork& n) { n.probes[0] = 0; }, "unknown kind", false},
        {"fractional probe kind", [](GridletNetwork& n) { n.probes[0] = 1.5; }, "unknown kind", false},
        {"probe kind past the last", [](GridletNetwork& n) { n.probes[0] = 13; }, "unknown kind", false},
        {"probe on the ground", [](GridletNetwork& n) { n.probes[1] = 0; }, "unknown element", false},
        {"probe of a second source", [](GridletNetwork& n) { n.probes[0] = 3; n.probes[1] = 1; }, "unknown element", false},
        {"probe of a second branch", [](GridletNetwork& n) { n.probes[0] = 5; n.probes[1] = 1; }, "unknown element", false},
        {"probe of a second load", [](GridletNetwork& n) { n.probes[0] = 11; n.probes[1] = 1; }, "unknown element", false},
        {"negative probe phase", [](GridletNetwork& n) { n.probes[2] = -1; }, "phase outside", false},
        {"fractional probe phase", [](GridletNetwork& n) { n.probes[2] = 0.5; }, "phase outside", false},
        {"infinite number", [](GridletNetwork& n) { n.probes[3] = INFINITY; }, "non-finite", false},
        {"isolated bus", [](GridletNetwork& n) { n.busCount = 3; }, "start:", true},
    };
    for (Case const& c : cases) {
        GridletNetwork n;
        smallNetwork(n, false);
        c.edit(n);
        // Has to exist before prepare is called, since the refusal is logged during that call.
        LogCapture log;
        Status prepared = n.prepare(0.01);
        Status started = STATUS_FAILURE;
        if (prepared == STATUS_SUCCESS) started = n.start();
        // Checks both directions: a table fault must stop prepare, while the isolated bus must get
        // through it. There the rows are all valid and bus 3 is merely not named by any of them.
        EXPECT_EQ(prepared == STATUS_SUCCESS, c.atStart) << c.what;
        EXPECT_EQ(started, STATUS_FAILURE) << c.what;
        EXPECT_NE(n.getLastError().findIndexOfFirst(String(c.message)), -1) << c.what << ": " << n.getLastError().get();
        // Exactly one line: a refusal logged twice fails here as well as one not logged.
        EXPECT_EQ(log.count(c.message), 1) << c.what;
        // A network that was refused must not solve afterwards, whichever of the two calls refused
        // it.
        EXPECT_EQ(n.solve(), STATUS_FAILURE) << c.what;
    }
}


TEST_F(GridletNetworkTest, BadStepsFailWithAReasonAndGoodStepsAllocateNothing)
{
    GridletNetwork n;
    smallNetwork(n, true);
    // Solving before prepare and start is an error with its own reason, not a step with empty
    // results.
    EXPECT_EQ(n.solve(), STATUS_FAILURE);
    EXPECT_EQ(std::string(n.getLastError().get()), "not started");
    ASSERT_EQ(n.prepare(0.01), STATUS_SUCCESS);
    ASSERT_EQ(n.start(), STATUS_SUCCESS);
    double good[] = {100, 100, 100, 0, -120, 120, 0.1, 0.1, 0.1, 0.2, 0.2, 0.2};
    std::copy(good, good + 12, n.inputs());
    {
        // Opened after start, so allocations made while building do not count. The first solve is
        // inside the scope: it gets no allowance for warming up.
        AllocTest::Scope scope;
        for (int i = 0; i < 10; ++i) ASSERT_EQ(n.solve(), STATUS_SUCCESS);
        if (kAllocationsCounted) {
            EXPECT_EQ(scope.count(), 0);
        }
    }
    // Also the reference for the failing steps below, which must leave this value alone.
    double v = n.outputs()[0];
    // Hand check: 100 V behind 1.1 + j2.2 ohm into (1000 - j500) / (3 * 100^2) siemens.
    std::complex<double> y(1000.0 / 30000.0, -500.0 / 30000.0);
    // The source's 0.1 + j0.2 ohm and the line's 1 + j2 ohm in series. With y = 0.0333 - j0.0167,
    // 1 + zs * y is 1.0733 + j0.055, whose magnitude is 1.0747, so the load sees about 93.05 V.
    std::complex<double> zs(1.1, 2.2);
    EXPECT_NEAR(v, std::abs(100.0 / (1.0 + zs * y)), 1e-9);
    // Driving-point impedance at bus 2: source and line in parallel with the load.
    std::complex<double> zbb = 1.0 / (1.0 / zs + y);
    // With the numbers above, zbb is about 1.127 + j1.992 ohm; the two probes give its parts one
    // by one.
    EXPECT_NEAR(n.outputs()[1], zbb.real(), 1e-12);
    EXPECT_NEAR(n.outputs()[2], zbb.imag(), 1e-12);
    // The solved voltages are the step's, read back by value.
    std::complex<double> vLoad = 100.0 / (1.0 + zs * y);
    EXPECT_NEAR(n.getVoltage(2, 0).real, vLoad.real(), 1e-9);
    EXPECT_NEAR(n.getVoltage(2, 0).imaginary, vLoad.imag(), 1e-9);
    struct Case {
        char const* what;
        // An index from 0 up gets the value of the row. The negative ones choose a group of inputs
        // instead, and the value is then not read: -1 zeroes all impedance inputs, -2 zeroes the
        // EMF magnitudes, -3 sets the impedance inputs to 1e-12.
        int input;
        double value;
        char const* reason;
    } const bad[] = {{"zero impedance", -1, 0.0, "zero or non-finite"},
                     {"NaN magnitude", 0, NAN, "zero or non-finite"},
                     {"infinite angle", 3, INFINITY, "zero or non-finite"},
                     {"EMF of 0", -2, 0.0, "EMF of 0"},
                     {"EMF beyond range", 1, 1e10, "out of range"},
                     {"impedance below range", -3, 1e-12, "out of range"},
                     {"impedance beyond range", 6, 1e13, "out of range"}};
    for (Case const& c : bad) {
        // Restores all twelve inputs, so that each case fails for its own fault and not for the
        // one before.
        std::copy(good, good + 12, n.inputs());
        if (c.input == -1)
            for (int k = 6; k < 12; ++k) n.inputs()[k] = 0.0;
        else if (c.input == -2)
            for (int k = 0; k < 3; ++k) n.inputs()[k] = 0.0;
        else if (c.input == -3)
            for (int k = 6; k < 12; ++k) n.inputs()[k] = 1e-12;
        else
            n.inputs()[c.input] = c.value;
        AllocTest::Scope scope;
        EXPECT_EQ(n.solve(), STATUS_FAILURE) << c.what;
        EXPECT_NE(n.getLastError().findIndexOfFirst(String(c.reason)), -1) << c.what;
        // Compared without a tolerance: a failed step may not write the output at all, not even a
        // value close to the old one.
        EXPECT_EQ(n.outputs()[0], v) << c.what;
    }
}

// A load draws what its table gives, whichever of P and Q is zero; only a load idle in both keeps
// a watt so that its admittance stays defined.
TEST_F(GridletNetworkTest, ALoadDrawsItsOwnPowerAndOnlyAnIdleOneKeepsAWatt)
{
    struct Case {
        // p and q go into the table; drawnP and drawnQ are what the solved voltage must correspond
        // to. The row with 0 W and 500 var is the telling one: a minimum applied to P alone would
        // add a watt to it.
        double p, q, drawnP, drawnQ;
    } const cases[] = {{1000, 500, 1000, 500}, {1000, 0, 1000, 0}, {0, 500, 0, 500}, {0, 0, GridletNetwork::MIN_LOAD_POWER, 0}};
    for (Case const& c : cases) {
        GridletNetwork n;
        smallNetwork(n, false);
        // Items 1 and 2 of the only load row are P and Q. They are changed before prepare, and
        // with no input named for them the table's values count.
        n.loads[1] = c.p;
        n.loads[2] = c.q;
        ASSERT_EQ(n.prepare(0.01), STATUS_SUCCESS);
        ASSERT_EQ(n.start(), STATUS_SUCCESS);
        ASSERT_EQ(n.solve(), STATUS_SUCCESS) << n.getLastError().get();
        // The hand formula of the step test, with the source at its defaults. For 0 W and 500 var,
        // y is -j0.01667, 1 + zs * y is 1.0367 - j0.0183 and the voltage about 96.45 V; the idle
        // load's y is 1/30000 and leaves about 99.996 V.
        std::complex<double> y(c.drawnP / 30000.0, -c.drawnQ / 30000.0);
        std::complex<double> v = 100.0 / (1.0 + std::complex<double>(1.1, 2.2) * y);
        EXPECT_NEAR(n.outputs()[0], std::abs(v), 1e-9) << c.p << " W, " << c.q << " var";
        // The complex voltage is compared too, since a wrong angle would not show in the
        // magnitude.
        std::complex<double> got(n.getVoltage(2, 0).real, n.getVoltage(2, 0).imaginary);
        EXPECT_NEAR(std::abs(got - v), 0.0, 1e-9) << c.p << " W, " << c.q << " var";
    }
}

// A load or an injection driven by its inputs into a non-finite value fails the step with its
// reason and leaves the outputs as they were; a time step or partition count no network can
// take is refused before anything is built.
TEST_F(GridletNetworkTest, NonFiniteLoadsAndInjectionsFailTheStepAndBadSettingsAreRefused)
{
    GridletNetwork n;
    smallNetwork(n, false);
    // Makes room for inputs 12 to 15: the load's P and Q, then the magnitude and angle of an
    // injection at bus 2.
    n.inputCount = 16;
    n.loads[4] = 12;
    n.loads[5] = 13;
    double injection[] = {2, 14, 15};
    n.injections.appendItems(injection, 3);
    // A plain test for step <= 0 would let two of these through: NaN compares false with
    // everything, and infinity is above 0. All four must give the same reason.
    for (double step : {0.0, -0.01, double(NAN), double(INFINITY)}) {
        LogCapture log;
        EXPECT_EQ(n.prepare(step), STATUS_FAILURE) << step;
        EXPECT_NE(n.getLastError().findIndexOfFirst(String("is not above 0")), -1) << step;
    }
    // The accepted count stays in force for the rest of the test; the 0 refused next must not keep
    // the network from being prepared and started.
    EXPECT_EQ(n.setNbPartitions(2), STATUS_SUCCESS);
    {
        LogCapture log;
        EXPECT_EQ(n.setNbPartitions(0), STATUS_FAILURE);
        EXPECT_NE(n.getLastError().findIndexOfFirst(String("partition count 0")), -1);
    }
    // Called on the object that refused four time steps, so a refusal must leave it fit for a
    // later prepare.
    ASSERT_EQ(n.prepare(0.01), STATUS_SUCCESS);
    ASSERT_EQ(n.start(), STATUS_SUCCESS) << n.getLastError().get();
    // Inputs 0 to 11 can stay 0 because the source uses its defaults here. The last four are 1000
    // W, 500 var and an injection of magnitude 1 at angle 30.
    double const good[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1000, 500, 1, 30};
    std::copy(good, good + 16, n.inputs());
    ASSERT_EQ(n.solve(), STATUS_SUCCESS) << n.getLastError().get();
    double const v = n.outputs()[0];
    struct Case {
        int input;
        double value;
        char const* reason;
    } const bad[] = {{12, NAN, "a load has a non-finite power"},
                     {13, INFINITY, "a load has a non-finite power"},
                     {14, NAN, "an injection has a non-finite current"},
                     {14, INFINITY, "an injection has a non-finite current"},
                     {15, NAN, "an injection has a non-finite current"}};
    for (Case const& c : bad) {
        std::copy(good, good + 16, n.inputs());
        n.inputs()[c.input] = c.value;
        EXPECT_EQ(n.solve(), STATUS_FAILURE) << c.input << " " << c.value;
        // The whole text is compared, not a part of it, so a load's fault cannot pass for an
        // injection's.
        EXPECT_EQ(std::string(n.getLastError().get()), c.reason) << c.input << " " << c.value;
        EXPECT_EQ(n.outputs()[0], v) << c.input << " " << c.value;
    }
    // Five failed steps in a row must not disable the network: with sound inputs it solves again
    // without a new start.
    std::copy(good, good + 16, n.inputs());
    EXPECT_EQ(n.solve(), STATUS_SUCCESS) << n.getLastError().get();
}

// The real and imaginary driving-point probes of one node share a solve: interleaved with
// those of other nodes and phases, every output is bit for bit what a network with that probe
// alone gives.
TEST_F(GridletNetworkTest, DrivingPointProbesSharingASolveGiveWhatEachGivesAlone)
{
    // Three nodes are asked for: bus 2 phase 0, bus 1 phase 0 and bus 2 phase 1. The rows part the
    // pairs that could share a solve, put the imaginary part before the real one for phase 1, set
    // a voltage probe between them, and ask for one part twice with scales 1 and 3.
    double const probes[][4] = {{7, 2, 0, 1}, {7, 1, 0, 1}, {8, 2, 0, 1}, {8, 2, 1, 2}, {7, 2, 1, 2},
                                {8, 1, 0, 1}, {1, 2, 0, 1}, {8, 2, 0, 3}};
    int const count = sizeof(probes) / sizeof(probes[0]);
    // The phases differ on purpose: 0.1 + j0.2, 0.12 + j0.2 and 0.1 + j0.25 ohm. With equal
    // phases, a result taken from the wrong one would go unnoticed.
    double good[] = {100, 100, 100, 0, -120, 120, 0.1, 0.12, 0.1, 0.2, 0.2, 0.25};
    // Writes the inputs before prepare, so it relies on prepare and start keeping them: impedance
    // inputs reset to 0 would make the solve fail.
    auto run = [&good](GridletNetwork& n) {
        std::copy(good, good + 12, n.inputs());
        return n.prepare(0.01) == STATUS_SUCCESS && n.start() == STATUS_SUCCESS && n.solve() == STATUS_SUCCESS;
    };
    GridletNetwork all;
    smallNetwork(all, true);
    all.probes.setEmpty();
    for (auto const& p : probes) all.probes.appendItems(p, 4);
    ASSERT_TRUE(run(all));
    for (int k = 0; k < count; ++k) {
        GridletNetwork alone;
        smallNetwork(alone, true);
        alone.probes.setEmpty();
        alone.probes.appendItems(probes[k], 4);
        ASSERT_TRUE(run(alone)) << k;
        double a = all.outputs()[k], b = alone.outputs()[0];
        // Compares the bytes, because a tolerance would hide a shared solve that rounds
        // differently from a single one.
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(double))) << "probe " << k << ": " << a << " against " << b;
    }
}

// A network whose admittances span more than one solve resolves (a 1e-13 ohm coupler next to
// ohm-sized impedances) is refused at start with the reason, and so is a step that drives a
// started network there; the outputs keep the last good step's values.
TEST_F(GridletNetworkTest, AnIllConditionedNetworkIsRefusedNotSolvedWrong)
{
    // Three buses in a row: source on 1, line from 1 to 2, coupler from 2 to 3, load on 3, so the
    // load's current passes through the coupler.
    auto coupled = [](GridletNetwork& n, bool sourceFromInputs) {
        n.busCount = 3;
        n.inputCount = 12;
        // Two branch rows. The coupler's 1e-13 ohm is 1e13 siemens, added in the matrix to the
        // load's 0.037. Doubles near 1e13 lie about 0.002 apart, so the sum keeps hardly more than
        // one digit of the load.
        double line[] = {1, 2, 1.0, 2.0, 1, 2, 3, 1e-13, 0, 1};
        n.branches.appendItems(line, 10);
        double source[] = {1, sourceFromInputs ? 0.0 : -1.0, sourceFromInputs ? 6.0 : -1.0, 100.0, 0.0, 0.1, 0.2};
        n.sources.appendItems(source, 7);
        double load[] = {3, 1000, 500, 100.0, -1, -1, 1};
        n.loads.appendItems(load, 7);
        double probe[] = {1, 3, 0, 1};
        n.probes.appendItems(probe, 4);
    };
    {
        GridletNetwork n;
        coupled(n, false);
        LogCapture log;
        // Each row is valid taken alone, so prepare accepts the tables; the trouble shows only
        // when start works on the whole matrix.
        ASSERT_EQ(n.prepare(0.01), STATUS_SUCCESS);
        EXPECT_EQ(n.start(), STATUS_FAILURE);
        EXPECT_NE(n.getLastError().findIndexOfFirst(String("ill-conditioned")), -1) << n.getLastError().get();
        EXPECT_EQ(log.count("ill-conditioned"), 2);  // the solver's and the network's line
        EXPECT_EQ(n.solve(), STATUS_FAILURE);
    }
    {
        // A 1e-6 ohm coupler is sound while the source and the load hold the buses; a step that
        // leaves them floating (a 7e11 ohm source, a 1 W load) is refused, and the outputs stay.
        GridletNetwork n;
        coupled(n, true);
        // Item 7 is the resistance of the second branch row, the coupler: five items of the first
        // row, then two buses.
        n.branches[7] = 1e-6;
        n.inputCount = 14;
        n.loads[4] = 12;
        n.loads[5] = 13;
        ASSERT_EQ(n.prepare(0.01), STATUS_SUCCESS);
        ASSERT_EQ(n.start(), STATUS_SUCCESS) << n.getLastError().get();
        double good[] = {100, 100, 100, 0, -120, 120, 0.1, 0.1, 0.1, 0.2, 0.2, 0.2, 1000, 500};
        std::copy(good, good + 14, n.inputs());
        ASSERT_EQ(n.solve(), STATUS_SUCCESS) << n.getLastError().get();
        double v = n.outputs()[0];
        // Makes sure the value kept for the comparison below is a real result and not a 0 that a
        // failed step could match by chance.
        EXPECT_GT(v, 50.0);
        // 5e11 for both resistance and reactance gives a magnitude of about 7e11 ohm. The reason
        // checked below shows that this passes the range check and is stopped by the condition of
        // the matrix.
        for (int k = 6; k < 12; ++k) n.inputs()[k] = 5e11;
        n.inputs()[12] = 1;
        n.inputs()[13] = 0;
        EXPECT_EQ(n.solve(), STATUS_FAILURE);
        // Refused by the refactorisation itself, not only by the solve that follows it.
        EXPECT_EQ(std::string(n.getLastError().get()), "the network is singular or ill-conditioned at this step");
        EXPECT_EQ(n.outputs()[0], v);
    }
}

// A step that fails at a later output changes none of the earlier ones: a magnitude scaled
// close to the largest double is finite at 100 V and not at 1000 V.
TEST_F(GridletNetworkTest, AFailingStepLeavesEveryOutputAsItWas)
{
    GridletNetwork n;
    smallNetwork(n, true);
    // A fourth probe, in the last row, so that the first three results are ready when it fails. At
    // 100 V it gives about 93 * 1e306 = 9.3e307, below the largest double of about 1.8e308; at
    // 1000 V the result would be ten times that and overflows.
    double extra[] = {1, 2, 0, 1e306};
    n.probes.appendItems(extra, 4);
    ASSERT_EQ(n.prepare(0.01), STATUS_SUCCESS);
    ASSERT_EQ(n.start(), STATUS_SUCCESS);
    double good[] = {100, 100, 100, 0, -120, 120, 0.1, 0.1, 0.1, 0.2, 0.2, 0.2};
    std::copy(good, good + 12, n.inputs());
    ASSERT_EQ(n.solve(), STATUS_SUCCESS) << n.getLastError().get();
    double before[4];
    std::copy(n.outputs(), n.outputs() + 4, before);
    EXPECT_TRUE(std::isfinite(before[3]));
    // The solved voltages are kept as well: getVoltage must go on answering from the last good
    // step.
    Complex<double> voltage = n.getVoltage(2, 0);
    for (int k = 0; k < 3; ++k) n.inputs()[k] = 1000;
    EXPECT_EQ(n.solve(), STATUS_FAILURE);
    EXPECT_EQ(std::string(n.getLastError().get()), "a result is not finite");
    for (int k = 0; k < 4; ++k) EXPECT_EQ(n.outputs()[k], before[k]) << k;
    EXPECT_EQ(n.getVoltage(2, 0).real, voltage.real);
    // The next good step moves them again.
    std::copy(good, good + 12, n.inputs());
    // Lowering phase 0 from 100 to 90 V brings the first output from about 93 to about 84, which
    // shows that the outputs are not simply frozen after a failure.
    n.inputs()[0] = 90;
    ASSERT_EQ(n.solve(), STATUS_SUCCESS);
    EXPECT_LT(n.outputs()[0], before[0]);
}

// The power-flow mode saves the solved solver and the combined mode reads it back: the saved
// file is the same network, and the power-flow results name every bus and phase.
TEST_F(GridletNetworkTest, PowerFlowSolvesAtTheDefaultsAndTheSavedSolverReadsBackTheSame)
{
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs going on at the same time out of each other's
    // files.
    fs::path folder = fs::temp_directory_path() / ("tavo_gridlet_pf_" + std::to_string(getpid()));
    fs::create_directories(folder);
    Objects slot(String("pfslot"));
    Context context(&slot);
    GridletNetwork n;
    smallNetwork(n, true);
    // The last part of the name reappears in the result file, solver.voltages, so the network
    // needs its name before results are written.
    ASSERT_EQ(n.addToRoot(&slot, Name("pfslot/solver")), STATUS_SUCCESS);
    // Called without prepare or start, and with no input written although the source names some:
    // the results come from the defaults in the table.
    ASSERT_EQ(n.solvePowerFlow(Phasor::PowerFlow::Setup()), STATUS_SUCCESS);
    ASSERT_EQ(n.writePowerFlowResult(Path((folder.string()).c_str())), STATUS_SUCCESS);
    std::ifstream results(folder / "solver.voltages");
    int lines = 0;
    for (std::string line; std::getline(results, line);) ++lines;
    // One line for each bus and phase: 2 * 3.
    EXPECT_EQ(lines, 6);
    std::string saved = (folder / "solver_powerflow.tavo").string();
    ASSERT_EQ(n.saveTo(Path(saved.c_str()), &context), STATUS_SUCCESS);
    double defaults[] = {n.outputs()[0], n.outputs()[1], n.outputs()[2]};
    // Takes n out of the tree before its copy is decoded in the same context, so that the two do
    // not meet there under one name.
    n.unregisterFromRoot();

    InstanceTranslator<Object> translator(&context);
    TextDecoder decoder(&translator);
    ASSERT_EQ(decoder.parse(Path(saved.c_str())), STATUS_SUCCESS);
    auto* back = dynamic_cast<GridletNetwork*>(translator.created);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->busCount, 2);
    ASSERT_EQ(back->solvePowerFlow(Phasor::PowerFlow::Setup()), STATUS_SUCCESS);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(back->outputs()[k], defaults[k]) << k;
    // The decoded network belongs to the test, which frees it through its descriptor.
    back->getDescriptor()->deleteInstance(back);
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// NaN or an infinity written in a table is refused by the file's decoder, naming the file and the
// line, before the network's own check sees the tables (which names neither).
TEST_F(GridletNetworkTest, ANonFiniteNumberInATableFileIsRefusedWithTheFileAndItsLine)
{
    namespace fs = std::filesystem;
    fs::path folder = fs::temp_directory_path() / ("tavo_gridlet_nan_" + std::to_string(getpid()));
    fs::create_directories(folder);
    Objects slot(String("nanslot"));
    Context context(&slot);
    std::string saved = (folder / "net_solver.tavo").string();
    {
        // Saving a sound network gives the text to spoil, so the test need not hold a copy of the
        // file format.
        GridletNetwork n;
        smallNetwork(n, true);
        ASSERT_EQ(n.addToRoot(&slot, Name("nanslot/solver")), STATUS_SUCCESS);
        ASSERT_EQ(n.saveTo(Path(saved.c_str()), &context), STATUS_SUCCESS);
        n.unregisterFromRoot();
    }
    std::string good;
    {
        std::ifstream in(saved, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Written with CR LF line ends; read with LF ones as well, and easier to count.
    good.erase(std::remove(good.begin(), good.end(), '\r'), good.end());
    // The n-th line (from 1) after the one that opens the table.
    auto lineInTable = [&](std::string const& table, int n) {
        size_t at = good.find("  " + table + " {\n");
        if (at == std::string::npos) return 0;
        return 1 + static_cast<int>(std::count(good.begin(), good.begin() + at, '\n')) + n;
    };
    struct Case {
        char const* table;
        int item;  // from 1
        char const* word;
    } const cases[] = {{"branches", 3, "NaN"}, {"loads", 2, "Infinity"}, {"probes", 4, "-Infinity"},
                       {"sources", 4, "NaN"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.word);
        int line = lineInTable(c.table, c.item);
        ASSERT_GT(line, 0) << good;
        std::string bad = good;
        size_t begin = 0;
        for (int i = 1; i < line; ++i) begin = bad.find('\n', begin) + 1;
        size_t end = bad.find('\n', begin);
        // The line end stays outside the replaced range, so the line numbers expected in the
        // messages still hold.
        bad.replace(begin, end - begin, std::string("    ") + c.word);
        // The stream is a temporary, closed at the end of this statement, so the decoder finds the
        // complete file.
        std::ofstream(saved, std::ios::binary | std::ios::trunc) << bad;
        LogCapture log;
        InstanceTranslator<Object> translator(&context);
        TextDecoder decoder(&translator);
        EXPECT_EQ(decoder.parse(Path(saved.c_str())), STATUS_FAILURE);
        // Frees whatever was decoded before the bad item, so that nothing is left in the context
        // for the next case.
        translator.discardCreated();
        EXPECT_EQ(log.count((std::string("invalid item '") + c.word + "' of " + c.table +
                             " (a list of F64) at line " + std::to_string(line) +
                             ": the field holds finite numbers only")
                                .c_str()),
                  1);
        EXPECT_EQ(log.count(("Cannot load " + saved + ": error at line " + std::to_string(line)).c_str()), 1);
        EXPECT_EQ(log.count("Gridlet/Solver"), 0) << "refused by the decoder, not only by the network's check";
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
