#include "framework/formats/Encoder.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "framework/formats/NativeValues.h"

#include "system/Conversions.h"
#include "system/Path.h"
#include "system/StringStream.h"
#include "system/Stringizer.h"

namespace {
std::atomic<U64> gEncoderSerial{0};

// The runs of the usual layouts (LF or CR LF, then two blanks per level), made once for every
// encoder: an encoder is made per value served, and most never need a deeper one.
constexpr size_t kSharedRunBytes = 256;
char const* sharedRun(bool crlf)
{
    static char const* const runs[2] = {
        [] {
            static char bytes[kSharedRunBytes];
            bytes[0] = '\n';
            std::memset(bytes + 1, ' ', kSharedRunBytes - 1);
            return static_cast<char const*>(bytes);
        }(),
        [] {
            static char bytes[kSharedRunBytes];
            bytes[0] = '\r';
            bytes[1] = '\n';
            std::memset(bytes + 2, ' ', kSharedRunBytes - 2);
            return static_cast<char const*>(bytes);
        }(),
    };
    return runs[crlf ? 1 : 0];
}
bool isShared(char const* run) { return run == sharedRun(false) || run == sharedRun(true); }
}  // namespace

Encoder::Encoder(StreamProvider* stream, Serializer::Indentation::Type indent, Serializer::NewLine::Type newLine)
    : writer(stream),
      indentation(indent),
      // Views of the literals: an encoder is made per read, and a change copies them first.
      newLineStr(newLine == Serializer::NewLine::LINUX ? String::view("\n", 1) : String::view("\r\n", 2)),
      currentLevel(0),
      indentText(String::view("  ", 2)),
      mCloseStatus(STATUS_SUCCESS),
      mSerial(gEncoderSerial.fetch_add(1, std::memory_order_relaxed) + 1) {
    if (StringStream* text = dynamic_cast<StringStream*>(stream)) mDirectText = text->getText();
}

Encoder::Encoder(Path const&, Serializer::Indentation::Type indent, Serializer::NewLine::Type)
    : writer(nullptr),
      indentation(indent),
      currentLevel(0),
      mCloseStatus(STATUS_SUCCESS),
      mSerial(gEncoderSerial.fetch_add(1, std::memory_order_relaxed) + 1) {}

Encoder::~Encoder() {
    close();
    if (!isShared(mRun)) std::free(mRun);
}

// A view of the literal: asked once per list item, it allocates nothing.
String Encoder::getItemName(unsigned int) { return String::view("item", 4); }

void Encoder::writeNativeFieldValue(String const& name, void const* value, NativeValues::Access const& access,
                                    Descriptor const* descriptor, bool isListItem, String& scratch) {
    scratch.setEmpty();
    access.append(value, scratch);
    writeFieldValue(name, scratch, descriptor, isListItem);
}

void Encoder::prepareKey(String const&, PreparedKey& key) const { key.count = -1; }

void Encoder::writeKeyedFieldValue(PreparedKey const&, String const& name, String const& value,
                                   Descriptor const* descriptor) {
    writeFieldValue(name, value, descriptor, false);
}

void Encoder::writeKeyedNativeValue(PreparedKey const&, String const& name, void const* value,
                                    NativeValues::Access const& access, Descriptor const* descriptor,
                                    String& scratch) {
    writeNativeFieldValue(name, value, access, descriptor, false, scratch);
}

void Encoder::writeNativeList(char const* items, int count, NativeValues::Access const& access,
                              Descriptor const* itemType, String& scratch) {
    ItemNames names(this);
    for (int index = 0; index < count; ++index, items += access.size)
        writeNativeFieldValue(names.of(static_cast<unsigned>(index)), items, access, itemType, true, scratch);
}

Status Encoder::finish() {
    if (writer.getStreamSource() == nullptr) return mCloseStatus;
    flushLine();
    writer.flushBuffer();
    // Entries dropped for want of memory leave a document with holes: not a success.
    return mLine.failed() || mDirectFailed ? static_cast<Status>(STATUS_FAILURE) : writer.getStatus();
}

void Encoder::close() {
    if (writer.getStreamSource() == nullptr) return;
    flushLine();
    writer.flushBuffer();
    // Detaching keeps the status (Stream.h), so the outcome of the final flush survives close().
    writer.setStreamSource(nullptr);
    if (writer.getStatus() != STATUS_SUCCESS || mLine.failed() || mDirectFailed) mCloseStatus = STATUS_FAILURE;
}

char const* Encoder::indentationOf(int level, int& bytes) const {
    bytes = level * indentText.getCount();
    while (mIndentRun.getCount() < bytes) mIndentRun.append(indentText);
    return static_cast<String const&>(mIndentRun).getBegin();
}

void Encoder::appendLineStartByParts(LineBuffer& out, int level) const {
    if (!newLineStr.isEmpty()) out.append(newLineStr);
    if (indentation != Serializer::Indentation::FULL || level <= 0 || indentText.isEmpty()) return;
    appendIndentation(out, level);
}

