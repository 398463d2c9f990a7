// NetworkStream: a TCP socket as a StreamProvider, so Reader, TextReader and Writer work on it.
// One receive page and one send page, allocated once by the constructor; a read page holds the
// bytes of one socket read, a returned dirty send page is written to the socket at once.
//
// Reads block until data arrives, the peer closes or the socket fails, and with a read wait set
// (setReadWait) at most that long: a server connection bounds how long a peer may stall inside
// a request. A deadline (setDeadline) bounds the sum of the waits as well, so a peer that sends
// a byte now and then cannot stretch a request without end; a read ended by either bound sets
// hasTimedOut. Without a read wait a read that gives nothing is retried after waits of at most
// 1000 ms, up to retryCount more times.
//
// Bytes read ahead by someone else (the server's accept thread reads a request's head before a
// connection thread takes it) are handed out first (preload). With a send pace set, a response
// (the writes between two reads) must be taken by the peer within graceMs plus its size at the
// given bytes per second, whatever the pace of the single sends: a write past that deadline
// fails and closes the socket.
// Thread-safety: one thread at a time (the owner of the conversation or connection); the socket
// may be closed from another thread. Ownership: owns the socket and both pages.
#pragma once

#include <string>

#include "system/Socket.h"
#include "system/Stream.h"
#include "system/Types.h"

class NetworkStream : public StreamProvider {
public:
    NetworkStream(int receiveSize, int sendSize);
    ~NetworkStream() override;
    NetworkStream(NetworkStream const&) = delete;
    NetworkStream& operator=(NetworkStream const&) = delete;

    bool canSeek() const override { return false; }
    // The received bytes not yet consumed by the reader.
    S64 getSize() const override
    {
        return mReceivedSize + mPrefetched + static_cast<S64>(mPreload.size() - mPreloadAt);
    }
    bool requestPage(U64 position, unsigned char*& page, unsigned char*& current, unsigned char*& end,
                     bool readOnly) override;
    bool requestPage(U64 position, unsigned char*& page, unsigned char*& current, unsigned char*& end, bool readOnly,
                     int retryCount);
    Status returnPage(unsigned char* page, bool dirty) override;
    Status returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty) override;

    // ready: bytes can be read now or came within ms (-1: no limit); false when closed. With a
    // limit the bytes that came are already received into the next read page, so the wait and
    // the read are one call (only this thread reads the socket).
    void waitData(int ms, bool& ready);
    void close() { mSocket.close(); }
    Socket& getSocket() { return mSocket; }
    bool isOpen() const { return mSocket.getHandle() != -1; }
    // Bounds every socket read to ms milliseconds of silence (-1: the default retry rule).
    void setReadWait(int ms) { mReadWaitMs = ms; }
    // Reads end once the steady clock passes this many milliseconds from now (negative: no
    // deadline). Clears the time-out mark.
    void setDeadline(int ms);
    void clearDeadline() { mDeadlineMs = -1; }
    // The last read that gave nothing ended by the read wait or the deadline.
    bool hasTimedOut() const { return mTimedOut; }
    // Bytes received before the stream took the socket: the next reads give them first.
    void preload(char const* bytes, int count);
    // Bounds each response as described above (bytesPerSecond <= 0: no bound).
    void setSendPace(int graceMs, int bytesPerSecond);
    // The last write failed by the send pace.
    bool hasMissedSendPace() const { return mMissedPace; }
    // The steady clock in milliseconds.
    static S64 nowMs();

private:
    Socket mSocket;
    int mReceiveSize;
    int mReceivedSize;
    unsigned char* mReceiveBytes;
    int mSendSize;
    unsigned char* mSendBytes;
    int mReadWaitMs;
    S64 mDeadlineMs;
    bool mTimedOut;
    // waitData saw the socket readable and nothing has read it since.
    bool mReadable = false;
    // Bytes waitData received into the receive page that no page request has handed out yet.
    int mPrefetched = 0;
    // Preloaded bytes and how many of them were handed out.
    std::string mPreload;
    size_t mPreloadAt = 0;
    // The send pace, and the response being written: its start (-1: none) and bytes so far.
    int mPaceGraceMs = 0;
    int mPaceBytesPerSecond = 0;
    S64 mResponseStartMs = -1;
    S64 mResponseBytes = 0;
    // The send bound now on the socket (0: none).
    int mSendBoundMs = 0;
    bool mMissedPace = false;

    Status paced(unsigned char const* bytes, int count);
};
