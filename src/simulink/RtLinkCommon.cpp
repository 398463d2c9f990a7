// What the real-time receive and send blocks share (see RtLinkBlocks.h).
#include "simulink/RtLinkBlocks.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "executive/TavoMain.h"
#include "executive/TavoShMem.h"
#include "simulink/BlockSupport.h"

namespace TavoBlocks {

void rtLinkSampleTimes(SimStruct* S) {
    double period = 0.0;
    paramDouble(S, 2, &period);
    sfSetSampleTime(S, 0, period);
    sfSetOffsetTime(S, 0, period <= 0.0 ? 1.0 : 0.0);
}

bool openRtMemory(const SimStruct* S, char* name, int nameSize, RT_MemRT** mem, int* hd) {
    char* model = Tavo_getModelName(sfGetPath(S));
    snprintf(name, static_cast<size_t>(nameSize), "%s_%s_%d", "RT", model != nullptr ? model : "",
             static_cast<int>(getpid()));
    // The executive hands out a heap copy unless it gives its generic name.
    if (model != nullptr && !Tavo_isGenericModelName(model)) free(model);
    void* address = TavoShMemInit(name, RT_MEM_SIZE, hd, 0);
    if (address == TAVO_SHMEM_FAILED) return false;
    *mem = static_cast<RT_MemRT*>(address);
    return true;
}

}  // namespace TavoBlocks
