// Links and placeholders: rings that repair themselves when targets are replaced, resolved or die.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/reflection/Link.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/PlaceHolder.h"

namespace {

// The ring members after the anchor, in ring order.
std::vector<LinkNode const*> ringOf(Object const& o)
{
    std::vector<LinkNode const*> out;
    // The ring is circular and the anchor is one of its nodes, so the walk ends on coming back to
    // the anchor, not on null. With no links the anchor's next is itself and the result is empty.
    for (LinkNode const* n = o.links.getNext(); n != &o.links; n = n->getNext()) out.push_back(n);
    return out;
}

// Adds nothing but its type, which typed links tell apart from a plain Object.
class Derived : public Object {
public:
    explicit Derived(String const& n) : Object(n) {}
};

TEST(LinkRing, EmptyLinkIsARingOfItselfAndReadsNull)
{
    Link<Object> link;
    EXPECT_FALSE(link);
    EXPECT_EQ(link.getNext(), &link);
    EXPECT_EQ(link.getBack(), &link);
    EXPECT_EQ(link.getHash(), 0u);
    EXPECT_TRUE(link.getName() == Name::getEmptyName());
    EXPECT_TRUE(link != Name("anything"));
    // An empty link has the empty name, yet it equals no Name, not even the empty one: having no
    // target differs from having a target without a name.
    EXPECT_FALSE(link == Name(""));
    EXPECT_FALSE(link < Name("a"));
}

TEST(LinkRing, LinksJoinAtTheEndAndReassigningTheSameTargetKeepsThePlace)
{
    Object a(String("a"));
    // The links are declared after their target, so they leave the ring before it is destroyed.
    Link<Object> first(&a), second(&a), third(&a);
    EXPECT_EQ(ringOf(a), (std::vector<LinkNode const*>{&first, &second, &third}));
    // Leaving and joining again would put first at the end, giving second, third, first; the same
    // target must therefore change nothing.
    first = &a;
    // The temporary link joins the ring of a as a fourth member and leaves it at the end of the
    // statement, so the count below is 3 again.
    first.set(Link<Object>(&a));
    EXPECT_EQ(ringOf(a), (std::vector<LinkNode const*>{&first, &second, &third}));
    EXPECT_EQ(first.get(), &a);
    EXPECT_EQ(a.links.getCount(), 3);
}

TEST(LinkRing, ReassigningMovesTheLinkToTheOtherRing)
{
    Object a(String("a")), b(String("b"));
    Link<Object> link(&a);
    link = &b;
    EXPECT_TRUE(ringOf(a).empty());
    EXPECT_EQ(ringOf(b), (std::vector<LinkNode const*>{&link}));
    // The cast gives the null an object pointer type, so this takes the same path as assigning an
    // object.
    link = static_cast<Object const*>(nullptr);
    EXPECT_FALSE(link);
    EXPECT_TRUE(ringOf(b).empty());
}

TEST(LinkRing, DestroyedTargetLeavesEveryLinkEmptyAndAlone)
{
    // Declared outside the block so that both links outlive their target.
    Link<Object> x, y;
    {
        Object a(String("a"));
        x = &a;
        y = &a;
        // A copied link joins the ring as a member of its own. It is destroyed before the object,
        // which then has only x and y left to empty.
        Link<Object> copy(x);
        EXPECT_EQ(copy.get(), &a);
    }
    EXPECT_FALSE(x);
    EXPECT_FALSE(y);
    // Each link must close on itself; a neighbour pointer left from the old ring would lead to the
    // destroyed anchor when the link is next moved or destroyed.
    EXPECT_EQ(x.getNext(), &x);
    EXPECT_EQ(y.getBack(), &y);
    EXPECT_EQ(x.getTarget(), nullptr);
}

TEST(LinkRing, DestroyedLinkLeavesTheRing)
{
    Object a(String("a"));
    Link<Object> keep(&a);
    {
        Link<Object> gone(&a);
        EXPECT_EQ(a.links.getCount(), 2);
    }
    EXPECT_EQ(ringOf(a), (std::vector<LinkNode const*>{&keep}));
}

TEST(LinkRing, CopyingAnAnchorGivesAnEmptyAnchor)
{
    Object a(String("a"));
    Link<Object> link(&a);
    // A copied anchor must not join the ring, unlike a copied link: it would stand among the links
    // of a as if it were one of them.
    Links copy(a.links);
    EXPECT_EQ(copy.getNext(), &copy);
    EXPECT_EQ(copy.getTarget(), nullptr);
    EXPECT_EQ(link.get(), &a);
    Object b(a);  // an object copy keeps no links either
    EXPECT_EQ(b.links.getCount(), 0);
    EXPECT_EQ(a.links.getCount(), 1);
}

TEST(LinkRing, ReplaceWithMovesEveryLinkAfterTheTargetsOwnLinks)
{
    Object oldOne(String("old")), newOne(String("new"));
    // The link existing is in the target's ring before the move, so l1 and l2 must line up behind
    // it in their old order.
    Link<Object> existing(&newOne), l1(&oldOne), l2(&oldOne);
    EXPECT_EQ(int(oldOne.replaceWith(&newOne)), 0);
    EXPECT_EQ(l1.get(), &newOne);
    EXPECT_EQ(l2.get(), &newOne);
    EXPECT_EQ(ringOf(newOne), (std::vector<LinkNode const*>{&existing, &l1, &l2}));
    EXPECT_TRUE(ringOf(oldOne).empty());

    // A null replacement cuts all three links, the moved ones included, and leaves each as a ring
    // of its own.
    EXPECT_EQ(int(newOne.replaceWith(nullptr)), 0);
    EXPECT_FALSE(existing);
    EXPECT_FALSE(l1);
    EXPECT_EQ(l2.getNext(), &l2);
}

TEST(LinkRing, SwapExchangesTheLinksAndSwapWithItselfChangesNothing)
{
    Object a(String("a")), b(String("b"));
    Link<Object> toA1(&a), toA2(&a), toB(&b);
    // Both sides are the same ring here, so taking it apart to exchange it could lose the links;
    // it must come out with its order unchanged.
    a.links.swap(a.links);
    EXPECT_EQ(ringOf(a), (std::vector<LinkNode const*>{&toA1, &toA2}));
    // Both directions happen in one call: two links go to b while one comes to a. Moving one side
    // first and then the other would carry all three along.
    EXPECT_EQ(int(a.swapLinks(&b)), 0);
    EXPECT_EQ(toA1.get(), &b);
    EXPECT_EQ(toA2.get(), &b);
    EXPECT_EQ(toB.get(), &a);
    EXPECT_EQ(ringOf(b), (std::vector<LinkNode const*>{&toA1, &toA2}));
    EXPECT_EQ(ringOf(a), (std::vector<LinkNode const*>{&toB}));
}

TEST(LinkRing, SwapWithAnObjectWithoutLinksMovesEveryLinkAcross)
{
    Object a(String("a")), b(String("b"));
    Link<Object> toA1(&a), toA2(&a);
    EXPECT_EQ(int(a.swapLinks(&b)), 0);
    EXPECT_EQ(ringOf(b), (std::vector<LinkNode const*>{&toA1, &toA2}));
    EXPECT_TRUE(ringOf(a).empty());
    // ringOf follows only the next pointers, so the back pointer of the emptied anchor is checked
    // separately.
    EXPECT_EQ(a.links.getBack(), &a.links);
    EXPECT_EQ(toA2.get(), &b);
    // The second swap starts from the side without links, so the empty ring is covered both as the
    // caller and as the argument.
    EXPECT_EQ(int(a.swapLinks(&b)), 0);
    EXPECT_EQ(ringOf(a), (std::vector<LinkNode const*>{&toA1, &toA2}));
    EXPECT_TRUE(ringOf(b).empty());
    EXPECT_EQ(toA1.get(), &a);
}

// A link that notes whether it was seen out of every ring while its cache was refreshed.
class ProbeLink : public Link<Object> {
public:
    // Attaching in this body rather than in the base constructor lets a virtual call made on the
    // way reach the override below.
    explicit ProbeLink(Object const* target) { attach(target); }
    // Detaches while this class's override is still in force; in the base destructor the object is
    // no longer a ProbeLink.
    ~ProbeLink() override { detach(); }
    int refreshedAlone = 0;

protected:
    void onTargetChanged() override
    {
        // The base refreshes the cached target first; only then is the link's place looked at.
        Link<Object>::onTargetChanged();
        // A link whose next is itself is in no ring. Counting this shows a refresh that came after
        // the link had been taken out.
        if (getNext() == this) ++refreshedAlone;
    }
};

// Its owner drops a link out of every ring without the ring lock, so a move made on another
// thread refreshes a link's cache before the link is seen out of its ring, never after.
TEST(LinkRing, MovesRefreshALinkBeforeItIsSeenOutOfItsRing)
{
    struct Case {
        char const* what;
        bool cut;
    };
    for (Case const& c : {Case{"moved to another object", false}, Case{"cut", true}}) {
        Object from(String("from")), to(String("to"));
        ProbeLink first(&from), second(&from);
        // Attaching may have refreshed the links while they were still alone; only refreshes made
        // by the move below may count.
        first.refreshedAlone = second.refreshedAlone = 0;
        from.links.replaceObject(c.cut ? nullptr : &to);
        EXPECT_EQ(first.refreshedAlone, 0) << c.what;
        EXPECT_EQ(second.refreshedAlone, 0) << c.what;
        EXPECT_EQ(first.get(), c.cut ? nullptr : &to) << c.what;
        EXPECT_EQ(second.getTarget(), c.cut ? nullptr : &to) << c.what;
        // A cut link ends alone and a moved one ends in the ring of its new target, so the zero
        // counts above speak of the order of steps, not of the final state.
        EXPECT_EQ(first.getNext() == &first, c.cut) << c.what;
        EXPECT_EQ(to.links.getCount(), c.cut ? 0 : 2) << c.what;
    }
}

class MoreDerived : public Derived {
public:
    // Two levels below Object, so a typed link that accepted only the exact class Derived would
    // wrongly read null for it.
    explicit MoreDerived(String const& n) : Derived(n) {}
};

// Object is not the first base: its address differs from the whole object's.
class Padding {
public:
    virtual ~Padding() = default;
    // The data gives this base a size, which pushes the Object part of ObjectSecond away from the
    // start of the object.
    long pad[3] = {};
};
class ObjectSecond : public Padding, public Object {
public:
    explicit ObjectSecond(String const& n) : Object(n) {}
};

TEST(LinkRing, TypedLinkReadsItsTargetAsItsClass)
{
    Object plain(String("plain"));
    Derived derived(String("derived"));
    MoreDerived more(String("more"));
    ObjectSecond second(String("second"));
    // Checks the premise of the last case: with equal addresses, a link that reinterpreted the
    // Object pointer without adjusting it would pass unnoticed.
    ASSERT_NE(static_cast<void*>(static_cast<Object*>(&second)), static_cast<void*>(&second));
    struct Case {
        Object* target;
        Derived* asDerived;
        ObjectSecond* asSecond;
    } const cases[] = {
        {&plain, nullptr, nullptr},
        {&derived, &derived, nullptr},
        {&more, &more, nullptr},
        {&second, nullptr, &second},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.target->name.getBaseName().get());
        Link<Derived> toDerived;
        Link<ObjectSecond> toSecond;
        // assign takes any Object, whatever the link's class. The link joins that object's ring in
        // each case, and only get decides whether the target can be read as the class: plain is
        // attached to both links and read by neither.
        toDerived.assign(c.target);
        toSecond.assign(c.target);
        EXPECT_EQ(toDerived.get(), c.asDerived);
        EXPECT_EQ(toSecond.get(), c.asSecond);
        EXPECT_EQ(toDerived.getTarget(), c.target);
        EXPECT_EQ(toSecond.getTarget(), c.target);
    }
}

