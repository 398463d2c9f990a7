// The solver service plug-in through the real loading path (the staged Services folder), called
// as the phasor block calls it: methods by name with argument lists over the caller's variables,
// the block, pinout and solver files of the model folder decoded into a slot's context, pins
// bound to solver fields by their paths, steps solved and checked against a reference that
// solves the radial networks by the backward/forward sweep (not the solver's nodal matrix) and,
// for the master's network, against the master partition's own arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/formats/InstanceTranslator.h"
#include "framework/formats/TextDecoder.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/FieldPath.h"
#include "framework/reflection/RootObjects.h"
#include "framework/reflection/Settings.h"
#include "framework/reflection/SystemInit.h"
#include "framework/reflection/TypedArgument.h"
#include "framework/reflection/tests/log_capture.h"
#include "infrastructure/services/NonOwning.h"
#include "infrastructure/services/ServiceHost.h"
#include "infrastructure/services/Services.h"
#include "simulink/Block.h"
#include "simulink/Pinout.h"
#include "system/tests/alloc_counter.h"

namespace {

typedef std::complex<double> Z;
typedef NonOwning<Object const*> Slot;
namespace fs = std::filesystem;

class Host : public RootObjects, public ServiceHost {
public:
    ~Host() override
    {
        if (services) services->uninitialize();
        deleteAllObjects();
    }
    Service* getServiceInstance(String const& name) override { return services ? services->getService(name) : nullptr; }
    Services* getServices() override { return services; }
    Services* services = nullptr;
};

std::string networkFile(char const* prefix, char const* kind)
{
    return std::string(TAVO_TEST_NETWORK_DIR) + "/" + prefix + "_" + kind + ".tavo";
}

// What the phasor block does with its files: decode one into the slot's context.
Object* decode(std::string const& file, Object const* slot)
{
    Context context(slot);
    InstanceTranslator<Object> translator(&context);
    TextDecoder decoder(&translator);
    if (decoder.parse(Path(file.c_str())) != STATUS_SUCCESS) return nullptr;
    return translator.created;
}

void destroy(Object* object)
{
    if (object) object->getDescriptor()->deleteInstance(object);
}

// A module folder as a partition's: "Services" with the staged plug-ins and the sparse solver's
// library, both linked from the build tree, in a folder of this process's own.
class ModuleFolder {
public:
    ModuleFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "tavo_gridlet_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        mPath = pattern;
        std::error_code e;
        fs::create_directory_symlink(TAVO_TEST_SERVICES_DIR, mPath / "Services", e);
        fs::create_symlink(fs::path(TAVO_TEST_KLU_DIR) / "libKLU.so", mPath / "libKLU.so", e);
    }
    ~ModuleFolder()
    {
        std::error_code ignored;
        if (!mPath.empty()) fs::remove_all(mPath, ignored);
    }
    fs::path const& path() const { return mPath; }

private:
    fs::path mPath;
};

class GridletServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { folder = new ModuleFolder(); }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
        ASSERT_FALSE(folder->path().empty());
        ASSERT_TRUE(Pin::getClassDescriptor() && Pins::getClassDescriptor() && Pinout::getClassDescriptor() &&
                    Block::getClassDescriptor());
        mPreviousModulePath = Path::getModulePath();
        Path::setModulePath(Path(folder->path().c_str()));
        ASSERT_EQ(Services::createUnder(&host, host.services), STATUS_SUCCESS);
        Service* found = host.getServiceInstance("Gridlet/Solver");
        ASSERT_NE(found, nullptr);
        service = found->editAsObject(Service::getClassDescriptor());
        ASSERT_NE(service, nullptr);
    }
    void TearDown() override { Path::setModulePath(mPreviousModulePath); }

    Object const* reserve(char const* name)
    {
        Slot slot;
        EXPECT_EQ(service->call("reserve_simulation_slot", String(name), slot), STATUS_SUCCESS);
        return slot.get();
    }

    static ModuleFolder* folder;
    Host host;
    Object* service = nullptr;
    Path mPreviousModulePath;
};

ModuleFolder* GridletServiceTest::folder = nullptr;

