// A growable in-memory byte stream: writes append, reads start at the beginning and advance a read
// position of the stream's own, so a stream can be written and then read back (also interleaved).
//
// Storage is a chain of blocks that never move once allocated, so a page lent to a reader stays
// valid while a writer makes the stream grow. getSize() is the number of bytes written.
//
// Thread safety: none; one thread at a time. The stream owns its storage; lent pages are valid
// until they are given back or clear() is called.
#pragma once

#include "system/Stream.h"

class MemoryStream : public StreamProvider {
public:
    MemoryStream();
    ~MemoryStream() override;
    MemoryStream(MemoryStream const&) = delete;
    MemoryStream& operator=(MemoryStream const&) = delete;

    bool canSeek() const override { return true; }
    S64 getSize() const override { return static_cast<S64>(mSize); }
    // The position argument is not used: reads follow the stream's read position, writes append.
    // No write page when memory runs out.
    bool requestPage(U64 position, unsigned char*& page, unsigned char*& current,
                     unsigned char*& end, bool readOnly) override;
    Status returnPage(unsigned char* page, bool dirty) override;
    Status returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty) override;

    // Frees every byte and resets the read position.
    void clear();
    // Bytes written and not read yet.
    U64 getRemaining() const { return mSize - mReadTotal; }

private:
    struct Block;

    Block* mFirst;
    Block* mLast;
    U64 mSize;
    // Read position: block and offset, and the total bytes read.
    Block* mReadBlock;
    U64 mReadOffset;
    U64 mReadTotal;
    // The pages lent out, one per direction.
    unsigned char* mReadPage;
    unsigned char* mReadEnd;
    unsigned char* mWritePage;
    unsigned char* mWriteEnd;
};
