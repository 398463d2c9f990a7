// Stand-in for the links, start-up meeting, status exchange and controller report unit (see TavoStartupStandIns.h): compiled only while no TavoLinks target
// exists. Behaves as the service would with nothing configured.
#include "executive/TavoStartupStandIns.h"

#include "executive/TavoPrint.h"

extern "C" {

// Marker: the seam test finds it in a model executable only while this stand-in is linked.
extern const char tavo_standin_TavoLinks[];
const char tavo_standin_TavoLinks[] = "TavoLinks";

// One partition without links: no status links, nothing to meet, no controller to tell.
int LienMasterSlave(RT_MemRT*) { return 0; }
int CommRtInit(int, uint16_t* udpInPort, unsigned char*)
{
    if (udpInPort) *udpInPort = 0;
    return 0;
}
int TavoInitMultiRecvLists(RT_MemRT*) { return 0; }
void WaitAllNodeOk(int, RT_MemRT*, uint16_t, unsigned char*, const char*) {}
void CommRtClose(void) {}
int TavoUpdateSR(int) { return 0; }
int SendPidPorts(int, int, int, uint16_t*, uint16_t*, const char*) { return 0; }
void TavoSendStatus(RT_MemRT*, unsigned*) {}
int TavoMultiReceive(RT_MemRT*, int) { return 0; }
int SendCommrtExtraInfo(int, void*, void**)
{
    TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, "TavoSubSysRateInit: no exchange with the other partitions is available");
    return -1;
}

}  // extern "C"
