// The sparse LU factorisation of the system: thin wrappers over the KLU library for real and
// complex systems (KLU<double>, KLU<Complex<double>>), the AMD ordering (AMD), and loadKLULib,
// which loads the library once per process from "libKLU.so" in the module folder (the settings'
// libraryPath), by absolute path only. KLU is reached only through process-wide entry points
// that start as stubs reporting failure (0, null, or -1 for amd_order), so without the library
// every operation fails: nothing looks like success.
//
// Results follow the library: analyze/factorize give true on success, refactorize and the solves
// give non-zero on success and 0 on failure; getLastErrorMsg says why. None of them allocates
// except analyze and factorize.
// Thread-safety: loadKLULib may be called from any thread (the first call loads, the others
// wait for it). One KLU object is used by one thread at a time.
// Ownership: a KLU owns its symbolic and numeric objects and frees them in clear() and its
// destructor; the arrays passed in stay the caller's and must outlive the call only.
#pragma once

#include <cstddef>

#include "numeric/Complex.h"
#include "system/String.h"
#include "system/Types.h"

// Storage for the library's common (control and statistics) structure, of the size the shim
// reports (checked when the library loads); only its status, rcond and condest are read here.
struct alignas(8) KluCommon {
    static constexpr std::size_t SIZE = 160;
    unsigned char bytes[SIZE];
};

// The name of the library in the module folder: "libKLU.so".
String getKLULibName();
// Loads the library and fills the entry points on the first call; later calls do nothing.
// A missing or unusable library is logged and leaves the stubs; a failed load is not retried.
void loadKLULib();
// True when the library loaded and passed its checks (so the entry points are KLU's).
bool isKLULibLoaded();

class KLUBase {
public:
    // The library's status codes: "KLU_OK", "KLU_SINGULAR", "KLU_OUT_OF_MEMORY", "KLU_INVALID",
    // "KLU_TOO_LARGE", else the number.
    static String kluStatusToString(int status);

    // The library's status after the last call ("KLU_OK" ...); the library being absent is said so.
    String getLastErrorMsg() const;
    int getStatus() const;
    bool hasFactorization() const { return symbolic != nullptr && numeric != nullptr; }
    // The library's row scaling for the next calls: 2 (each row by its largest magnitude, the
    // default), 1 (by its sum), 0 (none) or -1 (none, and the input is not checked either).
    void setScaling(int scale);

protected:
    KLUBase();
    ~KLUBase();
    KLUBase(KLUBase const&) = delete;
    KLUBase& operator=(KLUBase const&) = delete;
    void* commonPtr() const { return const_cast<KluCommon*>(&common); }
    void freeSymbolic();

    mutable KluCommon common;
    void* symbolic;
    void* numeric;
};

// T is double or Complex<double>. Value arrays (Ax, B) are doubles; for Complex<double> they are
// interleaved real and imaginary parts.
template <class T>
class KLU : public KLUBase {
public:
    KLU() {}
    ~KLU() { clear(); }

    // Frees what is held, then symbolic = analysis of the n x n pattern (column pointers Ap, row
    // indices Ai); true when done.
    bool analyze(int n, int const* Ap, int const* Ai);
    // numeric = factorisation with the stored analysis; true when done.
    bool factorize(int const* Ap, int const* Ai, double const* Ax);
    // New values on the factorised pattern; non-zero on success.
    int refactorize(int const* Ap, int const* Ai, double const* Ax);
    // Solves A X = B in place (ldim rows between right-hand sides, nrhs of them); non-zero on success.
    int solve(int ldim, int nrhs, double* B) const;
    // Solves A^T X = B in place (the plain transpose, not the conjugate one); non-zero on success.
    int solveTransposed(int ldim, int nrhs, double* B) const;
    // The library's condition estimate for double; -1.0 on failure and always for Complex<double>.
    double getConditionNumber(int const* Ap, double const* Ax) const;
    // min |U(k,k)| / max |U(k,k)| of the factorisation (a cheap singularity test, O(n), no
    // allocation); 0 for a zero or NaN pivot, -1.0 when there is no factorisation.
    double getReciprocalPivotRatio() const;
    // A lower bound of that ratio without a modulus (each pivot's |re| + |im|, within sqrt 2 of
    // its modulus), read from the factors directly; -1.0 when a pivot is zero or not finite,
    // there is no factorisation or the library gives no access to its pivots.
    double getPivotRatioBound() const;
    // Frees numeric, then symbolic.
    void clear();
};

extern template class KLU<double>;
extern template class KLU<Complex<double>>;

class AMD {
public:
    AMD();
    // The library's amd_order result unchanged (0 is AMD_OK; the stub gives -1).
    int amd_order(int n, int const* Ap, int const* Ai, int* P, double* Control, double* Info) const;
};
