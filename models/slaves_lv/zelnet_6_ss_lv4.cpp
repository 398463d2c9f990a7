// The executable zelnet_6_ss_lv4: its registration function and its process entry.
#include "zelnet_6_ss_lv4.h"

extern "C" void* zelnet_6_ss_lv4(void) { return slaveRegister(); }

int main(int argc, char** argv) { return slaveMain(argc, argv, zelnet_6_ss_lv4); }
