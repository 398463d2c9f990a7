// Block, Pinout and BlockId over a small reflected test solver and the Simulink interface of a
// mini-model block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dil/connections/ConnectionFactory.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "sfunction/MiniModel.h"
#include "simulink/Block.h"
#include "simulink/SimulinkCode.h"
#include "malloc_counter.h"

using SFunTest::MiniModel;

namespace {

// Shared log of the calls made on the test solver and of both destructors, in call order. Tests
// clear it after their setup and then compare the whole vector, so an extra, missing or reordered
// call fails them. It is a global because entries are still added while the objects that write
// them are being destroyed.
std::vector<std::string> gCalls;

// y = 2 x + offset per solve.
class TestSolver : public ISolver {
public:
    ~TestSolver() override { gCalls.push_back("~solver"); }
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<TestSolver>("SimulinkTestSolver", &ISolver::getClassDescriptor,
                                     [](GenericDescriptor<TestSolver>& d) {
                                         // The names registered here are the paths the pins use: a
                                         // pin with path "x" resolves to this member, while a name
                                         // not listed here, such as "nope", stays unresolved.
                                         d.addField("x", &TestSolver::x);
                                         d.addField("y", &TestSolver::y);
                                         d.addField("n", &TestSolver::n);
                                     });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    // The comma operator logs first and then yields the preset status, so a refused call still
    // shows up in gCalls. std::to_string prints a double with six decimals, so a step of 0.01 is
    // logged as "prepare 0.010000".
    Status prepare(double step) override { return log("prepare " + std::to_string(step)), failPrepare; }
    Status setNbPartitions(I32 p) override { return log("partitions " + std::to_string(p)), failPartitions; }
    void setExportAdmittanceStatus(ExportStatus s) override { log("export " + std::to_string(s)); }
    void setNetworkName(String const& n) override { log(std::string("network ") + n.get()); }
    void setPerflogOpts(bool on, String const& o) override { log("perf " + std::to_string(on) + " " + o.get()); }
    Status start() override { return log("start"), failStart; }
    Status startTimeStep() override { return log("startTimeStep"), failStep; }
    Status solve() override {
        log("solve");
        // The offset is fixed at 1, so x = 3.0 gives y = 7.0.
        y = 2 * x + 1;
        return STATUS_SUCCESS;
    }
    void log(std::string const& s) { gCalls.push_back(s); }

    double x = 0, y = 0;
    int n = 0;
    // Statuses the matching calls return. Zero is success; a test sets one to -1 to make just that
    // call fail.
    Status failPrepare = 0, failPartitions = 0, failStart = 0, failStep = 0;
};

class CountedPinout : public Pinout {
public:
    ~CountedPinout() override { gCalls.push_back("~pinout"); }
};

// Builds the pin list of one port, one pin per path in the given order. The pins only carry their
// paths here; they are bound to solver fields later, by Block::start(). An empty vector gives a
// port without pins.
Pins pinsOf(std::vector<std::string> const& paths) {
    Pins p;
    for (auto const& s : paths) {
        Pin pin;
        pin.setPath(String(s.c_str()));
        p.getPins().pushBackItem(pin);
    }
    return p;
}

class BlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        // The unary plus turns the captureless lambda into a plain function pointer.
        auto& c = mModel.add("Solver", "ss/B51/Solver", +[](SimStruct* S) {
            S->mdlInitializeSizes = [](SimStruct* T) {
                SimulinkCode* s = new SimulinkCode(T);
                s->setInputPortCount(1);
                s->setInputPortWidth(0, 2);
                s->setOutputPortCount(1);
                s->setOutputPortWidth(0, 2);
                // The interface object is parked in userData, where SetUp picks it up; the fixture
                // deletes it in TearDown.
                T->userData = s;
            };
        });
        mModel.registerAll();
        mChild = &c;
        // Must follow registerAll(): the object exists only once the sizes callback has run.
        mSim = static_cast<SimulinkCode*>(c.S()->userData);
    }
    void TearDown() override { delete mSim; }

    // A block over a new solver and pin map: inputs feed x and n, outputs read y and x.
    Block* makeBlock(std::vector<std::string> in = {"x", "n"}, std::vector<std::string> out = {"y", "x"}) {
        Block* b = new Block();
        mSolver = new TestSolver();
        CountedPinout* p = new CountedPinout();
        // Each pushed Pins stands for one port, so all paths of a list land on port 0 and the
        // pin's position selects the element: "x" reads element 0 and "n" element 1.
        p->incoming.pushBackItem(pinsOf(in));
        p->outgoing.pushBackItem(pinsOf(out));
        // The block's link owns the solver from here on. mSolver is only a way for the test to
        // look at it and dangles once the block is deleted.
        b->solver = mSolver;
        b->pinout = static_cast<Pinout*>(p);
        return b;
    }

    MiniModel mModel;
    SFunTest::Child* mChild = nullptr;
    SimulinkCode* mSim = nullptr;
    TestSolver* mSolver = nullptr;
};

