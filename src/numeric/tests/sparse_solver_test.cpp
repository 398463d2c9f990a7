// The sparse LU through the staged KLU shim: solves against a dense reference, refactorisation,
// failures that must not pass as success, and no allocation per refactor and solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "numeric/KLU.h"
#include "numeric/SparseSolver.h"
#include "sparse_support.h"
#include "system/TypeTraits.h"
#include "system/tests/alloc_counter.h"

using namespace NumericTest;

namespace {

class SparseSolverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        useLibraryFolder(TAVO_TEST_KLU_DIR);
        ASSERT_TRUE(isKLULibLoaded());
    }

    static void fill(Matrix<Complex<double>>& m, std::vector<Z> const& v) {
        ASSERT_EQ(STATUS_SUCCESS, m.resize(static_cast<int>(v.size()), 1));
        for (size_t i = 0; i < v.size(); ++i) m.at(static_cast<int>(i), 0) = Complex<double>::fromStd(v[i]);
    }
    static double maxError(Matrix<Complex<double>> const& x, std::vector<Z> const& expected) {
        double worst = 0, scale = 1;
        for (size_t i = 0; i < expected.size(); ++i) {
            worst = std::max(worst, std::abs(x.at(static_cast<int>(i), 0).toStd() - expected[i]));
            scale = std::max(scale, std::abs(expected[i]));
        }
        return worst / scale;
    }
    static Sparse make(List<ListMap<int, Complex<double>>> const& segments) {
        Sparse a;
        EXPECT_EQ(STATUS_SUCCESS, a.createFrom(segments.getCount(), segments));
        return a;
    }
};

// The segments are rows: a non-symmetric system must be solved as A x = b, not A^T x = b.
TEST_F(SparseSolverTest, MatchesDenseReferenceOnRandomSystems) {
    struct Case {
        int n, perRow;
    } const cases[] = {{1, 0}, {2, 1}, {7, 3}, {60, 4}, {400, 5}};
    unsigned seed = 1;
    for (Case const& c : cases) {
        Sparse a = make(randomSegments(c.n, c.perRow, seed++));
        ASSERT_TRUE(c.n < 3 || !a.isSymmetric());
        std::vector<Z> b = randomVector(c.n, seed++);
        SparseSolver solver;
        ASSERT_NE(0, solver.factorize(a)) << solver.getLastErrorMsg().get();
        Matrix<Complex<double>> bm, x;
        fill(bm, b);
        ASSERT_NE(0, solver.solve(x, bm)) << solver.getLastErrorMsg().get();
        EXPECT_LT(maxError(x, denseSolve(toDense(a), b)), 1e-10) << "n=" << c.n;
        EXPECT_EQ("", std::string(solver.getLastErrorMsg().get()));

        std::vector<Complex<double>> first(a.getValues(), a.getValues() + a.getNumElements());
        // New values on the same pattern: refactor, solve in place (x is b).
        for (int k = 0; k < a.getNumElements(); ++k) a.getValues()[k] *= Complex<double>(0.5, 0.25);
        for (int i = 0; i < c.n; ++i) a.add(i, i, Complex<double>(0.1 * i, 1));
        ASSERT_NE(0, solver.refactorize(a)) << solver.getLastErrorMsg().get();
        fill(x, b);
        ASSERT_NE(0, solver.solve(x, x));
        EXPECT_LT(maxError(x, denseSolve(toDense(a), b)), 1e-10) << "refactor n=" << c.n;

        // Unchanged values keep the factorisation; a single changed entry must be seen, and so
        // must the return to the values factorised first.
        for (int round = 0; round < 3; ++round) {
            if (round == 1) a.getValues()[a.getNumElements() / 2] += Complex<double>(0.75, -0.5);
            if (round == 2) std::copy(first.begin(), first.end(), a.getValues());
            ASSERT_NE(0, solver.refactorize(a)) << solver.getLastErrorMsg().get();
            fill(x, b);
            ASSERT_NE(0, solver.solve(x, x));
            EXPECT_LT(maxError(x, denseSolve(toDense(a), b)), 1e-10) << "round " << round << " n=" << c.n;
        }
    }
}

TEST_F(SparseSolverTest, SolveAllocatesTheResultOnceThenNeverPerStep) {
    Sparse a = make(randomSegments(5, 2, 11));
    SparseSolver solver;
    ASSERT_NE(0, solver.factorize(a));
    Matrix<Complex<double>> b, x;
    fill(b, randomVector(5, 12));
    ASSERT_NE(0, solver.solve(x, b));  // x empty: allocated as 5 x 1
    EXPECT_EQ(5, x.getRows());
    EXPECT_EQ(1, x.getColumns());
    EXPECT_EQ(5, x.getLeading());

    Matrix<Complex<double>> row(1, 5);  // a row right-hand side of the same length
    for (int j = 0; j < 5; ++j) row.at(0, j) = b.at(j, 0);
    Matrix<Complex<double>> xr;
    ASSERT_NE(0, solver.solve(xr, row));
    for (int j = 0; j < 5; ++j) EXPECT_EQ(x.at(j, 0).real, xr.at(0, j).real);

    int allocations = 0;
    {
        AllocTest::Scope scope;
        for (int step = 0; step < 20; ++step) {
            a.add(0, 0, Complex<double>(0.01, 0));
            if (solver.refactorize(a) == 0 || solver.solve(x, b) == 0) break;
        }
        allocations = scope.count();
    }
    if (kAllocationsCounted) {
        EXPECT_EQ(0, allocations);
    }
}

