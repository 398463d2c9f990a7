// A library in the Drivers folder that loads and registers no driver.
extern "C" __attribute__((visibility("default"))) int silentDriverLoaded() { return 1; }
