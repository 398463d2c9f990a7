// Ordering, grouping and dispatch of the I/O callback registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoIoCallbacks.h"
#include "executive/TavoPrint.h"

namespace {

// Registers callbacks that log a name, fires the registry's dispatch functions and compares the
// log with the expected order. Registered names travel as the callback's data pointer into record,
// which appends them here, while messages reach gPrinted through the print sink. Both logs are
// globals because the callbacks are plain function pointers that cannot see the fixture. SetUp
// therefore empties them before each test, and tests that dispatch in several rounds clear them in
// between.
std::vector<std::string> gCalls;
std::vector<std::string> gPrinted;

// The data must point to a NUL-terminated string that is still alive at dispatch. The tests pass
// local char arrays because the registry takes a non-const pointer.
void record(void* data) { gCalls.push_back(static_cast<const char*>(data)); }
void captureSink(void*, const char* trace, const char* text, int)
{
    // A null trace becomes an empty prefix, since building a std::string from null is undefined.
    // Prefix and text are joined without a separator, so expected strings hold the whole message.
    gPrinted.push_back(std::string(trace != nullptr ? trace : "") + text);
}
void* failingAllocator(unsigned long) { return nullptr; }

int gAllocationsLeft = 0;
// The post-decrement tests the old value: with 1 left, the first request gets memory and the
// second gets null. The counter then goes negative, so later requests keep failing.
void* limitedAllocator(unsigned long size) { return gAllocationsLeft-- > 0 ? malloc(size) : nullptr; }

}  // namespace

class IoCallbacksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TavoIoCallbacks_Reset();
        gCalls.clear();
        gPrinted.clear();
        TavoSetPrintSink(captureSink, nullptr);
        TavoSimulationMode = 0;
        TavoSyncOS = 0;
        BaseSampleTime = 0.001;
        sampleTimeInterval = nullptr;
        nbSampleTime = 0;
        // The step counter is read through this pointer, so a test moves time just by assigning
        // mStep.
        TavoActualStep = &mStep;
    }
    void TearDown() override
    {
        TavoIoCallbacks_SetAllocator(nullptr);
        TavoIoCallbacks_Reset();
        TavoSetPrintSink(nullptr, nullptr);
        // mStep dies with the fixture, so the global pointer must move off it here or it would
        // dangle.
        TavoActualStep = &tmpStep;
        // A test may have pointed this at a local array that no longer exists by now.
        sampleTimeInterval = nullptr;
        nbSampleTime = 0;
    }
    double mStep = 0.0;
};

TEST_F(IoCallbacksTest, EqualPrioritiesKeepRegistrationOrderAndLowerRunsFirst)
{
    char a[] = "a", b[] = "b", c[] = "c";
    Register_CB_ExecuteIO2(a, record, 20, 0.0);
    Register_CB_ExecuteIO2(b, record, 20, 0.0);
    Register_CB_ExecuteIO2(c, record, 10, 0.0);  // later, lower: becomes the group head
    EXPECT_EQ(ExecuteIO, 1);
    CB_TavoExecuteIO(0.0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"c", "a", "b"}));
}

// Several equal priorities, before and after a lower one: each keeps its registration order.
TEST_F(IoCallbacksTest, ManyEqualPrioritiesKeepRegistrationOrder)
{
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d", e[] = "e", f[] = "f";
    Register_CB_ExecuteIO2(a, record, 20, 0.0);
    Register_CB_ExecuteIO2(b, record, 20, 0.0);
    Register_CB_ExecuteIO2(c, record, 20, 0.0);
    Register_CB_ExecuteIO2(d, record, 10, 0.0);
    Register_CB_ExecuteIO2(e, record, 20, 0.0);
    Register_CB_ExecuteIO2(f, record, 10, 0.0);
    CB_TavoExecuteIO(0.0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"d", "f", "a", "b", "c", "e"}));
}

// 0.00010000005 is 5e-11 away from 0.0001 and shares its group; 0.0001002 is 2e-7 away and does
// not.
TEST_F(IoCallbacksTest, GroupedListsMatchSampleTimesWithinTolerance)
{
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d", e[] = "e";
    Register_CB_PreExecute(a, record, 5, 0.0001);
    Register_CB_PreExecute(b, record, 5, 0.00010000005);  // joins 0.0001
    Register_CB_PreExecute(c, record, 5, 0.0001002);      // a group of its own
    Register_CB_PreExecute(d, record, 1, 0.0001002);      // new head of that group
    Register_CB_PreExecute(e, record, 7, 0.0001);
    CB_TavoPreExecute(0.0001);
    // e was registered after the second group existed, yet it must still land in the first one,
    // behind the two entries of priority 5.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"a", "b", "e"}));
    gCalls.clear();
    CB_TavoPreExecute(0.0001002);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"d", "c"}));
    gCalls.clear();
    CB_TavoPreExecute(0.5);  // no group: nothing
    EXPECT_TRUE(gCalls.empty());
}

