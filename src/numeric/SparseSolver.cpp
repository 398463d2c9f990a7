#include "numeric/SparseSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "system/Log.h"
#include "system/Memory.h"
#include "system/TypeTraits.h"

namespace {
inline double const* asDoubles(Complex<double> const* z) { return reinterpret_cast<double const*>(z); }
inline double* asDoubles(Complex<double>* z) { return reinterpret_cast<double*>(z); }
// |re| + |im|: within a factor sqrt 2 of the modulus and far cheaper (no hypot) on the step path.
inline double size1(Complex<double> const& z) { return std::fabs(z.real) + std::fabs(z.imaginary); }
// Bitwise, so that a NaN or a signed zero never passes for an unchanged value.
inline bool sameBits(Complex<double> const& x, Complex<double> const& y) { return std::memcmp(&x, &y, sizeof(x)) == 0; }
inline bool sameBits(double x, double y) { return std::memcmp(&x, &y, sizeof(x)) == 0; }
inline Complex<double> divided(Complex<double> const& z, double s) { return Complex<double>(z.real / s, z.imaginary / s); }
// The larger of two magnitudes, NaN if either is: std::fmax drops a NaN, and a NaN value in the
// matrix would then leave a finite norm that clears the condition check.
inline double largerOrNaN(double a, double b) { return b > a || b != b ? b : a; }
// The modulus as the library takes it for its scale (the larger part times sqrt(1 + r^2), r the
// ratio of the parts), not libm's hypot, whose last bit can differ: the scale must be its own.
inline double libraryModulus(double x, double y) {
    x = std::fabs(x);
    y = std::fabs(y);
    if (x < y) std::swap(x, y);
    if (x + y == x) return x;
    double r = y / x;
    return x * std::sqrt(1.0 + r * r);
}
}  // namespace

SparseSolver::SparseSolver()
    : mKlu(new (std::nothrow) KLU<Complex<double>>()),
      mSize(0),
      mReferenceNorm(0.0),
      mReferenceInverseNorm(0.0),
      mCovered(false),
      mMinPivotRatio(TypeTraits<double>::EPSILON),
      mLastPivotRatio(-1.0),
      mAccuracy(DEFAULT_ACCURACY),
      mLastCondition(-1.0),
      mEstimates(0),
      mFault(NONE),
      mFactorized(false),
      mDriftCount(0),
      mDriftSorted(true),
      mDriftExact(false),
      mDriftAll(false),
      mDriftNorm(0.0),
      mDriftNormValid(false) {}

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
            if (mLastCondition < 0 || !(mLastPivotRatio >= mMinPivotRatio))
                return String::format("ill-conditioned matrix: pivot ratio %0 below %1 (%2)", mLastPivotRatio,
                                      mMinPivotRatio, mKlu->getLastErrorMsg());
            return String::format(
                "ill-conditioned matrix: condition estimate %0 leaves less than the relative accuracy %1 in "
                "the solution (its admittances span too wide a range to be solved together)",
                mLastCondition, mAccuracy);
        case SIZE_MISMATCH: return String("right-hand side does not match the factorised size");
        case NOT_FINITE: return String("solution not finite");
    }
    return String();
}

int SparseSolver::checkPivots() {
    mLastCondition = -1.0;
    // A bound that clears the minimum decides as the ratio would; only one that does not is
    // worth the ratio's modulus per pivot (and the ratio is what a refusal reports).
    double bound = mKlu->getPivotRatioBound();
    if (bound >= mMinPivotRatio) {
        mLastPivotRatio = bound;
        mFault = NONE;
        return 1;
    }
    mLastPivotRatio = mKlu->getReciprocalPivotRatio();
    // NaN compares false, so it is refused too.
    if (!(mLastPivotRatio >= mMinPivotRatio)) {
        mFactorized = false;
        return fail(ILL_CONDITIONED);
    }
    mFault = NONE;
    return 1;
}

