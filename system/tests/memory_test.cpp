// Memory and createNew: raw helpers (rawCopy's source-count-destination order), tracked and
// untracked allocation, TAVO_NEW with plain delete (also for an over-aligned type), the dump.
#include "system/Memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "system/Atomic.h"
#include "system/String.h"

namespace {

// Checks raw buffers, createNew, TAVO_NEW and the text dump by reading back bytes, counts and
// output. The tracked counts belong to the whole process and a delete does not lower them. Most
// checks therefore take the count first and compare the difference, and each test that counts uses
// labels of its own, so that it does not disturb the others.
TEST(Memory, RawHelpers)
{
    unsigned char* buffer = static_cast<unsigned char*>(Memory::allocateBuffer(16));
    ASSERT_NE(buffer, nullptr);
    const unsigned char source[4] = {1, 2, 3, 4};
    Memory::zeroRange(buffer, 16);
    Memory::rawCopy(source, 4, buffer + 2);  // source, count, destination
    const unsigned char expected[8] = {0, 0, 1, 2, 3, 4, 0, 0};
    EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);
    Memory::release(buffer);
    Memory::release(nullptr);
    EXPECT_EQ(Memory::allocateBuffer(0), nullptr);
}

struct Counted {
    explicit Counted(int v) : value(v) {}
    virtual ~Counted() {}
    int value;
};
// An alignment of 128 exceeds what ordinary operator new promises on common platforms, so the
// compiler picks the aligned delete for this type. The allocation behind TAVO_NEW has to match
// that.
struct alignas(128) Wide {
    Atomic flag{5};
};

TEST(Memory, FlagOneIsTrackedPerLabelAndFlagZeroIsNot)
{
    U64 before = Memory::getTrackedCount("memory_test tracked");
    void* a = createNew(24, 1, "memory_test tracked", __FILE__, __LINE__);
    // The label is a String here and a literal above, yet both land in one count: labels are
    // matched by their text, not by address.
    void* b = createNew(24, 1, String("memory_test tracked"), __FILE__, __LINE__);
    void* c = createNew(24, 0, "memory_test untracked", __FILE__, __LINE__);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(Memory::getTrackedCount("memory_test tracked") - before, 2u);
    EXPECT_EQ(Memory::getTrackedCount("memory_test untracked"), 0u);
    ::operator delete(a);
    ::operator delete(b);
    ::operator delete(c);
}

TEST(Memory, TavoNewObjectsAreDeletedWithPlainDelete)
{
    U64 before = Memory::getTrackedCount("memory_test object");
    Counted* object = TAVO_NEW("memory_test object", Counted, 9);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->value, 9);
    delete object;
    Wide* wide = TAVO_NEW("memory_test object", Wide);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 128, 0u);
    EXPECT_EQ(wide->flag.get(), 5);
    delete wide;
    EXPECT_EQ(Memory::getTrackedCount("memory_test object") - before, 2u);
}

TEST(Memory, ConcurrentTrackingCountsEveryAllocation)
{
    U64 before = Memory::getTrackedCount("memory_test concurrent");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // Four threads of 500 allocations share one label and one site; an update lost between
            // threads would leave the difference below 2000.
            for (int i = 0; i < 500; ++i) ::operator delete(createNew(8, 1, "memory_test concurrent", "f", 1));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Memory::getTrackedCount("memory_test concurrent") - before, 2000u);
}

TEST(Memory, DumpWritesOneLinePerSite)
{
    ::operator delete(createNew(8, 1, "memory_test dump", "some/file.cpp", 77));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string text;
    // A pipe holds a limited amount, so the dump is drained while it is written; without this
    // thread a long dump would block for good.
    std::thread reader([&] {
        char chunk[4096];
        ssize_t n;
        while ((n = read(fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
    });
    EXPECT_EQ(int(Memory::dumpTracked(fds[1])), 0);
    // Closing the write end is what ends the read loop; joining before it would hang.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    // Searched for rather than compared whole, since the other tests' sites may be in the dump
    // too.
    EXPECT_NE(text.find("1 memory_test dump some/file.cpp:77\n"), std::string::npos) << text;
    EXPECT_EQ(int(Memory::dumpTracked(-1)), -1);
}

}  // namespace
