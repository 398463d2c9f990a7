// Node map lookups over a table of environment values.
#include "executive/TavoNodeMap.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sets the node-map environment variables, calls the lookup functions and compares their answers;
// a changed variable is seen by the next call, so one test can run through many maps. A map is a
// text of key and value pairs. Host, subsystem and executable names are keyed by node number,
// while addresses and via names are keyed by host, so those lookups first go from node to host.
// The fixture starts each test with the variables unset, so a test sets just the ones it needs.
const char* const kVars[] = {"nODE_mAP_lOG_nAME",    "nODE_mAP_lOG_sUBsYSnAME", "nODE_mAP_lOG_eXEnAME",
                             "nODE_mAP_nAME_iPaDDR", "nODE_mAP_nAME_vIAnAME",   "DISABLE_INT"};

// Clears the node-map variables before each case and restores them afterwards.
class NodeMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* var : kVars) {
            const char* v = getenv(var);
            // The value is copied into a string before unsetenv can invalidate it. An empty
            // optional records "was not set", which is different from an empty value.
            mSaved.push_back(v != nullptr ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(var);
        }
    }
    void TearDown() override {
        // Entry i of mSaved belongs to entry i of kVars, because SetUp pushed them in that order.
        for (size_t i = 0; i < mSaved.size(); ++i) {
            if (mSaved[i]) {
                setenv(kVars[i], mSaved[i]->c_str(), 1);
            } else {
                unsetenv(kVars[i]);
            }
        }
    }
    // The final 1 makes setenv overwrite, which the table loops need when they set the same
    // variable for every row.
    static void set(const char* var, const char* value) { setenv(var, value, 1); }

    // Holds one entry per name in kVars, in the same order.
    std::vector<std::optional<std::string>> mSaved;
};

// Makes a null result comparable and printable as "<null>". It stays distinct from an empty
// string, which the getters return for a key listed without a value.
std::string str(const char* s) { return s == nullptr ? "<null>" : s; }

// Without a map a node counts as alone on its machine: it is the boss, at position 0, in a group
// of one that holds just itself. Name and address getters return null, and the number lookups
// return 0 for "not found".
TEST_F(NodeMapTest, UnsetMapGivesLoneNodeAnswers) {
    NodeReturn all = GetAllLogicalNodesOfModel();
    EXPECT_EQ(all.err, 1);
    EXPECT_EQ(all.Master, 0u);
    EXPECT_EQ(GetHostNameFromLogNode(2), nullptr);
    EXPECT_EQ(GetSubSysNameFromLogNode(2), nullptr);
    EXPECT_EQ(GetExeNameFromLogNode(2), nullptr);
    EXPECT_EQ(GetLogNodeFromSubSysName("lv1"), 0);
    EXPECT_EQ(TavoAllSubsysLocal(), 1);
    EXPECT_EQ(IsBossOfMachine(2), 1);
    EXPECT_EQ(NthAssignedToPhysNode(2), 0);
    EXPECT_EQ(NumSubsysAssignedToSamePhysNode(2), 1);
    int list[TAVO_NODE_MAP_MAX_PAIRS] = {};
    EXPECT_EQ(GetLogicalNodeListAssignedToSamePhysNode(7, list), 1);
    EXPECT_EQ(list[0], 7);
    // A null list gives 0 where a real array gives 1, so the result is the number of entries
    // written.
    EXPECT_EQ(GetLogicalNodeListAssignedToSamePhysNode(7, nullptr), 0);
    EXPECT_EQ(GetBoltSettingForLogicalNode(2), 0);
    char buf[32];
    EXPECT_EQ(GetIpAddrFromLogNode(2, buf, sizeof(buf)), nullptr);
    EXPECT_EQ(GetBinIpAddrFromLogNode(2), 0u);
    EXPECT_EQ(TvGetNumSubSys(), 1);
    // The highest node is reported as 2 even with no map at all.
    EXPECT_EQ(TvGetRealTimeLogNodeMax(), 2);
}

// Machine membership: one row per (map, node) with the answers of every membership function.
struct MembershipCase {
    // The pairs of node number and host name, separated by white space.
    const char* map;
    int node;
    // 1 for the lowest-numbered node on its host, also when that node is alone or not listed.
    int boss;
    // How many nodes on the same host have a lower number: in "5 rtA 3 rtA 4 rtA" node 5 is at 2,
    // after 3 and 4.
    int nth;
    int count;
    // The node asked for comes first, then the others on its host in map order, not sorted: node 3
    // of "5 rtA 3 rtA 4 rtA" gives 3, 5, 4.
    std::vector<int> list;
};

