#include "system/Stream.h"

#include <cstring>

#include "system/String.h"

namespace {

// Appends n bytes; false when the text could not grow (it is then left as it was).
bool appendBytes(String& text, char const* bytes, U64 n)
{
    while (n > 0) {
        int chunk = n > (1u << 28) ? (1 << 28) : static_cast<int>(n);
        int before = text.getCount();
        text.append(bytes, chunk);
        if (text.getCount() != before + chunk) {
            return false;
        }
        bytes += chunk;
        n -= static_cast<U64>(chunk);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// StreamProvider

StreamProvider::~StreamProvider() {}

Status StreamProvider::copy(StreamProvider* target)
{
    if (target == nullptr || target == this) {
        return STATUS_FAILURE;
    }
    Writer writer(target);
    Status status = copy(writer);
    Status flushed = writer.flushBuffer();
    writer.setStreamSource(nullptr);
    return status.isFailure() ? status : flushed;
}

Status StreamProvider::copy(Writer& target)
{
    if (target.getStreamSource() == this) {
        return STATUS_FAILURE;
    }
    Reader reader(this);
    while (reader.available()) {
        U64 n = static_cast<U64>(reader.mLimit - reader.mCurrent);
        if (target.writeBytes(reader.mCurrent, n).isFailure()) {
            return STATUS_FAILURE;
        }
        reader.consumed(n);
    }
    return target.getStatus();
}

// ---------------------------------------------------------------------------------------------
// Writer

Writer::Writer(StreamProvider* provider)
    : mProvider(provider), mPage(nullptr), mCurrent(nullptr), mLimit(nullptr), mPosition(0),
      mStatus(STATUS_SUCCESS)
{
}

Writer::~Writer()
{
    setStreamSource(nullptr);
}

void Writer::setStreamSource(StreamProvider* provider)
{
    if (mProvider != nullptr) {
        flushBuffer();
        releasePage();
    }
    mProvider = provider;
    mPosition = 0;
    if (provider != nullptr) {
        mStatus = STATUS_SUCCESS;
    }
}

bool Writer::acquirePage()
{
    if (mPage != nullptr) {
        return true;
    }
    if (mProvider == nullptr) {
        return false;
    }
    unsigned char* page = nullptr;
    unsigned char* current = nullptr;
    unsigned char* end = nullptr;
    if (mProvider->requestPage(mPosition, page, current, end, false)) {
        return false;
    }
    if (page == nullptr || current == nullptr || end == nullptr || current >= end) {
        // A page with no room would make every write loop forever; give it back untouched.
        if (page != nullptr) {
            mProvider->returnPage(page, false);
        }
        return false;
    }
    mPage = page;
    mCurrent = current;
    mLimit = end;
    return true;
}

// Gives back a held page that carries nothing new (only reached when a flush left one).
void Writer::releasePage()
{
    if (mPage != nullptr) {
        if (mProvider != nullptr) {
            mProvider->returnPage(mPage, false);
        }
        mPage = mCurrent = mLimit = nullptr;
    }
}

Status Writer::writeBytes(void const* bytes, U64 n)
{
    if (mStatus.isFailure()) {
        return STATUS_FAILURE;
    }
    unsigned char const* from = static_cast<unsigned char const*>(bytes);
    while (n > 0) {
        if (!acquirePage()) {
            mStatus = STATUS_FAILURE;
            return STATUS_FAILURE;
        }
        U64 room = static_cast<U64>(mLimit - mCurrent);
        U64 chunk = n < room ? n : room;
        std::memcpy(mCurrent, from, chunk);
        mCurrent += chunk;
        from += chunk;
        n -= chunk;
        mPosition += chunk;
        if (mCurrent == mLimit) {
            unsigned char* page = mPage;
            mPage = mCurrent = mLimit = nullptr;
            if (mProvider->returnPage(page, true).isFailure()) {
                mStatus = STATUS_FAILURE;
                return STATUS_FAILURE;
            }
        }
    }
    return STATUS_SUCCESS;
}

Status Writer::flushBuffer()
{
    if (mPage != nullptr && mCurrent > mPage) {
        unsigned char* page = mPage;
        unsigned char* filled = mCurrent;
        mPage = mCurrent = mLimit = nullptr;
        if (mProvider->returnPartialPage(page, filled, true).isFailure()) {
            mStatus = STATUS_FAILURE;
        }
    }
    return mStatus;
}

Status Writer::writeItem(char value) { return writeBytes(&value, sizeof value); }
Status Writer::writeItem(signed char value) { return writeBytes(&value, sizeof value); }
Status Writer::writeItem(unsigned char value) { return writeBytes(&value, sizeof value); }
Status Writer::writeItem(short value) { return writeBytes(&value, sizeof value); }
Status Writer::writeItem(unsigned short value) { return writeBytes(&value, sizeof value); }
Status Writer::writeItem(int value) { return writeBytes(&value, sizeof value); }
Status Writer::writeItem(unsigned int value) { return writeBytes(&value, sizeof value); }
Status Writer::writeItem(long long value) { return writeBytes(&value, sizeof value); }
Status Writer::writeItem(unsigned long long value) { return writeBytes(&value, sizeof value); }
Status Writer::writeItem(float value) { return writeBytes(&value, sizeof value); }
Status Writer::writeItem(double value) { return writeBytes(&value, sizeof value); }

Status Writer::writeItem(bool value)
{
    unsigned char byte = value ? 1 : 0;
    return writeBytes(&byte, 1);
}

Status Writer::writeItem(String const& text)
{
    return writeBytes(text.get(), static_cast<U64>(text.getCount()));
}

Status Writer::writeItem(char const* text)
{
    if (text == nullptr) {
        return writeBytes(nullptr, 0);
    }
    return writeBytes(text, std::strlen(text));
}

Status Writer::writeItems(char const* bytes, int n)
{
    if (n < 0 || (bytes == nullptr && n > 0)) {
        return STATUS_FAILURE;
    }
    return writeBytes(bytes, static_cast<U64>(n));
}

Status Writer::writeStream(Reader& reader, U64 count)
{
    while (count > 0) {
        if (reader.mHasPushed) {
            char c = reader.mPushed;
            reader.mHasPushed = false;
            if (writeBytes(&c, 1).isFailure()) {
                return STATUS_FAILURE;
            }
            --count;
            continue;
        }
        if (!reader.available()) {
            return STATUS_FAILURE;
        }
        U64 n = static_cast<U64>(reader.mLimit - reader.mCurrent);
        if (n > count) {
            n = count;
        }
        if (writeBytes(reader.mCurrent, n).isFailure()) {
            return STATUS_FAILURE;
        }
        reader.consumed(n);
        count -= n;
    }
    return mStatus;
}

// ---------------------------------------------------------------------------------------------
// Reader

Reader::Reader(StreamProvider* provider)
    : mProvider(provider), mPage(nullptr), mCurrent(nullptr), mLimit(nullptr), mPosition(0),
      mAtEnd(false), mHasPushed(false), mPushed(0)
{
}

Reader::~Reader()
{
    releasePage();
}

void Reader::setStreamSource(StreamProvider* provider)
{
    releasePage();
    mProvider = provider;
    mPosition = 0;
    mAtEnd = false;
    mHasPushed = false;
    mPushed = 0;
}

// A partly consumed page tells a seekable provider how far the reader got.
void Reader::releasePage()
{
    if (mPage != nullptr) {
        unsigned char* page = mPage;
        unsigned char* current = mCurrent;
        mPage = mCurrent = mLimit = nullptr;
        if (mProvider != nullptr) {
            mProvider->returnPartialPage(page, current, false);
        }
    }
}

bool Reader::available()
{
    if (mPage != nullptr && mCurrent < mLimit) {
        return true;
    }
    if (mProvider == nullptr) {
        mAtEnd = true;
        return false;
    }
    if (mPage != nullptr) {
        // Exhausted pages go back at once; only reached if consumed() did not already do it.
        unsigned char* page = mPage;
        mPage = mCurrent = mLimit = nullptr;
        mProvider->returnPage(page, false);
    }
    unsigned char* page = nullptr;
    unsigned char* current = nullptr;
    unsigned char* end = nullptr;
    if (mProvider->requestPage(mPosition, page, current, end, true)) {
        mAtEnd = true;
        return false;
    }
    if (page == nullptr || current == nullptr || end == nullptr || current >= end) {
        // An empty page counts as the end, so a provider cannot make a reader spin.
        if (page != nullptr) {
            mProvider->returnPage(page, false);
        }
        mAtEnd = true;
        return false;
    }
    mPage = page;
    mCurrent = current;
    mLimit = end;
    mAtEnd = false;
    return true;
}

// Advances over n bytes of the held page and gives it back once it is used up, so providers with
// one receive page (sockets, shared memory) see it free as soon as possible.
void Reader::consumed(U64 n)
{
    mCurrent += n;
    mPosition += n;
    if (mCurrent >= mLimit) {
        unsigned char* page = mPage;
        mPage = mCurrent = mLimit = nullptr;
        mProvider->returnPage(page, false);
    }
}

U64 Reader::readBytes(void* bytes, U64 max)
{
    unsigned char* to = static_cast<unsigned char*>(bytes);
    U64 done = 0;
    if (max > 0 && mHasPushed) {
        *to++ = static_cast<unsigned char>(mPushed);
        mHasPushed = false;
        done = 1;
    }
    while (done < max && available()) {
        U64 n = static_cast<U64>(mLimit - mCurrent);
        if (n > max - done) {
            n = max - done;
        }
        std::memcpy(to, mCurrent, n);
        to += n;
        done += n;
        consumed(n);
    }
    return done;
}

template <typename T>
Status Reader::readValue(T& value)
{
    unsigned char bytes[sizeof(T)];
    if (readBytes(bytes, sizeof(T)) != sizeof(T)) {
        return STATUS_FAILURE;
    }
    std::memcpy(&value, bytes, sizeof(T));
    return STATUS_SUCCESS;
}

Status Reader::readItem(char& value)
{
    if (readValue(value).isFailure()) {
        value = 0;
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

Status Reader::readItem(signed char& value) { return readValue(value); }
Status Reader::readItem(unsigned char& value) { return readValue(value); }
Status Reader::readItem(short& value) { return readValue(value); }
Status Reader::readItem(unsigned short& value) { return readValue(value); }
Status Reader::readItem(int& value) { return readValue(value); }
Status Reader::readItem(unsigned int& value) { return readValue(value); }
Status Reader::readItem(long long& value) { return readValue(value); }
Status Reader::readItem(unsigned long long& value) { return readValue(value); }
Status Reader::readItem(float& value) { return readValue(value); }
Status Reader::readItem(double& value) { return readValue(value); }

// Any non-zero byte is true: copying a byte such as 2 into a bool would be undefined.
Status Reader::readItem(bool& value)
{
    unsigned char byte = 0;
    if (readValue(byte).isFailure()) {
        return STATUS_FAILURE;
    }
    value = byte != 0;
    return STATUS_SUCCESS;
}

Status Reader::readItems(char* bytes, int n)
{
    if (n < 0 || (bytes == nullptr && n > 0)) {
        return STATUS_FAILURE;
    }
    U64 want = static_cast<U64>(n);
    return readBytes(bytes, want) == want ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status Reader::skip(U64 n)
{
    if (n > 0 && mHasPushed) {
        mHasPushed = false;
        --n;
    }
    while (n > 0) {
        if (!available()) {
            return STATUS_FAILURE;
        }
        U64 step = static_cast<U64>(mLimit - mCurrent);
        if (step > n) {
            step = n;
        }
        consumed(step);
        n -= step;
    }
    return STATUS_SUCCESS;
}

bool Reader::peek(char const*& begin, char const*& end)
{
    if (mHasPushed) {
        begin = &mPushed;
        end = begin + 1;
        return true;
    }
    if (!available()) {
        begin = end = nullptr;
        return false;
    }
    begin = reinterpret_cast<char const*>(mCurrent);
    end = reinterpret_cast<char const*>(mLimit);
    return true;
}

Status Reader::readText(String& out)
{
    return readText(out, ~U64(0));
}

Status Reader::readText(String& out, U64 maxBytes)
{
    if (mProvider == nullptr && !mHasPushed) {
        return STATUS_FAILURE;
    }
    U64 left = maxBytes;
    if (mHasPushed) {
        if (left == 0) {
            return STATUS_FAILURE;
        }
        if (!appendBytes(out, &mPushed, 1)) {
            return STATUS_FAILURE;
        }
        mHasPushed = false;
        --left;
    }
    while (available()) {
        if (left == 0) {
            return STATUS_FAILURE;
        }
        U64 n = static_cast<U64>(mLimit - mCurrent);
        if (n > left) {
            n = left;
        }
        // Out of memory: the bytes stay in the stream rather than being lost.
        if (!appendBytes(out, reinterpret_cast<char const*>(mCurrent), n)) {
            return STATUS_FAILURE;
        }
        consumed(n);
        left -= n;
    }
    return STATUS_SUCCESS;
}

Status Reader::readLine(String& line)
{
    return readLine(line, ~U64(0) - 1);
}

Status Reader::readLine(String& line, U64 maxLength)
{
    line.setEmpty();
    bool any = false;
    // One more than the limit, for a CR that turns out to stand before the LF.
    U64 const room = maxLength + 1;
    if (mHasPushed) {
        any = true;
        if (mPushed == '\n') {
            mHasPushed = false;
            return STATUS_SUCCESS;
        }
        if (!appendBytes(line, &mPushed, 1)) {
            return STATUS_FAILURE;
        }
        mHasPushed = false;
    }
    while (available()) {
        any = true;
        U64 count = static_cast<U64>(line.getCount());
        U64 n = static_cast<U64>(mLimit - mCurrent);
        if (count >= room) {
            // Full: only the LF of a line that ends in CR may follow.
            if (*mCurrent == '\n' && line.get()[count - 1] == '\r') {
                consumed(1);
                line.set(static_cast<int>(count - 1));
                return STATUS_SUCCESS;
            }
            line.set(static_cast<int>(maxLength));
            return STATUS_FAILURE;
        }
        if (n > room - count) {
            n = room - count;
        }
        unsigned char* lf = static_cast<unsigned char*>(std::memchr(mCurrent, '\n', static_cast<size_t>(n)));
        if (lf != nullptr) {
            n = static_cast<U64>(lf - mCurrent);
        }
        if (!appendBytes(line, reinterpret_cast<char const*>(mCurrent), n)) {
            return STATUS_FAILURE;
        }
        if (lf != nullptr) {
            consumed(n + 1);
            int length = line.getCount();
            if (length > 0 && line.get()[length - 1] == '\r') {
                line.set(length - 1);
            }
            if (static_cast<U64>(line.getCount()) > maxLength) {
                line.set(static_cast<int>(maxLength));
                return STATUS_FAILURE;
            }
            return STATUS_SUCCESS;
        }
        consumed(n);
    }
    if (static_cast<U64>(line.getCount()) > maxLength) {
        line.set(static_cast<int>(maxLength));
        return STATUS_FAILURE;
    }
    return any ? STATUS_SUCCESS : STATUS_FAILURE;
}
