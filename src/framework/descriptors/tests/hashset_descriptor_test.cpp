// The hash-set descriptor over the name index of a root: its name and flags, lookup of entries
// by full path, enumeration in entry order, the text form, copies, and the refusals (entries are
// never removed or parsed through it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/descriptors/HashSetDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/ObjectsList.h"

namespace {

// Runs the hash-set descriptor against a live index, the one a root keeps for the two objects
// added in SetUp. The descriptor is called either with an Instance, which pairs an address with
// its descriptor, or with a field and a holder address. The fixture's field has offset 0, so the
// address of a set serves as its own holder. Expected orders are read from the index and not
// written down, so the tests do not depend on how the entries happen to be arranged.
typedef ObjectsInternal::ObjectLinkSet Index;

// The helper hands back a plain Descriptor, so the cast is needed to reach child and the item
// operations. It is unchecked and holds only while the helper returns this very template instance
// for Index.
HashSetDescriptor<ObjectsInternal::ObjectLink, ObjectsInternal::ObjectLinkTraits> const* indexes()
{
    return static_cast<HashSetDescriptor<ObjectsInternal::ObjectLink, ObjectsInternal::ObjectLinkTraits> const*>(
        DescriptorHelper<Index>::getDescriptor());
}

Descriptor const* textType() { return DescriptorHelper<String>::getDescriptor(); }

// A set held in a field, for the field-based operations.
struct SetHolder {
    Index items;
};

class IndexFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Offset 0 is what makes holderOfIndex() work: holder address plus 0 is the set itself.
        // With another offset the field operations would look beside the set.
        owner.addField(String("items"), d, 0);
        for (char const* n : {"a", "b"}) {
            Object* o = new Object();
            // A fatal failure here ends SetUp only, and gtest then skips the test body, so the
            // tests can rely on two entries in `objects`.
            ASSERT_EQ(int(o->addToRoot(&root, Name(n))), 0);
            objects.push_back(o);
        }
    }
    // Runs while the fixture's members still exist. After it the pointers in `objects` are stale.
    void TearDown() override { root.deleteAllObjects(); }
    // Returns the root's own index by reference, so addresses of its entries can be compared with
    // what the descriptor hands out.
    Index& index() { return root.getItems().mItems; }
    Instance indexInstance() { return Instance(&index(), d); }
    Field const* field() { return owner.getField(String("items")); }
    // The set as the field of a holder at address zero offset: the root's list itself.
    void* holderOfIndex() { return &index(); }

    Descriptor const* d = DescriptorHelper<Index>::getDescriptor();
    Descriptor owner{String("HashSetTestOwner"), nullptr};
    Objects root{String("r")};
    // Filled in the order of adding: objects[0] is "a" and objects[1] is "b".
    std::vector<Object*> objects;
};

TEST(HashSetDescriptorRegistry, NameFlagsAndEntryDescriptor)
{
    Descriptor const* d = indexes();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->getClassName().get(), "HashSet<ObjectsInternal::ObjectLink>");
    // Pointers are compared, so the registry must hold this same descriptor and not just one of
    // the same name.
    EXPECT_EQ(Descriptors::get(String("HashSet<ObjectsInternal::ObjectLink>")), d);
    EXPECT_EQ(indexes()->child, Descriptors::get(String("ObjectsInternal::ObjectLink")));
    EXPECT_EQ(d->getChildType(String("item")), indexes()->child);
    EXPECT_TRUE(d->isArray());
    EXPECT_TRUE(indexes()->isKeyBased());
    EXPECT_FALSE(d->isMapArray());
    EXPECT_FALSE(d->canBinarize());
}

TEST_F(IndexFixture, EntriesAreFoundByFullPath)
{
    // The key is asked from the object, so the test stays valid however full paths are spelled.
    String path = objects[1]->getName().getObjectFullPath();
    Instance item;
    ASSERT_TRUE(indexes()->getInstanceItem(field(), holderOfIndex(), path, item)) << path.get();
    EXPECT_EQ(item.get<ObjectsInternal::ObjectLink>()->getObject(), objects[1]);
    // The item describes the link entry in the set, not the object. The object is one step
    // further, behind getObject().
    EXPECT_EQ(item.getType(), indexes()->child);
    // An address with no descriptor is a value that no successful lookup here gives, so a failed
    // lookup that wrote to its output would show.
    Instance sentinel(&root, nullptr);
    item = sentinel;
    EXPECT_FALSE(indexes()->getInstanceItem(field(), holderOfIndex(), String("/r/nobody"), item));
    EXPECT_EQ(item, sentinel);
    // The path that was just found must fail in an empty set, which shows that the search uses the
    // set it is given.
    Index empty;
    EXPECT_FALSE(indexes()->getInstanceItem(Instance(&empty, d), path, item));
    EXPECT_EQ(item, sentinel);
}

