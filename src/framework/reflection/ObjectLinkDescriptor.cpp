// The descriptor of name-index entries.
#include "framework/reflection/ObjectLinkDescriptor.h"

#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/Object.h"

namespace ObjectsInternal {

Status ObjectLinkDescriptor::get(Instance const& instance, Instance const& value) const
{
    Descriptor const* target = value.getType();
    Descriptor const* text = DescriptorHelper<String>::getDescriptor();
    if (target == nullptr || text == nullptr || !target->isADescriptor(text)) return STATUS_FAILURE;
    ObjectLink const* entry = instance.get<ObjectLink>();
    String* out = value.edit<String>();
    if (entry == nullptr || out == nullptr) return STATUS_FAILURE;
    Object const* object = entry->getObject();
    *out = object ? object->name.getFullName() : String();
    return STATUS_SUCCESS;
}

Status ObjectLinkDescriptor::set(Instance const&, Instance const&) const
{
    return STATUS_FAILURE;
}

Descriptor const* ObjectLinkDescriptor::getInstance()
{
    return getUniqueDescriptor<ObjectLinkDescriptor>("ObjectsInternal::ObjectLink");
}

}  // namespace ObjectsInternal
