// The executable zelnet_4_ss_lv2: its registration function and its process entry.
#include "zelnet_4_ss_lv2.h"

extern "C" void* zelnet_4_ss_lv2(void) { return slaveRegister(); }

int main(int argc, char** argv) { return slaveMain(argc, argv, zelnet_4_ss_lv2); }
