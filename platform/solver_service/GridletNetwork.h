// GridletNetwork: the solver class of the solver service: a three-phase phasor nodal network
// (phases uncoupled) solved each step by sparse complex LU. The network is described by the
// persistent fields, each table a flat list of numbers with a fixed stride (buses are numbered
// 1..busCount, 0 is ground; phases 0..2 are a, b, c):
//   branches   (5): from, to, R, X (ohm per phase, to side), ratio (from/to voltage ratio, 1 for a line)
//   sources    (7): bus, inV, inZ, E (V phase), angle (deg, phase a; b and c lag 120 and 240), R, X.
//                   inV >= 0: inputs inV..inV+2 are the phase magnitudes, inV+3..inV+5 the angles;
//                   inZ >= 0: inputs inZ..inZ+2 are R, inZ+3..inZ+5 X per phase; -1: the defaults.
//   loads      (7): bus, P (W), Q (var), Vnom (V phase), inP, inQ, scale: constant admittance
//                   (P - jQ) / (3 Vnom^2) per phase; an input index >= 0 replaces P or Q with
//                   input * scale; a load asked for less than 1 W and 1 var draws 1 W.
//   injections (3): bus, inI, inA: a balanced current source, input inI amperes at input inA
//                   degrees on phase a (b and c lag 120 and 240), into the bus.
//   probes     (4): kind, element, phase, scale; output k is probe k:
//                   1/2 |V| * scale / angle (deg) of a bus; 3/4 source current (E - V) / Z;
//                   5/6 branch current delivered at the to side; 7/8 real/imaginary part of
//                   scale * the driving-point impedance of a bus (sources shorted, loads in);
//                   9/10 real/imaginary part of scale * conj(Y) / |V|^2 of a load (Y its
//                   admittance, V its bus voltage); 11/12 a load's current.
//                   Magnitudes (1, 3, 5, 11) are multiplied by scale.
// Inputs and outputs are the transient fields "u0".."u31" and "y0".."y255" that pins address.
// Every index is checked when the network is prepared; a bad table is refused with a message.
// Thread-safety: one thread at a time. solve allocates nothing and logs nothing (real-time path):
// a failing step answers -1 and keeps its reason for getLastError.
#pragma once

#include "infrastructure/execution/ISolver.h"
#include "numeric/Complex.h"
#include "numeric/Matrix.h"
#include "numeric/SparseMatrix.h"
#include "numeric/SparseSolver.h"
#include "system/List.h"
#include "system/String.h"

class GridletNetwork : public ISolver {
public:
    static constexpr int MAX_INPUTS = 32;
    static constexpr int MAX_OUTPUTS = 256;
    static constexpr int MAX_BUSES = 100000;
    // A load whose |P| and |Q| are both below this draws this many watts instead (never nothing).
    static constexpr double MIN_LOAD_POWER = 1.0;
    // The range a source's EMF (V) and impedance (ohm) may take: outside it the network's
    // admittances and currents leave what one double-precision solve resolves.
    static constexpr double MAX_SOURCE_VOLTAGE = 1e9;
    static constexpr double MIN_SOURCE_IMPEDANCE = 1e-9;
    static constexpr double MAX_SOURCE_IMPEDANCE = 1e12;
    enum Stride { BRANCH = 5, SOURCE = 7, LOAD = 7, INJECTION = 3, PROBE = 4 };
    enum ProbeKind {
        BUS_MAGNITUDE = 1, BUS_ANGLE, SOURCE_CURRENT_MAGNITUDE, SOURCE_CURRENT_ANGLE, BRANCH_CURRENT_MAGNITUDE,
        BRANCH_CURRENT_ANGLE, DRIVING_POINT_REAL, DRIVING_POINT_IMAGINARY, LOAD_ADMITTANCE_REAL,
        LOAD_ADMITTANCE_IMAGINARY, LOAD_CURRENT_MAGNITUDE, LOAD_CURRENT_ANGLE
    };

