// Manual core assignment and shielding options.
#include "executive/portio/TavoPlacement.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "executive/TavoCpu.h"
#include "executive/TavoErrorStatus.h"
#include "executive/TavoInit.h"
#include "executive/TavoNodeMap.h"
#include "executive/TavoPrint.h"
#include "executive/portio/TavoShield.h"

#define PL_ERROR(...) TAVO_PRINT_LEVEL(ALWAYS_LEVEL, TAVO_TRACE_ERROR, __VA_ARGS__)
#define PL_INFO(level, ...) TAVO_PRINT_LEVEL(level, TAVO_TRACE_INFO, __VA_ARGS__)

namespace {

int fail35(const char* text) {
    PL_ERROR("%s", text);
    TavoSetErrorStatus(TAVO_ERR_MODE_NOT_SUPPORTED, "TavoInit");
    return 1;
}

bool synchronised() { return TavoSyncOS == 1 || TavoSimulationMode != TAVO_TIMING_SIMULATION; }

// The next core of `mask` from `from` upwards, wrapping after `highest` to 0, that `taken` lacks;
// -1 when the walk reaches core 0 (0 is never handed out by the walk).
int nextCore(unsigned mask, unsigned taken, int* from, int highest) {
    for (int n = 0; n <= highest + 1; ++n) {
        int c = *from;
        *from = c >= highest ? 0 : c + 1;
        if (c == 0) return -1;
        if ((mask & (1u << (c % 32))) && !(taken & (1u << (c % 32)))) return c;
    }
    return -1;
}

}  // namespace

extern "C" {

int TavoCheckBoltAndRates(int partitions) {
    if (TavoDisableInt && TavoSimulationMode == TAVO_TIMING_SIMULATION && !TavoSimulationHighPrio && !TavoSyncOS)
        return fail35("Model execution must be set to Synchronized mode (Hardware or Software) to enable BOLT mode.");
    if (FIRST_TID == -1) return 0;
    if (TavoDisableInt) {
        if (partitions > 1) {
            PL_ERROR("Multiple subsystems with multiple rates on the same computer is not supported in BOLT mode.");
            return fail35("Run this model on multiple computers or set the model's tasking mode to SingleTasking");
        }
        if (NUMST - FIRST_TID >= TavoNumCpus) {
            PL_ERROR("There are not enough active CPUs (%d) on this computer to run %d rates in BOLT mode", TavoNumCpus,
                     NUMST - FIRST_TID);
            TavoSetErrorStatus(TAVO_ERR_MODE_NOT_SUPPORTED, "TavoInit");
            return 1;
        }
    } else if (TavoNumCpus > 1 && partitions > 1) {
        PL_ERROR("Multiple subsystems with multiple rates on the same computer is not supported.");
        return fail35("Run this model on multiple computers or set the model's tasking mode to SingleTasking");
    }
    return 0;
}

int _set_subSys_cpu_affinity(int highest, unsigned* boltMask, unsigned* usedMask) {
    unsigned bolt = 0, used = 0;
    int list[TAVO_NODE_MAP_MAX_PAIRS];
    const int n = GetLogicalNodeListAssignedToSamePhysNode(TavoLogicalNode, list);
    bool isBolt[TAVO_NODE_MAP_MAX_PAIRS] = {};
    bool anyBolt = false;
    for (int i = 0; i < n; ++i) {
        isBolt[i] = GetBoltSettingForLogicalNode(list[i]) != 0;
        anyBolt = anyBolt || isBolt[i];
        if (list[i] == TavoLogicalNode && isBolt[i]) TavoDisableInt = 1;
    }
    const unsigned p = TvGetPhysCpuMask(nullptr);
    if (boltMask) *boltMask = 0;
    if (usedMask) *usedMask = 0;
    if (TavoNumCpus <= 1) {
        const int lowest = p != 0 ? __builtin_ctz(p) : 0;
        for (int i = 0; i < n; ++i) _assignedCpuMap[i] = lowest;
        if (anyBolt) return fail35("BOLT mode is not supported on uniprocessor system.");
        if (usedMask) *usedMask = 1u << lowest;
        return 0;
    }
    if (TavoCheckBoltAndRates(n) != 0) return 1;
    bool assigned[TAVO_NODE_MAP_MAX_PAIRS] = {};
    if (const char* v = getenv("CPU_ASSIGNMENT")) {
        char* copy = strdup(v);
        if (copy == nullptr) {
            PL_ERROR("Bad memory allocation (string duplication error %d)", errno);
            TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "TavoInit");
            return 1;
        }
        char* save = nullptr;
        int rc = 0;
        for (char* name = strtok_r(copy, " \t", &save); rc == 0 && name != nullptr; name = strtok_r(nullptr, " \t", &save)) {
            char* coreText = strtok_r(nullptr, " \t", &save);
            if (coreText == nullptr) {
                // A name left without its core is a setting cut short, not a request to ignore.
                PL_ERROR("CPU_ASSIGNMENT names subsystem %s without a core: configuration not supported.", name);
                TavoSetErrorStatus(TAVO_ERR_MODE_NOT_SUPPORTED, "TavoInit");
                rc = 1;
                break;
            }
            char* end = nullptr;
            const long core = strtol(coreText, &end, 10);
            const int node = GetLogNodeFromSubSysName(name);
            for (int i = 0; i < n; ++i) {
                if (node == 0 || list[i] != node) continue;
                if (*end != '\0' || core < 0 || core > 31 || !(p & (1u << core))) {
                    PL_ERROR("Subsystem manually assigned to unavailable core (%d): configuration not supported.",
                             static_cast<int>(core));
                    TavoSetErrorStatus(TAVO_ERR_MODE_NOT_SUPPORTED, "TavoInit");
                    rc = 1;
                    break;
                }
                if (isBolt[i] && core == 0) {
                    rc = fail35("Subsystem manually assigned to cpu 0 in bolt mode: configuration not supported.");
                    break;
                }
                _assignedCpuMap[i] = static_cast<int>(core);
                assigned[i] = true;
                used |= 1u << core;
                if (isBolt[i]) bolt |= 1u << core;
                PL_INFO(DEB_ALL_LEVEL, "Subsystem %s manually assigned to CPU %d", name, static_cast<int>(core));
            }
        }
        free(copy);
        if (rc != 0) return 1;
    }
    int from = 1;
    for (int i = 0; i < n; ++i) {
        if (!isBolt[i] || assigned[i]) continue;
        const int c = nextCore(p, bolt, &from, highest);
        if (c < 0)
            return fail35("The number of subsystems in BOLT mode on the target is greater than the number of available "
                          "cores: configuration not supported.");
        _assignedCpuMap[i] = c;
        assigned[i] = true;
        bolt |= 1u << c;
        used |= 1u << c;
    }
    // Partitions beyond the cores share core 0, or the lowest allowed core when core 0 is not
    // allowed: a core outside the affinity cannot be bound to.
    const int shared = (p & 1u) || p == 0 ? 0 : __builtin_ctz(p);
    for (int i = 0; i < n; ++i) {
        if (assigned[i]) continue;
        const int c = nextCore(p, bolt, &from, highest);
        if (c < 0) {
            if (bolt & (1u << shared))
                return fail35("The number of subsystems on the target is greater than the number of available cores: "
                              "configuration not supported.");
            _assignedCpuMap[i] = shared;
            used |= 1u << shared;
            from = 1;
        } else {
            _assignedCpuMap[i] = c;
            used |= 1u << c;
        }
    }
    if (boltMask) *boltMask = bolt;
    if (usedMask) *usedMask = used;
    return 0;
}

