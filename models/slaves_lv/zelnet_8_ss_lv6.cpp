// The executable zelnet_8_ss_lv6: its registration function and its process entry.
#include "zelnet_8_ss_lv6.h"

extern "C" void* zelnet_8_ss_lv6(void) { return slaveRegister(); }

int main(int argc, char** argv) { return slaveMain(argc, argv, zelnet_8_ss_lv6); }
