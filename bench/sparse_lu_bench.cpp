// Refactor + solve of power-grid admittance matrices (100, 1000 and 10000 buses) through the
// numeric layer's SparseSolver (KLU loaded at run time through the shim, with its condition check),
// with every value moving each step (the condition is then estimated afresh each step: the change is
// more than its bound clears) and with the diagonals of 10 buses moving (a few loads changing).
// Reference: raw KLU refactor + solve called directly on the same arrays, interleaved in the same
// run; prints the ratio of the medians per size.
#include <benchmark/benchmark.h>
#include <klu.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/reflection/Settings.h"
#include "numeric/SparseSolver.h"
#include "numeric_ratio_reporter.h"

namespace {

// A ring of buses with random chords to nearby buses, lines 1 / (r + jx), a load conductance and a
// line-charging shunt on every bus: the pattern and values of a bus admittance matrix.
struct Grid {
    SparseMatrix<Complex<double>> y;
    Matrix<Complex<double>> b;

    explicit Grid(int n) {
        std::mt19937 rng(42 + n);
        std::uniform_real_distribution<double> r(0.01, 0.05), x(0.05, 0.3), u(0.0, 1.0);
        std::uniform_int_distribution<int> reach(2, 20);
        List<ListMap<int, Complex<double>>> rows;
        for (int i = 0; i < n; ++i) rows.pushBackItem(ListMap<int, Complex<double>>());
        auto line = [&](int i, int j) {
            if (i == j) return;
            Complex<double> yl = Complex<double>(1, 0) / Complex<double>(r(rng), x(rng));
            rows[i][i] += yl;
            rows[j][j] += yl;
            rows[i][j] -= yl;
            rows[j][i] -= yl;
        };
        for (int i = 0; i < n; ++i) {
            line(i, (i + 1) % n);
            if (u(rng) < 0.5) line(i, (i + reach(rng)) % n);
            rows[i][i] += Complex<double>(0.5 + u(rng), 0.01);
        }
        y.createFrom(n, rows);
        b.resize(n, 1);
        for (int i = 0; i < n; ++i) b.at(i, 0) = Complex<double>(u(rng), -u(rng));
    }
    // A new operating point: every value scaled a little (moved == 0), or only the diagonal entries
    // of `moved` buses spread over the grid, as when a few loads change between two steps.
    void perturb(double f, int moved) {
        Complex<double>* values = y.getValues();
        if (moved == 0) {
            for (int k = 0; k < y.getNumElements(); ++k) values[k] *= Complex<double>(f, 0);
            return;
        }
        if (diagonal.empty()) {
            int n = y.getSize();
            for (int j = 0; j < moved; ++j) {
                int i = static_cast<int>(static_cast<long>(j) * n / moved);
                for (int k = y.getRows()[i]; k < y.getRows()[i + 1]; ++k)
                    if (y.getColumns()[k] == i) diagonal.push_back(k);
            }
        }
        for (int k : diagonal) values[k] *= Complex<double>(f, 0);
    }
    std::vector<int> diagonal;
};

Grid& grid(int n) {
    static std::map<int, Grid*> grids;
    Grid*& g = grids[n];
    if (g == nullptr) g = new Grid(n);
    return *g;
}

void BM_SparseSolver(benchmark::State& state) {
    Grid& g = grid(static_cast<int>(state.range(0)));
    SparseSolver solver;
    if (solver.factorize(g.y) == 0) {
        state.SkipWithError(solver.getLastErrorMsg().get());
        return;
    }
    Matrix<Complex<double>> x;
    double f = 1.0;
    for (auto _ : state) {
        f = f > 1.0 ? 0.999 : 1.001;
        g.perturb(f, static_cast<int>(state.range(1)));
        if (solver.refactorize(g.y) == 0 || solver.solve(x, g.b) == 0) {
            state.SkipWithError(solver.getLastErrorMsg().get());
            break;
        }
        benchmark::DoNotOptimize(x.getBuffer());
    }
}

void BM_RawKlu(benchmark::State& state) {
    Grid& g = grid(static_cast<int>(state.range(0)));
    int n = g.y.getSize();
    int* Ap = g.y.getRows();
    int* Ai = g.y.getColumns();
    double* Ax = reinterpret_cast<double*>(g.y.getValues());
    klu_common common;
    klu_defaults(&common);
    klu_symbolic* symbolic = klu_analyze(n, Ap, Ai, &common);
    klu_numeric* numeric = symbolic ? klu_z_factor(Ap, Ai, Ax, symbolic, &common) : nullptr;
    if (numeric == nullptr) {
        state.SkipWithError("raw KLU factorisation failed");
        klu_free_symbolic(&symbolic, &common);
        return;
    }
    Matrix<Complex<double>> x(n, 1);
    double f = 1.0;
    for (auto _ : state) {
        f = f > 1.0 ? 0.999 : 1.001;
        g.perturb(f, static_cast<int>(state.range(1)));
        klu_z_refactor(Ap, Ai, Ax, symbolic, numeric, &common);
        Memory::rawCopy(g.b.getBuffer(), sizeof(Complex<double>) * n, x.getBuffer());
        klu_z_tsolve(symbolic, numeric, n, 1, reinterpret_cast<double*>(x.getBuffer()), 0, &common);
        benchmark::DoNotOptimize(x.getBuffer());
    }
    klu_z_free_numeric(&numeric, &common);
    klu_free_symbolic(&symbolic, &common);
}

// Second argument: 0, every value moves each step; 10, the diagonals of 10 buses move (a few loads).
BENCHMARK(BM_SparseSolver)->ArgsProduct({{100, 1000, 10000}, {0, 10}});
BENCHMARK(BM_RawKlu)->ArgsProduct({{100, 1000, 10000}, {0, 10}});

}  // namespace

int main(int argc, char** argv) {
    // The staged shim's folder is this run's library folder.
    settings()->libraryPath = Path(TAVO_BENCH_KLU_DIR);
    std::printf("sparse_lu_bench: reference: raw KLU (klu_z_refactor with its default scaling, then klu_z_tsolve) on"
                " the same arrays, interleaved; cases /buses/moved: moved 0, every value moves each step; 10, the"
                " diagonals of 10 buses move\n");
    NumericBench::MedianRatioReporter reporter({{"BM_SparseSolver", "BM_RawKlu", "SparseSolver / raw KLU"}});
    return NumericBench::runInterleaved(argc, argv, reporter);
}
