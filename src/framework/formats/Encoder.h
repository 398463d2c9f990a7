// Encoder: the abstract writer of one object format. The Serializer calls it once per document,
// object block, list, simple value and linked object; a concrete encoder turns the calls into its
// format. The base holds the buffered writer and the line layout (new-line text before every line,
// two blanks per nesting level) shared by the text-like formats.
//
// Contract towards the serializer: writeStartDocument first (false stops the save), blocks nest
// strictly (each header closed by one footer with the same arguments), writeEndDocument last; the
// encoder is deleted right after the save and must have written all it buffers by then.
//
// Thread-safety: one encoder serves one thread for one document. Ownership: the stream stays the
// caller's; the destructor (or close) flushes and detaches the writer, never deletes the stream.
#pragma once

#include <cstring>

#include "framework/formats/Serializer.h"
#include "framework/reflection/Instance.h"
#include "system/Stream.h"
#include "system/String.h"
#include "system/Types.h"

class Descriptor;
class Path;
namespace NativeValues {
struct Access;
}

// The bytes of the entries not yet written: a plain buffer (no terminator, never shared), so that
// an encoder's appends are a bounds check and a copy, and a hot path writes through a cursor:
// reserve room, write, commit. When memory runs out the appends are dropped and failed() tells.
class LineBuffer {
public:
    LineBuffer() = default;
    ~LineBuffer();
    LineBuffer(LineBuffer const&) = delete;
    LineBuffer& operator=(LineBuffer const&) = delete;

    int getCount() const { return static_cast<int>(mCursor - mBegin); }
    bool isEmpty() const { return mCursor == mBegin; }
    char const* getBegin() const { return mBegin; }
    void setEmpty() { mCursor = mBegin; }
    // Back to the first count bytes (count <= getCount()).
    void truncate(int count) { mCursor = mBegin + count; }
    // The cursor, with room for n more bytes behind it; null when the memory is out.
    char* reserve(size_t n) { return static_cast<size_t>(mEnd - mCursor) >= n ? mCursor : grow(n); }
    // The bytes written at the reserved cursor up to end are the buffer's.
    void commit(char* end) { mCursor = end; }
    void append(char c) {
        if (char* p = reserve(1)) {
            *p = c;
            mCursor = p + 1;
        }
    }
    void append(char const* text, int n) {
        if (n <= 0) return;
        if (char* p = reserve(static_cast<size_t>(n))) {
            String::copyBytes(p, text, n);
            mCursor = p + n;
        }
    }
    void append(char const* text) { append(text, static_cast<int>(std::strlen(text))); }
    // Read through a const view: the writable getBegin would first make a shared text its own.
    void append(String const& text) { append(static_cast<String const&>(text).getBegin(), text.getCount()); }
    bool failed() const { return mFailed; }

private:
    char* grow(size_t n);
    char* mBegin = nullptr;
    char* mCursor = nullptr;
    char* mEnd = nullptr;
    bool mFailed = false;
};

// A field's name as one encoder writes it ahead of the field's value (JSON: quoted, escaped and
// the colon), made once per field of a type and save, so that each entry copies it instead of
// encoding the name again. A count of -1: none (the encoder writes the name itself).
struct PreparedKey {
    static constexpr int kBytes = 48;
    char bytes[kBytes];
    int count = -1;
};

class Encoder {
public:
    // Writer on the stream; "  " per level; LF for LINUX, CR LF otherwise.
    Encoder(StreamProvider* stream, Serializer::Indentation::Type indentation, Serializer::NewLine::Type newLine);
    // For encoders that write a file through their own file object: no stream, both texts empty.
    Encoder(Path const& path, Serializer::Indentation::Type indentation, Serializer::NewLine::Type newLine);
    virtual ~Encoder();
    Encoder(Encoder const&) = delete;
    Encoder& operator=(Encoder const&) = delete;

