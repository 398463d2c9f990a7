// The instance decoder translator through the text format: documents build objects under a
// context, types and link targets are checked against the declared classes, a failed decode
// leaves nothing behind, and a Name value never disturbs the object it names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats_fixture.h"
#include "framework/descriptors/ListDescriptor.h"
#include "framework/descriptors/StringDescriptor.h"
#include "framework/reflection/tests/log_capture.h"
#include "framework/formats/ObjectLoader.h"
#include "framework/formats/Serializer.h"
#include "framework/reflection/ClassDescriptor.h"
#include "framework/reflection/Context.h"
#include "system/StringStream.h"

namespace {

// An object with a list of values that hold texts, as a decoded document's nodes have.
struct RoomPoint {
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<RoomPoint>("DecoderRoomPoint", nullptr, [](GenericDescriptor<RoomPoint>& d) {
            d.addField("label", &RoomPoint::label);
            d.addField("x", &RoomPoint::x);
        });
    }
    String label;
    int x = 0;
};

class RoomNode : public Object {
public:
    typedef RoomNode SelfType;
    static Descriptor const* getClassDescriptor() {
        static ClassDescriptorCache cache;
        return cache.get<RoomNode>("DecoderRoomNode", &Object::getClassDescriptor, [](GenericDescriptor<RoomNode>& d) {
            d.addField("title", &RoomNode::title);
            d.addField("points", &RoomNode::points);
        });
    }
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    String title;
    List<RoomPoint> points;
};

class InstanceDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Target::getClassDescriptor();
        SpecialTarget::getClassDescriptor();
        Other::getClassDescriptor();
        Holder::getClassDescriptor();
        context.set(&root, String());
        live = gLiveTestObjects.load();
    }
    void TearDown() override { root.deleteAllObjects(); }

    Object const* load(char const* text) { return loadAs("text", String(text)); }
    Object const* loadAs(char const* format, String source) {
        StringStream stream(&source);
        return ObjectLoader::loadWithFormat(&stream, String(format), &context);
    }

    Objects root{String("root")};
    Context context;
    int live = 0;
};

TEST_F(InstanceDecoderTest, BuildsObjectsListsAndLinksUnderTheContext) {
    Target* t1 = makeTarget(root, "t1", 5);
    Object const* loaded = load(
        "TAVO-1.0 Object\nHolder {\n  label=L\n  name=h\n  where=\\x5c\\x5cserver/share\n  child {\n    b=4\n  }\n"
        "  target=t1\n  targets {\n    t1\n    later\n  }\n  words {\n    x\n    y z\n  }\n}");
    ASSERT_NE(loaded, nullptr);
    Holder const* h = static_cast<Holder const*>(loaded);
    EXPECT_EQ(h->label, String("L"));
    EXPECT_EQ(h->where, Path("//server/share"));
    EXPECT_EQ(h->child.b, 4);
    EXPECT_EQ(h->target.get(), t1);
    ASSERT_EQ(h->targets.getCount(), 2);
    EXPECT_EQ(h->targets[0].get(), t1);
    // Not there yet: a placeholder, read as null, that the real object takes over.
    EXPECT_EQ(h->targets[1].get(), nullptr);
    Target* later = makeTarget(root, "later", 9);
    EXPECT_EQ(h->targets[1].get(), later);
    ASSERT_EQ(h->words.getCount(), 2);
    EXPECT_EQ(h->words[1], String("y z"));
    EXPECT_EQ(root.getObject(Name("root/h")), h);
}

