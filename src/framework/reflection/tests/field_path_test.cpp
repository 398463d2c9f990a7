// Field paths: the walk through fields, structures, lists, maps, links and virtual fields (from a
// table of valid and invalid paths), reads and writes by path on objects, Objects::getInstance,
// the instance enumerator, and Name parsing of type names.
#include <gtest/gtest.h>

#include <string>

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/FieldPath.h"
#include "framework/reflection/InstanceList.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/PlaceHolder.h"
#include "framework/reflection/SerializableInstance.h"
#include "framework/reflection/TypedAccessors.h"
#include "log_capture.h"

namespace {

// A plain structure, not an Object: its descriptor has no superclass, and a walk that passes
// through it keeps the surrounding Holder as its object.
struct Point {
    int x = 0;
    double y = 0;
    static Descriptor const* getClassDescriptor();
};

Descriptor const* Point::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Point>("fieldpath::Point", nullptr, [](GenericDescriptor<Point>& d) {
        d.addField("x", &Point::x);
        d.addField("y", &Point::y);
    });
}

class Target : public Object {
public:
    int x = 0;
    // A link to the class's own type allows a path to go round in a circle, which the long-path
    // test uses.
    Link<Target> next;
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();
};

Descriptor const* Target::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Target>("fieldpath::Target", &Object::getClassDescriptor,
                             [](GenericDescriptor<Target>& d) {
                                 d.addField("x", &Target::x);
                                 // The type of this field mentions Target while Target's own
                                 // descriptor is still being built.
                                 d.addField("next", &Target::next);
                             });
}

// Offers one member for each kind of step a path can take: a value, a structure, a list, a list of
// lists, maps keyed by text and by integer, and a link. The virtual field v, which has no member
// behind it, is added in the descriptor.
class Holder : public Object {
public:
    int a = 0;
    Point s;
    List<Point> list;
    List<List<int>> nested;
    ListMap<String, Point> map;
    ListMap<int, int> imap;
    Link<Target> link;
    // Computes the value of the virtual field v on each read, so a = 7 reads as 70.
    Status getV(int& out) const
    {
        out = a * 10;
        return STATUS_SUCCESS;
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();
};

Descriptor const* Holder::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Holder>("fieldpath::Holder", &Object::getClassDescriptor, [](GenericDescriptor<Holder>& d) {
        d.addField("a", &Holder::a);
        d.addField("s", &Holder::s);
        d.addField("list", &Holder::list);
        d.addField("nested", &Holder::nested);
        d.addField("map", &Holder::map);
        d.addField("imap", &Holder::imap);
        d.addField("link", &Holder::link);
        // Only a getter is attached, so v can be read but not written; ObjectAccessFailures
        // depends on that.
        d.addVirtualField<int>("v").setCustomGetter(&Holder::getV);
    });
}

class FieldPathFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        holder.a = 7;
        holder.s.x = 11;
        for (int i = 0; i < 3; ++i) {
            Point p;
            // The items get x = 100, 101 and 102, so they can be told apart by value.
            p.x = 100 + i;
            holder.list.pushBackItem(p);
        }
        List<int> row;
        for (int i = 0; i < 3; ++i) row.pushBackItem(i);
        // Three rows of the numbers 0 to 2, so nested/2/2 is the last item of the last row.
        for (int i = 0; i < 3; ++i) holder.nested.pushBackItem(row);
        Point k1;
        k1.x = 41;
        holder.map.insertItem(String("k1"), k1);
        Point slashed;
        slashed.x = 42;
        // The key itself begins with the path separator. It is reached as "map//k": the first
        // slash ends the map step and the second belongs to the key.
        holder.map.insertItem(String("/k"), slashed);
        holder.imap.insertItem(1, 2);
        target.x = 55;
        holder.link = &target;
    }

public:
    // Public because addressOf, a free function, reads both members through a reference to the
    // fixture.
    Holder holder;
    Target target;
};

// What a successful walk must have reached.
enum class At { A, SX, LIST_ITEM_2, LIST_ITEM_2_X, NESTED_2_2, MAP_K1, MAP_K1_X, MAP_SLASH_K, LINK_X, V };

struct PathCase {
    char const* path;
    // When this is false, the columns after it are fillers, since the test goes on to the next row
    // without reading them.
    bool ok;
    At at;                 // checked when ok
    char const* field;     // name of the reached field, when ok
    int listItemIndex;     // when ok
};

