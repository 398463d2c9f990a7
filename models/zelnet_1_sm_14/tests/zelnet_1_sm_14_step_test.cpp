// The master partition's arithmetic: golden values of the bit-exact step, the branch cases of its
// two complex divisions, the guarded divisions (no non-finite value ever reaches the slaves), the
// step signal, the power sums and the stop counter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../zelnet_1_sm_14_step.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Step {
    Sm14::Params p = zelnet_1_sm_14_P;
    Sm14::BlockIO b{};
    Sm14::Work dw{};

    void outputs(const double (&out)[8]) {
        double* o[8] = {b.Out0, b.Out1, b.Out2, b.Out3, b.Out4, b.Out5, b.Out6, b.Out7};
        for (int k = 0; k < 8; ++k) *o[k] = out[k];
    }
    void previous(double zr, double zi, double em, double ea) {
        dw.State1[0] = zr;
        dw.State1[1] = zi;
        dw.State2[0] = em;
        dw.State2[1] = ea;
    }
    bool sentFinite() const {
        return std::isfinite(b.Zr[0]) && std::isfinite(b.Zi[0]) && std::isfinite(b.Em[0]) && std::isfinite(b.Ea[0]);
    }
};

// Expected bits computed apart, in the same operation order as the output function.
TEST(Sm14Step, GoldenValuesAreBitExact) {
    struct Case {
        double out[8];
        double zr, zi, em, ea;
    } cases[] = {
        {{0.012, 0.034, 1.02, -29.5, 0.98, -1.3, 3.2, 1.4},  // |Y| > |Z|
         0x1.73163da52828ap+0, 0x1.07987ed694cffp+2, 0x1.8b422a28e8795p+12, -0x1.e6bc52b3299ffp-2},
        {{0.0021, -0.0007, 0.87, 12.25, 1.05, -0.2, 0.55, -2.75},  // |Y| < |Z|
         0x1.04365f2638d0ap-2, -0x1.5ae19186f194ep-4, 0x1.a136b370bbd87p+12, -0x1.a6890e582e820p-3},
    };
    for (const Case& c : cases) {
        Step s;
        s.outputs(c.out);
        Sm14::phasors(s.p, s.b, s.dw);
        EXPECT_EQ(s.b.Zr[0], c.zr);
        EXPECT_EQ(s.b.Zi[0], c.zi);
        EXPECT_EQ(s.b.Em[0], c.em);
        EXPECT_EQ(s.b.Ea[0], c.ea);
    }
}

TEST(Sm14Step, ReciprocalCases) {
    struct Case {
        double y, z, re, im;
    } cases[] = {
        {4.0, 0.0, 0.25, 0.0},        // Z = 0
        {0.0, -8.0, 0.0, 0.125},      // Y = 0
        {2.0, 2.0, 0.25, -0.25},      // |Y| = |Z|, both positive
        {-2.0, 2.0, -0.25, -0.25},    // the signs decide
        {2.0, -2.0, 0.25, 0.25},
        {4.0, 2.0, 0.2, -0.1},        // |Y| > |Z|
        {2.0, 4.0, 0.1, -0.2},        // |Y| < |Z|
    };
    for (const Case& c : cases) {
        const Sm14::Complex w = Sm14::reciprocal(c.y, c.z);
        EXPECT_DOUBLE_EQ(w.re, c.re) << c.y << " " << c.z;
        EXPECT_DOUBLE_EQ(w.im, c.im) << c.y << " " << c.z;
    }
    // A NaN is non-zero and its comparison unordered: the last case.
    EXPECT_TRUE(std::isnan(Sm14::reciprocal(kNaN, 1.0).re));
}

