// List descriptors: registration, item operations by index, the owner's insert callback, copies,
// the text form (quoted items round-trip), enumeration, and the refusals of mismatched fields,
// instances, texts and items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "system/Guid.h"
#include "system/Name.h"

namespace {

// A reflected owner of lists; `inserted` records what its insert callback heard.
struct Holder {
    // The only list with an insert callback, and the one that SetUp fills.
    List<String> names;
    // A list of another element type, used to provoke mismatches and failed text conversions.
    List<unsigned int> numbers;
    List<Name> paths;
    List<ListMap<String, String>> mementos;
    std::vector<std::string> inserted;

    static Descriptor const* getClassDescriptor();
};

// Serves as the insert callback of "names". addInstance calls it with the owner and the item, and
// it writes the item's text into the owner, where a test can read it back.
class RecordInsert : public Setter {
public:
    Status set(Instance const& owner, Instance const& item) const override
    {
        // Takes the owner as a Holder without checking, so this callback belongs only on fields of
        // Holder.
        Holder* h = owner.edit<Holder>();
        // Null when the Instance carries no String. That is how addInstance with a null item ends
        // up recorded as "<null>".
        String const* s = item.get<String>();
        h->inserted.push_back(s ? std::string(s->get()) : std::string("<null>"));
        return STATUS_SUCCESS;
    }
    // The class has no state, so a new object is as good as a copy.
    Setter* do_clone() const override { return new RecordInsert(); }
};

Descriptor const* Holder::getClassDescriptor()
{
    static ClassDescriptorCache cache;
    // The null argument stands where other classes pass the function for their base descriptor:
    // Holder has no reflected base.
    return cache.get<Holder>("ListTestHolder", nullptr, [](GenericDescriptor<Holder>& d) {
        // Only this field gets a callback. "numbers" goes without one, so the tests can show that
        // addInstance works in both cases.
        d.addField("names", &Holder::names).setInsertCallback(new RecordInsert());
        d.addField("numbers", &Holder::numbers);
        d.addField("paths", &Holder::paths);
        d.addField("mementos", &Holder::mementos);
    });
}

Descriptor const* textType() { return DescriptorHelper<String>::getDescriptor(); }

// Fetches the descriptor of List<T> as a ListBasedDescriptor. The cast is unchecked, and the
// adoption test below registers a plain Descriptor for List<short>, so that list must not be
// fetched through here.
template <class T>
ListBasedDescriptor const* listOf()
{
    return static_cast<ListBasedDescriptor const*>(DescriptorHelper<List<T>>::getDescriptor());
}

class ListFixture : public ::testing::Test {
protected:
    // Only appends. A test that calls it again has to empty the list first, or it gets six items.
    void SetUp() override
    {
        for (char const* s : {"a", "b", "c"}) holder.names.pushBackItem(String(s));
    }
    Field const* field(char const* n) { return Holder::getClassDescriptor()->getField(String(n)); }
    // Copies the items into standard strings, so a whole list can be compared in one expectation
    // and gtest can print it.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (String const& s : holder.names) out.emplace_back(s.get());
        return out;
    }
    Instance namesInstance() { return Instance(&holder.names, strings); }

    Holder holder;
    ListBasedDescriptor const* strings = listOf<String>();
};

TEST(ListDescriptorRegistry, NamesFlagsAndChildType)
{
    // `item` is the descriptor expected for the elements. It is compared by pointer, both through
    // getChildType and through child.
    struct Case {
        Descriptor const* d;
        char const* name;
        Descriptor const* item;
    } cases[] = {
        {listOf<String>(), "List<String>", DescriptorHelper<String>::getDescriptor()},
        {listOf<unsigned int>(), "List<U32>", DescriptorHelper<unsigned int>::getDescriptor()},
        {listOf<Guid>(), "List<Guid>", DescriptorHelper<Guid>::getDescriptor()},
        {listOf<Name>(), "List<Name>", DescriptorHelper<Name>::getDescriptor()},
        {listOf<bool>(), "List<Boolean>", DescriptorHelper<bool>::getDescriptor()},
        {listOf<ListMap<String, String>>(), "List<ListMap<String,String>>",
         DescriptorHelper<ListMap<String, String>>::getDescriptor()},
    };
    for (Case const& c : cases) {
        ASSERT_NE(c.d, nullptr) << c.name;
        EXPECT_STREQ(c.d->getClassName().get(), c.name);
        EXPECT_EQ(Descriptors::get(String(c.name)), c.d) << c.name;
        EXPECT_EQ(c.d->getChildType(String("item")), c.item) << c.name;
        EXPECT_EQ(static_cast<ListBasedDescriptor const*>(c.d)->child, c.item) << c.name;
        EXPECT_TRUE(c.d->isArray());
        EXPECT_FALSE(static_cast<ListBasedDescriptor const*>(c.d)->isKeyBased());
        EXPECT_FALSE(c.d->isMapArray());
        EXPECT_FALSE(c.d->canBinarize());
        EXPECT_EQ(c.d->getTypeSize(), 0u);
    }
    // A second request must give the same descriptor, since fields and Instances are matched
    // against it.
    EXPECT_EQ(listOf<String>(), listOf<String>());
    String text;
    EXPECT_EQ(listOf<String>()->getValue(nullptr, nullptr, text), STATUS_FAILURE);
}

