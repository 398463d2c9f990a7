// Process entry and model step: the block model-name helper, the non-finite constants, what one
// base-rate step calls (board clock or not, with and without host acquisition, with a lost link),
// and the exit status of a process whose start-up fails.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <cstring>
#include <string>

#include "executive/TavoInit.h"
#include "executive/TavoMain.h"
#include "executive/TavoModelLink.h"
#include "startup_doubles_fixture.h"

// The answer linkLostAnswer gives: 0 for a live link, non-zero for a lost one. The test that
// raises it must put it back to 0 itself, because the flag is shared by the whole process.
int gLinkLost = 0;

namespace {

// The buffer arguments are ignored, so only the returned number reaches the caller and no text
// about the loss is written.
int linkLostAnswer(char*, unsigned) { return gLinkLost; }
// The comma expression assigns the hook and then yields true, so the hook is installed during
// static initialization, before main runs a test, and no fixture has to do it.
const bool gLinkLostHooked = (gTavoTestHooks.linkLost = linkLostAnswer, true);

// Gives the exact bit pattern of a double. A NaN compares unequal even to itself, so the constants
// below can only be checked as integers; memcpy does this without breaking the aliasing rules.
uint64_t bitsOf(double d) {
    uint64_t b;
    memcpy(&b, &d, sizeof b);
    return b;
}

// The name is the part before the first slash: "zelnet/sub/block" gives "zelnet". "/abs/path" has
// nothing before its slash, so it ends at the generic name just like an empty or null path.
TEST(ProcessEntry, ModelNameFromBlockPath) {
    struct Case {
        const char* path;
        const char* name;
        bool generic;
    } cases[] = {{"zelnet/sub/block", "zelnet", false}, {"zelnet", "zelnet", false}, {"", "TAVORT_GENERIC_MODELENAME", true},
                 {"/abs/path", "TAVORT_GENERIC_MODELENAME", true}, {nullptr, "TAVORT_GENERIC_MODELENAME", true}};
    for (const auto& c : cases) {
        char* name = Tavo_getModelName(c.path);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(Tavo_isGenericModelName(name) != 0, c.generic);
        // A name cut from a path belongs to the caller and is freed here; the generic one is not,
        // so the two must be told apart before free.
        if (!Tavo_isGenericModelName(name)) free(name);
    }
}

TEST(ProcessEntry, NonFiniteConstants) {
    localrt_InitInfAndNaN(8);
    EXPECT_EQ(bitsOf(rtInf), 0x7FF0000000000000ull);
    EXPECT_EQ(bitsOf(rtMinusInf), 0xFFF0000000000000ull);
    // Stricter than the isnan check below: 0x7FF8000000000000 is a NaN too, but would fail here.
    EXPECT_EQ(bitsOf(rtNaN), 0x7FFFFFFFFFFFFFFFull);
    EXPECT_TRUE(std::isnan(rtNaN));
}

// Runs Tavo_OneStep on the model double without the process entry, so SetUp wires the services by
// hand and TearDown takes them away again.
class OneStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        TavoTestDoubles_Reset();
        mModel = tavo_test_model();
        // Starts the model's time afresh for each test; the check for 0.005 after five steps
        // depends on it.
        Tavo_rtmInitTimingEngine(mModel);
        acquisitionService = getAcquisitionService();
        parameterServiceCallback = getParameterUpdateCallback();
        callAcq = 1;
        bTavoBoardHWClock_State = 0;
    }
    void TearDown() override {
        acquisitionService = nullptr;
        parameterServiceCallback = nullptr;
        callAcq = 1;
        bTavoBoardHWClock_State = 0;
    }
    void* mModel = nullptr;
};

TEST_F(OneStepTest, StepsTheModelAndItsNeighbours) {
    for (int i = 0; i < 5; ++i) Tavo_OneStep(mModel);
    EXPECT_EQ(gTavoTestDoubles.outputs, 5);
    EXPECT_EQ(gTavoTestDoubles.updates, 5);
    // Each update adds one to the counter: the fifth output still saw 4, and the fifth update then
    // left 5.
    EXPECT_DOUBLE_EQ(gTavoTestDoubles.counter, 5.0);
    EXPECT_DOUBLE_EQ(gTavoTestDoubles.output, 4.0);  // outputs before the update of the same step
    EXPECT_EQ(gTavoTestDoubles.beforeStep, 5);
    EXPECT_EQ(gTavoTestDoubles.beforeStepNoWait, 0);
    EXPECT_EQ(gTavoTestDoubles.afterStep, 5);
    EXPECT_EQ(gTavoTestDoubles.acquisitionUpdates, 5);
    EXPECT_EQ(gTavoTestDoubles.parameterUpdates, 5);
    EXPECT_NEAR(Tavo_rtmGetT(mModel), 0.005, 1e-12);
}

