// The data-files tool of a partition: writes the partition's data-point definition files into
// the folder given as the only argument, from the same field lists as its address tables.
#include <stdio.h>

#include "common/TavoAddressTables.h"
#include "common/TavoPartitionData.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <folder>\n", argc > 0 ? argv[0] : "data_files");
        return 64;
    }
    if (TavoAddressTables_WriteDataFiles(TavoPartition_AddressLayout(), argv[1]) != 0) {
        fprintf(stderr, "cannot write the data files into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
