// Name: parsing into owners and path, every accessor over a table of texts, the lossless text
// form, and hash/== consistency; plus the conversions and the stringizer.
#include "system/Name.h"

#include "system/tests/alloc_counter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// One row holds a text and what the accessors must return for it. The owner columns describe the
// first owner only: "h1:1,h2:1/p" has two owners but lists just h1:1. With no owner they are empty
// strings and port 0.
struct NameCase {
    char const* text;
    int owners;
    char const* ownerName;
    char const* ownerHost;
    int ownerPort;
    char const* path;  // getObjectPath, getObjectFullPath and getBaseName
    char const* shortName;
};

// Owners are recognised only if each piece before the path is a host with a usable port. Otherwise
// the whole text becomes the path: "a,b:1/x" fails because "a" has no port, "x:y/z" because "y" is
// no number, and "h:123456/x" because the port is too large. Keep the texts distinct, since
// another test expects any two rows to give unequal names.
const NameCase kCases[] = {
    {"host:17510/resources/root", 1, "host:17510", "host", 17510, "/resources/root", "root"},
    {"a,b:1/x", 0, "", "", 0, "a,b:1/x", "x"},
    {"h1:1,h2:1/p", 2, "h1:1", "h1", 1, "/p", "p"},
    {"Tavo::Memento", 0, "", "", 0, "Tavo::Memento", "Tavo::Memento"},
    {"ListMap<String,Field>", 0, "", "", 0, "ListMap<String,Field>", "ListMap<String,Field>"},
    {"x:y/z", 0, "", "", 0, "x:y/z", "z"},
    {"", 0, "", "", 0, "", ""},
    {"Tavo::Memento/x", 0, "", "", 0, "Tavo::Memento/x", "x"},
    {"10.0.0.1:17511", 1, "10.0.0.1:17511", "10.0.0.1", 17511, "", ""},
    {"h:123456/x", 0, "", "", 0, "h:123456/x", "x"},
    {"/resources/root/", 0, "", "", 0, "/resources/root/", "root"},
};

TEST(Name, TableOfTexts)
{
    for (NameCase const& c : kCases) {
        SCOPED_TRACE(c.text);
        Name n(c.text);
        EXPECT_EQ(n.getOwners().getCount(), c.owners);
        EXPECT_STREQ(n.getOwnerName().get(), c.ownerName);
        EXPECT_STREQ(n.getOwnerHost().get(), c.ownerHost);
        EXPECT_STREQ(n.getOwnerHostIp().get(), c.ownerHost);
        EXPECT_EQ(n.getOwnerHostPort(), c.ownerPort);
        EXPECT_STREQ(n.getObjectPath().get(), c.path);
        EXPECT_STREQ(n.getObjectFullPath().get(), c.path);
        EXPECT_STREQ(n.getBaseName().get(), c.path);
        EXPECT_STREQ(n.getShortName().get(), c.shortName);
        // The text form is the text given, and it parses back to an equal name.
        EXPECT_STREQ(n.toString().get(), c.text);
        EXPECT_STREQ(n.getFullName().get(), c.text);
        // Parsing the text form again must give a name that agrees under ==, != and the hash, and
        // that sorts neither before nor after the first. Containers keyed by hash or by order rely
        // on this agreement.
        Name again(n.toString());
        EXPECT_TRUE(again == n);
        EXPECT_FALSE(again != n);
        EXPECT_EQ(again.getHash(), n.getHash());
        EXPECT_FALSE(n < again);
        EXPECT_FALSE(again < n);
        EXPECT_EQ(n.isEmpty(), std::string(c.text).empty());
    }
}

TEST(Name, DistinctNamesAreUnequalAndOrdered)
{
    std::vector<Name> names;
    for (NameCase const& c : kCases) names.push_back(Name(c.text));
    // Names sit at the same index as their row, so the trace can quote both texts. Of two
    // different names one must sort before the other; otherwise an ordered container would treat
    // them as the same key.
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = 0; j < names.size(); ++j) {
            if (i == j) continue;
            SCOPED_TRACE(std::string(kCases[i].text) + " vs " + kCases[j].text);
            EXPECT_FALSE(names[i] == names[j]);
            EXPECT_TRUE(names[i] < names[j] || names[j] < names[i]);
        }
    }
}

