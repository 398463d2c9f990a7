// The translators that read new objects: which top-level value is kept, the load and
// deserialize notifications, the context's completion call, and decoding one object into a link
// field or one value into a list field of an existing owner.
#include <gtest/gtest.h>

#include "framework/formats/JsonDecoder.h"
#include "framework/formats/LinkObjectTranslator.h"
#include "framework/formats/ListItemObjectTranslator.h"
#include "framework/reflection/tests/log_capture.h"
#include "json_test_classes.h"

namespace {

// Tells a finished parse from a failed one: the tests below expect completions to be 1 after a
// parse that succeeds and 0 after one that fails.
class CountingContext : public Context {
public:
    void onAllObjectsDeserialized() override { ++completions; }
    int completions = 0;
};

// The text and its stream are locals, so they last only for this call. The translator belongs to
// the caller, who reads the results from it afterwards.
Status parseJson(char const* text, DecoderTranslator* translator) {
    String input(text);
    StringStream stream(&input);
    return Decoder::parse(static_cast<StreamProvider*>(&stream), translator, String("json"));
}

class InstanceTranslatorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerJsonTestClasses();
        // TopLevelListOfStrings names this list type in its document, so its descriptor is asked
        // for before any parse.
        DescriptorHelper<List<String>>::getDescriptor();
        context.set(&root, String());
        owner = new JfTree();
        owner->parent = &root;
        owner->setName(Name("owner"));
    }
    void TearDown() override {
        // Goes backwards because inner objects are recorded before the objects that hold them: for
        // a tree with one leaf, made is {leaf, tree} and the tree goes first. Each entry is
        // deleted here, so an object must be listed once at most and must not be deleted
        // elsewhere.
        for (int i = made.getCount() - 1; i >= 0; --i) made[i]->getDescriptor()->deleteInstance(made[i]);
        owner->getDescriptor()->deleteInstance(owner);
    }
    // Remembers what a translator loaded, for deletion.
    void keep(List<Object*> const& objects) {
        for (Object* o : objects) made.pushBackItem(o);
    }

    // Declared ahead of the context that points at it, so it is destroyed after that context.
    Objects root;
    CountingContext context;
    JfTree* owner = nullptr;
    // Objects the test has to delete; the pointers own what they point at until TearDown.
    List<Object*> made;
};

TEST_F(InstanceTranslatorsTest, FirstTopLevelValueOfTheTypeIsKeptAndAllAreNotified) {
    KeepingTranslator<JfLeaf> translator(&context, &made);
    // Both JfLeaf and JfSpecialLeaf fit the wanted type. The first in document order wins, so
    // created has n == 1 and the later n == 2 does not replace it.
    ASSERT_EQ(STATUS_SUCCESS,
              parseJson("{\"JfStranger\":{\"k\":1},\"JfLeaf\":{\"n\":1},\"JfSpecialLeaf\":{\"n\":2}}", &translator));
    ASSERT_NE(nullptr, translator.created);
    EXPECT_EQ(1, translator.created->n);
    ASSERT_EQ(3, made.getCount());
    for (Object* o : made) {
        // Gives null for the JfStranger, which is read and recorded too but has no such counters
        // to check.
        if (JfLeaf* leaf = static_cast<JfLeaf*>(o->getAsObject(JfLeaf::getClassDescriptor()))) {
            EXPECT_EQ(1, leaf->loaded);
            EXPECT_EQ(1, leaf->deserialized);
        }
    }
    EXPECT_EQ(0, translator.objects.getCount());
    // One call for the whole document, not one for each of its three objects.
    EXPECT_EQ(1, context.completions);
}

