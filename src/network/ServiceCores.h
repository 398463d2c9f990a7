// ServiceCores: where the object servers' threads run. They serve beside the model, so they keep
// off the cores that this machine's real-time partitions were given and spread over the rest of
// the process's cores, instead of all sharing one.
// Thread-safety: both functions may be called from any thread.
#pragma once

#include <sched.h>

namespace ServiceCores {

// The process's cores (as saved when the System library loaded) less the cores of this machine's
// partitions once this process is placed as one of them. When nothing is left: core 0 if the
// process has it, else all of the process's cores. False when the affinity cannot be read.
bool get(cpu_set_t& cores);

// Binds the calling thread to get()'s cores; false (the thread unchanged) when that fails.
bool placeCurrentThread();

}  // namespace ServiceCores
