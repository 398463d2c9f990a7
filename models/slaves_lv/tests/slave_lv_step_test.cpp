// The slave partitions' records, initial values, per-step arithmetic and sequences, with the
// children replaced by a recorder that can fail on demand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../SlaveLv.h"
#include "common/tests/RecordChecks.h"
#include "../zelnet_10_ss_lv8.h"
#include "../zelnet_4_ss_lv2.h"
#include "../zelnet_6_ss_lv4.h"
#include "../zelnet_8_ss_lv6.h"
#include "../zelnet_9_ss_lv7.h"

namespace {

// The first identity, lv2, is the reference the other records are compared with.
SlaveIdentity const kAll[] = {kZelnet4SsLv2, kZelnet6SsLv4, kZelnet8SsLv6, kZelnet9SsLv7, kZelnet10SsLv8};

// Views the record as a flat array, so that a test can name an element by its index. This holds
// because every field is a run of doubles and the record's size is asserted to be exactly 613 of
// them.
double const* asDoubles(SlaveParameters const& p) { return reinterpret_cast<double const*>(&p); }

// The children as the sequences see them: every call is recorded as "<op><child>"; a solver's
// outputs call records its inputs as they were then and writes the outputs set for it.
struct Children {
    // Has to point at live records before a solver's outputs call, which writes through r.B.
    SlaveRecords r;
    std::vector<std::string> calls;
    // Written as the recorder writes a call, operation then child number, for example "update5".
    std::string failOn;  // the call after which the error status is set
    // Stays set once a call has failed, so a test that needs a clean status takes a new recorder.
    bool error = false;
    int stops = 0, clock = 0, sizes = 0;
    // Keyed by child number, 3 to 7 for the solvers; a later step overwrites the entry of an
    // earlier one.
    std::map<int, SlaveSolverSignals> inputsSeen;
    // A vector here needs at least six elements, because the outputs call copies the whole of out1
    // or out2 from it. A solver without an entry keeps the outputs it had.
    std::map<int, std::vector<double>> out1, out2;  // per solver child

