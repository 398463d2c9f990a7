// lv3 on a fixture: the partition registers for real (its children's registration, ports and
// sample times), then every child's method slots are replaced by recorders, so that the
// partition's own arithmetic, start-up order, update order and clock run on chosen block outputs.
// Golden values follow the documented operation order (the model and this test are compiled
// without contraction); the address tables are checked against the partition's published counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/TavoAddressTables.h"
#include "common/TavoPartitionData.h"
#include "executive/TavoExternal.h"
#include "executive/TavoInit.h"
#include "zelnet_5_ss_lv3/zelnet_5_ss_lv3.h"

namespace {

#define P zelnet_5_ss_lv3_P
#define B zelnet_5_ss_lv3_B
#define DW zelnet_5_ss_lv3_DW
// The registration builds its children inside this static root, so all tests of the fixture share
// one partition and SetUp has to clear what an earlier test left.
TavoRoot* const M = &zelnet_5_ss_lv3_M_;

// The values are child indices in registration order, and they are the numbers that appear in the
// log: "start2" is kB51 and "init0" is kSend2. Reordering the children means reordering this list
// and the expected logs.
enum { kSend2, kRecv1, kB51, kSend1, kB48, kB50, kB52, kB53, kWF1, kWF6, kMon, kWF4 };

// What the recorders saw, and the failures they inject.
struct Calls {
    // Start, initialise, update and terminate calls in the order they happen, as method name plus
    // child index. Output calls are not logged.
    std::vector<std::string> log;
    // Index of the child whose method is to report an error; -1 matches no child.
    int failStart = -1, failInit = -1, failUpdate = -1;
    // What the fake receive child delivers on each output call. The last value, 1.0, is above the
    // selector threshold of 0.5, so by default the solver blocks take the received values.
    double received[5] = {3.86, 11.34, 6374.144710164235, 0.2645245657802096, 1.0};
    // What the send child found at its input when its output method last ran.
    double sent[2] = {0, 0};
} gCalls;

// Pointer difference within the root's child array, so S must be one of its elements.
int indexOf(SimStruct* S) { return static_cast<int>(S - M->children); }
void record(const char* what, SimStruct* S) { gCalls.log.push_back(std::string(what) + std::to_string(indexOf(S))); }
// Logs before it fails, so the failing child is the last entry when the partition stops correctly.
// The init and update recorders work the same way.
void fakeStart(SimStruct* S) {
    record("start", S);
    if (indexOf(S) == gCalls.failStart) sfSetErrorStatus(S, "start failed");
}
void fakeInit(SimStruct* S) {
    record("init", S);
    if (indexOf(S) == gCalls.failInit) sfSetErrorStatus(S, "init failed");
}
// The receive child fills its output port, and the send child reads through its element pointers
// at the moment it is called, which shows whether the totals it saw were last step's. The other
// children do nothing, so the block outputs written by fixtureOutputs survive the step.
void fakeOutputs(SimStruct* S, int) {
    if (indexOf(S) == kRecv1) memcpy(sfGetOutputPortRealSignal(S, 0), gCalls.received, sizeof gCalls.received);
    if (indexOf(S) == kSend2) {
        const double* const* in = sfGetInputPortRealSignalPtrs(S, 0);
        gCalls.sent[0] = *in[0];
        gCalls.sent[1] = *in[1];
    }
}
// A call with a task id other than 1 is logged under a different word and so breaks the comparison
// with the expected log.
void fakeUpdate(SimStruct* S, int tid) {
    record(tid == 1 ? "update" : "update-wrong-tid", S);
    if (indexOf(S) == gCalls.failUpdate) sfSetErrorStatus(S, "update failed");
}
void fakeTerminate(SimStruct* S) { record("terminate", S); }

// Parameters as they were before registration and before any test changed them; SetUp restores
// them.
P_zelnet_5_ss_lv3_T gInitialP;
// Kept apart because SetUp clears the root's own field before the first test can look at it.
const char* gRegistrationError = nullptr;
std::vector<std::string> gPaths;

class Lv3Test : public ::testing::Test {
protected:
    // Runs once for the suite. The parameters are saved first, then the partition is registered,
    // and then the error and the paths are read from the root that the registration filled.
    static void SetUpTestSuite() {
        gInitialP = P;
        zelnet_5_ss_lv3();
        gRegistrationError = M->registrationError;
        for (int i = 0; i < LV3_NUM_CHILDREN; ++i) gPaths.push_back(sfGetPath(TavoPartition_Child(M, i)));
        pRtModel = M;
    }
    // Puts the shared partition back to a known start: parameters restored, signals and states
    // zero, errors and clocks cleared. UnitControlGoldenValuesAcrossThePhases also calls it by
    // hand between time points, so it must stay repeatable.
    void SetUp() override {
        gCalls = Calls{};
        P = gInitialP;
        memset(&B, 0, sizeof B);
        memset(&DW, 0, sizeof DW);
        M->errorStatus = nullptr;
        M->registrationError = nullptr;
        memset(&M->timing.clockTick, 0, sizeof M->timing.clockTick);
        memset(&M->timing.clockTickH, 0, sizeof M->timing.clockTickH);
        M->timing.tArray[0] = M->timing.tArray[1] = 0.0;
        M->timing.stopRequested = 0;
        for (int i = 0; i < LV3_NUM_CHILDREN; ++i) {
            SimStruct* S = TavoPartition_Child(M, i);
            // The five solver blocks get a start method and the rest get null, so the start log
            // also shows that children without one are passed over.
            S->mdlStart = (i == kB51 || i == kB48 || i == kB50 || i == kB52 || i == kB53) ? fakeStart : nullptr;
            S->mdlInitializeConditions = fakeInit;
            S->mdlOutputs = fakeOutputs;
            // Follows the slot set three lines above, so the solver blocks alone are given an
            // update.
            S->mdlUpdate = S->mdlStart != nullptr ? fakeUpdate : nullptr;
            S->mdlTerminate = fakeTerminate;
        }
    }
    // Sets both entries of the time array alike; the tick counters stay as they are, so use it
    // before an output call rather than to test the clock.
    void setTime(double t) { M->timing.tArray[0] = M->timing.tArray[1] = t; }
    // Solver block outputs 1 and 2 (voltages and currents) of all five blocks, and block 51's
    // unit outputs 7 (voltages) and 8 (bus angles).
    void fixtureOutputs() {
        // The order 51, 48, 50, 52, 53 is the registration order of the solver blocks, and the
        // sums of the totals depend on it.
        double* v[5] = {B.B51.out1, B.B48.out1, B.B50.out1, B.B52.out1, B.B53.out1};
        double* i[5] = {B.B51.out2, B.B48.out2, B.B50.out2, B.B52.out2, B.B53.out2};
        for (int n = 0; n < 5; ++n) {
            // Three magnitudes, then three angles in degrees. The terms with n make the blocks
            // differ, so a mixed-up block changes a result.
            const double vv[6] = {230.0 + n, 229.0, 231.5, 0.5, -119.25, 120.75};
            const double ii[6] = {10.0 + n, 12.5, 9.75, -30.0, -151.0, 88.0 + n};
            memcpy(v[n], vv, sizeof vv);
            memcpy(i[n], ii, sizeof ii);
        }
        // Chosen around the 120 reference and its limit of 6: the errors are 2, -5.5, 0, 6 and
        // about 0.1, so unit 3 alone reaches the limit.
        const double u[5] = {118.0, 125.5, 120.0, 114.0, 119.9};
        const double th[5] = {1.0, -2.0, 0.5, 3.0, -1.5};
        memcpy(B.B51.out7, u, sizeof u);
        memcpy(B.B51.out8, th, sizeof th);
    }
};

// ---- Reference arithmetic, in the documented order ----

double blockP(const double* v, const double* i, double& q) {
    const double d2r = 0.017453292519943295;
    double re = 0.0, im = 0.0;
    for (int ph = 0; ph < 3; ++ph) {
        double vr = v[ph] * std::cos(v[3 + ph] * d2r), vi = v[ph] * std::sin(v[3 + ph] * d2r);
        // The current's imaginary part is negated, which makes the sums below the real and
        // imaginary parts of voltage times conjugate current.
        double ir = i[ph] * std::cos(i[3 + ph] * d2r), ii = -(i[ph] * std::sin(i[3 + ph] * d2r));
        re += vr * ir - vi * ii;
        im += vr * ii + vi * ir;
    }
    // The reactive part goes out through q, the active part is the return value; both are scaled
    // by 1e-6 after the phases are summed, since scaling each phase first could round differently.
    q = 1e-6 * im;
    return 1e-6 * re;
}

struct UnitRef {
    // Intermediate results of one unit, kept under separate names so that a failed comparison can
    // be followed back to the step where it starts.
    double e, P, Qm, u, D, G, w, c, v, I, phi;
};
// Indexed by unit. All are negative, so the term - c1 * V * V in D is positive.
const double kC1[5] = {-13.90301212, -23.36961505, -41.48578208, -44.40226944, -31.96378684};

// Limits to -1 to 1; both comparisons are false for NaN, which is passed on unchanged.
double sat(double x) { return x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x); }

