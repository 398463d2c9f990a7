// The sink table: 32 entries that only grow, filled while other threads log.
#include "system/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CountingSink {
    std::atomic<int> lines{0};
    Status write(int, unsigned, String const&) {
        ++lines;
        return Status(0);
    }
};

TEST(LogTableTest, FillsUpToThirtyTwoSinksWhileOthersLog) {
    Log::disable(String("console"), String("*"), 15);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t) {
        loggers.emplace_back([&] {
            while (!stop) Log::info("table %0", 1);
        });
    }
    static CountingSink sinks[40];
    int registered = 0;
    for (int i = 0; i < 40; ++i) {
        Log::logDelegate d;
        d.write.bindTo(&sinks[i], &CountingSink::write);
        if (Log::delegateRegister(String(("sink" + std::to_string(i)).c_str()), d) != STATUS_SUCCESS) break;
        ++registered;
    }
    stop = true;
    for (std::thread& t : loggers) t.join();

    // The console holds one entry, and the TAVO_LOG_FILE sink one more when it is set.
    char const* file = std::getenv("TAVO_LOG_FILE");
    EXPECT_EQ(registered, file != nullptr && *file != '\0' ? 30 : 31);
    Log::logDelegate d;
    d.write.bindTo(&sinks[39], &CountingSink::write);
    EXPECT_EQ(int(Log::delegateRegister(String("one too many"), d)), -1);

    for (int i = 0; i < registered; ++i) sinks[i].lines = 0;
    Log::info("after the table is full");
    for (int i = 0; i < registered; ++i) EXPECT_EQ(sinks[i].lines.load(), 1) << "sink " << i;
    EXPECT_EQ(sinks[39].lines.load(), 0);

    // Filters still work on a full table, by name.
    EXPECT_EQ(int(Log::disable(String("sink3"), String("*"), 15)), 0);
    Log::info("sink3 no longer gets this");
    EXPECT_EQ(sinks[3].lines.load(), 1);
    EXPECT_EQ(sinks[4].lines.load(), 2);
}

}  // namespace
