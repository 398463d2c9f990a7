#include "framework/formats/TextEncoder.h"

#include "framework/reflection/Descriptor.h"

namespace {
template <class Out>
void appendEscape(Out& out, unsigned char c) {
    static char const digits[] = "0123456789abcdef";
    out.append("\\x");
    out.append(digits[c >> 4]);
    out.append(digits[c & 15]);
}
bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Never escaped wherever it stands (the slash is, before another slash).
bool isPlain(unsigned char c) {
    return c >= 0x20 && c != 0x7f && c != '{' && c != '}' && c != '"' && c != '\\' && c != '=' && c != '/';
}

template <class Out>
void encodeTextInto(String const& value, Out& out) {
    int n = value.getCount();
    char const* s = value.getBegin();
    // Blanks at either end would be dropped by the reader.
    int first = 0;
    while (first < n && isBlank(s[first])) ++first;
    int last = n;
    while (last > first && isBlank(s[last - 1])) --last;
    for (int i = 0; i < n; ++i) {
        // Inside the blanks at either end, a run of characters that need no escape goes at once.
        if (i >= first) {
            int run = i;
            while (run < last && isPlain(static_cast<unsigned char>(s[run]))) ++run;
            if (run > i) {
                out.append(s + i, run - i);
                i = run - 1;
                continue;
            }
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool escape = c == '{' || c == '}' || c == '"' || c == '\\' || c == '=' || c < 0x20 || c == 0x7f ||
                      i < first || i >= last || (c == '/' && i + 1 < n && s[i + 1] == '/');
        if (escape) appendEscape(out, c);
        else out.append(static_cast<char>(c));
    }
}
}  // namespace

void TextEncoder::encodeText(String const& value, String& out) { encodeTextInto(value, out); }
void TextEncoder::encodeText(String const& value, LineBuffer& out) { encodeTextInto(value, out); }

Encoder* TextEncoder::make(StreamProvider* stream, Serializer::Indentation::Type indentation,
                           Serializer::NewLine::Type newLine) {
    return new (std::nothrow) TextEncoder(stream, indentation, newLine);
}

bool TextEncoder::writeStartDocument(Instance const&, String const&) {
    mBuffered = true;
    mLine.append("TAVO-1.0 Object");
    return true;
}

void TextEncoder::writeObjectHeader(String const& name, Descriptor const*, bool, bool) {
    appendLineStart(mLine, currentLevel);
    mLine.append(name);
    mLine.append(" {", 2);
    endEntry();
    ++currentLevel;
}

void TextEncoder::writeObjectFooter(String const&, Descriptor const*, bool, bool) {
    --currentLevel;
    writeIndentedText(currentLevel, String("}"));
}

void TextEncoder::writeFieldValue(String const& name, String const& value, Descriptor const*, bool isListItem) {
    appendLineStart(mLine, currentLevel);
    if (!isListItem) {
        mLine.append(name);
        mLine.append('=');
    }
    encodeText(value, mLine);
    endEntry();
}

void TextEncoder::writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr) return;
    if (isListItem) writeIndentedText(currentLevel, "%0 {", descriptor->getClassExportName());
    else writeIndentedText(currentLevel, "%0=%1 {", name, descriptor->getClassExportName());
    ++currentLevel;
}

void TextEncoder::writeLinkedObjectFooter(String const&, Descriptor const* descriptor, bool) {
    if (descriptor == nullptr) return;
    --currentLevel;
    writeIndentedText(currentLevel, String("}"));
}
