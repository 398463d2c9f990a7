// Tavo::BaseLargeArrayDescriptor: the common superclass of large-array type descriptors
// ("Tavo::LargeArray<item>"), registered once as "Tavo::BaseLargeArray". A connection point that
// finds a type is-a "Tavo::BaseLargeArray" asks it for its item type. The base knows no item.
// Tavo::LargeArrayDescriptor: the large array of items of one type.
// Ownership: owned by the registry for the life of the process. Thread-safety: stateless after
// construction.
#pragma once

#include "framework/reflection/Descriptor.h"
#include "system/String.h"

namespace Tavo {

class BaseLargeArrayDescriptor : public Descriptor {
public:
    explicit BaseLargeArrayDescriptor(String const& typeName) : Descriptor(typeName, nullptr) {}
    BaseLargeArrayDescriptor(String const& typeName, Descriptor const* superclassDescriptor)
        : Descriptor(typeName, superclassDescriptor) {}
    ~BaseLargeArrayDescriptor() override {}

    // The type of one item; null here.
    virtual Descriptor const* getArrayItemDescriptor() const { return nullptr; }

    // The one "Tavo::BaseLargeArray" descriptor, made on first use.
    static Descriptor const* unique();
};

class LargeArrayDescriptor : public BaseLargeArrayDescriptor {
public:
    // Registers "Tavo::LargeArray<item class name>" under "Tavo::BaseLargeArray".
    explicit LargeArrayDescriptor(Descriptor const* item);
    ~LargeArrayDescriptor() override {}

    Descriptor const* getArrayItemDescriptor() const override { return mItem; }

    static String getName(Descriptor const* item);

private:
    Descriptor const* mItem;
};

}  // namespace Tavo
