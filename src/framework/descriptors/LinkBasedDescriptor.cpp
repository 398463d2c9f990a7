#include "framework/descriptors/LinkBasedDescriptor.h"

#include "framework/reflection/PlaceHolder.h"

Status LinkBasedDescriptor::setLinkTarget(void*, Object const*) const { return STATUS_FAILURE; }

bool LinkBasedDescriptor::acceptsTarget(Object const* object) const
{
    if (object == nullptr) return true;
    if (child == nullptr) return false;
    if (object->placeholder) {
        // The real object is checked again by the typed link when it replaces the placeholder.
        PlaceHolder const* holder = dynamic_cast<PlaceHolder const*>(object);
        Descriptor const* named = holder ? holder->type : nullptr;
        return named == nullptr || named->isADescriptor(child);
    }
    return object->getAsObject(child) != nullptr;
}
