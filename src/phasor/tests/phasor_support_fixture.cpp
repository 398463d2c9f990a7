// The shared test doubles and fixture of the phasor block tests (see phasor_support.h).
#include "phasor_support.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "framework/formats/Serializer.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/MethodCaller.h"
#include "simulink/Block.h"
#include "system/Log.h"

namespace fs = std::filesystem;

namespace PhasorTest {

// ---- service ----

TestGridlet::~TestGridlet() {
    // Slots a block did not give back are freed here; the objects inside go first, then the root
    // that holds them.
    for (auto& kv : slots) {
        kv.second->deleteAllObjects();
        delete kv.second;
    }
}

Descriptor const* TestGridlet::getClassDescriptor() {
    static ClassDescriptorCache cache;
    // None of the methods below overrides a virtual of Service: the name string given here is what
    // makes each one reachable through the descriptor, so it has to stay the name a caller looks
    // up.
    return cache.get<TestGridlet>("PhasorTestGridlet", &Service::getClassDescriptor, [](GenericDescriptor<TestGridlet>& d) {
        d.addMethod("reserve_simulation_slot", MethodBuilder::create(&TestGridlet::reserve_simulation_slot));
        d.addMethod("return_simulation_slot", MethodBuilder::create(&TestGridlet::return_simulation_slot));
        d.addMethod("setLoggingEnabled", MethodBuilder::create(&TestGridlet::setLoggingEnabled));
        d.addMethod("unloadExternalComponents", MethodBuilder::create(&TestGridlet::unloadExternalComponents));
        d.addMethod("setCurrentNumberOfThreads", MethodBuilder::create(&TestGridlet::setCurrentNumberOfThreads));
        d.addMethod("getCurrentNumberOfThreads", MethodBuilder::create(&TestGridlet::getCurrentNumberOfThreads));
        d.addMethod("getMachineCoreCount", MethodBuilder::create(&TestGridlet::getMachineCoreCount));
        d.addMethod("initializeOpenMP", MethodBuilder::create(&TestGridlet::initializeOpenMP));
        d.addMethod("loadFMUComponent", MethodBuilder::create(&TestGridlet::loadFMUComponent));
        d.addMethod("loadCAPIComponent", MethodBuilder::create(&TestGridlet::loadCAPIComponent));
    });
}

Status TestGridlet::reserve_simulation_slot(String const& name, Gridlet::Slot& slot) {
    calls.push_back(std::string("reserve ") + name.get());
    if (refuseReserve) return refuseReserve;
    std::string n = name.get();
    // A name that is refused or already reserved still returns 0 and leaves `slot` as it came in,
    // so a caller has to look at the slot as well as the status. A failing status comes from
    // refuseReserve alone.
    if (taken.count(n) || slots.count(n)) return 0;
    Objects* o = new Objects(String(n.c_str()));
    // The map owns the root from here on; the Slot handed out is how return_simulation_slot finds
    // it again.
    slots[n] = o;
    slot = Gridlet::Slot(o);
    return 0;
}

Status TestGridlet::return_simulation_slot(Gridlet::Slot slot) {
    // The match is by pointer, not by name. The loop returns right after the erase because `it` is
    // invalid from then on.
    for (auto it = slots.begin(); it != slots.end(); ++it)
        if (it->second == slot.get()) {
            calls.push_back("return " + it->first);
            it->second->deleteAllObjects();  // what the block left in its slot (link placeholders)
            delete it->second;
            slots.erase(it);
            return 0;
        }
    // A slot that is not in the map, a null one included, is recorded as "return ?" and fails, so
    // a second return of the same slot shows up in `calls`.
    calls.push_back("return ?");
    return -1;
}

Status TestGridlet::setLoggingEnabled(bool on) {
    calls.push_back(on ? "logging 1" : "logging 0");
    // The flag changes even when refuseLogging makes the call fail, unlike the thread count below,
    // which keeps its old value on a refusal.
    logging = on;
    return refuseLogging;
}

Status TestGridlet::unloadExternalComponents(List<String>& names) {
    // The names are copied, so the record outlives the caller's list. An empty list still adds an
    // entry and logs "unload 0".
    std::vector<std::string> v;
    for (int i = 0; i < names.getCount(); ++i) v.push_back(names[i].get());
    unloaded.push_back(v);
    calls.push_back("unload " + std::to_string(v.size()));
    return 0;
}

Status TestGridlet::setCurrentNumberOfThreads(int n) {
    calls.push_back("threads " + std::to_string(n));
    if (!refuseThreads) threads = n;
    return refuseThreads;
}

Status TestGridlet::getCurrentNumberOfThreads(int* n) {
    *n = threads;
    return 0;
}

Status TestGridlet::getMachineCoreCount(int* n) {
    calls.push_back("cores");
    *n = cores;
    return refuseCores;
}

Status TestGridlet::initializeOpenMP() {
    calls.push_back("openmp");
    return refuseOpenMP;
}

Status TestGridlet::loadFMUComponent(Path const&, String const& comp, Path const&, Gridlet::Slot, String* name,
                                     String* error) {
    calls.push_back(std::string("fmu ") + comp.get());
    // Success needs a non-empty fmuName, and then `name` has to point to a String. Otherwise
    // `name` is left alone and `error`, which may be null, receives the text the tests look for in
    // the log.
    if (!fmuName.empty()) {
        *name = String(fmuName.c_str());
        return 0;
    }
    if (error) *error = String("no FMU here");
    return -1;
}

Status TestGridlet::loadCAPIComponent(Path const&, String const& comp, String const&, Path const&, Gridlet::Slot,
                                      String*, String* error) {
    calls.push_back(std::string("capi ") + comp.get());
    if (error) *error = String("no C-API here");
    return -1;
}

// ---- root ----

namespace {
struct TestRoot : public ServiceHost {
    Service* getServiceInstance(String const& name) override {
        // With no service installed, or for another service name, the lookup gives null although
        // the root itself exists.
        return service != nullptr && name == Gridlet::kServiceName ? service : nullptr;
    }
    Services* getServices() override { return nullptr; }
    TestGridlet* service = nullptr;
};
TestRoot gRoot;
bool gHasRoot = false;
int gRefs = 0;

ServiceHost* attachRoot(int) {
    if (!gHasRoot) return nullptr;
    // Counted after the check, so a failed attach leaves nothing to release and rootReferences()
    // returns to its earlier value once each successful attach is released.
    ++gRefs;
    return &gRoot;
}
void releaseRoot(ServiceHost*) { --gRefs; }
ServiceHost* getRoot() { return gHasRoot ? &gRoot : nullptr; }
Orvo::SFun::RootHooks const gHooks{&attachRoot, &releaseRoot, &getRoot};
}  // namespace

void installRoot(TestGridlet* service, bool withRoot) {
    // gRefs is not reset here: a reference that one test leaks stays visible to the next.
    gRoot.service = service;
    gHasRoot = withRoot;
    Orvo::SFun::setRootHooks(&gHooks);
}
void removeRoot() {
    // The hooks stay installed but answer null from now on, and gRoot no longer points at the
    // service the fixture is about to delete.
    gRoot.service = nullptr;
    gHasRoot = false;
}
int rootReferences() { return gRefs; }

// ---- solver ----

int NetworkSolver::starts = 0;

Descriptor const* NetworkSolver::getClassDescriptor() {
    static ClassDescriptorCache cache;
    // These names are what pin paths such as "i1" or "v3" resolve to; a path like "nope" matches
    // none and fails the start. `vpf` is among them so that the solved file can carry the
    // operating point. `steps` and `dt` are not registered: they are run state.
    return cache.get<NetworkSolver>("PhasorTestNetworkSolver", &ISolver::getClassDescriptor,
                                    [](GenericDescriptor<NetworkSolver>& d) {
                                        d.addField("g1", &NetworkSolver::g1);
                                        d.addField("g2", &NetworkSolver::g2);
                                        d.addField("g3", &NetworkSolver::g3);
                                        d.addField("g12", &NetworkSolver::g12);
                                        d.addField("g23", &NetworkSolver::g23);
                                        d.addField("i1", &NetworkSolver::i1);
                                        d.addField("i3", &NetworkSolver::i3);
                                        d.addField("v1", &NetworkSolver::v1);
                                        d.addField("v2", &NetworkSolver::v2);
                                        d.addField("v3", &NetworkSolver::v3);
                                        d.addField("r", &NetworkSolver::r);
                                        d.addField("p", &NetworkSolver::p);
                                        d.addField("vpf", &NetworkSolver::vpf);
                                        d.addField("failStepAt", &NetworkSolver::failStepAt);
                                        d.addField("pfCode", &NetworkSolver::pfCode);
                                    });
}

Status NetworkSolver::prepare(double step) {
    dt = step;
    return 0;
}
Status NetworkSolver::setNbPartitions(I32 n) {
    partitions = n;
    return 0;
}
Status NetworkSolver::start() {
    // Static, so it counts the starts of all instances, including solvers created by loading a
    // file; SetUp sets it back to 0.
    ++starts;
    return 0;
}
// `steps` grows in solve(), so failStepAt = 3 lets steps 0, 1 and 2 through and fails the fourth,
// at t = 1.5 s with a 0.5 s step. The default -1 matches no step.
Status NetworkSolver::startTimeStep() { return steps == failStepAt ? -1 : 0; }

// Gaussian elimination on the 3x3 nodal system; fixed storage, nothing allocated.
static void solve3(double a[3][3], double b[3], double x[3]) {
    // Both `a` and `b` are overwritten. Rows are not exchanged: with positive conductances each
    // diagonal entry outweighs the rest of its row, so no pivot becomes zero.
    for (int k = 0; k < 3; ++k)
        for (int i = k + 1; i < 3; ++i) {
            // Taken before the inner loop, which turns a[i][k] into zero. With the default
            // conductances the first factor is -1 / 2 = -0.5, and row 1 goes from {-1, 5.5, -4} to
            // {0, 5, -4}.
            double f = a[i][k] / a[k][k];
            for (int j = k; j < 3; ++j) a[i][j] -= f * a[k][j];
            b[i] -= f * b[k];
        }
    // Runs from the last row up because x[i] needs each x[j] with j > i.
    for (int i = 2; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < 3; ++j) s -= a[i][j] * x[j];
        x[i] = s / a[i][i];
    }
}

