// The master partition's records with their initial values, and their address-table entries.
#include "zelnet_1_sm_14_records.h"

#include "common/TavoPartitionData.h"

namespace Sm14 {

#define TAVO_P_RECORD Params
#define TAVO_B_RECORD BlockIO
const TavoField kParamFields[kNumParamEntries] = {ZELNET_1_SM_14_PARAMS(TAVO_P_ENTRY)};
const TavoField kSignalFields[kNumSignalEntries] = {ZELNET_1_SM_14_SIGNALS(TAVO_B_ENTRY)};
#undef TAVO_P_RECORD
#undef TAVO_B_RECORD

namespace {

constexpr Params initialParams() {
    Params p{};
    ZELNET_1_SM_14_PARAMS(TAVO_P_FILL)
    return p;
}

}  // namespace

}  // namespace Sm14

constinit Sm14::Params zelnet_1_sm_14_P = Sm14::initialParams();
Sm14::BlockIO zelnet_1_sm_14_B;
Sm14::Work zelnet_1_sm_14_DW;

// The address tables of this partition (built by TavoInitAdress, written as data files).
extern "C" const TavoAddressTableLayout* TavoPartition_AddressLayout(void) {
    static const TavoAddressTableLayout layout = {&zelnet_1_sm_14_P, Sm14::kParamFields, Sm14::kNumParamEntries,
                                              &zelnet_1_sm_14_B, Sm14::kSignalFields, Sm14::kNumSignalEntries};
    return &layout;
}
