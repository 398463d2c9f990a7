/*
 * Turns flat tables of branches, sources, loads, injections and probes into a sparse nodal system
 * and solves it step by step. prepare validates the tables and fixes the matrix pattern, start
 * makes the first factorisation, and each later solve rewrites the values over that pattern,
 * refactorises and derives the outputs. The steps convert table numbers to indices without testing
 * them again, relying on checkTables. Results gather in step buffers and reach mOut and mVoltages
 * together, so a failing step leaves the previous ones in place. Errors take two routes: refuse
 * formats and logs a message, fail keeps a literal for the step path.
 */
#include "platform/solver_service/GridletNetwork.h"

#include <cmath>
#include <complex>
#include <cstring>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "system/File.h"
#include "system/ListSet.h"
#include "system/Log.h"

namespace {

typedef std::complex<double> Z;
// Radians per degree: multiplying converts table and input angles for std::polar, dividing
// converts std::arg back.
constexpr double DEG = 0.017453292519943295;

Z toZ(Complex<double> const& c) { return c.toStd(); }
Complex<double> fromZ(Z const& z) { return Complex<double>::fromStd(z); }
bool finite(Z const& z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }
// Tables hold doubles even for indices, so this test comes before a cast to int. Infinity equals
// its own floor, hence the separate isfinite.
bool whole(double v) { return std::isfinite(v) && v == std::floor(v); }

// Replaces the contents rather than extending them, so building again starts from fresh lists. v
// must not refer to an element of the list, which is emptied first.
template <class T>
void fill(List<T>& list, int n, T const& v)
{
    list.setEmpty();
    list.reserve(n);
    for (int i = 0; i < n; ++i) list.pushBackItem(v);
}

}  // namespace

// Zeroed arrays give the pins defined values before the first solve, and mSize stays 0 until
// buildPattern sets it.
GridletNetwork::GridletNetwork()
    : busCount(0), inputCount(0), mFault(nullptr), mPrepared(false), mStarted(false), mSize(0)
{
    std::memset(mIn, 0, sizeof(mIn));
    std::memset(mOut, 0, sizeof(mOut));
    std::memset(mStepOut, 0, sizeof(mStepOut));
}

GridletNetwork::~GridletNetwork() {}

Descriptor const* GridletNetwork::getDescriptor() const { return getClassDescriptor(); }

// Besides the saved tables this publishes each input and output as a field of its own, located by
// byte offset from the start of the object. With 8-byte doubles, u3 lies 24 bytes past the start
// of mIn. The arrays must therefore stay plain members of contiguous doubles.
Descriptor const* GridletNetwork::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<GridletNetwork>("GridletNetwork", &ISolver::getClassDescriptor, [](GenericDescriptor<GridletNetwork>& d) {
        d.addField("busCount", &GridletNetwork::busCount);
        d.addField("inputCount", &GridletNetwork::inputCount);
        // No writer puts NaN or an infinity in a table: the file's decoder refuses them by line.
        d.addField("branches", &GridletNetwork::branches).finiteOnly = true;
        d.addField("sources", &GridletNetwork::sources).finiteOnly = true;
        d.addField("loads", &GridletNetwork::loads).finiteOnly = true;
        d.addField("injections", &GridletNetwork::injections).finiteOnly = true;
        d.addField("probes", &GridletNetwork::probes).finiteOnly = true;
        I32 in = TavoMemberOffset(&GridletNetwork::mIn);
        I32 out = TavoMemberOffset(&GridletNetwork::mOut);
        // Pins address single doubles of the two arrays; they are not saved with the network.
        Descriptor const* real = DescriptorHelper<double>::getDescriptor();
        I32 const size = static_cast<I32>(sizeof(double));
        for (int i = 0; i < MAX_INPUTS; ++i) d.addField(String::format("u%0", i), real, in + i * size).transient = true;
        for (int i = 0; i < MAX_OUTPUTS; ++i) d.addField(String::format("y%0", i), real, out + i * size).transient = true;
    });
}

// Its initialiser calls getClassDescriptor during static initialisation, so the descriptor does
// not have to wait for a first instance.
bool GridletNetwork::registrator = GridletNetwork::getClassDescriptor() != nullptr;

// The pointer must outlive the object, so pass string literals, not the buffer of a temporary.
// While mFault is set, getLastError reports it in preference to mLastError.
Status GridletNetwork::fail(char const* why)
{
    // Real-time path: the reason is a literal, kept without copying.
    mFault = why;
    return STATUS_FAILURE;
}

