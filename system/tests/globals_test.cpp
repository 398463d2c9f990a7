// Globals and Global<T>: never null, the first publisher wins (also under concurrent set),
// concurrent first uses of a Global make exactly one object, and a Global uses an object that
// was registered before it.
#include "system/Global.h"
#include "system/Globals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "system/String.h"

namespace {

// The registry lives as long as the process; fresh keys keep repeated runs independent.
String freshKey(char const* stem) {
    static int run = 0;
    String key("globals_test.");
    key.append(stem);
    key.append('.');
    for (int n = ++run; n > 0; n /= 10) key.append(char('0' + n % 10));
    return key;
}

TEST(Globals, FirstPublisherWins)
{
    ASSERT_NE(Globals::getInstance(), nullptr);
    static int first = 1, second = 2;
    String key = freshKey("first");
    EXPECT_EQ(Globals::get(key.get()), nullptr);
    EXPECT_EQ(Globals::set(key.get(), &first), &first);
    EXPECT_EQ(Globals::set(key, &second), &first);
    EXPECT_EQ(Globals::getInstance()->get(key), &first);
    String nullKey = freshKey("null");
    EXPECT_EQ(Globals::set(nullKey, nullptr), nullptr);  // null registers nothing
    EXPECT_EQ(Globals::set(nullKey, &second), &second);
    // Without a creator a missing object stays missing.
    String uncreated = freshKey("uncreated");
    EXPECT_EQ(Globals::getOrCreate(uncreated, nullptr), nullptr);
    EXPECT_EQ(Globals::get(uncreated), nullptr);
}

TEST(Globals, ConcurrentSetsAgreeOnOneObject)
{
    for (int round = 0; round < 20; ++round) {
        String key = freshKey("race");
        const int kThreads = 8;
        static int objects[kThreads];
        void* got[kThreads];
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                while (!go) {
                }
                got[i] = Globals::set(key, &objects[i]);
            });
        go = true;
        for (auto& t : threads) t.join();
        void* winner = Globals::get(key);
        ASSERT_NE(winner, nullptr);
        for (void* g : got) EXPECT_EQ(g, winner);
    }
}

std::atomic<int> gMade{0};
struct Registry {
    Registry() { ++gMade; }
    int value = 42;
};
Registry* registry() {
    static Global<Registry> global("globals_test.registry");
    return global.get();
}

TEST(Global, ConcurrentFirstUsesMakeExactlyOneObject)
{
    std::atomic<bool> go{false};
    Registry* got[8];
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            while (!go) {
            }
            got[i] = registry();
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(gMade.load(), 1);
    for (Registry* r : got) EXPECT_EQ(r, got[0]);
    EXPECT_EQ(Globals::get("globals_test.registry"), got[0]);
    EXPECT_EQ(registry()->value, 42);
}

struct Preset {
    int value = 0;
};
TEST(Global, UsesTheObjectAnotherModuleRegistered)
{
    static Preset theirs{7};
    Globals::set("globals_test.preset", &theirs);
    Global<Preset> mine("globals_test.preset");
    EXPECT_EQ(mine.get(), &theirs);
    EXPECT_EQ(mine->value, 7);
}

// A Global whose constructor reaches another Global (nested first use).
struct Inner {
    int value = 3;
};
Inner* inner() {
    static Global<Inner> g("globals_test.inner");
    return g.get();
}
struct Outer {
    Inner* seen = inner();
};
TEST(Global, CreationMayReachOtherGlobals)
{
    static Global<Outer> outer("globals_test.outer");
    ASSERT_NE(outer.get(), nullptr);
    EXPECT_EQ(outer.get()->seen, inner());
}

}  // namespace
