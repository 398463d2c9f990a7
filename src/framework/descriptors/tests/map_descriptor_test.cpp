// Map descriptors: registration of the four maps, key lookup by text and by value, adding and
// removing pairs, the text form (quoted keys and values round-trip), enumeration in key order,
// and the refusals of malformed texts, odd parameter counts and unsupported targets.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/descriptors/LinkDescriptor.h"
#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/Method.h"

namespace {

// Runs the map descriptors over a reflected holder with a string map and an int map. A map is
// reached through a field and its holder, or through an Instance of the map itself. Its items are
// pairs, described by the descriptor's child. newInstance hands out a loose pair, and addInstance
// copies it into the map only if the key is new. Most checks turn the map into plain pairs with
// content() and compare the whole, so a refused call that changed something would be noticed.
typedef ListMap<String, String> StringMap;
typedef Pair<String, String> SPair;
// Standard types, so gtest can compare and print the content of a whole map.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

struct MapHolder {
    StringMap data;
    // Keys are ints, so a key given as text must be converted first. It also serves as a field of
    // the wrong type for the string map.
    ListMap<int, int> counts;
    static Descriptor const* getClassDescriptor();
};

Descriptor const* MapHolder::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    return cache.get<MapHolder>("MapTestHolder", nullptr, [](GenericDescriptor<MapHolder>& d) {
        d.addField("data", &MapHolder::data);
        d.addField("counts", &MapHolder::counts);
    });
}

Descriptor const* textType() { return DescriptorHelper<String>::getDescriptor(); }

class MapFixture : public ::testing::Test {
protected:
    // "b" goes in before "a" on purpose: results that list a first show key order and not
    // insertion order.
    void SetUp() override
    {
        holder.data.insertItem(String("b"), String("2"));
        holder.data.insertItem(String("a"), String("1"));
    }
    // In a pair, `index` is the key and `value` the value. The order of the result is the map's
    // own iteration order.
    Pairs content(StringMap const& m) const
    {
        Pairs out;
        for (auto const& p : m) out.emplace_back(p.index.get(), p.value.get());
        return out;
    }
    Field const* field(char const* n) { return MapHolder::getClassDescriptor()->getField(String(n)); }
    Instance mapInstance() { return Instance(&holder.data, maps); }

    MapHolder holder;
    // An unchecked cast from the plain Descriptor, needed for child and the key-based operations.
    ListMapBaseDescriptor const* maps =
        static_cast<ListMapBaseDescriptor const*>(DescriptorHelper<StringMap>::getDescriptor());
};

TEST(MapDescriptorRegistry, TheFourMapsAndTheirPairItems)
{
    struct Case {
        Descriptor const* d;
        char const* name;
        char const* pair;
    } cases[] = {
        {DescriptorHelper<StringMap>::getDescriptor(), "ListMap<String,String>", "Pair<String,String>"},
        {DescriptorHelper<ListMap<String, Field>>::getDescriptor(), "ListMap<String,Field>", "Pair<String,Field>"},
        {DescriptorHelper<ListMap<String, Method>>::getDescriptor(), "ListMap<String,Method>", "Pair<String,Method>"},
        {DescriptorHelper<ListMap<String, Link<Descriptor>>>::getDescriptor(), "ListMap<String,Link<Descriptor>>",
         "Pair<String,Link<Descriptor>>"},
    };
    for (Case const& c : cases) {
        ASSERT_NE(c.d, nullptr) << c.name;
        EXPECT_STREQ(c.d->getClassName().get(), c.name);
        EXPECT_EQ(Descriptors::get(String(c.name)), c.d);
        ListMapBaseDescriptor const* m = static_cast<ListMapBaseDescriptor const*>(c.d);
        ASSERT_NE(m->child, nullptr);
        EXPECT_STREQ(m->child->getClassName().get(), c.pair);
        // The pair type is registered under its own name, and the map's child must be that same
        // registered descriptor.
        EXPECT_EQ(Descriptors::get(String(c.pair)), m->child);
        EXPECT_TRUE(m->isArray());
        EXPECT_TRUE(m->isMapArray());
        EXPECT_TRUE(m->isKeyBased());
        // A new item does not live in the map, unlike one of a list. Whoever asks newInstance for
        // a pair has to add it and later release it.
        EXPECT_TRUE(m->isNewItemStandalone());
        EXPECT_FALSE(m->canBinarize());
        String t;
        EXPECT_EQ(m->getValue(nullptr, nullptr, t), STATUS_FAILURE);
    }
}

