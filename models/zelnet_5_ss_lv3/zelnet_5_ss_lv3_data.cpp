// lv3's records and address tables, from its field lists.
#include "common/TavoPartitionData.h"
#include "zelnet_5_ss_lv3.h"

namespace {

constexpr P_zelnet_5_ss_lv3_T initialParameters() {
    P_zelnet_5_ss_lv3_T p{};
    LV3_P_FIELDS(TAVO_P_FILL, LV3_P_GROUP_FILL)
    return p;
}

#define TAVO_P_RECORD P_zelnet_5_ss_lv3_T
#define TAVO_B_RECORD B_zelnet_5_ss_lv3_T
const TavoField kParams[] = {LV3_P_FIELDS(TAVO_P_ENTRY, LV3_P_GROUP_ENTRY)};
const TavoField kSignals[] = {LV3_B_FIELDS(TAVO_B_ENTRY, LV3_B_GROUP_ENTRY)};

static_assert(sizeof(P_zelnet_5_ss_lv3_T) == 879 * sizeof(double), "879 parameter elements");
static_assert(sizeof(B_zelnet_5_ss_lv3_T) == 1124 * sizeof(double), "1124 block signal elements");
static_assert(sizeof kParams / sizeof kParams[0] == 422, "422 parameter entries");
static_assert(sizeof kSignals / sizeof kSignals[0] == 135, "135 signal entries");

}  // namespace

extern "C" {

constinit P_zelnet_5_ss_lv3_T zelnet_5_ss_lv3_P = initialParameters();
B_zelnet_5_ss_lv3_T zelnet_5_ss_lv3_B;
DW_zelnet_5_ss_lv3_T zelnet_5_ss_lv3_DW;

const TavoAddressTableLayout* TavoPartition_AddressLayout(void) {
    static const TavoAddressTableLayout layout = {&zelnet_5_ss_lv3_P, kParams, 422, &zelnet_5_ss_lv3_B, kSignals, 135, nullptr, 0};
    return &layout;
}

}  // extern "C"
