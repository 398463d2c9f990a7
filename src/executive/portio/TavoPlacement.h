// The legacy manual core assignment (NO_MULTIPLE_CORE_ASSIGNATION, CPU_ASSIGNMENT) and the
// shielding options of the machine's cores.
//
// Thread-safety: start-up's main thread only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Fills _assignedCpuMap for this machine's partitions: 0, or 1 (error status 35 or 23 recorded).
int _set_subSys_cpu_affinity(int highestCpu, unsigned* boltMask, unsigned* usedMask);
// Fills _pShieldOptions (one entry per core 0..highestCpu) and the four shielding masks: 0 or 1.
int _set_shielding_options(int highestCpu);
// The Bolt and multitasking checks of the placement (error lines, status 35): 0 or 1.
int TavoCheckBoltAndRates(int partitionsOnMachine);

#ifdef __cplusplus
}
#endif
