#include "framework/formats/JsonEncoder.h"

#include <cstring>
#include <new>

#include "framework/reflection/Descriptor.h"
#include "system/Stringizer.h"

JsonEncoder::JsonEncoder(StreamProvider* stream, Serializer::Indentation::Type indent, Serializer::NewLine::Type nl,
                         JsonFileFormat::Version version)
    : Encoder(stream, indent, nl), currentNode(nullptr), jsonVersion(version) {
    if (indent == Serializer::Indentation::NONE) newLineStr.setEmpty();
    currentLevel = 1;
    mBuffered = true;
}

JsonEncoder::~JsonEncoder() {
    while (currentNode != nullptr) popNode();
    while (mFreeNodes != nullptr) {
        Node* next = mFreeNodes->parent;
        delete mFreeNodes;
        mFreeNodes = next;
    }
}

bool JsonEncoder::pushNode() {
    Node* node = mFreeNodes;
    if (node != nullptr) mFreeNodes = node->parent;
    else node = new (std::nothrow) Node;
    if (node == nullptr) {
        // Without a node nothing further is written; the save still ends cleanly.
        while (currentNode != nullptr) popNode();
        return false;
    }
    node->parent = currentNode;
    node->firstChild = true;
    currentNode = node;
    return true;
}

void JsonEncoder::popNode() {
    Node* node = currentNode;
    if (node == nullptr) return;
    currentNode = node->parent;
    // Kept for the next structure: a document opens and closes one per object and list.
    node->parent = mFreeNodes;
    mFreeNodes = node;
}

bool JsonEncoder::beginEntry(String& out) {
    if (currentNode == nullptr) return false;
    if (currentNode->firstChild)
        currentNode->firstChild = false;
    else
        out.append(',');
    return true;
}

namespace {
// Printable ASCII other than the quote and the backslash: written as it is.
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain() {
        for (int c = 0x20; c < 0x7f; ++c) plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainTable kPlain;
inline bool isPlain(unsigned char c) { return kPlain.plain[c]; }

// The length of the well-formed UTF-8 sequence at p (no overlong forms, surrogates or code points
// beyond U+10FFFF); 0 when the bytes there are not one.
int utf8SequenceLength(unsigned char const* p, unsigned char const* end) {
    unsigned char lead = p[0];
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || end - p < length) return 0;
    for (int i = 1; i < length; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    if (lead == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (lead == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    if (lead == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (lead == 0xF4 && p[1] >= 0x90) return 0;  // beyond U+10FFFF
    return length;
}
}  // namespace

String JsonEncoder::encodeText(String const& text) const {
    String out;
    appendEncoded(out, text);
    return out;
}

void JsonEncoder::appendEncoded(String& out, String const& text) const {
    unsigned char const* p = reinterpret_cast<unsigned char const*>(text.getBegin());
    unsigned char const* end = reinterpret_cast<unsigned char const*>(text.getEnd());
    bool v2 = jsonVersion >= JsonFileFormat::V2;
    while (p < end) {
        // Printable ASCII other than the quote and the backslash goes out as a run.
        unsigned char const* run = p;
        while (p < end && isPlain(*p)) ++p;
        if (p > run) out.append(reinterpret_cast<char const*>(run), static_cast<int>(p - run));
        if (p >= end) break;
        if (*p < 0x80) {
            if (v2) encodeCharV2(out, static_cast<char>(*p));
            else encodeChar(out, static_cast<char>(*p));
            ++p;
            continue;
        }
        // Well-formed UTF-8 goes out as it is; any other byte is read as the 8-bit character of
        // that code and escaped, so every reader gets valid UTF-8.
        int length = utf8SequenceLength(p, end);
        if (length == 0) {
            appendUnicodeEscape(out, *p++);
            continue;
        }
        out.append(reinterpret_cast<char const*>(p), length);
        p += length;
    }
}

bool JsonEncoder::writeStartDocument(Instance const&, String const& inlineHeader) {
    if (!pushNode()) return false;
    String text(inlineHeader);
    if (jsonVersion >= JsonFileFormat::V1) {
        text += "[";
        text += newLineStr;
        text += String::format("%0{\"version\":%2},%1%0{", indentText, newLineStr, static_cast<int>(jsonVersion));
        currentLevel = 2;
    } else {
        text += "{";
        currentLevel = 1;
    }
    mLine.append(text);
    endEntry();
    return true;
}

void JsonEncoder::writeEndDocument() {
    mBodyKeys.clear();
    if (jsonVersion >= JsonFileFormat::V1)
        mLine.append(String::format("%1%0}%1]", indentText, newLineStr));
    else
        mLine.append(String::format("%0}", newLineStr));
    endEntry();
    while (currentNode != nullptr) popNode();
    currentLevel = 1;
}

void JsonEncoder::separateRepeatedTopKey(String const& name) {
    if (jsonVersion < JsonFileFormat::V1 || currentNode == nullptr || currentNode->parent != nullptr) return;
    for (String const& key : mBodyKeys) {
        if (!(key == name)) continue;
        // Appended in pieces: a formatted text per repeated block costs more than the block.
        mLine.append(newLineStr);
        mLine.append(indentText);
        mLine.append("},", 2);
        mLine.append(newLineStr);
        mLine.append(indentText);
        mLine.append('{');
        currentNode->firstChild = true;
        mBodyKeys.clear();
        break;
    }
    mBodyKeys.pushBackItem(name);
}

void JsonEncoder::writeObjectHeader(String const& name, Descriptor const*, bool isList, bool isListItem) {
    if (!isListItem) separateRepeatedTopKey(name);
    if (!beginEntry(mLine)) return;
    if (isListItem) {
        appendLineStart(mLine, currentLevel);
        mLine.append('{');
        ++currentLevel;
    }
    appendLineStart(mLine, currentLevel);
    mLine.append('"');
    appendEncoded(mLine, name);
    mLine.append("\":", 2);
    appendLineStart(mLine, currentLevel);
    mLine.append(isList ? '[' : '{');
    endEntry();
    ++currentLevel;
    pushNode();
}

void JsonEncoder::writeObjectFooter(String const&, Descriptor const*, bool isList, bool isListItem) {
    if (currentNode == nullptr) return;
    popNode();
    --currentLevel;
    appendLineStart(mLine, currentLevel);
    mLine.append(isList ? ']' : '}');
    if (isListItem) {
        --currentLevel;
        appendLineStart(mLine, currentLevel);
        mLine.append('}');
    }
    endEntry();
}

void JsonEncoder::writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                                  bool isListItem) {
    if (descriptor == nullptr) return;
    if (!beginEntry(mLine)) return;
    appendLineStart(mLine, currentLevel);
    if (!isListItem) {
        mLine.append('"');
        appendEncoded(mLine, name);
        mLine.append("\":", 2);
    }
    if (descriptor->isNumeric() && isJsonLiteral(value)) {
        mLine.append(value);
    } else {
        mLine.append('"');
        appendEncoded(mLine, value);
        mLine.append('"');
    }
    endEntry();
}

void JsonEncoder::writeNativeFieldValue(String const& name, void const* value, int (*append)(void const*, String&),
                                        Descriptor const* descriptor, bool isListItem, String& scratch) {
    if (descriptor == nullptr) return;
    if (!descriptor->isNumeric()) {
        Encoder::writeNativeFieldValue(name, value, append, descriptor, isListItem, scratch);
        return;
    }
    if (!beginEntry(mLine)) return;
    appendLineStart(mLine, currentLevel);
    if (!isListItem) {
        mLine.append('"');
        appendEncoded(mLine, name);
        mLine.append("\":", 2);
    }
    int start = mLine.getCount();
    append(value, mLine);
    // Read through a const view: the writable getBegin/getEnd would first make the text its own.
    String const& line = mLine;
    // The native texts that start with a digit (or a minus and a digit) are all JSON numbers;
    // the rest (true, false, NaN, the infinities) take the full check.
    char const* text = line.getBegin() + start;
    int length = line.getCount() - start;
    bool number = length > 0 && ((text[0] >= '0' && text[0] <= '9') ||
                                 (length > 1 && text[0] == '-' && text[1] >= '0' && text[1] <= '9'));
    if (!number && !isJsonLiteral(text, line.getEnd())) {
        // NaN and the infinities: quoted, as writeFieldValue quotes them.
        scratch.set(text, length);
        mLine.set(start);
        mLine.append('"');
        appendEncoded(mLine, scratch);
        mLine.append('"');
    }
    endEntry();
}

void JsonEncoder::writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr) return;
    String className = descriptor->getClassExportName();
    if (isListItem) {
        writeObjectHeader(className, descriptor, false, true);
    } else {
        writeObjectHeader(name, nullptr, false, false);
        writeObjectHeader(className, nullptr, false, false);
    }
}

void JsonEncoder::writeLinkedObjectFooter(String const& name, Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr) return;
    String className = descriptor->getClassExportName();
    if (isListItem) {
        writeObjectFooter(className, descriptor, false, true);
    } else {
        writeObjectFooter(className, nullptr, false, false);
        writeObjectFooter(name, nullptr, false, false);
    }
}

