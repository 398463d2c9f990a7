// The three operation modes on a small network, each checked against a reference computed here.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "phasor/FileLoader.h"
#include "phasor/OperationMode.h"
#include "phasor/PowerFlowCache.h"
#include "phasor_support.h"

using namespace PhasorTest;
namespace fs = std::filesystem;

namespace {

class ModesTest : public PhasorFixture {
protected:
    // The mode of a block placed for a power flow (null when it has none).
    Orvo::SFun::OperationModeBase* placePowerFlow() {
        Mask m;
        m.mode = 2;
        place(m);
        return static_cast<Orvo::SFun::OperationModeBase*>(block()->getMode());
    }
};

TEST_F(ModesTest, SimulationFollowsTheNetworkReferenceStepByStep) {
    LogCapture log;
    NetworkSolver net;
    writeFiles({{"i1", "i3"}}, {{"v1", "v2", "v3"}}, &net);
    Mask m;
    place(m, 1, 1);
    ASSERT_EQ(mModel->errorStatus(), nullptr);
    mModel->start();
    ASSERT_EQ(mModel->errorStatus(), nullptr) << mModel->errorStatus();
    ASSERT_FALSE(block()->errorSignaled()) << block()->getError().getText().get();
    for (int k = 0; k < 5; ++k) {
        input(0)[0] = 1.0 + k;
        input(0)[1] = -0.5 * k;
        mModel->step();
        double v[3];
        referenceVoltages(net, 1.0 + k, -0.5 * k, v);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(output(0)[j], v[j], 1e-12) << "step " << k << " bus " << j;
    }
    EXPECT_EQ(NetworkSolver::starts, 1);
}

}  // namespace

