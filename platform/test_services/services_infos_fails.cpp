// A test plug-in whose "getServicesInfos" names a service, then fails.
#include "infrastructure/services/Plugin.h"
#include "infrastructure/services/PluginApi.h"

TAVOPLUGIN_EXPORT ApiStatus initialize(Plugin*) { return ApiStatus{0}; }
TAVOPLUGIN_EXPORT ApiStatus getServicesInfos(Plugin* plugin)
{
    if (plugin != nullptr) plugin->registerService(ServiceInfo{String("Half")});
    return ApiStatus{-1};
}
