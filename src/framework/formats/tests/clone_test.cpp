// Cloning: a small object tree is copied under a new name; values are copied, linked objects
// are shared, the source keeps its name, its index entry and its links.
#include <gtest/gtest.h>

#include "formats_fixture.h"
#include "framework/formats/CloneTranslator.h"
#include "framework/formats/FormatRegistry.h"

namespace {

TEST(Clone, CopiesValuesSharesLinksAndRenames) {
    TavoRegisterObjectFormats();
    Objects root(String("root"));
    Target* t1 = makeTarget(root, "t1", 5);
    Holder* source = new Holder();
    source->parent = &root;
    source->setName(Name("h"));
    source->label = "a // b";
    source->secret = "not copied";
    source->child.b = 8;
    source->words.pushBackItem(String("x"));
    source->words.pushBackItem(String(" y "));
    source->target = t1;
    source->targets.pushBackItem(Link<Target>(t1));
    Holder* watcher = new Holder();
    watcher->parent = &root;
    watcher->setName(Name("w"));
    watcher->target = t1;

    Object* copy = source->clone(Name("root/h2"));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->getDescriptor(), Holder::getClassDescriptor());
    Holder* h2 = static_cast<Holder*>(copy);
    EXPECT_EQ(h2->name, Name("root/h2"));
    EXPECT_EQ(h2->label, source->label);
    EXPECT_EQ(h2->child.b, 8);
    EXPECT_EQ(h2->words, source->words);
    EXPECT_TRUE(h2->secret.isEmpty());
    EXPECT_EQ(h2->target.get(), t1);
    ASSERT_EQ(h2->targets.getCount(), 1);
    EXPECT_EQ(h2->targets[0].get(), t1);
    // The source and the objects it links to are undisturbed.
    EXPECT_EQ(root.getObject(Name("root/h")), source);
    EXPECT_EQ(root.getObject(Name("root/t1")), t1);
    EXPECT_EQ(watcher->target.get(), t1);
    EXPECT_EQ(source->target.get(), t1);
    root.deleteAllObjects();
}

TEST(Clone, NullObjectGivesNull) { EXPECT_EQ(TavoCloneObject(nullptr, Name("x")), nullptr); }

}  // namespace
