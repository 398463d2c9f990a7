/*
 * Loads the KLU shim library at run time and forwards sparse factorisation, solving and ordering
 * to it through the function table gKlu. The table starts with failing stubs; loadOnce replaces
 * them only after the shim's version and structure size have been checked. Constructing a KLU or
 * an AMD triggers the load, so their methods can use the table without testing it. A KLU must be
 * analysed, then factorised, then solved, and the library reports status and estimates through the
 * common structure held in each object.
 */
#include "numeric/KLU.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "framework/reflection/SystemInit.h"
#include "system/File.h"
#include "system/Log.h"
#include "system/Path.h"
#include "system/Posix.h"
#include "system/TypeTraits.h"

namespace {

// KLU's common structure as this layer reads it: the leading fields up to rcond and condest
// (the layout of the KLU headers the shim is built with; the shim reports the full size).
struct CommonView {
    // Field order and types fix the offsets the library writes to. Five doubles take bytes 0 to
    // 39, btf and ordering follow at 40 and 44, and so scale sits at 48.
    double tol, memgrow, initmem_amd, initmem, maxwork;
    int btf, ordering, scale;
    // Pointer alignment leaves four bytes of padding after scale, putting this at 56, user_data at
    // 64, halt_if_singular at 72 and status at 76 with 8-byte pointers.
    void* user_order;
    void* user_data;
    int halt_if_singular;
    int status;
    int nrealloc, structural_rank, numerical_rank, singular_col, noffdiag;
    double flops, rcond, condest;
};
// These checks stop the build when a field this layer uses moves, instead of letting it read a
// neighbouring field.
static_assert(offsetof(CommonView, scale) == 48, "KLU common: scale");
static_assert(offsetof(CommonView, status) == 76, "KLU common: status");
static_assert(offsetof(CommonView, rcond) == 112, "KLU common: rcond");
static_assert(offsetof(CommonView, condest) == 120, "KLU common: condest");
static_assert(sizeof(CommonView) <= KluCommon::SIZE, "KLU common fits its storage");

CommonView& view(KluCommon& c) { return *reinterpret_cast<CommonView*>(c.bytes); }

// Symbols arrive as untyped addresses, so the compiler cannot check these signatures against the
// library; each must match the C function it is cast to. The library's structures are passed as
// void*.
typedef int (*DefaultsFn)(void*);
typedef int (*FreeFn)(void**, void*);
typedef void* (*AnalyzeFn)(int, int*, int*, void*);
typedef int (*AmdOrderFn)(int, int const*, int const*, int*, double*, double*);
typedef void* (*FactorFn)(int*, int*, double*, void*, void*);
typedef int (*RefactorFn)(int*, int*, double*, void*, void*, void*);
typedef int (*SolveFn)(void*, void*, int, int, double*, void*);
// Unlike the real solve, the complex transposed solve takes one more int before the common
// structure, which selects the conjugate transpose.
typedef int (*ZTSolveFn)(void*, void*, int, int, double*, int, void*);
typedef int (*CondestFn)(int*, double*, void*, void*, void*);
typedef int (*RcondFn)(void*, void*, void*);
typedef void const* (*PivotsFn)(void const*, int*);

// Stubs: every one reports failure (FALSE, null, or an AMD error code).
int stubDefaults(void*) { return 0; }
int stubFree(void**, void*) { return 0; }
void* stubAnalyze(int, int*, int*, void*) { return nullptr; }
// AMD_OK is 0, so the 0 that means failure in the other int stubs would read as success here.
int stubAmdOrder(int, int const*, int const*, int*, double*, double*) { return -1; }
void* stubFactor(int*, int*, double*, void*, void*) { return nullptr; }
int stubRefactor(int*, int*, double*, void*, void*, void*) { return 0; }
int stubSolve(void*, void*, int, int, double*, void*) { return 0; }
int stubZTSolve(void*, void*, int, int, double*, int, void*) { return 0; }
int stubCondest(int*, double*, void*, void*, void*) { return 0; }
int stubRcond(void*, void*, void*) { return 0; }
void const* stubPivots(void const*, int*) { return nullptr; }

// The stubs are default member values, so gKlu is ready at constant initialisation. A KLU built
// during another file's static initialisation finds a filled table, and no later initialiser
// overwrites resolved pointers.
struct EntryPoints {
    DefaultsFn klu_defaults = &stubDefaults;
    FreeFn klu_free_symbolic = &stubFree;
    AnalyzeFn klu_analyze = &stubAnalyze;
    AmdOrderFn amd_order = &stubAmdOrder;
    FreeFn klu_z_free_numeric = &stubFree;
    FactorFn klu_z_factor = &stubFactor;
    RefactorFn klu_z_refactor = &stubRefactor;
    SolveFn klu_z_solve = &stubSolve;
    FreeFn klu_free_numeric = &stubFree;
    FactorFn klu_factor = &stubFactor;
    RefactorFn klu_refactor = &stubRefactor;
    SolveFn klu_solve = &stubSolve;
    CondestFn klu_condest = &stubCondest;
    // Beyond the classic set: the transposed solves and the pivot ratio.
    ZTSolveFn klu_z_tsolve = &stubZTSolve;
    SolveFn klu_tsolve = &stubSolve;
    RcondFn klu_z_rcond = &stubRcond;
    RcondFn klu_rcond = &stubRcond;
    // The shim's own access to a factorisation's pivots.
    PivotsFn pivots = &stubPivots;
};

// Written once inside the loader's call_once, read after it by every user (each passes it).
EntryPoints gKlu;
bool gLoaded = false;
std::once_flag gLoadOnce;

constexpr unsigned kShimVersion = 1;

// A symbol the library lacks leaves its slot on the stub, so only the operations using it fail
// while the others work.
template <class Fn>
void resolve(Posix::Lib const& lib, char const* name, Fn& slot) {
    if (void* p = lib.getProc(String(name))) slot = reinterpret_cast<Fn>(p);
}

// Checks the shim's own symbols; the reason when the library is not the one expected.
String checkShim(Posix::Lib const& lib) {
    typedef unsigned (*VersionFn)();
    typedef std::size_t (*SizeFn)();
    VersionFn version = reinterpret_cast<VersionFn>(lib.getProc(String("tavo_klu_shim_version")));
    SizeFn size = reinterpret_cast<SizeFn>(lib.getProc(String("tavo_klu_shim_common_size")));
    if (version == nullptr || size == nullptr) return String("not the project's KLU shim (no version symbols)");
    // The version must match exactly: a shim reporting 2 is refused with "shim version 2, expected
    // 1".
    if (version() != kShimVersion) return String::format("shim version %0, expected %1", version(), kShimVersion);
    // The library writes into KluCommon's fixed 160 bytes through a bare pointer; a larger
    // structure on its side would overrun the object.
    if (size() != KluCommon::SIZE)
        return String::format("KLU common structure of %0 bytes, expected %1", static_cast<U64>(size()),
                              static_cast<U64>(KluCommon::SIZE));
    // An empty text means the library is accepted.
    return String();
}

void loadOnce() {
    // The module folder is the settings' libraryPath, published by System::initialize.
    System::initialize();
    Path folder = Path::getModulePath();
    Path path = folder + getKLULibName();
    if (!folder.isAbsolute())
        Log::error("Could not load KLU library: the module folder %0 is not an absolute path", folder);
    else if (!FileSystem::fileExists(path))
        Log::error("Could not load KLU library, not found at %0", path);
    // A file reported missing above does not end the function. With an absolute folder the load is
    // still tried, and its error text is logged below.
    Posix::Lib lib;
    // Never a bare or relative name: the system's search path would pick another library.
    if (folder.isAbsolute()) lib.load(path);
    if (!lib.isLoaded()) {
        Log::error("Error loading KLU library.");
        if (!lib.getError().isEmpty()) Log::error("%0", lib.getError());
        return;
    }
    // Checked before any slot is filled, so a refused library leaves the whole table on stubs.
    String unusable = checkShim(lib);
    if (!unusable.isEmpty()) {
        Log::error("Error loading KLU library.");
        Log::error("KLU library %0 is unusable: %1", path, unusable);
        return;
    }
    resolve(lib, "klu_defaults", gKlu.klu_defaults);
    resolve(lib, "klu_free_symbolic", gKlu.klu_free_symbolic);
    resolve(lib, "klu_analyze", gKlu.klu_analyze);
    resolve(lib, "amd_order", gKlu.amd_order);
    resolve(lib, "klu_z_free_numeric", gKlu.klu_z_free_numeric);
    resolve(lib, "klu_z_factor", gKlu.klu_z_factor);
    resolve(lib, "klu_z_refactor", gKlu.klu_z_refactor);
    resolve(lib, "klu_z_solve", gKlu.klu_z_solve);
    resolve(lib, "klu_free_numeric", gKlu.klu_free_numeric);
    resolve(lib, "klu_factor", gKlu.klu_factor);
    resolve(lib, "klu_refactor", gKlu.klu_refactor);
    resolve(lib, "klu_solve", gKlu.klu_solve);
    resolve(lib, "klu_condest", gKlu.klu_condest);
    resolve(lib, "klu_z_tsolve", gKlu.klu_z_tsolve);
    resolve(lib, "klu_tsolve", gKlu.klu_tsolve);
    resolve(lib, "klu_z_rcond", gKlu.klu_z_rcond);
    resolve(lib, "klu_rcond", gKlu.klu_rcond);
    resolve(lib, "tavo_klu_shim_pivots", gKlu.pivots);
    // Set last, so it is true only when the checks passed and every lookup has been tried.
    gLoaded = true;
}

// KLU declares its input arrays without const. These casts serve Ap, Ai and Ax, which it only
// reads; B is overwritten and is not const to begin with.
inline int* mut(int const* p) { return const_cast<int*>(p); }
inline double* mut(double const* p) { return const_cast<double*>(p); }

}  // namespace

