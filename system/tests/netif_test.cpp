// NetworkInterfaceManager: the TAVO_PUBLIC_IP override (with invalid entries), the interface
// filter (up, IPv4, not loopback, in order) through a fake enumeration, and the 127.0.0.1
// fallback.
#include "system/NetworkInterfaceManager.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

struct FakeInterface {
    char const* name;
    char const* address;
    bool up;
    bool loopback;
};

// The table is read at enumeration time, so a change to it shows only after the manager enumerates
// again. Entries hold plain pointers, and the texts must outlive their use.
std::vector<FakeInterface> gFake;
bool gFakeFails = false;

Status fakeEnumerate(NetworkInterfaceManager::InterfaceList& list)
{
    // Failure is reported before the list is touched, so the caller sees an error together with an
    // unchanged list.
    if (gFakeFails) return STATUS_FAILURE;
    for (FakeInterface const& f : gFake) {
        // Each enumeration builds new entries, so lists from different refreshes do not share
        // objects that one of them might change.
        Tavo::SharedPtr<NetworkInterface> entry(new NetworkInterface());
        entry->mName = f.name;
        entry->mAddress = f.address;
        entry->mUp = f.up;
        entry->mLoopback = f.loopback;
        list.pushBackItem(entry);
    }
    return STATUS_SUCCESS;
}

class NetworkInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* v = getenv("TAVO_PUBLIC_IP");
        // Remembers whether the variable was set at all, because an empty value and a missing one
        // must be restored differently. The text is copied, since a later setenv can invalidate
        // the pointer from getenv.
        mHad = v != nullptr;
        if (mHad) mOld = v;
        gFake.clear();
        gFakeFails = false;
        NetworkInterfaceManager::setEnumerator(&fakeEnumerate);
    }
    void TearDown() override
    {
        if (mHad)
            setenv("TAVO_PUBLIC_IP", mOld.c_str(), 1);
        else
            unsetenv("TAVO_PUBLIC_IP");
        NetworkInterfaceManager::setEnumerator(nullptr);
        // Drops the tables filled from the fake, so the next test does not see them. The fake
        // enumerator is removed first, so a later first use cannot call it.
        NetworkInterfaceManager::edit().uninitialize();
    }
    static std::vector<std::string> ips()
    {
        std::vector<std::string> out;
        for (String const& s : NetworkInterfaceManager::edit().getPublicIpList()) out.push_back(s.get());
        return out;
    }
    bool mHad = false;
    std::string mOld;
};

