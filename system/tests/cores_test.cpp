// CPU assignment from the node map: machine membership, order, core choice and the Bolt switch.
#include "system/TavoCores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The cores a partition may get, computed independently of the library: the affinity mask's
// cores below 32, without core 0 when there is another one.
std::vector<int> expectedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int c = 0; c < 32; ++c) {
            if (CPU_ISSET(c, &set)) cores.push_back(c);
        }
    }
    if (cores.empty()) cores.push_back(0);
    if (cores.size() > 1 && cores[0] == 0) cores.erase(cores.begin());
    return cores;
}

// Sets or clears the variables the functions read and restores them afterwards.
class CoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (char const* name : kNames) {
            char const* v = std::getenv(name);
            mSaved.push_back(v ? std::make_pair(true, std::string(v)) : std::make_pair(false, std::string()));
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < mSaved.size(); ++i) {
            if (mSaved[i].first) setenv(kNames[i], mSaved[i].second.c_str(), 1);
            else unsetenv(kNames[i]);
        }
    }
    static void set(char const* name, char const* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }

    static constexpr char const* kNames[] = {"nODE_mAP_lOG_nAME", "nODE_mAP_lOG_eXEnAME",
                                             "DISABLE_INT", "TAVO_HIGH_PERFORMANCE"};
    std::vector<std::pair<bool, std::string>> mSaved;
};

// Defined first: the remembered node is process-wide and no earlier test may have set it.
TEST_F(CoresTest, NothingIsAssignedBeforeTheFirstAssignment) {
    EXPECT_EQ(TavoGetNumAssignedCores(), 0);
    int map[65] = {};
    EXPECT_EQ(TavoSetAssignedCores(map), 0u);
    EXPECT_EQ(TavoIsHighPerformanceModeEnabled(), 0);
    EXPECT_EQ(TavoGetLocalNodeCount(), 1);
    set("nODE_mAP_lOG_nAME", "2 rtA");
    EXPECT_LT(TavoAssignCores(3), 0);
    EXPECT_EQ(TavoGetNumAssignedCores(), 0) << "a failed assignment gives no core";
}

TEST_F(CoresTest, NineNodesOnOneHostAreMappedInAscendingNodeOrder) {
    // List order is not node order, and a node of another machine sits in between.
    set("nODE_mAP_lOG_nAME", "5 rtA 1 rtA 9 rtA 2 rtA 10 rtB 8 rtA 3 rtA 7 rtA 4 rtA 6 rtA");
    std::vector<int> cores = expectedCores();
    for (int node = 1; node <= 9; ++node) {
        SCOPED_TRACE(node);
        int core = TavoAssignCores(node);
        // The index the executive uses: the number of this machine's nodes with a smaller number.
        int index = node - 1;
        EXPECT_EQ(core, cores[index % cores.size()]);
        EXPECT_EQ(TavoGetNumAssignedCores(), 1);
        EXPECT_EQ(TavoGetLocalNodeCount(), 9);

        int map[65];
        for (int& m : map) m = -7;
        unsigned mask = TavoSetAssignedCores(map);
        unsigned expectedMask = 0;
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(map[i], cores[i % cores.size()]) << "entry " << i;
            expectedMask |= 1u << map[i];
        }
        EXPECT_EQ(mask, expectedMask);
        EXPECT_EQ(map[index], core);
        for (int i = 9; i < 65; ++i) EXPECT_GE(map[i], 0) << "entry " << i << " must name a core";
        if (cores.size() > 1 || cores[0] != 0) {
            EXPECT_EQ(mask & 1u, 0u) << "core 0 stays with the non-real-time threads";
        }
    }
    EXPECT_EQ(TavoAssignCores(10), cores[0]);
    EXPECT_EQ(TavoGetLocalNodeCount(), 1);
}

struct MapCase {
    char const* name;
    char const* map;  // null: variable unset
    int node;
    int index;  // the node's index among its machine's partitions, -1 when it cannot be placed
    std::vector<int> machine;
};