TEST_F(InstanceTranslatorsTest, InnerObjectsAreLoadedFirst) {
    KeepingTranslator<JfTree> translator(&context, &made);
    ASSERT_EQ(STATUS_SUCCESS, parseJson("{\"JfTree\":{\"leaf\":{\"JfLeaf\":{\"n\":3}}}}", &translator));
    ASSERT_EQ(2, made.getCount());
    // The leaf is finished while its tree is still being read, hence index 0 for the leaf and 1
    // for the tree.
    EXPECT_EQ(JfLeaf::getClassDescriptor(), made[0]->getDescriptor());
    EXPECT_EQ(JfTree::getClassDescriptor(), made[1]->getDescriptor());
    ASSERT_NE(nullptr, translator.created);
    ASSERT_NE(nullptr, translator.created->leaf.get());
    EXPECT_EQ(3, translator.created->leaf->n);
}

TEST_F(InstanceTranslatorsTest, TopLevelListOfStrings) {
    InstanceTranslator<List<String>> translator(&context);
    ASSERT_EQ(STATUS_SUCCESS, parseJson("[{\"version\":2},{\"List<String>\":[\"a\",\"b c\"]}]", &translator));
    ASSERT_NE(nullptr, translator.created);
    ASSERT_EQ(2, translator.created->getCount());
    EXPECT_EQ("b c", toStd((*translator.created)[1]));
    EXPECT_EQ(0, translator.objects.getCount());
    // A list is no Object, so it appears in neither objects nor made, and the test deletes it
    // through its descriptor.
    DescriptorHelper<List<String>>::getDescriptor()->deleteInstance(translator.created);
}

TEST_F(InstanceTranslatorsTest, NoValueOfTheTypeLeavesCreatedEmpty) {
    KeepingTranslator<JfTree> translator(&context, &made);
    // A document without a value of the wanted type still parses successfully, so callers have to
    // check created as well as the status. The leaf is in made and goes in TearDown.
    EXPECT_EQ(STATUS_SUCCESS, parseJson("{\"JfLeaf\":{\"n\":1}}", &translator));
    EXPECT_EQ(nullptr, translator.created);
    EXPECT_EQ(1, context.completions);
}

TEST_F(InstanceTranslatorsTest, FailedParseNotifiesNothing) {
    KeepingTranslator<JfLeaf> translator(&context, &made);
    // The first leaf is complete and the second breaks off after its key. The first has therefore
    // had its load notification, but the deserialize one waits until the whole document has
    // parsed.
    EXPECT_EQ(STATUS_FAILURE, parseJson("{\"JfLeaf\":{\"n\":1},\"JfLeaf\":{\"n\":", &translator));
    EXPECT_EQ(0, context.completions);
    ASSERT_GE(made.getCount(), 1);
    EXPECT_EQ(1, static_cast<JfLeaf*>(made[0])->loaded);
    EXPECT_EQ(0, static_cast<JfLeaf*>(made[0])->deserialized);
    // The loaders delete what a failed parse created.
    made.clear();
    // Deletes the objects of the failed parse. With made still filled, TearDown would delete them
    // a second time.
    translator.discardCreated();
}

TEST_F(InstanceTranslatorsTest, DescriptorsAreNeverCreatedFromADocument) {
    KeepingTranslator<Object> translator(&context, &made);
    LogCapture log;
    // A mere mismatch of type would return success with created null, as in
    // NoValueOfTheTypeLeavesCreatedEmpty; the failure shows that the type itself is refused.
    EXPECT_EQ(STATUS_FAILURE, parseJson("{\"Descriptor\":{}}", &translator));
    EXPECT_EQ(nullptr, translator.created);
}