TEST_F(InstanceDecoderTest, CreatesOnlyTypesDerivedFromTheDeclaredClass) {
    struct Case {
        char const* text;
        bool ok;
    } cases[] = {
        {"TAVO-1.0 Object\nHolder {\n  name=a\n  target=SpecialTarget {\n    c=1\n    extra=2\n  }\n}", true},
        {"TAVO-1.0 Object\nHolder {\n  name=b\n  target=Other {\n    d=1\n  }\n}", false},
        {"TAVO-1.0 Object\nHolder {\n  name=c\n  targets {\n    Other {\n      d=1\n    }\n  }\n}", false},
        {"TAVO-1.0 Object\nHolder {\n  name=d\n  target=Objects {\n  }\n}", false},
        {"TAVO-1.0 Object\nHolder {\n  name=e\n  target=NoSuchType {\n  }\n}", false},
    };
    for (Case const& c : cases) {
        int before = gLiveTestObjects.load();
        Object const* loaded = load(c.text);
        EXPECT_EQ(loaded != nullptr, c.ok) << c.text;
        // A refused document leaves no object behind, the holder included.
        if (!c.ok) {
            EXPECT_EQ(gLiveTestObjects.load(), before) << c.text;
        }
    }
    Holder const* a = static_cast<Holder const*>(root.getObject(Name("root/a")));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->target.get(), nullptr);
    EXPECT_EQ(static_cast<SpecialTarget const*>(a->target.get())->extra, 2);
}

// Objects linked before they come take over their own placeholders whatever order they come in
// (a rename is told which placeholder likely holds its name: the one made first that no rename
// has reached yet), among objects that nothing linked before.
TEST_F(InstanceDecoderTest, ObjectsLinkedAheadTakeTheirOwnPlaceholdersInAnyOrder) {
    std::vector<std::vector<char const*>> const orders = {
        {"a", "b", "c"}, {"c", "a", "b"}, {"b", "free", "c", "a"}, {"free", "c", "b", "a"}};
    for (std::vector<char const*> const& order : orders) {
        String text("TAVO-1.0 Object\nHolder {\n  name=h\n  targets {\n    a\n    b\n    c\n  }\n}\n");
        for (char const* name : order) text.append(String::format("Target {\n  name=%0\n}\n", name));
        SCOPED_TRACE(text.get());
        ASSERT_NE(loadAs("text", text), nullptr);
        Holder const* h = static_cast<Holder const*>(root.getObject(Name("root/h")));
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->targets.getCount(), 3);
        char const* const linked[] = {"root/a", "root/b", "root/c"};
        for (int i = 0; i < 3; ++i) {
            Object const* target = root.getObject(Name(linked[i]));
            ASSERT_NE(target, nullptr) << linked[i];
            EXPECT_FALSE(target->placeholder) << linked[i];
            EXPECT_EQ(h->targets[i].get(), target) << linked[i];
        }
        for (char const* name : order) EXPECT_NE(root.getObject(Name(String::format("root/%0", name))), nullptr) << name;
        root.deleteAllObjects();
    }
}

// A placeholder replaced by the object that arrived under its name is reached by nothing: the
// container that replaced it deletes it, with its objects or when it is destroyed.
TEST_F(InstanceDecoderTest, AResolvedPlaceholderIsDeletedWithItsContainer) {
    Holder const* h = static_cast<Holder const*>(load("TAVO-1.0 Object\nHolder {\n  name=h\n  targets {\n    later\n  }\n}"));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->targets.getCount(), 1);
    Object* placeholder = h->targets[0].getTarget();
    ASSERT_NE(placeholder, nullptr);
    ASSERT_TRUE(placeholder->placeholder);
    Target* later = makeTarget(root, "later", 9);
    EXPECT_EQ(h->targets[0].get(), later);
    // Watches the retired placeholder: its destructor empties the link.
    Link<Object> watch(placeholder);
    EXPECT_TRUE(Objects::isHeldOutsideIndex(placeholder));
    root.deleteAllObjects();
    EXPECT_EQ(watch.getTarget(), nullptr);

    Link<Object> watchLocal;
    {
        Objects local{String("local")};
        Context localContext;
        localContext.set(&local, String());
        String source("TAVO-1.0 Object\nHolder {\n  name=h\n  target=soon\n}");
        StringStream stream(&source);
        Object const* loaded = ObjectLoader::loadWithFormat(&stream, String("text"), &localContext);
        ASSERT_NE(loaded, nullptr);
        watchLocal = static_cast<Holder const*>(loaded)->target.getTarget();
        makeTarget(local, "soon", 1);
        ASSERT_NE(watchLocal.getTarget(), nullptr);
        local.deleteObject(local.getObject(Name("local/soon")));
        local.deleteObject(const_cast<Object*>(loaded));
    }
    // Destroyed without deleteAllObjects: the retired placeholder went with it.
    EXPECT_EQ(watchLocal.getTarget(), nullptr);
}

