// The links built with one more medium folder (a stub) and without the UDP folder: the registry knows
// the stub by its folder's declaration alone, hands it the peers' ports, and refuses the left-out
// medium's links by name (the build links without it).
#include <gtest/gtest.h>

#include <cstdlib>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoExecLoop.h"
#include "executive/TavoInit.h"
#include "executive/TavoRatesMem.h"
#include "links/CommRt.h"
#include "links/CommRtRecords.h"

extern "C" {
extern int gStubInits;
extern int gStubPortNode;
extern uint16_t gStubPort;
}

namespace {
class StubMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("nODE_mAP_lOG_nAME", "1 hostA 2 hostB", 1);
        TavoLogicalNode = 1;
        TavoAutoRunMode = 1;
        TavoExecState = 1;
        subSysSampleTime = 0.001;
        TavoErrorStatus = 0;
        list = CommRtMakeBlockList(mem, 1, sizeof(double));
        ASSERT_EQ(CommRtSendInit(&link, 2, list), 0);
    }
    void TearDown() override
    {
        CommRtClose();
        CommRtReset();
        free(link.dataDescr);
        free(list);
        unsetenv("nODE_mAP_lOG_nAME");
        TavoAutoRunMode = 0;
        TavoErrorStatus = 0;
    }
    double mem[1] = {};
    COMMRT_DATA_BLOCK_LIST* list = nullptr;
    COMMRT_CONN link{};
};

TEST_F(StubMedia, TheExtraFolderIsAMediumOfTheBuild)
{
    const int inits = gStubInits;
    uint16_t port = 0;
    ASSERT_EQ(CommRtInit(10, &port, nullptr), 0) << TavoGetErrorMsg();
    EXPECT_EQ(gStubInits, inits + 1);
    COMMRT_NODE_ADDR_PARAMS p{};
    p.numNodes = 1;
    p.naParams[0].logicalNode = 2;
    p.naParams[0].udpRecvPort = 4242;
    EXPECT_EQ(CommRtSetNodeAddresses(&p), 0);
    EXPECT_EQ(gStubPortNode, 2);
    EXPECT_EQ(gStubPort, 4242);
}

TEST_F(StubMedia, ALeftOutMediumIsRefusedByName)
{
    uint16_t port = 0;
    EXPECT_EQ(CommRtInit(COMMRT_TYPE_UDP, &port, nullptr), COMMRT_E_INVALID);
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_MODE_NOT_SUPPORTED);
    EXPECT_STREQ(TavoGetErrorMsg(), "the link with node 2 uses the UDP medium (type 5), which this build does not have");
}
}  // namespace