Status NetworkSolver::solve() {
    // Each diagonal entry sums the conductances that meet at the bus; each off-diagonal entry is
    // minus the one joining two buses. Buses 1 and 3 are not joined, hence the zeros.
    double a[3][3] = {{g1 + g12, -g12, 0}, {-g12, g2 + g12 + g23, -g23}, {0, -g23, g3 + g23}};
    // A positive vpf acts as a source behind g2 and injects vpf * g2 at bus 2; zero means no power
    // flow was solved. With vpf = 0.8873 and g2 = 0.5 that is about 0.4436.
    double b[3] = {i1, vpf > 0 ? vpf * g2 : 0.0, i3};
    double x[3];
    solve3(a, b, x);
    v1 = x[0];
    v2 = x[1];
    v3 = x[2];
    ++steps;
    return 0;
}

Status NetworkSolver::preparePowerFlow(Phasor::PowerFlow::Error& e) {
    // A power flow that cannot run is told through `e`, while the status stays 0; the caller has
    // to read both.
    e = static_cast<Phasor::PowerFlow::Error>(pfCode);
    return 0;
}

Status NetworkSolver::solvePowerFlow(Phasor::PowerFlow::Setup const& setup) {
    // v = 1 - r p / v, by fixed-point iteration from a flat start.
    double v = 1.0;
    // With r = 0.1 and p = 1 the iterates are 1, 0.9, 0.8889, 0.8875 and so on towards 0.8873, the
    // larger root, which is the one the closed formula in the tests gives. A maxIteration of 0
    // fails at once.
    for (pfIterations = 0; pfIterations < setup.maxIteration; ++pfIterations) {
        double next = 1.0 - r * p / v;
        if (std::fabs(next - v) < setup.tolerance) {
            // Set on convergence alone, so a failed run keeps the earlier operating point.
            vpf = next;
            return 0;
        }
        v = next;
    }
    return -1;
}