void JsonEncoder::writeStartElement() {
    writeIndentedText(currentLevel, String("{"));
    ++currentLevel;
}

void JsonEncoder::writeEndElement() {
    --currentLevel;
    writeIndentedText(currentLevel, String("}"));
}

bool JsonEncoder::isJsonLiteral(String const& text) { return isJsonLiteral(text.getBegin(), text.getEnd()); }

bool JsonEncoder::isJsonLiteral(char const* p, char const* end) {
    if (p < end && (*p == 't' || *p == 'f')) {
        size_t n = static_cast<size_t>(end - p);
        return (n == 4 && std::memcmp(p, "true", 4) == 0) || (n == 5 && std::memcmp(p, "false", 5) == 0);
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (p < end && *p == '-') ++p;
    if (p >= end || !digit(*p)) return false;
    if (*p == '0') {
        ++p;
    } else {
        while (p < end && digit(*p)) ++p;
    }
    if (p < end && *p == '.') {
        ++p;
        if (p >= end || !digit(*p)) return false;
        while (p < end && digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p >= end || !digit(*p)) return false;
        while (p < end && digit(*p)) ++p;
    }
    return p == end;
}

Encoder* JsonEncoder::makeV2(StreamProvider* stream, Serializer::Indentation::Type indent,
                             Serializer::NewLine::Type nl) {
    return new (std::nothrow) JsonEncoder(stream, indent, nl, JsonFileFormat::V2);
}

Encoder* JsonEncoder::makeV0(StreamProvider* stream, Serializer::Indentation::Type indent,
                             Serializer::NewLine::Type nl) {
    return new (std::nothrow) JsonEncoder(stream, indent, nl, JsonFileFormat::V0);
}

Encoder* JsonEncoder::makeV1(StreamProvider* stream, Serializer::Indentation::Type indent,
                             Serializer::NewLine::Type nl) {
    return new (std::nothrow) JsonEncoder(stream, indent, nl, JsonFileFormat::V1);
}