TEST_F(GridletServiceTest, SlotsAreReservedOncePerNameAndGivenBack)
{
    // take_first_available: the name, then name1..name9 while the slot stays null.
    Object const* grid = reserve("grid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(std::string(grid->getName().getShortName().get()), "grid");
    EXPECT_EQ(grid->getParent(), service);
    EXPECT_EQ(reserve("grid"), nullptr);
    Object const* grid1 = reserve("grid1");
    ASSERT_NE(grid1, nullptr);
    EXPECT_NE(grid1, grid);

    // The uniqueness check passes a slot to a modifiable object: same operations.
    NonOwning<Object*> check;
    ASSERT_EQ(service->call("reserve_simulation_slot", String("System"), check), STATUS_SUCCESS);
    ASSERT_NE(check.get(), nullptr);
    EXPECT_EQ(service->call("return_simulation_slot", check), STATUS_SUCCESS);
    Object const* again = reserve("System");
    EXPECT_NE(again, nullptr);

    Slot given(grid);
    EXPECT_EQ(service->call("return_simulation_slot", given), STATUS_SUCCESS);
    EXPECT_NE(reserve("grid"), nullptr);
}

TEST_F(GridletServiceTest, UnknownSlotsNamesAndComponentsAreRefusedWithAMessage)
{
    LogCapture log;
    Object stranger;
    struct Case {
        char const* what;
        Object const* slot;
    } const returns[] = {{"a slot of no service", &stranger}, {"a null slot", nullptr}};
    for (Case const& c : returns) {
        Slot slot(c.slot);
        EXPECT_EQ(service->call("return_simulation_slot", slot), STATUS_FAILURE) << c.what;
    }
    EXPECT_EQ(log.count("not a slot of this service"), 2);
    // A returned slot is no longer known: returning it twice is refused.
    Slot once(reserve("twice"));
    EXPECT_EQ(service->call("return_simulation_slot", once), STATUS_SUCCESS);
    EXPECT_EQ(service->call("return_simulation_slot", once), STATUS_FAILURE);

    for (char const* name : {"", "a/b", "a$b"}) {
        Slot slot;
        EXPECT_EQ(service->call("reserve_simulation_slot", String(name), slot), STATUS_FAILURE) << name;
        EXPECT_EQ(slot.get(), nullptr) << name;
    }
    EXPECT_EQ(log.count("is not a simulation slot name"), 3);

    Slot slot(reserve("components"));
    String registered("stale"), error;
    EXPECT_EQ(service->call("loadFMUComponent", Path("/tmp"), String("comp"), Path("x_ExtPinout.tavo"), slot, &registered, &error),
              STATUS_FAILURE);
    EXPECT_TRUE(registered.isEmpty());
    EXPECT_NE(error.findIndexOfFirst(String("refused")), -1);
    error.setEmpty();
    EXPECT_EQ(service->call("loadCAPIComponent", Path("/tmp"), String("comp"), String("capicomp_"), Path("x_ExtPinout.tavo"), slot,
                            &registered, &error),
              STATUS_FAILURE);
    EXPECT_NE(error.findIndexOfFirst(String("refused")), -1);

    List<String> names;
    EXPECT_EQ(service->call("unloadExternalComponents", names), STATUS_SUCCESS);
    names.pushBackItem(String("capicomp_x"));
    EXPECT_EQ(service->call("unloadExternalComponents", names), STATUS_FAILURE);
    EXPECT_EQ(log.count("unknown external component \"capicomp_x\""), 1);
}

TEST_F(GridletServiceTest, ThreadAndLoggingMethodsWriteThroughTheirArguments)
{
    int cores = 0;
    ASSERT_EQ(service->call("getMachineCoreCount", &cores), STATUS_SUCCESS);
    EXPECT_GE(cores, 1);
    // A limit of 0 or less (cores - 2 on a small machine) still leaves one thread.
    struct Case {
        int asked, used;
    } const cases[] = {{0, 1}, {-1, 1}, {3, 3}};
    for (Case const& c : cases) {
        int used = 0;
        EXPECT_EQ(service->call("setCurrentNumberOfThreads", c.asked), STATUS_SUCCESS);
        EXPECT_EQ(service->call("getCurrentNumberOfThreads", &used), STATUS_SUCCESS);
        EXPECT_EQ(used, c.used) << c.asked;
    }
    EXPECT_EQ(service->call("initializeOpenMP"), STATUS_SUCCESS);
    EXPECT_EQ(service->call("setLoggingEnabled", true), STATUS_SUCCESS);
    // A wrongly typed argument never reaches the method.
    EXPECT_EQ(service->call("setLoggingEnabled", 1), STATUS_FAILURE);
    EXPECT_EQ(service->call("noSuchMethod"), STATUS_FAILURE);
}

// One phasor block's files loaded into its slot, in the block's order, and its pins bound.
struct LoadedBlock {
    Block* block = nullptr;
    Pinout* pinout = nullptr;
    ISolver* solver = nullptr;
    std::vector<FieldInstance> in, out;
    std::vector<int> inWidths, outWidths;

    // The block owns the solver and pinout it links, as in the phasor block.
    ~LoadedBlock()
    {
        if (block != nullptr) {
            if (block->pinout.get() == pinout) pinout = nullptr;
            if (block->solver.get() == solver) solver = nullptr;
            destroy(block);
        }
        destroy(pinout);
        destroy(solver);
    }

    void load(char const* prefix, Object const* slot)
    {
        Object* b = decode(networkFile(prefix, "block"), slot);
        ASSERT_NE(b, nullptr);
        block = static_cast<Block*>(b->editAsObject(Block::getClassDescriptor()));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->solver.get(), nullptr);  // named, not loaded yet
        Object* p = decode(networkFile(prefix, "pinout"), slot);
        ASSERT_NE(p, nullptr);
        pinout = static_cast<Pinout*>(p->editAsObject(Pinout::getClassDescriptor()));
        ASSERT_NE(pinout, nullptr);
        EXPECT_EQ(block->pinout.get(), pinout);
        Object* s = decode(networkFile(prefix, "solver"), slot);
        ASSERT_NE(s, nullptr);
        solver = static_cast<ISolver*>(s->editAsObject(ISolver::getClassDescriptor()));
        ASSERT_NE(solver, nullptr);
        // The solver's post-load check: the block names exactly this solver.
        EXPECT_EQ(block->solver.get(), solver);
        EXPECT_EQ(solver->prepare(0.01), STATUS_SUCCESS);
        EXPECT_EQ(solver->setNbPartitions(1), STATUS_SUCCESS);
        ASSERT_EQ(solver->start(), STATUS_SUCCESS);
        bind(pinout->incoming, in, inWidths);
        bind(pinout->outgoing, out, outWidths);
        // A pin can name only the solver's fields: nothing past the inputs and outputs.
        for (char const* unknown : {"u32", "y256", "noSuchField"}) {
            FieldInstance pin;
            EXPECT_FALSE(pin.set(solver, String(unknown))) << unknown;
        }
    }
    void bind(List<Pins> const& ports, std::vector<FieldInstance>& pins, std::vector<int>& widths)
    {
        for (int i = 0; i < ports.getCount(); ++i) {
            widths.push_back(ports[i].getPins().getCount());
            for (int j = 0; j < ports[i].getPins().getCount(); ++j) {
                pins.emplace_back();
                EXPECT_TRUE(pins.back().set(solver, ports[i].getPins()[j].getPath())) << ports[i].getPins()[j].getPath().get();
            }
        }
    }
    // startTimeStep, inputs through the pins' fields, solve, outputs back.
    Status step(std::vector<double> const& inputs, std::vector<double>& outputs)
    {
        if (solver->startTimeStep() == STATUS_FAILURE) return STATUS_FAILURE;
        for (size_t k = 0; k < in.size(); ++k) {
            double v = inputs[k];
            if (in[k].getField()->setInstance(in[k].getParent(), Instance(&v, DescriptorHelper<double>::getDescriptor())) ==
                STATUS_FAILURE)
                return STATUS_FAILURE;
        }
        if (solver->solve() == STATUS_FAILURE) return STATUS_FAILURE;
        outputs.assign(out.size(), 0.0);
        for (size_t k = 0; k < out.size(); ++k)
            if (out[k].getField()->getInstance(out[k].getParent(), Instance(&outputs[k], DescriptorHelper<double>::getDescriptor())) ==
                STATUS_FAILURE)
                return STATUS_FAILURE;
        return STATUS_SUCCESS;
    }
};

