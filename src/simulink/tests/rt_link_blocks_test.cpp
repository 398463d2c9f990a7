// The real-time receive and send blocks driven through the mini-model harness, against doubles of
// the link registration and transfer.
#include <math.h>

#include "block_test_support.h"
#include "simulink/RtLinkBlocks.h"

using BlockDoubles::g;
using SFunTest::MiniModel;

namespace {

// Runs recv_rt and send_rt from size declaration to terminate, while the double g records what
// they register and transfer. Parameters are checked at sizes; start then maps the RT segment,
// which createRtMemory must have made, and hands the link the addresses of the model's own
// buffers. Each step calls the transfer for the block's node, but only if registration succeeded.
// Errors travel two ways, through the model's error status and through the executive's global one,
// and the global one outlasts a model.
class RtLinkBlocksTest : public BlockTest {};

TEST_F(RtLinkBlocksTest, ReceiveRegistersOneBlockAndFillsItsOutputEveryStep) {
    createRtMemory();
    MiniModel m(kModel);
    // The parameters are node, width and period. The width 2.7 is cut to 2, not rounded to 3, so
    // the registered block is 2 * 8 = 16 bytes long.
    auto& r = m.add("S-Function", "ss/Receive_1/S-Function", recv_rt).scalar(3).scalar(2.7).scalar(0.01);
    m.registerAll();
    ASSERT_EQ(m.errorStatus(), nullptr);
    EXPECT_EQ(r.S()->numInputPorts, 0);
    ASSERT_EQ(r.outputWidth(0), 2);
    EXPECT_EQ(r.S()->numPWork, 1);
    EXPECT_EQ(r.S()->options, 2u);
    EXPECT_DOUBLE_EQ(r.S()->samplePeriods[0], 0.01);
    EXPECT_DOUBLE_EQ(r.S()->sampleOffsets[0], 0.0);
    m.start();
    ASSERT_EQ(g.recv.size(), 1u);
    EXPECT_EQ(g.recv[0].node, 3);
    // Written through the test's mapping and read back through the pointer the block registered.
    // Comparing the contents works even where the two mappings have different addresses.
    static_cast<RT_MemRT*>(mRt)->Nb_recv_rt = 4242;
    EXPECT_EQ(g.recv[0].mem->Nb_recv_rt, 4242) << "the block maps the process's RT segment";
    ASSERT_EQ(g.recv[0].blocks.size(), 1u);
    EXPECT_EQ(g.recv[0].blocks[0].data, r.output(0));
    EXPECT_EQ(g.recv[0].blocks[0].dataLenBytes, 16u);
    // With 40 as the received value the double puts 41 in element 1, so the check also covers the
    // second element.
    g.receivedValue = 40.0;
    m.step();
    m.step();
    EXPECT_EQ(g.recvSteps, (std::vector<int>{3, 3}));
    EXPECT_DOUBLE_EQ(r.output(0)[1], 41.0);
    m.terminate();
    EXPECT_EQ(r.S()->pwork[0], nullptr);
    EXPECT_EQ(TavoGetErrorStatus(), 0);
}

TEST_F(RtLinkBlocksTest, SendRegistersOneBlockPerElementInElementOrder) {
    createRtMemory();
    MiniModel m(kModel);
    auto& s = m.add("S-Function", "ss/Send8/S-Function", send_rt).scalar(0).scalar(1).scalar(0.01);
    s.bindInputWidth(0, 3);
    m.registerAll();
    ASSERT_EQ(m.errorStatus(), nullptr);
    EXPECT_EQ(s.S()->numIWork, 5);
    // Elements fed from three different places.
    double a = 1, b = 2, c = 3;
    // The references are deliberately out of declaration order. The link must get each element's
    // own address in element order, as the input need not be one contiguous array.
    s.inputRefs(0) = {&c, &a, &b};
    m.start();
    ASSERT_EQ(g.send.size(), 1u);
    EXPECT_EQ(g.send[0].node, 0) << "node 0 is accepted by the block";
    EXPECT_EQ(g.send[0].checkOrder, 1);
    ASSERT_EQ(g.send[0].blocks.size(), 3u);
    EXPECT_EQ(g.send[0].blocks[0].data, &c);
    EXPECT_EQ(g.send[0].blocks[1].data, &a);
    EXPECT_EQ(g.send[0].blocks[2].data, &b);
    for (auto const& blk : g.send[0].blocks) EXPECT_EQ(blk.dataLenBytes, 8u);
    // Work integer 0 holds the number of registered blocks, one for each of the three input
    // elements.
    EXPECT_EQ(s.S()->iwork[0], 3);
    m.step();
    EXPECT_EQ(g.sendSteps, (std::vector<int>{0}));
}

// The send block passes its link's result on: a failed send stops the model through the block's
// error status, with the link's cause; a send the stop ended is no fault.
TEST_F(RtLinkBlocksTest, AFailedSendStopsTheModelWithTheLinksCauseAndAStopDoesNot) {
    // Results 0 and 4 leave the status null, 5 and 11 set it. The text is built from the block's
    // path, the node (2), the result number and the last message recorded in the executive's
    // status.
    struct Case {
        int result;
        const char* error;  // the block's error status after the step, null for none
    } cases[] = {
        {0, nullptr},
        {4, nullptr},
        {5, "send_rt (simblocktest/ss/Send8/S-Function): cannot send to logical node 2 (result 5): link with node 2 is broken"},
        {11, "send_rt (simblocktest/ss/Send8/S-Function): cannot send to logical node 2 (result 11): link with node 2 is broken"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.result);
        createRtMemory();
        MiniModel m(kModel);
        auto& s = m.add("S-Function", "ss/Send8/S-Function", send_rt).scalar(2).scalar(1).scalar(0.01);
        s.bindInputWidth(0, 1);
        m.registerAll();
        m.start();
        ASSERT_EQ(m.errorStatus(), nullptr);
        // Stands in for the link recording its cause. It has to be set before the step, because
        // the block appends this text to its own message when the send fails.
        TavoSetErrorStatusMsg(TAVO_ERR_PACKET_SEND, "CommRtSendUdp", "link with node 2 is broken");
        g.sendResult = c.result;
        m.step();
        if (c.error == nullptr) EXPECT_EQ(m.errorStatus(), nullptr) << m.errorStatus();
        else EXPECT_STREQ(m.errorStatus(), c.error);
        // Both values are global and outlive the model, so they are put back before terminate and
        // before the next case begins.
        g.sendResult = 0;
        TavoErrorStatus = 0;
        m.terminate();
    }
}

TEST_F(RtLinkBlocksTest, SampleTimeOffsetFollowsThePeriodSign) {
    // Zero and negative periods get offset 1.0, positive ones 0.0. NaN compares false with any
    // number, so it ends up with the positive periods.
    struct Case {
        double period, offset;
    } cases[] = {{0.0, 1.0}, {-1.0, 1.0}, {0.02, 0.0}, {NAN, 0.0}};
    for (auto const& c : cases) {
        MiniModel m(kModel);
        auto& r = m.add("S-Function", "ss/R/S-Function", recv_rt).scalar(1).scalar(1).scalar(c.period);
        m.registerAll();
        EXPECT_DOUBLE_EQ(r.S()->sampleOffsets[0], c.offset) << c.period;
    }
}

TEST_F(RtLinkBlocksTest, WrongParameterCountDeclaresNothingAndStopsLaterBlocks) {
    MiniModel m(kModel);
    // The period is left out. The model has one error status for all its blocks, so this block's
    // error also keeps the correct send block after it from declaring ports.
    auto& r = m.add("S-Function", "ss/R/S-Function", recv_rt).scalar(1).scalar(1);
    auto& s = m.add("S-Function", "ss/S/S-Function", send_rt).scalar(1).scalar(0).scalar(0.01);
    m.registerAll();
    ASSERT_NE(m.errorStatus(), nullptr);
    EXPECT_STREQ(m.errorStatus(), "S-Function recv_rt needs 3 parameters.");
    EXPECT_EQ(r.S()->numOutputPorts, 0);
    EXPECT_EQ(s.S()->numInputPorts, 0) << "a later block returns at once on a set error status";
    EXPECT_EQ(s.S()->numIWork, 0);
}

TEST_F(RtLinkBlocksTest, UnusableParametersAreRefusedAtSizesNamingTheBlock) {
    // NaN, infinity and 1e12 have no int value, and a negative width makes no port. The width (1
    // << 28) + 1 is an int, but at 8 bytes an element it needs 2147483656 bytes, more than a
    // signed 32-bit length can hold.
    struct Case {
        void (*reg)(SimStruct*);
        double node, width;
    } cases[] = {{recv_rt, 1, -2}, {recv_rt, 1, NAN}, {recv_rt, INFINITY, 1}, {send_rt, 1e12, 0},
                 {recv_rt, 1, (1 << 28) + 1}, {recv_rt, NAN, 1}, {send_rt, 2, NAN}};
    for (auto const& c : cases) {
        MiniModel m(kModel);
        auto& b = m.add("S-Function", "ss/X/S-Function", c.reg).scalar(c.node).scalar(c.width).scalar(0.01);
        m.registerAll();
        ASSERT_NE(m.errorStatus(), nullptr);
        EXPECT_NE(std::string(m.errorStatus()).find("ss/X/S-Function"), std::string::npos) << m.errorStatus();
        // The refusal comes before any port is declared, for both kinds of block.
        EXPECT_EQ(b.S()->numOutputPorts + b.S()->numInputPorts, 0);
    }
}

TEST_F(RtLinkBlocksTest, ReceiveFromNodeZeroSetsErrorSixAndStillRegisters) {
    createRtMemory();
    MiniModel m(kModel);
    m.add("S-Function", "ss/R/S-Function", recv_rt).scalar(0).scalar(1).scalar(0.01);
    m.registerAll();
    m.start();
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_NODE_ASSOCIATION);
    EXPECT_STREQ(TavoGetSourceError(), "recv_rt");
    // The error does not cut start short: node 0 still reaches the link's registration.
    ASSERT_EQ(g.recv.size(), 1u);
    EXPECT_EQ(g.recv[0].node, 0);
    m.terminate();
}

