/*
 * Decodes one structure into a new object and points a link field of an existing owner at it. The
 * base class creates and reads the object and leaves it in firstState; this override then checks
 * the field and the object's class, sets the link and hands the object out as the result.
 */
#include "framework/formats/LinkObjectTranslator.h"

#include "framework/reflection/Field.h"
#include "framework/reflection/ReferencedItemBaseDescriptor.h"
#include "system/Log.h"
#include "system/Stringizer.h"

Status LinkObjectTranslator::onStructureBegin(DecoderContext& context, String const& name) {
    if (InstanceDecoderTranslator::onStructureBegin(context, name) != STATUS_SUCCESS)
        return Log::report(STATUS_FAILURE, "ObjectTranslator::onStructureBegin(context, name)",
                           "Status LinkObjectTranslator::onStructureBegin(DecoderContext &, const String &)",
                           "LinkObjectTranslator", 6,
                           String::format("The linked object \"%0\" could not be read", name));
    // Only the outermost structure names the linked object; nested ones were read by the base.
    if (context.dataContext != &firstState) return STATUS_SUCCESS;
    if (firstState.fieldDescriptor == nullptr || !firstState.fieldDescriptor->isLink()) return STATUS_FAILURE;
    void* value = firstState.createdInstance;
    Descriptor const* type = firstState.createdInstanceDescriptor;
    if (value == nullptr || type == nullptr) return STATUS_SUCCESS;
    Object* object = static_cast<Object*>(value);
    // The cast is valid only because isLink() was checked above. With a null child the class check
    // below is skipped.
    Descriptor const* declared = static_cast<ReferencedItemBaseDescriptor const*>(firstState.fieldDescriptor)->child;
    if (declared != nullptr && !object->getDescriptor()->isADescriptor(declared)) {
        Log::error("LinkObjectTranslator: a '%0' cannot stand in a link to '%1'", object->getDescriptor()->getClassName(),
                   declared->getClassName());
        return STATUS_FAILURE;
    }
    // The field is set only after the class check has passed, so a mismatched object is not linked
    // by this method.
    if (firstState.field != nullptr)
        setFieldFromValue(firstState, *firstState.field, Instance(object, object->getDescriptor()));
    onTopInstanceCreated(value, type);
    return STATUS_SUCCESS;
}
