// A reflected class with list, map, set, pair, link and bitset fields, read and written through
// its class descriptor by field name, as remote calls and console commands reach them.
#include <gtest/gtest.h>

#include <string>

#include "framework/descriptors/CollectionDescriptors.h"
#include "framework/descriptors/PositionedBitDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Objects.h"
#include "framework/reflection/ObjectsList.h"

namespace {

class Station : public Object {
public:
    typedef Station SelfType;
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor();

    List<String> tags;
    ListMap<String, String> memento;
    ObjectsInternal::ObjectLinkSet index;
    Pair<unsigned long long, double> sample;
    Bitset<12> flags;
    Link<Object> peer;
};

// Registers each member under the name the tests use to reach it. The static cache lives as long
// as the program and is shared by all calls, and Object's class descriptor is passed as the
// parent. A new member can be read or written by name only once it has an addField line here.
Descriptor const* Station::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<Station>("ReflectedTestStation", &Object::getClassDescriptor, [](GenericDescriptor<Station>& d) {
        d.addField("tags", &Station::tags);
        d.addField("memento", &Station::memento);
        d.addField("index", &Station::index);
        d.addField("sample", &Station::sample);
        d.addField("flags", &Station::flags);
        d.addField("peer", &Station::peer);
    });
}

class ReflectedStation : public ::testing::Test {
protected:
    Field const* field(char const* n)
    {
        Field const* f = Station::getClassDescriptor()->getField(String(n));
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. After an
        // unknown name the null still goes back to the caller, and write and read use it directly,
        // so pass only names registered above.
        EXPECT_NE(f, nullptr) << n;
        return f;
    }
    Status write(char const* n, char const* text) { return field(n)->set(self(), String(text)); }
    std::string read(char const* n)
    {
        String text;
        // A failure is turned into a marker text, so that a test can compare success and failure
        // with the same string check.
        if (field(n)->get(self(), text) == STATUS_FAILURE) return "<failed>";
        return text.get();
    }
    // Pairs the station's address with the derived class's descriptor, the one that knows the
    // fields added above.
    Instance self() { return Instance(static_cast<Object*>(&station), Station::getClassDescriptor()); }

    Station station;
};

TEST_F(ReflectedStation, FieldsAreTypedByTheCollectionDescriptors)
{
    struct Case {
        char const* field;
        char const* type;
    } cases[] = {
        {"tags", "List<String>"},
        {"memento", "ListMap<String,String>"},
        {"index", "HashSet<ObjectsInternal::ObjectLink>"},
        {"sample", "Pair<U64,F64>"},
        {"flags", "Bitset<12>"},
        {"peer", "Link<Object>"},
    };
    for (Case const& c : cases) {
        Field const* f = field(c.field);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(f->getType(), nullptr) << c.field;
        EXPECT_STREQ(f->getType()->getClassName().get(), c.type) << c.field;
    }
    EXPECT_TRUE(field("tags")->isArray());
    EXPECT_TRUE(field("peer")->isLink());
}

TEST_F(ReflectedStation, ListFieldRoundTripsTextWithBlanks)
{
    // Blanks separate the items, so quotes hold "bus bar 3" together as one item, and the empty
    // quotes make a third, empty item that would otherwise vanish. The text read back is
    // identical, with north left unquoted.
    ASSERT_EQ(write("tags", "[north \"bus bar 3\" \"\"]"), STATUS_SUCCESS);
    ASSERT_EQ(station.tags.getCount(), 3);
    EXPECT_STREQ(station.tags[1].get(), "bus bar 3");
    EXPECT_TRUE(station.tags[2].isEmpty());
    EXPECT_EQ(read("tags"), "[north \"bus bar 3\" \"\"]");
    // Text without brackets is refused before the list is touched: the three items are still
    // there.
    EXPECT_EQ(write("tags", "no brackets"), STATUS_FAILURE);
    EXPECT_EQ(station.tags.getCount(), 3);
    // Items by index through the list descriptor.
    ListBasedDescriptor const* list = static_cast<ListBasedDescriptor const*>(field("tags")->getType());
    Instance item;
    ASSERT_TRUE(list->getInstanceIndex(field("tags"), &station, 0, item));
    EXPECT_STREQ(item.get<String>()->get(), "north");
    // With three items the valid indexes are 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(list->removeIndex(field("tags"), &station, 3), STATUS_FAILURE);
}

