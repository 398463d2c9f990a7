// Refactor + solve of power-grid admittance matrices (100, 1000 and 10000 buses) through the
// numeric layer's SparseSolver (KLU loaded at run time through the shim, with its condition check),
// with every value moving each step and with the diagonals of 10 buses moving (a few loads
// changing). References, interleaved in the same run on the same arrays: raw KLU refactor + solve
// called directly, and raw KLU with the same check made the plainest way (the row-scaled 1-norm
// condition by Hager's estimate with Higham's vector, its solves on the step's factors, every
// step). Prints the ratio of the medians per size against each, and the share of each checked
// side's time beyond the library's own refactor and solve.
#include <benchmark/benchmark.h>
#include <klu.h>

#include <algorithm>
#include <cmath>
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
    state.counters["estimates/step"] =
        static_cast<double>(solver.getConditionEstimateCount() - 1) / static_cast<double>(state.iterations());
}

// The check the plainest way: R the largest |re| + |im| of each row, ||R^-1 A||_1 from the values,
// and ||(R^-1 A)^-1||_1 by Hager's iteration (at most three rounds) and Higham's alternating
// vector, each solve the library's own on the step's factors (which hold A^T: A's solve is the
// transposed one). The condition times the double epsilon against the solver's accuracy.
struct PlainCheck {
    std::vector<double> r, sums;
    std::vector<Complex<double>> x;
    klu_symbolic* symbolic;
    klu_numeric* numeric;
    klu_common* common;

    // y = (R^-1 A)^-1 y or (R^-1 A)^-H y.
    bool solve(bool adjoint) {
        int n = static_cast<int>(x.size());
        double* y = reinterpret_cast<double*>(x.data());
        if (!adjoint) {
            for (int i = 0; i < n; ++i) x[i] = Complex<double>(x[i].real * r[i], x[i].imaginary * r[i]);
            return klu_z_tsolve(symbolic, numeric, n, 1, y, 0, common) != 0;
        }
        for (int i = 0; i < n; ++i) x[i].imaginary = -x[i].imaginary;
        if (klu_z_solve(symbolic, numeric, n, 1, y, common) == 0) return false;
        for (int i = 0; i < n; ++i) x[i] = Complex<double>(x[i].real * r[i], -x[i].imaginary * r[i]);
        return true;
    }
    static double size1(Complex<double> const& z) { return std::fabs(z.real) + std::fabs(z.imaginary); }
    double norm1() const {
        double s = 0;
        for (Complex<double> const& z : x) s += size1(z);
        return s;
    }
    // True when the condition leaves the accuracy; false when it does not or a solve failed.
    bool passes(SparseMatrix<Complex<double>> const& a) {
        int n = a.getSize();
        int const* rows = a.getRows();
        int const* columns = a.getColumns();
        Complex<double> const* v = a.getValues();
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int i = 0; i < n; ++i) {
            r[i] = 0;
            for (int k = rows[i]; k < rows[i + 1]; ++k) r[i] = std::max(r[i], size1(v[k]));
            for (int k = rows[i]; k < rows[i + 1]; ++k) sums[columns[k]] += size1(v[k]) / r[i];
        }
        double normA = *std::max_element(sums.begin(), sums.end());
        std::fill(x.begin(), x.end(), Complex<double>(1.0 / n));
        double estimate = 0;
        int last = -1;
        for (int iteration = 0; iteration < 3; ++iteration) {
            if (!solve(false)) return false;
            double size = norm1();
            if (iteration > 0 && size <= estimate) break;
            estimate = size;
            for (Complex<double>& z : x) {
                double m = size1(z);
                z = m > 0 ? Complex<double>(z.real / m, z.imaginary / m) : Complex<double>(1.0);
            }
            if (!solve(true)) return false;
            int j = 0;
            for (int i = 1; i < n; ++i)
                if (size1(x[i]) > size1(x[j])) j = i;
            if (j == last) break;
            last = j;
            std::fill(x.begin(), x.end(), Complex<double>());
            x[j] = Complex<double>(1.0);
        }
        for (int i = 0; i < n; ++i)
            x[i] = Complex<double>((i % 2 == 0 ? 1.0 : -1.0) * (1.0 + (n > 1 ? double(i) / (n - 1) : 0.0)));
        if (!solve(false)) return false;
        estimate = std::max(estimate, 2.0 * norm1() / (3.0 * n));
        return normA * estimate * 2.220446049250313e-16 <= SparseSolver::DEFAULT_ACCURACY;
    }
};