TEST_F(SparseSolverTest, FailuresAreNeverSuccess) {
    // Structurally and numerically singular: a zero row.
    List<ListMap<int, Complex<double>>> segments = randomSegments(6, 2, 21);
    segments[3].clear();
    segments[3][3] = Complex<double>(0, 0);
    SparseSolver solver;
    Sparse singular = make(segments);
    EXPECT_EQ(0, solver.factorize(singular));
    EXPECT_NE(std::string::npos, std::string(solver.getLastErrorMsg().get()).find("KLU_SINGULAR"))
        << solver.getLastErrorMsg().get();
    Matrix<Complex<double>> b, x;
    fill(b, randomVector(6, 22));
    EXPECT_EQ(0, solver.solve(x, b));
    EXPECT_EQ(0, solver.refactorize(singular));

    // Regular, then refactorised with a pivot that vanishes: refused, and solve refuses too.
    Sparse a = make(randomSegments(6, 2, 23));
    ASSERT_NE(0, solver.factorize(a));
    Sparse same = make(randomSegments(6, 2, 23));
    for (int k = 0; k < same.getNumElements(); ++k) same.getValues()[k] = Complex<double>(0, 0);
    EXPECT_EQ(0, solver.refactorize(same));
    EXPECT_EQ(0, solver.solve(x, b));
    EXPECT_FALSE(solver.getLastErrorMsg().isEmpty());
    // The failed refactorisation spoilt the factors: the values that were factorised before are
    // factorised again, not taken as unchanged.
    ASSERT_NE(0, solver.refactorize(a)) << solver.getLastErrorMsg().get();
    ASSERT_NE(0, solver.solve(x, b));
    EXPECT_LT(maxError(x, denseSolve(toDense(a), randomVector(6, 22))), 1e-10);

    // Ill-conditioned: [[1, 1], [1, 1 + 1e-8]] has the pivot ratio 1e-8 after row scaling.
    List<ListMap<int, Complex<double>>> near;
    near.pushBackItem(ListMap<int, Complex<double>>());
    near.pushBackItem(ListMap<int, Complex<double>>());
    near[0][0] = Complex<double>(1, 0);
    near[0][1] = Complex<double>(1, 0);
    near[1][0] = Complex<double>(1, 0);
    near[1][1] = Complex<double>(1 + 1e-8, 0);
    solver.setMinimumPivotRatio(1e-6);
    EXPECT_EQ(0, solver.factorize(make(near)));
    EXPECT_NE(std::string::npos, std::string(solver.getLastErrorMsg().get()).find("ill-conditioned"));
    solver.setMinimumPivotRatio(1e-10);
    EXPECT_NE(0, solver.factorize(make(near)));

    // A changed pattern, a wrong right-hand side length, a non-finite right-hand side.
    ASSERT_NE(0, solver.factorize(a));
    Sparse other = make(randomSegments(7, 2, 24));
    EXPECT_EQ(0, solver.refactorize(other));
    EXPECT_NE(std::string::npos, std::string(solver.getLastErrorMsg().get()).find("pattern"));
    Matrix<Complex<double>> shortB(3, 1), y;
    EXPECT_EQ(0, solver.solve(y, shortB));
    b.at(2, 0) = Complex<double>(std::nan(""), 0);
    EXPECT_EQ(0, solver.solve(x, b));
    EXPECT_EQ("solution not finite", std::string(solver.getLastErrorMsg().get()));

    // Same size and entry count, another inner index: [[1, 2], [0, 3]] then [[1, 2], [3, 0]].
    List<ListMap<int, Complex<double>>> upper, swapped;
    upper.pushBackItem(ListMap<int, Complex<double>>());
    upper.pushBackItem(ListMap<int, Complex<double>>());
    upper[0][0] = Complex<double>(1, 0);
    upper[0][1] = Complex<double>(2, 0);
    swapped = upper;
    upper[1][1] = Complex<double>(3, 0);
    swapped[1][0] = Complex<double>(3, 0);
    ASSERT_NE(0, solver.factorize(make(upper)));
    EXPECT_EQ(0, solver.refactorize(make(swapped)));
    EXPECT_NE(std::string::npos, std::string(solver.getLastErrorMsg().get()).find("pattern"));
    EXPECT_EQ(0, solver.factorize(Sparse()));  // never built

    SparseSolver fresh;
    EXPECT_EQ(0, fresh.solve(x, b));
    EXPECT_EQ(0, fresh.refactorize(a));
}