// The table is constant data and exists before any fixture, so it can only name a place; the
// address is worked out here for the fixture at hand. The walk must reach this very storage and
// not a copy of it.
void* addressOf(FieldPathFixture& f, At at)
{
    switch (at) {
    case At::A: return &f.holder.a;
    case At::SX: return &f.holder.s.x;
    case At::LIST_ITEM_2: return &f.holder.list[2];
    case At::LIST_ITEM_2_X: return &f.holder.list[2].x;
    case At::NESTED_2_2: return &f.holder.nested[2][2];
    // A key step ends at the value inside the map entry, not at the entry, which is why the table
    // expects the field name "value".
    case At::MAP_K1: return &f.holder.map.findItem(String("k1"))->value;
    case At::MAP_K1_X: return &f.holder.map.findItem(String("k1"))->value.x;
    case At::MAP_SLASH_K: return &f.holder.map.findItem(String("/k"))->value;
    case At::LINK_X: return &f.target.x;
    // The value of v is computed and has no storage to compare, so the test skips the address
    // check for it.
    case At::V: return nullptr;
    }
    return nullptr;
}

// The list holds three items, so list/3 is the first index out of range. 4294967298 is 2^32 + 2
// and would turn into the valid index 2 if it were cut to 32 bits. Signs are refused, and one
// trailing slash is allowed where a leading one is not. imap/1 fails although 1 is a key of that
// map, so the text step does not reach integer keys.
PathCase const kPaths[] = {
    {"a", true, At::A, "a", -1},
    {"a/", true, At::A, "a", -1},
    {"s/x", true, At::SX, "x", -1},
    {"list/2", true, At::LIST_ITEM_2, "list", 2},
    {"list/2/", true, At::LIST_ITEM_2, "list", 2},
    {"list/2/x", true, At::LIST_ITEM_2_X, "x", -1},
    // The whole run of digits is the index: "02" is item 2, and the walk goes on with "x".
    {"list/02/x", true, At::LIST_ITEM_2_X, "x", -1},
    {"nested/2/2", true, At::NESTED_2_2, "nested", 2},
    {"nested/02/2", true, At::NESTED_2_2, "nested", 2},
    {"map/k1", true, At::MAP_K1, "value", -1},
    {"map/k1/x", true, At::MAP_K1_X, "x", -1},
    {"map//k", true, At::MAP_SLASH_K, "value", -1},
    {"link/x", true, At::LINK_X, "x", -1},
    {"v", true, At::V, "v", -1},
    {"", false, At::A, nullptr, 0},
    {"/a", false, At::A, nullptr, 0},
    {"b", false, At::A, nullptr, 0},
    {"A", false, At::A, nullptr, 0},
    {"a/b", false, At::A, nullptr, 0},
    {"s/z", false, At::A, nullptr, 0},
    {"list/3", false, At::A, nullptr, 0},
    {"list/5", false, At::A, nullptr, 0},
    {"list/-1", false, At::A, nullptr, 0},
    {"list/+1", false, At::A, nullptr, 0},
    {"list/x", false, At::A, nullptr, 0},
    {"list/2x", false, At::A, nullptr, 0},
    {"list/2/z", false, At::A, nullptr, 0},
    {"list/99999999999", false, At::A, nullptr, 0},
    {"list/4294967298", false, At::A, nullptr, 0},
    {"list//", false, At::A, nullptr, 0},
    {"map/k2", false, At::A, nullptr, 0},
    {"map/k1/z", false, At::A, nullptr, 0},
    {"imap/1", false, At::A, nullptr, 0},
    {"link/z", false, At::A, nullptr, 0},
    {"v/x", false, At::A, nullptr, 0},
    {"a/0", false, At::A, nullptr, 0},
};

TEST_F(FieldPathFixture, PathsFromATableOfCases)
{
    for (PathCase const& c : kPaths) {
        SCOPED_TRACE(std::string("path \"") + c.path + "\"");
        // A new walker for each row, so no position is left over from the path before.
        FieldInstance walker(&holder);
        bool ok = walker.moveToField(String(c.path));
        ASSERT_EQ(ok, c.ok);
        if (!ok) continue;
        ASSERT_NE(walker.getField(), nullptr);
        EXPECT_EQ(std::string(walker.getField()->getName().getBegin(), walker.getField()->getName().getCount()),
                  c.field);
        // An index is reported only when it is the last step: list/2 gives 2, while list/2/x moves
        // on to a field and gives -1. For nested/2/2 it is the index in the inner list.
        EXPECT_EQ(walker.getListItemIndex(), c.listItemIndex);
        if (c.at != At::V) {
            EXPECT_EQ(walker.getInstance().getData(), addressOf(*this, c.at));
        }
    }
}

