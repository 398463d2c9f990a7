// A phasor block "TvOrvo" in the mini-model against the real solver service: the process root
// (this process is the machine root on a free port) reached through the block's root hooks as a
// partition installs them, the plug-in "Gridlet/Solver" loaded by the root's service registry
// from the module folder (libKLU.so and Services/libGridlet.so), and the model folder's generated
// network files. Each operation mode runs on the master's and a slave's network; the master's
// outputs go through the master partition's arithmetic and must give back the slaves' default
// source; a bad file fails the start naming the file and the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/reflection/Settings.h"
#include "framework/reflection/SystemInit.h"
#include "infrastructure/roots/GlobalRoot.h"
#include "infrastructure/roots/MasterRoot.h"
#include "infrastructure/services/Services.h"
#include "phasor/ProcessRootHooks.h"
#include "phasor/TvOrvo.h"
#include "sfunction/MiniModel.h"
#include "system/Server.h"

namespace {

namespace fs = std::filesystem;
typedef std::complex<double> Z;

double const E_DEFAULT = 6374.144710164235;
double const ANGLE_DEFAULT = 0.2645245657802096;

// A base port whose next `count` ports are free now.
int freeBlock(int count)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        Server s;
        if (s.initialize(0, true) != STATUS_SUCCESS) continue;
        int base = s.getPort();
        s.close();
        bool free = base + count < 65000;
        for (int i = 1; free && i <= count; ++i) {
            Server probe;
            free = probe.initialize(base + i, true) == STATUS_SUCCESS;
            probe.close();
        }
        if (free) return base;
    }
    return 0;
}

// The master partition's arithmetic on its block's eight outputs: z and e sent to the slaves.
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

struct Network {
    char const* prefix;
    std::vector<int> in, out;
};
Network const kMaster{"dOVU14Pins_ELV", {1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}};
Network const kSlave{"LV_CP_pf", {6, 6}, {55, 6, 6, 6, 6, 55, 55}};

// A TvOrvo block with its 22 mask parameters: solver "grid", step 0.01 s, network file
// "<prefix>.xlsx", one partition, the operation mode, 20 power-flow iterations at 1e-8.
SFunTest::Child& addBlock(SFunTest::MiniModel& model, std::string const& prefix, int mode)
{
    auto& c = model.add("Solver", "ss/Grid/Solver", &::TvOrvo);
    c.text("grid").scalar(0.01).text(prefix + ".xlsx").scalar(1).text("/tmp").text("/tmp");
    c.text("").text("").scalar(0).scalar(0).scalar(0).scalar(mode).scalar(20);
    c.scalar(1e-8).scalar(0).scalar(0).scalar(0).scalar(0).scalar(0);
    c.text("").scalar(0).text("");
    return c;
}

// Runs first, before any root exists: with the hooks installed but no machine root to register
// with, the block fails its sizing with the root's message and holds no reference.
TEST(PhasorNoRootTest, BlockWithoutReachableRootFailsItsSizing)
{
    settings()->libraryPath = Path(TAVO_TEST_MODULE_DIR);
    ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
    int port = freeBlock(2);
    ASSERT_NE(port, 0);
    settings()->masterNodeHttpPort = port;  // nothing listens there
    settings()->sessionNodesHttpPortFirst = port + 1;
    Orvo::SFun::installProcessRootHooks();
    SFunTest::MiniModel model("phasormodel", 0.01);
    addBlock(model, "LV_CP_pf", 1);
    model.registerAll();
    ASSERT_NE(model.errorStatus(), nullptr);
    EXPECT_NE(std::string(model.errorStatus()).find("cannot find TvTargetD"), std::string::npos) << model.errorStatus();
    model.terminate();
    EXPECT_EQ(Orvo::SFun::processRootReferences(), 0);
    EXPECT_FALSE(static_cast<bool>(BaseGlobalRoot::getGlobalRoot()));
}

class PhasorGridletTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The module folder of the partitions: the sparse solver and the Services folder.
        settings()->libraryPath = Path(TAVO_TEST_MODULE_DIR);
        ASSERT_EQ(System::initialize(), STATUS_SUCCESS);
        int port = freeBlock(4);
        ASSERT_NE(port, 0);
        settings()->masterNodeHttpPort = port;
        settings()->sessionNodesHttpPortFirst = port + 1;
        holder = new Tavo::SharedPtr<BaseGlobalRoot>(GlobalRoot::initialize(port));
        ASSERT_TRUE(static_cast<bool>(*holder));
        Orvo::SFun::installProcessRootHooks();
    }
    static void TearDownTestSuite()
    {
        delete holder;
        holder = nullptr;
    }
    void SetUp() override
    {
        char tmpl[] = "/tmp/tavo_phasor_gridlet_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        mOld = fs::current_path();
        fs::current_path(mDir);
        unsetenv("GRIDLET_THREADS");
    }
    void TearDown() override
    {
        finish();
        EXPECT_EQ(Orvo::SFun::processRootReferences(), 0) << "every block gave its root reference back";
        fs::current_path(mOld);
        fs::remove_all(mDir);
    }

    // The block's files into the current folder (a power flow rewrites its solved solver).
    void copyFiles(Network const& n)
    {
        for (char const* kind : {"block", "pinout", "solver", "solver_powerflow"}) {
            std::string name = std::string(n.prefix) + "_" + kind + ".tavo";
            fs::copy_file(fs::path(TAVO_TEST_NETWORK_DIR) / name, name, fs::copy_options::overwrite_existing);
        }
    }
    // The block, its ports bound as the generated model binds them.
    void place(Network const& n, int mode)
    {
        mModel = new SFunTest::MiniModel("phasormodel", 0.01);
        SFunTest::Child& c = addBlock(*mModel, n.prefix, mode);
        mModel->registerAll();
        SimStruct* S = c.S();
        S->numInputPorts = static_cast<int>(n.in.size());
        S->numOutputPorts = static_cast<int>(n.out.size());
        mIn.assign(n.in.size(), {});
        mOut.assign(n.out.size(), {});
        for (size_t p = 0; p < n.in.size(); ++p) {
            mIn[p].assign(n.in[p], 0.0);
            S->inputs[p].width = n.in[p];
            S->inputs[p].signal = mIn[p].data();
        }
        for (size_t p = 0; p < n.out.size(); ++p) {
            mOut[p].assign(n.out[p], 0.0);
            S->outputs[p].width = n.out[p];
            S->outputs[p].signal = mOut[p].data();
        }
    }
    void setInputs(std::vector<double> const& values)
    {
        size_t k = 0;
        for (auto& port : mIn)
            for (double& v : port) v = values.at(k++);
    }
    std::vector<double> outputs() const
    {
        std::vector<double> all;
        for (auto const& port : mOut) all.insert(all.end(), port.begin(), port.end());
        return all;
    }
    std::string error() const { return mModel->errorStatus() ? mModel->errorStatus() : ""; }
    void finish()
    {
        if (mModel == nullptr) return;
        mModel->terminate();
        delete mModel;
        mModel = nullptr;
    }

    static Tavo::SharedPtr<BaseGlobalRoot>* holder;
    std::string mDir, mOld;
    SFunTest::MiniModel* mModel = nullptr;
    std::vector<std::vector<double>> mIn, mOut;
};

Tavo::SharedPtr<BaseGlobalRoot>* PhasorGridletTest::holder = nullptr;

std::vector<double> slaveInputs(double e, double angle, double r, double x)
{
    return {e, e, e, angle, angle - 120, angle + 120, r, r, r, x, x, x};
}

// The simulation modes (1: the network file, 3: the solved network) step the master's network;
// the master's arithmetic gives back the feeder's source at every load, the default one first, as
// the solver service's own test finds it on the bare solver.
TEST_F(PhasorGridletTest, MasterBlockGivesBackTheFeederSourceInBothSimulationModes)
{
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        copyFiles(kMaster);
        place(kMaster, mode);
        ASSERT_EQ(error(), "");
        mModel->start();
        ASSERT_EQ(error(), "");
        for (std::vector<double> load : {std::vector<double>{3.5, 1.8}, {3.2, 1.65}, {0.4, 0.1}}) {
            setInputs(load);
            mModel->step();
            ASSERT_EQ(error(), "");
            Z z;
            double em, ea;
            masterChain(outputs(), z, em, ea);
            // The feeder's source and line impedance, at any load.
            EXPECT_NEAR(z.real(), 0.386, 1e-9) << load[0];
            EXPECT_NEAR(z.imag(), 1.134, 1e-9) << load[0];
            EXPECT_NEAR(em, E_DEFAULT, 1e-7) << load[0];
            EXPECT_NEAR(ea, ANGLE_DEFAULT, 1e-10) << load[0];
        }
        finish();
    }
}

// The slave's network at the default source: about 0.1 MW and 0.05 Mvar drawn, every feeder bus
// within the band; the combined mode on the solved network gives the same outputs.
TEST_F(PhasorGridletTest, SlaveBlockDrawsItsLoadAndBothSimulationModesAgree)
{
    std::vector<double> first;
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        copyFiles(kSlave);
        place(kSlave, mode);
        mModel->start();
        ASSERT_EQ(error(), "");
        setInputs(slaveInputs(E_DEFAULT, ANGLE_DEFAULT, 3.86, 11.34));
        mModel->step();
        ASSERT_EQ(error(), "");
        std::vector<double> out = outputs();
        Z s;
        for (int p = 0; p < 3; ++p)
            s += std::polar(out[55 + p], out[58 + p] * M_PI / 180) *
                 std::conj(std::polar(out[61 + p], out[64 + p] * M_PI / 180));
        s *= 1e-6;
        EXPECT_NEAR(s.real(), 0.1, 0.015);
        EXPECT_NEAR(s.imag(), 0.05, 0.01);
        for (int k = 0; k < 55; ++k) {
            EXPECT_GT(out[k], 110.0) << k;
            EXPECT_LT(out[k], 122.0) << k;
        }
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first);
        finish();
    }
}

