// SingleValueLoader: sets an existing value from a document read from a stream (JSON by
// default: any registered decoder format name). An empty source leaves the value unchanged.
// Thread-safety: any thread; the value is not locked. Ownership: nothing is kept.
#pragma once

#include "framework/formats/SingleValueTranslator.h"
#include "framework/reflection/Instance.h"
#include "system/String.h"

class StreamProvider;

class SingleValueLoader {
public:
    // The parse's status: -1 without stream, on syntax errors, for a document of another type.
    static Status load(StreamProvider* stream, Instance const& value, String const& format = String("json"));
    template <class T>
    static Status load(StreamProvider* stream, T& value, String const& format = String("json")) {
        return load(stream, Instance(&value, descriptorOf(value)), format);
    }
    // The single-value decode of a text (empty text: unchanged, 0). A text that is cut or does
    // not parse fails before any of it is applied (the value stays as it was).
    static Status loadText(String const& text, Instance const& value, String const& format = String("json"));

private:
    template <class T>
    static Descriptor const* descriptorOf(T const& value) {
        if constexpr (requires { value.getDescriptor(); }) return value.getDescriptor();
        else return DescriptorHelper<T>::getDescriptor();
    }
};
