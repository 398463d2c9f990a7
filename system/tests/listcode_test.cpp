// The storage engine and the element code: growth, relocation through the code object, flags.
#include <gtest/gtest.h>

#include "system/Buffer.h"
#include "system/List.h"
#include "system/ListCode.h"
#include "system/String.h"

namespace {

// Counts copies and destroys, and remembers its own address: an item relocated as raw bytes
// (instead of copy-construct + destroy) would still point at its old place.
struct Counted {
    static int sCopies;
    static int sDestroys;
    // Constructions of either kind minus destructions. It goes negative if an item is destroyed
    // twice and stays positive if one leaks.
    static int sLive;

    int value;
    // Set by both constructors to the item's own address, and compared with the real address on
    // copy and destroy.
    Counted const* self;

    explicit Counted(int v = 0) : value(v), self(this) { ++sLive; }
    Counted(Counted const& o) : value(o.value), self(this) {
        EXPECT_EQ(o.self, &o) << "copy from an item that was not constructed in place";
        ++sCopies;
        ++sLive;
    }
    // Leaves self alone, because the target stays where it is, and leaves sCopies alone, so the
    // totals in the tests count copy constructions only.
    Counted& operator=(Counted const& o) {
        value = o.value;
        return *this;
    }
    ~Counted() {
        EXPECT_EQ(self, this) << "destroying an item that was moved as bytes";
        ++sDestroys;
        --sLive;
    }
    bool inPlace() const { return self == this; }
};
int Counted::sCopies = 0;
int Counted::sDestroys = 0;
int Counted::sLive = 0;

class CountedFixture : public ::testing::Test {
protected:
    // The counters are static and so outlive a test. Each test must start from zero or it would
    // inherit the totals of the one before.
    void SetUp() override { Counted::sCopies = Counted::sDestroys = Counted::sLive = 0; }
    // Runs after the test body has ended and its local lists and items are gone, so anything still
    // counted as live was lost by the list code.
    void TearDown() override { EXPECT_EQ(Counted::sLive, 0) << "items leaked or destroyed twice"; }
};

// Exposes the header words, as only a test may.
template <class T>
struct Header : List<T> {
    // The low half of bits holds the count together with the flag bits, so it equals getCount()
    // only while no flag is set.
    Natural countWord() const { return static_cast<Natural>(this->bits & 0xFFFFFFFFu); }
    // The high half of bits is the capacity.
    Natural capacityWord() const { return static_cast<Natural>(this->bits >> 32); }
    // Sets the top bit of the count word: with one item the word goes from 1 to 0x80000001.
    void setStack() { this->stack = 1; }
    void setShareForTest() { this->share = 1; }
    void clearShareForTest() { this->share = 0; }
    T* rawData() { return this->data; }
};

}  // namespace

TEST(ListCodeLayout, HeaderWordsAndFlagsArePlacedAsFixed) {
    Header<int> h;
    EXPECT_EQ(h.countWord(), 0u);
    EXPECT_EQ(h.capacityWord(), 0u);
    h.pushBackItem(5);
    EXPECT_EQ(h.countWord(), 1u);
    EXPECT_EQ(h.capacityWord(), 8u);  // minimum growth
    h.setStack();
    EXPECT_EQ(h.countWord(), 0x80000001u);
    h.pushBackItem(6);  // fast path keeps the flag bits
    EXPECT_EQ(h.countWord(), 0x80000002u);
    // Six of these pushes fill the eight places and the seventh forces growth. The flag must
    // survive the switch to a new buffer, giving 2 + 7 = 9 with the top bit still set.
    for (int i = 0; i < 7; ++i) h.pushBackItem(i);  // through the engine
    EXPECT_EQ(h.countWord(), 0x80000009u);
    EXPECT_EQ(h.capacityWord(), 16u);  // doubled
    h.lessItems(h.getBegin(), 2);
    EXPECT_EQ(h.countWord(), 0x80000007u);
}

TEST(ListCodeLayout, GrowthDoublesFromEight) {
    List<int> list;
    int seen[8] = {};
    int n = 0;
    int last = 0;
    for (int i = 0; i < 1000; ++i) {
        list.pushBackItem(i);
        // Records a capacity only when it differs from the last one. A thousand items need eight
        // sizes, 8 up to 1024, which is what the array holds.
        if (list.getCapacity() != last && n < 8) seen[n++] = last = list.getCapacity();
    }
    int expected[] = {8, 16, 32, 64, 128, 256, 512, 1024};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i], expected[i]);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(list[i], i);
}

