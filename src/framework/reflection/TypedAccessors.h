// TypedGetter<T, C> and TypedSetter<T, C>: a field's getter and setter over a member operation of
// the owning class C. The getter reads a T and converts it into the caller's output through the
// output's descriptor; the setter converts the incoming value into a T through T's descriptor and
// hands it to the operation (AlreadyTypedSetter takes a value that already is a T). Stateless apart
// from the bound operation; any thread.
#pragma once

#include <new>

#include "framework/descriptors/DescriptorHelper.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/FieldCallbacks.h"

template <class T, class C>
class TypedGetter : public Getter {
public:
    typedef Status (C::*Operation)(T&) const;

    explicit TypedGetter(Operation operation) : mOperation(operation) {}

    // -1 from the operation is returned unchanged; -1 when the output has no descriptor.
    Status get(Instance const& owner, Instance const& output) const override {
        C const* object = static_cast<C const*>(owner.getData());
        if (object == nullptr || mOperation == nullptr) return STATUS_FAILURE;
        T value{};
        Status status = (object->*mOperation)(value);
        if (status == STATUS_FAILURE) return status;
        Descriptor const* outputType = output.getType();
        if (outputType == nullptr) return STATUS_FAILURE;
        return outputType->set(output, Instance(&value, DescriptorHelper<T>::getDescriptor()));
    }
    Getter* do_clone() const override { return new (std::nothrow) TypedGetter(mOperation); }

private:
    Operation mOperation;
};

template <class T, class C>
class TypedSetter : public Setter {
public:
    typedef Status (C::*Operation)(T const&);

    explicit TypedSetter(Operation operation) : mOperation(operation) {}

    // A value that does not convert into a T gives -1 and the operation is not called.
    Status set(Instance const& owner, Instance const& value) const override {
        C* object = static_cast<C*>(owner.getData());
        Descriptor const* type = DescriptorHelper<T>::getDescriptor();
        if (object == nullptr || mOperation == nullptr || type == nullptr) return STATUS_FAILURE;
        // A value that is a T already needs no converted copy.
        if (value.getType() == type && value.getData() != nullptr)
            return (object->*mOperation)(*static_cast<T const*>(value.getData()));
        T converted{};
        if (type->set(Instance(&converted, type), value) == STATUS_FAILURE) return STATUS_FAILURE;
        return (object->*mOperation)(converted);
    }
    Setter* do_clone() const override { return new (std::nothrow) TypedSetter(mOperation); }

private:
    Operation mOperation;
};

// AlreadyTypedSetter<T, C>: a setter for values that already are a T (no conversion). The value's
// descriptor must be T's (or derive from it by name): anything else gives -1 without calling the
// operation, so a value of another type is never read as a T.
template <class T, class C>
class AlreadyTypedSetter : public Setter {
public:
    typedef Status (C::*Operation)(T const&);

    explicit AlreadyTypedSetter(Operation operation) : mOperation(operation) {}

    Status set(Instance const& owner, Instance const& value) const override {
        C* object = static_cast<C*>(owner.getData());
        Descriptor const* type = DescriptorHelper<T>::getDescriptor();
        Descriptor const* given = value.getType();
        if (object == nullptr || mOperation == nullptr || value.getData() == nullptr || type == nullptr ||
            given == nullptr)
            return STATUS_FAILURE;
        if (given != type && !given->isADescriptor(type)) return STATUS_FAILURE;
        return (object->*mOperation)(*static_cast<T const*>(value.getData()));
    }
    Setter* do_clone() const override { return new (std::nothrow) AlreadyTypedSetter(mOperation); }

private:
    Operation mOperation;
};

template <class T, class C>
void Field::setCustomGetter(Status (C::*getterOperation)(T&) const) {
    setGetter(new (std::nothrow) TypedGetter<T, C>(getterOperation));
}

template <class T, class C>
void Field::setCustomSetter(Status (C::*setterOperation)(T const&)) {
    setSetter(new (std::nothrow) TypedSetter<T, C>(setterOperation));
}
