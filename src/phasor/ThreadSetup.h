// How many solver threads a block asks of the solver service and on which cores they run: the
// count from GRIDLET_THREADS (a comma-separated list of cores and inclusive ranges a-b) within a
// limit, the cores handed to the service's parallel run-time through
// KMP_AFFINITY="explicit,proclist=[<cores>],verbose". Unset: one thread on core 2 ("2-2"); more
// cores asked than the limit: the limit and the default list, from core 2 upward without the cores
// of the real-time threads ("2-<limit+1>" when no partition of this machine has a core).
// Thread-safety: the model thread; KMP_AFFINITY is process-wide and is set before the service's
// "initializeOpenMP".
#pragma once

#include "phasor/OrvoErrors.h"
#include "system/List.h"
#include "system/String.h"

class Service;

namespace Orvo {
namespace SFun {

class TvOrvo;

// The default list of n cores: from core 2 upward, skipping the cores in rtMask (the cores the
// executive gives the real-time threads of this machine's partitions), as ranges ("2-3,6-6").
String defaultCoreList(int n, unsigned rtMask);

// The number of cores the items name; -1 (reported for a bad range) on a malformed item.
Status count_cores_from_epthreads(List<String> const& items, int& count);
// threads := the solver thread count; -1 with "Bad GRIDLET_THREADS value: <v>" as the block's error.
SfunStatus doSetupThreading(int maxThreads, int& threads, TvOrvo& block);
// The machine's core count less 2 (at least 1) bounds maxThreads; then doSetupThreading.
SfunStatus setupThreading(Service* service, int maxThreads, int& threads, TvOrvo& block);

}  // namespace SFun
}  // namespace Orvo
