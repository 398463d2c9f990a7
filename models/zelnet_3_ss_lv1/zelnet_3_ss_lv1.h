// The slave partition lv1: the entry points of the generated model (registration function,
// start, output, update, terminate) and its description tables, which tests read.
//
// Thread-safety: registration, start and terminate on the main thread; output and update on the
// base-step thread. Ownership: the root structure and the records are static.
#pragma once

#include "common/TavoPartition.h"
#include "zelnet_3_ss_lv1_records.h"

extern TavoRoot zelnet_3_ss_lv1_M_;
extern TavoRoot* const zelnet_3_ss_lv1_M;

namespace Lv1 {

constexpr int kNumChildren = 8;

// The children's descriptions in registration order, and the partition's.
const TavoChildDesc* childTable();
const TavoPartitionDesc* partition();

}  // namespace Lv1

extern "C" {
// Builds the root structure and registers the 8 children; returns the root.
void* zelnet_3_ss_lv1(void);
void zelnet_3_ss_lv1_output(void);
}
