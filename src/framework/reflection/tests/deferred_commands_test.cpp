// Deferred delegates and deferred commands: commands run in order on the queue's thread, each
// caller gets its own result and output, a run has a time-out, the accepted reply belongs to its
// own request, and what is still queued when the queue is destroyed does not keep producers
// waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/reflection/DeferredCommands.h"
#include "framework/reflection/DeferredDelegates.h"
#include "system/Commands.h"
#include "system/Stream.h"
#include "system/StringStream.h"

namespace {

std::string text(String const& s)
{
    return std::string(s.getBegin(), s.getCount());
}

// The console commands of these tests: "wtest_echo <words>", "wtest_block", "wtest_accept".
class TestCommands {
public:
    TestCommands()
    {
        echo.set("wtest_echo", this, &TestCommands::onEcho);
        block.set("wtest_block", this, &TestCommands::onBlock);
        accept.set("wtest_accept", this, &TestCommands::onAccept);
        fail.set("wtest_fail", this, &TestCommands::onFail);
    }
    Status onEcho(List<String> const& words, String& output)
    {
        std::lock_guard<std::mutex> g(mutex);
        threads.push_back(Thread::getCurrentThread());
        std::string line;
        for (int i = 1; i < words.getCount(); ++i) line += (i > 1 ? " " : "") + text(words[i]);
        order.push_back(line);
        output.append(line.c_str());
        return STATUS_SUCCESS;
    }
    Status onBlock(List<String> const&, String& output)
    {
        blocked = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        output.append("unblocked");
        return STATUS_SUCCESS;
    }
    Status onAccept(List<String> const&, String& output)
    {
        BaseCircularProcessor* processor = Thread::getCurrentThread()->getAsCircularProcessor();
        acceptStatus = processor ? int(processor->sendAcceptedReply()) : -2;
        // Asking again is harmless: the request gets one accepted reply, never two.
        if (processor && acceptStatus == 0) acceptStatus = int(processor->sendAcceptedReply());
        output.append("done");
        return STATUS_SUCCESS;
    }
    Status onFail(List<String> const&, String& output)
    {
        output.append("bad");
        return STATUS_FAILURE;
    }

    Command echo, block, accept, fail;
    std::mutex mutex;
    std::vector<Thread*> threads;
    std::vector<std::string> order;
    std::atomic<bool> blocked{false}, release{false};
    std::atomic<int> acceptStatus{0};
};

class DeferredCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS); }
    void TearDown() override { commands.release = true; }
    TestCommands commands;
    DeferredDelegates queue;
};

struct Case {
    char const* line;
    int status;
    char const* output;
};

TEST_F(DeferredCommandsTest, LinesRunWithTheirStatusAndOutput)
{
    Case const cases[] = {
        {"wtest_echo a b", 0, "a b"},
        {"wtest_echo \"quoted words\"", 0, "quoted words"},
        {"wtest_fail", -1, "bad"},
        {"wtest_no_such_command x", -1, "command not found: wtest_no_such_command\n"},
        {"", -1, "command not found"},
    };
    for (Case const& c : cases) {
        String output;
        EXPECT_EQ(int(DeferredCommands::run(&queue, String(c.line), output)), c.status) << c.line;
        EXPECT_NE(text(output).find(c.output), std::string::npos) << c.line << " -> " << text(output);
    }
}

TEST_F(DeferredCommandsTest, CommandsRunInOrderOnTheQueueThread)
{
    constexpr int kCallers = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int i = 0; i < kEach; ++i) {
                List<String> words;
                words.pushBackItem(String("wtest_echo"));
                std::string word = std::to_string(c) + ":" + std::to_string(i);
                words.pushBackItem(String(word.c_str()));
                String output;
                if (DeferredCommands::run(&queue, words, output, nullptr).isFailure() || text(output) != word)
                    wrong.fetch_add(1);
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0) << "a caller got another's result or output";
    ASSERT_EQ(commands.order.size(), size_t(kCallers * kEach));
    for (Thread* t : commands.threads) EXPECT_EQ(t, &queue.getProcessor());
    // Each caller's commands ran in the order it queued them.
    std::vector<int> last(kCallers, -1);
    for (std::string const& w : commands.order) {
        int c = std::stoi(w.substr(0, w.find(':')));
        int i = std::stoi(w.substr(w.find(':') + 1));
        EXPECT_EQ(i, last[c] + 1);
        last[c] = i;
    }
}

