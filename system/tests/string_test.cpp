// String: the NUL invariant, views, editing, comparison, searching and the text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "system/List.h"
#include "system/String.h"
#include "system/tests/alloc_counter.h"

namespace {

// A failed ASSERT_EQ returns from this helper alone, not from the calling test. A wrong count
// therefore skips the item checks, which would index past the end of got, while the caller goes on
// with its next case. The input text is in each message because one table loop feeds many cases
// through here.
void expectParts(List<String> const& got, std::initializer_list<char const*> expected,
                 char const* input) {
    ASSERT_EQ(got.getCount(), static_cast<int>(expected.size())) << "input: " << input;
    int i = 0;
    for (char const* e : expected) {
        EXPECT_STREQ(got[i].get(), e) << "input: " << input << " part " << i;
        ++i;
    }
}

}  // namespace

TEST(String, GetIsNeverNullAndAlwaysTerminated) {
    String empty;
    EXPECT_STREQ(empty.get(), "");
    String s("abc");
    EXPECT_EQ(s.getCount(), 3);
    EXPECT_STREQ(s.get(), "abc");
    // The second argument is a count, so two of the six characters are taken and the NUL has to
    // follow the 'b'.
    String part("abcdef", 2);
    EXPECT_STREQ(part.get(), "ab");
    // A List<char> base operation fills the buffer to its capacity; get() still terminates.
    String filled;
    List<char>& base = filled;
    for (int i = 0; i < 8; ++i) base.pushBackItem('x');
    EXPECT_STREQ(filled.get(), "xxxxxxxx");
}

// set(int) changes the length and returns whether it was accepted. Growing from 5 to 8 fills
// positions 5 to 7 with NULs that belong to the count, so getCount() can exceed what strlen would
// report. A negative length is refused and the text stays as it was.
TEST(String, SetLengthGrowsWithNulAndTruncates) {
    String s("hello");
    ASSERT_TRUE(s.set(8));
    EXPECT_EQ(s.getCount(), 8);
    EXPECT_EQ(s[5], '\0');
    EXPECT_EQ(s[7], '\0');
    ASSERT_TRUE(s.set(2));
    EXPECT_STREQ(s.get(), "he");
    EXPECT_FALSE(s.set(-1));
    EXPECT_STREQ(s.get(), "he");
}

TEST(String, CopiesAreDeepAndSelfUseIsSafe) {
    String a("text");
    String b(a);
    b.append('!');
    EXPECT_STREQ(a.get(), "text");
    a = a;
    EXPECT_STREQ(a.get(), "text");
    // The source is the very buffer being grown: its characters have to be read correctly even
    // when the growth moves them.
    a.append(a);
    EXPECT_STREQ(a.get(), "texttext");
    // Here the source is a bare pointer into the own buffer, and each round appends all but the
    // first four characters: 8 + 4 = 12, then 12 + 8 = 20, up to 68 + 64 = 132. The first
    // character copied lands on the old NUL, so the length of the source has to be known before
    // copying starts.
    for (int i = 0; i < 5; ++i) a.append(a.get() + 4);  // part of itself while growing
    ASSERT_EQ(a.getCount(), 132);  // 8, 12, 20, 36, 68, 132
    String expected;
    // 33 times the four characters of "text" is 132, the count asserted above.
    for (int i = 0; i < 33; ++i) expected.append("text");
    EXPECT_EQ(a, expected);
}

