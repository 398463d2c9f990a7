// A stream over a caller's String: reads go through its characters from the start, writes append
// to it. Pages are pageSize bytes (1024 by default).
//
// Read pages are copies, so the text may grow (through this stream or directly) while a reader
// holds a page. getSize() is the text's current length. A stream made with IN_PLACE reads instead
// hands out the text's own bytes (the same pages, without the copy): the text must then stay
// unchanged while the stream lives, and the stream takes no writes (getText() is null).
//
// Thread safety: none; one thread at a time. The caller owns the String, which must outlive the
// stream; the stream owns its two page buffers.
#pragma once

#include "system/Stream.h"

class StringStream : public StreamProvider {
public:
    // A null text gives a stream with no data that takes no writes. A page size of 0 means 1024.
    StringStream(String* text, U32 pageSize = 1024);
    enum InPlace { IN_PLACE };
    // Reads the text where it lies; refuses every write page.
    StringStream(String const* text, U32 pageSize, InPlace);
    ~StringStream() override;
    StringStream(StringStream const&) = delete;
    StringStream& operator=(StringStream const&) = delete;

    bool canSeek() const override { return true; }
    S64 getSize() const override;
    // The position argument is not used: reads follow the stream's own read position.
    bool requestPage(U64 position, unsigned char*& page, unsigned char*& current,
                     unsigned char*& end, bool readOnly) override;
    Status returnPage(unsigned char* page, bool dirty) override;
    Status returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty) override;

    // The text that writes append to; null for an in-place reader.
    String* getText() const { return mText; }

private:
    String* mText;
    String const* mSource;
    bool mInPlace;
    U32 mPageSize;
    U64 mReadPosition;
    unsigned char* mReadPage;
    unsigned char* mReadEnd;
    unsigned char* mWritePage;
};