String getKLULibName() { return String("lib") + "KLU" + Posix::getLibExtension(); }

// A plain return from loadOnce counts as completion for call_once, which makes a failed load final
// for the process.
void loadKLULib() { std::call_once(gLoadOnce, &loadOnce); }

// Passing through call_once first also makes the write to gLoaded visible to the calling thread.
bool isKLULibLoaded() {
    loadKLULib();
    return gLoaded;
}

// --- KLUBase ---

KLUBase::KLUBase() : symbolic(nullptr), numeric(nullptr) {
    loadKLULib();
    // When klu_defaults is still the stub it writes nothing, so zeroing gives every field, status
    // included, a defined value.
    std::memset(common.bytes, 0, sizeof(common.bytes));
    gKlu.klu_defaults(commonPtr());
}

// Frees only symbolic: releasing numeric needs the real or complex function, which the base cannot
// choose. KLU's destructor has already run clear(), so symbolic is null by then.
KLUBase::~KLUBase() { freeSymbolic(); }

void KLUBase::freeSymbolic() {
    if (symbolic != nullptr) gKlu.klu_free_symbolic(&symbolic, commonPtr());
    symbolic = nullptr;
}

String KLUBase::kluStatusToString(int status) {
    switch (status) {
        case 0: return String("KLU_OK");
        case 1: return String("KLU_SINGULAR");
        case -2: return String("KLU_OUT_OF_MEMORY");
        case -3: return String("KLU_INVALID");
        case -4: return String("KLU_TOO_LARGE");
        default: return String::format("%0", status);
    }
}

