// What the S-function blocks call of units of higher or sibling layers, declared here so that the
// block layer includes none of their headers (the real-time links are links/TavoLinkBlocks.h): the
// executive's host data (acquisition groups, file-writer groups, the received-parameters record,
// the signal size check) and the exchange manager's control-signal loader. Declarations only:
// every model executable links the owning units (the executive's acquisition and parameters, the
// exchange manager); nothing here has a default definition, so a build that lacks one fails to
// link instead of running without it.
//
// Thread-safety: as the owners define; the blocks call the *Init / *Register functions at start-up
// on the model's thread and TavoRecvRt / TavoSendRt on the real-time step thread.
#pragma once

#include <stdint.h>

#include "executive/TavoRtMemory.h"
#include "executive/monitoring/TavoMonitoring.h"
#include "executive/parameters/TavoParameters.h"
#include "links/TavoLinkBlocks.h"

#ifdef __cplusplus
extern "C" {
#endif


// ---- Host data: acquisition and file-writer groups ----

// Registers acquisition group index + 1 (index 0..24) over the signal addresses: 0, or -1.
int TavoAcq_Register(const double* const* signals, int numSignals, int groupIndex);
// Registers file-writer group index + 1 (index 25..29): the group's status word, or NULL.
int32_t* TavoAcq_WriteFileRegister(int numSignals, const double* const* signals, double fixedStep,
                                   const char* blockName, const char* filePath, const char* varName,
                                   int groupIndex, int decimation, int samplesPerBuffer, int bufferSize,
                                   uint32_t fileSizeLimit);
// Changes the group's file (a NULL path closes it): 0, or -1.
int TavoAcq_WriteFileChangeName(int groupIndex, const char* filePath, const char* varName);
// The group's file status word (2: active), or NULL for a bad group.
int32_t* TavoAcq_WriteFileStatus(int groupIndex);
// TavoSignals_Register and the received-parameters record TavoRecvSimulinkData (host client 4)
// are the executive's parameters unit's (executive/parameters/TavoParameters.h).

// ---- Exchange manager ----

// Loads "TavoControlSignalsCreator.data" over the sizeBytes bytes at `buffer`: 0, or nonzero on
// failure.
int TavoRtModel_InitializeAssociatedParameters(void* buffer, unsigned sizeBytes);

#ifdef __cplusplus
}
#endif
