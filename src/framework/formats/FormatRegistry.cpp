#include "framework/formats/FormatRegistry.h"

#include <mutex>

#include "framework/formats/CloneTranslator.h"
#include "framework/formats/Decoder.h"
#include "framework/formats/InstanceText.h"
#include "framework/formats/Serializer.h"
#include "framework/formats/TextDecoder.h"
#include "framework/formats/TextEncoder.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Object.h"
#include "system/StringStream.h"

#if __has_include("framework/formats/JsonFormats.h")
#include "framework/formats/JsonFormats.h"
#define TAVO_HAVE_JSON_FORMATS 1
#endif
#if __has_include("framework/formats/PageXmlMatFormats.h")
#include "framework/formats/PageXmlMatFormats.h"
#define TAVO_HAVE_PAGE_XML_MAT_FORMATS 1
#endif
#if __has_include("framework/formats/TinyBinaryFormats.h")
#include "framework/formats/TinyBinaryFormats.h"
#define TAVO_HAVE_TINY_BINARY_FORMAT 1
#endif

namespace {

// The "type" command: the descriptor object written in the requested format (JSON by default).
Status printType(Instance const& instance, String const& format, String& output) {
    Serializer serializer;
    serializer.setFormat(format.isEmpty() ? String("json") : format);
    serializer.setNewLine(Serializer::NewLine::LINUX);
    StringStream stream(&output, 1024);
    return serializer.save(instance, static_cast<StreamProvider*>(&stream), nullptr);
}

void registerAll() {
    Serializer::registerEncoderMaker(Serializer::Format::TEXT, &TextEncoder::make);
    Decoder::registerDecoderMaker(String("text"), &TextDecoder::make);
#ifdef TAVO_HAVE_JSON_FORMATS
    TavoRegisterJsonFormats();
#endif
#ifdef TAVO_HAVE_TINY_BINARY_FORMAT
    TavoRegisterTinyBinaryFormat();
#endif
#ifdef TAVO_HAVE_PAGE_XML_MAT_FORMATS
    TavoRegisterPageXmlMatFormats();
#endif
    InstanceTextCodec::install(&instanceToString, &instanceFromString);
    Descriptors::setTypePrinter(&printType);
    Object::setCloneHook(&TavoCloneObject);
}

}  // namespace

void TavoRegisterObjectFormats() {
    static std::once_flag once;
    std::call_once(once, registerAll);
}

// Any program that links the serializer gets the descriptors' text hooks without a call of its
// own; the registration itself does not depend on the order of static initialisation.
static bool const sFormatsRegistered = (TavoRegisterObjectFormats(), true);
