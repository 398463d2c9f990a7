// ObjectLoader: reads a document (a text object file, a JSON stream, or any registered format)
// into new objects attached and resolved through the caller's context; the first top-level
// object is the result. Null on failure, after deleting what the failed parse created.
// Thread-safety: any thread. Ownership: the result is the caller's.
#pragma once

#include "framework/formats/InstanceLoader.h"

class ObjectLoader {
public:
    static Object const* loadWithDecoder(Path const& path, Context* context, String const& format = String("text")) {
        return InstanceLoader<Object>::loadWithDecoder(path, context, format);
    }
    static Object const* loadWithDecoder(StreamProvider* stream, Context* context,
                                         String const& format = String("json")) {
        return InstanceLoader<Object>::loadWithDecoder(stream, context, format);
    }
    // Format names "text", "json", "mat", "tiny_bin"; an unknown one gives null.
    static Object const* loadWithFormat(StreamProvider* stream, String const& format, Context* context) {
        return InstanceLoader<Object>::loadWithDecoder(stream, context, format);
    }
};
