#include "framework/descriptors/LinkBasedDescriptor.h"

#include <typeinfo>

#include "framework/reflection/PlaceHolder.h"

Status LinkBasedDescriptor::setLinkTarget(void*, Object const*) const { return STATUS_FAILURE; }

bool LinkBasedDescriptor::acceptsTarget(Object const* object) const
{
    if (object == nullptr) return true;
    if (child == nullptr) return false;
    if (object->placeholder) {
        // The real object is checked again by the typed link when it replaces the placeholder.
        // Most placeholders are of exactly that class: told without the cast's walk.
        PlaceHolder const* holder = typeid(*object) == typeid(PlaceHolder) ? static_cast<PlaceHolder const*>(object)
                                                                            : dynamic_cast<PlaceHolder const*>(object);
        Descriptor const* named = holder ? holder->type : nullptr;
        return named == nullptr || named->isADescriptor(child);
    }
    return object->getAsObject(child) != nullptr;
}
