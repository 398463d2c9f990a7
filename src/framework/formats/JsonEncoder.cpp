#include "framework/formats/JsonEncoder.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/formats/NativeValues.h"
#include "framework/formats/ShortPlainText.h"
#include "system/Log.h"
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

#if defined(__SSE2__)
// The bytes of v that need the byte-wise way, as a bit mask.
inline unsigned oddBytes(__m128i v) {
    // Signed: below 0x20, and every byte from 0x80 on.
    __m128i odd = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
    return static_cast<unsigned>(_mm_movemask_epi8(odd));
}
#endif

// The escaped form of the bytes from in up to stop, written at out; a UTF-8 sequence that begins
// before stop may run on to end. Room at out: 6 bytes per byte up to stop, and 16 more. Returns
// the end of what was written; in moves past what was read.
// A short text that needs no escape, copied to out (ShortPlainText.h).
inline bool putShortPlain(char* out, char const* p, int n) {
#if defined(__SSE2__)
    return ShortPlainText::put(out, p, n, [](__m128i v) { return oddBytes(v); });
#else
    return ShortPlainText::put(out, p, n, nullptr);
#endif
}

char* putEscaped(char* out, unsigned char const*& in, unsigned char const* stop, unsigned char const* end, bool v2) {
    unsigned char const* p = in;
    if (putShortPlain(out, reinterpret_cast<char const*>(p), static_cast<int>(stop - p))) {
        in = stop;
        return out + (stop - p);
    }
    while (p < stop) {
#if defined(__SSE2__)
        // Sixteen bytes at a time while they need no escape: most texts are plain ASCII.
        while (stop - p >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
            unsigned mask = oddBytes(v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            if (mask == 0) {
                p += 16;
                out += 16;
                continue;
            }
            unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
            p += plain;
            out += plain;
            break;
        }
#endif
        while (p < stop && isPlain(*p)) *out++ = static_cast<char>(*p++);
        if (p >= stop) break;
        if (*p < 0x80) {
            out += putJsonEscape(out, *p++, v2);
            continue;
        }
        // Well-formed UTF-8 goes out as it is; any other byte is read as the 8-bit character of
        // that code and escaped, so every reader gets valid UTF-8.
        int length = utf8SequenceLength(p, end);
        if (length == 0) {
            out += putUnicodeEscape(out, *p++);
            continue;
        }
        for (int i = 0; i < length; ++i) *out++ = static_cast<char>(*p++);
    }
    in = p;
    return out;
}

// Bytes of a text escaped per room asked of the buffer: a huge text never asks six times its size.
constexpr size_t kEscapeChunk = 16384;
}  // namespace

void JsonEncoder::appendEscaped(LineBuffer& out, String const& text) const {
    String const& view = text;
    unsigned char const* p = reinterpret_cast<unsigned char const*>(view.getBegin());
    unsigned char const* end = p + view.getCount();
    bool v2 = jsonVersion >= JsonFileFormat::V2;
    while (p < end) {
        size_t chunk = static_cast<size_t>(end - p) < kEscapeChunk ? static_cast<size_t>(end - p) : kEscapeChunk;
        char* at = out.reserve(6 * chunk + 16);
        if (at == nullptr) return;
        out.commit(putEscaped(at, p, p + chunk, end, v2));
    }
}

void JsonEncoder::appendQuoted(String const& text, char const* tail, int tailBytes) {
    String const& view = text;
    size_t n = static_cast<size_t>(view.getCount());
    if (n > kEscapeChunk) {
        mLine.append('"');
        appendEscaped(mLine, text);
        mLine.append(tail, tailBytes);
        return;
    }
    // The common short text: one room check for the quotes, the text and the tail.
    char* out = mLine.reserve(6 * n + 16 + 1 + static_cast<size_t>(tailBytes));
    if (out == nullptr) return;
    mLine.commit(putQuoted(out, text, tail, tailBytes));
}

void JsonEncoder::appendKey(String const& name) { appendQuoted(name, "\":", 2); }

