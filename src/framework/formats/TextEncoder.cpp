#include "framework/formats/TextEncoder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/formats/NativeValues.h"
#include "framework/formats/ShortPlainText.h"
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

#if defined(__SSE2__)
// The bytes of v that are not plain, as a bit mask.
inline unsigned oddBytes(__m128i v) {
    // Unsigned: below 0x20 (bytes from 0x80 on are plain).
    __m128i odd = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
    for (char c : {'\x7f', '{', '}', '"', '\\', '=', '/'}) odd = _mm_or_si128(odd, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
    return static_cast<unsigned>(_mm_movemask_epi8(odd));
}
#endif

// The end of the run of plain bytes from i, short of last.
inline int plainRunEnd(char const* s, int i, int last) {
#if defined(__SSE2__)
    while (last - i >= 16) {
        unsigned mask = oddBytes(_mm_loadu_si128(reinterpret_cast<__m128i const*>(s + i)));
        if (mask != 0) return i + __builtin_ctz(mask);
        i += 16;
    }
#endif
    while (i < last && isPlain(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

// A short value that needs no escape and starts and ends with no blank, copied to out.
inline bool putShortPlain(char* out, char const* p, int n) {
#if defined(__SSE2__)
    if (n <= 0 || p[0] == ' ' || p[n - 1] == ' ') return false;
    return ShortPlainText::put(out, p, n, [](__m128i v) { return oddBytes(v); });
#else
    return ShortPlainText::put(out, p, n, nullptr);
#endif
}

// Whether the n bytes at p go out as they are (no escape, no blank at either end).
inline bool isPlainText(char const* p, int n) {
    if (n == 0) return true;
    if (p[0] == ' ' || p[n - 1] == ' ') return false;
#if defined(__SSE2__)
    if (n < 16) {
        char word[16] = {};
        std::memcpy(word, p, static_cast<size_t>(n));
        unsigned lanes = (1u << n) - 1;
        return (oddBytes(_mm_loadu_si128(reinterpret_cast<__m128i const*>(word))) & lanes) == 0;
    }
#endif
    return plainRunEnd(p, 0, n) == n;
}

// Appends at a cursor whose room was reserved before.
struct Cursor {
    char* p;
    void append(char c) { *p++ = c; }
    void append(char const* text, int n) {
        std::memcpy(p, text, static_cast<size_t>(n));
        p += n;
    }
    void append(char const* text) { append(text, static_cast<int>(std::strlen(text))); }
};

template <class Out>
void encodeTextInto(char const* s, int n, Out& out) {
    // Blanks at either end would be dropped by the reader.
    int first = 0;
    while (first < n && isBlank(s[first])) ++first;
    int last = n;
    while (last > first && isBlank(s[last - 1])) --last;
    for (int i = 0; i < n; ++i) {
        // Inside the blanks at either end, a run of characters that need no escape goes at once.
        if (i >= first) {
            int run = plainRunEnd(s, i, last);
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

// Room a value of n bytes may take escaped.
constexpr size_t textRoom(size_t n) { return 4 * n + 16; }
// Values longer than this are escaped through the buffer's own appends (no room asked at once
// for four times a huge value).
constexpr int kLongValue = 16384;
}  // namespace

void TextEncoder::encodeText(String const& value, String& out) { encodeTextInto(value.getBegin(), value.getCount(), out); }
void TextEncoder::encodeText(String const& value, LineBuffer& out) {
    encodeTextInto(value.getBegin(), value.getCount(), out);
}

char* TextEncoder::putText(char* out, char const* value, int n) {
    if (putShortPlain(out, value, n)) return out + n;
    Cursor cursor{out};
    encodeTextInto(value, n, cursor);
    return cursor.p;
}

Encoder* TextEncoder::make(StreamProvider* stream, Serializer::Indentation::Type indentation,
                           Serializer::NewLine::Type newLine) {
    return new (std::nothrow) TextEncoder(stream, indentation, newLine);
}

bool TextEncoder::writeStartDocument(Instance const&, String const&) {
    mBuffered = true;
    mLine.append("TAVO-1.0 Object");
    return true;
}

// Each entry is written at one reserved cursor: line start, name, and the rest of the line.
void TextEncoder::writeObjectHeader(String const& name, Descriptor const*, bool, bool) {
    int n = name.getCount();
    char* out = mLine.reserve(lineStartSize(currentLevel) + kLineStartSlack + static_cast<size_t>(n) + 2);
    if (out != nullptr) {
        out = putLineStart(out, currentLevel);
        if (n > 0) std::memcpy(out, name.getBegin(), static_cast<size_t>(n));
        out += n;
        *out++ = ' ';
        *out++ = '{';
        mLine.commit(out);
        endEntry();
    }
    ++currentLevel;
}

void TextEncoder::writeObjectFooter(String const&, Descriptor const*, bool, bool) {
    --currentLevel;
    char* out = mLine.reserve(lineStartSize(currentLevel) + kLineStartSlack + 1);
    if (out == nullptr) return;
    out = putLineStart(out, currentLevel);
    *out++ = '}';
    mLine.commit(out);
    endEntry();
}

void TextEncoder::writeFieldValue(String const& name, String const& value, Descriptor const*, bool isListItem) {
    writeTextEntry(nullptr, name, value, isListItem);
}

void TextEncoder::writeKeyedFieldValue(PreparedKey const& key, String const& name, String const& value,
                                       Descriptor const*) {
    writeTextEntry(key.count >= 0 ? &key : nullptr, name, value, false);
}

void TextEncoder::prepareKey(String const& name, PreparedKey& key) const {
    key.count = -1;
    int n = name.getCount();
    if (n + 1 > PreparedKey::kBytes) return;
    std::memset(key.bytes, 0, PreparedKey::kBytes);
    if (n > 0) std::memcpy(key.bytes, name.getBegin(), static_cast<size_t>(n));
    key.bytes[n] = '=';
    key.count = n + 1;
}

namespace {
// The name and '=' at out (room: the name's bytes and one), or the prepared key (room:
// PreparedKey::kBytes); the end of what was written.
inline char* putName(char* out, PreparedKey const* key, String const& name) {
    if (key != nullptr) {
        std::memcpy(out, key->bytes, PreparedKey::kBytes);
        return out + key->count;
    }
    int n = name.getCount();
    if (n > 0) std::memcpy(out, name.getBegin(), static_cast<size_t>(n));
    out += n;
    *out++ = '=';
    return out;
}
}  // namespace

inline void TextEncoder::writeTextEntry(PreparedKey const* key, String const& name, String const& value,
                                        bool isListItem) {
    int keyBytes = isListItem ? 0 : key != nullptr ? PreparedKey::kBytes : name.getCount() + 1;
    int valueBytes = value.getCount();
    if (valueBytes > kLongValue) {
        appendLineStart(mLine, currentLevel);
        if (!isListItem) {
            mLine.append(name);
            mLine.append('=');
        }
        encodeText(value, mLine);
        endEntry();
        return;
    }
    char* out = mLine.reserve(lineStartSize(currentLevel) + kLineStartSlack + static_cast<size_t>(keyBytes) +
                              textRoom(static_cast<size_t>(valueBytes)));
    if (out == nullptr) return;
    out = putLineStart(out, currentLevel);
    if (!isListItem) out = putName(out, key, name);
    mLine.commit(putText(out, value.getBegin(), valueBytes));
    endEntry();
}

void TextEncoder::writeNativeFieldValue(String const& name, void const* value, NativeValues::Access const& access,
                                        Descriptor const* descriptor, bool isListItem, String& scratch) {
    writeNativeEntry(nullptr, name, value, access, descriptor, isListItem, scratch);
}

void TextEncoder::writeKeyedNativeValue(PreparedKey const& key, String const& name, void const* value,
                                        NativeValues::Access const& access, Descriptor const* descriptor,
                                        String& scratch) {
    writeNativeEntry(key.count >= 0 ? &key : nullptr, name, value, access, descriptor, false, scratch);
}

inline void TextEncoder::writeNativeEntry(PreparedKey const* key, String const& name, void const* value,
                                          NativeValues::Access const& access, Descriptor const* descriptor,
                                          bool isListItem, String& scratch) {
    int keyBytes = isListItem ? 0 : key != nullptr ? PreparedKey::kBytes : name.getCount() + 1;
    char* out = keyBytes <= kLongValue ? mLine.reserve(lineStartSize(currentLevel) + kLineStartSlack +
                                                       static_cast<size_t>(keyBytes) + 2 * kValueCharsRoom)
                                       : nullptr;
    if (out != nullptr) {
        out = putLineStart(out, currentLevel);
        if (!isListItem) out = putName(out, key, name);
        int n = NativeValues::textOf(access, value, out);
        // The native texts are numbers and words, which need no escape; any other (a character
        // type's brace or blank) takes the escaping way, from nothing written.
        if (access.kind != NativeValues::Access::OTHER || isPlainText(out, n)) {
            mLine.commit(out + n);
            endEntry();
            return;
        }
    }
    Encoder::writeNativeFieldValue(name, value, access, descriptor, isListItem, scratch);
}

void TextEncoder::writeNativeList(char const* items, int count, NativeValues::Access const& access,
                                  Descriptor const* itemType, String& scratch) {
    // Every item is a line start and its text, so the items go in runs under one room check. The
    // texts of numbers and truth values never need an escape; any other is checked.
    size_t room = lineStartSize(currentLevel) + kLineStartSlack + kValueCharsRoom;
    constexpr int kRun = 64;
    bool check = access.kind == NativeValues::Access::OTHER;
    NativeValues::withTextMaker(access, [&](auto chars) {
        while (count > 0) {
            int run = count < kRun ? count : kRun;
            char* out = mLine.reserve(room * static_cast<size_t>(run));
            if (out == nullptr) return;
            int done = 0;
            for (; done < run; ++done, items += access.size) {
                char* line = putLineStart(out, currentLevel);
                int n = chars(items, line);
                if (check && !isPlainText(line, n)) break;
                out = line + n;
            }
            mLine.commit(out);
            endEntry();
            count -= done;
            if (done < run) {
                // An item whose text needs an escape: the escaping way for it alone.
                Encoder::writeNativeFieldValue(getItemName(0), items, access, itemType, true, scratch);
                items += access.size;
                --count;
            }
        }
    });
}

void TextEncoder::writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) {
    if (descriptor == nullptr) return;
    String className = descriptor->getClassExportName();
    int keyBytes = isListItem ? 0 : name.getCount();
    int classBytes = className.getCount();
    char* out = mLine.reserve(lineStartSize(currentLevel) + kLineStartSlack + static_cast<size_t>(keyBytes) + 1 +
                              static_cast<size_t>(classBytes) + 2);
    if (out != nullptr) {
        out = putLineStart(out, currentLevel);
        if (!isListItem) {
            if (keyBytes > 0) std::memcpy(out, name.getBegin(), static_cast<size_t>(keyBytes));
            out += keyBytes;
            *out++ = '=';
        }
        if (classBytes > 0) std::memcpy(out, static_cast<String const&>(className).getBegin(), static_cast<size_t>(classBytes));
        out += classBytes;
        *out++ = ' ';
        *out++ = '{';
        mLine.commit(out);
        endEntry();
    }
    ++currentLevel;
}

void TextEncoder::writeLinkedObjectFooter(String const&, Descriptor const* descriptor, bool) {
    if (descriptor == nullptr) return;
    writeObjectFooter(String(), descriptor, false, false);
}
