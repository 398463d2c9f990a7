// An encoder whose native values go the text way (their text, then writeFieldValue), to compare
// with the same encoder's in-place writing.
#pragma once

#include "framework/formats/Encoder.h"

// Wraps a concrete encoder so that single native values, native lists and keyed native values go
// to the implementations in Encoder, passing over whatever Base overrides for them; the rest of
// Base stays in force.
template <class Base>
class TextPathEncoder : public Base {
public:
    using Base::Base;
    void writeNativeFieldValue(String const& name, void const* value, NativeValues::Access const& access,
                               Descriptor const* descriptor, bool isListItem, String& scratch) override {
        // The qualified name makes the call non-virtual; an unqualified one would land in this
        // override again and recurse without end.
        Encoder::writeNativeFieldValue(name, value, access, descriptor, isListItem, scratch);
    }
    void writeNativeList(char const* items, int count, NativeValues::Access const& access,
                         Descriptor const* itemType, String& scratch) override {
        Encoder::writeNativeList(items, count, access, itemType, scratch);
    }
    void writeKeyedNativeValue(PreparedKey const& key, String const& name, void const* value,
                               NativeValues::Access const& access, Descriptor const* descriptor,
                               String& scratch) override {
        Encoder::writeKeyedNativeValue(key, name, value, access, descriptor, scratch);
    }
};
