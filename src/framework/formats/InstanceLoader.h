// Loading new values from documents.
//  - LoaderTranslator<T>: makes every new value through its descriptor (only types creatable
//    from outside), tells each decoded object it was loaded, keeps the first top-level value of
//    type T in `created`, and after the whole document tells every object and the context.
//  - InstanceLoader<T>: reads a stream or file (JSON by default) into a new T; ObjectLoader
//    (ObjectLoader.h) does the same for objects with the caller's context.
// A failed parse returns null and deletes what it created (nothing is left half-built).
// Thread-safety: any thread; each call works on its own objects. Ownership: the result is the
// caller's.
#pragma once

#include "framework/formats/Decoder.h"
#include "framework/formats/InstanceDecoderTranslator.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Object.h"
#include "framework/reflection/Objects.h"
#include "system/List.h"
#include "system/Path.h"

class LoaderTranslatorBase : public InstanceDecoderTranslator {
public:
    explicit LoaderTranslatorBase(Context* context) { objectContext = context; }
    ~LoaderTranslatorBase() override { objects.clear(); }

    void* getNewTopInstance(Descriptor const* descriptor) override;
    void afterTopInstanceDecoded(bool topLevel, void* value, Descriptor const* descriptor) override;
    void onCompleted() override;
    virtual void onTopInstanceCreated(void* value, Descriptor const* descriptor) = 0;

    List<Object*> objects;
};

template <class T>
class LoaderTranslator : public LoaderTranslatorBase {
public:
    explicit LoaderTranslator(Context* context) : LoaderTranslatorBase(context), created(nullptr) {}
    void onTopInstanceCreated(void* value, Descriptor const* descriptor) override {
        if (created == nullptr && descriptor != nullptr && descriptor->isADescriptor(DescriptorHelper<T>::getDescriptor()))
            created = static_cast<T*>(value);
    }
    T* created;
};

template <class T>
class InstanceLoader {
public:
    // Parses the source with the named decoder; the new T on success, else null (and nothing
    // created is left).
    template <class Source>
    static T* loadWithDecoder(Source source, Context* context, String const& format = String("json"),
                              bool temporaryHolder = false) {
        LoaderTranslator<T> translator(context);
        Status status = Decoder::parse(source, &translator, format);
        if (status != STATUS_SUCCESS) {
            translator.discardCreated();
            return nullptr;
        }
        T* result = translator.created;
        if (temporaryHolder) translator.discardPlaceholders();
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