// For calls outside the step path, since it copies and logs. Clearing mFault lets getLastError
// reach the new text. Callers that wrap an earlier reason format it into the argument first, so
// the reason is read before it is cleared here.
Status GridletNetwork::refuse(String const& why)
{
    mFault = nullptr;
    mLastError = why;
    Log::error("Gridlet/Solver: network %0: %1", getName().getFullName(), why);
    return STATUS_FAILURE;
}

// Gatekeeper for the index arithmetic in the rest of the class: the first bad entry ends the check
// with a message naming its row. Counts and strides come first, then finiteness, then the rows,
// because the row checks depend on both.
Status GridletNetwork::checkTables()
{
    if (busCount < 1 || busCount > MAX_BUSES) return refuse(String::format("busCount %0 outside 1..%1", busCount, MAX_BUSES));
    if (inputCount < 0 || inputCount > MAX_INPUTS) return refuse(String::format("inputCount %0 outside 0..%1", inputCount, MAX_INPUTS));
    struct Table {
        char const* name;
        List<double> const* list;
        int stride;
    } const tables[] = {{"branches", &branches, BRANCH}, {"sources", &sources, SOURCE}, {"loads", &loads, LOAD},
                        {"injections", &injections, INJECTION}, {"probes", &probes, PROBE}};
    for (Table const& t : tables) {
        // The row loops divide by the stride, which would silently drop a partial row: 12 numbers
        // in branches would read as two rows and two stray values.
        if (t.list->getCount() % t.stride != 0)
            return refuse(String::format("%0 holds %1 numbers, not a multiple of %2", t.name, t.list->getCount(), t.stride));
        for (int i = 0; i < t.list->getCount(); ++i)
            if (!std::isfinite((*t.list)[i])) return refuse(String::format("%0 holds a non-finite number", t.name));
    }
    // Ground is a valid end for a branch, but it has no matrix row, so sources, loads and
    // injections must sit on bus 1 or above.
    auto isBus = [this](double v, bool groundAllowed) { return whole(v) && v >= (groundAllowed ? 0 : 1) && v <= busCount; };
    // An input index: -1, or the first of `width` inputs all below inputCount.
    auto isInput = [this](double v, int width) { return whole(v) && (v == -1 || (v >= 0 && v + width <= inputCount)); };
    for (int r = 0; r < branches.getCount() / BRANCH; ++r) {
        double from = value(branches, r, BRANCH, 0), to = value(branches, r, BRANCH, 1);
        if (!isBus(from, true) || !isBus(to, true) || from == to)
            return refuse(String::format("branch %0 joins unknown or equal buses", r));
        // Both parts zero would make the series admittance 1 / (R + jX) infinite. One of them may
        // be zero.
        if (value(branches, r, BRANCH, 2) == 0 && value(branches, r, BRANCH, 3) == 0)
            return refuse(String::format("branch %0 has no impedance", r));
        // The ratio is a divisor in the matrix entries and in the branch current. Written as a
        // negated comparison, the test would refuse NaN as well.
        if (!(value(branches, r, BRANCH, 4) > 0)) return refuse(String::format("branch %0 has a ratio not above 0", r));
    }
    for (int r = 0; r < sources.getCount() / SOURCE; ++r) {
        if (!isBus(value(sources, r, SOURCE, 0), false)) return refuse(String::format("source %0 is on an unknown bus", r));
        // Each group takes six consecutive inputs, magnitudes then angles or R then X. With 12
        // inputs, a group may start at 6 (6 + 6 <= 12) but not at 7.
        if (!isInput(value(sources, r, SOURCE, 1), 6) || !isInput(value(sources, r, SOURCE, 2), 6))
            return refuse(String::format("source %0 names inputs outside 0..%1", r, inputCount - 1));
        // The default impedance is needed even when inputs supply the real one, because start and
        // solvePowerFlow compute with the defaults.
        if (value(sources, r, SOURCE, 5) == 0 && value(sources, r, SOURCE, 6) == 0)
            return refuse(String::format("source %0 has no default impedance", r));
    }
    for (int r = 0; r < loads.getCount() / LOAD; ++r) {
        if (!isBus(value(loads, r, LOAD, 0), false)) return refuse(String::format("load %0 is on an unknown bus", r));
        if (!(value(loads, r, LOAD, 3) > 0)) return refuse(String::format("load %0 has a nominal voltage not above 0", r));
        if (!isInput(value(loads, r, LOAD, 4), 1) || !isInput(value(loads, r, LOAD, 5), 1))
            return refuse(String::format("load %0 names inputs outside 0..%1", r, inputCount - 1));
    }
    for (int r = 0; r < injections.getCount() / INJECTION; ++r) {
        if (!isBus(value(injections, r, INJECTION, 0), false)) return refuse(String::format("injection %0 is on an unknown bus", r));
        // isInput accepts -1 as "use the default", but an injection row has no default columns, so
        // negative indices are refused separately.
        if (!isInput(value(injections, r, INJECTION, 1), 1) || value(injections, r, INJECTION, 1) < 0 ||
            !isInput(value(injections, r, INJECTION, 2), 1) || value(injections, r, INJECTION, 2) < 0)
            return refuse(String::format("injection %0 names inputs outside 0..%1", r, inputCount - 1));
    }
    if (getOutputCount() > MAX_OUTPUTS) return refuse(String::format("%0 probes, at most %1", getOutputCount(), MAX_OUTPUTS));
    for (int r = 0; r < getOutputCount(); ++r) {
        double kind = value(probes, r, PROBE, 0), element = value(probes, r, PROBE, 1), phase = value(probes, r, PROBE, 2);
        if (!whole(kind) || kind < double(BUS_MAGNITUDE) || kind > double(LOAD_CURRENT_ANGLE))
            return refuse(String::format("probe %0 has an unknown kind", r));
        if (!whole(phase) || phase < 0 || phase > 2) return refuse(String::format("probe %0 has a phase outside 0..2", r));
        // Kinds are compared by their order in the enum. The driving-point kinds lie between the
        // branch and load kinds, so they are picked out here before the chain below sorts the rest
        // by range.
        bool onBus = kind <= double(BUS_ANGLE) || kind == double(DRIVING_POINT_REAL) || kind == double(DRIVING_POINT_IMAGINARY);
        // Exclusive upper bound for the element. Buses count from 1 and the other tables from 0:
        // with 3 buses the count is 4 and elements 1..3 pass, while with 3 loads elements 0..2
        // pass.
        int count = onBus                                   ? busCount + 1
                    : kind <= double(SOURCE_CURRENT_ANGLE) ? sources.getCount() / SOURCE
                    : kind <= double(BRANCH_CURRENT_ANGLE) ? branches.getCount() / BRANCH
                                                           : loads.getCount() / LOAD;
        int first = onBus ? 1 : 0;
        if (!whole(element) || element < first || element >= count)
            return refuse(String::format("probe %0 names an unknown element", r));
    }
    return STATUS_SUCCESS;
}

