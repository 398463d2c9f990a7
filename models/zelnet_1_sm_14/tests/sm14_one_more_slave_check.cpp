// The master built for a node table with one more slave (tests/grid_one_more_slave.txt, node 11):
// its child table, links, records and sums follow the table. Its send links stay in the text order
// of their names (Send12 between Send11 and Send4), its receive links in table order.
#include <gtest/gtest.h>

#include <string>

#include "../zelnet_1_sm_14.h"
#include "../zelnet_1_sm_14_step.h"
#include "common/tests/RecordChecks.h"
#include "phasor/TvOrvo.h"
#include "simulink/HostBlocks.h"
#include "simulink/RtLinkBlocks.h"

namespace {

// A link child's node: its first parameter's value, behind the parameter's dimension field.
int nodeOf(const TavoChildDesc& d) { return static_cast<int>(d.params[0][2]); }

TEST(Sm14OneMoreSlave, RecordsGrowByOneSlave) {
    static_assert(Sm14::kNumSlaves == 9);
    EXPECT_EQ(Sm14::kNumChildren, 23);
    EXPECT_EQ(Sm14::partition()->numChildren, 23);
    EXPECT_EQ(sizeof(Sm14::Params), (394u + 19u) * sizeof(double));
    EXPECT_EQ(sizeof(Sm14::BlockIO), (42u + 2u) * sizeof(double));
    PartitionTesting::expectTiles(Sm14::kParamFields, sizeof(Sm14::Params));
    PartitionTesting::expectTiles(Sm14::kSignalFields, sizeof(Sm14::BlockIO));
    PartitionTesting::expectTablesSpan(zelnet_1_sm_14_P, 221u + 13u, zelnet_1_sm_14_B, 31u + 1u);
    EXPECT_EQ(zelnet_1_sm_14_P.Receive_9_Gain[0], 100.0);
}

TEST(Sm14OneMoreSlave, ChildrenLinkEverySlave) {
    const TavoChildDesc* c = Sm14::childTable();
    const std::string base = "zelnet_1_sm_14/sm_14/";
    const struct {
        const char* name;
        int node;
    } sends[] = {{"10", 9}, {"11", 10}, {"12", 11}, {"4", 3}, {"5", 4}, {"6", 5}, {"7", 6}, {"8", 7}, {"9", 8}};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE("send child " + std::to_string(i));
        EXPECT_EQ(c[i].registration, send_rt);
        EXPECT_EQ(nodeOf(c[i]), sends[i].node);
        EXPECT_EQ(c[i].path, base + "quarn_send_subsystem/Subsystem" + sends[i].name + "/Send" + sends[i].name +
                                 "/S-Function");
    }
    EXPECT_EQ(c[2].work, zelnet_1_sm_14_DW.Send12_IWORK);
    for (int k = 1; k <= 9; ++k) {
        SCOPED_TRACE("receive link " + std::to_string(k));
        const TavoChildDesc& r = c[8 + k];
        EXPECT_EQ(r.registration, recv_rt);
        EXPECT_EQ(nodeOf(r), k + 2);
        EXPECT_EQ(r.path, base + "zzzTvComm/Receive_" + std::to_string(k) + "/S-Function");
        EXPECT_EQ(r.work, &zelnet_1_sm_14_DW.Receive_PWORK[k - 1]);
    }
    EXPECT_EQ(c[18].registration, TvOrvo);
    EXPECT_EQ(c[19].registration, TV_SEND);
    EXPECT_EQ(c[22].registration, RECV_Param);
}

TEST(Sm14OneMoreSlave, SumsTakeTheLastSlave) {
    Sm14::Params p = zelnet_1_sm_14_P;
    Sm14::BlockIO b{};
    b.StepSignal[0] = 1.0;
    b.Receive_9[0] = 5.0;
    b.Receive_9[1] = 7.0;
    Sm14::powers(p, b);
    EXPECT_EQ(b.ActivePower[0], 5.0 * 100 * 0.01);
    EXPECT_EQ(b.ReactivePower[0], 7.0 * 100 * 0.01);
}

}  // namespace