TEST_F(ReflectedStation, MapFieldIsWrittenAsTextAndReadByKey)
{
    // Keys and values alternate inside the brackets, so four parts make two entries. Reading back
    // gives name before voltage although voltage was written first, so the text need not match
    // what was written. "Bus [7]" stays quoted because its brackets would otherwise be read as
    // list syntax.
    ASSERT_EQ(write("memento", "[voltage \"1.05 pu\" name \"Bus [7]\"]"), STATUS_SUCCESS);
    EXPECT_EQ(read("memento"), "[name \"Bus [7]\" voltage \"1.05 pu\"]");
    ListMapBaseDescriptor const* map = static_cast<ListMapBaseDescriptor const*>(field("memento")->getType());
    Instance item;
    // The lookup by key yields the whole pair, not the value. The map's child descriptor describes
    // that pair and is what takes the value out of it.
    ASSERT_TRUE(map->getInstanceItem(field("memento"), &station, String("voltage"), item));
    Instance value;
    ASSERT_TRUE(static_cast<PairBaseDescriptor const*>(map->child)->getValueInstance(item, value));
    EXPECT_STREQ(value.get<String>()->get(), "1.05 pu");
    // A key without a value is refused, and both existing entries stay.
    EXPECT_EQ(write("memento", "[odd]"), STATUS_FAILURE);
    EXPECT_EQ(station.memento.getCount(), 2);
}

TEST_F(ReflectedStation, SetFieldIsEnumeratedAndFoundByPath)
{
    Objects root{String("grid")};
    Object* bus = new Object();
    ASSERT_EQ(int(bus->addToRoot(&root, Name("bus"))), 0);
    KeyBasedListBasedDescriptor const* set = static_cast<KeyBasedListBasedDescriptor const*>(field("index")->getType());
    ObjectsInternal::ObjectLink entry(bus);
    // Entries get into the set as ready-made links to objects. Text cannot fill it, as the refused
    // write further down shows, because a set field can be written out as text but not read from
    // it.
    ASSERT_NE(set->addInstance(field("index"), &station, &entry), nullptr);
    EXPECT_EQ(read("index"), std::string("[") + bus->getName().getFullName().get() + "]");
    Instance item;
    // The set is searched by the object's full path, while its text form above shows the full
    // name.
    ASSERT_TRUE(set->getInstanceItem(field("index"), &station, bus->getName().getObjectFullPath(), item));
    EXPECT_EQ(item.get<ObjectsInternal::ObjectLink>()->getObject(), bus);
    EXPECT_EQ(write("index", "[anything]"), STATUS_FAILURE);
    EXPECT_EQ(station.index.getCount(), 1);
    // The set is emptied first, so that it holds no link to bus while the tree's objects are
    // deleted.
    station.index.clear();
    root.deleteAllObjects();
}

TEST_F(ReflectedStation, PairFieldReadsAndWritesKeyAndValue)
{
    ASSERT_EQ(write("sample", "1700000000 0.25"), STATUS_SUCCESS);
    EXPECT_EQ(station.sample.index, 1700000000ull);
    // 0.25 has an exact binary form, so comparing for equality and expecting the same text back
    // are both reliable.
    EXPECT_EQ(station.sample.value, 0.25);
    EXPECT_EQ(read("sample"), "1700000000 0.25");
    EXPECT_EQ(write("sample", "1 2 3"), STATUS_FAILURE);
    EXPECT_EQ(station.sample.index, 1700000000ull);
}

TEST_F(ReflectedStation, BitsetFieldIsAMarkerWhoseBitsAreReachedAsBooleans)
{
    // The bit descriptors are registered before getOffsetInstance is used, since the instance it
    // returns is written through one of them.
    PositionedBitDescriptor::registerAllDescriptor();
    // The bitset type itself has no text form.
    EXPECT_EQ(write("flags", "5"), STATUS_FAILURE);
    EXPECT_EQ(read("flags"), "<failed>");
    // Its bits are: the field's storage, bit by bit.
    Field const* f = field("flags");
    unsigned char* bytes = static_cast<unsigned char*>(f->getInstance(&station));
    // The field hands out the address of the bitset's own storage, so a change made through bytes
    // is a change to station.flags.
    ASSERT_EQ(bytes, reinterpret_cast<unsigned char*>(&station.flags.field));
    // Bit 10 lies within the 12 bits of the set. Setting it gives 1 << 10 = 0x400, and comparing
    // the whole storage also proves that no neighbouring bit was changed.
    Instance bit10 = Bit::getOffsetInstance(bytes, sizeof(station.flags.field), 10);
    String yes("true");
    ASSERT_EQ(bit10.getType()->set(bit10, Instance(&yes, DescriptorHelper<String>::getDescriptor())), STATUS_SUCCESS);
    EXPECT_TRUE(station.flags.get(10));
    EXPECT_EQ(station.flags.field, 0x400);
}

