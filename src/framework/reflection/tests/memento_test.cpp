// Mementos: values, children and their shared ownership, copying a small tree and restoring it,
// comparison, matching, printing and the reflected class.
#include <gtest/gtest.h>

#include <string>

#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/reflection/FieldPath.h"
#include "framework/reflection/Memento.h"
#include "framework/reflection/Objects.h"
#include "log_capture.h"

using Tavo::Memento;

namespace {

Memento::Data dataOf(std::initializer_list<std::pair<char const*, char const*>> pairs)
{
    Memento::Data d;
    for (auto const& p : pairs) d.insertItem(String(p.first), String(p.second));
    return d;
}

TEST(MementoValues, PutReplacesAndGetOfAnAbsentKeyIsEmpty)
{
    Memento m;
    m.put(String("k"), String("1"))->put(String("a"), String("2"));
    m.put(String("k"), String("3"));
    EXPECT_EQ(m.getData().getCount(), 2);
    EXPECT_EQ(m.get(String("k")), String("3"));
    EXPECT_EQ(m.get(String("absent")), String(""));
    // Sorted by key.
    EXPECT_EQ(m.getData().getItemAt(0).getIndex(), String("a"));
    m.setData(m.getData());
    EXPECT_EQ(m.getData().getCount(), 2);
}

TEST(MementoValues, MapsCompareByContentAndMatch)
{
    Memento::Data ab = dataOf({{"a", "1"}, {"b", "2"}});
    Memento::Data ba;
    ba.insertItem(String("b"), String("2"));
    ba.insertItem(String("a"), String("1"));
    EXPECT_TRUE(Tavo::operator==(ab, ba));
    EXPECT_TRUE(Tavo::operator!=(ab, dataOf({{"a", "1"}})));
    EXPECT_TRUE(Tavo::operator==(Memento::Data(), Memento::Data()));

    struct Case {
        Memento::Data conditions;
        bool all;
        bool any;
    } const cases[] = {
        {Memento::Data(), true, true},
        {dataOf({{"a", "1"}}), true, true},
        {dataOf({{"a", "1"}, {"b", "2"}}), true, true},
        {dataOf({{"a", "1"}, {"b", "9"}}), false, true},
        {dataOf({{"a", "9"}, {"c", "1"}}), false, false},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Memento::matchAll(c.conditions, ab), c.all);
        EXPECT_EQ(Memento::matchAny(c.conditions, ab), c.any);
    }
}

TEST(MementoChildren, AddChildCopiesValuesSharesChildrenAndNamesByGuid)
{
    Memento top;
    Memento source;
    source.put(String("v"), String("1"));
    Memento* grandchild = source.createChild(Name("g"));
    Memento* first = top.addChild(source);
    Memento* second = top.addChild(source);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->getName(), second->getName());
    EXPECT_TRUE(Guid::isValidText(first->getName().getShortName()));
    EXPECT_EQ(first->get(String("v")), String("1"));
    ASSERT_EQ(first->getChildren().getCount(), 1);
    EXPECT_EQ(first->getChildren()[0].get(), grandchild);
    EXPECT_EQ(first->getParent(), &top);
}

TEST(MementoChildren, RemoveChildAndClearDropEntriesOnly)
{
    Memento top;
    Memento* a = top.createChild(Name("a"));
    Memento* b = top.createChild(Name("b"));
    Link<Memento> toA(a);
    EXPECT_TRUE(top.removeChild(toA));
    EXPECT_FALSE(top.removeChild(toA));
    ASSERT_EQ(top.getChildren().getCount(), 1);
    EXPECT_EQ(top.getChildren()[0].get(), b);
    // a is no longer held by a child list: it is the caller's now.
    EXPECT_EQ(toA.get(), a);
    delete a;
    Link<Memento> toB(b);
    top.clear();
    EXPECT_EQ(top.getChildren().getCount(), 0);
    EXPECT_EQ(toB.get(), b);
    delete b;
}

TEST(MementoOwnership, SharedChildrenOutliveTheSourceAndDieWithTheLastHolder)
{
    Link<Memento> watch;
    Memento* copy = nullptr;
    {
        Memento source;
        Memento* child = source.createChild(Name("c"));
        child->put(String("x"), String("1"));
        watch = child;
        copy = new Memento(source);
        ASSERT_EQ(copy->getChildren()[0].get(), child);
    }
    // The copy still holds the child: it was not deleted from under it.
    ASSERT_NE(watch.get(), nullptr);
    EXPECT_EQ(copy->getChildren()[0].get(), watch.get());
    EXPECT_EQ(copy->getChildren()[0]->get(String("x")), String("1"));
    delete copy;
    EXPECT_EQ(watch.get(), nullptr);
}

// A child list copied through the reflected field was not counted as a holder: deleting the source
// deleted the child the copy still listed.
TEST(MementoOwnership, AChildListCopiedThroughTheFieldKeepsItsChildren)
{
    Link<Memento> watch;
    Memento* copy = new Memento();
    {
        Memento source;
        Memento* child = source.createChild(Name("c"));
        child->put(String("x"), String("1"));
        watch = child;
        Field const* field = Memento::getClassDescriptor()->getField(String("children"));
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(int(field->setInstance(Instance(copy, copy->getDescriptor()),
                                         Instance(&source.children, field->getType()))),
                  0);
        ASSERT_EQ(copy->getChildren().getCount(), 1);
    }
    ASSERT_NE(watch.get(), nullptr);
    EXPECT_EQ(copy->getChildren()[0].get(), watch.get());
    EXPECT_EQ(watch->get(String("x")), String("1"));
    delete copy;
    EXPECT_EQ(watch.get(), nullptr);
}

