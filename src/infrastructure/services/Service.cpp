#include "infrastructure/services/Service.h"

#include "framework/reflection/ClassDescriptor.h"
#include "infrastructure/services/Plugin.h"
#include "infrastructure/services/Services.h"

bool Service::registrator = Service::getClassDescriptor() != nullptr;

Descriptor const* Service::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* Service::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Service>("Service", &Object::getClassDescriptor);
}

Service* Service::getService(String const& name)
{
    Object* parent = getParent();
    if (parent == nullptr || parent->getAsObject(Plugin::getClassDescriptor()) == nullptr) return nullptr;
    Object* registry = parent->getParent();
    if (registry == nullptr) return nullptr;
    Services* services = static_cast<Services*>(registry->editAsObject(Services::getClassDescriptor()));
    return services ? services->getService(name) : nullptr;
}
