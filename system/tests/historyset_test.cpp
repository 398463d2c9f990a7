// HistorySet: most-recent-first order with removals, and re-adding a present item (the two
// directions of its bimap must always agree).
#include "system/HistorySet.h"
#include "system/String.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Gives each test an empty history and compares it with plain strings, so a failure prints
// readable values.
class HistorySetTest : public ::testing::Test {
protected:
    ::testing::AssertionResult agrees()
    {
        // forward maps a number to an item and backward maps the item to its number. Equal counts
        // alone would miss a mismatch: if two numbers held the same item, backward could name only
        // one of them, and the other fails the twin check.
        auto& bimap = history.bimap;
        if (bimap.forward.getCount() != bimap.backward.getCount())
            return ::testing::AssertionFailure()
                   << "forward " << bimap.forward.getCount() << " backward " << bimap.backward.getCount();
        for (auto const& p : bimap.forward) {
            int const* back = bimap.backward.findValue(p.value);
            if (back == nullptr || *back != p.index)
                return ::testing::AssertionFailure() << "forward " << p.index << " has no twin";
        }
        return ::testing::AssertionSuccess();
    }
    // Items from the most recent to the oldest.
    std::vector<std::string> order()
    {
        std::vector<std::string> out;
        // first sets the cursor and next moves it on, so the same variable has to go through the
        // whole walk.
        int cursor = 0;
        for (String* s = history.first(cursor); s != nullptr; s = history.next(cursor))
            out.push_back(s->get());
        return out;
    }
    std::string last()
    {
        String* s = history.editLastItem();
        // An empty history yields null, which is turned into a text no test inserts.
        return s == nullptr ? "<null>" : s->get();
    }
    HistorySet<String> history;
};

TEST_F(HistorySetTest, LastItemFollowsAddsAndRemovals)
{
    EXPECT_EQ(last(), "<null>");
    history.insertItem(String("A"));
    history.insertItem(String("B"));
    EXPECT_EQ(last(), "B");
    history.removeLastItem();
    EXPECT_EQ(last(), "A");
    history.insertItem(String("B"));
    // Here the older item goes, so the newest must stay what it was.
    history.remove(String("A"));
    EXPECT_EQ(last(), "B");
    history.removeLastItem();
    EXPECT_EQ(last(), "<null>");
    history.removeLastItem();  // empty: nothing happens
    EXPECT_EQ(history.getCount(), 0);
    EXPECT_TRUE(agrees());
}

TEST_F(HistorySetTest, RemovingTheNewestSkipsBackToTheNextPresent)
{
    for (char const* s : {"A", "B", "C", "D"}) history.insertItem(String(s));
    // Taking out C before D leaves two neighbouring gaps at the new end, and the step back to B
    // has to cross both.
    history.remove(String("C"));
    history.remove(String("D"));
    EXPECT_EQ(last(), "B");
    EXPECT_EQ(order(), (std::vector<std::string>{"B", "A"}));
    history.insertItem(String("E"));
    EXPECT_EQ(order(), (std::vector<std::string>{"E", "B", "A"}));
}

TEST_F(HistorySetTest, ReinsertingAPresentItemMakesItTheNewest)
{
    history.insertItem(String("A"));
    history.insertItem(String("B"));
    history.insertItem(String("C"));
    // A moves to the front instead of appearing twice: the count stays 3 and the order turns from
    // C, B, A into A, C, B.
    String* a = history.insertItem(String("A"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(*a, String("A"));
    EXPECT_TRUE(agrees());
    EXPECT_EQ(history.getCount(), 3);
    EXPECT_EQ(order(), (std::vector<std::string>{"A", "C", "B"}));
    // Removing it removes it everywhere: no stale number is left in forward.
    history.remove(String("A"));
    EXPECT_TRUE(agrees());
    EXPECT_EQ(order(), (std::vector<std::string>{"C", "B"}));
    history.insertItem(String("C"));  // already the newest
    EXPECT_TRUE(agrees());
    EXPECT_EQ(order(), (std::vector<std::string>{"C", "B"}));
}

TEST_F(HistorySetTest, RandomUseMatchesAReferenceOrder)
{
    // The fixed seed repeats the same steps on every run. With 40 names over 3000 steps,
    // re-insertions and removals of absent items both come up often.
    std::mt19937 rng(7);
    std::vector<std::string> model;  // most recent first
    for (int step = 0; step < 3000; ++step) {
        std::string item = "i" + std::to_string(rng() % 40);
        switch (rng() % 4) {
        case 0:
        case 1:
            ASSERT_NE(history.insertItem(String(item.c_str())), nullptr);
            // Erasing before inserting at the front keeps each name once in the model, as a
            // re-insertion must in the history.
            model.erase(std::remove(model.begin(), model.end(), item), model.end());
            model.insert(model.begin(), item);
            break;
        case 2:
            history.remove(String(item.c_str()));
            model.erase(std::remove(model.begin(), model.end(), item), model.end());
            break;
        default:
            history.removeLastItem();
            // The history accepts a removal when empty, but erasing begin() of an empty vector is
            // undefined, so the model needs the guard.
            if (!model.empty()) model.erase(model.begin());
            break;
        }
        if (step % 50 == 0) {
            ASSERT_TRUE(agrees()) << "step " << step;
            ASSERT_EQ(order(), model) << "step " << step;
        }
    }
    // The last check inside the loop is at step 2950; this one covers the 49 steps after it.
    ASSERT_TRUE(agrees());
    EXPECT_EQ(order(), model);
    EXPECT_EQ(last(), model.empty() ? "<null>" : model.front());
}

}  // namespace
