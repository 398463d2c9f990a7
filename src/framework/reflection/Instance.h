// Instance: the system's typed pointer, the address of a value with the Descriptor of its type.
// Plain and copyable; owns nothing. Thread-safety is that of the value it points to.
#pragma once

#include "system/Types.h"

class Descriptor;
class Field;
class Object;
class String;

class Instance {
public:
    // The null instance: no data, no descriptor.
    Instance() : instance(nullptr), descriptor(nullptr) {}
    Instance(void const* data, Descriptor const* type)
        : instance(const_cast<void*>(data)), descriptor(type) {}
    // The member the field describes inside the object, typed by the field's type (null while
    // that type is a placeholder).
    Instance(Object const* object, Field const& field);

    void* getData() const { return instance; }
    Descriptor const* getType() const { return descriptor; }
    template <class D>
    D const* getTypeAs() const { return static_cast<D const*>(descriptor); }
    template <class T>
    T const* get() const { return static_cast<T const*>(instance); }
    template <class T>
    T* edit() const { return static_cast<T*>(instance); }
    bool isNull() const { return instance == nullptr; }
    bool isNotNull() const { return instance != nullptr; }
    void set(void const* data, Descriptor const* type) {
        instance = const_cast<void*>(data);
        descriptor = type;
    }

    // Sets this value from the source through this instance's descriptor (its `set`);
    // -1 without a descriptor or when the descriptor refuses the source.
    Status setValue(Instance const& source) const;
    // The value at the field path below this one (FieldPath.cpp); the null instance when the
    // path does not resolve.
    Instance getSubInstance(String const& path) const;

    bool operator==(Instance const& other) const {
        return instance == other.instance && descriptor == other.descriptor;
    }
    bool operator!=(Instance const& other) const { return !(*this == other); }

    void* instance;
    Descriptor const* descriptor;
};
