#include "numeric/SparseSolver.h"

#include <cmath>
#include <cstring>
#include <new>

#include "system/Log.h"
#include "system/Memory.h"
#include "system/TypeTraits.h"

namespace {
inline double const* asDoubles(Complex<double> const* z) { return reinterpret_cast<double const*>(z); }
inline double* asDoubles(Complex<double>* z) { return reinterpret_cast<double*>(z); }
}  // namespace

SparseSolver::SparseSolver()
    : mKlu(new (std::nothrow) KLU<Complex<double>>()),
      mSize(0),
      mMinPivotRatio(TypeTraits<double>::EPSILON),
      mLastPivotRatio(-1.0),
      mFault(NONE),
      mFactorized(false) {}

SparseSolver::~SparseSolver() { delete mKlu; }

int SparseSolver::fail(Fault fault) {
    mFault = fault;
    return 0;
}

String SparseSolver::getLastErrorMsg() const {
    switch (mFault) {
        case NONE: return String();
        case LIBRARY: return mKlu->getLastErrorMsg();
        case OUT_OF_MEMORY: return String("out of memory");
        case NOT_BUILT: return String("the matrix was never built");
        case NOT_FACTORIZED: return String("no factorisation: factorize first");
        case PATTERN_CHANGED: return String("the matrix pattern differs from the factorised one");
        case ILL_CONDITIONED:
            return String::format("ill-conditioned matrix: pivot ratio %0 below %1 (%2)", mLastPivotRatio,
                                  mMinPivotRatio, mKlu->getLastErrorMsg());
        case SIZE_MISMATCH: return String("right-hand side does not match the factorised size");
        case NOT_FINITE: return String("solution not finite");
    }
    return String();
}

int SparseSolver::checkPivots() {
    mLastPivotRatio = mKlu->getReciprocalPivotRatio();
    // NaN compares false, so it is refused too.
    if (!(mLastPivotRatio >= mMinPivotRatio)) {
        mFactorized = false;
        return fail(ILL_CONDITIONED);
    }
    mFault = NONE;
    return 1;
}

int SparseSolver::factorize(SparseMatrix<Complex<double>> const& A) {
    mFactorized = false;
    if (mKlu == nullptr) return fail(OUT_OF_MEMORY);
    mSize = A.getSize();
    mRows.setEmpty();
    mColumns.setEmpty();
    int ok = 0;
    if (A.getRows() == nullptr) {
        mKlu->clear();
        ok = fail(NOT_BUILT);
    } else if (!mRows.appendItems(A.getRows(), mSize + 1) ||
        !mColumns.appendItems(A.getColumns(), A.getNumElements())) {
        mKlu->clear();
        ok = fail(OUT_OF_MEMORY);
    } else if (!mKlu->analyze(mSize, A.getRows(), A.getColumns()))
        ok = fail(LIBRARY);
    else if (!mKlu->factorize(A.getRows(), A.getColumns(), asDoubles(A.getValues())))
        ok = fail(LIBRARY);
    else
        ok = checkPivots();
    if (ok == 0) {
        Log::error("Sparse factorisation of a %0 x %0 matrix failed: %1", mSize, getLastErrorMsg());
        return 0;
    }
    mFactorized = true;
    return 1;
}

bool SparseSolver::samePattern(SparseMatrix<Complex<double>> const& A) const {
    if (A.getRows() == nullptr || A.getSize() != mSize || A.getNumElements() != mColumns.getCount()) return false;
    return std::memcmp(A.getRows(), mRows.getBegin(), sizeof(int) * (mSize + 1)) == 0 &&
           (mColumns.isEmpty() ||
            std::memcmp(A.getColumns(), mColumns.getBegin(), sizeof(int) * mColumns.getCount()) == 0);
}

int SparseSolver::refactorize(SparseMatrix<Complex<double>> const& A) {
    if (mKlu == nullptr) return fail(OUT_OF_MEMORY);
    if (!mKlu->hasFactorization()) return fail(NOT_FACTORIZED);
    if (!samePattern(A)) return fail(PATTERN_CHANGED);
    mFactorized = false;
    if (mKlu->refactorize(A.getRows(), A.getColumns(), asDoubles(A.getValues())) == 0) return fail(LIBRARY);
    if (checkPivots() == 0) return 0;
    mFactorized = true;
    return 1;
}

int SparseSolver::solve(Matrix<Complex<double>>& x, Matrix<Complex<double>> const& b) {
    if (mKlu == nullptr) return fail(OUT_OF_MEMORY);
    if (!mFactorized) return fail(NOT_FACTORIZED);
    if (&x != &b) {
        if (x.getRows() != b.getRows() || x.getColumns() != b.getColumns() || x.getBuffer() == nullptr) {
            if (x.resize(b.getRows(), b.getColumns()) != STATUS_SUCCESS) return fail(SIZE_MISMATCH);
        }
        MemSize count = static_cast<MemSize>(b.getRows()) * static_cast<MemSize>(b.getColumns());
        if (count > 0) Memory::rawCopy(b.getBuffer(), count * sizeof(Complex<double>), x.getBuffer());
    }
    int n = x.getRows() == 1 ? x.getColumns() : x.getColumns() == 1 ? x.getRows() : x.getColumns();
    if (n != mSize || x.getBuffer() == nullptr) return fail(SIZE_MISMATCH);
    // The segments are rows, so KLU holds the factors of A^T: its transposed solve gives A x = b.
    if (mKlu->solveTransposed(n, 1, asDoubles(x.getBuffer())) == 0) return fail(LIBRARY);
    Complex<double> const* v = x.getBuffer();
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i].real) || !std::isfinite(v[i].imaginary)) return fail(NOT_FINITE);
    mFault = NONE;
    return 1;
}
