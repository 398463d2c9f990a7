// LinkBasedDescriptor: the base of the link descriptors; it marks a value as a link (isLink) to an
// object of the class `child`, and adds the checked way to point a link at an object.
// Thread-safety: stateless after construction. Ownership: owned by the registry.
#pragma once

#include "framework/reflection/Object.h"
#include "framework/reflection/ReferencedItemBaseDescriptor.h"

class LinkBasedDescriptor : public ReferencedItemBaseDescriptor {
public:
    LinkBasedDescriptor(String const& typeName, Descriptor const* itemDescriptor)
        : ReferencedItemBaseDescriptor(typeName, itemDescriptor) {}
    ~LinkBasedDescriptor() override {}

    bool isLink() const override { return true; }

    // Points the link at the object (null clears it). -1, link unchanged, for a null link or an
    // object whose class is not `child` or derived from it; a placeholder is accepted unless it
    // names a type of its own that is not `child`. This base refuses everything.
    virtual Status setLinkTarget(void* link, Object const* object) const;

    // Whether a link of this type may point at the object (see setLinkTarget); true for null.
    bool acceptsTarget(Object const* object) const;
};
