// SparseSolver: solves A x = b for a SparseMatrix<Complex<double>> A through KLU. factorize
// analyses the pattern and factorises once; refactorize takes new values on the same pattern and
// solve takes one right-hand side, and neither allocates (solve allocates x only when x does
// not yet have b's shape). A singular or ill-conditioned matrix, a changed pattern, a size
// mismatch or a non-finite solution is a failure, never a silent NaN; getLastErrorMsg says which,
// with KLU's status. Failures of factorize are logged; refactorize and solve log nothing (they
// may run on a real-time thread).
// Results: non-zero on success, 0 on failure (the library's convention).
// Not thread-safe: one thread at a time. Owns its KLU object and factorisation.
#pragma once

#include "numeric/Complex.h"
#include "numeric/KLU.h"
#include "numeric/Matrix.h"
#include "numeric/SparseMatrix.h"
#include "system/List.h"
#include "system/String.h"

class SparseSolver {
public:
    SparseSolver();
    ~SparseSolver();
    SparseSolver(SparseSolver const&) = delete;
    SparseSolver& operator=(SparseSolver const&) = delete;

    // Analyses and factorises A (its segments taken as rows).
    int factorize(SparseMatrix<Complex<double>> const& A);
    // New values of A on the pattern factorize saw (compared entry by entry).
    int refactorize(SparseMatrix<Complex<double>> const& A);
    // x = A^-1 b for one right-hand side (a column or a row of the factorised size); x and b may
    // be the same matrix.
    int solve(Matrix<Complex<double>>& x, Matrix<Complex<double>> const& b);

    // Factorisations whose pivot ratio min|U(k,k)|/max|U(k,k)| falls below this are refused as
    // ill-conditioned; the double epsilon by default.
    void setMinimumPivotRatio(double ratio) { mMinPivotRatio = ratio; }
    // Why the last failed call failed; "" after a success.
    String getLastErrorMsg() const;

private:
    enum Fault { NONE, LIBRARY, OUT_OF_MEMORY, NOT_BUILT, NOT_FACTORIZED, PATTERN_CHANGED, ILL_CONDITIONED, SIZE_MISMATCH, NOT_FINITE };
    int fail(Fault fault);
    int checkPivots();
    bool samePattern(SparseMatrix<Complex<double>> const& A) const;

    KLU<Complex<double>>* mKlu;
    int mSize;
    // The factorised pattern, to refuse another one in refactorize.
    List<int> mRows;
    List<int> mColumns;
    double mMinPivotRatio;
    double mLastPivotRatio;
    Fault mFault;
    bool mFactorized;
};