// Replacing a middle head touches two links: the one from the 0.0 group and the one on to the
// 0.003 group. Losing the first would hide d and b, losing the second would hide c.
TEST_F(IoCallbacksTest, HeadChangeInAMiddleGroupKeepsTheChain)
{
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    Register_CB_PostExecute(a, record, 5, 0.0);
    Register_CB_PostExecute(b, record, 5, 0.002);
    Register_CB_PostExecute(c, record, 5, 0.003);
    Register_CB_PostExecute(d, record, 1, 0.002);  // replaces the head of the middle group
    const double times[] = {0.0, 0.002, 0.003};
    for (double t : times) {
        CB_TavoPostExecute(t);
    }
    EXPECT_EQ(gCalls, (std::vector<std::string>{"a", "d", "b", "c"}));
}

TEST_F(IoCallbacksTest, PriorityKeepsItsLowEightBits)
{
    char a[] = "a", b[] = "b";
    Register_CB_PreMultiRecv(a, record, 45, 0.0);
    // 300 is 256 + 44, so b sorts just ahead of 45 although the number passed is larger.
    Register_CB_PreMultiRecv(b, record, 300, 0.0);  // stored as 44
    ASSERT_NE(headPreMultiRecv, nullptr);
    EXPECT_EQ(headPreMultiRecv->priority, 44);
    CB_TavoPreMultiRecv(0.0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"b", "a"}));
}

TEST_F(IoCallbacksTest, InitRunsSampleTimeZeroBeforeTheBaseStep)
{
    char early[] = "zero-prio90", late[] = "base-prio10", other[] = "zero-prio95";
    Register_CB_Init(late, record, 10, 0.001);
    Register_CB_Init(early, record, 90, 0.0);
    Register_CB_Init(other, record, 95, 0.0);
    // Priorities are compared only within one sample time. The base-step entry has priority 10 but
    // runs last because its group is fired by the second call.
    CB_TavoAfterInit(0.0);
    CB_TavoAfterInit(0.001);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"zero-prio90", "zero-prio95", "base-prio10"}));
    gCalls.clear();
    Register_CB_Close(early, record, 3, 0.0);
    CB_TavoClose(0.0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"zero-prio90"}));
}

TEST_F(IoCallbacksTest, PlainListsRunInRegistrationOrder)
{
    char a[] = "a", b[] = "b", c[] = "c";
    // Each pair ties a registration function to the dispatcher of the same list; these lists take
    // neither priority nor sample time.
    struct Case {
        int (*registerFn)(void*, TavoIoCallback);
        void (*fire)(void);
    } cases[] = {
        {Register_CB_Pause, CB_TavoPause},           {Register_CB_FromPause, CB_TavoFromPause},
        {Register_CB_DuringPause, CB_TavoDuringPause}, {Register_CB_SingleStep, CB_TavoSingleStep},
        {Register_CB_PreReset, CB_TavoPreReset},     {Register_CB_EndOfTrim, CB_TavoEndOfTrim},
    };
    for (const Case& c_ : cases) {
        // Entries of earlier pairs stay registered, so two pairs sharing a list would show up as
        // extra names.
        gCalls.clear();
        EXPECT_EQ(c_.registerFn(a, record), 0);
        EXPECT_EQ(c_.registerFn(b, record), 0);
        EXPECT_EQ(c_.registerFn(c, record), 0);
        c_.fire();
        EXPECT_EQ(gCalls, (std::vector<std::string>{"a", "b", "c"}));
    }
}

TEST_F(IoCallbacksTest, SecondSynchronisationSourceIsRefused)
{
    char first[] = "first", second[] = "second";
    CB_TavoWaitForTimer();  // nothing registered: returns at once
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(Register_CB_WaitForTimer(first, record), 0);
    EXPECT_EQ(IOSync, 1);
    EXPECT_EQ(IORealTime, 1);
    // The result 2 sets this refusal apart from the 1 returned when memory runs out.
    EXPECT_EQ(Register_CB_WaitForTimer(second, record), 2);
    ASSERT_EQ(gPrinted.size(), 5u);
    EXPECT_EQ(gPrinted[0], "ERROR:   Register_CB_WaitForTimer error: The model contains more than one "
                           "synchronization source.");
    EXPECT_EQ(gPrinted[1], "ERROR:   Possible causes are :");
    // Dispatching again shows that the refused source was not stored and the first one still
    // works.
    CB_TavoWaitForTimer();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"first"}));
}

TEST_F(IoCallbacksTest, FirstIoRunsOncePerStep)
{
    char zero[] = "zero", base[] = "base", slow[] = "slow";
    double intervals[] = {0.003};
    sampleTimeInterval = intervals;
    nbSampleTime = 1;
    Register_CB_FirstIO(zero, record, 10, 0.0);
    Register_CB_FirstIO(base, record, 10, 0.001);
    Register_CB_FirstIO(slow, record, 10, 0.003);
    // Still 1 after three registrations: a flag that the list is in use, not a count.
    EXPECT_EQ(FirstIO, 1);
    EXPECT_EQ(PreExecute, 1);  // the re-arming callback

    mStep = 4.0;  // 4 mod 3 == 1: the slow group is due
    // Runs the re-arming callback, which opens the new step. The first call below then does the
    // work and the next two find it done.
    CB_TavoPreExecute(0.0);
    CB_TavoExecuteFirstIO();
    CB_TavoExecuteFirstIO();
    CB_TavoExecuteFirstIO();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"zero", "base", "slow"}));

    gCalls.clear();
    // The slow group's ratio is 0.003 / 0.001 = 3, and 5 mod 3 is 2, so it is skipped in this
    // step.
    mStep = 5.0;
    CB_TavoPreExecute(0.0);
    CB_TavoExecuteFirstIO();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"zero", "base"}));
}

