#include "network/NetworkStream.h"

#include <chrono>
#include <cstring>
#include <new>

#include "system/Log.h"

namespace {
constexpr size_t kKeptPreloadBytes = 16384;
}

NetworkStream::NetworkStream(int receiveSize, int sendSize)
    : mSocket(Socket::Protocol::TCP),
      mReceiveSize(receiveSize > 0 ? receiveSize : 1),
      mReceivedSize(0),
      mReceiveBytes(new (std::nothrow) unsigned char[receiveSize > 0 ? receiveSize : 1]),
      mSendSize(sendSize > 0 ? sendSize : 1),
      mSendBytes(new (std::nothrow) unsigned char[sendSize > 0 ? sendSize : 1]),
      mReadWaitMs(-1),
      mDeadlineMs(-1),
      mTimedOut(false)
{
}

NetworkStream::~NetworkStream()
{
    mSocket.close();
    delete[] mReceiveBytes;
    delete[] mSendBytes;
}

bool NetworkStream::requestPage(U64 position, unsigned char*& page, unsigned char*& current, unsigned char*& end,
                                bool readOnly)
{
    return requestPage(position, page, current, end, readOnly, 5);
}

bool NetworkStream::requestPage(U64, unsigned char*& page, unsigned char*& current, unsigned char*& end, bool readOnly,
                                int retryCount)
{
    page = current = end = nullptr;
    if (!readOnly) {
        if (mSendBytes == nullptr) return true;
        page = current = mSendBytes;
        end = mSendBytes + mSendSize;
        return false;
    }
    if (mReceiveBytes == nullptr) return true;
    // A read ends the response being written: the next write starts the next one's pace.
    mResponseStartMs = -1;
    if (mPreloadAt < mPreload.size()) {
        size_t n = mPreload.size() - mPreloadAt;
        if (n > static_cast<size_t>(mReceiveSize)) n = static_cast<size_t>(mReceiveSize);
        std::memcpy(mReceiveBytes, mPreload.data() + mPreloadAt, n);
        mPreloadAt += n;
        if (mPreloadAt == mPreload.size()) {
            // A head's worth of room is kept for the next request's bytes; more is given back.
            if (mPreload.capacity() > kKeptPreloadBytes) std::string().swap(mPreload);
            else mPreload.clear();
            mPreloadAt = 0;
        }
        page = current = mReceiveBytes;
        end = mReceiveBytes + n;
        mReceivedSize = static_cast<int>(n);
        return false;
    }
    if (mPrefetched > 0) {
        int received = mPrefetched;
        mPrefetched = 0;
        if (mDeadlineMs >= 0 && mDeadlineMs - nowMs() <= 0) {
            mReceivedSize = 0;
            mTimedOut = true;
            return true;
        }
        page = current = mReceiveBytes;
        end = mReceiveBytes + received;
        mReceivedSize = received;
        return false;
    }
    for (;;) {
        mReceivedSize = 0;
        bool readable = mReadable;
        mReadable = false;
        if (readable && mDeadlineMs >= 0 && mDeadlineMs - nowMs() <= 0) {
            mTimedOut = true;
            return true;
        }
        if (!readable && (mReadWaitMs >= 0 || mDeadlineMs >= 0)) {
            // A bounded read: silence for the whole wait gives no page.
            int wait = mReadWaitMs;
            if (mDeadlineMs >= 0) {
                S64 left = mDeadlineMs - nowMs();
                if (left <= 0) {
                    mTimedOut = true;
                    return true;
                }
                if (wait < 0 || left < wait) wait = static_cast<int>(left);
            }
            bool ready = false;
            if (mSocket.waitForData(ready, wait) != STATUS_SUCCESS) return true;
            if (!ready) {
                mTimedOut = true;
                return true;
            }
        }
        int received = 0;
        if (mSocket.read(mReceiveBytes, mReceiveSize, received) == STATUS_SUCCESS && received > 0) {
            page = current = mReceiveBytes;
            end = mReceiveBytes + received;
            mReceivedSize = received;
            return false;
        }
        if (mReadWaitMs >= 0 || mDeadlineMs >= 0 || mSocket.getHandle() == -1) return true;
        bool ready = false;
        if (mSocket.waitForData(ready, 1000) != STATUS_SUCCESS || !ready) return true;
        if (retryCount < 0) {
            Log::dev("NetworkStream::requestPage, no retry left but data is available");
            return true;
        }
        --retryCount;
    }
}

