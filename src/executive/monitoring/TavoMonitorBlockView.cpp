// The monitoring block's two look-ups, in a file of their own: a test that gives the block doubles of
// them links without this one.
#include <string.h>

#include "executive/monitoring/TavoMonitoring.h"

extern "C" {

TavoMonitoringLogger* TavoMonitoring_GetLogger(void) { return pMonLogger != nullptr ? TavoMonitoring_BlockView() : nullptr; }

uint16_t TavoMonitoring_GetProbeId(const char* name) {
    MON_LOGGER_OBJECT_TYPE* l = pMonLogger;
    if (name == nullptr || l == nullptr || !l->bEnabled || l->strProbesNames == nullptr) return MON_NO_PROBE;
    const char* p = l->strProbesNames;
    for (uint32_t id = 0; id < l->totalProbes; ++id) {
        if (strcmp(p, name) == 0) return static_cast<uint16_t>(id);
        p += strlen(p) + 1;
    }
    return MON_NO_PROBE;
}

}  // extern "C"