int _set_shielding_options(int highest) {
    free(_pShieldOptions);
    _pShieldOptions = static_cast<int*>(calloc(static_cast<size_t>(highest >= 0 ? highest + 1 : 1), sizeof(int)));
    if (_pShieldOptions == nullptr) {
        PL_ERROR("Bad memory allocation (calloc error %d)", errno);
        TavoSetErrorStatus(TAVO_ERR_MEMORY_ALLOCATION, "TavoInit");
        return 1;
    }
    int list[TAVO_NODE_MAP_MAX_PAIRS];
    const int n = GetLogicalNodeListAssignedToSamePhysNode(TavoLogicalNode, list);
    if (n == 0) return 1;
    auto set = [highest](int core, int value) {
        if (core >= 0 && core <= highest) _pShieldOptions[core] = value;
    };
    for (int i = 0; i < n; ++i) {
        if (GetBoltSettingForLogicalNode(list[i]))
            set(_assignedCpuMap[i], 7);
        else if (synchronised())
            set(_assignedCpuMap[i], 2);
    }
    if (FIRST_TID != -1 && TavoNumCpus > 0) {
        const int c = _assignedCpuMap[_indexAssignedToPhysNode];
        const int r = NUMST - FIRST_TID;
        if (TavoDisableInt) {
            for (int k = 1; k < r; ++k) set((c + k) % TavoNumCpus, 7);
        } else if (synchronised()) {
            for (int k = 0; k < r; ++k) set((c + k) % TavoNumCpus, 2);
            if (r == TavoNumCpus) set(0, 0);
        }
    }
    intShieldedCpuMask = procShieldedCpuMask = timerShieldedCpuMask = doShieldMask = 0;
    for (int core = 0; core <= highest && core < 32; ++core) {
        if (_pShieldOptions[core] & 1) intShieldedCpuMask |= 1u << core;
        if (_pShieldOptions[core] & 2) procShieldedCpuMask |= 1u << core;
        if (_pShieldOptions[core] & 4) timerShieldedCpuMask |= 1u << core;
    }
    doShieldMask = intShieldedCpuMask | procShieldedCpuMask | timerShieldedCpuMask;
    return 0;
}

}  // extern "C"
