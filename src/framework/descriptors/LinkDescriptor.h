// LinkDescriptor<T>: the descriptor of Link<T>, the self-repairing pointer to an object of class
// T, registered as "Link<" + T's class name + ">" ("Link<Descriptor>", "Link<Object>"), with the
// child type "link" naming T's class descriptor. A link is made empty and deleted, pointed at an
// object (only at an object of class T or derived from it, or at a placeholder), copied into
// another link of its type, and its target taken out as a T pointer. A link has no text and no
// binary form: the serializer writes it from its target.
// DescriptorHelper<Link<T>> gives the one descriptor of each link type. Building T's class
// descriptor may ask for it (a member that links to T); that nesting ends because the class
// descriptor is registered before its fields are added.
// Thread-safety: the descriptor is stateless; the rings of links are guarded by their users (see
// LinkNode.h). Ownership: a link from createInstance belongs to the caller until deleteInstance.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/LinkBasedDescriptor.h"
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Link.h"

template <class T>
class LinkDescriptor : public LinkBasedDescriptor {
public:
    typedef Link<T> ValueType;

    explicit LinkDescriptor(String const& typeName) : LinkBasedDescriptor(typeName, DescriptorHelper<T>::getDescriptor())
    {
        addChildType("link", child);
    }
    ~LinkDescriptor() override {}

    void* createInstance() const override { return new (std::nothrow) Link<T>(); }
    // Through the virtual destructor, which takes the link out of its target's ring.
    void deleteInstance(void* value) const override { delete static_cast<Link<T>*>(value); }

    // The item is the address of an Object. An object that is not a T is refused: the link is
    // left as it was (setLinkTarget reports the refusal).
    void setInstance(void* slot, void* item) const override { setLinkTarget(slot, static_cast<Object const*>(item)); }

    Status setLinkTarget(void* link, Object const* object) const override
    {
        if (link == nullptr || !acceptsTarget(object)) return STATUS_FAILURE;
        static_cast<Link<T>*>(link)->LinkNode::assign(object);
        return STATUS_SUCCESS;
    }

    // {the target object, its own descriptor}; the null instance for an empty link or one whose
    // target is a placeholder.
    Instance getReferencedItem(void* slot) const override
    {
        Link<T> const* link = static_cast<Link<T> const*>(slot);
        if (link == nullptr || link->data == nullptr) return Instance();
        Object const* object = LinkStuff::toObject<T>(link->data);
        if (object == nullptr) return Instance();
        return Instance(object, object->getDescriptor());
    }

    // Into a link of this type (it points where the source points) or into the place of a T
    // pointer (the target as a T, null when there is none); -1 for anything else (text included).
    Status get(Instance const& instance, Instance const& value) const override
    {
        Link<T> const* source = instance.get<Link<T>>();
        Descriptor const* type = value.getType();
        if (source == nullptr || value.getData() == nullptr || type == nullptr) return STATUS_FAILURE;
        if (type->isADescriptor(this)) {
            Link<T>* target = value.edit<Link<T>>();
            if (target != source) *target = *source;
            return STATUS_SUCCESS;
        }
        if (child != nullptr && type->isADescriptor(child)) {
            T* object = source->data;
            Object const* asObject = object ? LinkStuff::toObject<T>(object) : nullptr;
            if (asObject != nullptr && asObject->getAsObject(child) == nullptr) object = nullptr;
            *static_cast<T**>(value.getData()) = object;
            return STATUS_SUCCESS;
        }
        return STATUS_FAILURE;
    }

    // From an object of class T (or derived from it): the link points at it. Anything else,
    // another link and text included, gives -1 and the link is unchanged.
    Status set(Instance const& instance, Instance const& value) const override
    {
        Link<T>* target = instance.edit<Link<T>>();
        Descriptor const* type = value.getType();
        if (target == nullptr || value.getData() == nullptr || type == nullptr || child == nullptr) return STATUS_FAILURE;
        if (!type->isADescriptor(child)) return STATUS_FAILURE;
        Object const* object;
        if constexpr (std::is_base_of_v<Object, T>)
            object = static_cast<Object const*>(value.getData());
        else
            object = LinkStuff::toObject<T>(static_cast<T const*>(value.getData()));
        return setLinkTarget(target, object);
    }
};

template <class T>
struct DescriptorHelper<Link<T>> {
    static Descriptor const* getDescriptor() { return getUniqueItemDescriptor<LinkDescriptor<T>, T>("Link"); }
};