TEST(Sm14Step, QuotientCases) {
    struct Case {
        Sm14::Complex n, d, q;
    } cases[] = {
        {{6.0, 0.0}, {2.0, 0.0}, {3.0, 0.0}},      // D_i = 0, N_i = 0
        {{0.0, 6.0}, {2.0, 0.0}, {0.0, 3.0}},      // D_i = 0, N_r = 0
        {{6.0, 4.0}, {2.0, 0.0}, {3.0, 2.0}},      // D_i = 0
        {{0.0, 6.0}, {0.0, 2.0}, {3.0, 0.0}},      // D_r = 0, N_r = 0
        {{6.0, 0.0}, {0.0, 2.0}, {0.0, -3.0}},     // D_r = 0, N_i = 0
        {{6.0, 4.0}, {0.0, 2.0}, {2.0, -3.0}},     // D_r = 0
        {{1.0, 3.0}, {1.0, 1.0}, {2.0, 1.0}},      // |D_r| = |D_i|
        {{5.0, 5.0}, {2.0, 1.0}, {3.0, 1.0}},      // |D_r| > |D_i|
        {{5.0, 5.0}, {1.0, 2.0}, {3.0, -1.0}},     // |D_r| < |D_i|
    };
    for (const Case& c : cases) {
        const Sm14::Complex q = Sm14::quotient(c.n, c.d);
        EXPECT_DOUBLE_EQ(q.re, c.q.re) << c.n.re << "+j" << c.n.im << " / " << c.d.re << "+j" << c.d.im;
        EXPECT_DOUBLE_EQ(q.im, c.q.im) << c.n.re << "+j" << c.n.im << " / " << c.d.re << "+j" << c.d.im;
    }
}

// Y = Z = 0 (out 6 = out 7 = 0, or a zero magnitude m) has no reciprocal: z takes its limit
// B = out 0 + j out 1 instead of the NaN that 1/0 would send to every slave.
TEST(Sm14Step, ZeroAdmittanceGivesTheLimitNotNaN) {
    struct Case {
        const char* what;
        double out[8];
    } cases[] = {
        {"out 6 = out 7 = 0", {0.012, 0.034, 1.02, -29.5, 0.98, -1.3, 0.0, 0.0}},
        {"m = 0", {0.012, 0.034, 1.02, -29.5, 0.0, -1.3, 3.2, 1.4}},
    };
    for (const Case& c : cases) {
        Step s;
        s.previous(7.0, 7.0, 7.0, 7.0);
        s.outputs(c.out);
        Sm14::phasors(s.p, s.b, s.dw);
        EXPECT_EQ(s.b.Zr[0], 0.012 * 121) << c.what;
        EXPECT_EQ(s.b.Zi[0], 0.034 * 121) << c.what;
        EXPECT_TRUE(s.sentFinite()) << c.what;
        EXPECT_NE(s.b.Em[0], 7.0) << c.what;
    }
}

// Where the quotient divides by zero (A = B) or the solver gives non-finite outputs, the sent
// values keep those of the previous step.
TEST(Sm14Step, NonFiniteResultsKeepThePreviousValues) {
    // m = 1, Y = 1, Z = 0: A = 1 = B, so D = 0.
    Step equal;
    equal.previous(1.5, -2.5, 6300.0, 12.0);
    equal.outputs({1.0, 0.0, 1.02, -29.5, 1.0, 0.0, 100.0, 0.0});
    Sm14::phasors(equal.p, equal.b, equal.dw);
    EXPECT_EQ(equal.b.Zr[0], 1.5);
    EXPECT_EQ(equal.b.Zi[0], -2.5);
    EXPECT_TRUE(equal.sentFinite());

    struct Case {
        const char* what;
        double out[8];
        bool zKept, eKept;
    } cases[] = {
        {"NaN out 0", {kNaN, 0.034, 1.02, -29.5, 0.98, -1.3, 3.2, 1.4}, true, false},
        {"infinite out 2", {0.012, 0.034, kInf, -29.5, 0.98, -1.3, 3.2, 1.4}, false, true},
        {"NaN out 4", {0.012, 0.034, 1.02, -29.5, kNaN, -1.3, 3.2, 1.4}, true, true},
        {"infinite out 6", {0.012, 0.034, 1.02, -29.5, 0.98, -1.3, kInf, 1.4}, false, false},
    };
    for (const Case& c : cases) {
        Step s;
        s.previous(1.5, -2.5, 6300.0, 12.0);
        s.outputs(c.out);
        Sm14::phasors(s.p, s.b, s.dw);
        EXPECT_TRUE(s.sentFinite()) << c.what;
        EXPECT_EQ(s.b.Zr[0] == 1.5 && s.b.Zi[0] == -2.5, c.zKept) << c.what;
        EXPECT_EQ(s.b.Em[0] == 6300.0 && s.b.Ea[0] == 12.0, c.eKept) << c.what;
    }
}

