// ReferencedItemBaseDescriptor: the base of descriptors of slots that refer to an item held
// elsewhere (links, non-owning pointers, owning unique pointers). `child` is the declared item
// type. Thread-safety and ownership as Descriptor; the slots themselves are the caller's.
#pragma once

#include "framework/reflection/Descriptor.h"

class ReferencedItemBaseDescriptor : public Descriptor {
public:
    ReferencedItemBaseDescriptor(String const& typeName, Descriptor const* itemDescriptor);
    ~ReferencedItemBaseDescriptor() override;

    // Makes the slot refer to the item; the base does nothing.
    virtual void setInstance(void* slot, void* item) const;
    // The item the slot refers to, with its own descriptor; the base gives the null instance.
    virtual Instance getReferencedItem(void* slot) const;

    Descriptor const* getItemDescriptor() const { return child; }

    Descriptor const* child;
};

// True when the type is a link or a polymorphic item; false for null.
bool isReferencedItem(Descriptor const* type);
