// NetworkStream over loopback: a bounded wait receives what came, and the reader gets exactly
// those bytes once; time-outs and the peer's close are told apart; the bound a wait leaves on the
// socket never cuts a read that has none.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "network/NetworkStream.h"
#include "system/Server.h"
#include "system/Socket.h"
#include "system/Stream.h"

namespace {

class NetworkStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, mServer.initialize(0, true));
        ASSERT_EQ(0, mServer.start(4));
        ASSERT_EQ(0, mClient.open(String("127.0.0.1"), mServer.getPort()));
        ASSERT_EQ(0, mServer.serve(mStream.getSocket()));
        mReader.setStreamSource(&mStream);
    }
    void TearDown() override { mReader.setStreamSource(nullptr); }

    void send(std::string const& bytes) { ASSERT_EQ(0, mClient.write(bytes.data(), static_cast<int>(bytes.size()))); }
    std::string take(int n)
    {
        std::string out(static_cast<size_t>(n), '\0');
        if (mReader.readItems(&out[0], n) != STATUS_SUCCESS) return "<short>";
        return out;
    }

    Server mServer;
    Socket mClient;
    NetworkStream mStream{64, 64};
    TextReader mReader;
};

TEST_F(NetworkStreamTest, AWaitReceivesWhatCameAndTheReaderGetsItOnce)
{
    bool ready = false;
    send("abc");
    mStream.waitData(2000, ready);
    ASSERT_TRUE(ready);
    EXPECT_EQ(3, mStream.getSize()) << "the bytes the wait received count as not yet consumed";
    EXPECT_EQ("abc", take(3));

    // Silence: a time-out, the connection stays.
    mStream.setReadWait(2000);
    auto start = std::chrono::steady_clock::now();
    mStream.waitData(50, ready);
    EXPECT_FALSE(ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(mStream.isOpen());

    // Bytes and the peer's close: the bytes first, then the close.
    send("de");
    mClient.close();
    mStream.waitData(2000, ready);
    ASSERT_TRUE(ready);
    EXPECT_EQ("de", take(2));
    mStream.waitData(2000, ready);
    EXPECT_FALSE(ready);
    EXPECT_FALSE(mStream.isOpen());
}

TEST_F(NetworkStreamTest, ABoundedWaitLeavesNoBoundOnAnUnboundedRead)
{
    bool ready = false;
    mStream.waitData(30, ready);
    ASSERT_FALSE(ready);
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        send("late");
    });
    char buffer[16];
    int received = 0;
    Status read = mStream.getSocket().read(buffer, sizeof buffer, received);
    late.join();
    ASSERT_EQ(STATUS_SUCCESS, read) << "the read ended before the data came";
    EXPECT_EQ("late", std::string(buffer, static_cast<size_t>(received)));
    EXPECT_TRUE(mStream.isOpen());
}

}  // namespace
