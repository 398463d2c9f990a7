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

#include "framework/formats/Serializer.h"
#include "framework/reflection/Instance.h"
#include "system/Stream.h"
#include "system/String.h"
#include "system/Types.h"

class Descriptor;
class Path;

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
    // A native value read in place; append (NativeValues::Access::append) writes its text. By
    // default the text goes into scratch and on to writeFieldValue; an encoder may write it
    // straight into its output, with the very bytes writeFieldValue would have written.
    virtual void writeNativeFieldValue(String const& name, void const* value, int (*append)(void const*, String&),
                                       Descriptor const* descriptor, bool isListItem, String& scratch);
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
    // Appends what writeIndentedText writes before its text.
    void appendLineStart(String& out, int level) const {
        if (!newLineStr.isEmpty()) out.append(newLineStr);
        if (indentation != Serializer::Indentation::FULL || level <= 0 || indentText.isEmpty()) return;
        appendIndentation(out, level);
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
    String mLine;
    bool mBuffered = false;
    static constexpr int kBufferedBytes = 32768;

private:
    void appendIndentation(String& out, int level) const;
    // The indentation text repeated, as far as the deepest level so far needed.
    mutable String mIndentRun;
};

// JSON character escapes, appended to s: versions 1 and 0 (encodeChar) and version 2
// (encodeCharV2). Every control character comes out escaped, so the output is strict JSON.
void encodeChar(String& s, char c);
void encodeCharV2(String& s, char c);
// "\u00" and the two hex digits of c, appended to s.
void appendUnicodeEscape(String& s, unsigned char c);
