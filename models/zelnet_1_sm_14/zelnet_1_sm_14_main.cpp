// Process entry of the master partition (logical node 1).
#include "common/TavoPartitionMain.h"
#include "zelnet_1_sm_14.h"

int main(int argc, char** argv) { return TavoPartitionMain(argc, argv, zelnet_1_sm_14, 1); }
