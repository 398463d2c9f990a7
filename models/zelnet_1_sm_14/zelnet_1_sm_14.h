// The master partition sm_14: the entry points of the generated model (registration function,
// start, output, update, terminate) and its description tables, which tests read.
//
// Thread-safety: registration, start and terminate on the main thread; output and update on the
// base-step thread. Ownership: the root structure and the records are static.
#pragma once

#include "common/TavoPartition.h"
#include "zelnet_1_sm_14_records.h"

extern TavoRoot zelnet_1_sm_14_M_;
extern TavoRoot* const zelnet_1_sm_14_M;

namespace Sm14 {

// One send and one receive child per slave of the grid's node table, then five more: the phasor
// solver (kSolver), acquisition group 1, the two file writers and the host values.
constexpr int kFirstReceive = kNumSlaves;
constexpr int kSolver = 2 * kNumSlaves;
constexpr int kNumChildren = kSolver + 5;
// The model's block count: three blocks per slave (send, receive, gain) and 65 more.
constexpr int kNumBlocks = 65 + 3 * kNumSlaves;
static_assert(kNumSlaves != 8 || (kNumChildren == 21 && kNumBlocks == 89), "the grid's master has 21 children");
static_assert(kNumChildren <= TAVO_MAX_CHILDREN,
              "the node table's slaves give the master more children than a root holds (TAVO_MAX_CHILDREN in "
              "common/TavoPartition.h)");

// The children's descriptions in registration order, and the partition's.
const TavoChildDesc* childTable();
const TavoPartitionDesc* partition();

}  // namespace Sm14

extern "C" {
// Builds the root structure and registers the children; returns the root.
void* zelnet_1_sm_14(void);
void zelnet_1_sm_14_initialize(void);
void zelnet_1_sm_14_output(void);
}
