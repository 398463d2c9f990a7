// The plug-in entry points of libGridlet.so: one service, "Solver".
#include "infrastructure/services/Plugin.h"
#include "infrastructure/services/PluginApi.h"
#include "platform/solver_service/GridletNetwork.h"
#include "platform/solver_service/GridletService.h"

TAVOPLUGIN_EXPORT ApiStatus initialize(Plugin*)
{
    // The classes the block's files name must be known before any file is read.
    bool known = GridletNetwork::getClassDescriptor() && GridletSlot::getClassDescriptor() &&
                 GridletService::getClassDescriptor();
    return ApiStatus{known ? 0 : -1};
}

TAVOPLUGIN_EXPORT ApiStatus getServicesInfos(Plugin* plugin)
{
    if (plugin == nullptr) return ApiStatus{-1};
    plugin->setVersion(String("1.0"));
    ServiceInfo info{String("Solver")};
    info.category = "solver";
    info.description = "three-phase phasor nodal network solver (sparse complex LU)";
    plugin->registerService(info);
    return ApiStatus{0};
}

TAVOPLUGIN_EXPORT ApiStatus createInstance(String const& name, Service** service)
{
    if (service == nullptr || name != "Solver") return ApiStatus{-1};
    *service = new (std::nothrow) GridletService();
    return ApiStatus{*service ? 0 : -1};
}