char const* Encoder::growLineStartRun(size_t n) const {
    int newLine = newLineStr.getCount();
    int indent = indentText.getCount();
    bool lf = newLine == 1 && newLineStr[0] == '\n';
    bool crlf = newLine == 2 && newLineStr[0] == '\r' && newLineStr[1] == '\n';
    if (n + kLineStartSlack <= kSharedRunBytes && (lf || crlf) && indent == 2 && indentText[0] == ' ' &&
        indentText[1] == ' ') {
        if (!isShared(mRun)) std::free(mRun);
        mRun = const_cast<char*>(sharedRun(crlf));
        mRunSize = kSharedRunBytes;
        mRunNewLine = newLine;
        mRunIndent = indent;
        return mRun;
    }
    size_t size = mRunSize;
    if (mRunNewLine != newLine || mRunIndent != indent || size < 256) size = 256;
    while (size < n + kLineStartSlack) size *= 2;
    char* run = static_cast<char*>(std::malloc(size));
    if (run == nullptr) return nullptr;
    String const& nl = newLineStr;
    String const& ind = indentText;
    std::memcpy(run, nl.getBegin(), static_cast<size_t>(newLine));
    size_t at = static_cast<size_t>(newLine);
    if (indent > 0)
        for (; at + static_cast<size_t>(indent) <= size; at += static_cast<size_t>(indent))
            std::memcpy(run + at, ind.getBegin(), static_cast<size_t>(indent));
    std::memset(run + at, ' ', size - at);
    if (!isShared(mRun)) std::free(mRun);
    mRun = run;
    mRunSize = size;
    mRunNewLine = newLine;
    mRunIndent = indent;
    return run;
}

void Encoder::appendIndentation(LineBuffer& out, int level) const {
    int n = 0;
    char const* text = indentationOf(level, n);
    out.append(text, n);
}

char* Encoder::putLineStartByParts(char* p, int level) const {
    size_t size = lineStartSize(level);
    if (size == 0) return p;
    if (char const* run = lineStartRun(size)) {
        if (size <= kLineStartSlack) std::memcpy(p, run, kLineStartSlack);
        else std::memcpy(p, run, size);
        return p + size;
    }
    int n = newLineStr.getCount();
    if (n > 0) {
        String::copyBytes(p, static_cast<String const&>(newLineStr).getBegin(), n);
        p += n;
    }
    if (indentation != Serializer::Indentation::FULL || level <= 0 || indentText.isEmpty()) return p;
    char const* text = indentationOf(level, n);
    String::copyBytes(p, text, n);
    return p + n;
}

LineBuffer::~LineBuffer() { std::free(mBegin); }

char* LineBuffer::grow(size_t n) {
    size_t used = static_cast<size_t>(mCursor - mBegin);
    size_t size = static_cast<size_t>(mEnd - mBegin);
    size_t wanted = used + n;
    if (wanted < used) {
        mFailed = true;
        return nullptr;
    }
    size_t next = size < 4096 ? 4096 : size;
    while (next < wanted) next = next * 2 > next ? next * 2 : wanted;
    char* bytes = static_cast<char*>(std::realloc(mBegin, next));
    if (bytes == nullptr) {
        mFailed = true;
        return nullptr;
    }
    mBegin = bytes;
    mCursor = bytes + used;
    mEnd = bytes + next;
    return mCursor;
}

void Encoder::writeIndentedText(int level, String const& text) {
    appendLineStart(mLine, level);
    mLine.append(text);
    endEntry();
}

void Encoder::flushLine() {
    if (mLine.isEmpty()) return;
    // Only a buffered encoder writes everything through mLine, so only its bytes may bypass the
    // writer without changing their order; a detached writer (after close) takes nothing.
    if (mBuffered && mDirectText != nullptr && writer.getStreamSource() != nullptr) {
        int before = mDirectText->getCount();
        mDirectText->append(mLine.getBegin(), mLine.getCount());
        if (mDirectText->getCount() != before + mLine.getCount()) mDirectFailed = true;
    } else {
        writer.writeItems(mLine.getBegin(), mLine.getCount());
    }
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

int putJsonEscape(char* out, unsigned char c, bool v2) {
    char named = 0;
    if (c == '"') named = '"';
    else if (c == '\\') named = '\\';
    else if (v2 && c == '\b') named = 'b';
    else if (v2 && c == '\t') named = 't';
    else if (v2 && c == '\n') named = 'n';
    else if (v2 && c == '\f') named = 'f';
    else if (v2 && c == '\r') named = 'r';
    if (named != 0) {
        out[0] = '\\';
        out[1] = named;
        return 2;
    }
    if (c >= 0x20 && c != 0x7f) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    return putUnicodeEscape(out, c);
}

int putUnicodeEscape(char* out, unsigned char c) {
    static char const digits[] = "0123456789abcdef";
    std::memcpy(out, "\\u00", 4);
    out[4] = digits[c >> 4];
    out[5] = digits[c & 15];
    return 6;
}

// The texts below are a word long only so that the compiler, which cannot see that an escape
// is at most 6 bytes, does not warn about the word-wise copy of a longer append.
void appendUnicodeEscape(String& s, unsigned char c) {
    char text[16];
    s.append(text, putUnicodeEscape(text, c));
}

void encodeChar(String& s, char c) {
    char text[16];
    s.append(text, putJsonEscape(text, static_cast<unsigned char>(c), false));
}

void encodeCharV2(String& s, char c) {
    char text[16];
    s.append(text, putJsonEscape(text, static_cast<unsigned char>(c), true));
}
