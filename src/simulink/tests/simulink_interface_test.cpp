// The Simulink interface over the S-function structure, the factory hook, the block factory and
// the log forwarding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sfunction/MiniModel.h"
#include "simulink/LogSimulink.h"
#include "simulink/SimulinkCode.h"
#include "simulink/SimulinkHook.h"
#include "system/Log.h"

using SFunTest::MiniModel;

namespace {

// Checks the adapter that turns calls on SimulinkCode into reads and writes of a SimStruct, then
// the hook that creates such adapters, the block factory and the delegates that pass log text to
// an adapter. Blocks registered with this empty function set no callbacks, so a test can build the
// adapter itself on a structure owned by the model. The hook's shared instance and the log's
// delegate list last as long as the process, so the order of calls on them matters.
void noSlots(SimStruct*) {}

// An adapter that keeps what is printed to it.
class RecordingSimulink : public SimulinkCode {
public:
    using SimulinkCode::SimulinkCode;
    // Keeps every call as its own entry, so tests can check how the text was split as well as what
    // it says.
    void printMessage(char const* text) override { printed.push_back(text); }
    std::vector<std::string> printed;
};

class SimulinkCodeTest : public ::testing::Test {
protected:
    // Each inner vector is rows, columns, then the values, so {1, 1, 99.5} is a one by one matrix.
    // It needs at least those two leading numbers, because the values are taken from begin() + 2.
    // The returned structure belongs to mModel.
    SimStruct* child(std::vector<std::vector<double>> const& params) {
        auto& c = mModel.add("Solver", "ss_lv3/B51/Solver", noSlots);
        for (auto const& p : params) c.param(std::vector<double>(p.begin() + 2, p.end()), int(p[0]), int(p[1]));
        mModel.registerAll();
        return c.S();
    }
    MiniModel mModel{"zelnet_5_ss_lv3"};
};

TEST_F(SimulinkCodeTest, TextParametersRoundHalfUpAndTakeAtMostEightCharactersPerColumn) {
    // Twelve rows in one column holding 'a' to 'l'. One column allows eight characters, so the
    // text stops at "abcdefgh".
    std::vector<double> twelve{12, 1};
    for (int i = 0; i < 12; ++i) twelve.push_back('a' + i);
    // Rounding turns 104.2 into 104 ('h') and 107.6 into 108 ('l'), and the half in 99.5 goes up
    // to 100 ('d').
    SimulinkCode s(child({{1, 5, 104.2, 101, 108, 107.6, 111}, {1, 1, 99.5}, {0, 0}, twelve}));
    EXPECT_STREQ(s.getStringParameter(0).get(), "hello");
    EXPECT_STREQ(s.getStringParameter(1).get(), "d");
    EXPECT_TRUE(s.getStringParameter(2).isEmpty());
    EXPECT_STREQ(s.getStringParameter(3).get(), "abcdefgh");
    // The numeric getters return the stored value without the rounding used for text.
    EXPECT_DOUBLE_EQ(s.getParameter(0), 104.2);
    F64 v = 0;
    EXPECT_EQ(s.getParameter(1, v), 0);
    EXPECT_DOUBLE_EQ(v, 99.5);
    EXPECT_DOUBLE_EQ(s.getListParameter(0)[3], 107.6);
    String name("kept");
    EXPECT_EQ(s.getParameterName(0, name), -1);
    EXPECT_STREQ(name.get(), "kept");
}

TEST_F(SimulinkCodeTest, AMissingParameterBlockReadsZeroAndFails) {
    SimulinkCode s(child({}));
    EXPECT_DOUBLE_EQ(s.getParameter(0), 0.0);
    // The form that returns the value cannot tell a missing parameter from a zero one. This form
    // can: it returns -1 and leaves the variable as it was.
    F64 v = 7;
    EXPECT_EQ(s.getParameter(0, v), -1);
    EXPECT_DOUBLE_EQ(v, 7);
}

TEST_F(SimulinkCodeTest, ConstructionResetsTheSizeDeclarations) {
    SimStruct* S = child({});
    // Nonzero values are planted first, so the zeros below can only come from the constructor.
    S->numIWork = 4;
    S->numDiscStates = 2;
    S->options = 99;
    SimulinkCode s(S);
    EXPECT_EQ(S->numIWork, 0);
    EXPECT_EQ(S->numDiscStates, 0);
    EXPECT_EQ(S->numSampleTimes, 1);
    EXPECT_EQ(S->options, 2u);
}

TEST_F(SimulinkCodeTest, PortDeclarations) {
    SimStruct* S = child({});
    SimulinkCode s(S);
    s.setInputPortCount(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(S->inputs[i].directFeedThrough, 1);
        EXPECT_TRUE(S->inputs[i].attributes & SFUN_INPUT_CONTIGUOUS);
    }
    // The record after the last declared port stays untouched, which shows that the loop ends at
    // the count.
    EXPECT_EQ(S->inputs[3].directFeedThrough, 0);
    // Without a width argument the port gets -1, Simulink's mark for a dynamically sized port.
    s.setInputPortWidth(0);
    EXPECT_EQ(s.getInputPortWidth(0), -1);
    s.setOutputPortWidth(1);
    EXPECT_EQ(s.getOutputPortWidth(1), -1);
    s.setOutputPortCount(2);
    EXPECT_EQ(s.getOutputPortCount(), 2);
    s.setInputPortDataType(1, 7);
    EXPECT_EQ(s.getInputPortDataType(1), 7);
    // More ports than the model has records: refused with an error, nothing written.
    s.setInputPortCount(100);
    // The earlier count of 3 survives the refused call.
    EXPECT_EQ(s.getInputPortCount(), 3);
    ASSERT_NE(s.getErrorStatus(), nullptr);
    EXPECT_NE(std::string(s.getErrorStatus()).find("ss_lv3/B51/Solver"), std::string::npos);
}

TEST_F(SimulinkCodeTest, ZeroInputPortsTouchNoRecord) {
    SimStruct* S = child({});
    SimulinkCode s(S);
    s.setInputPortCount(0);
    EXPECT_EQ(S->numInputPorts, 0);
    // Record 0 exists but must not be set up when no port is asked for.
    EXPECT_EQ(S->inputs[0].directFeedThrough, 0);
}

TEST_F(SimulinkCodeTest, SampleTimes) {
    SimStruct* S = child({});
    SimulinkCode s(S);
    // A period of -1 means inherited in Simulink, and the offset 1.0 keeps the block fixed in
    // minor time steps.
    s.setInheritedSampleTime();
    EXPECT_DOUBLE_EQ(S->samplePeriods[0], -1.0);
    EXPECT_DOUBLE_EQ(S->sampleOffsets[0], 1.0);
    s.setContinuousSampleTime();
    EXPECT_DOUBLE_EQ(S->samplePeriods[0], 0.0);
    s.setSampleTime(0, 0.01, 0.0);
    EXPECT_DOUBLE_EQ(S->samplePeriods[0], 0.01);
    EXPECT_DOUBLE_EQ(S->sampleOffsets[0], 0.0);
}

TEST_F(SimulinkCodeTest, ErrorTextOutlivesTheCallersStringAndAnEmptyTextKeepsIt) {
    SimulinkCode s(child({}));
    {
        // The string dies with this scope while the model goes on reading the status, so the text
        // must have been copied.
        String text("Gridlet : Failed to initalize, x");
        s.setErrorStatus(text);
    }
    EXPECT_STREQ(mModel.errorStatus(), "Gridlet : Failed to initalize, x");
    // An empty text does not clear the status, so an error once set is not lost to a later empty
    // one.
    s.setErrorStatus(String());
    EXPECT_STREQ(s.getErrorStatus(), "Gridlet : Failed to initalize, x");
}

TEST_F(SimulinkCodeTest, ErrorTextOutlivesTheInterface) {
    // A block's interface goes with the block at terminate; the model reads the status after that.
    void* S = child({});
    {
        SimulinkCode s(S);
        s.setErrorStatus(String("Gridlet : the network step failed"));
    }
    std::vector<std::string> filler;  // takes back what the interface freed
    // Sixteen strings of 8 to 128 characters surround the 33-character message in size. Had the
    // status pointed into freed memory, one of them would probably have overwritten it with 'y'.
    for (size_t n = 8; n <= 128; n += 8) filler.emplace_back(n, 'y');
    EXPECT_STREQ(mModel.errorStatus(), "Gridlet : the network step failed");
}

TEST_F(SimulinkCodeTest, ModelNameIsTheModelsWhilePathIsTheBlocks) {
    SimulinkCode s(child({}));
    EXPECT_STREQ(s.getModelName().get(), "zelnet_5_ss_lv3");
    // The path is the model name, a slash and the block's own path, which here happens to begin
    // with "ss_lv3" as well.
    EXPECT_STREQ(s.getPath().get(), "zelnet_5_ss_lv3/ss_lv3/B51/Solver");
}

TEST_F(SimulinkCodeTest, PortsGiveTheModelsBuffers) {
    // The plus sign turns the lambda into a plain function pointer. The sizes callback it installs
    // runs during registerAll and leaves the adapter in userData, where the test picks it up.
    auto& c = mModel.add("Solver", "ss/Solver", +[](SimStruct* S) {
        S->mdlInitializeSizes = [](SimStruct* T) {
            SimulinkCode* s = new SimulinkCode(T);
            s->setInputPortCount(1);
            s->setInputPortWidth(0, 2);
            s->setOutputPortCount(1);
            s->setOutputPortWidth(0, 3);
            T->userData = s;
        };
    });
    mModel.registerAll();
    SimulinkCode* s = static_cast<SimulinkCode*>(c.S()->userData);
    c.input(0)[1] = 4.5;
    EXPECT_DOUBLE_EQ(s->getInputPort(0)[1], 4.5);
    s->getOutputPort(0)[2] = 6.0;
    EXPECT_DOUBLE_EQ(c.output(0)[2], 6.0);
    // No terminate callback was set to free the adapter, so the test does it.
    delete s;
}

Simulink* factoryA(void* s) { return new SimulinkCode(s); }
// Returns null so that a wrong win by the second factory would show up as a missing interface.
Simulink* factoryB(void*) { return nullptr; }

TEST(SimulinkHookTest, TheFirstFactoryWinsForEveryBlock) {
    MiniModel m;
    auto& a = m.add("A", "A", noSlots);
    auto& b = m.add("B", "B", noSlots);
    m.registerAll();
    Simulink::Function f;
    // Has to come before initialize: the instance is shared by the process, and a factory set on
    // it stays for later tests.
    EXPECT_EQ(SimulinkHook::get().getSimulinkInterface(a.S()), nullptr);
    f.initializeSimulink(a.S());
    EXPECT_EQ(f.simulink, nullptr);
    SimulinkHook::get().initialize(factoryA);
    SimulinkHook::get().initialize(factoryB);
    Simulink::Function fa, fb;
    fa.initializeSimulink(a.S());
    fb.initializeSimulink(b.S());
    ASSERT_NE(fa.simulink, nullptr);
    ASSERT_NE(fb.simulink, nullptr);
    // The path shows that the first factory was called again with b's structure, not that a's
    // adapter was reused.
    EXPECT_STREQ(fb.simulink->getPath().get(), "testmodel/B");
    EXPECT_EQ(SimulinkHook::get().runMexFunction(0, nullptr, 0, nullptr, nullptr), nullptr);
}

int gInterfacesDeleted = 0;
struct CountedCode : SimulinkCode {
    explicit CountedCode(void* s) : SimulinkCode(s) {}
    ~CountedCode() override { ++gInterfacesDeleted; }
};

TEST(SimulinkHookTest, ABlockFunctionDeletesTheInterfaceItHolds) {
    MiniModel m;
    auto& a = m.add("A", "A", noSlots);
    m.registerAll();
    gInterfacesDeleted = 0;
    {
        Simulink::Function f;
        f.simulink = new CountedCode(a.S());
        // The held adapter is deleted before the new one is stored, which brings the counter to 1.
        f.initializeSimulink(a.S());  // replaced by whatever the hook makes now
        EXPECT_EQ(gInterfacesDeleted, 1);
        // Whatever the hook made is not a CountedCode, so deleting it leaves the counter alone. It
        // may also be null, which delete accepts.
        delete f.simulink;
        // Left in place on purpose: the destructor of f has to delete it at the end of the scope.
        f.simulink = new CountedCode(a.S());
    }
    EXPECT_EQ(gInterfacesDeleted, 2);
}

TEST(SimulinkHookTest, LoadingWithoutAModuleFolderSearchesNothing) {
    // A hook of its own, not the shared one, so no earlier test can have loaded a library into it.
    SimulinkHook hook;
    hook.loadLibrary("Gain");
    EXPECT_FALSE(hook.lib.isLoaded());
}

Simulink::Function* makeFunction() { return new Simulink::Function(); }

TEST(SimulinkBlockTest, NamesAndFactory) {
    SimulinkBlock gain("Gain", CreateBlockDlg(makeFunction));
    EXPECT_STREQ(gain.getName(), "Gain");
    EXPECT_STREQ(gain.getFullName(), "MEX level2 S-function \"Gain\"");
    Simulink::Function* f = gain.createBlock();
    ASSERT_NE(f, nullptr);
    delete f;
    // A block built with an empty delegate has nothing to call and returns null.
    EXPECT_EQ(SimulinkBlock(String("x"), CreateBlockDlg()).createBlock(), nullptr);
    SimulinkBlock::setCurrent(&gain);
    EXPECT_EQ(SimulinkBlock::getCurrent(), &gain);
}

TEST(LogSimulinkTest, ForwardsTextWithSeverityPrefixes) {
    // Log sinks are never removed: what they point at lives until the process ends.
    static MiniModel m;
    static auto& c = m.add("A", "A", noSlots);
    m.registerAll();
    static RecordingSimulink sim(c.S());
    EXPECT_EQ(LogSimulink::registerHandle("", &sim), -1);
    EXPECT_EQ(LogSimulink::registerHandle("blk1", nullptr), -1);
    // Taken after the first two refusals, so the counts below show whether a failed registration
    // leaves a delegate behind.
    int before = LogSimulink::logSimulinkDelegates().get()->getCount();
    // A name the log refuses: nothing would ever be forwarded, so the registration fails.
    EXPECT_EQ(LogSimulink::registerHandle(String(std::string(600, 'n').c_str()), &sim), -1);
    EXPECT_EQ(LogSimulink::logSimulinkDelegates().get()->getCount(), before);
    // Called directly without being registered, so the log's own filtering plays no part.
    LogSimulink::LogSimulinkDelegate d("direct", &sim);
    d.write(2, 0, "one\r\ntwo");
    d.write(16, 0, "hidden");
    d.date(12, 0);
    d.date(4, 0);
    d.date(2, 0);
    // The carriage return is dropped, level 16 is not forwarded, and date prints a severity prefix
    // instead of a date. Three date calls give two prefixes, so one of the levels has none.
    EXPECT_EQ(sim.printed, (std::vector<std::string>{"one\ntwo", "Error: ", "Warning: "}));
    EXPECT_EQ(LogSimulink::LogSimulinkDelegate("x", nullptr).pushDelegates(), -1);
    EXPECT_EQ(LogSimulink::logSimulinkDelegates().get()->getCount(), before);

    sim.printed.clear();
    ASSERT_EQ(LogSimulink::registerHandle("blk1", &sim), 0);
    EXPECT_EQ(LogSimulink::logSimulinkDelegates().get()->getCount(), before + 1);
    Log::logText(Log::WARNING, "careful\r\n");
    // One log call reaches the adapter as two prints, first the prefix and then the text.
    ASSERT_EQ(sim.printed.size(), 2u);
    EXPECT_EQ(sim.printed[0], "Warning: ");
    EXPECT_EQ(sim.printed[1], "careful\n");
}

}  // namespace
