// HashSet, HashMap and BiMap: bucket sizing, recycling on removal, lookups, and the
// "every item index in exactly one bucket" invariant under random use.
#include "system/BiMap.h"
#include "system/HashMap.h"
#include "system/HashSet.h"
#include "system/String.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Every index 0..n-1 stands in exactly one bucket, the one of its item's hash; nothing else does.
template <class Set>
::testing::AssertionResult isConsistent(Set const& set)
{
    int n = set.list.getCount();
    int buckets = set.hash.getCount();
    std::vector<int> seen(n, 0);
    for (int b = 0; b < buckets; ++b) {
        for (int i : set.hash[b]) {
            if (i < 0 || i >= n) return ::testing::AssertionFailure() << "stray index " << i;
            int expected = static_cast<int>(Set::TraitsType::getHash(set.list[i]) % static_cast<U32>(buckets));
            if (expected != b)
                return ::testing::AssertionFailure() << "index " << i << " in bucket " << b;
            ++seen[i];
        }
    }
    for (int i = 0; i < n; ++i)
        if (seen[i] != 1) return ::testing::AssertionFailure() << "index " << i << " seen " << seen[i];
    if (n > 0 && buckets == 0) return ::testing::AssertionFailure() << "items without buckets";
    return ::testing::AssertionSuccess();
}

TEST(HashSet, BucketsGrowAtTheStatedItemCounts)
{
    HashSet<int> set;
    EXPECT_EQ(set.getBucketCount(), 0);
    EXPECT_EQ(set.findBucket(5), -1);
    std::map<int, int> bucketsAfter;  // item number (1-based) -> bucket count after inserting it
    for (int i = 1; i <= 26; ++i) {
        ASSERT_NE(set.insertItem(i * 7), nullptr);
        bucketsAfter[i] = set.getBucketCount();
        ASSERT_TRUE(isConsistent(set));
    }
    EXPECT_EQ(bucketsAfter[1], 16);
    EXPECT_EQ(bucketsAfter[6], 16);
    EXPECT_EQ(bucketsAfter[7], 28);
    EXPECT_EQ(bucketsAfter[14], 28);
    EXPECT_EQ(bucketsAfter[15], 44);
    EXPECT_EQ(bucketsAfter[25], 44);
    EXPECT_EQ(bucketsAfter[26], 66);
}

