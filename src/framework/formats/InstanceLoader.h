// Loading new values from documents.
//  - LoaderTranslator<T>: another name of InstanceTranslator<T> (InstanceTranslator.h), which
//    makes every new value through its descriptor, keeps the first top-level value of type T in
//    `created`, and after the whole document tells every object and the context.
//  - InstanceLoader<T>: reads a stream or file (JSON by default) into a new T; ObjectLoader
//    (ObjectLoader.h) does the same for objects with the caller's context.
// A failed parse returns null and deletes what it created (nothing is left half-built). The
// stream and file loads (temporary holder) keep only the result: every other top-level value of
// the document is deleted.
// Thread-safety: any thread; each call works on its own objects. Ownership: the result is the
// caller's.
#pragma once

#include "framework/formats/Decoder.h"
#include "framework/formats/InstanceDecoderTranslator.h"
#include "framework/formats/InstanceTranslator.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/Objects.h"
#include "system/List.h"
#include "system/Path.h"

// The loaders' translator is InstanceTranslator; these names stay for code written against them.
using LoaderTranslatorBase = InstanceTranslatorBase;
template <class T>
using LoaderTranslator = InstanceTranslator<T>;

template <class T>
class InstanceLoader {
public:
    // Parses the source with the named decoder; the new T on success, else null (and nothing
    // created is left).
    template <class Source>
    static T* loadWithDecoder(Source source, Context* context, String const& format = String("json"),
                              bool temporaryHolder = false) {
        InstanceTranslator<T> translator(context);
        Status status = Decoder::parse(source, &translator, format);
        if (status != STATUS_SUCCESS) {
            translator.discardCreated();
            return nullptr;
        }
        T* result = translator.created;
        if (temporaryHolder) {
            // Under a temporary holder nothing would own the other top-level values or the
            // placeholders: they go (links from the result to them read empty).
            translator.discardTopLevelExcept(result);
            translator.discardPlaceholders();
        }
        // Other values the document created stay with the tree they were attached to.
        translator.keepCreated();
        return result;
    }
    // Objects are read under a holder of their own and handed out detached.
    static T* loadFromStream(StreamProvider* stream, String const& format = String("json")) {
        Objects holder;
        Context context;
        context.set(&holder, String());
        T* result = loadWithDecoder(stream, &context, format, true);
        detach(result);
        return result;
    }
    static T* loadFromFile(Path const& path, String const& format = String("json")) {
        Objects holder;
        Context context;
        context.set(&holder, String());
        context.setFileName(path);
        T* result = loadWithDecoder(path, &context, format, true);
        detach(result);
        return result;
    }

private:
    static void detach(T* value) {
        if constexpr (std::is_base_of_v<Object, T>) {
            if (value != nullptr) value->parent = static_cast<Object const*>(nullptr);
        }
    }
};