Status NetworkStream::returnPage(unsigned char* page, bool dirty)
{
    if (page == mReceiveBytes) {
        mReceivedSize = 0;
        return STATUS_SUCCESS;
    }
    if (page == mSendBytes && dirty) return paced(mSendBytes, mSendSize);
    return STATUS_SUCCESS;
}

Status NetworkStream::returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty)
{
    // The send page is told first: it may lie right after the receive page, where a test against
    // the receive page's end would take it for a fully read receive page and drop the answer.
    if (begin >= mSendBytes && begin < mSendBytes + mSendSize) {
        if (dirty && end > begin) return paced(begin, static_cast<int>(end - begin));
        return STATUS_SUCCESS;
    }
    if (begin >= mReceiveBytes && begin <= mReceiveBytes + mReceiveSize) {
        // The reader detaches with part of the page unread: those bytes are dropped with it.
        mReceivedSize = 0;
        return STATUS_SUCCESS;
    }
    if (dirty && end > begin) return paced(begin, static_cast<int>(end - begin));
    return STATUS_SUCCESS;
}

Status NetworkStream::paced(unsigned char const* bytes, int count)
{
    if (mPaceBytesPerSecond <= 0) return mSocket.write(bytes, count);
    S64 now = nowMs();
    if (mResponseStartMs < 0) {
        mResponseStartMs = now;
        mResponseBytes = 0;
    }
    // Written in pieces, the deadline looked at between them: one large write would otherwise
    // run at whatever pace the peer reads, each of its sends within the socket's bound.
    constexpr int kPieceBytes = 16384;
    for (int at = 0; at < count;) {
        int n = count - at < kPieceBytes ? count - at : kPieceBytes;
        mResponseBytes += n;
        S64 deadline = mResponseStartMs + mPaceGraceMs + mResponseBytes * 1000 / mPaceBytesPerSecond;
        S64 left = deadline - nowMs();
        if (left <= 0) {
            mMissedPace = true;
            mSocket.close();
            return STATUS_FAILURE;
        }
        // The socket's bound on a blocked send is lowered only when the deadline is nearer than
        // it: a fast reader costs no system call per response.
        if (mSendBoundMs == 0 || left < mSendBoundMs) {
            int bound = left > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<int>(left);
            if (mSocket.setSendTimeout(bound) == STATUS_SUCCESS) mSendBoundMs = bound;
        }
        if (mSocket.write(bytes + at, n) != STATUS_SUCCESS) {
            if (nowMs() >= deadline) mMissedPace = true;
            return STATUS_FAILURE;
        }
        at += n;
    }
    return STATUS_SUCCESS;
}

void NetworkStream::preload(char const* bytes, int count)
{
    if (bytes == nullptr || count <= 0) return;
    mPreload.erase(0, mPreloadAt);
    mPreloadAt = 0;
    mPreload.append(bytes, static_cast<size_t>(count));
}

void NetworkStream::setSendPace(int graceMs, int bytesPerSecond)
{
    mPaceGraceMs = graceMs > 0 ? graceMs : 0;
    mPaceBytesPerSecond = bytesPerSecond;
    mResponseStartMs = -1;
}

void NetworkStream::waitData(int ms, bool& ready)
{
    ready = false;
    if (mSocket.getHandle() == -1) return;
    if (mReceivedSize > 0 || mPrefetched > 0 || mPreloadAt < mPreload.size()) {
        ready = true;
        return;
    }
    if (ms >= 0 && mReceiveBytes != nullptr) {
        int received = 0;
        ready = mSocket.readWithin(mReceiveBytes, mReceiveSize, ms, received) == STATUS_SUCCESS && received > 0;
        mPrefetched = ready ? received : 0;
        return;
    }
    bool available = false;
    ready = mSocket.waitForData(available, ms) == STATUS_SUCCESS && available;
    mReadable = ready;
}

void NetworkStream::setDeadline(int ms)
{
    mTimedOut = false;
    mDeadlineMs = ms < 0 ? -1 : nowMs() + ms;
}

S64 NetworkStream::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
