// The real-time receive and send blocks ("recv_rt", "send_rt"): registration functions with C
// linkage, and the pieces both share (sample times, opening the process's RT shared memory).
//
// Thread-safety: none; the callbacks run on the model's thread (outputs on the step thread).
#pragma once

#include "executive/TavoRtMemory.h"
#include "sfunction/SFunction.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fill the block's method slots.
void recv_rt(SimStruct* S);
void send_rt(SimStruct* S);

#ifdef __cplusplus
}

namespace TavoBlocks {

// Sample time 0 = parameter 3; offset 1.0 when it is not above 0 (0.0 otherwise, NaN included).
void rtLinkSampleTimes(SimStruct* S);
// Formats "RT_<model>_<pid>" into `name` (the model from the block's path) and opens that segment
// without creating it: true with *mem and *hd set; false when it cannot be opened.
bool openRtMemory(const SimStruct* S, char* name, int nameSize, RT_MemRT** mem, int* hd);

}  // namespace TavoBlocks
#endif