TEST_F(ReflectedStation, LinkFieldIsSetFromObjectsOnly)
{
    Object other(String("other"));
    Field const* f = field("peer");
    Instance object(&other, Object::getClassDescriptor());
    EXPECT_EQ(f->setInstance(self(), object), STATUS_SUCCESS);
    EXPECT_EQ(station.peer.get(), &other);
    // The text is the target's own name, yet it is refused: a link is set from an object instance
    // and not by looking up a name. The earlier target stays in place.
    EXPECT_EQ(write("peer", "other"), STATUS_FAILURE);
    EXPECT_EQ(station.peer.get(), &other);
}

// The tables a Descriptor holds of itself, declared as fields the way its class descriptor does.
struct TypeTables {
    ListMap<String, Field> fields;
    ListMap<String, Method> methods;
    ListMap<String, Link<Descriptor>> childTypes;
    Link<Descriptor> superclass;
    static Descriptor const* getClassDescriptor();
};

Descriptor const* TypeTables::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    // The parent is null because TypeTables does not derive from Object.
    return cache.get<TypeTables>("ReflectedTestTypeTables", nullptr, [](GenericDescriptor<TypeTables>& d) {
        d.addField("fields", &TypeTables::fields);
        d.addField("methods", &TypeTables::methods);
        d.addField("childTypes", &TypeTables::childTypes);
        d.addField("superclass", &TypeTables::superclass);
    });
}

TEST(CollectionRegistration, TheDescriptorTablesCanBeDeclaredAsFields)
{
    Descriptor const* d = TypeTables::getClassDescriptor();
    struct Case {
        char const* field;
        char const* type;
    } cases[] = {{"fields", "ListMap<String,Field>"},
                 {"methods", "ListMap<String,Method>"},
                 {"childTypes", "ListMap<String,Link<Descriptor>>"},
                 {"superclass", "Link<Descriptor>"}};
    for (Case const& c : cases) {
        Field const* f = d->getField(String(c.field));
        ASSERT_NE(f, nullptr) << c.field;
        ASSERT_NE(f->getType(), nullptr) << c.field;
        EXPECT_STREQ(f->getType()->getClassName().get(), c.type);
    }
    // A descriptor's own child-type table read through the map descriptor.
    ListMapBaseDescriptor const* tables =
        static_cast<ListMapBaseDescriptor const*>(d->getField(String("childTypes"))->getType());
    Descriptor const* pairs = DescriptorHelper<Pair<String, String>>::getDescriptor();
    Instance item;
    String key("key");
    // Here the instance is built straight from the address of a live table and the map's
    // descriptor, with no field or owner object involved. In the table of Pair<String,String>, the
    // entry "key" leads to the String descriptor.
    ASSERT_TRUE(tables->getInstanceItem(Instance(&pairs->getChildTypes(), tables), &key, item));
    Instance value;
    ASSERT_TRUE(static_cast<PairBaseDescriptor const*>(tables->child)->getValueInstance(item, value));
    EXPECT_EQ(value.get<Link<Descriptor>>()->get(), DescriptorHelper<String>::getDescriptor());
}

TEST(CollectionRegistration, TheObjectSidesInstancesResolveByName)
{
    ASSERT_EQ(registerCollectionDescriptors(), STATUS_SUCCESS);
    for (char const* n : {"List<String>", "List<U32>", "List<Guid>", "List<ListMap<String,String>>", "List<Name>",
                          "List<Boolean>", "ListMap<String,String>", "ListMap<String,Field>", "ListMap<String,Method>",
                          "ListMap<String,Link<Descriptor>>", "Pair<String,String>", "Pair<U64,U64>", "Pair<U64,F64>",
                          "Pair<I32,I32>", "Link<Descriptor>", "Link<Object>", "HashSet<ObjectsInternal::ObjectLink>",
                          "BaseVector"})
        EXPECT_NE(Descriptors::get(String(n)), nullptr) << n;
    // The count is taken after the first registration, so the second call has to succeed without
    // adding a single descriptor. This lets several callers register without agreeing on who goes
    // first.
    int count = Descriptors::getCount();
    ASSERT_EQ(registerCollectionDescriptors(), STATUS_SUCCESS);
    EXPECT_EQ(Descriptors::getCount(), count);
}

}  // namespace
