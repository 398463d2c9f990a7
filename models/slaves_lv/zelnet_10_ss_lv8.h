// What is particular to zelnet_10_ss_lv8 (slave partition lv8; its name carries logical node 10, the node it runs at is a command-line argument).
#pragma once

#include "SlaveLv.h"

constexpr SlaveIdentity kZelnet10SsLv8 = {"zelnet_10_ss_lv8", "ss_lv8", {"B93", "B94", "B95", "B96", "B97"}, 139};