TEST(LinkRing, TypedLinkReadsNullForATargetOfAnotherClass)
{
    Object plain(String("plain"));
    Derived derived(String("derived"));
    Link<Derived> link(&derived);
    EXPECT_EQ(link.get(), &derived);
    // Re-pointed by a generic move at an object that is not a Derived: attached, but null.
    derived.replaceWith(&plain);
    // The move knows only Objects and cannot refuse the new class, so the link has to test the
    // class again after it. Keeping the old cached pointer would hand out derived as if it were
    // still the target.
    EXPECT_EQ(link.get(), nullptr);
    EXPECT_EQ(link.getTarget(), &plain);
}

TEST(LinkOrder, EmptyFirstThenUnnamedByAddressThenNamedByName)
{
    Object unnamed1, unnamed2;
    Object b(String("b")), a(String("a"));
    // Where the two objects lie in memory is not fixed by their declaration order, so they are
    // sorted by address before an order is expected of them.
    Object* lowUnnamed = &unnamed1 < &unnamed2 ? &unnamed1 : &unnamed2;
    Object* highUnnamed = lowUnnamed == &unnamed1 ? &unnamed2 : &unnamed1;
    Link<Object> empty, lu(lowUnnamed), hu(highUnnamed), la(&a), lb(&b);
    // Pairs are tested in both directions, and a link against itself is not less, as sorted
    // containers demand of an ordering.
    struct Case {
        LinkNode const* left;
        LinkNode const* right;
        bool less;
    } const cases[] = {
        {&empty, &lu, true},  {&lu, &empty, false}, {&empty, &empty, false}, {&lu, &hu, true},
        {&hu, &lu, false},    {&hu, &la, true},     {&la, &hu, false},       {&la, &lb, true},
        {&lb, &la, false},    {&la, &la, false},
    };
    for (Case const& c : cases) EXPECT_EQ(*c.left < *c.right, c.less);
    EXPECT_TRUE(la == Name("a"));
    EXPECT_TRUE(la != Name("b"));
    EXPECT_TRUE(la < Name("b"));
    // A link that equals a Name must hash like it, or a hashed lookup by name would miss the link.
    EXPECT_EQ(la.getHash(), Name("a").getHash());
}

