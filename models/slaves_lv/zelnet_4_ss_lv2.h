// What is particular to zelnet_4_ss_lv2 (slave partition lv2; its name carries logical node 4, the node it runs at is a command-line argument).
#pragma once

#include "SlaveLv.h"

constexpr SlaveIdentity kZelnet4SsLv2 = {"zelnet_4_ss_lv2", "ss_lv2", {"B41", "B42", "B43", "B44", "B45"}, 139};
