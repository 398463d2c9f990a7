// What the phasor block tests share: a solver service object of our own ("Gridlet/Solver" behind
// a test root), a small resistive network solver with its power flow, file writers for the
// block's object files, a log capture and a mini-model fixture that places a TvOrvo block with
// its 22 mask parameters and binds the ports the model gives it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/reflection/Objects.h"
#include "infrastructure/execution/ISolver.h"
#include "phasor/GridletApi.h"
#include "phasor/PhasorRoot.h"
#include "phasor/TvOrvo.h"
#include "sfunction/MiniModel.h"

namespace PhasorTest {

// The service: slots are Objects roots named after the reserved name.
class TestGridlet : public Service {
public:
    ~TestGridlet() override;
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }

    Status reserve_simulation_slot(String const& name, Gridlet::Slot& slot);
    Status return_simulation_slot(Gridlet::Slot slot);
    Status setLoggingEnabled(bool on);
    Status unloadExternalComponents(List<String>& names);
    Status setCurrentNumberOfThreads(int n);
    Status getCurrentNumberOfThreads(int* n);
    Status getMachineCoreCount(int* n);
    Status initializeOpenMP();
    Status loadFMUComponent(Path const& folder, String const& comp, Path const& pinout, Gridlet::Slot slot,
                            String* name, String* error);
    Status loadCAPIComponent(Path const& folder, String const& comp, String const& prefix, Path const& pinout,
                             Gridlet::Slot slot, String* name, String* error);

    std::vector<std::string> calls;
    std::set<std::string> taken;         // names refused
    std::map<std::string, Objects*> slots;  // reserved
    Status refuseReserve = 0, refuseLogging = 0, refuseThreads = 0, refuseOpenMP = 0, refuseCores = 0;
    int cores = 16, threads = 1;
    bool logging = false;
    std::vector<std::vector<std::string>> unloaded;
    std::string fmuName;  // non-empty: loadFMUComponent succeeds with this registered name
};

// The service behind the root hooks; null: no root at all.
void installRoot(TestGridlet* service, bool withRoot = true);
void removeRoot();
int rootReferences();

// A resistive network: bus k (1..3) to ground through g0[k], buses joined by g12, g23. Inputs:
// the currents injected at buses 1 and 3; outputs: the bus voltages. Power flow: the voltage
// of bus 2 fed from a 1.0 slack through r with a load p (real), v2 = (1 + sqrt(1 - 4 r p)) / 2.
class NetworkSolver : public ISolver {
public:
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    Status prepare(double step) override;
    Status setNbPartitions(I32 n) override;
    void setExportAdmittanceStatus(ExportStatus s) override { exportStatus = s; }
    void setNetworkName(String const& n) override { network = n; }
    Status start() override;
    Status startTimeStep() override;
    Status solve() override;
    Status preparePowerFlow(Phasor::PowerFlow::Error& e) override;
    Status solvePowerFlow(Phasor::PowerFlow::Setup const& setup) override;
    Status writePowerFlowResult(Path const& folder) const override;

    double g1 = 1.0, g2 = 0.5, g3 = 2.0, g12 = 1.0, g23 = 4.0;
    double i1 = 0.0, i3 = 0.0, v1 = 0.0, v2 = 0.0, v3 = 0.0;
    double r = 0.1, p = 1.0, vpf = 0.0;  // power flow; vpf is kept in the solved file
    double dt = 0.0;
    int partitions = 0, steps = 0, failStepAt = -1, pfIterations = 0, pfCode = 0;
    ExportStatus exportStatus = EXPORTOFF;
    String network;
    static int starts;
};

// Three-bus reference: voltages for the injections.
void referenceVoltages(NetworkSolver const& s, double i1, double i3, double v[3]);

struct LogCapture {
    LogCapture();
    ~LogCapture();
    bool has(std::string const& text) const;
    int count(std::string const& text) const;
    std::vector<std::string> lines;
};

// The block's mask parameters.
struct Mask {
    std::string solverName = "grid", networkFile = "net.xlsx", capi = "/tmp", fmu = "/tmp", perfOpts;
    double timeStep = 0.01, tolerance = 1e-8;
    double partitions = 1, mode = 1, maxIter = 10;
    double exportAdmittance = 0, logging = 0, flat = 0, smart = 0, exportResults = 0, optimize = 0;
};

// A block in a mini-model, in its own temporary current folder.
class PhasorFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Registers the block (sizes, sample times) and binds `in` inputs and `out` outputs.
    void place(Mask const& m, int in = 0, int out = 0);
    // Writes net_block.tavo, net_pinout.tavo and net_solver.tavo for the solver and pin paths.
    void writeFiles(std::vector<std::vector<std::string>> const& in, std::vector<std::vector<std::string>> const& out,
                    NetworkSolver const* solver = nullptr, std::string const& prefix = "net");
    // Terminates and drops the model (the block returns its slot).
    void finish();
    Orvo::SFun::TvOrvo* block() { return static_cast<Orvo::SFun::TvOrvo*>(mChild->S()->userData); }
    double* input(int port) { return mIn[port].data(); }
    double* output(int port) { return mOut[port].data(); }

    std::string mDir, mOld;
    TestGridlet* mService = nullptr;
    SFunTest::MiniModel* mModel = nullptr;
    SFunTest::Child* mChild = nullptr;
    std::vector<double> mIn[4], mOut[4];
};

}  // namespace PhasorTest