TEST(Sm14Step, MagnitudeAndAngleOfZeroAndOfAQuarterTurn) {
    // V = 0 (so z = B 121) and E = 0: U = S = 0.
    Step zero;
    zero.outputs({0.012, 0.034, 0.0, 0.0, 0.0, 0.0, 3.2, 1.4});
    Sm14::phasors(zero.p, zero.b, zero.dw);
    EXPECT_EQ(zero.b.Em[0], 0.0);
    EXPECT_EQ(zero.b.Ea[0], 0.0);
    // V = 0, z_r = 0 and E real: U = 0 with S > 0.
    Step quarter;
    quarter.outputs({0.0, 0.034, 1.0, 0.0, 0.0, 0.0, 3.2, 1.4});
    Sm14::phasors(quarter.p, quarter.b, quarter.dw);
    EXPECT_GT(quarter.b.Em[0], 0.0);
    EXPECT_DOUBLE_EQ(quarter.b.Ea[0], 90.0);
}

TEST(Sm14Step, StepSignalTurnsOnAtOnePointFive) {
    Step s;
    EXPECT_FALSE(Sm14::delaysAndStep(s.p, s.b, s.dw, 149 * 0.01));
    EXPECT_EQ(s.b.StepSignal[0], 0.0);
    Sm14::delaysAndStep(s.p, s.b, s.dw, (150 + 0 * 4294967296.0) * 0.01);
    EXPECT_EQ(s.b.StepSignal[0], 1.0);
}

TEST(Sm14Step, DelayedValuesAreThePreviousStates) {
    Step s;
    s.previous(1.0, 2.0, 3.0, 4.0);
    s.b.Zr[0] = 9.0;
    Sm14::delaysAndStep(s.p, s.b, s.dw, 0.0);
    EXPECT_EQ(s.b.DelayedZ[0], 1.0);
    EXPECT_EQ(s.b.DelayedZ[1], 2.0);
    EXPECT_EQ(s.b.DelayedE[0], 3.0);
    EXPECT_EQ(s.b.DelayedE[1], 4.0);
    s.b.Zr[0] = 5.0;
    s.b.Zi[0] = 6.0;
    s.b.Em[0] = 7.0;
    s.b.Ea[0] = 8.0;
    s.b.StopSum[0] = 0.5;
    Sm14::updateStates(s.b, s.dw);
    EXPECT_EQ(s.dw.State0, 0.5);
    EXPECT_EQ(s.dw.State1[1], 6.0);
    EXPECT_EQ(s.dw.State2[0], 7.0);
    EXPECT_EQ(s.dw.State2[1], 8.0);
}

TEST(Sm14Step, StopCounter) {
    struct Case {
        double increment, state;
        bool stop;
    } cases[] = {{0.0, 0.0, false}, {1.0, 0.0, true}, {kNaN, 0.0, true}, {0.0, kNaN, true}, {-1.0, 1.0, false}};
    for (const Case& c : cases) {
        Step s;
        s.p.StopIncrement[0] = c.increment;
        s.dw.State0 = c.state;
        EXPECT_EQ(Sm14::delaysAndStep(s.p, s.b, s.dw, 0.0), c.stop) << c.increment << " " << c.state;
    }
}

TEST(Sm14Step, PowersAreScaledSumsOnceTheStepSignalIsOn) {
    Step s;
    double* received[8] = {s.b.Receive_1, s.b.Receive_2, s.b.Receive_3, s.b.Receive_4,
                           s.b.Receive_5, s.b.Receive_6, s.b.Receive_7, s.b.Receive_8};
    for (double* r : received) {
        r[0] = 1.0;
        r[1] = 2.0;
    }
    s.b.StepSignal[0] = 0.0;
    Sm14::powers(s.p, s.b);
    EXPECT_EQ(s.b.ActivePower[0], 3.5);
    EXPECT_EQ(s.b.ReactivePower[0], 1.8);
    s.b.StepSignal[0] = 1.0;
    Sm14::powers(s.p, s.b);
    EXPECT_EQ(s.b.ActivePower[0], 8.0);
    EXPECT_EQ(s.b.ReactivePower[0], 16.0);
    // Added left to right in receive-block order: 1e19 + 100 loses the 100 before -1e19 cancels.
    for (double* r : received) r[0] = r[1] = 0.0;
    received[0][0] = 1e17;
    received[1][0] = 1.0;
    received[2][0] = -1e17;
    Sm14::powers(s.p, s.b);
    EXPECT_EQ(s.b.ActivePower[0], 0.0);
    // Each selector has its own threshold.
    s.p.ActiveThreshold[0] = 2.0;
    Sm14::powers(s.p, s.b);
    EXPECT_EQ(s.b.ActivePower[0], 3.5);
    EXPECT_EQ(s.b.ReactivePower[0], 0.0);
}

}  // namespace