TEST(HashSet, RemovalRecyclesUntilTheBucketsAreTooMany)
{
    HashSet<String> set;
    char const* names[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (char const* n : names) set.insertItem(String(n));
    ASSERT_EQ(set.getBucketCount(), 28);
    set.removeItem(String("g"));  // 7 items, 28 <= 30: recycled
    ASSERT_EQ(set.getCount(), 6);
    ASSERT_EQ(set.getBucketCount(), 28);

    // 6 items: 28 is not above 2*6+16, so the last item fills the freed place.
    set.removeItem(String("b"));
    EXPECT_EQ(set.getBucketCount(), 28);
    ASSERT_EQ(set.getCount(), 5);
    EXPECT_EQ(set[1], String("f"));
    EXPECT_TRUE(isConsistent(set));

    // 5 items: 28 > 26, so the gap closes in order and the buckets are rebuilt with 15.
    set.removeItem(String("a"));
    EXPECT_EQ(set.getBucketCount(), 15);
    ASSERT_EQ(set.getCount(), 4);
    EXPECT_EQ(set[0], String("f"));
    EXPECT_EQ(set[1], String("c"));
    EXPECT_EQ(set[2], String("d"));
    EXPECT_EQ(set[3], String("e"));
    EXPECT_TRUE(isConsistent(set));
}

TEST(HashSet, RemovingTheLastItemRenumbersNothing)
{
    HashSet<int> set;
    for (int i = 0; i < 5; ++i) set.insertItem(i);
    set.removeItem(4);
    ASSERT_EQ(set.getCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(set[i], i);
    EXPECT_TRUE(isConsistent(set));
    EXPECT_EQ(set.indexOf(4), -1);
}

TEST(HashSet, RemoveByAddressAndAbsentKeys)
{
    HashSet<String> set;
    set.removeItem(String("none"));  // no buckets: nothing happens
    set.insertItem(String("x"));
    set.insertItem(String("y"));
    set.insertItem(String("z"));
    set.removeItem(String("absent"));
    EXPECT_EQ(set.getCount(), 3);
    set.removeItem(set.findItem(String("x")));
    EXPECT_EQ(set.getCount(), 2);
    EXPECT_EQ(set.indexOf(String("x")), -1);
    EXPECT_GE(set.indexOf(String("y")), 0);
    EXPECT_GE(set.indexOf(String("z")), 0);
    EXPECT_TRUE(isConsistent(set));
}

TEST(HashSet, EntriesNotBelowTheItemCountAreIgnored)
{
    HashSet<int> set;
    set.insertItem(3);
    int b = set.findBucket(3);
    // A stale entry in front of the real one must be skipped, not read past the items.
    set.hash[b].insertItemAt(0, 57);
    EXPECT_EQ(set.indexOf(3), 0);
    EXPECT_EQ(set.findBucketItem(b, 3), 1);
}

TEST(HashSet, InsertingAnEqualItemAssignsIt)
{
    HashSet<String> set;
    String* a = set.insertItem(String("key"));
    String* b = set.insertItem(String("key"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(set.getCount(), 1);
}

TEST(HashMap, PresentKeyReplacesTheValueOnly)
{
    HashMap<String, String> map;
    for (int i = 0; i < 6; ++i) map.insertItem(String(std::to_string(i).c_str()), String("v"));
    int buckets = map.data.getBucketCount();
    auto* pair = map.insertItem(String("3"), String("new"));
    EXPECT_EQ(map.getCount(), 6);
    EXPECT_EQ(map.data.getBucketCount(), buckets);
    EXPECT_EQ(pair->index, String("3"));
    EXPECT_EQ(map.findItem(String("3"))->value, String("new"));
}

TEST(HashMap, FindItemGivesEndWhenAbsent)
{
    HashMap<String, int> map;
    EXPECT_EQ(map.findItem(String("a")), map.getEnd());  // no buckets
    map.insertItem(String("a"), 1);
    EXPECT_EQ(map.findItem(String("b")), map.getEnd());
    EXPECT_TRUE(map.hasItem(String("a")));
    // A C text hashes and compares like the String it spells.
    EXPECT_EQ(map.findItemLike("a")->value, 1);
}

TEST(HashMap, RandomUseMatchesAReferenceMap)
{
    std::mt19937 rng(12345);
    HashMap<int, String> map;
    std::map<int, std::string> model;
    for (int step = 0; step < 4000; ++step) {
        int key = static_cast<int>(rng() % 200) - 100;
        if (rng() % 3 == 0) {
            map.removeItem(key);
            model.erase(key);
        } else {
            std::string v = std::to_string(step);
            ASSERT_NE(map.insertItem(key, String(v.c_str())), nullptr);
            model[key] = v;
        }
        if (step % 97 == 0) {
            ASSERT_TRUE(isConsistent(map.data));
        }
    }
    ASSERT_TRUE(isConsistent(map.data));
    ASSERT_EQ(map.getCount(), static_cast<int>(model.size()));
    for (auto const& [k, v] : model) {
        auto* p = map.findItem(k);
        ASSERT_NE(p, map.getEnd());
        EXPECT_EQ(p->value, String(v.c_str()));
    }
    // Shrinking all the way back down keeps every lookup right.
    for (auto const& [k, v] : model) map.removeItem(k);
    EXPECT_EQ(map.getCount(), 0);
    EXPECT_LE(map.data.getBucketCount(), 16);
}

TEST(HashMap, CopyIsDeep)
{
    HashMap<String, String> a;
    a.insertItem(String("k"), String("v"));
    HashMap<String, String> b(a);
    a.insertItem(String("k"), String("changed"));
    EXPECT_EQ(b.findItem(String("k"))->value, String("v"));
    EXPECT_TRUE(isConsistent(b.data));
}

class BiMapTest : public ::testing::Test {
protected:
    ::testing::AssertionResult agrees()
    {
        if (bimap.forward.getCount() != bimap.backward.getCount())
            return ::testing::AssertionFailure() << "counts differ";
        for (auto const& p : bimap.forward) {
            int const* back = bimap.backward.findValue(p.value);
            if (back == nullptr || *back != p.index)
                return ::testing::AssertionFailure() << "no backward entry for " << p.index;
        }
        return ::testing::AssertionSuccess();
    }
    BiMap<int, String> bimap;
};

TEST_F(BiMapTest, InsertReplacesBothSides)
{
    EXPECT_TRUE(bimap.insert(1, String("a")));
    EXPECT_TRUE(bimap.insert(2, String("b")));
    EXPECT_TRUE(bimap.insert(1, String("c")));  // 1 loses "a"
    EXPECT_TRUE(bimap.insert(3, String("b")));  // "b" loses 2
    EXPECT_TRUE(agrees());
    EXPECT_EQ(bimap.getCount(), 2);
    EXPECT_EQ(*bimap.getLeft(1), String("c"));
    EXPECT_EQ(*bimap.getRight(String("b")), 3);
    EXPECT_FALSE(bimap.hasLeft(2));
    EXPECT_FALSE(bimap.hasRight(String("a")));
}

TEST_F(BiMapTest, RemovalsNeedBothDirections)
{
    bimap.insert(1, String("a"));
    bimap.insert(2, String("b"));
    bimap.removeLeft(1);
    bimap.removeRight(String("b"));
    EXPECT_EQ(bimap.getCount(), 0);
    EXPECT_TRUE(agrees());

    bimap.insert(5, String("x"));
    bimap.backward.removeItem(String("x"));  // break the pair on purpose
    bimap.removeLeft(5);
    EXPECT_TRUE(bimap.hasLeft(5));  // nothing removed from either map
    bimap.forward.insertItem(6, String("y"));
    bimap.removeRight(String("y"));
    EXPECT_TRUE(bimap.hasLeft(6));
}

}  // namespace