TEST_F(InstanceTranslatorsTest, LinkObjectTranslatorPointsTheFieldAtTheNewObject) {
    Instance ownerInstance(owner, owner->getDescriptor());
    Field const* leafField = JfTree::getClassDescriptor()->getField(String("leaf"));
    {
        LinkObjectTranslator translator(ownerInstance, leafField, &context);
        ASSERT_EQ(STATUS_SUCCESS, parseJson("{\"JfSpecialLeaf\":{\"n\":6,\"extra\":1}}", &translator));
        ASSERT_NE(nullptr, translator.created);
        // This translator is not given the made list, so the new object is added by hand.
        made.pushBackItem(translator.created);
        EXPECT_EQ(translator.created, owner->leaf.get());
        EXPECT_EQ(6, owner->leaf->n);
        EXPECT_EQ(1, owner->leaf->deserialized);
    }
    JfLeaf const* before = owner->leaf.get();
    {
        // Another class than the link's is refused; the field keeps its target.
        LinkObjectTranslator translator(ownerInstance, leafField, &context);
        LogCapture log;
        EXPECT_EQ(STATUS_FAILURE, parseJson("{\"JfStranger\":{\"k\":1}}", &translator));
        EXPECT_EQ(before, owner->leaf.get());
        // The refused object was never added to made, so it is released here, before the
        // translator goes out of scope.
        translator.discardCreated();
    }
    {
        // Not a link field: the object is read, then the structure fails.
        Field const* listField = JfTree::getClassDescriptor()->getField(String("leaves"));
        LinkObjectTranslator translator(ownerInstance, listField, &context);
        EXPECT_EQ(STATUS_FAILURE, parseJson("{\"JfLeaf\":{\"n\":1}}", &translator));
        EXPECT_EQ(nullptr, translator.created);
        // created is null after the failure, so a leaf that did get into the list can only be
        // found through the list itself.
        for (Link<JfLeaf> const& l : owner->leaves)
            if (l.get()) made.pushBackItem(const_cast<JfLeaf*>(l.get()));
    }
}

TEST_F(InstanceTranslatorsTest, ListItemObjectTranslatorInsertsPlainItemsAtTheIndex) {
    JfPoint p;
    p.x = 1;
    owner->points.pushBackItem(p);
    Instance ownerInstance(owner, owner->getDescriptor());
    Field const* pointsField = JfTree::getClassDescriptor()->getField(String("points"));
    // Index 0 puts the new point in front: x == 5 lands at 0 and the existing x == 1 moves to 1.
    ListItemObjectTranslator translator(ownerInstance, pointsField, &context, 0);
    ASSERT_EQ(STATUS_SUCCESS, parseJson("{\"JfPoint\":{\"x\":5}}", &translator));
    ASSERT_EQ(2, owner->points.getCount());
    EXPECT_EQ(5, owner->points[0].x);
    EXPECT_EQ(1, owner->points[1].x);
    // A plain value is not an object: nothing is handed out.
    EXPECT_EQ(nullptr, translator.created);
}

TEST_F(InstanceTranslatorsTest, ListItemObjectTranslatorAppendsReferencedItems) {
    JfLeaf* existing = new JfLeaf();
    existing->parent = &root;
    existing->setName(Name("existing"));
    made.pushBackItem(existing);
    owner->leaves.pushBackItem(Link<JfLeaf>(existing));
    Instance ownerInstance(owner, owner->getDescriptor());
    Field const* leavesField = JfTree::getClassDescriptor()->getField(String("leaves"));
    {
        // The same index 0 as for plain items, yet the new link comes after the existing one: for
        // a list of links the index does not choose the place.
        ListItemObjectTranslator translator(ownerInstance, leavesField, &context, 0);
        ASSERT_EQ(STATUS_SUCCESS, parseJson("{\"JfLeaf\":{\"n\":8}}", &translator));
        ASSERT_NE(nullptr, translator.created);
        made.pushBackItem(translator.created);
        ASSERT_EQ(2, owner->leaves.getCount());
        EXPECT_EQ(existing, owner->leaves[0].get());
        EXPECT_EQ(translator.created, owner->leaves[1].get());
    }
    {
        ListItemObjectTranslator translator(ownerInstance, leavesField, &context, -1);
        LogCapture log;
        EXPECT_EQ(STATUS_FAILURE, parseJson("{\"JfStranger\":{\"k\":2}}", &translator));
        // The refusal leaves the list as it was, with the two links from before.
        EXPECT_EQ(2, owner->leaves.getCount());
        translator.discardCreated();
    }
}

}  // namespace
