// SharedMemoryStream: one shared-memory queue as a paged byte stream, used in one direction:
// the writer fills a private 4096-byte page that is cut into packets of up to 256 bytes; the
// reader is lent one packet of the segment at a time, without a copy.
//
// A write that cannot be completed (the queue ended, or no room within the write time-out) fails
// with -1 and closes the queue, so a partial frame never stays in a live queue.
// Threads: one reader or one writer at a time; close() may be called from any thread and wakes a
// blocked reader or writer.
#pragma once

#include <atomic>

#include "network/SharedCircularQueue.h"
#include "system/Guid.h"
#include "system/List.h"
#include "system/NamedEventPosix.h"
#include "system/Stream.h"

class SharedMemoryStream : public StreamProvider {
public:
    static constexpr int QUEUE_SIZE = 10240;
    static constexpr int PACKET_SIZE = 256;
    static constexpr int PAGE_SIZE = 4096;

    struct Packet {
        unsigned char data[PACKET_SIZE];
        unsigned char amount;  // valid bytes; 0 means all 256
    };
    typedef SharedCircularQueue<Packet, QUEUE_SIZE, NamedEventPosix> Queue;

    SharedMemoryStream();
    ~SharedMemoryStream() override;
    SharedMemoryStream(SharedMemoryStream const&) = delete;
    SharedMemoryStream& operator=(SharedMemoryStream const&) = delete;

    Status create(Guid const& guid);
    Status open(Guid const& guid);
    // For a stream whose queue was created or opened through getQueue().
    Status initialize();
    void close();
    // True when data can be read; ms -1 waits until data comes or the queue ends.
    bool waitData(int ms);
    bool hasData() { return waitData(50); }
    // Gives the lent packet back: released at once, or kept until the next read or wait when
    // returned packets are held.
    void clearPacket();
    // Holds each packet the reader has used up in the ring until the reader asks for more (its
    // next page or wait): the producer's waitTaken then tells that what it sent was acted on,
    // not only read.
    void holdReturnedPackets(bool hold) { mHoldReturned = hold; }
    bool isOpen() const { return !mClosed && mQueue.isOpen(); }
    bool canRead() const { return !mClosed && mQueue.canRead(); }
    // Bounds each read's wait for the next packet to ms of silence (-1: until data or the end).
    void setReadWait(int ms) { mReadWaitMs = ms; }
    Queue& getQueue() { return mQueue; }

    bool canSeek() const override { return false; }
    S64 getSize() const override { return -1; }
    bool requestPage(U64 position, unsigned char*& page, unsigned char*& current, unsigned char*& end,
                     bool readOnly) override;
    Status returnPage(unsigned char* page, bool dirty) override;
    Status returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty) override;

private:
    void releaseReturned();

    std::atomic<bool> mClosed;  // close() may come from another thread
    Queue mQueue;
    Packet* packet;
    // A returned packet not yet released (held returned packets only).
    bool mReturned = false;
    bool mHoldReturned = false;
    List<unsigned char> buffer;
    int mReadWaitMs = -1;
};

static_assert(sizeof(SharedMemoryStream::Packet) == 257, "a packet is 257 bytes");
static_assert(sizeof(SharedMemoryStream::Queue::Data) == 2631712, "the queue segment is 0x282820 bytes");
static_assert(offsetof(SharedMemoryStream::Queue::Data, socketPort) == 0x28280C, "socketPort offset");
static_assert(offsetof(SharedMemoryStream::Queue::Data, producerWaitingOwner) == 0x28281C, "control block");
