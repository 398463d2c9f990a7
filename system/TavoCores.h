// CPU assignment of the partitions of this machine (C linkage), used by the executive's placement.
// The partitions of this machine are the nodes of nODE_mAP_lOG_nAME that share this node's host,
// in ascending node order; each gets one core of the process's affinity mask, skipping core 0
// when more than one core is available. Every process computes the same answer with no shared state.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Remembers the node and returns its core; negative when the node is not in a non-empty map.
int TavoAssignCores(int logicalNode);
// Fills map[i] with the core of this machine's i-th partition (ascending node number) and returns
// the mask of the cores assigned to this machine's partitions.
unsigned TavoSetAssignedCores(int map[65]);
// Non-zero when the high-performance (Bolt) mode is requested for this partition.
int TavoIsHighPerformanceModeEnabled(void);
// Number of partitions on this machine.
int TavoGetLocalNodeCount(void);
// Number of cores this process was given (1 after a successful TavoAssignCores, else 0).
int TavoGetNumAssignedCores(void);
// Called once at the run entry of the loop; nothing to do in this implementation.
void TavoEnableWorkers(void);

#ifdef __cplusplus
}
#endif
