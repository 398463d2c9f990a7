// The executable zelnet_10_ss_lv8: its registration function and its process entry.
#include "zelnet_10_ss_lv8.h"

extern "C" void* zelnet_10_ss_lv8(void) { return slaveRegister(); }

int main(int argc, char** argv) { return slaveMain(argc, argv, zelnet_10_ss_lv8); }
