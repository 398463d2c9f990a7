// Where the object servers' threads run: beside this machine's real-time partitions, never on
// their cores, and spread over every other core of the process rather than sharing one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "network/ServiceCores.h"
#include "server_fixture.h"
#include "system/TavoCores.h"
#include "system/Thread.h"

namespace {

std::set<int> threadsOfThisProcess()
{
    std::set<int> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
    closedir(dir);
    return ids;
}

std::string listOf(cpu_set_t const& cores)
{
    std::string text;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &cores)) text += (text.empty() ? "" : ",") + std::to_string(c);
    return text;
}

// A node map naming `local` partitions on this machine's host and one on another host.
std::string nodeMap(int local)
{
    std::string map;
    for (int node = 1; node <= local; ++node) map += std::to_string(node) + " here ";
    return map + std::to_string(local + 1) + " elsewhere";
}

class ServiceCoresTest : public NetTest::ServerFixture {
protected:
    void TearDown() override
    {
        NetTest::ServerFixture::TearDown();
        unsetenv("nODE_mAP_lOG_nAME");
    }
};

TEST_F(ServiceCoresTest, ServerThreadsKeepOffThePartitionsCoresAndSpreadOverTheRest)
{
    cpu_set_t process;
    ASSERT_TRUE(Thread::getProcessAffinity(process));
    if (CPU_COUNT(&process) < 3 || !CPU_ISSET(0, &process)) GTEST_SKIP() << "needs core 0 and two more cores";
    // The partitions take the process's cores after core 0, in order.
    std::vector<int> partitionCores;
    for (int c = 1; c < 32; ++c)
        if (CPU_ISSET(c, &process)) partitionCores.push_back(c);

    cpu_set_t cores;
    ASSERT_TRUE(ServiceCores::get(cores));
    EXPECT_EQ(listOf(process), listOf(cores)) << "a process that runs no partition serves on all its cores";

    struct Case {
        int partitions;
        char const* what;
    };
    int all = static_cast<int>(partitionCores.size());
    for (Case const& c : {Case{1, "one partition"}, Case{2, "two partitions"}, Case{all, "a partition on every core"}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, setenv("nODE_mAP_lOG_nAME", nodeMap(c.partitions).c_str(), 1));
        ASSERT_EQ(partitionCores[0], TavoAssignCores(1));
        cpu_set_t expected = process;
        for (int i = 0; i < c.partitions; ++i) CPU_CLR(partitionCores[i], &expected);
        ASSERT_TRUE(ServiceCores::get(cores));
        EXPECT_EQ(listOf(expected), listOf(cores));
    }

    // A connection accepted while this process runs two partitions is served off their cores.
    ASSERT_EQ(0, setenv("nODE_mAP_lOG_nAME", nodeMap(2).c_str(), 1));
    ASSERT_TRUE(ServiceCores::get(cores));
    std::set<int> before = threadsOfThisProcess();
    NetTest::RawClient client(port);
    ASSERT_TRUE(client.isOpen());
    // A framed body makes the read one the accept thread hands to a connection thread.
    client.send("GET /resources/root/g&count HTTP/1.1\r\nRequested-Format: text\r\nContent-Length: 0\r\n\r\n");
    std::string answer = client.readAnswer();
    ASSERT_NE(std::string::npos, answer.find("200 OK")) << answer;
    int started = 0;
    for (int id : threadsOfThisProcess()) {
        if (before.count(id) != 0) continue;
        ++started;
        cpu_set_t placed;
        CPU_ZERO(&placed);
        ASSERT_EQ(0, sched_getaffinity(id, sizeof placed, &placed));
        EXPECT_EQ(listOf(cores), listOf(placed)) << "thread " << id;
    }
    EXPECT_GT(started, 0) << "the connection has a thread of its own";
}

}  // namespace
