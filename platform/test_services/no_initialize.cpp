// A test plug-in without the "initialize" entry point.
#include "infrastructure/services/Plugin.h"
#include "infrastructure/services/PluginApi.h"

TAVOPLUGIN_EXPORT ApiStatus getServicesInfos(Plugin*) { return ApiStatus{0}; }