// A right-hand side that is neither one column nor one row of the factorised length is refused
// before x is touched, whatever its element count.
TEST_F(SparseSolverTest, RightHandSideOfAnotherShapeIsRefused) {
    Sparse a = make(randomSegments(3, 1, 31));
    SparseSolver solver;
    ASSERT_NE(0, solver.factorize(a));
    struct Case {
        int rows, columns;
    } const cases[] = {{2, 3}, {3, 2}, {3, 3}, {6, 1}, {1, 6}, {1, 2}, {0, 1}, {0, 0}};
    for (Case const& c : cases) {
        Matrix<Complex<double>> b(c.rows, c.columns), x(3, 1);
        for (int i = 0; i < 3; ++i) x.at(i, 0) = Complex<double>(7, 7);
        EXPECT_EQ(0, solver.solve(x, b)) << c.rows << "x" << c.columns;
        EXPECT_EQ("right-hand side does not match the factorised size", std::string(solver.getLastErrorMsg().get()));
        EXPECT_EQ(3, x.getRows());
        EXPECT_EQ(7.0, x.at(2, 0).real) << c.rows << "x" << c.columns;
    }
}

// A regular matrix whose condition leaves less than the accuracy the solutions need is refused
// at factorize and at refactorize, though its pivot ratio passes; the row scale does not count.
TEST_F(SparseSolverTest, IllConditionedMatricesAreRefusedByTheirConditionEstimate) {
    struct Case {
        double delta;      // A = [[1, 1], [1, 1 + delta]] (row 1 times rowScale): condition ~ 4 / delta
        double rowScale;
        bool accepted;
    } const cases[] = {{1e-1, 1, true}, {1e-6, 1, true}, {1e-6, 1e12, true}, {1e-11, 1, false}, {1e-13, 1e-9, false}};
    for (Case const& c : cases) {
        auto matrix = [&c](double delta) {
            List<ListMap<int, Complex<double>>> near;
            near.pushBackItem(ListMap<int, Complex<double>>());
            near.pushBackItem(ListMap<int, Complex<double>>());
            near[0][0] = Complex<double>(1, 0);
            near[0][1] = Complex<double>(1, 0);
            near[1][0] = Complex<double>(c.rowScale, 0);
            near[1][1] = Complex<double>(c.rowScale * (1 + delta), 0);
            return make(near);
        };
        SparseSolver solver;
        solver.setMinimumPivotRatio(1e-300);
        int ok = solver.factorize(matrix(c.delta));
        EXPECT_EQ(c.accepted, ok != 0) << c.delta << ": " << solver.getLastErrorMsg().get();
        EXPECT_GT(solver.getLastCondition(), 0.5 / c.delta) << c.delta;
        EXPECT_LT(solver.getLastCondition(), 50 / c.delta) << c.delta;
        if (!ok) {
            EXPECT_NE(std::string::npos, std::string(solver.getLastErrorMsg().get()).find("condition estimate"))
                << solver.getLastErrorMsg().get();
            Matrix<Complex<double>> b(2, 1), x;
            EXPECT_EQ(0, solver.solve(x, b));
            continue;
        }
        // Refactorised onto ill-conditioned values of the same pattern: refused, and no solve.
        EXPECT_EQ(0, solver.refactorize(matrix(1e-13))) << c.delta;
        EXPECT_NE(std::string::npos, std::string(solver.getLastErrorMsg().get()).find("condition estimate"));
        Matrix<Complex<double>> b(2, 1), x;
        EXPECT_EQ(0, solver.solve(x, b));
        EXPECT_NE(0, solver.refactorize(matrix(c.delta)));
        EXPECT_NE(0, solver.solve(x, b));
    }
}