TEST_F(MapFixture, TextFormIsKeysAndValuesInKeyOrderReplacingTheTarget)
{
    String text("something else");
    ASSERT_EQ(maps->get(mapInstance(), Instance(&text, textType())), STATUS_SUCCESS);
    // Keys and values simply alternate, with the same single blank between pairs as within one.
    EXPECT_STREQ(text.get(), "[a 1 b 2]");
    StringMap empty;
    ASSERT_EQ(maps->get(Instance(&empty, maps), Instance(&text, textType())), STATUS_SUCCESS);
    EXPECT_STREQ(text.get(), "[]");
}

TEST_F(MapFixture, ParsingSortsKeepsTheFirstOfARepeatedKeyAndEmptiesOnBrackets)
{
    // A repeated key keeps its first value, so "[a 1 a 2]" gives a = 1. The last text holds four
    // parameters: the key "x y" with an empty value, then k with "[v w]". In key order k comes
    // first.
    struct Case {
        char const* text;
        Pairs expected;
    } cases[] = {
        {"[b 2 a 1]", {{"a", "1"}, {"b", "2"}}},
        {"[a 1 a 2]", {{"a", "1"}}},
        {"[]", {}},
        {"[   ]", {}},
        {"[\"x y\" \"\" k [v w]]", {{"k", "[v w]"}, {"x y", ""}}},
    };
    for (Case const& c : cases) {
        StringMap m;
        // Present before parsing, so every case also shows that the old content is replaced, even
        // by empty brackets.
        m.insertItem(String("old"), String("value"));
        String text(c.text);
        EXPECT_EQ(maps->set(Instance(&m, maps), Instance(&text, textType())), STATUS_SUCCESS) << c.text;
        EXPECT_EQ(content(m), c.expected) << c.text;
    }
}

TEST_F(MapFixture, MalformedTextsAndOddParameterCountsLeaveTheMap)
{
    // Four texts with brackets absent, then two with an odd number of parameters. "[a 1 b]" has
    // three, so b would be a key without a value, and not even the complete pair may be stored.
    for (char const* t : {"a 1 b 2]", "[a 1 b 2", "a 1", "", "[a]", "[a 1 b]"}) {
        String text(t);
        EXPECT_EQ(maps->set(mapInstance(), Instance(&text, textType())), STATUS_FAILURE) << t;
        EXPECT_EQ(content(holder.data), (Pairs{{"a", "1"}, {"b", "2"}})) << t;
    }
    int plain = 3;
    EXPECT_EQ(maps->set(mapInstance(), Instance(&plain, DescriptorHelper<int>::getDescriptor())), STATUS_FAILURE);
    // Neither a map of this type nor text: nothing written, and refused.
    EXPECT_EQ(maps->get(mapInstance(), Instance(&plain, DescriptorHelper<int>::getDescriptor())), STATUS_FAILURE);
    // The refused get must not have written anything into the int.
    EXPECT_EQ(plain, 3);
}

TEST_F(MapFixture, TrickyKeysAndValuesRoundTrip)
{
    std::vector<std::string> tricky = {"plain", "two words", "", "[open", "close]", "\"quoted\"", "a\\b",
                                       "{", "[ok]", "in\"side", "x\ty", "end\\", "/path with/blank"};
    StringMap source;
    // Pairs the strings from opposite ends, so they serve both as keys and as values. With 13
    // entries "plain" gets "/path with/blank", and only the middle one, at position 6, is paired
    // with itself.
    for (size_t i = 0; i < tricky.size(); ++i)
        source.insertItem(String(tricky[i].c_str()), String(tricky[tricky.size() - 1 - i].c_str()));
    String text;
    ASSERT_EQ(maps->get(Instance(&source, maps), Instance(&text, textType())), STATUS_SUCCESS);
    StringMap back;
    ASSERT_EQ(maps->set(Instance(&back, maps), Instance(&text, textType())), STATUS_SUCCESS) << text.get();
    // Compares keys, values and order at once, so a value that moved to the wrong key would be
    // caught.
    EXPECT_EQ(content(back), content(source)) << text.get();
}