bool SparseSolver::reserveScratch() {
    mCovered = false;
    mRowScale.setEmpty();
    mColumnSum.setEmpty();
    mEstimate.setEmpty();
    mReference.setEmpty();
    mFactored.setEmpty();
    mColumnStart.setEmpty();
    mColumnEntry.setEmpty();
    mScale.setEmpty();
    mColumnMark.setEmpty();
    mScaled.setEmpty();
    mChanged.setEmpty();
    mEntryRow.setEmpty();
    mDrift.setEmpty();
    mDrifted.setEmpty();
    mDriftCount = 0;
    mDriftSorted = true;
    mDriftAll = false;
    mDriftNormValid = false;
    int elements = mColumns.getCount();
    return mRowScale.addItems(mSize) != nullptr && mColumnSum.addItems(mSize) != nullptr &&
           mEstimate.addItems(mSize) != nullptr && mColumnStart.addItems(mSize + 1) != nullptr &&
           mScale.addItems(mSize) != nullptr && mColumnMark.addItems(mSize) != nullptr &&
           // The changed positions, and the column cursors while the index is built.
           (elements + mSize == 0 || mChanged.addItems(elements > mSize ? elements : mSize) != nullptr) &&
           (elements == 0 || (mReference.addItems(elements) != nullptr && mFactored.addItems(elements) != nullptr &&
                              mColumnEntry.addItems(elements) != nullptr && mScaled.addItems(elements) != nullptr &&
                              mEntryRow.addItems(elements) != nullptr && mDrift.addItems(elements) != nullptr &&
                              mDrifted.addItems(elements) != nullptr));
}

// The library's own row scaling, as it would do it on its view of the matrix (A^T, so its rows
// are A's columns): the largest modulus of the column in the order the library meets its
// entries, 1 for a column of zeros.
double SparseSolver::columnScale(Complex<double> const* values, int column) const {
    int const* entry = mColumnEntry.getBegin();
    double s = 0.0;
    for (int p = mColumnStart[column]; p < mColumnStart[column + 1]; ++p) {
        Complex<double> const& z = values[entry[p]];
        double m = libraryModulus(z.real, z.imaginary);
        s = s > m ? s : m;
    }
    return s == 0.0 ? 1.0 : s;
}

bool SparseSolver::buildScale(SparseMatrix<Complex<double>> const& A) {
    int n = mSize;
    int elements = A.getNumElements();
    int const* rows = A.getRows();
    int const* columns = A.getColumns();
    Complex<double> const* values = A.getValues();
    int* start = mColumnStart.getBegin();
    for (int j = 0; j <= n; ++j) start[j] = 0;
    for (int k = 0; k < elements; ++k) ++start[columns[k] + 1];
    for (int j = 0; j < n; ++j) start[j + 1] += start[j];
    // Positions filled row by row, so each column lists its entries in increasing position.
    int* next = mChanged.getBegin();
    for (int j = 0; j < n; ++j) next[j] = start[j];
    for (int i = 0; i < n; ++i)
        for (int k = rows[i]; k < rows[i + 1]; ++k) {
            mColumnEntry[next[columns[k]]++] = k;
            mEntryRow[k] = i;
            mDrifted[k] = 0;
        }
    for (int j = 0; j < n; ++j) {
        mScale[j] = columnScale(values, j);
        mColumnMark[j] = 0;
    }
    for (int k = 0; k < elements; ++k) mScaled[k] = divided(values[k], mScale[columns[k]]);
    if (elements > 0)
        Memory::rawCopy(values, static_cast<MemSize>(elements) * sizeof(Complex<double>), mFactored.getBegin());
    return true;
}