TEST_F(NodeMapTest, MachineMembershipTable) {
    const MembershipCase cases[] = {
        {"2 rtA 3 rtA 4 rtB", 2, 1, 0, 2, {2, 3}},
        {"2 rtA 3 rtA 4 rtB", 3, 0, 1, 2, {3, 2}},
        {"2 rtA 3 rtA 4 rtB", 4, 1, 0, 1, {4}},
        // Host names compare exactly: rt1 and rt10 are two machines, both ways.
        {"2 rt10 3 rt1", 3, 1, 0, 1, {3}},
        {"2 rt10 3 rt1", 2, 1, 0, 1, {2}},
        {"2 rt1 3 rt10", 3, 1, 0, 1, {3}},
        {"2 rt 3 RT", 3, 1, 0, 1, {3}},
        // Order in the list does not decide the boss; the node number does.
        {"5 rtA 3 rtA 4 rtA", 5, 0, 2, 3, {5, 3, 4}},
        {"5 rtA 3 rtA 4 rtA", 3, 1, 0, 3, {3, 5, 4}},
        // Tabs and new lines separate pairs too.
        {"2\trtA\n3   rtA", 3, 0, 1, 2, {3, 2}},
        // A 0 key ends the list: node 3 is unknown.
        {"2 rtA 0 rtA 3 rtA", 3, 1, 0, 1, {3}},
        {"2 rtA 0 rtA 3 rtA", 2, 1, 0, 1, {2}},
        // A key that is not a number ends the list too.
        {"2 rtA x rtA 3 rtA", 3, 1, 0, 1, {3}},
        {"2 rtA 3x rtA 4 rtA", 4, 1, 0, 1, {4}},
        // Not listed at all.
        {"2 rtA 3 rtA", 9, 1, 0, 1, {9}},
    };
    for (const MembershipCase& c : cases) {
        SCOPED_TRACE(std::string("map '") + c.map + "' node " + std::to_string(c.node));
        set("nODE_mAP_lOG_nAME", c.map);
        EXPECT_EQ(IsBossOfMachine(c.node), c.boss);
        EXPECT_EQ(NthAssignedToPhysNode(c.node), c.nth);
        EXPECT_EQ(NumSubsysAssignedToSamePhysNode(c.node), c.count);
        // The function is not told the array's length, so the array has room for the largest
        // possible table.
        int list[TAVO_NODE_MAP_MAX_PAIRS] = {};
        // A wrong count ends the test here, since comparing the entries would then say little.
        ASSERT_EQ(GetLogicalNodeListAssignedToSamePhysNode(c.node, list), static_cast<int>(c.list.size()));
        EXPECT_EQ(std::vector<int>(list, list + c.list.size()), c.list);
    }
}

// The master is the first node listed, not the lowest: "3 rtA 2 rtA" has master 3 and slave 2. In
// that row logNodeMax is 2, the last node listed, although 3 is higher. An empty map counts as one
// local subsystem with 2 as its highest node.
TEST_F(NodeMapTest, AllNodesAndCounts) {
    struct Case {
        const char* map;
        uint32_t master;
        std::vector<uint32_t> slaves;
        int numSubSys;
        int logNodeMax;
        int allLocal;
    };
    const Case cases[] = {
        {"2 rtA 3 rtA 4 rtB", 2, {3, 4}, 3, 4, 0},
        {"2 rtA 3 rtA", 2, {3}, 2, 3, 1},
        {"2 rtA", 2, {}, 1, 2, 1},
        {"3 rtA 2 rtA", 3, {2}, 2, 2, 1},
        {"2 rtA 0 rtB 3 rtC", 2, {}, 1, 2, 1},
        {"", 0, {}, 1, 2, 1},
        {"2 rt1 3 rt10", 2, {3}, 2, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("map '") + c.map + "'");
        set("nODE_mAP_lOG_nAME", c.map);
        NodeReturn all = GetAllLogicalNodesOfModel();
        // A variable that is set, even to an empty text, gives err 0; err 1 was the answer for an
        // unset one.
        EXPECT_EQ(all.err, 0);
        EXPECT_EQ(all.Master, c.master);
        // All 64 slave entries are checked, so those past the listed nodes must read 0 and not
        // hold leftovers.
        for (size_t i = 0; i < 64; ++i) {
            EXPECT_EQ(all.Slave[i], i < c.slaves.size() ? c.slaves[i] : 0u) << "slave " << i;
        }
        EXPECT_EQ(TvGetNumSubSys(), c.numSubSys);
        EXPECT_EQ(TvGetRealTimeLogNodeMax(), c.logNodeMax);
        EXPECT_EQ(TavoAllSubsysLocal(), c.allLocal);
    }
}

