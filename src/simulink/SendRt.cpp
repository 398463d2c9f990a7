// The real-time send block "send_rt": sends the signals on its input to another logical node
// every step through the link it registers with the executive at model start.
#include "simulink/RtLinkBlocks.h"

#include <stdio.h>
#include <stdlib.h>

#include "executive/TavoErrorStatus.h"
#include "simulink/BlockExternals.h"
#include "simulink/BlockSupport.h"

namespace {

const char kColumn[] = "send_rt";

// Unit-level: the RT shared memory as last mapped by this unit.
RT_MemRT* sMemRT = nullptr;
// Filled by openRtMemory with the name of the segment, which contains the process id.
char sMemRTName[4096];
int sMemRTHd = -1;
char sMessage[512];

// Integer work: 0 input width, 1 destination node, 2 registered mark.
enum { kWidth = 0, kNode = 1, kRegistered = 2, kNumIWork = 5 };

// Parameter 0 is the destination node, 1 a check value passed on to the link and 2 the sample
// time. The number of signals is no parameter here: it follows from what is connected to the
// input.
void mdlInitializeSizes(SimStruct* S) {
    sfSetNumSFcnParams(S, 3);
    if (sfGetSFcnParamsCount(S) != 3) {
        sfSetErrorStatus(S, "S-Function send_rt needs 3 parameters.");
        return;
    }
    if (sfGetErrorStatus(S) != nullptr) return;
    static const int kInts[] = {0, 1};
    static const int kDoubles[] = {2};
    if (!TavoBlocks::checkNumericParams(S, "send_rt", kInts, 2, false, sMessage, sizeof sMessage) ||
        !TavoBlocks::checkNumericParams(S, "send_rt", kDoubles, 1, true, sMessage, sizeof sMessage))
        return;
    sfSetNumContStates(S, 0);
    sfSetNumDiscStates(S, 0);
    if (sfSetNumInputPorts(S, 1) || sfSetNumOutputPorts(S, 0)) {
        snprintf(sMessage, sizeof sMessage, "send_rt (%s): the model has no input port record.", sfGetPath(S));
        sfSetErrorStatus(S, sMessage);
        return;
    }
    // The model settles the width from the connected signal; mdlInitializeConditions reads the
    // result.
    sfSetInputPortWidth(S, 0, SFUN_DYNAMIC_WIDTH);
    // mdlOutputs sends the input values of the same step, so the model has to compute their source
    // before this block runs.
    sfSetInputPortDirectFeedThrough(S, 0, 1);
    sfSetNumSampleTimes(S, 1);
    sfSetNumRWork(S, 0);
    // The state is a few integers kept in the model's own work vector, so mdlTerminate has nothing
    // to free.
    sfSetNumIWork(S, kNumIWork);
    sfSetNumPWork(S, 0);
    sfSetNumModes(S, 0);
    sfSetNumNonsampledZCs(S, 0);
    sfSetOptions(S, 2);
}

void mdlInitializeSampleTimes(SimStruct* S) { TavoBlocks::rtLinkSampleTimes(S); }

void mdlInitializeConditions(SimStruct* S) {
    int* iwork = sfGetIWork(S);
    if (iwork == nullptr) return;
    int width = sfGetInputPortWidth(S, 0);
    int node = 0, check = 0;
    TavoBlocks::paramInt(S, 0, &node);
    TavoBlocks::paramInt(S, 1, &check);
    iwork[kWidth] = width;
    iwork[kNode] = node;
    // Cleared before anything can fail: each early return below then leaves mdlOutputs idle.
    iwork[kRegistered] = 0;
    if (node == -1) {
        TAVO_BLOCK_PRINT(4, TAVO_TRACE_ERROR, kColumn, "send_rt icon: Invalid Logical node (%d).\n", node);
        TavoSetErrorStatus(TAVO_ERR_NODE_ASSOCIATION, "send_rt");
    }
    if (!TavoBlocks::openRtMemory(S, sMemRTName, sizeof sMemRTName, &sMemRT, &sMemRTHd)) {
        TAVO_BLOCK_PRINT(4, TAVO_TRACE_ERROR, kColumn, "TvSend_rt icon: Cannot open shared memory RT.");
        TavoSetErrorStatus(TAVO_ERR_SHARED_MEMORY, "send_rt");
        return;
    }
    // A negative width counts as 0 and gives an empty list.
    int count = width > 0 ? width : 0;
    // The list type already contains one descriptor, so 4 signals add room for 3 more, and 0 or 1
    // add none. The block count is stored in 16 bits: above 65535 nothing is allocated and the
    // memory error below is reported.
    COMMRT_DATA_BLOCK_LIST* list =
        count <= 65535 ? static_cast<COMMRT_DATA_BLOCK_LIST*>(calloc(1, sizeof(COMMRT_DATA_BLOCK_LIST) + (count > 1 ? count - 1 : 0) * sizeof(COMMRT_DATA_BLOCK_DESCR))) : nullptr;
    if (list == nullptr) {
        TAVO_BLOCK_PRINT(4, TAVO_TRACE_ERROR, kColumn, "send_rt icon: Insufficient memory");
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "send_rt");
        return;
    }
    // The input is not declared contiguous, so the model supplies one pointer per element.
    // Neighbouring elements may lie anywhere, hence one block of 8 bytes for each instead of one
    // for the whole vector as in recv_rt.
    const double* const* elements = sfGetInputPortRealSignalPtrs(S, 0);
    list->numDataBlocks = static_cast<uint16_t>(count);
    for (int i = 0; i < count; ++i) {
        // The descriptor has a writable pointer because the receive side uses the same type for
        // its destination.
        list->dataBlock[i].data = const_cast<double*>(elements[i]);
        list->dataBlock[i].dataLenBytes = 8;
    }
    double sampleTime = 0.0;
    TavoBlocks::paramDouble(S, 2, &sampleTime);
    int result = TavoSendRtInit(sMemRT, node, check, sampleTime, list);
    // Freed whatever the result, so the link must take what it needs from the list during the
    // call. The signal addresses in it belong to the model and stay in use.
    free(list);
    if (result != 0) {
        TAVO_BLOCK_PRINT(4, TAVO_TRACE_ERROR, kColumn,
                         "send_rt icon: Error (%d) initializing communications to logical node %d.\n", result, node);
        TavoSetErrorStatus(TAVO_ERR_NODE_ASSOCIATION, "send_rt");
        return;
    }
    // Set last, after every step that can fail; from here on mdlOutputs sends.
    iwork[kRegistered] = 1;
    TAVO_BLOCK_PRINT(3, TAVO_TRACE_INFO, kColumn, "Send_RT: Sending %d signal(s) to logical node %d", width, node);
}