int SparseSolver::rescale(SparseMatrix<Complex<double>> const& A) {
    int elements = A.getNumElements();
    Complex<double> const* values = A.getValues();
    Complex<double>* seen = mFactored.getBegin();
    int const* column = mColumns.getBegin();
    int const* entry = mColumnEntry.getBegin();
    int const* start = mColumnStart.getBegin();
    int* changed = mChanged.getBegin();
    unsigned char* mark = mColumnMark.getBegin();
    double* scale = mScale.getBegin();
    Complex<double>* scaled = mScaled.getBegin();
    mDriftNormValid = false;
    int count = 0;
    int const many = elements / 8;
    int k = 0;
    for (; k < elements && count <= many; ++k)
        if (!sameBits(values[k], seen[k])) {
            seen[k] = values[k];
            changed[count++] = k;
            mark[column[k]] = 1;
        }
    if (count > many) {
        // Much moved: the rest is taken without telling the moved entries apart, every scale is
        // made anew, and everything counts as drifted.
        if (k < elements)
            Memory::rawCopy(values + k, static_cast<MemSize>(elements - k) * sizeof(Complex<double>), seen + k);
        for (int c = 0; c < count; ++c) mark[column[changed[c]]] = 0;
        mDriftAll = true;
        rescaleAll(A);
        return count;
    }
    // What moved away from the condition estimate's values since it was made; past a quarter of
    // the entries the bound takes them all, and the list is no longer kept.
    if (!mDriftAll) {
        unsigned char* drifted = mDrifted.getBegin();
        int* drift = mDrift.getBegin();
        for (int c = 0; c < count; ++c)
            if (drifted[changed[c]] == 0) {
                drifted[changed[c]] = 1;
                drift[mDriftCount++] = changed[c];
                mDriftSorted = false;
            }
        if (mDriftCount > elements / 4) mDriftAll = true;
    }
    // A column whose scale moved is divided whole (mark 3); in one whose scale held (mark 2)
    // only the changed entries are.
    for (int c = 0; c < count; ++c) {
        int j = column[changed[c]];
        if (mark[j] != 1) continue;
        mark[j] = 2;
        double s = columnScale(values, j);
        if (sameBits(s, scale[j])) continue;
        mark[j] = 3;
        scale[j] = s;
        for (int p = start[j]; p < start[j + 1]; ++p) scaled[entry[p]] = divided(values[entry[p]], s);
    }
    for (int c = 0; c < count; ++c) {
        int k = changed[c];
        if (mark[column[k]] == 2) scaled[k] = divided(values[k], scale[column[k]]);
    }
    for (int c = 0; c < count; ++c) mark[column[changed[c]]] = 0;
    return count;
}

// Every scale anew in position order (each column still meets its entries in increasing
// position), as cheap as the library's own. While a standing estimate can bound the condition,
// the drift's column sums come along on the dividing pass (in the order the full pass of the
// bound takes them, so they come out the same), sparing the bound its own pass over the values.
void SparseSolver::rescaleAll(SparseMatrix<Complex<double>> const& A) {
    int n = mSize;
    int elements = A.getNumElements();
    Complex<double> const* values = A.getValues();
    int const* column = mColumns.getBegin();
    int const* rows = mRows.getBegin();
    double* scale = mScale.getBegin();
    Complex<double>* scaled = mScaled.getBegin();
    double* largest = mColumnSum.getBegin();
    for (int j = 0; j < n; ++j) largest[j] = 0.0;
    for (int k = 0; k < elements; ++k) {
        double m = libraryModulus(values[k].real, values[k].imaginary);
        largest[column[k]] = largest[column[k]] > m ? largest[column[k]] : m;
    }
    for (int j = 0; j < n; ++j) scale[j] = largest[j] == 0.0 ? 1.0 : largest[j];
    if (!mCovered) {
        for (int k = 0; k < elements; ++k) scaled[k] = divided(values[k], scale[column[k]]);
        return;
    }
    Complex<double> const* reference = mReference.getBegin();
    double const* r = mRowScale.getBegin();
    double* sums = mColumnSum.getBegin();
    for (int j = 0; j < n; ++j) sums[j] = 0;
    bool scaledRows = true;
    for (int i = 0; i < n; ++i) {
        scaledRows = scaledRows && r[i] > 0;
        double inverse = 1.0 / r[i];
        for (int k = rows[i]; k < rows[i + 1]; ++k) {
            scaled[k] = divided(values[k], scale[column[k]]);
            Complex<double> d(values[k].real - reference[k].real, values[k].imaginary - reference[k].imaginary);
            sums[column[k]] += size1(d) * inverse;
        }
    }
    double normE = 0;
    for (int j = 0; j < n; ++j) normE = largerOrNaN(normE, sums[j]);
    // A row without a scale leaves the bound nothing to stand on (the full pass refuses it too).
    mDriftNorm = scaledRows ? normE : std::nan("");
    mDriftNormValid = true;
}

