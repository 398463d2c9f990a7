// Typed links made, copied and re-pointed on several threads while another thread keeps moving the
// rings they join (as placeholder replacement does when the awaited object is registered): every
// link's cached pointer must end equal to its ring's target. Under the thread sanitizer the cache
// refresh of a link is seen to be made under the ring lock. Nothing here may deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include "framework/reflection/Link.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/PlaceHolder.h"

namespace {

constexpr int kThreads = 4;
constexpr int kLinksPerThread = 400;

TEST(LinkThreads, CachedTargetsFollowRingMovesMadeOnAnotherThread)
{
    Object first(String("first"));
    Object second(String("second"));
    std::atomic<bool> done{false};
    // Moves every link of one object to the other and back, as long as links are being made.
    std::thread mover([&] {
        while (!done.load()) {
            first.links.replaceObject(&second);
            second.links.replaceObject(&first);
        }
    });
    std::vector<std::deque<Link<Object>>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &made, &first, &second] {
            std::deque<Link<Object>>& mine = made[static_cast<size_t>(t)];
            for (int i = 0; i < kLinksPerThread; ++i) {
                switch (i % 3) {
                case 0: mine.emplace_back(&first); break;            // from a pointer
                case 1: mine.emplace_back(mine.back()); break;       // a copy of a link
                default:                                             // re-pointed
                    mine.emplace_back();
                    mine.back() = (i % 2) ? &second : &first;
                    break;
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    done.store(true);
    mover.join();
    int total = 0;
    for (std::deque<Link<Object>> const& mine : made) {
        for (Link<Object> const& link : mine) {
            ASSERT_NE(link.getTarget(), nullptr);
            EXPECT_EQ(link.get(), link.getTarget());
            ++total;
        }
    }
    EXPECT_EQ(total, kThreads * kLinksPerThread);
    EXPECT_EQ(first.links.getCount() + second.links.getCount(), total);
    made.clear();
    EXPECT_EQ(first.links.getCount() + second.links.getCount(), 0);
}

// The walks that look for a special link in an object's ring (is a retired placeholder kept by a
// container; does a history already hold the object) meet links made and dropped on other threads.
TEST(LinkThreads, RingWalksMeetLinksMadeAndDroppedOnOtherThreads)
{
    Objects root{String("walks")};
    PlaceHolder* awaited = new PlaceHolder();
    ASSERT_EQ(int(awaited->addToRoot(&root, Name("awaited"))), 0);
    Object* named = new Object();
    ASSERT_EQ(int(named->addToRoot(&root, Name("named"))), 0);
    // The root's own links: its history's.
    int awaitedBefore = awaited->links.getCount();
    int namedBefore = named->links.getCount();
    std::atomic<bool> done{false};
    std::thread walker([&] {
        while (!done.load()) {
            EXPECT_FALSE(Objects::isHeldOutsideIndex(awaited));
            // Leaving and entering the index walk the object's ring for its history link.
            EXPECT_TRUE(root.removeEntryOf(named, named->name));
            EXPECT_EQ(root.addObject(named), STATUS_SUCCESS);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([awaited, named] {
            for (int i = 0; i < kLinksPerThread; ++i) {
                Link<Object> toAwaited(awaited);
                Link<Object> toNamed(named);
                Link<Object> copy(toNamed);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    done.store(true);
    walker.join();
    EXPECT_EQ(awaited->links.getCount(), awaitedBefore);
    EXPECT_EQ(named->links.getCount(), namedBefore);
    root.deleteAllObjects();
}

}  // namespace

namespace {

// Untyped ring members leave their ring in their own destructor: made and dropped on several
// threads at once, the ring keeps exactly the members still alive.
TEST(LinkThreads, PlainNodesLeaveTheRingWholeWhenDroppedOnSeveralThreads)
{
    Object target;
    int before = target.links.getCount();
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&target, &ready] {
                std::deque<LinkNode> nodes;
                for (int i = 0; i < kLinksPerThread; ++i) nodes.emplace_back(&target);
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                while (!nodes.empty()) nodes.pop_back();
            });
        }
        for (std::thread& th : threads) th.join();
        ASSERT_EQ(target.links.getCount(), before) << "round " << round;
    }
    // The ring is still a ring: walking it forwards and backwards comes home.
    LinkNode last(&target);
    int forwards = 0;
    for (LinkNode const* n = last.getNext(); n != &last && forwards <= kThreads * kLinksPerThread; n = n->getNext()) ++forwards;
    int backwards = 0;
    for (LinkNode const* n = last.getBack(); n != &last && backwards <= kThreads * kLinksPerThread; n = n->getBack()) ++backwards;
    EXPECT_EQ(forwards, backwards);
    EXPECT_EQ(target.links.getCount(), before + 1);
}

}  // namespace

namespace {

// Links made and dropped on several threads while another thread keeps moving their ring (to the
// other object, or cutting it): an empty link is dropped without the ring lock, so a link the move
// is passing on to the other ring, or is still refreshing, must never look empty to its owner.
// Every ring ends with only its anchor, walked whole both ways.
TEST(LinkThreads, LinksDroppedWhileTheirRingMovesLeaveNoMemberBehind)
{
    struct Case {
        char const* what;
        bool cut;  // the mover cuts the ring instead of moving it to the other object
    };
    for (Case const& c : {Case{"moved between two objects", false}, Case{"cut", true}}) {
        Object first(String("first"));
        Object second(String("second"));
        std::atomic<bool> done{false};
        std::thread mover([&] {
            while (!done.load()) {
                first.links.replaceObject(c.cut ? nullptr : &second);
                second.links.replaceObject(c.cut ? nullptr : &first);
            }
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&first, &second] {
                for (int round = 0; round < 5; ++round) {
                    std::deque<Link<Object>> mine;
                    for (int i = 0; i < kLinksPerThread / 4; ++i) {
                        mine.emplace_back(i % 2 ? &first : &second);
                        mine.emplace_back(mine.back());
                    }
                    while (!mine.empty()) mine.pop_front();
                }
            });
        }
        for (std::thread& th : threads) th.join();
        done.store(true);
        mover.join();
        for (Object const* o : {&first, &second}) {
            EXPECT_EQ(o->links.getCount(), 0) << c.what;
            EXPECT_EQ(o->links.getNext(), &o->links) << c.what;
            EXPECT_EQ(o->links.getBack(), &o->links) << c.what;
        }
    }
}

}  // namespace
