#include "framework/reflection/ClassDescriptor.h"

#include <atomic>

#include "system/String.h"

namespace {
std::atomic<InstanceTextCodec::ToText> gToText{nullptr};
std::atomic<InstanceTextCodec::FromText> gFromText{nullptr};
}  // namespace

void InstanceTextCodec::install(ToText toText, FromText fromText) {
    gToText.store(toText, std::memory_order_release);
    gFromText.store(fromText, std::memory_order_release);
}

InstanceTextCodec::ToText InstanceTextCodec::getToText() { return gToText.load(std::memory_order_acquire); }

InstanceTextCodec::FromText InstanceTextCodec::getFromText() { return gFromText.load(std::memory_order_acquire); }

namespace ClassDescriptorStuff {

bool isText(Descriptor const* type) {
    if (type == nullptr) return false;
    Descriptor const* text = DescriptorHelper<String>::getDescriptor();
    return text != nullptr && type->isADescriptor(text);
}

Status toText(Instance const& instance, Instance const& text) {
    String* out = text.edit<String>();
    if (out == nullptr) return STATUS_FAILURE;
    if (instance.getData() == nullptr) {
        out->setEmpty();
        return STATUS_SUCCESS;
    }
    InstanceTextCodec::ToText codec = InstanceTextCodec::getToText();
    if (codec == nullptr) {
        Log::error("format not available: no JSON text for [%0]",
                   instance.getType() ? instance.getType()->getClassName() : String());
        return STATUS_FAILURE;
    }
    return codec(instance, *out);
}

Status fromText(Instance const& instance, Instance const& text) {
    String const* in = text.get<String>();
    if (in == nullptr || instance.getData() == nullptr) return STATUS_FAILURE;
    if (in->isEmpty()) return STATUS_SUCCESS;
    InstanceTextCodec::FromText codec = InstanceTextCodec::getFromText();
    if (codec == nullptr) {
        Log::error("format not available: no JSON decoding for [%0]",
                   instance.getType() ? instance.getType()->getClassName() : String());
        return STATUS_FAILURE;
    }
    return codec(*in, instance);
}

}  // namespace ClassDescriptorStuff