void rawKlu(benchmark::State& state, bool checked) {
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
    PlainCheck check{std::vector<double>(n), std::vector<double>(n), std::vector<Complex<double>>(n), symbolic,
                     numeric, &common};
    Matrix<Complex<double>> x(n, 1);
    double f = 1.0;
    for (auto _ : state) {
        f = f > 1.0 ? 0.999 : 1.001;
        g.perturb(f, static_cast<int>(state.range(1)));
        klu_z_refactor(Ap, Ai, Ax, symbolic, numeric, &common);
        if (checked && !check.passes(g.y)) {
            state.SkipWithError("the plain check refused the grid");
            break;
        }
        Memory::rawCopy(g.b.getBuffer(), sizeof(Complex<double>) * n, x.getBuffer());
        klu_z_tsolve(symbolic, numeric, n, 1, reinterpret_cast<double*>(x.getBuffer()), 0, &common);
        benchmark::DoNotOptimize(x.getBuffer());
    }
    klu_z_free_numeric(&numeric, &common);
    klu_free_symbolic(&symbolic, &common);
}

void BM_RawKlu(benchmark::State& state) { rawKlu(state, false); }
void BM_RawKluChecked(benchmark::State& state) { rawKlu(state, true); }

// Second argument: 0, every value moves each step; 10, the diagonals of 10 buses move (a few loads).
BENCHMARK(BM_SparseSolver)->ArgsProduct({{100, 1000, 10000}, {0, 10}});
BENCHMARK(BM_RawKlu)->ArgsProduct({{100, 1000, 10000}, {0, 10}});
BENCHMARK(BM_RawKluChecked)->ArgsProduct({{100, 1000, 10000}, {0, 10}});

}  // namespace

int main(int argc, char** argv) {
    // The staged shim's folder is this run's library folder.
    settings()->libraryPath = Path(TAVO_BENCH_KLU_DIR);
    std::printf("sparse_lu_bench: references: raw KLU (klu_z_refactor with its default scaling, then klu_z_tsolve) on"
                " the same arrays, and raw KLU with the same condition check made the plainest way (Hager's estimate"
                " with Higham's vector on the step's factors, every step), interleaved; cases /buses/moved: moved 0,"
                " every value moves each step; 10, the diagonals of 10 buses move\n");
    NumericBench::MedianRatioReporter reporter(
        {{"BM_SparseSolver", "BM_RawKlu", "SparseSolver / raw KLU"},
         {"BM_SparseSolver", "BM_RawKluChecked", "SparseSolver / (raw KLU + the check made plainly)"}});
    int rc = NumericBench::runInterleaved(argc, argv, reporter);
    // The check's share: for the plain reference, its check alone; for SparseSolver, all it does
    // beyond the library's refactor and solve (its check, its own scale of the moved entries and
    // its finite test: negative where its scale saves more than the rest costs). estimates/step
    // above says how often the full estimate ran; the bound decided every other step.
    for (int buses : {100, 1000, 10000})
        for (int moved : {0, 10}) {
            std::string args = "/" + std::to_string(buses) + "/" + std::to_string(moved);
            double raw = reporter.medianOf("BM_RawKlu" + args), ours = reporter.medianOf("BM_SparseSolver" + args),
                   plain = reporter.medianOf("BM_RawKluChecked" + args);
            if (raw <= 0 || ours <= 0 || plain <= 0) continue;
            std::printf("%s: the check's share: SparseSolver %+.1f %% of its time beyond raw KLU's refactor and solve;"
                        " the plain check %.1f %% of its reference's\n",
                        args.c_str(), 100.0 * (ours - raw) / ours, 100.0 * (plain - raw) / plain);
        }
    return rc;
}
