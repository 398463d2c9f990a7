// The owning argument classes that calls from text build from a method's signatures:
//   TypedArgumentValueInstanced<T>: an input owning its T, filled from the parameter's text;
//   TypedArgumentPointerInstanced<T>: an output owning its T; it ignores incoming text ("__output__"
//   in a request), so the value starts as a default T until the method writes it.
// The owned value is value-initialised (0 for natives, empty for class types), so a method never
// reads an unset value. Destroying the argument destroys the value.
// Thread-safety: as Argument.h.
#pragma once

#include "framework/reflection/TypedArgument.h"

template <class T>
class TypedArgumentValueInstanced : public TypedArgumentValue<T> {
public:
    TypedArgumentValueInstanced() : TypedArgumentValue<T>(nullptr), instanceData() { this->data = &instanceData; }
    TypedArgumentValueInstanced(TypedArgumentValueInstanced const&) = delete;
    TypedArgumentValueInstanced& operator=(TypedArgumentValueInstanced const&) = delete;
    ~TypedArgumentValueInstanced() override {}

    T instanceData;
};

template <class T>
class TypedArgumentPointerInstanced : public TypedArgumentPointer<T> {
public:
    TypedArgumentPointerInstanced() : TypedArgumentPointer<T>(nullptr), instanceData() { this->data = &instanceData; }
    TypedArgumentPointerInstanced(TypedArgumentPointerInstanced const&) = delete;
    TypedArgumentPointerInstanced& operator=(TypedArgumentPointerInstanced const&) = delete;
    ~TypedArgumentPointerInstanced() override {}

    // The text is ignored: the owned output keeps its default value.
    void unserialize(String const&) const override {}
    Status unserializeFrom(String const&, I32) const override { return STATUS_SUCCESS; }

    T instanceData;
};