TEST(ListDescriptorRegistry, ADescriptorAlreadyRegisteredUnderTheNameIsAdopted)
{
    // Made once: the list's descriptor adopts it on first use and keeps it for the process, so a
    // repeated run must find that same one.
    static Descriptor* foreign = new Descriptor(String("List<I16>"), nullptr);
    // The adopted object is a plain Descriptor with no list operations, which shows that the name
    // alone decides. This holds only if nothing in the process asked for List<short> before
    // `foreign` was made.
    EXPECT_EQ(DescriptorHelper<List<short>>::getDescriptor(), foreign);
    EXPECT_EQ(DescriptorHelper<List<short>>::getDescriptor(), foreign);
}

TEST_F(ListFixture, NewInstanceInsertsInsideTheRangeAndAppendsOtherwise)
{
    // With three items the positions inside are 0 to 2, and the new item goes before the one at
    // that position: 2 gives a, b, "", c. Position 3 equals the count and appends, just like
    // negative or far too large values.
    struct Case {
        int index;
        std::vector<std::string> expected;
    } cases[] = {
        {-1, {"a", "b", "c", ""}}, {3, {"a", "b", "c", ""}},   {99, {"a", "b", "c", ""}},
        {-7, {"a", "b", "c", ""}}, {0, {"", "a", "b", "c"}}, {2, {"a", "b", "", "c"}},
    };
    for (Case const& c : cases) {
        // The cases share one fixture, so the list is emptied and refilled before each of them.
        holder.names.setEmpty();
        SetUp();
        String* made = static_cast<String*>(strings->newInstance(field("names"), &holder, c.index));
        ASSERT_NE(made, nullptr) << c.index;
        EXPECT_TRUE(made->isEmpty());
        EXPECT_EQ(names(), c.expected) << c.index;
    }
    // The two-argument form appends.
    EXPECT_NE(strings->newInstance(field("names"), &holder), nullptr);
    // The last case left four items, the three from SetUp and the new one, and this call adds the
    // fifth.
    EXPECT_EQ(holder.names.getCount(), 5);
}

TEST_F(ListFixture, ANewGuidItemIsTheNullGuid)
{
    // A local struct without a class descriptor, so the owner and its field are put together by
    // hand below. The field offset 0 fits because `ids` is the only member.
    struct GuidHolder {
        List<Guid> ids;
    } g;
    Descriptor owner(String("ListTestGuidHolder"), nullptr);
    Field& f = owner.addField<List<Guid>>(String("ids"), 0);
    Guid* made = static_cast<Guid*>(listOf<Guid>()->newInstance(&f, &g));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->uuid.get(), "00000000-0000-0000-0000-000000000000");
    // The flag has to agree with the text: a fresh item counts as null until a value is given to
    // it.
    EXPECT_FALSE(made->notNull);
}

TEST_F(ListFixture, FieldOperationsRefuseFieldsThatHoldNoListOfTheType)
{
    // "numbers" holds a List<U32>: the String list must not treat it as its own.
    EXPECT_EQ(strings->newInstance(field("numbers"), &holder, -1), nullptr);
    // A null field and a null holder are each refused with null, without being read through.
    EXPECT_EQ(strings->newInstance(nullptr, &holder, -1), nullptr);
    EXPECT_EQ(strings->newInstance(field("names"), nullptr, -1), nullptr);
    // Holds a recognisable value, so the check below can tell that a refused read left its output
    // alone.
    Instance out(&holder, nullptr);
    EXPECT_FALSE(strings->getInstanceIndex(field("numbers"), &holder, 0, out));
    EXPECT_EQ(strings->removeIndex(field("numbers"), &holder, 0), STATUS_FAILURE);
    EXPECT_EQ(out, Instance(&holder, nullptr));
    // Still empty, so the refused newInstance did not put an item into the other list.
    EXPECT_EQ(holder.numbers.getCount(), 0);
}

