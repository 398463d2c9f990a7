// The HTML object page: escaping for every context, the widgets and control numbers of each kind
// of field, plain values given as JSON, the shared script and style sheet, and a hostile tree that
// loads in a headless browser (the outside reader) without script errors or injected markup.
#include <unistd.h>
#include <gtest/gtest.h>

#include "formats_fixture.h"
#include "json_test_classes.h"
#include "framework/reflection/TypedAccessors.h"
#include "outside_reader.h"
#include "framework/formats/HtmlEncoder.h"
#include "framework/reflection/GenericEnumDescriptor.h"

namespace HtmlTest {
struct Kind {
    TAVO_ENUM(Mode, Off, On, Auto);
};
}  // namespace HtmlTest
TAVO_REFLECT_ENUM(HtmlTest::Kind::Mode, "HtmlTest::Kind::Mode", HtmlTest::Kind::ModeDeclaration);

namespace {

class HtPage : public Object {
public:
    typedef HtPage SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<HtPage>("HtPage", &Object::getClassDescriptor, [](GenericDescriptor<HtPage>& d) {
            d.addField("count", &HtPage::count);
            d.addField("leaf", &HtPage::leaf);
            d.addField("leaves", &HtPage::leaves);
            d.addField("mode", &HtPage::mode);
            d.addField("origin", &HtPage::origin);
            d.addField("text", &HtPage::text);
            d.addField("words", &HtPage::words);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    int count = 0;
    Link<JfLeaf> leaf;
    List<Link<JfLeaf>> leaves;
    HtmlTest::Kind::Mode mode = HtmlTest::Kind::On;
    JfPoint origin;
    String text;
    List<String> words;
};

// One field that can be set, one that cannot (a getter without setter).
class HtReadOnly : public Object {
public:
    typedef HtReadOnly SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<HtReadOnly>("HtReadOnly", &Object::getClassDescriptor, [](GenericDescriptor<HtReadOnly>& d) {
            d.addField("count", &HtReadOnly::count);
            d.addVirtualField<int>("twice").setCustomGetter(&HtReadOnly::getTwice);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    Status getTwice(int& out) const {
        out = 2 * count;
        return STATUS_SUCCESS;
    }
    int count = 4;
};

class HtmlPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerJsonTestClasses();
        mLeaf = new JfLeaf();
        mLeaf->parent = &mRoot;
        mLeaf->setName(Name("leaf1"));
        mPage = new HtPage();
        mPage->parent = &mRoot;
        mPage->setName(Name("page"));
    }
    void TearDown() override {
        mPage->getDescriptor()->deleteInstance(mPage);
        mLeaf->getDescriptor()->deleteInstance(mLeaf);
    }
    static std::string page(Instance const& value, Status* status = nullptr) {
        String text;
        StringStream stream(&text);
        Serializer serializer;
        serializer.setFormat(String("html"));
        Status s = serializer.save(value, static_cast<StreamProvider*>(&stream), nullptr);
        if (status) *status = s;
        return toStd(text);
    }
    std::string page() { return page(Instance(mPage, mPage->getDescriptor())); }

    TempFolder mDir;
    Objects mRoot;
    JfLeaf* mLeaf = nullptr;
    HtPage* mPage = nullptr;
};

int count(std::string const& text, std::string const& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(HtmlPageTest, EscapingForEachContext) {
    struct Case {
        char const* text;
        char const* html;
        char const* script;
    };
    Case const cases[] = {
        {"plain", "plain", "plain"},
        {"<b>", "&lt;b&gt;", "\\x3cb\\x3e"},
        {"a\"b", "a&quot;b", "a\\x22b"},
        // An ampersand is escaped too, so a value holding "&amp;" is edited back as it was.
        {"&amp;", "&amp;amp;", "\\x26amp;"},
        {"it's", "it&#39;s", "it\\'s"},
        {"back\\slash", "back\\slash", "back\\\\slash"},
        {"</script>", "&lt;/script&gt;", "\\x3c/script\\x3e"},
        {"line\nbreak", "line\nbreak", "line\\x0abreak"},
        {"sep\xe2\x80\xa8", "sep\xe2\x80\xa8", "sep\\u2028"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.html, toStd(HtmlEncoder::encodeText(String(c.text))));
        EXPECT_EQ(c.script, toStd(HtmlEncoder::encodeTextJavascript(String(c.text))));
    }
    EXPECT_EQ("host/a%3Cb%3E%22%27%20c", toStd(HtmlEncoder::encodeUrl(String("host/a<b>\"' c"))));
}

TEST_F(HtmlPageTest, WidgetsAndControlNumbers) {
    mPage->text = "it's";
    mPage->count = 3;
    mPage->mode = HtmlTest::Kind::Auto;
    mPage->words.pushBackItem(String("p"));
    mPage->words.pushBackItem(String("q"));
    mPage->leaf = mLeaf;
    mPage->leaves.pushBackItem(Link<JfLeaf>(mLeaf));
    std::string html = page();
    EXPECT_EQ(0u, html.find("<HTML>\n<SCRIPT type=\"text/javascript\">\n"));
    EXPECT_NE(std::string::npos, html.find("object_name='page';</SCRIPT>\n<STYLE type=\"text/css\">\nbody {\n"));
    EXPECT_NE(std::string::npos, html.find("<BODY>\n<H1>page</H1><h2><a href=\"/types/HtPage\">HtPage</a></h2>"
                                           "<TABLE border=\"1\">"));
    // Simple values come first, in field order: count (1), mode (2), text (3), then the nested ones.
    EXPECT_NE(std::string::npos,
              html.find("<TR><TD align=\"right\"><a href=\"/types/I32\">I32</a></TD><TD>count</TD><TD>"
                        "<INPUT type=\"text\" name=\"tb1\" id=\"tb1\" value=\"3\" size=\"8\" "
                        "onchange=\"set_text_modified('tb1','3')\" /></TD><TD>"
                        "<INPUT type=\"button\" name=\"sb1\" value=\"set\" onclick=\"set_value_from_control('count', "
                        "'tb1')\" /></TD></TR>"))
        << html;
    EXPECT_NE(std::string::npos, html.find("<SELECT name=\"cb2\" id=\"cb2\" onchange=\"set_text_modified('cb2','Auto')\">"
                                           "<OPTION value=\"Off\">Off&nbsp;&nbsp;&nbsp;</OPTION><OPTION value=\"On\">On"
                                           "&nbsp;&nbsp;&nbsp;</OPTION><OPTION selected value=\"Auto\">"));
    EXPECT_NE(std::string::npos, html.find("name=\"tb3\" id=\"tb3\" value=\"it&#39;s\" size=\"64\" "
                                           "onchange=\"set_text_modified('tb3','it\\'s')\""));
    // A link field: anchor, then edit, clear and new with one number (4).
    EXPECT_NE(std::string::npos,
              html.find("<a href=\"http://leaf1\">leaf1</a></TD><TD><INPUT type=\"button\" name=\"eb4\" value=\"edit\" "
                        "onclick=\"begin_set_link('leaf', 'JfLeaf')\" />&nbsp;<INPUT type=\"button\" name=\"cb4\" "
                        "value=\"clear\" onclick=\"set_value('leaf', '')\" />&nbsp;<INPUT type=\"button\" name=\"nb4\" "
                        "value=\"new\" onclick=\"begin_add_new_link('leaf', 'JfLeaf')\" />"))
        << html;
    // A list of links: one row per item with a delete button (5), then add and new (6).
    EXPECT_NE(std::string::npos, html.find("name=\"db5\" value=\"delete\" onclick=\"delete_item('leaves/0')\""));
    EXPECT_NE(std::string::npos, html.find("name=\"nb6\" value=\"add\" onclick=\"begin_add_link('leaves', 'JfLeaf')\""));
    // The nested object's rows and a list of texts with paths ending in the item index.
    EXPECT_NE(std::string::npos, html.find("onclick=\"set_value_from_control('origin/x', 'tb8')\""));
    EXPECT_NE(std::string::npos, html.find("name=\"tb9\" id=\"tb9\" value=\"p\" size=\"64\""));
    EXPECT_NE(std::string::npos, html.find("name=\"db10\" value=\"delete\" onclick=\"delete_item('words/1')\""));
    EXPECT_NE(std::string::npos,
              html.find("name=\"b11\" value=\"add\" onclick=\"begin_add_new_listitem('words', 'List\\x3cString\\x3e')\""));
    EXPECT_EQ(html.size() - 17, html.rfind("\n</BODY>\n</HTML>\n"));
    // The second page reuses the script and style sheet byte for byte.
    std::string again = page();
    EXPECT_EQ(html, again);
}

// A field that cannot be set is shown as its text, without an input or a set button; the page
// offers no action the server does not serve ("save all").
TEST_F(HtmlPageTest, ReadOnlyFieldsAreTextAndNoUnservedActions) {
    HtReadOnly* object = new HtReadOnly();
    object->parent = &mRoot;
    object->setName(Name("ro"));
    std::string html = page(Instance(object, object->getDescriptor()));
    object->getDescriptor()->deleteInstance(object);
    EXPECT_NE(std::string::npos, html.find("set_value_from_control('count'")) << html;
    EXPECT_EQ(std::string::npos, html.find("set_value_from_control('twice'")) << html;
    EXPECT_NE(std::string::npos, html.find(">twice</TD>")) << html;
    EXPECT_NE(std::string::npos, html.find("</TD><TD>8</TD>")) << html;
    EXPECT_EQ(std::string::npos, html.find("saveall"));
}

TEST_F(HtmlPageTest, EmptyLinkAndPlainValue) {
    std::string html = page();
    EXPECT_NE(std::string::npos, html.find("{null}</TD><TD><INPUT type=\"button\" name=\"eb"));
    JfPoint point;
    point.x = 4;
    point.label = "<p>";
    Status status = STATUS_FAILURE;
    std::string json = page(Instance(&point, JfPoint::getClassDescriptor()), &status);
    EXPECT_EQ(STATUS_SUCCESS, status);
    EXPECT_EQ(std::string::npos, json.find("<HTML>"));
    EXPECT_EQ(0u, json.find("{")) << json;
    EXPECT_NE(std::string::npos, json.find("\"<p>\"")) << json;
}

TEST_F(HtmlPageTest, HostileTreeLoadsInABrowserWithoutScriptErrorsOrInjectedMarkup) {
    char const* hostile = "\"'><img src=x onerror=document.title='pwned'></script><script>document.title='pwned'</script>"
                          "\\');document.title=('pwned";
    mPage->text = hostile;
    mPage->words.pushBackItem(String(hostile));
    mPage->origin.label = hostile;
    mPage->leaf = mLeaf;
    mLeaf->setName(Name("leaf1</H1><img src=x>"));
    std::string html = page();
    EXPECT_EQ(1, count(html, "<SCRIPT")) << html;
    EXPECT_EQ(0, count(html, "<script")) << html;
    EXPECT_EQ(0, count(html, "<img")) << html;
    // A probe reads back what the page built: the script's functions, the elements, a text box's
    // value exactly as the tree holds it.
    std::string probe =
        "<script>document.title=[typeof execute,typeof add_link,typeof open_edit,typeof formatValue,"
        "document.getElementsByTagName('img').length,document.getElementsByTagName('script').length,"
        "document.getElementById('tb3').value===" +
        std::string("decodeURIComponent('") + toStd(HtmlEncoder::encodeUrl(String(hostile))) +
        "')].join('|');</script>";
    size_t end = html.rfind("\n</BODY>");
    ASSERT_NE(std::string::npos, end);
    std::string file = mDir.file("page.html");
    {
        std::ofstream out(file, std::ios::binary);
        out << html.substr(0, end) << probe << html.substr(end);
    }
    std::string dom = mDir.file("dom.txt");
    std::string log = mDir.file("chromium.log");
    std::vector<std::string> args = {"chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--user-data-dir=" + mDir.file("profile"),
                                     "--enable-logging=stderr", "--v=0", "--virtual-time-budget=2000",
                                     "--dump-dom", "file://" + file};
    // Chromium refuses to start as root with its sandbox on; other users keep it.
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    int rc = runOutsideReader(args, 120000, log);
    std::string messages = readWholeFile(log);
    // The DOM goes to the same log (standard output and error are one file).
    ASSERT_EQ(0, rc) << messages;
    EXPECT_EQ(std::string::npos, messages.find("Uncaught")) << messages;
    EXPECT_NE(std::string::npos, messages.find("<title>function|function|function|function|0|2|true</title>"))
        << messages;
}

}  // namespace
