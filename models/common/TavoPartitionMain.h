// The process entry of every partition executable: main() is one call,
//   return TavoPartitionMain(argc, argv, zelnet_5_ss_lv3, 2);
// It attaches the process to the machine root (a node session on the settings' master port,
// "root.info" written beside the executable), makes that root the acquisition classes' root and
// the phasor blocks' root before any block registers, runs the executive's process entry
// (TavoProcessMain) and, once the executive has closed, stops the root's services and releases
// the root.
//
// Without a machine root the process still starts and the first unit that needs a service fails
// the start with a message naming it. A start that System::initialize refuses (a refused settings
// file or setting: the log names it) ends at once with status 1: nothing registered or contacted.
//
// Thread-safety: the main thread only, once per process.
#pragma once

#include "executive/TavoExternal.h"

#ifdef __cplusplus
extern "C" {
#endif

int TavoPartitionMain(int argc, char** argv, TavoModelRegisterFn registerModel, int numSampleTimes);

// What TavoPartitionMain does around the executive, for tests that drive the steps themselves:
// 0 when the process root is attached, -1 when there is none, -2 when the start is refused
// (System::initialize failed; nothing was contacted).
int TavoPartition_AttachProcessRoot(void);
void TavoPartition_ReleaseProcessRoot(void);

#ifdef __cplusplus
}
#endif