// A failed decode after one of its placeholders was replaced: the discard deletes what the
// translator still owns and leaves the retired placeholder to the container (once, not twice).
TEST_F(InstanceDecoderTest, AFailedDecodeLeavesARetiredPlaceholderToItsContainer) {
    int before = gLiveTestObjects.load();
    EXPECT_EQ(load("TAVO-1.0 Object\nHolder {\n  name=x\n  targets {\n    p1\n  }\n}\nTarget {\n  name=p1\n}\n"
                   "Holder {\n  name=y\n  target=Other {\n  }\n}"),
              nullptr);
    EXPECT_EQ(gLiveTestObjects.load(), before);
    EXPECT_EQ(root.getObject(Name("root/x")), nullptr);
    EXPECT_EQ(root.getObject(Name("root/p1")), nullptr);
    root.deleteAllObjects();
}

// An unnamed object written inline for a link field (or a link list item) is in no index; the
// root of its parent keeps it and deletes it with the tree, exactly once.
TEST_F(InstanceDecoderTest, AnUnnamedObjectMadeForALinkFieldIsDeletedWithTheTree) {
    int before = gLiveTestObjects.load();
    Holder const* a = static_cast<Holder const*>(load(
        "TAVO-1.0 Object\nHolder {\n  name=a\n  target=SpecialTarget {\n    c=1\n  }\n  targets {\n    Target {\n      c=2\n    }\n"
        "  }\n}"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->target.get(), nullptr);
    ASSERT_EQ(a->targets.getCount(), 1);
    ASSERT_NE(a->targets[0].get(), nullptr);
    EXPECT_EQ(gLiveTestObjects.load(), before + 3);
    // Kept without a name of its own, as it was written.
    EXPECT_TRUE(a->target.get()->name.isEmpty());
    // One of them deleted elsewhere first: the tree does not delete it again.
    Target* listed = a->targets[0].edit();
    listed->unregisterFromRoot();
    delete listed;
    EXPECT_EQ(gLiveTestObjects.load(), before + 2);
    root.deleteAllObjects();
    EXPECT_EQ(gLiveTestObjects.load(), before);
}

TEST_F(InstanceDecoderTest, LinkTextResolvesOnlyToAnObjectOfTheLinksClass) {
    Other* other = new Other();
    other->parent = &root;
    other->setName(Name("o1"));
    int before = gLiveTestObjects.load();
    EXPECT_EQ(load("TAVO-1.0 Object\nHolder {\n  name=h\n  target=o1\n}"), nullptr);
    EXPECT_EQ(load("TAVO-1.0 Object\nHolder {\n  name=h\n  targets {\n    o1\n  }\n}"), nullptr);
    EXPECT_EQ(gLiveTestObjects.load(), before);
}

TEST_F(InstanceDecoderTest, ANameValueLeavesTheObjectItNamesAlone) {
    Target* t1 = makeTarget(root, "t1", 5);
    Holder* watcher = new Holder();
    watcher->parent = &root;
    watcher->setName(Name("w"));
    watcher->target = t1;
    Object const* loaded = load("TAVO-1.0 Object\nOther {\n  name=o\n  buddy=t1\n}");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(static_cast<Other const*>(loaded)->buddy, Name("root/t1"));
    // The named object keeps its index entry and its links.
    EXPECT_EQ(root.getObject(Name("root/t1")), t1);
    EXPECT_EQ(watcher->target.get(), t1);
}

// Inside a list or link body the level's instance is the owner: a named value there reached the
// owner's fields (its name too, which then took over another object's entry).
TEST_F(InstanceDecoderTest, NamedValuesInsideListOrLinkBodiesFailTheDecode) {
    Target* w = makeTarget(root, "w", 1);
    std::string const tinyHolder = "{" + tinyText("Holder") + "N" + tinyText("label") + tinyText("orig");
    struct Case {
        char const* format;
        String text;
    } const cases[] = {
        {"text", String("TAVO-1.0 Object\nHolder {\n  label=orig\n  words {\n    label=evil\n  }\n}")},
        {"text", String("TAVO-1.0 Object\nHolder {\n  name=fresh\n  words {\n    name=w\n  }\n}")},
        {"text", String("TAVO-1.0 Object\nHolder {\n  targets {\n    c=3\n  }\n}")},
        {"tiny_bin", bytesToString(tinyHolder + "{" + tinyText("words") + "N" + tinyText("label") + tinyText("evil") +
                                   "}}")},
        {"tiny_bin", bytesToString(tinyHolder + "{" + tinyText("words") + "N" + tinyText("name") + tinyText("w") + "}}")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(loadAs(c.format, c.text), nullptr);
        EXPECT_EQ(gLiveTestObjects.load(), live + 1);
        EXPECT_EQ(root.getObject(Name("root/w")), w);
    }
    // JSON reads such an object in a list as an item of an unknown type: the owner keeps its label.
    Object const* loaded =
        loadAs("json", String("{\"Holder\":{\"label\":\"orig\",\"words\":[{\"label\":\"evil\"}]}}"));
    if (loaded != nullptr) {
        EXPECT_EQ(static_cast<Holder const*>(loaded)->label, String("orig"));
        // Unnamed: no index holds it.
        delete loaded;
    }
    // Unnamed items in the same bodies still load.
    loaded = load("TAVO-1.0 Object\nHolder {\n  label=orig\n  words {\n    x\n  }\n}");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(static_cast<Holder const*>(loaded)->label, String("orig"));
    delete loaded;
}

// A comment after a value must not shift the line numbers that errors give.
TEST_F(InstanceDecoderTest, ErrorsAfterACommentGiveTheRightLine) {
    LogCapture log;
    EXPECT_EQ(load("TAVO-1.0 Object\nHolder {\n  label=x // a note\n  // a line of its own\n  words {\n    label=evil\n  }\n}"),
              nullptr);
    EXPECT_EQ(log.count("inside the body of field 'words' at line 6"), 1);
}

// Decoding an object under a live object's name used to take that object's entry and links over
// and leak it; it fails now, and the existing object keeps everything.
TEST_F(InstanceDecoderTest, AnObjectDecodedUnderATakenNameFailsAndLeavesTheHolderAlone) {
    Target* w = makeTarget(root, "w", 1);
    Holder* watcher = new Holder();
    watcher->parent = &root;
    watcher->setName(Name("watcher"));
    watcher->target = w;
    for (char const* format : {"text", "json"}) {
        SCOPED_TRACE(format);
        String text(std::strcmp(format, "text") == 0 ? "TAVO-1.0 Object\nOther {\n  name=w\n  d=2\n}"
                                                     : "{\"Other\":{\"name\":\"w\",\"d\":2}}");
        EXPECT_EQ(loadAs(format, text), nullptr);
        EXPECT_EQ(root.getObject(Name("root/w")), w);
        EXPECT_EQ(watcher->target.get(), w);
        EXPECT_EQ(gLiveTestObjects.load(), live + 2);
    }
    // A placeholder of the name still gives its links to the new object.
    Holder const* h = static_cast<Holder const*>(load("TAVO-1.0 Object\nHolder {\n  name=h\n  target=later\n}"));
    ASSERT_NE(h, nullptr);
    Target const* later = static_cast<Target const*>(load("TAVO-1.0 Object\nTarget {\n  name=later\n  c=4\n}"));
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(h->target.get(), later);
}

TEST_F(InstanceDecoderTest, FailedDecodeReleasesWhatItCreated) {
    int before = gLiveTestObjects.load();
    EXPECT_EQ(load("TAVO-1.0 Object\nHolder {\n  name=x\n  target=Target {\n    c=1\n  }\n  targets {\n    missing1\n  }\n"
                   "  child {\n    b=1\n"),
              nullptr);
    EXPECT_EQ(gLiveTestObjects.load(), before);
    EXPECT_EQ(root.getObject(Name("root/x")), nullptr);
    EXPECT_EQ(root.getObject(Name("root/missing1")), nullptr);
}

TEST_F(InstanceDecoderTest, SavedDocumentLoadsIntoAnEqualTree) {
    Target* t1 = makeTarget(root, "t1", 5);
    Holder h;
    h.parent = &root;
    h.setName(Name("orig"));
    h.label = "a=b // c\n";
    h.words.pushBackItem(String(" w "));
    h.target = t1;
    h.targets.pushBackItem(Link<Target>(t1));
    Serializer s;
    s.setFormat(Serializer::Format::TEXT);
    s.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
    String text;
    StringStream out(&text);
    ASSERT_EQ(s.save(Instance(&h, h.getDescriptor()), static_cast<StreamProvider*>(&out), &context), STATUS_SUCCESS);
    h.unregisterFromRoot();
    Holder const* back = static_cast<Holder const*>(load(text.get()));
    ASSERT_NE(back, nullptr) << text.get();
    EXPECT_EQ(back->label, h.label);
    EXPECT_EQ(back->words, h.words);
    EXPECT_EQ(back->target.get(), t1);
    ASSERT_EQ(back->targets.getCount(), 1);
    EXPECT_EQ(back->targets[0].get(), t1);
}

// A decoded object keeps its name and short texts in its own block's room: the texts read back
// whole in both formats, a text longer than the room gets a block of its own, and a text set
// afterwards replaces the placed one; deleting the tree frees them with their objects.
TEST_F(InstanceDecoderTest, ShortTextsOfADecodedObjectLieInItsOwnBlock) {
    struct Case {
        char const* format;
        Serializer::Format::Type type;
        String label;
        bool placed;
    } const cases[] = {
        {"text", Serializer::Format::TEXT, String("short"), true},
        {"json", Serializer::Format::JSON, String("short"), true},
        {"json", Serializer::Format::JSON, String("a \"quoted\"\tand\nbroken"), true},
        {"text", Serializer::Format::TEXT, String(std::string(300, 'L').c_str()), false},
        {"json", Serializer::Format::JSON, String(std::string(300, 'L').c_str()), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.label.get());
        Holder h;
        h.parent = &root;
        h.setName(Name("orig"));
        h.label = c.label;
        Serializer s;
        s.setFormat(c.type);
        s.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
        String text;
        StringStream out(&text);
        ASSERT_EQ(s.save(Instance(&h, h.getDescriptor()), static_cast<StreamProvider*>(&out), &context), STATUS_SUCCESS);
        h.unregisterFromRoot();
        Holder* back = const_cast<Holder*>(static_cast<Holder const*>(loadAs(c.format, text)));
        ASSERT_NE(back, nullptr) << text.get();
        EXPECT_EQ(back->label, c.label);
        EXPECT_EQ(back->label.isShared(), c.placed);
        EXPECT_EQ(back->name.getObjectFullPath(), "root/orig");
        EXPECT_TRUE(back->name.getObjectFullPath().isShared());
        EXPECT_EQ(root.getObject(Name("root/orig")), back);
        back->label = "set afterwards";
        EXPECT_EQ(back->label, "set afterwards");
        EXPECT_FALSE(back->label.isShared());
        root.deleteAllObjects();
    }
}

// The texts of the items of a decoded object's list go into the object's room while it lasts,
// the rest into blocks of their own; the list growing meanwhile copies the placed ones out. Every
// text reads back whole, in both formats, and goes with the tree.
TEST_F(InstanceDecoderTest, TextsOfADecodedObjectsListItemsLieInItsRoomWhileItLasts) {
    RoomPoint::getClassDescriptor();
    RoomNode::getClassDescriptor();
    for (Serializer::Format::Type type : {Serializer::Format::JSON, Serializer::Format::TEXT}) {
        RoomNode node;
        node.parent = &root;
        node.setName(Name("n"));
        node.title = "Node number 1";
        for (int i = 0; i < 12; ++i) {
            RoomPoint p;
            p.label = String::format("p%0", i);
            p.x = i;
            node.points.pushBackItem(p);
        }
        Serializer s;
        s.setFormat(type);
        String text;
        StringStream out(&text);
        ASSERT_EQ(s.save(Instance(&node, node.getDescriptor()), static_cast<StreamProvider*>(&out), &context), STATUS_SUCCESS);
        node.unregisterFromRoot();
        RoomNode* back = const_cast<RoomNode*>(static_cast<RoomNode const*>(
            loadAs(type == Serializer::Format::JSON ? "json" : "text", text)));
        ASSERT_NE(back, nullptr) << text.get();
        EXPECT_EQ(back->title, "Node number 1");
        EXPECT_TRUE(back->title.isShared());
        ASSERT_EQ(back->points.getCount(), 12);
        int placed = 0;
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(back->points[i].label, String::format("p%0", i));
            EXPECT_EQ(back->points[i].x, i);
            placed += back->points[i].label.isShared() ? 1 : 0;
        }
        // The texts of the items after the list's last growth stay placed (the room, the
        // alignment's 128 bytes, takes all of these); the ones before were copied out as it grew.
        EXPECT_TRUE(back->points[11].label.isShared());
        EXPECT_FALSE(back->points[0].label.isShared());
        EXPECT_GT(placed, 0);
        EXPECT_LT(placed, 12);
        RoomPoint copy = back->points[11];
        EXPECT_FALSE(copy.label.isShared());
        root.deleteAllObjects();
        EXPECT_EQ(copy.label, "p11");
    }
}

}  // namespace

