// PairBaseDescriptor: the base of the pair descriptors, so that code reaches the key and the value
// of any pair without knowing their types. It holds the descriptors of both halves and the two
// reflected fields "key" and "value" of the pair's own field table.
// Thread-safety: stateless after construction. Ownership: the members point at objects owned
// elsewhere (the halves' descriptors; the fields belong to this descriptor's table).
#pragma once

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Instance.h"

class PairBaseDescriptor : public Descriptor {
public:
    explicit PairBaseDescriptor(String const& typeName)
        : Descriptor(typeName, nullptr),
          key_descriptor(nullptr),
          value_descriptor(nullptr),
          field_key(nullptr),
          field_value(nullptr) {}
    ~PairBaseDescriptor() override {}

    // The key (value) of the pair as an Instance; false (output untouched) in this base.
    virtual bool getKeyInstance(Instance const& pair, Instance& key) const;
    virtual bool getValueInstance(Instance const& pair, Instance& value) const;

    Descriptor const* key_descriptor;
    Descriptor const* value_descriptor;
    Field const* field_key;
    Field const* field_value;
};

inline bool PairBaseDescriptor::getKeyInstance(Instance const&, Instance&) const { return false; }
inline bool PairBaseDescriptor::getValueInstance(Instance const&, Instance&) const { return false; }
