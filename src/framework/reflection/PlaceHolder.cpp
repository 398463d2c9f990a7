// PlaceHolder: an object that stands for one referenced before it exists.
#include "framework/reflection/PlaceHolder.h"

#include "framework/reflection/ClassDescriptor.h"

bool PlaceHolder::registrator = PlaceHolder::getClassDescriptor() != nullptr;

PlaceHolder::PlaceHolder() : type(nullptr)
{
    transient = false;
    notPersistent = false;
    placeholder = true;
}

PlaceHolder::PlaceHolder(String const& text) : Object(text), type(nullptr)
{
    placeholder = true;
}

Descriptor const* PlaceHolder::getDescriptor() const
{
    return getClassDescriptor();
}

Descriptor const* PlaceHolder::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<PlaceHolder>("PlaceHolder", &Object::getClassDescriptor);
}