TEST_F(CountedFixture, GenericMoveWithEmptyRangeReturnsTargetAndTouchesNothing) {
    Header<Counted> h;
    Buffer<Counted>::CodeGeneric code(&h);
    // Plain bytes in which no Counted is ever constructed. If either call touched an item, the
    // self checks or the counters would show it.
    char raw[sizeof(Counted) * 2];
    EXPECT_EQ(code.move(raw, raw, raw + sizeof(Counted)), raw + sizeof(Counted));
    // For moveBackward the target is the end of the destination, not its start. With nothing to
    // move, that end is also the start it returns.
    EXPECT_EQ(code.moveBackward(raw, raw, raw + sizeof(Counted)), raw + sizeof(Counted));
    EXPECT_EQ(Counted::sCopies, 0);
    EXPECT_EQ(Counted::sDestroys, 0);
}

TEST(ListCodeRelocation, ThreeStringsMoveDownAndUpWithoutLeaks) {
    // Four places for three strings make source and destination overlap. Moving down has to start
    // with the first item and moving up with the last, or a string would be built over one that
    // has not been moved yet.
    alignas(String) unsigned char raw[sizeof(String) * 4];
    String* slots = reinterpret_cast<String*>(raw);
    List<String> owner;  // any header serves; move does not look at it
    Buffer<String>::CodeGeneric code(&owner);
    for (int i = 0; i < 3; ++i) new (slots + 1 + i) String(i == 0 ? "alpha" : i == 1 ? "beta" : "gamma");
    // Down by one: slots 1..3 -> 0..2, slot 3 left raw.
    void* end = code.move(slots + 1, slots + 4, slots);
    // The result is one past the last item written, as three items now fill slots 0 to 2.
    EXPECT_EQ(end, static_cast<void*>(slots + 3));
    EXPECT_STREQ(slots[0].get(), "alpha");
    EXPECT_STREQ(slots[1].get(), "beta");
    EXPECT_STREQ(slots[2].get(), "gamma");
    // Up by one again with moveBackward: slots 0..2 -> 1..3, slot 0 left raw.
    void* start = code.moveBackward(slots, slots + 3, slots + 4);
    // Here the result is the first item written, since the move fills the destination from its end
    // towards its start.
    EXPECT_EQ(start, static_cast<void*>(slots + 1));
    EXPECT_STREQ(slots[1].get(), "alpha");
    EXPECT_STREQ(slots[3].get(), "gamma");
    // The byte array runs no destructors, so the strings are destroyed by hand. Slot 0 is left out
    // because its string was already destroyed by the move.
    for (int i = 1; i < 4; ++i) slots[i].~String();
}

TEST_F(CountedFixture, InsertInTheMiddleRelocatesThroughTheCodeObject) {
    List<Counted> list;
    for (int i = 0; i < 4; ++i) list.pushBackItem(Counted(i));  // capacity 8 after the first
    // Reset after the filling, since each pushed temporary was copied and destroyed too and would
    // spoil the totals.
    Counted::sCopies = Counted::sDestroys = 0;
    // A named item, not a temporary: its own destruction comes at the end of the test, after the
    // counts have been checked.
    Counted extra(100);
    ASSERT_NE(list.insertItemAt(1, extra), nullptr);
    // Items 1..3 moved up (3 copies + 3 destroys) and the new one copied in.
    EXPECT_EQ(Counted::sCopies, 4);
    EXPECT_EQ(Counted::sDestroys, 3);
    int expected[] = {0, 100, 1, 2, 3};
    ASSERT_EQ(list.getCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list[i].value, expected[i]);
        // Equal values alone would not reveal a byte-wise move. The stored address does.
        EXPECT_TRUE(list[i].inPlace());
    }
}

TEST_F(CountedFixture, GrowingRelocatesEveryItemOnceIntoTheNewBuffer) {
    List<Counted> list;
    for (int i = 0; i < 8; ++i) list.pushBackItem(Counted(i));
    Counted::sCopies = Counted::sDestroys = 0;
    Counted extra(8);
    Counted* inserted = list.insertItemAt(0, extra);  // full: new buffer, gap at 0
    ASSERT_NE(inserted, nullptr);
    // The returned pointer must lead into the new buffer, because the old one has been given up by
    // then.
    EXPECT_EQ(inserted, list.getBegin());
    EXPECT_EQ(Counted::sCopies, 9);    // 8 relocated + the new item
    EXPECT_EQ(Counted::sDestroys, 8);  // the 8 old places
    EXPECT_EQ(list.getCapacity(), 16);
    EXPECT_EQ(list[0].value, 8);
    for (int i = 1; i < 9; ++i) {
        EXPECT_EQ(list[i].value, i - 1);
        EXPECT_TRUE(list[i].inPlace());
    }
}