TEST_F(ListFixture, ItemsAreReadReplacedAndRemovedOnlyInsideTheRange)
{
    Instance sentinel(&holder, nullptr);
    // One below the range, the count itself, and a value far beyond it.
    for (int bad : {-1, 3, 1000}) {
        Instance out = sentinel;
        EXPECT_FALSE(strings->getListItemInstance(namesInstance(), bad, out)) << bad;
        EXPECT_FALSE(strings->getInstanceIndex(field("names"), &holder, bad, out)) << bad;
        EXPECT_EQ(out, sentinel);
        EXPECT_EQ(strings->removeIndex(field("names"), &holder, bad), STATUS_FAILURE) << bad;
        // The replacement is a proper String, so only the position can be the reason for the
        // refusal.
        String z("z");
        EXPECT_EQ(strings->setListItemInstance(namesInstance(), bad, Instance(&z, textType())), STATUS_FAILURE);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));

    Instance item;
    ASSERT_TRUE(strings->getListItemInstance(namesInstance(), 1, item));
    // The item is the element inside the list, not a copy, so edits through it reach the list.
    EXPECT_EQ(item.getData(), &holder.names[1]);
    EXPECT_EQ(item.getType(), textType());
    String z("z");
    EXPECT_EQ(strings->setListItemInstance(namesInstance(), 1, Instance(&z, textType())), STATUS_SUCCESS);
    // Position 1 has already become "z", so removing position 0 takes away "a" and leaves z, c.
    EXPECT_EQ(strings->removeIndex(field("names"), &holder, 0), STATUS_SUCCESS);
    EXPECT_EQ(names(), (std::vector<std::string>{"z", "c"}));
}

TEST_F(ListFixture, ReplacingAnItemReportsTheItemsRefusal)
{
    Holder h;
    h.numbers.pushBackItem(7);
    ListBasedDescriptor const* numbers = listOf<unsigned int>();
    Instance list(&h.numbers, numbers);
    // Both are texts given to a list of unsigned numbers. The element's own conversion decides:
    // "12" becomes 12, while the other fails, and that failure has to come back through the list.
    String bad("not a number"), good("12");
    EXPECT_EQ(numbers->setListItemInstance(list, 0, Instance(&bad, textType())), STATUS_FAILURE);
    // A failed conversion must not touch the element, so the 7 stays.
    EXPECT_EQ(h.numbers[0], 7u);
    EXPECT_EQ(numbers->setListItemInstance(list, 0, Instance(&good, textType())), STATUS_SUCCESS);
    EXPECT_EQ(h.numbers[0], 12u);
    // An Instance of another type is not taken for a list.
    EXPECT_EQ(numbers->setListItemInstance(Instance(&h.numbers, strings), 0, Instance(&good, textType())),
              STATUS_FAILURE);
}

TEST_F(ListFixture, AddInstanceTellsTheOwnerAndReturnsTheItem)
{
    // Adding an item through a field takes two steps: newInstance places an empty item in the
    // list, and addInstance tells the owner once the item is filled in.
    String* made = static_cast<String*>(strings->newInstance(field("names"), &holder, -1));
    ASSERT_NE(made, nullptr);
    // Filled before addInstance, so the callback hears "d" and not an empty text.
    made->set("d");
    EXPECT_EQ(strings->addInstance(field("names"), &holder, made), made);
    // Exactly one entry, so newInstance did not call the callback itself.
    EXPECT_EQ(holder.inserted, (std::vector<std::string>{"d"}));
    EXPECT_EQ(strings->addInstance(field("names"), &holder, nullptr), nullptr);
    // A null item gives back null, yet the callback still runs and records that there was no
    // String.
    EXPECT_EQ(holder.inserted, (std::vector<std::string>{"d", "<null>"}));
    // Without an insert callback nothing is heard.
    unsigned int n = 3;
    EXPECT_EQ(listOf<unsigned int>()->addInstance(field("numbers"), &holder, &n), &n);
    EXPECT_EQ(holder.inserted.size(), 2u);
}

TEST_F(ListFixture, AddListItemInstanceTakesOnlyItemsOfTheElementType)
{
    String e("e");
    Instance item(&e, textType());
    EXPECT_TRUE(strings->addListItemInstance(namesInstance(), item));
    unsigned int n = 4;
    Instance number(&n, DescriptorHelper<unsigned int>::getDescriptor());
    // The number is not turned into the text "4". Adding wants the exact element type, whereas
    // setListItemInstance converts from text.
    EXPECT_FALSE(strings->addListItemInstance(namesInstance(), number));
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c", "e"}));
}

