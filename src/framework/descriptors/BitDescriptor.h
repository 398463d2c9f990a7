// BitDescriptor: the common superclass "Bit" of the positioned-bit descriptors (one bit of a
// byte). It describes no value of its own: a bit is always reached through the descriptor of
// its position (PositionedBitDescriptor), and "is-a Bit" tells generic code that a value is a
// single bit. The shared instance is the unique descriptor registered as "Bit".
// Ownership and thread-safety: made once (getUniqueDescriptor), owned by the registry, stateless.
#pragma once

#include "framework/reflection/Descriptor.h"
#include "system/String.h"

class BitDescriptor : public Descriptor {
public:
    explicit BitDescriptor(String const& name) : Descriptor(name, nullptr) {}
    BitDescriptor(String const& name, Descriptor const* superclassDescriptor)
        : Descriptor(name, superclassDescriptor)
    {
    }
    ~BitDescriptor() override {}

    // The shared descriptor "Bit", made on first use.
    static Descriptor const* unique();

    MemSize getTypeSize() const override { return 1; }
    // The bit's position in its byte; -1 for the shared descriptor, which names no position.
    virtual int getPosition() const { return -1; }
};