TEST_F(CountedFixture, MoreItemsGivesNullAndChangesNothingOnBadRequests) {
    Header<Counted> list;
    list.pushBackItem(Counted(1));
    Counted* data = list.rawData();
    // Whole header words are compared afterwards, so a refused request that disturbed a flag bit
    // would be noticed as well as a changed count or capacity.
    Natural countWord = list.countWord();
    Natural capacityWord = list.capacityWord();
    Buffer<Counted>::CodeType code(&list);
    // A live and properly aligned item, so its place outside the buffer is the only ground for
    // refusing it.
    Counted outside(0);
    EXPECT_EQ(code.moreItems(&outside, 1), nullptr);                          // not in the list
    EXPECT_EQ(code.moreItems(list.getBegin(), -1), nullptr);                  // negative
    // One item is already there, so the sum would be 1 + (2^30 - 1) = 2^30, one more than the
    // limit.
    EXPECT_EQ(code.moreItems(list.getEnd(), 0x3FFFFFFF), nullptr);            // count past 2^30-1
    // This address lies inside the buffer but between item boundaries, so a range check alone
    // would let it through.
    EXPECT_EQ(code.moreItems(reinterpret_cast<char*>(list.getBegin()) + 1, 1), nullptr);  // misaligned
    EXPECT_EQ(list.rawData(), data);
    EXPECT_EQ(list.countWord(), countWord);
    EXPECT_EQ(list.capacityWord(), capacityWord);
    EXPECT_EQ(list[0].value, 1);
}

TEST_F(CountedFixture, ClearDestroysEachItemOnceAndFreesTheBuffer) {
    List<Counted> list;
    for (int i = 0; i < 20; ++i) list.pushBackItem(Counted(i));
    // Zeroed after the pushes, so that neither the temporaries nor the old places left by growth
    // from 8 to 16 to 32 are counted.
    Counted::sDestroys = 0;
    list.clear();
    EXPECT_EQ(Counted::sDestroys, 20);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), 0);
    EXPECT_EQ(list.getBegin(), nullptr);
    list.clear();  // an empty list is released again without harm
    EXPECT_EQ(list.getCapacity(), 0);
}

TEST_F(CountedFixture, SharedHeaderIsNeverReleased) {
    Header<Counted> list;
    list.pushBackItem(Counted(1));
    list.pushBackItem(Counted(2));
    Counted* data = list.rawData();
    // With the share flag set, clear() must leave items, count and buffer as they are.
    list.setShareForTest();
    Counted::sDestroys = 0;
    list.clear();
    EXPECT_EQ(Counted::sDestroys, 0);
    EXPECT_EQ(list.getCount(), 2);
    EXPECT_EQ(list.rawData(), data);
    list.clearShareForTest();  // so that the fixture's leak check holds
}

TEST_F(CountedFixture, RemovingRelocatesFollowingItemsByCopyAndDestroy) {
    List<Counted> list;
    for (int i = 0; i < 6; ++i) list.pushBackItem(Counted(i));
    Counted::sCopies = Counted::sDestroys = 0;
    // Items 3, 4 and 5 each go down two places by one copy and one destroy, closing the gap from
    // the front.
    list.lessItems(list.getBegin() + 1, 2);  // removes 1 and 2
    EXPECT_EQ(Counted::sDestroys, 2 + 3);    // the removed ones, then the 3 old places
    EXPECT_EQ(Counted::sCopies, 3);
    int expected[] = {0, 3, 4, 5};
    ASSERT_EQ(list.getCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].value, expected[i]);
        EXPECT_TRUE(list[i].inPlace());
    }
    Counted::sCopies = Counted::sDestroys = 0;
    list.lessItems(list.getEnd() - 1, 1);  // the last one: only destroyed
    EXPECT_EQ(Counted::sDestroys, 1);
    EXPECT_EQ(Counted::sCopies, 0);
    EXPECT_EQ(list.getCount(), 3);
}

TEST(ListCodeNative, ResizeBufferReservesWithoutChangingItems) {
    List<unsigned char> list;
    for (int i = 0; i < 5; ++i) list.pushBackItem(static_cast<unsigned char>(i));
    ASSERT_TRUE(list.reserve(100));
    // The reserved capacity is exactly what was asked for, not the 128 that doubling from eight
    // would reach.
    EXPECT_EQ(list.getCapacity(), 100);
    EXPECT_EQ(list.getCount(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list[i], i);
    // A request below the present capacity is already met, so it counts as success and the buffer
    // stays.
    ASSERT_TRUE(list.reserve(10));  // never shrinks
    EXPECT_EQ(list.getCapacity(), 100);
}