TEST(String, ViewWrapsWithoutCopyingAndCopiesOnChange) {
    char buffer[] = "caller text";
    {
        String v(buffer, 6, true);
        EXPECT_TRUE(v.isShared());
        // Read through a const reference, so that only const members are called and the pointer
        // seen is the caller's own.
        EXPECT_EQ(static_cast<String const&>(v).getBegin(), buffer);
        EXPECT_EQ(v.getCount(), 6);
        String copy(v);
        EXPECT_FALSE(copy.isShared());
        EXPECT_NE(copy.getBegin(), buffer);
        EXPECT_STREQ(copy.get(), "caller");
        // The byte behind the six viewed characters is the blank in buffer. The view has to take
        // its own copy first, or the '!' would overwrite that blank.
        v.append('!');
        EXPECT_FALSE(v.isShared());
        EXPECT_STREQ(v.get(), "caller!");
    }
    EXPECT_STREQ(buffer, "caller text");  // the caller's buffer is never written
    {
        String part(buffer, 6, true);  // not terminated at its count: get() copies
        EXPECT_STREQ(part.get(), "caller");
        EXPECT_FALSE(part.isShared());
    }
    {
        String literal = String::view("read-only literal");
        EXPECT_STREQ(literal.get(), "read-only literal");  // get() writes nothing into a view
        // Changing case in place would write into a string literal, which is undefined behaviour,
        // so the view must turn into an owned copy before the first character changes.
        literal.setUpperCase();
        EXPECT_STREQ(literal.get(), "READ-ONLY LITERAL");
        String v2 = String::view(buffer);
        // Clearing lets go of the view as well as the text: the String is no longer shared, and
        // buffer keeps its characters.
        v2.clear();
        EXPECT_TRUE(v2.isEmpty());
        EXPECT_FALSE(v2.isShared());
    }
    EXPECT_STREQ(buffer, "caller text");
}

TEST(String, ComparisonIsBytewiseThenByLength) {
    // The sign is that of a compared with b. Bytes compare as unsigned: 0xE9 is 233 and sorts
    // after 'z' at 122, while as a signed char it would be negative and sort before. When one text
    // is the start of the other, the shorter comes first, as "ab" before "abc".
    struct Case {
        char const* a;
        char const* b;
        int sign;
    } cases[] = {{"", "", 0},       {"a", "", 1},      {"abc", "abd", -1},
                 {"ab", "abc", -1}, {"B", "a", -1},    {"\xe9", "z", 1},
                 {"same", "same", 0}};
    for (auto const& c : cases) {
        String a(c.a), b(c.b);
        int r = a.compare(b);
        // Reduces the result to -1, 0 or 1, since the test relies on the sign of compare() and not
        // on its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(a < b, c.sign < 0);
        EXPECT_EQ(a == b, c.sign == 0);
        EXPECT_EQ(a == c.b, c.sign == 0);
    }
}

TEST(String, BeginsEndsAndSearches) {
    // Positions used below: slashes at 0, 10 and 15, "root" from 11 to 14, 'x' at 16, 17
    // characters in all.
    String s("/resources/root/x");
    EXPECT_TRUE(s.beginsWith("/res"));
    EXPECT_TRUE(s.beginsWith(String("")));
    EXPECT_TRUE(s.beginsWith('/'));
    // An empty String has no first character to compare, so the answer is false, whereas an empty
    // prefix matches above.
    EXPECT_FALSE(String().beginsWith('/'));
    EXPECT_TRUE(s.endsWith("/x"));
    EXPECT_TRUE(s.endsWith('x'));
    // A suffix longer than the text has to be turned down by length, as its start would lie before
    // the first character.
    EXPECT_FALSE(s.endsWith("longer than the text itself"));
    EXPECT_EQ(s.findIndexOfFirst('/'), 0);
    EXPECT_EQ(s.findIndexOfFirst('/', 1), 10);
    EXPECT_EQ(s.findIndexOfFirst(String("root")), 11);
    EXPECT_LT(s.findIndexOfFirst('#'), 0);
    EXPECT_EQ(s.findIndexOfLast('/'), 15);
    EXPECT_EQ(s.findIndexOfLast(String("r")), 11);
    EXPECT_EQ(s.findIndexOfLast('#'), -1);
    EXPECT_TRUE(s.contains(String("sources")));
    EXPECT_STREQ(s.left(4).get(), "/res");
    // A count beyond the end is cut to the text, and a start beyond the end, as in mid(99), gives
    // an empty String.
    EXPECT_STREQ(s.left(100).get(), s.get());
    EXPECT_STREQ(s.mid(11, 4).get(), "root");
    EXPECT_STREQ(s.mid(16).get(), "x");
    EXPECT_STREQ(s.mid(99).get(), "");
    EXPECT_STREQ(s.right(1).get(), "x");
}

