// Object pointer descriptors: creation, shared-reference assignment, text, and non-owning items.
#include <gtest/gtest.h>

#include "framework/descriptors/ObjectPtrDescriptor.h"
#include "framework/reflection/Objects.h"
#include "system/Guid.h"
#include "system/Path.h"

namespace {

// Counts runs of the CountedInterface destructor, so a test can tell that an interface died
// without touching the dead object. It is a global, so SetUp has to zero it before each fixture
// test.
int gDestroyed = 0;

class CountedInterface : public ObjectPtr::Interface {
public:
    ~CountedInterface() override { ++gDestroyed; }
};

class ObjectPtrFixture : public ::testing::Test {
protected:
    void SetUp() override { gDestroyed = 0; }
    Descriptor const* d = DescriptorHelper<ObjectPtr>::getDescriptor();
    Instance of(ObjectPtr* p) const { return Instance(p, d); }
};

TEST_F(ObjectPtrFixture, IsRegisteredOnceAsAPointerType)
{
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->name == Name("ObjectPtr"));
    EXPECT_EQ(Descriptors::get("ObjectPtr"), d);
    EXPECT_EQ(DescriptorHelper<ObjectPtr>::getDescriptor(), d);
    EXPECT_TRUE(d->isPointer());
    EXPECT_TRUE(d->isGenericDescriptor());
    EXPECT_FALSE(d->isPolymorphicItem());
    for (Descriptor const* other : {DescriptorHelper<String>::getDescriptor(), DescriptorHelper<Name>::getDescriptor(),
                                    DescriptorHelper<Guid>::getDescriptor(), DescriptorHelper<Path>::getDescriptor()})
        EXPECT_FALSE(other->isPointer()) << other->getClassName().get();
    String text;
    EXPECT_EQ(int(d->getValue(nullptr, nullptr, text)), -1);
    EXPECT_EQ(int(d->setValue(nullptr, nullptr, text)), -1);
}

TEST_F(ObjectPtrFixture, CreateThenDeleteTouchesNoInterface)
{
    void* made = d->createInstance();
    ASSERT_NE(made, nullptr);
    // A created ObjectPtr starts without an interface, so deleting it has nothing to release.
    EXPECT_FALSE(static_cast<ObjectPtr*>(made)->ptrInterface);
    d->deleteInstance(made);
    d->deleteInstance(nullptr);
    EXPECT_EQ(gDestroyed, 0);
}

TEST_F(ObjectPtrFixture, AssignmentSharesTheInterfaceUntilTheLastReferenceGoes)
{
    ObjectPtr* a = static_cast<ObjectPtr*>(d->createInstance());
    ObjectPtr* b = static_cast<ObjectPtr*>(d->createInstance());
    // The raw pointer is kept only to read the count: storing it in a gives 1, set into b gives 2,
    // deleting a goes back to 1, and deleting b reaches 0 and runs the destructor. After that last
    // delete shared dangles, so only gDestroyed may be read.
    CountedInterface* shared = new CountedInterface();
    a->ptrInterface = shared;
    EXPECT_EQ(shared->getRefCount(), 1);
    EXPECT_EQ(int(d->set(of(b), of(a))), 0);
    EXPECT_EQ(b->ptrInterface.get(), shared);
    EXPECT_EQ(a->ptrInterface.get(), shared);
    EXPECT_EQ(shared->getRefCount(), 2);
    d->deleteInstance(a);
    EXPECT_EQ(gDestroyed, 0);
    EXPECT_EQ(shared->getRefCount(), 1);
    d->deleteInstance(b);
    EXPECT_EQ(gDestroyed, 1);
}

TEST_F(ObjectPtrFixture, OverwritingTheLastReferenceDestroysTheOldInterface)
{
    ObjectPtr holderA, holderB;
    holderA.ptrInterface = new CountedInterface();
    CountedInterface* b = new CountedInterface();
    holderB.ptrInterface = b;
    // The old interface of holderA has no other holder, so replacing it destroys exactly that one,
    // while b ends with one reference from each holder.
    EXPECT_EQ(int(d->set(of(&holderA), of(&holderB))), 0);
    EXPECT_EQ(gDestroyed, 1);
    EXPECT_EQ(holderA.ptrInterface.get(), b);
    EXPECT_EQ(b->getRefCount(), 2);
}

