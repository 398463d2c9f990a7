// The address tables' builder of a partition: the shared procedure over the partition's own
// field tables (TavoPartition_AddressLayout of its data source).
#include "common/TavoPartitionData.h"

extern "C" void TavoInitAdress(void) { TavoAddressTables_Build(TavoPartition_AddressLayout()); }
