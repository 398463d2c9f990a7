// A field that owns one value of a derived class (a unique pointer to a Target): the value read in
// the field's body reaches the field only when the body ends, so a decode that fails inside the
// body after the value was read must delete it; a good body hands it to the field. The body holds
// one value: a second one is refused, in both formats a connections file may come in.
#include <gtest/gtest.h>

#include <new>

#include "formats_fixture.h"
#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/formats/ObjectLoader.h"
#include "framework/reflection/Context.h"
#include "framework/reflection/tests/log_capture.h"
#include "system/StringStream.h"
#include "system/UniquePtr.h"

namespace {

class OwnedTargetDescriptor : public UniquePtrBaseDescriptor {
public:
    explicit OwnedTargetDescriptor(String const& typeName)
        : UniquePtrBaseDescriptor(typeName, Target::getClassDescriptor()) {
        addChildType("item", Target::getClassDescriptor());
    }
    void* createInstance() const override { return new (std::nothrow) UniquePtr<Target>(); }
    void deleteInstance(void* value) const override { delete static_cast<UniquePtr<Target>*>(value); }
    MemSize getTypeSize() const override { return sizeof(UniquePtr<Target>); }
    Status get(Instance const&, Instance const&) const override { return STATUS_FAILURE; }
    Status set(Instance const&, Instance const&) const override { return STATUS_FAILURE; }
    void setInstance(void* slot, void* item) const override {
        if (slot != nullptr) static_cast<UniquePtr<Target>*>(slot)->reset(static_cast<Target*>(item));
    }
    Instance getReferencedItem(void* slot) const override {
        Target* held = slot ? static_cast<UniquePtr<Target>*>(slot)->get() : nullptr;
        return held ? Instance(held, held->getDescriptor()) : Instance();
    }
};

class Box : public Object {
public:
    typedef Box SelfType;
    static Descriptor const* getClassDescriptor();
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    UniquePtr<Target> shape;
    int size = 0;
};

Descriptor const* Box::getClassDescriptor() {
    static ClassDescriptorCache cache;
    return cache.get<Box>("OwnedValueBox", &Object::getClassDescriptor, [](GenericDescriptor<Box>& d) {
        static OwnedTargetDescriptor const owned("UniquePtr<Target>");
        d.Descriptor::addField("shape", &owned, TavoMemberOffset(&Box::shape));
        d.addField("size", &Box::size);
    });
}

TEST(OwnedValueField, ValueReadInTheBodyIsKeptOrDeletedWithTheDecode) {
    Target::getClassDescriptor();
    Box::getClassDescriptor();
    struct Case {
        const char* name;
        const char* text;
        bool loads;
    } cases[] = {
        {"good body", "TAVO-1.0 Object\nOwnedValueBox {\n  name=b\n  shape {\n    Target {\n      c=4\n    }\n  }\n}\n", true},
        {"named value after the value", "TAVO-1.0 Object\nOwnedValueBox {\n  name=b\n  shape {\n    Target {\n      c=4\n    }\n"
                                        "    size=1\n  }\n}\n", false},
        {"input ends inside the body", "TAVO-1.0 Object\nOwnedValueBox {\n  name=b\n  shape {\n    SpecialTarget {\n    }\n", false},
        {"box fails after its body", "TAVO-1.0 Object\nOwnedValueBox {\n  name=b\n  shape {\n    Target {\n    }\n  }\n  size=x\n}\n",
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Objects root{String("root")};
        Context context;
        context.set(&root, String());
        int before = gLiveTestObjects.load();
        LogCapture quiet;
        String source(c.text);
        StringStream stream(&source);
        Object const* loaded = ObjectLoader::loadWithFormat(&stream, String("text"), &context);
        if (c.loads) {
            ASSERT_NE(loaded, nullptr);
            Box const* box = static_cast<Box const*>(loaded);
            ASSERT_NE(box->shape.get(), nullptr);
            EXPECT_EQ(box->shape->c, 4);
            EXPECT_EQ(gLiveTestObjects.load(), before + 1);
        } else {
            EXPECT_EQ(loaded, nullptr);
            EXPECT_EQ(gLiveTestObjects.load(), before) << "the value read in the body is left behind";
        }
        root.deleteAllObjects();
        EXPECT_EQ(gLiveTestObjects.load(), before);
    }
}

TEST(OwnedValueBody, ASecondValueIsRefusedAndNothingTheBodyReadIsLeft) {
    Target::getClassDescriptor();
    SpecialTarget::getClassDescriptor();
    Box::getClassDescriptor();
    struct Case {
        const char* name;
        const char* format;
        const char* text;
        int refusals;  // "holds one value" reports
    } cases[] = {
        {"two values", "text", "TAVO-1.0 Object\nOwnedValueBox {\n  name=b\n  shape {\n    Target {\n      c=4\n    }\n"
                               "    Target {\n      c=5\n    }\n  }\n}\n", 1},
        {"two values, then a named value", "text",
         "TAVO-1.0 Object\nOwnedValueBox {\n  name=b\n  shape {\n    Target {\n    }\n    SpecialTarget {\n    }\n    c=1\n  }\n}\n", 1},
        {"two values in JSON, the input cut after them", "json",
         "[{\"version\":2},{\"OwnedValueBox\":{\"name\":\"b\",\"shape\":{\"Target\":{\"c\":4},\"Target\":{\"c\":5}", 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Objects root{String("root")};
        Context context;
        context.set(&root, String());
        int before = gLiveTestObjects.load();
        LogCapture log;
        String source(c.text);
        StringStream stream(&source);
        EXPECT_EQ(ObjectLoader::loadWithFormat(&stream, String(c.format), &context), nullptr);
        EXPECT_EQ(log.count("holds one value"), c.refusals);
        EXPECT_EQ(gLiveTestObjects.load(), before) << "a value read in the body is left behind";
        root.deleteAllObjects();
    }
}

}  // namespace
