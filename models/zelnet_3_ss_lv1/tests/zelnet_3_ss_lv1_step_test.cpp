// The slave partition lv1's arithmetic: golden values of the bit-exact power sums, the input
// selectors with their own thresholds and phase offsets, the stop counter and the delayed totals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../zelnet_3_ss_lv1_step.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Vec6 = std::array<double, 6>;

// Copying six doubles into a std::array lets EXPECT_EQ compare a whole vector at once, so a
// mismatch in one element fails the check of that block's input.
Vec6 vec(const double* v) { return {v[0], v[1], v[2], v[3], v[4], v[5]}; }
void set(double* v, const Vec6& values) {
    for (int i = 0; i < 6; ++i) v[i] = values[i];
}

struct Step {
    Lv1::Params p = zelnet_3_ss_lv1_P;
    Lv1::BlockIO b{};
    Lv1::Work dw{};

    // These four tables are indexed by block number k in registration order: 0 = B36, 1 = B39, 2 =
    // B33, 3 = B34, 4 = B35. They must follow the order of kSolvers in the step code, or a test
    // would read one block while the code writes another. They point into this object's own b, so
    // b has to be declared before them, and a copied Step would still point at the original's
    // signals.
    double* in0s[5] = {b.B36_In0, b.B39_In0, b.B33_In0, b.B34_In0, b.B35_In0};
    double* in1s[5] = {b.B36_In1, b.B39_In1, b.B33_In1, b.B34_In1, b.B35_In1};
    double* out1[5] = {b.B36_Out1, b.B39_Out1, b.B33_Out1, b.B34_Out1, b.B35_Out1};
    double* out2[5] = {b.B36_Out2, b.B39_Out2, b.B33_Out2, b.B34_Out2, b.B35_Out2};

    Vec6 in0(int k) const { return vec(in0s[k]); }
    Vec6 in1(int k) const { return vec(in1s[k]); }
    Vec6 defaultPhasor() const { return vec(p.DefaultPhasor); }
    Vec6 defaultSecond() const { return vec(p.DefaultSecond); }
    void received(double r0, double r1, double r2, double r3, double r4) {
        const double r[5] = {r0, r1, r2, r3, r4};
        for (int i = 0; i < 5; ++i) b.Received[i] = r[i];
    }
    // Needs Received to be set first, since the selectors read it for all five blocks.
    void allInputs() {
        for (int k = 0; k < Lv1::kNumSolvers; ++k) Lv1::solverInputs(p, b, k);
    }
};

// Expected bits computed apart, in the same operation order.
TEST(Lv1Step, GoldenTotalsAreBitExact) {
    Step s;
    // Hexadecimal literals give the doubles to the last bit, so the exact comparisons below catch
    // even a changed order of additions.
    const double blockActive[5] = {0x1.fd546beaa9c10p-8, 0x1.04afe76b55a1ep-7, 0x1.0abc518b73e48p-7,
                                   0x1.10cf00298997fp-7, 0x1.16e780999f2a1p-7};
    const double blockReactive[5] = {0x1.dd1b5031795f2p-9, 0x1.e121276d61a03p-9, 0x1.e4f90f4c51f75p-9,
                                     0x1.e8a3ba0963e44p-9, 0x1.ec21e55cfa581p-9};
    Lv1::Power powers[5];
    for (int k = 0; k < 5; ++k) {
        set(s.out1[k], {230.1 + k, 229.7 - k, 231.3 + 0.5 * k, -0.4 + k, -120.6 + k, 119.8 - k});
        set(s.out2[k], {12.5 + k, 11.75 + 0.25 * k, 13.0 - 0.5 * k, -25.0 + k, -146.0 + 2 * k, 94.5 - k});
        // The outputs depend on k, so the blocks have different powers and a block that reads its
        // neighbour's signals is noticed.
        powers[k] = Lv1::blockPower(s.p, s.b, k);
        EXPECT_EQ(powers[k].active, blockActive[k]) << "block " << k;
        EXPECT_EQ(powers[k].reactive, blockReactive[k]) << "block " << k;
    }
    Lv1::totals(s.b, powers);
    EXPECT_EQ(s.b.TotalActive[0], 0x1.4d733bebd1ca4p-5);
    EXPECT_EQ(s.b.TotalReactive[0], 0x1.2eff64ca31666p-6);
}

