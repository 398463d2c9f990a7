/*
 * Decodes one value into a list of an existing owner and hands it out when it is an object that
 * can still be reached. The base class does the reading and leaves the new item in firstState,
 * from which this override decides whether to report it.
 */
#include "framework/formats/ListItemObjectTranslator.h"

#include "framework/descriptors/ListBasedDescriptor.h"
#include "system/Log.h"

Status ListItemObjectTranslator::onStructureBegin(DecoderContext& context, String const& name) {
    if (InstanceDecoderTranslator::onStructureBegin(context, name) != STATUS_SUCCESS)
        return Log::report(STATUS_FAILURE, "ObjectTranslator::onStructureBegin(context, name)",
                           "Status ListItemObjectTranslator::onStructureBegin(DecoderContext &, const String &)",
                           "ListItemObjectTranslator", 7,
                           String::format("The list item \"%0\" could not be read", name));
    if (context.dataContext != &firstState) return STATUS_SUCCESS;
    void* value = firstState.createdInstance;
    Descriptor const* type = firstState.createdInstanceDescriptor;
    // Nothing was created as an object, which is still a success: there is just no object to
    // report.
    if (value == nullptr || type == nullptr) return STATUS_SUCCESS;
    // A plain item that the list copied in and released is not there to hand out.
    ListBasedDescriptor const* list = nullptr;
    Descriptor const* item = nullptr;
    if (isListItem(firstState.fieldDescriptor, list, item) && !item->isLink() && !item->isPolymorphicItem() &&
        list->isNewItemStandalone())
        return STATUS_SUCCESS;
    onTopInstanceCreated(value, type);
    return STATUS_SUCCESS;
}
