// The master partition's own arithmetic between its children's calls, as plain functions over its
// records, in the order the output function runs them:
//   delaysAndStep (stop counter, delayed values, step signal), the sends and receives,
//   powers (scaled sums of the received powers and their selectors), the phasor solver block,
//   phasors (from the solver's eight outputs to z and e, the values sent in the next step),
// and updateStates for the update. The operation order is fixed (left-to-right sums, the branch
// order of the complex divisions), so the results are bit-exact; the files are compiled without
// contraction into fused multiply-adds.
//
// Thread-safety: model thread only. No allocation, no I/O.
#pragma once

#include "zelnet_1_sm_14_records.h"

namespace Sm14 {

struct Complex {
    double re, im;
};

// W = 1 / (y + jz) by the cases, in this order: z = 0; y = 0; |y| > |z|; |y| = |z|; |y| < |z| or
// unordered. A zero test takes NaN as non-zero. y = z = 0 gives an infinite part.
Complex reciprocal(double y, double z);
// n / d by the cases, in this order: d.im = 0; d.re = 0; |d.re| > |d.im|; equal magnitudes;
// |d.re| < |d.im| or unordered. d = 0 gives infinite or NaN parts.
Complex quotient(Complex n, Complex d);

// Stop counter sum, the delayed values of states 1 and 2 and the step signal at model time `t`.
// True when the stop counter sum asks to stop the simulation (non-zero or NaN).
bool delaysAndStep(const Params& p, BlockIO& b, const Work& dw, double t);

// Active and reactive power fed to the solver: the received powers times their gains, added in
// receive-block order, times the sum factors; the defaults while the step signal is not on.
void powers(const Params& p, BlockIO& b);

// The complex value z and the magnitude/angle pair e from the solver outputs Out0..Out7.
// Where the reciprocal 1/(Y + jZ) has no value (Y = Z = 0, e.g. a zero magnitude), z takes its
// limit B = Out0 + j Out1; where z or e still comes out infinite or NaN (a zero quotient divisor,
// non-finite solver outputs), it keeps the previous step's value (states 1 and 2), so no
// non-finite value is ever sent to the slaves.
void phasors(const Params& p, BlockIO& b, const Work& dw);

// The memories of the update: states 0, 1 and 2 from the step's signals.
void updateStates(const BlockIO& b, Work& dw);

}  // namespace Sm14
