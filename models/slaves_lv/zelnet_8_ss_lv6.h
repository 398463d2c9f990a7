// What is particular to zelnet_8_ss_lv6 (slave partition lv6; its name carries logical node 8, the node it runs at is a command-line argument).
#pragma once

#include "SlaveLv.h"

constexpr SlaveIdentity kZelnet8SsLv6 = {"zelnet_8_ss_lv6", "ss_lv6", {"B77", "B78", "B79", "B82", "B83"}, 139};
