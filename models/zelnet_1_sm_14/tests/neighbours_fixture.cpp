// The exchange manager's control-signal loader, which the parameter-receive block reaches and no
// unit built here provides yet. The blocks are stubbed in these tests: linked, never called.
extern "C" int TavoRtModel_InitializeAssociatedParameters(void*) { return 1; }