// A NaN or an infinity among the values is refused at factorize and at refactorize, wherever it
// sits: on the diagonal it spoils a pivot, in the upper part of a triangular matrix it reaches no
// pivot and only the condition estimate sees it. A refactorisation is refused whether the other
// values held (the bound over the moved entries) or moved too (the bound over all of them). After
// a refusal nothing is solved, and the sound values factorise again.
TEST_F(SparseSolverTest, NonFiniteValuesAreRefusedWhereverTheySit) {
    double const nan = std::nan(""), inf = INFINITY;
    struct Case {
        char const* what;
        int row, column;  // the entry of the upper triangular [[2, 1, 1], [0, 3, 1], [0, 0, 4]] replaced
        Complex<double> value;
    } const cases[] = {{"NaN above the diagonal", 0, 2, Complex<double>(nan, 0)},
                       {"imaginary NaN above the diagonal", 1, 2, Complex<double>(0, nan)},
                       {"infinity above the diagonal", 0, 1, Complex<double>(inf, 0)},
                       {"NaN on the diagonal", 1, 1, Complex<double>(nan, 0)},
                       {"infinity on the diagonal", 2, 2, Complex<double>(0, -inf)},
                       {"NaN in the first pivot", 0, 0, Complex<double>(nan, nan)}};
    // `others` scales every entry but the replaced one.
    auto matrix = [](Case const* c, double others) {
        List<ListMap<int, Complex<double>>> upper;
        for (int i = 0; i < 3; ++i) upper.pushBackItem(ListMap<int, Complex<double>>());
        upper[0][0] = Complex<double>(2 * others, 0);
        upper[0][1] = Complex<double>(1 * others, 0);
        upper[0][2] = Complex<double>(1 * others, 0);
        upper[1][1] = Complex<double>(3 * others, 0);
        upper[1][2] = Complex<double>(1 * others, 0);
        upper[2][2] = Complex<double>(4 * others, 0);
        if (c != nullptr) upper[c->row][c->column] = c->value;
        return make(upper);
    };
    Matrix<Complex<double>> b, x;
    fill(b, {Z(4, 0), Z(4, 0), Z(4, 0)});
    for (Case const& c : cases) {
        {
            SparseSolver solver;
            EXPECT_EQ(0, solver.factorize(matrix(&c, 1))) << c.what;
            EXPECT_FALSE(solver.getLastErrorMsg().isEmpty()) << c.what;
            EXPECT_EQ(0, solver.solve(x, b)) << c.what;
        }
        for (double others : {1.0, 1.001}) {
            SparseSolver solver;
            ASSERT_NE(0, solver.factorize(matrix(nullptr, 1))) << c.what;
            // Twice: the second meets values the first refused, which must not pass as unchanged.
            for (int round = 0; round < 2; ++round) {
                EXPECT_EQ(0, solver.refactorize(matrix(&c, others))) << c.what << " " << others << " " << round;
                EXPECT_FALSE(solver.getLastErrorMsg().isEmpty()) << c.what;
                EXPECT_EQ(0, solver.solve(x, b)) << c.what;
            }
            ASSERT_NE(0, solver.refactorize(matrix(nullptr, 1))) << c.what << ": " << solver.getLastErrorMsg().get();
            ASSERT_NE(0, solver.solve(x, b)) << c.what;
            EXPECT_LT(maxError(x, denseSolve(toDense(matrix(nullptr, 1)), {Z(4, 0), Z(4, 0), Z(4, 0)})), 1e-12)
                << c.what;
        }
    }
}

// Refactorisations that each move the values a little are cleared against the values of the last
// full estimate, not the previous step's: the drift adds up, and the matrix is refused once its
// condition leaves the accuracy, whatever the step size; the reported condition never falls
// below the true one.
TEST_F(SparseSolverTest, SmallStepsTowardsIllConditioningAreRefusedOnceTheyAddUp) {
    auto matrix = [](double delta) {
        List<ListMap<int, Complex<double>>> near;
        near.pushBackItem(ListMap<int, Complex<double>>());
        near.pushBackItem(ListMap<int, Complex<double>>());
        near[0][0] = Complex<double>(1, 0);
        near[0][1] = Complex<double>(1, 0);
        near[1][0] = Complex<double>(1, 0);
        near[1][1] = Complex<double>(1 + delta, 0);
        return make(near);
    };
    for (double factor : {0.999, 0.9, 0.5}) {
        SparseSolver solver;
        solver.setMinimumPivotRatio(1e-300);
        double delta = 1e-2;
        ASSERT_NE(0, solver.factorize(matrix(delta)));
        bool refused = false;
        for (int step = 0; step < 40000 && delta > 1e-13; ++step) {
            delta *= factor;
            bool ok = solver.refactorize(matrix(delta)) != 0;
            if (!ok) {
                refused = true;
                EXPECT_LT(delta, 1e-8) << factor;  // condition ~4e8: within the accuracy
                EXPECT_NE(std::string::npos,
                          std::string(solver.getLastErrorMsg().get()).find("condition estimate"));
                break;
            }
            EXPECT_GT(solver.getLastCondition(), 0.5 / delta) << factor << " " << delta;
            // Accepted, its reported condition leaves the accuracy the solution needs.
            EXPECT_LE(solver.getLastCondition() * TypeTraits<double>::EPSILON, SparseSolver::DEFAULT_ACCURACY)
                << factor << " " << delta;
            ASSERT_GT(delta, 1e-11) << factor;  // condition ~4e11: accepted it would be wrong
        }
        EXPECT_TRUE(refused) << factor;
    }
}

