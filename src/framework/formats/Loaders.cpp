#include "framework/descriptors/ListBasedDescriptor.h"
#include "framework/formats/Encoder.h"
#include "framework/formats/InstanceLoader.h"
#include "framework/formats/InstanceText.h"
#include "framework/formats/SingleValueLoader.h"
#include "framework/formats/SingleValueTranslator.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/SerializableInstance.h"
#include "system/Excerpt.h"
#include "system/Log.h"
#include "system/StringStream.h"

// --- SingleValueTranslatorBase ---

SingleValueTranslatorBase::SingleValueTranslatorBase(Instance const& value) : valueInstance(value) {}

void* SingleValueTranslatorBase::getNewTopInstance(Descriptor const*) { return valueInstance.getData(); }

void* SingleValueTranslatorBase::getNewNestedInstance(Descriptor const* descriptor) {
    return descriptor ? descriptor->createInstance() : nullptr;
}

bool SingleValueTranslatorBase::checkTopInstanceType(Descriptor const* descriptor) {
    if (descriptor == nullptr || valueInstance.getType() == nullptr) return false;
    Descriptor const* own = valueInstance.getType();
    if (own->name == descriptor->name) return true;
    Descriptor const* super = own->getSuperclass();
    return super != nullptr && super->isADescriptor(descriptor);
}

void SingleValueTranslatorBase::prepareToDecodeInstance(Descriptor const* descriptor, void*& targetArray,
                                                        ListBasedDescriptor const*& arrayDescriptor) {
    targetArray = valueInstance.getData();
    arrayDescriptor = descriptor && descriptor->isArray() ? static_cast<ListBasedDescriptor const*>(descriptor) : nullptr;
}

bool SingleValueTranslatorBase::onValueProcessing(Descriptor const* descriptor) { return descriptor != nullptr; }

Status SingleValueTranslatorBase::postOnValue(DecoderContext& context, String const& name, String const& value) {
    Descriptor const* d = Descriptors::get(name);
    if (d == nullptr) return STATUS_FAILURE;
    return onValueImpl(context, d, value, valueInstance);
}

Status SingleValueTranslatorBase::onValueImpl(DecoderContext&, Descriptor const* descriptor, String const& text,
                                              Instance& target) {
    static char const kOnValueImplFunction[] =
        "Status SingleValueTranslatorBase::onValueImpl(DecoderContext &, const Descriptor *, const String &, "
        "Instance &)";
    Instance textInstance(&text, DescriptorHelper<String>::getDescriptor());
    if (target.getType() != nullptr && target.getType()->isADescriptor(descriptor))
        return descriptor->set(target, textInstance);
    if (target.getType() == nullptr) return STATUS_FAILURE;
    void* made = descriptor->createInstance();
    alignas(16) unsigned char scratch[16] = {};
    Instance temporary(made ? made : scratch, descriptor);
    Status result = STATUS_SUCCESS;
    // Without a value of its own, the type cannot be converted through a scratch word safely
    // unless it is a native of at most that size.
    if (made == nullptr && !(descriptor->isNative() && descriptor->getTypeSize() <= sizeof(scratch))) {
        result = STATUS_FAILURE;
    } else if (descriptor->set(temporary, textInstance) != STATUS_SUCCESS) {
        result = Log::report(STATUS_FAILURE, "descriptor->set(i, Instance(&value))", kOnValueImplFunction,
                             "SingleValueTranslator", 47,
                             String::format("The value \"%0\" is not a %1", excerptOf(text),
                                            descriptor->getClassName()));
    } else if (target.getType()->set(target, temporary) != STATUS_SUCCESS) {
        result = Log::report(STATUS_FAILURE, "target.getType()->set(target, i)", kOnValueImplFunction,
                             "SingleValueTranslator", 48,
                             String::format("The value \"%0\" (a %1) does not fit a %2", excerptOf(text),
                                            descriptor->getClassName(), target.getType()->getClassName()));
    }
    if (made) descriptor->deleteInstance(made);
    return result;
}