    GridletNetwork();
    ~GridletNetwork() override;
    GridletNetwork(GridletNetwork const&) = delete;
    GridletNetwork& operator=(GridletNetwork const&) = delete;

    Descriptor const* getDescriptor() const override;
    static Descriptor const* getClassDescriptor();

    // Checks the tables and builds the matrix pattern; -1 (logged) for a bad table or time step.
    Status prepare(double timeStep) override;
    Status setNbPartitions(I32 count) override;
    void setNetworkName(String const& name) override { mNetworkName = name; }
    // prepare when not done, then the factorisation and a checked solve at the default inputs;
    // -1 (logged) when the library is missing, the network is singular or its solve is not
    // accurate (the outputs keep their values).
    Status start() override;
    Status startTimeStep() override;
    // One solve with the current inputs into the outputs; -1 when not started, for a source EMF
    // or impedance that is zero, non-finite or out of range, a singular or inaccurate step or a
    // non-finite result (getLastError). A failing step leaves every output as it was.
    Status solve() override;
    // The network is linear: its power flow is one solve, outputs included, at the tables'
    // defaults (inputs ignored); -1 (logged) when that fails.
    Status solvePowerFlow(Phasor::PowerFlow::Setup const& setup) override;
    // "<folder>/<name>.voltages": one line per bus and phase, magnitude (V) and angle (deg).
    Status writePowerFlowResult(Path const& resultsFolder) const override;

    // Why the last failing call failed ("" after a successful step).
    String getLastError() const { return mFault ? String(mFault) : mLastError; }
    int getOutputCount() const { return probes.getCount() / PROBE; }
    double* inputs() { return mIn; }
    double const* outputs() const { return mOut; }
    Complex<double> getVoltage(int bus, int phase) const;
    // The last step's nodal matrix (rows as segments) and right-hand side, for a bench's reference.
    SparseMatrix<Complex<double>> const& getMatrix() const { return mMatrix; }
    Matrix<Complex<double>> const& getRightHandSide() const { return mRhs; }

    // Persistent description.
    I32 busCount;
    I32 inputCount;
    List<double> branches;
    List<double> sources;
    List<double> loads;
    List<double> injections;
    List<double> probes;

    static bool registrator;

private:
    Status fail(char const* why);
    Status refuse(String const& why);
    Status checkTables();
    Status buildPattern();
    Status computeStep(bool useDefaults);
    Status solveStep(bool useDefaults);
    Complex<double> stepVoltage(int bus, int phase) const;
    int node(int bus, int phase) const { return bus <= 0 ? -1 : (bus - 1) * 3 + phase; }
    double value(List<double> const& table, int row, int stride, int column) const
    {
        return table[row * stride + column];
    }

    double mIn[MAX_INPUTS];
    double mOut[MAX_OUTPUTS];
    double mStepOut[MAX_OUTPUTS];  // a step's outputs until all of them are known
    String mNetworkName;
    String mLastError;
    char const* mFault;  // a failed step's reason (a literal: nothing is allocated on the step)
    bool mPrepared;
    bool mStarted;
    int mSize;
    SparseMatrix<Complex<double>> mMatrix;
    List<Complex<double>> mBaseValues;  // branch part of the matrix values
    List<int> mSourceDiagonal;          // value position per source and phase
    List<int> mLoadDiagonal;            // value position per load and phase
    Matrix<Complex<double>> mRhs;
    Matrix<Complex<double>> mVoltages;
    Matrix<Complex<double>> mStepVoltages;  // a step's solution until its outputs are known
    Matrix<Complex<double>> mUnit;      // unit injection, then the driving-point solution
    List<Complex<double>> mSourceE;     // this step's EMF per source and phase
    List<Complex<double>> mSourceZ;     // this step's impedance per source and phase
    List<Complex<double>> mLoadY;       // this step's admittance per load and phase
    SparseSolver mSolver;
};
