// The monitoring block driven through the mini-model harness over a double of the executive's
// monitoring logger.
#include "block_test_support.h"
#include "executive/TavoCpu.h"
#include "simulink/HostBlocks.h"

using BlockDoubles::g;
using SFunTest::Child;
using SFunTest::MiniModel;

namespace {

// Drives the monitoring block through the harness from registration to terminate and checks its
// declared ports, its outputs and what it changes in the executive's globals. The fixture's add
// supplies the six parameters, five selectors and a name list, and the tests then set probe values
// in the shared double g and read the block's buffers. Ports exist only after registerAll, so
// widths and buffers are read after it, and start comes before the first step.
class MonitorBlockTest : public BlockTest {
protected:
    Child& add(MiniModel& m, std::vector<double> selectors, std::string const& names = "") {
        auto& c = m.add("TvMonitor", "ss/TvMonitor", tvmonitor);
        for (double s : selectors) c.scalar(s);
        c.text(names);
        return c;
    }
    // Splits one step by hand so that IsFirstStep is cleared between its two halves: outputs still
    // sees the flag as it was, while update and later steps see 0.
    void firstStep(MiniModel& m) {
        m.outputs();
        quarnstruct.IsFirstStep = 0;
        m.update();
    }
};

TEST_F(MonitorBlockTest, SelectorsDeclareOutputsInOrderAndNamesSetTheLastWidth) {
    MiniModel m(kModel);
    // The second selector is off, so the other four take ports 0 to 3 without a gap. The list
    // splits at the comma and the semicolon into three names, which gives the last port its width
    // of 3.
    auto& c = add(m, {1, 0, 1, 1, 1}, "a, b;c");
    m.registerAll();
    ASSERT_EQ(m.errorStatus(), nullptr);
    EXPECT_EQ(c.S()->numInputPorts, 1);
    ASSERT_EQ(c.S()->numOutputPorts, 4);
    EXPECT_EQ(c.outputWidth(0), 1);
    EXPECT_EQ(c.outputWidth(2), 1);
    EXPECT_EQ(c.outputWidth(3), 3);
    EXPECT_EQ(c.S()->options, 18u);
    EXPECT_EQ(c.S()->numPWork, 1);
}

TEST_F(MonitorBlockTest, OutputsCarryTheLoggerValuesAndUnknownNamesReadMinusOne) {
    BlockDoubles::reset({"Send_RT to lv2", "b"});
    MiniModel m(kModel);
    auto& c = add(m, {1, 1, 1, 1, 1}, "a, b;Send_RT to lv2");
    m.registerAll();
    m.start();
    ASSERT_EQ(TavoGetErrorStatus(), 0);
    EXPECT_EQ(g.logger.analyze, 1);
    for (int id : {1, 11, 12, 13, 14}) BlockDoubles::setProbe(id, id);
    BlockDoubles::setProbe(16, 0.01);
    BlockDoubles::setProbe(20, 0.004);
    BlockDoubles::setProbe(21, 3);
    BlockDoubles::setProbe(22, 7.5);
    firstStep(m);
    // The first output is a sum of five probes, here 1 + 11 + 12 + 13 + 14 = 51.
    EXPECT_DOUBLE_EQ(c.output(0)[0], 1 + 11 + 12 + 13 + 14);
    EXPECT_DOUBLE_EQ(c.output(1)[0], 0.01);
    EXPECT_DOUBLE_EQ(c.output(2)[0], 0.004);
    EXPECT_DOUBLE_EQ(c.output(3)[0], 3);
    EXPECT_DOUBLE_EQ(c.output(4)[0], -1.0) << "a";
    EXPECT_DOUBLE_EQ(c.output(4)[1], -1.0) << "the blank stays part of \" b\"";
    // The first name passed to reset answers as probe 22, so the third listed name reads 7.5.
    EXPECT_DOUBLE_EQ(c.output(4)[2], 7.5);
    EXPECT_EQ(g.probeSwitch[22], 1);
    m.terminate();
    EXPECT_EQ(g.logger.values, nullptr) << "the block releases the value array and clears the pointer";
    // The double still holds the address of the array the block released, so it is dropped here.
    g.values = nullptr;
}

TEST_F(MonitorBlockTest, AllSelectorsOffStillSwitchesTheBaseProbes) {
    BlockDoubles::reset({"user"});
    MiniModel m(kModel);
    auto& c = add(m, {0, 0, 0, 0, 0});
    m.registerAll();
    EXPECT_EQ(c.S()->numOutputPorts + c.S()->numInputPorts, 0);
    m.start();
    firstStep(m);
    // Probe 22 belongs to the name "user" and is switched on although the block lists no names.
    for (int id : {0, 16, 17, 18, 19, 22}) EXPECT_EQ(g.probeSwitch[static_cast<size_t>(id)], 1) << id;
    for (int id : {1, 11, 12, 13, 14, 20, 21}) EXPECT_EQ(g.probeSwitch[static_cast<size_t>(id)], 0) << id;
}

TEST_F(MonitorBlockTest, ResetInputClearsTheOverrunsOnARisingEdgeFromZeroOnly) {
    MiniModel m(kModel);
    auto& c = add(m, {0, 0, 0, 1, 0});
    m.registerAll();
    m.start();
    firstStep(m);
    // The first 1.0 follows a zero input and clears. Going 1.0, 0.5, 1.0 also rises but not from
    // zero, so nothing is cleared until the input has been back at 0.0.
    struct Step {
        double input;
        bool clears;
    } steps[] = {{1.0, true}, {1.0, false}, {0.5, false}, {1.0, false}, {0.0, false}, {1.0, true}};
    for (auto const& s : steps) {
        // Both globals are refilled before each step, so a clear cannot be mistaken for one left
        // from the step before.
        TavoNbOverrun = 9;
        TavoLastOverrunStep = 4.0;
        c.input(0)[0] = s.input;
        m.step();
        EXPECT_EQ(TavoNbOverrun, s.clears ? 0 : 9) << s.input;
        EXPECT_DOUBLE_EQ(TavoLastOverrunStep, s.clears ? 0.0 : 4.0);
    }
    TavoNbOverrun = 0;
}

TEST_F(MonitorBlockTest, AfterAPauseTheScalarOutputsReadZeroForOneStep) {
    MiniModel m(kModel);
    auto& c = add(m, {0, 1, 0, 0, 0});
    m.registerAll();
    m.start();
    BlockDoubles::setProbe(16, 0.01);
    firstStep(m);
    EXPECT_DOUBLE_EQ(c.output(0)[0], 0.01);
    // The probe keeps 0.01 throughout, so the single zero comes from this call on the block's
    // state in work pointer 0.
    fctResetOutputs(c.S()->pwork[0]);
    m.step();
    EXPECT_DOUBLE_EQ(c.output(0)[0], 0.0);
    m.step();
    EXPECT_DOUBLE_EQ(c.output(0)[0], 0.01);
}

TEST_F(MonitorBlockTest, WithoutLoggerTheBlockStaysInactiveWithErrorTwo) {
    g.noLogger = true;
    MiniModel m(kModel);
    auto& c = add(m, {1, 0, 0, 0, 0});
    m.registerAll();
    m.start();
    EXPECT_EQ(TavoGetErrorStatus(), TAVO_ERR_INVALID_PARAMETERS);
    // The 5.0 is a marker: an active block would overwrite it during the step.
    c.output(0)[0] = 5.0;
    m.step();
    EXPECT_DOUBLE_EQ(c.output(0)[0], 5.0);
    m.terminate();
}

TEST_F(MonitorBlockTest, WrongParameterCountSetsTheErrorStatus) {
    MiniModel m(kModel);
    m.add("TvMonitor", "ss/TvMonitor", tvmonitor).scalar(1).scalar(1);
    m.registerAll();
    EXPECT_STREQ(m.errorStatus(), "TvMonitor block received 2 parameters while 6 expected.");
}

// A selector with no value is refused at sizes naming it; nothing is declared.
TEST_F(MonitorBlockTest, AnEmptySelectorIsRefusedAtSizes) {
    MiniModel m(kModel);
    auto& c = m.add("TvMonitor", "ss/TvMonitor", tvmonitor);
    // The message counts parameters from 1, so the empty third one is reported as parameter 3.
    c.scalar(1).scalar(1).emptyParam().scalar(0).scalar(0).text("");
    m.registerAll();
    ASSERT_NE(m.errorStatus(), nullptr);
    EXPECT_NE(std::string(m.errorStatus()).find("parameter 3 is not a usable number"), std::string::npos)
        << m.errorStatus();
    EXPECT_EQ(c.S()->numOutputPorts + c.S()->numInputPorts, 0);
}

}  // namespace