// The result is how many digits the text starts with, not their value: "42/7" gives 2. A sign is
// not a digit, so "-5" gives 0.
TEST(String, ParseNumberCountsLeadingDigits) {
    struct Case {
        char const* text;
        int digits;
    } cases[] = {{"123abc", 3}, {"abc", 0}, {"", 0}, {"0", 1}, {"-5", 0}, {"42/7", 2}};
    for (auto const& c : cases) EXPECT_EQ(String(c.text).parseNumber(), c.digits) << c.text;
}

// The search resumes behind what was just replaced. In "aaa" the "aa" at 0 becomes "b" and one 'a'
// is left, giving "ba" and a count of 1. The same rule lets a quote be replaced by a backslash and
// a quote without finding the new quote again. An empty search text replaces nothing.
TEST(String, ReplaceEveryOccurrence) {
    struct Case {
        char const* text;
        char const* from;
        char const* to;
        char const* result;
        int count;
    } cases[] = {{"a\\b\\c", "\\", "/", "a/b/c", 2},
                 {"say \"hi\"", "\"", "\\\"", "say \\\"hi\\\"", 2},
                 {"//server/x", "//", "\\\\", "\\\\server/x", 1},
                 {"aaa", "aa", "b", "ba", 1},
                 {"none", "x", "y", "none", 0},
                 {"abc", "", "y", "abc", 0},
                 {"xx", "x", "", "", 2}};
    for (auto const& c : cases) {
        String s(c.text);
        EXPECT_EQ(s.replace(String(c.from), String(c.to)), c.count) << c.text;
        EXPECT_STREQ(s.get(), c.result) << c.text;
    }
}

TEST(String, CaseAndStrip) {
    String s("MixEd 09 \xe9");
    s.setUpperCase();
    EXPECT_STREQ(s.get(), "MIXED 09 \xe9");  // ASCII only
    s.setLowerCase();
    EXPECT_STREQ(s.get(), "mixed 09 \xe9");
    // Blanks, tabs and line ends go from both ends, while the blank inside "a b" stays. A text of
    // nothing but blanks becomes empty.
    struct Case {
        char const* text;
        char const* stripped;
    } cases[] = {{"  a b \t\n", "a b"}, {"", ""}, {" \t ", ""}, {"x", "x"}, {"\r\nline", "line"}};
    for (auto const& c : cases) {
        String t(c.text);
        t.strip();
        EXPECT_STREQ(t.get(), c.stripped);
        EXPECT_EQ(t.getCount(), static_cast<int>(std::strlen(c.stripped)));
    }
}

TEST(String, SplitStringKeepsEmptyParts) {
    // Each separator ends a part, so "/x/" with two separators gives three parts, the outer ones
    // empty. The empty text is the exception and gives no part instead of one empty part.
    struct Case {
        char const* text;
        char sep;
        std::initializer_list<char const*> parts;
    } cases[] = {{"a//b", '/', {"a", "", "b"}},
                 {"", '/', {}},
                 {"Voltage[3]", '[', {"Voltage", "3]"}},
                 {"minimum:5", ':', {"minimum", "5"}},
                 {"/x/", '/', {"", "x", ""}},
                 {"no separator", ',', {"no separator"}},
                 {"HTTP/1.1 200 OK", ' ', {"HTTP/1.1", "200", "OK"}}};
    for (auto const& c : cases) {
        List<String> parts;
        parts.pushBackItem(String("kept"));
        // The String being split is a temporary that is gone after this statement, so the parts
        // must not depend on it when they are compared below.
        String(c.text).splitString(c.sep, parts);
        ASSERT_GE(parts.getCount(), 1);
        EXPECT_STREQ(parts[0].get(), "kept");  // appends
        // Removes the one item put in beforehand, which leaves just the parts of this split to
        // compare.
        parts.lessItems(parts.getBegin(), 1);
        expectParts(parts, c.parts, c.text);
    }
}