// Recomputes one unit's step from its voltage V, its limited state u, the average of all five
// limited states and the time t0. The operations stand in a fixed order because the results are
// compared with EXPECT_EQ, so rewriting an expression into an algebraically equal one can break
// the tests.
UnitRef unitRef(int k, double V, double u, double avg, double t0) {
    UnitRef r{};
    double e = 120.0 - V;
    // Errors smaller than 6 in magnitude are multiplied by zero: V = 114 gives 6 and is kept, V =
    // 125.5 gives -5.5 and becomes a zero. NaN goes through the first branch unchanged.
    r.e = (std::fabs(e) >= 6.0 || std::isnan(e)) ? e : e * 0.0;
    // The comparison is strict, so at exactly t0 = 3.0 the value is still 1000.
    r.P = t0 > 3.0 ? 4000.0 : 1000.0;
    // What is left of 7000 beside P: about 6928.2 for P = 1000 and about 5744.6 for P = 4000.
    r.Qm = std::sqrt(7000.0 * 7000.0 - r.P * r.P);
    r.u = u;
    // Unit 1 takes 0 here whatever its state is, so its D depends on its voltage alone.
    double y = k == 1 ? 0.0 : u * V;
    r.D = (y - 0.0) - kC1[k] * V * V;
    r.G = r.Qm * r.Qm / r.D;
    double kg = t0 > 1.0 ? 500.0 : 2.0;
    // Evaluated from the left as ((1 / kg) * G) * e. The term joins after t0 = 6.0, not at it, and
    // for a unit whose error was zeroed it stays zero.
    r.w = t0 > 6.0 ? 1.0 / kg * r.G * r.e : 0.0;
    // Pulls the unit towards the average: a state below it gives a positive value, one above it a
    // negative value.
    r.c = avg - 1.0 * u;
    r.v = r.w + r.c;
    double q = -1.0 * r.Qm * u;
    // Division of P + jq by the real voltage. When q is zero the imaginary part is set to +0.0
    // directly, because q / V would carry the minus sign of -1.0 * Qm * 0.
    double re = q == 0.0 ? r.P / V : (r.P == 0.0 ? 0.0 : r.P / V);
    double im = q == 0.0 ? 0.0 : q / V;
    re *= 1.0;
    im *= 1.0;
    // Uses the rt_ helpers instead of std::hypot and std::atan2, whose last bits may differ.
    r.I = rt_hypotd_snf(re, im);
    r.phi = rt_atan2d_snf(im, re);
    return r;
}

}  // namespace