// The table holds 65 pairs, one master and 64 slaves. Of the 80 nodes listed, 1 is the master and
// Slave[i] is i + 2, so the last slave, at index 63, is 65. Node 66 and those after it are dropped
// and count as unknown.
TEST_F(NodeMapTest, MoreThan65PairsAreCutAtTheTableSize) {
    std::string map;
    for (int node = 1; node <= 80; ++node) map += std::to_string(node) + " rtA ";
    set("nODE_mAP_lOG_nAME", map.c_str());
    NodeReturn all = GetAllLogicalNodesOfModel();
    EXPECT_EQ(all.Master, 1u);
    EXPECT_EQ(all.Slave[63], 65u);
    EXPECT_EQ(TvGetNumSubSys(), 65);
    EXPECT_EQ(NumSubsysAssignedToSamePhysNode(1), 65);
    EXPECT_EQ(GetHostNameFromLogNode(66), nullptr);
    // Eight extra entries preset to -1 show where writing stops.
    int list[TAVO_NODE_MAP_MAX_PAIRS + 8];
    for (int& v : list) v = -1;
    EXPECT_EQ(GetLogicalNodeListAssignedToSamePhysNode(1, list), 65);
    EXPECT_EQ(list[64], 65);
    EXPECT_EQ(list[65], -1) << "nothing is written past the table size";
}

// A node listed without a value gives an empty string, and a node that is not listed gives null.
// The three maps are independent: node 4 has a subsystem name but no executable.
TEST_F(NodeMapTest, NameGetters) {
    set("nODE_mAP_lOG_nAME", "2 rtA 3 rtB 4");
    set("nODE_mAP_lOG_sUBsYSnAME", "2 sm_plant 3 ss_lv1 4 SS_LV10");
    set("nODE_mAP_lOG_eXEnAME", "2 grid_1_sm_plant 3 grid_2_ss_lv1");
    EXPECT_EQ(str(GetHostNameFromLogNode(2)), "rtA");
    EXPECT_EQ(str(GetHostNameFromLogNode(3)), "rtB");
    EXPECT_EQ(str(GetHostNameFromLogNode(4)), "") << "listed last without a name";
    EXPECT_EQ(str(GetHostNameFromLogNode(5)), "<null>");
    EXPECT_EQ(str(GetSubSysNameFromLogNode(3)), "ss_lv1");
    EXPECT_EQ(str(GetExeNameFromLogNode(2)), "grid_1_sm_plant");
    EXPECT_EQ(str(GetExeNameFromLogNode(4)), "<null>");

    // Subsystem lookup: prefix, any case, first match in list order.
    EXPECT_EQ(GetLogNodeFromSubSysName("ss_lv1"), 3);
    EXPECT_EQ(GetLogNodeFromSubSysName("SS_LV1"), 3);
    // The text asked for must be the beginning of the listed name, not the other way round, so the
    // shorter ss_lv1 of node 3 does not match and node 4 is found.
    EXPECT_EQ(GetLogNodeFromSubSysName("ss_lv10"), 4);
    // Both ss_lv1 and SS_LV10 begin with this text; node 3 is listed first. "lv1" below finds
    // nothing because it is not at the beginning of a name.
    EXPECT_EQ(GetLogNodeFromSubSysName("ss"), 3);
    EXPECT_EQ(GetLogNodeFromSubSysName("lv1"), 0);
    EXPECT_EQ(GetLogNodeFromSubSysName(nullptr), 0);
}

// One byte of the name buffer is kept for the terminator, so NAME_SIZE - 1 characters survive of a
// name 100 longer than the buffer.
TEST_F(NodeMapTest, LongNameIsCutToTheBuffer) {
    std::string longName(TAVO_NODE_MAP_NAME_SIZE + 100, 'h');
    set("nODE_mAP_lOG_nAME", ("2 " + longName).c_str());
    const char* host = GetHostNameFromLogNode(2);
    // A fatal check, because building a std::string from a null pointer is undefined.
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(std::string(host), longName.substr(0, TAVO_NODE_MAP_NAME_SIZE - 1));
}