TEST(String, ParseListSplitsItemTexts) {
    // Blanks separate items only outside quotes and brackets. In "[3 [4 5]]" the first closing
    // bracket leads back to the outer level, and the item ends at the second. A bracket that is
    // never closed takes the rest of the text, blanks included, as one item.
    struct Case {
        char const* text;
        std::initializer_list<char const*> items;
    } cases[] = {
        {"1 2 3", {"1", "2", "3"}},
        {"  a \t b\n", {"a", "b"}},
        {"", {}},
        {"   ", {}},
        {"\"a b\" c", {"\"a b\"", "c"}},                     // quotes kept
        {"\"say \\\"x\\\"\" y", {"\"say \\\"x\\\"\"", "y"}},  // escaped quote inside
        {"[1 2] [3 [4 5]]", {"[1 2]", "[3 [4 5]]"}},         // nested
        {"{\"k\": \"v w\", \"n\": [1, 2]} 7", {"{\"k\": \"v w\", \"n\": [1, 2]}", "7"}},  // JSON
        {"[\"]\" x] y", {"[\"]\" x]", "y"}},                 // bracket inside quotes
        {"[unterminated 1", {"[unterminated 1"}},
    };
    for (auto const& c : cases) {
        List<String> items;
        String(c.text).parseList(items);
        expectParts(items, c.items, c.text);
    }
}

TEST(String, ParseParametersUnquotesLeadingQuoteWords) {
    // Unlike parseList, a word that starts with a quote loses its outer quotes, and its escapes
    // are resolved: a backslash and a quote become a quote, two backslashes become one. An empty
    // pair of quotes still counts as a word.
    struct Case {
        char const* text;
        std::initializer_list<char const*> words;
    } cases[] = {
        {"set /root/x 5", {"set", "/root/x", "5"}},
        {"", {}},
        {"cmd \"two words\" last", {"cmd", "two words", "last"}},
        {"cmd \"a \\\"q\\\" \\\\ b\"", {"cmd", "a \"q\" \\ b"}},
        {"cmd \"\"", {"cmd", ""}},
        {"k [v with blanks] k2 {\"j\": 1}", {"k", "[v with blanks]", "k2", "{\"j\": 1}"}},
        {"key [\"x y\"]", {"key", "[\"x y\"]"}},  // a bracketed parameter keeps everything
        {"a\"b c", {"a\"b", "c"}},                 // a quote inside a word is plain
    };
    for (auto const& c : cases) {
        List<String> words;
        String(c.text).parseParameters(words);
        expectParts(words, c.words, c.text);
    }
}

TEST(String, ParseUntilReadsLineByLine) {
    String text("one\ntwo\n\nlast");
    // The position is carried from call to call by parseUntil. The lines of this text begin at 0,
    // 4, 8 and 9.
    int pos = 0;
    String line;
    char const* expected[] = {"one", "two", "", "last"};
    for (char const* e : expected) {
        ASSERT_TRUE(text.parseUntil('\n', line, pos));
        EXPECT_STREQ(line.get(), e);
    }
    // "last" was still returned with true although no line end follows it. Only the call after it
    // fails, and that call also empties line, so no old text remains there.
    EXPECT_FALSE(text.parseUntil('\n', line, pos));
    EXPECT_TRUE(line.isEmpty());
}

TEST(String, IsMatchingGlob) {
    // The pattern has to cover the whole text, so "*c" fails on "abcd" because of the 'd'. A '*'
    // may stand for nothing, a '?' needs exactly one character, and case matters. In "m*iss*ppi"
    // the first '*' takes nothing and the second takes "issi".
    struct Case {
        char const* text;
        char const* pattern;
        bool match;
    } cases[] = {{"libDriver.so", "lib*.so", true}, {"libDriver.so", "lib*.dll", false},
                 {"abc", "abc", true},              {"abc", "ab", false},
                 {"abc", "a?c", true},              {"ac", "a?c", false},
                 {"", "*", true},                   {"", "", true},
                 {"x", "", false},                  {"Abc", "abc", false},
                 {"aaab", "*a*b", true},            {"mississippi", "m*iss*ppi", true},
                 {"abcd", "*c", false}};
    for (auto const& c : cases)
        EXPECT_EQ(String(c.text).isMatching(String(c.pattern)), c.match) << c.text << " ~ " << c.pattern;
}