TEST_F(Lv3Test, RegistersTwelveChildrenAtTheForcedRate) {
    ASSERT_EQ(Tavo_rtmGetNumSampleTimes(M), 2);
    EXPECT_EQ(M->sizes.numSFcns, 12);
    EXPECT_EQ(Tavo_rtmGetNumBlockIO(M), 135);
    EXPECT_EQ(Tavo_rtmGetNumBlockParams(M), 879);
    EXPECT_EQ(M->sizes.numBlocks, 483);
    EXPECT_EQ(M->timing.tFinal, 100.0);
    EXPECT_EQ(M->timing.samplePeriods[1], 0.01);
    EXPECT_EQ(gPaths[kRecv1], "zelnet_5_ss_lv3/ss_lv3/zzzTvComm/Receive_1/S-Function");
    EXPECT_EQ(gPaths[kB51], "zelnet_5_ss_lv3/ss_lv3/B51/Solver");
    EXPECT_EQ(gPaths[kWF4], "zelnet_5_ss_lv3/ss_lv3/TvWriteFile4");
    for (int i = 0; i < LV3_NUM_CHILDREN; ++i) {
        SimStruct* S = TavoPartition_Child(M, i);
        // The period, the zero offset and task index 1 belong together: this is the rate whose
        // period is samplePeriods[1] above.
        EXPECT_EQ(sfGetSampleTime(S, 0), 0.01) << i;
        EXPECT_EQ(sfGetOffsetTime(S, 0), 0.0) << i;
        EXPECT_EQ(S->taskIndices[0], 1) << i;
    }
    // The C blocks declare exactly the widths the partition binds: the only registration error
    // here is the solver blocks', which find no process root in this test.
    if (gRegistrationError != nullptr) {
        EXPECT_EQ(std::string(gRegistrationError).find("declared with"), std::string::npos) << gRegistrationError;
    }
    SimStruct* send1 = TavoPartition_Child(M, kSend1);
    EXPECT_EQ(sfGetInputPortWidth(send1, 0), 7);
    // This input is wired element by element, so its pointers may lead to different signals; the
    // solver block's input 3 below is instead one contiguous vector bound by its start address.
    EXPECT_EQ(sfGetInputPortRealSignalPtrs(send1, 0)[2], &B.B51.out7[0]);
    EXPECT_EQ(sfGetOutputPortWidth(TavoPartition_Child(M, kB51), 0), 55);
    EXPECT_EQ(sfGetInputPortRealSignal(TavoPartition_Child(M, kB51), 3), B.B51.in3);
    EXPECT_EQ(sfGetPWork(TavoPartition_Child(M, kMon)), &DW.Mon_PWORK);
    EXPECT_EQ(sfGetIWork(TavoPartition_Child(M, kSend2)), DW.Send2_IWORK);
}

