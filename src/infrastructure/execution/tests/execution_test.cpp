// The solver interface, processing items and queue processor, and the main execution, board,
// order and descriptor link objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/formats/ObjectLoader.h"
#include "framework/reflection/Descriptors.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/RootObjects.h"
#include "framework/reflection/tests/log_capture.h"
#include "infrastructure/execution/ISolver.h"
#include "infrastructure/execution/MainExecution.h"
#include "infrastructure/execution/ProcessingItem.h"
#include "system/StringStream.h"

namespace {

// A plain ISolver accepts every simulation step called here, but refuses to write results or to
// solve a power flow.
TEST(Solver, DefaultsRunASimulationAndRefuseThePowerFlow)
{
    ISolver solver;
    EXPECT_EQ(solver.prepare(1e-3), STATUS_SUCCESS);
    EXPECT_EQ(solver.setNbPartitions(2), STATUS_SUCCESS);
    EXPECT_EQ(solver.start(), STATUS_SUCCESS);
    EXPECT_EQ(solver.startTimeStep(), STATUS_SUCCESS);
    EXPECT_EQ(solver.solve(), STATUS_SUCCESS);
    EXPECT_EQ(solver.getTimings(), nullptr);
    // Starts at a known error so that the check after the call shows that a successful
    // preparePowerFlow leaves the argument as it was.
    Phasor::PowerFlow::Error error = Phasor::PowerFlow::UnsupportedComponent;
    EXPECT_EQ(solver.preparePowerFlow(error), STATUS_SUCCESS);
    EXPECT_EQ(error, Phasor::PowerFlow::UnsupportedComponent);
    LogCapture log;
    Path produced;
    EXPECT_EQ(solver.writeAcquisitionResults(Path("/tmp/x"), produced), STATUS_FAILURE);
    // This refusal is silent, unlike the two power flow refusals below, which log one message
    // each.
    EXPECT_EQ(log.total(), 0);
    EXPECT_EQ(solver.solvePowerFlow(Phasor::PowerFlow::Setup()), STATUS_FAILURE);
    EXPECT_EQ(log.count("ISolver::SolvePowerFlow should not be called if canPowerFlow returns false"), 1);
    EXPECT_EQ(solver.writePowerFlowResult(Path("/tmp")), STATUS_FAILURE);
    EXPECT_EQ(log.count("ISolver::writePowerFlowResult should not be called if canPowerFlow returns false"), 1);
    Descriptor const* d = Descriptors::get(String("ISolver"));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isADescriptor(Object::getClassDescriptor()));
}

TEST(Solver, SaveToWritesTheTextObjectFormat)
{
    // The root takes the solver as a child, so deleteAllObjects at the end frees it.
    RootObjects root;
    ISolver* solver = new ISolver();
    solver->parent = &root;
    solver->setName(Name("solver"));
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    std::string file = "/tmp/tavo_isolver_" + std::to_string(getpid()) + ".tavo";
    Context context(&root);
    ASSERT_EQ(solver->saveTo(Path(file.c_str()), &context), STATUS_SUCCESS);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed before the text is checked, so a failed expectation on the content leaves no file
    // behind.
    std::remove(file.c_str());
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test.
    EXPECT_EQ(text.rfind("TAVO-1.0", 0), 0u) << text;
    EXPECT_NE(text.find("ISolver {"), std::string::npos) << text;
    root.deleteAllObjects();
}

// Setup equality is exact for the iteration limit and the two start flags, but allows a small
// difference in tolerance: a quarter of EPSILON still counts as equal, while twice EPSILON does
// not, whether added or subtracted.
TEST(Solver, SetupComparison)
{
    using Phasor::PowerFlow::Setup;
    double eps = TypeTraits<double>::EPSILON;
    // Applies a single change to a default Setup, so a failing case points at one field.
    auto with = [](auto change) {
        Setup s;
        change(s);
        return s;
    };
    struct Case {
        char const* what;
        Setup other;
        bool equal;
    } const cases[] = {
        {"defaults", Setup(), true},
        {"maxIteration", with([](Setup& s) { s.maxIteration = 11; }), false},
        {"flatStart", with([](Setup& s) { s.flatStart = true; }), false},
        {"smartStart", with([](Setup& s) { s.smartStart = true; }), false},
        {"tolerance + eps/4", with([eps](Setup& s) { s.tolerance += eps / 4; }), true},
        {"tolerance + 2 eps", with([eps](Setup& s) { s.tolerance += 2 * eps; }), false},
        {"tolerance - 2 eps", with([eps](Setup& s) { s.tolerance -= 2 * eps; }), false},
    };
    for (Case const& c : cases) {
        // Both operators are checked against the same flag, so one cannot change without the
        // other.
        EXPECT_EQ(Setup() == c.other, c.equal) << c.what;
        EXPECT_EQ(Setup() != c.other, !c.equal) << c.what;
    }
}