TEST(String, ConvertUtf8ToLatin1) {
    // Two bytes give one character: 0xC3 0xA9 holds the bits 3 and 0x29, and 3 * 64 + 0x29 is
    // 0xE9. A valid character above 0xFF becomes a single '?', however many bytes it had. Bytes
    // that form no valid sequence are copied unchanged.
    struct Case {
        char const* utf8;
        char const* latin1;
    } cases[] = {{"plain", "plain"},
                 {"caf\xc3\xa9", "caf\xe9"},
                 {"\xc3\xbf", "\xff"},
                 {"\xe2\x82\xac", "?"},      // euro sign: above 0xFF
                 {"\xf0\x9f\x98\x80", "?"},  // four bytes
                 {"bad\xe9", "bad\xe9"},     // not UTF-8: copied
                 {"\xc3", "\xc3"},           // truncated sequence
                 {"\xc0\xaf", "\xc0\xaf"}};  // overlong
    for (auto const& c : cases) EXPECT_STREQ(String(c.utf8).convertUt8toAnsi().get(), c.latin1);
}

// A text set into a String from every starting state: its characters, the NUL after them, the
// caller's buffer untouched, and one allocation at most when the String had no buffer.
TEST(String, SetFromEveryStartingState) {
    char viewed[] = "viewed text";
    struct Case {
        char const* name;
        int start;  // 0 empty, 1 a view, 2 a kept buffer, 3 a part of itself
        char const* text;
        int allocations;
    } cases[] = {{"empty", 0, "Node number 1234", 1},       {"empty, short", 0, "pt", 1},
                 {"view", 1, "other", 1},                    {"kept buffer", 2, "fits", 0},
                 {"kept buffer, longer", 2, "longer than the buffer kept", 1}};
    for (auto const& c : cases) {
        String s;
        if (c.start == 1) s.setView(viewed, 6);
        // Holds 13 characters, so "fits" goes into the buffer already there, while the 27
        // characters of the longer case need a new one.
        if (c.start == 2) s.set("a kept buffer");
        int n = static_cast<int>(std::strlen(c.text));
        int allocations = 0;
        {
            // Counting is confined to this block, so that what the expectations below allocate is
            // not included.
            AllocTest::Scope scope;
            s.set(c.text, n);
            allocations = scope.count();
        }
        EXPECT_FALSE(s.isShared()) << c.name;
        EXPECT_EQ(s.getCount(), n) << c.name;
        // The bytes are read through a const reference before get() is called, since get() could
        // supply the NUL itself and hide that set() had left it out.
        EXPECT_EQ(std::memcmp(static_cast<String const&>(s).getBegin(), c.text, n), 0) << c.name;
        EXPECT_EQ(static_cast<String const&>(s).getBegin()[n], '\0') << c.name;
        EXPECT_GE(s.getCapacity(), n + 1) << c.name;
        if (kAllocationsCounted) {
            EXPECT_LE(allocations, c.allocations) << c.name;
        }
        // The String keeps growing from there as any other.
        s.append(" and more");
        EXPECT_EQ(std::string(s.get()), std::string(c.text) + " and more") << c.name;
    }
    EXPECT_STREQ(viewed, "viewed text");

    String self("abcdef");
    // Source and destination overlap in one buffer: three characters from position 2 move to the
    // front, and the NUL goes behind them.
    self.set(static_cast<String const&>(self).getBegin() + 2, 3);
    EXPECT_STREQ(self.get(), "cde");
    String copy(self);
    EXPECT_STREQ(copy.get(), "cde");
    // Three characters and the NUL make 4, although self held six characters earlier.
    EXPECT_EQ(copy.getCapacity(), 4) << "a copy takes the size of its text";
    String none;
    // Neither a null text with a count nor a text with a count of 0 may add anything.
    none.set(nullptr, 3);
    none.set("x", 0);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_STREQ(none.get(), "");
}

