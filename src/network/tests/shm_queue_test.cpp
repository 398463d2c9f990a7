// The shared-memory queue and stream: packet cutting, a full ring, wrap-around, waits that end
// when the other side closes, dies or corrupts the segment, and no names left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "network/SharedMemoryStream.h"
#include "system/Stream.h"

namespace {

typedef SharedMemoryStream::Packet Packet;
typedef SharedMemoryStream::Queue Queue;
constexpr int N = SharedMemoryStream::QUEUE_SIZE;

bool nameExists(Guid const& guid)
{
    std::string shm = "/dev/shm" + std::string(SharedMemoryPosix::makeName(guid).get());
    std::string avail = "/dev/shm/sem." + std::string(guid.toString().get()) + "__avail";
    return access(shm.c_str(), F_OK) == 0 || access(avail.c_str(), F_OK) == 0;
}

// A created stream (server end) and an opened stream (client end) on one fresh Guid.
struct StreamPair {
    Guid guid = Guid::getNew();
    SharedMemoryStream producer;
    SharedMemoryStream consumer;
    StreamPair()
    {
        EXPECT_EQ(0, producer.create(guid));
        EXPECT_EQ(0, consumer.open(guid));
    }
};

std::vector<int> readAmounts(Queue& q)
{
    std::vector<int> amounts;
    while (Packet* p = q.getNextReadItem()) {
        amounts.push_back(p->amount);
        q.releaseReadItem();
    }
    return amounts;
}

TEST(SharedMemoryStreamTest, flushesAreCutIntoPackets)
{
    struct Case {
        int bytes;
        std::vector<int> amounts;
    } const cases[] = {
        {0, {}}, {1, {1}}, {255, {255}}, {256, {0}}, {257, {0, 1}}, {300, {0, 44}},
        {4096, std::vector<int>(16, 0)}, {4097, std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    StreamPair pair;
    for (Case const& c : cases) {
        std::vector<char> bytes(size_t(c.bytes));
        for (int i = 0; i < c.bytes; ++i) bytes[size_t(i)] = char(i * 7 + c.bytes);
        {
            Writer writer(&pair.producer);
            ASSERT_EQ(0, writer.writeItems(bytes.data(), c.bytes));
        }
        // The bytes arrive whole through a reader, across packet boundaries.
        if (c.bytes > 0) {
            Reader reader(&pair.consumer);
            std::vector<char> got(size_t(c.bytes));
            ASSERT_EQ(0, reader.readItems(got.data(), c.bytes)) << c.bytes;
            EXPECT_EQ(bytes, got) << c.bytes;
        }
        // Written again and inspected packet by packet.
        {
            Writer writer(&pair.producer);
            ASSERT_EQ(0, writer.writeItems(bytes.data(), c.bytes));
        }
        EXPECT_EQ(c.amounts, readAmounts(pair.consumer.getQueue())) << c.bytes;
    }
}

// With returned packets held, a message the reader has used up is not "taken" until the reader
// asks for more: a producer waiting for its values to be taken (before a close by another
// queue) is not told so while they are still being acted on. The next message is read in order.
TEST(SharedMemoryStreamTest, aHeldPacketIsTakenOnlyWhenTheReaderAsksForMore)
{
    StreamPair pair;
    pair.consumer.holdReturnedPackets(true);
    Queue& out = pair.producer.getQueue();
    Reader reader(&pair.consumer);
    for (int message = 0; message < 3; ++message) {
        SCOPED_TRACE(message);
        std::string const sent = "message " + std::to_string(message);
        {
            Writer writer(&pair.producer);
            ASSERT_EQ(0, writer.writeItems(sent.data(), int(sent.size())));
        }
        std::string got(sent.size(), '\0');
        ASSERT_EQ(0, reader.readItems(got.data(), int(got.size())));
        EXPECT_EQ(sent, got);
        // The reader used the packet up and gave it back; it is still being acted on.
        EXPECT_FALSE(out.waitTaken(0));
        EXPECT_FALSE(pair.consumer.waitData(0));
        EXPECT_TRUE(out.waitTaken(0));
    }
}

// Posts one-byte packets (byte i in packet i) until the ring has no free packet left.
void fillRing(Queue& out)
{
    for (int i = 0; i < N - 1; ++i) {
        Packet* slot = out.getNextWriteItem();
        ASSERT_NE(nullptr, slot) << i;
        slot->amount = 1;
        slot->data[0] = (unsigned char)i;
        out.postWriteItem();
    }
}

TEST(SharedMemoryQueueTest, fullRingWaitsBoundedlyAndResumesWhenAPacketIsReleased)
{
    StreamPair pair;
    Queue& out = pair.producer.getQueue();
    ASSERT_NO_FATAL_FAILURE(fillRing(out));
    EXPECT_EQ(nullptr, out.getNextWriteItem());
    out.setWriteTimeout(200);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, out.waitForWriteItem());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(0, ShmAtomic::load(out.getSharedData()->producerWaiting));
    // A blocked write goes on once the consumer frees one packet.
    out.setWriteTimeout(5000);
    std::atomic<bool> wrote(false);
    std::thread writer([&] {
        char byte = 'x';
        Writer w(&pair.producer);
        w.writeItems(&byte, 1);
        w.setStreamSource(nullptr);
        wrote.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(wrote.load());
    pair.consumer.getQueue().releaseReadItem();
    writer.join();
    EXPECT_TRUE(wrote.load());
    EXPECT_TRUE(pair.consumer.canRead());
}

// A frame whose bytes found no room in time is cut short: nothing after it could be framed, so the
// queue is closed rather than left to carry the rest of the frame as if it were whole.
TEST(SharedMemoryQueueTest, aWriteThatFindsNoRoomInTimeClosesTheQueue)
{
    StreamPair pair;
    Queue& out = pair.producer.getQueue();
    ASSERT_NO_FATAL_FAILURE(fillRing(out));
    out.setWriteTimeout(100);
    char byte = 'x';
    Writer w(&pair.producer);
    EXPECT_EQ(0, w.writeItems(&byte, 1));
    EXPECT_NE(0, w.flushBuffer());
    EXPECT_FALSE(out.canRead()) << "the queue stayed open after a frame lost its bytes";
    w.setStreamSource(nullptr);
}

TEST(SharedMemoryQueueTest, packetsWrapAroundInOrderBetweenThreads)
{
    StreamPair pair;
    constexpr int TOTAL = 3 * N + 17;
    std::thread producer([&] {
        Writer w(&pair.producer);
        for (int i = 0; i < TOTAL; ++i) w.writeItem(i);
    });
    Reader reader(&pair.consumer);
    bool inOrder = true;
    for (int i = 0; i < TOTAL && inOrder; ++i) {
        int v = -1;
        if (reader.readItem(v) != 0 || v != i) inOrder = false;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
}

TEST(SharedMemoryQueueTest, waitsEndOnTimeOutAndWhenTheOtherSideCloses)
{
    StreamPair pair;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pair.consumer.waitData(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_EQ(0, ShmAtomic::load(pair.consumer.getQueue().getSharedData()->consumerWaiting));
    EXPECT_FALSE(pair.consumer.waitData(0));

    std::atomic<int> result(-2);
    std::thread reader([&] {
        unsigned char *page, *current, *end;
        result.store(pair.consumer.requestPage(0, page, current, end, true) ? (page == nullptr ? 1 : 2) : 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.producer.close();
    pair.producer.close();
    reader.join();
    EXPECT_EQ(1, result.load());
    EXPECT_FALSE(pair.consumer.canRead());
    EXPECT_FALSE(pair.consumer.hasData());
    // The creator's close removed the names; a write to the dead queue fails.
    EXPECT_FALSE(nameExists(pair.guid));
    char byte = 1;
    Writer w(&pair.consumer);
    w.writeItems(&byte, 1);
}

// A close ends the other side's waits only once it has read what was posted before: the last
// frames of a closing producer are not lost. This side's own close ends its reading at once.
TEST(SharedMemoryQueueTest, whatWasPostedBeforeTheProducerClosedIsStillRead)
{
    constexpr int kBytes = 3000;
    std::vector<char> bytes(static_cast<size_t>(kBytes));
    for (int i = 0; i < kBytes; ++i) bytes[size_t(i)] = char(i * 13 + 1);
    for (bool ownClose : {false, true}) {
        StreamPair pair;
        {
            Writer w(&pair.producer);
            ASSERT_EQ(0, w.writeItems(bytes.data(), kBytes));
        }
        pair.producer.close();
        // The producer's monitor told the consumer's: its queue is ended, not closed by itself.
        for (int i = 0; i < 5000 && pair.consumer.canRead(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(pair.consumer.canRead());
        if (ownClose) pair.consumer.close();
        Reader reader(&pair.consumer);
        std::vector<char> got(static_cast<size_t>(kBytes));
        if (ownClose) {
            EXPECT_NE(0, reader.readItems(got.data(), kBytes));
            continue;
        }
        ASSERT_EQ(0, reader.readItems(got.data(), kBytes));
        EXPECT_EQ(bytes, got);
        char more = 0;
        EXPECT_NE(0, reader.readItem(more));
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(pair.consumer.waitData(-1));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST(SharedMemoryQueueTest, openFailsWithoutASegmentOrAMonitor)
{
    Queue q;
    EXPECT_EQ(-1, q.open(Guid::getNew()));
    EXPECT_FALSE(q.isOpen());
    // The segment exists but nobody listens on its port any more.
    Guid guid = Guid::getNew();
    SharedMemoryPosix raw;
    raw.createName(guid);
    ASSERT_EQ(0, raw.doCreate(sizeof(Queue::Data)));
    static_cast<Queue::Data*>(raw.getMemoryPtr())->socketPort = 0;
    Queue q2;
    EXPECT_EQ(-1, q2.open(guid));
    EXPECT_FALSE(q2.canRead());
    raw.close();
    SharedMemoryStream never;
    EXPECT_FALSE(never.waitData(0));
}

TEST(SharedMemoryQueueTest, indicesOutsideTheRingCloseTheQueue)
{
    struct Case {
        int head, tail;
    } const cases[] = {{N, 0}, {0, -1}, {-5, 3}, {0, 1 << 30}};
    for (Case const& c : cases) {
        StreamPair pair;
        Queue::Data* d = pair.consumer.getQueue().getSharedData();
        ShmAtomic::store(d->ring.head, int(c.head));
        ShmAtomic::store(d->ring.tail, int(c.tail));
        EXPECT_EQ(nullptr, pair.consumer.getQueue().getNextReadItem());
        EXPECT_FALSE(pair.consumer.canRead());
        EXPECT_EQ(nullptr, pair.producer.getQueue().getNextWriteItem());
    }
}

TEST(SharedMemoryQueueTest, aKilledPeerEndsTheWaitAndLeavesNoNames)
{
    int toChild[2];
    ASSERT_EQ(0, pipe(toChild));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char text[64] = {};
        ssize_t n = read(toChild[0], text, 36);
        if (n != 36) _exit(2);
        SharedMemoryStream out;
        if (out.open(Guid(String(text))) != 0) _exit(3);
        {
            Writer w(&out);
            w.writeItem(12345);
        }
        pause();
        _exit(0);
    }
    Guid guid = Guid::getNew();
    {
        SharedMemoryStream in;
        ASSERT_EQ(0, in.create(guid));
        ASSERT_EQ(36, write(toChild[1], guid.toString().get(), 36));
        Reader reader(&in);
        int v = 0;
        EXPECT_EQ(0, reader.readItem(v));
        EXPECT_EQ(12345, v);
        reader.setStreamSource(nullptr);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(in.waitData(-1));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // The liveness monitor's thread closes the queue: the wait may end on the peer's death
        // just before that thread has written the state.
        while (ShmAtomic::load(in.getQueue().getSharedData()->state) != 0 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(0, ShmAtomic::load(in.getQueue().getSharedData()->state));
    }
    ::close(toChild[0]);
    ::close(toChild[1]);
    EXPECT_FALSE(nameExists(guid));
}

}  // namespace
