// UniquePtr: deletes what it owns when reset or destroyed, never twice, and gives it up on release.
#include "system/UniquePtr.h"

#include <gtest/gtest.h>

namespace {

int gDeleted = 0;
struct Item {
    virtual ~Item() { ++gDeleted; }
};
struct Derived : Item {};

TEST(UniquePtr, OwnsExactlyOneObject)
{
    gDeleted = 0;
    {
        UniquePtr<Item, UniquePtrStuff::DefaultDeleter> p;
        EXPECT_FALSE(p);
        Item* first = new Derived;  // deleted through the virtual destructor
        p.reset(first);
        p.reset(first);  // the same object again: kept, not deleted
        EXPECT_EQ(gDeleted, 0);
        p.reset(new Item);
        EXPECT_EQ(gDeleted, 1);
        Item* released = p.release();
        EXPECT_FALSE(p);
        EXPECT_EQ(gDeleted, 1);
        p.reset(released);
    }
    EXPECT_EQ(gDeleted, 2);
}

}  // namespace
