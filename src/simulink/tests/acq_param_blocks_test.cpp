// The acquisition send block and the parameter receive block driven through the mini-model
// harness, against doubles of the executive's host data.
#include "block_test_support.h"
#include "simulink/HostBlocks.h"

using BlockDoubles::g;
using SFunTest::MiniModel;

namespace {

class AcqParamBlocksTest : public BlockTest {};

TEST_F(AcqParamBlocksTest, SendRegistersTheGroupWithElementAddressesInInputOrder) {
    MiniModel m(kModel);
    auto& b = m.add("S-Function", "ss/SEND/S-Function", TV_SEND).scalar(25.9).bindInputWidth(0, 3);
    m.registerAll();
    ASSERT_EQ(m.errorStatus(), nullptr);
    EXPECT_EQ(b.S()->numIWork, 5);
    EXPECT_EQ(b.S()->inputs[0].directFeedThrough, 1);
    EXPECT_DOUBLE_EQ(b.S()->sampleOffsets[0], 1.0);
    double x = 0, y = 0, z = 0;
    b.inputRefs(0) = {&y, &z, &x};
    m.start();
    ASSERT_EQ(g.acq.size(), 1u);
    EXPECT_EQ(g.acq[0].groupIndex, 24);
    EXPECT_EQ(g.acq[0].signals, (std::vector<const double*>{&y, &z, &x}));
    EXPECT_EQ(b.S()->iwork[1], 25);
}

TEST_F(AcqParamBlocksTest, SendRefusesGroupsOutsideOneToTwentyFive) {
    for (double group : {0.0, 26.0, -3.0}) {
        TavoErrorStatus = 0;
        BlockDoubles::reset();
        MiniModel m(kModel);
        m.add("S-Function", "ss/SEND/S-Function", TV_SEND).scalar(group).bindInputWidth(0, 1);
        m.registerAll();
        m.start();
        EXPECT_TRUE(g.acq.empty()) << group;
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_ACQ_GROUP_NUMBER);
        EXPECT_STREQ(TavoGetSourceError(), "TV_SEND");
    }
}

TEST_F(AcqParamBlocksTest, SendWithTwoParametersDeclaresNothing) {
    MiniModel m(kModel);
    auto& b = m.add("S-Function", "ss/SEND/S-Function", TV_SEND).scalar(1).scalar(2);
    m.registerAll();
    EXPECT_STREQ(m.errorStatus(), "S-Function send needs 1 parameters.");
    EXPECT_EQ(b.S()->numInputPorts, 0);
}

TEST_F(AcqParamBlocksTest, ParamFillsTheRecordAndCopiesTheInitialValuesOnTheFirstStep) {
    MiniModel m(kModel);
    auto& b = m.add("S-Function", "ss/RECV_Param", RECV_Param).scalar(3).param({1.5, 2.5, 3.5, 9}, 1, 4);
    m.registerAll();
    ASSERT_EQ(m.errorStatus(), nullptr);
    ASSERT_EQ(b.outputWidth(0), 3);
    m.start();
    EXPECT_EQ(TavoRecvSimulinkData.enabled, 1);
    EXPECT_EQ(TavoRecvSimulinkData.width, 3);
    EXPECT_EQ(TavoRecvSimulinkData.buffer, b.output(0));
    EXPECT_EQ(g.signalSizes, (std::vector<int>{24}));
    EXPECT_DOUBLE_EQ(b.output(0)[0], 1.5);
    EXPECT_DOUBLE_EQ(b.output(0)[2], 3.5);
    EXPECT_EQ(g.associated, (std::vector<void*>{b.output(0)}));
    // The file is loaded over the output alone: its three values.
    EXPECT_EQ(g.associatedBytes, (std::vector<unsigned>{24}));
    // The host's values stay: outputs change nothing.
    b.output(0)[1] = 7.0;
    m.step();
    EXPECT_DOUBLE_EQ(b.output(0)[1], 7.0);
}

// A width parameter changed after the sizes were set never announces more values than the
// output holds: the host would write past it.
TEST_F(AcqParamBlocksTest, ParamWidthRaisedAfterTheSizesIsHeldToTheOutput) {
    MiniModel m(kModel);
    auto& b = m.add("S-Function", "ss/RECV_Param", RECV_Param).scalar(3).param({1, 2, 3, 4, 5}, 1, 5);
    m.registerAll();
    ASSERT_EQ(m.errorStatus(), nullptr);
    ASSERT_EQ(b.outputWidth(0), 3);
    const_cast<double*>(sfGetSFcnParam(b.S(), 0))[2] = 5;
    m.start();
    EXPECT_EQ(TavoRecvSimulinkData.width, 3);
    EXPECT_EQ(g.signalSizes, (std::vector<int>{24}));
    EXPECT_EQ(g.associatedBytes, (std::vector<unsigned>{24}));
    EXPECT_DOUBLE_EQ(b.output(0)[2], 3.0);
}

TEST_F(AcqParamBlocksTest, ParamOfWidthZeroStillLoadsTheControlSignals) {
    MiniModel m(kModel);
    m.add("S-Function", "ss/RECV_Param", RECV_Param).scalar(0).emptyParam();
    m.registerAll();
    ASSERT_EQ(m.errorStatus(), nullptr);
    m.start();
    EXPECT_EQ(g.associated.size(), 1u);
    EXPECT_EQ(TavoRecvSimulinkData.width, 0);
}

TEST_F(AcqParamBlocksTest, ParamAfterTheFirstStepCopiesNothing) {
    quarnstruct.IsFirstStep = 0;
    MiniModel m(kModel);
    auto& b = m.add("S-Function", "ss/RECV_Param", RECV_Param).scalar(1).param({4.0}, 1, 1);
    m.registerAll();
    m.start();
    EXPECT_EQ(TavoRecvSimulinkData.enabled, 1);
    EXPECT_DOUBLE_EQ(b.output(0)[0], 0.0);
    EXPECT_TRUE(g.associated.empty());
}

TEST_F(AcqParamBlocksTest, ParamWithThreeParametersSetsNoErrorAndNoSizes) {
    MiniModel m(kModel);
    auto& b = m.add("S-Function", "ss/RECV_Param", RECV_Param).scalar(1).scalar(1).scalar(1);
    m.registerAll();
    EXPECT_EQ(m.errorStatus(), nullptr);
    EXPECT_EQ(b.S()->numOutputPorts, 0);
}

TEST_F(AcqParamBlocksTest, ParamWithTooFewInitialValuesIsRefusedAtSizes) {
    MiniModel m(kModel);
    auto& b = m.add("S-Function", "ss/RECV_Param", RECV_Param).scalar(4).param({1, 2}, 1, 2);
    m.registerAll();
    ASSERT_NE(m.errorStatus(), nullptr);
    EXPECT_NE(std::string(m.errorStatus()).find("RECV_Param"), std::string::npos);
    EXPECT_EQ(b.S()->numOutputPorts, 0);
}

}  // namespace
