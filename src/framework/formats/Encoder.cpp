#include "framework/formats/Encoder.h"

#include "system/Conversions.h"
#include "system/Path.h"
#include "system/Stringizer.h"

Encoder::Encoder(StreamProvider* stream, Serializer::Indentation::Type indent, Serializer::NewLine::Type newLine)
    : writer(stream),
      indentation(indent),
      newLineStr(newLine == Serializer::NewLine::LINUX ? "\n" : "\r\n"),
      currentLevel(0),
      indentText("  "),
      mCloseStatus(STATUS_SUCCESS) {}

Encoder::Encoder(Path const&, Serializer::Indentation::Type indent, Serializer::NewLine::Type)
    : writer(nullptr), indentation(indent), currentLevel(0), mCloseStatus(STATUS_SUCCESS) {}

Encoder::~Encoder() { close(); }

// A view of the literal: asked once per list item, it allocates nothing.
String Encoder::getItemName(unsigned int) { return String::view("item", 4); }

void Encoder::writeNativeFieldValue(String const& name, void const* value, int (*append)(void const*, String&),
                                    Descriptor const* descriptor, bool isListItem, String& scratch) {
    scratch.setEmpty();
    append(value, scratch);
    writeFieldValue(name, scratch, descriptor, isListItem);
}

Status Encoder::finish() {
    if (writer.getStreamSource() == nullptr) return mCloseStatus;
    flushLine();
    writer.flushBuffer();
    return writer.getStatus();
}

void Encoder::close() {
    if (writer.getStreamSource() == nullptr) return;
    flushLine();
    writer.flushBuffer();
    // Detaching keeps the status (Stream.h), so the outcome of the final flush survives close().
    writer.setStreamSource(nullptr);
    if (writer.getStatus() != STATUS_SUCCESS) mCloseStatus = STATUS_FAILURE;
}

void Encoder::appendIndentation(String& out, int level) const {
    int n = level * indentText.getCount();
    while (mIndentRun.getCount() < n) mIndentRun.append(indentText);
    out.append(static_cast<String const&>(mIndentRun).getBegin(), n);
}

void Encoder::writeIndentedText(int level, String const& text) {
    appendLineStart(mLine, level);
    mLine.append(text);
    endEntry();
}

void Encoder::flushLine() {
    if (mLine.isEmpty()) return;
    writer.writeItem(mLine);
    mLine.setEmpty();
}

void Encoder::writeIndentedText(int level, char const* format, String const& s0) {
    if (format == nullptr) return;
    writeIndentedText(level, String::format(format, s0));
}

void Encoder::writeIndentedText(int level, char const* format, String const& s0, String const& s1) {
    if (format == nullptr) return;
    writeIndentedText(level, String::format(format, s0, s1));
}

void appendUnicodeEscape(String& s, unsigned char c) {
    static char const digits[] = "0123456789abcdef";
    s.append("\\u00", 4);
    s.append(digits[c >> 4]);
    s.append(digits[c & 15]);
}

void encodeChar(String& s, char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"') s.append("\\\"", 2);
    else if (c == '\\') s.append("\\\\", 2);
    else if (u < 0x20 || u == 0x7f) appendUnicodeEscape(s, u);
    else s.append(c);
}

void encodeCharV2(String& s, char c) {
    switch (c) {
        case '"': s.append("\\\"", 2); return;
        case '\\': s.append("\\\\", 2); return;
        case '\b': s.append("\\b", 2); return;
        case '\t': s.append("\\t", 2); return;
        case '\n': s.append("\\n", 2); return;
        case '\f': s.append("\\f", 2); return;
        case '\r': s.append("\\r", 2); return;
        default: break;
    }
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) appendUnicodeEscape(s, u);
    else s.append(c);
}
