/*
 * Gives the fallback answers of a descriptor that knows no vector, and obtains the shared instance
 * by its registered name.
 */
#include "framework/descriptors/BaseVectorDescriptor.h"

#include "framework/descriptors/UniqueDescriptor.h"

int BaseVectorDescriptor::getVectorSize() const { return -1; }

Descriptor const* BaseVectorDescriptor::getVectorItemDescriptor() const { return nullptr; }

Descriptor const* BaseVectorDescriptor::unique()
{
    return getUniqueDescriptor<BaseVectorDescriptor>(String("BaseVector"));
}
