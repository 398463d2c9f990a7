// What is particular to zelnet_6_ss_lv4 (slave partition lv4; its name carries logical node 6, the node it runs at is a command-line argument).
#pragma once

#include "SlaveLv.h"

constexpr SlaveIdentity kZelnet6SsLv4 = {"zelnet_6_ss_lv4", "ss_lv4", {"B56", "B57", "B58", "B60", "B62"}, 151};
