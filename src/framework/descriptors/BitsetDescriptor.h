// BitsetDescriptor<N>: the marker descriptors "Bitset<1>" .. "Bitset<64>". They make the bitset
// type names resolvable in the registry and carry no field, child type or value operation of
// their own: every value operation is Descriptor's default (-1, null, false).
// Each is the unique descriptor of its name (getUniqueDescriptor), owned by the registry.
// DescriptorHelper<Bitset<N>> (at the end) gives the descriptor of the value type Bitset<N>.
// Thread-safety: stateless after construction.
#pragma once

#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/Descriptor.h"
#include "system/String.h"

template <unsigned N>
class BitsetDescriptor : public Descriptor {
    static_assert(N >= 1 && N <= 64, "bitsets hold 1 to 64 bits");

public:
    explicit BitsetDescriptor(String const& name) : Descriptor(name, nullptr) {}
    ~BitsetDescriptor() override {}

    // "Bitset<N>".
    static String getRegistryName() { return String::format("%0<%1>", "Bitset", N); }
    // The process's descriptor of this width, made on first use.
    static Descriptor const* unique() { return getUniqueDescriptor<BitsetDescriptor<N>>(getRegistryName()); }
};

// Registers the 64 bitset descriptors, widths 1 to 64 in ascending order; those already
// registered are kept.
void registerAllBitsetDescriptors();

#include "framework/descriptors/Bitset.h"

// The marker descriptor of each bitset width.
template <U32 N>
struct DescriptorHelper<Bitset<N>> {
    static Descriptor const* getDescriptor() { return BitsetDescriptor<N>::unique(); }
};
