/*
 * Hands out characters from pages borrowed from the provider, one page at a time. A used-up page
 * goes back and moves the stream position on, and the next read requests a page at that position.
 * Whole items and lines are built on the single-character read, so a pushed-back character comes
 * first there too.
 */
#include "framework/formats/TextSource.h"

TextSource::~TextSource() {
    if (mPage == nullptr) return;
    unsigned char* page = mPage;
    unsigned char* current = mCurrent;
    mPage = mCurrent = mLimit = nullptr;
    if (mProvider != nullptr) mProvider->returnPartialPage(page, current, false);
}

void TextSource::returnConsumedPage() {
    unsigned char* page = mPage;
    // Must run before the pointers are cleared: 100 bytes read from a page requested at 400 make
    // the next request ask for 500.
    mPosition += static_cast<U64>(mCurrent - mStart);
    mPage = mCurrent = mLimit = mStart = nullptr;
    mProvider->returnPage(page, false);
}

Status TextSource::readSlow(char& c) {
    c = 0;
    if (mProvider == nullptr) {
        mAtEnd = true;
        return STATUS_FAILURE;
    }
    if (mPage != nullptr) returnConsumedPage();
    unsigned char* page = nullptr;
    unsigned char* current = nullptr;
    unsigned char* end = nullptr;
    if (mProvider->requestPage(mPosition, page, current, end, true)) {
        mAtEnd = true;
        return STATUS_FAILURE;
    }
    if (page == nullptr || current == nullptr || end == nullptr || current >= end) {
        // An empty page counts as the end, so a provider cannot make the reader spin.
        if (page != nullptr) mProvider->returnPage(page, false);
        mAtEnd = true;
        return STATUS_FAILURE;
    }
    mPage = page;
    mStart = mCurrent = current;
    mLimit = end;
    mAtEnd = false;
    // The new page holds at least one byte, so this call does not come back here.
    return readItem(c);
}

Status TextSource::readItems(char* bytes, int n) {
    if (n < 0) return STATUS_FAILURE;
    for (int i = 0; i < n; ++i)
        if (readItem(bytes[i]) != STATUS_SUCCESS) return STATUS_FAILURE;
    return STATUS_SUCCESS;
}

Status TextSource::readLine(String& line) {
    line.setEmpty();
    char c;
    // Tells an empty line from the end of data: "a\r\n\nb" gives "a", "", "b", then failure.
    bool any = false;
    while (readItem(c) == STATUS_SUCCESS) {
        any = true;
        if (c == '\n') {
            if (line.endsWith('\r')) line.set(line.getCount() - 1);
            break;
        }
        line.append(c);
    }
    return any ? STATUS_SUCCESS : STATUS_FAILURE;
}
