// KeyBasedListBasedDescriptor: the base of keyed collection descriptors (maps, hash sets, sorted
// sets): items are also reached and removed by the text of their key.
// Thread-safety and ownership: those of ListBasedDescriptor.
#pragma once

#include "framework/descriptors/ListBasedDescriptor.h"

class KeyBasedListBasedDescriptor : public ListBasedDescriptor {
public:
    explicit KeyBasedListBasedDescriptor(String const& typeName) : ListBasedDescriptor(typeName) {}
    ~KeyBasedListBasedDescriptor() override {}

    bool isKeyBased() const override { return true; }
    // The item under the key text; false (item untouched) when absent. Never creates an item.
    virtual bool getInstanceItem(Field const* field, void* object, String key, Instance& item) const;
    // Removes the item under the key text; -1 when absent or not removable.
    virtual Status removeItem(Field const* field, void* object, String key) const;
};

inline bool KeyBasedListBasedDescriptor::getInstanceItem(Field const*, void*, String, Instance&) const
{
    return false;
}

inline Status KeyBasedListBasedDescriptor::removeItem(Field const*, void*, String) const
{
    return STATUS_FAILURE;
}