TEST_F(RtLinkBlocksTest, SendToMinusOneSetsErrorSix) {
    createRtMemory();
    MiniModel m(kModel);
    // Since -1 is a valid int, sizes lets it through and the block raises the error at start.
    m.add("S-Function", "ss/S/S-Function", send_rt).scalar(-1).scalar(0).scalar(0.01).bindInputWidth(0, 1);
    m.registerAll();
    m.start();
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_NODE_ASSOCIATION);
    EXPECT_STREQ(TavoGetSourceError(), "send_rt");
}

// The link's list counts its blocks in 16 bits: a wider input is refused, never sent as a list
// of none.
TEST_F(RtLinkBlocksTest, SendWiderThanTheLinkListIsRefusedAndSendsNothing) {
    createRtMemory();
    MiniModel m(kModel);
    auto& s = m.add("S-Function", "ss/S/S-Function", send_rt).scalar(2).scalar(0).scalar(0.01);
    // 65535 is the largest 16-bit count. 65536 has sixteen zero low bits, so a cut-down count
    // would read 0. Sizes accepts the width and the refusal comes at start.
    s.bindInputWidth(0, 65536);
    m.registerAll();
    ASSERT_EQ(m.errorStatus(), nullptr);
    m.start();
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_MEMORY_ALLOCATION);
    EXPECT_STREQ(TavoGetSourceError(), "send_rt");
    EXPECT_TRUE(g.send.empty());
    m.step();
    EXPECT_TRUE(g.sendSteps.empty());
}

