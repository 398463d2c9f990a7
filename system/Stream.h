// Paged byte streams: the StreamProvider interface and the Reader, Writer and TextReader that
// move typed items and text through it.
//
// A provider lends pages; readers and writers borrow one page at a time and hand it back before
// they borrow the next, so a provider may keep a single page per direction (sockets, shared memory).
//   - A page request fills page/current/end and returns false; it returns true when there is no
//     page (end of data, a closed medium, or a writer's medium that cannot take more bytes).
//   - A reader consumes [current, end) and gives a fully consumed page back with
//     returnPage(page, false) as soon as it is consumed; at detach a partly consumed page goes back
//     with returnPartialPage(page, consumedEnd, false).
//   - A writer fills from current; a full page goes back with returnPage(page, true), a flush gives
//     back the filled part with returnPartialPage(page, current, true) when that part is not empty.
// Items are written at their natural width in little-endian (native) order; bool is one byte.
//
// Thread safety: none. A Reader, a Writer and a provider are used by one thread at a time.
// Ownership: readers and writers never own their provider; the provider must outlive them (or be
// detached with setStreamSource(nullptr) first).
#pragma once

#include "system/Types.h"

class String;
class Reader;
class Writer;

class StreamProvider {
public:
    virtual ~StreamProvider();
    // Whether the position argument of requestPage means anything to this provider.
    virtual bool canSeek() const = 0;
    // Provider-defined size in bytes; -1 when unknown.
    virtual S64 getSize() const = 0;
    // false when a page is given (page/current/end set), true when none is (pointers null).
    virtual bool requestPage(U64 position, unsigned char*& page, unsigned char*& current,
                             unsigned char*& end, bool readOnly) = 0;
    // Gives a whole page back; dirty means its bytes were written and must be stored.
    virtual Status returnPage(unsigned char* page, bool dirty) = 0;
    // Gives a page back of which [begin, end) is used (written when dirty, consumed when not).
    virtual Status returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty) = 0;

    // Copies every remaining byte of this stream into target through target's own pages and
    // hands the last partial page back. target must not have a Writer holding unflushed bytes
    // (flush it first, or use copy(Writer&)). -1 when target is null or this, or a write fails.
    Status copy(StreamProvider* target);
    // Copies every remaining byte of this stream through the writer, after what it already holds.
    // The writer is not flushed. -1 when the writer fails.
    Status copy(Writer& target);
};

class Writer {
public:
    Writer(StreamProvider* provider = nullptr);
    // Flushes what is held into the provider.
    ~Writer();
    Writer(Writer const&) = delete;
    Writer& operator=(Writer const&) = delete;

    // Flushes into the current provider, then attaches the new one (null detaches). Attaching a
    // provider clears a failed status; detaching keeps it so the final flush can be checked.
    void setStreamSource(StreamProvider* provider);
    StreamProvider* getStreamSource() const { return mProvider; }

    Status writeItem(char value);
    Status writeItem(signed char value);
    Status writeItem(unsigned char value);
    Status writeItem(short value);
    Status writeItem(unsigned short value);
    Status writeItem(int value);
    Status writeItem(unsigned int value);
    Status writeItem(long long value);
    Status writeItem(unsigned long long value);
    Status writeItem(float value);
    Status writeItem(double value);
    Status writeItem(bool value);
    // The characters only: no count, no terminator. A null text writes nothing.
    Status writeItem(String const& text);
    Status writeItem(char const* text);
    // n raw bytes; -1 for n < 0.
    Status writeItems(char const* bytes, int n);
    // Moves count bytes from the reader into this writer; -1 when the reader ends first or a write
    // fails (the bytes moved before stay written).
    Status writeStream(Reader& reader, U64 count);
    // Hands the filled part of the held page to the provider. Returns getStatus().
    Status flushBuffer();
    // -1 once any write or page hand-back failed; stays so until a provider is attached again.
    Status getStatus() const { return mStatus; }