// --- SingleValueLoader ---

namespace {

// Reads a document through and keeps nothing: whether it is whole and well formed. Every value is
// taken; a structure is read to its end, so data that ends inside one fails.
class WholeDocumentCheck : public DecoderTranslator {
public:
    void* getBeginContextUserData() override { return nullptr; }
    Status onStructureBegin(DecoderContext& context, String const&) override {
        if (context.decoder->beginNested() != STATUS_SUCCESS) return STATUS_FAILURE;
        DecoderContext nested(context, nullptr);
        bool finished = false;
        Status status = context.decoder->continueParse(nested, finished);
        context.decoder->endNested();
        return status == STATUS_SUCCESS && finished ? Status(STATUS_FAILURE) : status;
    }
    Status onStructureEnd(DecoderContext&) override { return STATUS_SUCCESS; }
    Status onValue(DecoderContext&, String const&, String const&) override { return STATUS_SUCCESS; }
    Status onValue(DecoderContext&, String const&, double) override { return STATUS_SUCCESS; }
    Status onValue(DecoderContext&, String const&) override { return STATUS_SUCCESS; }
    Status onValue(DecoderContext&, double) override { return STATUS_SUCCESS; }
    void onCompleted() override {}
};

}  // namespace

Status SingleValueLoader::load(StreamProvider* stream, Instance const& value, String const& format) {
    SingleValueTranslatorBase translator(value);
    Status status = Decoder::parse(stream, &translator, format);
    if (status != STATUS_SUCCESS) translator.discardCreated();
    else translator.keepCreated();
    return status;
}

Status SingleValueLoader::loadText(String const& text, Instance const& value, String const& format) {
    if (text.isEmpty()) return STATUS_SUCCESS;
    // The decode sets the value's fields as it meets them: a cut or malformed text is read
    // through once first, so that it fails before any of it is applied.
    {
        // Read where it lies: the check changes nothing, so nothing changes the text under it.
        StringStream stream(&text, 65536, StringStream::IN_PLACE);
        WholeDocumentCheck check;
        if (Decoder::parse(static_cast<StreamProvider*>(&stream), &check, format) != STATUS_SUCCESS)
            return STATUS_FAILURE;
    }
    String copy(text);
    StringStream stream(&copy, 1024);
    return load(&stream, value, format);
}

// --- text form ---

Status instanceToString(Instance const& given, String& out) {
    out.setEmpty();
    if (given.getData() == nullptr) return STATUS_SUCCESS;
    // A wrapper's text is the wrapped object's.
    Instance value = given;
    if (given.getType() != nullptr && given.getType()->isADescriptor(SerializableInstance::getClassDescriptor())) {
        Object* held = given.get<SerializableInstance>()->get();
        value = held ? Instance(held, held->getDescriptor()) : Instance();
    }
    Serializer serializer;
    serializer.setFormat(Serializer::Format::JSON);
    serializer.setIndentation(Serializer::Indentation::NONE);
    // Linked objects are written by name only: their blocks would follow as more top-level
    // values, which a single-value decode reads into this same value (and refuses for other
    // classes), so the text would not read back as the value it came from.
    serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
    StringStream stream(&out, 1024);
    Encoder* encoder = Serializer::makeEncoder(serializer.getFormat(), &stream, Serializer::Indentation::NONE,
                                               serializer.getNewLine());
    if (encoder == nullptr) {
        Log::error("format not available: no JSON encoder for [%0]",
                   value.getType() ? value.getType()->getClassName() : String());
        return STATUS_FAILURE;
    }
    return serializer.save(value, encoder, nullptr);
}

Status instanceFromString(String const& text, Instance const& value) {
    return SingleValueLoader::loadText(text, value, String("json"));
}

void stringToInstance(String const& text, SerializableInstance& out) {
    if (text.isEmpty()) {
        out.reset();
        return;
    }
    String copy(text);
    StringStream stream(&copy, 1024);
    out.reset(InstanceLoader<Object>::loadFromStream(&stream, String("json")));
}