TEST_F(IndexFixture, EnumerationAndPositionsFollowTheEntryList)
{
    StoredEnumerator<Instance> e;
    d->getEnumerable(e, indexInstance());
    std::vector<Object*> seen;
    Instance item;
    while (enumerateNext(e, item)) seen.push_back(item.get<ObjectsInternal::ObjectLink>()->getObject());
    std::vector<Object*> inList;
    for (ObjectsInternal::ObjectLink const& entry : index()) inList.push_back(entry.getObject());
    EXPECT_EQ(seen, inList);
    for (int i = 0; i < index().getCount(); ++i) {
        ASSERT_TRUE(indexes()->getInstanceIndex(field(), holderOfIndex(), i, item));
        // Equal addresses mean that the item refers to the entry in place and is not a copy of it.
        EXPECT_EQ(item.getData(), &index()[i]);
    }
    // With n entries the last position is n - 1, so n is the first one to be refused.
    EXPECT_FALSE(indexes()->getInstanceIndex(field(), holderOfIndex(), index().getCount(), item));
}

TEST_F(IndexFixture, TextFormListsFullNamesInEntryOrder)
{
    String expected("[");
    for (int i = 0; i < index().getCount(); ++i) {
        // The blank goes before every entry but the first, so there is none after "[" or before
        // "]".
        if (i) expected.append(' ');
        Object const* o = index()[i].getObject();
        expected.append(o ? o->getName().getFullName() : String());
    }
    expected.append(']');
    // Starts with other text so that appending to the target, in place of replacing it, would be
    // noticed.
    String text("old");
    ASSERT_EQ(d->get(indexInstance(), Instance(&text, textType())), STATUS_SUCCESS);
    EXPECT_STREQ(text.get(), expected.get());
    Index empty;
    ASSERT_EQ(d->get(Instance(&empty, d), Instance(&text, textType())), STATUS_SUCCESS);
    EXPECT_STREQ(text.get(), "[]");
}

TEST_F(IndexFixture, EntriesAreNeverRemovedOrMadeFromText)
{
    int count = index().getCount();
    String path = objects[0]->getName().getObjectFullPath();
    EXPECT_EQ(indexes()->removeIndex(field(), holderOfIndex(), 0), STATUS_FAILURE);
    EXPECT_EQ(indexes()->removeItem(field(), holderOfIndex(), path), STATUS_FAILURE);
    // The middle text is well formed and names an object that exists, so the refusal is not just a
    // matter of syntax.
    for (char const* t : {"/r/a /r/b", "[/r/a]", "[x"}) {
        String text(t);
        EXPECT_EQ(d->set(indexInstance(), Instance(&text, textType())), STATUS_FAILURE) << t;
        EXPECT_EQ(index().getCount(), count) << t;
    }
    EXPECT_EQ(indexes()->newInstance(field(), holderOfIndex()), nullptr);
    EXPECT_EQ(indexes()->addInstance(field(), holderOfIndex(), nullptr), nullptr);
    // An int is neither a set of this type nor text, so it is refused both as target and as
    // source.
    int plain = 1;
    EXPECT_EQ(d->get(indexInstance(), Instance(&plain, DescriptorHelper<int>::getDescriptor())), STATUS_FAILURE);
    EXPECT_EQ(d->set(indexInstance(), Instance(&plain, DescriptorHelper<int>::getDescriptor())), STATUS_FAILURE);
}

TEST_F(IndexFixture, CopiesKeepTheEntriesAndTheirObjects)
{
    Index* copy = static_cast<Index*>(d->createInstance());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(d->get(indexInstance(), Instance(copy, d)), STATUS_SUCCESS);
    ASSERT_EQ(copy->getCount(), index().getCount());
    Instance item;
    String path = objects[0]->getName().getObjectFullPath();
    // An equal count alone would not prove that the copy can be searched, so an entry is looked up
    // in it by path.
    ASSERT_TRUE(indexes()->getInstanceItem(Instance(copy, d), path, item));
    EXPECT_EQ(item.get<ObjectsInternal::ObjectLink>()->getObject(), objects[0]);
    // Source and target are the same set here. Emptying the target before reading the source would
    // lose the entries, and the lookup at the end would then fail.
    EXPECT_EQ(d->set(indexInstance(), indexInstance()), STATUS_SUCCESS);
    d->deleteInstance(copy);
    d->deleteInstance(nullptr);
    // The copy's entries left the objects' rings with it: the root still finds its objects.
    EXPECT_EQ(root.getObject(objects[0]->getName()), objects[0]);
}

TEST_F(IndexFixture, AddInstanceStoresACopyOfAnEntry)
{
    // These locals go away at the end of the body, before TearDown deletes the object they refer
    // to.
    Index set;
    ObjectsInternal::ObjectLink entry(objects[0]);
    ObjectsInternal::ObjectLink* stored =
        static_cast<ObjectsInternal::ObjectLink*>(indexes()->addInstance(field(), &set, &entry));
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, &entry);
    EXPECT_EQ(stored->getObject(), objects[0]);
    // Adding an equal entry again returns the address of the one already stored, and the count
    // stays at 1.
    EXPECT_EQ(indexes()->addInstance(field(), &set, &entry), stored);
    EXPECT_EQ(set.getCount(), 1);
}

}  // namespace