// The library gets the matrix already scaled, and a refactorisation rescales only what changed:
// every solution must still be bit for bit the library's own, scaling itself on the raw values
// (the default), whatever changes between steps: a value inside its column's largest, one that
// becomes the largest, values that go back and forth, a refused step in between, everything.
TEST_F(SparseSolverTest, SolutionsAreBitForBitTheLibrarysOwnScalingStepAfterStep) {
    int const n = 40;
    Sparse a = make(randomSegments(n, 4, 31));
    Matrix<Complex<double>> b, x;
    fill(b, randomVector(n, 32));
    SparseSolver solver;
    ASSERT_NE(0, solver.factorize(a));
    KLU<Complex<double>> reference;
    ASSERT_TRUE(reference.analyze(n, a.getRows(), a.getColumns()));
    int elements = a.getNumElements();
    Complex<double>* v = a.getValues();
    std::vector<Complex<double>> original(v, v + elements);
    int diagonal0 = a.find(0, 0), offDiagonal = -1;
    for (int k = a.getRows()[3]; k < a.getRows()[4]; ++k)
        if (a.getColumns()[k] != 3) offDiagonal = k;
    ASSERT_GE(offDiagonal, 0);
    struct Step {
        char const* what;
        void (*change)(Complex<double>* v, int elements, int diagonal0, int offDiagonal,
                       std::vector<Complex<double>> const& original);
        bool solvable;
    } const steps[] = {
        {"the first factorisation", [](Complex<double>*, int, int, int, std::vector<Complex<double>> const&) {}, true},
        {"an off-diagonal value below its column's largest",
         [](Complex<double>* v, int, int, int off, std::vector<Complex<double>> const&) { v[off] = v[off] * Complex<double>(0.75, 0.1); }, true},
        {"a diagonal value grows its column's largest",
         [](Complex<double>* v, int, int d, int, std::vector<Complex<double>> const&) { v[d] = v[d] * Complex<double>(3.0, 1.0); }, true},
        {"back to the original values",
         [](Complex<double>* v, int e, int, int, std::vector<Complex<double>> const& o) { std::copy(o.begin(), o.begin() + e, v); }, true},
        {"the grown diagonal again",
         [](Complex<double>* v, int, int d, int, std::vector<Complex<double>> const& o) { v[d] = o[d] * Complex<double>(3.0, 1.0); }, true},
        {"an off-diagonal value becomes its column's largest",
         [](Complex<double>* v, int, int, int off, std::vector<Complex<double>> const&) { v[off] = v[off] * Complex<double>(40.0, -3.0); }, true},
        {"a zero row: refused",
         [](Complex<double>*, int, int, int, std::vector<Complex<double>> const&) {}, false},
        {"back to the original values after the refusal",
         [](Complex<double>* v, int e, int, int, std::vector<Complex<double>> const& o) { std::copy(o.begin(), o.begin() + e, v); }, true},
        {"every value moved by a part in 1e9",
         [](Complex<double>* v, int e, int, int, std::vector<Complex<double>> const&) {
             for (int k = 0; k < e; ++k) v[k] = v[k] * Complex<double>(1 + 1e-9, 0);
         }, true},
    };
    bool first = true;
    for (Step const& step : steps) {
        step.change(v, elements, diagonal0, offDiagonal, original);
        std::vector<Complex<double>> kept(v, v + elements);
        if (!step.solvable)
            for (int k = a.getRows()[5]; k < a.getRows()[6]; ++k) v[k] = Complex<double>();
        if (!first) {
            EXPECT_EQ(step.solvable ? 1 : 0, solver.refactorize(a) != 0) << step.what;
        }
        if (step.solvable) {
            ASSERT_NE(0, solver.solve(x, b)) << step.what;
            bool made = first ? reference.factorize(a.getRows(), a.getColumns(), reinterpret_cast<double const*>(v))
                              : reference.refactorize(a.getRows(), a.getColumns(), reinterpret_cast<double const*>(v)) != 0;
            ASSERT_TRUE(made) << step.what;
            std::vector<Complex<double>> y(b.getBuffer(), b.getBuffer() + n);
            ASSERT_NE(0, reference.solveTransposed(n, 1, reinterpret_cast<double*>(y.data()))) << step.what;
            EXPECT_EQ(0, std::memcmp(y.data(), x.getBuffer(), sizeof(Complex<double>) * n)) << step.what;
        }
        std::copy(kept.begin(), kept.end(), v);
        first = false;
    }
}

