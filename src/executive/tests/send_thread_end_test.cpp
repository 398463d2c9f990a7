// The send thread's end ends the waits for its finishes: what it was given will never be finished,
// so a close-down or a start-up that waits for it must not sleep on to its time limit. A stop
// request ends the send thread's wait for the host's reply connection at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "executive/tests/host_target_fixture.h"

namespace {

TEST(SendThreadEnd, AWaitForFinishesEndsWhenTheSendThreadEnds)
{
    char initDone = 1;
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("sendend", "127.0.0.1", &initDone, 1000, &dir));
    EXPECT_EQ(0, TavoHostSend_ThreadEnded());
    // Finishes that will never come, waited for with a bound far beyond the test's own.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = TavoHostSend_WaitFinishedCount(TavoHostSend_FinishedCount() + 1000u, 3600 * 1000); });
    ASSERT_EQ(1, SendThread_Stop(10));
    waiter.join();
    EXPECT_EQ(0, result.load()) << "the count was not reached";
    EXPECT_EQ(1, TavoHostSend_ThreadEnded());
    // Later waits do not sleep either.
    EXPECT_EQ(0, TavoHostSend_WaitFinishedCount(TavoHostSend_FinishedCount() + 1u, 3600 * 1000));
    hosttarget::stop(dir);
}

// A host that connected its requests and never its replies leaves the send thread waiting for
// the reply connection (15 s). Here nothing else ends that wait early: the receive side keeps
// running and drops the silent request connection only after 7 s, so only the stop request can
// end it within a moment.
TEST(SendThreadEnd, AStopEndsTheWaitForTheReplyConnectionAtOnce)
{
    char initDone = 1;
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(hosttarget::start("sendwait", "127.0.0.1", &initDone, 1000, &dir));
    int req = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(TavoFromHost_Port()));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(0, connect(req, reinterpret_cast<sockaddr*>(&a), sizeof a));
    SendRecvConn* c = TargetComm_Get();
    ASSERT_NE(nullptr, c);
    for (int i = 0; i < 500 && !TAVO_CONN_LOAD(c->bRecvConnected); ++i) usleep(10000);
    ASSERT_TRUE(TAVO_CONN_LOAD(c->bRecvConnected));
    // The send side took the ask for the reply connection and waits for it.
    for (int i = 0; i < 500 && (TAVO_CONN_LOAD(c->bAskConnect) || TAVO_CONN_LOAD(c->bSemPosted)); ++i) usleep(10000);
    usleep(300000);
    ASSERT_EQ(0, TAVO_CONN_LOAD(c->bAskConnect));
    ASSERT_EQ(0, TAVO_CONN_LOAD(c->bSendConnected));
    ASSERT_EQ(15000, c->sendConnTimeout);

    const auto asked = std::chrono::steady_clock::now();
    const int stopped = SendThread_Stop(10);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_EQ(1, stopped) << "the send thread did not stop";
    // The wait looks at the stop between slices of 100 ms; 3 s leaves room for a loaded machine.
    EXPECT_LT(tookMs, 3000) << "the stop waited for the reply connection's time limit";
    EXPECT_TRUE(TAVO_CONN_LOAD(c->bRecvConnected)) << "the request connection closed: it ended the wait, not the stop";
    close(req);
    hosttarget::stop(dir);
}

}  // namespace