TEST(Lv1Step, TotalsNestFromTheLastBlock) {
    Step s;
    // 1 + (1e16 + (-1e16 + ...)) keeps the 1; a left-to-right sum would lose it.
    Lv1::Power powers[5] = {{1.0, 0.0}, {1e16, 0.0}, {-1e16, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
    // From the inside out: -1e16 + 0 = -1e16, then 1e16 - 1e16 = 0, then 1 + 0 = 1. From the left,
    // 1 + 1e16 rounds to 1e16 and the result would be 0.
    Lv1::totals(s.b, powers);
    EXPECT_EQ(s.b.TotalActive[0], 1.0);
}

TEST(Lv1Step, EqualPhasorsGiveNoReactivePower) {
    Step s;
    set(s.out1[1], {230.0, 231.0, 229.0, 10.0, -110.0, 130.0});
    set(s.out2[1], vec(s.out1[1]));
    // With equal phasors and equal angle gains, yr equals xr and yn equals -xi, so each phase's
    // reactive part is xr * xi - xr * xi, exactly 0. The active part is the squared magnitude,
    // which the cosine and sine round slightly, hence the tolerance below.
    const Lv1::Power power = Lv1::blockPower(s.p, s.b, 1);
    EXPECT_EQ(power.reactive, 0.0);
    EXPECT_NEAR(power.active, (230.0 * 230.0 + 231.0 * 231.0 + 229.0 * 229.0) * 1e-06, 1e-15);
}

TEST(Lv1Step, InputsSelectTheReceivedValuesAboveTheThreshold) {
    struct Case {
        double r4;
        bool received;
    } cases[] = {{0.5, false}, {0.5000001, true}, {kNaN, false}, {0.0, false}, {1.0, true}};
    // The comparison is strict, so 0.5 itself still selects the defaults, and NaN does too because
    // it compares false.
    for (const Case& c : cases) {
        Step s;
        s.received(1.5, 2.5, 6000.0, 10.0, c.r4);
        s.allInputs();
        for (int k = 0; k < 5; ++k) {
            // Input 0 holds three magnitudes, then three angles: 10, 10 - 120 = -110 and 10 + 120
            // = 130.
            const Vec6 want0 = c.received ? Vec6{6000.0, 6000.0, 6000.0, 10.0, -110.0, 130.0} : s.defaultPhasor();
            const Vec6 want1 = c.received ? Vec6{1.5, 1.5, 1.5, 2.5, 2.5, 2.5} : s.defaultSecond();
            EXPECT_EQ(s.in0(k), want0) << "r4 " << c.r4 << " block " << k;
            EXPECT_EQ(s.in1(k), want1) << "r4 " << c.r4 << " block " << k;
        }
    }
}

TEST(Lv1Step, TheDefaultVoltagesAreReproducedExactly) {
    Step s;
    // The selected branch runs here, since 1.0 is above 0.5. Its angles must round to the stored
    // defaults: 0.2645245657802096 minus and plus 120 has to give the same bits as elements 4 and
    // 5 of DefaultPhasor.
    s.received(3.86, 11.34, 6374.144710164235, 0.2645245657802096, 1.0);
    s.allInputs();
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(s.in0(k), s.defaultPhasor()) << "block " << k;
        EXPECT_EQ(s.in1(k), s.defaultSecond()) << "block " << k;
    }
}

// Thresholds belong to the block's group (registration order); phase offsets are stored in name
// order (B33, B34, B35, B36, B39).
TEST(Lv1Step, EachBlockHasItsOwnThresholdsAndPhaseOffset) {
    Step s;
    s.received(1.5, 2.5, 6000.0, 10.0, 1.0);
    s.p.B33_Threshold0[0] = 2.0;          // block 2: input 0 falls back to the defaults
    s.p.B39_Threshold1[0] = 2.0;          // block 1: input 1 falls back
    double* offsets = s.p.B33_PhaseOffset;  // elements 12 to 16
    offsets[3] = 90.0;                    // element 15: B36 (block 0)
    offsets[4] = 60.0;                    // element 16: B39 (block 1)
    // Block 0 now gets 10 - 90 = -80 and 10 + 90 = 100, block 1 gets 10 - 60 = -50 and 10 + 60 =
    // 70. A raised threshold of 2.0 is above r4 = 1.0 and affects one input of one block.
    s.allInputs();
    EXPECT_EQ(s.in0(0), (Vec6{6000.0, 6000.0, 6000.0, 10.0, -80.0, 100.0}));
    EXPECT_EQ(s.in0(1), (Vec6{6000.0, 6000.0, 6000.0, 10.0, -50.0, 70.0}));
    EXPECT_EQ(s.in1(1), s.defaultSecond());
    EXPECT_EQ(s.in0(2), s.defaultPhasor());
    EXPECT_EQ(s.in1(2), (Vec6{1.5, 1.5, 1.5, 2.5, 2.5, 2.5}));
    EXPECT_EQ(s.in0(3), (Vec6{6000.0, 6000.0, 6000.0, 10.0, -110.0, 130.0}));
    // Element 12 is B33's offset: block 2 again, once its input 0 is selected.
    s.p.B33_Threshold0[0] = 0.5;
    // While block 2 took the default phasor its offset had no effect, so it is tested after the
    // threshold is back at 0.5: 10 - 30 = -20 and 10 + 30 = 40.
    offsets[0] = 30.0;
    s.allInputs();
    EXPECT_EQ(s.in0(2), (Vec6{6000.0, 6000.0, 6000.0, 10.0, -20.0, 40.0}));
    EXPECT_EQ(s.in0(4), (Vec6{6000.0, 6000.0, 6000.0, 10.0, -110.0, 130.0}));
}

TEST(Lv1Step, StopCounterAndDelayedTotals) {
    struct Case {
        double increment, state;
        bool stop;
    } cases[] = {{0.0, 0.0, false}, {0.25, 0.0, true}, {kNaN, 0.0, true}, {0.0, kNaN, true}};
    for (const Case& c : cases) {
        Step s;
        s.p.StopIncrement[0] = c.increment;
        s.dw.State0 = c.state;
        EXPECT_EQ(Lv1::stopAndDelays(s.p, s.b, s.dw), c.stop) << c.increment << " " << c.state;
    }
    Step s;
    s.p.StopIncrement[0] = 0.25;
    s.dw.State1[0] = 4.0;
    s.dw.State1[1] = -3.0;
    s.b.TotalActive[0] = 9.0;
    s.b.TotalReactive[0] = 8.0;
    Lv1::stopAndDelays(s.p, s.b, s.dw);
    // The delayed totals come from State1, not from the 9 and 8 now in the total signals; those
    // reach State1 in updateStates and would be sent one step later.
    EXPECT_EQ(s.b.DelayedTotals[0], 4.0);
    EXPECT_EQ(s.b.DelayedTotals[1], -3.0);
    Lv1::updateStates(s.b, s.dw);
    EXPECT_EQ(s.dw.State0, 0.25);
    EXPECT_EQ(s.dw.State1[0], 9.0);
    EXPECT_EQ(s.dw.State1[1], 8.0);
    // The counter grows by the increment every step.
    Lv1::stopAndDelays(s.p, s.b, s.dw);
    // State0 holds 0.25 from the update, so the second sum is 0.25 + 0.25.
    EXPECT_EQ(s.b.StopSum[0], 0.5);
}

}  // namespace
