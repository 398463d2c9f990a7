// The executable zelnet_9_ss_lv7: its registration function and its process entry.
#include "zelnet_9_ss_lv7.h"

extern "C" void* zelnet_9_ss_lv7(void) { return slaveRegister(); }

int main(int argc, char** argv) { return slaveMain(argc, argv, zelnet_9_ss_lv7); }
