// What every partition's data source defines beside its records: the description of its address
// tables. The shared TavoInitAdress builds the tables from it and the data-files tool writes the
// model folder's definition files from it.
#pragma once

#include "common/TavoAddressTables.h"

#ifdef __cplusplus
extern "C" {
#endif

const TavoAddressTableLayout* TavoPartition_AddressLayout(void);

#ifdef __cplusplus
}
#endif
