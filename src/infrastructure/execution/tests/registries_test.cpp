// The signal blocks registry, aliases, remote delegates and the import context.
#include <gtest/gtest.h>

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/RootObjects.h"
#include "framework/reflection/tests/log_capture.h"
#include "infrastructure/execution/Alias.h"
#include "framework/formats/ObjectLoader.h"
#include "infrastructure/execution/ImportContext.h"
#include "infrastructure/execution/ProcessingItem.h"
#include "system/StringStream.h"
#include "infrastructure/execution/SignalBlocks.h"

namespace {

// The root owns the blocks, while the registries in a test only link to them.
class SignalBlocksTest : public ::testing::Test {
protected:
    SignalBlock* block(char const* name)
    {
        SignalBlock* b = new SignalBlock();
        b->parent = &root;
        b->setName(Name(name));
        return b;
    }
    // Runs after the test body's locals are gone, so blocks still under the root outlive the
    // registries that link to them.
    void TearDown() override { root.deleteAllObjects(); }
    RootObjects root;
};

TEST_F(SignalBlocksTest, FirstRegistrationOfANameStaysAndOrderIsKept)
{
    SignalBlocks registry;
    // A marker value, so the check after getOwner can show that an unknown name leaves the
    // argument alone.
    String owner("untouched");
    EXPECT_FALSE(registry.hasItem(""));
    registry.getOwner("A", owner);
    EXPECT_EQ(owner, String("untouched"));

    SignalBlock* a = block("a");
    SignalBlock* b = block("b");
    registry.addItem("A", "X", a);
    // "A" is taken, so this call changes nothing: neither owner "Y" nor a second link is stored,
    // and the four calls leave three links.
    registry.addItem("A", "Y", b);
    registry.addItem("B", "X", b);
    // Only names have to be unique: block a is registered again under "C" and appears at index 0
    // and index 2.
    registry.addItem("C", "Z", a);
    ASSERT_EQ(registry.items.getCount(), 3);
    EXPECT_EQ(registry.items[0].get(), a);
    EXPECT_EQ(registry.items[1].get(), b);
    EXPECT_EQ(registry.items[2].get(), a);
    registry.getOwner("A", owner);
    EXPECT_EQ(owner, String("X"));

    SignalBlocks copy;
    copy = registry;
    // Added to the copy alone, to show that the two registries share neither map nor list.
    copy.addItem("D", "W", b);
    EXPECT_FALSE(registry.hasItem("D"));
    EXPECT_TRUE(copy.hasItem("C"));
    EXPECT_EQ(copy.items[2].get(), a);
    // Assignment empties the list before copying, so without its identity check this line would
    // lose the four links.
    copy = copy;
    EXPECT_EQ(copy.items.getCount(), 4);

    // A deleted block leaves an empty link; its name stays registered.
    a->unregisterFromRoot();
    delete a;
    EXPECT_EQ(registry.items[0].get(), nullptr);
    EXPECT_TRUE(registry.hasItem("A"));
    registry.clear();
    EXPECT_FALSE(registry.hasItem("B"));
    EXPECT_EQ(registry.items.getCount(), 0);
    // clear has freed the name, so "B" can be registered again with a different owner.
    registry.addItem("B", "New", b);
    registry.getOwner("B", owner);
    EXPECT_EQ(owner, String("New"));
    EXPECT_TRUE(SignalBlocks::getClassDescriptor()->getField("items")->transient);
}

// The kind of an alias comes from the "aliasType" entry of its memento, and two aliases compare
// equal on a tag only when both hold it with the same value.
TEST(Alias, KindsAndTagComparison)
{
    Tavo::Alias alias;
    EXPECT_TRUE(alias.getAliasName().isEmpty());
    EXPECT_FALSE(alias.getConnected());
    // A null type leaves the entry out of the memento; "tvinput" shows that the match is
    // case-sensitive.
    struct Case {
        char const* type;
        bool user, input, output;
    } const cases[] = {
        {nullptr, false, false, false},        {"UserDefined", true, false, false},
        {"TvInput", false, true, false},       {"TvOutput", false, false, true},
        {"tvinput", false, false, false},
    };
    for (Case const& c : cases) {
        Tavo::Alias a;
        if (c.type) a.getMemento().insertItem(String("aliasType"), String(c.type));
        EXPECT_EQ(a.isUserDefined(), c.user) << (c.type ? c.type : "none");
        EXPECT_EQ(a.isTvInput(), c.input);
        EXPECT_EQ(a.isTvOutput(), c.output);
        // The computed field reads the test; writing it fails.
        Field const* f = a.getDescriptor()->getField("isTvInput");
        ASSERT_NE(f, nullptr);
        // Starts as the opposite of the expected value, so a get that wrote nothing would fail the
        // check.
        bool read = !c.input;
        EXPECT_EQ(f->get(Instance(&a, a.getDescriptor()), read), STATUS_SUCCESS);
        EXPECT_EQ(read, c.input);
        EXPECT_EQ(f->set(Instance(&a, a.getDescriptor()), true), STATUS_FAILURE);
    }

    Tavo::Alias x, y;
    // A tag missing from both sides does not count as equal, nor does one present on one side
    // only, whichever alias is asked.
    EXPECT_FALSE(x.isEqualBasedOnTAG(y, "tag"));
    x.getMemento().insertItem(String("tag"), String("1"));
    EXPECT_FALSE(x.isEqualBasedOnTAG(y, "tag"));
    EXPECT_FALSE(y.isEqualBasedOnTAG(x, "tag"));
    y.getMemento().insertItem(String("tag"), String("1"));
    // An entry under another key plays no part in the comparison, so x and y are still equal on
    // "tag".
    y.getMemento().insertItem(String("other"), String("2"));
    EXPECT_TRUE(x.isEqualBasedOnTAG(y, "tag"));
    EXPECT_TRUE(y.isEqualBasedOnTAG(x, "tag"));
    *y.getMemento().findValue(String("tag")) = String("3");
    EXPECT_FALSE(x.isEqualBasedOnTAG(y, "tag"));
    // Hands the alias its own map; an implementation that emptied the target before copying would
    // lose the entry.
    x.setMemento(x.getMemento());
    EXPECT_EQ(x.getMemento().getCount(), 1);
}

// Raises a flag in its destructor, so a test can see the moment when the last reference goes.
struct Tracked : Tavo::RefCounted {
    explicit Tracked(bool& gone) : mGone(gone) {}
    ~Tracked() override { mGone = true; }
    // Held by reference, so the flag has to outlive the object; the test declares each flag before
    // the delegate that holds the object.
    bool& mGone;
};

TEST(RemoteDelegate, AssignmentCopiesNamesNeverThePointer)
{
    bool gone = false;
    Tavo::RemoteDelegate source;
    source.mTargetName = Name("a/b");
    source.mMethodName = "run";
    source.targetPointer = new Tracked(gone);
    Tavo::RemoteDelegate target;
    bool otherGone = false;
    target.targetPointer = new Tracked(otherGone);
    // The assignment copies both names and drops the target's old pointer. That was the only
    // reference to its object, so otherGone becomes true.
    target = source;
    EXPECT_EQ(target.mMethodName, String("run"));
    EXPECT_EQ(target.mTargetName, Name("a/b"));
    EXPECT_FALSE(target.targetPointer);
    EXPECT_TRUE(otherGone);
    Tavo::RemoteDelegate copy(source);
    EXPECT_FALSE(copy.targetPointer);
    Tavo::RemoteDelegate* held = new Tavo::RemoteDelegate(source);
    // Now source and held share one object. Releasing it from source leaves held as the last
    // holder, so gone stays false until held is deleted.
    held->targetPointer = source.targetPointer;
    source.targetPointer.release();
    EXPECT_FALSE(gone);
    // Deleting through the class descriptor has to run the real destructor, or the reference would
    // never be dropped.
    Tavo::RemoteDelegate::getClassDescriptor()->deleteInstance(held);
    EXPECT_TRUE(gone);
}

// Objects are made in scratch, as the import's starting place, and moved by the context into a
// target under tree.
class ImportContextTest : public ::testing::Test {
protected:
    Object* make(Object* container, char const* name, bool placeholder = false)
    {
        Object* o = new Object();
        o->parent = container;
        o->setName(Name(name));
        o->placeholder = placeholder;
        return o;
    }
    void TearDown() override
    {
        scratch.deleteAllObjects();
        tree.deleteAllObjects();
    }
    // The root's own name starts the full paths, hence lookups such as "tree/target/it_copy".
    RootObjects tree{String("tree")};
    Objects scratch;
};

// A context made without a target keeps its index untouched when loading ends.
TEST_F(ImportContextTest, WithoutFinalParentNothingMoves)
{
    ImportContext context;
    context.items.addObject(make(&scratch, "x"));
    context.onAllObjectsDeserialized();
    EXPECT_EQ(context.items.getItems().getCount(), 1);
    // Empties the index only; the object still belongs to scratch, which deletes it in TearDown.
    context.items.getItems().clear();
}

TEST_F(ImportContextTest, ClashingNamesGetTheAppendixAndTopNamesAreReplaced)
{
    Object* target = make(&tree, "target");
    Object* existing = make(target, "x");
    (void)existing;
    // Each pass imports another "x" into the same target. The first becomes "x_copy"; the second
    // finds "x" and "x_copy" both taken, so the appendix is added twice.
    for (char const* expected : {"_copy", "_copy_copy"}) {
        ImportContext context(target);
        Object* imported = make(&scratch, "x");
        context.items.addObject(imported);
        context.onAllObjectsDeserialized();
        EXPECT_EQ(context.items.getItems().getCount(), 0);
        EXPECT_EQ(imported->getName().getShortName(), String("x") + String(expected));
        EXPECT_EQ(imported->getParent(), target);
    }

    ImportContext renamed(target);
    // The top object's name is replaced by newName, and oldTopName keeps the former one, here
    // "model".
    renamed.newName = "renamed";
    Object* top = make(&scratch, "model");
    renamed.items.addObject(top);
    renamed.onAllObjectsDeserialized();
    EXPECT_EQ(renamed.oldTopName, String("model"));
    EXPECT_TRUE(renamed.topNameReplaced);
    EXPECT_EQ(top->getName().getShortName(), String("renamed"));
}

// A placeholder gives way to the real object of the same name, whichever side it is on: "a" is
// real in the target, "b" is real in the import.
TEST_F(ImportContextTest, PlaceholdersMergeInEitherDirection)
{
    Object* target = make(&tree, "target");
    Object* real = make(target, "a");
    Object* waiting = make(target, "b", true);

    ImportContext context(target);
    Object* importedPlaceholder = make(&scratch, "a", true);
    Object* importedReal = make(&scratch, "b");
    // Both links are made before the import, so the checks after it show that they were redirected
    // to the real objects.
    Link<Object> toPlaceholder(importedPlaceholder);
    Link<Object> toWaiting(waiting);
    context.items.addObject(importedPlaceholder);
    context.items.addObject(importedReal);
    LogCapture log;
    context.print();
    EXPECT_EQ(log.count("Registered objects:"), 1);
    // Only the imported "a" is marked: the waiting "b" is a placeholder too, but it lies in the
    // target and not in the context's index.
    EXPECT_EQ(log.count("[placeholder]"), 1);
    context.onAllObjectsDeserialized();
    EXPECT_EQ(toPlaceholder.get(), real);
    EXPECT_EQ(toWaiting.get(), importedReal);
    // Replacing a placeholder is no name clash, so "b" gets no appendix.
    EXPECT_EQ(importedReal->getName().getShortName(), String("b"));
    // The dropped placeholder stays its loader's: here, the test's.
    importedPlaceholder->unregisterFromRoot();
    delete importedPlaceholder;
}

// A document decoded with the context lands in `items`; the move then renames the clashing item,
// keeps the document's own link on the imported copy and merges a link to an object that only
// the final parent holds.
TEST_F(ImportContextTest, DecodedDocumentFillsItemsAndIsImportedUnderTheFinalParent)
{
    Object* target = make(&tree, "target");
    Object* existing = make(target, "it");
    // Exists only in the target; the document names it without defining it, so its link has to be
    // resolved by the move.
    Object* outside = new Tavo::SynchronousProcessingItem();
    outside->parent = target;
    outside->setName(Name("outside"));
    String text("TAVO-1.0 Object\nTavo::SynchronousProcessingItem {\n  name=it\n}\n"
                "Tavo::QueueProcessor {\n  name=qp\n  items {\n    it\n    outside\n  }\n}\n");
    {
        // Seen before the move: the decoder entered the document's objects in the index.
        struct Probe : ImportContext {
            using ImportContext::ImportContext;
            void onAllObjectsDeserialized() override
            {
                // Counted before the base method runs, because that method empties the index.
                seen = items.getItems().getCount();
                ImportContext::onAllObjectsDeserialized();
            }
            // A value no count can have, so a hook that was never called differs from an empty
            // index.
            int seen = -1;
        };
        Probe probe(target);
        StringStream first(&text);
        ASSERT_NE(ObjectLoader::loadWithDecoder(static_cast<StreamProvider*>(&first), &probe, String("text")), nullptr);
        EXPECT_EQ(probe.seen, 3);  // it, qp and the placeholder for "outside"
        EXPECT_EQ(probe.items.getItems().getCount(), 0);
    }
    Object* copy = tree.getObject(Name("tree/target/it_copy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, existing);
    EXPECT_EQ(copy->getParent(), target);
    // "qp" clashes with nothing in the target and keeps its name.
    auto* processor = dynamic_cast<Tavo::QueueProcessor*>(tree.getObject(Name("tree/target/qp")));
    ASSERT_NE(processor, nullptr);
    ASSERT_EQ(processor->getItems().getCount(), 2);
    // The document's "it" means its own item, so the link follows that item to "it_copy" and not
    // to the target's older "it".
    EXPECT_EQ(processor->getItems()[0].get(), copy);
    EXPECT_EQ(processor->getItems()[1].get(), outside);
    EXPECT_EQ(tree.getObject(Name("tree/target/it")), existing);

    // Without a final parent the load stays in the index, moved nowhere.
    StringStream stream(&text);
    ImportContext unplaced;
    ASSERT_NE(ObjectLoader::loadWithDecoder(static_cast<StreamProvider*>(&stream), &unplaced, String("text")), nullptr);
    EXPECT_EQ(unplaced.items.getItems().getCount(), 3);
    // A second import into the target would have taken this name, as "it" and "it_copy" exist
    // already.
    EXPECT_EQ(tree.getObject(Name("tree/target/it_copy_copy")), nullptr);
    // No parent has taken these objects over, so the test deletes them through the index.
    unplaced.items.deleteAllObjects();
}

}  // namespace