// The power-flow mode solves once at start, writes its cache and the solved solver, and does
// nothing per step; a combined-mode block then runs on the file it wrote.
TEST_F(PhasorGridletTest, PowerFlowWritesTheSolvedNetworkTheCombinedModeRuns)
{
    for (Network const* n : {&kMaster, &kSlave}) {
        SCOPED_TRACE(n->prefix);
        copyFiles(*n);
        std::string solved = std::string(n->prefix) + "_solver_powerflow.tavo";
        fs::remove(solved);
        place(*n, 2);
        mModel->start();
        ASSERT_EQ(error(), "");
        ASSERT_TRUE(fs::exists(solved));
        EXPECT_TRUE(fs::exists(std::string(n->prefix) + "_powerflow.state"));
        mModel->step();
        ASSERT_EQ(error(), "");
        for (double v : outputs()) EXPECT_EQ(v, 0.0);
        finish();

        place(*n, 3);
        mModel->start();
        ASSERT_EQ(error(), "");
        if (n == &kMaster)
            setInputs({3.5, 1.8});
        else
            setInputs(slaveInputs(E_DEFAULT, ANGLE_DEFAULT, 3.86, 11.34));
        mModel->step();
        ASSERT_EQ(error(), "");
        if (n == &kMaster) {
            Z z;
            double em, ea;
            masterChain(outputs(), z, em, ea);
            EXPECT_NEAR(z.real(), 0.386, 1e-9);
            EXPECT_NEAR(z.imag(), 1.134, 1e-9);
            EXPECT_NEAR(em, E_DEFAULT, 1e-7);
            EXPECT_NEAR(ea, ANGLE_DEFAULT, 1e-10);
        } else {
            EXPECT_GT(outputs()[0], 110.0);
        }
        finish();
    }
}

// A file damaged at a known line fails the block's start; the model's error names the file and
// the line, and nothing is stepped.
TEST_F(PhasorGridletTest, BadFileFailsTheStartNamingTheFileAndTheLine)
{
    for (char const* kind : {"block", "pinout", "solver"}) {
        SCOPED_TRACE(kind);
        copyFiles(kSlave);
        std::string name = std::string(kSlave.prefix) + "_" + kind + ".tavo";
        std::vector<std::string> lines;
        {
            std::ifstream f(name);
            for (std::string l; std::getline(f, l);) lines.push_back(l);
        }
        ASSERT_GE(lines.size(), 3u);
        lines[2] = "}}} not an object {{{";
        {
            std::ofstream f(name, std::ios::trunc);
            for (auto const& l : lines) f << l << "\n";
        }
        place(kSlave, 1);
        mModel->start();
        std::string e = error();
        EXPECT_NE(e.find(name), std::string::npos) << e;
        EXPECT_NE(e.find("decoding failed at line 3"), std::string::npos) << e;
        finish();
    }
}

// Declared last: the root's service registry unlinked while a block runs (as a write from outside
// once could):
// the block's end finds no solver service to give its slot back to and says so; the slot, left
// with the service, is deleted once when the process's tree goes (it was freed twice: by the
// tree and by the service).
TEST_F(PhasorGridletTest, ABlockWhoseServiceIsGoneAtItsEndFreesNothingTwice)
{
    copyFiles(kMaster);
    place(kMaster, 1);
    mModel->start();
    ASSERT_EQ(error(), "");
    setInputs({3.5, 1.8});
    mModel->step();
    ASSERT_EQ(error(), "");
    MasterRoot* root = dynamic_cast<MasterRoot*>(BaseGlobalRoot::getGlobalRoot()->getAsRoot());
    ASSERT_NE(nullptr, root);
    Field const* field = root->getDescriptor()->getField(String("services"));
    ASSERT_NE(nullptr, field);
    Link<Services>& link = *static_cast<Link<Services>*>(field->getInstance(static_cast<void const*>(root)));
    Services* registry = link.edit();
    link = static_cast<Services*>(nullptr);
    finish();
    EXPECT_EQ(nullptr, root->getServiceInstance(String("Gridlet/Solver")));
    // Left unlinked: the root's end (after the last test) deletes the tree without the registry's
    // stop, as the partition's end did.
    EXPECT_NE(nullptr, registry);
}

}  // namespace