// Fixes which matrix entries exist, computes the branch part that stays constant between steps,
// and records where sources and loads add theirs. The step buffers get their sizes here too, so
// that computeStep can overwrite them in place.
Status GridletNetwork::buildPattern()
{
    mSize = busCount * 3;
    List<ListSet<int>> segments;
    fill(segments, mSize, ListSet<int>());
    // Each node gets its diagonal entry even without a branch, since sources and loads are added
    // there and their positions are looked up below.
    for (int i = 0; i < mSize; ++i) segments[i].insertItem(i);
    for (int r = 0; r < branches.getCount() / BRANCH; ++r) {
        int f = static_cast<int>(value(branches, r, BRANCH, 0)), t = static_cast<int>(value(branches, r, BRANCH, 1));
        for (int p = 0; p < 3; ++p)
            if (f > 0 && t > 0) {
                // Phases are uncoupled, so a branch links equal phases of its two buses. Both
                // directions are entered because the matrix needs both off-diagonal values. A
                // branch to ground adds no off-diagonal entry.
                segments[node(f, p)].insertItem(node(t, p));
                segments[node(t, p)].insertItem(node(f, p));
            }
    }
    if (mMatrix.allocateFrom(segments) == STATUS_FAILURE) return refuse(String("out of memory building the matrix"));
    fill(mBaseValues, mMatrix.getNumElements(), Complex<double>());
    for (int r = 0; r < branches.getCount() / BRANCH; ++r) {
        int f = static_cast<int>(value(branches, r, BRANCH, 0)), t = static_cast<int>(value(branches, r, BRANCH, 1));
        // Example: R = 0, X = 0.5 gives y = -2j. With ratio a = 2 the from diagonal gains -0.5j,
        // the to diagonal -2j, and both off-diagonal entries +1j. Parallel branches add up because
        // the entries are accumulated.
        Z y = 1.0 / Z(value(branches, r, BRANCH, 2), value(branches, r, BRANCH, 3));
        double a = value(branches, r, BRANCH, 4);
        for (int p = 0; p < 3; ++p) {
            int nf = node(f, p), nt = node(t, p);
            // Ideal ratio a:1 on the from side, series admittance on the to side.
            if (nf >= 0) mBaseValues[mMatrix.find(nf, nf)] += fromZ(y / (a * a));
            if (nt >= 0) mBaseValues[mMatrix.find(nt, nt)] += fromZ(y);
            if (nf >= 0 && nt >= 0) {
                mBaseValues[mMatrix.find(nf, nt)] += fromZ(-y / a);
                mBaseValues[mMatrix.find(nt, nf)] += fromZ(-y / a);
            }
        }
    }
    // Positions are stored in row-then-phase order, so source 2, phase 1 is entry 2 * 3 + 1 = 7.
    // computeStep uses the same formula and thereby avoids a search in each step.
    mSourceDiagonal.setEmpty();
    for (int r = 0; r < sources.getCount() / SOURCE; ++r)
        for (int p = 0; p < 3; ++p) {
            int n = node(static_cast<int>(value(sources, r, SOURCE, 0)), p);
            mSourceDiagonal.pushBackItem(mMatrix.find(n, n));
        }
    mLoadDiagonal.setEmpty();
    for (int r = 0; r < loads.getCount() / LOAD; ++r)
        for (int p = 0; p < 3; ++p) {
            int n = node(static_cast<int>(value(loads, r, LOAD, 0)), p);
            mLoadDiagonal.pushBackItem(mMatrix.find(n, n));
        }
    fill(mSourceE, mSourceDiagonal.getCount(), Complex<double>());
    fill(mSourceZ, mSourceDiagonal.getCount(), Complex<double>());
    // One entry per load, not per phase: a load is balanced, so its three phases share one
    // admittance.
    fill(mLoadY, loads.getCount() / LOAD, Complex<double>());
    if (mRhs.resize(mSize, 1) == STATUS_FAILURE || mVoltages.resize(mSize, 1) == STATUS_FAILURE ||
        mStepVoltages.resize(mSize, 1) == STATUS_FAILURE ||
        mUnit.resize(mSize, 1) == STATUS_FAILURE)
        return refuse(String("out of memory building the vectors"));
    return STATUS_SUCCESS;
}