TEST_F(IoCallbacksTest, FirstIoWithoutRegistrationsCallsNothing)
{
    CB_TavoExecuteFirstIO();
    CB_TavoFirstIO(0.0);
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(IoCallbacksTest, SimulationModeWarnsOnceAboutSynchronisedIo)
{
    char a[] = "a";
    TavoSimulationMode = 1;
    TavoSyncOS = 0;
    Register_CB_ExecuteIO(a, record);
    Register_CB_ExecuteIO(a, record);
    ASSERT_EQ(gPrinted.size(), 1u);
    EXPECT_EQ(gPrinted[0], "WARNING: Some(s) Synchronised I/O Icon(s) have been detected.\n          They will be "
                           "disabled since non synchronise mode was selected.");
    // The short form without priority or sample time stores into the same list as
    // Register_CB_ExecuteIO2, with the defaults checked below.
    ASSERT_NE(headExecuteIO2, nullptr);
    EXPECT_EQ(headExecuteIO2->priority, 50);
    EXPECT_EQ(headExecuteIO2->sample_time, 0.0);

    TavoIoCallbacks_Reset();
    gPrinted.clear();
    TavoSyncOS = 1;  // software-synchronised: no warning
    Register_CB_ExecuteIO(a, record);
    EXPECT_TRUE(gPrinted.empty());
}

TEST_F(IoCallbacksTest, NoMemoryLeavesTheListUnchanged)
{
    char a[] = "a";
    TavoIoCallbacks_SetAllocator(failingAllocator);
    EXPECT_EQ(Register_CB_Pause(a, record), 1);
    EXPECT_EQ(Register_CB_DuringPause(a, record), 1);
    EXPECT_EQ(Register_CB_ExecuteIO(a, record), 1);
    EXPECT_EQ(Register_CB_Init(a, record, 1, 0.0), 1);
    EXPECT_EQ(headPause, nullptr);
    EXPECT_EQ(headExecuteIO2, nullptr);
    EXPECT_EQ(ExecuteIO, 0);
    ASSERT_EQ(gPrinted.size(), 4u);
    // The wording depends on the list, and Register_CB_ExecuteIO reports under the name of the
    // function it forwards to.
    EXPECT_EQ(gPrinted[0], "ERROR:   Register_CB_Pause: ELEMENT INVALID IN THE FILE");
    EXPECT_EQ(gPrinted[1], "ERROR:   Register_CB_DuringPause: INSUFFICIENT MEMORY");
    EXPECT_EQ(gPrinted[2], "ERROR:   Register_CB_ExecuteIO2: ELEMENT INVALID IN THE FILE");
}

// The first first-I/O callback and the callback that re-arms it are registered together or not at
// all, and the result says which: a first I/O that never re-arms would run once per process.
TEST_F(IoCallbacksTest, FirstIoIsRefusedWholeWhenItsResetCannotBeAllocated)
{
    char a[] = "a";
    for (int allocations : {0, 1}) {
        SCOPED_TRACE(allocations);
        // Only the first registration needs two allocations, so each round must start from an
        // empty registry.
        TavoIoCallbacks_Reset();
        gPrinted.clear();
        gAllocationsLeft = allocations;  // 0: not even the re-arming callback; 1: not the callback
        TavoIoCallbacks_SetAllocator(limitedAllocator);
        EXPECT_EQ(Register_CB_FirstIO(a, record, 1, 0.0), 1);
        EXPECT_EQ(FirstIO, 0);
        EXPECT_EQ(headFirstIO, nullptr);
        // With one allocation the re-arming callback gets its memory before the user callback
        // fails, so it has to be taken out again.
        EXPECT_EQ(headPreExecute, nullptr);
        EXPECT_EQ(PreExecute, 0);
        ASSERT_EQ(gPrinted.size(), 1u);
        EXPECT_EQ(gPrinted[0], "ERROR:   Register_CB_FirstIO: ELEMENT INVALID IN THE FILE");
    }
    TavoIoCallbacks_SetAllocator(nullptr);
    EXPECT_EQ(Register_CB_FirstIO(a, record, 1, 0.0), 0);
    // The first call runs without a preceding pre-execute, so a fresh registration starts armed;
    // the second run needs the re-arming in between.
    CB_TavoExecuteFirstIO();
    CB_TavoPreExecute(0.0);
    CB_TavoExecuteFirstIO();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"a", "a"})) << "re-armed before the next step";
}