    // False stops the save (nothing else is called).
    virtual bool writeStartDocument(Instance const& instance, String const& inlineHeader) = 0;
    virtual void writeEndDocument() = 0;
    virtual void writeObjectHeader(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) = 0;
    virtual void writeObjectFooter(String const& name, Descriptor const* descriptor, bool isList, bool isListItem) = 0;
    virtual void writeFieldValue(String const& name, String const& value, Descriptor const* descriptor,
                                 bool isListItem) = 0;
    virtual void writeLinkedObjectHeader(String const& name, Descriptor const* descriptor, bool isListItem) = 0;
    virtual void writeLinkedObjectFooter(String const& name, Descriptor const* descriptor, bool isListItem) = 0;
    // A native value read in place; access (NativeValues.h) gives its text. By default the text
    // goes into scratch and on to writeFieldValue; an encoder may write it straight into its
    // output, with the very bytes writeFieldValue would have written.
    virtual void writeNativeFieldValue(String const& name, void const* value, NativeValues::Access const& access,
                                       Descriptor const* descriptor, bool isListItem, String& scratch);
    // The count items (access.size bytes apart from items) of a plain list of a native type, as
    // one writeNativeFieldValue per item under the item names would write them.
    virtual void writeNativeList(char const* items, int count, NativeValues::Access const& access,
                                 Descriptor const* itemType, String& scratch);
    // The key of a field of that name, for the keyed writes below; by default none (count -1).
    virtual void prepareKey(String const& name, PreparedKey& key) const;
    // writeFieldValue / writeNativeFieldValue of a field (not a list item) whose key this encoder
    // prepared from name; the same bytes. By default the unkeyed write.
    virtual void writeKeyedFieldValue(PreparedKey const& key, String const& name, String const& value,
                                      Descriptor const* descriptor);
    virtual void writeKeyedNativeValue(PreparedKey const& key, String const& name, void const* value,
                                       NativeValues::Access const& access, Descriptor const* descriptor,
                                       String& scratch);
    // Tells this encoder from every other of the process (a key prepared by one is no other's).
    U64 getSerial() const { return mSerial; }
    // The name of list item num; "item" for every index.
    virtual String getItemName(unsigned int num);
    // Whether getItemName may give another name per index; when false the serializer asks once per
    // list. True unless an encoder knows it keeps the base's one name.
    virtual bool hasIndexedItemNames() const { return true; }
    // The outcome of the writes so far, after flushing what is buffered: -1 once any write to the
    // stream failed. File-based encoders override it with their own outcome.
    virtual Status finish();

    // Flushes and detaches the writer ahead of destruction, so the caller may use the stream.
    void close();

    // New-line text, then (FULL) the indentation text level times, then the text.
    void writeIndentedText(int level, String const& text);
    // Appends what writeIndentedText writes before its text (newLineStr and indentText are set
    // before the first line is written).
    void appendLineStart(LineBuffer& out, int level) const {
        size_t n = lineStartSize(level);
        if (n == 0) return;
        char const* run = lineStartRun(n);
        char* p = run != nullptr ? out.reserve(n + kLineStartSlack) : nullptr;
        if (p == nullptr) {
            appendLineStartByParts(out, level);
            return;
        }
        // One fixed-size copy for the usual depths: no call, no loop.
        if (n <= kLineStartSlack) std::memcpy(p, run, kLineStartSlack);
        else std::memcpy(p, run, n);
        out.commit(p + n);
    }
    // The bytes a line start may write beyond its own (room asked of putLineStart's caller).
    static constexpr size_t kLineStartSlack = 32;
    // The bytes of that line start at level.
    size_t lineStartSize(int level) const {
        size_t n = static_cast<size_t>(newLineStr.getCount());
        if (indentation == Serializer::Indentation::FULL && level > 0)
            n += static_cast<size_t>(level) * static_cast<size_t>(indentText.getCount());
        return n;
    }
    // Writes that line start at p (room: lineStartSize(level) + kLineStartSlack); the end of
    // what it wrote.
    char* putLineStart(char* p, int level) const {
        size_t size = lineStartSize(level);
        if (size == 0) return p;
        if (size <= kLineStartSlack)
            if (char const* run = lineStartRun(size)) {
                std::memcpy(p, run, kLineStartSlack);
                return p + size;
            }
        return putLineStartByParts(p, level);
    }
    // The line layout read once for the entries an encoder writes in one go: the encoder's texts
    // are members, which the compiler reloads after every byte written through a cursor.
    struct LineStarts {
        char const* run;  // the new-line text, then blanks; null when its memory was out
        size_t newLine;   // bytes of the new-line text
        size_t indent;    // bytes of indentation per level (0 unless FULL)
        size_t sizeOf(int level) const { return newLine + (level > 0 ? static_cast<size_t>(level) * indent : 0); }
    };
    LineStarts lineStarts() const {
        size_t indent = indentation == Serializer::Indentation::FULL ? static_cast<size_t>(indentText.getCount()) : 0;
        size_t newLine = static_cast<size_t>(newLineStr.getCount());
        return LineStarts{newLine + indent != 0 ? lineStartRun(kLineStartSlack) : nullptr, newLine, indent};
    }
    // putLineStart with that layout (the same bytes).
    char* putLineStart(char* p, int level, LineStarts const& starts) const {
        size_t size = starts.sizeOf(level);
        if (size == 0) return p;
        if (size <= kLineStartSlack && starts.run != nullptr) {
            std::memcpy(p, starts.run, kLineStartSlack);
            return p + size;
        }
        return putLineStartByParts(p, level);
    }
    // Nothing for a null format; else the format with %0 (and %1) filled, written as above.
    void writeIndentedText(int level, char const* format, String const& s0);
    void writeIndentedText(int level, char const* format, String const& s0, String const& s1);