// The link reads the signals through the addresses registered at start, so only the node is
// passed. An error status that is already set is left in place, which keeps the first cause
// visible.
void mdlOutputs(SimStruct* S, int) {
    int* iwork = sfGetIWork(S);
    if (iwork == nullptr || !iwork[kRegistered]) return;
    const int r = TavoSendRt(sMemRT, iwork[kNode]);
    // A failed send stops the model through the block's own error status too, with the link's cause;
    // a stop is no fault.
    if (r == COMMRT_OK || r == COMMRT_E_STOPPED || sfGetErrorStatus(S) != nullptr) return;
    const char* cause = TavoGetErrorMsg();
    // The separator appears only with a cause: result 7 without one ends in "(result 7)", with one
    // in "(result 7): " and the cause text. Longer messages are cut to the buffer.
    snprintf(sMessage, sizeof sMessage, "send_rt (%s): cannot send to logical node %d (result %d)%s%s", sfGetPath(S), iwork[kNode], r,
             cause[0] != 0 ? ": " : "", cause);
    sfSetErrorStatus(S, sMessage);
}

void mdlTerminate(SimStruct*) {}

}  // namespace

extern "C" void send_rt(SimStruct* S) {
    S->mdlInitializeSizes = mdlInitializeSizes;
    S->mdlInitializeSampleTimes = mdlInitializeSampleTimes;
    S->mdlInitializeConditions = mdlInitializeConditions;
    S->mdlOutputs = mdlOutputs;
    S->mdlTerminate = mdlTerminate;
}
