/*
 * Makes the values a document asks for and gathers the objects among them as they finish decoding.
 * Their onDeserialized calls wait for onCompleted, when the whole document has been read, so an
 * object's hook runs after later objects are filled too.
 */
#include "framework/formats/InstanceTranslatorBase.h"

#include "framework/reflection/Context.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Object.h"
#include "system/Log.h"
#include "system/Stringizer.h"

InstanceTranslatorBase::InstanceTranslatorBase(Context* context) { objectContext = context; }

// Seeds the first level with an existing value, so decoding starts inside it.
InstanceTranslatorBase::InstanceTranslatorBase(Instance& instance, Context* context) {
    objectContext = context;
    firstState.instance = instance.getData();
    firstState.instanceDescriptor = instance.getType();
}

InstanceTranslatorBase::InstanceTranslatorBase(Instance& instance, Field const* field, Context* context) {
    objectContext = context;
    firstState.instance = instance.getData();
    firstState.instanceDescriptor = instance.getType();
    firstState.field = field;
    // A null field leaves the field's type as ContextState set it.
    if (field != nullptr) firstState.fieldDescriptor = field->getType();
}

InstanceTranslatorBase::~InstanceTranslatorBase() { objects.clear(); }

void* InstanceTranslatorBase::getNewTopInstance(Descriptor const* descriptor) {
    if (descriptor == nullptr) return nullptr;
    // Documents come from outside: descriptors and other internal types are never made from them.
    if (!descriptor->isCreatableFromOutside()) {
        Log::error("Document: type '%0' may not be created from a document", descriptor->getClassName());
        return nullptr;
    }
    return descriptor->createInstance();
}

void InstanceTranslatorBase::afterTopInstanceDecoded(bool topLevel, void* value, Descriptor const* descriptor) {
    // The type test must come first: the cast from void* is valid only for an object. Nested
    // objects are gathered too, whatever topLevel says.
    if (value != nullptr && descriptor != nullptr && isObjectTypeKept(descriptor)) {
        Object* object = static_cast<Object*>(value);
        onObjectLoaded(object);
        objects.pushBackItem(object);
    }
    if (topLevel && value != nullptr) onTopInstanceCreated(value, descriptor);
}

void InstanceTranslatorBase::onAllObjectsDeserialized() {
    for (Object* object : objects) object->onDeserialized();
    // Emptied so that a second completion does not notify the same objects again.
    objects.clear();
}

void InstanceTranslatorBase::onCompleted() {
    // Objects go first, so the context's hook finds them already notified.
    onAllObjectsDeserialized();
    if (objectContext != nullptr) objectContext->onAllObjectsDeserialized();
}