TEST_F(RtLinkBlocksTest, MissingSegmentSetsErrorOneAndNothingIsRegisteredOrStepped) {
    for (auto reg : {recv_rt, send_rt}) {
        // The status is global, so the first block's error has to be cleared or it would satisfy
        // the check for the second.
        TavoErrorStatus = 0;
        BlockDoubles::reset();
        MiniModel m(kModel);  // no RT segment created
        m.add("S-Function", "ss/X/S-Function", reg).scalar(2).scalar(1).scalar(0.01).bindInputWidth(0, 1);
        m.registerAll();
        m.start();
        EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_SHARED_MEMORY);
        m.step();
        EXPECT_TRUE(g.recv.empty() && g.send.empty());
        EXPECT_TRUE(g.recvSteps.empty() && g.sendSteps.empty()) << "an unregistered block makes no per-step call";
        m.terminate();
    }
}

TEST_F(RtLinkBlocksTest, FailedRegistrationSetsErrorSixAndSkipsTheStep) {
    createRtMemory();
    // The segment exists here, so only these nonzero results can make start fail. Different link
    // codes end in the same executive error.
    g.recvInitResult = 22;
    g.sendInitResult = 5;
    MiniModel m(kModel);
    m.add("S-Function", "ss/R/S-Function", recv_rt).scalar(70).scalar(1).scalar(0.01);
    m.add("S-Function", "ss/S/S-Function", send_rt).scalar(70).scalar(0).scalar(0.01).bindInputWidth(0, 1);
    m.registerAll();
    m.start();
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_NODE_ASSOCIATION);
    m.step();
    // The status is read once for both blocks, so the two empty step lists are what shows that
    // each block stayed unregistered.
    EXPECT_TRUE(g.recvSteps.empty());
    EXPECT_TRUE(g.sendSteps.empty());
    m.terminate();
}

}  // namespace
