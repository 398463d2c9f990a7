// The records of zelnet_4_ss_lv2, under its model's names, and its address tables' description.
#include "zelnet_4_ss_lv2.h"

// Holds one slave's storage; gSlave and the address layout both point at the same parameter and
// signal records.
SlaveParameters zelnet_4_ss_lv2_P = slaveInitialParameters(kZelnet4SsLv2);
SlaveBlockIO zelnet_4_ss_lv2_B;
SlaveWork zelnet_4_ss_lv2_DW;
TavoRoot zelnet_4_ss_lv2_M_;
TavoRoot* const zelnet_4_ss_lv2_M = &zelnet_4_ss_lv2_M_;

extern const SlaveInstance gSlave = {&kZelnet4SsLv2, &zelnet_4_ss_lv2_P, &zelnet_4_ss_lv2_B, &zelnet_4_ss_lv2_DW, &zelnet_4_ss_lv2_M_};

namespace {
const TavoAddressTableLayout kLayout = {&zelnet_4_ss_lv2_P, kSlaveParameterFields, SLAVE_NUM_PARAMETER_ENTRIES,
                                    &zelnet_4_ss_lv2_B, kSlaveSignalFields, SLAVE_NUM_SIGNAL_ENTRIES, nullptr, 0};
}

// The slave data files define this same unmangled name, so two of them cannot be linked into one
// executable.
extern "C" const TavoAddressTableLayout* TavoPartition_AddressLayout(void) { return &kLayout; }
