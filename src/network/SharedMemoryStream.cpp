/*
 * Carries a byte stream over a queue of fixed-size packets. Reading lends out the packet at the
 * queue's head without copying, and returning the page releases it, at once or, with
 * mHoldReturned, at the next read or waitData. Writing lends out one private buffer, which
 * returnPartialPage cuts into packets. requestPage returns true when it has no page to give.
 */
#include "network/SharedMemoryStream.h"

#include <cstring>

// Starts closed, so destroying a stream that was never opened leaves the queue alone.
SharedMemoryStream::SharedMemoryStream() : mClosed(true), packet(nullptr) {}

SharedMemoryStream::~SharedMemoryStream()
{
    close();
    buffer.clear();
}

Status SharedMemoryStream::initialize()
{
    if (buffer.getCount() < PAGE_SIZE) buffer.addItems(PAGE_SIZE - buffer.getCount());
    // Last, once the buffer has its size; after a failed create or open the stream stays closed.
    mClosed = false;
    return 0;
}

Status SharedMemoryStream::create(Guid const& guid)
{
    if (mQueue.create(guid) != 0) return -1;
    return initialize();
}

Status SharedMemoryStream::open(Guid const& guid)
{
    if (mQueue.open(guid) != 0) return -1;
    return initialize();
}

// The lent packet is left to the reading thread: a release on the closed queue does nothing.
void SharedMemoryStream::close()
{
    // The exchange lets only the first of several callers close the queue.
    if (mClosed.exchange(true)) return;
    mQueue.close();
}

bool SharedMemoryStream::waitData(int ms)
{
    if (mClosed) return false;
    releaseReturned();
    // With a packet lent out this answers at once, without waiting.
    if (packet != nullptr) return !mQueue.isEmpty();
    return mQueue.waitForData(ms);
}

void SharedMemoryStream::clearPacket()
{
    if (packet == nullptr) return;
    packet = nullptr;
    // The slot stays occupied, so the bytes remain readable after the page is returned, until
    // releaseReturned runs.
    if (mHoldReturned) mReturned = true;
    else mQueue.releaseReadItem();
}

void SharedMemoryStream::releaseReturned()
{
    if (!mReturned) return;
    mReturned = false;
    mQueue.releaseReadItem();
}

bool SharedMemoryStream::requestPage(U64, unsigned char*& page, unsigned char*& current, unsigned char*& end,
                                     bool readOnly)
{
    packet = nullptr;
    if (!readOnly) {
        if (mClosed || buffer.getCount() < PAGE_SIZE) {
            page = current = end = nullptr;
            return true;
        }
        page = current = buffer.getBegin();
        end = page + PAGE_SIZE;
        return false;
    }
    // A held packet is still the ring's head: it goes before the next is looked for.
    releaseReturned();
    Packet* next = mClosed ? nullptr : mQueue.getNextReadItem();
    while (next == nullptr && !mClosed && mQueue.canRead()) {
        // A wait that fails or times out ends the read as if the stream were over.
        if (!mQueue.waitForData(mReadWaitMs, false)) break;
        next = mQueue.getNextReadItem();
    }
    // A queue the other side ended still gives what it posted before.
    if (next == nullptr) {
        page = current = end = nullptr;
        return true;
    }
    packet = next;
    page = current = next->data;
    end = page + (next->amount == 0 ? PACKET_SIZE : next->amount);
    return false;
}

Status SharedMemoryStream::returnPage(unsigned char* page, bool dirty)
{
    if (dirty) return returnPartialPage(page, page + buffer.getCount(), true);
    clearPacket();
    return 0;
}

Status SharedMemoryStream::returnPartialPage(unsigned char* begin, unsigned char* end, bool dirty)
{
    if (!dirty) {
        clearPacket();
        return 0;
    }
    unsigned char const* source = buffer.getBegin();
    // The copy below starts at the buffer's beginning, so only a page starting there is accepted.
    if (mClosed || source == nullptr || begin != source || end < begin || end - begin > buffer.getCount()) return -1;
    int n = int(end - begin);
    int offset = 0;
    while (n > 0) {
        Packet* slot = mQueue.getNextWriteItem();
        if (slot == nullptr && mQueue.canRead()) slot = mQueue.waitForWriteItem();
        if (slot == nullptr || !mQueue.canRead()) {
            // Bytes of a frame are missing: the queue cannot be trusted any more.
            mQueue.close();
            return -1;
        }
        int chunk = n < PACKET_SIZE ? n : PACKET_SIZE;
        // An amount of 0 marks a full packet, as requestPage reads it: PACKET_SIZE + 1 bytes go
        // out as two packets with amounts 0 and 1.
        slot->amount = (unsigned char)(n < PACKET_SIZE ? n : 0);
        std::memcpy(slot->data, source + offset, size_t(chunk));
        // Posted only after amount and data are filled in, as the other side may read it from then
        // on.
        mQueue.postWriteItem();
        offset += chunk;
        n -= chunk;
    }
    return 0;
}