inline char* JsonEncoder::putQuoted(char* out, String const& text, char const* tail, int tailBytes) const {
    String const& view = text;
    size_t n = static_cast<size_t>(view.getCount());
    *out++ = '"';
    if (putShortPlain(out, view.getBegin(), static_cast<int>(n))) {
        out += n;
    } else {
        unsigned char const* p = reinterpret_cast<unsigned char const*>(view.getBegin());
        out = putEscaped(out, p, p + n, p + n, jsonVersion >= JsonFileFormat::V2);
    }
    for (int i = 0; i < tailBytes; ++i) *out++ = tail[i];
    return out;
}

String JsonEncoder::encodeText(String const& text) const {
    LineBuffer out;
    appendEscaped(out, text);
    return String(out.getBegin(), out.getCount());
}

inline char* JsonEncoder::putNative(char* out, void const* value, NativeValues::Access const& access) const {
    // A double's text is made inline: most numbers of a document are doubles.
    return quoteNative(out, NativeValues::textOf(access, value, out));
}

char* JsonEncoder::quoteOtherNative(char* out, int n) const {
    if (isJsonLiteral(out, out + n)) return out + n;
    // NaN and the infinities: quoted, as writeFieldValue quotes them.
    char text[kValueCharsRoom];
    std::memcpy(text, out, static_cast<size_t>(n));
    unsigned char const* p = reinterpret_cast<unsigned char const*>(text);
    *out++ = '"';
    out = putEscaped(out, p, p + n, p + n, jsonVersion >= JsonFileFormat::V2);
    *out++ = '"';
    return out;
}

Status JsonEncoder::finish() {
    Status status = Encoder::finish();
    if (mRepeatedTopKey.isEmpty()) return status;
    Log::error("JSON: an unversioned document cannot hold two top-level \"%0\" objects (a versioned one can)",
               mRepeatedTopKey);
    return STATUS_FAILURE;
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
    mBodyKeyText.setEmpty();
    mBodyKeyEnds.setEmpty();
    if (jsonVersion >= JsonFileFormat::V1)
        mLine.append(String::format("%1%0}%1]", indentText, newLineStr));
    else
        mLine.append(String::format("%0}", newLineStr));
    endEntry();
    while (currentNode != nullptr) popNode();
    currentLevel = 1;
}

void JsonEncoder::separateRepeatedTopKey(String const& name) {
    if (currentNode == nullptr || currentNode->parent != nullptr) return;
    String const& key = name;
    int n = key.getCount();
    int start = 0;
    for (int end : mBodyKeyEnds) {
        if (end - start == n && (n == 0 || std::memcmp(mBodyKeyText.getBegin() + start, key.getBegin(), n) == 0)) {
            // An unversioned document is one object: a second block of the key would be a
            // duplicate key, which readers resolve by dropping one. The save fails instead.
            if (jsonVersion < JsonFileFormat::V1) {
                if (mRepeatedTopKey.isEmpty()) mRepeatedTopKey = name;
                return;
            }
            // Appended in pieces: a formatted text per repeated block costs more than the block.
            mLine.append(newLineStr);
            mLine.append(indentText);
            mLine.append("},", 2);
            mLine.append(newLineStr);
            mLine.append(indentText);
            mLine.append('{');
            currentNode->firstChild = true;
            mBodyKeyText.setEmpty();
            mBodyKeyEnds.setEmpty();
            break;
        }
        start = end;
    }
    mBodyKeyText.append(key);
    mBodyKeyEnds.pushBackItem(mBodyKeyText.getCount());
}

