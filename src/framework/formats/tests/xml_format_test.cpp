// The XML writer: the document layout with and without indentation, lists, links and empty
// elements, attribute escaping, and well-formed output (checked by xmllint, the outside reader)
// whatever the names and values hold.
#include <gtest/gtest.h>

#include <cstdio>

#include "formats_fixture.h"
#include "json_test_classes.h"
#include "outside_reader.h"
#include "framework/formats/XmlEncoder.h"

namespace {

// Serves as the embedded value of XmValue. Having no base class, it passes null where a derived
// class would give the descriptor getter of its base. Its field is written as an attribute of the
// element named after the embedding field: c.b = 2 gives <c b="2"/>.
struct XmChild {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<XmChild>("XmChild", nullptr, [](GenericDescriptor<XmChild>& d) { d.addField("b", &XmChild::b); });
    }
    int b = 0;
};

// One field for each shape the writer handles. The numbers and texts a and s become attributes of
// the element itself; c, f, links and words become child elements. The expected documents below
// repeat the order of the addField calls, so reordering them breaks those strings.
struct XmValue {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<XmValue>("XmValue", nullptr, [](GenericDescriptor<XmValue>& d) {
            d.addField("a", &XmValue::a);
            d.addField("s", &XmValue::s);
            d.addField("c", &XmValue::c);
            d.addField("f", &XmValue::f);
            d.addField("links", &XmValue::links);
            d.addField("words", &XmValue::words);
        });
    }
    int a = 0;
    String s;
    XmChild c;
    Link<JfLeaf> f;
    List<Link<JfLeaf>> links;
    List<String> words;
};

struct XmEmpty {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<XmEmpty>("XmEmpty", nullptr, [](GenericDescriptor<XmEmpty>&) {});
    }
};

class XmlFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerJsonTestClasses();
        mLeaf = new JfLeaf();
        mLeaf->parent = &mRoot;
        // Links to the leaf are written by this name, which is where link="t" in the expected
        // documents comes from.
        mLeaf->setName(Name("t"));
    }
    // Runs before the fixture's members are destroyed, so mRoot, the leaf's parent, still exists
    // when the leaf is deleted.
    void TearDown() override { mLeaf->getDescriptor()->deleteInstance(mLeaf); }

    // Saves one value to a string. With the default DONT_EXPORT a link is written as the name of
    // its target only; EXPORT_INLINE writes the target's fields in place.
    static String xml(Instance const& value, Serializer::Indentation::Type indentation, bool inlineHeader = false,
                      Serializer::LinkedObjects::Type links = Serializer::LinkedObjects::DONT_EXPORT) {
        String text;
        StringStream stream(&text);
        Serializer serializer;
        serializer.setFormat(Serializer::Format::XML);
        serializer.setIndentation(indentation);
        // Fixed, so that the "\n" in the expected strings does not depend on a default.
        serializer.setNewLine(Serializer::NewLine::LINUX);
        serializer.setLinkedObjects(links);
        if (inlineHeader) serializer.setFormatHeader(Serializer::FormatHeader::INLINE);
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a
        // failed save the caller still gets whatever text was written.
        EXPECT_EQ(STATUS_SUCCESS, serializer.save(value, static_cast<StreamProvider*>(&stream), nullptr));
        return text;
    }

    // xmllint's verdict on the document (0: well formed), its messages in `messages`.
    int xmllint(String const& text, std::string& messages) {
        std::string path = mDir.file("doc.xml");
        writeFile(Path(path.c_str()), text);
        std::string log = mDir.file("xmllint.log");
        // With --noout xmllint does not print the parsed document back, so the log is left to its
        // messages.
        int rc = runOutsideReader({"xmllint", "--noout", path}, 30000, log);
        messages = readWholeFile(log);
        return rc;
    }

    TempFolder mDir;
    Objects mRoot;
    JfLeaf* mLeaf = nullptr;
};

