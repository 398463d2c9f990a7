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

constexpr int kNumChildren = 21;

// The children's descriptions in registration order, and the partition's.
const TavoChildDesc* childTable();
const TavoPartitionDesc* partition();

}  // namespace Sm14

extern "C" {
// Builds the root structure and registers the 21 children; returns the root.
void* zelnet_1_sm_14(void);
void zelnet_1_sm_14_initialize(void);
void zelnet_1_sm_14_output(void);
void MdlInitialize(void);
}