void JsonEncoder::writeObjectHeader(String const& name, Descriptor const*, bool isList, bool isListItem) {
    if (currentNode == nullptr) return;
    if (!isListItem && currentNode->parent == nullptr) separateRepeatedTopKey(name);
    size_t keyBytes = static_cast<size_t>(name.getCount());
    if (keyBytes <= kEscapeChunk) {
        // The whole header under one room check: comma, (item: line start and "{"), line start,
        // key, line start and the opening bracket.
        // The layout, the level and the node are read once: every byte written could be them.
        LineStarts const starts = lineStarts();
        int level = currentLevel;
        Node* node = currentNode;
        size_t lineRoom = starts.sizeOf(level + 1) + kLineStartSlack;
        char* out = mLine.reserve(4 + 3 * lineRoom + quotedRoom(keyBytes));
        if (out == nullptr) return;
        if (node->firstChild) node->firstChild = false;
        else *out++ = ',';
        if (isListItem) {
            out = putLineStart(out, level, starts);
            *out++ = '{';
            ++level;
        }
        out = putLineStart(out, level, starts);
        out = putQuoted(out, name, "\":", 2);
        out = putLineStart(out, level, starts);
        *out++ = isList ? '[' : '{';
        mLine.commit(out);
        currentLevel = level + 1;
        endEntry();
        pushNode();
        return;
    }
    if (!beginEntry(mLine)) return;
    if (isListItem) {
        appendLineStart(mLine, currentLevel);
        mLine.append('{');
        ++currentLevel;
    }
    appendLineStart(mLine, currentLevel);
    appendKey(name);
    appendLineStart(mLine, currentLevel);
    mLine.append(isList ? '[' : '{');
    endEntry();
    ++currentLevel;
    pushNode();
}

void JsonEncoder::writeObjectFooter(String const&, Descriptor const*, bool isList, bool isListItem) {
    if (currentNode == nullptr) return;
    popNode();
    int level = --currentLevel;
    LineStarts const starts = lineStarts();
    char* out = mLine.reserve(2 + 2 * (starts.sizeOf(level) + kLineStartSlack));
    if (out == nullptr) return;
    out = putLineStart(out, level, starts);
    *out++ = isList ? ']' : '}';
    if (isListItem) {
        currentLevel = --level;
        out = putLineStart(out, level, starts);
        *out++ = '}';
    }
    mLine.commit(out);
    endEntry();
}

void JsonEncoder::writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                                  bool isListItem) {
    writeTextEntry(nullptr, name, value, descriptor, isListItem);
}

void JsonEncoder::writeKeyedFieldValue(PreparedKey const& key, String const& name, String const& value,
                                       Descriptor const* descriptor) {
    writeTextEntry(key.count >= 0 ? &key : nullptr, name, value, descriptor, false);
}

void JsonEncoder::prepareKey(String const& name, PreparedKey& key) const {
    key.count = -1;
    size_t n = static_cast<size_t>(name.getCount());
    // Room for any name whose key could fit (one of 6 bytes per byte escaped at most).
    char text[quotedRoom(PreparedKey::kBytes)];
    if (quotedRoom(n) > sizeof text) return;
    int count = static_cast<int>(putQuoted(text, name, "\":", 2) - text);
    if (count > PreparedKey::kBytes) return;
    std::memcpy(key.bytes, text, static_cast<size_t>(count));
    std::memset(key.bytes + count, 0, static_cast<size_t>(PreparedKey::kBytes - count));
    key.count = count;
}

inline char* JsonEncoder::putEntryStart(PreparedKey const* key, String const& name, bool isListItem,
                                        size_t keyBytes, size_t valueRoom) {
    LineStarts const starts = lineStarts();
    int level = currentLevel;
    Node* node = currentNode;
    char* out = mLine.reserve(1 + starts.sizeOf(level) + kLineStartSlack + quotedRoom(keyBytes) + valueRoom);
    if (out == nullptr) return nullptr;
    if (node->firstChild) node->firstChild = false;
    else *out++ = ',';
    out = putLineStart(out, level, starts);
    if (key != nullptr) return putKey(out, *key);
    return isListItem ? out : putQuoted(out, name, "\":", 2);
}