TEST_F(XmlFormatTest, DocumentLayout) {
    XmValue v;
    v.a = 1;
    v.s = "x";
    v.c.b = 2;
    v.f = mLeaf;
    v.links.pushBackItem(Link<JfLeaf>(mLeaf));
    v.links.pushBackItem(Link<JfLeaf>(mLeaf));
    v.words.pushBackItem(String("p"));
    v.words.pushBackItem(String("q"));
    Instance value(&v, XmValue::getClassDescriptor());
    // FULL indents by two spaces per level and puts a space before "/>". There is no line break
    // after </objects>. The leaf is linked twice in the list and gives two equal items, so
    // duplicates are kept.
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<objects>\n  <XmValue a=\"1\" s=\"x\">\n    <c b=\"2\" />\n"
              "    <f link=\"t\" />\n    <links>\n      <item link=\"t\" />\n      <item link=\"t\" />\n    </links>\n"
              "    <words>\n      <item value=\"p\" />\n      <item value=\"q\" />\n    </words>\n  </XmValue>\n"
              "</objects>",
              toStd(xml(value, Serializer::Indentation::FULL)));
    // NONE drops the line breaks, the indentation and also the space before "/>".
    EXPECT_EQ("<?xml version=\"1.0\"?><objects><XmValue a=\"1\" s=\"x\"><c b=\"2\"/><f link=\"t\"/><links>"
              "<item link=\"t\"/><item link=\"t\"/></links><words><item value=\"p\"/><item value=\"q\"/></words>"
              "</XmValue></objects>",
              toStd(xml(value, Serializer::Indentation::NONE)));
    // Position 0 means that the text starts with the inline header "xml:", directly followed by
    // the declaration.
    EXPECT_EQ(0u, toStd(xml(value, Serializer::Indentation::NONE, true)).find("xml:<?xml version=\"1.0\"?><objects>"));

    // Empty lists, an unset link and a class without fields give empty elements.
    XmValue empty;
    EXPECT_EQ("<?xml version=\"1.0\"?><objects><XmValue a=\"0\" s=\"\"><c b=\"0\"/><f link=\"\"/><links/><words/>"
              "</XmValue></objects>",
              toStd(xml(Instance(&empty, XmValue::getClassDescriptor()), Serializer::Indentation::NONE)));
    XmEmpty nothing;
    EXPECT_EQ("<?xml version=\"1.0\"?><objects><XmEmpty/></objects>",
              toStd(xml(Instance(&nothing, XmEmpty::getClassDescriptor()), Serializer::Indentation::NONE)));
}

TEST_F(XmlFormatTest, AttributeValuesAreEscaped) {
    struct Case {
        char const* value;
        char const* written;
    };
    // An "&" is escaped even where the text already looks escaped, so "a&amp;b" reads back as the
    // same seven characters. Tab, line feed and carriage return need character references, because
    // a parser turns raw ones in an attribute into spaces. XML 1.0 cannot express code 7 even as a
    // reference, so it becomes U+FFFD, the bytes ef bf bd. A ">" and a single quote are legal
    // inside double quotes and stay.
    Case const cases[] = {
        {"a\"b", "a&quot;b"},
        {"a&amp;b", "a&amp;amp;b"},
        {"<tag>", "&lt;tag>"},
        {"tab\tnl\ncr\r", "tab&#9;nl&#10;cr&#13;"},
        {"bell\x07", "bell\xef\xbf\xbd"},
        {"caf\xc3\xa9 'q'", "caf\xc3\xa9 'q'"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.value);
        XmValue v;
        v.s = c.value;
        std::string text = toStd(xml(Instance(&v, XmValue::getClassDescriptor()), Serializer::Indentation::NONE));
        // The closing quote belongs to the searched text, so a value with something extra at its
        // end does not match.
        EXPECT_NE(std::string::npos, text.find(std::string(" s=\"") + c.written + "\"")) << text;
    }
}

TEST_F(XmlFormatTest, OutputIsWellFormedWhateverTheTreeHolds) {
    // Every byte value in a text, template export names, a tree of objects with lists.
    JfTree& tree = *new JfTree();
    tree.parent = &mRoot;
    tree.setName(Name("tree"));
    String all;
    // Covers the codes 1 to 127, control characters included; zero is left out. Bytes from 0x80 up
    // appear here only in valid UTF-8 sequences, a two-byte and a four-byte one; stray ones have
    // their own test below.
    for (int c = 1; c < 128; ++c) all.append(static_cast<char>(c));
    all.append("caf\xc3\xa9 \xf0\x9f\x98\x80");
    tree.title = all;
    tree.words.pushBackItem(all);
    JfPoint p;
    p.label = "<&\">";
    tree.points.pushBackItem(p);
    tree.leaf = mLeaf;
    tree.leaves.pushBackItem(Link<JfLeaf>(mLeaf));
    List<String> topLevelList;
    topLevelList.pushBackItem(all);
    std::string messages;
    for (Instance value : {Instance(&tree, tree.getDescriptor()),
                           Instance(&topLevelList, DescriptorHelper<List<String>>::getDescriptor())}) {
        for (auto indentation : {Serializer::Indentation::FULL, Serializer::Indentation::NONE}) {
            String text = xml(value, indentation);
            EXPECT_EQ(0, xmllint(text, messages)) << messages << "\n" << toStd(text);
        }
    }
    // The linked object written in place has its own element: its "name" does not repeat the
    // tree's.
    String inlined = xml(Instance(&tree, tree.getDescriptor()), Serializer::Indentation::NONE, false,
                         Serializer::LinkedObjects::EXPORT_INLINE);
    // XML forbids two attributes of the same name in one element, so the leaf's name="t" must not
    // land on the element that carries the tree's own name.
    EXPECT_NE(std::string::npos, toStd(inlined).find("<leaf type__class=\"JfLeaf\" n=\"0\" s=\"\" x=\"0\" name=\"t\">")) << toStd(inlined);
    EXPECT_EQ(0, xmllint(inlined, messages)) << messages << "\n" << toStd(inlined);
    // The tree goes while mLeaf, the target of its links, still exists. The checks above are
    // EXPECT and do not leave the test early, so a failed one does not skip this deletion.
    tree.getDescriptor()->deleteInstance(&tree);
    // Each character that a name may not hold becomes one underscore, here "<" and ">".
    EXPECT_EQ("List_String_", toStd(XmlEncoder::encodeName(String("List<String>"))));
    // A digit is legal inside a name but not at its start, so it is kept behind an added
    // underscore.
    EXPECT_EQ("_1st", toStd(XmlEncoder::encodeName(String("1st"))));
    EXPECT_EQ("_", toStd(XmlEncoder::encodeName(String())));
    // XML itself allows the colon, but namespace-aware parsers would take "a" for a prefix that is
    // not declared.
    EXPECT_EQ("a_b", toStd(XmlEncoder::encodeName(String("a:b"))));
}

