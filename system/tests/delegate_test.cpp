// Delegate: plain functions, member functions (virtual and const ones included), rebinding,
// copies, reference arguments and the result of calling an unbound delegate.
#include "system/Delegate.h"

#include <gtest/gtest.h>

namespace {

void recordCast(void* source, int* target) {
    *target = *static_cast<short*>(source) * 2;
}
Status failWith(int code) { return Status(code); }
int add(int a, int b) { return a + b; }
int mul(int a, int b) { return a * b; }

struct Base {
    virtual ~Base() {}
    virtual int value(int x) { return x + 1; }
    int seen = 0;
    void note(int& out, int x) {
        seen = x;
        out = x * 10;
    }
    int peek() const { return seen; }
};
struct Derived : Base {
    int value(int x) override { return x + 100; }
};
// Multiple inheritance, so the member pointer carries a this-adjustment.
struct Other {
    virtual ~Other() {}
    int pad = 7;
};
struct Mixed : Other, Base {
    int value(int x) override { return x + pad * 1000; }
};

TEST(Delegate, PlainFunctionIsCalledWithItsArgumentsUnchanged)
{
    Delegate<void(void*, int*)> caster(&recordCast);
    ASSERT_TRUE(caster.isValid());
    short in = 21;
    int out = 0;
    caster(&in, &out);
    EXPECT_EQ(out, 42);
    out = 0;
    caster.makeCall(&in, &out);
    EXPECT_EQ(out, 42);

    Delegate<int(int, int)> op(&add);
    EXPECT_EQ(op(3, 4), 7);
    op.bindTo(&mul);
    EXPECT_EQ(op(3, 4), 12);
}

TEST(Delegate, MemberFunctionsBindToTheirObject)
{
    struct Case {
        Base* object;
        int expected;
    };
    Base base;
    Derived derived;
    Mixed mixed;
    const Case cases[] = {{&base, 6}, {&derived, 105}, {&mixed, 7005}};
    for (Case const& c : cases) {
        // Bound through the base's virtual member: the object's override runs.
        Delegate<int(int)> d(c.object, &Base::value);
        EXPECT_EQ(d(5), c.expected);
    }
    Delegate<int(int)> direct(&mixed, &Mixed::value);
    EXPECT_EQ(direct(1), 7001);
}

TEST(Delegate, ReferenceArgumentsAndConstMembers)
{
    Base object;
    Delegate<void(int&, int)> note(&object, &Base::note);
    int out = 0;
    note(out, 4);
    EXPECT_EQ(out, 40);
    EXPECT_EQ(object.seen, 4);
    Base const& view = object;
    Delegate<int()> peek(&view, &Base::peek);
    EXPECT_EQ(peek(), 4);
}

TEST(Delegate, CopiesCallTheSameTargetAndCompareEqual)
{
    Base object;
    Delegate<int(int)> a(&object, &Base::value);
    Delegate<int(int)> b = a;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(b(1), 2);
    Delegate<int(int)> other(&object, &Base::value);
    Derived d;
    other.bindTo(static_cast<Base*>(&d), &Base::value);
    EXPECT_TRUE(a != other);
}

TEST(Delegate, UnboundDelegatesAreInvalidAndCallNothing)
{
    Delegate<int(int, int)> none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none(1, 2), 0);
    Delegate<Status(int)> status;
    EXPECT_EQ(int(status(0)), STATUS_FAILURE);
    Delegate<void(void*, int*)> v;
    v(nullptr, nullptr);  // no crash
    Delegate<Status(int)> bound(&failWith);
    EXPECT_EQ(int(bound(0)), 0);
    bound.unbind();
    EXPECT_FALSE(bound.isValid());
    Delegate<int(int)> nullObject(static_cast<Base*>(nullptr), &Base::value);
    EXPECT_FALSE(nullObject.isValid());
    Delegate<int(int, int)> nullFunction(static_cast<int (*)(int, int)>(nullptr));
    EXPECT_FALSE(nullFunction.isValid());
}

}  // namespace
