// A module for posix_lib_test: one plain C entry point with a known answer.
extern "C" int tavoLibProbeValue() { return 4711; }
