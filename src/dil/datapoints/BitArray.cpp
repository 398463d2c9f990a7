#include "dil/datapoints/BitArray.h"

namespace BitArray {

Descriptor const* Full::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Full>("BitArray::Full", nullptr);
}

Descriptor const* Partial::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Partial>("BitArray::Partial", nullptr);
}

}  // namespace BitArray

Descriptor const* BitArrayDescriptor::unique() { return getUniqueDescriptor<BitArrayDescriptor>(String("BitArray")); }