// The condition bound of a refactorisation is taken over the entries that moved since the last
// estimate when they are few, over every entry when many are: both must give the same figure to
// the bit. Two solvers see the same steps; the second has had most of its entries moved and put
// back first (so it takes the full pass), the first only the step's own changes.
TEST_F(SparseSolverTest, TheConditionBoundIsTheSameOverTheMovedEntriesAsOverAll) {
    int const n = 30;
    Sparse few = make(randomSegments(n, 4, 41));
    Sparse many = make(randomSegments(n, 4, 41));
    SparseSolver a, b;
    ASSERT_NE(0, a.factorize(few));
    ASSERT_NE(0, b.factorize(many));
    int elements = few.getNumElements();
    std::vector<Complex<double>> original(few.getValues(), few.getValues() + elements);
    for (int k = 0; k < elements; ++k) many.getValues()[k] = original[k] * Complex<double>(1 + 1e-12, 0);
    ASSERT_NE(0, b.refactorize(many));
    std::copy(original.begin(), original.end(), many.getValues());
    ASSERT_NE(0, b.refactorize(many));
    // Steps moving a few entries, several in one column and in one row, in an order unlike
    // their positions, some back to where they were, and one (3, 3) further at every step (the
    // largest change, so that counting it twice would show).
    struct Move {
        int row, column;
        double factor;
    } const steps[][4] = {
        {{3, 3, 1.01}, {0, 0, 1.0}, {0, 0, 1.0}, {0, 0, 1.0}},
        {{7, 7, 0.999}, {3, 3, 1.02}, {0, 0, 1.0}, {0, 0, 1.0}},
        {{12, 12, 1.003}, {1, 1, 0.998}, {7, 7, 1.0}, {3, 3, 1.03}},
        {{20, 20, 1.005}, {5, 5, 0.997}, {12, 12, 1.001}, {3, 3, 1.04}},
    };
    auto moveOffDiagonals = [&](Sparse& m, int step) {
        // The first off-diagonal entry of rows 2, 9 and 15 as well, scaled with the step.
        for (int row : {15, 2, 9})
            for (int k = m.getRows()[row]; k < m.getRows()[row + 1]; ++k)
                if (m.getColumns()[k] != row) {
                    m.getValues()[k] = original[k] * Complex<double>(1 + 0.001 * step, 0.0002 * step);
                    break;
                }
    };
    for (int step = 0; step < 4; ++step) {
        for (Sparse* m : {&few, &many}) {
            for (Move const& move : steps[step]) {
                int k = m->find(move.row, move.column);
                ASSERT_GE(k, 0);
                m->getValues()[k] = original[k] * Complex<double>(move.factor, 0);
            }
            moveOffDiagonals(*m, step + 1);
        }
        ASSERT_NE(0, a.refactorize(few)) << step;
        ASSERT_NE(0, b.refactorize(many)) << step;
        double ca = a.getLastCondition(), cb = b.getLastCondition();
        EXPECT_EQ(0, std::memcmp(&ca, &cb, sizeof(double))) << step << ": " << ca << " against " << cb;
    }
}

// The exact 1-norm condition of R^-1 A (R the largest |re| + |im| of each row), as the solver
// measures it, from the dense inverse (row-major a, n x n; real matrices, where |re| + |im| is |.|).
double exactScaledCondition(std::vector<double> const& a, int n) {
    std::vector<Z> b(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i) {
        double r = 0;
        for (int j = 0; j < n; ++j) r = std::max(r, std::fabs(a[i * n + j]));
        for (int j = 0; j < n; ++j) b[i * n + j] = a[i * n + j] / r;
    }
    double norm = 0, inverseNorm = 0;
    for (int j = 0; j < n; ++j) {
        double column = 0;
        for (int i = 0; i < n; ++i) column += std::abs(b[i * n + j]);
        norm = std::max(norm, column);
        std::vector<Z> e(n);
        e[j] = 1;
        std::vector<Z> x = denseSolve(b, e);
        double inverseColumn = 0;
        for (Z const& v : x) inverseColumn += std::abs(v);
        inverseNorm = std::max(inverseNorm, inverseColumn);
    }
    return norm * inverseNorm;
}

Sparse fromDense(std::vector<double> const& a, int n) {
    List<ListMap<int, Complex<double>>> rows;
    for (int i = 0; i < n; ++i) {
        rows.pushBackItem(ListMap<int, Complex<double>>());
        for (int j = 0; j < n; ++j)
            if (a[i * n + j] != 0) rows[i][j] = Complex<double>(a[i * n + j], 0);
    }
    Sparse m;
    EXPECT_EQ(STATUS_SUCCESS, m.createFrom(n, rows));
    return m;
}