// Shows that being done and having a completion to wait for are separate: a run item has both, an
// item aborted before its run becomes done without a completion.
TEST(SynchronousItem, RunWaitAndAbort)
{
    Tavo::SynchronousProcessingItem item;
    EXPECT_TRUE(item.transient);
    EXPECT_FALSE(item.isDone());
    // A failing run still marks the item as done; the status tells the outcome, isDone only that
    // the run is over.
    EXPECT_EQ(item.run(7), STATUS_FAILURE);
    EXPECT_TRUE(item.isDone());
    EXPECT_EQ(item.waitForCompletion(5000), STATUS_SUCCESS);
    // The first wait used up the single completion that run signalled, so a second wait finds none
    // and fails.
    EXPECT_EQ(item.waitForCompletion(20), STATUS_FAILURE);

    Tavo::SynchronousProcessingItem aborted;
    EXPECT_EQ(aborted.abort(), STATUS_SUCCESS);
    EXPECT_FALSE(aborted.isDone());
    // After an abort, run answers success, where the untouched item above failed, and gives
    // waitForCompletion nothing to receive.
    EXPECT_EQ(aborted.run(0), STATUS_SUCCESS);
    EXPECT_TRUE(aborted.isDone());
    EXPECT_EQ(aborted.waitForCompletion(20), STATUS_FAILURE);
}

// Counts the calls to the two hooks of the queue processor and lets a test choose the validation's
// answer.
class CountingProcessor : public Tavo::QueueProcessor {
public:
    int validated = 0;
    int processed = 0;
    bool accept = true;

protected:
    Status isValidItem(Tavo::ProcessingItem const*) override
    {
        ++validated;
        return accept ? STATUS_SUCCESS : STATUS_FAILURE;
    }
    Status processItem(Tavo::ProcessingItem*) override
    {
        ++processed;
        return STATUS_SUCCESS;
    }
};

// Calls the insert callback of the reflected "items" field by hand and checks which hooks it
// reaches.
TEST(QueueProcessor, InsertingThroughReflectionValidatesThenProcesses)
{
    RootObjects root;
    Tavo::ProcessingItem* item = new Tavo::ProcessingItem();
    item->parent = &root;
    item->setName(Name("item"));
    Field const* items = Tavo::QueueProcessor::getClassDescriptor()->getField("items");
    ASSERT_NE(items, nullptr);
    ASSERT_NE(items->getInsertCallback(), nullptr);

    // An accepted item is validated and processed, a rejected one is validated only, and an empty
    // link reaches neither hook, although accept is true in that case.
    struct Case {
        bool accept;
        bool empty;
        int processed;
    } const cases[] = {{true, false, 1}, {false, false, 0}, {true, true, 0}};
    for (Case const& c : cases) {
        CountingProcessor processor;
        processor.accept = c.accept;
        Instance owner(&processor, processor.getDescriptor());
        Link<Tavo::ProcessingItem> link;
        if (!c.empty) link = item;
        processor.getItems().pushBackItem(link);
        // The callback receives the address of the link stored in the list, not of the local one,
        // so the push has to come first.
        items->onInsert(owner, Instance(&processor.getItems()[0], DescriptorHelper<Link<Tavo::ProcessingItem>>::getDescriptor()));
        EXPECT_EQ(processor.processed, c.processed);
        EXPECT_EQ(processor.validated, c.empty ? 0 : 1);
        // The callback does not take a rejected or empty link out of the list: the count stays 1
        // in all three cases.
        EXPECT_EQ(processor.getItems().getCount(), 1);
    }
    root.deleteAllObjects();
}

TEST(QueueProcessor, LoadedPlainProcessorKeepsItsItemLinks)
{
    RootObjects root;
    Context context(&root);
    std::string file = "/tmp/tavo_queue_" + std::to_string(getpid()) + ".tavo";
    // The item comes first: a forward link would go through a placeholder, which the loader
    // currently leaks once it is replaced.
    std::ofstream(file) << "TAVO-1.0 Object\nTavo::SynchronousProcessingItem {\n  name=it\n}\n"
                           "Tavo::QueueProcessor {\n  name=qp\n  items {\n    it\n  }\n}\n";
    Object const* loaded = ObjectLoader::loadWithDecoder(Path(file.c_str()), &context);
    std::remove(file.c_str());
    ASSERT_NE(loaded, nullptr);
    // Looked up by name, because the loader's return value is only checked for null here.
    auto* processor = dynamic_cast<Tavo::QueueProcessor*>(root.getObject(Name("qp")));
    ASSERT_NE(processor, nullptr);
    ASSERT_EQ(processor->getItems().getCount(), 1);
    Tavo::ProcessingItem* item = processor->getItems()[0].edit();
    ASSERT_NE(item, nullptr);
    // The item is transient, yet the processor's link to it survives the load.
    EXPECT_TRUE(item->transient);
    // The list holds links to the base class; the cast shows that the loader created the class
    // named in the text.
    EXPECT_NE(dynamic_cast<Tavo::SynchronousProcessingItem*>(item), nullptr);
    root.deleteAllObjects();
}