// A root with a placeholder registered under the name "root/awaited".
class PlaceHolderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // After registration the root keeps the placeholder and deletes it in TearDown, unless a
        // test deletes it first.
        holder = new PlaceHolder();
        ASSERT_EQ(int(holder->addToRoot(&root, Name("awaited"))), 0);
    }
    void TearDown() override { root.deleteAllObjects(); }

    Objects root{String("root")};
    PlaceHolder* holder = nullptr;
};

TEST_F(PlaceHolderFixture, LinkToPlaceHolderReadsNullUntilTheObjectIsRegistered)
{
    // The root finds the placeholder under the full name. The link is attached to it and knows the
    // name, but reads null because no real object stands there yet.
    Link<Object> link(root.getObject(Name("root/awaited")));
    EXPECT_FALSE(link);
    EXPECT_TRUE(link.isPlaceHolder());
    EXPECT_TRUE(link.getName() == Name("root/awaited"));

    Object* real = new Object();
    // Registering under the awaited name moves the placeholder's links to the new object. The root
    // now owns that object, so the test never deletes it.
    ASSERT_EQ(int(real->addToRoot(&root, Name("awaited"))), 0);
    EXPECT_EQ(link.get(), real);
    EXPECT_FALSE(link.isPlaceHolder());
    EXPECT_EQ(root.getObject(Name("root/awaited")), real);
    // The placeholder stays alive, linked only by the root that keeps it (and would delete it).
    EXPECT_EQ(holder->links.getCount(), 1);
    EXPECT_TRUE(Objects::isHeldOutsideIndex(holder));
    // Destroying the placeholder also empties the root's link to it, so TearDown does not delete
    // it a second time.
    delete holder;
}

