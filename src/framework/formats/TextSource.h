// TextSource: the character reader of the text-like decoders. It borrows the provider's pages
// itself (the page protocol of system/Stream.h, as Reader does), so a tokenizer reads a character
// with an inline pointer test instead of a call and a copy per character, and can take a run of
// characters from the page at once (peekRun/skip).
//
// Behaves as TextReader for what the decoders use: one character of push-back, isEnd true once a
// page request found no more data, a fully consumed page goes back at once and a partly consumed
// one at destruction, so the provider sees exactly what was read.
//
// Thread-safety: none; one decoder on one thread. Ownership: the provider is the caller's and
// outlives the source.
#pragma once

#include "system/Stream.h"
#include "system/String.h"
#include "system/Types.h"

class TextSource {
public:
    explicit TextSource(StreamProvider* provider)
        : mProvider(provider), mPage(nullptr), mCurrent(nullptr), mLimit(nullptr), mPosition(0), mAtEnd(false),
          mHasPushed(false), mPushed(0) {}
    ~TextSource();
    TextSource(TextSource const&) = delete;
    TextSource& operator=(TextSource const&) = delete;

    // The next character; -1 (c set to 0) at the end of data.
    Status readItem(char& c) {
        if (mHasPushed) {
            mHasPushed = false;
            c = mPushed;
            return STATUS_SUCCESS;
        }
        if (mCurrent < mLimit) {
            c = static_cast<char>(*mCurrent++);
            if (mCurrent == mLimit) returnConsumedPage();
            return STATUS_SUCCESS;
        }
        return readSlow(c);
    }
    // The next readItem returns c first; a second push replaces the first.
    void push(char c) {
        mPushed = c;
        mHasPushed = true;
    }
    bool isEnd() const { return mAtEnd && !mHasPushed; }

    // The characters readable at once from the held page (none while a character is pushed back,
    // or when no page is held: then readItem fetches the next page). skip(n) consumes n of them.
    char const* peekRun(int& n) const {
        n = mHasPushed ? 0 : static_cast<int>(mLimit - mCurrent);
        return reinterpret_cast<char const*>(mCurrent);
    }
    void skip(int n) {
        mCurrent += n;
        if (mCurrent == mLimit && mPage != nullptr) returnConsumedPage();
    }

    // n characters into bytes; -1 when the data ends first.
    Status readItems(char* bytes, int n);
    // The next line without its LF (a CR before the LF dropped); -1 (line empty) when nothing was
    // left to read.
    Status readLine(String& line);

private:
    Status readSlow(char& c);
    void returnConsumedPage();

    StreamProvider* mProvider;
    unsigned char* mPage;
    unsigned char* mCurrent;
    unsigned char* mLimit;
    // Stream position of the held page's first unread byte once the page is given back.
    U64 mPosition;
    bool mAtEnd;
    bool mHasPushed;
    char mPushed;
    // Where the held page's reading started, for the position.
    unsigned char* mStart = nullptr;
};