// The search for a character stays within the text: not the NUL after it, not the rest of a
// viewed buffer, nothing from a start at or past the end.
TEST(String, FindCharacterStaysWithinTheText) {
    String part = String::view("a/b/c", 1);
    struct Case {
        // A pointer and not a String, because copying a view gives an owned text, and the case of
        // a longer buffer behind the view would be lost.
        String const* text;
        char c;
        int start;
        int index;
    };
    String s("/resources/root/x");
    String empty;
    // A negative start counts as 0. In s, 16 is the last character and 17 the NUL, so a start of
    // 17 finds nothing. The view holds just the 'a' of "a/b/c", and the slash right behind it must
    // not be found.
    Case cases[] = {{&s, '/', 0, 0},   {&s, '/', 1, 10},   {&s, '/', -5, 0},  {&s, 'x', 16, 16}, {&s, 'x', 17, -1},
                    {&s, '/', 99, -1}, {&s, '\0', 0, -1}, {&part, '/', 0, -1}, {&part, 'a', 0, 0}, {&empty, 'a', 0, -1}};
    for (auto const& c : cases)
        EXPECT_EQ(c.text->findIndexOfFirst(c.c, c.start), c.index) << "case " << (&c - cases) << " '" << c.c << "' from " << c.start;
}

// moveView, from the states it is for (owning nothing: fresh, or a view), makes the very view
// setView makes: the same text, count, room and flags, and the same copy at the first change.
TEST(String, MoveViewIsSetViewForAStringOwningNothing) {
    char const first[] = "first viewed";
    char const second[] = "second viewed";
    for (int start = 0; start < 2; ++start) {  // 0 fresh, 1 already a view
        // 13 is the whole of second, while 1 and 6 stop inside it, where no NUL follows the viewed
        // characters.
        for (int n : {1, 6, 13}) {
            String set;
            String moved;
            if (start == 1) {
                set.setView(first, 5);
                moved.setView(first, 5);
            }
            set.setView(second, n);
            moved.moveView(second, n);
            EXPECT_EQ(moved.isShared(), set.isShared()) << start << " " << n;
            EXPECT_EQ(static_cast<String const&>(moved).getBegin(), static_cast<String const&>(set).getBegin());
            EXPECT_EQ(moved.getCount(), set.getCount()) << start << " " << n;
            EXPECT_EQ(moved.getCapacity(), set.getCapacity()) << start << " " << n;
            EXPECT_TRUE(moved == set) << start << " " << n;
            // The first change makes each String copy its n characters before adding to them, so 6
            // gives "second!" for both.
            moved.append('!');
            set.append('!');
            EXPECT_FALSE(moved.isShared()) << start << " " << n;
            EXPECT_STREQ(moved.get(), set.get()) << start << " " << n;
        }
    }
    EXPECT_STREQ(second, "second viewed");
}

// A String turned into a view from every starting state wraps the caller's text, owns nothing,
// and makes its own copy at the first change; a null text or a count of 0 leaves it empty.
TEST(String, SetViewFromEveryStartingState) {
    char const first[] = "first viewed";
    char const second[] = "second viewed";
    for (int start = 0; start < 3; ++start) {  // 0 fresh, 1 owning a buffer, 2 already a view
        String s;
        if (start == 1) s.set("an owned text");
        if (start == 2) s.setView(first, 5);
        s.setView(second, 6);
        EXPECT_TRUE(s.isShared()) << start;
        EXPECT_EQ(static_cast<String const&>(s).getBegin(), second) << start;
        EXPECT_EQ(s.getCount(), 6) << start;
        // A view has no room beyond its count, unlike an owned text, whose capacity includes the
        // NUL.
        EXPECT_EQ(s.getCapacity(), 6) << start;
        s.append('!');
        EXPECT_FALSE(s.isShared()) << start;
        EXPECT_STREQ(s.get(), "second!") << start;
        // The append left s owning a buffer, so it is made a view again to let the null text below
        // start from one.
        s.setView(first, 5);
        s.setView(nullptr, 3);
        EXPECT_FALSE(s.isShared()) << start;
        EXPECT_TRUE(s.isEmpty()) << start;
        s.setView(first, 0);
        EXPECT_TRUE(s.isEmpty()) << start;
        EXPECT_STREQ(s.get(), "") << start;
    }
    EXPECT_STREQ(first, "first viewed");
    EXPECT_STREQ(second, "second viewed");
}
