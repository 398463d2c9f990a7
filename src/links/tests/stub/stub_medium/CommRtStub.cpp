// The stub medium of the stub test build: records what the registry asks of it.
#include "links/CommRtMedia.h"

extern "C" {
// Never reset here, so the test compares it with the value read before its start-up.
int gStubInits = 0;
int gStubPortNode = 0;
uint16_t gStubPort = 0;
}

namespace {
int stubXfer(void*, void*, void*) { return 0; }
int stubInit(COMMRT_XFER_LIST*, COMMRT_XFER_LIST*, uint16_t*, COMMRT_EXTRA_INFO**, COMMRT_EXTRA_INIT_FUNC*)
{
    ++gStubInits;
    return 0;
}
// A null context is enough, as stubXfer reads none of its arguments.
int stubPrep(int, void** c, COMMRT_XFER_FUNC* f)
{
    *c = nullptr;
    *f = stubXfer;
    return 0;
}
int stubBuf(void*, COMMRT_DATA_BLOCK_LIST* l, COMMRT_OPER_ENUM, void** x, void** m)
{
    *x = l;
    *m = nullptr;
    return 0;
}
void stubClose() {}
// Keeps the last call only: a second node's port replaces the first's.
void stubPort(int node, uint16_t port)
{
    gStubPortNode = node;
    gStubPort = port;
}
// 10 is the type the test gives CommRtInit to select this medium.
const COMMRT_MEDIUM kStub = {10, "stub", stubInit, stubPrep, stubPrep, stubBuf, stubClose, stubPort};
}  // namespace

extern "C" const COMMRT_MEDIUM* CommRtStubMedium(void) { return &kStub; }