// Bytes that are not UTF-8 are written as the characters of their codes (as the JSON writer
// reads them), names keep only name characters: python's XML parser reads the document, and the
// value back as those characters.
TEST_F(XmlFormatTest, BytesThatAreNotUtf8KeepTheDocumentWellFormed) {
    if (runOutsideReader({"python3", "-c", "import xml.etree.ElementTree"}, 30000) != 0)
        GTEST_SKIP() << "python3 with xml.etree is not installed";
    XmValue v;
    String bytes;
    // In ascending order no lead byte is followed by a continuation byte, so none of these 128
    // bytes joins its neighbour into a valid sequence.
    for (int c = 0x80; c < 0x100; ++c) bytes.append(static_cast<char>(c));
    // A cut sequence, an overlong form, a surrogate and a non-character among them.
    bytes.append("\xc3 \xe2\x82 \xc0\xaf \xed\xa0\x80 \xef\xbf\xbe ok\xc3\xa9");
    v.s = bytes;
    v.words.pushBackItem(bytes);
    for (auto indentation : {Serializer::Indentation::FULL, Serializer::Indentation::NONE}) {
        String text = xml(Instance(&v, XmValue::getClassDescriptor()), indentation);
        std::string path = mDir.file("bytes.xml");
        writeFile(Path(path.c_str()), text);
        std::string log = mDir.file("python.log");
        // Prints the code points of the attribute "s" as read back.
        char const* script =
            "import sys, xml.etree.ElementTree as E\n"
            "root = E.parse(sys.argv[1]).getroot()\n"
            "print(' '.join('%x' % ord(c) for c in root[0].get('s')))\n";
        // ASSERT, since the log holds no code points to compare when the parser rejects the
        // document. In the script root is <objects> and root[0] the XmValue element.
        ASSERT_EQ(0, runOutsideReader({"python3", "-c", script, path}, 30000, log)) << readWholeFile(log) << toStd(text);
        std::string expected;
        for (int c = 0x80; c < 0x100; ++c) {
            char hex[8];
            // Builds "80 81 ... ff" with a space before each number but the first, the same form
            // as the script's join.
            std::snprintf(hex, sizeof hex, "%s%x", expected.empty() ? "" : " ", c);
            expected += hex;
        }
        // The valid sequence at the end stays one character; every stray byte is its own.
        EXPECT_EQ(0u, readWholeFile(log).find(expected)) << readWholeFile(log);
        // The letters "ok" and then e9: the bytes c3 a9 were read as one character, not as c3 and
        // a9.
        EXPECT_NE(std::string::npos, readWholeFile(log).find("6f 6b e9")) << readWholeFile(log);
    }
    // The literal is split because a hex escape takes all the hex digits that follow, and "b" is
    // one. In names a stray byte becomes an underscore, while in values it is kept as a character.
    EXPECT_EQ("a_b", toStd(XmlEncoder::encodeName(String("a\xff" "b"))));
    EXPECT_EQ("caf\xc3\xa9", toStd(XmlEncoder::encodeName(String("caf\xc3\xa9"))));
    // The lead byte lacks its continuation byte; only it is replaced, and the "x" after it
    // survives.
    EXPECT_EQ("_x", toStd(XmlEncoder::encodeName(String("\xc3x"))));
}

TEST_F(XmlFormatTest, NothingIsWrittenOutsideTheDocument) {
    // A top-level simple value has no element to go into; headers before the start do nothing.
    int number = 5;
    // The save still succeeds, as xml() checks, and leaves an <objects> element with nothing
    // inside.
    EXPECT_EQ("<?xml version=\"1.0\"?><objects></objects>",
              toStd(xml(Instance(&number, DescriptorHelper<int>::getDescriptor()), Serializer::Indentation::NONE)));
    String text;
    StringStream stream(&text);
    {
        // The inner scope destroys the encoder before the text is checked, so output from its
        // destructor would be noticed too.
        XmlEncoder encoder(&stream, Serializer::Indentation::NONE, Serializer::NewLine::LINUX);
        encoder.writeObjectHeader(String("x"), nullptr, false, false);
        encoder.writeObjectFooter(String("x"), nullptr, false, false);
        encoder.writeFieldValue(String("y"), String("1"), DescriptorHelper<int>::getDescriptor(), false);
    }
    EXPECT_TRUE(text.isEmpty()) << toStd(text);
}

}  // namespace
