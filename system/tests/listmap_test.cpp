// ListSet and ListMap: ordering, binary-search results, insertion rules, removal and copying.
#include <gtest/gtest.h>

#include "system/ListMap.h"
#include "system/ListSet.h"
#include "system/String.h"
#include "system/Vector.h"

TEST(ListSet, FindIndexOfGivesComplementOfInsertionPoint) {
    ListSet<int> set;
    // A negative result means absent, and applying ~ to it gives the index at which the key
    // belongs. Plain negation would not do, as it could not tell a miss at index 0 from a hit
    // there.
    EXPECT_EQ(set.findIndexOf(5), -1);  // ~0 on an empty set
    for (int v : {30, 10, 20}) set.insertItem(v);
    struct Case {
        int key;
        // For key 15 the place is between 10 at index 0 and 20 at index 1, so the result is ~1,
        // that is -2. Key 99 belongs after all three, giving ~3.
        int expected;
    } cases[] = {{10, 0}, {20, 1}, {30, 2}, {5, ~0}, {15, ~1}, {25, ~2}, {99, ~3}};
    for (auto const& c : cases) EXPECT_EQ(set.findIndexOf(c.key), c.expected) << c.key;
}

TEST(ListSet, InsertItemKeepsOrderAndUniqueness) {
    ListSet<String> names;
    // Seven names with alpha and delta given twice leave five. Zulu comes first because the byte
    // for Z, 90, is below that for a, 97.
    char const* input[] = {"delta", "alpha", "charlie", "alpha", "bravo", "delta", "Zulu"};
    for (char const* n : input) names.insertItem(String(n));
    char const* expected[] = {"Zulu", "alpha", "bravo", "charlie", "delta"};  // bytewise
    ASSERT_EQ(names.getCount(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(names[i].get(), expected[i]);
    // Inserting a key that is present adds nothing and returns the stored item, here at index 2.
    String* existing = names.insertItem(String("bravo"));
    EXPECT_EQ(existing, names.getBegin() + 2);
    EXPECT_EQ(names.getCount(), 5);
}

TEST(ListSet, PointerKeysUseAddressOrder) {
    // Only the addresses are used. Being in one array, they have a known order to compare with.
    int items[4];
    ListSet<int*> set;
    set.insertItem(&items[2]);
    set.insertItem(&items[0]);
    set.insertItem(&items[3]);
    set.insertItem(&items[1]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(set[i], &items[i]);
}

class MapFixture : public ::testing::Test {
protected:
    // The keys go in out of order, so the sorting seen in the tests is the map's own work.
    void SetUp() override {
        map.insertItem(String("b"), String("2"));
        map.insertItem(String("a"), String("1"));
        map.insertItem(String("c"), String("3"));
    }
    ListMap<String, String> map;
};

TEST_F(MapFixture, PairsAreSortedByKey) {
    ASSERT_EQ(map.getCount(), 3);
    char const* keys[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(map.getItemAt(i).getIndex().get(), keys[i]);
}

TEST_F(MapFixture, InsertItemWithExistingKeyKeepsTheValue) {
    // The caller gets the stored pair whether or not it was new, so it has to look at the value to
    // see that its own was not taken.
    auto* p = map.insertItem(String("b"), String("changed"));
    EXPECT_EQ(p, map.getBegin() + 1);
    EXPECT_STREQ(p->getValue().get(), "2");
    map.insertItem(String("b"), String("again"));
    EXPECT_STREQ(map.findItem(String("b"))->value.get(), "2");
    EXPECT_EQ(map.getCount(), 3);
}

TEST_F(MapFixture, FindItemOfAbsentKeyIsExactlyTheEnd) {
    // The lookup turns the complement from the binary search into getEnd(), so callers compare
    // with that and never see an insertion point.
    EXPECT_EQ(map.findItem(String("zz")), map.getEnd());
    EXPECT_EQ(map.findItem(String("")), map.getEnd());
    ListMap<String, String> empty;
    EXPECT_EQ(empty.findItem(String("a")), empty.getEnd());
    ListMap<String, String> const& constMap = map;
    EXPECT_STREQ(constMap.findItem(String("c"))->value.get(), "3");
}

TEST_F(MapFixture, IndexOperatorInsertsDefaultOnlyWhenAbsent) {
    EXPECT_STREQ(map[String("a")].get(), "1");
    EXPECT_EQ(map.getCount(), 3);
    // The new pair goes between a and b. The reference leads into the map's buffer, and a later
    // insertion may move the pairs, so it should be used before the map is changed again.
    String& fresh = map[String("aa")];
    EXPECT_TRUE(fresh.isEmpty());
    fresh.set("new");
    EXPECT_STREQ(map.findItem(String("aa"))->value.get(), "new");
    EXPECT_EQ(map.getCount(), 4);
    ListMap<String, String*> pointers;
    // A pointer value created by the operator starts as null, not as whatever the memory held.
    EXPECT_EQ(pointers[String("x")], nullptr);
}

TEST_F(MapFixture, RemoveValue) {
    EXPECT_FALSE(map.removeValue(String("zz")));
    EXPECT_EQ(map.getCount(), 3);
    EXPECT_TRUE(map.removeValue(String("a")));
    EXPECT_STREQ(map.getItemAt(0).index.get(), "b");
    EXPECT_TRUE(map.removeValue(String("b")));
    // Read while one pair is left, so that the comparison below covers the removal that empties
    // the map.
    int capacity = map.data.data.getCapacity();
    EXPECT_TRUE(map.removeValue(String("c")));
    EXPECT_TRUE(map.isEmpty());
    EXPECT_EQ(map.data.data.getCapacity(), capacity);  // the last removal keeps the buffer
}

TEST_F(MapFixture, SetReplacesTheContentInKeyOrder) {
    ListMap<String, String> target;
    // Neither of these keys is in the source map, so a count of 3 after set shows replacement
    // rather than merging.
    target.insertItem(String("old"), String("x"));
    target.insertItem(String("zz"), String("y"));
    target.set(map);
    ASSERT_EQ(target.getCount(), 3);
    EXPECT_EQ(target, map);
    target.set(target);  // self: unchanged
    EXPECT_EQ(target.getCount(), 3);
    // A set of pairs ordered by the map's own comparer can take over the content of a map
    // directly.
    ListSet<Pair<String, String>, ListMap<String, String>::PairComparer> pairs;
    pairs.set(map);
    EXPECT_EQ(pairs.getCount(), 3);
    EXPECT_STREQ(pairs[2].value.get(), "3");
}

TEST_F(MapFixture, CopiedMapIsIndependent) {
    ListMap<String, String> copy(map);
    copy[String("a")].set("changed");
    EXPECT_STREQ(map.findItem(String("a"))->value.get(), "1");
    ListMap<String, ListMap<String, String>> nested;
    // Going from z down to a puts each new key before all the others, so every stored map has to
    // shift. The length is passed because a single char has no terminator.
    for (char c = 'z'; c >= 'a'; --c) nested[String(&c, 1)] = map;  // each insert relocates maps
    EXPECT_EQ(nested.getCount(), 26);
    EXPECT_STREQ(nested[String("q")].findItem(String("c"))->value.get(), "3");
}

TEST(ListMap, UnsignedKeysAndManyInsertions) {
    ListMap<unsigned int, int> map;
    // 7919 leaves 119 modulo 200, which has no factor in common with 200, so the keys run 0, 119,
    // 38 and so on and meet each value below 200 exactly once.
    for (unsigned i = 0; i < 200; ++i) map.insertItem((i * 7919u) % 200u, static_cast<int>(i));
    ASSERT_EQ(map.getCount(), 200);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(map.getItemAt(i).index, static_cast<unsigned>(i));
    // This key is above the largest int. Compared as signed it would be negative and give ~0, so
    // ~200 proves that the order is unsigned.
    EXPECT_EQ(map.findIndexOf(4000000000u), ~200);
}

TEST(Vector, HoldsItsFixedItems) {
    Vector<U64, 12> v;
    for (int i = 0; i < v.getCount(); ++i) v[i] = static_cast<U64>(i) * 3;
    EXPECT_EQ(v[11], 33u);
    // Twelve items of eight bytes make 96, so the type stores nothing besides its items.
    static_assert(sizeof(Vector<U64, 12>) == 96);
}
