// InstanceTranslatorBase: the instance decoder translator for reading new values. Every new
// value is made through its descriptor (only types creatable from outside); every decoded object
// is told it was loaded (onLoad) and collected; once the whole document has been read each
// collected object is told it was deserialized (in load order, inner objects first) and then the
// reading context hears onAllObjectsDeserialized. A top-level value is handed to
// onTopInstanceCreated when its structure ends.
//
// After a failed parse nothing is told it was deserialized; the caller decides what survives
// (discardCreated deletes the values this translator made).
// Thread-safety: one parse on one thread. Ownership: the collected objects are not owned; what
// the translator creates belongs to the caller.
#pragma once

#include "framework/formats/InstanceDecoderTranslator.h"
#include "system/List.h"

class InstanceTranslatorBase : public InstanceDecoderTranslator {
public:
    // The document's outermost structures are top-level values.
    explicit InstanceTranslatorBase(Context* context);
    // They name fields of the instance.
    InstanceTranslatorBase(Instance& instance, Context* context);
    // They name types of values for the field of the instance.
    InstanceTranslatorBase(Instance& instance, Field const* field, Context* context);
    ~InstanceTranslatorBase() override;

    void onCompleted() override;
    void* getNewTopInstance(Descriptor const* descriptor) override;
    void afterTopInstanceDecoded(bool topLevel, void* value, Descriptor const* descriptor) override;
    // A top-level value has been read.
    virtual void onTopInstanceCreated(void* value, Descriptor const* descriptor) = 0;

    // onCompleted without telling the context.
    void onAllObjectsDeserialized();

    // The objects decoded so far, in the order their structures ended; not owned.
    List<Object*> objects;
};