TEST_F(ListFixture, CopiesGoBetweenListsOfTheSameTypeOnly)
{
    List<String> other;
    // One item is there beforehand, so a copy that appended would give a count of 4 and not 3.
    other.pushBackItem(String("x"));
    EXPECT_EQ(strings->get(namesInstance(), Instance(&other, strings)), STATUS_SUCCESS);
    EXPECT_EQ(other.getCount(), 3);
    // Source and target are the same list, for get and then for set. Emptying the target first
    // would lose the items.
    EXPECT_EQ(strings->get(namesInstance(), namesInstance()), STATUS_SUCCESS);
    EXPECT_EQ(strings->set(namesInstance(), namesInstance()), STATUS_SUCCESS);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
    // Also a list, but of another element type. Being a list is not enough for a copy.
    List<Name> paths;
    Descriptor const* pathList = listOf<Name>();
    EXPECT_EQ(strings->get(namesInstance(), Instance(&paths, pathList)), STATUS_FAILURE);
    EXPECT_EQ(strings->set(namesInstance(), Instance(&paths, pathList)), STATUS_FAILURE);
    int plain = 0;
    EXPECT_EQ(strings->get(namesInstance(), Instance(&plain, DescriptorHelper<int>::getDescriptor())), STATUS_FAILURE);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ListFixture, TextFormSeparatesItemsByOneBlankAndReplacesTheTarget)
{
    // The same target serves three writes in a row, so any text left over from the one before
    // would show up in the next.
    String text("old text");
    Instance target(&text, textType());
    List<String> empty;
    EXPECT_EQ(strings->get(Instance(&empty, strings), target), STATUS_SUCCESS);
    EXPECT_STREQ(text.get(), "[]");
    List<String> one;
    one.pushBackItem(String("solo"));
    EXPECT_EQ(strings->get(Instance(&one, strings), target), STATUS_SUCCESS);
    EXPECT_STREQ(text.get(), "[solo]");
    EXPECT_EQ(strings->get(namesInstance(), target), STATUS_SUCCESS);
    EXPECT_STREQ(text.get(), "[a b c]");
}

TEST_F(ListFixture, TrickyItemTextsRoundTrip)
{
    // Texts that would fall apart or change if written bare: a blank would split "a b" in two, an
    // empty item would vanish, and a lone bracket would upset the nesting.
    std::vector<std::string> tricky = {"a b", "", "[x", "x]", "\"q\"", "back\\slash", "{", "tab\there",
                                       "[balanced]", "a\"b", " lead", "trail ", "new\nline", "]["};
    List<String> source;
    for (std::string const& s : tricky) source.pushBackItem(String(s.c_str()));
    String text;
    ASSERT_EQ(strings->get(Instance(&source, strings), Instance(&text, textType())), STATUS_SUCCESS);
    List<String> back;
    ASSERT_EQ(strings->set(Instance(&back, strings), Instance(&text, textType())), STATUS_SUCCESS) << text.get();
    // Checked before the loop, because a wrongly split text gives another number of items and
    // back[i] could then lie outside the list.
    ASSERT_EQ(back.getCount(), source.getCount()) << text.get();
    for (int i = 0; i < source.getCount(); ++i) EXPECT_STREQ(back[i].get(), source[i].get()) << i;
    // Plain items are written as they are.
    List<String> plain;
    // These need no quotes. The blank in "[y z]" sits inside a balanced pair of brackets, so it
    // does not separate items, and the quotes in the last one are not at its start.
    for (char const* s : {"x", "[y z]", "{\"k\":1}"}) plain.pushBackItem(String(s));
    ASSERT_EQ(strings->get(Instance(&plain, strings), Instance(&text, textType())), STATUS_SUCCESS);
    EXPECT_STREQ(text.get(), "[x [y z] {\"k\":1}]");
}