TEST(MementoOwnership, AssignmentSharesAndOtherLinksDoNotKeepAChildAlive)
{
    Link<Memento> watch;
    {
        Memento a;
        Memento b;
        Memento* child = a.createChild(Name("c"));
        watch = child;
        b = a;
        ASSERT_EQ(b.getChildren().getCount(), 1);
        EXPECT_EQ(b.getChildren()[0].get(), child);
        // Self-assignment keeps everything.
        b = b;
        EXPECT_EQ(b.getChildren().getCount(), 1);
    }
    // Held by user links only (watch): deleted with its last holder, and the link emptied.
    EXPECT_EQ(watch.get(), nullptr);
}

TEST(MementoOwnership, ChildrenRegisteredUnderARootLeaveItsIndex)
{
    Objects root(String("mroot"));
    Memento* top = new Memento();
    ASSERT_EQ(int(top->addToRoot(&root, Name("top"))), 0);
    Memento* child = top->createChild(Name("c"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(root.getObject(Name("mroot/top/c")), child);
    Memento* shared = new Memento(*top);
    root.deleteObject(top);
    // The copy keeps the registered child alive, and it is still found by name.
    EXPECT_EQ(root.getObject(Name("mroot/top/c")), child);
    delete shared;
    EXPECT_EQ(root.getObject(Name("mroot/top/c")), nullptr);
    root.deleteAllObjects();
}

// A small tree: top {name=top} with children a {name=a, k=1} and b {name=b} holding b1 {k=2}.
void buildTree(Memento& top)
{
    top.put(String("name"), String("top"));
    Memento* a = top.createChild(Name("a"));
    a->put(String("name"), String("a"))->put(String("k"), String("1"));
    Memento* b = top.createChild(Name("b"));
    b->put(String("name"), String("b"));
    b->createChild(Name("b1"))->put(String("k"), String("2"));
}

TEST(MementoTree, SaveAndRestoreASmallTree)
{
    Memento saved;
    buildTree(saved);

    // Restoring into an empty node gives an equal, independent tree.
    Memento restored;
    saved.copy(restored);
    EXPECT_TRUE(restored == saved);
    ASSERT_EQ(restored.getChildren().getCount(), 2);
    EXPECT_NE(restored.getChildren()[0].get(), saved.getChildren()[0].get());
    EXPECT_EQ(restored.getChildren()[0]->getName().getShortName(), String("a"));
    restored.getChildren()[1]->getChildren()[0]->put(String("k"), String("changed"));
    EXPECT_TRUE(restored != saved);
    EXPECT_EQ(saved.getChildren()[1]->getChildren()[0]->get(String("k")), String("2"));

    // Copy into a node that has children appends; copy into itself changes nothing.
    Memento target;
    target.createChild(Name("old"));
    saved.copy(target);
    EXPECT_EQ(target.getChildren().getCount(), 3);
    saved.copy(saved);
    EXPECT_EQ(saved.getChildren().getCount(), 2);
    EXPECT_TRUE(saved == saved);
}

TEST(MementoTree, ComparisonLooksAtCountsAndChildrenInOrder)
{
    Memento a;
    Memento b;
    buildTree(a);
    buildTree(b);
    EXPECT_TRUE(a == b);
    b.createChild(Name("extra"));
    EXPECT_FALSE(a == b);
    Memento c;
    c.put(String("name"), String("top"));
    c.createChild(Name("b"))->put(String("name"), String("b"));
    c.createChild(Name("a"))->put(String("name"), String("a"));
    EXPECT_FALSE(a == c);
}

TEST(MementoTree, PrintedLayout)
{
    LogCapture log;
    Memento top;
    top.put(String("title"), String("T"))->put(String("a"), String("1"));
    Memento* child = top.createChild(Name("c"));
    child->put(String("z"), String("9"));
    top.createChild(Name("d"));  // no title value
    // The title key sorts last among the values of this node: it shows on the last line.
    Memento last;
    last.put(String("a"), String("1"))->put(String("title"), String("L"));
    top.print(String("title"), 0);
    EXPECT_EQ(log.count("| |- a = 1"), 1);
    EXPECT_EQ(log.count("| `- title = T"), 1);
    EXPECT_EQ(log.count("|-- (no title)"), 2);
    EXPECT_EQ(log.count("|   | `- z = 9"), 1);
    last.print(String("title"), 0);
    EXPECT_EQ(log.count("| `- title = L"), 1);
    EXPECT_EQ(log.count("|- title"), 0);
}

TEST(MementoReflection, ClassDescriptorAndFieldsByPath)
{
    Descriptor const* d = Memento::getClassDescriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getClassName(), String("Tavo::Memento"));
    EXPECT_TRUE(d->isA<Object>());
    ASSERT_NE(d->getField(String("data")), nullptr);
    ASSERT_NE(d->getField(String("children")), nullptr);
    EXPECT_EQ(d->getField(String("children"))->getType()->getClassName(), String("List<Link<Tavo::Memento>>"));

    Memento top;
    buildTree(top);
    String value;
    ASSERT_EQ(int(top.getFieldInstance(String("children/1/children/0/data/k"),
                                       Instance(&value, DescriptorHelper<String>::getDescriptor()))),
              0);
    EXPECT_EQ(value, String("2"));
    // A memento made through its descriptor is a plain node.
    void* made = d->createInstance();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<Memento*>(made)->getChildren().getCount(), 0);
    d->deleteInstance(made);
}

}  // namespace
