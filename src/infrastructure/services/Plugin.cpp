#include "infrastructure/services/Plugin.h"

#include "framework/reflection/ClassDescriptor.h"
#include "infrastructure/services/ListSetDescriptor.h"
#include "system/File.h"
#include "system/Log.h"

bool Plugin::registrator = Plugin::getClassDescriptor() != nullptr;

Plugin::Plugin() : createInstanceFct(nullptr) { transient = true; }

Descriptor const* Plugin::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* Plugin::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Plugin>("Plugin", &Object::getClassDescriptor, [](GenericDescriptor<Plugin>& d) {
        d.addField("libFileTime", &Plugin::libFileTime);
        d.addField("services", &Plugin::services).structural = true;
        d.addField("version", &Plugin::version);
    });
}

Status Plugin::loadLib()
{
    if (libPath.isEmpty()) {
        Log::debug("Path is empty");
        return STATUS_FAILURE;
    }
    if (lib.isLoaded()) return STATUS_SUCCESS;
    if (lib.load(libPath) != STATUS_SUCCESS) {
        Log::debug("Library %0 cannot be loaded", libPath);
        return STATUS_FAILURE;
    }
    TAVOPLUGIN_INIT init = reinterpret_cast<TAVOPLUGIN_INIT>(lib.getProc("initialize"));
    if (init == nullptr) {
        Log::debug("initialize method cannot be found");
        return STATUS_FAILURE;
    }
    if (Status(init(this)) == STATUS_FAILURE) {
        Log::debug("initialize fail");
        return STATUS_FAILURE;
    }
    innerName = getName().getShortName();
    createInstanceFct = reinterpret_cast<TAVOPLUGIN_CREATE_SERVICE>(lib.getProc("createInstance"));
    return STATUS_SUCCESS;
}

Status Plugin::preload()
{
    if (loadLib() == STATUS_FAILURE) return STATUS_FAILURE;
    for (ServiceInfo& info : services)
        if (info.getInstance() == nullptr) info.initializeInstance(true);
    return STATUS_SUCCESS;
}

Status Plugin::unload()
{
    for (ServiceInfo& info : services) {
        if (!info.activated) continue;
        if (info.uninitializeInstance() == STATUS_FAILURE)
            return Log::report(STATUS_FAILURE, "ite->uninitializeInstance()", "Status Plugin::unload()",
                               "ComponentCommon/Infrastructure/Plugin", 29,
                               String::format("the plug-in %0 stays loaded: its service %1 did not stop",
                                              getPluginName(), info.service));
    }
    return STATUS_SUCCESS;
}

Service* Plugin::getService(String const& serviceName, bool& firstGet)
{
    if (loadLib() == STATUS_FAILURE) return nullptr;
    ServiceInfo* info = getServiceInfo(serviceName);
    if (info == nullptr) return nullptr;
    firstGet = info->onGet();
    if (info->getInstance() == nullptr) info->initializeInstance(false);
    return info->getInstance();
}

Service* Plugin::createServiceInstance(String const& serviceName)
{
    if (loadLib() == STATUS_FAILURE || createInstanceFct == nullptr) return nullptr;
    Service* created = nullptr;
    // On failure the library keeps whatever it may have written: the caller owns nothing.
    if (Status(createInstanceFct(serviceName, &created)) == STATUS_FAILURE) return nullptr;
    return created;
}

ServiceInfo* Plugin::getServiceInfo(String const& serviceName)
{
    int i = services.findIndexOf(serviceName);
    return i < 0 ? nullptr : services.getBegin() + i;
}

ServiceInfo* Plugin::registerService(ServiceInfo const& info)
{
    ServiceInfo* held = services.insertItem(info);
    if (held != nullptr && held->plugin == nullptr) held->plugin = this;
    return held;
}

Status Plugin::getInfos()
{
    if (loadLib() == STATUS_FAILURE) return STATUS_FAILURE;
    TAVOPLUGIN_GET_SERVICES_INFOS infos = reinterpret_cast<TAVOPLUGIN_GET_SERVICES_INFOS>(lib.getProc("getServicesInfos"));
    if (infos == nullptr) return STATUS_FAILURE;
    if (Status(infos(this)) == STATUS_FAILURE) return STATUS_FAILURE;
    updateInfos();
    return STATUS_SUCCESS;
}

void Plugin::updateInfos()
{
    for (ServiceInfo& info : services) info.plugin = this;
}

void Plugin::startAutorun()
{
    for (ServiceInfo& info : services)
        if (info.autorun) info.initializeInstance(false);
}

void Plugin::setLibPath(Path const& path)
{
    libPath = path;
    FileSystem::getModificationTime(path, libFileTime);
}
