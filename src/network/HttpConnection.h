// HttpConnection: one accepted client of an HttpServer. The server's accept thread holds it
// until its first request's head has come whole (HttpServer), then starts its thread: it reads
// requests one after the other (HttpRequestParser::doRequest), answers each with one flush, and
// ends when the peer closes, the connection is idle longer than the server's idle time-out, a
// request asks to close (a refused or malformed request, a push upload), the server evicts it or
// the server stops.
//
// Between requests (from an answer's end until the next head has come whole) and in a push
// upload that has delivered nothing yet, the connection is idle: when every connection thread is
// taken, the accept thread evicts the longest-idle one (evict) for a newcomer. The state moves
// IDLE -> BUSY only by the connection thread and IDLE -> EVICTED only by evict, both by one
// compare-and-swap, so a request whose head came whole is never cut by an eviction.
//
// A read that needs neither a body nor a wait (HttpServer::servesOnLoop) may be served by the
// accept thread itself (serveOnLoop): the answer is sent without blocking, and the connection
// then stays with the accept thread between requests without a thread of its own (parked). One
// that cannot be served so (the tree's lock is taken, the answer did not go out whole) gets its
// thread, which first sends what is left of the answer.
//
// Thread-safety: the stream, reader, writer and version are the connection thread's (the accept
// thread's while the connection has no thread); the accept thread sets it up before starting it, and shutdown may close its socket from any thread; the
// state and idle time are atomics. Ownership: made, joined and deleted by the server's accept
// thread; the server outlives it.
#pragma once

#include <atomic>
#include <string>

#include "network/HttpProtocol.h"
#include "network/HttpRequestFraming.h"
#include "network/NetworkStream.h"
#include "system/Stream.h"
#include "system/String.h"
#include "system/Thread.h"

class HttpServer;
class Lock;

class HttpConnection : public Thread {
public:
    enum State : int { BUSY = 0, IDLE = 1, EVICTED = 2 };

    explicit HttpConnection(HttpServer& server);
    ~HttpConnection() override;
    Status body() override;
    NetworkStream& getStream() { return mStream; }
    // Wakes the thread from any wait on its socket.
    void close() { mStream.close(); }
    // The client's address, set by the accept thread before the start.
    void setPeer(String const& peer) { mPeer = peer; }
    String const& getPeer() const { return mPeer; }

    // Connection thread: marks the connection idle from now / busy again. markBusy is false when
    // the connection was evicted meanwhile: it must then end without answering.
    void markIdle();
    bool markBusy();
    // Accept thread: evicts the connection when it is idle (true) and closes its socket.
    bool evict();
    // The steady-clock millisecond the connection became idle; -1 while it is not idle.
    S64 getIdleSince() const;
    bool wasEvicted() const { return mState.load() == EVICTED; }

    // What the accept thread read of the first request before the start (its head, and what
    // followed in the same reads), and when the connection was accepted.
    std::string& pendingBytes() { return mPending; }
    // How many of the pending bytes the accept thread has looked at for the head's end.
    size_t& scannedBytes() { return mScanned; }
    S64 acceptedAt() const { return mAcceptedMs; }
    void setAcceptedAt(S64 ms) { mAcceptedMs = ms; }
    // When the head came whole and the connection waits for a thread (-1: not yet).
    S64 readyAt() const { return mReadyMs; }
    void setReadyAt(S64 ms) { mReadyMs = ms; }

    // Accept thread, on a connection without a thread whose pending bytes are one whole head
    // of a read: KEPT when it was answered whole and stays open, CLOSE when it was answered (or
    // its peer left) and must close, THREAD when it needs a thread: the tree's lock was taken
    // (nothing was read, the bytes are still pending) or the answer did not go out whole.
    enum class LoopOutcome { KEPT, CLOSE, THREAD };
    LoopOutcome serveOnLoop(Lock& treeLock);
    // Served by the accept thread at least once: it then stays open between requests for the
    // idle time-out, and its later heads must come whole within the head time-out of their first
    // byte (set by the accept thread when the first byte came).
    bool isParked() const { return mParkedMs >= 0; }
    S64 parkedAt() const { return mParkedMs; }
    void setParkedAt(S64 ms) { mParkedMs = ms; }
    S64 firstByteAt() const { return mFirstByteMs; }
    void setFirstByteAt(S64 ms) { mFirstByteMs = ms; }
    // The head each request of the connection is read into (HttpRequestParser::doRequest).
    HttpRequestHead& requestHead() { return mHead; }
    // The accept thread's mark that the socket reported bytes (or an end) in its last wait.
    void setReadable(bool readable) { mReadable = readable; }
    bool isReadable() const { return mReadable; }

private:
    void drain();
    // The answer a request served on the accept thread writes, sent by the accept thread.
    class AnswerBuffer : public StreamProvider {
    public:
        bool canSeek() const override { return false; }
        S64 getSize() const override { return static_cast<S64>(bytes.size()); }
        bool requestPage(U64, unsigned char*& page, unsigned char*& current, unsigned char*& end,
                         bool readOnly) override;
        Status returnPage(unsigned char* page, bool dirty) override;
        Status returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty) override;
        std::string bytes;

    private:
        unsigned char mPage[8192];
    };

    HttpServer& mServer;
    NetworkStream mStream;
    TextReader mReader;
    Writer mWriter;
    HttpProtocol::Version mVersion;
    String mPeer;
    std::atomic<int> mState{BUSY};
    std::atomic<S64> mIdleSinceMs{-1};
    std::string mPending;
    size_t mScanned = 0;
    S64 mAcceptedMs = 0;
    S64 mReadyMs = -1;
    S64 mParkedMs = -1;
    S64 mFirstByteMs = -1;
    bool mReadable = false;
    AnswerBuffer mAnswer;
    HttpRequestHead mHead;
    Writer mLoopWriter;
    // What the accept thread could not send of its last answer, and whether the connection
    // closes once it is sent: the connection thread sends it first.
    std::string mUnsent;
    bool mCloseAfterUnsent = false;
};