int KLUBase::getStatus() const { return view(common).status; }

// The setting lives in the common structure, which clear() does not reset, so it carries over to
// later analyses by the same object.
void KLUBase::setScaling(int scale) { view(common).scale = scale; }

String KLUBase::getLastErrorMsg() const {
    // Tested first because without the library the zeroed status would read as KLU_OK.
    if (!gLoaded) return String("KLU library not loaded");
    return kluStatusToString(getStatus());
}

// --- KLU<T> ---

namespace {
// Picks the real or complex entry points for KLU<T>. The functions read gKlu at each call, so they
// see the pointers resolved by the load.
template <class T>
struct Variant;
template <>
struct Variant<double> {
    static constexpr bool HAS_CONDEST = true;
    static FactorFn factor() { return gKlu.klu_factor; }
    static RefactorFn refactor() { return gKlu.klu_refactor; }
    static SolveFn solve() { return gKlu.klu_solve; }
    static FreeFn freeNumeric() { return gKlu.klu_free_numeric; }
    static RcondFn rcond() { return gKlu.klu_rcond; }
    static int tsolve(void* s, void* n, int ldim, int nrhs, double* B, void* c) {
        return gKlu.klu_tsolve(s, n, ldim, nrhs, B, c);
    }
};
template <>
struct Variant<Complex<double>> {
    static constexpr bool HAS_CONDEST = false;
    static FactorFn factor() { return gKlu.klu_z_factor; }
    static RefactorFn refactor() { return gKlu.klu_z_refactor; }
    static SolveFn solve() { return gKlu.klu_z_solve; }
    static FreeFn freeNumeric() { return gKlu.klu_z_free_numeric; }
    static RcondFn rcond() { return gKlu.klu_z_rcond; }
    static int tsolve(void* s, void* n, int ldim, int nrhs, double* B, void* c) {
        // The 0 asks for the plain transpose; a non-zero value would solve with the conjugate
        // transpose.
        return gKlu.klu_z_tsolve(s, n, ldim, nrhs, B, 0, c);
    }
};
}  // namespace

template <class T>
bool KLU<T>::analyze(int n, int const* Ap, int const* Ai) {
    // The old factorisation belongs to the old pattern, so both objects go first. If the analysis
    // fails, the object is left empty.
    clear();
    symbolic = gKlu.klu_analyze(n, mut(Ap), mut(Ai), commonPtr());
    return symbolic != nullptr;
}

