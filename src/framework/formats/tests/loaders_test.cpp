// Loaders: decoding into an existing value, loading new objects by format, and the failure paths.
#include <gtest/gtest.h>

#include "formats_fixture.h"
#include "framework/formats/InstanceLoader.h"
#include "framework/formats/InstanceText.h"
#include "framework/formats/ObjectLoader.h"
#include "framework/formats/SingleValueLoader.h"
#include "framework/reflection/SerializableInstance.h"
#include "system/StringStream.h"

namespace {

TEST(SingleValueLoad, FillsTheExistingValueFromItsTypeOrABase) {
    Other::getClassDescriptor();
    SpecialTarget value;
    value.c = 1;
    value.extra = 1;
    // Naming a base class reaches only the base class's fields.
    ASSERT_EQ(SingleValueLoader::loadText(String("TAVO-1.0 Object\nTarget {\n  c=7\n  extra=9\n}"),
                                          Instance(&value, value.getDescriptor()), String("text")),
              STATUS_SUCCESS);
    EXPECT_EQ(value.c, 7);
    EXPECT_EQ(value.extra, 1);
    ASSERT_EQ(SingleValueLoader::loadText(String("TAVO-1.0 Object\nSpecialTarget {\n  extra=3\n}"),
                                          Instance(&value, value.getDescriptor()), String("text")),
              STATUS_SUCCESS);
    EXPECT_EQ(value.extra, 3);
    // An unrelated type fails and leaves the value as it was.
    EXPECT_EQ(SingleValueLoader::loadText(String("TAVO-1.0 Object\nOther {\n  d=5\n}"), Instance(&value, value.getDescriptor()),
                                          String("text")),
              STATUS_FAILURE);
    EXPECT_EQ(value.c, 7);
    // An empty text changes nothing and succeeds.
    EXPECT_EQ(SingleValueLoader::loadText(String(), Instance(&value, value.getDescriptor()), String("text")),
              STATUS_SUCCESS);
}

TEST(SingleValueLoad, TopLevelNamedValuesConvertDirectlyOrThroughTheNamedType) {
    int number = 0;
    Instance target(&number, DescriptorHelper<int>::getDescriptor());
    // Text form: a top-level "Type=value" line outside any block.
    EXPECT_EQ(SingleValueLoader::loadText(String("TAVO-1.0 Object\nI32=42\n"), target, String("text")), STATUS_SUCCESS);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(SingleValueLoader::loadText(String("TAVO-1.0 Object\nI16=3\n"), target, String("text")), STATUS_SUCCESS);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(SingleValueLoader::loadText(String("TAVO-1.0 Object\nNoSuchType=1\n"), target, String("text")), STATUS_FAILURE);
    // A text the named type cannot read fails and leaves the value as it was.
    EXPECT_EQ(SingleValueLoader::loadText(String("TAVO-1.0 Object\nI16=abc\n"), target, String("text")), STATUS_FAILURE);
    EXPECT_EQ(number, 3);
    // Nothing to fill: refused, not written through.
    EXPECT_EQ(SingleValueLoader::loadText(String("TAVO-1.0 Object\nI16=3\n"), Instance(), String("text")), STATUS_FAILURE);
}

TEST(SingleValueLoad, ListValuesGetTheDocumentsItemsAppended) {
    List<String> words;
    words.pushBackItem(String("a"));
    Instance target(&words, DescriptorHelper<List<String>>::getDescriptor());
    ASSERT_EQ(SingleValueLoader::loadText(String("TAVO-1.0 Object\nList<String> {\n  b\n  c\n}"), target, String("text")),
              STATUS_SUCCESS);
    ASSERT_EQ(words.getCount(), 3);
    EXPECT_EQ(words[2], String("c"));
}

TEST(SingleValueLoad, ADocumentCutAnywhereFailsWithoutChangingTheValue) {
    SpecialTarget written;
    written.c = 7;
    written.extra = 9;
    String json;
    ASSERT_EQ(instanceToString(Instance(&written, written.getDescriptor()), json), STATUS_SUCCESS);
    struct Case {
        char const* format;
        String whole;
    } const cases[] = {{"text", String("TAVO-1.0 Object\nSpecialTarget {\n  c=7\n  extra=9\n}\n")}, {"json", json}};
    for (Case const& c : cases) {
        for (int cut = 1; cut <= c.whole.getCount(); ++cut) {
            SpecialTarget value;
            value.c = 1;
            value.extra = 1;
            String text = c.whole.left(cut);
            Status status = SingleValueLoader::loadText(text, Instance(&value, value.getDescriptor()), String(c.format));
            bool changed = value.c != 1 || value.extra != 1;
            if (status != STATUS_SUCCESS) {
                EXPECT_FALSE(changed) << c.format << " cut at " << cut << ": a failed load changed the value";
            }
            if (cut == c.whole.getCount()) {
                EXPECT_EQ(status, STATUS_SUCCESS) << c.format;
                EXPECT_EQ(value.c, 7) << c.format;
                EXPECT_EQ(value.extra, 9) << c.format;
            }
        }
    }
}

TEST(ObjectLoading, FormatsFilesAndFailures) {
    // Classes are registered on first use; the documents below name them.
    Target::getClassDescriptor();
    Other::getClassDescriptor();
    Objects root(String("root"));
    Context context;
    context.set(&root, String());
    String text("TAVO-1.0 Object\nTarget {\n  name=t\n  c=3\n}");
    {
        StringStream stream(&text);
        EXPECT_EQ(ObjectLoader::loadWithFormat(&stream, String("no_such_format"), &context), nullptr);
    }
    int before = gLiveTestObjects.load();
    {
        String broken("TAVO-1.0 Object\nTarget {\n  name=t\n  c=3\n");
        StringStream stream(&broken);
        EXPECT_EQ(ObjectLoader::loadWithFormat(&stream, String("text"), &context), nullptr);
        EXPECT_EQ(gLiveTestObjects.load(), before);
    }
    {
        // Detached from the temporary holder it was read under.
        StringStream stream(&text);
        Target* t = static_cast<Target*>(InstanceLoader<Object>::loadFromStream(&stream, String("text")));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->c, 3);
        EXPECT_EQ(t->getParent(), nullptr);
        delete t;
    }
    {
        // The other top-level values of the document had no owner once the holder went.
        String several("TAVO-1.0 Object\nTarget {\n  name=a\n  c=1\n}\nTarget {\n  name=b\n}\nOther {\n  name=o\n}\n");
        StringStream stream(&several);
        Object* a = InstanceLoader<Object>::loadFromStream(&stream, String("text"));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(static_cast<Target*>(a)->c, 1);
        EXPECT_EQ(gLiveTestObjects.load(), before + 1);
        delete a;
        EXPECT_EQ(gLiveTestObjects.load(), before);
    }
    EXPECT_EQ(InstanceLoader<Object>::loadFromFile(Path("/tmp/textfmt-missing.tavo"), String("text")), nullptr);
    // A document whose top-level value is not of the wanted type gives null.
    StringStream stream(&text);
    EXPECT_EQ(InstanceLoader<Other>::loadWithDecoder(static_cast<StreamProvider*>(&stream), &context, String("text")),
              nullptr);
    root.deleteAllObjects();
}

