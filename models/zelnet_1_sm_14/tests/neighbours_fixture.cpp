// The neighbours of the master's blocks that no unit built here provides yet (the acquisition's
// file-writer groups, the exchange manager's control-signal loader). The blocks are stubbed in
// these tests, so these are only linked, never called.
#include "simulink/BlockExternals.h"

extern "C" {
int32_t* TavoAcq_WriteFileRegister(int, const double* const*, double, const char*, const char*, const char*, int, int,
                                   int, int, uint32_t) {
    return nullptr;
}
int TavoAcq_WriteFileChangeName(int, const char*, const char*) { return -1; }
int32_t* TavoAcq_WriteFileStatus(int) { return nullptr; }
int TavoRtModel_InitializeAssociatedParameters(void*) { return 1; }
}
