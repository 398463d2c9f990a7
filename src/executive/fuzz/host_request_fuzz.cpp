// Feeds one host request per input, as a host sends it (the 8-byte header: client id and data
// length, then the data), to the handler its client names: system control, parameters, returned
// signals, blobs, snapshots and the acquisition groups' probe control. The receive side's framing holds (a data length from 1 to the largest, never past
// the bytes given: the rest of a request that is not there is never dispatched); everything inside
// the data is the handlers' to check. Nothing may crash or read outside the request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "executive/TavoClientServerMem.h"
#include "executive/TavoHostDispatch.h"
#include "executive/TavoHostWire.h"
#include "executive/TavoLateInit.h"
#include "executive/TavoPrint.h"
#include "executive/TavoStatusExchange.h"
#include "executive/TavoInit.h"
#include "executive/acquisition/TavoAcqGroups.h"
#include "executive/acquisition/TavoAcquisition.h"
#include "executive/acquisition/TavoProbeCtrl.h"
#include "executive/blobs/TavoBlobs.h"
#include "executive/parameters/TavoParameters.h"
#include "executive/snapshot/TavoSnapshot.h"

namespace {

Main_Memory gMemory;
std::vector<CS_Request> gLists(2);

bool setUp()
{
    global_print_level = ALWAYS_LEVEL + 1;  // the handlers' refusals would fill the output
    memset(&gMemory, 0, sizeof gMemory);
    gMemory.pReqLists = gLists.data();
    if (CS_SetMainMemory(0, 0, &gMemory) != 0) abort();
    TavoNumParamsValues = 4060;
    TavoNumParamsPages = 3;
    TavoNumParamsLastPageValues = 880;
    TavoMaster = 1;
    if (TavoParameter_Init() != 0 || TavoSignals_Alloc() != 0) abort();
    // Every host group with its dynamic signal lists, as a partition's start-up leaves them.
    nbSubSys = 1;
    TavoLogicalNode = 1;
    if (TavoAcqGroups_Init(nullptr) != 0) abort();
    for (int g = 0; g < TAVO_ACQ_HOST_GROUPS; ++g) {
        LD.param[g].maxDynSignals = 4;
        if (TavoAcq_AllocateDynIds(g) != 0) abort();
    }
    return true;
}

// Replies queue for a host that never reads them here: empty the queues so that every input meets
// the same state.
void dropReplies()
{
    for (int c = 0; c < CS_MAX_CLIENTS; ++c) gMemory.cs_memory[c].nbFrameToWrite = 0;
    for (CS_Request& l : gLists) l = CS_Request{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = setUp();
    (void)ready;
    if (size < TAVO_HOST_HEADER_SIZE) return 0;
    HostRequestHeader h;
    memcpy(&h, data, sizeof h);
    const size_t have = size - TAVO_HOST_HEADER_SIZE;
    if (h.dataLen < 1 || h.dataLen > TAVO_HOST_MAX_DATA_LEN || static_cast<size_t>(h.dataLen) > have) return 0;
    // Exactly the request's bytes on the heap: a handler that reads past them is caught.
    std::vector<char> request(data + TAVO_HOST_HEADER_SIZE, data + TAVO_HOST_HEADER_SIZE + h.dataLen);
    switch (h.clientId) {
    case TAVO_HOST_CLIENT_SYSTEM: TavoSystemCtrl_Recv(nullptr, request.data(), h.dataLen); break;
    case TAVO_HOST_CLIENT_PARAMS: TavoParameter_Recv(pTavoRecvParameterData, request.data(), h.dataLen); break;
    case TAVO_HOST_CLIENT_SIGNALS: TavoReturnSignals_Recv(&TavoRecvSimulinkData, request.data(), h.dataLen); break;
    case TAVO_HOST_CLIENT_BLOBS: TavoBlobs_Recv(nullptr, request.data(), h.dataLen); break;
    case TAVO_HOST_CLIENT_SNAPSHOT: TavoSnapshot_Recv(nullptr, request.data(), h.dataLen); break;
    case TAVO_HOST_CLIENT_PROBE: TavoProbeCtrl_Recv(LD.param, request.data(), h.dataLen); break;
    default: break;
    }
    ButtonCommand = 0;
    dropReplies();
    return 0;
}