TEST_F(NetworkInterfaceTest, OverrideReplacesTheEnumeration)
{
    gFake = {{"eth0", "10.1.2.3", true, false}};
    setenv("TAVO_PUBLIC_IP", " 192.0.2.1, 192.0.2.2 ,192.0.2.1", 1);
    NetworkInterfaceManager::edit().initialize();
    EXPECT_EQ(ips(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
    EXPECT_STREQ(NetworkInterfaceManager::edit().getFirstPublicIp(false).get(), "192.0.2.1");
}

TEST_F(NetworkInterfaceTest, InvalidOverrideEntriesAreSkipped)
{
    gFake = {{"eth0", "10.1.2.3", true, false}};
    // One usable address stands among a text with a slash, one with a colon, an empty entry and an
    // address whose first number exceeds 255. The bad ones are skipped without discarding the
    // rest.
    setenv("TAVO_PUBLIC_IP", "evil/host,192.0.2.7,a:b,,999.1.1.1", 1);
    NetworkInterfaceManager::edit().initialize();
    EXPECT_EQ(ips(), (std::vector<std::string>{"192.0.2.7"}));
    // Nothing usable: the interfaces decide.
    setenv("TAVO_PUBLIC_IP", "not-an-address", 1);
    // Passing true forces a refresh, which reads the variable again; without it the address from
    // the previous setting would still be returned.
    EXPECT_STREQ(NetworkInterfaceManager::edit().getFirstPublicIp(true).get(), "10.1.2.3");
}

TEST_F(NetworkInterfaceTest, PublicMeansUpIPv4NotLoopbackInOrder)
{
    unsetenv("TAVO_PUBLIC_IP");
    gFake = {{"lo", "127.0.0.1", true, true},
             {"eth1", "10.0.0.9", true, false},
             {"eth2", "10.0.0.5", false, false},
             {"eth0", "10.0.0.1", true, false},
             {"eth0", "10.0.0.9", true, false}};
    NetworkInterfaceManager::edit().initialize();
    // lo is dropped as loopback and eth2 because it is down. The second eth0 entry repeats an
    // address already taken from eth1, so two addresses remain, in enumeration order. The
    // interface list itself keeps all five entries.
    EXPECT_EQ(ips(), (std::vector<std::string>{"10.0.0.9", "10.0.0.1"}));
    EXPECT_EQ(NetworkInterfaceManager::edit().getInterfaces().getCount(), 5);
    // refresh enumerates again.
    gFake = {{"eth3", "10.0.0.3", true, false}};
    EXPECT_STREQ(NetworkInterfaceManager::edit().getFirstPublicIp(false).get(), "10.0.0.9");
    EXPECT_STREQ(NetworkInterfaceManager::edit().getFirstPublicIp(true).get(), "10.0.0.3");
}

TEST_F(NetworkInterfaceTest, LoopbackFallback)
{
    unsetenv("TAVO_PUBLIC_IP");
    gFake = {{"lo", "127.0.0.1", true, true}, {"eth0", "10.0.0.1", false, false}};
    NetworkInterfaceManager::edit().initialize();
    EXPECT_EQ(ips(), (std::vector<std::string>{"127.0.0.1"}));
    gFakeFails = true;
    // A failed enumeration ends in the same fallback as one that finds no usable interface, so
    // callers get an address in both cases.
    EXPECT_STREQ(NetworkInterfaceManager::edit().getFirstPublicIp(true).get(), "127.0.0.1");
}

TEST_F(NetworkInterfaceTest, UninitializeThenFirstUseInitialises)
{
    setenv("TAVO_PUBLIC_IP", "192.0.2.9", 1);
    NetworkInterfaceManager::edit().uninitialize();
    // There is no initialize call here: asking for the list must fill the tables by itself.
    EXPECT_EQ(ips(), (std::vector<std::string>{"192.0.2.9"}));
}

// A refresh on an address change empties and refills the tables while connection threads walk the
// list: each reader must hold a list of its own.
TEST_F(NetworkInterfaceTest, ReadersWalkTheirOwnListWhileAnotherThreadRefreshes)
{
    unsetenv("TAVO_PUBLIC_IP");
    for (int i = 0; i < 64; ++i) {
        // Static because gFake stores only the pointers, and the refreshing thread reads them long
        // after this iteration has ended.
        static char names[64][16];
        static char addresses[64][20];
        std::snprintf(names[i], sizeof(names[i]), "eth%d", i);
        std::snprintf(addresses[i], sizeof(addresses[i]), "10.7.%d.%d", i, i + 1);
        gFake.push_back({names[i], addresses[i], true, false});
    }
    NetworkInterfaceManager::edit().initialize();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // gFake is complete before this thread starts and stays unchanged until it is joined, so both
    // threads may read it without a lock. Nothing before the join may leave the test early, as
    // destroying a joinable thread ends the program.
    std::thread refresher([&] {
        while (!stop) NetworkInterfaceManager::edit().getFirstPublicIp(true);
    });
    // Bounded in time too: the sanitizer builds run far slower and see the race at once.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (int round = 0; round < 20000 && std::chrono::steady_clock::now() < until; ++round) {
        List<String> const& list = NetworkInterfaceManager::edit().getPublicIpList();
        int count = 0;
        for (String const& ip : list) {
            // A list seen halfway through a refill would show up as a foreign text here or as a
            // count other than 64 below.
            if (std::strncmp(ip.get(), "10.7.", 5) != 0) ++bad;
            ++count;
        }
        if (count != 64) ++bad;
    }
    stop = true;
    refresher.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(NetworkInterfaceSystem, RealEnumerationAndTestEnvironment)
{
    NetworkInterfaceManager::InterfaceList list;
    EXPECT_EQ(NetworkInterfaceManager::enumerateSystemInterfaces(list), STATUS_SUCCESS);
    bool loopback = false;
    // Only the loopback entry is required, since the other interfaces depend on the machine that
    // runs the test.
    for (auto const& e : list) loopback = loopback || (e->mLoopback && e->mAddress == "127.0.0.1");
    EXPECT_TRUE(loopback);
    // Tests run with TAVO_PUBLIC_IP=127.0.0.1, so no object traffic leaves the loopback.
    char const* v = getenv("TAVO_PUBLIC_IP");
    if (v != nullptr && std::string(v) == "127.0.0.1") {
        // Tables filled earlier are dropped so that the next call reads the variable again.
        NetworkInterfaceManager::edit().uninitialize();
        EXPECT_STREQ(NetworkInterfaceManager::edit().getFirstPublicIp(false).get(), "127.0.0.1");
    }
}

}  // namespace