namespace {

// A document of nodes, each with a list of that many points (structures, which the decoder does not
// count ahead), in the JSON format.
String nodesDocument(std::vector<int> const& sizes) {
    String text("[{\"version\":2}");
    for (size_t n = 0; n < sizes.size(); ++n) {
        text.append(String::format(",{\"DecoderRoomNode\":{\"name\":\"n%0\",\"points\":[", static_cast<int>(n)));
        for (int i = 0; i < sizes[n]; ++i)
            text.append(String::format("%0{\"item\":{\"label\":\"p%1\",\"x\":%1}}", i == 0 ? "" : ",", i));
        text.append("],\"title\":\"t\"}}");
    }
    text.append("]");
    return text;
}

}  // namespace

// A field's lists of structures that came out alike give the next one room for as many items at
// once; lists that differ, or were longer than the list engine's first room, give nothing, and a
// list longer than its room grows and keeps every item.
TEST_F(InstanceDecoderTest, AFieldsAlikeListsOfStructuresGiveTheNextOneItsRoom) {
    RoomPoint::getClassDescriptor();
    RoomNode::getClassDescriptor();
    struct Case {
        std::vector<int> sizes;
        int lastCapacity;
    };
    Case const cases[] = {
        {{4, 4, 4}, 4},     // the last two alike: room for four
        {{4, 4, 6}, 8},     // more than the room: grows as a list does
        {{3, 5, 3}, 8},     // never alike: the engine's first room
        {{1, 1, 1, 0}, 0},  // an empty list takes no room
        {{20, 20, 3}, 8},   // long lists give a short one no room of theirs
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sizes));
        String text = nodesDocument(c.sizes);
        ASSERT_NE(loadAs("json", text), nullptr) << text.get();
        for (size_t n = 0; n < c.sizes.size(); ++n) {
            auto const* node = static_cast<RoomNode const*>(root.getObject(Name(String::format("root/n%0", static_cast<int>(n)))));
            ASSERT_NE(node, nullptr) << n;
            ASSERT_EQ(node->points.getCount(), c.sizes[n]) << n;
            for (int i = 0; i < c.sizes[n]; ++i) {
                EXPECT_EQ(node->points[i].x, i);
                EXPECT_EQ(node->points[i].label, String::format("p%0", i));
            }
            if (n + 1 == c.sizes.size()) EXPECT_EQ(node->points.getCapacity(), c.lastCapacity);
        }
        root.deleteAllObjects();
    }
}
