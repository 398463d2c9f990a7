// NativeDescriptor<Type>: the descriptor of one of the twelve native scalar types (registry names
// "Char", "I8", "U8", "I16", "U16", "I32", "U32", "S64", "U64", "F32", "F64", "Boolean").
// Through it generic code creates and frees a value, turns it into text and back, copies it out
// (get: only into the same type or into a String) and assigns it (set: from the same type, from
// text, from a double, or from another native type listed in the implicit-cast table), and writes
// it to a binary stream and reads it back.
//
// One descriptor per type and process, made on first request by DescriptorHelper<Type> (which
// fills the cast table) and owned by the registry; obtain it only through DescriptorHelper.
// Thread-safety: the cast table is written only while the descriptor is being created (under the
// creation lock) and is read-only afterwards; every operation is const, keeps no state and may
// run on any thread at once. Values belong to the callers, who serialise access to them.
#pragma once

#include <new>
#include <type_traits>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/descriptors/NativeConversion.h"
#include "framework/reflection/Descriptor.h"
#include "system/Conversions.h"
#include "system/Delegate.h"
#include "system/ListMap.h"
#include "system/Stream.h"
#include "system/String.h"

namespace NativeDescriptorStuff {
// The String descriptor, the is-a target of every text conversion.
Descriptor const* getStringDescriptor();
// The registry text of a descriptor's name: the key of the cast tables.
inline String const& keyOf(Descriptor const* descriptor) { return descriptor->name.getObjectFullPath(); }
}  // namespace NativeDescriptorStuff

template <class Type>
class NativeDescriptor : public Descriptor {
    static_assert(std::is_arithmetic_v<Type>, "NativeDescriptor: a native scalar type");

public:
    // Reads a value of some source type at the untyped address and stores it, converted, at the
    // target.
    typedef Delegate<void(void*, Type*)> Caster;

    // Registers the descriptor under the name (through the Descriptor constructor); the cast
    // table starts empty. Only DescriptorHelper<Type> constructs one.
    explicit NativeDescriptor(String const& name) : Descriptor(name, nullptr) {}
    ~NativeDescriptor() override {}

    // A new zero value from the global allocator, or null; the caller gives it back through
    // deleteInstance.
    void* createInstance() const override { return new (std::nothrow) Type(); }
    void deleteInstance(void* value) const override { delete static_cast<Type*>(value); }

    // Appends the value's text to the String (what it held stays in front). Always 0.
    Status getValue(Field const*, void* value, String& text) const override
    {
        valueToString(*static_cast<Type const*>(value), text);
        return STATUS_SUCCESS;
    }
    // Parses the text into the value. Empty text succeeds and changes nothing; text that does
    // not parse gives -1 and leaves the value unchanged.
    Status setValue(Field const*, void* value, String const& text) const override
    {
        return parseInto(text, *static_cast<Type*>(value));
    }

    bool isNative() const override { return true; }
    // char is a character type; bool counts as a number.
    bool isNumeric() const override { return !std::is_same_v<Type, char>; }
    bool canBinarize() const override { return true; }
    MemSize getTypeSize() const override { return sizeof(Type); }

    // Copies the value of `instance` into `value`: a plain copy when `value` is-a Type, its text
    // (replacing the String's content) when `value` is-a String; -1 otherwise, destination
    // untouched. Never converts into another native type.
    Status get(Instance const& instance, Instance const& value) const override;
    // Assigns `instance` from `value`, in this order: the same type (both descriptors present),
    // text (empty text succeeds unchanged, unparsable text fails unchanged), a double (converted
    // by NativeConversion::fromDouble), an implicit cast found by the exact source name. -1
    // otherwise, destination untouched.
    Status set(Instance const& instance, Instance const& value) const override;

    // One stream item of the value's own type. Stream errors stay in the writer or reader.
    Status binarize(Instance const& instance, Writer* writer) const override
    {
        if (writer == nullptr || instance.instance == nullptr) return STATUS_FAILURE;
        writer->writeItem(*static_cast<Type const*>(instance.instance));
        return STATUS_SUCCESS;
    }
    Status unbinarize(Reader* reader, Instance const& instance) const override
    {
        if (reader == nullptr || instance.instance == nullptr) return STATUS_FAILURE;
        reader->readItem(*static_cast<Type*>(instance.instance));
        return STATUS_SUCCESS;
    }

