// The master partition's records with their initial values, and their address-table entries.
#include "zelnet_1_sm_14_records.h"

#include "common/TavoPartitionData.h"

namespace Sm14 {

TAVO_PARTITION_TABLES(ZELNET_1_SM_14_PARAMS, ZELNET_1_SM_14_SIGNALS)

}  // namespace Sm14

constinit Sm14::Params zelnet_1_sm_14_P = Sm14::initialParams();
Sm14::BlockIO zelnet_1_sm_14_B;
Sm14::Work zelnet_1_sm_14_DW;

namespace {

// The host's two values, one control signal each, over the output of TvComm1/Receive.
constexpr size_t kHostValueBytes = sizeof zelnet_1_sm_14_B.HostValues[0];
static_assert(sizeof zelnet_1_sm_14_B.HostValues == 2 * kHostValueBytes, "the host sends two values");
const TavoField kControlFields[] = {
    {0 * kHostValueBytes, kHostValueBytes, 1, "TvComm1_Receive_1"},
    {1 * kHostValueBytes, kHostValueBytes, 1, "TvComm1_Receive_2"},
};

}  // namespace

// The address tables of this partition (built by TavoInitAdress, written as data files).
extern "C" const TavoAddressTableLayout* TavoPartition_AddressLayout(void) {
    static const TavoAddressTableLayout layout = {&zelnet_1_sm_14_P, Sm14::kParamFields, Sm14::kNumParamEntries,
                                              &zelnet_1_sm_14_B, Sm14::kSignalFields, Sm14::kNumSignalEntries,
                                              kControlFields, 2};
    return &layout;
}
