/*
 * Brings a fixed set of collection descriptors into existence by asking each type's helper for its
 * descriptor. The pointers are held only long enough to test them for null, and the caller gets
 * just a status.
 */
#include "framework/descriptors/CollectionDescriptors.h"

#include "framework/reflection/Field.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/ObjectsList.h"
#include "system/Guid.h"
#include "system/Name.h"

Status registerCollectionDescriptors()
{
    // A braced list is evaluated from left to right, so the descriptors are requested in the order
    // written.
    Descriptor const* made[] = {
        DescriptorHelper<List<String>>::getDescriptor(),
        DescriptorHelper<List<unsigned int>>::getDescriptor(),
        DescriptorHelper<List<Guid>>::getDescriptor(),
        DescriptorHelper<List<ListMap<String, String>>>::getDescriptor(),
        DescriptorHelper<List<Name>>::getDescriptor(),
        DescriptorHelper<List<bool>>::getDescriptor(),
        DescriptorHelper<ListMap<String, String>>::getDescriptor(),
        DescriptorHelper<ListMap<String, Field>>::getDescriptor(),
        DescriptorHelper<ListMap<String, Method>>::getDescriptor(),
        DescriptorHelper<ListMap<String, Link<Descriptor>>>::getDescriptor(),
        DescriptorHelper<Pair<String, String>>::getDescriptor(),
        DescriptorHelper<Pair<unsigned long long, unsigned long long>>::getDescriptor(),
        DescriptorHelper<Pair<unsigned long long, double>>::getDescriptor(),
        DescriptorHelper<Pair<int, int>>::getDescriptor(),
        DescriptorHelper<Link<Descriptor>>::getDescriptor(),
        DescriptorHelper<Link<Object>>::getDescriptor(),
        DescriptorHelper<ObjectsInternal::ObjectLinkSet>::getDescriptor(),
        BaseVectorDescriptor::unique(),
    };
    // The test runs after all the requests, so one null entry does not keep the later descriptors
    // from being requested; a failure does not tell which one was null.
    for (Descriptor const* d : made)
        if (d == nullptr) return STATUS_FAILURE;
    return STATUS_SUCCESS;
}