inline void JsonEncoder::writeTextEntry(PreparedKey const* key, String const& name, String const& value,
                                        Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr) return;
    if (currentNode == nullptr) return;
    bool numeric = descriptor->isNumeric();
    size_t keyBytes = isListItem ? 0 : key != nullptr ? PreparedKey::kBytes : static_cast<size_t>(name.getCount());
    size_t valueBytes = static_cast<size_t>(value.getCount());
    if (keyBytes <= kEscapeChunk && valueBytes <= kEscapeChunk && !numeric) {
        // The usual entry (a name and a text): one room check for all of it.
        char* out = putEntryStart(key, name, isListItem, keyBytes, quotedRoom(valueBytes));
        if (out == nullptr) return;
        mLine.commit(putQuoted(out, value, "\"", 1));
        endEntry();
        return;
    }
    if (!beginEntry(mLine)) return;
    appendLineStart(mLine, currentLevel);
    if (!isListItem) appendKey(name);
    if (numeric && isJsonLiteral(value)) {
        mLine.append(value);
    } else {
        appendQuoted(value, "\"", 1);
    }
    endEntry();
}

void JsonEncoder::writeNativeFieldValue(String const& name, void const* value, NativeValues::Access const& access,
                                        Descriptor const* descriptor, bool isListItem, String& scratch) {
    writeNativeEntry(nullptr, name, value, access, descriptor, isListItem, scratch);
}

void JsonEncoder::writeKeyedNativeValue(PreparedKey const& key, String const& name, void const* value,
                                        NativeValues::Access const& access, Descriptor const* descriptor,
                                        String& scratch) {
    writeNativeEntry(key.count >= 0 ? &key : nullptr, name, value, access, descriptor, false, scratch);
}

inline void JsonEncoder::writeNativeEntry(PreparedKey const* key, String const& name, void const* value,
                                          NativeValues::Access const& access, Descriptor const* descriptor,
                                          bool isListItem, String& scratch) {
    if (descriptor == nullptr) return;
    if (!access.numeric) {
        Encoder::writeNativeFieldValue(name, value, access, descriptor, isListItem, scratch);
        return;
    }
    if (currentNode == nullptr) return;
    size_t keyBytes = isListItem ? 0 : key != nullptr ? PreparedKey::kBytes : static_cast<size_t>(name.getCount());
    if (keyBytes > kEscapeChunk) {
        beginEntry(mLine);
        appendLineStart(mLine, currentLevel);
        appendKey(name);
        char* out = mLine.reserve(kNativeRoom);
        if (out == nullptr) return;
        mLine.commit(putNative(out, value, access));
        endEntry();
        return;
    }
    // One room check for the comma, the line start, the key and the number.
    char* out = putEntryStart(key, name, isListItem, keyBytes, kNativeRoom);
    if (out == nullptr) return;
    mLine.commit(putNative(out, value, access));
    endEntry();
}

void JsonEncoder::writeNativeList(char const* items, int count, NativeValues::Access const& access,
                                  Descriptor const* itemType, String& scratch) {
    if (itemType == nullptr) return;
    if (!access.numeric) {
        Encoder::writeNativeList(items, count, access, itemType, scratch);
        return;
    }
    if (currentNode == nullptr || count <= 0) return;
    // The items go in runs under one room check each: every item is a comma (but the first of
    // the list), the same line start and a number, so neither needs deciding per item.
    int comma = currentNode->firstChild ? 0 : 1;
    currentNode->firstChild = false;
    LineStarts const starts = lineStarts();
    int const level = currentLevel;
    int const size = access.size;
    size_t lineBytes = starts.sizeOf(level);
    size_t room = 1 + lineBytes + kLineStartSlack + kNativeRoom;
    constexpr int kRun = 64;
    auto each = [&](auto chars) {
        while (count > 0) {
            int run = count < kRun ? count : kRun;
            char* out = mLine.reserve(room * static_cast<size_t>(run));
            if (out == nullptr) return;
            for (int index = 0; index < run; ++index, items += size) {
                *out = ',';
                out += comma;
                comma = 1;
                if (lineBytes != 0) out = putLineStart(out, level, starts);
                out = quoteNative(out, chars(items, out));
            }
            mLine.commit(out);
            endEntry();
            count -= run;
        }
    };
    // The item text of a list of doubles or ints is made inline, without a call per item.
    NativeValues::withTextMaker(access, each);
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
