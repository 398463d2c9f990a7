#include "infrastructure/execution/ProcessingItem.h"

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/TypedAccessors.h"

namespace Tavo {

bool ProcessingItem::registrator = ProcessingItem::getClassDescriptor() != nullptr;
bool SynchronousProcessingItem::registrator = SynchronousProcessingItem::getClassDescriptor() != nullptr;
bool QueueProcessor::registrator = QueueProcessor::getClassDescriptor() != nullptr;

Descriptor const* ProcessingItem::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* ProcessingItem::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<ProcessingItem>("Tavo::ProcessingItem", &Object::getClassDescriptor);
}

Descriptor const* SynchronousProcessingItem::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* SynchronousProcessingItem::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<SynchronousProcessingItem>("Tavo::SynchronousProcessingItem", &ProcessingItem::getClassDescriptor);
}

Status SynchronousProcessingItem::run(U64 value)
{
    if (aborted.get() != 0) {
        done.exchange(1);
        return STATUS_SUCCESS;
    }
    Status status = body(value);
    done.exchange(1);
    executedEvent.setSignal();
    return status;
}

Status SynchronousProcessingItem::waitForCompletion(I32 ms)
{
    if (executedEvent.waitForSignal(ms) == -1) return STATUS_FAILURE;
    executedEvent.clearSignal();
    return STATUS_SUCCESS;
}

Descriptor const* QueueProcessor::getDescriptor() const { return getClassDescriptor(); }

Descriptor const* QueueProcessor::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<QueueProcessor>("Tavo::QueueProcessor", &Service::getClassDescriptor,
                                     [](GenericDescriptor<QueueProcessor>& d) {
                                         d.addField("items", &QueueProcessor::items)
                                             .setInsertCallback(new (std::nothrow)
                                                                    AlreadyTypedSetter<Link<ProcessingItem>, QueueProcessor>(
                                                                        &QueueProcessor::onInsert));
                                     });
}

Status QueueProcessor::onInsert(Link<ProcessingItem> const& link)
{
    ProcessingItem* item = link.edit();
    if (item == nullptr) return STATUS_FAILURE;
    if (isValidItem(item) != STATUS_SUCCESS) return STATUS_FAILURE;
    processItem(item);
    return STATUS_SUCCESS;
}

}  // namespace Tavo