std::vector<double> reference(char const* prefix, std::vector<double> const& inputs)
{
    std::string command = std::string("/usr/bin/python3 ") + TAVO_TEST_SOURCE_DIR + "/tests/reference_solve.py " +
                          networkFile(prefix, "solver");
    for (double v : inputs) {
        char text[40];
        std::snprintf(text, sizeof(text), " %.17g", v);
        command += text;
    }
    std::vector<double> values;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return values;
    char line[128];
    while (std::fgets(line, sizeof(line), pipe)) values.push_back(std::strtod(line, nullptr));
    EXPECT_EQ(pclose(pipe), 0) << command;
    return values;
}

// The source vectors of a slave block, as the slaves build them from (z, e).
std::vector<double> slaveInputs(double e, double angle, double r, double x)
{
    return {e, e, e, angle, angle - 120, angle + 120, r, r, r, x, x, x};
}

TEST_F(GridletServiceTest, EveryNetworkLoadsIntoItsSlotAndSolvesAsTheReference)
{
    std::vector<double> lv = slaveInputs(6374.144710164235, 0.2645245657802096, 3.86, 11.34);
    std::vector<double> dg = lv;
    for (double v : {40.0, 35.0, 30.0, 25.0, 20.0, -10.0, -5.0, 0.0, 5.0, 10.0}) dg.push_back(v);
    struct Case {
        char const* prefix;
        std::vector<int> inWidths, outWidths;
        std::vector<double> inputs;
    } const cases[] = {
        {"dOVU14Pins_ELV", {1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {3.5, 1.8}},
        {"dOVU14Pins_ELV", {1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {2.75, -0.4}},
        {"LV_CP_pf", {6, 6}, {55, 6, 6, 6, 6, 55, 55}, lv},
        {"LV_CP_pf", {6, 6}, {55, 6, 6, 6, 6, 55, 55}, slaveInputs(6300.0, -1.5, 5.0, 9.0)},
        {"LV_CP_pf_DG", {6, 6, 5, 5}, {55, 6, 6, 6, 6, 55, 55, 5, 5}, dg},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.prefix);
        Slot slot(reserve("System"));
        ASSERT_NE(slot.get(), nullptr);
        {
            LoadedBlock b;
            b.load(c.prefix, slot.get());
            EXPECT_EQ(b.inWidths, c.inWidths);
            EXPECT_EQ(b.outWidths, c.outWidths);
            std::vector<double> got;
            ASSERT_EQ(b.step(c.inputs, got), STATUS_SUCCESS);
            std::vector<double> want = reference(c.prefix, c.inputs);
            ASSERT_EQ(got.size(), want.size());
            for (size_t k = 0; k < got.size(); ++k)
                EXPECT_NEAR(got[k], want[k], 1e-9 * std::max(1.0, std::fabs(want[k]))) << "output " << k;
        }
        EXPECT_EQ(service->call("return_simulation_slot", slot), STATUS_SUCCESS);
    }
}

// The master partition's arithmetic on the eight outputs (z and e sent to the slaves).
void masterChain(std::vector<double> const& out, Z& z, double& em, double& ea)
{
    double const d2r = 0.017453292519943295;
    Z v = std::polar(out[4], d2r * out[5]);
    double m2 = std::norm(v);
    Z a = 1.0 / Z(out[6] * m2 * 0.01, -0.01 * (m2 * out[7]));
    Z b(out[0], out[1]);
    z = (b * a) / (a - b) * 121.0;
    Z e = std::polar(out[2], d2r * out[3]) * 52.48638810814779;
    Z u = (v * 11000.0 + z * e) * 0.5773502691896258;
    em = std::abs(u);
    ea = std::arg(u) * 57.29577951308232;
}

// The master's feeder as an engineer would write it down, apart from the generator: 6374.14 V per
// phase at 0.2645 degrees behind 0.386 + j1.134 ohm, feeding a constant admittance that takes P and
// Q (MW, Mvar, three-phase) at 11 kV line to line.
Z const FEEDER_EMF = std::polar(6374.144710164235, 0.2645245657802096 * M_PI / 180.0);
Z const FEEDER_Z(0.386, 1.134);
double feederLoadVoltagePu(double pMw, double qMvar)
{
    double vPhase = 11000.0 / std::sqrt(3.0);
    Z y = Z(pMw * 1e6, -qMvar * 1e6) / (3.0 * vPhase * vPhase);
    return std::abs(FEEDER_EMF / (1.0 + FEEDER_Z * y)) / vPhase;
}

TEST_F(GridletServiceTest, MasterChainRecoversTheFeederSourceAtAnyLoad)
{
    Slot slot(reserve("System"));
    LoadedBlock b;
    b.load("dOVU14Pins_ELV", slot.get());
    // The default load until 1.5 s, then sums of the slaves' powers.
    // An idle load (no slave sending yet) must not give the zeros the master divides by.
    for (std::vector<double> load : {std::vector<double>{3.5, 1.8}, {3.2, 1.65}, {0.4, 0.1}, {0.0, 0.0}, {-0.5, 0.0}}) {
        std::vector<double> out;
        ASSERT_EQ(b.step(load, out), STATUS_SUCCESS);
        Z z;
        double em, ea;
        masterChain(out, z, em, ea);
        EXPECT_NEAR(z.real(), FEEDER_Z.real(), 1e-9) << load[0];
        EXPECT_NEAR(z.imag(), FEEDER_Z.imag(), 1e-9) << load[0];
        EXPECT_NEAR(em, std::abs(FEEDER_EMF), 1e-7) << load[0];
        EXPECT_NEAR(ea, 0.2645245657802096, 1e-10) << load[0];
        // Never the zeros the master would divide by.
        EXPECT_NE(out[4], 0.0);
        EXPECT_FALSE(out[6] == 0.0 && out[7] == 0.0);
    }
}

// The master's load bus stays within 0.95-1.05 pu at its default load and at what the slaves draw
// once they take the feeder's source at 1.5 s, and the switch between them is a small step: each
// against the closed form above. The slaves' sum is that of the grid: six slaves of five plain
// blocks, the lv2 copy at node 7 with five, and lv3 with four plain blocks and the one with units.
TEST_F(GridletServiceTest, MasterLoadBusSitsNearNominalBeforeAndAfterTheSwitch)
{
    Slot slot(reserve("System"));
    Z feeder = FEEDER_EMF;
    std::vector<double> source = slaveInputs(std::abs(feeder), std::arg(feeder) * 180.0 / M_PI, FEEDER_Z.real(), FEEDER_Z.imag());
    auto power = [](std::vector<double> const& out) {
        Z s;
        for (int p = 0; p < 3; ++p)
            s += std::polar(out[55 + p], out[58 + p] * M_PI / 180) * std::conj(std::polar(out[61 + p], out[64 + p] * M_PI / 180));
        return s * 1e-6;
    };
    Z plain, units;
    {
        LoadedBlock lv;
        lv.load("LV_CP_pf", slot.get());
        std::vector<double> out;
        ASSERT_EQ(lv.step(source, out), STATUS_SUCCESS);
        plain = power(out);
    }
    {
        LoadedBlock dg;
        dg.load("LV_CP_pf_DG", slot.get());
        std::vector<double> in = source, out;
        for (int k = 0; k < 10; ++k) in.push_back(0.0);  // units idle
        ASSERT_EQ(dg.step(in, out), STATUS_SUCCESS);
        units = power(out);
    }
    Z slaves = 7.0 * 5.0 * plain + 4.0 * plain + units;
    LoadedBlock master;
    master.load("dOVU14Pins_ELV", slot.get());
    struct Case {
        char const* what;
        double p, q;
    } const cases[] = {{"default load", 3.5, 1.8}, {"the slaves' sums", slaves.real(), slaves.imag()}};
    double v[2];
    for (int i = 0; i < 2; ++i) {
        std::vector<double> out;
        ASSERT_EQ(master.step({cases[i].p, cases[i].q}, out), STATUS_SUCCESS);
        v[i] = out[4];
        EXPECT_NEAR(v[i], feederLoadVoltagePu(cases[i].p, cases[i].q), 1e-9) << cases[i].what;
        EXPECT_GE(v[i], 0.95) << cases[i].what;
        EXPECT_LE(v[i], 1.05) << cases[i].what;
    }
    EXPECT_LT(std::fabs(v[1] - v[0]) / v[0], 0.03) << "the switch moves the load bus from " << v[0] << " to " << v[1];
}

TEST_F(GridletServiceTest, LowVoltageNetworkAtTheDefaultSourceDrawsAboutATenthOfAMegawatt)
{
    Slot slot(reserve("System"));
    LoadedBlock b;
    b.load("LV_CP_pf", slot.get());
    std::vector<double> out;
    ASSERT_EQ(b.step(slaveInputs(6374.144710164235, 0.2645245657802096, 3.86, 11.34), out), STATUS_SUCCESS);
    // The slave's power sum: outputs 1 (V) and 2 (I), magnitudes then angles.
    Z s;
    for (int p = 0; p < 3; ++p)
        s += std::polar(out[55 + p], out[58 + p] * M_PI / 180) * std::conj(std::polar(out[61 + p], out[64 + p] * M_PI / 180));
    s *= 1e-6;
    EXPECT_NEAR(s.real(), 0.1, 0.015);
    EXPECT_NEAR(s.imag(), 0.05, 0.01);
    // Feeder ends stay within the units' control band around 120 V.
    for (int k = 0; k < 55; ++k) {
        EXPECT_GT(out[k], 110.0) << k;
        EXPECT_LT(out[k], 122.0) << k;
    }
}

// The block may give its slot back before or after its objects go: the objects decoded under the
// slot stay usable, and the name can be reserved and loaded again once they are gone.
TEST_F(GridletServiceTest, ASlotReturnedBeforeItsObjectsLeavesThemUsable)
{
    Slot slot(reserve("System"));
    auto* b = new LoadedBlock();
    b->load("dOVU14Pins_ELV", slot.get());
    EXPECT_EQ(service->call("return_simulation_slot", slot), STATUS_SUCCESS);
    std::vector<double> out;
    EXPECT_EQ(b->step({3.5, 1.8}, out), STATUS_SUCCESS);
    delete b;
    Slot again(reserve("System"));
    ASSERT_NE(again.get(), nullptr);
    LoadedBlock reloaded;
    reloaded.load("dOVU14Pins_ELV", again.get());
    EXPECT_EQ(reloaded.step({3.5, 1.8}, out), STATUS_SUCCESS);
}

// A block file names its pinout and solver before they are read: placeholders stand for them in
// the slot. One whose object never came is deleted with the slot, whether the block is deleted
// before the slot is returned (as the phasor block does) or after.
TEST_F(GridletServiceTest, PlaceholdersStillWaitingDieWithTheReturnedSlot)
{
    struct PlaceholderWatch {
        std::vector<std::unique_ptr<Link<Object>>> links;
        void visit(Object* o)
        {
            if (o->placeholder) links.push_back(std::make_unique<Link<Object>>(o));
        }
        int alive() const
        {
            int n = 0;
            for (auto const& l : links) n += l->getTarget() != nullptr;
            return n;
        }
    };
    for (bool blockFirst : {true, false}) {
        SCOPED_TRACE(blockFirst ? "block deleted first" : "slot returned first");
        Slot slot(reserve("System"));
        ASSERT_NE(slot.get(), nullptr);
        Object* block = decode(networkFile("dOVU14Pins_ELV", "block"), slot.get());
        ASSERT_NE(block, nullptr);
        PlaceholderWatch watch;
        dynamic_cast<Objects const*>(slot.get())->forEachObject(Objects::ObjectVisitor(&watch, &PlaceholderWatch::visit));
        ASSERT_GE(watch.alive(), 2);  // the pinout and the solver
        if (blockFirst) destroy(block);
        EXPECT_EQ(service->call("return_simulation_slot", slot), STATUS_SUCCESS);
        EXPECT_EQ(watch.alive(), 0);
        if (!blockFirst) {
            EXPECT_EQ(static_cast<Block*>(block->editAsObject(Block::getClassDescriptor()))->solver.get(), nullptr);
            destroy(block);
        }
    }
}

TEST_F(GridletServiceTest, BadStepsFailAndLeaveTheOutputs)
{
    Slot slot(reserve("System"));
    LoadedBlock b;
    b.load("LV_CP_pf", slot.get());
    std::vector<double> good = slaveInputs(6374.144710164235, 0.2645245657802096, 3.86, 11.34);
    std::vector<double> out, last;
    ASSERT_EQ(b.step(good, last), STATUS_SUCCESS);
    {
        // The step as the real-time thread runs it, inputs already in the solver's fields.
        AllocTest::Scope scope;
        for (int i = 0; i < 10; ++i) ASSERT_EQ(b.solver->solve(), STATUS_SUCCESS);
        if (kAllocationsCounted) {
            EXPECT_EQ(scope.count(), 0);
        }
    }
    struct Case {
        char const* what;
        int input;
        double value;
    } const bad[] = {{"zero source impedance", -1, 0.0}, {"NaN voltage", 0, NAN}, {"infinite reactance", 9, INFINITY}};
    for (Case const& c : bad) {
        std::vector<double> inputs = good;
        if (c.input < 0)
            for (int k = 6; k < 12; ++k) inputs[k] = 0.0;
        else
            inputs[c.input] = c.value;
        EXPECT_EQ(b.step(inputs, out), STATUS_FAILURE) << c.what;
        double y0 = 0;
        ASSERT_EQ(b.out[0].getField()->getInstance(b.out[0].getParent(), Instance(&y0, DescriptorHelper<double>::getDescriptor())),
                  STATUS_SUCCESS);
        EXPECT_EQ(y0, last[0]) << c.what;
    }
    ASSERT_EQ(b.step(good, out), STATUS_SUCCESS);
}

}  // namespace
