// BaseVectorDescriptor: the base of descriptors of fixed-size vector types, registered as
// "BaseVector". The data-point code tests a point's type against it (isADescriptor) and then asks
// the element count and element type; this base knows no vector (-1, null).
// Thread-safety: stateless. Ownership: owned by the registry.
#pragma once

#include "framework/reflection/Descriptor.h"

class BaseVectorDescriptor : public Descriptor {
public:
    explicit BaseVectorDescriptor(String const& typeName) : Descriptor(typeName, nullptr) {}
    BaseVectorDescriptor(String const& typeName, Descriptor const* superclassDescriptor)
        : Descriptor(typeName, superclassDescriptor) {}
    ~BaseVectorDescriptor() override {}

    // The number of elements of the vector type; -1 here.
    virtual int getVectorSize() const;
    // The element type's descriptor; null here.
    virtual Descriptor const* getVectorItemDescriptor() const;

    // The descriptor registered as "BaseVector" (a plain BaseVectorDescriptor made on first use).
    static Descriptor const* unique();
};
