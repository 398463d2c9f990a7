// A test plug-in whose "initialize" fails.
#include "infrastructure/services/Plugin.h"
#include "infrastructure/services/PluginApi.h"
#include "platform/test_services/TestServicesProbe.h"

TAVOPLUGIN_EXPORT ApiStatus initialize(Plugin*)
{
    TestServicesProbe::get().pluginInits++;
    return ApiStatus{-1};
}
TAVOPLUGIN_EXPORT ApiStatus getServicesInfos(Plugin*) { return ApiStatus{0}; }