TEST_F(BlockTest, OneStepMovesInputsSolvesAndMovesOutputs) {
    Block* b = makeBlock();
    ASSERT_EQ(b->start(), 0);
    mChild->input(0)[0] = 3.0;
    // The port carries doubles but n is an int, so 7.9 arrives as 7.
    mChild->input(0)[1] = 7.9;
    // Drops the entries logged by start(), leaving only those of the step.
    gCalls.clear();
    ASSERT_EQ(b->output(mSim), 0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"startTimeStep", "solve"}));
    EXPECT_EQ(mSolver->n, 7) << "converted to the field's type";
    // Output element 0 reads y = 2 * 3.0 + 1 = 7, and element 1 reads x back as 3.
    EXPECT_DOUBLE_EQ(mChild->output(0)[0], 7.0);
    EXPECT_DOUBLE_EQ(mChild->output(0)[1], 3.0);
    gCalls.clear();
    Block::getClassDescriptor()->deleteInstance(b);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"~solver", "~pinout"})) << "the solver goes first";
}

// Binding gives every pin of a plain field its two connections, each its own also for a shared
// path; the steps then move values through them without allocating, converted to the field's type.
TEST_F(BlockTest, BoundPinsStepThroughTheirConnectionsWithoutAllocating) {
    // Done before start(), which binds the pins, so the connection types are registered by then.
    Tavo::ConnectionFactory::RegisterAllDataTypes();
    Block* b = makeBlock({"x", "n"}, {"y", "x"});
    ASSERT_EQ(b->start(), 0);
    // Pointers into the block's own lists, valid only while the block lives and its lists are
    // unchanged.
    Pin const* in = b->pinout.get()->incoming.getBegin()[0].getPins().getBegin();
    Pin const* out = b->pinout.get()->outgoing.getBegin()[0].getPins().getBegin();
    for (Pin const* p : {&in[0], &in[1], &out[0], &out[1]}) EXPECT_TRUE(p->hasConnections()) << p->getPath().get();
    for (int step = 0; step < 3; ++step) {
        mChild->input(0)[0] = 3.5 + step;
        mChild->input(0)[1] = 7.0 + step;
        // The test solver records its calls (allocating): only the transfers are counted.
        Pinout* pins = const_cast<Pinout*>(b->pinout.get());
        gAllocations = 0;
        gCounting = true;
        Status in_status = pins->updateIncoming(mSim);
        // Counting stops before the assertion and the solve, so neither can add to the count.
        gCounting = false;
        ASSERT_EQ(in_status, 0);
        ASSERT_EQ(mSolver->solve(), 0);
        gCounting = true;
        Status out_status = pins->updateOutgoing(mSim);
        gCounting = false;
        ASSERT_EQ(out_status, 0);
        // The counter is not reset between the two transfers, so this covers incoming and outgoing
        // together.
        EXPECT_EQ(gAllocations.load(), 0) << "step " << step;
        EXPECT_DOUBLE_EQ(mSolver->x, 3.5 + step);
        EXPECT_EQ(mSolver->n, 7 + step);
        // In the last step x = 5.5 and n = 9, so the first output is 2 * 5.5 + 1 = 12.
        EXPECT_DOUBLE_EQ(mChild->output(0)[0], 2 * (3.5 + step) + 1);
        EXPECT_DOUBLE_EQ(mChild->output(0)[1], 3.5 + step);
    }
    // A copy is bound on its own: it starts without the original's connections.
    Pin copy = in[0];
    EXPECT_FALSE(copy.hasConnections());
    EXPECT_TRUE(in[0].hasConnections());
    delete b;
}

TEST_F(BlockTest, AFailingTimeStepTouchesNeitherPinsNorSolve) {
    Block* b = makeBlock();
    b->start();
    // Set after start(), so the failure comes from startTimeStep() and not from starting the
    // block.
    mSolver->failStep = -1;
    mChild->input(0)[0] = 5.0;
    gCalls.clear();
    EXPECT_EQ(b->output(mSim), -1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"startTimeStep"}));
    // The input holds 5.0, yet x keeps its initial value: the inputs are moved only after
    // startTimeStep() has succeeded.
    EXPECT_DOUBLE_EQ(mSolver->x, 0.0);
    delete b;
}

