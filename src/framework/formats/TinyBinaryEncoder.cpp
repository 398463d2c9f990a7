/*
 * Turns each event into a marker byte followed by counted texts and hands them straight to the
 * writer. The texts of a record are measured before its marker goes out, so an oversized text
 * never leaves a record half written. The first such text sets mRefused, which silences all later
 * records and makes finish() report the failure.
 */
#include "framework/formats/TinyBinaryEncoder.h"

#include <new>

#include "framework/reflection/Descriptor.h"

bool TinyBinaryEncoder::writeStartDocument(Instance const&, String const&) { return true; }

bool TinyBinaryEncoder::fits(String const& a, String const* b) {
    if (mRefused) return false;
    // A record with one text leaves b null. A count of 65535 still passes; 65536 sets the flag,
    // and nothing here clears it again.
    if (a.getCount() > maxTextLength || (b != nullptr && b->getCount() > maxTextLength)) mRefused = true;
    return !mRefused;
}

void TinyBinaryEncoder::writeText(String const& text) {
    if (!fits(text)) return;
    // The cast cannot cut the count, because fits() has just held it to maxTextLength.
    writer.writeItem(static_cast<unsigned short>(text.getCount()));
    writer.writeItem(text);
}

void TinyBinaryEncoder::writeObjectHeader(String const& name, Descriptor const*, bool, bool) {
    if (!fits(name)) return;
    writer.writeItem('{');
    writeText(name);
}

void TinyBinaryEncoder::writeObjectFooter(String const&, Descriptor const*, bool, bool) {
    if (mRefused) return;
    writer.writeItem('}');
}

void TinyBinaryEncoder::writeFieldValue(String const& name, String const& value, Descriptor const*, bool isListItem) {
    if (isListItem) {
        if (!fits(value)) return;
        writer.writeItem('U');
        writeText(value);
        return;
    }
    // Both texts are tested together: a value refused after the name was written would leave an
    // 'N' record without its second text.
    if (!fits(name, &value)) return;
    writer.writeItem('N');
    writeText(name);
    writeText(value);
}

void TinyBinaryEncoder::writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr) return;
    if (isListItem) {
        writeObjectHeader(descriptor->getClassExportName(), Descriptor::getClassDescriptor(), false, true);
    } else {
        writeObjectHeader(name, nullptr, false, false);
        writeObjectHeader(descriptor->getClassExportName(), nullptr, false, false);
    }
}

void TinyBinaryEncoder::writeLinkedObjectFooter(String const& name, Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr) return;
    writeObjectFooter(name, descriptor, false, isListItem);
    // Balances the second '{' that writeLinkedObjectHeader wrote for a field. The null test above
    // matches the header's, so a skipped header gets no '}'.
    if (!isListItem) writeObjectFooter(name, nullptr, false, false);
}

Status TinyBinaryEncoder::finish() {
    Status s = Encoder::finish();
    return mRefused ? Status(STATUS_FAILURE) : s;
}

Encoder* TinyBinaryEncoder::make(StreamProvider* stream, Serializer::Indentation::Type indent,
                                 Serializer::NewLine::Type nl) {
    return new (std::nothrow) TinyBinaryEncoder(stream, indent, nl);
}
