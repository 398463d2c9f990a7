// Process entry of the slave partition lv1 (logical node 3).
#include "common/TavoPartitionMain.h"
#include "zelnet_3_ss_lv1.h"

int main(int argc, char** argv) { return TavoPartitionMain(argc, argv, zelnet_3_ss_lv1, 1); }