TEST(Name, AnyTextParsesToANameThatSurvivesItsTextForm)
{
    // The fixed seed gives the same texts on each run, so a failing text can be reproduced. The
    // alphabet is mostly separators and digits, which makes owner lists, near misses and stray
    // slashes frequent.
    std::mt19937 rng(99);
    char const alphabet[] = "ab:/,019<>";
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        int n = static_cast<int>(rng() % 14);
        // The minus one leaves out the terminating NUL of the array, so only the ten visible
        // characters are drawn. Lengths run from 0 to 13, so the empty text is covered too.
        for (int k = 0; k < n; ++k) text += alphabet[rng() % (sizeof(alphabet) - 1)];
        SCOPED_TRACE(text);
        Name name(text.c_str());
        Name again(name.toString());
        ASSERT_TRUE(again == name);
        ASSERT_EQ(again.getHash(), name.getHash());
        // The second text form is compared with the first one, not with the random input. Exact
        // preservation of the input is checked here only for names without an owner, where the
        // path must be the whole text.
        ASSERT_STREQ(again.toString().get(), name.toString().get());
        if (name.hasOwner()) {
            // An owner list ends at the end of the text or at a '/', so a path that follows owners
            // is either empty or starts with that '/'.
            ASSERT_TRUE(name.getObjectPath().isEmpty() || name.getObjectPath().beginsWith('/'));
        } else {
            ASSERT_STREQ(name.getObjectPath().get(), text.c_str());
        }
    }
}

TEST(Name, OwnersCompareInOrder)
{
    // The same owners in another order make a different name. The port and the mere presence of an
    // owner count as well, even when the paths are equal.
    EXPECT_FALSE(Name("h1:1,h2:1/p") == Name("h2:1,h1:1/p"));
    EXPECT_FALSE(Name("h:1/p") == Name("h:2/p"));
    EXPECT_FALSE(Name("h:1/p") == Name("/p"));
    EXPECT_TRUE(Name("h:1/p") == Name("h:1/p"));
}

TEST(Name, AddressAsIntIsNetworkOrderIPv4)
{
    Name n("192.168.1.2:80/x,localhost:81/y");  // owners end at the first '/'
    ASSERT_EQ(n.getOwners().getCount(), 1);
    EXPECT_STREQ(n.getObjectPath().get(), "/x,localhost:81/y");
    Name m("192.168.1.2:80,localhost:81/y");
    // This count is asserted, not just expected, because the lines below index the owner list and
    // need both entries to exist.
    ASSERT_EQ(m.getOwners().getCount(), 2);
    U32 v = m.getOwners()[0].ip_._addressAsInt;
    // Reading the integer byte by byte makes the check independent of the machine's byte order:
    // 192 must lie at the lowest address. On a little-endian machine the same value reads as
    // 0x0201A8C0.
    Byte const* b = reinterpret_cast<Byte const*>(&v);
    EXPECT_EQ(b[0], 192);
    EXPECT_EQ(b[1], 168);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b[3], 2);
    // A host that is not a dotted IPv4 address keeps 0 as its integer form; the port is still
    // parsed.
    EXPECT_EQ(m.getOwners()[1].ip_._addressAsInt, 0u);
    EXPECT_EQ(m.getOwners()[1].port_, 81);
}

TEST(Name, BuiltFromAddressesPortAndBase)
{
    List<String> addresses;
    addresses.pushBackItem(String("10.0.0.1"));
    addresses.pushBackItem(String("10.0.0.2"));
    Name root(addresses, 17510, String("/resources/root"));
    // The one port is attached to each address in list order, and the base follows directly after
    // the last owner.
    EXPECT_STREQ(root.toString().get(), "10.0.0.1:17510,10.0.0.2:17510/resources/root");
    EXPECT_STREQ(root.getOwnerName().get(), "10.0.0.1:17510");
    EXPECT_TRUE(Name(root.toString()) == root);

    // A base without its leading '/' gets one, so the text form still parses back.
    Name relative(addresses, 1, String("x"));
    EXPECT_STREQ(relative.getObjectPath().get(), "/x");
    EXPECT_TRUE(Name(relative.toString()) == relative);

    // Without addresses there are no owners to separate from the path, so no '/' is put in front
    // and the text stays "x".
    Name none(List<String>(), 1, String("x"));
    EXPECT_STREQ(none.toString().get(), "x");
}

TEST(Name, CopyAndAssignAreDeep)
{
    Name a("h1:1,h2:2/p");
    Name b(a);
    Name c;
    c = a;
    // The source is replaced after both copies were made, so a copy still sharing its storage
    // would show "other" here.
    a = Name("other");
    EXPECT_STREQ(b.toString().get(), "h1:1,h2:2/p");
    EXPECT_STREQ(c.toString().get(), "h1:1,h2:2/p");
    EXPECT_TRUE(Name::getEmptyName().isEmpty());
}