// The phasor solution does not depend on the step length, so timeStep is merely validated. Once
// the network is prepared, later calls return before the tables are checked or the pattern is
// built again.
Status GridletNetwork::prepare(double timeStep)
{
    if (!(timeStep > 0) || !std::isfinite(timeStep)) return refuse(String::format("time step %0 is not above 0", timeStep));
    if (mPrepared) return STATUS_SUCCESS;
    if (checkTables() == STATUS_FAILURE || buildPattern() == STATUS_FAILURE) return STATUS_FAILURE;
    mPrepared = true;
    return STATUS_SUCCESS;
}

Status GridletNetwork::setNbPartitions(I32 count)
{
    // The network is solved as one partition whatever is asked; only a count below 1 is wrong.
    if (count >= 1) return STATUS_SUCCESS;
    return refuse(String::format("partition count %0 is below 1", count));
}

// Brings the network to a state where solve may run. factorize runs here, while the steps call
// refactorize on the same pattern with new values.
Status GridletNetwork::start()
{
    // Cleared first so that a failure on any path below leaves solve refusing to run, even if an
    // earlier start had succeeded.
    mStarted = false;
    // Any positive finite step would do, as prepare does not keep the value.
    if (!mPrepared && prepare(1.0) == STATUS_FAILURE) return STATUS_FAILURE;
    if (computeStep(true) == STATUS_FAILURE) return refuse(String::format("start: %0", getLastError()));
    if (mSolver.factorize(mMatrix) == 0) return refuse(String::format("start: %0", mSolver.getLastErrorMsg()));
    // The factorisation's accuracy shows in a solve: one at the defaults before any step runs.
    if (mSolver.solve(mStepVoltages, mRhs) == 0) return refuse(String::format("start: %0", mSolver.getLastErrorMsg()));
    mStarted = true;
    return STATUS_SUCCESS;
}

