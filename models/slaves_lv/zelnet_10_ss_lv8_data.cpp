// The records of zelnet_10_ss_lv8, under its model's names, and its address tables' description.
#include "zelnet_10_ss_lv8.h"

// Allocates the records of one slave and publishes them twice: through gSlave, with the identity,
// and through the address layout that TavoPartition_AddressLayout hands out.
SlaveParameters zelnet_10_ss_lv8_P = slaveInitialParameters(kZelnet10SsLv8);
SlaveBlockIO zelnet_10_ss_lv8_B;
SlaveWork zelnet_10_ss_lv8_DW;
TavoRoot zelnet_10_ss_lv8_M_;
TavoRoot* const zelnet_10_ss_lv8_M = &zelnet_10_ss_lv8_M_;

// Without extern, this namespace-scope const would have internal linkage and be out of reach of
// other units.
extern const SlaveInstance gSlave = {&kZelnet10SsLv8, &zelnet_10_ss_lv8_P, &zelnet_10_ss_lv8_B, &zelnet_10_ss_lv8_DW, &zelnet_10_ss_lv8_M_};

namespace {
const TavoAddressTableLayout kLayout = {&zelnet_10_ss_lv8_P, kSlaveParameterFields, SLAVE_NUM_PARAMETER_ENTRIES,
                                    &zelnet_10_ss_lv8_B, kSlaveSignalFields, SLAVE_NUM_SIGNAL_ENTRIES, nullptr, 0};
}

extern "C" const TavoAddressTableLayout* TavoPartition_AddressLayout(void) { return &kLayout; }