// The estimate must come close to the true condition where a weaker one would not: on a
// bidiagonal matrix whose inverse's largest column the first trial vector cannot see (a single
// round of the iteration reads about half), and on one whose heavy inverse column hides from the
// sign vectors the iteration follows, where only the extra alternating vector finds it. A
// refactorisation cleared by the perturbation bound reports a condition that covers the new
// matrix's true one. An estimate never exceeds the truth (it is a lower bound).
TEST_F(SparseSolverTest, TheConditionEstimateComesCloseToTheTrueConditionWhereWeakerOnesWouldNot) {
    int const n = 12;
    std::vector<double> bidiagonal(n * n);
    for (int i = 0; i < n; ++i) {
        bidiagonal[i * n + i] = 1;
        if (i + 1 < n) bidiagonal[i * n + i + 1] = -1;
    }
    // A = (I + c u v^T)^-1 = I - c u v^T with u = e1 - e2 + e3 - e4 and v = e5 - e6: the inverse's
    // columns 5 and 6 are heavy, but u and v both sum to zero, so the all-ones trial vector and
    // the sign vectors after it never weigh them.
    int const m = 8;
    double const c = 1000;
    std::vector<double> hidden(m * m);
    double const u[m] = {0, 1, -1, 1, -1, 0, 0, 0}, v[m] = {0, 0, 0, 0, 0, 1, -1, 0};
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) hidden[i * m + j] = (i == j ? 1.0 : 0.0) - c * u[i] * v[j];
    struct Case {
        char const* what;
        std::vector<double> const* a;
        int n;
        double least;  // the share of the true condition the estimate must reach
    } const cases[] = {{"bidiagonal", &bidiagonal, n, 0.9}, {"hidden heavy column", &hidden, m, 0.35}};
    for (Case const& k : cases) {
        double exact = exactScaledCondition(*k.a, k.n);
        SparseSolver solver;
        ASSERT_NE(0, solver.factorize(fromDense(*k.a, k.n))) << k.what << ": " << solver.getLastErrorMsg().get();
        EXPECT_GE(solver.getLastCondition(), k.least * exact) << k.what << ", true condition " << exact;
        EXPECT_LE(solver.getLastCondition(), exact * (1 + 1e-12)) << k.what;
    }
    // Refactorisations of the bidiagonal (condition 24, ||B^-1|| 12, ||B|| 2): what the
    // perturbation bound clears it decides without a new estimate, and the condition it reports
    // covers the new matrix's true one; where the bound cannot hold (||B^-1|| ||E|| of 1 or more)
    // the condition is estimated afresh.
    struct Move {
        char const* what;
        double superdiagonal5, all;  // the new (5, 6) entry; every entry's factor
        bool bounded;
    } const moves[] = {{"one entry by a part in 1e4", -1.0001, 1.0, true},
                       {"every entry by 3 % (a product of 0.72)", -1.0, 1.03, true},
                       {"every entry by 10 % (a product of 2.4)", -1.0, 1.1, false}};
    for (Move const& move : moves) {
        Sparse a = fromDense(bidiagonal, n);
        SparseSolver solver;
        ASSERT_NE(0, solver.factorize(a));
        ASSERT_EQ(1, solver.getConditionEstimateCount());
        std::vector<double> moved = bidiagonal;
        moved[5 * n + 6] = move.superdiagonal5;
        for (double& v : moved) v *= move.all;
        Sparse b = fromDense(moved, n);
        ASSERT_NE(0, solver.refactorize(b)) << move.what << ": " << solver.getLastErrorMsg().get();
        EXPECT_EQ(move.bounded ? 1 : 2, solver.getConditionEstimateCount()) << move.what;
        double exact = exactScaledCondition(moved, n);
        if (move.bounded) {
            EXPECT_GE(solver.getLastCondition(), exact * (1 - 1e-12)) << move.what;
            EXPECT_LE(solver.getLastCondition(), 4 * exact) << move.what;
        } else {
            EXPECT_NEAR(solver.getLastCondition(), exact, 1e-9 * exact) << move.what;
        }
    }
}

