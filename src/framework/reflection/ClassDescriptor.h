// GenericDescriptor<Self, Outer>: the descriptor of a reflected class (and the base of the
// descriptors of class-like values). It adds no data to Descriptor: a new value is a
// default-constructed Self, a value is destroyed through safeDelete (objects leave their root
// first), a value leaves as JSON text and is assigned from JSON text or from a value of Self or
// of a subclass; per-field text access is refused.
// ClassDescriptorCache: the function-static cache of a class's getClassDescriptor():
//
//     Descriptor const* Foo::getClassDescriptor() {
//         static ClassDescriptorCache cache;
//         return cache.get<Foo>("Foo", &Object::getClassDescriptor,
//                               [](GenericDescriptor<Foo>& d) { d.addField("count", &Foo::count); });
//     }
//
// Nested classes pass their Outer and their qualified name ("Outer::Inner"); they register under
// that one name. Descriptors of classes derived from Descriptor are not creatable from outside.
// Thread-safety: the operations keep no state and may run on any thread at once; first use of a
// cache is serialised (DescriptorCreationScope), later calls read one atomic pointer.
// Ownership: values from createInstance belong to the caller until deleteInstance.
#pragma once

#include <atomic>
#include <type_traits>

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Empty.h"
#include "system/Functionals.h"
#include "system/Log.h"

// The JSON text of class values, installed by the serialisation formats. Until they are, text
// conversion of class values fails with "format not available".
struct InstanceTextCodec {
    // Replaces text with the JSON of the instance.
    typedef Status (*ToText)(Instance const& instance, String& text);
    // Decodes non-empty JSON text into the existing value.
    typedef Status (*FromText)(String const& text, Instance const& instance);

    static void install(ToText toText, FromText fromText);
    static ToText getToText();
    static FromText getFromText();
};

namespace ClassDescriptorStuff {
// Whether the value descriptor is text (is-a the registered "String").
bool isText(Descriptor const* type);
Status toText(Instance const& instance, Instance const& text);
Status fromText(Instance const& instance, Instance const& text);
}  // namespace ClassDescriptorStuff

template <class Self, class Outer = Empty>
class GenericDescriptor : public Descriptor {
public:
    typedef Self ValueType;
    typedef Outer OuterClass;

    GenericDescriptor(String const& typeName, Descriptor const* superclassDescriptor)
        : Descriptor(buildName<Outer>(typeName), superclassDescriptor) {
        if constexpr (std::is_base_of_v<Descriptor, Self>) creatableFromOutside = false;
    }
    ~GenericDescriptor() override {}

    // The registry name: the name unchanged for Empty; for a reflected O, the qualified name
    // "<O's base name>::<name>" (a name that already carries that prefix is kept as given).
    template <class O>
    static String buildName(String const& typeName) {
        Descriptor const* outer = O::getClassDescriptor();
        if (outer == nullptr) return typeName;
        String prefix(outer->getClassName());
        prefix += "::";
        if (typeName.beginsWith(prefix)) return typeName;
        return prefix + typeName;
    }

    void* createInstance() const override {
        if constexpr (std::is_default_constructible_v<Self> && !std::is_abstract_v<Self>)
            return new (std::nothrow) Self();
        else
            return nullptr;
    }
    void deleteInstance(void* value) const override {
        if (value == nullptr) return;
        Self* item = static_cast<Self*>(value);
        safeDelete(item);
    }
    Status getValue(Field const*, void*, String&) const override { return STATUS_FAILURE; }
    Status setValue(Field const*, void*, String const&) const override { return STATUS_FAILURE; }
    // Into text only (JSON); a class value never leaves as a value of its own type.
    Status get(Instance const& instance, Instance const& value) const override {
        if (ClassDescriptorStuff::isText(value.getType())) return ClassDescriptorStuff::toText(instance, value);
        return STATUS_FAILURE;
    }
    // From text (empty text: unchanged, success), then from a Self or a subclass (assignment).
    Status set(Instance const& instance, Instance const& value) const override {
        if (ClassDescriptorStuff::isText(value.getType())) return ClassDescriptorStuff::fromText(instance, value);
        if (value.getType() == nullptr || !value.getType()->isADescriptor(this)) return STATUS_FAILURE;
        if (instance.getData() == nullptr || value.getData() == nullptr) return STATUS_FAILURE;
        if constexpr (std::is_copy_assignable_v<Self>) {
            if (instance.getData() != value.getData())
                *static_cast<Self*>(instance.getData()) = *static_cast<Self const*>(value.getData());
            return STATUS_SUCCESS;
        } else {
            return STATUS_FAILURE;
        }
    }
    bool isGenericDescriptor() const override { return true; }
    MemSize getTypeSize() const override { return sizeof(Self); }

    // A field of Self (members of a base of Self are taken at their offset inside Self).
    template <class T>
    Field& addField(String const& fieldName, T Self::*member) {
        return Descriptor::addField(fieldName, DescriptorHelper<T>::getDescriptor(), TavoMemberOffset(member));
    }
    using Descriptor::addField;
};

class ClassDescriptorCache {
public:
    constexpr ClassDescriptorCache() : mDescriptor(nullptr), mBuilding(nullptr) {}
    ClassDescriptorCache(ClassDescriptorCache const&) = delete;
    ClassDescriptorCache& operator=(ClassDescriptorCache const&) = delete;

    // The class descriptor of Self: the cached one; else the one the registry holds under the
    // class's registry name (used unchanged); else a new D named `typeName`, with the superclass
    // that `superclass` gives (null function: none), marked as a structure, filled by `fill`
    // (a callable taking D&), then consolidateFields. Null only when memory runs out.
    template <class Self, class Outer = Empty, class D = GenericDescriptor<Self, Outer>, class Fill>
    Descriptor const* get(char const* typeName, Descriptor const* (*superclass)(), Fill&& fill) {
        Descriptor const* cached = mDescriptor.load(std::memory_order_acquire);
        if (cached) return cached;
        DescriptorCreationScope scope;
        cached = mDescriptor.load(std::memory_order_acquire);
        if (cached) return cached;
        String registryName = D::template buildName<Outer>(String(typeName));
        if (Descriptor* registered = Descriptors::get(registryName)) {
            // The one being built is also found here when its own fields ask for it (same
            // thread, re-entering); it is published only once complete.
            if (registered != mBuilding) mDescriptor.store(registered, std::memory_order_release);
            return registered;
        }
        Descriptor const* super = superclass ? superclass() : nullptr;
        D* made = new (std::nothrow) D(String(typeName), super);
        if (made == nullptr) return nullptr;
        mBuilding = made;
        made->structureType = true;
        fill(*made);
        made->consolidateFields();
        mBuilding = nullptr;
        mDescriptor.store(made, std::memory_order_release);
        return made;
    }
    template <class Self, class Outer = Empty, class D = GenericDescriptor<Self, Outer>>
    Descriptor const* get(char const* typeName, Descriptor const* (*superclass)()) {
        return get<Self, Outer, D>(typeName, superclass, [](D&) {});
    }

private:
    std::atomic<Descriptor const*> mDescriptor;
    // The descriptor being filled, under the creation lock.
    Descriptor const* mBuilding;
};
