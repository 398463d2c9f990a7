// The real-time receive block "recv_rt": receives a block of signals from another logical node
// every step through the link it registers with the executive at model start.
#include "simulink/RtLinkBlocks.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "executive/TavoErrorStatus.h"
#include "executive/TavoMain.h"
#include "executive/TavoShMem.h"
#include "simulink/BlockExternals.h"
#include "simulink/BlockSupport.h"

namespace {

const char kColumn[] = "recv_rt";

// Unit-level: the RT shared memory as last mapped by this unit.
RT_MemRT* sMemRT = nullptr;
char sMemRTName[4096];
int sMemRTHd = -1;
char sMessage[512];

// State of one block instance: allocated in mdlInitializeConditions, reached through pwork[0] and
// freed in mdlTerminate. The registered field becomes 1 only after the link is set up, and
// mdlOutputs relies on it.
struct RecvRtLocal {
    int32_t numSignals;
    int32_t node;
    int32_t registered;
};

// Parameter 0 is the logical node, 1 the number of signals and 2 the sample time. The signal count
// becomes the output width, so the buffer handed to the link later has room for that many doubles.
void mdlInitializeSizes(SimStruct* S) {
    sfSetNumSFcnParams(S, 3);
    if (sfGetSFcnParamsCount(S) != 3) {
        sfSetErrorStatus(S, "S-Function recv_rt needs 3 parameters.");
        return;
    }
    // An error that is already set is kept, not replaced by a later message.
    if (sfGetErrorStatus(S) != nullptr) return;
    static const int kInts[] = {0, 1};
    static const int kDoubles[] = {2};
    if (!TavoBlocks::checkNumericParams(S, "recv_rt", kInts, 2, false, sMessage, sizeof sMessage) ||
        !TavoBlocks::checkNumericParams(S, "recv_rt", kDoubles, 1, true, sMessage, sizeof sMessage))
        return;
    int width = 0;
    TavoBlocks::paramInt(S, 1, &width);
    if (width < 0 || width > (1 << 28)) {
        snprintf(sMessage, sizeof sMessage, "recv_rt (%s): invalid number of signals (%d).", sfGetPath(S), width);
        sfSetErrorStatus(S, sMessage);
        return;
    }
    sfSetNumContStates(S, 0);
    sfSetNumDiscStates(S, 0);
    if (sfSetNumInputPorts(S, 0) || sfSetNumOutputPorts(S, 1)) {
        snprintf(sMessage, sizeof sMessage, "recv_rt (%s): the model has no output port record.", sfGetPath(S));
        sfSetErrorStatus(S, sMessage);
        return;
    }
    sfSetOutputPortWidth(S, 0, width);
    sfSetNumSampleTimes(S, 1);
    sfSetNumRWork(S, 0);
    sfSetNumIWork(S, 0);
    // The one pointer slot holds the RecvRtLocal; without it mdlInitializeConditions has nowhere
    // to keep its state.
    sfSetNumPWork(S, 1);
    sfSetNumModes(S, 0);
    sfSetNumNonsampledZCs(S, 0);
    sfSetOptions(S, 2);
}

void mdlInitializeSampleTimes(SimStruct* S) { TavoBlocks::rtLinkSampleTimes(S); }

// The steps depend on each other: local state first, then the shared memory, then the link that
// lives in it. A return on the way leaves registered at 0 or the state pointer null, and
// mdlOutputs then does nothing.
void mdlInitializeConditions(SimStruct* S) {
    void** pwork = sfGetPWork(S);
    if (pwork == nullptr) return;
    // Zeroed memory, so registered starts at 0 without a separate assignment.
    RecvRtLocal* local = static_cast<RecvRtLocal*>(calloc(1, sizeof(RecvRtLocal)));
    pwork[0] = local;
    if (local == nullptr) {
        TAVO_BLOCK_PRINT(4, TAVO_TRACE_ERROR, kColumn, "Recvrt : LocalData memory allocation error");
        return;
    }
    int node = 0, numSignals = 0;
    TavoBlocks::paramInt(S, 1, &numSignals);
    TavoBlocks::paramInt(S, 0, &node);
    local->numSignals = numSignals;
    local->node = node;
    if (node <= 0) {
        TAVO_BLOCK_PRINT(4, TAVO_TRACE_ERROR, kColumn, "recv_rt icon: Invalid Logical node (%d).\n", node);
        TavoSetErrorStatus(TAVO_ERR_NODE_ASSOCIATION, "recv_rt");
    }
    // On failure sMemRT is left as it was, so the return is needed to keep the link from being
    // registered on an older mapping or a null pointer.
    if (!TavoBlocks::openRtMemory(S, sMemRTName, sizeof sMemRTName, &sMemRT, &sMemRTHd)) {
        TAVO_BLOCK_PRINT(4, TAVO_TRACE_ERROR, kColumn, "TvRec_rt icon: Cannot open shared memory RT.\n");
        TavoSetErrorStatus(TAVO_ERR_SHARED_MEMORY, "recv_rt");
        return;
    }
    COMMRT_DATA_BLOCK_LIST list;
    memset(&list, 0, sizeof list);
    list.numDataBlocks = 1;
    // The output is one contiguous vector, so a single block describes it all. The link gets the
    // port's own address, which is why mdlOutputs copies nothing itself.
    list.dataBlock[0].data = sfGetOutputPortRealSignal(S, 0);
    // Five signals give 40 bytes. The limit of 1 << 28 signals keeps the product at or below 2^31,
    // which fits 32 bits.
    list.dataBlock[0].dataLenBytes = static_cast<uint32_t>(numSignals) * 8u;
    double sampleTime = 0.0;
    TavoBlocks::paramDouble(S, 2, &sampleTime);
    if (TavoRecvRtInit(sMemRT, node, sampleTime, &list) != 0)
        TavoSetErrorStatus(TAVO_ERR_NODE_ASSOCIATION, "recv_rt");
    else
        local->registered = 1;
    TAVO_BLOCK_PRINT(3, TAVO_TRACE_INFO, kColumn, "Recv_RT: Receiving %d signal(s) from logical node %d", numSignals,
                     node);
}

// Runs every step and receives only for an instance whose registration succeeded, using the node
// number saved at start instead of reading the parameter again.
void mdlOutputs(SimStruct* S, int) {
    void** pwork = sfGetPWork(S);
    RecvRtLocal* local = pwork != nullptr ? static_cast<RecvRtLocal*>(pwork[0]) : nullptr;
    if (local != nullptr && local->registered) TavoRecvRt(sMemRT, local->node);
}

void mdlTerminate(SimStruct* S) {
    void** pwork = sfGetPWork(S);
    if (pwork != nullptr && pwork[0] != nullptr) {
        free(pwork[0]);
        // Cleared so that a second terminate does not free the block twice and mdlOutputs finds no
        // stale state.
        pwork[0] = nullptr;
    }
}

}  // namespace

extern "C" void recv_rt(SimStruct* S) {
    S->mdlInitializeSizes = mdlInitializeSizes;
    S->mdlInitializeSampleTimes = mdlInitializeSampleTimes;
    S->mdlInitializeConditions = mdlInitializeConditions;
    S->mdlOutputs = mdlOutputs;
    S->mdlTerminate = mdlTerminate;
}
