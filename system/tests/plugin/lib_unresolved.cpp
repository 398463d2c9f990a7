// A module for posix_lib_test that calls a function no library defines: binding every symbol at
// load time (RTLD_NOW) must refuse it, where lazy binding would load it.
extern "C" int tavoLibProbeNowhere();

extern "C" int tavoLibUnresolvedValue() { return tavoLibProbeNowhere() + 1; }