template <class T>
bool KLU<T>::factorize(int const* Ap, int const* Ai, double const* Ax) {
    // The old numeric object is released first, so a failed factorisation leaves none rather than
    // a stale one.
    if (numeric != nullptr) Variant<T>::freeNumeric()(&numeric, commonPtr());
    numeric = nullptr;
    if (symbolic == nullptr) return false;
    numeric = Variant<T>::factor()(mut(Ap), mut(Ai), mut(Ax), symbolic, commonPtr());
    return numeric != nullptr;
}

// Keeps the pivot order chosen by factorize. The numeric pointer stays set whatever happens, so
// hasFactorization does not show a failure here; check the result.
template <class T>
int KLU<T>::refactorize(int const* Ap, int const* Ai, double const* Ax) {
    return Variant<T>::refactor()(mut(Ap), mut(Ai), mut(Ax), symbolic, numeric, commonPtr());
}

// Although const, this writes status into the mutable common structure. With ldim 3 the second
// right-hand side starts at B[3], or at B[6] for Complex<double>, since ldim counts entries.
template <class T>
int KLU<T>::solve(int ldim, int nrhs, double* B) const {
    return Variant<T>::solve()(symbolic, numeric, ldim, nrhs, B, commonPtr());
}

template <class T>
int KLU<T>::solveTransposed(int ldim, int nrhs, double* B) const {
    return Variant<T>::tsolve(symbolic, numeric, ldim, nrhs, B, commonPtr());
}

template <class T>
double KLU<T>::getConditionNumber(int const* Ap, double const* Ax) const {
    if (!Variant<T>::HAS_CONDEST) return -1.0;
    // The return value only tells whether the call worked; the estimate itself is left in the
    // common structure.
    if (gKlu.klu_condest(mut(Ap), mut(Ax), symbolic, numeric, commonPtr()) == 0) return -1.0;
    return view(common).condest;
}

template <class T>
double KLU<T>::getReciprocalPivotRatio() const {
    if (!hasFactorization()) return -1.0;
    int ok = Variant<T>::rcond()(symbolic, numeric, commonPtr());
    double r = view(common).rcond;
    // A zero or NaN pivot: the library reports KLU_SINGULAR with rcond 0.
    if (ok == 0) return -1.0;
    return r;
}

template <class T>
double KLU<T>::getPivotRatioBound() const {
    if (!hasFactorization()) return -1.0;
    int n = 0;
    double const* u = static_cast<double const*>(gKlu.pivots(numeric, &n));
    if (u == nullptr || n <= 0) return -1.0;
    // HAS_CONDEST is true only for double, so it also tells the doubles per pivot: one for real,
    // two for complex.
    constexpr int PARTS = Variant<T>::HAS_CONDEST ? 1 : 2;
    // The first accepted pivot sets high above zero, which keeps the final division defined. Real
    // pivots 2 and -8 give 2 / 8 = 0.25, lowered by a tiny factor to stay a lower bound.
    double low = TypeTraits<double>::MAXIMUM, high = 0.0;
    for (int k = 0; k < n; ++k) {
        double m = std::fabs(u[k * PARTS]);
        // For pivots 3+4i and 1 the sums are 7 and 1, giving 1 / 7 * 0.7071, about 0.101, below
        // the true ratio 1 / 5.
        if (PARTS == 2) m += std::fabs(u[k * PARTS + 1]);
        // NaN compares false, so it is refused too.
        if (!(m > 0.0) || !(m <= TypeTraits<double>::MAXIMUM)) return -1.0;
        low = m < low ? m : low;
        high = m > high ? m : high;
    }
    // The modulus lies between |re| + |im| over sqrt 2 and |re| + |im|; 0.7071 stays below
    // 1 / sqrt 2 by more than the rounding of the sums and the quotient.
    return PARTS == 2 ? low / high * 0.7071 : low / high * (1.0 - 1e-12);
}

template <class T>
void KLU<T>::clear() {
    // Numeric must be freed here, with the function for T, before the base releases the analysis.
    if (numeric != nullptr) Variant<T>::freeNumeric()(&numeric, commonPtr());
    numeric = nullptr;
    freeSymbolic();
}

// The header declares these two extern, and the member bodies exist only here. Another T would
// need its own Variant and a line here.
template class KLU<double>;
template class KLU<Complex<double>>;

// --- AMD ---

AMD::AMD() { loadKLULib(); }

int AMD::amd_order(int n, int const* Ap, int const* Ai, int* P, double* Control, double* Info) const {
    return gKlu.amd_order(n, Ap, Ai, P, Control, Info);
}
