// The exchange manager's control-signal binding, for the grid variants of the partitions while
// that unit is not built (see tests/integration/CMakeLists.txt): the master's parameter-receive
// block then binds no control signal. Never shipped.
extern "C" __attribute__((weak)) int TavoRtModel_InitializeAssociatedParameters(void*) { return 0; }
