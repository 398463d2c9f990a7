/*
 * Lends a String out in pages: reading hands over successive pieces of its text, and writing fills
 * a scratch page that is appended to it. requestPage changes neither the text nor the read
 * position; that happens when the page comes back through returnPage or returnPartialPage. Each
 * direction has one page, so a page must be returned before the next is requested.
 */
#include "system/StringStream.h"

#include <cstdlib>
#include <cstring>

#include "system/String.h"

// Source and target are the same String, so reads also reach text appended through this stream.
// The String is not owned and must outlive it.
StringStream::StringStream(String* text, U32 pageSize)
    : mText(text), mSource(text), mInPlace(false), mPageSize(pageSize == 0 ? 1024 : pageSize), mReadPosition(0),
      mReadPage(nullptr), mReadEnd(nullptr), mWritePage(nullptr)
{
}

// A null mText is what makes this form refuse write pages.
StringStream::StringStream(String const* text, U32 pageSize, InPlace)
    : mText(nullptr), mSource(text), mInPlace(true), mPageSize(pageSize == 0 ? 1024 : pageSize), mReadPosition(0),
      mReadPage(nullptr), mReadEnd(nullptr), mWritePage(nullptr)
{
}

StringStream::~StringStream()
{
    // In place, mReadPage points into the String's own characters, which are not this object's to
    // free.
    if (!mInPlace) {
        std::free(mReadPage);
    }
    std::free(mWritePage);
}

S64 StringStream::getSize() const
{
    return mSource == nullptr ? 0 : static_cast<S64>(mSource->getCount());
}

// True means that no page was given: end of text, no String or a failed allocation. False comes
// with a page.
bool StringStream::requestPage(U64, unsigned char*& page, unsigned char*& current,
                               unsigned char*& end, bool readOnly)
{
    page = current = end = nullptr;
    if (mSource == nullptr) {
        return true;
    }
    if (readOnly) {
        U64 count = static_cast<U64>(mSource->getCount());
        if (mReadPosition >= count) {
            return true;
        }
        U64 n = count - mReadPosition;
        if (n > mPageSize) {
            n = mPageSize;
        }
        if (mInPlace) {
            // A read-only page: the reader asked for one it does not write.
            mReadPage = const_cast<unsigned char*>(reinterpret_cast<unsigned char const*>(mSource->getBegin())) +
                        mReadPosition;
            mReadEnd = mReadPage + n;
            page = current = mReadPage;
            end = mReadEnd;
            return false;
        }
        if (mReadPage == nullptr) {
            mReadPage = static_cast<unsigned char*>(std::malloc(mPageSize));
            if (mReadPage == nullptr) {
                return true;
            }
        }
        std::memcpy(mReadPage, mText->getBegin() + mReadPosition, n);
        mReadEnd = mReadPage + n;
        page = current = mReadPage;
        end = mReadEnd;
        return false;
    }
    if (mText == nullptr) {
        return true;
    }
    if (mWritePage == nullptr) {
        mWritePage = static_cast<unsigned char*>(std::malloc(mPageSize));
        if (mWritePage == nullptr) {
            return true;
        }
    }
    page = current = mWritePage;
    end = mWritePage + mPageSize;
    return false;
}

Status StringStream::returnPage(unsigned char* page, bool dirty)
{
    if (page != nullptr && page == mWritePage) {
        // A dirty page returned this way counts as full, so all mPageSize bytes are appended; use
        // returnPartialPage for fewer.
        return returnPartialPage(page, dirty ? mWritePage + mPageSize : page, dirty);
    }
    if (page != nullptr && page == mReadPage) {
        return returnPartialPage(page, mReadEnd, false);
    }
    return STATUS_FAILURE;
}

Status StringStream::returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty)
{
    if (begin == nullptr || end < begin) {
        return STATUS_FAILURE;
    }
    if (begin == mWritePage) {
        if (!dirty || end == begin) {
            return STATUS_SUCCESS;
        }
        if (end > mWritePage + mPageSize || mText == nullptr) {
            return STATUS_FAILURE;
        }
        int n = static_cast<int>(end - begin);
        int before = mText->getCount();
        mText->append(reinterpret_cast<char const*>(begin), n);
        // append does not report failure, so the growth of the count is checked.
        return mText->getCount() == before + n ? STATUS_SUCCESS : STATUS_FAILURE;
    }
    if (begin == mReadPage) {
        if (end > mReadEnd) {
            return STATUS_FAILURE;
        }
        // Only the bytes consumed count: after returning 3 of 4 bytes, the next page starts at the
        // fourth.
        mReadPosition += static_cast<U64>(end - begin);
        // Clearing the end makes a second return of the same page fail instead of advancing twice.
        mReadEnd = nullptr;
        return STATUS_SUCCESS;
    }
    return STATUS_FAILURE;
}
