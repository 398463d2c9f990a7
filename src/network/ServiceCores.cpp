/*
 * Takes the process's affinity mask, drops the cores flagged as real-time and binds the calling
 * thread to the rest.
 */
#include "network/ServiceCores.h"

#include <pthread.h>

#include "system/TavoCores.h"
#include "system/Thread.h"

namespace ServiceCores {

bool get(cpu_set_t& cores)
{
    cpu_set_t process;
    if (!Thread::getProcessAffinity(process)) return false;
    int map[65];
    unsigned realTime = TavoSetAssignedCores(map);
    CPU_ZERO(&cores);
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (!CPU_ISSET(core, &process)) continue;
        // The mask covers cores 0 to 31; higher ones are kept untested, as shifting that far is
        // undefined. Process cores 0-3 with mask 0b1100 leave 0 and 1.
        if (core < 32 && (realTime & (1u << core)) != 0) continue;
        CPU_SET(core, &cores);
    }
    if (CPU_COUNT(&cores) > 0) return true;
    if (CPU_ISSET(0, &process)) {
        CPU_SET(0, &cores);
    } else {
        cores = process;
    }
    return true;
}

bool placeCurrentThread()
{
    cpu_set_t cores;
    return get(cores) && pthread_setaffinity_np(pthread_self(), sizeof cores, &cores) == 0;
}

}  // namespace ServiceCores