TEST_F(Lv3Test, SizesFollowTheRecords) {
    zelnet_5_ss_lv3_initialize();
    EXPECT_EQ(tavoSizeDwork, static_cast<int>(sizeof(DW_zelnet_5_ss_lv3_T)));
    // Doubles first, then pointers, then ints: with 8-byte pointers that is 224 + 40 + 40 = 304
    // bytes and leaves no padding. A field put in the wrong place or of another type shows up
    // here.
    EXPECT_EQ(sizeof(DW_zelnet_5_ss_lv3_T), 28 * sizeof(double) + 5 * sizeof(void*) + 10 * sizeof(int));
    // 1124 doubles of 8 bytes, the signal element total that the table test finds; the parameters
    // below are 879 doubles.
    EXPECT_EQ(tavoSizeBlockIO, 8992);
    EXPECT_EQ(tavoSizeRTP, 7032);
}

TEST_F(Lv3Test, StartUpRunsInTheModelsOrder) {
    DW.x0 = 5.0;  // overwritten by its initial value
    zelnet_5_ss_lv3_initialize();
    // All starts come before the first initialisation, and child 0, the send link, is initialised
    // last, after children 1 to 11.
    const std::vector<std::string> expected = {"start2", "start4", "start5", "start6", "start7", "init1", "init2",
                                               "init3",  "init4",  "init5",  "init6",  "init7",  "init8", "init9",
                                               "init10", "init11", "init0"};
    EXPECT_EQ(gCalls.log, expected);
    EXPECT_EQ(DW.x0, 0.0);
    EXPECT_EQ(M->errorStatus, nullptr);
}

TEST_F(Lv3Test, FailedStartStopsBeforeAnyInitialValueOrChildInitialisation) {
    // kB50 is child 5, so the log has to end with "start5" and children 6 and 7 are not started.
    gCalls.failStart = kB50;
    // SetUp zeroed the states, so these non-zero initial values make it visible whether the start
    // copied them: both states must still be 0 afterwards.
    P.Stop_IC[0] = 9.0;
    P.U0.X0[0] = 9.0;
    zelnet_5_ss_lv3_initialize();
    EXPECT_STREQ(M->errorStatus, "start failed");
    const std::vector<std::string> expected = {"start2", "start4", "start5"};
    EXPECT_EQ(gCalls.log, expected);
    EXPECT_EQ(DW.m_stop, 0.0);
    EXPECT_EQ(DW.x0, 0.0);
}

TEST_F(Lv3Test, RegistrationErrorFailsTheStartEvenAfterTheExecutiveClearedIt) {
    M->registrationError = "S-Function send_rt needs 3 parameters.";
    // No child reports an error here. The start itself has to move the registration error into
    // errorStatus and return before calling a child, which the empty log proves.
    zelnet_5_ss_lv3_initialize();
    EXPECT_STREQ(M->errorStatus, "S-Function send_rt needs 3 parameters.");
    EXPECT_TRUE(gCalls.log.empty());
}

TEST_F(Lv3Test, FailedUpdateLeavesStatesAndClocksUnchanged) {
    fixtureOutputs();
    DW.x3 = 0.25;
    zelnet_5_ss_lv3_output();
    // kB48 is child 4, the second solver block to be updated, so block 51 has been updated by then
    // and children 5 to 7 must not be.
    gCalls.failUpdate = kB48;
    MdlUpdate(0);
    EXPECT_STREQ(M->errorStatus, "update failed");
    const std::vector<std::string> expected = {"update2", "update4"};
    EXPECT_EQ(gCalls.log, expected);
    // The integrator states are advanced after the children's updates, so an early return leaves
    // them at their old values.
    EXPECT_EQ(DW.x3, 0.25);
    EXPECT_EQ(M->timing.clockTick[0], 0u);
    EXPECT_EQ(M->timing.tArray[1], 0.0);
    // The memories placed before the children's update have moved; the angle memory has not.
    EXPECT_EQ(DW.m_th[3], 3.0);
    EXPECT_EQ(DW.m_phi[0], 0.0);
}

TEST_F(Lv3Test, UpdateAdvancesStatesAndBothClocks) {
    fixtureOutputs();
    DW.x4 = 0.5;
    zelnet_5_ss_lv3_output();
    // Read before the update so that the expected state rests on the output step's value.
    double v4 = B.U4_v[0];
    MdlUpdate(0);
    // One forward Euler step of 0.01. With the other states at 0 the average is 0.5 / 5 = 0.1, so
    // v4 is about 0.1 - 0.5 = -0.4 and the state moves from 0.5 to about 0.496.
    EXPECT_EQ(DW.x4, 0.5 + 0.01 * v4);
    EXPECT_EQ(DW.m_phi[4], B.U4_phi[0]);
    EXPECT_EQ(DW.m_I[1], B.U1_I[0]);
    EXPECT_EQ(DW.m_p, B.PTot[0]);
    // Both entries advance, the base time and that of the 0.01 task, so code reading either one
    // sees the same time.
    EXPECT_EQ(M->timing.tArray[0], 0.01);
    EXPECT_EQ(M->timing.tArray[1], 0.01);
}