bool SparseSolver::kluSolveTransposed(Complex<double>* y) {
    if (mKlu->solveTransposed(mSize, 1, asDoubles(y)) == 0) return false;
    double const* s = mScale.getBegin();
    for (int i = 0; i < mSize; ++i) y[i] = divided(y[i], s[i]);
    return true;
}

bool SparseSolver::kluSolve(Complex<double>* y) {
    double const* s = mScale.getBegin();
    for (int i = 0; i < mSize; ++i) y[i] = divided(y[i], s[i]);
    return mKlu->solve(mSize, 1, asDoubles(y)) != 0;
}

bool SparseSolver::solveScaled(Complex<double>* y, bool adjoint) {
    double const* r = mRowScale.getBegin();
    if (!adjoint) {
        // (R^-1 A)^-1 y = A^-1 (R y); the segments are rows, so A's solve is KLU's transposed one.
        for (int i = 0; i < mSize; ++i) y[i] = Complex<double>(y[i].real * r[i], y[i].imaginary * r[i]);
        return kluSolveTransposed(y);
    }
    // (R^-1 A)^-H y = R A^-H y = R conj(A^-T conj(y)).
    for (int i = 0; i < mSize; ++i) y[i].imaginary = -y[i].imaginary;
    if (!kluSolve(y)) return false;
    for (int i = 0; i < mSize; ++i) y[i] = Complex<double>(y[i].real * r[i], -y[i].imaginary * r[i]);
    return true;
}

// The 1-norm condition of R^-1 A (R the largest magnitude of each row, so that the scale of a
// row, say across a transformer, does not count) by Hager's estimate of ||(R^-1 A)^-1||_1 with
// Higham's extra test vector; magnitudes are |re| + |im| throughout (the 1-norm of the real
// form, within sqrt 2 of the complex one). The result bounds the relative error that rounding the matrix's
// entries alone puts into the solution (condition times epsilon).
int SparseSolver::checkCondition(SparseMatrix<Complex<double>> const& A) {
    mCovered = false;
    ++mEstimates;
    int n = mSize;
    if (n == 0) return 1;
    int const* rows = A.getRows();
    int const* columns = A.getColumns();
    Complex<double> const* values = A.getValues();
    double* r = mRowScale.getBegin();
    double* sums = mColumnSum.getBegin();
    for (int i = 0; i < n; ++i) sums[i] = 0;
    for (int i = 0; i < n; ++i) {
        r[i] = 0;
        for (int k = rows[i]; k < rows[i + 1]; ++k) r[i] = largerOrNaN(r[i], size1(values[k]));
        double inverse = r[i] > 0 ? 1.0 / r[i] : 0.0;
        for (int k = rows[i]; k < rows[i + 1]; ++k) sums[columns[k]] += size1(values[k]) * inverse;
    }
    double normA = 0;
    for (int j = 0; j < n; ++j) normA = largerOrNaN(normA, sums[j]);

    Complex<double>* x = mEstimate.getBegin();
    auto norm1 = [x, n]() {
        double s = 0;
        for (int i = 0; i < n; ++i) s += size1(x[i]);
        return s;
    };
    for (int i = 0; i < n; ++i) x[i] = Complex<double>(1.0 / n);
    double estimate = 0;
    int last = -1;
    // Hager's iteration settles in two rounds as a rule; a third bounds the step's cost.
    for (int iteration = 0; iteration < 3; ++iteration) {
        if (!solveScaled(x, false)) return fail(LIBRARY);
        double size = norm1();
        if (iteration > 0 && size <= estimate) break;
        estimate = size;
        for (int i = 0; i < n; ++i) {
            double m = size1(x[i]);
            x[i] = m > 0 ? Complex<double>(x[i].real / m, x[i].imaginary / m) : Complex<double>(1.0);
        }
        if (!solveScaled(x, true)) return fail(LIBRARY);
        int j = 0;
        for (int i = 1; i < n; ++i)
            if (size1(x[i]) > size1(x[j])) j = i;
        if (j == last) break;
        last = j;
        for (int i = 0; i < n; ++i) x[i] = Complex<double>();
        x[j] = Complex<double>(1.0);
    }
    for (int i = 0; i < n; ++i)
        x[i] = Complex<double>((i % 2 == 0 ? 1.0 : -1.0) * (1.0 + (n > 1 ? double(i) / (n - 1) : 0.0)));
    if (!solveScaled(x, false)) return fail(LIBRARY);
    estimate = largerOrNaN(estimate, 2.0 * norm1() / (3.0 * n));
    mLastCondition = normA * estimate;
    // NaN compares false, so it is refused too.
    if (!(mLastCondition * TypeTraits<double>::EPSILON <= mAccuracy)) {
        mFactorized = false;
        return fail(ILL_CONDITIONED);
    }
    if (A.getNumElements() == mReference.getCount()) {
        Memory::rawCopy(values, static_cast<MemSize>(A.getNumElements()) * sizeof(Complex<double>),
                        mReference.getBegin());
        mReferenceNorm = normA;
        mReferenceInverseNorm = estimate;
        mCovered = true;
        for (int c = 0; c < mDriftCount; ++c) mDrifted[mDrift[c]] = 0;
        mDriftCount = 0;
        mDriftSorted = true;
        mDriftAll = false;
        // A row scale whose reciprocal overflows makes 0 * inf of an unchanged entry a NaN in
        // the full pass; the drift alone would not see it.
        mDriftExact = true;
        for (int i = 0; i < n; ++i)
            if (!(r[i] > 0) || !std::isfinite(1.0 / r[i])) mDriftExact = false;
    }
    return 1;
}