// The text form wrote linked objects as more top-level blocks, so decoding it overwrote the value
// with a linked object of its class, or failed on another class.
TEST(InstanceText, AClassValueWithLinksReadsBackAsTheSameValue) {
    Objects root(String("root"));
    Target* t1 = makeTarget(root, "t1", 5);
    Holder source;
    source.parent = &root;
    source.setName(Name("h"));
    source.label = "lamp";
    source.child.b = 4;
    source.words.pushBackItem(String("w"));
    source.target = t1;
    source.targets.pushBackItem(Link<Target>(t1));
    String text;
    ASSERT_EQ(instanceToString(Instance(&source, source.getDescriptor()), text), STATUS_SUCCESS);
    EXPECT_EQ(std::string(text.getBegin(), text.getCount()).find("\"Target\""), std::string::npos) << text.get();
    Holder back;
    ASSERT_EQ(instanceFromString(text, Instance(&back, back.getDescriptor())), STATUS_SUCCESS) << text.get();
    EXPECT_EQ(back.label, String("lamp"));
    EXPECT_EQ(back.child.b, 4);
    ASSERT_EQ(back.words.getCount(), 1);
    EXPECT_EQ(t1->c, 5);
    source.unregisterFromRoot();
    root.deleteAllObjects();
}

// A holder's text was the empty wrapper, which its own descriptor could not read back.
TEST(InstanceText, AWrappedObjectReadsBackFromItsText) {
    int before = gLiveTestObjects.load();
    {
        Target* held = new Target();
        held->c = 7;
        SerializableInstance holder(held);
        String text;
        ASSERT_EQ(instanceToString(Instance(&holder, SerializableInstance::getClassDescriptor()), text), STATUS_SUCCESS);
        std::string bytes(text.getBegin(), text.getCount());
        EXPECT_NE(bytes.find("\"Target\""), std::string::npos) << bytes;
        EXPECT_EQ(bytes.find("SerializableInstance"), std::string::npos) << bytes;

        SerializableInstance back;
        stringToInstance(text, back);
        ASSERT_NE(back.get(), nullptr);
        ASSERT_EQ(back.get()->getDescriptor(), Target::getClassDescriptor());
        EXPECT_EQ(static_cast<Target*>(back.get())->c, 7);

        // The descriptor's set from the same text.
        SerializableInstance viaDescriptor;
        ASSERT_EQ(SerializableInstance::getClassDescriptor()->set(
                      Instance(&viaDescriptor, SerializableInstance::getClassDescriptor()),
                      Instance(&text, DescriptorHelper<String>::getDescriptor())),
                  STATUS_SUCCESS);
        ASSERT_NE(viaDescriptor.get(), nullptr);
        EXPECT_EQ(static_cast<Target*>(viaDescriptor.get())->c, 7);

        stringToInstance(String(), back);
        EXPECT_EQ(back.get(), nullptr);
        stringToInstance(String("not json"), back);
        EXPECT_EQ(back.get(), nullptr);
    }
    EXPECT_EQ(gLiveTestObjects.load(), before);
}

TEST(InstanceText, EmptyInstanceGivesEmptyText) {
    String out("previous");
    EXPECT_EQ(instanceToString(Instance(), out), STATUS_SUCCESS);
    EXPECT_TRUE(out.isEmpty());
}

}  // namespace