// A copy holds its path once (its base views it) and stays independent of the original; a name
// viewed for a look-up copies nothing, and its copies own their text.
TEST(Name, CopiesHoldThePathOnceAndViewsCopyNothing)
{
    for (char const* text : {"node0", "/resources/root/", "host:17510/resources/root", "Tavo::Memento", "", "last:"}) {
        SCOPED_TRACE(text);
        Name original(text);
        int allocations = 0;
        // Declared outside the counting scope so that it outlives inPlace. The scope then covers
        // one copy construction and one assignment, hence the limit of two allocations for a path
        // and none for an empty one.
        Name copy;
        {
            AllocTest::Scope scope;
            Name inPlace(original);
            copy = inPlace;
            allocations = scope.count();
        }
        EXPECT_TRUE(copy == original);
        EXPECT_EQ(copy.getBaseName(), copy.getObjectPath());
        if (kAllocationsCounted && original.listOwners.isEmpty()) {
            EXPECT_LE(allocations, original.getObjectPath().isEmpty() ? 0 : 2);
        }
        original = Name("changed/afterwards");
        EXPECT_TRUE(copy == Name(text));
        EXPECT_EQ(copy.getBaseName(), copy.getObjectPath());

        String source(text);
        Name viewed;
        {
            AllocTest::Scope scope;
            Name v = Name::viewOf(source);
            if (kAllocationsCounted && !source.contains(':')) {
                EXPECT_EQ(scope.count(), 0);
            }
            // Assigning from a view must take a copy of the text, because both v and the contents
            // of source are gone by the time viewed is checked again below.
            viewed = v;
        }
        EXPECT_TRUE(viewed == Name(text));
        EXPECT_TRUE(Name::viewOf(source) == Name(text));
        EXPECT_EQ(Name::viewOf(source).toString(), Name(text).toString());
        // The colon test that decides between a view and a parse.
        EXPECT_EQ(Name::holdsColon(source), source.contains(':'));
        if (!source.contains(':')) {
            EXPECT_TRUE(Name::viewOfPath(source) == Name(text));
            if (!source.isEmpty()) {
                // Equal start addresses, not just equal text, prove that the name looks into the
                // source string instead of copying it.
                EXPECT_EQ(Name::viewOfPath(source).getBaseName().getBegin(), source.getBegin());
            }
        }
        source.set("overwritten");
        EXPECT_TRUE(viewed == Name(text));
        EXPECT_EQ(viewed.getBaseName(), viewed.getObjectPath());
    }
}

// The colon test reads short texts a word at a time: every length around the word sizes, the
// colon at every place or nowhere, over fillers that differ from ':' in one bit or by one.
TEST(Name, HoldsColonAtEveryPlaceOfEveryLength)
{
    // ':' is 0x3a. ';' and 0xba each differ from it in a single bit, '9' is one below it, and '\0'
    // shows that the scan goes by length and does not stop at a terminator.
    char const fillers[] = {'a', ';', '9', static_cast<char>(0xba), static_cast<char>(0x3b), '\0'};
    for (char filler : fillers)
        for (int n = 0; n <= 40; ++n)
            for (int at = -1; at < n; ++at) {
                char text[48];
                for (int i = 0; i < n; ++i) text[i] = filler;
                if (at >= 0) text[at] = ':';
                // A colon just past the end must not count.
                text[n] = ':';
                String viewed = String::view(text, n);
                EXPECT_EQ(Name::holdsColon(viewed), at >= 0)
                    << "length " << n << ", colon at " << at << ", filler " << int(filler);
            }
}

TEST(Name, ConversionsAndStringizer)
{
    Name n("host:1/a/b");
    String out("x=");
    // The return value counts the characters appended, 10 for "host:1/a/b", not the length of out,
    // which is 12 with the "x=" already there.
    EXPECT_EQ(valueToString(n, out), 10);
    EXPECT_STREQ(out.get(), "x=host:1/a/b");
    Name parsed;
    EXPECT_EQ(stringToValue(String("h:2/q"), parsed), 1);
    EXPECT_EQ(parsed.getOwnerHostPort(), 2);

    EXPECT_STREQ(String::format("[%0]", n).get(), "[host:1/a/b]");
    char buffer[8];
    NameStringizer s(n);
    EXPECT_EQ(s.rtappend(buffer, sizeof(buffer)), 7);  // cut at size - 1
    EXPECT_STREQ(buffer, "host:1/");
    char big[64];
    EXPECT_EQ(s.rtappend(big, sizeof(big)), 10);
    EXPECT_STREQ(big, "host:1/a/b");
    // With size 0 there is no room even for the terminator, so nothing may be written and the
    // count is 0.
    EXPECT_EQ(s.rtappend(big, 0), 0);
}

}  // namespace
