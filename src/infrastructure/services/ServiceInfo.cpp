#include "infrastructure/services/ServiceInfo.h"

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/TypedAccessors.h"
#include "infrastructure/services/Plugin.h"
#include "system/Log.h"

bool ServiceInfo::registrator = ServiceInfo::getClassDescriptor() != nullptr;

ServiceInfo::ServiceInfo()
    : visible(true), autorun(false), firstGet(true), activated(false), plugin(nullptr)
{
}

ServiceInfo::ServiceInfo(String const& serviceName) : ServiceInfo() { service = serviceName; }

Descriptor const* ServiceInfo::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<ServiceInfo>("ServiceInfo", nullptr, [](GenericDescriptor<ServiceInfo>& d) {
        d.addField("service", &ServiceInfo::service).structural = true;
        d.addField("description", &ServiceInfo::description);
        d.addField("category", &ServiceInfo::category);
        d.addField("visible", &ServiceInfo::visible);
        d.addField("autorun", &ServiceInfo::autorun);
        d.addField("instance", &ServiceInfo::instance).structural = true;
        d.addField("activated", &ServiceInfo::activated).setCustomSetter(&ServiceInfo::setActivated);
    });
}

Status ServiceInfo::initializeInstance(bool createOnly)
{
    if (activated) return STATUS_SUCCESS;
    if (plugin == nullptr) return STATUS_FAILURE;
    Service* created = plugin->createServiceInstance(service);
    if (created == nullptr) return STATUS_FAILURE;
    activated = true;
    created->parent = plugin;
    created->setName(Name(service));
    created->notPersistent = true;
    if (!createOnly) created->initialize();
    instance = created;
    return STATUS_SUCCESS;
}

Status ServiceInfo::uninitializeInstance()
{
    if (!activated) return STATUS_SUCCESS;
    Service* s = instance.edit();
    if (s == nullptr) return STATUS_FAILURE;
    if (s->uninitialize() == STATUS_FAILURE) {
        // The check's own line carries nothing more; the service is named on a line of its own.
        Log::report(STATUS_FAILURE, "s->uninitialize()", "Status ServiceInfo::uninitializeInstance()",
                    "ComponentCommon/Infrastructure/ServiceInfo", 70);
        return Log::report(STATUS_FAILURE, String::format("The service %0 did not stop: it stays running", service));
    }
    instance = nullptr;
    s->replaceWith(nullptr);
    s->unregisterFromRoot();
    delete s;
    activated = false;
    return STATUS_SUCCESS;
}

Status ServiceInfo::setActivated(bool const& value)
{
    if (plugin == nullptr) return STATUS_SUCCESS;
    if (value) return initializeInstance(false);
    return uninitializeInstance();
}

Service* ServiceInfo::get(bool createOnly)
{
    if (instance.get() == nullptr) initializeInstance(createOnly);
    return instance.edit();
}

bool ServiceInfo::onGet()
{
    if (!firstGet) return false;
    firstGet = false;
    return true;
}
