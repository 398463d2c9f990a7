// Data point translators: the point's memento, the handler's memento read through the handle,
// the reflected read-only fields, child creation and deletion from the object tree.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dil/datapoints/DataPointTranslator.h"
#include "framework/descriptors/ListMapDescriptor.h"
#include "framework/formats/FormatRegistry.h"
#include "framework/reflection/Objects.h"

using Tavo::DataPointTranslator;
typedef DataPointTranslator::MementoData MementoData;

namespace {

bool const gFormats = (TavoRegisterObjectFormats(), true);

std::map<std::string, std::string> asMap(MementoData const& m) {
    std::map<std::string, std::string> out;
    for (auto const& p : m)
        out[std::string(p.index.getBegin(), p.index.getCount())] = std::string(p.value.getBegin(), p.value.getCount());
    return out;
}

DataPointTranslator makeTranslator(char const* label, char const* simulinkId, ObjectPtr handler = ObjectPtr()) {
    return DataPointTranslator(String("model/sig"), handler, String("in"), DataPointTranslator::typeOfDirection(String("in")),
                               String("Signal"), String(label), String(simulinkId));
}

Instance mementoInstance(MementoData& m) { return Instance(&m, DescriptorHelper<MementoData>::getDescriptor()); }

TEST(DataPointTranslatorTest, MementoHoldsTheDescriptionAndKeepsPresentKeys) {
    MementoData five;
    EXPECT_EQ(makeTranslator("", "").getMemento(five), STATUS_SUCCESS);
    EXPECT_EQ(asMap(five), (std::map<std::string, std::string>{{"type", "parameter"},
                                                               {"path", "model/sig"},
                                                               {"id", "model/sig"},
                                                               {"direction", "in"},
                                                               {"uiName", "Signal"}}));
    MementoData seven;
    seven.insertItem(String("uiName"), String("kept"));
    makeTranslator("lbl", "blk/3").getMemento(seven);
    auto m = asMap(seven);
    EXPECT_EQ(m.size(), 7u);
    EXPECT_EQ(m["uiName"], "kept");
    EXPECT_EQ(m["label"], "lbl");
    EXPECT_EQ(m["simulinkId"], "blk/3");
}

TEST(DataPointTranslatorTest, KindFollowsTheDirection) {
    struct Case {
        char const* direction;
        char const* type;
    } const cases[] = {{"in", "parameter"}, {"out", "acquisition source"}, {"in_out", "acquisition source"}, {"", "acquisition source"}};
    for (auto const& c : cases)
        EXPECT_TRUE(DataPointTranslator::typeOfDirection(String(c.direction)) == c.type) << c.direction;
}

TEST(DataPointTranslatorTest, ReflectedFieldsAreReadOnlyAndStartEmpty) {
    Descriptor const* d = DataPointTranslator::getClassDescriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->getClassName() == "Tavo::DataPointTranslator");
    EXPECT_EQ(d->getSuperclass(), Object::getClassDescriptor());
    for (char const* name : {"memento", "handlerMemento"}) {
        Field const* f = d->getField(String(name));
        ASSERT_NE(f, nullptr) << name;
        EXPECT_TRUE(f->isVirtualField()) << name;
    }
    EXPECT_EQ(d->getField(String("id")), nullptr);

    DataPointTranslator t = makeTranslator("", "");
    MementoData read;
    read.insertItem(String("junk"), String("x"));
    ASSERT_EQ(t.getFieldInstance(String("memento"), mementoInstance(read)), STATUS_SUCCESS);
    EXPECT_EQ(asMap(read).count("junk"), 0u);
    EXPECT_EQ(asMap(read).size(), 5u);

    MementoData written;
    written.insertItem(String("id"), String("other"));
    EXPECT_EQ(t.setFieldInstance(String("memento"), mementoInstance(written)), STATUS_FAILURE);
    EXPECT_EQ(t.setFieldInstance(String("handlerMemento"), mementoInstance(written)), STATUS_FAILURE);
    EXPECT_TRUE(t.id == "model/sig");
}

TEST(DataPointTranslatorTest, HandlerMementoGoesThroughTheHandle) {
    MementoData untouched;
    untouched.insertItem(String("keep"), String("1"));
    EXPECT_EQ(makeTranslator("", "").getHandlerMemento(untouched), STATUS_FAILURE);
    EXPECT_EQ(asMap(untouched).size(), 1u);

    DataPointTranslator* owner = new DataPointTranslator(String("exch/A;B;C"), ObjectPtr(), String("out"),
                                                         String("acquisition source"), String("Exchanger"), String(),
                                                         String());
    DataPointTranslator point = makeTranslator("", "", ObjectPtr(owner));
    MementoData fromHandler;
    ASSERT_EQ(point.getHandlerMemento(fromHandler), STATUS_SUCCESS);
    EXPECT_EQ(asMap(fromHandler)["id"], "exch/A;B;C");
    MementoData byField;
    ASSERT_EQ(point.getFieldInstance(String("handlerMemento"), mementoInstance(byField)), STATUS_SUCCESS);
    EXPECT_EQ(asMap(byField), asMap(fromHandler));

    // Once the handler is gone the handle is no longer usable.
    delete owner;
    MementoData after;
    EXPECT_EQ(point.getHandlerMemento(after), STATUS_FAILURE);
    EXPECT_EQ(after.getCount(), 0);
}

TEST(DataPointTranslatorTest, ChildLeavesTheTreeWhenItsDescriptorDeletesIt) {
    Objects root(String("dpt_root"));
    DataPointTranslator* child = DataPointTranslator::createChild(
        root, Name("sig"), String("sig"), root.getAsReference(), String("out"), String("acquisition source"),
        String("sig"), String(), String());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->getParent(), &root);
    Name full = child->getName();
    EXPECT_EQ(root.getObject(full), child);
    EXPECT_TRUE(child->handler.getLocalReference() == &root);
    DataPointTranslator::getClassDescriptor()->deleteInstance(child);
    EXPECT_EQ(root.getObject(full), nullptr);
    DataPointTranslator::getClassDescriptor()->deleteInstance(nullptr);
}

TEST(DataPointTranslatorTest, DescriptorCopiesATranslatorAndWritesText) {
    Descriptor const* d = DataPointTranslator::getClassDescriptor();
    Objects root(String("dpt_copy"));
    DataPointTranslator source = makeTranslator("lbl", "blk", root.getAsReference());
    DataPointTranslator target;
    ASSERT_EQ(d->set(Instance(&target, d), Instance(&source, d)), STATUS_SUCCESS);
    EXPECT_TRUE(target.id == "model/sig");
    EXPECT_TRUE(target.label == "lbl");
    EXPECT_TRUE(target.handler.getLocalReference() == &root);
    String json;
    EXPECT_EQ(d->get(Instance(&source, d), Instance(&json, DescriptorHelper<String>::getDescriptor())), STATUS_SUCCESS);
    EXPECT_TRUE(json.contains(String("Tavo::DataPointTranslator")));
    int number = 0;
    EXPECT_EQ(d->set(Instance(&target, d), Instance(&number, DescriptorHelper<int>::getDescriptor())), STATUS_FAILURE);
    void* made = d->createInstance();
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(static_cast<DataPointTranslator*>(made)->handler);
    d->deleteInstance(made);
}

}  // namespace
