// Tavo::DataPoint::ExtraData: the polymorphic, reference-counted extra information a data point
// lookup attaches to its query result (how to read the value). Consumers find the concrete kind
// through the object's reflected descriptor; between processes it travels as JSON text.
// Tavo::DataPoint::TaggedData: a tag and a text (the exchange manager's master-point context).
// It is not reflected: it reports the base descriptor and so leaves a process as a plain
// ExtraData without its strings.
// ExtraDataDescriptor<Self>: the class descriptor of every extra data kind. Text goes out and
// comes in through the object's concrete class (its getDescriptor), whatever the descriptor the
// Instance carries, so a base-typed handle round-trips the whole object.
//
// Ownership: shared through Tavo::SharedPtr<ExtraData>; the last holder deletes the object.
// Thread-safety: the counts are thread-safe; the objects are not changed after publication.
#pragma once

#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/PolymorphicClass.h"
#include "system/String.h"

namespace Tavo {
namespace DataPoint {

class ExtraData : public PolymorphicClass {
public:
    ExtraData() {}
    ~ExtraData() override {}
    // The descriptor of the concrete class; the base answers its own.
    Descriptor const* getDescriptor() const override;
    // "Tavo::DataPoint::ExtraData", no superclass, no fields; null only when memory runs out.
    static Descriptor const* getClassDescriptor();

    // Set at start-up: every data point type is registered by name (DataPointTypes.h).
    static bool registrator;
};

class TaggedData : public ExtraData {
public:
    TaggedData(String const& aTag, String const& aData) : tag(aTag), data(aData) {}
    ~TaggedData() override {}

    // The tagged data an extra data is, or null: only an object that reports exactly the base
    // descriptor can be one (a reflected subclass never is).
    static TaggedData const* from(ExtraData const* extra);

    String tag;
    String data;
};

template <class Self>
class ExtraDataDescriptor : public GenericDescriptor<Self> {
public:
    ExtraDataDescriptor(String const& typeName, Descriptor const* superclassDescriptor)
        : GenericDescriptor<Self>(typeName, superclassDescriptor) {}
    ~ExtraDataDescriptor() override {}

    // Into text: the JSON of the concrete object; -1 for any other target.
    Status get(Instance const& instance, Instance const& value) const override {
        if (ClassDescriptorStuff::isText(value.getType()))
            return ClassDescriptorStuff::toText(concrete(instance), value);
        return STATUS_FAILURE;
    }
    // From text: decoded into the existing object as its concrete class (empty text: unchanged,
    // 0; text that does not decode: -1). From an object of this class or a subclass: Self's
    // members are assigned (reference counts stay each object's own). Anything else: -1.
    Status set(Instance const& instance, Instance const& value) const override {
        if (ClassDescriptorStuff::isText(value.getType()))
            return ClassDescriptorStuff::fromText(concrete(instance), value);
        return GenericDescriptor<Self>::set(instance, value);
    }

private:
    static Instance concrete(Instance const& instance) {
        Self const* object = static_cast<Self const*>(instance.getData());
        if (object == nullptr) return instance;
        return Instance(object, object->getDescriptor());
    }
};

}  // namespace DataPoint
}  // namespace Tavo