Status GridletNetwork::startTimeStep()
{
    if (mStarted) return STATUS_SUCCESS;
    return fail("not started");
}

// Matrix values and right-hand side of one step from the inputs (or the tables' defaults).
Status GridletNetwork::computeStep(bool useDefaults)
{
    Complex<double>* values = mMatrix.getValues();
    // Starting again from the branch part discards the previous step's source and load
    // admittances, which would otherwise accumulate through the += below. It also clears whatever
    // a step that failed halfway left behind.
    std::memcpy(static_cast<void*>(values), mBaseValues.getBegin(), sizeof(Complex<double>) * mBaseValues.getCount());
    for (int i = 0; i < mSize; ++i) mRhs.at(i, 0) = Complex<double>();
    for (int r = 0; r < sources.getCount() / SOURCE; ++r) {
        int inV = useDefaults ? -1 : static_cast<int>(value(sources, r, SOURCE, 1));
        int inZ = useDefaults ? -1 : static_cast<int>(value(sources, r, SOURCE, 2));
        int bus = static_cast<int>(value(sources, r, SOURCE, 0));
        for (int p = 0; p < 3; ++p) {
            double magnitude = inV >= 0 ? mIn[inV + p] : value(sources, r, SOURCE, 3);
            // Input angles are given per phase, whereas the default is phase a's angle shifted: 30
            // degrees becomes 30, -90 and -210.
            double angle = inV >= 0 ? mIn[inV + 3 + p] : value(sources, r, SOURCE, 4) - 120.0 * p;
            Z e = std::polar(magnitude, angle * DEG);
            Z z = inZ >= 0 ? Z(mIn[inZ + p], mIn[inZ + 3 + p]) : Z(value(sources, r, SOURCE, 5), value(sources, r, SOURCE, 6));
            // Finiteness is tested before the ranges because comparisons with NaN are false, so a
            // NaN would pass the limits below.
            if (!finite(e) || !finite(z) || z == Z(0, 0)) return fail("a source has a zero or non-finite voltage or impedance");
            if (std::abs(e) == 0 || std::abs(e) > MAX_SOURCE_VOLTAGE || std::abs(z) < MIN_SOURCE_IMPEDANCE ||
                std::abs(z) > MAX_SOURCE_IMPEDANCE)
                return fail("a source has an EMF of 0 or an EMF or impedance out of range (EMF up to 1e9 V, impedance 1e-9 to 1e12 ohm)");
            // Norton form: an EMF behind an impedance becomes an admittance on the diagonal plus a
            // current into the bus. 230 V behind 0.1j ohm gives y = -10j and a current of -2300j
            // A.
            Z y = 1.0 / z;
            values[mSourceDiagonal[r * 3 + p]] += fromZ(y);
            mRhs.at(node(bus, p), 0) += fromZ(e * y);
            // Kept because the source current probes need this step's EMF and impedance after the
            // solve.
            mSourceE[r * 3 + p] = fromZ(e);
            mSourceZ[r * 3 + p] = fromZ(z);
        }
    }
    for (int r = 0; r < loads.getCount() / LOAD; ++r) {
        int inP = useDefaults ? -1 : static_cast<int>(value(loads, r, LOAD, 4));
        int inQ = useDefaults ? -1 : static_cast<int>(value(loads, r, LOAD, 5));
        double scale = value(loads, r, LOAD, 6);
        // The scale applies to inputs alone; the table's own P and Q are used as they stand.
        double pw = inP >= 0 ? mIn[inP] * scale : value(loads, r, LOAD, 1);
        double qw = inQ >= 0 ? mIn[inQ] * scale : value(loads, r, LOAD, 2);
        double vn = value(loads, r, LOAD, 3);
        // An idle load keeps a watt, so that its admittance and the reciprocals taken of it
        // downstream (the master's load impedance) stay defined.
        if (std::fabs(pw) < MIN_LOAD_POWER && std::fabs(qw) < MIN_LOAD_POWER) pw = MIN_LOAD_POWER;
        // P and Q are three-phase totals. P = 3000 W at 100 V gives 3000 / (3 * 10000) = 0.1 S, so
        // each phase draws 1000 W at nominal voltage.
        Z y = Z(pw, -qw) / (3.0 * vn * vn);
        if (!finite(y)) return fail("a load has a non-finite power");
        mLoadY[r] = fromZ(y);
        for (int p = 0; p < 3; ++p) values[mLoadDiagonal[r * 3 + p]] += fromZ(y);
    }
    // Injections have no defaults, so the solves made by start and solvePowerFlow leave them out.
    if (!useDefaults)
        for (int r = 0; r < injections.getCount() / INJECTION; ++r) {
            int bus = static_cast<int>(value(injections, r, INJECTION, 0));
            double magnitude = mIn[static_cast<int>(value(injections, r, INJECTION, 1))];
            double angle = mIn[static_cast<int>(value(injections, r, INJECTION, 2))];
            for (int p = 0; p < 3; ++p) {
                Z i = std::polar(magnitude, (angle - 120.0 * p) * DEG);
                if (!finite(i)) return fail("an injection has a non-finite current");
                mRhs.at(node(bus, p), 0) += fromZ(i);
            }
        }
    return STATUS_SUCCESS;
}

