/*
 * Copies an object by writing it to a memory stream and parsing that stream through a translator
 * that swaps the old name for the new one. Failure at any step gives null. A copy is returned only
 * once keepCreated has run.
 */
#include "framework/formats/CloneSerializer.h"
#include "framework/formats/CloneTranslator.h"
#include "framework/formats/Decoder.h"
#include "framework/formats/Encoder.h"
#include "system/MemoryStream.h"

void CloneTranslator::translateName(Name& name) {
    if (name == oldName) name = newName;
}

Object* TavoCloneObject(Object* object, Name const& newName) {
    if (object == nullptr) return nullptr;
    CloneSerializer serializer;
    String decoderFormat("tiny_bin");
    // The serializer's format and the decoder's name must change together, or the stream could not
    // be read back.
    if (Serializer::getEncoderMaker(Serializer::Format::TINY_BINARY) == nullptr) {
        serializer.setFormat(Serializer::Format::TEXT);
        decoderFormat = "text";
    }
    MemoryStream stream;
    Encoder* encoder = Serializer::makeEncoder(serializer.getFormat(), &stream, serializer.getIndentation(),
                                               serializer.getNewLine());
    if (serializer.save(Instance(object, object->getDescriptor()), encoder, nullptr) != STATUS_SUCCESS)
        return nullptr;
    Context context;
    context.set(object->getRoot(), String());
    CloneTranslator translator(&context, newName, object->name);
    Decoder* decoder = Decoder::makeDecoder(decoderFormat, &translator);
    if (decoder == nullptr) return nullptr;
    Status status = decoder->parse(static_cast<StreamProvider*>(&stream));
    delete decoder;
    if (status != STATUS_SUCCESS) {
        // Parsing may have built objects before it failed; they are dropped here.
        translator.discardCreated();
        return nullptr;
    }
    translator.keepCreated();
    return translator.created;
}
