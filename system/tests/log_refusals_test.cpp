// Log refusals: one line per kind and peer, the rest counted into the next line; lines logged
// under a peer scope count as that peer's refusals; the table's room is bounded.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "system/Log.h"
#include "system/tests/log_capture.h"

namespace {

using LogTest::Capture;

class LogRefusalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Capture::instance().clear();
        ASSERT_EQ(int(Log::enable(String("test.capture"), String("*"), 15)), 0);
        Log::disable(String("console"), String("*"), 15);
        Log::flushRefusals();
        Capture::instance().clear();
    }
    static std::vector<std::string> texts() { return Capture::instance().texts(); }
};

TEST_F(LogRefusalsTest, OneLinePerKindAndPeerThenACount)
{
    for (int i = 0; i < 1000; ++i) Log::refused(String("127.0.0.5"), "malformed arguments");
    for (int i = 0; i < 3; ++i) Log::refused(String("127.0.0.6"), "malformed arguments");
    Log::refused(String("127.0.0.5"), "request head not whole in time");
    std::vector<std::string> first = texts();
    ASSERT_EQ(3u, first.size());
    EXPECT_EQ("A request from 127.0.0.5 was refused: malformed arguments\n", first[0]);
    EXPECT_EQ("A request from 127.0.0.6 was refused: malformed arguments\n", first[1]);
    EXPECT_EQ("A request from 127.0.0.5 was refused: request head not whole in time\n", first[2]);
    Capture::instance().clear();
    Log::flushRefusals();
    std::vector<std::string> counted = texts();
    ASSERT_EQ(2u, counted.size());
    EXPECT_EQ(0u, counted[0].find("999 requests from 127.0.0.5 refused in the last ")) << counted[0];
    EXPECT_NE(std::string::npos, counted[0].find(" s: malformed arguments\n")) << counted[0];
    EXPECT_EQ(0u, counted[1].find("2 requests from 127.0.0.6 refused in the last ")) << counted[1];
    // Nothing more to say until the next refusal.
    Capture::instance().clear();
    Log::flushRefusals();
    EXPECT_TRUE(texts().empty());
}

TEST_F(LogRefusalsTest, LinesUnderAPeerScopeAreThatPeersRefusals)
{
    std::thread served([] {
        Log::PeerScope scope(String("127.0.0.9"));
        for (int i = 0; i < 500; ++i) {
            Log::error("The arguments could not be decoded");
            Log::report(STATUS_FAILURE, "check failed somewhere");
            // Below the warning level nothing is a refusal.
            Log::info("served");
            if (i == 0) {
                Log::PeerScope through{String()};
                Log::error("a value was lost");
            }
        }
    });
    served.join();
    // Outside the scope a line is logged as it is.
    Log::error("The arguments could not be decoded");
    std::vector<std::string> lines = texts();
    size_t infos = 0;
    std::vector<std::string> others;
    for (std::string const& line : lines) {
        if (line == "served\n") ++infos;
        else others.push_back(line);
    }
    EXPECT_EQ(500u, infos);
    ASSERT_EQ(4u, others.size());
    EXPECT_EQ("A request from 127.0.0.9 was refused: The arguments could not be decoded\n", others[0]);
    EXPECT_EQ("A request from 127.0.0.9 was refused: check failed somewhere\n", others[1]);
    // An empty scope lets its lines through, and the peer's scope holds again after it.
    EXPECT_EQ("a value was lost\n", others[2]);
    EXPECT_EQ("The arguments could not be decoded\n", others[3]);
}

TEST_F(LogRefusalsTest, ManyPeersAndKindsStayBounded)
{
    // Each refusal names a peer and a kind of its own: the lines stop at the table's room.
    for (int i = 0; i < 20000; ++i)
        Log::refused(String(("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)).c_str()),
                     std::string("kind " + std::to_string(i) + std::string(300, 'k')).c_str());
    std::vector<std::string> lines = texts();
    EXPECT_LT(lines.size(), 300u);
    for (std::string const& line : lines) EXPECT_LT(line.size(), 200u);
    Capture::instance().clear();
    Log::flushRefusals();
    bool lumped = false;
    for (std::string const& line : texts())
        if (line.find("requests from other peers refused") != std::string::npos) lumped = true;
    EXPECT_TRUE(lumped);
}

}  // namespace
