// Node map: which machine, subsystem and executable runs each logical node, which nodes share a
// machine (and which of them is its boss), machine addresses and via names, and which nodes run in
// Bolt mode. Everything is read on demand from environment variables set by the host:
//   nODE_mAP_lOG_nAME       node host ...        (the first pair is the master)
//   nODE_mAP_lOG_sUBsYSnAME node subsystem ...
//   nODE_mAP_lOG_eXEnAME    node executable ...
//   nODE_mAP_nAME_iPaDDR    host a.b.c.d ...
//   nODE_mAP_nAME_vIAnAME   host viaName ...
//   DISABLE_INT             "ON" or a list of executable names
// Pairs are separated by white space. A key that is not a positive decimal number ends a node list.
// Only the first TAVO_NODE_MAP_MAX_PAIRS pairs of a list are seen. Host names are compared exactly:
// "rt1" and "rt10" are different machines. Nothing is printed; the environment is never modified.
//
// Thread-safety: none. Called during start-up and link set-up on one thread. The three returned name
// buffers are process-wide: a returned name stays valid until the next call of the same getter
// (GetBoltSettingForLogicalNode also overwrites the executable-name buffer).
#pragma once

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdint.h>
#endif

// Nodes a map can name: the master and 64 slaves, the size of the per-node tables.
#define TAVO_NODE_MAP_MAX_PAIRS 65
// Size of each returned-name buffer; names are cut at size - 1 characters.
#define TAVO_NODE_MAP_NAME_SIZE 4096

typedef struct NodeReturn {
    uint32_t Master;     // first node of nODE_mAP_lOG_nAME
    uint32_t Slave[64];  // the other nodes in list order, then zeros
    int err;             // 1 when nODE_mAP_lOG_nAME is unset, else 0
} NodeReturn;

// All nodes of the model; err = 1 (and everything 0) when the map is unset.
NodeReturn GetAllLogicalNodesOfModel(void);
// The node's host / subsystem / executable name: "" when the node is listed without one, NULL when
// the node is not listed or the variable is unset.
char* GetHostNameFromLogNode(int node);
char* GetSubSysNameFromLogNode(int node);
char* GetExeNameFromLogNode(int node);
// Node of the first subsystem whose name begins with `subSysName` (any case); 0 when none.
int GetLogNodeFromSubSysName(const char* subSysName);
// 1 when every node runs on the master's host (also when the map is unset), else 0.
int TavoAllSubsysLocal(void);
// 1 when no node with a smaller number shares the node's host (the boss is the lowest node).
int IsBossOfMachine(int node);
// Number of nodes with a smaller number on the node's host (0 for the boss and for unknown nodes).
int NthAssignedToPhysNode(int node);
// Number of nodes on the node's host, the node included (1 for an unknown node or an unset map).
int NumSubsysAssignedToSamePhysNode(int node);
// As NumSubsysAssignedToSamePhysNode; `list` receives the node first, then the other nodes of its
// host in list order (at most TAVO_NODE_MAP_MAX_PAIRS entries). A NULL list gives 0.
int GetLogicalNodeListAssignedToSamePhysNode(int node, int* list);
// 1 when the node runs in Bolt mode (DISABLE_INT "ON" in any case, or its executable listed in
// DISABLE_INT, any case), else 0.
int GetBoltSettingForLogicalNode(int node);
// The value that the host-keyed list `listText` gives for the node's host, copied into `buffer`
// (at most size - 1 characters). NULL when the node is not listed, `buffer` or `listText` is NULL,
// size < 1, or the host is not in the list (the buffer is then "").
char* ProcessLogNode(int node, const char* listText, char* buffer, int size);
// ProcessLogNode over nODE_mAP_nAME_iPaDDR / nODE_mAP_nAME_vIAnAME; NULL when unset.
char* GetIpAddrFromLogNode(int node, char* buffer, int size);
char* GetViaNameFromLogNode(int node, char* buffer, int size);
// The node's machine address in network byte order (a of a.b.c.d first in memory); 0 when unknown.
uint32_t GetBinIpAddrFromLogNode(int node);
// 1 + the number of slaves (1 when the map is unset).
int TvGetNumSubSys(void);
// 2 + the number of slaves whose number is not 2 (2 when the map is unset).
int TvGetRealTimeLogNodeMax(void);

#ifdef __cplusplus
}
static_assert(sizeof(NodeReturn) == 264, "NodeReturn: Master, 64 slaves, err");
#endif
