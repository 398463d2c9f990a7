#include "framework/reflection/ReferencedItemBaseDescriptor.h"

ReferencedItemBaseDescriptor::ReferencedItemBaseDescriptor(String const& typeName, Descriptor const* itemDescriptor)
    : Descriptor(typeName), child(itemDescriptor) {}

ReferencedItemBaseDescriptor::~ReferencedItemBaseDescriptor() {}

void ReferencedItemBaseDescriptor::setInstance(void*, void*) const {}

Instance ReferencedItemBaseDescriptor::getReferencedItem(void*) const { return Instance(); }

bool isReferencedItem(Descriptor const* type) {
    return type != nullptr && (type->isLink() || type->isPolymorphicItem());
}
