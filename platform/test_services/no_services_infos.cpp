// A test plug-in that initializes but has no "getServicesInfos" entry point.
#include "infrastructure/services/Plugin.h"
#include "infrastructure/services/PluginApi.h"

TAVOPLUGIN_EXPORT ApiStatus initialize(Plugin*) { return ApiStatus{0}; }
