// The defaults of the collection descriptor bases: a base answers what a collection that
// supports nothing answers.
#include "framework/descriptors/ListBasedDescriptor.h"

void* ListBasedDescriptor::newInstance(Field const* field, void* object) const
{
    return newInstance(field, object, -1);
}

void* ListBasedDescriptor::newInstance(Field const*, void*, int) const { return nullptr; }
void* ListBasedDescriptor::addInstance(Field const*, void*, void*) const { return nullptr; }
bool ListBasedDescriptor::addListItemInstance(Instance const&, Instance&) const { return false; }
bool ListBasedDescriptor::getListItemInstance(Instance const&, int, Instance&) const { return false; }
Status ListBasedDescriptor::setListItemInstance(Instance const&, int, Instance const&) const
{
    return STATUS_FAILURE;
}
bool ListBasedDescriptor::getInstanceIndex(Field const*, void*, int, Instance&) const { return false; }
Status ListBasedDescriptor::removeIndex(Field const*, void*, int) const { return STATUS_FAILURE; }
bool ListBasedDescriptor::isKeyBased() const { return false; }
bool ListBasedDescriptor::isNewItemStandalone() const { return false; }
bool ListBasedDescriptor::reserveInstances(Field const*, void*, int) const { return false; }
bool ListBasedDescriptor::getItemAppender(Field const*, void*, ItemAppender&) const { return false; }
ListBasedDescriptor::RowAppend ListBasedDescriptor::getRowAppend() const { return nullptr; }

void* ListBasedDescriptor::getCollectionAddress(Field const* field, void* object) const
{
    if (field == nullptr || object == nullptr || field->isVirtualField()) return nullptr;
    Descriptor const* type = field->getType();
    // The field's type is this descriptor itself but for derived list types: no chain walk then.
    if (type == nullptr || (type != this && !type->isADescriptor(this))) return nullptr;
    return field->getInstance(object);
}

void* ListBasedDescriptor::getCollectionAddress(Instance const& collection) const
{
    Descriptor const* type = collection.getType();
    if (collection.getData() == nullptr || type == nullptr || (type != this && !type->isADescriptor(this)))
        return nullptr;
    return collection.getData();
}