    // Raw bytes; the common path of every write above.
    Status writeBytes(void const* bytes, U64 n);

private:
    bool acquirePage();
    void releasePage();

    StreamProvider* mProvider;
    unsigned char* mPage;
    unsigned char* mCurrent;
    unsigned char* mLimit;
    U64 mPosition;
    Status mStatus;
};

class Reader {
public:
    Reader(StreamProvider* provider = nullptr);
    // Gives a held page back.
    virtual ~Reader();
    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;

    // Gives a held page back, then attaches the new provider (null detaches) and clears the end
    // state and the pushed-back character.
    void setStreamSource(StreamProvider* provider);
    StreamProvider* getStreamSource() const { return mProvider; }

    // At the end of data: readItem(char&) stores 0 and returns -1; the other types leave the value
    // unchanged and return -1. A bool is true for any non-zero byte.
    Status readItem(char& value);
    Status readItem(signed char& value);
    Status readItem(unsigned char& value);
    Status readItem(short& value);
    Status readItem(unsigned short& value);
    Status readItem(int& value);
    Status readItem(unsigned int& value);
    Status readItem(long long& value);
    Status readItem(unsigned long long& value);
    Status readItem(float& value);
    Status readItem(double& value);
    Status readItem(bool& value);
    // n raw bytes into bytes; -1 for n < 0 or when the data ends first (what was read is kept).
    Status readItems(char* bytes, int n);
    // Appends the rest of the stream to out (NUL bytes included). -1 only without a provider.
    Status readText(String& out);
    // Replaces line with the next line: LF ends it, a CR right before the LF is dropped, a last
    // line without LF is returned. -1 (line empty) at the end of data when nothing was read.
    Status readLine(String& line);
    // The same for data from a peer: a line longer than maxLength characters (the CR before its LF
    // not counted) fails with -1, line holding its first maxLength characters; the stream then
    // stands after the line's first maxLength + 1 characters. A peer cannot make it grow without
    // bound.
    Status readLine(String& line, U64 maxLength);
    // Appends the rest of the stream to out, but at most maxBytes bytes: -1 when more remain (out
    // then holds maxBytes more, the rest is left in the stream) or without a provider.
    Status readText(String& out, U64 maxBytes);
    // True once a page request found no more data (and no character is pushed back). A later read
    // asks the provider again, so a stream that grew can be read on.
    bool isEnd() const { return mAtEnd && !mHasPushed; }
    // Consumes n bytes; -1 when the data ends first.
    Status skip(U64 n);
    // The bytes that can be read next without consuming them, for a scan in bulk: a pushed-back
    // character alone, else the rest of the held page, else a new page is requested. false (both
    // null) at the end of data. The bytes stay valid until the next read, skip or detach;
    // skip(n) consumes the first n of them.
    bool peek(char const*& begin, char const*& end);

    // Up to max raw bytes; returns how many were read (fewer only at the end of data).
    U64 readBytes(void* bytes, U64 max);

protected:
    // One character of push-back, read before the stream; a second push replaces the first.
    void pushBack(char c)
    {
        mPushed = c;
        mHasPushed = true;
    }

private:
    friend class Writer;
    friend class StreamProvider;

    template <typename T>
    Status readValue(T& value);
    // Makes sure bytes are available at mCurrent; false at the end of data.
    bool available();
    void consumed(U64 n);
    void releasePage();

    StreamProvider* mProvider;
    unsigned char* mPage;
    unsigned char* mCurrent;
    unsigned char* mLimit;
    U64 mPosition;
    bool mAtEnd;
    bool mHasPushed;
    char mPushed;
};

// A Reader for text: one character of push-back for tokenizers.
class TextReader : public Reader {
public:
    TextReader(StreamProvider* provider = nullptr) : Reader(provider) {}
    // The next readItem(char&) (or any read) returns c first.
    void push(char c) { pushBack(c); }
};