TEST_F(Lv3Test, PowersAndTotalsGoldenValues) {
    fixtureOutputs();
    // Values the fixture's powers would not produce, so the send child can only have got them from
    // the memories.
    DW.m_p = 0.125;
    DW.m_q = -0.5;
    zelnet_5_ss_lv3_output();
    EXPECT_EQ(gCalls.sent[0], 0.125);  // the totals of the previous step
    EXPECT_EQ(gCalls.sent[1], -0.5);
    double q[5], p[5];
    const double* v[5] = {B.B51.out1, B.B48.out1, B.B50.out1, B.B52.out1, B.B53.out1};
    const double* i[5] = {B.B51.out2, B.B48.out2, B.B50.out2, B.B52.out2, B.B53.out2};
    for (int n = 0; n < 5; ++n) p[n] = blockP(v[n], i[n], q[n]);
    EXPECT_EQ(B.P2[0], p[0]);
    // Added from the left in block order 51, 48, 50, 52, 53; another order could round differently
    // and fail the exact comparison.
    EXPECT_EQ(B.PTot[0], p[0] + p[1] + p[2] + p[3] + p[4]);
    EXPECT_EQ(B.QTot[0], q[0] + q[1] + q[2] + q[3] + q[4]);
    // Per phase |V| |I| cos(angle V - angle I): 30.5, 31.75 and 32.75 degrees.
    const double d2r = M_PI / 180.0;
    // A check that does not lean on blockP, so an error shared by the model and the reference
    // would show. It uses another formula with other rounding, hence the small tolerance.
    EXPECT_NEAR(B.P2[0],
                1e-6 * (230 * 10 * std::cos(30.5 * d2r) + 229 * 12.5 * std::cos(31.75 * d2r) +
                        231.5 * 9.75 * std::cos(32.75 * d2r)),
                1e-14);
}

TEST_F(Lv3Test, SourceSwitchTakesTheReceivedValuesOnlyAboveTheThreshold) {
    struct Case {
        double r4;
        bool received;
    } const cases[] = {{0.5, false}, {0.5000001, true}, {NAN, false}, {1.0, true}, {-3.0, false}};
    // The cases run without a reset and alternate between defaults and received values, so after a
    // received case the defaults must be written again and not left over from before.
    for (auto const& c : cases) {
        const double r[5] = {1.5, 2.5, 6000.0, 10.0, c.r4};
        // The fake receive child hands these over during the output call, and the inputs checked
        // below belong to the same step.
        memcpy(gCalls.received, r, sizeof r);
        zelnet_5_ss_lv3_output();
        const double* in0[5] = {B.B51.in0, B.B48.in0, B.B50.in0, B.B52.in0, B.B53.in0};
        const double* in1[5] = {B.B51.in1, B.B48.in1, B.B50.in1, B.B52.in1, B.B53.in1};
        for (int n = 0; n < 5; ++n) {
            if (c.received) {
                const double e0[6] = {6000.0, 6000.0, 6000.0, 10.0, 10.0 - 120.0, 10.0 + 120.0};
                const double e1[6] = {1.5, 1.5, 1.5, 2.5, 2.5, 2.5};
                for (int k = 0; k < 6; ++k) {
                    EXPECT_EQ(in0[n][k], e0[k]) << c.r4;
                    EXPECT_EQ(in1[n][k], e1[k]) << c.r4;
                }
            } else {
                for (int k = 0; k < 6; ++k) {
                    EXPECT_EQ(in0[n][k], P.DefaultV[k]) << c.r4;
                    EXPECT_EQ(in1[n][k], P.DefaultI[k]) << c.r4;
                }
            }
        }
    }
    // Pins the stored defaults themselves, since the loop compares the inputs with whatever the
    // parameters hold.
    EXPECT_EQ(P.DefaultV[3], 0.2645245657802096);
    EXPECT_EQ(P.DefaultI[5], 11.34);
}