TEST_F(DeferredCommandsTest, RunTimesOutAndAQueuedCommandThatTimedOutIsNotRun)
{
    auto blocking = std::async(std::launch::async, [&] {
        String output;
        return DeferredCommands::run(&queue, String("wtest_block"), output, nullptr, 100);
    });
    while (!commands.blocked.load()) std::this_thread::yield();
    String output;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(DeferredCommands::run(&queue, String("wtest_echo late"), output, nullptr, 50), STATUS_FAILURE);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(50));
    EXPECT_NE(text(output).find("timed out: wtest_echo"), std::string::npos) << text(output);
    EXPECT_EQ(blocking.get(), STATUS_FAILURE) << "the blocked command's caller is not kept waiting";

    commands.release = true;
    String after;
    EXPECT_EQ(DeferredCommands::run(&queue, String("wtest_echo next"), after), STATUS_SUCCESS);
    EXPECT_EQ(text(after), "next");
    std::lock_guard<std::mutex> g(commands.mutex);
    EXPECT_EQ(commands.order, (std::vector<std::string>{"next"})) << "the abandoned command ran anyway";
}

TEST_F(DeferredCommandsTest, AcceptedReplyGoesToItsOwnRequestOnly)
{
    String sentA, sentB;
    StringStream streamA(&sentA), streamB(&sentB);
    Writer writerA(&streamA), writerB(&streamB);
    bool acceptedA = false, acceptedB = true;
    String output;
    EXPECT_EQ(DeferredCommands::run(&queue, String("wtest_accept"), output, &writerA, 10000, &acceptedA),
              STATUS_SUCCESS);
    EXPECT_EQ(commands.acceptStatus.load(), 0);
    EXPECT_TRUE(acceptedA);
    EXPECT_EQ(text(sentA), DeferredDelegate::kAcceptedReply);
    EXPECT_EQ(text(output), "done");

    // A later, unrelated request is not answered "accepted".
    String outB;
    EXPECT_EQ(DeferredCommands::run(&queue, String("wtest_echo b"), outB, &writerB, 10000, &acceptedB),
              STATUS_SUCCESS);
    EXPECT_FALSE(acceptedB);
    EXPECT_TRUE(sentB.isEmpty()) << text(sentB);

    // Without a writer the command's accepted reply is refused.
    String outC;
    EXPECT_EQ(DeferredCommands::run(&queue, String("wtest_accept"), outC), STATUS_SUCCESS);
    EXPECT_EQ(commands.acceptStatus.load(), -1);
}

TEST(DeferredCommands, NullQueueFails)
{
    String output;
    EXPECT_EQ(DeferredCommands::run(nullptr, String("wtest_echo x"), output), STATUS_FAILURE);
    EXPECT_FALSE(output.isEmpty());
}

// A job of the kind the notification code queues: frees itself whether it runs or not.
struct SelfFreeingJob {
    static std::atomic<int> ran, released, alive;
    SelfFreeingJob() { alive.fetch_add(1); }
    ~SelfFreeingJob() { alive.fetch_sub(1); }
    Status run()
    {
        ran.fetch_add(1);
        delete this;
        return STATUS_SUCCESS;
    }
    void release()
    {
        released.fetch_add(1);
        delete this;
    }
};
std::atomic<int> SelfFreeingJob::ran{0};
std::atomic<int> SelfFreeingJob::released{0};
std::atomic<int> SelfFreeingJob::alive{0};

