// Descriptors::registerBaseTypes, apart from the registry so that using the registry does not
// pull in every base descriptor.
#include "framework/descriptors/BitsetDescriptor.h"
#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/PairDescriptor.h"
#include "framework/descriptors/PositionedBitDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "system/DateTime.h"
#include "system/Guid.h"
#include "system/Name.h"
#include "system/Path.h"
#include "system/String.h"

void Descriptors::registerBaseTypes() {
    instance();
    DescriptorHelper<bool>::getDescriptor();
    DescriptorHelper<int>::getDescriptor();
    DescriptorHelper<unsigned int>::getDescriptor();
    DescriptorHelper<double>::getDescriptor();
    DescriptorHelper<String>::getDescriptor();
    DescriptorHelper<Name>::getDescriptor();
    DescriptorHelper<DateTime>::getDescriptor();
    // Every base type is made here, before any worker thread or plug-in exists, so that each
    // reserved base name is held by its own descriptor from start-up on.
    DescriptorHelper<char>::getDescriptor();
    DescriptorHelper<signed char>::getDescriptor();
    DescriptorHelper<unsigned char>::getDescriptor();
    DescriptorHelper<short>::getDescriptor();
    DescriptorHelper<unsigned short>::getDescriptor();
    DescriptorHelper<long long>::getDescriptor();
    DescriptorHelper<unsigned long long>::getDescriptor();
    DescriptorHelper<float>::getDescriptor();
    DescriptorHelper<Guid>::getDescriptor();
    DescriptorHelper<Path>::getDescriptor();
    getUniqueDescriptor<PairDescriptor<int, int>>(Descriptor::makeName<int, int>(String("Pair")));
    addAliasTemplate("Integer", "I32");
    registerAllBitsetDescriptors();
    PositionedBitDescriptor::registerAllDescriptor();
}
