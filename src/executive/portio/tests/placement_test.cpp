// Manual core assignment (CPU_ASSIGNMENT, Bolt partitions first) and the shielding options it
// gives the machine's cores.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <vector>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/portio/TavoPlacement.h"
#include "executive/portio/TavoShield.h"

namespace {

// Checks how partitions are given cores and which shielding masks follow from that. The fixture
// describes three partitions of one node through environment variables and resets the globals that
// the placement reads and writes. The tests then call the placement functions directly and compare
// the shared core map and masks. Machines without cores 0 to 3 skip the tests, since the expected
// tables name those cores.
class PlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        if ((TvGetPhysCpuMask(nullptr) & 0xFu) != 0xFu) GTEST_SKIP() << "needs cores 0 to 3";
        setenv("nODE_mAP_lOG_nAME", "1 rtA 2 rtA 3 rtA", 1);
        setenv("nODE_mAP_lOG_sUBsYSnAME", "1 sm_a 2 ss_b 3 ss_c", 1);
        unsetenv("CPU_ASSIGNMENT");
        unsetenv("DISABLE_INT");
        TavoLogicalNode = 1;
        // Counted again here, because the process's affinity may differ from that of an earlier
        // test.
        TavoNumCpus = TvGetNumCpus();
        TavoDisableInt = 0;
        TavoSimulationMode = 0;
        FIRST_TID = -1;
        TavoErrorStatus = 0;
    }
    void TearDown() override {
        for (const char* v : {"nODE_mAP_lOG_nAME", "nODE_mAP_lOG_sUBsYSnAME", "CPU_ASSIGNMENT", "DISABLE_INT"}) unsetenv(v);
        TavoDisableInt = 0;
        TavoErrorStatus = 0;
    }
};

TEST_F(PlacementTest, ManualAssignmentTable) {
    struct Case {
        const char* assignment;
        const char* bolt;
        int result;
        int cores[3];
        int status;
    } cases[] = {
        {nullptr, nullptr, 0, {1, 2, 3}, 0},
        {"ss_b 3", nullptr, 0, {1, 3, 2}, 0},
        {"ss_b 40", nullptr, 1, {0, 0, 0}, 35},
        {"ss_b 3 ss_c", nullptr, 1, {0, 0, 0}, 35},
        {"sm_a 0", "ON", 1, {0, 0, 0}, 35},
        {"ss_c 2", "ON", 0, {1, 3, 2}, 0},
    };
    // A named partition gets its core and the others fill the free ones in order: with ss_b on 3,
    // the remaining two take 1 and 2. A core out of range, a name without a core, and core 0 with
    // DISABLE_INT on are refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment ? c.assignment : "none");
        c.assignment ? setenv("CPU_ASSIGNMENT", c.assignment, 1) : unsetenv("CPU_ASSIGNMENT");
        c.bolt ? setenv("DISABLE_INT", c.bolt, 1) : unsetenv("DISABLE_INT");
        TavoErrorStatus = 0;
        TavoDisableInt = 0;
        // The map is global and would otherwise carry the previous row's cores into this one.
        for (int& m : _assignedCpuMap) m = 0;
        unsigned bolt = 0, used = 0;
        EXPECT_EQ(_set_subSys_cpu_affinity(TvHighestCpuNum(), &bolt, &used), c.result);
        EXPECT_EQ(TavoErrorStatus, c.status);
        if (c.result != 0) continue;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(_assignedCpuMap[i], c.cores[i]) << i;
        // Cores 1, 3 and 2 give 0x2 | 0x8 | 0x4 = 0xE, whatever their order.
        EXPECT_EQ(used, (1u << c.cores[0]) | (1u << c.cores[1]) | (1u << c.cores[2]));
        EXPECT_EQ(bolt, c.bolt ? used : 0u);
        EXPECT_EQ(TavoDisableInt, c.bolt ? 1 : 0);
    }
}

// More partitions than allowed cores: the one left over shares a core of the affinity, never core
// 0 when the affinity lacks it (its binding would fail and leave it anywhere).
TEST_F(PlacementTest, PartitionsBeyondTheCoresShareAnAllowedCore) {
    cpu_set_t saved, two;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    struct Case {
        std::vector<int> allowed;
        int cores[3];
    } cases[] = {
        {{0, 1}, {1, 0, 1}},
        {{1, 2}, {1, 2, 1}},
        {{2, 3}, {2, 3, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowed[0]);
        CPU_ZERO(&two);
        for (int core : c.allowed) CPU_SET(core, &two);
        ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
        // The count must follow the narrowed affinity before the placement uses it. With cores 2
        // and 3 allowed, the third partition starts again at 2.
        TavoNumCpus = TvGetNumCpus();
        for (int& m : _assignedCpuMap) m = 0;
        unsigned bolt = 0, used = 0;
        EXPECT_EQ(_set_subSys_cpu_affinity(TvHighestCpuNum(), &bolt, &used), 0);
        EXPECT_EQ(TavoErrorStatus, 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(_assignedCpuMap[i], c.cores[i]) << i;
    }
    // The affinity belongs to the thread, not to the test, and would otherwise narrow what runs
    // next.
    sched_setaffinity(0, sizeof saved, &saved);
    TavoNumCpus = TvGetNumCpus();
}

TEST_F(PlacementTest, ShieldingOptionsFollowBoltAndSynchronisation) {
    for (int& m : _assignedCpuMap) m = 0;
    // Sets the map by hand, so the expected mask is bits 1, 2 and 3, or 0xE.
    _assignedCpuMap[0] = 1, _assignedCpuMap[1] = 2, _assignedCpuMap[2] = 3;
    ASSERT_EQ(_set_shielding_options(TvHighestCpuNum()), 0);
    EXPECT_EQ(procShieldedCpuMask, 0xEu) << "synchronised partitions are shielded from other processes";
    EXPECT_EQ(intShieldedCpuMask, 0u);
    setenv("DISABLE_INT", "ON", 1);
    ASSERT_EQ(_set_shielding_options(TvHighestCpuNum()), 0);
    EXPECT_EQ(intShieldedCpuMask, 0xEu);
    EXPECT_EQ(timerShieldedCpuMask, 0xEu);
    EXPECT_EQ(doShieldMask, 0xEu);
    // No partition is on core 0, so it gets no option.
    EXPECT_EQ(_pShieldOptions[0], 0);
}

}  // namespace
