// List: insertion, removal, copying and the aliasing cases that relocation makes dangerous.
#include <gtest/gtest.h>

#include "system/List.h"
#include "system/String.h"

// The accepted calls leave 1, then 1 3, then 1 2 3, then 0 1 2 3, which is why each item ends up
// equal to its index. The two refused calls return null and must add nothing, as the count of 4
// confirms.
TEST(List, InsertItemAtPlacesAndRejectsOutOfRange) {
    List<int> list;
    EXPECT_NE(list.insertItemAt(-1, 1), nullptr);  // -1 appends
    EXPECT_NE(list.insertItemAt(1, 3), nullptr);   // index == count appends
    EXPECT_NE(list.insertItemAt(1, 2), nullptr);
    EXPECT_NE(list.insertItemAt(0, 0), nullptr);
    EXPECT_EQ(list.insertItemAt(5, 9), nullptr);
    EXPECT_EQ(list.insertItemAt(-2, 9), nullptr);
    ASSERT_EQ(list.getCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i], i);
}

TEST(List, AppendAtSpareCapacityKeepsTheBuffer) {
    List<int> list;
    list.pushBackItem(1);
    // The first push allocates room for eight items, so the seven inserts below fill the buffer
    // exactly. Had any of them reallocated, the address saved here could no longer be relied on to
    // match.
    int const* data = list.getBegin();
    for (int i = 0; i < 7; ++i) list.insertItemAt(list.getCount(), i);
    EXPECT_EQ(list.getBegin(), data);
    EXPECT_EQ(list.getCount(), 8);
}

TEST(List, NativeLessItemsClosesTheGap) {
    List<int> list;
    for (int i = 0; i < 10; ++i) list.pushBackItem(i);
    // Values 2, 3 and 4 go. The returned pointer is the place of the removal, where 5 now sits, so
    // a caller can carry on from it.
    EXPECT_EQ(list.lessItems(list.getBegin() + 2, 3), list.getBegin() + 2);
    int expected[] = {0, 1, 5, 6, 7, 8, 9};
    ASSERT_EQ(list.getCount(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(list[i], expected[i]);
}

TEST(List, SetEmptyKeepsTheBufferAndClearFreesIt) {
    List<String> list;
    for (int i = 0; i < 10; ++i) list.pushBackItem(String("item"));
    int capacity = list.getCapacity();
    list.setEmpty();
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), capacity);
    // Pushing after setEmpty shows that the kept buffer is usable again from index 0.
    list.pushBackItem(String("again"));
    EXPECT_STREQ(list[0].get(), "again");
    list.clear();
    EXPECT_EQ(list.getCapacity(), 0);
}

TEST(List, CopyIsDeepAndNeverShares) {
    List<String> a;
    a.pushBackItem(String("one"));
    a.pushBackItem(String("two"));
    List<String> b(a);
    // Changing a String inside b checks the depth of the copy: neither the item array nor the text
    // of an item may be common to both lists.
    b[0].append('!');
    EXPECT_STREQ(a[0].get(), "one");
    EXPECT_STREQ(b[0].get(), "one!");
    EXPECT_NE(a.getBegin(), b.getBegin());
    List<String> c;
    // The target already holds an item, so a count of 2 after the assignment proves that the old
    // content is replaced and not added to.
    c.pushBackItem(String("x"));
    c = a;
    ASSERT_EQ(c.getCount(), 2);
    EXPECT_STREQ(c[1].get(), "two");
    c = c;  // self-assignment keeps the content
    EXPECT_EQ(c.getCount(), 2);
}

// Appending an item of the list itself when the buffer must grow: the source moves away while
// room is made, so it has to be copied first.
TEST(List, PushBackOfOwnItemSurvivesReallocation) {
    List<String> list;
    for (int i = 0; i < 8; ++i) list.pushBackItem(String(i == 0 ? "first" : "other"));
    // The next push only reallocates if the list is full. Eight items fill the smallest buffer,
    // and this assertion stops the test if that growth rule changes.
    ASSERT_EQ(list.getCount(), list.getCapacity());
    ASSERT_NE(list.pushBackItem(list[0]), nullptr);
    EXPECT_STREQ(list[8].get(), "first");
    List<int> ints;
    for (int i = 0; i < 8; ++i) ints.pushBackItem(i + 40);
    // The list is full here as well, and the argument refers to its last item, 47. Reading it only
    // after the items have shifted could give another value or freed memory.
    ASSERT_NE(ints.insertItemAt(0, ints[7]), nullptr);
    EXPECT_EQ(ints[0], 47);
}

TEST(List, NestedListsRelocateWholly) {
    List<List<int>> outer;
    // Twenty pushes outgrow the buffers of 8 and 16, so the inner lists are relocated twice with
    // their own buffers in tow.
    for (int i = 0; i < 20; ++i) {
        List<int> inner;
        for (int k = 0; k <= i; ++k) inner.pushBackItem(k);
        outer.pushBackItem(inner);
    }
    // Removing the first list shifts the others down by one: outer[0] is now the list 0 1, and
    // outer[i] holds i + 2 items ending in i + 1.
    outer.lessItems(outer.getBegin(), 1);
    ASSERT_EQ(outer.getCount(), 19);
    for (int i = 0; i < 19; ++i) {
        ASSERT_EQ(outer[i].getCount(), i + 2);
        EXPECT_EQ(outer[i][i + 1], i + 1);
    }
}

TEST(List, PointerItemsAreNativeAndPairsAreGeneric) {
    static_assert(TypeTraits<int const*>::isNative);
    static_assert(TypeTraits<String*>::isNative);
    static_assert(!TypeTraits<Pair<unsigned long long, double>>::isNative);
    static_assert(!TypeTraits<String>::isNative);
    // The element code follows isNative. A Pair takes the generic path even when both its members
    // are int.
    static_assert(std::is_same_v<Buffer<int const*>::CodeType, Buffer<int const*>::CodeNative>);
    static_assert(std::is_same_v<Buffer<Pair<int, int>>::CodeType, Buffer<Pair<int, int>>::CodeGeneric>);
    static_assert(TypeTraits<int>::MAXIMUM == 2147483647);
    static_assert(TypeTraits<double>::EPSILON == DBL_EPSILON);
    // The checks above are made by the compiler, so a build that succeeds has already passed them.
    SUCCEED();
}