TEST_F(BlockTest, AnUnresolvedPinFailsTheStepAfterTheEarlierPins) {
    Block* b = makeBlock({"x", "nope"}, {"y"});
    b->start();
    // start() leaves the pin it cannot resolve invalid in the list; the step is where it turns
    // into an error.
    EXPECT_FALSE(b->pinout.get()->incoming.getBegin()[0].getPins().getBegin()[1].isValid());
    mChild->input(0)[0] = 2.0;
    // A marker value: had the step gone on, y = 2 * 2.0 + 1 = 5 would have replaced it.
    mChild->output(0)[0] = 9.0;
    EXPECT_EQ(b->output(mSim), -1);
    EXPECT_DOUBLE_EQ(mSolver->x, 2.0) << "the earlier pin was transferred";
    EXPECT_DOUBLE_EQ(mChild->output(0)[0], 9.0) << "later ports are not transferred";
    delete b;
}

TEST_F(BlockTest, APinMapLargerThanItsPortsFailsEveryStepBeforeTouchingAPort) {
    // Three pins on an input port of width two.
    Block* b = makeBlock({"x", "n", "x"}, {"y"});
    b->start();
    mChild->input(0)[0] = 4.0;
    EXPECT_EQ(b->output(mSim), -1);
    // The second call shows that the refusal is repeated, not reported once and then forgotten.
    EXPECT_EQ(b->output(mSim), -1);
    // Even the first pin, which would fit, is not moved. The size is checked before the transfer,
    // unlike an unresolved pin, which is noticed only when its turn comes.
    EXPECT_DOUBLE_EQ(mSolver->x, 0.0);
    delete b;
    // Three output pins on a port of two: the third would write past the port.
    b = makeBlock({"x"}, {"y", "x", "y"});
    b->start();
    mChild->output(0)[0] = 9.0;
    EXPECT_EQ(b->output(mSim), -1);
    EXPECT_DOUBLE_EQ(mChild->output(0)[0], 9.0);
    delete b;
}

TEST_F(BlockTest, WithoutSolverOrPinsThePartsAreSkipped) {
    Block empty;
    EXPECT_EQ(empty.start(), 0);
    // This call reports success as true, whereas start() and output() report it as 0.
    EXPECT_TRUE(empty.initialize_solver(0.01, 2, ISolver::EXPORTOFF, "net", false, ""));
    EXPECT_EQ(empty.output(mSim), 0);

    Block onlySolver;
    TestSolver* s = new TestSolver();
    onlySolver.solver = s;
    gCalls.clear();
    EXPECT_EQ(onlySolver.output(mSim), 0);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"startTimeStep", "solve"}));

    Block pinsOnly;
    Pinout* p = new Pinout();
    p->incoming.pushBackItem(pinsOf({"x"}));
    pinsOnly.pinout = p;
    // With no solver to bind against, start() still succeeds; the missing binding shows only when
    // a step moves the pins.
    EXPECT_EQ(pinsOnly.start(), 0);
    EXPECT_EQ(pinsOnly.output(mSim), -1) << "unbound pins fail at their first pin";
}

TEST_F(BlockTest, InitializeSolverConfiguresInOrderAndStopsAtRefusedPartitions) {
    Block* b = makeBlock();
    gCalls.clear();
    EXPECT_TRUE(b->initialize_solver(0.01, 3, ISolver::EXPORTON, "grid", true, "opts"));
    // The export entry is the enumerator's number, and EXPORTON is 0. The order matters to the
    // solver: everything is configured before prepare() receives the step size.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"partitions 3", "perf 1 opts", "network grid", "export 0",
                                                "prepare 0.010000"}));
    mSolver->failPartitions = -1;
    gCalls.clear();
    EXPECT_FALSE(b->initialize_solver(0.01, 3, ISolver::EXPORTON, "grid", true, "opts"));
    // Refused partitions end the sequence at once, so prepare() never runs on a solver that is
    // only partly configured.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"partitions 3"}));
    // Cleared so that the next failure can come from start() alone, whose status the block passes
    // on unchanged.
    mSolver->failPartitions = 0;
    mSolver->failStart = -1;
    EXPECT_EQ(b->start(), -1);
    delete b;
}

