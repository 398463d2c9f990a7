// One step of a phasor block (Block::output: the solver's time step, the pins in, the solve, the
// pins out). Reference: the bare solve of the numeric layer (SparseSolver::solve) on the same
// grid, interleaved in the same run; prints the ratio of the medians per size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Settings.h"
#include "numeric/SparseSolver.h"
#include "simulink/Block.h"
#include "simulink/SimulinkCode.h"
#include "numeric_ratio_reporter.h"

namespace {

// A ring of buses with chords, lines 1 / (r + jx) and a shunt on every bus; the injection at
// bus 0 comes from the pin "p0", the real part of the voltage at bus 0 goes to the pin "v0".
class GridSolver : public ISolver {
public:
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<GridSolver>("BenchGridSolver", &ISolver::getClassDescriptor, [](GenericDescriptor<GridSolver>& d) {
            d.addField("p0", &GridSolver::p0);
            d.addField("v0", &GridSolver::v0);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }

    explicit GridSolver(int n = 0) {
        if (n == 0) return;
        std::mt19937 rng(7 + n);
        std::uniform_real_distribution<double> r(0.01, 0.05), x(0.05, 0.3), u(0.0, 1.0);
        List<ListMap<int, Complex<double>>> rows;
        for (int i = 0; i < n; ++i) rows.pushBackItem(ListMap<int, Complex<double>>());
        auto line = [&](int i, int j) {
            Complex<double> yl = Complex<double>(1, 0) / Complex<double>(r(rng), x(rng));
            rows[i][i] += yl;
            rows[j][j] += yl;
            rows[i][j] -= yl;
            rows[j][i] -= yl;
        };
        for (int i = 0; i < n; ++i) {
            line(i, (i + 1) % n);
            if (u(rng) < 0.5 && (i + 7) % n != i) line(i, (i + 7) % n);
            rows[i][i] += Complex<double>(0.5 + u(rng), 0.01);
        }
        y.createFrom(n, rows);
        b.resize(n, 1);
        for (int i = 0; i < n; ++i) b.at(i, 0) = Complex<double>(u(rng), -u(rng));
        ok = lu.factorize(y) != 0;
    }
    Status solve() override {
        b.at(0, 0) = Complex<double>(p0, 0.0);
        if (lu.solve(v, b) == 0) return STATUS_FAILURE;
        v0 = v.at(0, 0).real;
        return STATUS_SUCCESS;
    }

    SparseMatrix<Complex<double>> y;
    Matrix<Complex<double>> b, v;
    SparseSolver lu;
    double p0 = 1.0, v0 = 0.0;
    bool ok = false;
};

// A block structure with one input and one output element, as a model binds them.
struct OneBlock {
    SimStruct s{};
    SFunInputPort in{};
    SFunOutputPort out{};
    double inBuf = 1.0, outBuf = 0.0;
    SimulinkCode* code = nullptr;
    OneBlock() {
        in.width = 1;
        in.signal = &inBuf;
        out.width = 1;
        out.signal = &outBuf;
        s.inputs = &in;
        s.outputs = &out;
        s.maxInputPorts = s.maxOutputPorts = 1;
        code = new SimulinkCode(&s);
        s.numInputPorts = s.numOutputPorts = 1;
    }
    ~OneBlock() { delete code; }
};

Pins onePin(char const* path) {
    Pins p;
    Pin pin;
    pin.setPath(String(path));
    p.getPins().pushBackItem(pin);
    return p;
}

void BM_BlockStep(benchmark::State& state) {
    GridSolver* solver = new GridSolver(static_cast<int>(state.range(0)));
    if (!solver->ok) {
        state.SkipWithError("factorisation failed");
        delete solver;
        return;
    }
    Block block;
    Pinout* pinout = new Pinout();
    pinout->incoming.pushBackItem(onePin("p0"));
    pinout->outgoing.pushBackItem(onePin("v0"));
    block.solver = static_cast<ISolver*>(solver);
    block.pinout = pinout;
    OneBlock sim;
    if (block.start() != 0) state.SkipWithError("start failed");
    for (auto _ : state) {
        sim.inBuf += 1e-3;
        if (block.output(sim.code) != 0) {
            state.SkipWithError("step failed");
            break;
        }
        benchmark::DoNotOptimize(sim.outBuf);
    }
}

void BM_BareSolve(benchmark::State& state) {
    GridSolver g(static_cast<int>(state.range(0)));
    if (!g.ok) {
        state.SkipWithError("factorisation failed");
        return;
    }
    for (auto _ : state) {
        g.b.at(0, 0) = Complex<double>(g.b.at(0, 0).real + 1e-3, 0.0);
        if (g.lu.solve(g.v, g.b) == 0) {
            state.SkipWithError("solve failed");
            break;
        }
        benchmark::DoNotOptimize(g.v.getBuffer());
    }
}

BENCHMARK(BM_BlockStep)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BareSolve)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
    settings()->libraryPath = Path(TAVO_BENCH_KLU_DIR);
    NumericBench::MedianRatioReporter reporter({{"BM_BlockStep", "BM_BareSolve", "block step / bare solve"}});
    return NumericBench::runInterleaved(argc, argv, reporter);
}
