// DeferredDelegates: the worker's processing and the monitored enqueue forms.
#include "framework/reflection/DeferredDelegates.h"

DeferredDelegates::~DeferredDelegates()
{
    // Before processItem stops being ours: the worker must not run into the base's pure slot.
    stopAutoProcessing();
}

void DeferredDelegates::processItem(DeferredDelegate* item)
{
    if (item) item->runQueued();
}

Status DeferredDelegates::enqueueMonitored(DeferredDelegate* item, Writer* writer, int timeoutMs)
{
    if (item == nullptr) return STATUS_FAILURE;
    item->disableAutoDelete();
    if (writer) item->setResponseWriter(writer);
    return addItem(item, timeoutMs);
}

DeferredDelegates::CommandDelegate* DeferredDelegates::enqueueCallAndMonitor(CommandFunction function,
                                                                            List<String> const& parameters,
                                                                            String* output, int timeoutMs)
{
    return enqueueCallAndMonitorWithWriter(nullptr, function, parameters, output, timeoutMs);
}

DeferredDelegates::CommandDelegate* DeferredDelegates::enqueueCallAndMonitorWithWriter(
    Writer* writer, CommandFunction function, List<String> const& parameters, String* output, int timeoutMs)
{
    CommandDelegate* item =
        new (std::nothrow) CommandDelegate(Delegate<Status(List<String> const&, String*)>(function), parameters, output);
    if (item == nullptr) return nullptr;
    if (enqueueMonitored(item, writer, timeoutMs).isFailure()) {
        item->discard();
        return nullptr;
    }
    return item;
}