// The pivot test first takes a bound of the pivot ratio without a modulus: it must never exceed
// the ratio (else a matrix the ratio refuses would pass), must give way to the ratio for zero and
// non-finite pivots, and a refusal must still report the ratio itself, not the bound.
TEST_F(SparseSolverTest, ThePivotRatioBoundNeverExceedsTheRatioAndARefusalReportsTheRatio) {
    struct Case {
        char const* what;
        Complex<double> first, second;
        bool bounded;
    } const cases[] = {
        {"real pivots", Complex<double>(1.0, 0), Complex<double>(0.5, 0), true},
        {"a complex pivot below", Complex<double>(1.0, 0), Complex<double>(0.3, 0.4), true},
        {"a complex pivot above (the bound's worst case)", Complex<double>(0.6, 0.8), Complex<double>(0.5, 0), true},
        {"both complex", Complex<double>(-3, 4), Complex<double>(0.7, -0.7), true},
        {"a zero pivot", Complex<double>(1.0, 0), Complex<double>(0, 0), false},
        {"a NaN pivot", Complex<double>(1.0, 0), Complex<double>(std::nan(""), 0), false},
        {"an infinite pivot", Complex<double>(INFINITY, 0), Complex<double>(1.0, 0), false},
    };
    int Ap[] = {0, 1, 2};
    int Ai[] = {0, 1};
    for (Case const& c : cases) {
        double Ax[] = {c.first.real, c.first.imaginary, c.second.real, c.second.imaginary};
        KLU<Complex<double>> klu;
        klu.setScaling(0);  // the pivots are the diagonal as it is
        ASSERT_TRUE(klu.analyze(2, Ap, Ai)) << c.what;
        if (!klu.factorize(Ap, Ai, Ax)) {
            EXPECT_FALSE(c.bounded) << c.what;
            continue;
        }
        double bound = klu.getPivotRatioBound();
        double ratio = klu.getReciprocalPivotRatio();
        if (!c.bounded) {
            EXPECT_EQ(-1.0, bound) << c.what;
            continue;
        }
        double a = std::abs(c.first.toStd()), b = std::abs(c.second.toStd());
        EXPECT_NEAR(std::min(a, b) / std::max(a, b), ratio, 1e-15) << c.what;
        EXPECT_GT(bound, 0.0) << c.what;
        EXPECT_LE(bound, ratio) << c.what;
    }
    // [[1, 1], [1, 1.5]], rows scaled: pivots 1 and 1/3, a bound of 0.2357. With the minimum
    // between the bound and the ratio the ratio decides; above the ratio it is what is reported.
    List<ListMap<int, Complex<double>>> segments;
    segments.pushBackItem(ListMap<int, Complex<double>>());
    segments.pushBackItem(ListMap<int, Complex<double>>());
    segments[0][0] = Complex<double>(1, 0);
    segments[0][1] = Complex<double>(1, 0);
    segments[1][0] = Complex<double>(1, 0);
    segments[1][1] = Complex<double>(1.5, 0);
    Sparse a = make(segments);
    SparseSolver accepting;
    accepting.setMinimumPivotRatio(0.3);
    EXPECT_NE(0, accepting.factorize(a));
    a.getValues()[3] = Complex<double>(1.5, 1e-9);
    EXPECT_NE(0, accepting.refactorize(a));
    a.getValues()[3] = Complex<double>(1.5, 0);
    SparseSolver refusing;
    refusing.setMinimumPivotRatio(0.34);
    EXPECT_EQ(0, refusing.factorize(a));
    std::string message(refusing.getLastErrorMsg().get());
    std::string const head = "ill-conditioned matrix: pivot ratio ";
    ASSERT_EQ(0u, message.find(head)) << message;
    EXPECT_NEAR(1.0 / 3.0, std::atof(message.c_str() + head.size()), 1e-12) << message;
}

TEST_F(SparseSolverTest, RealWrapperAndOrdering) {
    // [[4, 1], [2, 3]] in column form: Ap, Ai by columns.
    int Ap[] = {0, 2, 4};
    int Ai[] = {0, 1, 0, 1};
    double Ax[] = {4, 2, 1, 3};
    KLU<double> klu;
    ASSERT_TRUE(klu.analyze(2, Ap, Ai));
    ASSERT_TRUE(klu.factorize(Ap, Ai, Ax));
    double B[] = {6, 8};  // x = (1, 2)
    ASSERT_NE(0, klu.solve(2, 1, B));
    EXPECT_NEAR(1.0, B[0], 1e-14);
    EXPECT_NEAR(2.0, B[1], 1e-14);
    double T[] = {8, 7};  // A^T x = (8, 7): x = (1, 2)
    ASSERT_NE(0, klu.solveTransposed(2, 1, T));
    EXPECT_NEAR(1.0, T[0], 1e-14);
    EXPECT_NEAR(2.0, T[1], 1e-14);
    EXPECT_GT(klu.getConditionNumber(Ap, Ax), 1.0);
    EXPECT_EQ("KLU_OK", std::string(klu.getLastErrorMsg().get()));
    double Ax2[] = {8, 4, 2, 6};
    ASSERT_NE(0, klu.refactorize(Ap, Ai, Ax2));
    klu.clear();
    EXPECT_FALSE(klu.hasFactorization());
    EXPECT_EQ(0, klu.solve(2, 1, B));
    EXPECT_EQ("KLU_INVALID", std::string(klu.getLastErrorMsg().get()));

    KLU<Complex<double>> z;
    EXPECT_EQ(-1.0, z.getConditionNumber(Ap, Ax));

    AMD amd;
    int P[2] = {-1, -1};
    double control[5] = {10.0, 1.0, 0, 0, 0};  // AMD's defaults: dense 10, aggressive on
    double info[20];
    EXPECT_EQ(0, amd.amd_order(2, Ap, Ai, P, control, info));
    EXPECT_EQ(1, P[0] + P[1]);
}

TEST(KluStatusText, Table) {
    struct Case {
        int status;
        char const* text;
    } const cases[] = {{0, "KLU_OK"},       {1, "KLU_SINGULAR"}, {-2, "KLU_OUT_OF_MEMORY"},
                       {-3, "KLU_INVALID"}, {-4, "KLU_TOO_LARGE"}, {-1, "-1"}, {7, "7"}};
    for (Case const& c : cases) EXPECT_EQ(c.text, std::string(KLUBase::kluStatusToString(c.status).get()));
}

}  // namespace
