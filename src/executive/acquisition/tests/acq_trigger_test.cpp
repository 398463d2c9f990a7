// Acquisition triggers: the kinds, evaluation that never reads through null, and registration by
// blocks and by the host (refusals change nothing; unregistering sticks).
#include <gtest/gtest.h>

#include <string.h>

#include "executive/acquisition/TavoAcqTrigger.h"

namespace {

// Checks triggers at three levels: the bare comparison, the evaluation of one group's control, and
// registration by a block or by the host. The comparison and evaluation tests pass in their own
// values, while the registration tests work on the global LD and the status bits, which the
// fixture zeroes before each test. Registration writes the request into LD.param, and a refused
// call must leave that request as it was.
TEST(TriggerKinds, Table)
{
    // The previous value p and the current value v are compared with a level of 0.5. An edge needs
    // p strictly on the far side and v at or past the level: rising from 0.4 to 0.5 fires, but 0.5
    // to 0.6 does not, because 0.5 had already reached it. Kinds outside the known ones give 0
    // even for 0.4 to 0.5.
    struct Case {
        int kind;
        double p, v;
        int fires;
    } cases[] = {
        {TAVO_TRIG_RISING, 0.4, 0.5, 1},  {TAVO_TRIG_RISING, 0.5, 0.6, 0},  {TAVO_TRIG_RISING, 0.6, 0.4, 0},
        {TAVO_TRIG_FALLING, 0.6, 0.5, 1}, {TAVO_TRIG_FALLING, 0.5, 0.4, 0}, {TAVO_TRIG_FALLING, 0.4, 0.6, 0},
        {TAVO_TRIG_EITHER, 0.4, 0.5, 1},  {TAVO_TRIG_EITHER, 0.6, 0.5, 1},  {TAVO_TRIG_EITHER, 0.6, 0.7, 0},
        {TAVO_TRIG_ABOVE, 0.0, 0.5, 1},   {TAVO_TRIG_ABOVE, 0.0, 0.49, 0},  {TAVO_TRIG_BELOW, 0.0, 0.5, 1},
        {TAVO_TRIG_BELOW, 0.0, 0.51, 0},  {5, 0.4, 0.5, 0},                 {-1, 0.4, 0.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.p << " -> " << c.v);
        EXPECT_EQ(TavoAcq_TriggerFires(c.kind, c.v, 0.5, c.p), c.fires);
    }
}

struct Triggers : ::testing::Test {
    double value = 0.4, levelValue = 0.5, out = -1;
    double* vp = &value;
    double* lp = &levelValue;
    // A holder whose own address is valid but which points at nothing, unlike a null holder; the
    // tests need both cases.
    double* nullTarget = nullptr;
    void SetUp() override
    {
        memset(&LD, 0, sizeof LD);
        memset(&StatusLocal, 0, sizeof StatusLocal);
        memset(&ACTIVE_ACQGR_MASK, 0, sizeof ACTIVE_ACQGR_MASK);
        pStatusAcqSync = &StatusLocal;
    }
};

TEST_F(Triggers, EvaluationUsesThePreviousValueAndNeverReadsThroughNull)
{
    AcqControl c{};
    c.trigType = TAVO_TRIG_RISING;
    c.trigSignal = &vp;
    c.trigLevel = &lp;
    c.lastTrigValue = 0.4;
    value = 0.5;
    EXPECT_EQ(TavoAcq_EvaluateTrigger(&c, 0), 1);
    EXPECT_EQ(TavoAcq_EvaluateTrigger(&c, 1), 0);  // first pass: previous taken equal to the value
    c.trigSignal = &nullTarget;
    EXPECT_EQ(TavoAcq_EvaluateTrigger(&c, 0), 0);
    c.trigSignal = nullptr;
    EXPECT_EQ(TavoAcq_EvaluateTrigger(&c, 0), 0);
    c.trigSignal = &vp;
    c.trigLevel = &nullTarget;
    EXPECT_EQ(TavoAcq_EvaluateTrigger(&c, 0), 0);
    EXPECT_EQ(TavoAcq_EvaluateTrigger(nullptr, 0), 0);
}

TEST_F(Triggers, BlockRegistrationStoresKindMinusOneAndRefusesRepeatsBadKindsAndGroups)
{
    // Block kinds are one above the stored ones, so 0 and 6 would become -1 and 5, which are no
    // kinds.
    EXPECT_EQ(TavoAcq_TriggerRegister(&vp, &lp, &out, 3, 6, 0), -1);
    EXPECT_EQ(TavoAcq_TriggerRegister(&vp, &lp, &out, 3, 0, 0), -1);
    EXPECT_EQ(TavoAcq_TriggerRegister(&vp, &lp, &out, 25, 2, 0), -1);
    EXPECT_EQ(LD.control[3].trigRegistered, 0);
    ASSERT_EQ(TavoAcq_TriggerRegister(&vp, &lp, &out, 3, 2, -10), 0);
    EXPECT_EQ(LD.param[3].trig_type, TAVO_TRIG_RISING);
    EXPECT_EQ(LD.param[3].trig_offset, -10);
    EXPECT_EQ(LD.control[3].trigConnected, 1);
    EXPECT_EQ(TavoAcqBits(&StatusLocal, 3), 2u);
    EXPECT_EQ(TavoAcq_TriggerRegister(&vp, &lp, &out, 3, 2, 0), -1);  // second TvTrigger
}

TEST_F(Triggers, HostChangeRefusesUnresolvedSignalsAndChangesNothingOnRefusal)
{
    EXPECT_EQ(TavoAcq_TriggerRegisterDynamic(&vp, &lp, &out, 4, 1, 0), -1);  // no trigger yet
    ASSERT_EQ(TavoAcq_TriggerRegister(&vp, &lp, &out, 4, 4, 0), 0);
    double other = 0, *op = &other;
    struct Case {
        double** signal;
        double** level;
        int group, kind, result;
    } cases[] = {
        {&nullTarget, &lp, 4, 1, -1}, {&vp, &nullTarget, 4, 1, -1}, {&vp, &lp, 4, 5, -1},
        {&vp, &lp, 4, -1, -1},        {&vp, &lp, 30, 1, -1},        {&vp, &lp, -1, 1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TavoAcq_TriggerRegisterDynamic(c.signal, c.level, &out, c.group, c.kind, 7), c.result);
        EXPECT_EQ(LD.param[4].trig_type, TAVO_TRIG_ABOVE);
        EXPECT_EQ(LD.param[4].trigSignal, &vp);
    }
    double out2 = 0;
    ASSERT_EQ(TavoAcq_TriggerRegisterDynamic(&op, &lp, &out2, 4, TAVO_TRIG_FALLING, 7), 0);
    EXPECT_EQ(LD.param[4].trigSignal, &op);
    EXPECT_EQ(LD.param[4].trigOut, &out);  // an output already set is kept
    EXPECT_EQ(LD.param[4].trig_offset, 7);
}

TEST_F(Triggers, UnregisterClearsTheRequestToo)
{
    EXPECT_EQ(TavoAcq_TriggerUnregister(2), -1);
    ASSERT_EQ(TavoAcq_TriggerRegister(&vp, &lp, &out, 2, 1, 0), 0);
    // Sets the applied copy by hand, so that the test can see both it and the request in LD.param
    // being cleared.
    LD.control[2].trigSignal = &vp;
    ASSERT_EQ(TavoAcq_TriggerUnregister(2), 0);
    EXPECT_EQ(LD.control[2].trigSignal, nullptr);
    EXPECT_EQ(LD.param[2].trigSignal, nullptr);  // not copied back by the next application
    EXPECT_EQ(TavoAcqBits(&StatusLocal, 2), 0u);
    EXPECT_EQ(TavoAcqBits(&ACTIVE_ACQGR_MASK, 2), 0u);
    EXPECT_EQ(TavoAcq_TriggerUnregister(2), -1);
    EXPECT_EQ(TavoAcq_TriggerUnregister(30), -1);
}

}  // namespace
