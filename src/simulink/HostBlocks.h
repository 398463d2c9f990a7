// The S-function blocks that hand model signals to the executive's host data: the acquisition
// send block "TV_SEND", the parameter receive block "RECV_Param", the monitoring block
// "tvmonitor" and the file-writer block "tvwritefile". Registration functions with C linkage.
//
// Thread-safety: none; the callbacks run on the model's thread (outputs on the step thread).
#pragma once

#include "sfunction/SFunction.h"

#ifdef __cplusplus
extern "C" {
#endif

void TV_SEND(SimStruct* S);
void RECV_Param(SimStruct* S);
void tvmonitor(SimStruct* S);
void tvwritefile(SimStruct* S);

// File-writer helpers on the block's structure: close the open file and rewrite its header
// (0, or 1 on failure; 0 without an open file); read the block's CSV list of file paths (0, or
// 1 with the message in the unit's buffer).
int Tv_CloseFile(SimStruct* S);
int Tv_ReadCSVFileList(SimStruct* S);

// The pause callback of a monitoring block: its next output step reads 0.0 on the four scalar
// outputs. `localData` is the block's record.
void fctResetOutputs(void* localData);

#ifdef __cplusplus
}
#endif
