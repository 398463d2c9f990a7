// The value holders of the console's and the network server's reads.
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/DynamicallyManagedInstance.h"
#include "framework/reflection/StaticallyManagedInstance.h"

namespace Tavo {

// Deletion needs both the data and the type that created it, so it must run before instance_ is
// overwritten. A borrowed instance is neither deleted nor reset here.
void DynamicallyManagedInstance::cleanup()
{
    if (owner_ && instance_.getData() != nullptr && instance_.getType() != nullptr)
        instance_.getType()->deleteInstance(instance_.getData());
    if (owner_) instance_ = Instance();
    owner_ = false;
}

void DynamicallyManagedInstance::set(Instance instance)
{
    // Clears owner_ as well, so the new instance is only borrowed and will not be deleted by this
    // holder.
    cleanup();
    instance_ = instance;
}

Status DynamicallyManagedInstance::setAndCheck(Instance instance)
{
    set(instance);
    return instance.getData() != nullptr ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status DynamicallyManagedInstance::useAlternativeLocation(Descriptor const& descriptor)
{
    cleanup();
    void* value = descriptor.createInstance();
    if (value == nullptr) {
        // cleanup keeps a borrowed instance, so without this a failed creation would leave the old
        // value visible.
        instance_ = Instance();
        return STATUS_FAILURE;
    }
    instance_.set(value, &descriptor);
    owner_ = true;
    return STATUS_SUCCESS;
}

Status StaticallyManagedInstance::setAndCheck(Instance instance)
{
    set(instance);
    return instance.getData() != nullptr ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status StaticallyManagedInstance::useAlternativeLocation(Descriptor const& descriptor)
{
    // Emptied first, so a refusal below leaves no earlier value behind.
    instance_ = Instance();
    MemSize bytes = descriptor.getTypeSize();
    // The value lives in the caller's buffer: with size_ 8, a native numeric of 4 bytes fits and
    // one of 16 is refused.
    if (data_ref_ == nullptr || !descriptor.isNative() || !descriptor.isNumeric() || bytes == 0 || bytes > size_) return STATUS_FAILURE;
    instance_.set(data_ref_, &descriptor);
    return STATUS_SUCCESS;
}

}  // namespace Tavo