TEST_F(FieldPathFixture, AFieldStepRecordsFieldParentAndObject)
{
    FieldInstance walker(&holder);
    ASSERT_TRUE(walker.moveToField(String("a")));
    EXPECT_EQ(walker.getParent().getData(), &holder);
    // For a plain field the field's storage and the place reached are the same. They differ once
    // an index follows, as the next test shows.
    EXPECT_EQ(walker.getInstanceField(), walker.getInstance());
    EXPECT_EQ(walker.getObject(), &holder);

    // Inside a structure the parent is the structure, the object stays the outer object.
    FieldInstance inner(&holder);
    ASSERT_TRUE(inner.moveToField(String("s/x")));
    EXPECT_EQ(inner.getParent().getData(), &holder.s);
    EXPECT_EQ(inner.getObject(), &holder);
    EXPECT_EQ(inner.getGenericParent().getData(), &holder.s);
    EXPECT_EQ(inner.getValidableField()->getName(), String("x"));

    // The last class step remembers its field and the rest of the path after it.
    FieldInstance rows(&holder);
    ASSERT_TRUE(rows.moveToField(String("nested/2/1")));
    EXPECT_EQ(rows.getGenericParent().getData(), &holder);
    EXPECT_EQ(rows.getValidableField()->getName(), String("nested"));
    // The numbers 2 and 1 select list items and are not fields of a class, so nested remains the
    // last class step and "2/1" is what follows it.
    EXPECT_EQ(rows.getValidableInstancePath(), String("2/1"));
}

TEST_F(FieldPathFixture, AnIndexAtTheEndKeepsTheListInInstanceField)
{
    FieldInstance walker(&holder);
    ASSERT_TRUE(walker.moveToField(String("list/2")));
    // The walk stands on item 2, but the field instance is still the whole list. This is why
    // reading list/1 through the holder, further down, delivers all three items.
    EXPECT_EQ(walker.getInstanceField().getData(), &holder.list);
    EXPECT_EQ(walker.getParent().getData(), &holder);

    // A key step makes the map entry the parent.
    FieldInstance keyed(&holder);
    ASSERT_TRUE(keyed.moveToField(String("map/k1")));
    EXPECT_EQ(keyed.getParent().getData(), holder.map.findItem(String("k1")));
}

TEST_F(FieldPathFixture, LinksToNothingOrToPlaceholdersCannotBeCrossed)
{
    // The cast gives the null a pointer type, so the assignment is the one that takes a Target.
    holder.link = static_cast<Target const*>(nullptr);
    FieldInstance empty(&holder);
    EXPECT_FALSE(empty.moveToField(String("link/x")));
    // The link itself is still a valid last step.
    FieldInstance itself(&holder);
    EXPECT_TRUE(itself.moveToField(String("link")));

    PlaceHolder placeholder;
    // Qualified with the base class because a placeholder is not a Target, and the typed
    // assignment of the link would not accept it.
    holder.link.LinkNode::assign(&placeholder);
    FieldInstance toPlaceholder(&holder);
    EXPECT_FALSE(toPlaceholder.moveToField(String("link/x")));
    // The placeholder is a local and dies at the end of this test, before the fixture does, so the
    // link has to let go of it first.
    holder.link.detach();
}

TEST_F(FieldPathFixture, AWalkStartedAtAListOrAMapInstanceFails)
{
    // An index or a key is understood after a field that holds the container. Here the walk begins
    // at the container itself, and it fails although item 0 and the key k1 both exist.
    FieldInstance atList(Instance(&holder.list, DescriptorHelper<List<Point>>::getDescriptor()));
    EXPECT_FALSE(atList.moveToField(String("0")));
    FieldInstance atMap(Instance(&holder.map, DescriptorHelper<ListMap<String, Point>>::getDescriptor()));
    EXPECT_FALSE(atMap.moveToField(String("k1")));
    FieldInstance nothing(static_cast<Object const*>(nullptr));
    EXPECT_FALSE(nothing.moveToField(String("a")));
}

