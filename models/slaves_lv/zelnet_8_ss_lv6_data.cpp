// The records of zelnet_8_ss_lv6, under its model's names, and its address tables' description.
#include "zelnet_8_ss_lv6.h"

// Builds one slave's parameters from its identity and binds its records into gSlave and the
// address layout.
SlaveParameters zelnet_8_ss_lv6_P = slaveInitialParameters(kZelnet8SsLv6);
SlaveBlockIO zelnet_8_ss_lv6_B;
SlaveWork zelnet_8_ss_lv6_DW;
TavoRoot zelnet_8_ss_lv6_M_;
TavoRoot* const zelnet_8_ss_lv6_M = &zelnet_8_ss_lv6_M_;

// Pointer order matters here: identity, parameters, signals, work, root. The extern keeps the
// const visible to other units.
extern const SlaveInstance gSlave = {&kZelnet8SsLv6, &zelnet_8_ss_lv6_P, &zelnet_8_ss_lv6_B, &zelnet_8_ss_lv6_DW, &zelnet_8_ss_lv6_M_};

namespace {
const TavoAddressTableLayout kLayout = {&zelnet_8_ss_lv6_P, kSlaveParameterFields, SLAVE_NUM_PARAMETER_ENTRIES,
                                    &zelnet_8_ss_lv6_B, kSlaveSignalFields, SLAVE_NUM_SIGNAL_ENTRIES, nullptr, 0};
}

extern "C" const TavoAddressTableLayout* TavoPartition_AddressLayout(void) { return &kLayout; }