// The first step is the baseline with a live link and the second runs with the link lost. A count
// of 1 below therefore comes from the first step alone, while the wait for the inputs is counted
// in both.
TEST_F(OneStepTest, ALostLinkLeavesTheStepUncomputed) {
    Tavo_OneStep(mModel);
    gLinkLost = 1;
    Tavo_OneStep(mModel);
    gLinkLost = 0;
    EXPECT_EQ(gTavoTestDoubles.beforeStep, 2) << "the inputs are still waited for";
    EXPECT_EQ(gTavoTestDoubles.outputs, 1) << "a step computed on the lost link's stale inputs";
    EXPECT_EQ(gTavoTestDoubles.updates, 1);
    EXPECT_EQ(gTavoTestDoubles.afterStep, 1);
    EXPECT_EQ(gTavoTestDoubles.acquisitionUpdates, 1) << "a stale sample acquired";
}

// With the board clock on, the step must use the variant that does not wait: exactly one of the
// two before-step counters moves.
TEST_F(OneStepTest, BoardClockDoesNotWaitForTheManager) {
    bTavoBoardHWClock_State = 1;
    Tavo_OneStep(mModel);
    EXPECT_EQ(gTavoTestDoubles.beforeStep, 0);
    EXPECT_EQ(gTavoTestDoubles.beforeStepNoWait, 1);
}

TEST_F(OneStepTest, WithoutHostAcquisitionSourcesAreStillFed) {
    // Clearing callAcq must not stop the update of the acquisition sources, hence the count of 1
    // below.
    callAcq = 0;
    Tavo_OneStep(mModel);
    EXPECT_EQ(gTavoTestDoubles.acquisitionUpdates, 1);
}

using ProcessEntryDeathTest = ::testing::Test;

TEST(ProcessEntryDeathTest, FailedStartupExitsWithOne) {
    // In the threadsafe style the child process runs the test binary again for this one test, so
    // the environment changes and the exit stay out of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Writable arrays, because argv holds char* and string literals are const. a1 is the calc
    // step, and "0" is the value that makes the start fail.
    char a0[] = "model", a1[] = "0", a2[] = "1", a3[] = "1", a4[] = "0", a5[] = "1", a6[] = "2", a7[] = "";
    char* argv[] = {a0, a1, a2, a3, a4, a5, a6, a7, nullptr};
    static const TavoPartitionEntry partition = {tavo_test_model, 1};
    EXPECT_EXIT(
        {
            setenv("TaVoAuToRuN", "RECONNECT", 1);
            exit(TavoProcessMain(8, argv, &partition));
        },
        ::testing::ExitedWithCode(1), "TavoInit error");
}

// The process entry gives the executive its partition before anything else: the loop's step is
// the entry's own, and the accessors and services are the partition's (here the doubles'), even
// when the start then fails.
TEST(ProcessEntryDeathTest, TheEntrySetsTheModelTableFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char a0[] = "model", a1[] = "0", a2[] = "1", a3[] = "1", a4[] = "0", a5[] = "1", a6[] = "2", a7[] = "";
    char* argv[] = {a0, a1, a2, a3, a4, a5, a6, a7, nullptr};
    static const TavoPartitionEntry partition = {tavo_test_model, 1};
    // Exit codes 3 and 4 differ from the 1 of a failed start, so 3 shows both that TavoProcessMain
    // returned and that each compared entry matched. The empty pattern accepts whatever was
    // written to standard error.
    EXPECT_EXIT(
        {
            setenv("TaVoAuToRuN", "RECONNECT", 1);
            setenv("ENABLE_WATCHDOG", "OFF", 1);
            (void)TavoProcessMain(8, argv, &partition);
            const TavoModelLink* m = TavoModel();
            const bool theProcess = m->oneStep == Tavo_OneStep && m->getT == Tavo_rtmGetT &&
                                    m->getSignalAddress == TavoGetSignalAdress && m->copyDWork == TavoSnapshot_Copy_DWork &&
                                    m->sizeDwork == &tavoSizeDwork && m->updateAcquisitionSources == updateAcquisitionSources &&
                                    m->updateRealTimeParameters == updateRealTimeParameters;
            exit(theProcess ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

// A failed start says its cause on standard error: the first error it printed, or, when it printed
// none, the error status it set.
TEST(ProcessEntryDeathTest, FailedStartupNamesItsCauseOnStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* calcStep;
        int noAcquisitionService;
        const char* cause;
    } cases[] = {
        {"0", 0, "TavoInit error: .*Invalid argument: calc step"},
        {"0.001", 1, "TavoInit error: Unable to access the acquisition service"},
    };
    // The first case fails on its arguments. The second has a usable step of 0.001 and gets as far
    // as the acquisition service, which the double is told to withhold; that setting is made
    // inside the child only.
    for (const Case& c : cases) {
        char a0[] = "model", a2[] = "1", a3[] = "1", a4[] = "0", a5[] = "1", a6[] = "2", a7[] = "";
        char* argv[] = {a0, const_cast<char*>(c.calcStep), a2, a3, a4, a5, a6, a7, nullptr};
        static const TavoPartitionEntry partition = {tavo_test_model, 1};
        EXPECT_EXIT(
            {
                setenv("TaVoAuToRuN", "RECONNECT", 1);
                setenv("ENABLE_WATCHDOG", "OFF", 1);
                gTavoTestDoubles.noAcquisitionService = c.noAcquisitionService;
                exit(TavoProcessMain(8, argv, &partition));
            },
            ::testing::ExitedWithCode(1), c.cause)
            << c.cause;
    }
}

}  // namespace
