// ListMapBaseDescriptor: the base of the sorted-map descriptors. It marks the type as a map
// (isMapArray) and adds the lookup by a typed key value (a pointer to a key of the map's key
// type), used by field paths that step from a map into the value under a key.
// Thread-safety and ownership: those of ListBasedDescriptor.
#pragma once

#include "framework/descriptors/KeyBasedListBasedDescriptor.h"

class ListMapBaseDescriptor : public KeyBasedListBasedDescriptor {
public:
    explicit ListMapBaseDescriptor(String const& typeName) : KeyBasedListBasedDescriptor(typeName) {}
    ~ListMapBaseDescriptor() override {}

    bool isMapArray() const override { return true; }
    using KeyBasedListBasedDescriptor::getInstanceItem;
    // The pair stored under *key in the map; false (item untouched) when absent.
    virtual bool getInstanceItem(Instance const& map, void const* key, Instance& item) const;
};

inline bool ListMapBaseDescriptor::getInstanceItem(Instance const&, void const*, Instance&) const
{
    return false;
}
