// ObjectsInternal::ObjectLinkDescriptor: the descriptor of name-index entries, so that indexes
// can be listed and serialised. An entry leaves as the full name of its object; it cannot be
// rebuilt from text. Registered once as "ObjectsInternal::ObjectLink".
// Thread-safety: stateless after construction. Ownership: owned by the registry.
#pragma once

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/ObjectLink.h"

namespace ObjectsInternal {

class ObjectLinkDescriptor : public Descriptor {
public:
    explicit ObjectLinkDescriptor(String const& typeName) : Descriptor(typeName, nullptr) {}
    ~ObjectLinkDescriptor() override {}

    // Into a String (or a type derived from it): the full name of the entry's object, or the
    // empty text; 0. Any other target: -1.
    Status get(Instance const& instance, Instance const& value) const override;
    // Always -1.
    Status set(Instance const& instance, Instance const& value) const override;

    // The one descriptor of entries.
    static Descriptor const* getInstance();
};

}  // namespace ObjectsInternal

template <>
struct DescriptorHelper<ObjectsInternal::ObjectLink> {
    static Descriptor const* getDescriptor() { return ObjectsInternal::ObjectLinkDescriptor::getInstance(); }
};