namespace {

double powerFlowReference(NetworkSolver const& s) { return (1.0 + std::sqrt(1.0 - 4.0 * s.r * s.p)) / 2.0; }

std::vector<std::string> lines(std::string const& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST_F(ModesTest, PowerFlowSolvesCachesSavesAndThenSkipsUnchangedInputs) {
    NetworkSolver net;
    writeFiles({}, {}, &net);
    Mask m;
    m.mode = 2;
    // A tolerance that needs all 17 digits to read back: a shorter form would make the cache
    // differ from the mask and the power flow run again every time.
    double const tolerance = std::nextafter(1e-13, 1.0);
    m.tolerance = tolerance;
    m.maxIter = 200;
    m.exportResults = 1;
    {
        LogCapture log;
        place(m);
        mModel->start();
        ASSERT_FALSE(block()->errorSignaled()) << block()->getError().getText().get();
        EXPECT_TRUE(log.has("[ORVO]Powerflow config file net_powerflow.state doesn't exist"));
        EXPECT_TRUE(log.has("[ORVO]--> Power-flow preparation"));
        EXPECT_TRUE(log.has("[ORVO]  --> Generating csv files in net.PowerFlow/"));
        EXPECT_TRUE(log.has("[ORVO][Power-flow] Elapsed time is "));
        mModel->step();  // the power-flow mode does nothing per step
        finish();
    }
    auto cache = lines("net_powerflow.state");
    ASSERT_EQ(cache.size(), 5u);
    EXPECT_EQ(cache[0], "200");
    EXPECT_EQ(std::strtod(cache[1].c_str(), nullptr), tolerance) << "the tolerance reads back exactly";
    EXPECT_EQ(cache[2], "0");
    EXPECT_EQ(cache[4], "1");
    EXPECT_TRUE(fs::exists("net.PowerFlow/bus.csv"));
    ASSERT_TRUE(fs::exists("net_solver_powerflow.tavo"));

    // The solved solver carries the operating point into the combined mode.
    m.mode = 3;
    {
        LogCapture log;
        writeFiles({{"i1", "i3"}}, {{"v1", "v2", "v3"}}, &net);  // same solver name, new pin map
        fs::remove("net_solver.tavo");  // the combined mode never reads it
        place(m, 1, 1);
        mModel->start();
        ASSERT_FALSE(block()->errorSignaled()) << block()->getError().getText().get();
        EXPECT_TRUE(log.has("[ORVO]--> [Skipped] Power-flow computation\n       reason: Power-flow has been computed "
                            "during model compilation"));
        EXPECT_TRUE(log.has("[ORVO]--> Dynamic Simulation"));
        input(0)[0] = 0.3;
        input(0)[1] = 0.7;
        mModel->step();
        NetworkSolver solved = net;
        solved.vpf = powerFlowReference(net);
        double v[3];
        referenceVoltages(solved, 0.3, 0.7, v);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(output(0)[j], v[j], 1e-9) << "bus " << j;
        finish();
    }

    // Unchanged inputs with results already exported: nothing is computed.
    m.mode = 2;
    writeFiles({}, {}, &net);
    LogCapture log;
    place(m);
    mModel->start();
    EXPECT_FALSE(block()->errorSignaled()) << block()->getError().getText().get();
    EXPECT_TRUE(log.has("[ORVO]--> [Skipped] Power-flow computation\n       reason: inputs didn't change and results "
                        "are already exported"));
    EXPECT_FALSE(log.has("Power-flow preparation"));
}

TEST_F(ModesTest, ACombinedModeWithoutTheSolvedSolverFailsItsStartNamingTheFile) {
    NetworkSolver net;
    writeFiles({}, {}, &net);
    Mask m;
    m.mode = 3;
    place(m);
    mModel->start();
    ASSERT_NE(mModel->errorStatus(), nullptr) << "the failure stops the model";
    EXPECT_NE(std::string(mModel->errorStatus()).find("net_solver_powerflow.tavo was not found"), std::string::npos)
        << mModel->errorStatus();
}

TEST_F(ModesTest, APowerFlowThatCannotRunLeavesTheCacheAndReportsThePrefix) {
    NetworkSolver net;
    net.pfCode = 3;
    writeFiles({}, {}, &net);
    Mask m;
    m.mode = 2;
    place(m);
    mModel->start();
    EXPECT_EQ(block()->getError().getText(), "Power-flow can't run on your model net (see logs above)");
    EXPECT_FALSE(fs::exists("net_powerflow.state"));
}

// A power-flow cache the disk refuses to hold (a folder has its name) fails the start naming the
// file; the solved solver it would vouch for is not written either.
TEST_F(ModesTest, APowerFlowCacheThatCannotBeWrittenFailsTheStartNamingIt) {
    NetworkSolver net;
    writeFiles({}, {}, &net);
    fs::create_directory("net_powerflow.state");
    std::ofstream("net_powerflow.state/inside") << "kept";
    Mask m;
    m.mode = 2;
    place(m);
    mModel->start();
    ASSERT_TRUE(block()->errorSignaled());
    EXPECT_EQ(block()->getError().getText(), "The power-flow cache cannot be saved: could not write file net_powerflow.state");
    EXPECT_FALSE(fs::exists("net_solver_powerflow.tavo"));
    EXPECT_TRUE(fs::exists("net_powerflow.state/inside"));
    fs::remove_all("net_powerflow.state");
}

// A cache save onto a disk that fills fails and leaves the earlier cache whole (the save went to a
// temporary beside it: neither a short cache nor none at all is left for the next run).
TEST_F(ModesTest, APowerFlowCacheSaveOntoAFullDiskKeepsTheEarlierCache) {
    auto* mode = placePowerFlow();
    ASSERT_NE(mode, nullptr);
    std::string const earlier = "12\n1e-9\n1\n0\n0\n";
    std::ofstream("net_powerflow.state", std::ios::trunc) << earlier;
    Phasor::PowerFlow::Setup setup;
    setup.maxIteration = 345;
    setup.tolerance = 0.000123456789;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's every file is held to 8 bytes: the new cache cannot be written whole.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = {8, 8};
        setrlimit(RLIMIT_FSIZE, &small);
        _exit(Orvo::SFun::savePowerFlowConfig(setup, false, *mode) == STATUS_FAILURE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save said it succeeded";
    std::ifstream in("net_powerflow.state");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
    for (auto const& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path() << " left behind";
    // The same save with room for it replaces the cache, and it reads back.
    ASSERT_EQ(Orvo::SFun::savePowerFlowConfig(setup, false, *mode), STATUS_SUCCESS);
    Phasor::PowerFlow::Setup read;
    bool converged = true, exported = true;
    ASSERT_TRUE(Orvo::SFun::hasExistingPowerFlowResults(read, converged, exported, *mode));
    EXPECT_EQ(read.maxIteration, 345);
    EXPECT_EQ(read.tolerance, 0.000123456789);
}

TEST_F(ModesTest, ARuntimeProblemIsReportedOnceWithItsTimeAndStopsTheSteps) {
    NetworkSolver net;
    net.failStepAt = 3;
    writeFiles({{"i1"}}, {{"v1"}}, &net);
    Mask m;
    m.timeStep = 0.5;
    m.logging = 1;
    place(m, 1, 1);
    mModel->start();
    ASSERT_EQ(mModel->errorStatus(), nullptr);
    LogCapture log;
    for (int k = 0; k < 6; ++k) mModel->outputs();
    EXPECT_TRUE(log.has("[ORVO] -------------- END OF STEP 0 --------------"));
    EXPECT_TRUE(log.has("[ORVO] -------------- END OF STEP 2 --------------"));
    EXPECT_FALSE(log.has("END OF STEP 3"));
    EXPECT_EQ(log.count("[ORVO]Runtime problem detected at t=1.5s"), 1);
    ASSERT_NE(mModel->errorStatus(), nullptr) << "the error reaches the model";
    EXPECT_STREQ(mModel->errorStatus(), "Runtime problem detected at t=1.5s");
    EXPECT_EQ(block()->getError().getState(), 3);
}

struct PinCase {
    const char* name;
    std::vector<std::vector<std::string>> in, out;
    const char* message;
};

TEST_F(ModesTest, ABadPinoutFailsTheStartNamingTheFileAndThePin) {
    PinCase const cases[] = {
        {"unknown path", {{"i1", "nope"}}, {{"v1"}}, "net_pinout.tavo: pin 1 of input port 0: data path 'nope' names no field of the solver"},
        {"more pins than the port", {{"i1", "i3", "i1", "i3", "i1"}}, {{"v1"}}, "net_pinout.tavo: input port 0 has 5 pins but the model gives it 4 elements"},
        {"a port the model does not give", {{"i1"}}, {{"v1"}, {"v2"}}, "net_pinout.tavo: output port 1 has 1 pins but the model gives it 0 elements"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        writeFiles(c.in, c.out);
        place(Mask(), 1, 1);
        mModel->start();
        ASSERT_NE(mModel->errorStatus(), nullptr);
        EXPECT_NE(std::string(mModel->errorStatus()).find(c.message), std::string::npos) << mModel->errorStatus();
        finish();
    }
}

TEST_F(ModesTest, UndecodableFilesNameTheirTypeTheFileAndTheLine) {
    writeFiles({{"i1"}}, {{"v1"}});
    std::ofstream("net_pinout.tavo") << "TAVO-1.0 Object\n\nA::B::Pump {\n}\n";
    LogCapture log;
    place(Mask(), 1, 1);
    mModel->start();
    std::string e = block()->getError().getText().get();
    EXPECT_EQ(e.rfind("Cannot load pinout\n", 0), 0u) << e;
    EXPECT_NE(e.find("net_pinout.tavo: decoding failed at line 3"), std::string::npos) << e;
    // The unknown type was asked of the service as an FMU, then as a C-API component.
    auto& calls = mService->calls;
    auto fmu = std::find(calls.begin(), calls.end(), "fmu Pump");
    ASSERT_NE(fmu, calls.end());
    EXPECT_EQ(*(fmu + 1), "capi Pump");
    EXPECT_TRUE(log.has("[ORVO]no FMU here"));
    EXPECT_TRUE(log.has("[ORVO]no C-API here"));
    finish();

    writeFiles({{"i1"}}, {{"v1"}});
    fs::copy_file("net_pinout.tavo", "net_block.tavo", fs::copy_options::overwrite_existing);
    place(Mask(), 1, 1);
    mModel->start();
    e = block()->getError().getText().get();
    EXPECT_EQ(e.rfind("Cannot load block\n", 0), 0u) << e;
}

// A block, pinout or solver file cut at any length fails the start with an error (only a cut
// that drops nothing but the trailing line ends may start), never a start from part of a network.
TEST_F(ModesTest, AFileCutAtAnyLengthFailsTheStart) {
    LogCapture quiet;
    for (char const* file : {"net_block.tavo", "net_pinout.tavo", "net_solver.tavo"}) {
        writeFiles({{"i1"}}, {{"v1"}});
        std::ifstream in(file, std::ios::binary);
        std::string const whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(whole.empty()) << file;
        place(Mask(), 1, 1);
        mModel->start();
        ASSERT_TRUE(mModel->errorStatus() == nullptr && !block()->errorSignaled()) << "the whole files start";
        finish();
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            writeFiles({{"i1"}}, {{"v1"}});
            std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
            place(Mask(), 1, 1);
            mModel->start();
            bool const started = mModel->errorStatus() == nullptr && !block()->errorSignaled();
            bool const onlyLineEnds = whole.find_first_not_of("\r\n", cut) == std::string::npos;
            EXPECT_TRUE(!started || onlyLineEnds) << file << " cut at " << cut << " of " << whole.size()
                                                  << " started:\n" << whole.substr(0, cut);
            finish();
        }
    }
}

// Only a regular file of a sane size is opened: a pipe would block the start for ever, a device
// such as /dev/zero never end, a huge file exhaust memory. Each is refused at once, naming it.
TEST_F(ModesTest, AFileThatIsNoRegularFileOrTooLargeIsRefusedNamingIt) {
    struct Case {
        char const* what;
        void (*make)(char const* path);
        char const* reason;
    } const cases[] = {
        {"pipe", [](char const* p) { ASSERT_EQ(mkfifo(p, 0600), 0); }, "is not a regular file"},
        {"device", [](char const* p) { fs::create_symlink("/dev/zero", p); }, "is not a regular file"},
        {"folder", [](char const* p) { fs::create_directory(p); }, "is not a regular file"},
        {"oversize", [](char const* p) {
             std::ofstream(p) << "x";
             fs::resize_file(p, static_cast<std::uintmax_t>(Orvo::SFun::FileLoader::MAX_FILE_BYTES) + 1);
         }, "more than the 67108864 such a file may hold"},
    };
    for (Case const& c : cases) {
        writeFiles({{"i1"}}, {{"v1"}});
        fs::remove("net_solver.tavo");
        c.make("net_solver.tavo");
        place(Mask(), 1, 1);
        mModel->start();
        std::string e = block()->getError().getText().get();
        EXPECT_NE(e.find("net_solver.tavo"), std::string::npos) << c.what << ": " << e;
        EXPECT_NE(e.find(c.reason), std::string::npos) << c.what << ": " << e;
        finish();
        fs::remove_all("net_solver.tavo");
    }
    // The power-flow cache, read before anything is solved: /dev/zero is never trusted.
    Mask m;
    m.mode = 2;
    writeFiles({}, {});
    fs::remove("net_powerflow.state");
    fs::create_symlink("/dev/zero", "net_powerflow.state");
    LogCapture log;
    place(m);
    mModel->start();
    EXPECT_TRUE(log.has("net_powerflow.state is not a regular file"));
    finish();
    fs::remove("net_powerflow.state");
}

}  // namespace

namespace {

TEST_F(ModesTest, AMalformedPowerFlowCacheIsLoggedAndNeverTrusted) {
    auto* mode = placePowerFlow();
    ASSERT_NE(mode, nullptr);
    // Sound lines, then more than such a file may hold: never read at all.
    std::string const oversize = std::string("12\n1e-9\n1\n0\n0\n") + std::string(5000, '\n');
    struct Case {
        const char* text;
        bool valid;
        const char* line;
    } const cases[] = {
        {"", false, "[ORVO]wrong format for net_powerflow.state: line 0 is missing"},
        {oversize.c_str(), false, "bytes, more than the 4096 such a file may hold"},
        {"10\n1e-8\n0\n", false, "[ORVO]wrong format for net_powerflow.state: line 3 is missing"},
        {"10\nabc\n0\n0\n1\n", false, "abc (spec tolerance) is not a double"},
        {"10\n\n0\n0\n1\n", false, " (spec tolerance) is not a double"},
        {"10 \n1e-8\n0\n0\n1\n", false, "10  (spec max iteration) is not an integer"},
        // Counts past what the settings hold.
        {"4294967297\n1e-8\n0\n0\n0\n", false, "4294967297 (spec max iteration) is not an integer"},
        {"99999999999999999999\n1e-8\n0\n0\n0\n", false, "(spec max iteration) is not an integer"},
        {"10\n1e-8x\n0\n0\n1\n", false, "1e-8x (spec tolerance) is not a double"},
        {"10\n1e-8\n0\n0\n1\n", false, nullptr},  // converged, but no solved solver
        {"12\n1e-9\n1\n0\n0\n", true, nullptr},   // not converged: valid without it
    };
    for (auto const& c : cases) {
        std::ofstream("net_powerflow.state", std::ios::trunc) << c.text;
        LogCapture log;
        Phasor::PowerFlow::Setup setup;
        bool converged = false, exported = true;
        EXPECT_EQ(Orvo::SFun::hasExistingPowerFlowResults(setup, converged, exported, *mode), c.valid) << c.text;
        EXPECT_FALSE(exported);
        if (c.line) {
            EXPECT_TRUE(log.has(c.line)) << c.text;
        }
        if (c.valid) {
            EXPECT_EQ(setup.maxIteration, 12);
            EXPECT_EQ(setup.tolerance, 1e-9);
            EXPECT_TRUE(setup.flatStart);
            EXPECT_FALSE(converged);
        }
    }
}

}  // namespace

namespace {

TEST_F(ModesTest, TwoBlocksOfOnePartitionKeepTheirObjectsApartInTheirSlots) {
    NetworkSolver a, b;
    b.g1 = 3.0;
    b.g23 = 0.25;
    writeFiles({{"i1", "i3"}}, {{"v1", "v2", "v3"}}, &a, "na");
    writeFiles({{"i1", "i3"}}, {{"v1", "v2", "v3"}}, &b, "nb");
    mModel = new SFunTest::MiniModel("phasormodel", 0.01);
    SFunTest::Child* children[2];
    std::vector<double> in[2], out[2];
    for (int k = 0; k < 2; ++k) {
        auto& c = mModel->add(k == 0 ? "SolverA" : "SolverB", k == 0 ? "ss/A/Solver" : "ss/B/Solver", &::TvOrvo);
        c.text(k == 0 ? "ga" : "gb").scalar(0.01).text(k == 0 ? "na.xls" : "nb.xlsx").scalar(1).text("/tmp");
        c.text("/tmp").text("").text("").scalar(0).scalar(0).scalar(0).scalar(1).scalar(10).scalar(1e-8).scalar(0);
        c.scalar(0).scalar(0).scalar(0).scalar(0).text("").scalar(0).text("");
        children[k] = &c;
    }
    mModel->registerAll();
    for (int k = 0; k < 2; ++k) {
        SimStruct* S = children[k]->S();
        in[k].assign(2, 0.0);
        out[k].assign(3, 0.0);
        S->numInputPorts = S->numOutputPorts = 1;
        S->inputs[0].width = 2;
        S->inputs[0].signal = in[k].data();
        S->outputs[0].width = 3;
        S->outputs[0].signal = out[k].data();
    }
    mModel->start();
    ASSERT_EQ(mModel->errorStatus(), nullptr) << mModel->errorStatus();
    EXPECT_EQ(mService->slots.count("ga"), 1u);
    EXPECT_EQ(mService->slots.count("gb"), 1u);
    in[0] = {1.0, 2.0};
    in[1] = {1.0, 2.0};
    mModel->step();
    double va[3], vb[3];
    referenceVoltages(a, 1.0, 2.0, va);
    referenceVoltages(b, 1.0, 2.0, vb);
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(out[0][j], va[j], 1e-12);
        EXPECT_NEAR(out[1][j], vb[j], 1e-12);
    }
    EXPECT_GT(std::fabs(va[0] - vb[0]), 1e-3) << "the two networks differ";
}

}  // namespace

namespace {

// A pinout or solver file is read only into a mode that holds a block, a solver only into a
// block that holds none yet, and only a solver that is the one the block names is kept. Each
// refusal names the file and says why, and leaves the mode, its block and its slot as they were.
TEST_F(ModesTest, TheLoaderRefusesFilesTheModeCannotTake) {
    using Orvo::SFun::OperationModeBase;
    struct Case {
        char const* what;
        void (*prepare)(OperationModeBase& mode, Context const& context);
        bool pinout;  // else the solver file
        char const* error;
        char const* line;
    } const cases[] = {
        {"a pinout without a block", [](OperationModeBase& mode, Context const&) { mode.replaceBlock(nullptr); }, true,
         "Pre-load check failed for net_pinout.tavo", "[ORVO]Cannot load the pinout: no block was loaded before it"},
        {"a solver without a block", [](OperationModeBase& mode, Context const&) { mode.replaceBlock(nullptr); }, false,
         "Pre-load check failed for net_solver.tavo", "[ORVO]Cannot load the solver: no block was loaded before it"},
        {"a second solver", [](OperationModeBase&, Context const&) {}, false,
         "Pre-load check failed for net_solver.tavo", "[ORVO]Cannot load the solver: the block already holds one"},
        {"a solver the block does not name",
         [](OperationModeBase& mode, Context const& context) {
             // A block read again: its solver link waits for an object named "solver".
             mode.replaceBlock(nullptr);
             Block const* fresh = nullptr;
             ASSERT_EQ(Orvo::SFun::loadBlockIntoMode(mode.configFiles().block(), context, mode, fresh), STATUS_SUCCESS);
             std::ifstream in("net_solver.tavo");
             std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             size_t const at = text.find("name=solver");
             ASSERT_NE(at, std::string::npos);
             std::ofstream("net_solver.tavo", std::ios::trunc) << text.replace(at, 11, "name=other");
         },
         false, "Post-load check failed for net_solver.tavo",
         "[ORVO]Cannot load the solver: the solver file's object is not the one the block names"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        writeFiles({{"i1"}}, {{"v1"}});
        place(Mask(), 1, 1);
        auto* mode = static_cast<OperationModeBase*>(block()->getMode());
        ASSERT_NE(mode, nullptr);
        mModel->start();
        ASSERT_FALSE(block()->errorSignaled()) << block()->getError().getText().get();
        ASSERT_NE(mode->block(), nullptr);
        ASSERT_NE(mode->block()->solver.get(), nullptr) << "the simulation's start loads the solver";
        Context context;
        ASSERT_EQ(mode->simulation_slot_context(context), STATUS_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(c.prepare(*mode, context));
        Block const* const held = mode->block();
        ISolver const* const heldSolver = held ? held->solver.get() : nullptr;
        {
            LogCapture log;
            Status loaded;
            if (c.pinout) {
                Pinout const* item = nullptr;
                loaded = Orvo::SFun::loadFile(mode->configFiles().pinout(), context, *mode, item);
            } else {
                ISolver const* item = nullptr;
                loaded = Orvo::SFun::loadFile(mode->configFiles().solver(), context, *mode, item);
            }
            EXPECT_EQ(loaded, STATUS_FAILURE);
            EXPECT_EQ(block()->getError().getText(), c.error);
            EXPECT_TRUE(log.has(c.line));
        }
        EXPECT_EQ(mode->block(), held) << "the refusal changed the mode's block";
        if (held != nullptr) {
            EXPECT_EQ(held->solver.get(), heldSolver) << "the refusal changed the block's solver";
        }
        // The slot (named after the mask's solver name) keeps nothing of a refused file.
        auto const* slot = static_cast<Objects const*>(mode->slot().get().get());
        EXPECT_EQ(slot->getObject(Name(String("grid/other"))), nullptr) << "the refused solver stayed in the slot";
        finish();
    }
}

}  // namespace
