// InstanceTranslator<T>: reads new values and keeps the first top-level value of type T (or of a
// subclass) for its caller in `created`; later top-level values and values of other types are
// loaded and collected but not kept. Used over Object, List<String>, Settings and the types of
// other subsystems (connection lists, exchanger configurations ...).
//
// `created` may be set although the parse failed: hand it out only after a successful parse.
// Thread-safety and ownership: those of InstanceTranslatorBase; `created` is the caller's.
#pragma once

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/formats/InstanceTranslatorBase.h"
#include "framework/reflection/Descriptor.h"

template <class T>
class InstanceTranslator : public InstanceTranslatorBase {
public:
    explicit InstanceTranslator(Context* context) : InstanceTranslatorBase(context), created(nullptr) {}
    InstanceTranslator(Instance& instance, Context* context) : InstanceTranslatorBase(instance, context), created(nullptr) {}
    InstanceTranslator(Instance& instance, Field const* field, Context* context)
        : InstanceTranslatorBase(instance, field, context), created(nullptr) {}
    ~InstanceTranslator() override {}

    void onTopInstanceCreated(void* value, Descriptor const* descriptor) override {
        Descriptor const* own = DescriptorHelper<T>::getDescriptor();
        if (created == nullptr && value != nullptr && descriptor != nullptr && own != nullptr &&
            descriptor->isADescriptor(own))
            created = static_cast<T*>(value);
    }

    T* created;
};
