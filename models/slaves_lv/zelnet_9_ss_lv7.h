// What is particular to zelnet_9_ss_lv7 (slave partition lv7; its name carries logical node 9, the node it runs at is a command-line argument).
#pragma once

#include "SlaveLv.h"

constexpr SlaveIdentity kZelnet9SsLv7 = {"zelnet_9_ss_lv7", "ss_lv7", {"B85", "B86", "B88", "B90", "B91"}, 139};
