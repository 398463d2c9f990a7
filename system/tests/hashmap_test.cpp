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

// Every index 0..n-1 stands in exactly one bucket, the one of its item's hash, under that hash;
// each bucket's chain ends with -1 and nothing else is reachable.
template <class Set>
::testing::AssertionResult isConsistent(Set const& set)
{
    int n = set.list.getCount();
    int buckets = set.heads.getCount();
    if (set.chains.getCount() != n) return ::testing::AssertionFailure() << "chains " << set.chains.getCount();
    std::vector<int> seen(n, 0);
    for (int b = 0; b < buckets; ++b) {
        int steps = 0;
        for (int i = set.heads[b]; i != -1; i = set.chains[i].next) {
            if (i < 0 || i >= n) return ::testing::AssertionFailure() << "stray index " << i;
            if (++steps > n) return ::testing::AssertionFailure() << "bucket " << b << " loops";
            U32 h = Set::TraitsType::getHash(set.list[i]);
            if (set.chains[i].hash != h) return ::testing::AssertionFailure() << "index " << i << " stale hash";
            if (static_cast<int>(h % static_cast<U32>(buckets)) != b)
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

// Items whose equality is checked against their own address: a comparison with anything that
// is not a stored item fails the test.
struct Probe {
    int key;
    bool operator==(Probe const& o) const { return key == o.key; }
};
// Hashes by key modulo M (0: the key itself), so that tests can crowd one bucket.
template <U32 M>
struct ProbeTraits : HashTraits {
    inline static Probe const* begin = nullptr;
    inline static Probe const* end = nullptr;
    inline static int strays = 0;
    inline static int compares = 0;
    static U32 getHash(int key) { return M == 0 ? static_cast<U32>(key) : static_cast<U32>(key) % M; }
    static U32 getHash(Probe const& p) { return getHash(p.key); }
    static bool areEqual(Probe const& item, int key)
    {
        ++compares;
        if (&item < begin || &item >= end) ++strays;
        return item.key == key;
    }
    static bool areEqual(Probe const& item, Probe const& other) { return areEqual(item, other.key); }
    static void watch(Probe const* first, Probe const* last)
    {
        begin = first;
        end = last;
        strays = 0;
        compares = 0;
    }
};
typedef ProbeTraits<4> CrowdedTraits;
typedef ProbeTraits<0> IdentityTraits;

TEST(HashSet, EntriesNotBelowTheItemCountAreNeverRead)
{
    HashSet<Probe, CrowdedTraits> set;
    set.insertItem(Probe{3});
    set.insertItem(Probe{7});  // same bucket and hash as 3, after it
    int b = set.findBucket(3);
    ASSERT_EQ(set.heads[b], 0);
    ASSERT_EQ(set.chains[0].next, 1);
    // Room behind both arrays, with a chain entry at 57 that a walk past the count would take.
    ASSERT_TRUE(set.list.reserve(64) && set.chains.reserve(64));
    set.chains.getBegin()[57] = HashSetChain{-1, CrowdedTraits::getHash(7)};
    CrowdedTraits::watch(set.getBegin(), set.getEnd());
    // A stale index past the items where the chain goes on ends the walk without reading it.
    set.chains[0].next = 57;
    EXPECT_EQ(set.indexOf(3), 0);
    EXPECT_EQ(set.indexOf(7), -1);
    EXPECT_EQ(set.findBucketItem(b, 7), -1);
    set.heads[b] = -7;
    EXPECT_EQ(set.indexOf(3), -1);
    EXPECT_EQ(set.findBucketItem(b, 3), -1);
    set.removeItem(3);  // nothing to find, nothing removed
    EXPECT_EQ(set.getCount(), 2);
    EXPECT_EQ(CrowdedTraits::strays, 0);
    // A rebuild repairs the buckets from the items.
    ASSERT_TRUE(set.rehashItems(set.getBucketCount()));
    EXPECT_TRUE(isConsistent(set));
    EXPECT_EQ(set.indexOf(7), 1);
    EXPECT_EQ(set.findBucketItem(b, 7), 1);
}

TEST(HashSet, LookupsCompareOnlyItemsPlacedUnderTheKeysHash)
{
    HashSet<Probe, IdentityTraits> set;
    for (int k = 0; k < 6; ++k) set.insertItem(Probe{5 + 16 * k});  // six hashes, one bucket of 16
    ASSERT_EQ(set.getBucketCount(), 16);
    ASSERT_TRUE(isConsistent(set));
    IdentityTraits::watch(set.getBegin(), set.getEnd());
    EXPECT_EQ(set.indexOf(5 + 16 * 6), -1);
    EXPECT_EQ(IdentityTraits::compares, 0);
    EXPECT_EQ(set.indexOf(5 + 16 * 4), 4);
    EXPECT_EQ(IdentityTraits::compares, 1);
    EXPECT_EQ(set.findItem(5 + 16 * 4)->key, 5 + 16 * 4);
    EXPECT_EQ(IdentityTraits::strays, 0);
}

// An item whose hash changed in place (an index entry re-pointed at another object) is still
// removed by its address: the set looks in the bucket it placed the item in.
TEST(HashSet, RemovalByAddressFindsAnItemWhoseHashChangedInPlace)
{
    HashSet<Probe, IdentityTraits> set;
    set.insertItem(Probe{3});
    set.insertItem(Probe{4});
    set[0].key = 100;
    set.removeItem(set.getBegin());
    ASSERT_EQ(set.getCount(), 1);
    EXPECT_EQ(set[0].key, 4);
    EXPECT_EQ(set.indexOf(4), 0);
    EXPECT_TRUE(isConsistent(set));
}

// Mixed removals (recycling and shrinking), re-insertions and explicit rebuilds over a few
// crowded buckets: after each step every key is found at its item's index and no other.
TEST(HashSet, LookupsStayRightThroughRemovalsRecyclingAndRebuilds)
{
    std::mt19937 rng(777);
    HashSet<Probe, CrowdedTraits> set;
    std::vector<bool> present(64, false);
    for (int step = 0; step < 3000; ++step) {
        int key = static_cast<int>(rng() % 64);
        switch (rng() % 7) {
            case 0:
                set.removeItem(key);
                present[key] = false;
                break;
            case 1:
                if (Probe* p = set.findItem(key)) set.removeItem(p);
                present[key] = false;
                break;
            case 2: {
                int b = set.findBucket(key);
                int p = set.findBucketItem(b, key);
                if (p >= 0) set.recycleItem(b, p);  // never shrinks
                present[key] = false;
                break;
            }
            case 3:
                ASSERT_TRUE(set.rehashItems(static_cast<int>(rng() % 40) + 1));
                break;
            case 4:
                // An absent key made in its place, under its hash.
                if (!present[key]) {
                    Probe* made = set.emplaceAbsentItem(CrowdedTraits::getHash(key), [key](Probe& p) { p.key = key; });
                    ASSERT_NE(made, nullptr);
                    ASSERT_EQ(made->key, key);
                    present[key] = true;
                }
                break;
            default:
                ASSERT_NE(set.insertItem(Probe{key}), nullptr);
                present[key] = true;
        }
        ASSERT_TRUE(isConsistent(set)) << "step " << step;
        for (int k = 0; k < 64; ++k) {
            int i = set.indexOf(k);
            ASSERT_EQ(i >= 0, present[k]) << "step " << step << " key " << k;
            if (i >= 0) {
                ASSERT_EQ(set[i].key, k);
            }
        }
    }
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
