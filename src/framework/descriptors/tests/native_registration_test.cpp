// First use of the native and unique descriptors in a fresh process: re-entrant creation, that
// concurrent first requests share one descriptor (F5), and that a descriptor another party
// registered first under the name is adopted unchanged. The tests run in this order and each
// checks that the registry is still in the state it needs (the framework's own class
// descriptors, registered before main, already ask for some natives).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/descriptors/GuidDescriptor.h"
#include "framework/descriptors/NativeDescriptor.h"
#include "framework/descriptors/PathDescriptor.h"
#include "framework/reflection/Descriptors.h"

namespace {

bool registered(char const* name) { return Descriptors::get(String(name)) != nullptr; }

TEST(NativeRegistration, ReentrantRequestsDuringCreationMakeNoSecondDescriptor) {
    // I16 and U16 list each other, as do the three 8-bit types: whichever was asked for first,
    // each name is held by the descriptor its helper returns, and each table refers to those.
    Descriptor const* i16 = DescriptorHelper<short>::getDescriptor();
    ASSERT_NE(i16, nullptr);
    struct Case {
        char const* name;
        Descriptor const* d;
    } cases[] = {{"I16", i16},
                 {"U16", DescriptorHelper<unsigned short>::getDescriptor()},
                 {"U8", DescriptorHelper<unsigned char>::getDescriptor()},
                 {"I8", DescriptorHelper<signed char>::getDescriptor()},
                 {"Char", DescriptorHelper<char>::getDescriptor()}};
    for (Case const& c : cases) EXPECT_EQ(Descriptors::get(String(c.name)), c.d) << c.name;
    auto const* table = dynamic_cast<NativeDescriptor<short> const*>(i16);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getImplicitCastCount(), 4);
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(table->hasImplicitCast(cases[i].d)) << cases[i].name;
}

// F5: first-use creation is serialised; racing threads all get the one descriptor.
TEST(NativeRegistration, F5_ConcurrentFirstUseMakesOneDescriptorPerType) {
    if (registered("F32") || registered("Guid")) GTEST_SKIP() << "F32 or Guid exists already";
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<Descriptor const*> f32(kThreads), s64(kThreads), guid(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            f32[t] = DescriptorHelper<float>::getDescriptor();
            s64[t] = DescriptorHelper<long long>::getDescriptor();
            guid[t] = GuidDescriptor::unique();
        });
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(f32[t], Descriptors::get(String("F32")));
        EXPECT_EQ(s64[t], Descriptors::get(String("S64")));
        EXPECT_EQ(guid[t], Descriptors::get(String("Guid")));
    }
    auto const* table = dynamic_cast<NativeDescriptor<float> const*>(f32[0]);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getImplicitCastCount(), 9);
}

TEST(NativeRegistration, ADescriptorRegisteredFirstUnderF64IsAdopted) {
    if (registered("F64")) GTEST_SKIP() << "F64 exists already";
    Descriptor* foreign = new Descriptor(String("F64"), nullptr);
    Descriptor const* d = DescriptorHelper<double>::getDescriptor();
    EXPECT_EQ(d, foreign);
    EXPECT_EQ(dynamic_cast<NativeDescriptor<double> const*>(d), nullptr);  // no casts registered into it
    EXPECT_EQ(DescriptorHelper<double>::getDescriptor(), foreign);
}

TEST(NativeRegistration, ADescriptorRegisteredFirstUnderPathIsAdopted) {
    if (registered("Path")) GTEST_SKIP() << "Path exists already";
    Descriptor* foreign = new Descriptor(String("Path"), nullptr);
    EXPECT_EQ(PathDescriptor::unique(), foreign);
    EXPECT_EQ(dynamic_cast<PathDescriptor const*>(PathDescriptor::unique()), nullptr);
}

}  // namespace
