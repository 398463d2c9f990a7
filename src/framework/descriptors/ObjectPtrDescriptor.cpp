// Object pointer descriptors.
#include "framework/descriptors/ObjectPtrDescriptor.h"

#include "framework/descriptors/UniqueDescriptor.h"

// Tries text first, because a String source is not an ObjectPtr and the is-a test after it would
// refuse it. An ObjectPtr source shares its interface with the target.
Status ObjectPtrDescriptor::set(Instance const& instance, Instance const& value) const
{
    Descriptor const* source = value.getType();
    if (source == nullptr) return STATUS_FAILURE;
    Descriptor const* text = DescriptorHelper<String>::getDescriptor();
    if (text && source->isADescriptor(text)) return GenericDescriptor<ObjectPtr, Empty>::set(instance, value);
    if (!source->isADescriptor(this)) return STATUS_FAILURE;
    ObjectPtr* target = instance.edit<ObjectPtr>();
    ObjectPtr const* from = value.get<ObjectPtr>();
    if (target == nullptr || from == nullptr) return STATUS_FAILURE;
    // Noted before the assignment so the result can tell two nulls apart: a null source clears the
    // target and succeeds, while a non-null source that leaves the target null is a failure.
    ObjectPtr::Interface* wanted = from->ptrInterface.get();
    // SharedPtr takes the new reference before it drops the old one.
    target->ptrInterface = from->ptrInterface;
    return (wanted != nullptr && !target->ptrInterface) ? STATUS_FAILURE : STATUS_SUCCESS;
}

Descriptor const* ObjectPtrDescriptor::getInstance()
{
    return getUniqueDescriptor<ObjectPtrDescriptor>("ObjectPtr");
}

String nonOwningDescriptorName()
{
    String n("NonOwningPtr<");
    n.append(Object::getClassDescriptor()->getClassName());
    n.append('>');
    return n;
}

template <class T>
Descriptor const* NonOwningDescriptor<T>::getInstance()
{
    return getUniqueDescriptor<NonOwningDescriptor<T>>(nonOwningDescriptorName());
}

// The body of getInstance is visible only in this source file, so these two instantiations are
// what other files link against.
template class NonOwningDescriptor<Object*>;
template class NonOwningDescriptor<Object const*>;