TEST_F(ObjectPtrFixture, AssigningAPointerToItselfKeepsItsInterface)
{
    ObjectPtr only;
    CountedInterface* i = new CountedInterface();
    only.ptrInterface = i;
    // With a count of 1, releasing the old reference before taking the new one would reach 0 and
    // destroy the very interface being stored.
    EXPECT_EQ(int(d->set(of(&only), of(&only))), 0);
    EXPECT_EQ(gDestroyed, 0);
    EXPECT_EQ(only.ptrInterface.get(), i);
    EXPECT_EQ(i->getRefCount(), 1);
}

TEST_F(ObjectPtrFixture, TextAndOtherTypes)
{
    ObjectPtr p;
    CountedInterface* i = new CountedInterface();
    p.ptrInterface = i;
    String empty;
    Descriptor const* text = DescriptorHelper<String>::getDescriptor();
    // Setting from a String answers 0 but leaves the interface as it was, so success here does not
    // mean that the pointer changed.
    EXPECT_EQ(int(d->set(of(&p), Instance(&empty, text))), 0);
    EXPECT_EQ(p.ptrInterface.get(), i);
    ObjectPtr other;
    // get refuses even another ObjectPtr as its target; copying between two pointers goes through
    // set.
    EXPECT_EQ(int(d->get(of(&p), of(&other))), -1);
    EXPECT_FALSE(other.ptrInterface);
    int number = 5;
    EXPECT_EQ(int(d->set(of(&p), Instance(&number, DescriptorHelper<int>::getDescriptor()))), -1);
    EXPECT_EQ(p.ptrInterface.get(), i);
    EXPECT_EQ(int(d->set(of(&p), Instance(&number, nullptr))), -1);
}

// Overrides getDescriptor so that its own class can be found through a plain Object pointer, which
// ReferencedItemIsDescribedByItsOwnClass relies on.
class Special : public Object {
public:
    Descriptor const* getDescriptor() const override { return getClassDescriptor(); }
    static Descriptor const* getClassDescriptor()
    {
        static ClassDescriptorCache cache;
        return cache.get<Special>("ObjectPtrTest::Special", &Object::getClassDescriptor);
    }
};

TEST(NonOwningDescriptor, BothInstancesShareOneRegisteredDescriptor)
{
    Descriptor const* first = NonOwningDescriptor<Object*>::getInstance();
    Descriptor const* second = NonOwningDescriptor<Object const*>::getInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first->name == Name("NonOwningPtr<Object>"));
    EXPECT_TRUE(first->isPolymorphicItem());
    EXPECT_FALSE(first->isPointer());
    EXPECT_EQ(first->getChildType("item"), Object::getClassDescriptor());
}

TEST(NonOwningDescriptor, ReferencedItemIsDescribedByItsOwnClass)
{
    auto const* d = static_cast<ReferencedItemBaseDescriptor const*>(NonOwningDescriptor<Object*>::getInstance());
    Special special;
    Object* slot = &special;
    // The slot is declared as Object*, yet the item's type comes from the object it points to,
    // hence Special. A null pointer in the slot and a null slot address both give the empty
    // Instance.
    Instance item = d->getReferencedItem(&slot);
    EXPECT_EQ(item.getData(), static_cast<Object*>(&special));
    EXPECT_EQ(item.getType(), Special::getClassDescriptor());
    slot = nullptr;
    EXPECT_TRUE(d->getReferencedItem(&slot) == Instance());
    EXPECT_TRUE(d->getReferencedItem(nullptr) == Instance());
}

TEST(NonOwningDescriptor, SetInstanceReplacesThePointerOnly)
{
    auto const* d = static_cast<ReferencedItemBaseDescriptor const*>(NonOwningDescriptor<Object*>::getInstance());
    Object first(String("first")), second(String("second"));
    Link<Object> toFirst(&first);
    Object* slot = &first;
    // Only the pointer in the slot changes. The old target is not deleted: it lives on the stack,
    // and the link to it still resolves afterwards.
    d->setInstance(&slot, &second);
    EXPECT_EQ(slot, &second);
    EXPECT_EQ(toFirst.get(), &first);
    d->setInstance(nullptr, &second);
    Object* other = nullptr;
    // get and set refuse even between two slots of the same type; setInstance is what changes the
    // pointer.
    EXPECT_EQ(int(d->get(Instance(&slot, d), Instance(&other, d))), -1);
    EXPECT_EQ(int(d->set(Instance(&other, d), Instance(&slot, d))), -1);
    EXPECT_EQ(other, nullptr);
}

}  // namespace