TEST_F(BlockTest, ABlockIsNeverCopiedThroughItsDescriptor) {
    Block* a = makeBlock();
    Block c;
    Descriptor const* d = Block::getClassDescriptor();
    // The destination comes first. The copy is refused and c stays without a solver, so the solver
    // of a keeps a single owner and is deleted once.
    EXPECT_EQ(d->set(Instance(&c, d), Instance(a, d)), -1);
    EXPECT_EQ(c.solver.get(), nullptr);
    delete a;
}

TEST(BlockRegistrationTest, DescriptorsAndTheirFieldTypesAreRegistered) {
    // Repeated calls must give the same pointer, since descriptors are compared and looked up by
    // identity.
    EXPECT_EQ(Block::getClassDescriptor(), Block::getClassDescriptor());
    for (const char* name : {"Block", "AsyncBlock", "BlockId", "Pin", "Pins", "Pinout", "List<Pin>", "List<Pins>",
                             "Link<Pinout>", "Link<ISolver>"})
        EXPECT_NE(Descriptors::get(String(name)), nullptr) << name;
    EXPECT_TRUE(Pinout::getClassDescriptor()->isADescriptor(Object::getClassDescriptor()));
    EXPECT_TRUE(BlockId::getClassDescriptor()->isADescriptor(Tavo::DataPoint::ExtraData::getClassDescriptor()));
}

TEST(BlockIdTest, QueryResultsCarryTheIdentifier) {
    double value = 1.0;
    // No descriptor is needed here, because the test only checks that the address is passed
    // through.
    Instance v(&value, nullptr);
    Tavo::DataPoint::QueryResult r = BlockId::getDataPoint(v, "a/b");
    EXPECT_EQ(r.instance.getData(), &value);
    EXPECT_EQ(r.group, nullptr);
    EXPECT_EQ(r.numDataPoint, 1);
    ASSERT_NE(r.instanceExtraData.get(), nullptr);
    // The extra data is held as its base type, so reading the identifier takes a downcast to
    // BlockId.
    EXPECT_STREQ(static_cast<BlockId const*>(r.instanceExtraData.get())->dataPointId.get(), "a/b");
    // A second holder of the same object: setting a new identifier on r must give r another object
    // instead of editing the shared one.
    Tavo::SharedPtr<Tavo::DataPoint::ExtraData> kept = r.instanceExtraData;
    BlockId::setDataPointBlockId(r, "c");
    EXPECT_STREQ(static_cast<BlockId const*>(r.instanceExtraData.get())->dataPointId.get(), "c");
    EXPECT_STREQ(static_cast<BlockId const*>(kept.get())->dataPointId.get(), "a/b") << "another holder keeps it";
}

}  // namespace

#include "framework/formats/Decoder.h"
#include "framework/formats/InstanceTranslator.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/Context.h"
#include "system/StringStream.h"

namespace {

TEST(PinoutFileTest, APinoutSavedAsTextDecodesWithItsPathsOnly) {
    Pinout p;
    p.incoming.pushBackItem(pinsOf({"x", "n"}));
    // A port without pins has to survive the round trip as an empty entry. A port is known by its
    // position in the list, so dropping it would shift the ports behind it.
    p.incoming.pushBackItem(pinsOf({}));
    p.outgoing.pushBackItem(pinsOf({"bus/3/v"}));
    String text;
    {
        StringStream out(&text);
        Serializer s;
        s.setFormat(Serializer::Format::TEXT);
        ASSERT_EQ(s.save(Instance(&p, p.getDescriptor()), static_cast<StreamProvider*>(&out), nullptr), 0);
    }
    EXPECT_NE(std::string(text.get()).find("bus/3/v"), std::string::npos) << text.get();
    Context context;
    InstanceTranslator<Object> translator(&context);
    StringStream in(&text);
    ASSERT_EQ(Decoder::parse(static_cast<StreamProvider*>(&in), &translator, String("text")), 0) << text.get();
    ASSERT_NE(translator.created, nullptr);
    // The translator creates objects by the type named in the text, so the result is asked for as
    // a Pinout and checked for null before use.
    Pinout* back = static_cast<Pinout*>(translator.created->editAsObject(Pinout::getClassDescriptor()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->incoming.getCount(), 2);
    EXPECT_EQ(back->incoming.getBegin()[1].getPins().getCount(), 0);
    ASSERT_EQ(back->incoming.getBegin()[0].getPins().getCount(), 2);
    EXPECT_STREQ(back->incoming.getBegin()[0].getPins().getBegin()[1].getPath().get(), "n");
    EXPECT_STREQ(back->outgoing.getBegin()[0].getPins().getBegin()[0].getPath().get(), "bus/3/v");
    back->getDescriptor()->deleteInstance(back);
}

}  // namespace