    // The call is recorded before the error is raised, so the failing call is itself the last one
    // in the list when a sequence stops at once.
    void note(char const* op, int child)
    {
        std::string c = op + std::to_string(child);
        calls.push_back(c);
        if (c == failOn) error = true;
    }
    // The lambdas capture nothing and reach the recorder through ctx. The table therefore holds
    // this object's address, and the object has to stay in place for as long as the table is used.
    SlaveChildCalls calls_()
    {
        SlaveChildCalls c;
        c.ctx = this;
        c.start = [](void* x, int i) { static_cast<Children*>(x)->note("start", i); };
        c.initializeConditions = [](void* x, int i) { static_cast<Children*>(x)->note("init", i); };
        c.outputs = [](void* x, int i) {
            Children* self = static_cast<Children*>(x);
            self->note("out", i);
            if (i >= SLAVE_CHILD_SOLVER1 && i < SLAVE_CHILD_SOLVER1 + int(SLAVE_NUM_SOLVERS)) {
                SlaveSolverSignals& s = self->r.B->solver[i - SLAVE_CHILD_SOLVER1];
                // The copy is taken before the outputs are written: its in0 and in1 are what
                // slaveSolverInputs has just set, while its outputs are still those of the step
                // before.
                self->inputsSeen[i] = s;
                if (self->out1.count(i)) std::memcpy(s.out1, self->out1[i].data(), sizeof s.out1);
                if (self->out2.count(i)) std::memcpy(s.out2, self->out2[i].data(), sizeof s.out2);
            }
        };
        c.update = [](void* x, int i) { static_cast<Children*>(x)->note("update", i); };
        c.terminate = [](void* x, int i) { static_cast<Children*>(x)->note("term", i); };
        c.errorSet = [](void* x) { return static_cast<Children*>(x)->error ? 1 : 0; };
        c.requestStop = [](void* x) { ++static_cast<Children*>(x)->stops; };
        c.setExecutiveSizes = [](void* x) { ++static_cast<Children*>(x)->sizes; };
        c.advanceClock = [](void* x) { ++static_cast<Children*>(x)->clock; };
        return c;
    }
};

// googletest builds a new fixture for each test, so a changed parameter or state does not carry
// over. The parameters begin at lv2's initial values, the signals and states at zero.
struct SlaveTest : ::testing::Test {
    SlaveParameters P = slaveInitialParameters(kZelnet4SsLv2);
    SlaveBlockIO B{};
    SlaveWork DW{};
    Children kids;
    SlaveChildCalls calls;
    void SetUp() override
    {
        // The recorder and the sequences share the fixture's own records, so a test can change P,
        // B or DW directly between calls.
        kids.r = SlaveRecords{&P, &B, &DW};
        calls = kids.calls_();
    }
    // r0 and r1 feed the two halves of in1, r2 the first three elements of in0 and r3 its last
    // three; r4 is what both selectors compare with their thresholds.
    void received(double r0, double r1, double r2, double r3, double r4)
    {
        double v[5] = {r0, r1, r2, r3, r4};
        std::memcpy(B.received, v, sizeof v);
    }
};

// byCount maps a field's length in doubles to the number of entries of that length. The signal
// table checks by hand: 5 * 1 + 1 * 2 + 1 * 5 + 30 * 6 + 15 * 55 = 1017 doubles in 52 entries.
TEST(SlaveRecords, EntriesCoverEachRecordWithTheCountsOfItsTable)
{
    struct Case {
        char const* what;
        TavoField const* entries;
        int n;
        size_t bytes;
        std::map<unsigned, unsigned> byCount;
    } const cases[] = {
        {"parameters", kSlaveParameterFields, SLAVE_NUM_PARAMETER_ENTRIES, sizeof(SlaveParameters),
         {{1, 114}, {2, 125}, {4, 5}, {6, 2}, {8, 10}, {9, 5}, {12, 5}, {32, 1}}},
        {"signals", kSlaveSignalFields, SLAVE_NUM_SIGNAL_ENTRIES, sizeof(SlaveBlockIO),
         {{1, 5}, {2, 1}, {5, 1}, {6, 30}, {55, 15}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PartitionTesting::expectTiles(c.entries, static_cast<size_t>(c.n), c.bytes);
        EXPECT_EQ(PartitionTesting::byCount(c.entries, static_cast<size_t>(c.n)), c.byCount);
    }
    EXPECT_EQ(sizeof(SlaveParameters), 4904u);
    EXPECT_EQ(sizeof(SlaveBlockIO), 8136u);
}

// Pins entry indices to elements, which a reordering of fields with equal counts elsewhere would
// shift. Solver block 1 starts at entry 24, element 42, and the next block lies 46 entries and 104
// doubles further: its solverNameDim is entry 24 + 46 + 2 = 72 at element 42 + 104 + 2 = 148.
TEST(SlaveRecords, HolderBoundariesSitWhereTheTablesPutThem)
{
    // entry index -> first element in the record
    std::map<int, uint32_t> const parameters = {{0, 0}, {7, 17}, {13, 26}, {16, 30}, {18, 33}, {24, 42},
                                                {26, 44}, {67, 143}, {72, 148}, {250, 557}, {251, 559}, {254, 562}, {266, 611}};
    for (auto const& [entry, element] : parameters)
        EXPECT_EQ(kSlaveParameterFields[entry].offset, element * sizeof(double)) << "parameter entry " << entry;
    // The last entry starts at element 611 and holds two doubles, which ends the record at 613.
    EXPECT_EQ(kSlaveParameterFields[266].count, 2u);
    EXPECT_EQ(kSlaveSignalFields[50].offset, offsetof(SlaveBlockIO, monitor0));
    EXPECT_EQ(kSlaveSignalFields[51].offset, offsetof(SlaveBlockIO, monitor1));
    EXPECT_EQ(kSlaveSignalFields[3].offset, offsetof(SlaveBlockIO, solver));
    EXPECT_STREQ(kSlaveParameterFields[26].name, "Solver1_solverNameDim");
    // Block 5 starts at entry 24 + 4 * 46 = 208, and its two thresholds come before the name.
    EXPECT_STREQ(kSlaveParameterFields[210].name, "Solver5_solverNameDim");
    for (int i = 0; i < SLAVE_NUM_PARAMETER_ENTRIES; ++i) EXPECT_EQ(kSlaveParameterFields[i].size, 8u);
}

// A node replaces the digits if it is a whole decimal number from 1 to 64 and the model name has
// digits between its first two underscores. Otherwise the model's name comes back unchanged: "65"
// is out of range, "7x" has a trailing character, and "plain" has no underscore.
TEST(SlaveModelName, ACopyAtAnotherNodeTakesThatNodeInItsName)
{
    struct Case {
        char const* model;
        char const* node;
        char const* name;
    } const cases[] = {{"zelnet_4_ss_lv2", "7", "zelnet_7_ss_lv2"}, {"zelnet_4_ss_lv2", "4", "zelnet_4_ss_lv2"},
                       {"zelnet_10_ss_lv8", "10", "zelnet_10_ss_lv8"}, {"zelnet_4_ss_lv2", "12", "zelnet_12_ss_lv2"},
                       {"zelnet_4_ss_lv2", "0", "zelnet_4_ss_lv2"}, {"zelnet_4_ss_lv2", "65", "zelnet_4_ss_lv2"},
                       {"zelnet_4_ss_lv2", "7x", "zelnet_4_ss_lv2"}, {"zelnet_4_ss_lv2", "", "zelnet_4_ss_lv2"},
                       {"zelnet_4_ss_lv2", nullptr, "zelnet_4_ss_lv2"}, {"plain", "7", "plain"}};
    for (Case const& c : cases) {
        char out[64];
        slaveModelNameForNode(c.model, c.node, out, sizeof out);
        EXPECT_STREQ(out, c.name) << c.model << " at " << (c.node ? c.node : "(none)");
    }
}

// The keys are element indices. In 44 + 71 + 2, 44 is where solver 1's first mask parameter
// starts, 71 is the dimension field of pfMaxIterations within the group, and 2 steps over rows and
// columns to the value, 100. Elements 44 + 36 and 44 + 37 are the zero dimensions of fmuPath,
// which has no data field.
TEST(SlaveRecords, InitialParametersHoldTheModelValues)
{
    SlaveParameters const p = slaveInitialParameters(kZelnet4SsLv2);
    double const* d = asDoubles(p);
    std::map<int, double> const at = {
        {0, 6374.144710164235}, {3, 0.2645245657802096}, {4, -119.7354754342198}, {5, 120.2645245657802},
        {6, 3.86}, {11, 11.34}, {12, 120}, {16, 120}, {17, 1}, {18, 1}, {19, 1}, {22, 0}, {25, 0.01},
        {26, 0}, {27, 0}, {28, 0}, {29, 0}, {32, 1}, {38, 5}, {41, 0.01}, {42, 0.5}, {43, 0.5},
        {44 + 10 + 2, 0.01}, {143, 0.017453292519943295}, {145, 1e-06}, {146, 0.5},
        {44 + 36, 0}, {44 + 37, 0}, {44 + 68 + 2, 1}, {44 + 71 + 2, 100}, {44 + 74 + 2, 0.001},
        {44 + 83 + 2, 1}, {562, 1}, {564, 1}, {567, 1}, {576, 0}, {577, 1}, {578, 32}, {579, 'm'},
        {610, 'e'}, {611, -1}, {612, -1}};
    for (auto const& [index, value] : at) EXPECT_EQ(d[index], value) << "element " << index;
    std::string name, workbook;
    // Text is stored as one character code per double, after the two dimensions: the name starts
    // at 44 + 2, the workbook at 44 + 13 + 2.
    for (int i = 0; i < 8; ++i) name += static_cast<char>(d[44 + 2 + i]);
    for (int i = 0; i < 12; ++i) workbook += static_cast<char>(d[44 + 15 + i]);
    EXPECT_EQ(name, "System41");
    EXPECT_EQ(workbook, "LV_CP_pf.xls");
}

// The name parameter is two dimensions, the six letters of "System", then two digits, which puts
// the digits at elements 8 and 9 from the parameter's start, 52 and 53 for the first block.
TEST(SlaveRecords, TheFiveExecutablesDifferOnlyInTheTenDigitsOfTheirSolverNames)
{
    SlaveParameters const first = slaveInitialParameters(kAll[0]);
    for (SlaveIdentity const& id : kAll) {
        SCOPED_TRACE(id.model);
        SlaveParameters const p = slaveInitialParameters(id);
        std::vector<int> differ;
        // Comparing bytes rather than values also tells 0.0 from -0.0.
        for (int i = 0; i < 613; ++i)
            if (std::memcmp(&asDoubles(p)[i], &asDoubles(first)[i], sizeof(double)) != 0) differ.push_back(i);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(asDoubles(p)[44 + 104 * k + 8], id.blocks[k][1]);
            EXPECT_EQ(asDoubles(p)[44 + 104 * k + 9], id.blocks[k][2]);
        }
        // A difference ahead of element 44 gives a negative remainder and fails here.
        for (int i : differ) EXPECT_TRUE((i - 44) % 104 == 8 || (i - 44) % 104 == 9) << "element " << i;
        // Five blocks with two digits each give at most ten differences. There can be fewer, since
        // two models may share a digit, and the reference compared with itself gives none.
        EXPECT_LE(differ.size(), 10u);
        EXPECT_EQ(id.numBlocks, std::string(id.model) == "zelnet_6_ss_lv4" ? 151 : 139);
    }
}

// The comparison is strict: with both thresholds at 0.5, a step signal of exactly 0.5 keeps the
// defaults. Above it, an angle of 10 and an offset of 120 give 10, -110 and 130.
TEST_F(SlaveTest, SolverInputsTakeTheReceivedValuesOnlyAboveTheThreshold)
{
    struct Case {
        double r4;
        bool received;
    } const cases[] = {{0.0, false}, {0.5, false}, {NAN, false}, {0.5000000001, true}, {1.0, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.r4);
        received(0.3, 0.9, 6000.0, 10.0, c.r4);
        SlaveSolverSignals s{};
        slaveSolverInputs(P, 2, B.received, &s);
        if (c.received) {
            double const in0[6] = {6000, 6000, 6000, 10, -110, 130}, in1[6] = {0.3, 0.3, 0.3, 0.9, 0.9, 0.9};
            for (int i = 0; i < 6; ++i) EXPECT_EQ(s.in0[i], in0[i]);
            for (int i = 0; i < 6; ++i) EXPECT_EQ(s.in1[i], in1[i]);
        } else {
            for (int i = 0; i < 6; ++i) EXPECT_EQ(s.in0[i], P.defaultPhasor[i]);
            for (int i = 0; i < 6; ++i) EXPECT_EQ(s.in1[i], P.defaultSecond[i]);
        }
    }
}

// The magnitude and angle received are the first and fourth defaults, so the other two angles come
// from subtracting and adding 120. Comparing bytes demands that these results round to the very
// doubles stored as defaults.
TEST_F(SlaveTest, TheMastersDefaultValuesReproduceTheDefaultPhasorExactly)
{
    received(3.86, 11.34, 6374.144710164235, 0.2645245657802096, 1.0);
    SlaveSolverSignals s{};
    slaveSolverInputs(P, 0, B.received, &s);
    EXPECT_EQ(0, std::memcmp(s.in0, P.defaultPhasor, sizeof s.in0));
    EXPECT_EQ(0, std::memcmp(s.in1, P.defaultSecond, sizeof s.in1));
}

// Solver index k is child 3 + k, so solver[3] is child 6 and phaseOffset2 belongs to child 4.
// Raising threshold0 to 2 holds back in0 alone; in1 has its own threshold and still takes the
// received 0.3.
TEST_F(SlaveTest, EachBlocksThresholdsAndOffsetAreItsOwn)
{
    P.solver[3].threshold0[0] = 2.0;  // block 4's voltage selector stays on the defaults
    P.phaseOffset2[0] = 100.0;
    received(0.3, 0.9, 6000.0, 10.0, 1.0);
    slaveOutput(kids.r, calls);
    EXPECT_EQ(kids.inputsSeen[6].in0[0], P.defaultPhasor[0]);
    EXPECT_EQ(kids.inputsSeen[6].in1[0], 0.3);
    for (int child : {3, 5, 7}) EXPECT_EQ(kids.inputsSeen[child].in0[4], -110.0) << child;
    // The changed offset of 100 gives 10 - 100 = -90 and 10 + 100 = 110.
    EXPECT_EQ(kids.inputsSeen[4].in0[4], -90.0);
    EXPECT_EQ(kids.inputsSeen[4].in0[5], 110.0);
}

// Equality is exact, so regrouping the products or sums, or fusing a multiply with an add, can
// fail this test by a last bit. For scale, the phases add up to about 6487 before the power gain
// of 1e-6, which gives p near 0.0065.
TEST_F(SlaveTest, BlockPowerIsXTimesConjugateYInTheModelsOrder)
{
    // Golden values from an independent evaluation of the same operation order in IEEE doubles.
    SlaveSolverSignals s{};
    double const o1[6] = {230.1, 229.7, 231.2, 0.5, -119.3, 120.8}, o2[6] = {10.2, 11.3, 9.8, -25.1, -145.7, 95.3};
    std::memcpy(s.out1, o1, sizeof o1);
    std::memcpy(s.out2, o2, sizeof o2);
    double p = 0, q = 0;
    slaveBlockPower(P.solver[0], s, &p, &q);
    EXPECT_EQ(p, 0x1.a91abcb82ad73p-8);
    EXPECT_EQ(q, 0x1.9c0b54b6812d2p-9);
}

// From the inside, 1 + 1 = 2 and -1e16 + 2 is exact. Doubles of this size are 2 apart, so adding 1
// falls on a tie that rounds to -1e16 + 4, and adding 1e16 leaves 4. From the left, 1e16 + 1
// rounds back to 1e16, which cancels and leaves 1 + 1 = 2.
TEST_F(SlaveTest, TotalsAreNestedFromTheLastBlock)
{
    // Block powers 1e16, 1, -1e16, 1, 1: the nested order gives 4, a left-to-right sum 2.
    double const v[5] = {1e16, 1.0, -1e16, 1.0, 1.0};
    for (int k = 0; k < 5; ++k) {
        // With a unit gain, zero angles and a current of 1 in one phase, each block's power is
        // exactly v[k].
        P.solver[k].powerGain[0] = 1.0;
        kids.out1[3 + k] = {v[k], 0, 0, 0, 0, 0};
        kids.out2[3 + k] = {1.0, 0, 0, 0, 0, 0};
    }
    slaveOutput(kids.r, calls);
    EXPECT_EQ(B.totalP[0], 4.0);
    EXPECT_EQ(B.totalQ[0], 0.0);
}

TEST_F(SlaveTest, OutputRunsTheChildrenInOrderAndSendsThePreviousTotals)
{
    kids.out1[3] = {200, 200, 200, 0, -120, 120};
    kids.out2[3] = {5, 5, 5, 0, -120, 120};
    slaveOutput(kids.r, calls);
    std::vector<std::string> const order = {"out0", "out1", "out2", "out3", "out4", "out5", "out6", "out7", "out8"};
    EXPECT_EQ(kids.calls, order);
    // The first step sends 0 and 0; the powers of step n go out in step n + 1.
    EXPECT_EQ(B.delayed[0], 0.0);
    EXPECT_EQ(B.delayed[1], 0.0);
    double const p = B.totalP[0], q = B.totalQ[0];
    // The voltage and current angles are equal, so three phases of 200 * 5 give 3000, scaled to
    // 0.003. The tolerance covers the rounding of the sines and cosines.
    EXPECT_NEAR(p, 3 * 200 * 5 * 1e-6, 1e-15);
    // The update moves the totals into the states, and the next output copies them to B.delayed
    // before the send child runs.
    slaveUpdate(kids.r, calls);
    slaveOutput(kids.r, calls);
    EXPECT_EQ(B.delayed[0], p);
    EXPECT_EQ(B.delayed[1], q);
    EXPECT_EQ(kids.stops, 0);
}

// The stop signal is the sum of increment and state, so either one can raise it, whatever its
// sign. NaN counts because it compares unequal to zero.
TEST_F(SlaveTest, ANonZeroOrNaNStopCounterRequestsTheStop)
{
    struct Case {
        double increment, state;
        int stops;
    } const cases[] = {{0, 0, 0}, {1, 0, 1}, {-0.5, 0, 1}, {NAN, 0, 1}, {0, NAN, 1}, {0, 2, 1}};
    for (Case const& c : cases) {
        P.stopIncrement[0] = c.increment;
        DW.stopCounter = c.state;
        // The recorder accumulates requests, so the count starts again for each case.
        kids.stops = 0;
        slaveOutput(kids.r, calls);
        EXPECT_EQ(kids.stops, c.stops) << c.increment << " " << c.state;
    }
}

TEST_F(SlaveTest, StartInitialisesReceiveBeforeSendAndStopsAtTheFirstError)
{
    P.stopInitial[0] = 3;
    P.delayInitial[1] = 4;
    slaveStart(kids.r, calls);
    std::vector<std::string> const all = {"start3", "start4", "start5", "start6", "start7", "init1", "init2", "init3",
                                          "init4", "init5", "init6", "init7", "init8", "init0"};
    EXPECT_EQ(kids.calls, all);
    EXPECT_EQ(kids.sizes, 1);
    EXPECT_EQ(DW.stopCounter, 3.0);
    EXPECT_EQ(DW.delayedTotals[1], 4.0);

    struct Case {
        char const* failOn;
        size_t calls;
        bool statesLoaded;
    } const cases[] = {{"start4", 2, false}, {"start7", 5, false}, {"init2", 7, true}, {"init8", 13, true}, {"init0", 14, true}};
    // The expected lengths count the failing call. "init2" comes after five starts and init1,
    // which makes 7. The states are loaded between the starts and the initialisations, so a failed
    // start leaves them at zero. "init0" still gives all 14 calls, because it is the last one.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.failOn);
        // A new recorder is needed because the error status stays set, and new work states show
        // whether this run loaded them.
        Children k;
        SlaveWork dw{};
        k.r = SlaveRecords{&P, &B, &dw};
        k.failOn = c.failOn;
        slaveStart(k.r, k.calls_());
        EXPECT_EQ(k.calls.size(), c.calls);
        EXPECT_EQ(k.sizes, c.statesLoaded ? 1 : 0);
        EXPECT_EQ(dw.stopCounter, c.statesLoaded ? 3.0 : 0.0);
    }
}

// slaveUpdate stores the states before it calls any solver, so a failure cannot hold them back;
// the clock is advanced after the last solver has succeeded.
TEST_F(SlaveTest, AFailedSolverUpdateKeepsTheClockButNotTheStates)
{
    B.stopSum[0] = 0;
    B.totalP[0] = 1.25;
    B.totalQ[0] = -0.5;
    slaveUpdate(kids.r, calls);
    EXPECT_EQ(kids.clock, 1);
    EXPECT_EQ(kids.calls, (std::vector<std::string>{"update3", "update4", "update5", "update6", "update7"}));

    kids.calls.clear();
    kids.failOn = "update5";
    B.totalP[0] = 2.5;
    slaveUpdate(kids.r, calls);
    // The clock still shows the one advance of the first update, and the three calls are update3,
    // update4 and the failing update5.
    EXPECT_EQ(kids.clock, 1);
    EXPECT_EQ(kids.calls.size(), 3u);
    EXPECT_EQ(DW.delayedTotals[0], 2.5);
    EXPECT_EQ(DW.delayedTotals[1], -0.5);
}

// The error is set beforehand to show that slaveTerminate does not consult it: children 0 to 8 are
// all ended, in ascending order.
TEST_F(SlaveTest, TerminateReachesEveryChildEvenAfterAnError)
{
    kids.error = true;
    slaveTerminate(calls);
    ASSERT_EQ(kids.calls.size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(kids.calls[i], "term" + std::to_string(i));
}

}  // namespace
