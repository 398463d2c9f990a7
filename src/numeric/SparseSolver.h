// SparseSolver: solves A x = b for a SparseMatrix<Complex<double>> A through KLU. factorize
// analyses the pattern and factorises once; refactorize takes new values on the same pattern and
// solve takes one right-hand side, and neither allocates (solve allocates x only when x does
// not yet have b's shape). Every factorisation has its condition estimated (the 1-norm condition
// of the row-scaled matrix, by a few solves): a matrix whose condition times the double epsilon
// exceeds the accuracy the results need cannot be solved to it (its entries already lost the
// digits that decide the answer) and is refused. A refactorisation whose values moved little from
// those of the last estimate is bounded from that estimate and the size of the change (a pass
// over the entries that moved since, no solve); only a change the bound cannot clear is
// estimated again. Its pivots are first checked by a bound of their ratio that needs no modulus.
// Values identical to those of the standing factorisation (a network whose inputs held still)
// keep it: the factors would come out the same. The library is handed the matrix with its rows
// already scaled as it would scale them itself (each column of A, a row of KLU's transposed
// view, divided by its largest modulus): a refactorisation measures and divides again only the
// columns whose values changed, and the factors and solutions come out bit for bit as with the
// library's own scaling. A singular or ill-conditioned matrix, a changed pattern, a size mismatch
// or a non-finite solution is a failure, never a silent NaN or a wrong number; getLastErrorMsg
// says which, with KLU's status. Failures of factorize are logged; refactorize and solve log
// nothing (they may run on a real-time thread).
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
    // be the same matrix. Any other shape of b is refused before x is touched.
    int solve(Matrix<Complex<double>>& x, Matrix<Complex<double>> const& b);

    // Factorisations whose pivot ratio min|U(k,k)|/max|U(k,k)| falls below this are refused as
    // ill-conditioned; the double epsilon by default.
    void setMinimumPivotRatio(double ratio) { mMinPivotRatio = ratio; }
    // The relative accuracy the solutions need: factorisations whose condition estimate exceeds
    // it divided by the double epsilon are refused as ill-conditioned.
    static constexpr double DEFAULT_ACCURACY = 1e-6;
    void setAccuracy(double relative) { mAccuracy = relative; }
    // The last factorisation's condition estimate; -1 before any.
    double getLastCondition() const { return mLastCondition; }
    // The full condition estimates made since the last factorize (a refactorisation the bound
    // clears makes none).
    int getConditionEstimateCount() const { return mEstimates; }
    // Why the last failed call failed; "" after a success.
    String getLastErrorMsg() const;

private:
    enum Fault { NONE, LIBRARY, OUT_OF_MEMORY, NOT_BUILT, NOT_FACTORIZED, PATTERN_CHANGED, ILL_CONDITIONED, SIZE_MISMATCH, NOT_FINITE };
    int fail(Fault fault);
    int checkPivots();
    int checkCondition(SparseMatrix<Complex<double>> const& A);
    // The perturbation bound of the condition from the last estimate; 1 when it clears A.
    bool conditionCovered(SparseMatrix<Complex<double>> const& A);
    bool driftCovered(SparseMatrix<Complex<double>> const& A);
    bool coveredBy(double normE);
    bool reserveScratch();
    // y = (R^-1 A)^-1 y or (R^-1 A)^-H y in place (R the row scale).
    bool solveScaled(Complex<double>* y, bool adjoint);
    bool samePattern(SparseMatrix<Complex<double>> const& A) const;
    // The column index, scale and scaled values of A (sized n and nnz; false when out of memory).
    bool buildScale(SparseMatrix<Complex<double>> const& A);
    // Brings the scale and scaled values up to A, touching only the entries that changed.
    // The number of entries that changed since the last factorisation or refactorisation.
    int rescale(SparseMatrix<Complex<double>> const& A);
    void rescaleAll(SparseMatrix<Complex<double>> const& A);
    double columnScale(Complex<double> const* values, int column) const;
    // The library's solves on the scaled factors, undoing the scale: A y = b and A^T y = b in place.
    bool kluSolveTransposed(Complex<double>* y);
    bool kluSolve(Complex<double>* y);

    KLU<Complex<double>>* mKlu;
    int mSize;
    // The factorised pattern, to refuse another one in refactorize.
    List<int> mRows;
    List<int> mColumns;
    // The condition estimate's scratch (sized n at factorize; nothing is allocated after it).
    List<double> mRowScale;
    List<double> mColumnSum;
    List<Complex<double>> mEstimate;
    // What the last accepted estimate saw: the values, ||R^-1 A||_1 and ||(R^-1 A)^-1||_1 (R in
    // mRowScale). Valid only while mCovered holds.
    List<Complex<double>> mReference;
    double mReferenceNorm;
    double mReferenceInverseNorm;
    bool mCovered;
    double mMinPivotRatio;
    double mLastPivotRatio;
    double mAccuracy;
    double mLastCondition;
    int mEstimates;
    Fault mFault;
    bool mFactorized;
    // The values the scaled matrix was last made from, factorised or refused (sized at
    // factorize); while mFactorized holds, those of the standing factorisation.
    List<Complex<double>> mFactored;
    // Per column of A: where its entries sit in the values (mColumnStart[j] .. mColumnStart[j + 1]
    // into mColumnEntry, in increasing position), its scale, and a mark while a rescale runs.
    List<int> mColumnStart;
    List<int> mColumnEntry;
    List<double> mScale;
    List<unsigned char> mColumnMark;
    // A's values divided by their column's scale: what the library factorises.
    List<Complex<double>> mScaled;
    // The positions a rescale found changed (sized nnz), and the row of each position.
    List<int> mChanged;
    List<int> mEntryRow;
    // The positions whose values may differ from mReference (each once, flagged in mDrifted),
    // in increasing order while mDriftSorted; the bound may use them alone while mDriftExact.
    List<int> mDrift;
    List<unsigned char> mDrifted;
    int mDriftCount;
    bool mDriftSorted;
    bool mDriftExact;
    // Every entry may have drifted: the bound takes them all (the list stops growing).
    bool mDriftAll;
    // The drift's norm, taken by a rescale of every entry for the refactorisation it precedes.
    double mDriftNorm;
    bool mDriftNormValid;
};
