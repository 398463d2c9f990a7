// The slave partition lv1's arithmetic (see the header for the order).
#include "zelnet_3_ss_lv1_step.h"

#include <cmath>
#include <cstring>

namespace Lv1 {

namespace {

using Vec1 = double[1];
using Vec6 = double[6];

// Where each solver block (registration order) finds its signals and parameters. The phase
// offsets are stored in name order, so each block takes its own from a different place.
struct SolverFields {
    // Members are named by pointers to members rather than addresses, so the table is a
    // compile-time constant and works on whichever records the caller passes.
    Vec6 BlockIO::*in0;
    Vec6 BlockIO::*in1;
    Vec6 BlockIO::*out1;
    Vec6 BlockIO::*out2;
    Vec1 Params::*threshold0;
    Vec1 Params::*threshold1;
    Vec1 Params::*phaseOffset;
    Vec1 Params::*angleGain1;
    Vec1 Params::*angleGain2;
    Vec1 Params::*powerGain;
};

// The initialisers are positional and must follow the field order of SolverFields; many fields
// share a type, so a swapped pair would still compile.
#define LV1_SOLVER_FIELDS(b)                                                                        \
    {&BlockIO::b##_In0,       &BlockIO::b##_In1,       &BlockIO::b##_Out1,      &BlockIO::b##_Out2, \
     &Params::b##_Threshold0, &Params::b##_Threshold1, &Params::b##_PhaseOffset, &Params::b##_AngleGain1, \
     &Params::b##_AngleGain2, &Params::b##_PowerGain}
// The index is the block number k, so this order must stay that of the solver children 3 to 7.
constexpr SolverFields kSolvers[kNumSolvers] = {LV1_SOLVER_FIELDS(B36), LV1_SOLVER_FIELDS(B39),
                                                LV1_SOLVER_FIELDS(B33), LV1_SOLVER_FIELDS(B34),
                                                LV1_SOLVER_FIELDS(B35)};
#undef LV1_SOLVER_FIELDS

}  // namespace

bool stopAndDelays(const Params& p, BlockIO& b, const Work& dw) {
    const double s = p.StopIncrement[0] + dw.State0;
    b.StopSum[0] = s;
    // Last step's totals are published before the send child runs; the states themselves change in
    // updateStates.
    b.DelayedTotals[0] = dw.State1[0];
    b.DelayedTotals[1] = dw.State1[1];
    return s != 0.0;  // also true for NaN
}

void solverInputs(const Params& p, BlockIO& b, int k) {
    const SolverFields& f = kSolvers[k];
    const double* r = b.Received;
    double* in0 = b.*f.in0;
    // A NaN in r[4] compares false and selects the defaults.
    if (r[4] > (p.*f.threshold0)[0]) {
        const double offset = (p.*f.phaseOffset)[0];
        in0[0] = in0[1] = in0[2] = r[2];
        in0[3] = r[3];
        in0[4] = r[3] - offset;
        in0[5] = r[3] + offset;
    } else {
        std::memcpy(in0, p.DefaultPhasor, sizeof p.DefaultPhasor);
    }
    double* in1 = b.*f.in1;
    // The second input has its own threshold, so one block can mix received and default inputs.
    if (r[4] > (p.*f.threshold1)[0]) {
        in1[0] = in1[1] = in1[2] = r[0];
        in1[3] = in1[4] = in1[5] = r[1];
    } else {
        std::memcpy(in1, p.DefaultSecond, sizeof p.DefaultSecond);
    }
}

Power blockPower(const Params& p, const BlockIO& b, int k) {
    const SolverFields& f = kSolvers[k];
    const double* v = b.*f.out1;
    const double* c = b.*f.out2;
    const double g1 = (p.*f.angleGain1)[0];
    const double g2 = (p.*f.angleGain2)[0];
    double active[3], reactive[3];
    for (int ph = 0; ph < 3; ++ph) {
        const double xr = v[ph] * std::cos(v[ph + 3] * g1);
        const double xi = v[ph] * std::sin(v[ph + 3] * g1);
        const double yr = c[ph] * std::cos(c[ph + 3] * g2);
        // The negated sine conjugates the second phasor, so the product below is v times conj(c).
        // Subtracting from 0.0 gives +0.0 for a zero product, where a unary minus would give -0.0.
        const double yn = 0.0 - c[ph] * std::sin(c[ph + 3] * g2);
        active[ph] = xr * yr - xi * yn;
        reactive[ph] = yr * xi + xr * yn;
    }
    const double gain = (p.*f.powerGain)[0];
    // The brackets fix the rounding: regrouping the phases can change the last bits of the result.
    return {((active[0] + active[1]) + active[2]) * gain, ((reactive[0] + reactive[1]) + reactive[2]) * gain};
}

void totals(BlockIO& b, const Power (&s)[kNumSolvers]) {
    // Nested from the last block; adding from the left can round differently.
    b.TotalActive[0] = s[0].active + (s[1].active + (s[2].active + (s[3].active + s[4].active)));
    b.TotalReactive[0] = s[0].reactive + (s[1].reactive + (s[2].reactive + (s[3].reactive + s[4].reactive)));
}

void updateStates(const BlockIO& b, Work& dw) {
    // Must follow totals in the step, or the states would keep older powers.
    dw.State0 = b.StopSum[0];
    dw.State1[0] = b.TotalActive[0];
    dw.State1[1] = b.TotalReactive[0];
}

}  // namespace Lv1