TEST_F(MapFixture, CopiesBetweenMapsOfTheTypeAndWithItself)
{
    StringMap other;
    // A key that the source lacks. It must be gone after the copy, as get replaces the target and
    // does not merge.
    other.insertItem(String("z"), String("9"));
    EXPECT_EQ(maps->get(mapInstance(), Instance(&other, maps)), STATUS_SUCCESS);
    EXPECT_EQ(content(other), content(holder.data));
    // Makes the two maps differ, so the copy back through set has something to change.
    other.insertItem(String("c"), String("3"));
    EXPECT_EQ(maps->set(mapInstance(), Instance(&other, maps)), STATUS_SUCCESS);
    EXPECT_EQ(content(holder.data), (Pairs{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    // Copies the map onto itself in both directions. Emptying the target before reading the source
    // would leave no pairs.
    EXPECT_EQ(maps->get(mapInstance(), mapInstance()), STATUS_SUCCESS);
    EXPECT_EQ(maps->set(mapInstance(), mapInstance()), STATUS_SUCCESS);
    EXPECT_EQ(holder.data.getCount(), 3);
}

TEST_F(MapFixture, AddInstanceStoresACopyOnlyForAnAbsentKey)
{
    Field const* f = field("data");
    // The pair belongs to the test from here on and is released further down through the
    // descriptor of the pair type.
    Pair<String, String>* fresh = static_cast<Pair<String, String>*>(maps->newInstance(f, &holder));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(holder.data.getCount(), 2);  // newInstance changes no map
    // This key is already in the map, so addInstance returns the stored pair with its old value
    // "1", and "changed" is dropped.
    fresh->index = "a";
    fresh->value = "changed";
    Pair<String, String>* stored = static_cast<Pair<String, String>*>(maps->addInstance(f, &holder, fresh));
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, fresh);
    EXPECT_STREQ(stored->value.get(), "1");
    // The same pair can be used again because the map keeps a copy. The key is new this time, and
    // it sorts between a and b.
    fresh->index = "ab";
    stored = static_cast<Pair<String, String>*>(maps->addInstance(f, &holder, fresh));
    ASSERT_NE(stored, nullptr);
    EXPECT_STREQ(stored->value.get(), "changed");
    EXPECT_EQ(content(holder.data), (Pairs{{"a", "1"}, {"ab", "changed"}, {"b", "2"}}));
    // The caller releases its standalone pair.
    maps->child->deleteInstance(fresh);
    // A null pair is refused with null.
    EXPECT_EQ(maps->addInstance(f, &holder, nullptr), nullptr);
    // A field of another map type is not taken for this one.
    Pair<String, String> p(String("q"), String("r"));
    EXPECT_EQ(maps->addInstance(field("counts"), &holder, &p), nullptr);
}

TEST_F(MapFixture, LookupByTextByValueAndByPosition)
{
    Field const* f = field("data");
    // Holds a value that no lookup gives, so a failed lookup that wrote to its output would be
    // seen.
    Instance sentinel(&holder, nullptr);
    Instance item = sentinel;
    EXPECT_FALSE(maps->getInstanceItem(f, &holder, String("zz"), item));
    EXPECT_EQ(item, sentinel);
    // Looking up an absent key must not create it, so the count stays at 2.
    EXPECT_EQ(holder.data.getCount(), 2);
    ASSERT_TRUE(maps->getInstanceItem(f, &holder, String("b"), item));
    EXPECT_STREQ(item.get<SPair>()->value.get(), "2");
    EXPECT_EQ(item.getType(), maps->child);
    String key("a");
    // Here the key is passed by address as a value of the key type, whereas the calls above give
    // it as text.
    ASSERT_TRUE(maps->getInstanceItem(mapInstance(), &key, item));
    EXPECT_STREQ(item.get<SPair>()->value.get(), "1");
    ASSERT_TRUE(maps->getInstanceIndex(f, &holder, 0, item));
    EXPECT_STREQ(item.get<SPair>()->index.get(), "a");
    item = sentinel;
    // Two pairs occupy positions 0 and 1, so 2 is the first position past the end.
    EXPECT_FALSE(maps->getInstanceIndex(f, &holder, 2, item));
    EXPECT_FALSE(maps->getInstanceIndex(f, &holder, -1, item));
    EXPECT_EQ(item, sentinel);
}

TEST_F(MapFixture, RemovingByKeyAndByPosition)
{
    Field const* f = field("data");
    EXPECT_EQ(maps->removeItem(f, &holder, String("zz")), STATUS_FAILURE);
    EXPECT_EQ(maps->removeIndex(f, &holder, -1), STATUS_FAILURE);
    EXPECT_EQ(maps->removeIndex(f, &holder, 2), STATUS_FAILURE);
    // None of the three refused removals may have taken a pair.
    EXPECT_EQ(holder.data.getCount(), 2);
    EXPECT_EQ(maps->removeItem(f, &holder, String("a")), STATUS_SUCCESS);
    EXPECT_EQ(content(holder.data), (Pairs{{"b", "2"}}));
    // After "a" is gone, "b" has moved to position 0, and removing it empties the map.
    EXPECT_EQ(maps->removeIndex(f, &holder, 0), STATUS_SUCCESS);
    EXPECT_TRUE(holder.data.isEmpty());
}

TEST_F(MapFixture, AKeyTextThatDoesNotConvertFindsNothing)
{
    // Key 0 is there on purpose. If a text that fails to convert were treated as 0, the lookup of
    // "abc" would wrongly find 10 and the removal would delete it.
    holder.counts.insertItem(0, 10);
    holder.counts.insertItem(5, 50);
    ListMapBaseDescriptor const* counts =
        static_cast<ListMapBaseDescriptor const*>(DescriptorHelper<ListMap<int, int>>::getDescriptor());
    Instance item;
    EXPECT_FALSE(counts->getInstanceItem(field("counts"), &holder, String("abc"), item));
    EXPECT_EQ(counts->removeItem(field("counts"), &holder, String("abc")), STATUS_FAILURE);
    // The text "5" converts to the key 5 and finds 50, so the refusals above come from the text
    // and not from the map type.
    ASSERT_TRUE(counts->getInstanceItem(field("counts"), &holder, String("5"), item));
    // The inner parentheses are needed: the comma in Pair<int, int> would otherwise split the
    // macro's arguments.
    EXPECT_EQ((item.get<Pair<int, int>>()->value), 50);
    EXPECT_EQ(holder.counts.getCount(), 2);
}

TEST_F(MapFixture, EnumerationIsInKeyOrder)
{
    StoredEnumerator<Instance> e;
    maps->getEnumerable(e, mapInstance());
    std::vector<std::string> keys;
    Instance item;
    while (enumerateNext(e, item)) keys.emplace_back(item.get<SPair>()->index.get());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    int plain = 0;
    // Reuses the enumerator with something that is not a map. It must end up with nothing to give
    // and not go back to the earlier map.
    maps->getEnumerable(e, Instance(&plain, DescriptorHelper<int>::getDescriptor()));
    EXPECT_FALSE(enumerateNext(e, item));
}

TEST(MapDescriptorLifetime, CreateAndDelete)
{
    Descriptor const* d = DescriptorHelper<StringMap>::getDescriptor();
    StringMap* m = static_cast<StringMap*>(d->createInstance());
    ASSERT_NE(m, nullptr);
    // Makes deleteInstance release a map that holds a pair, not only an empty one.
    m->insertItem(String("k"), String("v"));
    d->deleteInstance(m);
    d->deleteInstance(nullptr);
}

}  // namespace