TEST(MainExecution, RunningFieldAcceptsBooleansOnly)
{
    Tavo::MainExecution main;
    EXPECT_TRUE(main.getRunning());
    Field const* running = main.getDescriptor()->getField("running");
    ASSERT_NE(running, nullptr);
    Instance owner(&main, main.getDescriptor());
    // A link has no conversion to a boolean, so setInstance must fail and leave the flag at true.
    Link<Tavo::MainExecution> notBool;
    EXPECT_EQ(running->setInstance(owner, Instance(&notBool, DescriptorHelper<Link<Tavo::MainExecution>>::getDescriptor())),
              STATUS_FAILURE);
    EXPECT_TRUE(main.getRunning());
    EXPECT_EQ(running->set(owner, false), STATUS_SUCCESS);
    EXPECT_FALSE(main.getRunning());
    // Starts as the opposite of the expected value, so a get that wrote nothing would be noticed.
    bool read = true;
    EXPECT_EQ(running->get(owner, read), STATUS_SUCCESS);
    EXPECT_FALSE(read);
    // Text is converted on the way in: the string "true" switches the flag back on.
    EXPECT_EQ(running->set(owner, String("true")), STATUS_SUCCESS);
    EXPECT_TRUE(main.getRunning());
    main.stop();
    EXPECT_FALSE(main.getRunning());
    EXPECT_TRUE(main.getDescriptor()->isADescriptor(Service::getClassDescriptor()));
}

// The base Board answers failure to each operation that returns a status; uninitialize can still
// be called after a failed initialize.
TEST(Board, DefaultsFail)
{
    Tavo::Board board;
    EXPECT_EQ(board.initialize(), STATUS_FAILURE);
    EXPECT_EQ(board.selfTest(), STATUS_FAILURE);
    EXPECT_EQ(board.read(), STATUS_FAILURE);
    EXPECT_EQ(board.write(), STATUS_FAILURE);
    EXPECT_EQ(board.update(), STATUS_FAILURE);
    board.uninitialize();
}

// Remembers which object last notified it; null means that no notification has arrived.
class NotifiedParent : public Object {
public:
    Status onNotify(Object* source) override
    {
        last = source;
        return STATUS_SUCCESS;
    }
    Object* last = nullptr;
};

TEST(Order, StatesAndTerminate)
{
    Order order;
    // One digit per state in the order waiting, pending, running, completed, so "1000" is a
    // waiting order and "0001" a completed one.
    auto states = [&]() { return std::to_string(order.isWaiting()) + std::to_string(order.isPending()) +
                                 std::to_string(order.isRunning()) + std::to_string(order.isCompleted()); };
    EXPECT_EQ(states(), "1000");
    EXPECT_EQ(order.execute(), STATUS_SUCCESS);
    EXPECT_EQ(order.stop(), STATUS_SUCCESS);
    // execute and stop succeed on a plain Order without moving it out of the waiting state.
    EXPECT_EQ(states(), "1000");
    // Works without a parent, and goes from waiting straight to completed.
    EXPECT_EQ(order.terminate(), STATUS_SUCCESS);
    EXPECT_EQ(states(), "0001");
    Field const* state = order.getDescriptor()->getField("state");
    ASSERT_NE(state, nullptr);
    // The set succeeds with 7, which matches none of the four states, so every digit becomes 0.
    EXPECT_EQ(state->set(Instance(&order, order.getDescriptor()), 7), STATUS_SUCCESS);
    EXPECT_EQ(states(), "0000");

    // Declared before the child so that it is destroyed after it and child.parent stays valid
    // throughout.
    NotifiedParent parent;
    Order child;
    child.parent = &parent;
    EXPECT_EQ(child.terminate(), STATUS_SUCCESS);
    // terminate passes the order itself as the source of the notification to its parent.
    EXPECT_EQ(parent.last, &child);
    EXPECT_TRUE(child.isCompleted());
}

// A DescriptorLink is written without the contents of the descriptor it points to, even when the
// serializer is told to write linked objects in place.
TEST(DescriptorLink, NeverSavedInline)
{
    RootObjects root;
    DescriptorLink* link = new DescriptorLink();
    link->parent = &root;
    link->setName(Name("dl"));
    link->descriptor = Order::getClassDescriptor();
    Serializer serializer;
    serializer.setFormat(String("text"));
    // The setting that would write the descriptor's contents if the link were treated like a link
    // to an ordinary object.
    serializer.setLinkedObjects(Serializer::LinkedObjects::EXPORT_INLINE);
    String out;
    StringStream stream(&out);
    Context context(&root);
    ASSERT_EQ(serializer.save(Instance(link, link->getDescriptor()), static_cast<StreamProvider*>(&stream), &context),
              STATUS_SUCCESS);
    std::string text(out.getBegin(), out.getCount());
    // Makes sure that the link object itself was written; otherwise the absence of "fields" below
    // would prove nothing.
    EXPECT_NE(text.find("DescriptorLink"), std::string::npos) << text;
    // The linked descriptor's own fields (a class descriptor lists "fields") are not written.
    EXPECT_EQ(text.find("fields"), std::string::npos) << text;
    EXPECT_FALSE(Descriptors::get(String("DescriptorLink"))->getField("descriptor")->expendable);
    root.deleteAllObjects();
}

}  // namespace
