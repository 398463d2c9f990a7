// The lv3 partition's process.
#include "common/TavoPartitionMain.h"
#include "zelnet_5_ss_lv3.h"

int main(int argc, char** argv) { return TavoPartitionMain(argc, argv, zelnet_5_ss_lv3, 2); }