TEST_F(FieldPathFixture, LongPathsAreWalkedWithoutRecursion)
{
    // A link to itself crossed many times: the walk neither overflows the stack nor fails.
    target.next = &target;
    std::string path = "link/";
    // The path crosses the same link 20000 times. A walk that called itself for each step would
    // need as many stack frames.
    for (int i = 0; i < 20000; ++i) path += "next/";
    path += "x";
    FieldInstance walker(&holder);
    ASSERT_TRUE(walker.moveToField(String(path.c_str())));
    EXPECT_EQ(walker.getInstance().getData(), &target.x);
    // x is an int and has no fields, so the failure comes only after the whole chain has been
    // crossed.
    path += "/z";
    FieldInstance failing(&holder);
    EXPECT_FALSE(failing.moveToField(String(path.c_str())));
    // Breaks the circle before the fixture is destroyed.
    target.next.detach();
}

TEST_F(FieldPathFixture, ObjectReadsAndWritesGoThroughTheReachedField)
{
    int value = 0;
    // The second argument is the destination: the Instance wraps the address of a local, and its
    // descriptor says which type the caller wants.
    ASSERT_EQ(int(holder.getFieldInstance(String("s/x"), Instance(&value, DescriptorHelper<int>::getDescriptor()))), 0);
    EXPECT_EQ(value, 11);
    int written = 99;
    ASSERT_EQ(int(holder.setFieldInstance(String("link/x"), Instance(&written, DescriptorHelper<int>::getDescriptor()))), 0);
    // The write goes through the link, so it changes the separate target object and nothing stored
    // in the holder.
    EXPECT_EQ(target.x, 99);
    ASSERT_EQ(int(holder.getFieldInstance(String("v"), Instance(&value, DescriptorHelper<int>::getDescriptor()))), 0);
    // The getter multiplies a = 7 by 10.
    EXPECT_EQ(value, 70);
    String text;
    // The field x is an int, but the destination is a String, so the read converts 41 to text.
    ASSERT_EQ(int(holder.getFieldInstance(String("map/k1/x"), Instance(&text, DescriptorHelper<String>::getDescriptor()))), 0);
    EXPECT_EQ(text, String("41"));

    // A path ending at a list index reads and writes the whole list field.
    List<Point> copy;
    ASSERT_EQ(int(holder.getFieldInstance(String("list/1"), Instance(&copy, DescriptorHelper<List<Point>>::getDescriptor()))), 0);
    EXPECT_EQ(copy.getCount(), 3);
}

TEST_F(FieldPathFixture, ObjectAccessFailures)
{
    LogCapture log;
    int value = 0;
    Instance out(&value, DescriptorHelper<int>::getDescriptor());
    // An unresolved path fails without a report.
    EXPECT_EQ(int(holder.getFieldInstance(String("nope"), out)), -1);
    EXPECT_EQ(int(holder.setFieldInstance(String("list/7"), out)), -1);
    // Both counts are still zero after two failed paths, so the reports counted further down can
    // only come from the later calls.
    EXPECT_EQ(log.count("check failed: field->"), 0);
    EXPECT_EQ(log.count("the field "), 0);
    // A read the field refuses is reported.
    Guid guid;
    // The path resolves this time. The failure comes from the field, since a Point cannot be read
    // into a Guid, and that is what makes it worth a report.
    EXPECT_EQ(int(holder.getFieldInstance(String("s"), Instance(&guid, DescriptorHelper<Guid>::getDescriptor()))), -1);
    EXPECT_EQ(log.count("ERROR: ComponentCommon/Framework/Object("), 1);
    // The function signature and the checked expression are part of the logged text, so renaming
    // the function or its arguments changes what this count finds.
    EXPECT_EQ(log.count("): Status Object::getFieldInstance(const String &, const Instance &) const: check failed: "
                        "field->getInstance(obj, data) - the field s of "),
              1);
    EXPECT_EQ(log.count("could not be read"), 1);
    // A virtual field without setter cannot be written.
    EXPECT_EQ(int(holder.setFieldInstance(String("v"), out)), -1);
    EXPECT_EQ(log.count("): Status Object::setFieldInstance(const String &, const Instance &): check failed: "
                        "field->setInstance(obj, data) - the field v of "),
              1);
    EXPECT_EQ(log.count("did not take the value"), 1);
    // Instance::getSubInstance gives the null instance for a failed path.
    Instance start(&holder, holder.getDescriptor());
    EXPECT_TRUE(start.getSubInstance(String("zz")).isNull());
    EXPECT_EQ(start.getSubInstance(String("list/2/x")).getData(), &holder.list[2].x);
}

