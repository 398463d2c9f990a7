// Documents decoded on several threads at once, as a node decodes the registrations of sessions on
// its connection threads: top-level lists (whose decoding links a field to the list's descriptor)
// and objects with links into one root, placeholders included. Run under the thread sanitizer to
// see the ring changes serialised; every run also checks that no thread deadlocks or loses a link.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "formats_fixture.h"
#include "framework/formats/ObjectLoader.h"
#include "framework/formats/SingleValueLoader.h"
#include "framework/reflection/Context.h"
#include "system/StringStream.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 40;

TEST(ConcurrentDecode, TopLevelListsOfOneTypeDecodeOnManyThreads) {
    DescriptorHelper<List<String>>::getDescriptor();
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &ok] {
            for (int r = 0; r < kRounds; ++r) {
                List<String> words;
                Instance target(&words, DescriptorHelper<List<String>>::getDescriptor());
                String text = String::format("TAVO-1.0 Object\nList<String> {\n  a%0\n  b%1\n}", t, r);
                if (SingleValueLoader::loadText(text, target, String("text")) == STATUS_SUCCESS &&
                    words.getCount() == 2 && words[1] == String::format("b%0", r))
                    ++ok[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[t], kRounds) << "thread " << t;
}

TEST(ConcurrentDecode, ObjectsWithLinksIntoOneRootDecodeOnManyThreads) {
    Target::getClassDescriptor();
    Holder::getClassDescriptor();
    Objects root{String("croot")};
    Context context;
    context.set(&root, String());
    Target* shared = makeTarget(root, "shared", 1);
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &ok, &root, &context, shared] {
            for (int r = 0; r < kRounds; ++r) {
                // A link to the shared target, and one to an object that does not exist yet and is
                // then registered, so its placeholder's links move while other threads link.
                String text = String::format(
                    "TAVO-1.0 Object\nHolder {\n  name=h%0_%1\n  target=shared\n  targets {\n    shared\n    late%0_%1\n  }\n}",
                    t, r);
                StringStream stream(&text);
                Holder const* h = static_cast<Holder const*>(
                    ObjectLoader::loadWithFormat(&stream, String("text"), &context));
                if (h == nullptr || h->target.get() != shared || h->targets.getCount() != 2) continue;
                String late = String::format("late%0_%1", t, r);
                Target* made = makeTarget(root, late.get(), r);
                if (h->targets[0].get() == shared && h->targets[1].get() == made) ++ok[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[t], kRounds) << "thread " << t;
    root.deleteAllObjects();
}

// Decoders link to objects that another thread registers meanwhile: each registration moves the
// links of a placeholder that decoders are still creating links to. A link must never stay empty:
// not when the object arrives between the decoder's look-up and its placeholder, nor when the
// placeholder is handed over while the decoder sets the link to it.
TEST(ConcurrentDecode, LinksToPlaceholdersDecodeWhileTheObjectsAreRegistered) {
    Target::getClassDescriptor();
    Holder::getClassDescriptor();
    Objects root{String("proot")};
    Context context;
    context.set(&root, String());
    std::vector<Holder const*> loaded[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &loaded, &context] {
            for (int r = 0; r < kRounds; ++r) {
                String text = String::format(
                    "TAVO-1.0 Object\nHolder {\n  name=q%0_%1\n  target=p%1\n  targets {\n    p%1\n    p%2\n  }\n}", t, r,
                    r + 1);
                StringStream stream(&text);
                loaded[t].push_back(static_cast<Holder const*>(
                    ObjectLoader::loadWithFormat(&stream, String("text"), &context)));
            }
        });
    }
    std::vector<Target*> made;
    std::thread registrar([&root, &made] {
        for (int r = 0; r <= kRounds; ++r) made.push_back(makeTarget(root, String::format("p%0", r).get(), r));
    });
    for (std::thread& th : threads) th.join();
    registrar.join();
    // Every link reads the real object, whichever came first, the link or the object.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(static_cast<int>(loaded[t].size()), kRounds);
        for (int r = 0; r < kRounds; ++r) {
            Holder const* h = loaded[t][static_cast<size_t>(r)];
            ASSERT_NE(h, nullptr) << t << " " << r;
            EXPECT_EQ(h->target.get(), made[static_cast<size_t>(r)]);
            ASSERT_EQ(h->targets.getCount(), 2);
            EXPECT_EQ(h->targets[0].get(), made[static_cast<size_t>(r)]);
            EXPECT_EQ(h->targets[1].get(), made[static_cast<size_t>(r + 1)]);
        }
    }
    root.deleteAllObjects();
}

}  // namespace