// With B = R^-1 A0 (the estimate's matrix) and E = R^-1 (A - A0): when ||B^-1|| ||E|| < 1,
// ||(B + E)^-1|| <= ||B^-1|| / (1 - ||B^-1|| ||E||) and ||B + E|| <= ||B|| + ||E||, so their product
// bounds the new condition as well as the estimate bounded the old one. Drift is measured from
// A0, never from the previous step, so small changes cannot add up unseen.
bool SparseSolver::conditionCovered(SparseMatrix<Complex<double>> const& A) {
    if (!mCovered) return false;
    if (mDriftNormValid) return coveredBy(mDriftNorm);
    // The full pass, when much of the matrix moved, costs no more than sorting the drift.
    if (mDriftExact && !mDriftAll) return driftCovered(A);
    int n = mSize;
    int const* rows = A.getRows();
    int const* columns = A.getColumns();
    Complex<double> const* values = A.getValues();
    Complex<double> const* reference = mReference.getBegin();
    double const* r = mRowScale.getBegin();
    double* sums = mColumnSum.getBegin();
    for (int j = 0; j < n; ++j) sums[j] = 0;
    for (int i = 0; i < n; ++i) {
        if (!(r[i] > 0)) return false;
        double inverse = 1.0 / r[i];
        for (int k = rows[i]; k < rows[i + 1]; ++k) {
            Complex<double> d(values[k].real - reference[k].real, values[k].imaginary - reference[k].imaginary);
            sums[columns[k]] += size1(d) * inverse;
        }
    }
    double normE = 0;
    for (int j = 0; j < n; ++j) normE = largerOrNaN(normE, sums[j]);
    return coveredBy(normE);
}

// conditionCovered over the entries that moved since the estimate only: an unchanged entry adds
// an exact zero to its column's sum, so the sums, taken in the same order, come out the same.
bool SparseSolver::driftCovered(SparseMatrix<Complex<double>> const& A) {
    Complex<double> const* values = A.getValues();
    Complex<double> const* reference = mReference.getBegin();
    int const* columns = mColumns.getBegin();
    int const* row = mEntryRow.getBegin();
    double const* r = mRowScale.getBegin();
    double* sums = mColumnSum.getBegin();
    int* drift = mDrift.getBegin();
    if (!mDriftSorted) {
        std::sort(drift, drift + mDriftCount);
        mDriftSorted = true;
    }
    for (int c = 0; c < mDriftCount; ++c) sums[columns[drift[c]]] = 0;
    for (int c = 0; c < mDriftCount; ++c) {
        int k = drift[c];
        double inverse = 1.0 / r[row[k]];
        Complex<double> d(values[k].real - reference[k].real, values[k].imaginary - reference[k].imaginary);
        sums[columns[k]] += size1(d) * inverse;
    }
    double normE = 0;
    for (int c = 0; c < mDriftCount; ++c) normE = largerOrNaN(normE, sums[columns[drift[c]]]);
    return coveredBy(normE);
}

