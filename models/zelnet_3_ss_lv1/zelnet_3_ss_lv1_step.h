// The slave partition lv1's own arithmetic between its children's calls, as plain functions over
// its records, in the order the output function runs them: stopAndDelays, the send, acquisition
// and receive children, then for each solver block (registration order B36, B39, B33, B34, B35)
// solverInputs, the block, blockPower; then totals; updateStates for the update. The operation
// order is the one the other slaves use, so equal inputs give bit-identical totals; the files are
// compiled without contraction into fused multiply-adds.
//
// Thread-safety: model thread only. No allocation, no I/O.
#pragma once

#include "zelnet_3_ss_lv1_records.h"

namespace Lv1 {

constexpr int kNumSolvers = 5;

// Stop counter sum and the delayed totals. True when the sum asks to stop (non-zero or NaN).
bool stopAndDelays(const Params& p, BlockIO& b, const Work& dw);

// Inputs 0 and 1 of solver block `k` (0 = B36 ... 4 = B35): built from the received values when
// the step signal r4 is above the block's thresholds, else the default vectors.
void solverInputs(const Params& p, BlockIO& b, int k);

struct Power {
    double active, reactive;
};
// Three-phase complex power of solver block `k` from its outputs 1 and 2, times its power gain.
Power blockPower(const Params& p, const BlockIO& b, int k);

// Total active and reactive power of the five blocks, in registration order.
void totals(BlockIO& b, const Power (&blocks)[kNumSolvers]);

// The memories of the update: states 0 and 1 from the step's signals.
void updateStates(const BlockIO& b, Work& dw);

}  // namespace Lv1