Status NetworkSolver::writePowerFlowResult(Path const& folder) const {
    fs::create_directories(folder.get());
    // The file name is appended directly, so `folder` has to end in a separator: "net.PowerFlow/"
    // gives net.PowerFlow/bus.csv.
    std::ofstream(std::string(folder.get()) + "bus.csv") << "bus,v\n2," << vpf << "\n";
    return 0;
}

void referenceVoltages(NetworkSolver const& s, double i1, double i3, double v[3]) {
    // Cramer's rule on the nodal admittance matrix.
    double a = s.g1 + s.g12, b = -s.g12, c = s.g2 + s.g12 + s.g23, d = -s.g23, e = s.g3 + s.g23;
    double rhs2 = s.vpf > 0 ? s.vpf * s.g2 : 0.0;
    // Solved by another method than solve(), so an error in the elimination is not repeated in the
    // reference. `b` and `d` already carry their minus sign. Defaults with i1 = 1 and i3 = 0: det
    // = 2 * 17 - 6 = 28 and v = {17, 6, 4} / 28.
    double det = a * (c * e - d * d) - b * (b * e);
    v[0] = (i1 * (c * e - d * d) - b * (rhs2 * e - d * i3)) / det;
    v[1] = (a * (rhs2 * e - d * i3) - i1 * (b * e)) / det;
    v[2] = (a * (c * i3 - rhs2 * d) - b * (b * i3) + i1 * (b * d)) / det;
}

