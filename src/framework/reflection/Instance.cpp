#include "framework/reflection/Instance.h"

#include "framework/reflection/Descriptor.h"

Instance::Instance(Object const* object, Field const& field)
    : instance(object ? field.getInstance(object) : nullptr), descriptor(field.getType()) {}

Status Instance::setValue(Instance const& source) const {
    if (descriptor == nullptr) return STATUS_FAILURE;
    return descriptor->set(*this, source);
}