TEST_F(ListFixture, MalformedOrUnconvertibleTextLeavesTheListAsItWas)
{
    // Brackets absent on both sides or on one, a blank outside them, no text at all, and a single
    // bracket. The surrounding blanks matter: they are not trimmed.
    char const* bad[] = {"a b", "[a b", "a b]", " [a]", "[a] ", "", "["};
    for (char const* t : bad) {
        String text(t);
        EXPECT_EQ(strings->set(namesInstance(), Instance(&text, textType())), STATUS_FAILURE) << t;
        EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"})) << t;
    }
    Holder h;
    h.numbers.pushBackItem(5);
    ListBasedDescriptor const* numbers = listOf<unsigned int>();
    // The first item converts and the second does not. The list must still hold only its 5, with
    // no trace of the 1.
    String mixed("[1 x 3]");
    EXPECT_EQ(numbers->set(Instance(&h.numbers, numbers), Instance(&mixed, textType())), STATUS_FAILURE);
    ASSERT_EQ(h.numbers.getCount(), 1);
    EXPECT_EQ(h.numbers[0], 5u);
    String good("[1 2 3]");
    EXPECT_EQ(numbers->set(Instance(&h.numbers, numbers), Instance(&good, textType())), STATUS_SUCCESS);
    // Three and not four: parsed items replace the 5 and are not added behind it.
    EXPECT_EQ(h.numbers.getCount(), 3);
    // Empty brackets are a valid empty list and clear the target, unlike the empty text refused
    // above.
    String none("[]");
    EXPECT_EQ(numbers->set(Instance(&h.numbers, numbers), Instance(&none, textType())), STATUS_SUCCESS);
    EXPECT_EQ(h.numbers.getCount(), 0);
}

TEST_F(ListFixture, ListsOfMapsRoundTripKeysAndValuesWithBlanksAndBrackets)
{
    ListBasedDescriptor const* maps = listOf<ListMap<String, String>>();
    List<ListMap<String, String>> source;
    ListMap<String, String> first, second;
    // Blanks and brackets inside a value have to survive two levels of text, the map within the
    // list.
    first.insertItem(String("name"), String("Grid model [v2]"));
    first.insertItem(String("path"), String("/a b/c"));
    second.insertItem(String("k"), String("v"));
    source.pushBackItem(first);
    // An empty map in the middle must come back as an item of its own and not disappear between
    // its neighbours.
    source.pushBackItem(ListMap<String, String>());
    source.pushBackItem(second);
    String text;
    ASSERT_EQ(maps->get(Instance(&source, maps), Instance(&text, textType())), STATUS_SUCCESS);
    List<ListMap<String, String>> back;
    ASSERT_EQ(maps->set(Instance(&back, maps), Instance(&text, textType())), STATUS_SUCCESS) << text.get();
    // Stops the test here when the count is wrong, as the lines below index up to 2.
    ASSERT_EQ(back.getCount(), 3) << text.get();
    EXPECT_TRUE(back[0] == first) << text.get();
    EXPECT_TRUE(back[1].isEmpty());
    EXPECT_TRUE(back[2] == second);
}

TEST_F(ListFixture, EnumerationFollowsIndexOrderAndRestartsOnASecondRequest)
{
    StoredEnumerator<Instance> e;
    strings->getEnumerable(e, namesInstance());
    Instance item;
    ASSERT_TRUE(enumerateNext(e, item));
    EXPECT_EQ(item.getData(), &holder.names[0]);
    ASSERT_TRUE(enumerateNext(e, item));
    // Two of the three items are already consumed. Asking again with the same enumerator must
    // start over, so "a" is seen once more.
    strings->getEnumerable(e, namesInstance());
    std::vector<std::string> seen;
    while (enumerateNext(e, item)) seen.emplace_back(item.get<String>()->get());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    // The loop has run to the end. One more call must again return false and leave `item` as it
    // is.
    Instance kept = item;
    EXPECT_FALSE(enumerateNext(e, item));
    EXPECT_EQ(item, kept);
    List<String> empty;
    // Reuses the exhausted enumerator on an empty list, which must end at once.
    strings->getEnumerable(e, Instance(&empty, strings));
    EXPECT_FALSE(enumerateNext(e, item));
    // Not a list of this type: nothing to enumerate.
    strings->getEnumerable(e, Instance(&holder.numbers, listOf<unsigned int>()));
    EXPECT_FALSE(enumerateNext(e, item));
}

TEST(ListDescriptorLifetime, CreateAndDeleteInstance)
{
    ListBasedDescriptor const* d = listOf<String>();
    List<String>* list = static_cast<List<String>*>(d->createInstance());
    ASSERT_NE(list, nullptr);
    // Gives the list some content, so deleteInstance has to dispose of a filled list and not just
    // an empty one.
    list->pushBackItem(String("x"));
    d->deleteInstance(list);
    // Null is accepted and does nothing.
    d->deleteInstance(nullptr);
}

}  // namespace