TEST_F(CoresTest, NodeMapTexts) {
    std::vector<MapCase> const cases = {
        {"unset: the node is alone", nullptr, 5, 0, {5}},
        {"set but empty", "", 4, 0, {4}},
        {"not a number: no pair", "abc def", 4, 0, {4}},
        {"two nodes share rtA", "2 rtA 3 rtA 4 rtB", 3, 1, {2, 3}},
        {"alone on rtB", "2 rtA 3 rtA 4 rtB", 4, 0, {4}},
        {"host names compare whole", "2 rt10 3 rt1", 3, 0, {3}},
        {"no prefix match either way", "2 rt10 3 rt1", 2, 0, {2}},
        {"0 ends the list", "2 rtA 0 rtA 3 rtA", 3, -1, {}},
        {"before the 0 still counts", "2 rtA 0 rtA 3 rtA", 2, 0, {2}},
        {"descending list, ascending map", "7 h 5 h 6 h", 7, 2, {5, 6, 7}},
        {"tabs and new lines", "2\trtA\n3   rtA\r\n", 3, 1, {2, 3}},
        {"missing last name is empty", "2 rtA 3", 3, 0, {3}},
        {"unlisted node", "2 rtA", 9, -1, {}},
        {"repeated pair counted once", "2 rtA 3 rtA 2 rtA", 3, 1, {2, 3}},
        {"case matters in host names", "2 RTA 3 rtA", 3, 0, {3}},
        {"non-numeric key ends the list", "2 rtA x rtA 3 rtA", 3, -1, {}},
    };
    std::vector<int> cores = expectedCores();
    for (MapCase const& c : cases) {
        SCOPED_TRACE(c.name);
        set("nODE_mAP_lOG_nAME", c.map);
        int core = TavoAssignCores(c.node);
        if (c.index < 0) {
            EXPECT_LT(core, 0);
            continue;
        }
        EXPECT_EQ(core, cores[c.index % cores.size()]);
        EXPECT_EQ(TavoGetLocalNodeCount(), static_cast<int>(c.machine.size()));
        int map[65];
        unsigned mask = TavoSetAssignedCores(map);
        unsigned expectedMask = 0;
        for (size_t i = 0; i < c.machine.size(); ++i) expectedMask |= 1u << cores[i % cores.size()];
        EXPECT_EQ(mask, expectedMask);
        EXPECT_EQ(map[c.index], core);
    }
}

TEST_F(CoresTest, MoreThan65PartitionsKeepTheLowestNumbers) {
    std::string text;
    for (int node = 100; node >= 1; --node) text += std::to_string(node) + " big ";
    set("nODE_mAP_lOG_nAME", text.c_str());
    std::vector<int> cores = expectedCores();
    EXPECT_EQ(TavoAssignCores(65), cores[64 % cores.size()]);
    EXPECT_EQ(TavoGetLocalNodeCount(), 65);
    EXPECT_LT(TavoAssignCores(66), 0) << "beyond the 65 entries of the map";
}

struct BoltCase {
    char const* name;
    char const* highPerformance;
    char const* disableInt;
    int node;
    int expected;
};

TEST_F(CoresTest, HighPerformanceModeNeedsBothSwitches) {
    std::vector<BoltCase> const cases = {
        {"all off", nullptr, nullptr, 2, 0},
        {"DISABLE_INT alone", nullptr, "ON", 2, 0},
        {"switch alone", "ON", nullptr, 2, 0},
        {"both", "ON", "ON", 2, 1},
        {"DISABLE_INT in any case", "ON", "on", 3, 1},
        {"switch compared exactly", "on", "ON", 2, 0},
        {"listed executable", "ON", "exeA EXEC", 2, 1},
        {"unlisted executable", "ON", "exeA EXEC", 3, 0},
        {"executable in any case", "ON", "exeA EXEC", 4, 1},
        {"whole words only", "ON", "exeAB", 2, 0},
        {"a prefix of a word is no match", "ON", "exe", 2, 0},
        {"node without executable", "ON", "exeA", 5, 0},
    };
    set("nODE_mAP_lOG_nAME", "2 rtA 3 rtA 4 rtA 5 rtA");
    set("nODE_mAP_lOG_eXEnAME", "2 exeA 3 exeB 4 exeC 5");
    for (BoltCase const& c : cases) {
        SCOPED_TRACE(c.name);
        set("TAVO_HIGH_PERFORMANCE", c.highPerformance);
        set("DISABLE_INT", c.disableInt);
        ASSERT_GE(TavoAssignCores(c.node), 0);
        EXPECT_EQ(TavoIsHighPerformanceModeEnabled() != 0, c.expected != 0);
    }
}

}  // namespace