bool SparseSolver::coveredBy(double normE) {
    double product = mReferenceInverseNorm * normE;
    // The bound holds for any product below 1; it grows as the product nears 1, and the limit
    // below decides whether it still clears the accuracy. NaN compares false: a non-finite
    // change is estimated afresh.
    if (!(product < 1.0)) return false;
    double bound = (mReferenceNorm + normE) * mReferenceInverseNorm / (1.0 - product);
    if (!(bound * TypeTraits<double>::EPSILON <= mAccuracy)) return false;
    mLastCondition = bound;
    return true;
}

int SparseSolver::factorize(SparseMatrix<Complex<double>> const& A) {
    mFactorized = false;
    mEstimates = 0;
    if (mKlu == nullptr) return fail(OUT_OF_MEMORY);
    mSize = A.getSize();
    mRows.setEmpty();
    mColumns.setEmpty();
    int ok = 0;
    if (A.getRows() == nullptr) {
        mKlu->clear();
        ok = fail(NOT_BUILT);
    } else if (!mRows.appendItems(A.getRows(), mSize + 1) ||
        !mColumns.appendItems(A.getColumns(), A.getNumElements()) || !reserveScratch() || !buildScale(A)) {
        mKlu->clear();
        ok = fail(OUT_OF_MEMORY);
    } else if (!mKlu->analyze(mSize, A.getRows(), A.getColumns()))
        ok = fail(LIBRARY);
    else if (mKlu->setScaling(0), !mKlu->factorize(A.getRows(), A.getColumns(), asDoubles(mScaled.getBegin())))
        ok = fail(LIBRARY);
    else if (checkPivots() == 0)
        ok = 0;
    else
        ok = checkCondition(A);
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
    // Values identical to the standing factorisation's would give the same factors.
    if (rescale(A) == 0 && mFactorized && A.getNumElements() > 0) {
        mFault = NONE;
        return 1;
    }
    mFactorized = false;
    // The pattern was checked above; the library need not check it again.
    mKlu->setScaling(-1);
    if (mKlu->refactorize(A.getRows(), A.getColumns(), asDoubles(mScaled.getBegin())) == 0) return fail(LIBRARY);
    if (checkPivots() == 0) {
        mCovered = false;
        return 0;
    }
    if (!conditionCovered(A) && checkCondition(A) == 0) return 0;
    mFactorized = true;
    return 1;
}

int SparseSolver::solve(Matrix<Complex<double>>& x, Matrix<Complex<double>> const& b) {
    if (mKlu == nullptr) return fail(OUT_OF_MEMORY);
    if (!mFactorized) return fail(NOT_FACTORIZED);
    // One column or one row of the factorised length; nothing else.
    bool column = b.getColumns() == 1 && b.getRows() == mSize;
    bool row = b.getRows() == 1 && b.getColumns() == mSize && b.getLeading() <= 1;
    if ((!column && !row) || b.getBuffer() == nullptr) return fail(SIZE_MISMATCH);
    int n = mSize;
    if (&x != &b) {
        if (x.getRows() != b.getRows() || x.getColumns() != b.getColumns() || x.getBuffer() == nullptr ||
            x.getLeading() != b.getLeading()) {
            if (x.resize(b.getRows(), b.getColumns()) != STATUS_SUCCESS) return fail(SIZE_MISMATCH);
        }
        Memory::rawCopy(b.getBuffer(), static_cast<MemSize>(n) * sizeof(Complex<double>), x.getBuffer());
    }
    // The segments are rows, so KLU holds the factors of A^T: its transposed solve gives A x = b.
    if (!kluSolveTransposed(x.getBuffer())) return fail(LIBRARY);
    Complex<double> const* v = x.getBuffer();
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i].real) || !std::isfinite(v[i].imaginary)) return fail(NOT_FINITE);
    mFault = NONE;
    return 1;
}