TEST(ObjectsGetInstance, NameDollarPath)
{
    Objects root(String("fp_root"));
    Holder* h = new Holder();
    // Asserted because the lookups below need the object to be found under fp_root/h.
    ASSERT_EQ(int(h->addToRoot(&root, Name("h"))), 0);
    h->a = 3;
    // The text before the dollar sign finds the object, and the text after it is walked as a field
    // path from there.
    Instance field = root.getInstance(String("fp_root/h$a"));
    EXPECT_EQ(field.getData(), &h->a);
    EXPECT_EQ(field.getType(), DescriptorHelper<int>::getDescriptor());
    // Without "$", or with "$" first, the whole text is an object name.
    EXPECT_EQ(root.getInstance(String("fp_root/h")).getData(), h);
    // A dollar sign in first place does not split the text, so the sign becomes part of the name,
    // and no object is called that.
    EXPECT_TRUE(root.getInstance(String("$fp_root/h")).isNull());
    // Absent object, or a path that does not resolve: the null instance.
    Instance none = root.getInstance(String("fp_root/zz$a"));
    EXPECT_TRUE(none.isNull());
    // The null instance has no type either, so callers must test for null before they use the
    // type.
    EXPECT_EQ(none.getType(), nullptr);
    EXPECT_TRUE(root.getInstance(String("fp_root/h$zz")).isNull());
    root.deleteAllObjects();
}

TEST(InstancesEnumerable, WalksAPackedRun)
{
    double values[3] = {1.5, 2.5, 3.5};
    Descriptor const* f64 = DescriptorHelper<double>::getDescriptor();
    // Describes the array where it lies: the items handed out below must have the addresses of the
    // array's own elements.
    InstanceList list = InstanceList::of(values, 3, f64);
    // Filled by getEnumerable and used again for the empty list further down.
    StoredEnumerator<Instance> items;
    list.getEnumerable(items);
    Instance item;
    int n = 0;
    while (enumerateNext(items, item)) {
        EXPECT_EQ(item.getData(), &values[n]);
        EXPECT_EQ(item.getType(), f64);
        ++n;
    }
    // The checks inside the loop would also pass if it never ran, so the number of rounds is
    // tested on its own.
    EXPECT_EQ(n, 3);

    InstanceList empty = InstanceList::of(values, 0, f64);
    empty.getEnumerable(items);
    // With a count of 0 the first call already reports the end, although the start address is
    // valid.
    EXPECT_FALSE(enumerateNext(items, item));
}

TEST(InstancesEnumerable, MalformedRunsAreRecognised)
{
    double values[2] = {1, 2};
    Descriptor const* f64 = DescriptorHelper<double>::getDescriptor();
    struct Case {
        // The arguments are the start, the item size in bytes, the count and the item type. A null
        // start is accepted only together with zero items. The last row describes 0x10000 *
        // 0x10000 = 2^32 bytes, a product that 32 bits cannot hold.
        InstanceList list;
        bool wellFormed;
    } const cases[] = {
        {InstanceList(values, 8, 2, f64), true},
        {InstanceList(nullptr, 8, 0, f64), true},
        {InstanceList(nullptr, 8, 1, f64), false},
        {InstanceList(values, 8, -1, f64), false},
        {InstanceList(values, 0, 2, f64), false},
        {InstanceList(values, 4, 2, f64), false},  // items smaller than the type: reads past the end
        {InstanceList(values, 8, 2, nullptr), false},
        {InstanceList(values, 0x10000, 0x10000, f64), false},
    };
    for (Case const& c : cases) EXPECT_EQ(c.list.isWellFormed(), c.wellFormed);
}

// Counts its destructions, to see who deletes a held object and how often.
class Counted : public Object {
public:
    ~Counted() override { ++destroyed; }
    // Static because the objects are gone by the time the count is read. Each test that uses it
    // sets it back to 0 first.
    static int destroyed;
};
int Counted::destroyed = 0;

TEST(SerializableInstanceHolder, CopiesShareAndTheLastOneDeletes)
{
    Counted::destroyed = 0;
    {
        SerializableInstance first(new Counted());
        Object* held = first.get();
        {
            SerializableInstance copy(first);
            SerializableInstance assigned;
            assigned = copy;
            EXPECT_EQ(copy.get(), held);
            EXPECT_EQ(assigned.get(), held);
            // The holders first, copy and assigned share one object. When the inner block ends,
            // two of them are destroyed and the count drops back to 1 without a deletion.
            EXPECT_EQ(first.getShareCount(), 3);
            // Assigning a holder to itself must not release the object on the way, even if it were
            // the last holder.
            assigned = assigned;
            EXPECT_EQ(assigned.get(), held);
        }
        EXPECT_EQ(Counted::destroyed, 0);
        EXPECT_EQ(first.getShareCount(), 1);
        // A holder given another object lets go of the one it had.
        first.reset(new Counted());
        // The count was back at 1, so replacing the object deleted the old one at once and not at
        // the end of the block.
        EXPECT_EQ(Counted::destroyed, 1);
    }
    // The second object goes with its only holder at the end of the block, which makes two
    // deletions for two objects.
    EXPECT_EQ(Counted::destroyed, 2);
}