TEST_F(PlaceHolderFixture, MovedLinksKeepTheirOrderAfterTheObjectsOwnLinks)
{
    Link<Object> p1(holder), p2(holder);
    Object* real = new Object();
    // Attached before the registration, so the object already has a link of its own when those of
    // the placeholder arrive.
    Link<Object> own(real);
    ASSERT_EQ(int(real->addToRoot(&root, Name("awaited"))), 0);
    std::vector<LinkNode const*> ring = ringOf(*real);
    // The ring may also hold links of the root, so positions are compared instead of the whole
    // ring. A link that is not found gets the ring's size as its position and could pass as last;
    // the get checks below rule that out.
    auto at = [&](LinkNode const* n) { return std::find(ring.begin(), ring.end(), n) - ring.begin(); };
    EXPECT_LT(at(&own), at(&p1));
    EXPECT_LT(at(&p1), at(&p2));
    EXPECT_EQ(p1.get(), real);
    EXPECT_EQ(p2.get(), real);
    delete holder;
}

TEST_F(PlaceHolderFixture, ResolveIgnoresAnObjectThatIsNotAPlaceHolder)
{
    Object a(String("a")), b(String("b"));
    Link<Object> toB(&b);
    // The links would go to the anchor called, from the object passed in. As b is no placeholder,
    // its link stays where it is.
    a.links.replacePlaceHolder(&b);
    EXPECT_EQ(toB.get(), &b);
    // This placeholder was never registered with a root: its links can be resolved without one.
    PlaceHolder loose(String("loose"));
    Link<Object> toLoose(&loose);
    EXPECT_FALSE(toLoose);
    a.links.replacePlaceHolder(&loose);
    EXPECT_EQ(toLoose.get(), &a);
}

}  // namespace
