// The records of zelnet_9_ss_lv7, under its model's names, and its address tables' description.
#include "zelnet_9_ss_lv7.h"

// Creates one slave's records and exposes them by address, as a whole in gSlave and field by field
// in kLayout.
SlaveParameters zelnet_9_ss_lv7_P = slaveInitialParameters(kZelnet9SsLv7);
SlaveBlockIO zelnet_9_ss_lv7_B;
SlaveWork zelnet_9_ss_lv7_DW;
TavoRoot zelnet_9_ss_lv7_M_;
TavoRoot* const zelnet_9_ss_lv7_M = &zelnet_9_ss_lv7_M_;

extern const SlaveInstance gSlave = {&kZelnet9SsLv7, &zelnet_9_ss_lv7_P, &zelnet_9_ss_lv7_B, &zelnet_9_ss_lv7_DW, &zelnet_9_ss_lv7_M_};

namespace {
const TavoAddressTableLayout kLayout = {&zelnet_9_ss_lv7_P, kSlaveParameterFields, SLAVE_NUM_PARAMETER_ENTRIES,
                                    &zelnet_9_ss_lv7_B, kSlaveSignalFields, SLAVE_NUM_SIGNAL_ENTRIES, nullptr, 0};
}

// Returns the address of a static table, so the caller has nothing to free and the pointer stays
// valid.
extern "C" const TavoAddressTableLayout* TavoPartition_AddressLayout(void) { return &kLayout; }