TEST_F(Lv3Test, UnitControlGoldenValuesAcrossThePhases) {
    // The switches lie at 1, 3 and 6. Each is tested at its exact time, where the old value still
    // holds, and at a later one.
    const double times[] = {0.5, 1.0, 2.0, 3.0, 4.0, 6.0, 7.5};
    for (double t0 : times) {
        SetUp();
        fixtureOutputs();
        setTime(t0);
        // 1.5 and -2.0 are limited to 1 and -1, and 0.0 takes the q = 0 branch. The limited states
        // add up to 0.7, so the average is about 0.14.
        const double x[5] = {0.5, 1.5, -2.0, 0.0, 0.2};
        DW.x0 = x[0];
        DW.x1 = x[1];
        DW.x2 = x[2];
        DW.x3 = x[3];
        DW.x4 = x[4];
        for (int k = 0; k < 5; ++k) {
            // Different values per unit in the memories, so that the checks below can tell last
            // step's values from this step's and one unit from another.
            DW.m_phi[k] = 0.1 * (k + 1);
            DW.m_I[k] = 20.0 + k;
            DW.m_th[k] = 1.0 + k;
            DW.m_adeg[k] = -0.5 * k;
        }
        zelnet_5_ss_lv3_output();
        double u[5];
        for (int k = 0; k < 5; ++k) u[k] = sat(x[k]);
        // Starts with unit 0 and then goes from 4 down to 1. The order must stay, because the
        // exact comparison of v depends on the rounding of this sum.
        double avg = ((((u[0] + u[4]) + u[3]) + u[2]) + u[1]) / 5.0;
        const double* I[5] = {B.U0_I, B.U1_I, B.U2_I, B.U3_I, B.U4_I};
        const double* phi[5] = {B.U0_phi, B.U1_phi, B.U2_phi, B.U3_phi, B.U4_phi};
        const double* v[5] = {B.U0_v, B.U1_v, B.U2_v, B.U3_v, B.U4_v};
        for (int k = 0; k < 5; ++k) {
            UnitRef r = unitRef(k, B.B51.out7[k], u[k], avg, t0);
            EXPECT_EQ(*I[k], r.I) << "unit " << k << " t0 " << t0;
            EXPECT_EQ(*phi[k], r.phi) << "unit " << k << " t0 " << t0;
            EXPECT_EQ(*v[k], r.v) << "unit " << k << " t0 " << t0;
            // The currents and angles fed to block 51 come from the memories, not from the values
            // computed in this step: unit 2 gets 22 and 3 + (-1) = 2. This delay lets the block
            // run before the unit control that uses its voltages.
            EXPECT_EQ(B.B51.in2[k], 20.0 + k);
            EXPECT_EQ(B.B51.in3[k], (1.0 + k) + (-0.5 * k));
            EXPECT_EQ(B.Adeg[k], 0.1 * (k + 1) * 57.29577951308232);
            // The two square roots of 2 and the 0.5 cancel, leaving V * I * cos(phi): for unit 0
            // about 118 * 20 * 0.995 = 2348. The factors keep this order for an exact match.
            EXPECT_EQ(B.Pu[k], std::cos(0.1 * (k + 1)) * ((20.0 + k) * 1.4142135623730951) *
                                   (B.B51.out7[k] * 1.4142135623730951 * 0.5));
        }
        EXPECT_EQ(B.Kg[0], t0 > 1.0 ? 500.0 : 2.0);
        // The consensus terms cancel out when the averaging weight is 1.
        EXPECT_NEAR(B.U0_c[0] + B.U1_c[0] + B.U2_c[0] + B.U3_c[0] + B.U4_c[0], 0.0, 1e-15);
    }
}

TEST_F(Lv3Test, UnitEdgeCases) {
    fixtureOutputs();
    setTime(3.0);
    DW.x1 = 3.0;   // limited to 1.0
    DW.x2 = -3.0;  // limited to -1.0
    DW.x3 = 0.0;   // q = 0: real current, angle 0
    zelnet_5_ss_lv3_output();
    EXPECT_EQ(B.U1_u[0], 1.0);
    EXPECT_EQ(B.U2_u[0], -1.0);
    EXPECT_EQ(B.U3_P[0], 1000.0);  // t0 = 3.0 keeps the first set-point
    // The reactive part is 0, so the magnitude is just P / V, about 8.77.
    EXPECT_EQ(B.U3_I[0], 1000.0 / 114.0);
    EXPECT_EQ(B.U3_phi[0], 0.0);
    // |120 - 114| = 6 keeps the error; |120 - 119.9| < 6 is multiplied by z = 0.
    EXPECT_EQ(B.U3_e[0], 6.0);
    EXPECT_EQ(B.U4_e[0], 0.0);
    // Unit 1's D is -c0 - c1 V^2 whatever its state.
    EXPECT_EQ(B.U1_D[0], (0.0 - 0.0) - -23.36961505 * 125.5 * 125.5);
    // Unit 1's limited state is 1.0 here, yet y stays 0.
    EXPECT_EQ(B.U1_y[0], 0.0);
    // The second output call runs without an update in between, so the states are the same and the
    // differences come from the time alone.
    setTime(6.0);
    zelnet_5_ss_lv3_output();
    EXPECT_EQ(B.U0_w[0], 0.0);  // the voltage term is still off at t0 = 6.0
    EXPECT_EQ(B.U3_P[0], 4000.0);
}

TEST_F(Lv3Test, StopIncrementRequestsTheStopInTheNextStep) {
    zelnet_5_ss_lv3_output();
    // With an increment of 0 the sum stays 0 through the first step, so no stop is asked for.
    MdlUpdate(0);
    EXPECT_EQ(M->timing.stopRequested, 0);
    P.StopInc[0] = 1.0;  // as a parameter change between steps
    // The increment is added in the output function, so the first output after the change already
    // requests the stop, before another update.
    zelnet_5_ss_lv3_output();
    EXPECT_EQ(M->timing.stopRequested, 1);
}

TEST_F(Lv3Test, TerminateCallsEveryChildInRegistrationOrder) {
    // SetUp gave all twelve children a terminate recorder, so the count shows that none was
    // skipped or called twice.
    MdlTerminate();
    ASSERT_EQ(gCalls.log.size(), 12u);
    EXPECT_EQ(gCalls.log.front(), "terminate0");
    EXPECT_EQ(gCalls.log.back(), "terminate11");
}