TEST(DeferredDelegates, EnqueuedCallsRunOrAreReleasedAndProducersAreWokenAtDestruction)
{
    TestCommands commands;
    SelfFreeingJob::ran = SelfFreeingJob::released = 0;
    std::future<Status> waiting;
    String waitingOutput;
    {
        DeferredDelegates queue;
        ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
        ASSERT_EQ(queue.enqueueCall(new SelfFreeingJob, &SelfFreeingJob::run, &SelfFreeingJob::release),
                  STATUS_SUCCESS);
        // Hold the worker, then queue more behind it: a monitored command and a job.
        auto blocking = std::async(std::launch::async, [&] {
            String output;
            return DeferredCommands::run(&queue, String("wtest_block"), output, nullptr, -1);
        });
        while (!commands.blocked.load()) std::this_thread::yield();
        waiting = std::async(std::launch::async, [&] {
            return DeferredCommands::run(&queue, String("wtest_echo never"), waitingOutput, nullptr, -1);
        });
        ASSERT_EQ(queue.enqueueCall(new SelfFreeingJob, &SelfFreeingJob::run, &SelfFreeingJob::release),
                  STATUS_SUCCESS);
        while (queue.getCount() < 2) std::this_thread::yield();

        // Destroy while they are queued: the worker finishes its item and leaves.
        auto destroying = std::async(std::launch::async, [&] { queue.stopAutoProcessing(); });
        while (!queue.getProcessor().isClosing()) std::this_thread::yield();
        EXPECT_EQ(queue.enqueueCall(new SelfFreeingJob, &SelfFreeingJob::run, &SelfFreeingJob::release),
                  STATUS_FAILURE) << "a stopping queue refuses new calls";
        commands.release = true;
        ASSERT_EQ(destroying.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(blocking.get(), STATUS_SUCCESS);
    }
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "producer left waiting";
    EXPECT_EQ(waiting.get(), STATUS_FAILURE);
    EXPECT_NE(text(waitingOutput).find("destroyed before the command ran"), std::string::npos);
    EXPECT_EQ(SelfFreeingJob::ran.load(), 1);
    EXPECT_EQ(SelfFreeingJob::released.load(), 2) << "the pending job and the refused one are freed";
    EXPECT_EQ(SelfFreeingJob::alive.load(), 0);
    std::lock_guard<std::mutex> g(commands.mutex);
    EXPECT_TRUE(commands.order.empty());
}

TEST(DeferredDelegates, MonitoredCallCarriesAListCopyAndTheCallersOutput)
{
    DeferredDelegates queue;
    ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
    TestCommands commands;
    String output;
    DeferredDelegates::CommandDelegate* item;
    {
        List<String> words;
        words.pushBackItem(String("wtest_echo"));
        words.pushBackItem(String("copied"));
        item = queue.enqueueCallAndMonitor(&DeferredCommands::runDeferred, words, &output);
        ASSERT_NE(item, nullptr);
        EXPECT_FALSE(item->isAutoDelete());
    }
    item->waitForComplete();
    EXPECT_EQ(item->getResult(), STATUS_SUCCESS);
    delete item;
    EXPECT_EQ(text(output), "copied");
}

// A delegate that queues another delegate on its own queue and waits for it, as a synchronous
// self-command does: it completes only by letting the queue run the inner one on its thread.
struct SelfWaiter {
    explicit SelfWaiter(DeferredDelegates* q) : queue(q) {}
    Status inner()
    {
        innerThread = Thread::getCurrentThread();
        return STATUS_SUCCESS;
    }
    Status outer()
    {
        outerThread = Thread::getCurrentThread();
        auto* item = new DeferredDelegates::DeferredDelegate0<Status>(Delegate<Status()>(this, &SelfWaiter::inner));
        if (queue->enqueueMonitored(item, nullptr).isFailure()) {
            delete item;
            return STATUS_FAILURE;
        }
        sameThread = queue->processSameThread();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!item->getIsCompleted() && std::chrono::steady_clock::now() < deadline) {
            queue->processSameThread();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        bool completed = item->getIsCompleted();
        if (completed)
            delete item;
        else
            item->abandon(true);
        innerCompleted = completed;
        done = true;
        return STATUS_SUCCESS;
    }
    DeferredDelegates* queue;
    Thread* outerThread = nullptr;
    Thread* innerThread = nullptr;
    bool sameThread = false;
    std::atomic<bool> innerCompleted{false};
    std::atomic<bool> done{false};
};

TEST(DeferredDelegates, ProcessSameThreadLetsADelegateWaitForItsOwnQueue)
{
    DeferredDelegates queue;
    ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
    SelfWaiter waiter(&queue);
    ASSERT_EQ(queue.enqueueCall(&waiter, &SelfWaiter::outer), STATUS_SUCCESS);
    for (int i = 0; i < 30000 && !waiter.done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(waiter.done.load());
    EXPECT_TRUE(waiter.sameThread);
    EXPECT_TRUE(waiter.innerCompleted.load()) << "the inner delegate never ran while the outer one waited";
    EXPECT_EQ(waiter.innerThread, waiter.outerThread);
}

TEST(DeferredDelegates, ProcessSameThreadOffTheProcessorRunsNothing)
{
    DeferredDelegates queue;
    TestCommands commands;
    ASSERT_EQ(queue.startAutoProcessing(), STATUS_SUCCESS);
    // Hold the worker so that a second item stays queued.
    auto blocking = std::async(std::launch::async, [&] {
        String output;
        return DeferredCommands::run(&queue, String("wtest_block"), output, nullptr, -1);
    });
    while (!commands.blocked.load()) std::this_thread::yield();
    SelfWaiter probe(&queue);
    ASSERT_EQ(queue.enqueueCall(&probe, &SelfWaiter::inner), STATUS_SUCCESS);
    EXPECT_FALSE(queue.processSameThread());
    EXPECT_EQ(queue.getCount(), 1);
    EXPECT_EQ(probe.innerThread, nullptr);
    commands.release = true;
    EXPECT_EQ(blocking.get(), STATUS_SUCCESS);
    for (int i = 0; i < 20000 && queue.getCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue.stopAutoProcessing();
    EXPECT_EQ(probe.innerThread, &queue.getProcessor());
}

}  // namespace
