#include "dil/datapoints/BaseLargeArrayDescriptor.h"
#include "dil/datapoints/VectorDescriptor.h"
#include "framework/descriptors/UniqueDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "system/Memory.h"
#include "system/Stringizer.h"

namespace Tavo {

Descriptor const* BaseLargeArrayDescriptor::unique() {
    return getUniqueDescriptor<BaseLargeArrayDescriptor>(String("Tavo::BaseLargeArray"));
}

LargeArrayDescriptor::LargeArrayDescriptor(Descriptor const* item)
    : BaseLargeArrayDescriptor(getName(item), BaseLargeArrayDescriptor::unique()), mItem(item) {}

String LargeArrayDescriptor::getName(Descriptor const* item) {
    return String::format("Tavo::LargeArray<%0>", item ? item->getClassName() : String());
}

VectorDescriptor::VectorDescriptor(Descriptor const* item, int size)
    : BaseVectorDescriptor(getName(item, size), BaseVectorDescriptor::unique()), mItem(item), mSize(size) {}

MemSize VectorDescriptor::getTypeSize() const {
    return mItem ? mItem->getTypeSize() * static_cast<MemSize>(mSize) : 0;
}

String VectorDescriptor::getName(Descriptor const* item, int size) {
    return String::format("Vector<%0,%1>", item ? item->getClassName() : String(), size);
}

void registerArrayTypes(Descriptor const* item) {
    if (item == nullptr) return;
    DescriptorCreationScope scope;
    for (int size = 2; size <= 4; ++size) {
        if (Descriptors::get(VectorDescriptor::getName(item, size)) == nullptr)
            TAVO_NEW("Vector descriptor", VectorDescriptor, item, size);
    }
    if (Descriptors::get(LargeArrayDescriptor::getName(item)) == nullptr)
        TAVO_NEW("Large array descriptor", LargeArrayDescriptor, item);
}

}  // namespace Tavo