TEST(Lv3TablesTest, TablesMatchThePublishedCountsAndCoverTheRecords) {
    TavoInitAdress();
    ASSERT_EQ(tavoNumParameters, 422u);
    ASSERT_EQ(tavoNumSignals, 135u);
    // Histograms from element count to number of entries. They catch a field whose width changed
    // even when another change keeps the totals right.
    std::map<uint32_t, int> params, signals;
    uint32_t pElems = 0, sElems = 0;
    for (uint32_t i = 0; i < tavoNumParameters; ++i) {
        ++params[tavoParametersNumElementsMapping[i]];
        pElems += tavoParametersNumElementsMapping[i];
        EXPECT_EQ(tavoParametersSizeMapping[i], 8u);
        // Each entry has to begin where the one before it ends. Together with the checks of the
        // first address and the end of the last entry, this shows that the parameter table covers
        // the record without gaps or overlaps.
        if (i > 0) {
            EXPECT_EQ(tavoParametersAdressMapping[i], static_cast<char*>(tavoParametersAdressMapping[i - 1]) +
                                                          8 * tavoParametersNumElementsMapping[i - 1]);
        }
    }
    for (uint32_t i = 0; i < tavoNumSignals; ++i) {
        ++signals[tavoSignalsNumElementsMapping[i]];
        sElems += tavoSignalsNumElementsMapping[i];
    }
    const std::map<uint32_t, int> expectedParams = {{1, 221}, {2, 167}, {4, 5},  {6, 2},  {7, 1},  {8, 11},
                                                    {9, 5},   {11, 1},  {12, 5}, {15, 2}, {19, 1}, {32, 1}};
    const std::map<uint32_t, int> expectedSignals = {{1, 82}, {2, 1}, {5, 7}, {6, 30}, {55, 15}};
    EXPECT_EQ(params, expectedParams);
    EXPECT_EQ(signals, expectedSignals);
    // The histogram gives the same sum: 221 * 1 + 167 * 2 + 5 * 4 and so on up to 1 * 32 is 879.
    EXPECT_EQ(pElems, 879u);
    EXPECT_EQ(sElems, 1124u);
    EXPECT_EQ(tavoParametersAdressMapping[0], static_cast<void*>(&P));
    EXPECT_EQ(tavoParametersNumElementsMapping[0], 6u);
    EXPECT_EQ(static_cast<char*>(tavoParametersAdressMapping[421]) + 8, reinterpret_cast<char*>(&P) + sizeof P);
    EXPECT_EQ(tavoParametersNumElementsMapping[421], 1u);
    EXPECT_EQ(tavoSignalsNumElementsMapping[0], 1u);
    EXPECT_EQ(tavoSignalsNumElementsMapping[134], 1u);
    // For the signals the last entry must end with the record, and 1124 elements of 8 bytes match
    // its size of 8992.
    EXPECT_EQ(static_cast<char*>(tavoSignalsAdressMapping[134]) + 8, reinterpret_cast<char*>(&B) + sizeof B);
    // The children's groups at their published entries: child 2's first parameter is (1, 8) and
    // "System51"; child 10's text of 32 characters; child 0's group begins at 7.
    const double* dims = static_cast<const double*>(tavoParametersAdressMapping[27]);
    EXPECT_EQ(dims[0], 1.0);
    EXPECT_EQ(dims[1], 8.0);
    EXPECT_EQ(tavoParametersAdressMapping[27], static_cast<void*>(P.B51.solverNameDim));
    // Texts are stored one character per double; index 6 of "System51" is the '5'.
    EXPECT_EQ(static_cast<const double*>(tavoParametersAdressMapping[28])[6], '5');
    EXPECT_EQ(tavoParametersAdressMapping[7], static_cast<void*>(P.Send2.nodeDim));
    EXPECT_EQ(tavoParametersAdressMapping[16], static_cast<void*>(P.Recv1.nodeDim));
    EXPECT_EQ(tavoParametersAdressMapping[68], static_cast<void*>(P.Send1.groupDim));
    EXPECT_EQ(tavoParametersAdressMapping[72], static_cast<void*>(P.B48.solverNameDim));
    EXPECT_EQ(tavoParametersAdressMapping[118], static_cast<void*>(P.B50.solverNameDim));
    EXPECT_EQ(tavoParametersAdressMapping[167], static_cast<void*>(P.B52.solverNameDim));
    EXPECT_EQ(tavoParametersAdressMapping[213], static_cast<void*>(P.B53.solverNameDim));
    EXPECT_EQ(tavoParametersAdressMapping[332], static_cast<void*>(P.WF1.groupDim));
    EXPECT_EQ(tavoParametersAdressMapping[356], static_cast<void*>(P.WF6.groupDim));
    EXPECT_EQ(tavoParametersAdressMapping[380], static_cast<void*>(P.Mon.select1Dim));
    EXPECT_EQ(tavoParametersAdressMapping[391], static_cast<void*>(P.Mon.names));
    EXPECT_EQ(tavoParametersNumElementsMapping[391], 32u);
    EXPECT_EQ(tavoParametersAdressMapping[392], static_cast<void*>(P.WF4.groupDim));
    EXPECT_EQ(tavoParametersNumElementsMapping[416], 2u);
    // An empty parameter has its dimension entry only: child 2's option 5 is (0, 0).
    EXPECT_EQ(P.B51.fmuPathDim[0], 0.0);
    EXPECT_EQ(P.B51.fmuPathDim[1], 0.0);
    // Pairs with TavoInitAdress at the top, so the mappings are not used after this point.
    TavoUnInitAdress();
}