// DISABLE_INT is either the single word ON, in any case, which covers all nodes, or a list of
// executable names. Names match whole and in any case: "grid_3" matches nothing, and GRID_3_SS
// matches node 4 but not node 5, whose name goes on with _x. In "ON grid_1_sm" the ON has no
// effect on the other nodes.
TEST_F(NodeMapTest, BoltSettingTable) {
    set("nODE_mAP_lOG_nAME", "2 rtA 3 rtA 4 rtB 5 rtB");
    set("nODE_mAP_lOG_eXEnAME", "2 grid_1_sm 3 grid_2_ss 4 grid_3_ss 5 grid_3_ss_x");
    struct Case {
        const char* disableInt;  // nullptr: unset
        int expected[4];         // nodes 2..5
    };
    const Case cases[] = {
        {nullptr, {0, 0, 0, 0}},
        {"ON", {1, 1, 1, 1}},
        {"on", {1, 1, 1, 1}},
        {"grid_2_ss GRID_3_SS", {0, 1, 1, 0}},
        {"grid_3_ss_x", {0, 0, 0, 1}},
        {"grid_3", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"ON grid_1_sm", {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("DISABLE_INT=") + str(c.disableInt));
        if (c.disableInt != nullptr) {
            set("DISABLE_INT", c.disableInt);
        } else {
            // A null row must remove the variable, since a value set by an earlier row would
            // otherwise still be in force.
            unsetenv("DISABLE_INT");
        }
        for (int node = 2; node <= 5; ++node) {
            // Nodes start at 2 and the array at 0, so node 5 reads expected[3].
            EXPECT_EQ(GetBoltSettingForLogicalNode(node), c.expected[node - 2]) << "node " << node;
        }
    }
    set("DISABLE_INT", "grid_1_sm");
    EXPECT_EQ(GetBoltSettingForLogicalNode(9), 0) << "a node without executable";
}

// The lookup goes from node to host and then from host to address, and the host must match whole.
// Null means that a step found no entry; an empty string means the host is listed last with no
// address after it.
TEST_F(NodeMapTest, AddressesAndViaNamesByExactHost) {
    set("nODE_mAP_lOG_nAME", "2 rt10 3 rt1 4 rt2 5");
    set("nODE_mAP_nAME_iPaDDR", "rt10 10.0.0.10 rt1 10.0.0.1 rt2");
    set("nODE_mAP_nAME_vIAnAME", "rt1 via1");
    char buf[32];
    EXPECT_EQ(str(GetIpAddrFromLogNode(2, buf, sizeof(buf))), "10.0.0.10");
    EXPECT_EQ(str(GetIpAddrFromLogNode(3, buf, sizeof(buf))), "10.0.0.1") << "rt1 must not take rt10's";
    EXPECT_EQ(str(GetIpAddrFromLogNode(4, buf, sizeof(buf))), "") << "host listed without an address";
    EXPECT_EQ(str(GetIpAddrFromLogNode(5, buf, sizeof(buf))), "<null>") << "node without host";
    EXPECT_EQ(str(GetIpAddrFromLogNode(6, buf, sizeof(buf))), "<null>") << "node not listed";
    EXPECT_EQ(str(GetViaNameFromLogNode(3, buf, sizeof(buf))), "via1");
    EXPECT_EQ(str(GetViaNameFromLogNode(2, buf, sizeof(buf))), "<null>");
    EXPECT_EQ(GetIpAddrFromLogNode(2, nullptr, 10), nullptr);
    // Four bytes take three characters of the address and the terminator. The caller gets "10."
    // with no sign that it was cut.
    char tiny[4];
    EXPECT_EQ(str(GetIpAddrFromLogNode(2, tiny, sizeof(tiny))), "10.");
    // ProcessLogNode is given the host list as text. Without a list it returns null; the next call
    // does have an entry for node 3's host, so there the zero size alone makes it null.
    EXPECT_EQ(str(ProcessLogNode(3, nullptr, buf, sizeof(buf))), "<null>");
    EXPECT_EQ(str(ProcessLogNode(3, "rt1 x", buf, 0)), "<null>");
}

// With fewer than four numbers the last one fills the remaining bytes: in "10.258" the 258 is 1 *
// 256 + 2, which gives 10, 0, 1, 2. Reading stops at text that is not a number, so "10.1.x" is
// taken as "10.1" and gives 10, 0, 0, 1. A fifth number is ignored, and a dash separates as well
// as a dot.
TEST_F(NodeMapTest, BinaryAddressTable) {
    struct Case {
        const char* text;
        // The address bytes in memory order, first number first.
        unsigned char bytes[4];
    };
    const Case cases[] = {
        {"10.1.2.3", {10, 1, 2, 3}},   {"10.258", {10, 0, 1, 2}},   {"10.1.258", {10, 1, 1, 2}},
        {"16909060", {1, 2, 3, 4}},    {"127.0.0.1", {127, 0, 0, 1}}, {"abc", {0, 0, 0, 0}},
        {"10.1.2.3.4", {10, 1, 2, 3}}, {"10-1-2-3", {10, 1, 2, 3}},  {"10.1.x", {10, 0, 0, 1}},
    };
    set("nODE_mAP_lOG_nAME", "2 rtA");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        set("nODE_mAP_nAME_iPaDDR", (std::string("rtA ") + c.text).c_str());
        uint32_t addr = GetBinIpAddrFromLogNode(2);
        unsigned char got[4];
        // Copying the bytes checks how the address lies in memory, so the comparison does not
        // depend on the machine's byte order.
        memcpy(got, &addr, 4);
        // The bytes are compared as int so that a failure prints numbers instead of characters.
        EXPECT_EQ(std::vector<int>(got, got + 4), std::vector<int>(c.bytes, c.bytes + 4));
    }
}

}  // namespace
