// The records of zelnet_6_ss_lv4, under its model's names, and its address tables' description.
#include "zelnet_6_ss_lv4.h"

// Gives one slave its own parameter, signal, work and root records, which gSlave and kLayout
// expose by address.
SlaveParameters zelnet_6_ss_lv4_P = slaveInitialParameters(kZelnet6SsLv4);
SlaveBlockIO zelnet_6_ss_lv4_B;
SlaveWork zelnet_6_ss_lv4_DW;
TavoRoot zelnet_6_ss_lv4_M_;
TavoRoot* const zelnet_6_ss_lv4_M = &zelnet_6_ss_lv4_M_;

extern const SlaveInstance gSlave = {&kZelnet6SsLv4, &zelnet_6_ss_lv4_P, &zelnet_6_ss_lv4_B, &zelnet_6_ss_lv4_DW, &zelnet_6_ss_lv4_M_};

namespace {
// Holds the records' addresses, not copies, so later writes to parameters or signals show through
// the same table.
const TavoAddressTableLayout kLayout = {&zelnet_6_ss_lv4_P, kSlaveParameterFields, SLAVE_NUM_PARAMETER_ENTRIES,
                                    &zelnet_6_ss_lv4_B, kSlaveSignalFields, SLAVE_NUM_SIGNAL_ENTRIES, nullptr, 0};
}

extern "C" const TavoAddressTableLayout* TavoPartition_AddressLayout(void) { return &kLayout; }
