// Descriptor: identity by name, superclass and child-type links, names of template types, the
// default virtual operations, assignment, and the polymorphic bases.
#include <gtest/gtest.h>

#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/PlaceHolder.h"
#include "framework/reflection/PolymorphicClass.h"
#include "framework/reflection/ReferencedItemBaseDescriptor.h"

namespace {

Descriptor* make(char const* name, Descriptor const* super = nullptr) { return new Descriptor(String(name), super); }

TEST(Descriptor, IsADescriptorFollowsTheChainByName) {
    Descriptor* base = make("DescTest.Base");
    Descriptor* middle = make("DescTest.Middle", base);
    Descriptor* leaf = make("DescTest.Leaf", middle);
    Descriptor* other = make("DescTest.Other");
    struct Case {
        Descriptor const* type;
        Descriptor const* of;
        bool expected;
    };
    Case const cases[] = {
        {leaf, leaf, true},    {leaf, middle, true}, {leaf, base, true},  {base, leaf, false},
        {middle, leaf, false}, {other, base, false}, {base, other, false}, {leaf, nullptr, false},
    };
    for (Case const& c : cases) EXPECT_EQ(c.expected, c.type->isADescriptor(c.of));
    // A different descriptor object of the same (non-reserved) name is the same type.
    Descriptor sameName;
    sameName.name = Name("DescTest.Base");
    EXPECT_TRUE(leaf->isADescriptor(&sameName));
}

TEST(Descriptor, ASuperclassChainThatLoopsEndsTheWalk) {
    Descriptor* a = make("DescTest.LoopA");
    Descriptor* b = make("DescTest.LoopB", a);
    a->superclass = b;
    Descriptor* unrelated = make("DescTest.LoopUnrelated");
    EXPECT_FALSE(a->isADescriptor(unrelated));
    EXPECT_TRUE(a->isADescriptor(b));
    EXPECT_EQ(nullptr, a->getField("none"));
    EXPECT_FALSE(a->getHaveFields());
    int n = 0;
    for (Descriptor::Accessor i = a->getBegin(); i != a->getEnd(); ++i) ++n;
    EXPECT_EQ(0, n);
    a->superclass = nullptr;
}

TEST(Descriptor, SuperclassOnAPlaceholderReadsNull) {
    PlaceHolder* holder = new PlaceHolder();
    Descriptor* d = make("DescTest.OnPlaceholder");
    d->superclass.assign(static_cast<Object const*>(holder));
    EXPECT_EQ(holder, d->superclass.getTarget());
    EXPECT_EQ(nullptr, d->getSuperclass());
    d->superclass = nullptr;
    delete holder;
}

TEST(Descriptor, AddChildTypeKeepsOneEntryPerName) {
    Descriptor* d = make("DescTest.Children");
    Descriptor* first = make("DescTest.ChildA");
    Descriptor* second = make("DescTest.ChildB");
    d->addChildType("item", first);
    d->addChildType("item", second);
    EXPECT_EQ(1, d->getChildTypes().getCount());
    EXPECT_EQ(second, d->getChildType("item"));
    // The re-pointed entry left the first type's ring.
    EXPECT_EQ(0, first->links.getCount());
    d->addChildType("item", nullptr);
    EXPECT_EQ(1, d->getChildTypes().getCount());
    EXPECT_EQ(nullptr, d->getChildType("item"));
    d->addChildType<int>("key");
    EXPECT_EQ(DescriptorHelper<int>::getDescriptor(), d->getChildType("key"));
}

TEST(Descriptor, MakeNameOfTwoParameterTemplates) {
    EXPECT_EQ(String("Pair<I32,I32>"), (Descriptor::makeName<int, int>("Pair")));
    EXPECT_EQ(String("ListMap<String,F64>"), (Descriptor::makeName<String, double>("ListMap")));
}

TEST(Descriptor, DefaultsOfAnOperationlessType) {
    Descriptor* d = make("DescTest.Defaults");
    int value = 3;
    Instance i(&value, d);
    String text;
    char buffer[8];
    int length = 99;
    EXPECT_EQ(nullptr, d->createInstance());
    d->deleteInstance(nullptr);
    EXPECT_EQ(STATUS_FAILURE, d->getValue(nullptr, &value, text));
    EXPECT_EQ(STATUS_FAILURE, d->setValue(nullptr, &value, text));
    EXPECT_EQ(STATUS_FAILURE, d->get(i, i));
    EXPECT_EQ(STATUS_FAILURE, d->set(i, i));
    EXPECT_EQ(STATUS_FAILURE, d->getAsStringRT(i, 8, buffer, length));
    EXPECT_EQ(STATUS_FAILURE, d->binarize(i, nullptr));
    EXPECT_EQ(STATUS_FAILURE, d->unbinarize(nullptr, i));
    EXPECT_FALSE(d->isArray() || d->isMapArray() || d->isLink() || d->isPolymorphicItem() || d->isPointer() ||
                 d->isNative() || d->isNumeric() || d->isEnum() || d->canBinarize() || d->isGenericDescriptor());
    EXPECT_EQ(0u, d->getTypeSize());
    Instance candidate;
    d->getSerializableCandidate(i, candidate);
    EXPECT_EQ(i, candidate);
    StoredEnumerator<Instance> e;
    d->getEnumerable(e, i);
    EXPECT_EQ(nullptr, e.ptr);
    EXPECT_EQ(d->getClassName(), d->classExportName());
    EXPECT_EQ(1, d->classVersion);
    EXPECT_FALSE(d->structureType);
    EXPECT_EQ(Descriptor::getClassDescriptor(), d->getDescriptor());
}

TEST(Descriptor, ClassDescriptorOfDescriptor) {
    Descriptor const* d = Descriptor::getClassDescriptor();
    EXPECT_EQ(d, Descriptors::get("Descriptor"));
    EXPECT_TRUE(d->isGenericDescriptor());
    EXPECT_TRUE(d->structureType);
    EXPECT_EQ(Object::getClassDescriptor(), d->getSuperclass());
    EXPECT_NE(nullptr, d->getField("classVersion"));
    // Descriptors are process singletons: outside text never makes one.
    EXPECT_FALSE(d->isCreatableFromOutside());
}

TEST(Descriptor, AssignmentCopiesTablesAndSuperclass) {
    Descriptor* super = make("DescTest.AssignSuper");
    Descriptor* source = make("DescTest.AssignSource", super);
    source->addField<int>("f", 4);
    source->addLegacyField("old", "f");
    source->addChildType("item", super);
    source->addDeprecatedFieldName("gone");
    source->classVersion = 3;
    source->structureType = true;
    Descriptor target;
    target = *source;
    EXPECT_EQ(String("DescTest.AssignSource"), target.getClassName());
    EXPECT_EQ(super, target.getSuperclass());
    EXPECT_NE(nullptr, target.getField("f"));
    EXPECT_EQ(super, target.getChildType("item"));
    EXPECT_TRUE(target.isFieldDeprecated("gone"));
    EXPECT_FALSE(target.isFieldDeprecated("Gone"));
    EXPECT_EQ(3, target.classVersion);
    EXPECT_TRUE(target.structureType);
    target = target;
    EXPECT_NE(nullptr, target.getField("f"));
    // The assigned object is not registered under the copied name.
    EXPECT_EQ(source, Descriptors::get("DescTest.AssignSource"));
}

TEST(Descriptor, MethodsAreLookedUpAlongTheChain) {
    Descriptor* base = make("DescTest.MethodsBase");
    base->addMethod("run");
    Descriptor* child = make("DescTest.MethodsChild", base);
    Method& own = child->addMethod("stop");
    EXPECT_EQ(child, own.getParent());
    EXPECT_NE(nullptr, child->getMethod("run"));
    EXPECT_NE(nullptr, child->getMethod("stop"));
    EXPECT_EQ(nullptr, base->getMethod("stop"));
    // A method without caller refuses to run.
    EXPECT_EQ(STATUS_FAILURE, child->getMethod("run")->call(nullptr, List<Argument const*>()));
}

class Shape : public PolymorphicClass {
public:
    explicit Shape(Descriptor const* d) : mDescriptor(d) {}
    Descriptor const* getDescriptor() const override { return mDescriptor; }
    Descriptor const* mDescriptor;
};

TEST(PolymorphicClass, GetAsClassByName) {
    Descriptor* base = make("DescTest.Shape");
    Descriptor* circle = make("DescTest.Circle", base);
    Descriptor* unrelated = make("DescTest.Sound");
    Shape* s = new Shape(circle);
    Tavo::SharedPtr<Shape> owner(s);
    EXPECT_EQ(s, s->getAsClass(base));
    EXPECT_EQ(s, s->editAsClass(circle));
    EXPECT_EQ(nullptr, s->getAsClass(unrelated));
    EXPECT_FALSE(s->isADescriptor(unrelated));
}

TEST(ReferencedItemBaseDescriptor, DefaultsAndPredicate) {
    Descriptor* item = make("DescTest.Item");
    ReferencedItemBaseDescriptor* ref = new ReferencedItemBaseDescriptor(String("DescTest.Ref"), item);
    EXPECT_EQ(ref, Descriptors::get("DescTest.Ref"));
    EXPECT_EQ(item, ref->getItemDescriptor());
    int slot = 0;
    ref->setInstance(&slot, &slot);
    Instance none = ref->getReferencedItem(&slot);
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(nullptr, none.getType());
    EXPECT_FALSE(isReferencedItem(static_cast<Descriptor const*>(ref)));
    EXPECT_FALSE(isReferencedItem(static_cast<Descriptor const*>(nullptr)));
}

}  // namespace