    Writer writer;
    Serializer::Indentation::Type indentation;
    String newLineStr;
    int currentLevel;
    String indentText;

protected:
    // The writer's status, kept from before it was detached by close().
    Status mCloseStatus;
    // Ends an entry composed in mLine: written at once, or (buffered encoders) once mLine holds
    // enough to be worth a write.
    void endEntry() {
        if (!mBuffered || mLine.getCount() >= kBufferedBytes) flushLine();
    }
    // Writes what mLine holds and empties it (its buffer is kept).
    void flushLine();

    // The text of the entries not yet written, kept between entries so that writing one
    // allocates nothing once the buffer has grown. writeIndentedText, finish and close go
    // through it, so an encoder that also writes to the writer directly leaves mBuffered false.
    LineBuffer mLine;
    bool mBuffered = false;
    static constexpr int kBufferedBytes = 32768;

private:
    U64 const mSerial;
    // The text of a string stream: a buffered encoder appends its entries to it directly, without
    // the copy into the writer's page (the stream would append the page to the same text).
    String* mDirectText = nullptr;
    // Set when an append to that text failed (memory out).
    bool mDirectFailed = false;
    void appendIndentation(LineBuffer& out, int level) const;
    // appendLineStart without the run (the run's memory was out).
    void appendLineStartByParts(LineBuffer& out, int level) const;
    // putLineStart for a deep level or when the run's memory was out.
    char* putLineStartByParts(char* p, int level) const;
    // The new-line text followed by indentText repeated, at least n bytes and kLineStartSlack
    // more; null when the memory is out.
    char const* lineStartRun(size_t n) const {
        if (n + kLineStartSlack <= mRunSize && mRunNewLine == newLineStr.getCount() &&
            mRunIndent == indentText.getCount())
            return mRun;
        return growLineStartRun(n);
    }
    char const* growLineStartRun(size_t n) const;
    mutable char* mRun = nullptr;
    mutable size_t mRunSize = 0;
    mutable int mRunNewLine = -1;
    mutable int mRunIndent = -1;
    // The indentation text of level, as far as the deepest level so far needed.
    char const* indentationOf(int level, int& bytes) const;
    // The indentation text repeated, as far as the deepest level so far needed.
    mutable String mIndentRun;
};

// The item names of one list: asked once when the encoder has one name for every index (kept as
// the encoder gave it, so a view stays a view).
class ItemNames {
public:
    explicit ItemNames(Encoder* encoder)
        : mEncoder(encoder),
          mIndexed(encoder->hasIndexedItemNames()),
          mName(mIndexed ? String() : encoder->getItemName(0)) {}
    String const& of(unsigned index) {
        if (mIndexed) mName = mEncoder->getItemName(index);
        return mName;
    }

private:
    Encoder* mEncoder;
    bool mIndexed;
    String mName;
};

// JSON character escapes, appended to s: versions 1 and 0 (encodeChar) and version 2
// (encodeCharV2). Every control character comes out escaped, so the output is strict JSON.
void encodeChar(String& s, char c);
void encodeCharV2(String& s, char c);
// "\u00" and the two hex digits of c, appended to s.
void appendUnicodeEscape(String& s, unsigned char c);
// The same escapes written at out (room for 6 bytes); their length. putJsonEscape: c as encodeChar
// (v2 false) or encodeCharV2 (v2 true) would append it; putUnicodeEscape: "\u00" and two digits.
int putJsonEscape(char* out, unsigned char c, bool v2);
int putUnicodeEscape(char* out, unsigned char c);