TEST(SerializableInstanceHolder, DescriptorSetsFromAHolderOrFromText)
{
    Counted::destroyed = 0;
    Descriptor const* type = SerializableInstance::getClassDescriptor();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getClassName(), String("SerializableInstance"));
    EXPECT_EQ(type->getSuperclass(), nullptr);
    // The holder is described as a structure without a superclass, so it is handled as a value and
    // not as an Object.
    EXPECT_TRUE(type->structureType);

    void* made = type->createInstance();
    ASSERT_NE(made, nullptr);
    SerializableInstance source(new Counted());
    ASSERT_EQ(int(type->set(Instance(made, type), Instance(&source, type))), 0);
    // Setting from another holder shares the object: both now have the same pointer, and nothing
    // was cloned.
    EXPECT_EQ(static_cast<SerializableInstance*>(made)->get(), source.get());
    // Replacing it through the descriptor releases nothing that another holder still uses.
    String empty;
    // Empty text is a valid value that empties the holder, unlike the malformed text further down,
    // which fails.
    ASSERT_EQ(int(type->set(Instance(made, type), Instance(&empty, DescriptorHelper<String>::getDescriptor()))), 0);
    EXPECT_EQ(static_cast<SerializableInstance*>(made)->get(), nullptr);
    EXPECT_EQ(Counted::destroyed, 0);
    // Shares the object again, so the failed write below has something that it must keep.
    ASSERT_EQ(int(type->set(Instance(made, type), Instance(&source, type))), 0);
    // Text that is no object file: -1, the holder keeps its object.
    LogCapture log;
    String garbage("{{{ not an object");
    EXPECT_EQ(int(type->set(Instance(made, type), Instance(&garbage, DescriptorHelper<String>::getDescriptor()))), -1);
    EXPECT_EQ(static_cast<SerializableInstance*>(made)->get(), source.get());
    type->deleteInstance(made);
    // The holder named source still keeps the object alive, so deleting the created holder must
    // not delete it.
    EXPECT_EQ(Counted::destroyed, 0);
}

// Name parsing of type names and object names, from a table.
struct NameCase {
    char const* text;
    bool owner;
    char const* path;  // the object path (the base name)
    char const* host;
    int port;
};

// One colon followed by a port makes an owner, while the double colon of a type name does not.
// "host:17510/resources/root" gives the host, the port and a path that keeps its leading slash. Of
// several owners the first is reported. 123456 is beyond the largest port, 65535, so that text
// stays a plain path.
NameCase const kNames[] = {
    {"Tavo::Memento", false, "Tavo::Memento", "", 0},
    {"ListMap<String,Method>", false, "ListMap<String,Method>", "", 0},
    {"List<Link<Tavo::Memento>>", false, "List<Link<Tavo::Memento>>", "", 0},
    {"PushConnectionsManager::PushConnectionsManager::Connection", false,
     "PushConnectionsManager::PushConnectionsManager::Connection", "", 0},
    {"Pair<I32,I32>", false, "Pair<I32,I32>", "", 0},
    {"root/a/b", false, "root/a/b", "", 0},
    {"host:17510/resources/root", true, "/resources/root", "host", 17510},
    {"127.0.0.1:17511/x", true, "/x", "127.0.0.1", 17511},
    {"h1:1,h2:2/p", true, "/p", "h1", 1},
    {"a:123456/x", false, "a:123456/x", "", 0},
};

TEST(NameParsing, TypeNamesNeverGainAnOwner)
{
    for (NameCase const& c : kNames) {
        SCOPED_TRACE(c.text);
        Name name(c.text);
        EXPECT_EQ(name.hasOwner(), c.owner);
        EXPECT_EQ(name.getObjectPath(), String(c.path));
        EXPECT_EQ(name.getOwnerHost(), String(c.host));
        EXPECT_EQ(name.getOwnerHostPort(), c.port);
        // The text form parses back to the same name.
        EXPECT_EQ(Name(name.toString()), name);
    }
}

}  // namespace
