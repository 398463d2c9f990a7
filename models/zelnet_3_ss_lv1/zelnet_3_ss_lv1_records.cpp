// The slave partition lv1's records with their initial values, and their address-table entries.
#include "zelnet_3_ss_lv1_records.h"

#include "common/TavoPartitionData.h"

namespace Lv1 {

TAVO_PARTITION_TABLES(ZELNET_3_SS_LV1_PARAMS, ZELNET_3_SS_LV1_SIGNALS)

}  // namespace Lv1

constinit Lv1::Params zelnet_3_ss_lv1_P = Lv1::initialParams();
Lv1::BlockIO zelnet_3_ss_lv1_B;
Lv1::Work zelnet_3_ss_lv1_DW;

// The address tables of this partition (built by TavoInitAdress, written as data files).
extern "C" const TavoAddressTableLayout* TavoPartition_AddressLayout(void) {
    static const TavoAddressTableLayout layout = {&zelnet_3_ss_lv1_P, Lv1::kParamFields, Lv1::kNumParamEntries,
                                              &zelnet_3_ss_lv1_B, Lv1::kSignalFields, Lv1::kNumSignalEntries, nullptr, 0};
    return &layout;
}
