#include "network/HttpConnection.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "network/HttpRequestParser.h"
#include "network/HttpServer.h"
#include "network/ServiceCores.h"
#include "system/Lock.h"
#include "system/Log.h"

namespace {
constexpr int kPageBytes = 32768;
constexpr int kDrainBytes = 65536;
}

HttpConnection::HttpConnection(HttpServer& server)
    : mServer(server), mStream(kPageBytes, kPageBytes), mVersion(HttpProtocol::UNKNOWN)
{
}

HttpConnection::~HttpConnection()
{
    mWriter.setStreamSource(nullptr);
    mReader.setStreamSource(nullptr);
    mStream.close();
}

void HttpConnection::markIdle()
{
    mIdleSinceMs.store(NetworkStream::nowMs());
    int busy = BUSY;
    mState.compare_exchange_strong(busy, IDLE);
}

bool HttpConnection::markBusy()
{
    int idle = IDLE;
    if (mState.compare_exchange_strong(idle, BUSY) || idle == BUSY) {
        mIdleSinceMs.store(-1);
        return true;
    }
    return false;
}

bool HttpConnection::evict()
{
    int idle = IDLE;
    if (!mState.compare_exchange_strong(idle, EVICTED)) return false;
    mStream.close();
    return true;
}

S64 HttpConnection::getIdleSince() const
{
    return mState.load() == IDLE ? mIdleSinceMs.load() : -1;
}

void HttpConnection::drain()
{
    // Closing over unread bytes would reset the connection and could lose the answer just sent:
    // read what is already there (bounded) first.
    char buffer[4096];
    for (int total = 0; total < kDrainBytes && mStream.isOpen();) {
        bool ready = false;
        if (mStream.getSocket().waitForData(ready, 0) != STATUS_SUCCESS || !ready) break;
        int received = 0;
        if (mStream.getSocket().read(buffer, sizeof buffer, received) != STATUS_SUCCESS) break;
        total += received;
    }
}

bool HttpConnection::AnswerBuffer::requestPage(U64, unsigned char*& page, unsigned char*& current, unsigned char*& end,
                                               bool readOnly)
{
    if (readOnly) {
        page = current = end = nullptr;
        return true;
    }
    page = current = mPage;
    end = mPage + sizeof mPage;
    return false;
}

Status HttpConnection::AnswerBuffer::returnPage(unsigned char* page, bool dirty)
{
    if (dirty && page == mPage) bytes.append(reinterpret_cast<char const*>(mPage), sizeof mPage);
    return STATUS_SUCCESS;
}

Status HttpConnection::AnswerBuffer::returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty)
{
    if (dirty && end > begin) bytes.append(reinterpret_cast<char const*>(begin), static_cast<size_t>(end - begin));
    return STATUS_SUCCESS;
}

HttpConnection::LoopOutcome HttpConnection::serveOnLoop(Lock& treeLock)
{
    // The read must not wait for the tree on the accept thread: a taken lock sends it to a thread.
    if (!treeLock.tryAcquire()) return LoopOutcome::THREAD;
    // The whole request is here: a read past it finds nothing at once instead of waiting.
    mStream.setReadWait(0);
    mStream.preload(mPending.data(), static_cast<int>(mPending.size()));
    mPending.clear();
    mScanned = 0;
    mFirstByteMs = -1;
    mReader.setStreamSource(&mStream);
    mAnswer.bytes.clear();
    mLoopWriter.setStreamSource(&mAnswer);
    bool close = false;
    {
        Log::PeerScope scope(mPeer);
        HttpRequestParser parser(mServer, &mReader, &mLoopWriter, mVersion, this);
        if (parser.doRequest() != STATUS_SUCCESS) mLoopWriter.writeItem(HttpProtocol::kNotImplemented);
        mLoopWriter.flushBuffer();
        close = parser.mustClose() || mLoopWriter.getStatus() != STATUS_SUCCESS;
    }
    treeLock.release();
    mLoopWriter.setStreamSource(nullptr);
    // Sent without waiting: a peer that does not take its answers holds a thread's pace, never
    // the accept thread.
    std::string const& bytes = mAnswer.bytes;
    int fd = mStream.getSocket().getHandle();
    size_t at = 0;
    while (at < bytes.size() && fd >= 0) {
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) at += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        else return LoopOutcome::CLOSE;
    }
    if (fd < 0) return LoopOutcome::CLOSE;
    if (at < bytes.size()) {
        mUnsent.assign(bytes, at, std::string::npos);
        mCloseAfterUnsent = close;
        return LoopOutcome::THREAD;
    }
    // An answer of exceptional size is not kept for the next one.
    if (mAnswer.bytes.capacity() > 65536) std::string().swap(mAnswer.bytes);
    return close ? LoopOutcome::CLOSE : LoopOutcome::KEPT;
}

Status HttpConnection::body()
{
    ServiceCores::placeCurrentThread();
    HttpServerLimits const& limits = mServer.getLimits();
    int idleMs = limits.idleTimeoutMs;
    mStream.setReadWait(idleMs);
    mStream.setSendPace(limits.sendTimeoutMs, limits.minSendBytesPerSecond);
    // The first request's head came through the accept thread.
    mStream.preload(mPending.data(), static_cast<int>(mPending.size()));
    std::string().swap(mPending);
    mReader.setStreamSource(&mStream);
    mWriter.setStreamSource(&mStream);
    Log::PeerScope scope(mPeer);
    if (!mUnsent.empty()) {
        // The rest of an answer the accept thread began, at the pace of any answer.
        mWriter.writeItems(mUnsent.data(), static_cast<int>(mUnsent.size()));
        std::string().swap(mUnsent);
        mWriter.flushBuffer();
        if (mCloseAfterUnsent || mWriter.getStatus() != STATUS_SUCCESS) {
            drain();
            mStream.close();
            return STATUS_SUCCESS;
        }
    }
    // A head that came whole through the accept thread makes the connection busy at once.
    bool first = mStream.getSize() > 0;
    while (mServer.isServing() && mStream.isOpen()) {
        // Until the next head has come whole the connection may be evicted for a newcomer.
        if (!first) markIdle();
        first = false;
        if (mStream.getSize() == 0) {
            // The request's first read then takes the bytes without a second poll.
            bool ready = false;
            mStream.waitData(idleMs, ready);
            if (!ready) break;
        }
        if (!mServer.isServing()) break;
        HttpRequestParser parser(mServer, &mReader, &mWriter, mVersion, this);
        Status result = parser.doRequest();
        if (!mServer.isServing() || wasEvicted()) break;
        if (result != STATUS_SUCCESS) mWriter.writeItem(HttpProtocol::kNotImplemented);
        mWriter.flushBuffer();
        if (parser.mustClose() || mWriter.getStatus() != STATUS_SUCCESS) {
            drain();
            break;
        }
    }
    mStream.close();
    return STATUS_SUCCESS;
}
