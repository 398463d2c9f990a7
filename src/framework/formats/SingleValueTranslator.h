// SingleValueTranslatorBase: decodes a document into one value that already exists (the value's
// descriptor set from text, remote values, settings). A top-level structure names the value's own
// type or one of its base classes and fills the value's fields; a top-level named value is a type
// name and a text converted into the value. Nothing is created for the top level and nothing is
// loaded or collected. SingleValueTranslator<T> gives each value type its own translator class.
// Thread-safety: one parse on one thread. Ownership: the value is the caller's.
#pragma once

#include "framework/formats/InstanceDecoderTranslator.h"
#include "framework/reflection/Instance.h"

class SingleValueTranslatorBase : public InstanceDecoderTranslator {
public:
    explicit SingleValueTranslatorBase(Instance const& value);
    ~SingleValueTranslatorBase() override {}

    void onCompleted() override {}
    void* getNewTopInstance(Descriptor const* descriptor) override;
    // Values inside link or polymorphic field bodies are new values of the named type.
    void* getNewNestedInstance(Descriptor const* descriptor) override;
    bool ownsNewTopInstances() const override { return false; }
    bool checkTopInstanceType(Descriptor const* descriptor) override;
    void prepareToDecodeInstance(Descriptor const* descriptor, void*& targetArray,
                                 ListBasedDescriptor const*& arrayDescriptor) override;
    bool onValueProcessing(Descriptor const* descriptor) override;
    Status postOnValue(DecoderContext& context, String const& name, String const& value) override;

    // The text converted into the target by the named type D (directly, or through a temporary D).
    Status onValueImpl(DecoderContext& context, Descriptor const* descriptor, String const& text, Instance& target);

    Instance valueInstance;
};

template <class T>
class SingleValueTranslator : public SingleValueTranslatorBase {
public:
    explicit SingleValueTranslator(Instance const& value) : SingleValueTranslatorBase(value) {}
    ~SingleValueTranslator() override {}
};