// The entries' names are the data files' names: each group's label and its members' suffixes, in
// record order, every one distinct, and each at the place its field holds in the record.
TEST(Lv3TablesTest, EntryNamesAreTheLabelsAndSuffixesAtTheirFields) {
    const TavoAddressTableLayout* layout = TavoPartition_AddressLayout();
    ASSERT_EQ(layout->numParams, 422u);
    ASSERT_EQ(layout->numSignals, 135u);
    struct Case {
        bool signal;
        uint32_t index;
        const char* name;
        const void* field;
    };
    // A sample rather than the full list: mostly the first and last entries and places where one
    // group gives way to the next, where an inserted or dropped field would shift the index.
    const Case cases[] = {
        {false, 0, "DefaultV", P.DefaultV},         {false, 7, "Send2_P1_Size", P.Send2.nodeDim},
        {false, 12, "Send2_P3", P.Send2.period},     {false, 27, "B51_P1_Size", P.B51.solverNameDim},
        {false, 32, "B51_P3", P.B51.workbook},       {false, 37, "B51_P6_Size", P.B51.fmuPathDim},
        {false, 44, "B51_P10_Size", P.B51.unreadOptionDim},
        {false, 67, "B51_P22_Size", P.B51.perfLogOptionsDim},
        {false, 70, "B51_D2R_I", P.B51_D2R_I},       {false, 254, "B53_Thr1", P.B53_Thr1},
        {false, 272, "U0_TP", P.U0.TP},              {false, 275, "U0_g", P.U0.wGain},
        {false, 284, "U0_c1", P.U0.c1},              {false, 324, "U4_TP", P.U4.TP},
        {false, 331, "U4_s", P.U4.s},                {false, 335, "WF1_P2", P.WF1.fileName},
        {false, 391, "Mon_P6", P.Mon.names},         {false, 415, "WF4_P12", P.WF4.hostDirectory},
        {false, 416, "Tap_Gain", P.Tap_Gain},        {false, 417, "U4_Up", P.U4Tail.Up},
        {false, 421, "U4_c1", P.U4Tail.c1},          {true, 0, "Stop", B.Stop},
        {true, 3, "B51_In0", B.B51.in0},             {true, 15, "B51_y8", B.B51.out8},
        {true, 16, "B48_In0", B.B48.in0},            {true, 34, "P2", B.P2},
        {true, 56, "U4_e", B.U4_e},                  {true, 126, "Adeg", B.Adeg},
        {true, 134, "WF4_y1", B.WF4_y1},
    };
    for (const Case& c : cases) {
        const TavoField& f = c.signal ? layout->signalFields[c.index] : layout->paramFields[c.index];
        const char* record = static_cast<const char*>(c.signal ? layout->signals : layout->params);
        EXPECT_STREQ(f.name, c.name) << (c.signal ? "signal " : "parameter ") << c.index;
        // Name and offset are checked together, so a right name attached to the wrong field is
        // also caught.
        EXPECT_EQ(record + f.offset, c.field) << c.name;
    }
    // The prefixes keep the two tables apart, so a parameter and a signal may share a name. A name
    // repeated within one table merges two keys and leaves the map smaller than 557.
    std::map<std::string, int> seen;
    for (uint32_t i = 0; i < layout->numParams; ++i) ++seen[std::string("P ") + layout->paramFields[i].name];
    for (uint32_t i = 0; i < layout->numSignals; ++i) ++seen[std::string("B ") + layout->signalFields[i].name];
    EXPECT_EQ(seen.size(), 422u + 135u) << "a name given twice";
    // The initial texts are character codes: block 51's workbook and the monitor's event names.
    const std::string workbook(P.B51.workbook, P.B51.workbook + 15);
    EXPECT_EQ(workbook, "LV_CP_pf_DG.xls");
    EXPECT_EQ(P.WF4.hostDirectory[1], '\\');
    EXPECT_EQ(P.U3.c1[0], -44.40226944);
    // Unit 4's c1 lies in a separate group at the end of the record, apart from P.U4, so both
    // places have to be kept in mind when a unit's parameters change.
    EXPECT_EQ(P.U4Tail.c1[0], -31.96378684);
}