// Reads the last completed step. Ground yields zero, as does a node beyond the vector's rows.
Complex<double> GridletNetwork::getVoltage(int bus, int phase) const
{
    int n = node(bus, phase);
    return n < 0 || n >= mVoltages.getRows() ? Complex<double>() : mVoltages.at(n, 0);
}

// The same lookup in the solution still being worked on. Probes must use this one, since mVoltages
// holds the previous step until the commit at the end of solveStep.
Complex<double> GridletNetwork::stepVoltage(int bus, int phase) const
{
    int n = node(bus, phase);
    return n < 0 || n >= mStepVoltages.getRows() ? Complex<double>() : mStepVoltages.at(n, 0);
}

Status GridletNetwork::solve() { return solveStep(false); }

// Runs in a fixed order: values, refactorisation, solve, probes, commit. Each failure returns
// before the commit, which is what keeps the old outputs and voltages intact.
Status GridletNetwork::solveStep(bool useDefaults)
{
    if (!mStarted) return fail("not started");
    if (computeStep(useDefaults) == STATUS_FAILURE) return STATUS_FAILURE;
    if (mSolver.refactorize(mMatrix) == 0) return fail("the network is singular or ill-conditioned at this step");
    if (mSolver.solve(mStepVoltages, mRhs) == 0)
        return fail("the solve failed or lost accuracy at this step (a singular, ill-conditioned or non-finite network)");
    // The node whose driving-point solution mUnit holds in this step: the real and imaginary
    // probes of one node share its solve.
    int unitNode = -1;
    for (int k = 0; k < getOutputCount(); ++k) {
        int kind = static_cast<int>(value(probes, k, PROBE, 0));
        int element = static_cast<int>(value(probes, k, PROBE, 1));
        int p = static_cast<int>(value(probes, k, PROBE, 2));
        double scale = value(probes, k, PROBE, 3);
        Z q;
        // The first switch forms the complex quantity of a probe and the second takes the wanted
        // part of it, so the two kinds of a pair share one formula.
        switch (kind) {
        case BUS_MAGNITUDE:
        case BUS_ANGLE:
            q = toZ(stepVoltage(element, p));
            break;
        case SOURCE_CURRENT_MAGNITUDE:
        case SOURCE_CURRENT_ANGLE: {
            int bus = static_cast<int>(value(sources, element, SOURCE, 0));
            // Positive when current flows from the source into the bus.
            q = (toZ(mSourceE[element * 3 + p]) - toZ(stepVoltage(bus, p))) / toZ(mSourceZ[element * 3 + p]);
            break;
        }
        case BRANCH_CURRENT_MAGNITUDE:
        case BRANCH_CURRENT_ANGLE: {
            int f = static_cast<int>(value(branches, element, BRANCH, 0)), t = static_cast<int>(value(branches, element, BRANCH, 1));
            Z y = 1.0 / Z(value(branches, element, BRANCH, 2), value(branches, element, BRANCH, 3));
            // The from voltage is divided by the ratio to bring it to the to side, where the
            // impedance is defined. A grounded end contributes zero through stepVoltage.
            q = y * (toZ(stepVoltage(f, p)) / value(branches, element, BRANCH, 4) - toZ(stepVoltage(t, p)));
            break;
        }
        case DRIVING_POINT_REAL:
        case DRIVING_POINT_IMAGINARY: {
            // The bus impedance matrix's diagonal entry: the voltage a unit current makes there.
            int n = node(element, p);
            // Sharing works for neighbouring probes: a probe of another node in between replaces
            // mUnit, and returning to the first node costs a new solve.
            if (n != unitNode) {
                for (int i = 0; i < mSize; ++i) mUnit.at(i, 0) = Complex<double>();
                mUnit.at(n, 0) = Complex<double>(1.0);
                // Solved in place: the unit current goes in and the voltages it causes come out,
                // using the factors already made for this step.
                if (mSolver.solve(mUnit, mUnit) == 0) return fail("the driving-point solve failed");
                unitNode = n;
            }
            q = scale * toZ(mUnit.at(n, 0));
            break;
        }
        case LOAD_ADMITTANCE_REAL:
        case LOAD_ADMITTANCE_IMAGINARY: {
            Z v = toZ(stepVoltage(static_cast<int>(value(loads, element, LOAD, 0)), p));
            // A bus voltage of exactly zero makes this quotient non-finite, which the isfinite
            // test below turns into a failed step.
            q = scale * std::conj(toZ(mLoadY[element])) / std::norm(v);
            break;
        }
        // Load current, kinds 11 and 12: checkTables has limited the kinds to those of the enum.
        default:
            q = toZ(mLoadY[element]) * toZ(stepVoltage(static_cast<int>(value(loads, element, LOAD, 0)), p));
            break;
        }
        double out;
        switch (kind) {
        case BUS_MAGNITUDE:
        case SOURCE_CURRENT_MAGNITUDE:
        case BRANCH_CURRENT_MAGNITUDE:
        case LOAD_CURRENT_MAGNITUDE:
            out = std::abs(q) * scale;
            break;
        case BUS_ANGLE:
        case SOURCE_CURRENT_ANGLE:
        case BRANCH_CURRENT_ANGLE:
        case LOAD_CURRENT_ANGLE:
            // The result lies within -180..180 degrees, so a phasor set at 210 reads as -150. The
            // probe's scale has no effect on angles.
            out = std::arg(q) / DEG;
            break;
        case DRIVING_POINT_REAL:
        case LOAD_ADMITTANCE_REAL:
            // Scale is already part of q for these kinds, so it is not applied a second time here
            // or in the default case.
            out = q.real();
            break;
        default:
            out = q.imag();
            break;
        }
        if (!std::isfinite(out)) return fail("a result is not finite");
        mStepOut[k] = out;
    }
    // Every output is known: only now do they and the voltages change.
    std::memcpy(mOut, mStepOut, sizeof(double) * getOutputCount());
    std::memcpy(static_cast<void*>(mVoltages.getBuffer()), mStepVoltages.getBuffer(), sizeof(Complex<double>) * mSize);
    // Clears the reason of an earlier failed step, which getLastError would otherwise go on
    // reporting.
    mFault = nullptr;
    return STATUS_SUCCESS;
}