    // Adds the conversion U -> Type unless the table already has one for U's descriptor (the
    // first registration stays). Called only while the descriptor is being created.
    template <class U>
    void registerImplicitCast()
    {
        Descriptor const* source = DescriptorHelper<U>::getDescriptor();
        if (source == nullptr) return;
        implicitCasters.insertItem(NativeDescriptorStuff::keyOf(source), CastEntry{source, Caster(&cast<U>)});
    }

    // The cast table, for inspection: entries in source-name order.
    int getImplicitCastCount() const { return implicitCasters.getCount(); }
    String const& getImplicitCastSource(int index) const { return implicitCasters.getItemAt(index).index; }
    bool hasImplicitCast(Descriptor const* source) const { return findCaster(source) != nullptr; }

    // Parses text into a Type with the rules of setValue.
    static Status parseInto(String const& text, Type& value)
    {
        if (text.isEmpty()) return STATUS_SUCCESS;
        Type parsed = value;
        if (!stringToValueWhole(text, parsed)) return STATUS_FAILURE;
        value = parsed;
        return STATUS_SUCCESS;
    }

private:
    template <class U>
    static void cast(void* source, Type* target)
    {
        *target = NativeConversion::cast<Type, U>(*static_cast<U const*>(source));
    }

    // The converter registered for exactly this source descriptor: a look-alike descriptor under
    // the same name (a refused duplicate) finds none, so its value is never read as the wrong type.
    Caster const* findCaster(Descriptor const* source) const
    {
        if (source == nullptr) return nullptr;
        CastEntry const* entry = implicitCasters.findValue(NativeDescriptorStuff::keyOf(source));
        return entry != nullptr && entry->source == source ? &entry->caster : nullptr;
    }

    struct CastEntry {
        Descriptor const* source;
        Caster caster;
    };
    // Source registry name -> the source descriptor and its converter into Type. Keyed by name
    // for an ordered, inspectable table; the descriptor's identity is checked on every lookup.
    ListMap<String, CastEntry> implicitCasters;
};

template <class Type>
Status NativeDescriptor<Type>::get(Instance const& instance, Instance const& value) const
{
    Descriptor const* target = value.descriptor;
    if (target == nullptr || value.instance == nullptr || instance.instance == nullptr)
        return STATUS_FAILURE;
    Type const& source = *static_cast<Type const*>(instance.instance);
    if (target->isADescriptor(DescriptorHelper<Type>::getDescriptor())) {
        *static_cast<Type*>(value.instance) = source;
        return STATUS_SUCCESS;
    }
    if (target->isADescriptor(NativeDescriptorStuff::getStringDescriptor())) {
        String& text = *static_cast<String*>(value.instance);
        text.setEmpty();
        valueToString(source, text);
        return STATUS_SUCCESS;
    }
    return STATUS_FAILURE;
}

template <class Type>
Status NativeDescriptor<Type>::set(Instance const& instance, Instance const& value) const
{
    Descriptor const* source = value.descriptor;
    if (source == nullptr || value.instance == nullptr || instance.instance == nullptr)
        return STATUS_FAILURE;
    Type& target = *static_cast<Type*>(instance.instance);
    Descriptor const* self = DescriptorHelper<Type>::getDescriptor();
    if (instance.descriptor != nullptr && source->isADescriptor(self) &&
        instance.descriptor->isADescriptor(self)) {
        target = *static_cast<Type const*>(value.instance);
        return STATUS_SUCCESS;
    }
    if (source->isADescriptor(NativeDescriptorStuff::getStringDescriptor()))
        return parseInto(*static_cast<String const*>(value.instance), target);
    if (source->isADescriptor(DescriptorHelper<double>::getDescriptor())) {
        target = NativeConversion::fromDouble<Type>(*static_cast<double const*>(value.instance));
        return STATUS_SUCCESS;
    }
    Caster const* caster = findCaster(source);
    if (caster == nullptr) return STATUS_FAILURE;
    caster->makeCall(value.instance, &target);
    return STATUS_SUCCESS;
}