// ---- log ----

namespace {
LogCapture* gCapture = nullptr;
Status captureWrite(int, unsigned, String const& text) {
    // One message becomes one entry, line breaks included, which lets a test search for text that
    // spans "\n".
    if (gCapture) gCapture->lines.push_back(std::string(text.getBegin(), text.getCount()));
    return 0;
}
}  // namespace

LogCapture::LogCapture() {
    // The sink is registered once per process, by the first capture; later captures just redirect
    // gCapture.
    static bool registered = [] {
        Log::logDelegate sink;
        sink.write = Delegate<Status(int, unsigned, String const&)>(&captureWrite);
        return Log::delegateRegister("phasortest", sink) == 0;
    }();
    (void)registered;
    gCapture = this;
}
// Clears the pointer rather than restoring an earlier one, so captures may follow each other but
// not nest.
LogCapture::~LogCapture() { gCapture = nullptr; }
bool LogCapture::has(std::string const& text) const { return count(text) > 0; }
int LogCapture::count(std::string const& text) const {
    int n = 0;
    for (auto const& l : lines)
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

// ---- fixture ----

void PhasorFixture::SetUp() {
    // A writable array, because mkdtemp replaces the XXXXXX in place.
    char tmpl[] = "/tmp/tavo_phasor_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    mDir = tmpl;
    // Read before the switch, so TearDown can leave the temporary folder again.
    mOld = fs::current_path();
    fs::current_path(mDir);
    // A value inherited from the shell must not influence the tests.
    unsetenv("GRIDLET_THREADS");
    mService = new TestGridlet();
    installRoot(mService);
    NetworkSolver::starts = 0;
}

void PhasorFixture::finish() {
    // Makes a second call harmless: tests finish the model themselves and TearDown calls this
    // again. mChild is not cleared, so block() may be used again after the next place() but not
    // before.
    if (mModel == nullptr) return;
    mModel->terminate();
    delete mModel;
    mModel = nullptr;
}

void PhasorFixture::TearDown() {
    // The model goes first because its block still returns its slot to the service, which is
    // deleted further down.
    finish();
    removeRoot();
    delete mService;
    mService = nullptr;
    fs::current_path(mOld);
    fs::remove_all(mDir);
}

void PhasorFixture::place(Mask const& m, int in, int out) {
    // Overwrites mModel, so a model placed earlier has to be dropped with finish() before this
    // call.
    mModel = new SFunTest::MiniModel("phasormodel", m.timeStep);
    auto& c = mModel->add("Solver", "ss/Grid/Solver", &::TvOrvo);
    // The 22 parameters are positional: leaving one out or swapping two shifts what the block
    // reads, and the constants fill places that Mask does not cover.
    c.text(m.solverName).scalar(m.timeStep).text(m.networkFile).scalar(m.partitions).text(m.capi).text(m.fmu);
    c.text("").text("").scalar(m.exportAdmittance).scalar(0).scalar(m.logging).scalar(m.mode).scalar(m.maxIter);
    c.scalar(m.tolerance).scalar(m.flat).scalar(m.smart).scalar(m.exportResults).scalar(m.optimize).scalar(0);
    c.text("").scalar(0).text(m.perfOpts);
    mChild = &c;
    mModel->registerAll();
    // The generated model sets its own compiled port sizes over what the block declared.
    SimStruct* S = c.S();
    // Follows registerAll, which would otherwise have the last word on the sizes, and precedes the
    // start, which checks the pins against them. `in` and `out` may be at most 4, the length of
    // mIn and mOut.
    S->numInputPorts = in;
    S->numOutputPorts = out;
    for (int p = 0; p < in; ++p) {
        // Each port gets 4 elements whatever the pinout says, so 5 pins on a port fail the start.
        // The block works on the vector's own storage, so the vector must not be resized while the
        // model lives.
        mIn[p].assign(4, 0.0);
        S->inputs[p].width = 4;
        S->inputs[p].signal = mIn[p].data();
    }
    for (int p = 0; p < out; ++p) {
        mOut[p].assign(4, 0.0);
        S->outputs[p].width = 4;
        S->outputs[p].signal = mOut[p].data();
    }
}

namespace {
Pins pinsOf(std::vector<std::string> const& paths) {
    Pins p;
    // The order of the paths is the pin number: in {"i1", "nope"} the bad path is reported as pin
    // 1.
    for (auto const& s : paths) {
        Pin pin;
        pin.setPath(String(s.c_str()));
        p.getPins().pushBackItem(pin);
    }
    return p;
}
}  // namespace

void PhasorFixture::writeFiles(std::vector<std::vector<std::string>> const& in,
                               std::vector<std::vector<std::string>> const& out, NetworkSolver const* solver,
                               std::string const& prefix) {
    Objects root(String("writer"));
    NetworkSolver* s = new NetworkSolver();
    if (solver != nullptr) {
        // Copied field by field; inputs, outputs and counters keep their defaults. A field added
        // to NetworkSolver that a test sets has to be copied here too, or the file will hold its
        // default.
        s->g1 = solver->g1, s->g2 = solver->g2, s->g3 = solver->g3, s->g12 = solver->g12, s->g23 = solver->g23;
        s->r = solver->r, s->p = solver->p, s->vpf = solver->vpf, s->failStepAt = solver->failStepAt;
        s->pfCode = solver->pfCode;
    }
    Pinout* p = new Pinout();
    for (auto const& e : in) p->incoming.pushBackItem(pinsOf(e));
    for (auto const& e : out) p->outgoing.pushBackItem(pinsOf(e));
    Block* b = new Block();
    // The block's file refers to its solver and pinout by these names: a solver file whose object
    // has another name is refused when it is loaded.
    ASSERT_EQ(s->addToRoot(&root, Name(String("solver"))), 0);
    ASSERT_EQ(p->addToRoot(&root, Name(String("pinout"))), 0);
    ASSERT_EQ(b->addToRoot(&root, Name(String("block"))), 0);
    // Linked before the saves, so the block's file names both objects.
    b->solver = static_cast<ISolver*>(s);
    b->pinout = p;
    Context context(&root);
    Serializer ser;
    ser.setFormat(String("text"));
    ASSERT_EQ(ser.save(Instance(s, s->getDescriptor()), Path(String((prefix + "_solver.tavo").c_str())), &context), 0);
    ASSERT_EQ(ser.save(Instance(p, p->getDescriptor()), Path(String((prefix + "_pinout.tavo").c_str())), &context), 0);
    ASSERT_EQ(ser.save(Instance(b, b->getDescriptor()), Path(String((prefix + "_block.tavo").c_str())), &context), 0);
    b->getDescriptor()->deleteInstance(b);  // with its solver and pinout
}

}  // namespace PhasorTest