// The setup is ignored. The network is started if needed, and mStarted stays set, so a following
// solve returns to the current inputs.
Status GridletNetwork::solvePowerFlow(Phasor::PowerFlow::Setup const&)
{
    if (!mStarted && start() == STATUS_FAILURE) return STATUS_FAILURE;
    // solveStep leaves its reason unlogged; wrapping it in refuse adds the log entry that this
    // call, unlike a step, can afford.
    if (solveStep(true) == STATUS_FAILURE) return refuse(String::format("power flow: %0", getLastError()));
    return STATUS_SUCCESS;
}

// Writes the voltages of the last completed step, whichever call made it, so solvePowerFlow has to
// come first for a power flow result.
Status GridletNetwork::writePowerFlowResult(Path const& resultsFolder) const
{
    List<String> lines;
    for (int b = 1; b <= busCount; ++b)
        for (int p = 0; p < 3; ++p) {
            Z v = toZ(getVoltage(b, p));
            lines.pushBackItem(String::format("%0 %1 %2 %3", b, p, std::abs(v), std::arg(v) / DEG));
        }
    String file = resultsFolder;
    // An empty folder gets no slash, which would turn a relative name into one at the file
    // system's root. "out" and "out/" lead to the same file.
    if (!file.isEmpty() && file[file.getCount() - 1] != '/') file.append('/');
    file.append(getName().getShortName());
    file.append(".voltages");
    return File::writeLines(Path(file), lines);
}
